// Connecting blocks to the coin set and moving the best chain: the fixture
// chain's real blocks over a fresh chain state, and synthetic index entries
// where only the bookkeeping of a new tip matters.
#include "test/common/test_quillmark.h"

#include "chain/bestchain.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/hash.h"
#include "script/script.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Position h - 1 holds the block of height h, and genesis is left out. Loops below that run over
// heights index the array this way, so a label may only be added at the end and in height order.
const char* const MAIN_BRANCH[] = {"main1", "main2", "main3", "main4",  "main5",  "main6",
                                   "main7", "main8", "main9", "main10", "main11", "main12"};

// Records what the best-chain code tells wallets beyond the transactions.
class ChainWallet : public RecordingWallet
{
public:
    std::vector<uint256> vUpdated;
    std::vector<CBlockLocator> vLocators;

    // Both overrides only append, so order and repeats survive and cases can compare whole
    // vectors; a case that reuses one wallet clears the vector first.
    void UpdatedTransaction(const uint256& hashTx) override { vUpdated.push_back(hashTx); }
    void SetBestChain(const CBlockLocator& loc) override { vLocators.push_back(loc); }
};

// Every case starts on the test network with the genesis block connected,
// the fixture's keys' transactions unknown to the memory pool, and message
// boxes recorded.
class ChainTest : public NodeStateTest
{
protected:
    // The handler is installed before the chain state is built, so it is already in place while
    // the genesis block is being connected.
    void SetUp() override
    {
        NodeStateTest::SetUp();
        ui.reset(new RecordingUIHandler());
        chain.reset(new TestChainState());
    }

    // Goes in the reverse order of SetUp. The globals reset here are changed by single cases, and
    // doing it here instead of at the end of a case also covers a case that a failed ASSERT leaves
    // early.
    void TearDown() override
    {
        chain.reset();
        ui.reset();
        fTxIndex = false;
        nScriptCheckThreads = 0;
        nCoinCacheSize = 5000;
        fRequestShutdown = false;
        SetMiscWarning("");
        SetFreeDiskSpaceSource(nullptr);
        NodeStateTest::TearDown();
    }

    // Being static, this can be called from the table lambdas that capture nothing, such as the
    // one that sets another parent on an entry.
    static CBlockIndex* Entry(const std::string& strLabel) { return TestChainState::Entry(strLabel); }

    std::unique_ptr<RecordingUIHandler> ui;
    std::unique_ptr<TestChainState> chain;
};

// The coins of every fixture transaction in a view; fully spent and missing
// coins both read as empty, as they do once written to the database.
typedef std::map<uint256, CCoins> CoinsSnapshot;

// Walks all fixture blocks and not just the connected ones, so two snapshots have the same keys
// whatever the tip was, and a coin that should not exist yet is compared as well.
CoinsSnapshot Snapshot(CCoinsView& view)
{
    CoinsSnapshot snapshot;
    for (const CBlock& block : FixtureBlocks())
        for (const CTransaction& tx : block.vtx) {
            CCoins coins;
            // Disconnecting a block can leave an emptied entry in the cache where the earlier
            // snapshot found nothing at all. Replacing both by a default CCoins keeps that from
            // counting as a difference.
            if (!view.GetCoins(tx.GetHash(), coins) || coins.IsPruned())
                coins = CCoins();
            snapshot[tx.GetHash()] = coins;
        }
    return snapshot;
}

// The first transaction whose coins differ, or "".
std::string Difference(const CoinsSnapshot& a, const CoinsSnapshot& b)
{
    // Only the keys of a are looked up, so a key found in b alone is left to the size comparison:
    // with {x} against {x, y} the loop finds nothing and the sizes 1 and 2 give the answer.
    for (const CoinsSnapshot::value_type& item : a) {
        CoinsSnapshot::const_iterator it = b.find(item.first);
        if (it == b.end() || it->second != item.second)
            return item.first.ToString();
    }
    return a.size() == b.size() ? "" : "sizes differ";
}

// Returns -1 for a state that is not invalid, which keeps it apart from an invalid state with
// score 0, as a block that is already indexed gives.
int Score(const CValidationState& state)
{
    int nScore = -1;
    return state.IsInvalid(nScore) ? nScore : -1;
}

// Counts NotifyBlocksChanged while it lives.
class BlocksChangedCounter
{
public:
    // The slot writes through this, so the connection must end with the object, which
    // scoped_connection sees to. nCount is declared before conn and therefore already holds 0 when
    // the slot is connected.
    BlocksChangedCounter() : conn(uiInterface.NotifyBlocksChanged.connect([this] { nCount++; })) {}
    int nCount = 0;

private:
    boost::signals2::scoped_connection conn;
};

// Stands in for the disk query through SetFreeDiskSpaceSource and reports a full disk whatever the
// path.
uint64 NoFreeSpace(const boost::filesystem::path&)
{
    return 0;
}

// Waits up to ten seconds for the file to hold a complete line.
std::string WaitForLine(const std::string& strPath)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is opened anew in each round, because it may not exist yet; a missing file
        // simply reads as empty.
        std::ifstream file(strPath);
        std::stringstream ss;
        ss << file.rdbuf();
        // The closing newline shows that the writer finished its line; without this test a
        // half-written line could be returned. After the deadline the result is "", which no
        // complete line can equal.
        if (!ss.str().empty() && ss.str().back() == '\n')
            return ss.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// The row for 36000 fixes the starting reward at 1000000000 base units, as 250000000 is a quarter
