/*
 * Checks the block index by building small chains in memory and comparing what entries, locators
 * and file records report with expected values. TestChain fills the global mapBlockIndex and sets
 * which entries form the main chain. Locator lookups read that same state, so the order of
 * building, branching and SetBest calls decides what they find. The serialization tests for
 * locators and disk positions compare raw bytes as well as round trips, since a writer and reader
 * that changed together would still agree.
 */
#include "chain/main.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tests count on starting with an empty mapBlockIndex: the checks for a missing genesis entry
// and for exact map sizes fail if entries are left over.
class BlockIndexTest : public NodeStateTest
{
};

// Heights of a locator's hashes in chain, the genesis hash shown as 0.
std::vector<int> LocatorHeights(const CBlockLocator& locator)
{
    std::vector<int> vHeights;
    for (const uint256& hash : locator.vBlockHashes) {
        std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
        vHeights.push_back(mi == mapBlockIndex.end() ? -1 : mi->second->nHeight);
    }
    return vHeights;
}

// The distances a locator should hold: 0 to 11 from the start, then gaps
// of 2, 4, 8, ..., then the genesis block.
std::vector<int> ExpectedLocatorHeights(int nStart)
{
    std::vector<int> vHeights;
    int nDistance = 0;
    int nGap = 1;
    // From 20, distances 0 to 11 give heights 20 to 9. The gap doubles before it is added, so the
    // next distances are 13 and 17, heights 7 and 3, and 25 ends the loop because it would fall
    // below 0.
    while (nStart - nDistance >= 0) {
        vHeights.push_back(nStart - nDistance);
        if (nDistance >= 11)
            nGap *= 2;
        nDistance += nGap;
    }
    vHeights.push_back(0);
    return vHeights;
}

TEST_F(BlockIndexTest, LocatorFromEntryIsDenseThenDoublesAndEndsWithGenesis)
{
    TestChain chain(5001);
    EXPECT_EQ(LocatorHeights(CBlockLocator(chain[20])),
              (std::vector<int>{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3, 0}));
    // Heights 10 to 13 surround the end of the dense part. From 12 the walk stops after height 1,
    // as distance 13 is out of range; from 13 it lands on 0, which is then listed twice.
    for (int nHeight : {0, 1, 10, 11, 12, 13, 1000, 4095, 5000})
        EXPECT_EQ(LocatorHeights(CBlockLocator(chain[nHeight])), ExpectedLocatorHeights(nHeight))
            << "from height " << nHeight;

    // The genesis hash is appended even when the walk has already listed it.
    CBlockLocator fromGenesis(chain.Genesis());
    EXPECT_EQ(fromGenesis.vBlockHashes, (std::vector<uint256>{hashGenesisBlock, hashGenesisBlock}));
    CBlockLocator fromNull(static_cast<const CBlockIndex*>(nullptr));
    EXPECT_EQ(fromNull.vBlockHashes, (std::vector<uint256>{hashGenesisBlock}));
}

TEST_F(BlockIndexTest, LocatorFindsNewestListedMainChainEntry)
{
    TestChain chain(30);
    // A side branch forking after height 20.
    CBlockIndex* pside = chain[20];
    // Adds heights 21 to 25 off the main chain, whose tip stays at 29. A locator from pside lists
    // those five first, and the lookup has to pass over them to answer with height 20.
    for (int i = 0; i < 5; i++)
        pside = chain.Add(pside, pside->nTime + 60, pside->nBits);

    EXPECT_EQ(CBlockLocator(chain[25]).GetBlockIndex(), chain[25]);
    EXPECT_EQ(CBlockLocator(chain.Tip()).GetBlockIndex(), chain.Tip());
    EXPECT_EQ(CBlockLocator(pside).GetBlockIndex(), chain[20]);

    // The side branch becomes the best chain: the old tip's locator now finds the fork.
    CBlockLocator oldTip(chain[29]);
    // SetBest takes the entry it is given, here height 25 against the old tip's 29. The old
    // locator keeps the hashes it was built with: 29 to 21 are now off the main chain, so 20 is
    // the first that counts.
    chain.SetBest(pside);
    EXPECT_EQ(oldTip.GetBlockIndex(), chain[20]);
    EXPECT_EQ(CBlockLocator(pside).GetBlockIndex(), pside);
}

