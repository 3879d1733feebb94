// The wallet's money: debits, credits and change of a transaction with their
// caches and range checks, the three balances, the sent and received split
// per destination and per account, the amounts per address, the groups of
// addresses spent together, and the address book.
#include "wallet/wallet.h"

#include "chain/main.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// EXPECT_TRUE does not stop the test: a script without a destination is recorded as a failure and
// the default-constructed value is still returned.
CDestination DestinationOf(const CScript& script)
{
    CDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return dest;
}

// Someone else's key.
CScript StrangerScript(unsigned char nSeed)
{
    // The seed itself becomes the key ID, so different seeds stand for different strangers and no
    // key has to be generated.
    CScript script;
    script.SetDestination(CKeyID(uint160(nSeed)));
    return script;
}

// A transaction with the given outputs, spending the outpoints; unsigned,
// since the sums read no signature.
CTransaction Paying(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    tx.vout = vout;
    return tx;
}

class BalancesTest : public WalletChainTest
{
protected:
    // Recorded in the wallet, in the pool or (nDepth -1) nowhere, or nDepth
    // deep in a block.
    CWalletTx& Record(const CTransaction& tx, int nDepth)
    {
        if (nDepth >= 1)
            return *pchain->Confirm({tx}, nDepth).front();
        if (nDepth == 0)
            TestWalletChain::AddToPool(tx);
        // Depths 0 and -1 both end here; the only difference between them is whether the
        // transaction was put in the pool first.
        EXPECT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), tx)));
        // The reference is to the wallet's own entry, not to the temporary passed to AddToWallet,
        // so fields a test sets on it, such as strFromAccount, are the ones the wallet reads.
        return pwallet->mapWallet[tx.GetHash()];
    }
};

} // namespace

