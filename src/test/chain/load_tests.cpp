// The block index across start-up and shutdown, the genesis block, the
// verification of the newest blocks, and the lookups of the chain.
#include "chain/load.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "net/alert.h"
#include "net/protocol.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Common base of this file's tests. SetUp runs the base class first and then turns log timestamps
// off. The tests compare log text literally, in places the whole log, and a time in front of each
// line would break that.
class LoadTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        fLogTimestamps = false;
    }
};

// Turns raw bytes into lower-case hex text, two digits a byte, so that the network's start bytes
// can be compared with a readable string such as "f1c2b4d2".
std::string HexBytes(const unsigned char* pch, size_t n)
{
    return HexStr(pch, pch + n);
}

TEST_F(LoadTest, FreshDataDirectoryGetsTheGenesisBlock)
{
    // The log tail is opened before the chain is built, because the messages checked below are
    // written while the chain starts.
    DebugLogTail log;
    TestNodeChain chain;
    ASSERT_NE(pindexGenesisBlock, nullptr);
    EXPECT_EQ(pindexGenesisBlock->GetBlockHash(), hashGenesisBlockTestNet);
    EXPECT_EQ(pindexBest, pindexGenesisBlock);
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(hashBestChain, hashGenesisBlockTestNet);
    EXPECT_EQ(pcoinsTip->GetBestBlock(), pindexGenesisBlock);
    // At the start of the first block file, just behind its record header.
    EXPECT_EQ(pindexGenesisBlock->GetDataPos(), CDiskBlockPos(0, 8));
    CBlock block;
    EXPECT_TRUE(block.ReadFromDisk(pindexGenesisBlock));
    // Starts as true, so the false expected below can only have come from the stored flag. The
    // return value separately shows that the flag was written at all.
    bool fStored = true;
    EXPECT_TRUE(pblocktree->ReadFlag("txindex", fStored));
    EXPECT_FALSE(fStored);

    // The empty database loaded without a best block; the genesis block
    // came after.
    const std::string strLog = log.Read();
    EXPECT_EQ(CountOf(strLog, "LoadBlockIndexDB(): hashBestChain="), 0u) << strLog;
    // Compares positions in the log: the block index is loaded before the databases are
    // initialized. If the first message were missing, find would give npos, the largest value, and
    // the check would fail as well.
    EXPECT_LT(strLog.find("LoadBlockIndexDB(): transaction index disabled\n"),
              strLog.find("Initializing databases...\n"));
    EXPECT_NE(strLog.find(hashGenesisMerkleRoot.ToString() + "\n"), std::string::npos);

    // Once there is a genesis entry nothing more is written.
    const unsigned int nDataBytes = infoLastBlockFile.nDataBytes;
    LOCK(cs_main);
    // A second call on a loaded index must succeed without doing anything. An unchanged byte count
    // shows that no second genesis record was appended to the block file.
    EXPECT_TRUE(InitBlockIndex());
    EXPECT_EQ(infoLastBlockFile.nDataBytes, nDataBytes);
    EXPECT_EQ(mapBlockIndex.size(), 1u);
}

