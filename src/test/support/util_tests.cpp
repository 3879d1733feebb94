// The random-method hook that lets a test make the generator fail is
// deprecated in OpenSSL 3 but still honoured by RAND_bytes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/thread/thread.hpp>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = boost::filesystem;

namespace {

const int64 INT64_MAXV = std::numeric_limits<int64>::max();
const int64 INT64_MINV = std::numeric_limits<int64>::min();

//
// Formatting
//

TEST(FormatTests, StrprintfBeyondTheStackBuffer)
{
    // The result is 1 + 120000 + 1 + 2 = 120004 characters, and the "42" after the long argument
    // shows that the end was not cut off.
    std::string strLong(120000, 'q');
    std::string str = strprintf("<%s>%d", strLong.c_str(), 42);
    EXPECT_EQ(str, "<" + strLong + ">42");
    EXPECT_EQ(real_strprintf("%s-%05d", "x", 7), "x-00007");
    EXPECT_EQ(strprintf(std::string("%s=%lld"), "n", 5LL), "n=5");
    EXPECT_EQ(strprintf("%s", ""), "");
}

TEST(FormatTests, FormatterErrorGivesEmptyTextAndReturns)
{
    // In the C locale a non-ASCII wide character cannot be converted, and
    // a field width beyond INT_MAX does not exist: the formatter reports -1.
    EXPECT_EQ(strprintf("%ls", L"a\xe9"), "");
    EXPECT_EQ(strprintf(std::string("%2147483648d"), 1), "");
}

//
// Money
//

TEST(MoneyTests, FormatMoneyTable)
{
    struct Case {
        int64 n;
        bool fPlus;
        const char* expected;
    };
    // One coin is 100,000,000 units. At least two decimals stay and further trailing zeros go:
    // 123400000 gives 1.234, and 10 gives 0.0000001. The plus sign is for positive amounts, not
    // for zero. The smallest int64 has no positive counterpart, so negating it as a signed value
    // would overflow.
    for (const Case& c : std::vector<Case>{
             {0, false, "0.00"},
             {100000000, false, "1.00"},
             {150000000, false, "1.50"},
             {123400000, false, "1.234"},
             {1, false, "0.00000001"},
             {10, false, "0.0000001"},
             {-150000000, false, "-1.50"},
             {100000000000000LL, false, "1000000.00"},
             {INT64_MAXV, false, "92233720368.54775807"},
             {INT64_MINV, false, "-92233720368.54775808"},
             {INT64_MINV, true, "-92233720368.54775808"},
             {150000000, true, "+1.50"},
             {0, true, "0.00"},
             {-1, true, "-0.00000001"},
         })
        EXPECT_EQ(FormatMoney(c.n, c.fPlus), c.expected) << c.n;
}

TEST(MoneyTests, ParseMoneyTable)
{
    struct Good {
        const char* text;
        int64 expected;
    };
    // Blanks around the number are ignored, and a missing whole or decimal part counts as zero.
    // Empty or blank text succeeds with 0. Ten whole digits are accepted: 1234567890 times
    // 100,000,000 still fits in an int64.
    for (const Good& c : std::vector<Good>{
             {"1", 100000000},
             {"1.5", 150000000},
             {"1.50000000", 150000000},
             {".5", 50000000},
             {"1.", 100000000},
             {" 2 ", 200000000},
             {"\t3\n", 300000000},
             {"0.00000001", 1},
             {"1234567890", 123456789000000000LL},
             {"1234567890.12345678", 123456789012345678LL},
             {"", 0},
             {"   ", 0},
         }) {
        // Starts at a value no row expects, so the empty texts must really store their 0.
        int64 n = -1;
        EXPECT_TRUE(ParseMoney(c.text, n)) << c.text;
        EXPECT_EQ(n, c.expected) << c.text;
        n = -1;
        EXPECT_TRUE(ParseMoney(std::string(c.text), n)) << c.text;
        EXPECT_EQ(n, c.expected) << c.text;
    }
    // Refused are a ninth decimal, an eleventh whole digit, signs, inner blanks, separators and
    // trailing text.
    for (const char* text : {"1.000000001", "-1", "+1", "1 2", "12345678901", "1,000", "1.5x", "x", "1..5", "0x10"}) {
        int64 n = 42;
        EXPECT_FALSE(ParseMoney(text, n)) << text;
        // A failed parse leaves the caller's value alone.
        EXPECT_EQ(n, 42) << text;
    }
}

//
// Text codecs
//

TEST(TextTests, SanitizeStringKeepsOnlySafeCharacters)
{
    struct Case {
        std::string in, out;
    };
    // Unwanted characters are dropped, not replaced, so their neighbours close up. The explicit
    // length of 8 is needed for the embedded NUL, as a plain literal would end at "nul".
    for (const Case& c : std::vector<Case>{
             {"1.2.3.4:80", "1.2.3.4:80"},
             {"abc<script>", "abcscript"},
             {"a\"b'c;d`$(e)", "abc;de"},
             {"tab\there\nnew", "tabherenew"},
             {"user@host/path?x,y_z", "user@host/path?x,y_z"},
             {std::string("nul\0byte", 8), "nulbyte"},
             {"\xc3\xa4\xc3\xb6", ""},
         })
        EXPECT_EQ(SanitizeString(c.in), c.out);
}

TEST(TextTests, HexTables)
{
    for (const char* s : {"0a", "0A", "00ff", "deadBEEF"})
        EXPECT_TRUE(IsHex(s)) << s;
    // Hex text needs at least one pair, an even number of digits, and no blanks.
    for (const char* s : {"", "0", "0g", "abc", "0 a", " 0a"})
        EXPECT_FALSE(IsHex(s)) << s;

    struct ParseCase {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    // Blanks may stand between pairs but not inside one. Parsing stops at the first incomplete or
    // bad pair and keeps the bytes before it: "12 3" gives 0x12, while "1 23" gives nothing.
    for (const ParseCase& c : std::vector<ParseCase>{
             {"00 ff", {0x00, 0xff}},
             {"12 3", {0x12}},
             {"1 23", {}},
             {" 0a0B\t7f", {0x0a, 0x0b, 0x7f}},
             {"01x2", {0x01}},
             {"", {}},
         })
        EXPECT_EQ(ParseHex(c.text), c.bytes) << c.text;

    const unsigned char raw[] = {0x01, 0xab};
    std::vector<unsigned char> v(raw, raw + 2);
    EXPECT_EQ(HexStr(v, true), "01 ab");
    EXPECT_EQ(HexStr(v), "01ab");
    EXPECT_EQ(HexStr(raw, raw + 2), "01ab");
    EXPECT_EQ(HexStr(raw, raw + 1, true), "01");
    // An empty range gives empty text, and blanks stand only between bytes, so one byte has none.
    EXPECT_EQ(HexStr(raw, raw, true), "");
}

TEST(TextTests, Base64Tables)
{
    // Lengths 0 to 6 cover each possible amount of padding: none, two and one.
    const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(EncodeBase64(plain[i]), coded[i]);
        // Starts as true, so the decoder has to clear it for valid text.
        bool fInvalid = true;
        std::vector<unsigned char> v = DecodeBase64(coded[i], &fInvalid);
        EXPECT_EQ(std::string(v.begin(), v.end()), plain[i]);
        EXPECT_FALSE(fInvalid) << coded[i];
        EXPECT_EQ(DecodeBase64(std::string(coded[i])), plain[i]);
    }
    // 65 bytes are 21 groups of three and 2 bytes over, so 22 groups of four characters, 88 in all
    // and without line breaks. The bytes have their top bit set, which would expose sign
    // extension.
    std::string str65(65, '\xa5');
    EXPECT_EQ(EncodeBase64((const unsigned char*)str65.data(), str65.size()).size(), 88u);
    EXPECT_EQ(DecodeBase64(EncodeBase64(str65)), str65);

    struct Case {
        const char* text;
        const char* bytes;
        bool fInvalid;
    };
    // Decoding stops at the first character outside the alphabet, and the flag judges the text up
    // to there, though alphabet characters after padding also count as an error. Bytes decoded so
    // far are returned even when the flag is set. In "Zh==" the h is 33, binary 100001: two bits
    // finish the byte, and the remaining 0001 should be zero.
    for (const Case& c : std::vector<Case>{
             {"Zm8", "fo", true},       // no padding
             {"Zm9v!!", "foo", false},  // whole groups, rest ignored
             {"Zg==!", "f", false},
             {"Zg==x", "f", true},      // alphabet after the padding
             {"Zg=", "f", true},        // padding cut short
             {"Zh==", "f", true},       // spare bits set
             {"Zm8=", "fo", false},
             {"Zm9=", "fo", true},      // spare bits set
             {"Zm8=Zm8=", "fo", true},
             {"Z", "", true},           // one character holds no byte
             {"Zm9vZ", "foo", true},
             {"Zm9v Yg==", "foo", false},
             {"!", "", false},
         }) {
        // Starts as the opposite of the expected value, so a decoder that does not set the flag
        // fails.
        bool fInvalid = !c.fInvalid;
        std::vector<unsigned char> v = DecodeBase64(c.text, &fInvalid);
        EXPECT_EQ(std::string(v.begin(), v.end()), c.bytes) << c.text;
        EXPECT_EQ(fInvalid, c.fInvalid) << c.text;
        EXPECT_EQ(DecodeBase64(c.text).size(), strlen(c.bytes)) << c.text;
    }
}

TEST(TextTests, Base32Tables)
{
    const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    // Five bytes become eight characters, so lengths 0 to 6 pass through each padding size and on
    // into a second group. The encoder writes lower case.
    const char* coded[] = {"", "my======", "mzxq====", "mzxw6===", "mzxw6yq=", "mzxw6ytb", "mzxw6ytboi======"};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(EncodeBase32((const unsigned char*)plain[i], strlen(plain[i])), coded[i]);
        bool fInvalid = true;
        std::vector<unsigned char> v = DecodeBase32(coded[i], &fInvalid);
        EXPECT_EQ(std::string(v.begin(), v.end()), plain[i]);
        EXPECT_FALSE(fInvalid) << coded[i];
    }

