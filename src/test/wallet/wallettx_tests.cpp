// The wallet's record of its transactions: inserting and merging with the
// signal and the notify command, display times, the trust rule, relay
// request counts, spent flags, and what the chain's hooks do with them.
#include "wallet/wallet.h"

#include "chain/main.h"
#include "chain/mempool.h"
#include "support/util.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Unsigned: the trust rule and the sums read no signature.
CTransaction SpendOf(const std::vector<COutPoint>& vPrevouts, int64 nValue)
{
    // The single output's script names no key, so the result can concern a wallet only through its
    // inputs, unless the caller replaces that script.
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    tx.vout.push_back(CTxOut(nValue, CScript() << OP_TRUE));
    return tx;
}

// A transaction of nobody's with an input of its own.
CTransaction StrangerTx(uint64 nSeed)
{
    // The seed goes into the id of the spent transaction: seed 1 spends output 9 of 0xfeed0001.
    // Different seeds thus give different transaction ids, and the tests create no such coin.
    return SpendOf({COutPoint(uint256(0xfeed0000ULL + nSeed), 9)}, 1000);
}

// A file that does not exist yet reads as empty text, so a test can poll this while a command is
// still to create the file.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path.string().c_str());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads the record from the file and not from the wallet's map, which shows what was really
// written. If the read fails, the expectation reports it and an empty transaction is returned.
CWalletTx StoredTx(const std::string& strFile, const uint256& hash)
{
    CWalletTx wtx;
    CWalletDB walletdb(strFile, "r");
    EXPECT_TRUE(walletdb.Read(std::make_pair(std::string("tx"), hash), wtx));
    return wtx;
}

} // namespace

//
// Insert and merge
//

