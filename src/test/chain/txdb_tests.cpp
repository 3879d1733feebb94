/*
 * Tests what the block-tree database, the chain-state coin database and the LevelDB wrapper
 * beneath them store, byte for byte, and how they answer when records are absent, cut short or
 * damaged. Helpers build sample headers, coins and index records; tests write them through the
 * database classes, then read them back through the same classes or dump the raw store as hex and
 * compare it with literal strings. Tests of damage fill a directory, force the records into a
 * table file, flip a byte and reopen. LevelDB locks its directory, so a test that reopens one
 * first lets the earlier object go out of scope. Log checks create their log tail before the
 * action whose lines they look for.
 */
#include "chain/txdb.h"

#include "chain/coins.h"
#include "chain/leveldb.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <leveldb/status.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pairs of key and value, both as hex, so a failed comparison prints readable bytes.
typedef std::vector<std::pair<std::string, std::string> > Records;

std::string Hex(const leveldb::Slice& sl)
{
    return HexStr(sl.data(), sl.data() + sl.size());
}

// Every record of the database, in key order, as hex.
Records Dump(const CLevelDB& db)
{
    Records records;
    // LevelDB wants its iterators deleted before the database closes; the smart pointer does that
    // on return, while the caller still holds db.
    std::unique_ptr<leveldb::Iterator> pcursor(db.NewIterator());
    for (pcursor->SeekToFirst(); pcursor->Valid(); pcursor->Next())
        records.emplace_back(Hex(pcursor->key()), Hex(pcursor->value()));
    // A scan that meets damage becomes invalid just as one that reaches the end does, so without
    // this check a partial dump would pass for a full one.
    EXPECT_TRUE(pcursor->status().ok());
    return records;
}

// Serializes through a stream of the given type and version, because some objects write different
// bytes for disk and for hashing. Expected values are built with it where the form of the object
// itself is not what the test is about.
template <typename T>
std::string DiskHex(const T& obj, int nType = STREAM_DISK, int nVersion = CLIENT_VERSION_NUMBER)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

// Gives the bytes in memory order, as they lie in keys and values, not the reversed order in which
// hashes are usually printed: uint256(1) begins with 01 and ends in zeros.
std::string HashHex(const uint256& hash)
{
    return HexStr(hash.begin(), hash.end());
}

// The script is 25 bytes: three opcode and length bytes, the 20-byte hash, two opcodes. Repeating
// one byte as the hash makes it easy to spot in a dump. In a coin record the script shrinks to the
// kind byte 00 and the 20 hash bytes.
CScript PayToKeyHash(unsigned char ch)
{
    return CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, ch) << OP_EQUALVERIFY << OP_CHECKSIG;
}

// Some other script: stored raw, with its length.
CScript OpTrue()
{
    return CScript() << OP_TRUE;
}

// Builds an entry with nOutputs positions of which those in vUnspent are filled. The others stay
// as resize made them, which counts as spent. Positions must be below nOutputs, since the indexing
// is unchecked.
CCoins MakeCoins(bool fCoinBase, int nVersion, int nHeight, size_t nOutputs,
                 const std::vector<std::pair<unsigned int, CTxOut> >& vUnspent)
{
    CCoins coins;
    coins.fFromCoinbase = fCoinBase;
    coins.nVersion = nVersion;
    coins.nHeight = nHeight;
    coins.vout.resize(nOutputs);
    for (const auto& item : vUnspent)
        coins.vout[item.first] = item.second;
    return coins;
}

// The two coin records the chain-state format is explained with.
CCoins CoinbaseExample()
{
    return MakeCoins(true, 1, 120, 1, {{0, CTxOut(10 * WHOLE_UNIT, PayToKeyHash(0x11))}});
}
// Version 1; then code 03, which is 1 for coinbase plus 2 for output 0 being unspent; amount 0a;
// script kind 00 with its hash; height 78, which is 120. The amount is stored compressed: ten
// units are 1 followed by nine zeros in the smallest unit, and 1 + (1 - 1) * 10 + 9 gives 10.
const char* const COINBASE_EXAMPLE_HEX = "01" "03" "0a" "00" "1111111111111111111111111111111111111111" "78";

CCoins TwelveOutputsExample()
{
    return MakeCoins(false, 1, 100, 12,
                     {{1, CTxOut(WHOLE_UNIT, PayToKeyHash(0x22))}, {11, CTxOut(50 * WHOLE_UNIT, OpTrue())}});
}
// Code 0c is 4 for output 1 being unspent plus 8 for one non-zero mask byte. The mask starts at
// output 2, so output 11 is bit 9: byte 1, bit 1, hence 00 02. One unit compresses to 09 and fifty
// units to 1 + (5 - 1) * 10 + 9 = 50, or 32 in hex. A raw script stores its length plus 6, so the
// one byte 51 is preceded by 07. Height 100 is 64.
const char* const TWELVE_OUTPUTS_EXAMPLE_HEX =
    "01" "0c" "0002" "09" "00" "2222222222222222222222222222222222222222" "32" "07" "51" "64";

// A block-tree database opened on disk needs its parent, as at start-up.
void MakeBlocksDir()
{
    boost::filesystem::create_directories(GetDataDir() / "blocks");
}

boost::filesystem::path TempDbDir(const std::string& strName)
{
    return boost::filesystem::path(TestHomeDir()) / strName;
}

// Flips one byte inside the first data block of every table file: a read
// that verifies checksums then meets corruption. The database must be closed.
void CorruptTables(const boost::filesystem::path& dir)
{
    // Counted so that a directory without tables is reported, instead of leaving the caller to
    // wonder why its reads succeed.
    int nTables = 0;
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
        if (it->path().extension() != ".ldb")
            continue;
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream file(it->path().string(), std::ios::in | std::ios::out | std::ios::binary);
        // A table file begins with its first data block, so byte 10 lies in record data and not in
        // the index or footer, whose damage would show up at another moment.
        file.seekg(10);
        char ch = 0;
        file.read(&ch, 1);
        // XOR with a non-zero value changes the byte whatever it was: 00 becomes 5a, and 5a
        // becomes 00.
        ch ^= 0x5a;
        // The read moved the position on to 11, and a file stream needs a seek between reading and
        // writing anyway.
        file.seekp(10);
        file.write(&ch, 1);
        nTables++;
    }
    ASSERT_GT(nTables, 0) << "no table file in " << dir.string();
}

// Writes the records, then turns the write-ahead log into a table by
// opening the database once more, so that they lie in a table file.
template <typename Fill>
void FillAndSettle(const boost::filesystem::path& dir, Fill fill)
{
    {
        // The arguments after the cache size are "in memory" and "wipe first", so this starts from
        // an empty directory on disk. The inner scope closes the database, which releases the lock
        // for the second opening.
        CLevelDB db(dir, 1 << 20, false, true);
        fill(db);
    }
    // Recovery replays the log left by the first object and writes its records out as a table.
    // Nothing else is done with this object; it closes on return, so the caller may then alter the
    // files.
    CLevelDB db(dir, 1 << 20);
}

class TxdbTest : public NodeStateTest
{
};