// Builds one transaction for each state a coin can be in, checks every amount per transaction, and
// then checks that the three wallet balances are the matching sums. The last part depends on the
// caches that the table loop has filled.
TEST_F(BalancesTest, AmountsOfMatureImmatureAndUntrustedCoinsAndTheThreeBalances)
{
    const CScript script = NewScript();
    const CScript scriptChange = NewScript();
    const CScript scriptStranger = StrangerScript(1);

    // The two coinbases lie on either side of maturity: the one made with 30 counts as spendable,
    // the one made with 5 does not.
    CWalletTx& wtxMature = pchain->ReceiveCoinbase(script, 10 * WHOLE_UNIT, 30);
    CWalletTx& wtxImmature = pchain->ReceiveCoinbase(script, 20 * WHOLE_UNIT, 5);
    CWalletTx& wtxConfirmed = pchain->Receive(script, {3 * WHOLE_UNIT, 4 * WHOLE_UNIT}, 1);
    CWalletTx& wtxUntrusted = pchain->Receive(script, {2 * WHOLE_UNIT}, 0);
    CWalletTx& wtxNowhere = pchain->Receive(script, {WHOLE_UNIT}, -1);
    // An own spend of the 4 QMR output in the pool: 1 to someone, 2.5 back
    // as change, 0.5 fee.
    CWalletTx& wtxSpend = Record(Paying({COutPoint(wtxConfirmed.GetHash(), 1)},
                                        {CTxOut(WHOLE_UNIT, scriptStranger), CTxOut(250000000, scriptChange)}),
                                 0);
    // The parent is attached by hand. The table expects this spend to count as confirmed although
    // it is only in the pool, unlike the stranger's payment there.
    wtxSpend.vtxSupporting = {wtxConfirmed};
    // Paid to someone else only.
    CWalletTx& wtxForeign = Record(Paying({COutPoint(uint256(0xf0), 0)}, {CTxOut(WHOLE_UNIT, scriptStranger)}), 2);

    struct Case {
        const char* name;
        // A reference, so the loop questions the wallet's own entries and fills their caches; the
        // checks after MarkSpent and the label need those cached values.
        const CWalletTx& wtx;
        int64 nDebit;
        int64 nCredit;
        int64 nImmature;
        int64 nAvailable;
        int64 nChange;
        bool fConfirmed;
    };
    // No address is labelled yet, so every own output counts as change, even in a payment received
    // from someone else. That is why the change column equals the credit, except for the immature
    // coinbase, whose credit is held at 0 while its change is 20. The confirmed row keeps its full
    // credit of 3 + 4 = 7 after the 4 is spent; only its available amount drops to 3.
    const std::vector<Case> cases = {
        {"mature coinbase", wtxMature, 0, 10 * WHOLE_UNIT, 0, 10 * WHOLE_UNIT, 10 * WHOLE_UNIT, true},
        {"immature coinbase", wtxImmature, 0, 0, 20 * WHOLE_UNIT, 0, 20 * WHOLE_UNIT, true},
        {"confirmed, one output spent", wtxConfirmed, 0, 7 * WHOLE_UNIT, 0, 3 * WHOLE_UNIT, 7 * WHOLE_UNIT, true},
        {"someone's, in the pool", wtxUntrusted, 0, 2 * WHOLE_UNIT, 0, 2 * WHOLE_UNIT, 2 * WHOLE_UNIT, false},
        {"in neither a block nor the pool", wtxNowhere, 0, WHOLE_UNIT, 0, WHOLE_UNIT, WHOLE_UNIT, false},
        {"own spend in the pool", wtxSpend, 4 * WHOLE_UNIT, 250000000, 0, 250000000, 250000000, true},
        {"paying someone else", wtxForeign, 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wtx.GetDebit(), c.nDebit);
        EXPECT_EQ(c.wtx.GetCredit(), c.nCredit);
        EXPECT_EQ(c.wtx.GetImmatureCredit(), c.nImmature);
        EXPECT_EQ(c.wtx.GetAvailableCredit(), c.nAvailable);
        EXPECT_EQ(c.wtx.GetChange(), c.nChange);
        // Own inputs are taken to be the same thing as a debit above zero, which only the own
        // spend in the pool has.
        EXPECT_EQ(c.wtx.HasOwnInputs(), c.nDebit > 0);
        EXPECT_EQ(c.wtx.IsConfirmed(), c.fConfirmed);
    }
    // 10 from the mature coinbase, 3 from the unspent output and 2.5 of change give 15.5. The
    // unconfirmed 3 are the 2 in the pool plus the 1 recorded nowhere.
    EXPECT_EQ(pwallet->GetBalance(), 10 * WHOLE_UNIT + 3 * WHOLE_UNIT + 250000000);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 3 * WHOLE_UNIT);
    EXPECT_EQ(pwallet->GetImmatureBalance(), 20 * WHOLE_UNIT);

    // A spend clears only the available amount; a label changes the change
    // only once the caches are dropped.
    wtxMature.MarkSpent(0);
    ASSERT_TRUE(pwallet->SetAddressBookName(DestinationOf(scriptChange), "savings"));
    EXPECT_EQ(wtxMature.GetAvailableCredit(), 0);
    EXPECT_EQ(wtxMature.GetCredit(), 10 * WHOLE_UNIT);
    EXPECT_EQ(wtxSpend.GetChange(), 250000000);
    pwallet->MarkDirty();
    // Recomputed after MarkDirty, the output pays a labelled address and so is no longer change.
    EXPECT_EQ(wtxSpend.GetChange(), 0);
    // Marking the 10 as spent takes the balance from 15.5 to 5.5. The label moves no money: the
    // 2.5 still counts although it has stopped being change.
    EXPECT_EQ(pwallet->GetBalance(), 3 * WHOLE_UNIT + 250000000);
    // The immature credit stays cached through MarkDirty.
    EXPECT_TRUE(wtxImmature.fImmatureKnown);
}

