// Writes the seeds of fuzz_loadblock into the directory given: the fixture
// chain's file as it is and damaged in the ways a block file gets damaged,
// and op lists that build files from its records (see fuzz_loadblock.cpp).
#include "test/fuzz/fuzz.h"

#include <cassert>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Set at the start of main, before the first Write.
std::string strDir;

// Bits to be combined, except RAW, which is merely the absence of FIXTURE: REINDEX alone means raw
// bytes being reindexed.
enum { RAW = 0, FIXTURE = 1, REINDEX = 2, RESUMED = 4 };
// Op kinds, in the high four bits of an op byte.
enum { OP_RECORD = 0x00, OP_GENESIS = 0x60, OP_FILLER = 0x70, OP_SIZE = 0x80, OP_CUT = 0x90, OP_MUTATE = 0xa0,
       OP_RAW = 0xb0, OP_PADDED = 0xc0, OP_OTHER_NET = 0xd0 };

void Write(const std::string& strName, unsigned char nFlags, const std::string& strBody)
{
    // The flags byte comes first and the body follows, either file bytes or an op list.
    const std::string str = std::string(1, (char)nFlags) + strBody;
    WriteSeed(strDir, strName, std::vector<unsigned char>(str.begin(), str.end()));
}

// Takes ints so that ops, counts and data bytes can be mixed without casts; each is cut to one
// byte, and zeros are kept.
std::string Ops(std::initializer_list<int> v)
{
    std::string str;
    for (int n : v)
        str += (char)n;
    return str;
}

std::string AllInOrder()
{
    std::string str;
    // The low four bits hold the record number, so this gives the bytes 0x00 to 0x0f.
    for (int i = 0; i < 16; i++)
        str += (char)(OP_RECORD | i);
    return str;
}

std::string SizeField(unsigned int n)
{
    // Little-endian, as in the block file: 5000 is 0x1388 and becomes 88 13 00 00.
    return Ops({(int)(n & 0xff), (int)((n >> 8) & 0xff), (int)((n >> 16) & 0xff), (int)(n >> 24)});
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    std::ifstream in(std::string(QM_FIXTURE_CHAIN_PATH).c_str(), std::ios::binary);
    if (!in)
        FuzzFail(std::string("cannot open ") + QM_FIXTURE_CHAIN_PATH);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string strFile = ss.str();
    // The records, split by their size fields.
    std::vector<std::string> vRecords;
    // A record is four start bytes, a four-byte size and the payload, so fewer than eight bytes
    // left cannot begin another. substr stops at the end of the file if a size reaches past it.
    for (size_t pos = 0; pos + 8 <= strFile.size();) {
        const unsigned char* p = (const unsigned char*)strFile.data() + pos + 4;
        // The top byte is widened before the shift, since shifting it as an int could reach the
        // sign bit.
        const size_t nSize = p[0] | p[1] << 8 | p[2] << 16 | (size_t)p[3] << 24;
        vRecords.push_back(strFile.substr(pos, 8 + nSize));
        pos += 8 + nSize;
    }
    // The op lists below name records 0 to 15, and the raw seeds index this vector directly.
    assert(vRecords.size() == 16);
    const std::string strStart = strFile.substr(0, 4);

    // The file as bytes.
    Write("raw-fixture", RAW, strFile);
    Write("raw-empty", RAW, "");
    // Plain junk, then a framed record holding only 79 'x' bytes, then two real records that a
    // reader has to get to.
    Write("raw-junk-small-two", RAW,
          "not a record" + strStart + SizeField(79) + std::string(79, 'x') + vRecords[0] + vRecords[1]);
    // The third record keeps its size field but loses half its bytes, so it promises more than the
    // file has.
    Write("raw-cut-last", RAW, vRecords[0] + vRecords[1] + vRecords[2].substr(0, vRecords[2].size() / 2));
    Write("raw-zeros-between", RAW, vRecords[0] + std::string(300, '\0') + vRecords[1]);
    // The false size covers the bytes of record 1, so skipping ahead by it would miss that
    // record's start.
    Write("raw-false-start", RAW, vRecords[0] + strStart + SizeField(5000) + vRecords[1]);
    Write("raw-twice", RAW, vRecords[0] + vRecords[0]);
    // substr(8) drops the record's own start and size, so its payload stands behind a false size
    // of 1000001.
    Write("raw-size-too-large", RAW, strStart + SizeField(1000001) + vRecords[0].substr(8) + vRecords[1]);
    Write("raw-main-first", RAW, vRecords[1] + vRecords[0]);

    // Built from the records.
    Write("fix-all", FIXTURE, AllInOrder());
    // Records 12 and 13 come before 11; all sixteen are still there.
    Write("fix-fork-first", FIXTURE, Ops({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 11, 14, 15}));
    Write("fix-reversed", FIXTURE, Ops({15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    Write("fix-twice", FIXTURE, Ops({0, 1, 0, 1, 2}));
    Write("fix-genesis", FIXTURE, Ops({OP_GENESIS, 0, 1, 2}));
    // The byte after OP_FILLER is the number of filler bytes: four, then record 1, then three
    // zeros, then record 2.
    Write("fix-filler", FIXTURE, Ops({0, OP_FILLER, 4, 0xf1, 0xc2, 0xb4, 0xd2, 1, OP_FILLER, 3, 0, 0, 0, 2}));
    Write("fix-padded", FIXTURE, Ops({0, OP_PADDED | 1, 40, 2}));
    // The four bytes after the op are a size in the file's byte order, here 80.
    Write("fix-wrong-size", FIXTURE, Ops({0, OP_SIZE | 1, 0x50, 0, 0, 0, 1, 2}));
    Write("fix-cut", FIXTURE, Ops({0, OP_CUT | 1, 128, 1, 2}));
    Write("fix-mutated", FIXTURE, Ops({0, OP_MUTATE | 1, 1, 0, 90, 0x01, 0, 200, 0x80, 1}));
    Write("fix-mutated-header", FIXTURE, Ops({0, OP_MUTATE | 1, 0, 0, 8, 0x01, 2}));
    // Six raw bytes follow the count, so the 0x60 among them is data and not OP_GENESIS.
    Write("fix-raw-between", FIXTURE, Ops({0, OP_RAW, 6, 0xf1, 0xc2, 0xb4, 0xd2, 0x60, 0, 1}));
    Write("fix-other-net", FIXTURE, Ops({OP_OTHER_NET | 0, 0}));

    // Block file 0 being reindexed.
    Write("reindex-all", FIXTURE | REINDEX, std::string(1, (char)OP_GENESIS) + AllInOrder());
    Write("reindex-no-genesis", FIXTURE | REINDEX, AllInOrder());
    Write("reindex-padded", FIXTURE | REINDEX, Ops({OP_GENESIS, 0, OP_PADDED | 1, 20, 2, OP_FILLER, 2, 0, 0, 3}));
    // No FIXTURE bit, so the body is the file itself and not an op list.
    Write("reindex-raw", REINDEX, strFile);
    // With RESUMED one more byte stands between the flags and the ops: 128 here, 20 in the next
    // seed.
    Write("reindex-resumed", FIXTURE | REINDEX | RESUMED, std::string(1, (char)128) + std::string(1, (char)OP_GENESIS) + AllInOrder());
    Write("reindex-resumed-early", FIXTURE | REINDEX | RESUMED, std::string(1, (char)20) + std::string(1, (char)OP_GENESIS) + AllInOrder());
    return 0;
}