TEST_F(BlockIndexTest, LocatorWithoutAMainChainHashGivesGenesis)
{
    CBlockLocator unknown;
    unknown.vBlockHashes = {uint256(0xabcdef), uint256(0x123456)};
    // Has to run before TestChain is built, which adds the genesis entry that the lookup falls
    // back on. Without that entry the result is null.
    EXPECT_EQ(unknown.GetBlockIndex(), nullptr) << "no genesis entry yet";
    EXPECT_EQ(CBlockLocator().GetBlockIndex(), nullptr);

    TestChain chain(10);
    CBlockIndex* pside = chain.Add(chain[5], chain[5]->nTime + 1, chain[5]->nBits);
    EXPECT_EQ(unknown.GetBlockIndex(), chain.Genesis());
    CBlockLocator offMain;
    offMain.vBlockHashes = {pside->GetBlockHash(), uint256(0xabcdef)};
    EXPECT_EQ(offMain.GetBlockIndex(), chain.Genesis());
    EXPECT_EQ(CBlockLocator().GetBlockIndex(), chain.Genesis());
}

TEST_F(BlockIndexTest, LocatorFromBlockHash)
{
    TestChain chain(40);
    CBlockIndex* pside = chain.Add(chain[30], chain[30]->nTime + 1, chain[30]->nBits);

    for (const CBlockIndex* pindex : {chain[0], chain[17], chain.Tip(), pside})
        EXPECT_EQ(CBlockLocator(pindex->GetBlockHash()).vBlockHashes, CBlockLocator(pindex).vBlockHashes);
    EXPECT_EQ(CBlockLocator(pside->GetBlockHash()).GetBlockIndex(), chain[30]);

    // A null entry still gives a locator with the genesis hash, but an unknown block hash leaves
    // the list empty. The lookup then reaches genesis through its fallback alone.
    CBlockLocator unknown(uint256(0xfeedbeef));
    EXPECT_TRUE(unknown.vBlockHashes.empty());
    EXPECT_EQ(unknown.GetBlockIndex(), chain.Genesis());
}

