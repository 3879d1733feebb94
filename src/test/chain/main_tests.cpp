/*
 * Tests the global chain state: its starting values, the initial download check, block lookup by
 * height, the estimate of the peers' height and the calls into registered wallets. The chain tests
 * build a TestChain, steer the clock through SetMockTime and set globals directly. The order of
 * calls matters for IsInitialBlockDownload, which remembers the tip it saw last and when that tip
 * appeared, and for FindBlockByHeight, which keeps its last result. The wallet tests register
 * TestWallet objects that append to one vector, so a single log shows which wallets were called
 * and in what order.
 */
#include "chain/main.h"
#include "support/util.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

class MainTest : public NodeStateTest
{
};

// A fixed clock of 1524641906, small enough that the casts of nearby times to unsigned int lose
// nothing.
const int64 NOW = 1523777906LL + 10 * 86400;

TEST_F(MainTest, ChainStateStartsEmpty)
{
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexGenesisBlock, nullptr);
    EXPECT_EQ(pindexBest.load(), nullptr);
    EXPECT_EQ(nBestHeight.load(), -1);
    EXPECT_EQ(hashBestChain, 0);
    EXPECT_EQ(nBestChainWork, 0);
    EXPECT_EQ(nBestInvalidWork, 0);
    EXPECT_EQ(hashGenesisBlock, hashGenesisBlockMain);
    // The filter already holds one value, a 0, which takes part in the medians until newer values
    // push it out.
    EXPECT_EQ(cPeerBlockCounts.size(), 1);
    EXPECT_EQ(cPeerBlockCounts.median(), 0);
    EXPECT_TRUE(setpwalletRegistered.empty());
    EXPECT_TRUE(COINBASE_FLAGS.empty());
    EXPECT_FALSE(fReindex.load());
    EXPECT_FALSE(fImporting.load());
    EXPECT_FALSE(fTxIndex);
    EXPECT_FALSE(fBenchmark);
    EXPECT_EQ(nScriptCheckThreads, 0);
    EXPECT_EQ(nTimeBestReceived, 0);
    EXPECT_EQ(nTransactionsUpdated, 0u);
    EXPECT_EQ(nCoinCacheSize, 5000);
    EXPECT_EQ(pcoinsTip, nullptr);
    EXPECT_EQ(pblockindexFBBHLast, nullptr);
}

// Makes IsInitialBlockDownload see pindex as a tip that changed just now.
void ShowNewTip(CBlockIndex* pindexOther, CBlockIndex* pindex)
{
    // The call in between is made for its side effect: the function remembers pindexOther, so the
    // next call finds a different tip and starts its ten seconds at the mock time of that moment.
    pindexBest = pindexOther;
    IsInitialBlockDownload();
    pindexBest = pindex;
}

TEST_F(MainTest, InitialBlockDownloadWithoutATip)
{
    SetMockTime(NOW);
    EXPECT_TRUE(IsInitialBlockDownload());
}

TEST_F(MainTest, InitialBlockDownloadEndsWhenAnOldTipStaysFor10Seconds)
{
    SetMockTime(NOW);
    TestChain chain(3, (unsigned int)(NOW - 2 * 86400), 60);
    ShowNewTip(chain[1], chain.Tip());
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(NOW + 9);
    EXPECT_TRUE(IsInitialBlockDownload());
    // Nine seconds after the call that first saw this tip are too few, ten are enough, although
    // the tip's own time is about two days back.
    SetMockTime(NOW + 10);
    EXPECT_FALSE(IsInitialBlockDownload());

    // Another old tip starts the ten seconds again.
    chain.Extend((unsigned int)(NOW - 2 * 86400 + 600), chain.Tip()->nBits);
    // This call is what notices the new tip, at NOW + 10, so the period runs out at NOW + 20.
    // Without it the tip would first be seen at NOW + 19 and the last check would fail.
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(NOW + 19);
    EXPECT_TRUE(IsInitialBlockDownload());
    SetMockTime(NOW + 20);
    EXPECT_FALSE(IsInitialBlockDownload());

    // Importing and reindexing count as catching up whatever the tip.
    fImporting = true;
    EXPECT_TRUE(IsInitialBlockDownload());
    fImporting = false;
    fReindex = true;
    EXPECT_TRUE(IsInitialBlockDownload());
    fReindex = false;
    EXPECT_FALSE(IsInitialBlockDownload());
}

TEST_F(MainTest, InitialBlockDownloadWithARecentTip)
{
    SetMockTime(NOW);
    struct Case {
        int64 nAge;
        bool fInitial;
    };
    // The clock stands still here, so the ten seconds never run out and the tip's age decides.
    // Exactly one day (86400) still counts as recent, one second more does not.
    const Case cases[] = {{0, false}, {86400, false}, {86401, true}};
    for (const Case& c : cases) {
        TestChain chain(2, (unsigned int)(NOW - c.nAge - 60), 60);
        ShowNewTip(chain[0], chain.Tip());
        EXPECT_EQ(IsInitialBlockDownload(), c.fInitial) << "tip " << c.nAge << " s old";
        fImporting = true;
        EXPECT_TRUE(IsInitialBlockDownload());
        fImporting = false;
    }
}