// Frees whatever the index load put into mapBlockIndex.
class BlockIndexLoadTest : public NodeStateTest
{
protected:
    // The entries are heap objects owned by nobody else here, so they are deleted before the map
    // forgets them. pindexGenesisBlock points at one of them and must be reset too, or the next
    // test would see a dangling pointer. The base class cleans up last.
    void TearDown() override
    {
        for (auto& item : mapBlockIndex)
            delete item.second;
        mapBlockIndex.clear();
        pindexGenesisBlock = nullptr;
        NodeStateTest::TearDown();
    }
};

// A chain-state view whose database the test may touch directly.
class InspectableCoinsViewDB : public CCoinsViewDB
{
public:
    using CCoinsViewDB::CCoinsViewDB;
    // Gives out the view's own store by reference, so a test can dump it or plant values that the
    // view's methods would not write, such as a best block of the wrong length.
    CLevelDB& Store() { return store; }
};

// Copies the header field by field and sets the file fields as given, whether or not nStatus
// announces them. That lets a test pass offsets without the matching bits and check that they are
// not written.
CDiskBlockIndex RecordFor(const CBlockHeader& header, int nHeight, unsigned int nStatus, unsigned int nTx,
                          int nFile, unsigned int nDataPos, unsigned int nUndoPos)
{
    CDiskBlockIndex rec;
    rec.nHeight = nHeight;
    rec.nStatusBits = nStatus;
    rec.nTxCount = nTx;
    rec.nFileNum = nFile;
    rec.nDataOffset = nDataPos;
    rec.nUndoOffset = nUndoPos;
    rec.nVersion = header.nVersion;
    rec.hashPrevBlock = header.hashPrevBlock;
    rec.hashMerkleRoot = header.hashMerkleRoot;
    rec.nTime = header.nTime;
    rec.nBits = header.nBits;
    rec.nNonce = header.nNonce;
    return rec;
}

// Makes a child header: same version, merkle root and bits, a time 60 seconds later. The nonce is
// what tells two children of one parent apart, so siblings need different values or they would
// share a hash.
CBlockHeader HeaderAfter(const CBlockHeader& prev, unsigned int nNonce)
{
    CBlockHeader header = prev;
    header.hashPrevBlock = prev.GetHash();
    header.nTime = prev.nTime + 60;
    header.nNonce = nNonce;
    return header;
}

} // namespace

//
// Record forms
//

TEST_F(TxdbTest, BlockTreeRecordsHaveTheirBytesInKeyOrder)
{
    // In memory, so the dump holds this test's records and nothing left on disk.
    CBlockTreeDB db(1 << 20, true);

    const CBlock genesis = CreateGenesisBlock(false);
    ASSERT_TRUE(db.WriteBlockIndex(RecordFor(genesis, 0, BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, 1, 0, 8, 0)));

    // Values are chosen at VarInt edges: 127 is the largest that fits one byte (7f), 128 the
    // smallest that needs two (8000), and 80705 takes three.
    CBlockFileInfo info;
    info.nBlockCount = 3;
    info.nDataBytes = 80705;
    info.nUndoBytes = 128;
    info.nHeightMin = 5;
    info.nHeightMax = 7;
    info.nTimeMin = 127;
    info.nTimeMax = 80705;
    ASSERT_TRUE(db.WriteBlockFileInfo(2, info));
    ASSERT_TRUE(db.WriteLastBlockFile(2));
    ASSERT_TRUE(db.WriteReindexing(true));
    ASSERT_TRUE(db.WriteFlag("txindex", true));
    const uint256 txid(0x0102);
    ASSERT_TRUE(db.WriteTxIndex({{txid, CDiskTxPos(CDiskBlockPos(1, 80705), 128)}}));
    ASSERT_TRUE(db.WriteBestInvalidWork(CBigNum(0x80)));

    // Keys sort by their type byte, from 46 to 74, not by order of writing. VarInts hold seven
    // bits per byte, lowest group last, and subtract one at each carry: 80705 is 630 * 128 + 65,
    // giving 41; 629 is 4 * 128 + 117, giving f5; the remaining 3 gives 83. The file number in a
    // key and the last-file value are plain four-byte little-endian integers instead. The work
    // 0x80 has its top bit set, so a zero sign byte follows and its length is 02.
    const Records expected = {
        {"46" "07" "7478696e646578", "31"},
        {"49", "02" "8000"},
        {"52", "31"},
        {"62" + HashHex(hashGenesisBlockMain), "83f541" "00" "0b" "01" "00" "08" + DiskHex((const CBlockHeader&)genesis)},
        {"66" "02000000", "03" "83f541" "8000" "05" "07" "7f" "83f541"},
        {"6c", "02000000"},
        {"74" + HashHex(txid), "01" "83f541" "8000"},
    };
    EXPECT_EQ(Dump(db), expected);
}

TEST_F(TxdbTest, ChainStateRecordsHaveTheirBytesInKeyOrder)
{
    // The entries must outlive the view, which is given a pointer to the tip and stores that
    // entry's hash.
    TestChain chain(2);
    InspectableCoinsViewDB view(1 << 20, true);
    CCoinsMap mapCoins;
    mapCoins[uint256(1)] = CoinbaseExample();
    mapCoins[uint256(2)] = TwelveOutputsExample();
    ASSERT_TRUE(view.BatchWrite(mapCoins, chain.Tip()));

    // The best block's type byte 42 sorts before the coins' 63. Among the coins the txid bytes
    // decide, and uint256(1) starts with 01, before 02.
    const Records expected = {
        {"42", HashHex(chain.Tip()->GetBlockHash())},
        {"63" + HashHex(uint256(1)), COINBASE_EXAMPLE_HEX},
        {"63" + HashHex(uint256(2)), TWELVE_OUTPUTS_EXAMPLE_HEX},
    };
    EXPECT_EQ(Dump(view.Store()), expected);
}