TEST_F(BlockIndexTest, LocatorSerialization)
{
    CBlockLocator locator;
    locator.vBlockHashes = {uint256(0x0102), uint256(7)};
    // The leading 2 is the number of hashes, a compact size that takes one byte for values below
    // 253.
    std::vector<unsigned char> vchHashes(1, 2);
    for (const uint256& hash : locator.vBlockHashes)
        vchHashes.insert(vchHashes.end(), hash.begin(), hash.end());

    // The version written is the stream's.
    CDataStream ssNet(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ssNet << locator;
    std::vector<unsigned char> vchNet(ssNet.begin(), ssNet.end());
    // The version is four bytes, lowest first: 0x00011172 is 70002. The disk stream below starts
    // with 0x00013b41, which is 80705.
    std::vector<unsigned char> vchExpected = {0x72, 0x11, 0x01, 0x00};
    vchExpected.insert(vchExpected.end(), vchHashes.begin(), vchHashes.end());
    EXPECT_EQ(vchNet, vchExpected);

    CDataStream ssDisk(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssDisk << locator;
    EXPECT_EQ(std::vector<unsigned char>(ssDisk.begin(), ssDisk.begin() + 4),
              (std::vector<unsigned char>{0x41, 0x3b, 0x01, 0x00}));

    // Hashing leaves the version out.
    CDataStream ssHash(STREAM_HASH, NET_PROTOCOL_VERSION);
    ssHash << locator;
    EXPECT_EQ(std::vector<unsigned char>(ssHash.begin(), ssHash.end()), vchHashes);
    CHashWriter hasher(STREAM_HASH, NET_PROTOCOL_VERSION);
    hasher.write((const char*)vchHashes.data(), vchHashes.size());
    EXPECT_EQ(SerializeHash(locator), hasher.GetHash());

    // A version value of any size is read and ignored.
    std::vector<unsigned char> vchOdd = {0xff, 0xff, 0xff, 0x7f};
    vchOdd.insert(vchOdd.end(), vchHashes.begin(), vchHashes.end());
    CDataStream ssOdd((const char*)vchOdd.data(), (const char*)vchOdd.data() + vchOdd.size(), STREAM_NETWORK, 209);
    CBlockLocator readOdd;
    ssOdd >> readOdd;
    EXPECT_EQ(readOdd.vBlockHashes, locator.vBlockHashes);
    EXPECT_TRUE(ssOdd.empty());

    // The hash form must be read with the hash stream type. A reader expecting a version would
    // take the count and three bytes of the first hash for it.
    CDataStream ssHashIn((const char*)vchHashes.data(), (const char*)vchHashes.data() + vchHashes.size(),
                         STREAM_HASH, NET_PROTOCOL_VERSION);
    CBlockLocator readHash;
    ssHashIn >> readHash;
    EXPECT_EQ(readHash.vBlockHashes, locator.vBlockHashes);
}

// Work is the expected number of hashes, 2^256 / (target + 1) rounded down. For 0x1d00ffff the
// target is 0xffff * 2^208, and 2^48 / 0xffff gives 4295032833. A zero or negative target gives 0;
// the mantissa 0x923456 in the last case has the sign bit set too.
TEST_F(BlockIndexTest, BlockWork)
{
    struct Case {
        unsigned int nBits;
        const char* pszWork;
    };
    const Case cases[] = {
        {0x1e0ffff0, "1048592"},
        {0x1e0fffff, "1048577"},  // the easiest target
        {0x1d00ffff, "4295032833"},
        {0x1c0ffff0, "68720525328"},
        // Target 1: half of all hashes are above it.
        {0x03000001, "57896044618658097711785492504343953926634992332820282019728792003956564819968"},
        {0x00000000, "0"},
        {0x1e000000, "0"},  // zero mantissa
        {0x1e8fffff, "0"},  // sign bit: negative target
        {0x04923456, "0"},
    };
    for (const Case& c : cases) {
        CBlockIndex index;
        index.nBits = c.nBits;
        EXPECT_EQ(index.GetBlockWork().ToString(), c.pszWork) << std::hex << c.nBits;
        // The 256-bit form remembers the last target: a new one and the
        // same one again both give the work of this one.
        for (int nTurn = 0; nTurn < 2; nTurn++)
            EXPECT_EQ(index.GetBlockWork256(), index.GetBlockWork().getuint256()) << std::hex << c.nBits;
    }
}

// The median is the value at position count / 2 once the newest times, at most eleven, are sorted.
// {5, 1, 4, 2} becomes 1, 2, 4, 5 and position 2 gives 4. If the two zeros counted, the
// thirteen-value case would give 5 instead of 6.
TEST_F(BlockIndexTest, MedianTimePast)
{
    struct Case {
        std::vector<unsigned int> vTimes;  // oldest first; the tip is last
        int64 nMedian;
    };
    const Case cases[] = {
        {{1000}, 1000},
        {{1000, 900}, 1000},  // two values: the larger
        {{900, 1000}, 1000},
        {{5, 1, 4, 2}, 4},    // even count: the upper middle value
        {{50, 10, 40, 20, 30}, 30},
        {{11, 3, 9, 1, 7, 5, 2, 10, 4, 8, 6}, 6},
        // Only the newest eleven count: the two oldest would pull it down.
        {{0, 0, 11, 3, 9, 1, 7, 5, 2, 10, 4, 8, 6}, 6},
        {{4000000000u, 4000000001u, 4000000002u}, 4000000001LL},
    };
    for (const Case& c : cases) {
        TestChain chain(1, c.vTimes[0]);
        for (size_t i = 1; i < c.vTimes.size(); i++)
            chain.Extend(c.vTimes[i], chain.Tip()->nBits);
        EXPECT_EQ(chain.Tip()->GetMedianTimePast(), c.nMedian) << "chain of " << c.vTimes.size();
    }
}

// A failed bit makes HasValidity false even for BLOCKSTATUS_VALID_NONE. Otherwise the level held
// in the status must be at least the level asked for.
TEST_F(BlockIndexTest, StatusAndPositions)
{
    struct Case {
        unsigned int nStatus;
        unsigned int nLevel;
        bool fValid;
    };
    const Case cases[] = {
        {0, BLOCKSTATUS_VALID_NONE, true},
        {0, BLOCKSTATUS_VALID_TXS, false},
        {BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, BLOCKSTATUS_VALID_TXS, true},
        {BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA, BLOCKSTATUS_VALID_SCRIPTS, false},
        {BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_HAVE_DATA | BLOCKSTATUS_HAVE_UNDO, BLOCKSTATUS_VALID_TXS, true},
        // The data and undo bits are not part of the level.
        {BLOCKSTATUS_HAVE_DATA | BLOCKSTATUS_HAVE_UNDO, BLOCKSTATUS_VALID_TXS, false},
        {BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_FAILED, BLOCKSTATUS_VALID_TXS, false},
        {BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_FAILED_PARENT, BLOCKSTATUS_VALID_NONE, false},
    };
    for (const Case& c : cases) {
        CBlockIndex index;
        index.nStatusBits = c.nStatus;
        EXPECT_EQ(index.HasValidity(c.nLevel), c.fValid) << "status " << c.nStatus << " level " << c.nLevel;
    }

    CBlockIndex index;
    // Block and undo data share one file number but have their own offsets. Filled-in numbers are
    // not enough: each position stays null until its own HAVE bit is set.
    index.nFileNum = 3;
    index.nDataOffset = 1000;
    index.nUndoOffset = 2000;
    EXPECT_TRUE(index.GetDataPos().IsNull());
    EXPECT_TRUE(index.GetUndoPos().IsNull());
    index.nStatusBits = BLOCKSTATUS_HAVE_DATA;
    EXPECT_EQ(index.GetDataPos(), CDiskBlockPos(3, 1000));
    EXPECT_TRUE(index.GetUndoPos().IsNull());
    index.nStatusBits = BLOCKSTATUS_HAVE_UNDO;
    EXPECT_TRUE(index.GetDataPos().IsNull());
    EXPECT_EQ(index.GetUndoPos(), CDiskBlockPos(3, 2000));
}

TEST_F(BlockIndexTest, MainChainMembership)
{
    TestChain chain(5);
    CBlockIndex* pside = chain.Add(chain[2], chain[2]->nTime + 1, chain[2]->nBits);
    for (int h = 0; h < 5; h++)
        EXPECT_TRUE(chain[h]->IsOnMainChain()) << h;
    EXPECT_FALSE(pside->IsOnMainChain());
    // The tip has no successor yet is on the main chain, so a null pnextMain alone does not put an
    // entry off it.
    EXPECT_EQ(chain.Tip()->pnextMain, nullptr);
    chain.SetBest(pside);
    EXPECT_TRUE(pside->IsOnMainChain());
    EXPECT_FALSE(chain[2]->pnextMain == nullptr);
    EXPECT_EQ(mapBlockIndex.size(), 6u);
}

TEST_F(BlockIndexTest, InsertBlockIndex)
{
    EXPECT_EQ(InsertBlockIndex(uint256(0)), nullptr);
    EXPECT_TRUE(mapBlockIndex.empty());

    const uint256 hash(0x4242);
    CBlockIndex* pindex = InsertBlockIndex(hash);
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindex->GetBlockHash(), hash);
    EXPECT_EQ(pindex->pBlockHash, &mapBlockIndex.find(hash)->first) << "the hash is held once, as the map key";
    EXPECT_EQ(pindex->pprev, nullptr);
    EXPECT_EQ(pindex->nHeight, 0);
    EXPECT_EQ(pindex->nStatusBits, 0u);
    EXPECT_EQ(pindex->nTotalWork, 0);
    EXPECT_EQ(InsertBlockIndex(hash), pindex);
    EXPECT_EQ(mapBlockIndex.size(), 1u);

    // The map holds plain pointers, so erasing the key does not free the entry. pBlockHash points
    // at that key, so the entry's hash must not be read after the erase.
    mapBlockIndex.erase(hash);
    delete pindex;
}

TEST_F(BlockIndexTest, DiskBlockPosSerialization)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << CDiskBlockPos(2, 300);
    // Numbers are written in groups of seven bits, highest first, with 0x80 set on all but the
    // last byte and one taken off the higher groups. 300 becomes 0x81 0x2c, read back as (1 + 1) *
    // 128 + 44.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "02812c");
    CDiskBlockPos pos;
    EXPECT_TRUE(pos.IsNull());
    ss >> pos;
    EXPECT_EQ(pos, CDiskBlockPos(2, 300));
}

