// The send page over a real wallet model: validation, the question, the
// unlock, every outcome a user can reach, the rows from outside, the
// coin-control section and its custom change address.
#include "qt/sendcoinsdialog.h"

#include "chain/main.h"
#include "chain/mempool.h"
#include "qt/coincontroldialog.h"
#include "qt/guiconstants.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/sendcoinsentry.h"
#include "qt/vantrelamountfield.h"
#include "qt/vantrelunits.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/wallettx.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace {

const int64 QMR = WHOLE_UNIT;

// A send page on the wallet model that the base fixture supplies. The coin selection and the pay
// amounts are static members of CoinControlDialog and outlive any page, so they are reset both
// before and after a test; otherwise one test's selection would steer the next one's payment.
class SendCoinsDialogTest : public GUIWalletTest
{
protected:
    std::unique_ptr<SendCoinsDialog> ppage;

    void SetUp() override
    {
        GUIWalletTest::SetUp();
        CoinControlDialog::coinControl->SetNull();
        CoinControlDialog::payAmounts.clear();
        ppage.reset(new SendCoinsDialog());
        ppage->setModel(pmodel.get());
    }
    void TearDown() override
    {
        // The page points to the model, so it has to go before the base class takes the model
        // down.
        ppage.reset();
        CoinControlDialog::coinControl->SetNull();
        CoinControlDialog::payAmounts.clear();
        GUIWalletTest::TearDown();
    }

    // Gives the rows from top to bottom; layout items that are not entries are skipped. The
    // pointers hold good until a row is removed or the page is cleared, so tests call this again
    // after such a step.
    std::vector<SendCoinsEntry*> Rows()
    {
        // Rows taken out wait for their deletion; they are no rows.
        Drain();
        std::vector<SendCoinsEntry*> rows;
        QVBoxLayout* entries = ppage->findChild<QVBoxLayout*>("entries");
        for (int i = 0; i < entries->count(); i++)
            if (SendCoinsEntry* e = qobject_cast<SendCoinsEntry*>(entries->itemAt(i)->widget()))
                rows.push_back(e);
        return rows;
    }
    // Writes the widgets directly, so a bad address or a zero amount is accepted here and comes to
    // light only when the page validates the row.
    static void Fill(SendCoinsEntry* row, const QString& address, qint64 amount, const QString& label = "")
    {
        row->findChild<QValidatedLineEdit*>("payTo")->setText(address);
        row->findChild<QValidatedLineEdit*>("addAsLabel")->setText(label);
        row->findChild<VantrelAmountField*>("payAmount")->setValue(amount);
    }
    QLabel* Label(const char* name) { return ppage->findChild<QLabel*>(name); }
    // The question that follows is modal, so the click returns once it is answered. Answers have
    // to be prepared before this is called.
    void PressSend() { ppage->findChild<QPushButton*>("sendButton")->click(); }
    // Changes the option through its model and not on the page, so the page's reaction to the
    // change is tested along with it.
    void SetCoinControl(bool fOn)
    {
        poptions->setData(poptions->index(OptionsModel::OptionCoinControl), fOn, Qt::EditRole);
    }
    // Includes the funding transaction: a wallet funded once starts at 1, and one payment makes it
    // 2.
    size_t Transactions()
    {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.size();
    }
    // Uses find because operator[] would add the address to the book. "(none)" tells an address
    // that is not in the book from one with an empty label.
    std::string BookLabel(const QString& address)
    {
        LOCK(pwallet->cs_wallet);
        std::map<CDestination, std::string>::const_iterator it =
            pwallet->mapAddressBook.find(CVantrelAddress(address.toStdString()).Get());
        return it == pwallet->mapAddressBook.end() ? "(none)" : it->second;
    }
    // The destination of output n of the committed transaction.
    CDestination OutputDest(const QString& txidHex, unsigned int n)
    {
        uint256 hash;
        hash.SetHex(txidHex.toStdString());
        LOCK(pwallet->cs_wallet);
        CDestination dest;
        // at() throws for an output that does not exist, which fails the test instead of reading
        // past the end.
        EXPECT_TRUE(ExtractDestination(pwallet->mapWallet[hash].vout.at(n).scriptPubKey, dest));
        return dest;
    }
    // A key-hash address of the test network.
    static QString OtherNetwork()
    {
        // The flag decides which network an address is encoded for, so it is up just while this
        // one is built. Leaving it set would turn the main-network addresses of the tests into
        // foreign ones.
        fTestNet = true;
        const std::string str = CVantrelAddress(CKeyID(uint160(9))).ToString();
        fTestNet = false;
        return QString::fromStdString(str);
    }
    void EditChange(const QString& text)
    {
        QLineEdit* edit = ppage->findChild<QLineEdit*>("lineEditCoinControlChange");
        edit->setText(text);
        // setText alone emits textChanged and not textEdited, which Qt keeps for edits by the
        // user. The signal is sent by hand so that the page sees the text as typed.
        Q_EMIT edit->textEdited(text);
    }
};

} // namespace