// Asks one amount of a fresh transaction per row and compares the text of what it throws. The
// final row expects an empty text, so a value of exactly MAX_AMOUNT must pass.
TEST_F(BalancesTest, ValuesAndSumsOutsideTheMoneyRangeThrowTheirTexts)
{
    const CScript script = NewScript();
    // Each output is within the range by itself, so only a transaction that spends both pushes the
    // debit over it.
    CWalletTx& wtxBig = pchain->Receive(script, {MAX_AMOUNT, MAX_AMOUNT}, 2);
    struct Case {
        const char* name;
        std::vector<int64> vValues;
        // Which amount to ask of a transaction with those outputs to the
        // wallet, spending both outputs of wtxBig when fSpendBig.
        std::function<int64(const CWalletTx&)> ask;
        bool fSpendBig;
        const char* pszText;
    };
    // The prefix of the text tells which check fired. For the available credit, a single bad
    // output is caught by the wallet's GetCredit, while MAX_AMOUNT + 1 reached by adding two valid
    // outputs is caught by the transaction's own sum and names GetAvailableCredit.
    const std::vector<Case> cases = {
        {"credit of an output of -1", {-1}, [](const CWalletTx& w) { return w.GetCredit(); }, false,
         "CWallet::GetCredit() : value out of range"},
        {"credit of an output above the range", {MAX_AMOUNT + 1}, [](const CWalletTx& w) { return w.GetCredit(); },
         false, "CWallet::GetCredit() : value out of range"},
        {"credit summing above the range", {MAX_AMOUNT, 1}, [](const CWalletTx& w) { return w.GetCredit(); },
         false, "CWallet::GetCredit() : value out of range"},
        {"available credit of an output of -1", {-1},
         [](const CWalletTx& w) { return w.GetAvailableCredit(); }, false,
         "CWallet::GetCredit() : value out of range"},
        {"available credit summing above the range", {MAX_AMOUNT, 1},
         [](const CWalletTx& w) { return w.GetAvailableCredit(); }, false,
         "CWalletTx::GetAvailableCredit() : value out of range"},
        {"change of an output of -1", {-1}, [](const CWalletTx& w) { return w.GetChange(); }, false,
         "CWallet::GetChange() : value out of range"},
        {"debit summing above the range", {1}, [](const CWalletTx& w) { return w.GetDebit(); }, true,
         "CWallet::GetDebit() : value out of range"},
        {"values in range", {MAX_AMOUNT}, [](const CWalletTx& w) { return w.GetCredit(); }, false, ""},
    };
    uint64 nSeed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row spends 0xabc1, the next 0xabc2 and so on. Rows with equal outputs, such as
        // the two with {MAX_AMOUNT, 1}, would otherwise be the same transaction with the same
        // hash.
        std::vector<COutPoint> vPrevouts = {COutPoint(uint256(0xabc0 + ++nSeed), 0)};
        if (c.fSpendBig)
            vPrevouts = {COutPoint(wtxBig.GetHash(), 0), COutPoint(wtxBig.GetHash(), 1)};
        std::vector<CTxOut> vout;
        for (int64 nValue : c.vValues)
            vout.push_back(CTxOut(nValue, script));
        // The transaction knows its wallet but is not added to it, so the out-of-range amounts of
        // one row cannot affect the next.
        CWalletTx wtx(pwallet.get(), Paying(vPrevouts, vout));
        EXPECT_EQ(ThrownText([&] { c.ask(wtx); }), c.pszText);
    }
}