TEST_F(MainTest, FindBlockByHeight)
{
    TestChain chain(1000);
    EXPECT_EQ(FindBlockByHeight(999), chain.Tip());
    EXPECT_EQ(FindBlockByHeight(0), chain.Genesis());

    std::vector<int> vHeights;
    for (int h = 0; h < 1000; h++)
        vHeights.push_back(h);
    std::mt19937 rng(20180415);
    std::shuffle(vHeights.begin(), vHeights.end(), rng);
    for (int h : vHeights) {
        ASSERT_EQ(FindBlockByHeight(h), chain[h]) << h;
        EXPECT_EQ(pblockindexFBBHLast, chain[h]);
    }

    // A shorter branch from height 400 becomes the best chain.
    CBlockIndex* pindex = chain[400];
    for (int i = 0; i < 100; i++)
        pindex = chain.Add(pindex, pindex->nTime + 60, pindex->nBits);
    // Leaves the remembered block at height 700 of the branch about to lose, above the new tip at
    // 400 + 100 = 500. The lookups after SetBest must not follow that stale block back along the
    // old branch.
    FindBlockByHeight(700);
    chain.SetBest(pindex);
    EXPECT_EQ(nBestHeight.load(), 500);
    for (int h : {0, 250, 400, 401, 450, 499, 500}) {
        CBlockIndex* pfound = FindBlockByHeight(h);
        EXPECT_EQ(pfound, chain[h]) << h;
        EXPECT_TRUE(pfound->IsOnMainChain()) << h;
    }
}

TEST_F(MainTest, NumBlocksOfPeers)
{
    EXPECT_EQ(GetNumBlocksOfPeers(), 0) << "no peer yet: the highest checkpoint";

    struct Case {
        std::vector<int> vInputs;
        int nExpected;
    };
    // With an even count the median is the mean of the two middle values: 0 and 100 give 50. The
    // inputs -5 and -7 with the starting 0 have median -5, which is raised to 0. In the last row
    // the ninth value pushes out the 10, leaving 50 and 60 in the middle, hence 55.
    const Case cases[] = {
        {{100}, 50},  // with the starting 0
        {{100, 200}, 100},
        {{100, 200, 300}, 150},
        {{-5, -7}, 0},  // never below the checkpoints
        // At most eight values: the starting 0 has dropped out.
        {{10, 20, 30, 40, 50, 60, 70, 80}, 45},
        {{10, 20, 30, 40, 50, 60, 70, 80, 1000000}, 55},
    };
    for (const Case& c : cases) {
        cPeerBlockCounts = CMedianFilter<int>(8, 0);
        for (int n : c.vInputs)
            cPeerBlockCounts.input(n);
        EXPECT_EQ(GetNumBlocksOfPeers(), c.nExpected) << c.vInputs.size() << " announced";
    }
    cPeerBlockCounts = CMedianFilter<int>(8, 0);
}

//
// Wallet hooks
//

struct WalletCall {
    int nWallet;
    std::string strOp;
    uint256 hash;
    // Kept as addresses, not copies, so that a test can check that the very object it passed
    // arrived; they are valid only while the test's objects live.
    const CTransaction* ptx;
    const CBlock* pblock;
    bool fUpdate;
    bool fFindBlock;
};

// Records what the chain asks of it, in one log shared by all test wallets.
class TestWallet : public CWalletInterface
{
public:
    TestWallet(int nIdIn, std::vector<WalletCall>& vCallsIn) : nId(nIdIn), vCalls(vCallsIn) {}

    bool AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                                  bool fFindBlock) override
    {
        LOCK(cs_wallet);
        vCalls.push_back(WalletCall{nId, "add", hashTx, &tx, pblock, fUpdate, fFindBlock});
        return true;
    }
    void UpdatedTransaction(const uint256& hashTx) override { Record("updated", hashTx); }
    void SetBestChain(const CBlockLocator& loc) override { Record("bestchain", uint256(0)); }
    void PrintWallet(const CBlock& block) override { Record("print", uint256(0)); }
    void ResendWalletTransactions() override { Record("resend", uint256(0)); }
    bool GetTransaction(const uint256& hashTx, CWalletTx& wtx) override
    {
        Record("gettx", hashTx);
        return false;
    }
    void Inventory(const uint256& hash) override
    {
        LOCK(cs_wallet);
        Record("inventory", hash);
        // Counts a request only for a hash that the test has put in the map beforehand; another
        // hash is logged but gets no entry.
        std::map<uint256, int>::iterator mi = mapRequestCount.find(hash);
        if (mi != mapRequestCount.end())
            mi->second++;
    }

    CRecursiveMutex cs_wallet;
    std::map<uint256, int> mapRequestCount;