// Validation goes through the rows to the end and does not stop at the first fault: row 1 lacks an
// address, and row 2 has both a bad address and a zero amount. The good row 0 stays unmarked.
TEST_F(SendCoinsDialogTest, SendMarksEveryFaultyRowAndAsksNothing)
{
    Fund(0, {10 * QMR});
    Fill(Rows()[0], Stranger(1), QMR);
    Fill(ppage->addEntry(), "", QMR);
    Fill(ppage->addEntry(), "1nonsense", 0);
    ModalAnswer answer(2);
    PressSend();
    EXPECT_TRUE(answer.Seen().empty());
    const std::vector<SendCoinsEntry*> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->findChild<QValidatedLineEdit*>("payTo")->styleSheet(), "");
    EXPECT_EQ(rows[1]->findChild<QValidatedLineEdit*>("payTo")->styleSheet(), STYLE_INVALID);
    EXPECT_EQ(rows[2]->findChild<QValidatedLineEdit*>("payTo")->styleSheet(), STYLE_INVALID);
    // The amount field puts its mark on the spin box inside it, so that is where the style is
    // looked up.
    EXPECT_EQ(rows[0]->findChild<QDoubleSpinBox*>()->styleSheet(), "");
    EXPECT_EQ(rows[1]->findChild<QDoubleSpinBox*>()->styleSheet(), "");
    EXPECT_EQ(rows[2]->findChild<QDoubleSpinBox*>()->styleSheet(), STYLE_INVALID);
    // The funding transaction is still alone.
    EXPECT_EQ(Transactions(), 1u);
}