TEST_F(WalletChainTest, ReAddMergesOnlyTheBlockTheCreatedHereFlagAndSpentFlags)
{
    const uint256 hashBlock = RepeatedHash(0x42);
    const std::vector<uint256> vBranch = {RepeatedHash(0x43)};
    struct Case {
        const char* name;
        // Changes the incoming copy of the stored entry (whose flags are
        // {1, 0} over three outputs and which was not created here).
        std::function<void(CWalletTx& in)> change;
        // The flag the stored entry has before the merge; the last field is the one expected
        // afterwards.
        bool fCreatedHereStored;
        // Whether the merge must store the entry, seen as one step of the global update counter.
        bool fWritten;
        uint256 hashOfBlock;
        int nTxIndex;
        std::vector<uint256> vBranch;
        std::vector<char> vfSpent;
        char fCreatedHere;
    };
    // Spent flags merge one way and within the stored length: {1, 0} with {0, 1, 1} gives {1, 1},
    // and with {0, 0, 0} stays {1, 0}. The created-here flag likewise can be set by a merge but
    // not cleared.
    const std::vector<Case> cases = {
        {"identical copy", [](CWalletTx&) {}, false, false, uint256(), -1, {}, {1, 0}, 0},
        {"fresh copy without flags", [](CWalletTx& in) { in = CWalletTx(nullptr, in); }, false, false, uint256(), -1, {},
         {1, 0}, 0},
        {"a block with the place in it",
         [&](CWalletTx& in) {
             in.hashOfBlock = hashBlock;
             in.vBranch = vBranch;
             in.nTxIndex = 2;
         },
         false, true, hashBlock, 2, vBranch, {1, 0}, 0},
        {"a block without a place",
         [&](CWalletTx& in) {
             // The incoming index stays -1 here. The block hash is taken over all the same, but
             // the branch is not, since it proves nothing without a place in the block.
             in.hashOfBlock = hashBlock;
             in.vBranch = vBranch;
         },
         false, true, hashBlock, -1, {}, {1, 0}, 0},
        {"created here", [](CWalletTx& in) { in.fCreatedHere = 1; }, false, true, uint256(), -1, {}, {1, 0}, 1},
        {"created-here flag clear", [](CWalletTx& in) { in.fCreatedHere = 0; }, true, false, uint256(), -1, {}, {1, 0}, 1},
        {"longer spent vector", [](CWalletTx& in) { in.vfSpent = {0, 1, 1}; }, false, true, uint256(), -1, {}, {1, 1}, 0},
        {"spent flags clear", [](CWalletTx& in) { in.vfSpent = {0, 0, 0}; }, false, false, uint256(), -1, {}, {1, 0}, 0},
        {"other fields",
         [](CWalletTx& in) {
             // None of these may reach the stored entry or cause a write, because they describe
             // how this wallet first came by the transaction.
             in.nTimeReceived = 5;
             in.nTimeSmart = 6;
             in.nOrderPos = 99;
             in.mapNotes["comment"] = "changed";
             in.strFromAccount = "bob";
             in.fTimeFromTx = 1;
         },
         false, false, uint256(), -1, {}, {1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reference to the wallet's own entry, so the checks below see the result of the merge
        // directly.
        CWalletTx& stored = pchain->Receive(NewScript(), {1000, 2000, 3000}, -1);
        const uint256 hash = stored.GetHash();
        stored.vfSpent = {1, 0};
        stored.fCreatedHere = c.fCreatedHereStored;
        // Two copies are taken after the setup: one to compare with later, and one to re-add,
        // which differs from the stored entry just by the case's change.
        const CWalletTx before = stored;
        CWalletTx in = stored;
        c.change(in);

        // Created after the first insertion, so it records the signals of the second one alone.
        TxSignalRecorder signals(*pwallet);
        const unsigned int nUpdatedBefore = nWalletDBUpdated;
        EXPECT_TRUE(pwallet->AddToWallet(in));

        EXPECT_EQ(nWalletDBUpdated - nUpdatedBefore, c.fWritten ? 1u : 0u);
        // One signal is sent even when the merge changed nothing and no record was written.
        EXPECT_EQ(signals.vSignals, (std::vector<TxSignalRecorder::Signal>{{hash, CT_UPDATED}}));
        EXPECT_EQ(stored.hashOfBlock, c.hashOfBlock);
        EXPECT_EQ(stored.nTxIndex, c.nTxIndex);
        EXPECT_EQ(stored.vBranch, c.vBranch);
        EXPECT_EQ(stored.vfSpent, c.vfSpent);
        EXPECT_EQ(stored.fCreatedHere, c.fCreatedHere);
        EXPECT_EQ(stored.nTimeReceived, before.nTimeReceived);
        EXPECT_EQ(stored.nTimeSmart, before.nTimeSmart);
        EXPECT_EQ(stored.nOrderPos, before.nOrderPos);
        EXPECT_EQ(stored.mapNotes, before.mapNotes);
        EXPECT_EQ(stored.strFromAccount, before.strFromAccount);
        EXPECT_EQ(stored.fTimeFromTx, before.fTimeFromTx);
        // The record is compared only after a write. The flags above were set directly in memory,
        // so without a write the file still holds what the first insertion stored.
        if (c.fWritten) {
            const CWalletTx record = StoredTx(strFile, hash);
            EXPECT_EQ(record.hashOfBlock, c.hashOfBlock);
            EXPECT_EQ(record.vfSpent, c.vfSpent);
            EXPECT_EQ(record.fCreatedHere, c.fCreatedHere);
        }
    }
}

TEST_F(WalletChainTest, NewTransactionTakesTheNextPositionAndTheReceiveTimeAndIsWritten)
{
    SetMockTime(1400000000);
    CWalletTx& first = pchain->Receive(NewScript(), {5000}, -1);
    // A hundred seconds later than the first transaction, so a time copied from that one would be
    // noticed.
    SetMockTime(1400000100);
    TxSignalRecorder signals(*pwallet);
    CWalletTx& second = pchain->Receive(NewScript(), {6000}, -1);

    EXPECT_EQ(first.nOrderPos, 0);
    EXPECT_EQ(second.nOrderPos, 1);
    EXPECT_EQ(pwallet->nOrderPosNext, 2);
    EXPECT_EQ(second.nTimeReceived, 1400000100u);
    EXPECT_EQ(second.nTimeSmart, 1400000100u);
    // An unknown transaction is announced as CT_NEW, whereas re-adding a known one gives
    // CT_UPDATED.
    EXPECT_EQ(signals.vSignals, (std::vector<TxSignalRecorder::Signal>{{second.GetHash(), CT_NEW}}));

    const CWalletTx record = StoredTx(strFile, second.GetHash());
    EXPECT_EQ(record.nOrderPos, 1);
    EXPECT_EQ(record.nTimeReceived, 1400000100u);
    int64 nOrderPosNext = 0;
    {
        // The counter is stored as well as the transaction; otherwise a reloaded wallet could give
        // the same position twice.
        CWalletDB walletdb(strFile, "r");
        EXPECT_TRUE(walletdb.Read(std::string("orderposnext"), nOrderPosNext));
    }
    EXPECT_EQ(nOrderPosNext, 2);
}

TEST_F(WalletChainTest, NotifyCommandRunsAfterTheSignalOnEveryAddWithEachPercentSReplaced)
{
    const fs::path path = PathOf("notified.txt");
    // Two placeholders show that each one is replaced. The quotes keep the shell from splitting
    // the path, and appending makes every run visible as a line of its own.
    ForceSetArg("-walletnotify", "echo %s %s >> '" + path.string() + "'");
    TxSignalRecorder signals(*pwallet);
    std::vector<bool> vRanBeforeSignal;
    // Notes at the moment of the signal whether the command's output file exists already.
    signals.onSignal = [&](const uint256&, ChangeType) { vRanBeforeSignal.push_back(fs::exists(path)); };

    CWalletTx& wtx = pchain->Receive(NewScript(), {5000}, -1);
    const std::string strLine = wtx.GetHash().GetHex() + " " + wtx.GetHash().GetHex() + "\n";
    // The command may finish after the call that added the transaction has returned, so its output
    // is waited for.
    EXPECT_TRUE(WaitFor([&] { return FileText(path) == strLine; }));
    ASSERT_EQ(vRanBeforeSignal.size(), 1u);
    EXPECT_FALSE(vRanBeforeSignal[0]);

    // Nothing new: the command runs all the same.
    EXPECT_TRUE(pwallet->AddToWallet(CWalletTx(wtx)));
    EXPECT_TRUE(WaitFor([&] { return FileText(path) == strLine + strLine; }));
}

//
// Display time
//

namespace {

// Shares nothing but the chain between the cases; each case makes a wallet file of its own.
class SmartTimeTest : public WalletEnvTest
{
protected:
    TestChain chain{10};
};

} // namespace

// The time chosen is the earlier of the block's and the receive time, but not before the newest
// earlier item. Items later than the receive time plus 300 seconds are ignored, and one between
// the two raises the upper bound to its own time.
TEST_F(SmartTimeTest, DisplayTimeIsTheBlocksTimeBoundedByTheNewestEarlierItem)
{
    struct Item {
        unsigned int nTimeReceived;
        // Zero stands for an item without such a time; its receive time is used in its place.
        unsigned int nTimeSmart;
    };
    struct Case {
        const char* name;
        // Earlier transactions, oldest first.
        std::vector<Item> vItems;
        // Earlier accounting entries (account, time), after them.
        std::vector<std::pair<std::string, int64> > vEntries;
        // 0: the block is not in the index.
        unsigned int nBlockTime;
        // With an item at 950, a block at 900 gives 950 and a block at 980 gives 980. With items
        // at 1200 and 1400 the limit is 1300, so 1400 is skipped and a block at 2000 gives 1200.
        unsigned int nTimeSmart;
    };
    // Every new transaction is received at 1000.
    const std::vector<Case> cases = {
        {"block before the receive time, an item at 950", {{950, 950}}, {}, 900, 950},
        {"block after the receive time, nothing earlier", {}, {}, 2000, 1000},
        {"an item beyond five minutes is passed over", {{1200, 1200}, {1400, 1400}}, {}, 2000, 1200},
        {"an item within five minutes raises the bound", {{1250, 1250}}, {}, 2000, 1250},
        {"an item without a smart time counts its receive time", {{1250, 0}}, {}, 2000, 1250},
        {"block between the newest item and the receive time", {{950, 950}}, {}, 980, 980},
        {"an entry of the default account", {}, {{"", 950}}, 900, 950},
        {"an entry of another account is not an item", {}, {{"bob", 950}}, 900, 900},
        {"block missing from the index", {{950, 950}}, {}, 0, 1000},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps the earlier items of one case from bounding the time in
        // the next.
        const std::string strFile = strprintf("smart%d.dat", ++nCase);
        std::unique_ptr<CWallet> pwallet = NewFileWallet(strFile);
        LOCK2(cs_main, pwallet->cs_wallet);
        uint64 nSeed = 0;
        for (const Item& item : c.vItems) {
            const CTransaction tx = StrangerTx(++nSeed);
            ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), tx)));
            CWalletTx& wtx = pwallet->mapWallet[tx.GetHash()];
            // Adding a transaction sets these times itself, so the case's values are put in
            // afterwards.
            wtx.nTimeReceived = item.nTimeReceived;
            wtx.nTimeSmart = item.nTimeSmart;
        }
        for (const std::pair<std::string, int64>& e : c.vEntries) {
            CAccountingEntry entry;
            entry.strAccount = e.first;
            entry.nTime = e.second;
            // Takes the next position from the wallet, which places the entry after the
            // transactions added above.
            entry.nOrderPos = pwallet->IncOrderPosNext();
            ASSERT_TRUE(CWalletDB(strFile).WriteAccountingEntry(entry));
        }

        CBlockIndex* pindex = chain[5];
        // The cases share this block, so its time is set anew each time. A case with 0 refers to
        // an unknown hash below and never uses it.
        pindex->nTime = c.nBlockTime;
        CWalletTx wtxIn(pwallet.get(), StrangerTx(++nSeed));
        wtxIn.hashOfBlock = c.nBlockTime ? pindex->GetBlockHash() : RepeatedHash(0x77);
        wtxIn.nTxIndex = 0;
        // The receive time comes from this clock. It is released again right after the call,
        // before the checks.
        SetMockTime(1000);
        DebugLogTail log;
        ASSERT_TRUE(pwallet->AddToWallet(wtxIn));
        SetMockTime(0);

        const CWalletTx& wtx = pwallet->mapWallet[wtxIn.GetHash()];
        EXPECT_EQ(wtx.nTimeReceived, 1000u);
        EXPECT_EQ(wtx.nTimeSmart, c.nTimeSmart);
        EXPECT_EQ(wtx.GetTxTime(), (int64)c.nTimeSmart);
        const std::string strMissing = "AddToWallet() : found " + wtxIn.GetHash().GetHex() + " in block " +
                                       wtxIn.hashOfBlock.GetHex() + " not in index\n";
        // The message must appear for the block missing from the index and must be absent in every
        // other case.
        EXPECT_EQ(log.Read().find(strMissing) != std::string::npos, c.nBlockTime == 0);
    }
}

