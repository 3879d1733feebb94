// The wallet's transactions on the network and against the chain: relay and
// its periodic repeat, the unconfirmed ancestors carried along, the rescan
// with a block it cannot read, the start-up reconciliation with the coin
// set, and a chain check that reconnects blocks under a registered wallet.
#include "wallet/wallet.h"

#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "net/node.h"
#include "net/protocol.h"
#include "net/send.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The inputs carry no signatures, and nValue is not compared with what they spend, so the result
// serves only where a transaction is placed directly and not validated.
CTransaction SpendOf(const std::vector<COutPoint>& vPrevouts, const CScript& script, int64 nValue)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    tx.vout.push_back(CTxOut(nValue, script));
    return tx;
}

// The transactions the peer was given to announce, in order; forgets them.
std::vector<uint256> Announced(TestPeer& peer)
{
    std::vector<uint256> vHashes;
    // The lock is held over both the copying and the clearing, so no announcement queued in
    // between can be lost.
    LOCK(peer->cs_inventory);
    for (const CInv& inv : peer->vInventoryToSend)
        if (inv.nType == INV_TX)
            vHashes.push_back(inv.hash);
    peer->vInventoryToSend.clear();
    // The known set goes too: the same hash is expected from the peer in more than one case of a
    // test, and a remembered one could be held back the second time.
    peer->setInventoryKnown.clear();
    return vHashes;
}

// The resend timer and the arrival time of the best block are globals that outlive a test. The
// fixture starts each test with the timer at zero and puts the arrival time back afterwards.
class WalletRelayTest : public WalletChainTest
{
protected:
    TestPeer peer;
    // The initializer runs when the fixture object is built, before SetUp and the test body, so it
    // catches the value from before the test changes it.
    int64 nTimeBestReceivedSaved = nTimeBestReceived;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        // As after a handshake without a relay flag.
        peer->fRelayTx = true;
        // Zero means that no resend was planned or made yet. The resend test counts on this for
        // its first step, where the call only sets a time.
        CWallet::nNextTime = 0;
        CWallet::nLastTime = 0;
    }
    void TearDown() override
    {
        nTimeBestReceived = nTimeBestReceivedSaved;
        CWallet::nNextTime = 0;
        CWallet::nLastTime = 0;
        WalletChainTest::TearDown();
    }
};

} // namespace