TEST_F(SendCoinsDialogTest, TheQuestionWritesQMRAndEscapesTheLabelAndCancelKeepsEverything)
{
    Fund(0, {10 * QMR});
    // The page shows amounts in another unit from here on, so "1.00 QMR" in the question proves
    // that its text does not follow the display unit.
    poptions->setData(poptions->index(OptionsModel::OptionDisplayUnit), VantrelUnits::mQMR, Qt::EditRole);
    Fill(Rows()[0], Stranger(1), QMR, "<x>");
    Fill(ppage->addEntry(), Stranger(2), 250000000);
    SaveGrab(ppage.get(), "page-two-rows");
    bool fHandled = false;
    ModalAnswer answer;
    // The callback runs while the question is open, which is the one moment to try a URI against a
    // page that is busy sending.
    answer.Run(
        [&](QWidget* box) {
            // A URI handed over meanwhile is taken and dropped.
            fHandled = ppage->handleURI("quillmark:" + Stranger(3) + "?amount=1");
            ModalAnswer::PressButton(box, "Cancel");
        },
        "question");
    PressSend();
    ASSERT_TRUE(answer.AllAnswered());
    ASSERT_EQ(answer.Seen().size(), 1u);
    const SeenModal& seen = answer.Seen()[0];
    EXPECT_EQ(seen.caption, "Confirm send coins");
    // The text is shown as HTML, so the label "<x>" has to arrive escaped. The second row has no
    // label, which leaves two blanks before its bracket.
    EXPECT_EQ(seen.text, "Are you sure you want to send <b>1.00 QMR</b> to &lt;x&gt; (" + Stranger(1) +
                             ") and <b>2.50 QMR</b> to  (" + Stranger(2) + ")?");
    // The order of buttons in a box differs between platforms, so the names are sorted before
    // comparing.
    QStringList buttons = seen.buttons;
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "Yes"}));
    // True although no row came of it: the URI counts as handled, and the row count of 2 below
    // shows that it was dropped.
    EXPECT_TRUE(fHandled);
    const std::vector<SendCoinsEntry*> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->getValue().label, "<x>");
    EXPECT_EQ(rows[1]->getValue().amount, 250000000);
    EXPECT_EQ(Transactions(), 1u);
    // Taken again once the question is gone.
    EXPECT_TRUE(ppage->handleURI("quillmark:" + Stranger(3) + "?amount=1"));
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(SendCoinsDialogTest, ACancelledUnlockSendsNothingAndTheRightOneSendsAndRelocks)
{
    Fund(0, {10 * QMR});
    ASSERT_TRUE(pmodel->setWalletEncrypted(true, SecurePassphrase("phrase")));
    Drain();
    ASSERT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    Fill(Rows()[0], Stranger(1), QMR);
    int nAsked = 0;
    // Counts the request and leaves the wallet locked, as a user does who cancels the passphrase
    // dialog.
    onRequireUnlock = [&] { nAsked++; };
    {
        ModalAnswer answer;
        answer.Press("Yes");
        PressSend();
        EXPECT_TRUE(answer.AllAnswered());
        // The question is the one box seen: giving up the unlock brings no message of its own.
        EXPECT_EQ(answer.Seen().size(), 1u);
    }
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(Rows()[0]->getValue().address, Stranger(1));
    EXPECT_EQ(Transactions(), 1u);

    // Unlocks during the request, so the send that asked for it can go on without a second click.
    onRequireUnlock = [&] { pmodel->setWalletLocked(false, SecurePassphrase("phrase")); };
    ModalAnswer answer;
    answer.Press("Yes");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    EXPECT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(Transactions(), 2u);
    // The unlock lasts for this one payment; the wallet is locked again afterwards.
    EXPECT_EQ(pmodel->getEncryptionStatus(), WalletLocked);
    EXPECT_TRUE(Rows()[0]->isClear());
}

TEST_F(SendCoinsDialogTest, EachOutcomeTellsItsTextAndKeepsTheRows)
{
    CWalletTx& wtx = Fund(0, {10 * QMR});
    // The wallet's one coin, worth 10. The last case puts another spend of it into the pool.
    const COutPoint coin(wtx.GetHash(), 0);
    struct Case {
        const char* name;
        std::vector<std::pair<QString, qint64> > rows;
        int64 nFee;
        bool fPayFee;
        bool fConflictInPool;
        QString text; // empty: no box after the question
    };
    // The amounts are set against a balance of 10: 11 is too much by itself, while 10 fits until
    // the fee of 1.50 makes it 11.50. That is why these two cases give different texts.
    const std::vector<Case> cases = {
        {"over the balance", {{Stranger(1), 11 * QMR}}, 0, true, false, "The amount exceeds your balance."},
        {"over the balance with the fee",
         {{Stranger(1), 10 * QMR}},
         150000000,
         true,
         false,
         "The total exceeds your balance when the 1.50 QMR transaction fee is included."},
        {"a repeated address",
         {{Stranger(1), QMR}, {Stranger(1), QMR}},
         0,
         true,
         false,
         "Duplicate address found, can only send to each address once per send operation."},
        {"the fee declined", {{Stranger(1), QMR}}, 0, false, false, ""},
        {"the pool already spends the coin",
         {{Stranger(1), QMR}},
         0,
         true,
         true,
         "Error: The transaction was rejected. This might happen if some of the coins in your wallet were already "
         "spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not marked as spent "
         "here."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ppage->clear();
        nTransactionFee = c.nFee;
        fPayFee = c.fPayFee;
        // This spend goes into the pool and not into the wallet. The wallet still takes the coin
        // for unspent and builds a payment from it, so the failure comes only when the transaction
        // is handed to the pool.
        if (c.fConflictInPool)
            TestWalletChain::AddToPool(Payment({coin}, {CTxOut(QMR, ForeignScript(1))}));
        std::vector<SendCoinsEntry*> rows = Rows();
        // A cleared page keeps one row, which takes the first recipient; further ones need a new
        // row.
        for (size_t i = 0; i < c.rows.size(); i++)
            Fill(i == 0 ? rows[0] : ppage->addEntry(), c.rows[i].first, c.rows[i].second);
        // Counted per case, since earlier cases may have changed the number.
        const size_t nBefore = Transactions();
        ModalAnswer answer;
        answer.Press("Yes");
        // A second box is expected only where the outcome has a text; declining the fee ends the
        // send in silence.
        if (!c.text.isEmpty())
            answer.Press("OK");
        PressSend();
        EXPECT_TRUE(answer.AllAnswered());
        ASSERT_EQ(answer.Seen().size(), c.text.isEmpty() ? 1u : 2u);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(answer.Seen()[1].caption, "Send Coins");
            EXPECT_EQ(answer.Seen()[1].text, c.text);
            EXPECT_EQ(answer.Seen()[1].icon, QMessageBox::Warning);
        }
        EXPECT_EQ(Rows().size(), c.rows.size());
        EXPECT_EQ(Rows()[0]->getValue().address, c.rows[0].first);
        // The count is compared only where sending stops before a transaction is handed over for
        // commitment.
        if (!c.fConflictInPool) {
            EXPECT_EQ(Transactions(), nBefore);
        }
        // A spend left in the pool would interfere with the cases after it.
        mempool.clear();
    }
}