//
// Trust
//

TEST_F(WalletChainTest, TrustRuleWalksUnconfirmedAncestorsThatTravelAlong)
{
    const CScript script = NewScript();
    // Own coins in a block, one per case that spends one.
    std::vector<CWalletTx*> vConfirmed;
    // Separate coins keep the cases from spending the same output. Index 5 is reserved for the
    // unconfirmed parent.
    for (int i = 0; i < 6; i++)
        vConfirmed.push_back(&pchain->Receive(script, {5 * WHOLE_UNIT}, 3));
    // Someone's unconfirmed payment to us, in the pool.
    const CWalletTx& wtxStranger = pchain->Receive(script, {2 * WHOLE_UNIT}, 0);
    // An own unconfirmed spend in the pool, paying us change.
    CTransaction txParent = SpendOf({COutPoint(vConfirmed[5]->GetHash(), 0)}, 4 * WHOLE_UNIT);
    // Replaces the script that names no key, so that the output returns to the wallet. This has to
    // precede every use of the transaction's hash, which changes with it.
    txParent.vout[0].scriptPubKey = script;
    TestWalletChain::AddToPool(txParent);
    ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), txParent)));
    const CWalletTx& wtxParent = pwallet->mapWallet[txParent.GetHash()];

    // In the pool, with the ancestors given.
    auto Unconfirmed = [&](const CTransaction& tx, const std::vector<CMerkleTx>& vtxSupporting) {
        // The pool gets the transaction but the wallet does not: the entry returned is a free copy
        // tied to the wallet, which is enough to ask for its trust.
        TestWalletChain::AddToPool(tx);
        CWalletTx wtx(pwallet.get(), tx);
        wtx.vtxSupporting = vtxSupporting;
        return wtx;
    };
    auto SpendConfirmed = [&](int n) { return SpendOf({COutPoint(vConfirmed[n]->GetHash(), 0)}, WHOLE_UNIT); };

    struct Case {
        const char* name;
        // A function, so that a transaction enters the pool when its case runs and not while the
        // table is being built.
        std::function<CWalletTx()> build;
        bool fSpendZeroConfChange;
        bool fConfirmed;
    };
    const std::vector<Case> cases = {
        {"in a block", [&] { return *vConfirmed[0]; }, true, true},
        {"own spend in neither a block nor the pool",
         [&] {
             // The supporting coin is carried along and confirmed, so the transaction's absence
             // from the pool is what denies trust.
             CWalletTx wtx(pwallet.get(), SpendConfirmed(1));
             wtx.vtxSupporting = {*vConfirmed[1]};
             return wtx;
         },
         true, false},
        {"someone's payment in the pool", [&] { return wtxStranger; }, true, false},
        {"own spend of confirmed coins", [&] { return Unconfirmed(SpendConfirmed(2), {*vConfirmed[2]}); }, true,
         true},
        {"own spend of confirmed coins, zero-conf change off",
         [&] { return Unconfirmed(SpendConfirmed(3), {*vConfirmed[3]}); }, false, false},
        {"own spend of an own unconfirmed parent carried along",
         [&] {
             // The walk goes from this spend to the carried parent, which is our own, and from
             // there to coin 5, which is in a block. The next case spends the same output without
             // carrying the parent, and its other amount gives it a different id.
             return Unconfirmed(SpendOf({COutPoint(txParent.GetHash(), 0)}, WHOLE_UNIT),
                                {*vConfirmed[5], wtxParent});
         },
         true, true},
        {"unconfirmed parent not carried along",
         [&] { return Unconfirmed(SpendOf({COutPoint(txParent.GetHash(), 0)}, 2 * WHOLE_UNIT), {*vConfirmed[5]}); },
         true, false},
        {"unconfirmed parent that spends no own coin",
         [&] { return Unconfirmed(SpendOf({COutPoint(wtxStranger.GetHash(), 0)}, WHOLE_UNIT), {wtxStranger}); },
         true, false},
        {"not final",
         [&] {
             CTransaction tx = SpendConfirmed(4);
             tx.nLockTime = 5000;
             // A lock time has no effect while every input has the maximum sequence number, so
             // this one is lowered to make the transaction non-final.
             tx.vin[0].nSequence = 0;
             return Unconfirmed(tx, {*vConfirmed[4]});
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This is a global setting that the trust rule reads, so it is set before the case is
        // built and asked, and put back after the loop.
        bSpendZeroConfChange = c.fSpendZeroConfChange;
        const CWalletTx wtx = c.build();
        EXPECT_EQ(wtx.IsConfirmed(), c.fConfirmed);
    }
    bSpendZeroConfChange = true;
}

//
// Relay requests
//

TEST_F(WalletChainTest, RequestCountsFollowTheTransactionThenItsBlock)
{
    const uint256 hashBlock = RepeatedHash(0x61);
    struct Case {
        const char* name;
        bool fCoinbase;
        bool fInBlock;
        // -1: not tracked.
        int nTxCount;
        int nBlockCount;
        // The transaction's own count wins when it is above zero. At zero the block's count is
        // taken, or 1 if the block is not tracked. A coinbase looks at its block alone, so its own
        // count of 5 still gives -1 when the block is untracked.
        int nExpected;
    };
    const std::vector<Case> cases = {
        {"never committed here", false, false, -1, -1, -1},
        {"committed, not yet requested", false, false, 0, -1, 0},
        {"requested twice", false, false, 2, -1, 2},
        {"requested twice, in a tracked block", false, true, 2, 7, 2},
        {"not requested, in a block not tracked", false, true, 0, -1, 1},
        {"not requested, in a tracked block", false, true, 0, 3, 3},
        {"coinbase of a tracked block", true, true, -1, 4, 4},
        {"coinbase of a block not tracked", true, true, 5, -1, -1},
        {"coinbase without a block", true, false, -1, 4, -1},
    };
    uint64 nSeed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTransaction tx = StrangerTx(++nSeed);
        // A sole input with a null previous output is what marks a transaction as a coinbase.
        if (c.fCoinbase)
            tx.vin[0].prevout.SetNull();
        CWalletTx wtx(pwallet.get(), tx);
        if (c.fInBlock) {
            wtx.hashOfBlock = hashBlock;
            wtx.nTxIndex = 0;
        }
        LOCK(pwallet->cs_wallet);
        // The cases share one block hash, so a count left over from an earlier case would change
        // the result.
        pwallet->mapRequestCount.clear();
        // An untracked hash must have no entry at all, since an entry of 0 means tracked but not
        // yet requested.
        if (c.nTxCount >= 0)
            pwallet->mapRequestCount[tx.GetHash()] = c.nTxCount;
        if (c.nBlockCount >= 0)
            pwallet->mapRequestCount[hashBlock] = c.nBlockCount;
        EXPECT_EQ(wtx.GetRequestCount(), c.nExpected);
    }
}