// of it. After 29 halvings 1000000000 / 536870912 leaves 1 in whole units, and after 30 the
// divisor is larger than the reward, leaving 0. Fees are added after the halving, so height 539999
// with fees of 7 gives 1 + 7 = 8.
TEST(BlockRewardTest, HalvesEvery18000BlocksAndWrapsAfter64Halvings)
{
    const struct {
        int nHeight;
        int64 nFees;
        int64 nReward;
    } cases[] = {
        {0, 0, 10 * WHOLE_UNIT},
        {17999, 0, 10 * WHOLE_UNIT},
        {18000, 0, 5 * WHOLE_UNIT},
        {18000, 12345, 5 * WHOLE_UNIT + 12345},
        {36000, 0, 250000000},
        {522000, 0, 1},    // halving 29
        {539999, 7, 8},
        {540000, 0, 0},    // halving 30
        {540000, 99, 99},
        {1151999, 0, 0},   // halving 63
        {1152000, 0, 10 * WHOLE_UNIT}, // halving 64 starts again
        {1170000, 0, 5 * WHOLE_UNIT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBlockReward(c.nHeight, c.nFees), c.nReward) << "height " << c.nHeight << " fees " << c.nFees;
}

TEST(BlockIndexWorkComparatorTest, MostWorkLastAndTheLowerHashAmongEquals)
{
    // The entries keep pointers to these hashes, so the hashes have to outlive both the entries
    // and the sets ordered by them.
    const uint256 hashLow(1), hashHigh(2), hashOther(3);
    CBlockIndex low, high, other;
    low.pBlockHash = &hashLow;
    high.pBlockHash = &hashHigh;
    other.pBlockHash = &hashOther;
    low.nTotalWork = high.nTotalWork = 100;
    other.nTotalWork = 99;

    std::set<CBlockIndex*, CBlockIndexWorkComparator> set{&high, &other, &low};
    // The best candidate sits at the end of the set: low and high tie at 100 and the lower hash
    // sorts last.
    EXPECT_EQ(*set.rbegin(), &low);
    EXPECT_EQ(*set.begin(), &other);
    // A comparator that looked at work alone would treat low and high as the same element, and the
    // set would drop one of them.
    EXPECT_EQ(set.size(), 3u);

    // More work wins whatever the hash.
    other.nTotalWork = 101;
    // A second set is needed because the first was ordered while other still had 99; changing the
    // key of an element does not move it.
    std::set<CBlockIndex*, CBlockIndexWorkComparator> set2{&high, &other, &low};
    EXPECT_EQ(*set2.rbegin(), &other);
}

TEST_F(ChainTest, ExtendingTheTipMovesEveryBestChainValue)
{
    DebugLogTail log;
    // A fixed clock lets nTimeBestReceived be compared exactly below.
    SetMockTime(1600000000);
    CBlockIndex* pindexPrev = pindexGenesisBlock;
    for (const char* pszLabel : MAIN_BRANCH) {
        SCOPED_TRACE(pszLabel);
        const unsigned int nUpdatedBefore = nTransactionsUpdated;
        // Set to a non-null entry on purpose, so that finding null afterwards proves that the new
        // tip cleared it.
        pblockindexFBBHLast = pindexGenesisBlock;
        // Made anew for each block, so the count of 1 belongs to this block alone.
        BlocksChangedCounter changes;
        ASSERT_TRUE(chain->Add(FixtureBlock(pszLabel)));
        EXPECT_EQ(changes.nCount, 1);

        CBlockIndex* pindex = Entry(pszLabel);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindexBest.load(), pindex);
        EXPECT_EQ(hashBestChain, pindex->GetBlockHash());
        EXPECT_EQ(nBestHeight.load(), FixtureInfo(pszLabel).nHeight);
        EXPECT_EQ(nBestChainWork, pindex->nTotalWork);
        EXPECT_EQ(pcoinsTip->GetBestBlock(), pindex);
        EXPECT_EQ(pindex->pprev, pindexPrev);
        EXPECT_EQ(pindexPrev->pnextMain, pindex);
        EXPECT_EQ(pindex->pnextMain, nullptr);
        EXPECT_EQ(pblockindexFBBHLast, nullptr);
        EXPECT_EQ(nTimeBestReceived, 1600000000);
        EXPECT_GT(nTransactionsUpdated, nUpdatedBefore);
        // Compared as a whole and not bit by bit, so a leftover failure flag or a missing undo
        // flag would both show.
        EXPECT_EQ(pindex->nStatusBits, (unsigned int)(BLOCKSTATUS_VALID_SCRIPTS | BLOCKSTATUS_HAVE_DATA |
                                                      BLOCKSTATUS_HAVE_UNDO));
        // The running count covers the whole chain up to the block, coinbases included, and so
        // grows by the full size of vtx.
        EXPECT_EQ(pindex->nChainTxCount, pindexPrev->nChainTxCount + FixtureBlock(pszLabel).vtx.size());
        // A connected tip stays among the candidates; connecting it does not use up its entry.
        EXPECT_EQ(setBlockIndexValid.count(pindex), 1u);
        pindexPrev = pindex;
    }
    EXPECT_NE(log.Read().find("SetBestChain: new best=" + FixtureInfo("main12").hash.ToString() + "  height=12  "),
              std::string::npos);

    // A block is indexed once.
    CValidationState state;
    // The refusal makes the state invalid, but with score 0: sending a known block again is not
    // held against the sender.
    EXPECT_FALSE(chain->Add(FixtureBlock("main3"), state));
    EXPECT_EQ(Score(state), 0);
    EXPECT_NE(log.Read().find("AddToBlockIndex() : " + FixtureInfo("main3").hash.ToString() + " already exists"),
              std::string::npos);
}

TEST_F(ChainTest, DisconnectingTheMainBranchRestoresEachEarlierCoinSet)
{
    // Element 0 is the coin set after genesis and element h the one after height h, which is why
    // disconnecting height h is compared with element h - 1.
    std::vector<CoinsSnapshot> vSnapshots{Snapshot(*pcoinsTip)};
    for (const char* pszLabel : MAIN_BRANCH) {
        ASSERT_TRUE(chain->Add(FixtureBlock(pszLabel))) << pszLabel;
        vSnapshots.push_back(Snapshot(*pcoinsTip));
    }
    // Spent coinbases must come back with their flag, height and version.
    ASSERT_TRUE(vSnapshots[12][FixtureBlock("main4").vtx[0].GetHash()].vout.empty());

    // The whole walk down and up again happens in this scratch cache; pcoinsTip below it stays at
    // main12.
    CCoinsViewCache view(*pcoinsTip);
    // Blocks have to come off from the top down, since a block's undo data only fits the coin set
    // as that block left it. The first round takes off main12 and must arrive at vSnapshots[11].
    for (int h = 12; h >= 1; h--) {
        SCOPED_TRACE(MAIN_BRANCH[h - 1]);
        CBlockIndex* pindex = Entry(MAIN_BRANCH[h - 1]);
        CBlock block;
        ASSERT_TRUE(block.ReadFromDisk(pindex));
        CValidationState state;
        bool fClean = false;
        ASSERT_TRUE(block.DisconnectBlock(state, pindex, view, &fClean));
        // With a flag passed, DisconnectBlock can succeed despite an inconsistency, so its return
        // value alone would not prove that the undo matched.
        EXPECT_TRUE(fClean);
        EXPECT_TRUE(state.IsValid());
        EXPECT_EQ(view.GetBestBlock(), pindex->pprev);
        EXPECT_EQ(Difference(Snapshot(view), vSnapshots[h - 1]), "");
    }

    // Connecting again finds the undo data in place and writes none.
    const unsigned int nUndoBytes = infoLastBlockFile.nUndoBytes;
    for (int h = 1; h <= 12; h++) {
        SCOPED_TRACE(MAIN_BRANCH[h - 1]);
        CBlockIndex* pindex = Entry(MAIN_BRANCH[h - 1]);
        CBlock block;
        ASSERT_TRUE(block.ReadFromDisk(pindex));
        CValidationState state;
        // The entries still carry BLOCKSTATUS_HAVE_UNDO from the first connection, so this run has
        // to rebuild the coins without touching the undo file, which the byte count after the loop
        // confirms.
        ASSERT_TRUE(block.ConnectBlock(state, pindex, view));
        EXPECT_EQ(view.GetBestBlock(), pindex);
        EXPECT_EQ(Difference(Snapshot(view), vSnapshots[h]), "");
    }
    EXPECT_EQ(infoLastBlockFile.nUndoBytes, nUndoBytes);
}