    struct Case {
        const char* text;
        const char* bytes;
        bool fInvalid;
    };
    // An unpadded or impossible length is invalid but still yields its whole bytes: "mzx" holds 15
    // bits, enough for one. In "mz======" the z is 25, binary 11001: three bits finish the byte,
    // and the spare 01 should be zero, as in the y of "my======".
    for (const Case& c : std::vector<Case>{
             {"MY======", "f", false},  // upper case accepted
             {"MZXW6YTB", "fooba", false},
             {"my======!", "f", false},
             {"my======a", "f", true},
             {"my=====", "f", true},
             {"mz======", "f", true},   // spare bits set
             {"m", "", true},
             {"mzx", "f", true},
             {"mzxw6y", "foo", true},
             {"mzxq====", "fo", false},
             {"mzxr====", "fo", true},
             {"mzxw6===", "foo", false},
             {"mzxw7===", "foo", true},
             {"mzxw6yq=", "foob", false},
             {"mzxw6yr=", "foob", true},
             {"mzxw6yq", "foob", true},
         }) {
        bool fInvalid = !c.fInvalid;
        std::vector<unsigned char> v = DecodeBase32(c.text, &fInvalid);
        EXPECT_EQ(std::string(v.begin(), v.end()), c.bytes) << c.text;
        EXPECT_EQ(fInvalid, c.fInvalid) << c.text;
    }
}

