/*
 * Fixes the exact bytes of the serialization format and the behaviour of the three streams that
 * carry it: CDataStream in memory, CAutoFile over a file handle and CBufferedFile over a ring with
 * a limited rewind. Values are written, compared as hex and read back, and the sizes reported in
 * advance are held against the bytes really produced. Failures are matched by their full text
 * through FailureText, after which the tests look at what the failed call left behind. The file
 * tests write their input under the test home directory and read it back through the stream being
 * tested.
 */
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Shows the unread bytes without consuming them, so a test can check the encoding first and then
// read from the same stream.
std::string StreamHex(const CDataStream& ss)
{
    return HexStr(ss.begin(), ss.end());
}

CDataStream HexStream(const std::string& hex, int nType = STREAM_NETWORK, int nVersion = NET_PROTOCOL_VERSION)
{
    return CDataStream(ParseHex(hex), nType, nVersion);
}

// Runs f and returns the text of the stream failure it throws ("" if none).
std::string FailureText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

// Checks one value's exact bytes, its reported size, and that the bytes read
// back to the value and use up the stream.
template <typename T>
void CheckEncoding(const T& value, const std::string& hex)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << value;
    EXPECT_EQ(StreamHex(ss), hex);
    EXPECT_EQ(GetSerializeSize(value, STREAM_DISK, CLIENT_VERSION_NUMBER), hex.size() / 2);
    T back;
    ss >> back;
    EXPECT_TRUE(back == value) << hex;
    EXPECT_TRUE(ss.empty()) << hex;
}

} // namespace

TEST(SerializeTests, PrimitiveEncodings)
{
    // Integers are little-endian with a fixed width: 0x12345678 gives 78 56 34 12, and -2 in 16
    // bits is 0xfffe, written fe ff.
    CheckEncoding<char>('a', "61");
    CheckEncoding<signed char>(-1, "ff");
    CheckEncoding<unsigned char>(0xab, "ab");
    CheckEncoding<bool>(true, "01");
    CheckEncoding<bool>(false, "00");
    CheckEncoding<int16_t>(-2, "feff");
    CheckEncoding<uint16_t>(0x1234, "3412");
    CheckEncoding<int32_t>(-2, "feffffff");
    CheckEncoding<uint32_t>(0x12345678, "78563412");
    CheckEncoding<int64>(-2, "feffffffffffffff");
    CheckEncoding<uint64>(0x0102030405060708ULL, "0807060504030201");
    CheckEncoding<long long>(1, "0100000000000000");
    CheckEncoding<unsigned long long>(2, "0200000000000000");

    // Any non-zero byte reads as true.
    bool f = false;
    HexStream("02") >> f;
    EXPECT_TRUE(f);
}

TEST(SerializeTests, ContainerEncodings)
{
    // A length or count goes in front of strings, vectors, maps and sets, but not of pairs, tuples
    // or the fixed-width hashes. At 253 the length no longer fits the one-byte form and becomes fd
    // followed by fd 00, the number in two little-endian bytes.
    CheckEncoding<std::string>("", "00");
    CheckEncoding<std::string>("abc", "03616263");
    CheckEncoding(std::string(253, 'x'), "fdfd00" + HexStr(std::string(253, 'x')));
    CheckEncoding(std::vector<unsigned char>{1, 2, 0xff}, "030102ff");
    CheckEncoding(std::vector<char>{'a'}, "0161");
    CheckEncoding(SecureBytes{9, 8}, "020908");
    CheckEncoding(std::vector<int32_t>{1, -1}, "0201000000ffffffff");
    CheckEncoding(std::vector<std::string>{"a", "", "bc"}, "03016100026263");
    CheckEncoding(std::vector<std::vector<unsigned char> >{{}, {7}}, "02000107");
    // The initializer names b first, but a std::map iterates in key order, so the a entry comes
    // out first: the count 02, then 01 61 with 01000000, then 01 62 with 02000000.
    CheckEncoding(std::map<std::string, int32_t>{{"b", 2}, {"a", 1}}, "020161010000000162" "02000000");
    CheckEncoding(std::set<uint16_t>{0x0302, 0x0001}, "0201000203");
    CheckEncoding(std::make_pair(std::string("k"), (unsigned char)5), "016b05");
    CheckEncoding(std::make_tuple((unsigned char)1, std::string("x"), (uint16_t)0x0203), "0101780302");
    CheckEncoding(uint256(0x0102), "0201" + std::string(60, '0'));
    CheckEncoding(uint160(0xff), "ff" + std::string(38, '0'));
}