TEST_F(ChainTest, DisconnectRefusesMissingOrForeignUndoDataAndReportsInconsistencies)
{
    chain->AddFixtureUpTo("main12");
    const CBlock& main12 = FixtureBlock("main12");

    const struct {
        const char* pszName;
        // Gets copies of the block and the entry and a scratch view, so a case can damage any of
        // the three without affecting the next one.
        std::function<void(CBlock&, CBlockIndex&, CCoinsViewCache&)> mutate;
        // Without a clean flag, and with one (then also its value).
        bool fResult;
        // The two results differ only for inconsistencies that DisconnectBlock can work through:
        // with a flag it goes on and reports false there, without one it fails. Unusable undo data
        // fails either way.
        bool fResultWithFlag;
        bool fClean;
        const char* pszText;
        // Refused before the view was changed.
        bool fUntouched;
    } cases[] = {
        {"the block as connected", [](CBlock&, CBlockIndex&, CCoinsViewCache&) {}, true, true, true, "", false},
        {"an entry without undo data",
         [](CBlock&, CBlockIndex& entry, CCoinsViewCache&) { entry.nStatusBits &= ~BLOCKSTATUS_HAVE_UNDO; }, false,
         false, false, "DisconnectBlock() : no undo data available", true},
        {"undo data written for another parent",
         [](CBlock&, CBlockIndex& entry, CCoinsViewCache&) { entry.pprev = Entry("main10"); }, false, false, false,
         "DisconnectBlock() : failure reading undo data", true},
        {"one transaction more than the undo data",
         [](CBlock& block, CBlockIndex&, CCoinsViewCache&) { block.vtx.push_back(FixtureBlock("main9").vtx[0]); },
         false, false, false, "DisconnectBlock() : block and undo data inconsistent", true},
        {"a transaction with an input more than its undo record",
         [](CBlock& block, CBlockIndex&, CCoinsViewCache&) {
             // The number of transactions still matches the undo data here, so the mismatch is
             // only met inside the transaction. The view may have been changed by then, hence no
             // claim that it is untouched.
             block.vtx[2].vin.push_back(CTxIn(COutPoint(FixtureBlock("main9").vtx[0].GetHash(), 0)));
         },
         false, false, false, "DisconnectBlock() : transaction and undo data inconsistent", false},
        {"an output of the block already spent",
         [](CBlock& block, CBlockIndex&, CCoinsViewCache& view) {
             // The coins in the view no longer equal what the transaction created, which is the
             // comparison made before its outputs are removed.
             view.GetCoins(block.vtx[1].GetHash()).vout[0].SetNull();
         },
         false, true, false, "DisconnectBlock() : added transaction mismatch? database corrupted", false},
        {"an input's coins restored over unspent ones",
         [](CBlock& block, CBlockIndex&, CCoinsViewCache& view) {
             // main12 spent the last output of main4's coinbase.
             CCoins coins(FixtureBlock("main4").vtx[0], 4);
             // The coins put in have all outputs of main4's coinbase unspent, so the output that
             // the undo data brings back is already there.
             view.SetCoins(block.vtx[1].vin[0].prevout.txid, coins);
         },
         false, true, false, "DisconnectBlock() : undo data overwriting existing", false},
    };

    for (const auto& c : cases) {
        for (bool fWithFlag : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (fWithFlag ? ", with a clean flag" : ""));
            CBlock block(main12);
            // A copy, because some cases change the status bits or the parent, and the real entry
            // is shared through the block index.
            CBlockIndex entry(*Entry("main12"));
            CCoinsViewCache view(*pcoinsTip);
            // The view inherits the real main12 entry as its best block. It must name the copy
            // instead, as that is the pointer passed to DisconnectBlock and compared again at the
            // end.
            view.SetBestBlock(&entry);
            c.mutate(block, entry, view);
            // Taken after mutate, because a mutation may itself pull coins into the cache.
            const unsigned int nCached = view.GetCacheSize();

            DebugLogTail log;
            CValidationState state;
            // Starts as the opposite of the expected value, so a call that never writes the flag
            // is caught.
            bool fClean = !c.fClean;
            const bool fResult = block.DisconnectBlock(state, &entry, view, fWithFlag ? &fClean : nullptr);
            EXPECT_EQ(fResult, fWithFlag ? c.fResultWithFlag : c.fResult);
            if (fWithFlag && fResult) {
                EXPECT_EQ(fClean, c.fClean);
            }
            // Holds for the refusals too: trouble while disconnecting is told through the return
            // value and the log and does not make the block invalid.
            EXPECT_TRUE(state.IsValid());
            if (*c.pszText) {
                EXPECT_NE(log.Read().find(c.pszText), std::string::npos) << log.Read();
            }
            if (fResult) {
                EXPECT_EQ(view.GetBestBlock(), Entry("main11"));
            }
            if (c.fUntouched) {
                EXPECT_EQ(view.GetBestBlock(), &entry);
                EXPECT_EQ(view.GetCacheSize(), nCached);
            }
        }
    }
}

// Pay-to-script-hash spends whose redeem scripts count nSigOps signature
// operations together, over coins put into the view for them.
CTransaction P2SHSigOpSpend(CCoinsViewCache& view, unsigned int nSigOps)
{
    CCoins coins;
    coins.nHeight = 1;
    coins.nVersion = 1;
    CTransaction tx;
    int64 nValueIn = 0;
    // Spreads the count over two inputs. For 45 operations the first script gets two
    // OP_CHECKMULTISIG, worth 40, and the second gets five OP_CHECKSIG. For 10037 the first fills
    // up at 500 opcodes, worth 10000, and the second holds one OP_CHECKMULTISIG and 17
    // OP_CHECKSIG.
    for (unsigned int n = 0; n < 2; n++) {
        // An OP_CHECKMULTISIG without a key count in front counts 20.
        CScript redeem;
        while (nSigOps >= 20 && redeem.size() < 500) {
            redeem << OP_CHECKMULTISIG;
            nSigOps -= 20;
        }
        // The remainder below 20 is written into the second script only, once the larger steps are
        // done.
        if (n == 1)
            for (; nSigOps > 0; nSigOps--)
                redeem << OP_CHECKSIG;
        coins.vout.push_back(CTxOut(1000, CScript()));
        // The output commits to the hash of the redeem script, so the operations count only when
        // the spend is treated as pay-to-script-hash.
        coins.vout.back().scriptPubKey.SetDestination(CScriptID(Hash160(redeem.begin(), redeem.end())));
        nValueIn += 1000;
        // The input pushes the redeem script and no signatures. As pushed data its opcodes are not
        // legacy operations, so the caller's legacy count stays right after this transaction is
        // added.
        tx.vin.push_back(CTxIn(COutPoint(uint256(0xf00d), n), CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end())));
    }
    EXPECT_EQ(nSigOps, 0u) << "too many for two redeem scripts";
    // Pays out exactly what comes in, so the fee is zero and the coinbase limit of the block does
    // not move. OP_TRUE adds no signature operation either.
    tx.vout.push_back(CTxOut(nValueIn, CScript() << OP_TRUE));
    view.SetCoins(uint256(0xf00d), coins);
    return tx;
}

