// The details text, read by its fragments: status phrases, counterparties
// and their labels, the amount lines of receipts, payments, payments to
// oneself, mixed and mined transactions, notes, and the debug section.
#include "qt/transactiondesc.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "qt/guiutil.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/qt/kit.h"
#include "test/qt/wallettx.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const int64 COIN = WHOLE_UNIT;
// Lets the cases write fractions in whole numbers: 150 * CENT is 1.50 and 190 * CENT is 1.90.
const int64 CENT = WHOLE_UNIT / 100;

class TransactionDescTest : public HistoryWalletTest
{
protected:
    // Holds cs_main for the whole rendering, so callers must not rely on a lock of their own. The
    // result is a plain string that stays usable after the lock is released.
    std::string Html(CWalletTx& wtx)
    {
        LOCK(cs_main);
        return TransactionDesc::toHTML(pwallet.get(), wtx).toStdString();
    }

    // Gives one line in the exact form the details use. Joining two results with + therefore
    // checks that the lines follow each other directly, not just that both occur.
    std::string Labelled(const std::string& strLabel, const std::string& strValue)
    {
        return "<b>" + strLabel + ":</b> " + strValue + "<br>";
    }
};

TEST_F(TransactionDescTest, TextNamesTheCounterpartiesAmountsAndNotes)
{
    const CScript own1 = NewScript();
    const CScript own2 = NewScript();
    const CScript ownEmpty = NewScript();
    const CScript ownMarkup = NewScript();
    const CScript ownNamed = NewScript();
    Label(own1, "mine");
    // An empty label still puts the address in the book, which differs from own2, which gets no
    // entry. The text then says "own address" without a label part.
    Label(ownEmpty, "");
    Label(ownMarkup, "a<b");
    Label(ownNamed, "named");
    Label(ForeignScript(1), "Carol");
    // Output 0 is worth 5 and output 1 is worth 3. Several cases spend the same output, each in a
    // transaction of its own whose text is read separately.
    CWalletTx& coins = pchain->Receive(own1, {5 * COIN, 3 * COIN}, 20);
    const COutPoint five(coins.GetHash(), 0);
    const COutPoint three(coins.GetHash(), 1);
    const std::string strAddr1 = ForeignAddress(1);
    const std::string strAddr2 = ForeignAddress(2);

    // The transaction is built only when its case runs. Each string in vPresent must occur exactly
    // once in the text, and no string in vAbsent may occur.
    struct Case {
        const char* name;
        std::function<CWalletTx&()> build;
        std::vector<std::string> vPresent;
        std::vector<std::string> vAbsent;
    };
    // The written return type keeps the reference to the wallet's entry. A deduced one would give
    // a copy, and notes must be set on the entry itself.
    auto payment = [&](const std::vector<COutPoint>& vin, const std::vector<CTxOut>& vout) -> CWalletTx& {
        return AddUnconfirmed(*pwallet, Payment(vin, vout));
    };
    // In the payment to oneself, 3.00 goes in and 1.00 + 1.50 comes back, so the fee is 0.50. The
    // labelled output counts as the payment, shown as both debit and credit, and the unlabelled
    // own2 as change with no line. The net is just the fee.
    const Case cases[] = {
        {"receipt on an own address with an empty label",
         [&]() -> CWalletTx& { return pchain->Receive(ownEmpty, {COIN}, 3); },
         {Labelled("From", "unknown") + Labelled("To", AddressOf(ownEmpty) + " (own address)"),
          Labelled("Credit", "1.00 QMR"), Labelled("Net amount", "+1.00 QMR")},
         {"Debit", "Transaction fee", "Source"}},
        {"receipt on an own address whose label is markup",
         [&]() -> CWalletTx& { return pchain->Receive(ownMarkup, {COIN}, 3); },
         {Labelled("To", AddressOf(ownMarkup) + " (own address, label: a&lt;b)")},
         {"label: a<b"}},
        {"receipt whose first own output is not in the book",
         [&]() -> CWalletTx& {
             // The two own outputs add up to 1.00 + 2.00 = 3.00 in one Credit line. The label on
             // the second output brings no To line, since the first one has no entry in the book.
             return payment({ForeignOutPoint()}, {CTxOut(COIN, own2), CTxOut(2 * COIN, ownNamed)});
         },
         {Labelled("Credit", "3.00 QMR")},
         {"unknown", "own address", "<b>To:</b>"}},
        {"receipt with a from note",
         [&]() -> CWalletTx& {
             CWalletTx& wtx = pchain->Receive(ownNamed, {COIN}, 3);
             // A from note takes the place of the counterparty lines: the own address is not shown
             // although it has a label. The note is foreign text, so its markup must come out
             // escaped.
             wtx.mapNotes["from"] = "<x> & y";
             return wtx;
         },
         {Labelled("From", "&lt;x&gt; &amp; y")},
         {"own address", "<x>"}},
        {"payment to oneself",
         [&]() -> CWalletTx& { return payment({three}, {CTxOut(COIN, ownNamed), CTxOut(150 * CENT, own2)}); },
         {Labelled("Debit", "-1.00 QMR") + Labelled("Credit", "1.00 QMR") + Labelled("Transaction fee", "-0.50 QMR") +
          Labelled("Net amount", "-0.50 QMR")},
         {"<b>To:</b>", "<b>From:</b>"}},
        {"payment with a to note naming a labelled address",
         [&]() -> CWalletTx& {
             // 5.00 goes in and 1.00 + 2.00 + 1.90 comes out, which leaves a fee of 0.10. The net
             // amount is -(1.00 + 2.00 + 0.10) = -3.10, with the change left out.
             CWalletTx& wtx = payment({five}, {CTxOut(COIN, ForeignScript(1)), CTxOut(2 * COIN, ForeignScript(2)),
                                               CTxOut(190 * CENT, own2)});
             // The note is looked up in the address book, so the label appears before the address.
             // One To line then stands for the whole payment, and the second address is not named.
             wtx.mapNotes["to"] = strAddr1;
             return wtx;
         },
         {Labelled("To", "Carol " + strAddr1) + Labelled("Debit", "-1.00 QMR") + Labelled("Debit", "-2.00 QMR") +
          Labelled("Transaction fee", "-0.10 QMR") + Labelled("Net amount", "-3.10 QMR")},
         {strAddr2}},
        {"payment without a note: a To line before each foreign output's Debit line",
         [&]() -> CWalletTx& {
             // The fee is 5.00 - (1.00 + 2.00 + 1.80) = 0.20. The change of 1.80 gives no Credit
             // line.
             return payment({five}, {CTxOut(COIN, ForeignScript(1)), CTxOut(2 * COIN, ForeignScript(2)),
                                     CTxOut(180 * CENT, own2)});
         },
         {Labelled("To", "Carol " + strAddr1) + Labelled("Debit", "-1.00 QMR") + Labelled("To", strAddr2) +
          Labelled("Debit", "-2.00 QMR") + Labelled("Transaction fee", "-0.20 QMR")},
         {"Credit"}},
        {"mixed inputs",
         [&]() -> CWalletTx& {
             // With a foreign input there is no fee line and no To line. Only the wallet's own
             // share is listed: 5.00 out and 0.50 in, a net of -4.50. The foreign output of 4.00
             // does not show.
             return payment({five, ForeignOutPoint()}, {CTxOut(4 * COIN, ForeignScript(1)), CTxOut(50 * CENT, own2)});
         },
         {Labelled("Debit", "-5.00 QMR") + Labelled("Credit", "0.50 QMR") + Labelled("Net amount", "-4.50 QMR")},
         {"Transaction fee", "<b>To:</b>"}},
        {"immature coinbase in the main chain",
         [&]() -> CWalletTx& { return pchain->ReceiveCoinbase(own2, 50 * COIN, 3); },
         {Labelled("Source", "Generated"), Labelled("Credit", "50.00 QMR (matures in 22 more block(s))"),
          Labelled("Net amount", "0.00 QMR"),
          "<br>Generated coins must mature 120 blocks before they can be spent. When you generated this block, it was "
          "broadcast to the network to be added to the block chain. If it fails to get into the chain, its state will "
          "change to \"not accepted\" and it won't be spendable. This may occasionally happen if another node "
          "generates a block within a few seconds of yours.<br>"},
         {"<b>From:</b>"}},
        {"immature coinbase off the main chain",
         [&]() -> CWalletTx& {
             CWalletTx& wtx = pchain->ReceiveCoinbase(own2, 50 * COIN, 4);
             // The depth must be the one the coinbase was received at, so that its own block is
             // the one that leaves. The credit then reads as not accepted instead of counting down
             // to maturity.
             LeaveMainChain(4);
             return wtx;
         },
         {Labelled("Credit", "(not accepted)")},
         {"matures in"}},
        {"notes of several lines, escaped",
         [&]() -> CWalletTx& {
             // The text is escaped before line breaks become tags; the other way round the added
             // <br> would be escaped too. The newline itself stays after the tag.
             CWalletTx& wtx = pchain->Receive(own2, {COIN}, 3);
             wtx.mapNotes["message"] = "a<b\nline two";
             wtx.mapNotes["comment"] = "paid & done";
             return wtx;
         },
         {"<br><b>Message:</b><br>a&lt;b<br>\nline two<br><br><b>Comment:</b><br>paid &amp; done<br>"},
         {"a<b\nline two", "paid & done"}},
        {"empty notes count as absent",
         [&]() -> CWalletTx& {
             // The address is one from the book, because the From line with "unknown" appears only
             // for such a receipt. The empty note must not replace it.
             CWalletTx& wtx = pchain->Receive(ownEmpty, {COIN}, 3);
             wtx.mapNotes["from"] = "";
             wtx.mapNotes["message"] = "";
             return wtx;
         },
         {Labelled("From", "unknown")},
         {"Message"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx& wtx = c.build();
        const std::string strHtml = Html(wtx);
        // Searching backwards from position 0 can match only at position 0, so this tests how the
        // text begins.
        EXPECT_EQ(strHtml.rfind("<html><font face='verdana, arial, helvetica, sans-serif'><b>Status:</b> ", 0), 0u);
        // 14 is the length of "</font></html>".
        EXPECT_EQ(strHtml.substr(strHtml.size() - 14), "</font></html>");
        EXPECT_EQ((int)CountOf(strHtml, Labelled("Transaction ID", wtx.GetHash().GetHex())), 1);
        // Counting, rather than searching, also catches a line that is printed twice.
        for (const std::string& strPart : c.vPresent)
            EXPECT_EQ((int)CountOf(strHtml, strPart), 1) << strPart << "\nin " << strHtml;
        for (const std::string& strPart : c.vAbsent)
            EXPECT_EQ((int)CountOf(strHtml, strPart), 0) << strPart << "\nin " << strHtml;
    }
}

TEST_F(TransactionDescTest, StatusPhraseFollowsLockTimeDepthAndRequests)
{
    const CScript own = NewScript();
    // Four equal coins, one for each of the own payments below, so that no two of them spend the
    // same output.
    CWalletTx& coins = pchain->Receive(own, {5 * COIN, 5 * COIN, 5 * COIN, 5 * COIN}, 20);
    const int nHeight = nBestHeight;
    struct Case {
        const char* name;
        std::function<CWalletTx&()> build;
        // Seconds the clock moves on between building the transaction and reading its text.
        int64 nLater;
        std::string strStatus;
    };
    // Spends coin n to a foreign address, nDepth blocks deep or, for 0, outside the chain. The
    // request count decides the broadcast part of the phrase and is set last, on the wallet's own
    // entry.
    auto own_payment = [&](unsigned int n, int nDepth, int nRequests) -> CWalletTx& {
        const CTransaction tx = Payment({COutPoint(coins.GetHash(), n)}, {CTxOut(COIN, ForeignScript(1))});
        CWalletTx* pwtx = nDepth > 0 ? pchain->Confirm({tx}, nDepth).front() : &AddUnconfirmed(*pwallet, tx);
        SetRequests(*pwtx, nRequests);
        return *pwtx;
    };
    // The sequence of 0 keeps the lock time in force; with a final sequence the lock would be
    // ignored.
    auto locked = [&](unsigned int nLockTime) -> CWalletTx& {
        return AddUnconfirmed(*pwallet, Payment({ForeignOutPoint()}, {CTxOut(COIN, own)}, nLockTime, 0));
    };
    // The offline phrase needs zero requests and an age above 120 seconds: 121 gives it, 120 does
    // not, and being 10 deep does not prevent it. Depth 6 reads as confirmations, depth 2 as
    // unconfirmed. Receipts have no broadcast part.
    const Case cases[] = {
        {"height lock 5 ahead", [&]() -> CWalletTx& { return locked(nHeight + 5); }, 0, "Open for 5 more block(s)"},
        {"date lock", [&]() -> CWalletTx& { return locked(nStartTime + 7200); }, 0,
         "Open until " + GUIUtil::dateTimeStr((qint64)nStartTime + 7200).toStdString()},
        {"never requested, 10 deep", [&]() -> CWalletTx& { return own_payment(0, 10, 0); }, 121,
         "10/offline, has not been successfully broadcast yet"},
        {"never requested, 120 s old", [&]() -> CWalletTx& { return own_payment(1, 2, 0); }, 120,
         "2/unconfirmed, has not been successfully broadcast yet"},
        {"requested by three, 2 deep", [&]() -> CWalletTx& { return own_payment(2, 2, 3); }, 1000,
         "2/unconfirmed, broadcast through 3 node(s)"},
        {"requested once, 6 deep", [&]() -> CWalletTx& { return own_payment(3, 6, 1); }, 1000,
         "6 confirmations, broadcast through 1 node(s)"},
        {"receipt in neither the chain nor the pool", [&]() -> CWalletTx& { return pchain->Receive(own, {COIN}, -1); }, 1000,
         "conflicted"},
        {"receipt 7 deep", [&]() -> CWalletTx& { return pchain->Receive(own, {COIN}, 7); }, 1000, "7 confirmations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock goes back to the start before each build, so every transaction is received at
        // nStartTime and its age at reading is exactly nLater.
        SetMockTime(nStartTime);
        CWalletTx& wtx = c.build();
        SetMockTime(nStartTime + c.nLater);
        // The closing <br> is part of the match, so a phrase with anything added after it fails.
        EXPECT_EQ((int)CountOf(Html(wtx), "<b>Status:</b> " + c.strStatus + "<br>"), 1) << Html(wtx);
    }
}

TEST_F(TransactionDescTest, TimeZeroLeavesTheDateEmpty)
{
    CWalletTx& wtx = pchain->Receive(NewScript(), {COIN}, 3);
    // Both times are cleared, so that neither can stand in for the other. The Date line stays,
    // with nothing after its label.
    wtx.nTimeReceived = 0;
    wtx.nTimeSmart = 0;
    EXPECT_EQ((int)CountOf(Html(wtx), "<b>Date:</b> <br>"), 1);
}

TEST_F(TransactionDescTest, DebugSectionListsOnlyTheSpentOutputsStillInTheCoinSet)
{
    const CScript own = NewScript();
    Label(own, "a<b");
    CWalletTx& coins = pchain->Receive(own, {5 * COIN, 3 * COIN, 2 * COIN}, 20);
    // The second output is spent in the coin set; the third stays.
    {
        LOCK(cs_main);
        CCoins record;
        // GetCoins fills a separate record, so the changed output counts only once SetCoins has
        // written it back.
        ASSERT_TRUE(pcoinsTip->GetCoins(coins.GetHash(), record));
        record.vout[1].SetNull();
        pcoinsTip->SetCoins(coins.GetHash(), record);
    }
    // The four inputs are the 5.00 still in the coin set, a foreign output, the 3.00 just removed
    // from it, and index 7, which is beyond the three outputs received. Only the first may be
    // listed among the inputs.
    CWalletTx& wtx = AddUnconfirmed(
        *pwallet, Payment({COutPoint(coins.GetHash(), 0), ForeignOutPoint(), COutPoint(coins.GetHash(), 1),
                           COutPoint(coins.GetHash(), 7)},
                          {CTxOut(4 * COIN, ForeignScript(1))}));

    EXPECT_EQ((int)CountOf(Html(wtx), "<hr><br>"), 0);
    EXPECT_EQ((int)CountOf(Html(wtx), "<ul>"), 0);

    // fDebug is global, so it is on for this one rendering only and other tests see it off.
    fDebug = true;
    const std::string strHtml = Html(wtx);
    fDebug = false;
    EXPECT_EQ((int)CountOf(strHtml, "<hr><br>Debug information<br><br>"), 1);
    // The mixed lines of the amounts, then again in the debug section.
    EXPECT_EQ((int)CountOf(strHtml, "<b>Debit:</b> -5.00 QMR<br><b>Debit:</b> -3.00 QMR<br>"), 2);
    // The dump of the transaction shows the hash shortened to its first 10 digits.
    EXPECT_EQ((int)CountOf(strHtml, "<br><b>Transaction:</b><br>CTransaction(hash=" + wtx.GetHash().ToString().substr(0, 10)), 1);
    // The dump has one line for the transaction, four for its inputs and one for its output: 1 + 4
    // + 1 = 6 breaks.
    EXPECT_EQ((int)CountOf(strHtml, "<br>\n"), 6) << strHtml;
    EXPECT_EQ((int)CountOf(strHtml, "<li>"), 1);
    // The amount and the ownership belong to output 0. The label is escaped here as well.
    EXPECT_EQ((int)CountOf(strHtml, "<br><b>Inputs:</b><ul><li>a&lt;b " + AddressOf(own) +
                                 " Amount=5.00 QMR IsMine=true</li></ul></font></html>"),
              1)
        << strHtml;
}

} // namespace