TEST_F(LoadTest, RestartKeepsTheTipAndTheIndex)
{
    TestNodeChain chain;
    ASSERT_TRUE(chain.ImportBytes(FixtureFileBytes()));
    ASSERT_EQ(TipLabel(), "fork2");
    // bad1 failed: the best invalid work is on record.
    ASSERT_NE(nBestInvalidWork, uint256(0));
    // These are copies, taken while the node runs: Stop resets the globals they come from, and the
    // state after Start is compared with them.
    const std::map<uint256, std::string> mapBefore = IndexSnapshot();
    const uint256 nInvalidWorkBefore = nBestInvalidWork;
    const std::string strFileInfoBefore = infoLastBlockFile.ToString();
    {
        LOCK(cs_main);
        // Leaves the height lookup's cursor on an entry.
        EXPECT_EQ(FindBlockByHeight(5)->nHeight, 5);
    }

    chain.Stop();
    // Unloading forgets everything, the cursor and the file statistics
    // included, and leaves the height of no chain.
    EXPECT_EQ(nBestHeight, -1);
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_TRUE(setBlockIndexValid.empty());
    EXPECT_EQ(pindexBest, nullptr);
    EXPECT_EQ(pindexGenesisBlock, nullptr);
    // The cursor points at an index entry. If it outlived the unloading, the next height lookup
    // could start from an entry that is gone.
    EXPECT_EQ(pblockindexFBBHLast, nullptr);
    EXPECT_EQ(hashBestChain, uint256(0));
    EXPECT_EQ(nBestChainWork, uint256(0));
    EXPECT_EQ(nBestInvalidWork, uint256(0));
    EXPECT_EQ(nLastBlockFile, 0);
    EXPECT_EQ(infoLastBlockFile.nDataBytes, 0u);

    chain.Start();
    EXPECT_EQ(TipLabel(), "fork2");
    EXPECT_EQ(IndexSnapshot(), mapBefore);
    EXPECT_EQ(nBestInvalidWork, nInvalidWorkBefore);
    EXPECT_EQ(infoLastBlockFile.ToString(), strFileInfoBefore);
    // The candidates are the valid entries: the failed branch is not one.
    std::set<std::string> setCandidates;
    // Translates the candidates into fixture labels. Each label is counted as 0 or 1 in the set,
    // so a sum of 0 below means neither is present and a sum of 2 means both are. main12 stays a
    // candidate although it lies off the best chain.
    for (CBlockIndex* pindex : setBlockIndexValid)
        setCandidates.insert(FixtureLabelOf(pindex->GetBlockHash()));
    EXPECT_EQ(setCandidates.count("bad1") + setCandidates.count("bad2"), 0u);
    EXPECT_EQ(setCandidates.count("fork2") + setCandidates.count("main12"), 2u);
    LOCK(cs_main);
    EXPECT_TRUE(VerifyDB(4, 0));
}

// Calls LoadBlockIndex directly, without a TestNodeChain, so the globals it needs are set up by
// hand. Each case sets the network and reindex flags, loads an empty index, and checks that the
// start bytes and the genesis hash follow the network flag whether or not a reindex is asked for.
TEST_F(LoadTest, NetworkIsSelectedByTheLoad)
{
    struct Case {
        bool fTestNetIn;
        bool fReindexIn;
        const char* pszStart;
        uint256 hashGenesis;
    };
    const std::vector<Case> vCases = {
        {false, true, "fcc2bdd3", hashGenesisBlockMain},
        {true, true, "f1c2b4d2", hashGenesisBlockTestNet},
        {true, false, "f1c2b4d2", hashGenesisBlockTestNet},
    };
    pblocktree = new CBlockTreeDB(1 << 20, true);
    CCoinsView viewEmpty;
    // The global is pointed at a cache on this function's stack. The old pointer is kept and put
    // back at the end, or the global would dangle once the test returns.
    CCoinsViewCache* pcoinsTipPrev = pcoinsTip;
    CCoinsViewCache cache(viewEmpty);
    pcoinsTip = &cache;
    for (const Case& c : vCases) {
        SCOPED_TRACE(strprintf("testnet %d reindex %d", c.fTestNetIn, c.fReindexIn));
        fTestNet = c.fTestNetIn;
        fReindex = c.fReindexIn;
        LOCK(cs_main);
        EXPECT_TRUE(LoadBlockIndex());
        EXPECT_EQ(HexBytes(pchMessageStart, sizeof(pchMessageStart)), c.pszStart);
        EXPECT_EQ(hashGenesisBlock, c.hashGenesis);
        EXPECT_TRUE(mapBlockIndex.empty());
        EXPECT_EQ(pindexBest, nullptr);
    }
    pcoinsTip = pcoinsTipPrev;
    delete pblocktree;
    pblocktree = nullptr;
    // The cases leave the reindex flag, the network flag and the network's constants changed. All
    // of these are global, so they are set back here for the tests that follow.
    fReindex = false;
    SelectMainNetworkAgain();
}