// Counts what stands directly in the scripts of all transactions, the coinbase included;
// operations inside redeem scripts are not part of it.
unsigned int LegacySigOps(const CBlock& block)
{
    unsigned int n = 0;
    for (const CTransaction& tx : block.vtx)
        n += tx.GetLegacySigOpCount();
    return n;
}

// The fees of main12 against the coin set after main11.
int64 Fees(const CBlock& block, CCoinsViewCache& view)
{
    int64 nFees = 0;
    // Starts at 1 because the coinbase spends no earlier output. The view has to be the one before
    // the block, where the spent outputs still exist.
    for (unsigned int i = 1; i < block.vtx.size(); i++)
        nFees += block.vtx[i].GetValueIn(view) - block.vtx[i].GetValueOut();
    return nFees;
}

// Check-only connection of main12 and variants of it, on a scratch cache
// after main11, with inline script checks and through the check queue.
TEST_F(ChainTest, CheckOnlyConnectionRefusalsWithTheirScoresAndNothingWritten)
{
    chain->AddFixtureUpTo("main11");
    ChainWallet wallet;
    CCoinsViewCache viewFees(*pcoinsTip);
    // At height 12 the reward is not yet halved, so the limit is ten units plus the fees of
    // main12. The table tests this value and the one right above it.
    const int64 nLimit = GetBlockReward(12, Fees(FixtureBlock("main12"), viewFees));
    CCoins coinsMain1;
    // Precondition for the case that repeats main1's coinbase: a transaction may only come again
    // once none of its outputs is left unspent.
    ASSERT_TRUE(!pcoinsTip->GetCoins(FixtureBlock("main1").vtx[0].GetHash(), coinsMain1) || coinsMain1.IsPruned());

    const auto SetCoinbaseTotal = [](CBlock& block, int64 nTotal) {
        // Puts the whole difference on the first output, so the total is right whatever the other
        // outputs hold. With outputs of 7 and 3 and a target of 11, the first becomes 8.
        block.vtx[0].vout[0].nValue += nTotal - block.vtx[0].GetValueOut();
    };
    const auto AddP2SHSpend = [](CBlock& block, CCoinsViewCache& view, int nDelta) {
        // The legacy count is taken before the spend is added and subtracted from the target, so
        // the block as a whole lands nDelta away from the limit.
        const unsigned int nLegacy = LegacySigOps(block);
        block.vtx.push_back(P2SHSigOpSpend(view, MAX_BLOCK_SIGOPS_COUNT + nDelta - nLegacy));
    };

    const struct {
        const char* pszName;
        std::function<void(CBlock&, CCoinsViewCache&)> mutate;
        bool fOk;
        int nScore;
        std::string strText;
    } cases[] = {
        {"the fixture block", [](CBlock&, CCoinsViewCache&) {}, true, 0, ""},
        {"a coinbase paying reward and fees exactly",
         [&](CBlock& block, CCoinsViewCache&) { SetCoinbaseTotal(block, nLimit); }, true, 0, ""},
        {"a coinbase paying one base unit more",
         [&](CBlock& block, CCoinsViewCache&) { SetCoinbaseTotal(block, nLimit + 1); }, false, 100,
         strprintf("ConnectBlock() : coinbase pays too much (actual=%lld vs limit=%lld)", (long long)(nLimit + 1),
                   (long long)nLimit)},
        {"the coinbase of main11 again, still unspent",
         [](CBlock& block, CCoinsViewCache&) { block.vtx[0] = FixtureBlock("main11").vtx[0]; }, false, 100,
         "ConnectBlock() : tried to overwrite transaction"},
        {"the coinbase of main1 again, all spent",
         [](CBlock& block, CCoinsViewCache&) { block.vtx[0] = FixtureBlock("main1").vtx[0]; }, true, 0, ""},
        {"an input of an output that does not exist",
         [](CBlock& block, CCoinsViewCache&) { block.vtx[2].vin[0].prevout.n = 99; }, false, 100,
         "ConnectBlock() : inputs missing/spent"},
        {"a transaction paying more than its inputs",
         [](CBlock& block, CCoinsViewCache&) { block.vtx[2].vout[0].nValue += 100 * WHOLE_UNIT; }, false, 100,
         "value in < value out"},
        {"a broken signature",
         [](CBlock& block, CCoinsViewCache&) {
             CScript& scriptSig = block.vtx[1].vin[0].scriptSig;
             // Flipping one bit keeps the length of the script, so the failure comes from
             // verification and not from a script cut short.
             scriptSig[10] ^= 0x01;
         },
         false, 100, "VerifySignature failed"},
        // The queue gets its checks in groups; the last one must not be lost.
        {"a broken signature in the last transaction",
         [](CBlock& block, CCoinsViewCache&) {
             CScript& scriptSig = block.vtx.back().vin[0].scriptSig;
             scriptSig[10] ^= 0x01;
         },
         false, 100, "VerifySignature failed"},
        {"signature operations one over the limit",
         [&](CBlock& block, CCoinsViewCache& view) { AddP2SHSpend(block, view, 1); }, false, 100,
         "ConnectBlock() : too many sigops"},
        // At the limit the count passes and the empty redeem stacks fail.
        {"signature operations at the limit",
         [&](CBlock& block, CCoinsViewCache& view) { AddP2SHSpend(block, view, 0); }, false, 100,
         "VerifySignature failed"},
        {"signature operations over the limit before the switch time",
         [&](CBlock& block, CCoinsViewCache& view) {
             // One second before the switch the spend only has to supply a script with the right
             // hash. The redeem script is neither run nor counted, so the block that fails the
             // count in the case above passes here.
             block.nTime = P2SH_SWITCH_TIME - 1;
             AddP2SHSpend(block, view, 1);
         },
         true, 0, ""},
    };

    boost::thread_group workers;
    for (int nThreads : {0, 4}) {
        nScriptCheckThreads = nThreads;
        // A setting of 4 starts three workers, the calling thread counting as the fourth. With 0
        // none is started and the checks run inline.
        while (nThreads > 1 && (int)workers.size() < nThreads - 1)
            workers.create_thread(&ThreadScriptCheck);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + (nThreads ? " through the queue" : " inline"));
            CBlock block(FixtureBlock("main12"));
            // Taken before the mutation, so the entry has main12's hash even when a case changes
            // the header time. The entry points to this local variable and must not outlive it.
            uint256 hash = block.GetHash();
            // A free-standing entry outside the block index with no status bits, so any bit set by
            // the connection would show up below.
            CBlockIndex entry;
            entry.pBlockHash = &hash;
            entry.pprev = Entry("main11");
            entry.nHeight = 12;
            CCoinsViewCache view(*pcoinsTip);
            c.mutate(block, view);
            const unsigned int nUndoBytes = infoLastBlockFile.nUndoBytes;
            wallet.vSyncs.clear();

            DebugLogTail log;
            CValidationState state;
            EXPECT_EQ(block.ConnectBlock(state, &entry, view, true), c.fOk);
            // A block that passes leaves the state untouched, which Score reports as -1; the 0 in
            // the table rows of passing cases is not compared.
            EXPECT_EQ(Score(state), c.fOk ? -1 : c.nScore);
            const std::string strLog = log.Read();
            if (!c.strText.empty()) {
                EXPECT_NE(strLog.find(c.strText), std::string::npos) << strLog;
            }
            // Matters for the case exactly at the limit: it also fails with score 100, and only
            // the absence of this text shows that the count was accepted and the signatures were
            // the reason.
            if (c.strText.find("sigops") == std::string::npos) {
                EXPECT_EQ(strLog.find("too many sigops"), std::string::npos) << strLog;
            }

            // These hold for the passing blocks as well: a check-only connection neither moves the
            // view's best block nor marks the entry, writes undo data or tells wallets.
            EXPECT_EQ(view.GetBestBlock(), Entry("main11"));
            EXPECT_EQ(entry.nStatusBits, 0u);
            EXPECT_EQ(infoLastBlockFile.nUndoBytes, nUndoBytes);
            EXPECT_TRUE(wallet.vSyncs.empty());
        }
    }
    // The workers wait for further checks and would not return by themselves, so they are
    // interrupted before being joined.
    workers.interrupt_all();
    workers.join_all();
}