TEST_F(SendCoinsDialogTest, ASuccessLeavesOneEmptyRowAndAnEmptySelectionAndKeepsTheChangeAddress)
{
    CWalletTx& wtx = Fund(0, {10 * QMR, 5 * QMR});
    SetCoinControl(true);
    // Output 1 is the coin of 5, enough for the two payments of 1.
    CoinControlDialog::coinControl->Select(COutPoint(wtx.GetHash(), 1));
    // The change field is enabled only while this box is ticked, so the box comes first.
    ppage->findChild<QCheckBox*>("checkBoxCoinControlChange")->setChecked(true);
    EditChange(FixtureAddress(2));
    Fill(Rows()[0], Stranger(1), QMR);
    Fill(ppage->addEntry(), Stranger(2), QMR);
    ModalAnswer answer;
    answer.Press("Yes");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    EXPECT_EQ(answer.Seen().size(), 1u);
    const std::vector<SendCoinsEntry*> rows = Rows();
    SaveGrab(ppage.get(), "page-after-payment");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->isClear());
    // The selected coin has been spent, so the selection is emptied. The change address is the
    // user's setting and is kept.
    EXPECT_FALSE(CoinControlDialog::coinControl->AnySelected());
    EXPECT_EQ(ppage->findChild<QLineEdit*>("lineEditCoinControlChange")->text(), FixtureAddress(2));
    // Field and coin control have to agree: if the destination were dropped with the selection,
    // the next payment's change would not go to the address still shown.
    EXPECT_EQ(CoinControlDialog::coinControl->destChange, CVantrelAddress(FixtureAddress(2).toStdString()).Get());
    // The page is never shown here, so isVisible() would be false for every widget. isVisibleTo()
    // asks whether the widget would be seen if the page were.
    EXPECT_TRUE(Label("labelCoinControlAutomaticallySelected")->isVisibleTo(ppage.get()));
    EXPECT_FALSE(ppage->findChild<QWidget*>("widgetCoinControl")->isVisibleTo(ppage.get()));
}