TEST(DiskBlockIndexTest, FileFieldsFollowTheStatusBits)
{
    CBlockHeader header;
    header.nVersion = 2;
    header.hashPrevBlock = uint256(7);
    header.hashMerkleRoot = uint256(9);
    header.nTime = 1523777906;
    header.nBits = 0x1e0ffff0;
    header.nNonce = 42;
    // The header closes every record unchanged, so the cases below list just the bytes in front of
    // it.
    const std::string strHeader = DiskHex(header);

    // Height 1000, two transactions, file 3, data at 80705, undo at 128.
    const struct {
        // The prefix is stream version, height, status, transaction count, then the file number if
        // either the data or the undo bit is set, then the offset for each bit that is set. Height
        // 1000 is 7 * 128 + 104, giving 68, and 7 - 1 = 6 gives 86. Status 0b is 3 for the
        // validity level plus 8 for data; 15 is 5 plus 16 for undo; 1d has both bits.
        unsigned int nStatus;
        const char* pszPrefix;
    } cases[] = {
        {BLOCKSTATUS_VALID_TXS, "83f541" "8668" "03" "02"},
        {BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, "83f541" "8668" "0b" "02" "03" "83f541"},
        {BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_HAVE_UNDO, "83f541" "8668" "15" "02" "03" "8000"},
        {BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_HAVE_DATA | BLOCKSTATUS_HAVE_UNDO,
         "83f541" "8668" "1d" "02" "03" "83f541" "8000"},
        {BLOCKSTATUS_FAILED | BLOCKSTATUS_HAVE_DATA, "83f541" "8668" "28" "02" "03" "83f541"},
    };
    for (const auto& c : cases) {
        // Both offsets and the file number are passed in every case; the status bits alone decide
        // which of them reach the bytes.
        const CDiskBlockIndex rec = RecordFor(header, 1000, c.nStatus, 2, 3, 80705, 128);
        EXPECT_EQ(DiskHex(rec), c.pszPrefix + strHeader) << c.nStatus;
        // The size is computed without serializing to a buffer, so it has to follow the same
        // conditions as the writer.
        EXPECT_EQ(rec.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER), ParseHex(c.pszPrefix + strHeader).size());

        CDataStream ss(ParseHex(c.pszPrefix + strHeader), STREAM_DISK, CLIENT_VERSION_NUMBER);
        CDiskBlockIndex read;
        ss >> read;
        // Nothing may be left over: a reader that skipped a conditional field would leave bytes
        // here or shift the header.
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(read.nHeight, 1000);
        EXPECT_EQ(read.nStatusBits, c.nStatus);
        EXPECT_EQ(read.nTxCount, 2u);
        const bool fData = c.nStatus & BLOCKSTATUS_HAVE_DATA, fUndo = c.nStatus & BLOCKSTATUS_HAVE_UNDO;
        // The file number is shared by both offsets, so one bit is enough to bring it back. Fields
        // that were not written keep the zero of a fresh object.
        EXPECT_EQ(read.nFileNum, fData || fUndo ? 3 : 0) << c.nStatus;
        EXPECT_EQ(read.nDataOffset, fData ? 80705u : 0u) << c.nStatus;
        EXPECT_EQ(read.nUndoOffset, fUndo ? 128u : 0u) << c.nStatus;
        // The hash is not part of the record; it is computed again from the header fields that
        // were read.
        EXPECT_EQ(read.GetBlockHash(), header.GetHash());
        EXPECT_EQ(read.hashPrevBlock, uint256(7));
        EXPECT_EQ(read.nVersion, 2);
        EXPECT_EQ(read.nNonce, 42u);
    }

    // The version written is the stream's own, left out of hashes and
    // ignored on reading.
    const CDiskBlockIndex rec = RecordFor(header, 1000, BLOCKSTATUS_VALID_TXS, 2, 0, 0, 0);
    // For a hash stream the three version bytes are missing and the record begins with the height.
    EXPECT_EQ(DiskHex(rec, STREAM_HASH, CLIENT_VERSION_NUMBER), "8668" "03" "02" + strHeader);
    // 83a172 decodes to ((3 + 1) * 128 + 33 + 1) * 128 + 114 = 70002, which is the version handed
    // to the stream and not the client's.
    EXPECT_EQ(DiskHex(rec, STREAM_DISK, NET_PROTOCOL_VERSION), "83a172" "8668" "03" "02" + strHeader);
    // A stored version of 01 matches neither of the versions used above, and the fields after it
    // still come out right.
    CDataStream ss(ParseHex("01" "8668" "03" "02" + strHeader), STREAM_DISK, CLIENT_VERSION_NUMBER);
    CDiskBlockIndex read;
    ss >> read;
    EXPECT_EQ(read.nHeight, 1000);
    EXPECT_EQ(read.nVersion, 2);
}

TEST(DiskBlockIndexTest, MadeFromAnEntryWithItsPredecessorsHash)
{
    TestChain chain(3);
    // The genesis entry has no predecessor to take a hash from, so the record gets zero.
    const CDiskBlockIndex recGenesis(chain.Genesis());
    EXPECT_EQ(recGenesis.hashPrevBlock, uint256(0));
    const CDiskBlockIndex rec(chain[2]);
    EXPECT_EQ(rec.hashPrevBlock, chain[1]->GetBlockHash());
    EXPECT_EQ(rec.nHeight, 2);
    EXPECT_EQ(rec.nTime, chain[2]->nTime);
    EXPECT_EQ(rec.nStatusBits, chain[2]->nStatusBits);

    // The chain's entries carry made-up hashes: the key follows the header.
    CBlockTreeDB db(1 << 20, true);
    ASSERT_TRUE(db.WriteBlockIndex(rec));
    const Records records = Dump(db);
    // One record is required before records[0] is looked at; an assertion ends the test here where
    // an expectation would go on to index an empty vector.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "62" + HashHex(rec.GetBlockHeader().GetHash()));
    EXPECT_NE(rec.GetBlockHeader().GetHash(), chain[2]->GetBlockHash());
}

//
// Reading and writing
//

TEST_F(TxdbTest, BlockTreeRoundTripsOnDiskAndIsWipedOnRequest)
{
    // LevelDB creates its own directory but not the missing levels above it.
    MakeBlocksDir();
    const CBlock genesis = CreateGenesisBlock(false);
    const CDiskBlockIndex rec = RecordFor(genesis, 0, BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, 1, 0, 8, 0);
    CBlockFileInfo info;
    info.nBlockCount = 1;
    info.nDataBytes = 293;
    info.nTimeMin = info.nTimeMax = genesis.nTime;
    const uint256 txid(77);
    const CDiskTxPos pos(CDiskBlockPos(0, 8), 1);
    // Wider than 32 bits, so a value cut to an int on its way would not compare equal.
    const CBigNum bnWork(0x100010001LL);
    {
        CBlockTreeDB db(1 << 20, false, true);
        ASSERT_TRUE(db.WriteBlockIndex(rec));
        ASSERT_TRUE(db.WriteBlockFileInfo(0, info));
        ASSERT_TRUE(db.WriteLastBlockFile(0));
        ASSERT_TRUE(db.WriteReindexing(true));
        ASSERT_TRUE(db.WriteFlag("txindex", false));
        ASSERT_TRUE(db.WriteTxIndex({{txid, pos}}));
        ASSERT_TRUE(db.WriteBestInvalidWork(bnWork));
        // Flushes the writes before the scope closes the database and the next object opens the
        // same directory.
        ASSERT_TRUE(db.Sync());
    }
    {
        CBlockTreeDB db(1 << 20);
        CBlockFileInfo infoRead;
        ASSERT_TRUE(db.ReadBlockFileInfo(0, infoRead));
        EXPECT_EQ(DiskHex(infoRead), DiskHex(info));
        // This and the flags below start out different from the stored value, so a read that
        // returns true without assigning anything is caught.
        int nFile = -1;
        ASSERT_TRUE(db.ReadLastBlockFile(nFile));
        EXPECT_EQ(nFile, 0);
        bool fReindexing = false;
        ASSERT_TRUE(db.ReadReindexing(fReindexing));
        EXPECT_TRUE(fReindexing);
        bool fTxIndexRead = true;
        ASSERT_TRUE(db.ReadFlag("txindex", fTxIndexRead));
        EXPECT_FALSE(fTxIndexRead);
        CDiskTxPos posRead;
        ASSERT_TRUE(db.ReadTxIndex(txid, posRead));
        EXPECT_EQ(posRead, pos);
        CBigNum bnRead;
        ASSERT_TRUE(db.ReadBestInvalidWork(bnRead));
        EXPECT_EQ(bnRead, bnWork);
        // One record for each of the seven writes above.
        EXPECT_EQ(Dump(db).size(), 7u);
    }

    DebugLogTail log;
    {
        // Same directory, this time with the wipe argument: the seven records must be gone before
        // the first read.
        CBlockTreeDB db(1 << 20, false, true);
        EXPECT_TRUE(Dump(db).empty());
        int nFile = -1;
        EXPECT_FALSE(db.ReadLastBlockFile(nFile));
        // A failed read leaves the caller's variable as it was.
        EXPECT_EQ(nFile, -1);
    }
    const std::string strDir = (GetDataDir() / "blocks" / "index").string();
    const std::string strLog = log.Read();
    EXPECT_NE(strLog.find("Wiping LevelDB in " + strDir + "\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Opening LevelDB in " + strDir + "\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Opened LevelDB successfully\n"), std::string::npos) << strLog;
}