TEST_F(WalletChainTest, PeerRequestsCountOnlyForTrackedHashes)
{
    const uint256 hashTracked = RepeatedHash(0x11);
    const uint256 hashOther = RepeatedHash(0x12);
    // Creates the entry with a count of zero, which is what makes the hash a tracked one.
    pwallet->ResetRequestCount(hashTracked);
    // Inventory reaches registered wallets, so the wallet is registered for the calls and removed
    // again before the fixture destroys it.
    RegisterWallet(pwallet.get());
    {
        LOCK(cs_main);
        Inventory(hashTracked);
        Inventory(hashTracked);
        Inventory(hashOther);
    }
    UnregisterWallet(pwallet.get());
    // Comparing the whole map shows that the untracked hash did not gain an entry.
    EXPECT_EQ(pwallet->mapRequestCount, (std::map<uint256, int>{{hashTracked, 2}}));
}

//
// Spent flags
//

TEST(WalletTxSpentTest, FlagsBeyondTheStoredOnesReadUnspentAndIndexesBeyondTheOutputsThrow)
{
    CWallet wallet;
    CWalletTx wtx(&wallet, ThreeOutputTx());
    // One flag for three outputs: index 2 is then beyond the flags but still a valid output, while
    // index 3 is neither.
    wtx.vfSpent = {1};
    EXPECT_TRUE(wtx.IsSpent(0));
    EXPECT_FALSE(wtx.IsSpent(2));
    EXPECT_EQ(ThrownText([&] { wtx.IsSpent(3); }), "CWalletTx::IsSpent() : nOut out of range");
    EXPECT_EQ(ThrownText([&] { wtx.MarkSpent(3); }), "CWalletTx::MarkSpent() : nOut out of range");
    // The refused call threw before it could lengthen the vector.
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1}));

    // Stands for a remembered available credit. It has to be dropped when an output becomes spent,
    // and may stay when nothing changes.
    wtx.fAvailableKnown = true;
    wtx.MarkSpent(0);
    // Already spent: nothing to forget, but the vector covers every output.
    EXPECT_TRUE(wtx.fAvailableKnown);
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 0, 0}));
    wtx.MarkSpent(2);
    EXPECT_FALSE(wtx.fAvailableKnown);
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 0, 1}));

    wtx.fAvailableKnown = true;
    // Index 2 is already spent and the fourth flag lies beyond the stored three, so nothing
    // changes and the result is false.
    EXPECT_FALSE(wtx.MergeSpentFlags({0, 0, 1, 1}));
    EXPECT_TRUE(wtx.fAvailableKnown);
    // A shorter vector is accepted too; its flag for index 1 is new, so the merge reports a change
    // and the remembered credit is dropped.
    EXPECT_TRUE(wtx.MergeSpentFlags({0, 1}));
    EXPECT_FALSE(wtx.fAvailableKnown);
    EXPECT_EQ(wtx.vfSpent, (std::vector<char>{1, 1, 1}));
}