TEST_F(LoadTest, ReindexingMarkResumesAReindex)
{
    TestNodeChain chain;
    ASSERT_TRUE(chain.ImportBytes(FixtureRecords({"main1", "main2"})));
    // Leaves the database as an unfinished reindex would: the mark is set and only part of the
    // chain is indexed. The restart must turn the mark into fReindex and still keep the entries
    // already there.
    EXPECT_TRUE(pblocktree->WriteReindexing(true));
    chain.Restart();
    EXPECT_TRUE(fReindex);
    // The index as far as it was built stays loaded.
    EXPECT_EQ(TipLabel(), "main2");
    // Cleared by hand, since no reindex runs here that would clear the flag at its end.
    fReindex = false;
}

//
// Verification of the newest blocks.
//

class VerifyTest : public LoadTest
{
protected:
    // Held by pointer so that a test can drop the chain early, as GenesisAloneNeedsNoChecks does,
    // and so that TearDown can destroy it before the base class takes down the state beneath it.
    std::unique_ptr<TestNodeChain> pchain;

    void SetUp() override
    {
        LoadTest::SetUp();
        pchain.reset(new TestNodeChain());
        ASSERT_TRUE(pchain->ImportBytes(FixtureFileBytes()));
        // Blocks, undo data and coins as a restarted node finds them.
        pchain->Restart();
        ASSERT_EQ(TipLabel(), "fork2");
    }
    void TearDown() override
    {
        pchain.reset();
        LoadTest::TearDown();
    }

    // Reads the tip from disk and returns the hash of its first transaction. The tests use it to
    // look up the tip's own coins, so it has to be called before they damage the stored block.
    static uint256 TipCoinbase()
    {
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(pindexBest));
        return block.vtx[0].GetHash();
    }

    // Flips the byte at nOffset of the file.
    static void FlipByte(const boost::filesystem::path& path, long nOffset)
    {
        // Mode "rb+" opens an existing file for reading and writing without cutting it; "wb" would
        // empty it.
        FILE* file = fopen(path.string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, nOffset, SEEK_SET), 0);
        const int c = fgetc(file);
        ASSERT_NE(c, EOF);
        // Reading moved the position one byte on, so it is set back to hit the same byte. C also
        // requires a positioning call between a read and a write on one stream.
        ASSERT_EQ(fseek(file, nOffset, SEEK_SET), 0);
        // XOR with a fixed bit is its own inverse: 0x41 becomes 0x61, and a second call makes it
        // 0x41 again. The damage test relies on this to repair the file.
        fputc(c ^ 0x20, file);
        fclose(file);
    }
};

