// The history's rows: how a wallet transaction decomposes, what its status
// reads at chosen depths, locks, request counts and clock times, and the
// order of the sort keys.
#include "qt/transactionrecord.h"

#include "chain/blockindex.h"
#include "chain/main.h"
#include "support/util.h"
#include "test/qt/wallettx.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const int64 COIN = WHOLE_UNIT;
const int64 CENT = WHOLE_UNIT / 100;

// The fields of a history row that the decomposition decides, without the status. Hash and time
// are left out because Rows checks them itself.
struct Row {
    RecordType type;
    std::string address;
    int64 debit;
    int64 credit;
    int idx;

    // EXPECT_EQ on two vectors of rows compares them element by element with this operator.
    bool operator==(const Row& other) const
    {
        return type == other.type && address == other.address && debit == other.debit && credit == other.credit &&
               idx == other.idx;
    }
};

// GoogleTest finds this function by the namespace of Row, so it has to stay beside the struct.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << "{type " << row.type << ", \"" << row.address << "\", debit " << row.debit << ", credit " << row.credit
        << ", idx " << row.idx << "}";
}

class TransactionRecordTest : public HistoryWalletTest
{
protected:
    // Takes cs_main before the wallet's lock, the same order as in the rest of these tests. The
    // rows are returned by value and outlive the locks.
    QList<TransactionRecord> Decompose(const CWalletTx& wtx)
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        return TransactionRecord::decomposeTransaction(pwallet.get(), wtx);
    }

    std::vector<Row> Rows(const CWalletTx& wtx)
    {
        std::vector<Row> vRows;
        for (const TransactionRecord& rec : Decompose(wtx)) {
            // The same for each row of a transaction, so it is checked here and the expected rows
            // need not repeat it.
            EXPECT_EQ(rec.hash, wtx.GetHash());
            EXPECT_EQ(rec.time, wtx.GetTxTime());
            vRows.push_back(Row{rec.type, rec.address, rec.debit, rec.credit, rec.idx});
        }
        return vRows;
    }

    // The first row of wtx with its status computed now.
    TransactionRecord Updated(const CWalletTx& wtx)
    {
        QList<TransactionRecord> recs = Decompose(wtx);
        EXPECT_FALSE(recs.isEmpty());
        // EXPECT_FALSE does not stop the function, and the fatal ASSERT macros cannot be used in
        // one that returns a value. The early return keeps recs[0] from being read in an empty
        // list.
        if (recs.isEmpty())
            return TransactionRecord();
        LOCK2(cs_main, pwallet->cs_wallet);
        recs[0].updateStatus(wtx);
        return recs[0];
    }

    // The private key stays in the wallet, which is what makes a script built on the public key
    // the wallet's own.
    CPubKey NewKey()
    {
        LOCK(pwallet->cs_wallet);
        return pwallet->GenerateNewKey();
    }
};