// One payment carries the four kinds of output: a stranger's, an own labelled one, own unlabelled
// change, and one without a destination. The labelled one has to appear as both sent and received,
// the change in neither list.
TEST_F(BalancesTest, SentAndReceivedListsLeaveChangeOutAndShowLabelledOwnAddressesInBoth)
{
    const CScript scriptLabelled = NewScript();
    const CScript scriptChange = NewScript();
    const CScript scriptStranger = StrangerScript(2);
    // A bare OP_TRUE pays no address, which leads to the CNoDestination entry and the log line
    // checked below.
    const CScript scriptOdd = CScript() << OP_TRUE;
    ASSERT_TRUE(pwallet->SetAddressBookName(DestinationOf(scriptLabelled), "rent"));
    CWalletTx& wtxCoin = pchain->Receive(NewScript(), {10 * WHOLE_UNIT}, 6);

    CWalletTx& wtxPayment = Record(Paying({COutPoint(wtxCoin.GetHash(), 0)},
                                          {CTxOut(WHOLE_UNIT, scriptStranger), CTxOut(2 * WHOLE_UNIT, scriptLabelled),
                                           CTxOut(3 * WHOLE_UNIT, scriptChange), CTxOut(4000, scriptOdd)}),
                                   0);
    wtxPayment.strFromAccount = "bob";

    std::list<DestinationAmount> listReceived, listSent;
    int64 nFee = 0;
    std::string strSentAccount;
    // Must be constructed before GetAmounts runs, since it returns only what the log gains
    // afterwards.
    DebugLogTail log;
    wtxPayment.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    // The fee is the debit less all outputs, including the change that the lists omit: 10 - (1 + 2
    // + 3) units, less 4000, is 399996000.
    EXPECT_EQ(nFee, 10 * WHOLE_UNIT - 6 * WHOLE_UNIT - 4000);
    EXPECT_EQ(strSentAccount, "bob");
    // Comparing std::list values is sensitive to order, so this also fixes that the entries follow
    // the order of the outputs.
    EXPECT_EQ(listSent, (std::list<DestinationAmount>{{DestinationOf(scriptStranger), WHOLE_UNIT},
                                                       {DestinationOf(scriptLabelled), 2 * WHOLE_UNIT},
                                                       {CNoDestination(), 4000}}));
    EXPECT_EQ(listReceived, (std::list<DestinationAmount>{{DestinationOf(scriptLabelled), 2 * WHOLE_UNIT}}));
    EXPECT_NE(log.Read().find("CWalletTx::GetAmounts: Unknown transaction type found, txid " +
                              wtxPayment.GetHash().GetHex() + "\n"),
              std::string::npos);

    // Labelled, the change address is change no longer.
    ASSERT_TRUE(pwallet->SetAddressBookName(DestinationOf(scriptChange), ""));
    // The same lists are passed again without being cleared. Four sent entries, not seven, show
    // that GetAmounts empties them itself. The label set just before is an empty string, so having
    // an entry in the address book is what counts, not its text.
    wtxPayment.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    EXPECT_EQ(listSent.size(), 4u);
    EXPECT_EQ(listReceived, (std::list<DestinationAmount>{{DestinationOf(scriptLabelled), 2 * WHOLE_UNIT},
                                                           {DestinationOf(scriptChange), 3 * WHOLE_UNIT}}));

    // A received payment lists only what it gives the wallet, with no fee.
    CWalletTx& wtxIncoming = Record(
        Paying({COutPoint(uint256(0xbee), 0)}, {CTxOut(WHOLE_UNIT, scriptStranger), CTxOut(5000, scriptChange)}), 1);
    // The spent outpoint is not the wallet's, so there is no debit: no fee is worked out, and the
    // stranger's output is left out of both lists. The change address still has its label from the
    // step above.
    wtxIncoming.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    EXPECT_EQ(nFee, 0);
    EXPECT_TRUE(listSent.empty());
    EXPECT_EQ(listReceived, (std::list<DestinationAmount>{{DestinationOf(scriptChange), 5000}}));
}