TEST_F(BlockIndexTest, BlockFileInfo)
{
    CBlockFileInfo info;
    EXPECT_EQ(info.ToString(), "CBlockFileInfo(blocks=0, size=0, heights=0...0, time=1970-01-01...1970-01-01)");

    // The first block sets both ends of each range, even above zero.
    info.AddBlock(500, 1523777906);
    EXPECT_EQ(info.nHeightMin, 500u);
    EXPECT_EQ(info.nHeightMax, 500u);
    EXPECT_EQ(info.nTimeMin, 1523777906u);
    EXPECT_EQ(info.nTimeMax, 1523777906u);

    info.AddBlock(499, 1523864306);  // lower height, a day later
    // Heights and times are tracked apart: this block moves the highest height and also the
    // earliest time.
    info.AddBlock(510, 1523700000);  // higher height, earlier time
    info.nDataBytes = 123456;
    info.nUndoBytes = 789;
    EXPECT_EQ(info.nBlockCount, 3u);
    EXPECT_EQ(info.nHeightMin, 499u);
    EXPECT_EQ(info.nHeightMax, 510u);
    EXPECT_EQ(info.nTimeMin, 1523700000u);
    EXPECT_EQ(info.nTimeMax, 1523864306u);
    EXPECT_EQ(info.ToString(),
              "CBlockFileInfo(blocks=3, size=123456, heights=499...510, time=2018-04-14...2018-04-16)");

    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << info;
    CBlockFileInfo read;
    ss >> read;
    EXPECT_TRUE(ss.empty());
    // The text shows times only by day and leaves out the undo size, so those fields are compared
    // on their own as well.
    EXPECT_EQ(read.ToString(), info.ToString());
    EXPECT_EQ(read.nUndoBytes, 789u);
    EXPECT_EQ(read.nTimeMin, info.nTimeMin);
    EXPECT_EQ(read.nTimeMax, info.nTimeMax);
}

} // namespace