TEST(TextTests, WildcardMatchTable)
{
    struct Case {
        const char* text;
        const char* mask;
        bool fMatch;
    };
    // The mask must cover the whole text, and case matters. A star matches any run, even an empty
    // one, and a question mark exactly one character. "*.*.*.*.*" fails because it needs four dots
    // and the address has three.
    for (const Case& c : std::vector<Case>{
             {"192.168.1.5", "192.168.*", true},
             {"192.168.1.5", "192.168.1.?", true},
             {"192.168.1.5", "192.168.1.??", false},
             {"192.168.1.5", "192.168.1.5", true},
             {"192.168.1.5", "192.168.1.", false},
             {"192.168.1.5", "*.5", true},
             {"192.168.1.5", "*.*.*.*", true},
             {"192.168.1.5", "*.*.*.*.*", false},
             {"192.168.1.5", "10.*", false},
             {"", "*", true},
             {"", "", true},
             {"", "?", false},
             {"a", "", false},
             {"abc", "a*c", true},
             {"abc", "A*c", false},
             {"aXbXc", "a*b*c", true},
             {"ab", "a**b", true},
             // Many stars must not take exponential time.
             {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
         }) {
        EXPECT_EQ(WildcardMatch(c.text, c.mask), c.fMatch) << c.text << " " << c.mask;
        EXPECT_EQ(WildcardMatch(std::string(c.text), std::string(c.mask)), c.fMatch);
    }
}

//
// Versions
//

TEST(VersionTests, VersionTexts)
{
    // The number holds two decimal digits per part: 80705 is 0, 8, 7 and 5. A last part of zero is
    // left out, so 80700 gives 0.8.7.
    EXPECT_EQ(FormatVersion(80705), "0.8.7.5");
    EXPECT_EQ(FormatVersion(80700), "0.8.7");
    EXPECT_EQ(FormatVersion(1020304), "1.2.3.4");
    EXPECT_EQ(FormatVersion(CLIENT_VERSION_NUMBER), "0.8.7.5");
    // Comments are joined with "; " inside parentheses, and an empty list leaves out the
    // parentheses too.
    EXPECT_EQ(FormatSubVersion(CLIENT_NAME, 80705, {"a", "b"}), "/Tavisol:0.8.7.5(a; b)/");
    EXPECT_EQ(FormatSubVersion(CLIENT_NAME, CLIENT_VERSION_NUMBER, {}), "/Tavisol:0.8.7.5/");
    EXPECT_EQ(FormatSubVersion("x", 80700, {"one"}), "/x:0.8.7(one)/");
    // Pinned to the current build values, so this line and the others using the client version
    // change along with it.
    EXPECT_EQ(FormatFullVersion(), "v0.8.7.5-unk-beta");
    EXPECT_EQ(CLIENT_DATE, "2018-05-01 16:35:27 -0700");
}

//
// Files
//

class FileTest : public NodeStateTest
{
protected:
    fs::path Path(const char* name) { return fs::path(TestDataDir()) / name; }
    void TearDown() override
    {
        // Removing a name that does not exist is no error, so a case may create just some of these
        // files. Files are also removed when a case ends early on a failed ASSERT.
        for (const char* name : {"f1", "f2", "big"})
            fs::remove(Path(name));
        NodeStateTest::TearDown();
    }
};

TEST_F(FileTest, FileSizeIsSixtyFourBitAndPositionKept)
{
    FILE* file = fopen(Path("big").string().c_str(), "w+");
    ASSERT_NE(file, nullptr);
    // 5 GiB is more than 32 bits can hold, so a narrower size type would give a wrong result.
    const int64 nSize = 5LL * 1024 * 1024 * 1024; // a hole, no disk used
    ASSERT_EQ(ftruncate(fileno(file), nSize), 0);
    // Finding the size may move the file position, so a position away from both ends shows that it
    // is put back.
    ASSERT_EQ(fseek(file, 123, SEEK_SET), 0);
    EXPECT_EQ(GetFilesize(file), nSize);
    EXPECT_EQ(ftell(file), 123);
    fclose(file);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipeFile = fdopen(fds[0], "r");
    // A pipe cannot be seeked, so it has no size to report.
    EXPECT_EQ(GetFilesize(pipeFile), -1);
    // This also closes fds[0], which leaves just the write end to close by hand.
    fclose(pipeFile);
    close(fds[1]);
}

TEST_F(FileTest, RenameTruncateCommitAllocate)
{
    {
        // The temporary streams close at the end of their statements, so both texts are on disk
        // before the rename.
        std::ofstream(Path("f1").string()) << "new";
        std::ofstream(Path("f2").string()) << "old content";
    }
    EXPECT_TRUE(RenameOver(Path("f1"), Path("f2")));
    EXPECT_FALSE(fs::exists(Path("f1")));
    std::ifstream in(Path("f2").string());
    std::string s;
    in >> s;
    EXPECT_EQ(s, "new");
    // The first rename took f1 away, so there is no source left and the call reports failure.
    EXPECT_FALSE(RenameOver(Path("f1"), Path("f2")));

    FILE* file = fopen(Path("f1").string().c_str(), "w+");
    ASSERT_NE(file, nullptr);
    fputs("0123456789", file);
    // The ten characters may still sit in the stdio buffer. Looking up the size by path sees them
    // only after they are flushed.
    FileCommit(file);
    EXPECT_EQ(fs::file_size(Path("f1")), 10u);
    EXPECT_TRUE(TruncateFile(file, 4));
    EXPECT_EQ(fs::file_size(Path("f1")), 4u);
    // Offset 1000 plus length 24 ends at 1024. The file has 4 bytes at this point, so it must grow
    // across the gap as well.
    AllocateFileRange(file, 1000, 24);
    EXPECT_EQ(fs::file_size(Path("f1")), 1024u);
    fclose(file);
}

TEST(FileLimitTests, RaiseFileDescriptorLimit)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The limit can be infinite, or larger than an int, so it is clamped before the cast.
    int nCur = (int)std::min<rlim_t>(lim.rlim_cur, INT_MAX);
    // Already enough: the soft limit as it is.
    EXPECT_EQ(RaiseFileDescriptorLimit(1), nCur);
    // Needs a finite hard limit with room for the extra 100, or the sum below would overflow an
    // int.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < (rlim_t)INT_MAX - 100) {
        // More than the hard limit: raised as far as allowed.
        EXPECT_EQ(RaiseFileDescriptorLimit((int)lim.rlim_max + 100), (int)lim.rlim_max);
        struct rlimit now;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, lim.rlim_max);
        // The limit belongs to the whole process, so later cases get the old soft limit back.
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