// Two rules meet here: sent amounts and the fee go to the account named in strFromAccount, while
// received amounts go by the label of the receiving address.
TEST_F(BalancesTest, AccountAmountsCountLabelsOfTheAccountAndUnlabelledOnesForTheDefault)
{
    const CScript scriptBob = NewScript();
    const CScript scriptAlice = NewScript();
    const CScript scriptUnlabelled = NewScript();
    ASSERT_TRUE(pwallet->SetAddressBookName(DestinationOf(scriptBob), "bob"));
    ASSERT_TRUE(pwallet->SetAddressBookName(DestinationOf(scriptAlice), "alice"));
    CWalletTx& wtxCoin = pchain->Receive(NewScript(), {10 * WHOLE_UNIT}, 6);
    CWalletTx& wtxPayment = Record(Paying({COutPoint(wtxCoin.GetHash(), 0)},
                                          {CTxOut(WHOLE_UNIT, StrangerScript(3)), CTxOut(2 * WHOLE_UNIT, scriptBob)}),
                                   0);
    // Makes "bob" the paying account, so the same payment yields 3 sent and a fee of 7 when asked
    // for "bob", and nothing when asked for the default account.
    wtxPayment.strFromAccount = "bob";
    CWalletTx& wtxIncoming = Record(Paying({COutPoint(uint256(0xbef), 0)},
                                           {CTxOut(3 * WHOLE_UNIT, scriptAlice), CTxOut(4 * WHOLE_UNIT, scriptBob),
                                            CTxOut(5 * WHOLE_UNIT, scriptUnlabelled)}),
                                    2);

    // The incoming transaction pays 3 to alice, 4 to bob and 5 to an unlabelled address. The
    // default account gets just the 5, and "carol", a name no address bears, gets 0 and not an
    // error.
    struct Case {
        const char* name;
        const CWalletTx& wtx;
        std::string strAccount;
        int64 nReceived;
        int64 nSent;
        int64 nFee;
    };
    // The payment: 3 sent (1 to someone, 2 to bob's own address), 7 fee.
    const std::vector<Case> cases = {
        {"payment, its account", wtxPayment, "bob", 2 * WHOLE_UNIT, 3 * WHOLE_UNIT, 7 * WHOLE_UNIT},
        {"payment, the default account", wtxPayment, "", 0, 0, 0},
        {"incoming, a named account", wtxIncoming, "alice", 3 * WHOLE_UNIT, 0, 0},
        {"incoming, the default account", wtxIncoming, "", 5 * WHOLE_UNIT, 0, 0},
        {"incoming, an account without addresses", wtxIncoming, "carol", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 makes the expected zeros meaningful: the call has to write all three
        // results even when the account has no part in the transaction.
        int64 nReceived = -1, nSent = -1, nFee = -1;
        c.wtx.GetAccountAmounts(c.strAccount, nReceived, nSent, nFee);
        EXPECT_EQ(nReceived, c.nReceived);
        EXPECT_EQ(nSent, c.nSent);
        EXPECT_EQ(nFee, c.nFee);
    }
}

// Sets up destinations that must be listed next to ones that must not: a payment still in the pool
// and a coinbase too young to spend are both left out, whatever their amounts.
TEST_F(BalancesTest, AddressBalancesListEveryTrustedOwnDestinationSpentOnesAtZero)
{
    const CScript scriptA = NewScript();
    const CScript scriptSpent = NewScript();
    const CScript scriptUntrusted = NewScript();
    const CScript scriptImmature = NewScript();
    const CScript scriptChange = NewScript();
    CWalletTx& wtxA = pchain->Receive(scriptA, {WHOLE_UNIT, 2 * WHOLE_UNIT}, 3);
    CWalletTx& wtxSpent = pchain->Receive(scriptSpent, {5 * WHOLE_UNIT}, 3);
    pchain->Receive(scriptUntrusted, {WHOLE_UNIT}, 0);
    pchain->ReceiveCoinbase(scriptImmature, 10 * WHOLE_UNIT, 10);
    // Index 1 is the output of 2, so the address keeps the 1 from output 0.
    wtxA.MarkSpent(1);
    // An own spend in the pool, trusted, with change.
    CWalletTx& wtxSpend = Record(
        Paying({COutPoint(wtxSpent.GetHash(), 0)}, {CTxOut(3 * WHOLE_UNIT, scriptChange), CTxOut(WHOLE_UNIT, StrangerScript(4))}),
        0);
    // As with the pool spend in the first test, the parent is attached so that this transaction
    // and its change of 3 are expected to count as trusted.
    wtxSpend.vtxSupporting = {wtxSpent};

    // The whole map is compared, so an extra destination fails as well as a wrong amount. The
    // spent address stays listed at 0: its transaction is still trusted, only its single output of
    // 5 is used up.
    const std::map<CDestination, int64> mapExpected = {
        {DestinationOf(scriptA), WHOLE_UNIT},
        {DestinationOf(scriptSpent), 0},
        {DestinationOf(scriptChange), 3 * WHOLE_UNIT},
    };
    EXPECT_EQ(pwallet->GetAddressBalances(), mapExpected);
}

// Grows the groups in steps, checking after each one: first separate receipts, then a joint spend
// with change, then a spend that links the change to another address.
TEST_F(BalancesTest, AddressesSpentTogetherMergeWithTheirChangeTransitively)
{
    std::vector<CScript> vScripts;
    std::vector<CDestination> vDest;
    // 4 is kept unused and unlabelled so that it can serve as the change address later.
    for (int i = 0; i < 6; i++) {
        vScripts.push_back(NewScript());
        vDest.push_back(DestinationOf(vScripts.back()));
    }
    // 0..3 receive on their own, 5 holds a label.
    std::vector<CWalletTx*> vCoins;
    for (int i = 0; i < 4; i++)
        vCoins.push_back(&pchain->Receive(vScripts[i], {WHOLE_UNIT}, 2));
    ASSERT_TRUE(pwallet->SetAddressBookName(vDest[5], "shop"));
    typedef std::set<std::set<CDestination> > Groups;
    // 4 and 5 are missing because neither has received anything yet; the label on 5 does not by
    // itself give it a group.
    EXPECT_EQ(pwallet->GetAddressGroupings(), (Groups{{vDest[0]}, {vDest[1]}, {vDest[2]}, {vDest[3]}}));

    // 0 and 1 spent together, change to 4, a payment to the labelled 5 that
    // is no change.
    CWalletTx& wtxJoint = Record(Paying({COutPoint(vCoins[0]->GetHash(), 0), COutPoint(vCoins[1]->GetHash(), 0)},
                                        {CTxOut(WHOLE_UNIT / 2, vScripts[4]), CTxOut(WHOLE_UNIT, vScripts[5])}),
                                 1);
    // Spending 0 and 1 as inputs of one transaction ties them together, and the unlabelled output
    // adds 4. 5 now has a coin and is listed, but its label keeps it in a group of its own.
    EXPECT_EQ(pwallet->GetAddressGroupings(),
              (Groups{{vDest[0], vDest[1], vDest[4]}, {vDest[2]}, {vDest[3]}, {vDest[5]}}));

    // 4's change spent with 2 joins 2 to the group; 3 stays alone.
    Record(Paying({COutPoint(vCoins[2]->GetHash(), 0), COutPoint(wtxJoint.GetHash(), 0)},
                  {CTxOut(WHOLE_UNIT, StrangerScript(5))}),
           1);
    // The second spend names only 2 and 4 as inputs, yet 0 and 1 come along, since 4 was already
    // grouped with them. The stranger's output adds no group.
    EXPECT_EQ(pwallet->GetAddressGroupings(),
              (Groups{{vDest[0], vDest[1], vDest[2], vDest[4]}, {vDest[3]}, {vDest[5]}}));
}

// Follows each address book change through three places: the signal, the name record in the wallet
// file and the map in memory.
TEST_F(BalancesTest, AddressBookChangesSignalAndWriteTheirNameRecords)
{
    const CDestination destOwn = DestinationOf(NewScript());
    const CDestination destOther = DestinationOf(StrangerScript(6));
    struct Signal {
        CDestination dest;
        std::string strLabel;
        bool fMine;
        ChangeType status;
    };
    std::vector<Signal> vSignals;
    // Declared after vSignals, so it is destroyed first and the slot cannot run once the vector it
    // appends to is gone.
    boost::signals2::scoped_connection conn = pwallet->NotifyAddressBookChanged.connect(
        [&](CWallet*, const CDestination& dest, const std::string& strLabel, bool fMine, ChangeType status) {
            vSignals.push_back(Signal{dest, strLabel, fMine, status});
        });
    // Opens the wallet file anew on each call, so it reports what was really written and not what
    // mapAddressBook holds. An address without a record is simply absent from the result.
    auto Names = [&] {
        std::map<std::string, std::string> mapNames;
        CWalletDB walletdb(strFile, "r");
        for (const CDestination& dest : {destOwn, destOther}) {
            const std::string strAddress = CVantrelAddress(dest).ToString();
            std::string strLabel;
            if (walletdb.Read(std::make_pair(std::string("name"), strAddress), strLabel))
                mapNames[strAddress] = strLabel;
        }
        return mapNames;
    };

    EXPECT_TRUE(pwallet->SetAddressBookName(destOwn, "mine"));
    EXPECT_TRUE(pwallet->SetAddressBookName(destOther, "shop"));
    EXPECT_TRUE(pwallet->SetAddressBookName(destOther, "grocer"));
    // The second name for destOther replaced the first: one record per address, with the latest
    // label.
    EXPECT_EQ(Names(), (std::map<std::string, std::string>{{CVantrelAddress(destOwn).ToString(), "mine"},
                                                            {CVantrelAddress(destOther).ToString(), "grocer"}}));
    EXPECT_TRUE(pwallet->DelAddressBookName(destOther));
    // Deleting an entry that is already gone still succeeds and still signals, which is why
    // CT_DELETED appears twice in the expected list.
    EXPECT_TRUE(pwallet->DelAddressBookName(destOther));
    EXPECT_EQ(Names(), (std::map<std::string, std::string>{{CVantrelAddress(destOwn).ToString(), "mine"}}));
    EXPECT_EQ(pwallet->mapAddressBook, (std::map<CDestination, std::string>{{destOwn, "mine"}}));

    const std::vector<std::tuple<CDestination, std::string, bool, ChangeType> > vExpected = {
        {destOwn, "mine", true, CT_NEW},        {destOther, "shop", false, CT_NEW},
        {destOther, "grocer", false, CT_UPDATED}, {destOther, "", false, CT_DELETED},
        {destOther, "", false, CT_DELETED},
    };
    // ASSERT, because the loop indexes both vectors by the same i and would read past the shorter
    // one if the sizes differed.
    ASSERT_EQ(vSignals.size(), vExpected.size());
    for (size_t i = 0; i < vSignals.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(vSignals[i].dest == std::get<0>(vExpected[i]));
        EXPECT_EQ(vSignals[i].strLabel, std::get<1>(vExpected[i]));
        EXPECT_EQ(vSignals[i].fMine, std::get<2>(vExpected[i]));
        EXPECT_EQ(vSignals[i].status, std::get<3>(vExpected[i]));
    }

    // Without a file the book changes and signals, but reports false.
    CWallet walletNoFile;
    EXPECT_FALSE(walletNoFile.SetAddressBookName(destOther, "x"));
    // The false result speaks only of the missing record: the label is in the map all the same,
    // and the failed deletion below empties it again.
    EXPECT_EQ(walletNoFile.mapAddressBook.count(destOther), 1u);
    EXPECT_FALSE(walletNoFile.DelAddressBookName(destOther));
    EXPECT_TRUE(walletNoFile.mapAddressBook.empty());
}