TEST_F(SendCoinsDialogTest, EscapeClearsThePageAndRemovingARowDisablesTheLastRemoveButton)
{
    Fill(Rows()[0], Stranger(1), QMR);
    SendCoinsEntry* second = ppage->addEntry();
    Fill(second, Stranger(2), 2 * QMR);
    SetCoinControl(true);
    ppage->findChild<QPushButton*>("addButton")->click();
    EXPECT_EQ(Rows().size(), 3u);
    // One amount per row in row order; a row not filled in counts as 0.
    EXPECT_EQ(CoinControlDialog::payAmounts, QList<qint64>({QMR, 2 * QMR, 0}));
    Rows()[2]->findChild<QToolButton*>("deleteButton")->click();
    second->findChild<QToolButton*>("deleteButton")->click();
    const std::vector<SendCoinsEntry*> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The last row cannot be removed, so the page keeps at least one.
    EXPECT_FALSE(rows[0]->findChild<QToolButton*>("deleteButton")->isEnabled());
    // Removing a row has to refresh the amounts too, or coin control would reckon with payments
    // that are gone.
    EXPECT_EQ(CoinControlDialog::payAmounts, QList<qint64>({QMR}));

    ppage->addEntry();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Delivered to the page itself, so the test does not depend on the focus.
    QApplication::sendEvent(ppage.get(), &escape);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(Rows()[0]->isClear());
}

// The cases build on each other, as the page is not cleared between them: the row count goes 1, 2,
// 3, 4 and stays at 4 with the same last address when a URI is refused.
TEST_F(SendCoinsDialogTest, AddressesAndURIsFromOutsideFillTheClearRowOrAddOne)
{
    struct Case {
        const char* name;
        // Gives true if the call did what the case expects, so the cases with a refused URI negate
        // the result of handleURI.
        std::function<bool()> act;
        size_t nRows;
        QString lastAddress;
    };
    const std::vector<Case> cases = {
        {"setAddress into the clear row", [&] { ppage->setAddress(Stranger(1)); return true; }, 1, Stranger(1)},
        {"setAddress beside a filled row", [&] { ppage->setAddress(Stranger(2)); return true; }, 2, Stranger(2)},
        {"pasteEntry adds a row", [&] { ppage->pasteEntry(Recipient(Stranger(3), QMR)); return true; }, 3,
         Stranger(3)},
        {"a URI", [&] { return ppage->handleURI("quillmark:" + Stranger(4) + "?amount=2&label=Shop"); }, 4,
         Stranger(4)},
        {"the other network's address", [&] { return !ppage->handleURI("quillmark:" + OtherNetwork()); }, 4,
         Stranger(4)},
        {"no URI", [&] { return !ppage->handleURI("http://example.invalid/"); }, 4, Stranger(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.act());
        const std::vector<SendCoinsEntry*> rows = Rows();
        ASSERT_EQ(rows.size(), c.nRows);
        EXPECT_EQ(rows.back()->getValue().address, c.lastAddress);
    }
    // The last row is still the one from the accepted URI: label "Shop" and amount=2, read as
    // whole coins. The two refused URIs have not touched it.
    EXPECT_EQ(Rows().back()->getValue().label, "Shop");
    EXPECT_EQ(Rows().back()->getValue().amount, 2 * QMR);
}

TEST_F(SendCoinsDialogTest, ALabelLessURIKeepsTheBooksLabelOnTheRowAndInTheBook)
{
    // Two coins: the second payment does not wait for the first one's change.
    Fund(0, {10 * QMR, 10 * QMR});
    const QString shop = Stranger(7);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookName(CVantrelAddress(shop.toStdString()).Get(), "Shop");
    }
    // Lets pending notices of the new book entry be handled before the page looks up the label.
    Drain();
    ASSERT_TRUE(ppage->handleURI("quillmark:" + shop + "?amount=1"));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0]->getValue().label, "Shop");
    ModalAnswer answer;
    answer.Press("Yes");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    EXPECT_EQ(Transactions(), 2u);
    // Sending stores the row's label in the book. A row left without a label would have
    // overwritten "Shop" with nothing.
    EXPECT_EQ(BookLabel(shop), "Shop");

    // A URI with a label still replaces the stored one.
    ASSERT_TRUE(ppage->handleURI("quillmark:" + shop + "?amount=1&label=Cafe"));
    // The payment left one clear row, so the second URI fills row 0 and adds none.
    EXPECT_EQ(Rows()[0]->getValue().label, "Cafe");
    answer.Press("Yes");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    EXPECT_EQ(BookLabel(shop), "Cafe");
}