//
// The chain's hooks
//

TEST_F(WalletChainTest, TransactionsConcernTheWalletByAnOutputFromTheMinimumOrAnOwnInput)
{
    const CScript script = NewScript();
    // Two outputs, one for each case that spends an own coin. Both are expected to be marked spent
    // after the loop.
    CWalletTx& wtxCoin = pchain->Receive(script, {5000, 6000}, 3);
    struct Case {
        const char* name;
        std::function<CTransaction()> build;
        bool fKnownFirst;
        bool fUpdate;
        bool fAdded;
    };
    uint64 nSeed = 0;
    // Each call takes a new seed, so two payments of the same amount are still different
    // transactions.
    auto Paying = [&](int64 nValue) {
        CTransaction tx = StrangerTx(++nSeed);
        tx.vout[0] = CTxOut(nValue, script);
        return tx;
    };
    const std::vector<Case> cases = {
        {"pays the wallet 999", [&] { return Paying(999); }, false, true, false},
        {"pays the wallet 1000", [&] { return Paying(1000); }, false, true, true},
        {"pays nobody", [&] { return StrangerTx(++nSeed); }, false, true, false},
        {"pays the wallet 999 and spends an own coin",
         [&] {
             CTransaction tx = Paying(999);
             // The payment of 999 alone is below the minimum, as the first case shows, so this
             // input is what makes the wallet take the transaction.
             tx.vin[0].prevout = COutPoint(wtxCoin.GetHash(), 0);
             return tx;
         },
         false, true, true},
        {"spends an own coin, pays nobody",
         [&] { return SpendOf({COutPoint(wtxCoin.GetHash(), 1)}, 5000); }, false, true, true},
        {"known, no update", [&] { return Paying(2000); }, true, false, false},
        {"known, update", [&] { return Paying(3000); }, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTransaction tx = c.build();
        const uint256 hash = tx.GetHash();
        if (c.fKnownFirst) {
            ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), tx)));
        }
        // Created after the preparing insertion, whose own signal would otherwise be counted.
        TxSignalRecorder signals(*pwallet);
        EXPECT_EQ(pwallet->AddToWalletIfInvolvingMe(hash, tx, nullptr, c.fUpdate, false), c.fAdded);
        // A known transaction stays in the wallet even when the call returns false because updates
        // are off.
        EXPECT_EQ(pwallet->mapWallet.count(hash), (c.fAdded || c.fKnownFirst) ? 1u : 0u);
        bool fSignalled = false;
        // Spending a coin can also signal the transaction that the coin came from, so only signals
        // with this transaction's hash are considered.
        for (const TxSignalRecorder::Signal& signal : signals.vSignals)
            fSignalled |= signal.first == hash;
        EXPECT_EQ(fSignalled, c.fAdded);
    }
    // The spends marked the coin's outputs.
    EXPECT_EQ(wtxCoin.vfSpent, (std::vector<char>{1, 1}));
}