TEST_F(ChainTest, TransactionIndexLocatesEveryConnectedTransaction)
{
    for (bool fIndex : {false, true}) {
        SCOPED_TRACE(fIndex ? "with the index" : "without the index");
        // The index is filled while blocks are connected, so the chain state is torn down, the
        // flag changed and the whole branch connected again.
        chain.reset();
        fTxIndex = fIndex;
        chain.reset(new TestChainState());
        chain->AddFixtureUpTo("main12");
        for (const char* pszLabel : MAIN_BRANCH) {
            const CBlock& block = FixtureBlock(pszLabel);
            for (unsigned int i = 0; i < block.vtx.size(); i++) {
                SCOPED_TRACE(std::string(pszLabel) + " tx " + std::to_string(i));
                CDiskTxPos pos;
                const bool fFound = pblocktree->ReadTxIndex(block.vtx[i].GetHash(), pos);
                ASSERT_EQ(fFound, fIndex);
                if (!fFound)
                    continue;
                // The cast limits the comparison to the position of the block; the offset of the
                // transaction within it is tested by reading it below.
                EXPECT_EQ((const CDiskBlockPos&)pos, Entry(pszLabel)->GetDataPos());
                CAutoFile file(OpenBlockFile(pos, true), STREAM_DISK, CLIENT_VERSION_NUMBER);
                // nTxStart counts from the end of the block header, so the header size is added to
                // get from the start of the block to the transaction.
                ASSERT_EQ(fseek(file, CBlockHeader::HEADER_SIZE + pos.nTxStart, SEEK_CUR), 0);
                CTransaction tx;
                file >> tx;
                EXPECT_EQ(tx, block.vtx[i]);
            }
        }
    }
}

TEST_F(ChainTest, EqualWorkKeepsTheTipAndMoreWorkReorganisesWithThePool)
{
    chain->AddFixtureUpTo("main12");
    ChainWallet wallet;
    const CBlock& main12 = FixtureBlock("main12");
    const CBlock& fork1 = FixtureBlock("fork1");
    const CBlock& fork2 = FixtureBlock("fork2");
    // Synchronised, as a node is when a reorganisation refills its pool.
    SetMockTime(fork2.nTime + 60);

    // fork1 and main12 share the parent main11 and have equal work, so fork1 is stored and indexed
    // but not connected, hence no undo data and no word to the wallet.
    ASSERT_TRUE(chain->Add(fork1));
    EXPECT_EQ(pindexBest.load(), Entry("main12"));
    EXPECT_EQ(Entry("fork1")->nStatusBits & BLOCKSTATUS_HAVE_UNDO, 0u);
    EXPECT_TRUE(wallet.vSyncs.empty());
    EXPECT_TRUE(wallet.vUpdated.empty());

    // Started only now, so the log holds just the lines of the switch.
    DebugLogTail log;
    // One block more gives the fork the greater work. main12 comes off, then fork1 and fork2 are
    // connected, the first of them only now.
    ASSERT_TRUE(chain->Add(fork2));
    EXPECT_EQ(pindexBest.load(), Entry("fork2"));
    EXPECT_EQ(nBestHeight.load(), 13);
    EXPECT_EQ(pcoinsTip->GetBestBlock(), Entry("fork2"));
    // The forward links have to follow the new branch, and the old tip must lose any link, as a
    // non-null pnextMain would make it look like part of the best chain.
    EXPECT_EQ(Entry("main11")->pnextMain, Entry("fork1"));
    EXPECT_EQ(Entry("fork1")->pnextMain, Entry("fork2"));
    EXPECT_EQ(Entry("main12")->pnextMain, nullptr);

    const std::string strLog = log.Read();
    const size_t nDisconnect =
        strLog.find("REORGANIZE: Disconnect 1 blocks; " + FixtureInfo("main11").hash.ToString() + "..\n");
    const size_t nConnect = strLog.find("REORGANIZE: Connect 2 blocks; .." + FixtureInfo("fork2").hash.ToString() + "\n");
    EXPECT_NE(nDisconnect, std::string::npos) << strLog;
    EXPECT_NE(nConnect, std::string::npos) << strLog;
    EXPECT_LT(nDisconnect, nConnect);

    // Connected in order, then the disconnected transactions that are still
    // valid re-enter the pool; the double spend does not.
    std::vector<std::pair<uint256, bool> > vExpected;
    for (const CBlock* pblock : {&fork1, &fork2})
        for (const CTransaction& tx : pblock->vtx)
            vExpected.push_back(std::make_pair(tx.GetHash(), true));
    // Of main12's three transactions only the last can return: the first is its coinbase, which is
    // valid only inside a block, and the second spends what the fork has already spent. It is
    // announced without a block, hence false.
    vExpected.push_back(std::make_pair(main12.vtx[2].GetHash(), false));
    std::vector<std::pair<uint256, bool> > vSeen;
    for (const RecordingWallet::Sync& sync : wallet.vSyncs)
        vSeen.push_back(std::make_pair(sync.hash, sync.fBlock));
    // Comparing the vectors whole also fixes the order and rules out any additional notification.
    EXPECT_EQ(vSeen, vExpected);

    ASSERT_EQ(main12.vtx.size(), 3u);
    EXPECT_EQ(main12.vtx[1], FixtureConflictMainTx());
    EXPECT_TRUE(mempool.contains(main12.vtx[2].GetHash()));
    EXPECT_FALSE(mempool.contains(FixtureConflictMainTx().GetHash()));
    EXPECT_EQ(mempool.size(), 1u);

    // The coin set is the fork's.
    const CoinsSnapshot coins = Snapshot(*pcoinsTip);
    EXPECT_TRUE(coins.at(main12.vtx[0].GetHash()).vout.empty());
    EXPECT_TRUE(coins.at(FixtureConflictMainTx().GetHash()).vout.empty());
    EXPECT_FALSE(coins.at(FixtureConflictForkTx().GetHash()).vout.empty());
    EXPECT_FALSE(coins.at(fork2.vtx[0].GetHash()).vout.empty());

    // The previous tip's coinbase is redrawn once the fork's tip arrives.
    EXPECT_EQ(wallet.vUpdated, std::vector<uint256>{main12.vtx[0].GetHash()});
    // The new tip's coinbase is remembered so that it can be redrawn when the next tip arrives.
    EXPECT_EQ(hashPrevBestCoinBase, fork2.vtx[0].GetHash());
}