//
// Clocks
//

TEST_F(NodeStateTest, MockTimeDrivesGetTimeOnly)
{
    SetMockTime(42);
    EXPECT_EQ(GetTime(), 42);
    // The adjusted time is built on GetTime, so it follows the mock too.
    EXPECT_EQ(GetAdjustedTime(), 42 + GetTimeOffset());
    int64 nNow = time(nullptr);
    // The finer clocks ignore the mock. Five seconds of slack allow for a slow run.
    EXPECT_NEAR(GetTimeMillis() / 1000, nNow, 5);
    // Zero switches the mock off and does not mean the year 1970.
    SetMockTime(0);
    EXPECT_NEAR(GetTime(), nNow, 5);
    EXPECT_NEAR(GetTimeMicros() / 1000000, nNow, 5);
}

TEST(TimeFormatTests, FormatDateTimeIsUtc)
{
    // With a zone five hours behind UTC, formatting in local time would turn 23:31:30 in the
    // second row into 18:31:30.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    struct Case {
        int64 nTime;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, "1970-01-01 00:00:00"},
             {1234567890, "2009-02-13 23:31:30"},
             {-1, "1969-12-31 23:59:59"},
             {1525217727, "2018-05-01 23:35:27"},
         })
        EXPECT_EQ(FormatDateTime("%Y-%m-%d %H:%M:%S", c.nTime), c.expected);
    // Years beyond the broken-down form: nothing to show, no garbage.
    EXPECT_EQ(FormatDateTime("%Y", INT64_MAXV), "");
    unsetenv("TZ");
    tzset();
}