TEST_F(SendCoinsDialogTest, CoinControlOffAndOnAgainPaysChangeToTheAddressShown)
{
    CWalletTx& wtx = Fund(0, {10 * QMR});
    SetCoinControl(true);
    ppage->findChild<QCheckBox*>("checkBoxCoinControlChange")->setChecked(true);
    EditChange(FixtureAddress(2));
    SetCoinControl(false);
    EXPECT_FALSE(ppage->findChild<QWidget*>("frameCoinControl")->isVisibleTo(ppage.get()));
    // Switching the feature off clears the destination, though the field keeps its text; a hidden
    // setting must not steer the change.
    EXPECT_EQ(CoinControlDialog::coinControl->destChange, CDestination(CNoDestination()));
    SetCoinControl(true);
    EXPECT_TRUE(ppage->findChild<QCheckBox*>("checkBoxCoinControlChange")->isChecked());
    // Taken from the text still in the field, with no new edit. Without this the page would show
    // an address that the payment ignores.
    EXPECT_EQ(CoinControlDialog::coinControl->destChange, CVantrelAddress(FixtureAddress(2).toStdString()).Get());

    Fill(Rows()[0], Stranger(1), QMR);
    ModalAnswer answer;
    answer.Press("Yes");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    ASSERT_EQ(Transactions(), 2u);
    QString txid;
    {
        LOCK(pwallet->cs_wallet);
        // The wallet holds two transactions, so the one that is not the funding is the payment.
        for (const auto& item : pwallet->mapWallet)
            if (item.first != wtx.GetHash())
                txid = QString::fromStdString(item.first.GetHex());
    }
    const CDestination change = CVantrelAddress(FixtureAddress(2).toStdString()).Get();
    // The change may be either of the two outputs, so both are looked at.
    EXPECT_TRUE(OutputDest(txid, 0) == change || OutputDest(txid, 1) == change);
}

TEST_F(SendCoinsDialogTest, TheChangeAddressLabelNamesWhatTheAddressIs)
{
    SetCoinControl(true);
    ::Label(*pwallet, FixtureScript(1), "<i>savings</i>");
    struct Case {
        const char* name;
        QString text;
        QString label;
        QString style;
    };
    // Being a valid address and being the wallet's own are judged apart: a cut-off address is
    // invalid, while a stranger's key or a script hash is well formed but unknown. Both are
    // warnings in red; a missing label is not.
    const std::vector<Case> cases = {
        {"empty", "", "", "QLabel{color:black;}"},
        {"a typo", FixtureAddress(0).left(20), "Warning: Invalid Quillmark address", "QLabel{color:red;}"},
        {"own, without label", FixtureAddress(0), "(no label)", "QLabel{color:black;}"},
        {"own, labelled, shown as text", FixtureAddress(1), "<i>savings</i>", "QLabel{color:black;}"},
        {"not the wallet's", Stranger(1), "Warning: Unknown change address", "QLabel{color:red;}"},
        {"a script hash", QString::fromStdString(CVantrelAddress(CScriptID(uint160(5))).ToString()), "Warning: Unknown change address",
         "QLabel{color:red;}"},
    };
    QLabel* label = Label("labelCoinControlChangeLabel");
    // Address labels are free text. As plain text the tags in "<i>savings</i>" are shown and not
    // rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditChange(c.text);
        EXPECT_EQ(label->text(), c.label);
        EXPECT_EQ(label->styleSheet(), c.style);
    }
    ppage->findChild<QCheckBox*>("checkBoxCoinControlChange")->setChecked(true);
    EXPECT_TRUE(ppage->findChild<QLineEdit*>("lineEditCoinControlChange")->isEnabled());
    EXPECT_TRUE(label->isVisibleTo(ppage.get()));
    ppage->findChild<QCheckBox*>("checkBoxCoinControlChange")->setChecked(false);
    EXPECT_FALSE(ppage->findChild<QLineEdit*>("lineEditCoinControlChange")->isEnabled());
    EXPECT_FALSE(label->isVisibleTo(ppage.get()));
    // Unticking the box drops the destination as well as disabling the field, so the change is no
    // longer sent to a custom address.
    EXPECT_EQ(CoinControlDialog::coinControl->destChange, CDestination(CNoDestination()));
}