TEST_F(VerifyTest, PassesOnTheFixtureAtEveryLevel)
{
    const int nTip = nBestHeight;
    const uint256 hashCoinbase = TipCoinbase();
    struct Case {
        int nLevel;
        int nDepth;
        int nChecked;
        int nDisconnected;
    };
    // Depth 0 means the whole chain, and a depth beyond the height, such as 100, is cut to the
    // height. Blocks are disconnected only from level 3 up, so the last column is 0 below that and
    // equals the checked count otherwise. Levels -1 and 9 act as 0 and 4.
    const std::vector<Case> vCases = {
        {0, 0, nTip, 0},  {1, 3, 3, 0},     {2, 0, nTip, 0},      {3, 0, nTip, nTip},
        {3, 1, 1, 1},     {4, 0, nTip, nTip}, {4, 5, 5, 5},       {-1, 2, 2, 0},
        {9, 2, 2, 2},     {4, 100, nTip, nTip},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(strprintf("level %d depth %d", c.nLevel, c.nDepth));
        DebugLogTail log;
        {
            LOCK(cs_main);
            EXPECT_TRUE(VerifyDB(c.nLevel, c.nDepth));
        }
        const std::string strLog = log.Read();
        // The same clamping that is expected of VerifyDB, as the log names the level really used
        // and not the one passed in.
        const int nLevel = std::max(0, std::min(4, c.nLevel));
        EXPECT_EQ(CountOf(strLog, strprintf("Verifying last %i blocks at level %i\n", c.nChecked, nLevel)), 1u)
            << strLog;
        // nChainTxCount is a running total along the chain, so a difference of two totals counts
        // the transactions in between. With the tip at height 13 and 5 blocks disconnected, the
        // total at 13 less the total at 8 covers blocks 9 to 13. With none disconnected the result
        // is 0.
        const int nTx =
            (int)(pindexBest.load()->nChainTxCount - FindBlockByHeight(nTip - c.nDisconnected)->nChainTxCount);
        EXPECT_EQ(CountOf(strLog, strprintf("No coin database inconsistencies in last %i blocks (%i transactions)\n",
                                            c.nDisconnected, nTx)),
                  1u)
            << strLog;
        EXPECT_EQ(CountOf(strLog, "ERROR"), 0u) << strLog;
        // The stored state is what it was.
        EXPECT_EQ(pcoinsTip->GetBestBlock(), pindexBest);
        // From level 3 on the check disconnects the tip. Had that reached the real coin set, the
        // coins of the tip's coinbase would be missing here.
        EXPECT_TRUE(pcoinsTip->HaveCoins(hashCoinbase));
        EXPECT_EQ(TipLabel(), "fork2");
    }
}

TEST_F(VerifyTest, GenesisAloneNeedsNoChecks)
{
    // Both chains work on the same global node state, so the fixture's chain must be gone before a
    // bare one with only the genesis block is started.
    pchain.reset();
    TestNodeChain chain;
    DebugLogTail log;
    LOCK(cs_main);
    EXPECT_TRUE(VerifyDB(4, 0));
    EXPECT_EQ(log.Read(), "");
}

TEST_F(VerifyTest, FindsDamageAtTheLevelThatLooksForIt)
{
    const CBlockIndex* pindexTip = pindexBest;
    const std::string strAt = strprintf("at %d, hash=%s", pindexTip->nHeight, pindexTip->GetBlockHash().ToString().c_str());
    const uint256 hashCoinbase = TipCoinbase();
    CCoins coinsCoinbase;
    // Keeps the coins of the tip's coinbase, because the last case overwrites them and, unlike a
    // flipped byte, that cannot be undone by doing it again.
    ASSERT_TRUE(pcoinsTip->GetCoins(hashCoinbase, coinsCoinbase));

    struct Case {
        const char* name;
        std::function<void()> damage;
        // The lowest level that finds it, and its text.
        int nLevel;
        std::string strError;
    };
    // Each case spoils one thing at the tip, which lies within the depth of 3 used below. A
    // changed nonce changes the header's hash, so the plain read at level 0 already fails; a
    // changed transaction byte still reads and needs the block check of level 1; undo data is
    // looked at from level 2 and the coins from level 3.
    const std::vector<Case> vCases = {
        {"undo record byte", [&] { FlipByte(pchain->UndoFile(0), pindexTip->nUndoOffset + 3); }, 2,
         "VerifyDB() : *** found bad undo data " + strAt + "\n"},
        // A byte of the coinbase's null outpoint: still a block in form.
        {"transaction byte of the block",
         [&] { FlipByte(pchain->BlockFile(0), pindexTip->nDataOffset + CBlockHeader::HEADER_SIZE + 11); }, 1,
         "VerifyDB() : *** found bad block " + strAt + "\n"},
        {"nonce of the block", [&] { FlipByte(pchain->BlockFile(0), pindexTip->nDataOffset + 76); }, 0,
         "VerifyDB() : *** block.ReadFromDisk failed " + strAt},
        // The tip's coinbase missing from the coin set: disconnecting it is
        // not clean.
        {"coins of the tip's coinbase", [&] { pcoinsTip->SetCoins(hashCoinbase, CCoins()); }, 3,
         "VerifyDB() : *** coin database inconsistencies found (last 1 blocks, "},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        c.damage();
        for (int nLevel = 0; nLevel <= 4; nLevel++) {
            SCOPED_TRACE(nLevel);
            DebugLogTail log;
            bool fResult;
            {
                LOCK(cs_main);
                fResult = VerifyDB(nLevel, 3);
            }
            // Levels below the case's own must pass and all from it upwards must fail. For the
            // undo record, with level 2, the levels 0 and 1 return true and 2, 3 and 4 return
            // false.
            EXPECT_EQ(fResult, nLevel < c.nLevel);
            EXPECT_EQ(log.Read().find("ERROR: " + c.strError) != std::string::npos, nLevel >= c.nLevel) << log.Read();
        }
        // Damage undone for the next case.
        if (c.nLevel == 3)
            pcoinsTip->SetCoins(hashCoinbase, coinsCoinbase);
        else
            c.damage();
        LOCK(cs_main);
        // A full check must pass again before the next case starts. Damage left behind would make
        // that case fail at levels where it is expected to pass.
        EXPECT_TRUE(VerifyDB(4, 3));
    }
}