TEST(TimeFormatTests, FormatDateTimeFromManyThreads)
{
    // With one shared broken-down buffer, threads would see each other's dates.
    std::atomic<int> nBad(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &nBad] {
            // Gives each thread a date ten 365-day years and one second away from the next, so a
            // mixed-up result differs in the text.
            int64 nTime = 86400LL * 365 * 10 * t + t;
            std::string expected = FormatDateTime("%Y-%m-%d %H:%M:%S", nTime);
            for (int i = 0; i < 20000; i++)
                if (FormatDateTime("%Y-%m-%d %H:%M:%S", nTime) != expected)
                    nBad++;
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(nBad, 0);
}

//
// Randomness
//

TEST(RandomTests, GetRandBounds)
{
    // An empty range gives 0 instead of a division by zero.
    EXPECT_EQ(GetRand(0), 0u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(GetRand(1), 0u);
    std::set<uint64> seen;
    // With 2000 draws, the chance that one of ten values never comes up is below one in 10 to the
    // power of 90, so the size check on the set does not fail by luck.
    for (int i = 0; i < 2000; i++) {
        uint64 n = GetRand(10);
        EXPECT_LT(n, 10u);
        seen.insert(n);
        int k = GetRandInt(7);
        EXPECT_GE(k, 0);
        EXPECT_LT(k, 7);
    }
    EXPECT_EQ(seen.size(), 10u);
    // The bound itself is excluded, even at the largest value.
    uint64 nBig = GetRand(std::numeric_limits<uint64>::max());
    EXPECT_LT(nBig, std::numeric_limits<uint64>::max());
    EXPECT_NE(GetRandHash(), GetRandHash());
}

TEST(RandomTests, InsecureRandKnownSequence)
{
    // Passing true selects a fixed seed, so a change to the seed or to the steps of the generator
    // shows up in these numbers.
    seed_insecure_rand(true);
    EXPECT_EQ(insecure_rand(), 91632771u);
    EXPECT_EQ(insecure_rand(), 1889679809u);
    EXPECT_EQ(insecure_rand(), 3842137544u);
    // The low bit is the low bit of the first state word.
    seed_insecure_rand(true);
    for (int i = 0; i < 100; i++) {
        // Drawing advances the state, so the comparison must use the state word after the call,
        // not before it.
        uint32_t n = insecure_rand();
        EXPECT_EQ(n & 1, insecure_rand_Rz & 1);
    }
    seed_insecure_rand(false);
    EXPECT_NE(insecure_rand_Rz, 0u);
    EXPECT_NE(insecure_rand_Rw, 0u);
    uint32_t a = insecure_rand();
    seed_insecure_rand(false);
    uint32_t b = insecure_rand();
    seed_insecure_rand(false);
    // Two equal first numbers can happen about once in 2^32 runs. Requiring all three to agree
    // makes a false alarm practically impossible.
    EXPECT_FALSE(a == b && b == insecure_rand());
}

// Returning 0 is how an OpenSSL random method reports failure. The buffer is left untouched.
int FailBytes(unsigned char*, int)
{
    return 0;
}

// While it lives, every RAND_bytes call fails.
class FailingRandom
{
public:
    FailingRandom()
    {
        // The failing function fills both the normal and the pseudo-random slot. The other
        // callbacks stay null.
        method = RAND_METHOD{nullptr, FailBytes, nullptr, nullptr, FailBytes, nullptr};
        // OpenSSL keeps the pointer and not a copy, so the table is a member, and the destructor
        // restores the built-in method before the table goes away.
        RAND_set_rand_method(&method);
    }
    ~FailingRandom() { RAND_set_rand_method(RAND_OpenSSL()); }

private:
    RAND_METHOD method;
};

TEST(RandomDeathTest, FailedGeneratorIsFatal)
{
    // A temporary lives until the end of the full expression, so after the comma the failing
    // method is still installed. The statement runs in a child process, and the parent keeps its
    // working generator.
    EXPECT_DEATH((FailingRandom(), GetRand(10)), "RAND_bytes failed");
    EXPECT_DEATH((FailingRandom(), GetRandHash()), "RAND_bytes failed");
    EXPECT_DEATH((FailingRandom(), seed_insecure_rand(false)), "RAND_bytes failed");
    unsigned char buf[4];
    EXPECT_DEATH((FailingRandom(), GetRandBytes(buf, sizeof(buf))), "RAND_bytes failed");
}

TEST(RandomTests, NothingIsDrawnForAnEmptyRangeOrAFixedSeed)
{
    // With this in place a draw would end the process, so getting through the case shows that none
    // was made.
    FailingRandom failing;
    EXPECT_EQ(GetRand(0), 0u);
    seed_insecure_rand(true);
    EXPECT_EQ(insecure_rand(), 91632771u);
}

//
// CMedianFilter
//

TEST(MedianFilterTests, WindowAndMedian)
{
    // The starting value counts as the first entry. After the 5 the window holds 0 and 5, and
    // their mean of 2.5 is cut to 2.
    CMedianFilter<int> filter(8, 0);
    EXPECT_EQ(filter.median(), 0);
    filter.input(5);
    EXPECT_EQ(filter.size(), 2);
    EXPECT_EQ(filter.median(), 2);
    filter.input(7);
    EXPECT_EQ(filter.sorted(), (std::vector<int>{0, 5, 7}));
    EXPECT_EQ(filter.median(), 5);

    CMedianFilter<int> small(3, 0);
    // 0, 9 and 1 fill the window of three, and the 5 then pushes out the starting 0.
    for (int n : {9, 1, 5})
        small.input(n);
    // The oldest value goes, not the smallest.
    EXPECT_EQ(small.sorted(), (std::vector<int>{1, 5, 9}));
    EXPECT_EQ(small.size(), 3);
    EXPECT_EQ(small.median(), 5);
}

TEST(MedianFilterTests, EvenMedianRoundsTowardZeroWithoutOverflow)
{
    struct Case {
        int64 a, b, expected;
    };
    // With an even count the median is the mean of the two middle values, cut toward zero: -3 and
    // 0 give -1, not -2. Adding two values near either int64 end would overflow, although their
    // mean fits. The smallest and the largest sum to -1, so their median is 0.
    for (const Case& c : std::vector<Case>{
             {3, 0, 1},
             {-3, 0, -1},
             {-1, -2, -1},
             {INT64_MAXV, INT64_MAXV, INT64_MAXV},
             {INT64_MAXV, INT64_MAXV - 1, INT64_MAXV - 1},
             {INT64_MINV, INT64_MINV, INT64_MINV},
             {INT64_MINV, INT64_MINV + 1, INT64_MINV + 1},
             {INT64_MINV, INT64_MAXV, 0},
         }) {
        // The starting value and one input make exactly two entries, so the even case applies.
        CMedianFilter<int64> filter(10, c.a);
        filter.input(c.b);
        EXPECT_EQ(filter.median(), c.expected) << c.a << " " << c.b;
    }
    CMedianFilter<int> filter(2, INT_MAX);
    filter.input(INT_MAX - 2);
    EXPECT_EQ(filter.median(), INT_MAX - 1);
    CMedianFilter<int> neg(2, INT_MIN);
    neg.input(INT_MIN + 1);
    // The exact mean is INT_MIN + 0.5, and toward zero means upward for negative numbers.
    EXPECT_EQ(neg.median(), INT_MIN + 1);
}

//
// Threads
//

std::string CurrentThreadName()
{
    // Linux thread names take at most 16 bytes with their terminator, so the zeroed buffer always
    // ends in a NUL.
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

TEST(ThreadTests, RenameThreadKeepsFifteenBytes)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"abc", "abc"},
             {"exactly15chars!", "exactly15chars!"},
             {"sixteen-chars-xx", "sixteen-chars-x"},
         }) {
        std::string got;
        // Runs on its own thread so the test thread keeps its name. The result is read after the
        // join, so the two do not race.
        std::thread([&] {
            RenameThread(c.name);
            got = CurrentThreadName();
        }).join();
        EXPECT_EQ(got, c.expected);
    }
}