// Each case builds a wallet transaction, relays it and compares what the peer was given, order
// included. The log line is expected only when the transaction itself went out, not for its
// ancestors.
TEST_F(WalletRelayTest, OnlyTransactionsInThePoolAloneAreRelayedAncestorsFirst)
{
    const CScript script = NewScript();
    // The last argument places the transaction: 2 is two blocks deep, 0 is in the pool and -1 is
    // in neither.
    CWalletTx& wtxConfirmed = pchain->Receive(script, {WHOLE_UNIT}, 2);
    CWalletTx& wtxPooled = pchain->Receive(script, {2 * WHOLE_UNIT}, 0);
    CWalletTx& wtxNowhere = pchain->Receive(script, {3 * WHOLE_UNIT}, -1);
    CTransaction txCoinbase;
    // A single input with a null prevout is what makes a transaction a coinbase.
    txCoinbase.vin.resize(1);
    txCoinbase.vout.push_back(CTxOut(WHOLE_UNIT, script));
    TestWalletChain::AddToPool(txCoinbase);
    // Being in the pool is not enough for this one either: the ancestors case lists it as
    // supporting and expects it to be left out.
    CTransaction txNoInputs;
    txNoInputs.vout.push_back(CTxOut(WHOLE_UNIT, script));
    TestWalletChain::AddToPool(txNoInputs);

    struct Case {
        const char* name;
        // A function rather than a ready value, so that the wallet transaction is made when its
        // case runs.
        std::function<CWalletTx()> build;
        std::vector<uint256> vRelayed;
    };
    const CTransaction txChild = SpendOf({COutPoint(wtxPooled.GetHash(), 0)}, script, WHOLE_UNIT);
    TestWalletChain::AddToPool(txChild);
    const std::vector<Case> cases = {
        {"in the pool", [&] { return wtxPooled; }, {wtxPooled.GetHash()}},
        {"in a block", [&] { return wtxConfirmed; }, {}},
        {"in neither", [&] { return wtxNowhere; }, {}},
        {"coinbase in the pool", [&] { return CWalletTx(pwallet.get(), txCoinbase); }, {}},
        {"ancestors of every kind",
         [&] {
             CWalletTx wtx(pwallet.get(), txChild);
             // Of these five only wtxPooled is expected on the wire. It stands last here and still
             // has to precede txChild, which spends it, so that the peer knows the parent before
             // the child.
             wtx.vtxSupporting = {wtxConfirmed, txCoinbase, txNoInputs, wtxNowhere, wtxPooled};
             return wtx;
         },
         {wtxPooled.GetHash(), txChild.GetHash()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx wtx = c.build();
        DebugLogTail log;
        wtx.RelayWalletTransaction();
        EXPECT_EQ(Announced(peer), c.vRelayed);
        // The transaction itself goes out after its ancestors, so it was relayed exactly when the
        // last hash is its own. The empty check has to come first, as back() on an empty vector is
        // undefined.
        const bool fSelf = !c.vRelayed.empty() && c.vRelayed.back() == wtx.GetHash();
        EXPECT_EQ(log.Read().find("Relaying wtx " + wtx.GetHash().GetHex() + "\n") != std::string::npos, fSelf);
    }
}

// The steps share one timer and build on each other, so their order matters. A resend needs both a
// time that has been reached and a block that arrived after the last resend.
TEST_F(WalletRelayTest, ResendWaitsForItsTimeAndANewBlockAndTakesWhatIsOlderThanFiveMinutes)
{
    const int64 nBlockTime = 1500000000;
    nTimeBestReceived = nBlockTime;
    const CScript script = NewScript();
    CWalletTx& wtx300 = pchain->Receive(script, {WHOLE_UNIT}, 0);
    CWalletTx& wtx301 = pchain->Receive(script, {2 * WHOLE_UNIT}, 0);
    // These two sit on either side of the limit: a transaction received 300 seconds before the
    // block is still too young, one received 301 seconds before it is old enough.
    wtx300.nTimeReceived = nBlockTime - 300;
    wtx301.nTimeReceived = nBlockTime - 301;

    struct Step {
        const char* name;
        // Seconds after the block's arrival.
        int64 nNow;
        // A new block arrives first at this time, when not 0.
        int64 nNewBlock;
        std::vector<uint256> vRelayed;
    };
    // A resend may come up to 1,799 seconds after the last try.
    const std::vector<Step> steps = {
        {"the first call only arms the timer", 10, 0, {}},
        {"due: only what came more than 300 s before the block", 10 + 1800, 0, {wtx301.GetHash()}},
        {"due again without a new block", 10 + 3600, 0, {}},
        {"a new block: both, oldest first", 10 + 5400, 5000, {wtx301.GetHash(), wtx300.GetHash()}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.nNewBlock)
            nTimeBestReceived = nBlockTime + step.nNewBlock;
        SetMockTime(nBlockTime + step.nNow);
        DebugLogTail log;
        pwallet->ResendWalletTransactions();
        // Every step, even one that relays nothing, must plan the next try from its own time: at
        // 1810 the new time lies from 1810 to 3609.
        EXPECT_GE(CWallet::nNextTime, nBlockTime + step.nNow);
        EXPECT_LT(CWallet::nNextTime, nBlockTime + step.nNow + 1800);
        EXPECT_EQ(Announced(peer), step.vRelayed);
        EXPECT_EQ(log.Read().find("ResendWalletTransactions()\n") != std::string::npos, !step.vRelayed.empty());
    }

    // Before its time nothing happens, not even a new time.
    const int64 nNext = CWallet::nNextTime;
    // The block condition is met on purpose, so only the timer, one second short, can hold the
    // resend back.
    nTimeBestReceived = nNext;
    SetMockTime(nNext - 1);
    pwallet->ResendWalletTransactions();
    EXPECT_EQ(CWallet::nNextTime, nNext);
    EXPECT_TRUE(Announced(peer).empty());
}

// The first part checks at which depth a transaction stops needing its ancestors, the second how
// the search passes through ancestors the wallet holds only inside another transaction's
// supporting list.
TEST_F(WalletRelayTest, SupportingTransactionsAreTheShallowAncestorsOldestFirst)
{
    const CScript script = NewScript();
    // Depths here come from the block data the copies carry: the coin set
    // does not know these transactions, so nothing is read from disk.
    auto Unfunded = [&](CWalletTx& wtx) -> CWalletTx& {
        // The empty entry is set before any depth is asked for. The reference is handed back so
        // that the call can wrap Receive or Confirm directly.
        pchain->tip.View().SetCoins(wtx.GetHash(), CCoins());
        return wtx;
    };
    auto SupportingIds = [](const CWalletTx& wtx) {
        std::vector<uint256> vHashes;
        for (const CMerkleTx& tx : wtx.vtxSupporting)
            vHashes.push_back(tx.GetHash());
        return vHashes;
    };

    struct Case {
        const char* name;
        // -1: in no block.
        int nDepth;
        bool fEmpty;
    };
    // The limit lies between two and three blocks: at three the transaction needs no ancestors any
    // more, at two it still carries its parent.
    const std::vector<Case> cases = {
        {"three deep", 3, true},
        {"two deep", 2, false},
        {"in no block", -1, false},
    };
    int64 nSeed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The growing seed gives each parent a different value, one, two and then three above
        // WHOLE_UNIT, so the cases do not share a transaction hash.
        CWalletTx& wtxParent = Unfunded(pchain->Receive(script, {WHOLE_UNIT + ++nSeed}, 5));
        const CTransaction tx = SpendOf({COutPoint(wtxParent.GetHash(), 0)}, script, WHOLE_UNIT);
        CWalletTx wtx(pwallet.get(), tx);
        if (c.nDepth > 0)
            wtx = Unfunded(*pchain->Confirm({tx}, c.nDepth).front());
        // The list starts out filled, and with a duplicate, to show that the call rebuilds it:
        // three deep it must end up empty, otherwise it holds the parent once.
        wtx.vtxSupporting = {wtxParent, wtxParent};
        wtx.AddSupportingTransactions();
        // The parent is five deep: its own inputs are not searched.
        EXPECT_EQ(SupportingIds(wtx), c.fEmpty ? std::vector<uint256>() : std::vector<uint256>{wtxParent.GetHash()});
    }

    // A deep own coin; an ancestor known only from an own transaction's
    // supporting list; that own transaction; a payment spending it.
    CWalletTx& wtxDeep = Unfunded(pchain->Receive(script, {5 * WHOLE_UNIT}, 8));
    // Each transaction spends output 0 of the one before, with values falling from 5 to 4, 3 and 2
    // units. Only wtxDeep and wtxOwn are wallet entries of their own.
    const CTransaction txHidden = SpendOf({COutPoint(wtxDeep.GetHash(), 0)}, script, 4 * WHOLE_UNIT);
    const CTransaction txOwn = SpendOf({COutPoint(txHidden.GetHash(), 0)}, script, 3 * WHOLE_UNIT);
    CWalletTx wtxOwn(pwallet.get(), txOwn);
    // This is the only place where the wallet can find txHidden. Without it the search from the
    // payment would end at txOwn and never reach wtxDeep.
    wtxOwn.vtxSupporting = {txHidden};
    ASSERT_TRUE(pwallet->AddToWallet(wtxOwn));
    CWalletTx wtxPayment(pwallet.get(), SpendOf({COutPoint(txOwn.GetHash(), 0)}, script, 2 * WHOLE_UNIT));
    wtxPayment.AddSupportingTransactions();
    // Parents come before the transactions that spend them, the reverse of the way the search
    // walks back from the payment.
    EXPECT_EQ(SupportingIds(wtxPayment),
              (std::vector<uint256>{wtxDeep.GetHash(), txHidden.GetHash(), txOwn.GetHash()}));
}

//
// Against the fixture chain
//

namespace {

// Every transaction of the main branch, and the outpoints they spend.
struct FixtureMain {
    std::vector<CTransaction> vtx;
    std::set<COutPoint> setSpent;

    FixtureMain()
    {
        // The genesis block is left out, so the count of vtx can be compared directly with the
        // result of a scan. The null prevouts of the coinbases also land in setSpent, but match no
        // real output there.
        for (int h = 1; h <= 12; h++) {
            for (const CTransaction& tx : FixtureBlock(strprintf("main%d", h)).vtx) {
                vtx.push_back(tx);
                for (const CTxIn& txin : tx.vin)
                    setSpent.insert(txin.prevout);
            }
        }
    }
};

// The main-chain entry of a fixture block.
CBlockIndex* EntryOf(const std::string& strLabel)
{
    // Unlike operator[], at() throws for an unknown hash instead of adding a null entry to the
    // global index.
    return mapBlockIndex.at(FixtureInfo(strLabel).hash);
}

CBlockLocator StoredLocator(const std::string& strFile)
{
    CBlockLocator locator;
    CWalletDB walletdb(strFile, "r");
    // A failed read is recorded but does not end the test, and the caller then gets an empty
    // locator.
    EXPECT_TRUE(walletdb.ReadBestBlock(locator));
    return locator;
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path.string().c_str());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Overwrites the nonce of the block's header in its block file.
void DamageHeader(CBlockIndex* pindex, const fs::path& pathBlockFile, char chFill)
{
    // Opening for both reading and writing keeps the rest of the file; writing alone would
    // truncate it.
    std::fstream file(pathBlockFile.string().c_str(), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    // A header is 80 bytes: version 4, previous hash 32, merkle root 32, time 4 and bits 4 make
    // 76, and the nonce fills the last four. Changing it changes the block's hash while every
    // length stays as it was.
    file.seekp(pindex->GetDataPos().nOffset + 76);
    const char buf[4] = {chFill, chFill, chFill, chFill};
    file.write(buf, sizeof(buf));
}

// Taken before DamageHeader runs, so that the test can write the same four bytes back and make the
// block readable again.
std::string NonceBytes(CBlockIndex* pindex, const fs::path& pathBlockFile)
{
    std::ifstream file(pathBlockFile.string().c_str(), std::ios::binary);
    file.seekg(pindex->GetDataPos().nOffset + 76);
    char buf[4];
    file.read(buf, sizeof(buf));
    return std::string(buf, sizeof(buf));
}

} // namespace

TEST_F(FixtureWalletTest, RescanFindsEveryTransactionOfTheFixtureKeysWithItsSpentFlags)
{
    const FixtureMain fixture;
    EXPECT_EQ(pwallet->ScanForWalletTransactions(pindexGenesisBlock, true), (int)fixture.vtx.size());
    EXPECT_EQ(pwallet->ScanGap(), nullptr);

    // cs_main is taken before cs_wallet, as in the other tests here; depth and balance need the
    // chain as well as the wallet.
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.size(), fixture.vtx.size());
    int64 nUnspentOrdinary = 0;
    for (const CTransaction& tx : fixture.vtx) {
        const uint256 hash = tx.GetHash();
        SCOPED_TRACE(hash.GetHex());
        // An assertion that ends the test, because operator[] below would otherwise insert an
        // empty entry for a missing hash.
        ASSERT_EQ(pwallet->mapWallet.count(hash), 1u);
        const CWalletTx& wtx = pwallet->mapWallet[hash];
        EXPECT_GE(wtx.GetDepthInMainChain(), 1);
        for (unsigned int i = 0; i < tx.vout.size(); i++) {
            const bool fSpent = fixture.setSpent.count(COutPoint(hash, i)) != 0;
            EXPECT_EQ(wtx.IsSpent(i), fSpent) << "output " << i;
            // Coinbase outputs stay out of the sum, since immature ones count in
            // GetImmatureBalance and not in GetBalance.
            if (!fSpent && !tx.IsCoinBase())
                nUnspentOrdinary += tx.vout[i].nValue;
        }
    }
    // The coinbases are all younger than 25 blocks.
    EXPECT_EQ(pwallet->GetBalance(), nUnspentOrdinary);
    EXPECT_GT(pwallet->GetImmatureBalance(), 0);

    // Without update a second scan adds nothing.
    EXPECT_EQ(pwallet->ScanForWalletTransactions(pindexGenesisBlock), 0);
}

// The wallet must not store a locator beyond a block it failed to scan, or a later start would
// skip that block's transactions for good. Each case damages a block, scans, repairs it and scans
// again.
TEST_F(FixtureWalletTest, RescanStopsAtAnUnreadableBlockAndTheStoredChainStaysBeforeIt)
{
    struct Case {
        const char* name;
        std::string strDamaged;
        // What the stored locator finds.
        std::string strFound;
        int nFound;
    };
    const std::vector<Case> cases = {
        {"a block in the middle", "main6", "main5", 5},
        {"the first block after the genesis block", "main1", "genesis", 0},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a wallet and file of its own, so a gap or a locator from the first cannot
        // affect the second.
        const std::string strCaseFile = strprintf("gap%d.dat", ++nCase);
        std::unique_ptr<CWallet> pwalletCase = NewFileWallet(strCaseFile);
        for (int n = 0; n < FixtureKeyCount(); n++) {
            const CKey key = FixtureKey(n);
            ASSERT_TRUE(pwalletCase->AddKeyPubKey(key, key.GetPubKey()));
        }
        CBlockIndex* pindexDamaged = EntryOf(c.strDamaged);
        const fs::path pathBlockFile = pnodechain->BlockFile(pindexDamaged->GetDataPos().nFileNum);
        const std::string strNonce = NonceBytes(pindexDamaged, pathBlockFile);
        DamageHeader(pindexDamaged, pathBlockFile, '\x5a');

        DebugLogTail log;
        const int nAdded = pwalletCase->ScanForWalletTransactions(pindexGenesisBlock, true);
        // One coinbase for each block before the damaged one.
        EXPECT_EQ(nAdded, c.nFound);
        EXPECT_NE(log.Read().find(strprintf("ERROR: ScanForWalletTransactions() : cannot read block %d %s, the "
                                            "rescan stops before it\n",
                                            pindexDamaged->nHeight, pindexDamaged->GetBlockHash().GetHex().c_str())),
                  std::string::npos);
        // The gap is the damaged block itself, while the stored chain ends one block earlier: for
        // main6 the locator finds main5.
        EXPECT_EQ(pwalletCase->ScanGap(), pindexDamaged);

        // The chain's periodic write, the start-up's and the shutdown's all
        // hand the tip.
        pwalletCase->SetBestChain(CBlockLocator(pindexBest.load()));
        EXPECT_EQ(FixtureLabelOf(StoredLocator(strCaseFile).GetBlockIndex()->GetBlockHash()), c.strFound);

        // Readable again: a scan from above the gap leaves it, one from
        // below reads past it and the tip is stored again.
        {
            // The inner scope closes the stream, which flushes the restored bytes before the next
            // scan reads the file.
            std::fstream file(pathBlockFile.string().c_str(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(pindexDamaged->GetDataPos().nOffset + 76);
            file.write(strNonce.data(), (std::streamsize)strNonce.size());
        }
        // Block 8 lies above both gaps, 6 and 1. This scan succeeds but never reads the block that
        // was missed, so the gap has to remain.
        pwalletCase->ScanForWalletTransactions(EntryOf("main8"), true);
        EXPECT_EQ(pwalletCase->ScanGap(), pindexDamaged);
        pwalletCase->ScanForWalletTransactions(pindexGenesisBlock, true);
        EXPECT_EQ(pwalletCase->ScanGap(), nullptr);
        pwalletCase->SetBestChain(CBlockLocator(pindexBest.load()));
        EXPECT_EQ(FixtureLabelOf(StoredLocator(strCaseFile).GetBlockIndex()->GetBlockHash()), "main12");
    }
}

// Three things are set up before the single call: a payment missing from the pool, a spent flag
// that was lost, and a spending transaction gone from the wallet. The coin set reveals the lost
// spend, and the rescan brings the spender back.
TEST_F(FixtureWalletTest, ReacceptMarksWhatTheCoinSetSpentRescansOnceAndResubmitsUnconfirmedOnes)
{
    ASSERT_EQ(pwallet->ScanForWalletTransactions(pindexGenesisBlock, true), 18);
    const CTransaction& txSpender = FixtureBlock("main12").vtx[2];
    const COutPoint prevout = txSpender.vin[0].prevout;

    // A payment made here that the pool forgot, as after a restart.
    CWalletTx wtxPayment;
    {
        CReserveKey reservekey(pwallet.get());
        int64 nFee = 0;
        std::string strFail;
        ASSERT_TRUE(pwallet->CreateTransaction(FixtureScript(1), WHOLE_UNIT, wtxPayment, reservekey, nFee, strFail))
            << strFail;
        ASSERT_TRUE(pwallet->CommitTransaction(wtxPayment, reservekey));
    }
    // Without supporting transactions the last loop of this test would check nothing.
    ASSERT_FALSE(wtxPayment.vtxSupporting.empty());
    mempool.clear();

    // The wallet lost a spend the chain holds.
    {
        LOCK(pwallet->cs_wallet);
        // Clears the flag of every output of the spent transaction, while the chain's coin set
        // still knows that prevout.n is gone.
        pwallet->mapWallet[prevout.txid].vfSpent.assign(pwallet->mapWallet[prevout.txid].vout.size(), 0);
        ASSERT_TRUE(pwallet->EraseFromWallet(txSpender.GetHash()));
    }

    DebugLogTail log;
    pwallet->ReacceptWalletTransactions();

    LOCK2(cs_main, pwallet->cs_wallet);
    const CWalletTx& wtxPrev = pwallet->mapWallet[prevout.txid];
    EXPECT_TRUE(wtxPrev.IsSpent(prevout.n));
    EXPECT_TRUE(pwallet->mapWallet.count(txSpender.GetHash()));
    const std::string strLog = log.Read();
    EXPECT_EQ(CountOf(strLog, "ReacceptWalletTransactions found spent coin "), 1u);
    // Exactly one "new" line shows that the rescan added the spender and did so once.
    EXPECT_EQ(CountOf(strLog, "AddToWallet " + txSpender.GetHash().GetHex() + "  new"), 1u);
    // Written: the stored record has the flag too.
    CWalletTx wtxRecord;
    {
        // Read from the file and not from mapWallet, so a flag set only in memory would not pass.
        CWalletDB walletdb(strFile, "r");
        ASSERT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), prevout.txid), wtxRecord));
    }
    EXPECT_TRUE(wtxRecord.IsSpent(prevout.n));

    // The payment is back in the pool; its parents, already in the chain,
    // are not.
    EXPECT_TRUE(mempool.exists(wtxPayment.GetHash()));
    for (const CMerkleTx& tx : wtxPayment.vtxSupporting)
        EXPECT_FALSE(mempool.exists(tx.GetHash())) << tx.GetHash().GetHex();
}