private:
    void Record(const char* pszOp, const uint256& hash)
    {
        vCalls.push_back(WalletCall{nId, pszOp, hash, nullptr, nullptr, false, false});
    }

    int nId;
    std::vector<WalletCall>& vCalls;
};

class WalletHooksTest : public MainTest
{
protected:
    void TearDown() override
    {
        // The registry holds pointers to members of this fixture, so they have to come out before
        // it is destroyed. Unregistering a wallet that is not registered changes nothing, so the
        // loop need not know which ones a test used.
        for (TestWallet& wallet : wallets)
            UnregisterWallet(&wallet);
        MainTest::TearDown();
    }

    std::vector<int> CalledWallets() const
    {
        std::vector<int> vIds;
        for (const WalletCall& call : vCalls)
            vIds.push_back(call.nWallet);
        return vIds;
    }

    // Declared before the wallets, which keep a reference to it, so that the log outlives them.
    std::vector<WalletCall> vCalls;
    TestWallet wallets[3] = {{0, vCalls}, {1, vCalls}, {2, vCalls}};
};

TEST_F(WalletHooksTest, NothingHappensWithoutWallets)
{
    CTransaction tx;
    SyncWithWallets(tx.GetHash(), tx, nullptr, true);
    Inventory(uint256(5));
    EXPECT_TRUE(vCalls.empty());
}

TEST_F(WalletHooksTest, SyncReachesEveryWalletOnceInRegistrationOrder)
{
    // Not the order of the wallets in memory.
    RegisterWallet(&wallets[2]);
    RegisterWallet(&wallets[0]);
    RegisterWallet(&wallets[1]);
    RegisterWallet(&wallets[0]);
    // The second registration of wallet 0 neither adds an entry nor moves it: the order stays 2,
    // 0, 1.
    EXPECT_EQ(setpwalletRegistered.size(), 3u);

    CTransaction tx;
    tx.nLockTime = 77;
    CBlock block;
    const uint256 hashTx = tx.GetHash();
    {
        LOCK(cs_main);
        SyncWithWallets(hashTx, tx, &block, true);
    }
    ASSERT_EQ(CalledWallets(), (std::vector<int>{2, 0, 1}));
    for (const WalletCall& call : vCalls) {
        EXPECT_EQ(call.strOp, "add");
        EXPECT_EQ(call.hash, hashTx);
        EXPECT_EQ(call.ptx, &tx);
        EXPECT_EQ(call.pblock, &block);
        EXPECT_TRUE(call.fUpdate);
        EXPECT_FALSE(call.fFindBlock) << "the chain never asks the wallet to find the block";
    }

    vCalls.clear();
    SyncWithWallets(hashTx, tx, nullptr, false);
    ASSERT_EQ(CalledWallets(), (std::vector<int>{2, 0, 1}));
    for (const WalletCall& call : vCalls) {
        EXPECT_EQ(call.pblock, nullptr);
        EXPECT_FALSE(call.fUpdate);
    }
}

TEST_F(WalletHooksTest, InventoryReachesEveryWalletOnce)
{
    RegisterWallet(&wallets[1]);
    RegisterWallet(&wallets[2]);
    RegisterWallet(&wallets[1]);
    const uint256 hashTracked(0x77), hashOther(0x78);
    wallets[1].mapRequestCount[hashTracked] = 0;
    wallets[2].mapRequestCount[hashTracked] = 4;

    {
        LOCK(cs_main);
        Inventory(hashTracked);
        Inventory(hashOther);
    }
    // Each hash goes to both wallets before the next call, so entry 0 is hashTracked at wallet 1
    // and entry 3 is hashOther at wallet 2.
    EXPECT_EQ(CalledWallets(), (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(vCalls[0].strOp, "inventory");
    EXPECT_EQ(vCalls[0].hash, hashTracked);
    EXPECT_EQ(vCalls[3].hash, hashOther);
    EXPECT_EQ(wallets[1].mapRequestCount, (std::map<uint256, int>{{hashTracked, 1}}));
    EXPECT_EQ(wallets[2].mapRequestCount, (std::map<uint256, int>{{hashTracked, 5}}));
    EXPECT_TRUE(wallets[0].mapRequestCount.empty());
}

TEST_F(WalletHooksTest, UnregisteringKeepsTheOrderOfTheRest)
{
    RegisterWallet(&wallets[0]);
    RegisterWallet(&wallets[1]);
    RegisterWallet(&wallets[2]);

    TestWallet stranger(9, vCalls);
    UnregisterWallet(&stranger);
    EXPECT_EQ(setpwalletRegistered.size(), 3u) << "an unknown wallet changes nothing";

    UnregisterWallet(&wallets[1]);
    UnregisterWallet(&wallets[1]);
    Inventory(uint256(1));
    EXPECT_EQ(CalledWallets(), (std::vector<int>{0, 2}));

    // Registered again, it comes last.
    vCalls.clear();
    RegisterWallet(&wallets[1]);
    Inventory(uint256(1));
    EXPECT_EQ(CalledWallets(), (std::vector<int>{0, 2, 1}));
}

} // namespace