// RecordName takes no arguments, so it leaves its result here. The test reads it only after
// joining the thread.
std::string strSeenName;
void RecordName()
{
    strSeenName = CurrentThreadName();
}

void AddTo(std::atomic<int>* p, int n)
{
    *p += n;
}

TEST_F(NodeStateTest, TraceThreadNamesAndLogsTheThread)
{
    DebugLogTail tail;
    boost::thread(&TraceThread<void (*)()>, "averylongname", &RecordName).join();
    // The eight characters of "vantrel-" leave room for seven of the name within the limit of
    // fifteen. The log lines checked below carry the full name without the prefix.
    EXPECT_EQ(strSeenName, "vantrel-averylo");

    std::atomic<int> nSum(0);
    // The other kind of callable: a function object that brings its own bound arguments.
    boost::thread(&TraceThread<boost::function<void()> >, "bound",
        boost::function<void()>(boost::bind(&AddTo, &nSum, 5)))
        .join();
    EXPECT_EQ(nSum, 5);

    std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("averylongname thread start\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("averylongname thread exit\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("bound thread start\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("bound thread exit\n"), std::string::npos) << strLog;
}

void SleepLong()
{
    // Ten minutes, so the join in the case below returns in reasonable time only if the interrupt
    // ends the sleep.
    SleepMillis(600000);
}

TEST_F(NodeStateTest, InterruptEndsSleepingWorkers)
{
    DebugLogTail tail;
    boost::thread sleeper(&TraceThread<void (*)()>, "sleeper", &SleepLong);
    // The thread may not be asleep yet. Boost keeps the request pending until the next
    // interruption point, so no waiting is needed here.
    sleeper.interrupt();
    sleeper.join();

    std::atomic<int> nCalls(0);
    boost::thread looper(&LoopForever<boost::function<void()> >, "looper",
        boost::function<void()>([&nCalls] { nCalls++; }), 1);
    // Waits for three calls, so the interrupt hits a loop that has been shown to repeat.
    while (nCalls < 3)
        SleepMillis(1);
    looper.interrupt();
    looper.join();

    std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("sleeper thread interrupt\n"), std::string::npos) << strLog;
    // An interrupted thread logs "interrupt" in place of "exit", which is kept for a function that
    // returned normally.
    EXPECT_EQ(strLog.find("sleeper thread exit\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("looper thread start\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("looper thread stop\n"), std::string::npos) << strLog;
}

void Throw()
{
    throw std::runtime_error("worker failed");
}

TEST(ThreadDeathTest, ExceptionInWorkerIsReportedAndEndsTheProcess)
{
    // The statement runs in a child process, and the pattern is matched against what the child
    // wrote to stderr before it ended.
    EXPECT_DEATH(boost::thread(&TraceThread<void (*)()>, "thrower", &Throw).join(),
        "EXCEPTION: St13runtime_error       \nworker failed       \nquillmark in thrower");
}

void FulfilPromise(void* p)
{
    static_cast<std::promise<std::string>*>(p)->set_value(CurrentThreadName());
}

TEST(ThreadTests, NewThreadRunsDetached)
{
    // A detached thread cannot be joined, so the promise is how the test learns that the function
    // ran.
    std::promise<std::string> promise;
    std::future<std::string> future = promise.get_future();
    EXPECT_TRUE(NewThread(&FulfilPromise, &promise));
    // The time limit turns a thread that never runs into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    future.get();
}

//
// Commands and translation
//

TEST_F(NodeStateTest, RunCommandUsesTheShellAndLogsFailures)
{
    // This fixture does not turn stamps off or start a fresh line as LogTest does, and the exact
    // comparison below needs both.
    fLogTimestamps = false;
    OutputDebugStringF("\n");
    DebugLogTail tail;
    fs::path out = fs::path(TestDataDir()) / "cmd-out";
    // The arithmetic, the redirection and the && only work if a shell reads the line. A command
    // that succeeds logs nothing.
    runCommand("echo \"$((6 * 7))\" > '" + out.string() + "' && true");
    runCommand("exit 3");
    // system returns a wait status with the exit code in its second byte, so exit 3 is reported as
    // 3 * 256 = 768.
    EXPECT_EQ(tail.Read(), "runCommand error: system(exit 3) returned 768\n");
    std::ifstream in(out.string());
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "42");
    fs::remove(out);
}

TEST(TranslateTests, UnderscoreAsksTheInterface)
{
    // With no translator connected, the text comes back unchanged.
    EXPECT_EQ(_("Loading"), "Loading");
    {
        // The connection ends with this block, so the translator does not stay behind for later
        // cases. The last check confirms it.
        boost::signals2::scoped_connection conn =
            uiInterface.Translate.connect([](const char* psz) { return std::string("<") + psz + ">"; });
        EXPECT_EQ(_("Loading"), "<Loading>");
    }
    EXPECT_EQ(_("Loading"), "Loading");
}

} // namespace