// Reconnecting blocks tells a registered wallet of transactions it already holds. Each must give
// one update signal and one notify command, with no write to the wallet file and no change to
// order or times.
TEST_F(FixtureWalletTest, ChainCheckThatReconnectsBlocksChangesNoRecordButSignalsEachTransaction)
{
    ASSERT_EQ(pwallet->ScanForWalletTransactions(pindexGenesisBlock, true), 18);
    struct Kept {
        int64 nOrderPos;
        unsigned int nTimeReceived;
        unsigned int nTimeSmart;
    };
    std::map<uint256, Kept> mapBefore;
    for (const std::pair<const uint256, CWalletTx>& item : pwallet->mapWallet)
        mapBefore[item.first] = Kept{item.second.nOrderPos, item.second.nTimeReceived, item.second.nTimeSmart};
    // Taken after the scan, so it holds the finished records. The byte comparison later also
    // catches a rewrite that the update counter would miss.
    const std::vector<RawRecord> vRecordsBefore = RawRecords(strFile);

    const fs::path path = PathOf("verify.txt");
    // %s is replaced by the transaction's hash, so each command appends one line to the file.
    ForceSetArg("-walletnotify", "echo %s >> '" + path.string() + "'");
    TxSignalRecorder signals(*pwallet);
    const unsigned int nUpdatedBefore = nWalletDBUpdated;
    // Registered only around the check, so that the signals counted below come from VerifyDB and
    // nothing else.
    RegisterWallet(pwallet.get());
    {
        LOCK(cs_main);
        // Level 4 is the one that reconnects blocks, and a depth of 0 asks for the whole chain.
        EXPECT_TRUE(VerifyDB(4, 0));
    }
    UnregisterWallet(pwallet.get());

    EXPECT_EQ(nWalletDBUpdated, nUpdatedBefore);
    EXPECT_EQ(RawRecords(strFile), vRecordsBefore);
    std::map<uint256, int> mapSignals;
    for (const TxSignalRecorder::Signal& signal : signals.vSignals) {
        EXPECT_EQ(signal.second, CT_UPDATED);
        mapSignals[signal.first]++;
    }
    // Compared before the loop below, whose operator[] would add an entry for a missing hash.
    // Equal sizes plus a count of one for each wallet transaction mean that no foreign hash was
    // signalled.
    EXPECT_EQ(mapSignals.size(), mapBefore.size());
    for (const std::pair<const uint256, CWalletTx>& item : pwallet->mapWallet) {
        SCOPED_TRACE(item.first.GetHex());
        EXPECT_EQ(mapSignals[item.first], 1);
        const Kept& kept = mapBefore[item.first];
        EXPECT_EQ(item.second.nOrderPos, kept.nOrderPos);
        EXPECT_EQ(item.second.nTimeReceived, kept.nTimeReceived);
        EXPECT_EQ(item.second.nTimeSmart, kept.nTimeSmart);
    }
    // One line per transaction once every command has run.
    EXPECT_TRUE(WaitFor([&] { return CountOf(FileText(path), "\n") == mapBefore.size(); }));
    const std::string strNotified = FileText(path);
    // The number of lines already equals the number of transactions, so finding each hash once
    // leaves no room for a repeated or foreign line.
    for (const std::pair<const uint256, Kept>& item : mapBefore)
        EXPECT_EQ(CountOf(strNotified, item.first.GetHex() + "\n"), 1u);
}