TEST_F(SendCoinsDialogTest, TheSectionShowsTheFiguresOfASelectionAndTheMissingFunds)
{
    // One coin of 1.25, from which the figures below follow.
    CWalletTx& wtx = Fund(0, {QMR + 25000000});
    SetCoinControl(true);
    // Setting the model again makes the page take up the option from the model, not just from a
    // notice of its change.
    ppage->setModel(pmodel.get());
    EXPECT_TRUE(ppage->findChild<QWidget*>("frameCoinControl")->isVisibleTo(ppage.get()));
    EXPECT_TRUE(Label("labelCoinControlAutomaticallySelected")->isVisibleTo(ppage.get()));
    EXPECT_FALSE(ppage->findChild<QWidget*>("widgetCoinControl")->isVisibleTo(ppage.get()));

    CoinControlDialog::coinControl->Select(COutPoint(wtx.GetHash(), 0));
    Fill(Rows()[0], Stranger(1), 2 * QMR);
    EXPECT_FALSE(Label("labelCoinControlAutomaticallySelected")->isVisibleTo(ppage.get()));
    EXPECT_TRUE(ppage->findChild<QWidget*>("widgetCoinControl")->isVisibleTo(ppage.get()));
    EXPECT_TRUE(Label("labelCoinControlInsuffFunds")->isVisibleTo(ppage.get()));
    // 1.25 selected, less 2.00 to pay and a fee of 0.001, leaves -0.751.
    EXPECT_EQ(Label("labelCoinControlChange")->text(), "-0.751 QMR");
    EXPECT_EQ(Label("labelCoinControlChange")->styleSheet(), "");

    // The same row is filled again with 1.00, which the coin covers, so the warning has to go
    // away.
    Fill(Rows()[0], Stranger(1), QMR);
    SaveGrab(ppage->findChild<QWidget*>("frameCoinControl"), "coin-control-section");
    EXPECT_FALSE(Label("labelCoinControlInsuffFunds")->isVisibleTo(ppage.get()));
    struct Case {
        const char* label;
        // Copying leaves out the unit that the labels show, so the figure can be pasted into an
        // amount field.
        const char* copied;
    };
    // After the fee 1.25 becomes 1.249, and paying 1.00 out of that leaves a change of 0.249.
    const std::vector<Case> cases = {
        {"labelCoinControlAmount", "1.25"}, {"labelCoinControlFee", "0.001"}, {"labelCoinControlAfterFee", "1.249"},
        {"labelCoinControlChange", "0.249"}, {"labelCoinControlBytes", "~226"}, {"labelCoinControlQuantity", "1"},
        {"labelCoinControlPriority", "low-medium"}, {"labelCoinControlLowOutput", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // at(0) on an empty list is out of range, so a missing action has to end the test here.
        ASSERT_EQ(Label(c.label)->actions().size(), 1);
        Label(c.label)->actions().at(0)->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }
}

TEST_F(SendCoinsDialogTest, ACreationFailureTellsTheWalletsReasonAndThePagesText)
{
    // Six hundred coins of the uncompressed key: paying 590 of them needs
    // more than 100,000 bytes.
    Fund(1, std::vector<int64>(600, QMR));
    Fill(Rows()[0], Stranger(1), 590 * QMR);
    ModalAnswer answer;
    answer.Press("Yes");
    answer.Press("OK");
    PressSend();
    EXPECT_TRUE(answer.AllAnswered());
    ASSERT_EQ(answer.Seen().size(), 2u);
    EXPECT_EQ(answer.Seen()[1].caption, "Send Coins");
    EXPECT_EQ(answer.Seen()[1].text, "Error: Transaction creation failed!");
    // The two texts take different ways: the wallet's reason arrives as a message and is collected
    // in vMessages, while the page opens a box with its own general text.
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0].title, "Send Coins");
    EXPECT_EQ(vMessages[0].text, "Transaction too large");
    // The row keeps its amount after the failure, so the user can lower it and try again.
    EXPECT_EQ(Rows()[0]->getValue().amount, 590 * QMR);
    EXPECT_EQ(Transactions(), 1u);
}