TEST_F(TransactionRecordTest, DecompositionMakesOneRowPerOwnReceiptOrForeignPaymentOrOneNetRow)
{
    const CScript own1 = NewScript();
    const CScript own2 = NewScript();
    const CScript own3 = NewScript();
    // Coins of 5 and 3 to spend.
    CWalletTx& coins = pchain->Receive(own1, {5 * COIN, 3 * COIN}, 20);
    const COutPoint five(coins.GetHash(), 0);
    const COutPoint three(coins.GetHash(), 1);
    // The label makes own3 count as a payee rather than as change, which the payment to oneself
    // depends on.
    Label(own3, "named");

    struct Case {
        const char* name;
        std::function<const CWalletTx&()> build;
        // The rows in the order they must come out; an empty list means that the transaction makes
        // none.
        std::vector<Row> expected;
    };
    // One signature of one own key: the wallet owns the output, but it does not pay to a plain key
    // address. Such a receipt is named by the from note instead of an address.
    const CScript multisig = CScript() << OP_1 << NewKey() << OP_1 << OP_CHECKMULTISIG;
    // A script that yields no address at all, so a payment to it has to be named by its to note.
    const CScript bare = CScript() << OP_TRUE;
    // In the payment to oneself, 3.00 is spent and 1.50 is change, so the debit is -(3.00 - 1.50)
    // = -1.50. With the credit of 1.00 that leaves -0.50, which is the fee.
    const Case cases[] = {
        {"receipt on two own outputs beside a foreign one",
         [&]() -> const CWalletTx& {
             // The foreign output in the middle makes no row, so own2 gets idx 1 although it is
             // output 2 of the transaction.
             return *pchain->Confirm({Payment({ForeignOutPoint()}, {CTxOut(1 * COIN, own1), CTxOut(2 * COIN, ForeignScript(1)),
                                                                   CTxOut(3 * COIN, own2)})},
                                     3)
                         .front();
         },
         {{TxReceivedWithAddress, AddressOf(own1), 0, 1 * COIN, 0}, {TxReceivedWithAddress, AddressOf(own2), 0, 3 * COIN, 1}}},
        {"receipt on an own multisig output reads the from note",
         [&]() -> const CWalletTx& {
             CWalletTx& wtx = AddUnconfirmed(*pwallet, Payment({ForeignOutPoint()}, {CTxOut(2 * COIN, multisig)}));
             wtx.mapNotes["from"] = "Alice";
             return wtx;
         },
         {{TxReceivedFromOther, "Alice", 0, 2 * COIN, 0}}},
        {"receipt on an own multisig output without a note",
         [&]() -> const CWalletTx& {
             return AddUnconfirmed(*pwallet, Payment({ForeignOutPoint()}, {CTxOut(3 * COIN, multisig)}));
         },
         {{TxReceivedFromOther, "", 0, 3 * COIN, 0}}},
        {"payment to two foreign addresses with change last: the fee goes to the first row",
         [&]() -> const CWalletTx& {
             // 5.00 - (1.00 + 2.00 + 1.90) leaves a fee of 0.10. The first row carries it, as
             // -1.10, and the second shows just its -2.00.
             return AddUnconfirmed(*pwallet, Payment({five}, {CTxOut(1 * COIN, ForeignScript(1)),
                                                               CTxOut(2 * COIN, ForeignScript(2)),
                                                               CTxOut(19 * CENT * 10, own2)}));
         },
         {{TxSentToAddress, ForeignAddress(1), -(1 * COIN + 10 * CENT), 0, 0},
          {TxSentToAddress, ForeignAddress(2), -2 * COIN, 0, 1}}},
        {"payment whose first output is change: rows count only rows made",
         [&]() -> const CWalletTx& {
             // The skipped change uses up neither an idx nor the fee: the first foreign payment is
             // output 1, yet it is row 0 and carries the 0.10.
             return AddUnconfirmed(*pwallet, Payment({five}, {CTxOut(19 * CENT * 10, own2),
                                                               CTxOut(1 * COIN, ForeignScript(1)),
                                                               CTxOut(2 * COIN, ForeignScript(2))}));
         },
         {{TxSentToAddress, ForeignAddress(1), -(1 * COIN + 10 * CENT), 0, 0},
          {TxSentToAddress, ForeignAddress(2), -2 * COIN, 0, 1}}},
        {"payment to a script without an address reads the to note",
         [&]() -> const CWalletTx& {
             // There is no change, so the 2.00 left over from 3.00 is all fee, and the single row
             // shows the whole -3.00.
             CWalletTx& wtx = AddUnconfirmed(*pwallet, Payment({three}, {CTxOut(1 * COIN, bare)}));
             wtx.mapNotes["to"] = "Bob";
             return wtx;
         },
         {{TxSentToOther, "Bob", -3 * COIN, 0, 0}}},
        {"payment to oneself: the amount is minus the fee",
         [&]() -> const CWalletTx& {
             // own3 has a label, so it is no change; own2 is.
             return AddUnconfirmed(*pwallet, Payment({three}, {CTxOut(1 * COIN, own3), CTxOut(15 * CENT * 10, own2)}));
         },
         {{TxToSelf, "", -(3 * COIN - 15 * CENT * 10), 1 * COIN, 0}}},
        {"own and foreign inputs with a net loss: one net row",
         [&]() -> const CWalletTx& {
             // The net is 0.50 - 5.00 = -4.50. It is negative, so it goes into the debit and the
             // credit stays 0.
             return AddUnconfirmed(*pwallet, Payment({five, ForeignOutPoint()},
                                                      {CTxOut(4 * COIN, ForeignScript(1)), CTxOut(50 * CENT, own2)}));
         },
         {{TxOther, "", -(5 * COIN - 50 * CENT), 0, 0}}},
        {"a net of exactly 0 falls through to the input test",
         [&]() -> const CWalletTx& {
             // 3.00 in and 3.00 back is a net of 0, which is not a receipt. The foreign input
             // rules out an own payment too, so the row is TxOther with no amounts.
             return AddUnconfirmed(*pwallet, Payment({three, ForeignOutPoint()}, {CTxOut(3 * COIN, own2)}));
         },
         {{TxOther, "", 0, 0, 0}}},
        {"an immature coinbase: a mined row with the output's value",
         [&]() -> const CWalletTx& { return pchain->ReceiveCoinbase(own1, 50 * COIN, 3); },
         {{TxMined, AddressOf(own1), 0, 50 * COIN, 0}}},
        {"a coinbase to a foreign script makes no row",
         [&]() -> const CWalletTx& { return pchain->ReceiveCoinbase(ForeignScript(3), 50 * COIN, 30); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rows(c.build()), c.expected);
    }
}

TEST_F(TransactionRecordTest, OnlyCoinbasesOutsideTheMainChainAreHidden)
{
    const CScript own = NewScript();
    // Depth -1 means neither in the chain nor in the pool. An ordinary receipt is shown even then.
    const CWalletTx& receipt = pchain->Receive(own, {COIN}, -1);
    const CWalletTx& coinbase = pchain->ReceiveCoinbase(own, 50 * COIN, 3);
    CTransaction txLoose = coinbase;
    // The extra opcode changes the hash, so the wallet gets a second entry instead of meeting the
    // first again. The input still marks it as a coinbase, now one without a block.
    txLoose.vin[0].scriptSig << OP_1;
    const CWalletTx& loose = AddUnconfirmed(*pwallet, txLoose);

    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_TRUE(TransactionRecord::showTransaction(receipt));
    EXPECT_TRUE(TransactionRecord::showTransaction(coinbase));
    EXPECT_FALSE(TransactionRecord::showTransaction(loose));
    // The same entry turns from shown to hidden once its block leaves the main chain, so the
    // answer follows the chain and is not fixed when the transaction is added.
    LeaveMainChain(3);
    EXPECT_FALSE(TransactionRecord::showTransaction(coinbase));
    EXPECT_TRUE(TransactionRecord::showTransaction(receipt));
}

TEST_F(TransactionRecordTest, StatusFollowsLockTimeRequestsAndDepth)
{
    const CScript own = NewScript();
    CWalletTx& coins = pchain->Receive(own, {5 * COIN, 5 * COIN, 5 * COIN}, 20);
    const int nHeight = nBestHeight;
    // The sequence number that makes an input final. When all inputs have it, the lock time has no
    // effect.
    const unsigned int nFinal = 0xffffffff;

    struct Case {
        const char* name;
        std::function<const CWalletTx&()> build;
        int64 nLater; // seconds after the transaction was received
        RecordState state;
        int64 depth;
        // Blocks still to come for a height lock, but the lock's own Unix time for a date lock; 0
        // when nothing is open.
        int64 open_for;
    };
    auto own_payment = [&](unsigned int n, int nDepth, int nRequests) -> const CWalletTx& {
        const CTransaction tx = Payment({COutPoint(coins.GetHash(), n)}, {CTxOut(COIN, ForeignScript(1))});
        CWalletTx* pwtx = nullptr;
        if (nDepth > 0) {
            pwtx = pchain->Confirm({tx}, nDepth).front();
        } else {
            // A payment outside the chain goes into the pool too, which gives it depth 0. Without
            // this step its depth would be -1, as for the locked transactions below.
            TestWalletChain::AddToPool(tx);
            pwtx = &AddUnconfirmed(*pwallet, tx);
        }
        SetRequests(*pwtx, nRequests);
        return *pwtx;
    };
    // These are added to the wallet alone, neither to a block nor to the pool, hence the depth of
    // -1 in their cases.
    auto locked = [&](unsigned int nLockTime, unsigned int nSequence) -> const CWalletTx& {
        return AddUnconfirmed(*pwallet, Payment({ForeignOutPoint()}, {CTxOut(COIN, own)}, nLockTime, nSequence));
    };
    // A height lock is open while it lies above the best block: nHeight + 1 still gives 1, nHeight
    // itself gives 0. An own payment without requests goes offline after more than 120 seconds, at
    // depth 10 as well. Receipts are confirmed from 6 deep on.
    const Case cases[] = {
        {"receipt 6 deep", [&]() -> const CWalletTx& { return pchain->Receive(own, {COIN}, 6); }, 1000, StatusConfirmed, 6, 0},
        {"receipt 5 deep", [&]() -> const CWalletTx& { return pchain->Receive(own, {COIN}, 5); }, 1000, StatusUnconfirmed, 5, 0},
        {"receipt in the pool", [&]() -> const CWalletTx& { return pchain->Receive(own, {COIN}, 0); }, 1000, StatusUnconfirmed, 0, 0},
        {"receipt in neither", [&]() -> const CWalletTx& { return pchain->Receive(own, {COIN}, -1); }, 1000, StatusUnconfirmed, -1, 0},
        {"own payment never requested, 121 s old", [&]() -> const CWalletTx& { return own_payment(0, 0, 0); }, 121, StatusOffline, 0, 0},
        {"own payment never requested, 120 s old", [&]() -> const CWalletTx& { return own_payment(1, 0, 0); }, 120, StatusUnconfirmed, 0, 0},
        {"own payment never requested, 10 deep", [&]() -> const CWalletTx& { return own_payment(2, 10, 0); }, 121, StatusOffline, 10, 0},
        {"own payment requested once", [&]() -> const CWalletTx& { return own_payment(0, 0, 1); }, 1000, StatusUnconfirmed, 0, 0},
        {"height lock 5 ahead", [&]() -> const CWalletTx& { return locked(nHeight + 5, 0); }, 1000, OpenByBlock, -1, 5},
        {"height lock at the next block", [&]() -> const CWalletTx& { return locked(nHeight + 1, 0); }, 1000, OpenByBlock, -1, 1},
        {"height lock at the best block", [&]() -> const CWalletTx& { return locked(nHeight, 0); }, 1000, StatusUnconfirmed, -1, 0},
        {"date lock ahead", [&]() -> const CWalletTx& { return locked(nStartTime + 3600, 7); }, 10, OpenByDate, -1, nStartTime + 3600},
        {"date lock passed", [&]() -> const CWalletTx& { return locked(nStartTime - 10, 7); }, 10, StatusUnconfirmed, -1, 0},
        {"future lock with final sequences", [&]() -> const CWalletTx& { return locked(nHeight + 5, nFinal); }, 10, StatusUnconfirmed, -1, 0},
        {"lock time 0 with a sequence that is not final", [&]() -> const CWalletTx& { return locked(0, 0); }, 10, StatusUnconfirmed, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the clock before the build fixes the time of receipt, and moving it afterwards
        // gives the transaction its age. The earlier cases leave the clock elsewhere.
        SetMockTime(nStartTime);
        const CWalletTx& wtx = c.build();
        SetMockTime(nStartTime + c.nLater);
        const RecordStatus status = Updated(wtx).status;
        EXPECT_EQ(status.status, c.state);
        EXPECT_EQ(status.depth, c.depth);
        EXPECT_EQ(status.open_for, c.open_for);
        // The cases place their transactions without raising the best height, which the expected
        // depths and locks rely on.
        EXPECT_EQ(status.cur_num_blocks, nHeight);
        // This flag needs a single block, unlike StatusConfirmed, which needs six.
        EXPECT_EQ(status.confirmed, c.depth >= 1);
        EXPECT_EQ(status.maturity, MaturityDone);
    }
}

TEST_F(TransactionRecordTest, MinedRowsMatureOrAreAtRiskOrRejected)
{
    const CScript own = NewScript();
    struct Case {
        const char* name;
        int nDepth;
        // The block never requested by a peer, read 121 s later.
        bool fUnrequested;
        bool fLeavesMainChain;
        RecordMaturity maturity;
        // Blocks left until the coins mature; 0 for mature and for rejected rows.
        int matures_in;
        bool confirmed;
    };
    // The count is 25 less the depth: 3 deep leaves 22, 24 deep leaves 1 and 25 deep leaves none.
    // Missing requests put only an immature row at risk; at 25 deep it is done all the same.
    const Case cases[] = {
        {"3 deep", 3, false, false, MaturityPending, 22, true},
        {"24 deep", 24, false, false, MaturityPending, 1, true},
        {"25 deep", 25, false, false, MaturityDone, 0, true},
        {"3 deep, its block never requested", 3, true, false, MaturityAtRisk, 22, true},
        {"25 deep, its block never requested", 25, true, false, MaturityDone, 0, true},
        {"3 deep, then off the main chain", 3, false, true, MaturityRejected, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMockTime(nStartTime);
        const CWalletTx& wtx = pchain->ReceiveCoinbase(own, 50 * COIN, c.nDepth);
        // Both parts are needed: no requests, and an age above 120 seconds.
        if (c.fUnrequested) {
            SetRequests(wtx, 0);
            SetMockTime(nStartTime + 121);
        }
        // The row is made while the block is still in the main chain, so a rejected status can
        // come only from updateStatus noticing the change.
        QList<TransactionRecord> recs = Decompose(wtx);
        ASSERT_EQ(recs.size(), 1);
        if (c.fLeavesMainChain)
            LeaveMainChain(c.nDepth);
        {
            LOCK2(cs_main, pwallet->cs_wallet);
            recs[0].updateStatus(wtx);
        }
        EXPECT_EQ(recs[0].status.maturity, c.maturity);
        EXPECT_EQ(recs[0].status.matures_in, c.matures_in);
        EXPECT_EQ(recs[0].status.confirmed, c.confirmed);
        // Offline takes precedence over depth, so the unrequested coinbase 25 deep is offline too.
        // The rejected one counts as unconfirmed.
        EXPECT_EQ(recs[0].status.status, c.fUnrequested ? StatusOffline : c.nDepth >= 6 ? StatusConfirmed : StatusUnconfirmed);
    }
}

TEST_F(TransactionRecordTest, SortKeysListRowsByHeightCoinbaseAfterOthersThenTimeAndRowRowsWithoutBlockLast)
{
    const CScript own = NewScript();
    // Added in this order, one second apart: the pool receipt and the
    // coinbase earliest, so that time cannot explain where they sort.
    std::vector<std::pair<std::string, const CWalletTx*> > vAdded;
    // The transaction is built before the call moves the clock, so the first is received at the
    // start time and the fifth four seconds later. Only its address is kept, which relies on the
    // wallet's entry staying in place.
    auto add = [&](const char* name, const CWalletTx& wtx) {
        vAdded.push_back(std::make_pair(name, &wtx));
        SetMockTime(GetTime() + 1);
    };
    add("pool", pchain->Receive(own, {COIN}, 0));
    add("coinbase 5 deep", pchain->ReceiveCoinbase(own, 50 * COIN, 5));
    add("receipt 5 deep", pchain->Receive(own, {COIN}, 5));
    add("two rows 5 deep", pchain->Receive(own, {COIN, 2 * COIN}, 5));
    add("receipt 10 deep", pchain->Receive(own, {COIN}, 10));

    std::vector<std::pair<std::string, std::string> > vKeys; // key, name
    for (const auto& added : vAdded) {
        QList<TransactionRecord> recs = Decompose(*added.second);
        LOCK2(cs_main, pwallet->cs_wallet);
        for (TransactionRecord& rec : recs) {
            rec.updateStatus(*added.second);
            // The name carries the row number, so that the two rows of one transaction can be told
            // apart in the sorted list.
            vKeys.push_back(std::make_pair(rec.status.sortKey, added.first + " #" + std::to_string(rec.idx)));
        }
    }
    // Pairs sort by key first; the name would matter only between equal keys.
    std::sort(vKeys.begin(), vKeys.end());
    std::vector<std::string> vOrder;
    for (const auto& key : vKeys)
        vOrder.push_back(key.second);
    // Everything 5 deep is at height 119 - 5 + 1 = 115. The coinbase was received before the other
    // two there, yet follows them, because its flag is compared before the time.
    EXPECT_EQ(vOrder, (std::vector<std::string>{"receipt 10 deep #0", "receipt 5 deep #0", "two rows 5 deep #0",
                                                "two rows 5 deep #1", "coinbase 5 deep #0", "pool #0"}));
    // The tip is at 119: 10 deep is height 110, received at the fifth second.
    EXPECT_EQ(vKeys.front().first, "0000000110-0-1600000004-000");
    // Without a block the height is the largest 32-bit int, which puts the row after every real
    // height. Fixed widths with leading zeros make the order of the strings match that of the
    // numbers.
    EXPECT_EQ(vKeys.back().first, "2147483647-0-1600000000-000");
}

TEST_F(TransactionRecordTest, StatusIsComputedOncePerBestHeight)
{
    const CWalletTx& wtx = pchain->Receive(NewScript(), {COIN}, 1);
    QList<TransactionRecord> recs = Decompose(wtx);
    ASSERT_EQ(recs.size(), 1);
    TransactionRecord& rec = recs[0];
    // -1 is no real height, so a new record needs its first update whatever the best block is.
    EXPECT_EQ(rec.status.cur_num_blocks, -1);
    EXPECT_TRUE(rec.statusUpdateNeeded());
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        rec.updateStatus(wtx);
    }
    // The best height has not moved since the update, so the status still holds.
    EXPECT_FALSE(rec.statusUpdateNeeded());
    EXPECT_EQ(rec.status.depth, 1);
    // One more block raises the best height from 119 to 120. That alone makes the status stale;
    // until updateStatus runs again the record keeps its old depth.
    pchain->chain.Extend(pchain->chain.Tip()->nTime + 60, pchain->chain.Tip()->nBits);
    EXPECT_TRUE(rec.statusUpdateNeeded());
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        rec.updateStatus(wtx);
    }
    EXPECT_EQ(rec.status.depth, 2);
    EXPECT_EQ(rec.status.cur_num_blocks, 120);
}

TEST_F(TransactionRecordTest, TxIdIsTheHashAndTheRowInAtLeastThreeDigits)
{
    // The time of 0 plays no part here, as the id is made of the hash and the row only.
    TransactionRecord rec(uint256("0x00000000000000000000000000000000000000000000000000000000000000ab"), 0);
    struct Case {
        int idx;
        const char* suffix;
    };
    // Three digits are a minimum, not a limit: 7 is padded to 007, while 1234 keeps all four.
    for (const Case& c : {Case{0, "-000"}, Case{7, "-007"}, Case{1234, "-1234"}}) {
        SCOPED_TRACE(c.idx);
        rec.idx = c.idx;
        // 62 zeros and "ab" make the full 64 digits of the hash, leading zeros included.
        EXPECT_EQ(rec.getTxID(), std::string(62, '0') + "ab" + c.suffix);
    }
}

} // namespace