TEST_F(WalletChainTest, UpdateGetAndPrintHooksAnswerForOwnTransactionsOnly)
{
    // The log is compared as a whole at the end, and a timestamp would make its text
    // unpredictable.
    fLogTimestamps = false;
    CWalletTx& wtxCoinbase = pchain->ReceiveCoinbase(NewScript(), 10 * WHOLE_UNIT, 5);
    const uint256 hash = wtxCoinbase.GetHash();
    const uint256 hashOther = StrangerTx(1).GetHash();

    TxSignalRecorder signals(*pwallet);
    // The foreign hash comes first and must produce no signal, which leaves exactly one in the
    // list.
    pwallet->UpdatedTransaction(hashOther);
    pwallet->UpdatedTransaction(hash);
    EXPECT_EQ(signals.vSignals, (std::vector<TxSignalRecorder::Signal>{{hash, CT_UPDATED}}));

    wtxCoinbase.mapNotes["comment"] = "mined";
    // Called for its side effect: the debit is computed and remembered, so the copy fetched below
    // can be checked for carrying the remembered state too.
    wtxCoinbase.GetDebit();
    CWalletTx wtxCopy;
    // A marker value: the failed lookup must leave the caller's object untouched.
    wtxCopy.nTimeReceived = 77;
    EXPECT_FALSE(pwallet->GetTransaction(hashOther, wtxCopy));
    EXPECT_EQ(wtxCopy.nTimeReceived, 77u);
    EXPECT_TRUE(pwallet->GetTransaction(hash, wtxCopy));
    EXPECT_EQ(wtxCopy.GetHash(), hash);
    EXPECT_EQ(wtxCopy.mapNotes, wtxCoinbase.mapNotes);
    EXPECT_EQ(wtxCopy.nOrderPos, wtxCoinbase.nOrderPos);
    EXPECT_TRUE(wtxCopy.fDebitKnown);

    CBlock blockMine;
    blockMine.vtx.push_back(wtxCoinbase);
    CBlock blockOther;
    blockOther.vtx.push_back(StrangerTx(2));
    DebugLogTail log;
    // Each of the three calls ends its output with a line break. Neither the stranger's block nor
    // the empty one adds text of its own, which accounts for the two bare line breaks after the
    // first line.
    pwallet->PrintWallet(blockMine);
    pwallet->PrintWallet(blockOther);
    pwallet->PrintWallet(CBlock());
    // Five deep: twenty blocks to maturity, no credit yet.
    EXPECT_EQ(log.Read(), "    mine:  5  20  0\n\n\n");
}