TEST(SerializeTests, MapAndSetKeepFirstOfRepeatedKeys)
{
    std::map<unsigned char, std::string> m;
    // The count of 3 covers the repeated key: each record is still consumed, and the second value
    // for key 1 is dropped.
    HexStream("03" "01" "0161" "01" "0162" "02" "0163") >> m;
    EXPECT_EQ(m, (std::map<unsigned char, std::string>{{1, "a"}, {2, "c"}}));

    // The old element must be gone afterwards, so reading replaces the content rather than adding
    // to it.
    std::set<std::string> s{"old"};
    HexStream("02" "0178" "0178") >> s;
    EXPECT_EQ(s, (std::set<std::string>{"x"}));
}

TEST(SerializeTests, CompactSizeEncodings)
{
    struct Case {
        uint64 n;
        std::string hex;
    };
    // The rows sit on both sides of each change of form: one byte up to 252, three up to 65535,
    // five up to 0xffffffff and nine beyond. Writing has no upper limit, but reading stops at
    // MAX_SIZE, which is itself still accepted.
    const Case cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {MAX_SIZE, "fe00000002"},
        {0xffffffffULL, "feffffffff"},
        {4294967296ULL, "ff0000000001000000"},
        {0xffffffffffffffffULL, "ffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        WriteCompactSize(ss, c.n);
        EXPECT_EQ(StreamHex(ss), c.hex) << c.n;
        EXPECT_EQ(GetSizeOfCompactSize(c.n), c.hex.size() / 2) << c.n;
        if (c.n <= MAX_SIZE)
            EXPECT_EQ(ReadCompactSize(ss), c.n);
        else
            EXPECT_EQ(FailureText([&] { ReadCompactSize(ss); }), "ReadCompactSize() : size too large");
    }
}

TEST(SerializeTests, CompactSizeReader)
{
    // Non-minimal forms are accepted.
    for (const char* hex : {"fd0100", "fe01000000", "ff0100000000000000"}) {
        CDataStream ssNonMinimal = HexStream(hex);
        EXPECT_EQ(ReadCompactSize(ssNonMinimal), 1u) << hex;
    }

    // The size limit holds whatever the mask.
    CDataStream ss = HexStream("fe01000002");
    ss.exceptions(0);
    EXPECT_EQ(FailureText([&] { ReadCompactSize(ss); }), "ReadCompactSize() : size too large");

    // Lengths of strings and vectors go through the same limit.
    std::string str;
    EXPECT_EQ(FailureText([&] { HexStream("fe01000002") >> str; }), "ReadCompactSize() : size too large");
    std::vector<unsigned char> v;
    // The length is 4294967296, whose low 32 bits are zero. Cut to 32 bits before the check, it
    // would pass as an empty vector.
    EXPECT_EQ(FailureText([&] { HexStream("ff0000000001000000") >> v; }), "ReadCompactSize() : size too large");
}

TEST(SerializeTests, VarIntEncodings)
{
    struct Case {
        uint64 n;
        std::string hex;
    };
    // Seven bits go into each byte, with the high bit set on all but the last, and one is
    // subtracted at every step to a higher byte. For 256 the low bits are 00, and 256 >> 7 is 2,
    // less one is 1, giving 81 00. The subtraction leaves each number a single encoding: 128 is 80
    // 00, right after the one-byte 127.
    const Case cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "8000"},
        {255, "807f"},
        {256, "8100"},
        {16384, "ff00"},
        {65535, "82fe7f"},
        {80705, "83f541"},
        {4294967295ULL, "8efefefe7f"},
        {0x7fffffffffffffffULL, "fefefefefefefefe7f"},
        {0xffffffffffffffffULL, "80fefefefefefefefe7f"},
    };
    for (const Case& c : cases) {
        uint64 n = c.n;
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << VARINT(n);
        EXPECT_EQ(StreamHex(ss), c.hex) << c.n;
        EXPECT_EQ(GetSerializeSize(VARINT(n), STREAM_DISK, CLIENT_VERSION_NUMBER), c.hex.size() / 2);
        // Starts away from zero, as n32 does below, so that the row for 0 cannot pass with a
        // target that was never written.
        uint64 back = 1;
        ss >> VARINT(back);
        EXPECT_EQ(back, c.n);
        if (c.n <= 0xffffffffULL) {
            uint32_t n32 = 7;
            HexStream(c.hex) >> VARINT(n32);
            EXPECT_EQ(n32, c.n);
        }
    }

    // Signed fields hold non-negative values in the same form.
    int nSigned = 80705;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << VARINT(nSigned);
    EXPECT_EQ(StreamHex(ss), "83f541");
    int nBack = 0;
    ss >> VARINT(nBack);
    EXPECT_EQ(nBack, 80705);

    // The read above used up the stream, so the hex below shows just these bytes. The free
    // functions must agree with the VARINT wrapper, which gave ff00 for 16384 in the table.
    WriteVarInt(ss, (uint32_t)16384);
    EXPECT_EQ(StreamHex(ss), "ff00");
    EXPECT_EQ(ReadVarInt<uint32_t>(ss), 16384u);
}