TEST_F(ChainTest, EqualWorkNeverReplacesTheTipWhateverItsHash)
{
    chain->AddFixtureUpTo("main11");
    ASSERT_TRUE(chain->Add(FixtureBlock("fork1")));
    ASSERT_EQ(pindexBest.load(), Entry("fork1"));
    // main12 has as much work and the lower hash: the better candidate,
    // yet the first seen stays.
    ASSERT_TRUE(chain->Add(FixtureBlock("main12")));
    ASSERT_EQ(Entry("main12")->nTotalWork, Entry("fork1")->nTotalWork);
    // Asserted as a precondition: if main12 did not sort last, keeping fork1 would show nothing
    // about how ties are handled.
    ASSERT_EQ(*setBlockIndexValid.rbegin(), Entry("main12"));
    EXPECT_EQ(pindexBest.load(), Entry("fork1"));
    EXPECT_EQ(pcoinsTip->GetBestBlock(), Entry("fork1"));
    EXPECT_EQ(Entry("main12")->nStatusBits & BLOCKSTATUS_HAVE_UNDO, 0u);
}

TEST_F(ChainTest, ConnectedBlockTakesItsTransactionsAndTheirDoubleSpendsOutOfThePool)
{
    const CBlock& main12 = FixtureBlock("main12");
    // main12 contains both pool transactions, so both leave. fork1 holds a double spend of the
    // first, which must go although it is not in the block itself, while the second is unaffected
    // and stays.
    const struct {
        const char* pszLabel;
        bool fConflictLeft;
        bool fOtherLeft;
    } cases[] = {
        {"main12", false, false},
        {"fork1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        chain.reset();
        chain.reset(new TestChainState());
        chain->AddFixtureUpTo("main11");
        // The coinbase at index 0 is skipped, as the pool does not take one.
        for (unsigned int i = 1; i < main12.vtx.size(); i++) {
            CValidationState state;
            ASSERT_TRUE(main12.vtx[i].AcceptToMemoryPool(state, true, false)) << i;
        }
        ASSERT_TRUE(chain->Add(FixtureBlock(c.pszLabel)));
        EXPECT_EQ(pindexBest.load(), Entry(c.pszLabel));
        EXPECT_EQ(mempool.contains(FixtureConflictMainTx().GetHash()), c.fConflictLeft);
        EXPECT_EQ(mempool.contains(main12.vtx[2].GetHash()), c.fOtherLeft);
    }
}

TEST_F(ChainTest, FailingBlockIsMarkedItsChildSkippedAndTheTipKept)
{
    chain->AddFixtureUpTo("fork2");
    ASSERT_EQ(pindexBest.load(), Entry("fork2"));
    const CoinsSnapshot coinsBefore = Snapshot(*pcoinsTip);
    const unsigned int nUndoBytes = infoLastBlockFile.nUndoBytes;

    DebugLogTail log;
    CValidationState state;
    BlocksChangedCounter changes;
    // bad1 extends fork2 and so has the most work. That makes it the candidate to connect, and its
    // failure only comes out during that attempt.
    EXPECT_FALSE(chain->Add(FixtureBlock("bad1"), state));
    EXPECT_EQ(Score(state), 100);
    // For the raised best invalid work.
    EXPECT_EQ(changes.nCount, 1);
    CBlockIndex* pindexBad1 = Entry("bad1");
    ASSERT_NE(pindexBad1, nullptr);
    EXPECT_TRUE(pindexBad1->nStatusBits & BLOCKSTATUS_FAILED);
    // A failed block has to leave the candidates, otherwise its greater work would have it picked
    // again each time.
    EXPECT_EQ(setBlockIndexValid.count(pindexBad1), 0u);
    EXPECT_EQ(pindexBest.load(), Entry("fork2"));
    EXPECT_EQ(pcoinsTip->GetBestBlock(), Entry("fork2"));
    // The failed connection must leave no trace in the coin set the tip uses, nor in the undo file
    // checked next.
    EXPECT_EQ(Difference(Snapshot(*pcoinsTip), coinsBefore), "");
    EXPECT_EQ(infoLastBlockFile.nUndoBytes, nUndoBytes);
    EXPECT_EQ(nBestInvalidWork, pindexBad1->nTotalWork);
    // The value is read back from the database too, so it is known to be stored and not merely
    // held in memory.
    CBigNum bnStored;
    ASSERT_TRUE(pblocktree->ReadBestInvalidWork(bnStored));
    EXPECT_EQ(bnStored.getuint256(), pindexBad1->nTotalWork);
    std::string strLog = log.Read();
    EXPECT_NE(strLog.find("ConnectBlock() : coinbase pays too much"), std::string::npos);
    EXPECT_NE(strLog.find("InvalidChainFound: invalid block=" + FixtureInfo("bad1").hash.ToString() + "  height=14"),
              std::string::npos);
    EXPECT_NE(strLog.find("SetBestBlock() : ConnectBlock " + FixtureInfo("bad1").hash.ToString() + " failed"),
              std::string::npos);

    // The child is not tried: it inherits the failure.
    CValidationState state2;
    // Adding the child succeeds, because storing it worked and the best chain simply stays where
    // it was. The fault is visible only in its status bits.
    EXPECT_TRUE(chain->Add(FixtureBlock("bad2"), state2));
    EXPECT_TRUE(state2.IsValid());
    CBlockIndex* pindexBad2 = Entry("bad2");
    ASSERT_NE(pindexBad2, nullptr);
    // The mask picks out both failure flags, so this also says that the child is not marked as
    // having failed itself.
    EXPECT_EQ(pindexBad2->nStatusBits & BLOCKSTATUS_FAILED_MASK, (unsigned int)BLOCKSTATUS_FAILED_PARENT);
    EXPECT_EQ(pindexBad2->nStatusBits & BLOCKSTATUS_HAVE_UNDO, 0u);
    EXPECT_EQ(setBlockIndexValid.count(pindexBad2), 0u);
    EXPECT_EQ(pindexBest.load(), Entry("fork2"));
    EXPECT_EQ(Difference(Snapshot(*pcoinsTip), coinsBefore), "");
    // The child counts towards the best invalid work although it was never tried, since it adds
    // its own work to an invalid branch.
    EXPECT_EQ(nBestInvalidWork, pindexBad2->nTotalWork);
    EXPECT_EQ(log.Read().find("ConnectBlock " + FixtureInfo("bad2").hash.ToString()), std::string::npos);
}

TEST_F(ChainTest, StorageFailureStopsTheSwitchWithoutMarkingTheBlock)
{
    chain->AddFixtureUpTo("main11");
    // A minute after the block the node counts as synchronised, so coins go to the database with
    // the switch; the last check of this case depends on that.
    SetMockTime(FixtureBlock("main12").nTime + 60);
    SetFreeDiskSpaceSource(&NoFreeSpace);

    CValidationState state;
    EXPECT_FALSE(chain->Add(FixtureBlock("main12"), state));
    // An error of the node's own, as opposed to an invalid block. The block may be perfectly good,
    // so neither a failure flag nor the best invalid work may change.
    EXPECT_TRUE(state.IsError());
    EXPECT_TRUE(fRequestShutdown);
    ASSERT_EQ(ui->Count(), 1u);
    EXPECT_EQ(ui->Messages()[0].message, "Error: Disk space is low!");
    CBlockIndex* pindex = Entry("main12");
    EXPECT_EQ(pindex->nStatusBits & BLOCKSTATUS_FAILED_MASK, 0u);
    // Staying among the candidates is what lets the later attempt find the block again.
    EXPECT_EQ(setBlockIndexValid.count(pindex), 1u);
    EXPECT_EQ(pindexBest.load(), Entry("main11"));
    EXPECT_EQ(nBestInvalidWork, uint256(0));

    // With room again the next attempt completes the switch.
    SetFreeDiskSpaceSource(nullptr);
    CValidationState stateRetry;
    // The block is not added a second time: its data and index entry were kept, so choosing the
    // best candidate again is enough.
    EXPECT_TRUE(ConnectBestBlock(stateRetry));
    EXPECT_EQ(pindexBest.load(), pindex);
    EXPECT_EQ(chain->CoinsDB().GetBestBlock(), pindex);
}

TEST_F(ChainTest, WalletsRedrawThePreviousTipsCoinbase)
{
    ChainWallet wallet;
    chain->AddFixtureUpTo("main3");
    // The list runs one block behind the tips: main1 redraws genesis, main2 redraws main1 and
    // main3 redraws main2. main3's own coinbase is not in it, as no later tip has arrived.
    const std::vector<uint256> vExpected{CreateGenesisBlock(true).vtx[0].GetHash(), FixtureBlock("main1").vtx[0].GetHash(),
                                         FixtureBlock("main2").vtx[0].GetHash()};
    EXPECT_EQ(wallet.vUpdated, vExpected);
    // Every transaction of a connected block, with the block.
    ASSERT_EQ(wallet.vSyncs.size(), 3u);
    for (const RecordingWallet::Sync& sync : wallet.vSyncs) {
        EXPECT_TRUE(sync.fBlock);
        EXPECT_TRUE(sync.fUpdate);
        EXPECT_FALSE(sync.fFindBlock);
    }
}

TEST_F(ChainTest, CoinsReachTheDatabaseOutsideInitialDownloadOrPastTheCacheLimit)
{
    const struct {
        const char* pszName;
        bool fInitialDownload;
        // With a limit of 0 any cached coin is too many, which forces a write even during initial
        // download; 5000 is far more than three blocks need.
        int nCacheSize;
        bool fWritten;
    } cases[] = {
        {"initial download, small cache", true, 5000, false},
        {"initial download, cache past its limit", true, 0, true},
        {"synchronised", false, 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        chain.reset();
        chain.reset(new TestChainState());
        nCoinCacheSize = c.nCacheSize;
        for (const char* pszLabel : {"main1", "main2", "main3"}) {
            // Within a day of the previous tip, or two days past it.
            SetMockTime(FixtureBlock(pszLabel).nTime + (c.fInitialDownload ? 2 * 86400 : 60));
            ASSERT_TRUE(chain->Add(FixtureBlock(pszLabel)));
        }
        // Without a write the database has no best block at all, not even genesis, since the coins
        // so far live in the cache only.
        EXPECT_EQ(chain->CoinsDB().GetBestBlock(), c.fWritten ? Entry("main3") : nullptr);
        // Writing also empties the cache, so its size tells the two outcomes apart as well.
        EXPECT_EQ(pcoinsTip->GetCacheSize() == 0, c.fWritten);
        CCoins coins;
        EXPECT_EQ(chain->CoinsDB().GetCoins(FixtureBlock("main2").vtx[0].GetHash(), coins), c.fWritten);
    }
}

TEST_F(ChainTest, BlockNotifyRunsOutsideInitialDownloadOnly)
{
    const std::string strFile = TestDataDir() + "/blocknotify.txt";
    // The command appends, so a file left by an earlier run would already hold a complete line and
    // spoil the exact comparison.
    boost::filesystem::remove(strFile);
    // Two placeholders, to see that all of them are replaced by the hash and not just the first.
    ForceSetArg("-blocknotify", "echo %s %s >> " + strFile);

    // main1 arrives two days late and counts as initial download; main2 arrives a minute after its
    // own time. Both would append to the same file, so a command run for main1 would appear as an
    // additional line.
    SetMockTime(FixtureBlock("main1").nTime + 2 * 86400);
    ASSERT_TRUE(chain->Add(FixtureBlock("main1")));
    SetMockTime(FixtureBlock("main2").nTime + 60);
    ASSERT_TRUE(chain->Add(FixtureBlock("main2")));

    const std::string strHash = FixtureInfo("main2").hash.GetHex();
    EXPECT_EQ(WaitForLine(strFile), strHash + " " + strHash + "\n");
    // Room for a command that should not have run to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WaitForLine(strFile), strHash + " " + strHash + "\n");
}

// The bookkeeping of a new tip on synthetic entries: SetBestChain to the
// block the coin set already belongs to connects nothing, so no block data
// is needed.
class NewTipTest : public NodeStateTest
{
protected:
    // The parts are stacked by hand: the database, the cache over it, and the global pcoinsTip
    // pointing at that cache. The chain of 20161 entries covers heights 0 to 20160, the highest
    // one used below.
    void SetUp() override
    {
        NodeStateTest::SetUp();
        boost::filesystem::remove_all(GetDataDir() / "blocks");
        pblocktree = new CBlockTreeDB(1 << 20, true);
        pcoinsdb.reset(new CCoinsViewDB(1 << 20, true));
        coins.reset(new CCoinsViewCache(*pcoinsdb));
        pcoinsTip = coins.get();
        chain.reset(new TestChain(20161));
    }

    void TearDown() override
    {
        chain.reset();
        // The global is cleared before the cache it points to goes away, and the cache goes before
        // the database it was built on.
        pcoinsTip = nullptr;
        coins.reset();
        pcoinsdb.reset();
        delete pblocktree;
        pblocktree = nullptr;
        SetMiscWarning("");
        NodeStateTest::TearDown();
    }

    // Makes pindex the tip as a new block would, fInitialDownload deciding
    // the clock: a minute or two days after the tip's time.
    void NewTip(CBlockIndex* pindex, bool fInitialDownload)
    {
        SetMockTime(pindex->GetBlockTime() + (fInitialDownload ? 2 * 86400 : 60));
        // The previous tip's age decides initial download.
        pindexBest = pindex;
        // With the coin set already at pindex there is nothing to disconnect or connect, and
        // SetBestChain goes straight on to the work that follows a switch.
        pcoinsTip->SetBestBlock(pindex);
        CValidationState state;
        // A failed ASSERT in this helper returns from the helper only; the calling case goes on
        // with its own checks.
        ASSERT_TRUE(SetBestChain(state, pindex));
        ASSERT_EQ(pindexBest.load(), pindex);
    }

    std::unique_ptr<CCoinsViewDB> pcoinsdb;
    std::unique_ptr<CCoinsViewCache> coins;
    std::unique_ptr<TestChain> chain;
};

TEST_F(NewTipTest, WalletsGetALocatorAtTheRecordingHeights)
{
    ChainWallet wallet;
    // The rows fit a locator at multiples of 144 when synchronised and at multiples of 20160
    // during initial download. 288 is 2 * 144 but gets none during the download, while 20160 is a
    // multiple of both and does.
    const struct {
        int nHeight;
        bool fInitialDownload;
        bool fLocator;
    } cases[] = {
        // Consecutive tips differ: a tip that stood still for ten seconds
        // ends initial download whatever its age.
        {144, false, true}, {145, false, false}, {144, true, false},
        {288, true, false}, {20160, true, true}, {20159, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nHeight) + (c.fInitialDownload ? " during initial download" : ""));
        wallet.vLocators.clear();
        NewTip((*chain)[c.nHeight], c.fInitialDownload);
        ASSERT_EQ(wallet.vLocators.size(), c.fLocator ? 1u : 0u);
        if (c.fLocator) {
            // A locator starts with the newest block, which must be the tip just set.
            EXPECT_EQ(wallet.vLocators[0].vBlockHashes.front(), (*chain)[c.nHeight]->GetBlockHash());
        }
    }
}

TEST_F(NewTipTest, UpgradeWarningWhenMostOfTheLast100BlocksAreNewer)
{
    // Fifty newer blocks are logged but do not warn, while 51 do, so the warning needs more than
    // half of the 100. The tip differs in each row for the same reason as in the locator case.
    const struct {
        int nTip;
        int nNewer;
        // One more newer block just outside the window.
        bool fBeyond;
        bool fInitialDownload;
        bool fLogged;
        bool fWarning;
    } cases[] = {
        {300, 0, false, false, false, false}, {301, 50, true, false, true, false}, {302, 51, false, false, true, true},
        {303, 51, false, true, false, false}, {304, 100, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nNewer) + (c.fBeyond ? " and one beyond" : "") +
                     (c.fInitialDownload ? " during initial download" : ""));
        SetMiscWarning("");
        // All rows share one chain, so the versions raised by the previous row are first put back
        // to 1.
        for (int h = 0; h <= c.nTip; h++)
            (*chain)[h]->nVersion = 1;
        for (int i = 0; i < c.nNewer; i++)
            (*chain)[c.nTip - i]->nVersion = 3;
        // For tip 301 the window covers heights 202 to 301, so the block changed here is 201.
        // Counting it would log 51 in place of 50 and bring up the warning.
        if (c.fBeyond)
            (*chain)[c.nTip - 100]->nVersion = 3;

        DebugLogTail log;
        NewTip((*chain)[c.nTip], c.fInitialDownload);
        const std::string strLine = "SetBestChain: " + std::to_string(c.nNewer) + " of last 100 blocks above version 2\n";
        EXPECT_EQ(log.Read().find(strLine) != std::string::npos, c.fLogged) << log.Read();
        // Searching without the number also catches a line with a wrong count in the rows that
        // should log nothing.
        EXPECT_EQ(log.Read().find("blocks above version") != std::string::npos, c.fLogged);
        EXPECT_EQ(GetMiscWarning(), c.fWarning ? "Warning: This version is obsolete, upgrade required!" : "");
    }
}

} // namespace

// During initial download the coins cache is not written after a switch, so
// the disconnected transactions' emptied coins are still cached when they
// are offered back to the pool: they must count as absent there.
TEST_F(ChainTest, ReorganisationInInitialDownloadRefillsThePool)
{
    chain->AddFixtureUpTo("main12");
    const CBlock& main12 = FixtureBlock("main12");
    // Three days past fork2 puts the clock well beyond the age at which a tip counts as current;
    // the assertion that follows confirms it before the case relies on it.
    SetMockTime(FixtureBlock("fork2").nTime + 3 * 24 * 60 * 60);
    ASSERT_TRUE(IsInitialBlockDownload());

    ASSERT_TRUE(chain->Add(FixtureBlock("fork1")));
    ASSERT_TRUE(chain->Add(FixtureBlock("fork2")));
    ASSERT_EQ(pindexBest.load(), Entry("fork2"));

    EXPECT_TRUE(mempool.contains(main12.vtx[2].GetHash()));
    EXPECT_FALSE(mempool.contains(FixtureConflictMainTx().GetHash()));
    // The same outcome as for a synchronised node: one transaction returns, while the coinbase and
    // the double spend stay out.
    EXPECT_EQ(mempool.size(), 1u);
}