//
// Lookups.
//

class LookupTest : public LoadTest
{
protected:
    // Left empty by SetUp: a test may have to set arguments or look at the state without a chain
    // before it creates one. Resetting an empty pointer in TearDown does no harm.
    std::unique_ptr<TestNodeChain> pchain;

    void TearDown() override
    {
        pchain.reset();
        LoadTest::TearDown();
    }
};

TEST_F(LookupTest, GetTransactionLooksInThePoolTheIndexAndTheBlocks)
{
    // Must come before the chain is created, since the option is taken over into fTxIndex at
    // start-up and the imported blocks are indexed only while that is set.
    ForceSetArg("-txindex", "1");
    pchain.reset(new TestNodeChain());
    ASSERT_TRUE(fTxIndex);
    ASSERT_TRUE(pchain->ImportBytes(FixtureFileBytes()));
    ASSERT_EQ(TipLabel(), "fork2");

    const CTransaction& txMain1Coinbase = FixtureBlock("main1").vtx[0]; // spent by main6
    const CTransaction& txMain9Coinbase = FixtureBlock("main9").vtx[0]; // unspent
    const CTransaction txGenesis = CreateGenesisBlock(true).vtx[0];
    CTransaction txPooled;
    // The input names an invented outpoint and the transaction is in no block, so the pool is the
    // one place where it can be found.
    txPooled.vin.push_back(CTxIn(COutPoint(uint256(0x77ULL), 0)));
    txPooled.vout.push_back(CTxOut(WHOLE_UNIT, CScript() << OP_TRUE));
    {
        LOCK(mempool.cs);
        mempool.addUnchecked(txPooled.GetHash(), txPooled);
    }

    struct Case {
        const char* name;
        const CTransaction* ptx;
        bool fTxIndexIn;
        bool fAllowSlow;
        bool fFound;
        // "" for the pool, where the block hash is left alone.
        const char* pszBlock;
    };
    // The index finds spent and unspent transactions alike. Without it the lookup needs fAllowSlow
    // and goes through the coin set, which holds only what is unspent: main9's coinbase is found,
    // while main1's, spent by main6, is not.
    const std::vector<Case> vCases = {
        {"pool", &txPooled, false, false, true, ""},
        {"index, spent", &txMain1Coinbase, true, false, true, "main1"},
        {"index, unspent", &txMain9Coinbase, true, false, true, "main9"},
        {"coins, unspent", &txMain9Coinbase, false, true, true, "main9"},
        {"coins, spent", &txMain1Coinbase, false, true, false, nullptr},
        {"not slow", &txMain9Coinbase, false, false, false, nullptr},
        {"genesis coinbase, never in the coin set", &txGenesis, false, true, false, nullptr},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // Switches only the lookup. The index entries were written during the import and stay in
        // the database, so cases with and without the index can share one chain.
        fTxIndex = c.fTxIndexIn;
        CTransaction tx;
        // An arbitrary marker value. If it is still there after the call, the lookup did not touch
        // the block hash, as expected for a pool hit and for a failure.
        const uint256 hashUnset(0xabcULL);
        uint256 hashBlock = hashUnset;
        EXPECT_EQ(GetTransaction(c.ptx->GetHash(), tx, hashBlock, c.fAllowSlow), c.fFound);
        if (c.fFound) {
            EXPECT_EQ(tx, *c.ptx);
            // An empty label selects the marker, any other label the hash of that block. Null
            // labels occur only in cases that are not found, so they are not dereferenced here.
            EXPECT_EQ(hashBlock, *c.pszBlock ? FixtureInfo(c.pszBlock).hash : hashUnset);
        } else {
            EXPECT_EQ(hashBlock, hashUnset);
        }
    }

    // Index entries that lead astray.
    fTxIndex = true;
    CDiskTxPos posMain9;
    ASSERT_TRUE(pblocktree->ReadTxIndex(txMain9Coinbase.GetHash(), posMain9));
    const uint256 hashStray(0x5151ULL);
    struct StrayCase {
        CDiskTxPos pos;
        const char* pszError;
    };
    // The first entry files main9's real position under a foreign hash, so a transaction is read
    // but its hash does not match. The second points into block file 7, which this chain does not
    // have, so the read itself fails.
    const std::vector<StrayCase> vStray = {
        {posMain9, "txid mismatch"},
        {CDiskTxPos(CDiskBlockPos(7, 8), 1), "deserialize or I/O error"},
    };
    for (const StrayCase& c : vStray) {
        SCOPED_TRACE(c.pszError);
        ASSERT_TRUE(pblocktree->WriteTxIndex({std::make_pair(hashStray, c.pos)}));
        DebugLogTail log;
        CTransaction tx;
        uint256 hashBlock;
        // Slow lookup is allowed here, and a bad index entry must still end in failure.
        EXPECT_FALSE(GetTransaction(hashStray, tx, hashBlock, true));
        EXPECT_NE(log.Read().find(strprintf(
                      "ERROR: bool GetTransaction(const uint256&, CTransaction&, uint256&, bool)() : %s\n", c.pszError)),
                  std::string::npos)
            << log.Read();
    }
}