TEST(SerializeTests, HostileLengthClaimsAtMostOneStep)
{
    // The count says 10,000,000; 100 bytes follow.
    const std::string claim = "fe80969800" + std::string(200, 'a');

    std::vector<unsigned char> vch;
    // 10,000,000 is under MAX_SIZE, so the length check lets it through and the stepwise growth
    // has to bound the memory. The vector grows by 5,000,000 bytes, the read of that step fails,
    // and the second half is never allocated.
    CDataStream ss = HexStream(claim);
    EXPECT_EQ(FailureText([&] { ss >> vch; }), "CDataStream::read() : end of data");
    EXPECT_EQ(vch.size(), 5000000u);
    EXPECT_EQ(vch.capacity(), 5000000u);

    std::vector<uint256> vHash;
    EXPECT_EQ(FailureText([&] { HexStream(claim) >> vHash; }), "CDataStream::read() : end of data");
    // The step is measured in bytes, not elements: 5,000,000 / 32 is 156250 hashes. The pairs
    // below are likewise counted by their size in memory, not by their encoded size.
    EXPECT_EQ(vHash.size(), 156250u);
    EXPECT_LE(vHash.capacity() * sizeof(uint256), 5000000u);

    std::vector<std::pair<std::string, std::string> > vPairs;
    EXPECT_EQ(FailureText([&] { HexStream(claim) >> vPairs; }), "CDataStream::read() : end of data");
    EXPECT_EQ(vPairs.size(), 5000000u / sizeof(std::pair<std::string, std::string>));

    // Memory grows only about one step beyond the data that really came:
    // 12,000,000 claimed, 6,000,000 delivered.
    CDataStream ssBig(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    WriteCompactSize(ssBig, 12000000);
    std::vector<char> vDelivered(6000000, 'z');
    ssBig.write(vDelivered.data(), vDelivered.size());
    std::vector<char> vBig;
    EXPECT_EQ(FailureText([&] { ssBig >> vBig; }), "CDataStream::read() : end of data");
    // The first step is filled completely, and the second grows the vector to 10,000,000 before it
    // finds just 1,000,000 bytes left. The claimed 12,000,000 is never reached.
    EXPECT_EQ(vBig.size(), 10000000u);
    EXPECT_EQ(vBig.capacity(), 10000000u);
}

TEST(SerializeTests, LargeVectorsSurviveStepwiseReading)
{
    // One byte over 12,000,000 forces two full steps and a partial third. The i / 251 term keeps
    // the pattern from repeating every 256 bytes, so a block put in the wrong place shows up.
    std::vector<unsigned char> vch(12000001);
    for (size_t i = 0; i < vch.size(); i++)
        vch[i] = (unsigned char)(i * 7 + i / 251);
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << vch;
    EXPECT_EQ(ss.size(), 5 + vch.size());
    std::vector<unsigned char> vchBack;
    ss >> vchBack;
    EXPECT_TRUE(vchBack == vch);

    // 200000 hashes take 6,400,000 bytes, so this vector needs a second step too, of 43750
    // elements after the first 156250.
    std::vector<uint256> vHash(200000);
    for (size_t i = 0; i < vHash.size(); i++)
        vHash[i] = uint256((uint64)i * 0x9e3779b97f4a7c15ULL);
    ss << vHash;
    std::vector<uint256> vHashBack;
    ss >> vHashBack;
    EXPECT_TRUE(vHashBack == vHash);
    EXPECT_TRUE(ss.empty());
}

TEST(SerializeTests, ShortStringIsEndOfData)
{
    std::string str;
    // The length says 5 but two bytes follow. It is well within the size limit, so the error has
    // to come from the read of the text itself.
    EXPECT_EQ(FailureText([&] { HexStream("056162") >> str; }), "CDataStream::read() : end of data");
}

namespace {

// A record whose fields depend on the stream's type and version.
struct CSampleRecord {
    unsigned char pchStart[4] = {0xf9, 0xbe, 0xb4, 0xd9};
    int32_t nVersion = 1;
    uint32_t nTime = 0;
    uint64 nHeight = 0;
    std::string strName;
    std::vector<uint256> vHashes;
    // Counts the passes that read into the record; operator== leaves it out, so a record that was
    // read back still equals its source.
    int nReads = 0; // not serialized

    // One body serves writing, sizing and reading, with fRead telling the last apart. Inside it a
    // bare nVersion means the stream's version, which hides the member of the same name; the field
    // therefore needs this->. Without that, the stream's version would be written in place of the
    // record's own.
    IMPLEMENT_SERIALIZE(
        READWRITE(FLATDATA(pchStart));
        READWRITE(this->nVersion);
        if (!(nType & STREAM_HASH))
            READWRITE(nTime);
        if (nVersion >= 70000)
            READWRITE(VARINT(nHeight));
        READWRITE(strName);
        READWRITE(vHashes);
        if (fRead)
            nReads++;
    )

    bool operator==(const CSampleRecord& b) const
    {
        return memcmp(pchStart, b.pchStart, 4) == 0 && nVersion == b.nVersion && nTime == b.nTime &&
               nHeight == b.nHeight && strName == b.strName && vHashes == b.vHashes;
    }
};

} // namespace

TEST(SerializeTests, RecordFieldsFollowTypeAndVersion)
{
    CSampleRecord rec;
    rec.nVersion = 2;
    rec.nTime = 0x01020304;
    rec.nHeight = 128;
    rec.strName = "ab";
    rec.vHashes.push_back(uint256(1));

    struct Case {
        int nType;
        int nVersion;
        std::string hex;
    };
    // The string ab with its length, then a count of one, then the hash of value 1 with its low
    // byte first.
    const std::string strTail = "026162" "01" "01" + std::string(62, '0');
    // The first row carries every field, with nHeight 128 as the varint 8000. The hash type drops
    // nTime, and version 60000, being below 70000, drops nHeight.
    const Case cases[] = {
        {STREAM_DISK, CLIENT_VERSION_NUMBER, "f9beb4d9" "02000000" "04030201" "8000" + strTail},
        {STREAM_HASH, NET_PROTOCOL_VERSION, "f9beb4d9" "02000000" "8000" + strTail},
        {STREAM_NETWORK, 60000, "f9beb4d9" "02000000" "04030201" + strTail},
    };
    for (const Case& c : cases) {
        CDataStream ss(c.nType, c.nVersion);
        ss << rec;
        EXPECT_EQ(StreamHex(ss), c.hex);
        EXPECT_EQ(rec.GetSerializeSize(c.nType, c.nVersion), ss.size());
        EXPECT_EQ(GetSerializeSize(rec, c.nType, c.nVersion), ss.size());

        CSampleRecord back;
        // A new record already holds the expected four bytes by default, so they are wiped to
        // prove that the read restores them.
        memset(back.pchStart, 0, 4);
        ss >> back;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(back.nReads, 1);
        EXPECT_EQ(HexStr(back.pchStart, back.pchStart + 4), "f9beb4d9");
        // The loop compares chosen fields rather than whole records, because a field left out of
        // the stream keeps its default in back.
        EXPECT_EQ(back.strName, "ab");
        EXPECT_TRUE(back.vHashes == rec.vHashes);
    }

    // A full round trip where every field is present.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << rec;
    CSampleRecord back;
    ss >> back;
    EXPECT_TRUE(back == rec);

    // Records nest inside containers with exact sizes.
    std::vector<CSampleRecord> vRec(3, rec);
    CDataStream ssVec(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssVec << vRec;
    EXPECT_EQ(GetSerializeSize(vRec, STREAM_DISK, CLIENT_VERSION_NUMBER), ssVec.size());
}

TEST(DataStreamTests, ReadsToTheEndEmptyTheStream)
{
    CDataStream ss = HexStream("00010203040506070809");
    char a[4], b[6];
    ss.read(a, 4);
    EXPECT_EQ(ss.size(), 6u);
    ss.read(b, 6);
    EXPECT_EQ(HexStr(b, b + 6), "040506070809");
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(ss.size(), 0u);

    // The buffer starts again at its beginning.
    ss << (unsigned char)0xaa;
    EXPECT_EQ(StreamHex(ss), "aa");
    EXPECT_EQ(ss.data(), &ss[0]);
}

TEST(DataStreamTests, ReadPastTheEnd)
{
    const std::string hex = "00010203040506070809";
    CDataStream ss = HexStream(hex);
    char buf[11];
    EXPECT_EQ(FailureText([&] { ss.read(buf, 11); }), "CDataStream::read() : end of data");
    // A failed read under the default mask takes nothing: all ten bytes are still there, although
    // the fail state is set.
    EXPECT_EQ(StreamHex(ss), hex);
    EXPECT_TRUE(ss.fail());

    // With failbit cleared from the mask the bytes that remain come, the
    // rest is zero, and the stream empties.
    CDataStream ss2 = HexStream(hex);
    ss2.exceptions(0);
    // The filler differs from zero, so the eleventh byte can come out as 00 only if read wrote it.
    memset(buf, 0x55, sizeof(buf));
    ss2.read(buf, 11);
    EXPECT_EQ(HexStr(buf, buf + 11), hex + "00");
    EXPECT_TRUE(ss2.empty());
    EXPECT_TRUE(ss2.fail());
    EXPECT_FALSE(ss2.good());
    ss2.clear(0);
    EXPECT_TRUE(ss2.good());
}

TEST(DataStreamTests, ViewsShowOnlyTheUnreadPart)
{
    CDataStream ss = HexStream("61626364656667");
    char c;
    ss.read(&c, 1);
    ss.read(&c, 1);
    EXPECT_EQ(ss.size(), 5u);
    EXPECT_EQ(ss.str(), "cdefg");
    EXPECT_EQ(ss[0], 'c');
    EXPECT_EQ(std::string(ss.begin(), ss.end()), "cdefg");
    EXPECT_EQ(std::string(ss.data(), ss.size()), "cdefg");
    // The size given to resize counts unread bytes: with a and b consumed, 2 keeps c and d.
    // Counting from the start of the buffer would leave nothing to read.
    ss.resize(2);
    EXPECT_EQ(ss.str(), "cd");

    // Type and version travel with the stream and are handed to records.
    EXPECT_EQ(ss.GetType(), STREAM_NETWORK);
    EXPECT_EQ(ss.GetVersion(), NET_PROTOCOL_VERSION);
    ss.SetType(STREAM_DISK);
    ss.SetVersion(CLIENT_VERSION_NUMBER);
    EXPECT_EQ(ss.GetType(), STREAM_DISK);
    EXPECT_EQ(ss.GetVersion(), CLIENT_VERSION_NUMBER);
}

TEST(DataStreamTests, InsertAtReadPositionReusesReadSpace)
{
    const std::vector<char> vIns3{'x', 'y', 'z'};
    const std::vector<char> vIns5{'1', '2', '3', '4', '5'};

    CDataStream ss = HexStream("61626364656667"); // abcdefg
    char buf[4];
    ss.read(buf, 4);
    // Four bytes have been read, so the three new ones fit in front of e. The read position must
    // move back with them, or the next read would miss xyz.
    ss.insert(ss.begin(), vIns3.begin(), vIns3.end());
    EXPECT_EQ(ss.str(), "xyzefg");
    char back[3];
    ss.read(back, 3);
    EXPECT_EQ(std::string(back, 3), "xyz");

    // Longer than the read space: an ordinary insertion.
    CDataStream ss2 = HexStream("61626364656667");
    ss2.read(buf, 4);
    ss2.insert(ss2.begin(), vIns5.begin(), vIns5.end());
    EXPECT_EQ(ss2.str(), "12345efg");

    // Anywhere else: an ordinary insertion.
    CDataStream ss3 = HexStream("61626364656667");
    ss3.read(buf, 2);
    const char* psz = "XY";
    ss3.insert(ss3.begin() + 1, psz, psz + 2);
    EXPECT_EQ(ss3.str(), "cXYdefg");
}

TEST(DataStreamTests, NegativeLengthIsABrokenInvariant)
{
    CDataStream ss = HexStream("00");
    char c;
    // A negative length is a caller's error and aborts instead of throwing. Each statement dies in
    // its own child process, so the stream here stays as it was.
    EXPECT_DEATH(ss.read(&c, -1), "nSize >= 0");
    EXPECT_DEATH(ss.write(&c, -1), "nSize >= 0");
}

namespace {

std::string TestFile(const std::string& name)
{
    return TestHomeDir() + "/" + name;
}

// A fatal assertion leaves just this helper, not the calling test, which then goes on; callers
// that need the file check the handle they open from it.
void WriteTestFile(const std::string& path, const std::vector<unsigned char>& vch)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(vch.data(), 1, vch.size(), f), vch.size());
    fclose(f);
}

} // namespace