TEST_F(TxdbTest, DatabaseInMemoryTouchesNoDiskAndLivesAsLongAsItsObject)
{
    // Removed first because the last part of the test takes the absence of this directory as proof
    // that nothing was written.
    boost::filesystem::remove_all(GetDataDir() / "blocks");
    DebugLogTail log;
    {
        CBlockTreeDB db(1 << 20, true);
        ASSERT_TRUE(db.WriteLastBlockFile(4));
        int nFile = -1;
        ASSERT_TRUE(db.ReadLastBlockFile(nFile));
        EXPECT_EQ(nFile, 4);
        // A second one under the same name is a database of its own.
        CBlockTreeDB other(1 << 20, true);
        EXPECT_FALSE(other.ReadLastBlockFile(nFile));
    }
    {
        // A new object after the first is destroyed finds nothing: the content went with its
        // owner.
        CBlockTreeDB db(1 << 20, true);
        EXPECT_TRUE(Dump(db).empty());
    }
    EXPECT_FALSE(boost::filesystem::exists(GetDataDir() / "blocks"));
    const std::string strLog = log.Read();
    // Opening is logged with a path for a database on disk; one in memory reports just the success
    // line.
    EXPECT_EQ(strLog.find("Opening LevelDB"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Opened LevelDB successfully\n"), std::string::npos) << strLog;
}

TEST_F(TxdbTest, ReadsOfMissingOrUndecodableRecordsAnswerFalse)
{
    CBlockTreeDB db(1 << 20, true);
    CBlockFileInfo info;
    // Non-default values, so that a failed read which overwrote them would show.
    int nFile = 9;
    CDiskTxPos pos(CDiskBlockPos(5, 6), 7);
    CBigNum bn(5);
    EXPECT_FALSE(db.ReadBlockFileInfo(0, info));
    EXPECT_FALSE(db.ReadLastBlockFile(nFile));
    EXPECT_FALSE(db.ReadTxIndex(uint256(1), pos));
    EXPECT_FALSE(db.ReadBestInvalidWork(bn));
    EXPECT_EQ(nFile, 9);

    // Values cut short: the last-file number has two of its four bytes, the
    // file info stops inside a VarInt, the position lacks its offset.
    ASSERT_TRUE(db.Write(DBKEY_LAST_FILE, (short)2));
    // The block count 3 decodes, but 83 has its continuation bit set and no byte follows it.
    ASSERT_TRUE(db.Write(std::make_pair(DBKEY_FILE_INFO, 0), std::make_pair((char)3, (char)0x83)));
    ASSERT_TRUE(db.Write(std::make_pair(DBKEY_TX_POSITION, uint256(1)), (char)1));
    // A length of four with a single byte behind it.
    ASSERT_TRUE(db.Write(DBKEY_BEST_INVALID_WORK, std::make_pair((char)4, (char)1)));
    EXPECT_FALSE(db.ReadLastBlockFile(nFile));
    EXPECT_FALSE(db.ReadBlockFileInfo(0, info));
    EXPECT_FALSE(db.ReadTxIndex(uint256(1), pos));
    EXPECT_FALSE(db.ReadBestInvalidWork(bn));
}

TEST_F(TxdbTest, FlagIsTrueOnlyForTheByteOne)
{
    CBlockTreeDB db(1 << 20, true);
    // The stored byte is the character '1', not the number 1, which is why the last case expects
    // false. Any other byte is still a successful read.
    const struct {
        char chStored;
        bool fExpected;
    } cases[] = {{'1', true}, {'0', false}, {'x', false}, {1, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(db.Write(std::make_pair(DBKEY_FLAG, std::string("txindex")), c.chStored));
        // Starts as the opposite of the expected answer, so the read has to assign it.
        bool f = !c.fExpected;
        EXPECT_TRUE(db.ReadFlag("txindex", f)) << (int)c.chStored;
        EXPECT_EQ(f, c.fExpected) << (int)c.chStored;
    }

    // A missing record leaves the flag alone.
    bool f = true;
    EXPECT_FALSE(db.ReadFlag("other", f));
    EXPECT_TRUE(f);

    for (bool fValue : {true, false}) {
        ASSERT_TRUE(db.WriteFlag("txindex", fValue));
        f = !fValue;
        ASSERT_TRUE(db.ReadFlag("txindex", f));
        EXPECT_EQ(f, fValue);
    }
}

TEST_F(TxdbTest, ReindexingMarkerComesAndGoes)
{
    CBlockTreeDB db(1 << 20, true);
    bool f = true;
    // The marker is the record's presence: a missing one is a successful read that answers false,
    // unlike the flags, where a missing record makes the read itself fail.
    EXPECT_TRUE(db.ReadReindexing(f));
    EXPECT_FALSE(f);
    // Erasing a marker that is not there is no error.
    EXPECT_TRUE(db.WriteReindexing(false));
    EXPECT_TRUE(db.WriteReindexing(true));
    EXPECT_TRUE(db.ReadReindexing(f));
    EXPECT_TRUE(f);
    EXPECT_TRUE(db.WriteReindexing(false));
    EXPECT_TRUE(db.ReadReindexing(f));
    EXPECT_FALSE(f);
    // Clearing the marker erases its record and does not store a false value.
    EXPECT_TRUE(Dump(db).empty());
}

TEST_F(TxdbTest, TransactionIndexIsOneBatchOfPositions)
{
    CBlockTreeDB db(1 << 20, true);
    std::vector<std::pair<uint256, CDiskTxPos> > list;
    // Every position differs in both offsets; the last is file 2 at 4008 with offset 1001. A batch
    // that mixed up its records would return another transaction's position.
    for (unsigned int i = 0; i < 5; i++)
        list.emplace_back(uint256(100 + i), CDiskTxPos(CDiskBlockPos(2, 1000 * i + 8), 1 + 250 * i));
    ASSERT_TRUE(db.WriteTxIndex(list));
    for (const auto& item : list) {
        CDiskTxPos pos;
        ASSERT_TRUE(db.ReadTxIndex(item.first, pos));
        EXPECT_EQ(pos, item.second);
    }
    EXPECT_EQ(Dump(db).size(), list.size());
}

TEST_F(TxdbTest, BatchReachesTheDatabaseOnlyWhenWritten)
{
    const boost::filesystem::path dir = TempDbDir("batch");
    // The second pass wipes the directory on opening, so it cannot succeed on what the unsynced
    // pass left behind.
    for (bool fSync : {false, true}) {
        {
            CLevelDB db(dir, 1 << 20, false, true);
            // Stored ahead of the batch, so the erasures below have something real to remove.
            ASSERT_TRUE(db.Write('c', 1));
            ASSERT_TRUE(db.Write('d', 1));

            CLevelDBBatch batch;
            // A long value and then a short one: buffers reused from record
            // to record must not carry bytes over.
            batch.Write('a', std::string(300, 'x'));
            batch.Write('b', std::string("yz"));
            batch.Erase('c');
            // Operations apply in the order they were added, so the erasure wins over the write
            // just before it as well as over the stored value.
            batch.Write('d', 2);
            batch.Erase('d');
            batch.Write('e', 3);
            // Still the state from before the batch: its new key is absent and the key it erases
            // is present.
            EXPECT_FALSE(db.Exists('a'));
            EXPECT_TRUE(db.Exists('c'));

            ASSERT_TRUE(db.WriteBatch(batch, fSync));
        }
        // Read through a fresh object after closing, so the records come from disk and not from
        // the writer's memory.
        CLevelDB db(dir, 1 << 20);
        std::string strX;
        for (int i = 0; i < 300; i++)
            strX += "78";
        // Strings carry their length in front: 300 is 012c, written as fd and two little-endian
        // bytes, while 2 fits in one byte. The integer 3 takes four bytes, low byte first.
        const Records expectedExact = {
            {"61", "fd2c01" + strX},
            {"62", "02" "797a"},
            {"65", "03000000"},
        };
        EXPECT_EQ(Dump(db), expectedExact) << fSync;
        EXPECT_TRUE(db.Sync());
    }
}

// Records that outgrow the room the ones before them left are measured and
// written whole; those that fit are written in place.
TEST_F(TxdbTest, BatchRecordsOfEverySizeKeepTheirBytes)
{
    CLevelDB db(TempDbDir("sizes"), 1 << 20, true);
    CLevelDBBatch batch;
    // Sizes grow, repeat, shrink, drop to zero and jump, so both the roomy and the outgrown case
    // occur at several points of the batch. 70000 also needs a longer length prefix than the rest.
    const size_t vSizes[] = {2, 5, 5, 4, 0, 300, 299, 301, 1, 70000, 3};
    Records expected;
    for (size_t i = 0; i < sizeof(vSizes) / sizeof(vSizes[0]); i++) {
        // Keys grow and shrink too.
        const std::string strKey(1 + (i * 7) % 40, (char)('a' + i));
        const std::string strValue(vSizes[i], (char)('0' + i));
        batch.Write(strKey, strValue);
        expected.emplace_back(DiskHex(strKey), DiskHex(strValue));
    }
    ASSERT_TRUE(db.WriteBatch(batch));
    // Lower-case hex sorts like the bytes it stands for, so this is the database's key order. The
    // length byte comes first in each key, so short keys lead.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Dump(db), expected);
}

// A point read builds its key on the stack and moves it to the heap when it
// grows too long, also in the middle of a key: every size finds its record.
TEST_F(TxdbTest, PointReadsFindKeysOfEverySize)
{
    CLevelDB db(TempDbDir("keys"), 1 << 20, true);
    // Sizes 60 to 64 make keys of 62 to 66 bytes, counting the type byte and a one-byte length.
    // The size 5000 needs a three-byte length, so that key has 5004 bytes.
    const size_t vNameSizes[] = {0, 1, 60, 61, 62, 63, 64, 200, 5000};
    for (size_t nName : vNameSizes) {
        SCOPED_TRACE(nName);
        // A type byte, the name's length and the name.
        const std::pair<char, std::string> key('k', std::string(nName, 'n'));
        // Differs from the stored key in the first byte alone and is never written, so finding it
        // would mean the key bytes were not compared in full.
        const std::pair<char, std::string> keyOther('j', std::string(nName, 'n'));
        // The value's length varies from 1 to 7 with the key size, so a value left from an earlier
        // round is likely to be noticed.
        const std::string strValue(nName % 7 + 1, 'v');
        ASSERT_TRUE(db.Write(key, strValue));
        std::string strRead;
        EXPECT_TRUE(db.Read(key, strRead));
        EXPECT_EQ(strRead, strValue);
        EXPECT_TRUE(db.Exists(key));
        EXPECT_FALSE(db.Read(keyOther, strRead));
        EXPECT_FALSE(db.Exists(keyOther));
    }
}

TEST(LevelDBErrorTest, EachFailureKindHasItsText)
{
    // A good status passes straight through; callers can hand over every status without testing it
    // first.
    EXPECT_NO_THROW(HandleError(leveldb::Status::OK()));
    const struct {
        leveldb::Status status;
        const char* pszText;
    } cases[] = {
        {leveldb::Status::Corruption("x"), "Database corrupted"},
        {leveldb::Status::IOError("x"), "Database I/O error"},
        {leveldb::Status::NotFound("x"), "Database entry missing"},
        {leveldb::Status::InvalidArgument("x"), "Unknown database error"},
        {leveldb::Status::NotSupported("x"), "Unknown database error"},
    };
    for (const auto& c : cases) {
        try {
            HandleError(c.status);
            ADD_FAILURE() << "no exception for " << c.status.ToString();
        } catch (const leveldb_error& e) {
            EXPECT_STREQ(e.what(), c.pszText);
        }
    }
}

TEST_F(TxdbTest, OpeningALockedDatabaseFails)
{
    const boost::filesystem::path dir = TempDbDir("locked");
    CLevelDB db(dir, 1 << 20, false, true);
    ASSERT_TRUE(db.Write('k', 1));
    // The first object still holds the directory's lock, and LevelDB reports that as an I/O error
    // even within one process.
    try {
        CLevelDB second(dir, 1 << 20);
        ADD_FAILURE() << "opened twice";
    } catch (const std::runtime_error& e) {
        // rfind with start 0 can match at the beginning only, so this is a prefix test. What
        // follows the prefix depends on the platform and the path.
        EXPECT_EQ(std::string(e.what()).rfind("CLevelDB(): error opening database environment IO error: ", 0), 0u)
            << e.what();
    }
    // The failed second opening must leave the first object working.
    EXPECT_TRUE(db.Exists('k'));
}

TEST_F(TxdbTest, DamagedRecordsThrowOnRead)
{
    const boost::filesystem::path dir = TempDbDir("damaged");
    // The five short records fit into one data block, so the single flipped byte spoils the read
    // of any of them, 'b' as well as 'a'.
    FillAndSettle(dir, [](CLevelDB& db) {
        for (char k = 'a'; k <= 'e'; k++)
            db.Write(k, std::string(40, k));
    });
    CorruptTables(dir);

    DebugLogTail log;
    CLevelDB db(dir, 1 << 20);
    std::string str;
    try {
        // Damage must not come back as false: that answer means "no such record", and a caller
        // would carry on as if the data had never been there.
        db.Read('a', str);
        ADD_FAILURE() << "read a damaged record";
    } catch (const leveldb_error& e) {
        EXPECT_STREQ(e.what(), "Database corrupted");
    }
    EXPECT_THROW(db.Exists('b'), leveldb_error);
    EXPECT_NE(log.Read().find("LevelDB read failure: Corruption: "), std::string::npos) << log.Read();
}

TEST_F(BlockIndexLoadTest, DamagedIndexDoesNotLoadAsComplete)
{
    MakeBlocksDir();
    const boost::filesystem::path dir = GetDataDir() / "blocks" / "index";
    const CBlock genesis = CreateGenesisBlock(false);
    // Written under the very path that CBlockTreeDB opens below, with the key made the same way as
    // WriteBlockIndex makes it: type byte and header hash. Status 0 means that no file fields are
    // stored.
    FillAndSettle(dir, [&](CLevelDB& db) {
        CDiskBlockIndex rec = RecordFor(genesis, 0, 0, 1, 0, 0, 0);
        db.Write(std::make_pair(DBKEY_BLOCK_INDEX, rec.GetBlockHash()), rec);
    });
    CorruptTables(dir);
    CBlockTreeDB db(1 << 20);
    // The damaged block ends the cursor's loop as if there were no more records. Returning true
    // here would present an empty index as a complete one.
    EXPECT_THROW(db.LoadBlockIndexGuts(), leveldb_error);
}

TEST_F(TxdbTest, DamagedCoinSetGivesNoStatistics)
{
    TestChain chain(1);
    const boost::filesystem::path dir = GetDataDir() / "chainstate";
    FillAndSettle(dir, [&](CLevelDB& db) {
        for (uint64 n = 1; n <= 3; n++)
            db.Write(std::make_pair(DBKEY_COINS, uint256(n)), CoinbaseExample());
    });
    CorruptTables(dir);
    // The best block is still readable: only the scan meets the damage.
    InspectableCoinsViewDB view(1 << 20);
    // This goes into the new log, apart from the damaged table, so the look-up of the best block
    // succeeds and the failure can come from the scan alone.
    ASSERT_TRUE(view.Store().Write(DBKEY_BEST_BLOCK, chain.Tip()->GetBlockHash()));
    ASSERT_EQ(view.GetBestBlock(), chain.Tip());
    CCoinsStats stats;
    EXPECT_THROW(view.GetStats(stats), leveldb_error);
    // The exception leaves the caller's statistics without a partial count.
    EXPECT_EQ(stats.nTxWithCoins, 0u);
}

//
// The chain-state view
//

TEST_F(TxdbTest, CoinsViewWritesReadsAndDeletesRecords)
{
    const uint256 txid(5);
    CCoinsViewDB view(1 << 20, true);
    CCoins coins;
    // An absent transaction is an ordinary false answer, not an error.
    EXPECT_FALSE(view.GetCoins(txid, coins));
    EXPECT_FALSE(view.HaveCoins(txid));

    // Unspent outputs far apart, with empty mask groups between them.
    const CCoins sparse = MakeCoins(false, 2, 300000, 30,
                                    {{0, CTxOut(1, PayToKeyHash(1))}, {29, CTxOut(MAX_AMOUNT, OpTrue())}});
    ASSERT_TRUE(view.SetCoins(txid, sparse));
    EXPECT_TRUE(view.HaveCoins(txid));
    ASSERT_TRUE(view.GetCoins(txid, coins));
    EXPECT_EQ(coins, sparse);

    // Writing a fully spent entry deletes its record.
    CCoins spent = sparse;
    for (CTxOut& out : spent.vout)
        out.SetNull();
    ASSERT_TRUE(view.SetCoins(txid, spent));
    EXPECT_FALSE(view.HaveCoins(txid));
    EXPECT_FALSE(view.GetCoins(txid, coins));
    // An entry without outputs counts as fully spent as well, and deleting a record that is
    // already gone succeeds.
    ASSERT_TRUE(view.SetCoins(txid, CCoins()));
    EXPECT_FALSE(view.HaveCoins(txid));
}

TEST_F(TxdbTest, CoinsViewBatchMovesCoinsAndBestBlockTogether)
{
    TestChain chain(3);
    CCoinsViewDB view(1 << 20, false, true);
    // A wiped database has no best block yet, which reads as null.
    EXPECT_EQ(view.GetBestBlock(), nullptr);

    CCoinsMap mapCoins;
    mapCoins[uint256(1)] = CoinbaseExample();
    mapCoins[uint256(2)] = TwelveOutputsExample();
    ASSERT_TRUE(view.BatchWrite(mapCoins, chain[1]));
    EXPECT_EQ(view.GetBestBlock(), chain[1]);

    // One entry spent out, one new, no new best block.
    mapCoins.clear();
    mapCoins[uint256(1)] = CCoins();
    mapCoins[uint256(3)] = CoinbaseExample();
    DebugLogTail log;
    // A null best block means "leave the recorded one", not "clear it": chain[1] is still the
    // answer below.
    ASSERT_TRUE(view.BatchWrite(mapCoins, nullptr));
    // Deletions count as changes too: one entry removed and one added make two.
    EXPECT_NE(log.Read().find("Committing 2 changed transactions to coin database...\n"), std::string::npos);
    EXPECT_FALSE(view.HaveCoins(uint256(1)));
    EXPECT_TRUE(view.HaveCoins(uint256(2)));
    EXPECT_TRUE(view.HaveCoins(uint256(3)));
    EXPECT_EQ(view.GetBestBlock(), chain[1]);

    ASSERT_TRUE(view.SetBestBlock(chain.Tip()));
    EXPECT_EQ(view.GetBestBlock(), chain.Tip());
}

TEST_F(TxdbTest, CoinsCacheFlushesIntoTheDatabaseAndReadsBack)
{
    TestChain chain(2);
    {
        CCoinsViewDB view(1 << 20, false, true);
        CCoinsViewCache cache(view);
        ASSERT_TRUE(cache.SetCoins(uint256(1), CoinbaseExample()));
        ASSERT_TRUE(cache.SetCoins(uint256(2), TwelveOutputsExample()));
        ASSERT_TRUE(cache.SetBestBlock(chain.Tip()));
        // Until here the coins and the best block live in the cache; flushing hands them to the
        // view and empties the cache.
        ASSERT_TRUE(cache.Flush());
        EXPECT_EQ(cache.GetCacheSize(), 0u);
    }
    {
        // Opened without the wipe argument, so whatever is found was written by the first scope.
        CCoinsViewDB view(1 << 20);
        CCoinsViewCache cache(view);
        EXPECT_EQ(cache.GetBestBlock(), chain.Tip());
        CCoins coins;
        ASSERT_TRUE(cache.GetCoins(uint256(2), coins));
        EXPECT_EQ(coins, TwelveOutputsExample());

        // Spending the last unspent output of an entry removes its record.
        CTxInUndo undo;
        ASSERT_TRUE(cache.GetCoins(uint256(1)).SpendOutput(COutPoint(uint256(1), 0), undo));
        // With the entry's last output spent, its height would be lost along with the record; the
        // undo data carries the 120 instead.
        EXPECT_EQ(undo.nHeight, 120u);
        ASSERT_TRUE(cache.Flush());
        EXPECT_FALSE(view.HaveCoins(uint256(1)));
        EXPECT_TRUE(view.HaveCoins(uint256(2)));
    }
}

TEST_F(TxdbTest, BestBlockOfTheCoinSetMustBeKnownAndReadable)
{
    // The database stores a hash, but the view answers with an index entry, so a hash that the
    // index does not know gives null.
    InspectableCoinsViewDB view(1 << 20, true);
    EXPECT_EQ(view.GetBestBlock(), nullptr);
    ASSERT_TRUE(view.Store().Write(DBKEY_BEST_BLOCK, uint256(12345)));
    EXPECT_EQ(view.GetBestBlock(), nullptr);
    // Six bytes, a length and five letters, where 32 are needed: the read fails and the answer is
    // null again.
    ASSERT_TRUE(view.Store().Write(DBKEY_BEST_BLOCK, std::string("short")));
    EXPECT_EQ(view.GetBestBlock(), nullptr);
}

//
// Statistics over the coin set
//

namespace {

void AppendBytes(std::vector<unsigned char>& v, const std::string& strHex)
{
    const std::vector<unsigned char> vch = ParseHex(strHex);
    v.insert(v.end(), vch.begin(), vch.end());
}

} // namespace

TEST_F(TxdbTest, StatisticsCoverEveryUnspentOutput)
{
    TestChain chain(3);
    InspectableCoinsViewDB view(1 << 20, true);
    const CCoins a = CoinbaseExample();
    // Outputs 1 and 3 unspent, 0 and 2 spent.
    const CCoins b = MakeCoins(false, 2, 2, 4, {{1, CTxOut(5 * WHOLE_UNIT, OpTrue())}, {3, CTxOut(1, PayToKeyHash(0x33))}});
    // The txids are chosen so that the first entry also comes first in key order, since the hash
    // checked below depends on the order of the scan.
    CCoinsMap mapCoins{{uint256(0xa1), a}, {uint256(0xb2), b}};
    ASSERT_TRUE(view.BatchWrite(mapCoins, chain.Tip()));

    CCoinsStats stats;
    ASSERT_TRUE(view.GetStats(stats));
    EXPECT_EQ(stats.nHeight, 2);
    EXPECT_EQ(stats.hashBestBlock, chain.Tip()->GetBlockHash());
    EXPECT_EQ(stats.nTxWithCoins, 2u);
    // Unspent outputs alone are counted: one of the first entry and two of the four positions of
    // the second.
    EXPECT_EQ(stats.nOutputs, 3u);
    EXPECT_EQ(stats.nTotalValue, 15 * WHOLE_UNIT + 1);
    const Records records = Dump(view.Store());
    ASSERT_EQ(records.size(), 3u);
    // Each coin record counts 32 bytes for its txid, without the type byte of the key, plus its
    // value. The dump is hex, hence the halving, and records[0] is the best block, which is not
    // counted.
    EXPECT_EQ(stats.nSerializedBytes, 32 + records[1].second.size() / 2 + 32 + records[2].second.size() / 2);

    // Best block, then per record: txid, version, kind, height, each unspent
    // output as (position + 1, value, script), and a closing 0.
    std::vector<unsigned char> v;
    AppendBytes(v, HashHex(chain.Tip()->GetBlockHash()));
    // Kind 63 is the letter c for a coinbase; the second entry has 6e, the letter n. Height 78 is
    // 120.
    AppendBytes(v, HashHex(uint256(0xa1)) + "01" "63" "78");
    // Output 0 is written as 1, so that the closing 0 cannot be mistaken for a position. The
    // amount is uncompressed here, eight little-endian bytes, and the script is given in full with
    // its length 19, which is 25.
    AppendBytes(v, "01" "00ca9a3b00000000" "19" "76a914" + std::string(40, '1') + "88ac");
    AppendBytes(v, "00");
    AppendBytes(v, HashHex(uint256(0xb2)) + "02" "6e" "02");
    // Position 1 becomes 02 and position 3 becomes 04; the spent positions 0 and 2 leave no trace
    // besides the gap.
    AppendBytes(v, "02" "0065cd1d00000000" "01" "51");
    AppendBytes(v, "04" "0100000000000000" "19" "76a914" + std::string(40, '3') + "88ac");
    AppendBytes(v, "00");
    EXPECT_EQ(stats.hashCoinSet, Hash(v.begin(), v.end()));
}

TEST_F(TxdbTest, StatisticsOfAnEmptyCoinSetHashOnlyTheBestBlock)
{
    TestChain chain(2);
    CCoinsViewDB view(1 << 20, true);
    ASSERT_TRUE(view.SetBestBlock(chain[1]));
    CCoinsStats stats;
    // An empty set is a success with zero totals; failure is kept for a missing or unknown best
    // block and for records that do not decode.
    ASSERT_TRUE(view.GetStats(stats));
    EXPECT_EQ(stats.nHeight, 1);
    EXPECT_EQ(stats.nTxWithCoins, 0u);
    EXPECT_EQ(stats.nOutputs, 0u);
    EXPECT_EQ(stats.nSerializedBytes, 0u);
    EXPECT_EQ(stats.nTotalValue, 0);
    const uint256 hash = chain[1]->GetBlockHash();
    // With no records to add, the hash covers the 32 bytes of the best block and nothing more, not
    // even a closing 0.
    EXPECT_EQ(stats.hashCoinSet, Hash(hash.begin(), hash.end()));
}

TEST_F(TxdbTest, StatisticsNeedAKnownBestBlockAndDecodableRecords)
{
    TestChain chain(1);
    const uint256 hashUnknown(0xdead);
    const struct {
        const char* name;
        bool fBest;
        uint256 hashBest;
        bool fGarbage;
        std::string strLog;
    } cases[] = {
        {"no best block", false, uint256(0), false, "ERROR: CCoinsViewDB::GetStats() : no best block recorded\n"},
        {"unknown best block", true, hashUnknown, false,
         "ERROR: CCoinsViewDB::GetStats() : best block " + hashUnknown.ToString() + " is not in the block index\n"},
        {"undecodable record", true, chain.Tip()->GetBlockHash(), true,
         "ERROR: virtual bool CCoinsViewDB::GetStats(CCoinsStats&)() : deserialize error\n"},
    };
    for (const auto& c : cases) {
        InspectableCoinsViewDB view(1 << 20, true);
        // A good record is present in every case. It sorts ahead of the bad one, so in the last
        // case the scan has already handled one entry when it fails.
        ASSERT_TRUE(view.Store().Write(std::make_pair(DBKEY_COINS, uint256(1)), CoinbaseExample()));
        if (c.fBest) {
            ASSERT_TRUE(view.Store().Write(DBKEY_BEST_BLOCK, c.hashBest));
        }
        if (c.fGarbage) {
            // Version 1 and code 0c, which announces a mask and an output, but the value ends
            // there.
            ASSERT_TRUE(view.Store().Write(std::make_pair(DBKEY_COINS, uint256(2)), std::make_pair('\x01', '\x0c')));
        }

        DebugLogTail log;
        CCoinsStats stats;
        // A marker value: a failed call must leave the caller's object alone, including any count
        // made before the failure.
        stats.nTxWithCoins = 99;
        EXPECT_FALSE(view.GetStats(stats)) << c.name;
        EXPECT_EQ(stats.nTxWithCoins, 99u) << c.name;
        EXPECT_NE(log.Read().find(c.strLog), std::string::npos) << c.name << ": " << log.Read();
    }
}

//
// Loading the block index
//

TEST_F(BlockIndexLoadTest, EveryRecordBecomesAnEntryLinkedToItsPredecessor)
{
    // The headers form a fork: h1 follows genesis, h2 and f2 both follow h1, lost follows f2 and
    // orphan follows lost. No record is written for lost.
    const CBlockHeader genesis = CreateGenesisBlock(false);
    const CBlockHeader h1 = HeaderAfter(genesis, 1);
    const CBlockHeader h2 = HeaderAfter(h1, 2);
    const CBlockHeader f2 = HeaderAfter(h1, 3);
    // A block whose predecessor has no record.
    CBlockHeader lost = HeaderAfter(f2, 4);
    const CBlockHeader orphan = HeaderAfter(lost, 5);

    const std::vector<std::pair<CBlockHeader, CDiskBlockIndex> > records = {
        {genesis, RecordFor(genesis, 0, BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_HAVE_DATA | BLOCKSTATUS_HAVE_UNDO, 1, 0, 8, 8)},
        {h1, RecordFor(h1, 1, BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, 3, 0, 301, 0)},
        {h2, RecordFor(h2, 2, BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, 2, 1, 8, 0)},
        {f2, RecordFor(f2, 2, BLOCKSTATUS_FAILED | BLOCKSTATUS_HAVE_DATA, 1, 0, 900, 0)},
        {orphan, RecordFor(orphan, 4, BLOCKSTATUS_VALID_NONE, 1, 0, 0, 0)},
    };
    {
        CBlockTreeDB db(1 << 20, true);
        for (const auto& item : records)
            ASSERT_TRUE(db.WriteBlockIndex(item.second));
        // Records of other kinds on both sides of the index records.
        ASSERT_TRUE(db.WriteFlag("txindex", true));
        ASSERT_TRUE(db.WriteBestInvalidWork(CBigNum(1)));
        ASSERT_TRUE(db.WriteReindexing(true));
        ASSERT_TRUE(db.WriteBlockFileInfo(0, CBlockFileInfo()));
        ASSERT_TRUE(db.WriteLastBlockFile(0));
        ASSERT_TRUE(db.WriteTxIndex({{uint256(1), CDiskTxPos()}}));

        // Index keys have type byte 62. The flag, work and reindexing records sort before it and
        // the file and transaction records after it, so the load must start at the right key and
        // stop at the first foreign one.
        ASSERT_TRUE(db.LoadBlockIndexGuts());
    }

    // One more than the records: the entry created for lost because orphan names it as
    // predecessor.
    ASSERT_EQ(mapBlockIndex.size(), records.size() + 1);
    // The map's key and the hash an entry reports must agree, for the placeholder too.
    for (const auto& item : mapBlockIndex)
        EXPECT_EQ(item.second->GetBlockHash(), item.first);
    for (const auto& item : records) {
        const CDiskBlockIndex& rec = item.second;
        const uint256 hash = item.first.GetHash();
        // Checked before the look-up, since operator[] would insert a null entry for an unknown
        // hash and the next lines would dereference it.
        ASSERT_EQ(mapBlockIndex.count(hash), 1u);
        const CBlockIndex* pindex = mapBlockIndex[hash];
        EXPECT_EQ(pindex->nHeight, rec.nHeight);
        EXPECT_EQ(pindex->nStatusBits, rec.nStatusBits);
        EXPECT_EQ(pindex->nTxCount, rec.nTxCount);
        EXPECT_EQ(pindex->GetDataPos(), rec.GetDataPos());
        EXPECT_EQ(pindex->GetUndoPos(), rec.GetUndoPos());
        EXPECT_EQ(pindex->nVersion, rec.nVersion);
        EXPECT_EQ(pindex->hashMerkleRoot, rec.hashMerkleRoot);
        EXPECT_EQ(pindex->nTime, rec.nTime);
        EXPECT_EQ(pindex->nBits, rec.nBits);
        EXPECT_EQ(pindex->nNonce, rec.nNonce);
        // A zero predecessor hash means there is no predecessor; it must not lead to a placeholder
        // entry under hash zero.
        if (rec.hashPrevBlock == 0)
            EXPECT_EQ(pindex->pprev, nullptr);
        else
            EXPECT_EQ(pindex->pprev, mapBlockIndex[rec.hashPrevBlock]);
        // Work and chain totals are the caller's to compute.
        EXPECT_EQ(pindex->nTotalWork, 0);
        EXPECT_EQ(pindex->nChainTxCount, 0u);
    }
    EXPECT_EQ(pindexGenesisBlock, mapBlockIndex[hashGenesisBlock]);
    // Both children of h1 point to the same object, not to two copies of it.
    EXPECT_EQ(mapBlockIndex[h2.GetHash()]->pprev, mapBlockIndex[f2.GetHash()]->pprev);

    // The placeholder has its place in the map and nothing else: no status bits, height 0 although
    // orphan stands at 4, and no predecessor.
    const CBlockIndex* pplaceholder = mapBlockIndex[lost.GetHash()];
    EXPECT_EQ(mapBlockIndex[orphan.GetHash()]->pprev, pplaceholder);
    EXPECT_EQ(pplaceholder->nStatusBits, 0u);
    EXPECT_EQ(pplaceholder->nHeight, 0);
    EXPECT_EQ(pplaceholder->pprev, nullptr);
}

TEST_F(BlockIndexLoadTest, EmptyIndexLoadsNothing)
{
    CBlockTreeDB db(1 << 20, true);
    // A record of another kind behind the index keys: the load meets it at once and must take it
    // for the end, not for a bad entry.
    ASSERT_TRUE(db.WriteLastBlockFile(0));
    EXPECT_TRUE(db.LoadBlockIndexGuts());
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexGenesisBlock, nullptr);
}

TEST_F(BlockIndexLoadTest, UndecodableRecordEndsTheLoad)
{
    CBlockTreeDB db(1 << 20, true);
    // The string is stored with its length in front, so the bytes are 02 83 f5. The 02 is taken as
    // the version; 83 and f5 then both have the continuation bit set, and the value ends inside
    // the height.
    ASSERT_TRUE(db.Write(std::make_pair(DBKEY_BLOCK_INDEX, uint256(3)), std::string("\x83\xf5", 2)));
    DebugLogTail log;
    // Bytes that do not decode give false and a log line, whereas a block whose checksum is wrong
    // throws.
    EXPECT_FALSE(db.LoadBlockIndexGuts());
    EXPECT_NE(log.Read().find("ERROR: bool CBlockTreeDB::LoadBlockIndexGuts()() : deserialize error\n"),
              std::string::npos)
        << log.Read();
}