TEST_F(LookupTest, GetWarningsChoosesTheHighestPriority)
{
    TestChain chain(5);
    const uint256 nWork = chain.Tip()->GetBlockWork().getuint256();
    // The best chain's work plus six times the work of the tip: the limit that invalid work must
    // exceed before the warning appears.
    const uint256 nSixMore = nBestChainWork + nWork + nWork + nWork + nWork + nWork + nWork;
    const std::string strInvalid = "Warning: Displayed transactions may not be correct! You may need to upgrade, or "
                                   "other nodes may need to upgrade.";
    struct Case {
        const char* name;
        bool fSafeMode;
        std::string strMisc;
        // Best invalid work above the best chain's plus six tips' work.
        int nInvalidAboveSix;
        int nAlertPriority;
        std::string strStatusBar;
        std::string strRPC;
    };
    // The limit is strict: exactly six blocks ahead gives no warning, one unit more does. In the
    // status bar an alert must outrank the other text: 1000 only ties with the misc warning and
    // loses, 1500 beats it but not the invalid chain, and 2500 beats both. The "rpc" text ignores
    // alerts and misc warnings, and there the invalid chain replaces "test".
    const std::vector<Case> vCases = {
        {"nothing", false, "", -1000, 0, "", ""},
        {"test safe mode", true, "", -1000, 0, "", "test"},
        {"misc warning", false, "disk trouble", -1000, 0, "disk trouble", ""},
        {"invalid work exactly six blocks ahead", false, "disk trouble", 0, 0, "disk trouble", ""},
        {"invalid work beyond", false, "disk trouble", 1, 0, strInvalid, strInvalid},
        {"alert above the misc warning", false, "disk trouble", -1000, 1500, "alert text", ""},
        {"alert below the invalid chain", false, "", 1, 1500, strInvalid, strInvalid},
        {"alert above the invalid chain", true, "", 1, 2500, "alert text", strInvalid},
        {"alert at the misc warning's priority", false, "disk trouble", -1000, 1000, "disk trouble", ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        ForceSetArg("-testsafemode", c.fSafeMode ? "1" : "0");
        SetMiscWarning(c.strMisc);
        // A negative value stands for no invalid work at all. It is not added to the limit,
        // because uint256 is unsigned.
        nBestInvalidWork = c.nInvalidAboveSix >= 0 ? nSixMore + uint256((uint64)c.nInvalidAboveSix) : uint256(0);
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
            if (c.nAlertPriority > 0) {
                CAlert alert;
                // The wide version range and an expiry one hour ahead make the alert apply to this
                // node now, so that only its priority decides the outcome.
                alert.nMinVer = 0;
                alert.nMaxVer = 1000000;
                alert.nExpiration = GetAdjustedTime() + 3600;
                alert.nPriority = c.nAlertPriority;
                alert.strStatusBar = "alert text";
                mapAlerts[uint256(1)] = alert;
            }
        }
        EXPECT_EQ(GetWarnings("statusbar"), c.strStatusBar);
        EXPECT_EQ(GetWarnings("rpc"), c.strRPC);
    }
    // Alerts, the misc warning and the invalid work are globals and would show up in later tests.
    // The last case has already set -testsafemode back to 0.
    LOCK(cs_mapAlerts);
    mapAlerts.clear();
    SetMiscWarning("");
    nBestInvalidWork = 0;
}