TEST(AutoFileTests, NullHandleFailsWhateverTheMask)
{
    CAutoFile file(nullptr, STREAM_DISK, CLIENT_VERSION_NUMBER);
    // A missing handle is not an input condition that the mask may silence, so these four calls
    // have to throw even with it cleared.
    file.exceptions(0);
    EXPECT_TRUE(!file);
    char c = 0;
    int n = 0;
    EXPECT_EQ(FailureText([&] { file.read(&c, 1); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file.write(&c, 1); }), "CAutoFile::write : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file << n; }), "CAutoFile::operator<< : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::operator>> : file handle is NULL");
}

TEST(AutoFileTests, RoundTripAndReadFailures)
{
    const std::string path = TestFile("autofile.dat");
    {
        CAutoFile file(fopen(path.c_str(), "wb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        ASSERT_FALSE(!file);
        file << std::string("abc") << (uint16_t)0x0102;
        // Closing here flushes the six bytes to disk before the next block opens the file, and
        // drops the handle, which is what !file reports.
        file.fclose();
        EXPECT_TRUE(!file);
    }
    {
        CAutoFile file(fopen(path.c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        std::string str;
        uint16_t n = 0;
        file >> str >> n;
        EXPECT_EQ(str, "abc");
        EXPECT_EQ(n, 0x0102);
        uint32_t nMore;
        // The string and the two-byte number used up the file, so this read gets nothing and
        // reports its end.
        EXPECT_EQ(FailureText([&] { file >> nMore; }), "CAutoFile::read : end of file");
        EXPECT_TRUE(file.fail());
    }
    {
        // With the mask cleared a short read only marks the state.
        CAutoFile file(fopen(path.c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        file.exceptions(0);
        char buf[10];
        // Ten bytes are asked for and the file has six. The state must be checked by the caller,
        // since no exception tells of the short read.
        file.read(buf, sizeof(buf));
        EXPECT_TRUE(file.fail());
    }
    {
        // A directory opens but cannot be read: not the end of the file.
        CAutoFile file(fopen(TestHomeDir().c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        ASSERT_FALSE(!file);
        char c;
        EXPECT_EQ(FailureText([&] { file.read(&c, 1); }), "CAutoFile::read : fread failed");
    }
    {
        CAutoFile file(fopen(path.c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
        // The file is open for reading alone, so fwrite accepts nothing and the failure appears at
        // once.
        EXPECT_EQ(FailureText([&] { file << (uint32_t)1; }), "CAutoFile::write : write failed");
    }
}

TEST(AutoFileTests, StandardStreamsStayOpen)
{
    {
        CAutoFile file(stdout, STREAM_DISK, CLIENT_VERSION_NUMBER);
    }
    {
        CAutoFile file(stderr, STREAM_DISK, CLIENT_VERSION_NUMBER);
        file.fclose();
        EXPECT_TRUE(!file);
    }
    // fcntl with F_GETFD returns -1 for a closed descriptor. The first block covers the destructor
    // and the second an explicit fclose; closing either stream for real would also silence the
    // output of later tests.
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);
}

namespace {

// A file of distinct-looking bytes, read through a CBufferedFile.
class BufferedFileTest : public ::testing::Test
{
protected:
    std::vector<unsigned char> vchFile;
    // Owned by the fixture, not by the CBufferedFile that reads it. That object is local to a test
    // body and is gone before TearDown closes the handle.
    FILE* file = nullptr;

    void Open(size_t nSize)
    {
        vchFile.resize(nSize);
        for (size_t i = 0; i < nSize; i++)
            vchFile[i] = (unsigned char)(i * 7 + i / 251);
        const std::string path = TestFile("buffered.dat");
        WriteTestFile(path, vchFile);
        file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
    }

    void TearDown() override
    {
        if (file)
            fclose(file);
    }

    // Reads n bytes and checks them against the file from the read position.
    void ExpectRead(CBufferedFile& bf, size_t n)
    {
        const uint64 nPos = bf.GetReadPos();
        std::vector<unsigned char> vch(n);
        bf.read((char*)vch.data(), n);
        // Guards the iterator arithmetic below: a read that went past the known bytes would
        // otherwise make std::equal run off the end of vchFile.
        ASSERT_LE(nPos + n, vchFile.size());
        EXPECT_TRUE(std::equal(vch.begin(), vch.end(), vchFile.begin() + nPos)) << "at " << nPos;
        EXPECT_EQ(bf.GetReadPos(), nPos + n);
    }
};

} // namespace

TEST_F(BufferedFileTest, BlockImportSizes)
{
    Open(3000000);
    CBufferedFile bf(file, 2000000, 1000008, STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The ring must hold a whole read plus the rewind, so the largest read is 2000000 - 1000008 =
    // 999992. One byte more is refused before the position moves.
    std::vector<char> vch(999993);
    EXPECT_EQ(FailureText([&] { bf.read(vch.data(), 999993); }), "Read larger than buffer size");
    EXPECT_EQ(bf.GetReadPos(), 0u);

    // The largest reads walk the whole file, across the ring's wrap.
    for (int i = 0; i < 3; i++)
        ExpectRead(bf, 999992);
    // Three full reads end at 2999976, which leaves 24 bytes, so the next single byte lies beyond
    // the end.
    ExpectRead(bf, 3000000 - 3 * 999992);
    EXPECT_EQ(FailureText([&] { bf.read(vch.data(), 1); }), "CBufferedFile::Fill : end of file");
    EXPECT_TRUE(bf.AtEnd());
    EXPECT_FALSE(bf.good());
}

TEST_F(BufferedFileTest, SetReadPosStaysWithinTheRewind)
{
    Open(3000000);
    const uint64 nRewind = 1000008;
    CBufferedFile bf(file, 2000000, nRewind, STREAM_DISK, CLIENT_VERSION_NUMBER);
    ExpectRead(bf, 999992);
    ExpectRead(bf, 999992);
    ExpectRead(bf, 500000);

    // Beyond the fetched bytes: lands on the source position.
    EXPECT_FALSE(bf.SetReadPos(std::numeric_limits<uint64>::max() - nRewind));
    const uint64 nSrcPos = bf.GetReadPos();
    // The reads above end at 2499984, but the stream may have fetched further, so the checks below
    // work from the position it reports.
    EXPECT_GE(nSrcPos, 2499984u);

    // More than the rewind size back: lands on the oldest byte kept.
    EXPECT_FALSE(bf.SetReadPos(nSrcPos - nRewind - 1));
    EXPECT_EQ(bf.GetReadPos(), nSrcPos - nRewind);
    EXPECT_FALSE(bf.SetReadPos(0));
    EXPECT_EQ(bf.GetReadPos(), nSrcPos - nRewind);

    // Exactly the rewind size back is allowed, and the bytes are intact.
    EXPECT_TRUE(bf.SetReadPos(nSrcPos - nRewind));
    ExpectRead(bf, 999992);
    // The source cannot be past 3000000, so the oldest byte kept is at most 1999992 and this
    // target is within reach however much was fetched ahead.
    EXPECT_TRUE(bf.SetReadPos(2000000));
    ExpectRead(bf, 999992);
}

TEST_F(BufferedFileTest, ReadLimit)
{
    Open(100);
    CBufferedFile bf(file, 32, 8, STREAM_DISK, CLIENT_VERSION_NUMBER);
    ExpectRead(bf, 5);
    EXPECT_TRUE(bf.SetReadLimit(15));
    char buf[24];
    // From position 5 this would end at 16, one past the limit, and is refused whole. The read of
    // 10 after it ends exactly at 15, which is allowed.
    EXPECT_EQ(FailureText([&] { bf.read(buf, 11); }), "Read attempted past buffer limit");
    EXPECT_EQ(bf.GetReadPos(), 5u);
    ExpectRead(bf, 10);
    EXPECT_EQ(FailureText([&] { bf.read(buf, 1); }), "Read attempted past buffer limit");

    // A limit below the read position is refused and changes nothing.
    EXPECT_FALSE(bf.SetReadLimit(14));
    // Shows that the old limit of 15 is still in force after the refusal; the call without an
    // argument then lifts it.
    EXPECT_EQ(FailureText([&] { bf.read(buf, 1); }), "Read attempted past buffer limit");
    EXPECT_TRUE(bf.SetReadLimit());
    ExpectRead(bf, 24);
}

TEST_F(BufferedFileTest, SmallRingReadsAndRewinds)
{
    // Many wraps of a small ring, going back a little after every read; a
    // step back that is refused lands on a byte still held.
    Open(1000);
    CBufferedFile bf(file, 32, 8, STREAM_DISK, CLIENT_VERSION_NUMBER);
    int nRefused = 0;
    while (bf.GetReadPos() + 24 <= 1000) {
        ExpectRead(bf, 24);
        // The rewind of 8 counts from the source position, not the read position. With more than 2
        // fetched bytes still unread, going back 6 would need more than 8 and is refused.
        if (!bf.SetReadPos(bf.GetReadPos() - 6))
            nRefused++;
    }
    EXPECT_GT(nRefused, 0);
    const uint64 nPos = bf.GetReadPos();
    uint16_t n;
    bf >> n;
    // The loop leaves at least 6 bytes to read, enough for this two-byte number, whose low byte
    // comes first.
    EXPECT_EQ(n, vchFile[nPos] | vchFile[nPos + 1] << 8);
}

TEST_F(BufferedFileTest, SkipToByte)
{
    // The match lies 40 bytes in, so a ring of 16 has to be refilled several times during the
    // scan.
    std::vector<unsigned char> vch(40, 0x00);
    vch.push_back(0xf9);
    vch.push_back(0x01);
    const std::string path = TestFile("skip.dat");
    WriteTestFile(path, vch);
    file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);

    CBufferedFile bf(file, 16, 4, STREAM_DISK, CLIENT_VERSION_NUMBER);
    bf.SkipToByte((char)0xf9);
    // The scan stops in front of the match, so the byte itself is still there for the next read.
    EXPECT_EQ(bf.GetReadPos(), 40u);
    unsigned char c;
    bf >> c;
    EXPECT_EQ(c, 0xf9);

    // Without a match the scan runs into the end of the file.
    EXPECT_EQ(FailureText([&] { bf.SkipToByte((char)0x77); }), "CBufferedFile::Fill : end of file");
    EXPECT_EQ(bf.GetReadPos(), 42u);
    EXPECT_TRUE(bf.AtEnd());
}

TEST_F(BufferedFileTest, SeekSourceClearsTheState)
{
    Open(100);
    CBufferedFile bf(file, 32, 8, STREAM_DISK, CLIENT_VERSION_NUMBER);
    char buf[20];
    // Five reads of 20 use up the 100 bytes exactly, so the failure below comes from the end of
    // the file and leaves a state for SeekSource to clear.
    for (int i = 0; i < 5; i++)
        bf.read(buf, 20);
    EXPECT_EQ(FailureText([&] { bf.read(buf, 1); }), "CBufferedFile::Fill : end of file");
    EXPECT_TRUE(bf.fail());

    EXPECT_TRUE(bf.SeekSource(50));
    EXPECT_TRUE(bf.good());
    EXPECT_EQ(bf.GetReadPos(), 50u);
    ExpectRead(bf, 20);

    // The bytes in front of the seek were never fetched: no going back there.
    EXPECT_TRUE(bf.SeekSource(60));
    // Five back is within the rewind of 8, yet it must be refused: the ring holds nothing from
    // before 60, and the position stays there.
    EXPECT_FALSE(bf.SetReadPos(55));
    EXPECT_EQ(bf.GetReadPos(), 60u);
    ExpectRead(bf, 4);
    EXPECT_TRUE(bf.SetReadPos(60));
    ExpectRead(bf, 4);
}

TEST_F(BufferedFileTest, DirectFillKeepsUnreadBytes)
{
    // With twice the rewind larger than the ring, a Fill called after going
    // back must not overwrite bytes that are still to be read.
    Open(100);
    CBufferedFile bf(file, 32, 20, STREAM_DISK, CLIENT_VERSION_NUMBER);
    ExpectRead(bf, 12);
    ExpectRead(bf, 12);
    ExpectRead(bf, 8);
    // The three reads fetched 32 bytes, so 12 is exactly the rewind of 20 back. Those 20 unread
    // bytes and a rewind of 20 together exceed the ring of 32, which leaves Fill no room, and it
    // must return false.
    EXPECT_TRUE(bf.SetReadPos(12));
    EXPECT_FALSE(bf.Fill());
    ExpectRead(bf, 12);
    // Continues from 24 to 36, past the first 32 bytes, to show that filling resumes once enough
    // has been read.
    ExpectRead(bf, 12);
}

TEST(BufferedFileFailureTests, FreadFailed)
{
    // On Linux a directory can be opened for reading but fread on it fails, which must be told
    // apart from the end of a file. The inner scope ends the stream before the handle is closed.
    FILE* dir = fopen(TestHomeDir().c_str(), "rb");
    ASSERT_NE(dir, nullptr);
    {
        CBufferedFile bf(dir, 32, 8, STREAM_DISK, CLIENT_VERSION_NUMBER);
        char c;
        EXPECT_EQ(FailureText([&] { bf.read(&c, 1); }), "CBufferedFile::Fill : fread failed");
    }
    fclose(dir);
}