TEST_F(LookupTest, PrintBlockTreeDrawsSideBranchesToTheRight)
{
    {
        // No genesis entry (a reindex that has not read it yet): no tree.
        DebugLogTail log;
        PrintBlockTree();
        EXPECT_EQ(log.Read(), "");
    }
    pchain.reset(new TestNodeChain());
    ASSERT_TRUE(pchain->ImportBytes(FixtureFileBytes()));
    ASSERT_EQ(TipLabel(), "fork2");

    // Builds the line expected for one block, with its height, file position, time and transaction
    // count. The genesis block is looked up by its constant, while the other labels go through
    // FixtureInfo. Time and count come from the block read back from disk.
    auto Line = [](const std::string& strLabel) {
        const CBlockIndex* pindex =
            mapBlockIndex[strLabel == "genesis" ? hashGenesisBlockTestNet : FixtureInfo(strLabel).hash];
        CBlock block;
        EXPECT_TRUE(block.ReadFromDisk(pindex));
        return strprintf("%d (blk%05u.dat:0x%x)  %s  tx %zu\n", pindex->nHeight, (unsigned int)pindex->nFileNum,
                         pindex->nDataOffset, FormatDateTime("%Y-%m-%d %H:%M:%S", block.GetBlockTime()).c_str(),
                         block.vtx.size());
    };
    // main12 left the best chain at main11: it opens a column of its own.
    std::string strExpected = Line("genesis");
    for (int h = 1; h <= 11; h++)
        strExpected += Line(strprintf("main%d", h));
    // The first piece opens a second column, main12 is drawn in it behind the bar of the main
    // column, and a lone bar closes it. The best chain then goes on at the left with fork1 and
    // fork2. The failed blocks bad1 and bad2 are still in the index, so they are drawn too, behind
    // the tip.
    strExpected += "|\\\n| " + Line("main12") + "|\n" + Line("fork1") + Line("fork2") + Line("bad1") + Line("bad2");

    // Opened only after the expected text is complete, so that the log holds nothing but the tree
    // and can be compared as a whole.
    DebugLogTail log;
    {
        LOCK(cs_main);
        PrintBlockTree();
    }
    EXPECT_EQ(log.Read(), strExpected);
}

} // namespace
