/*
 * Drives the transaction history widget from outside, through its slots, key and mouse events and
 * menu actions, and compares the rows, clipboard, dialogs and exported file with known wallet
 * transactions. A test first puts transactions into the fixture's wallet, then calls MakeView,
 * which builds a fresh model and a view over it. From there the helpers read back through the
 * model behind the table, so they see the rows after filtering and sorting. Where dates matter,
 * the mock time has to be set before a transaction is added, and the day is fixed before a period
 * is chosen. Calls that block in a popup or dialog need their answer queued before they start.
 */
#include "qt/transactionview.h"

#include "qt/addresstablemodel.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/wallettx.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Owns the view under test and finds its child widgets by type, position or text, because the
// tests reach the controls through Qt's object tree and not through members of the view. The
// helpers that search the tree dereference pview, so they are valid only after MakeView.
class TransactionViewTest : public GUIWalletTest
{
protected:
    std::unique_ptr<TransactionView> pview;

    // The view was given a raw pointer to the fixture's model, so it is destroyed before the base
    // class tears down. The mock time goes back to 0 so that a time set by one test does not carry
    // over to the next.
    void TearDown() override
    {
        pview.reset();
        SetMockTime(0);
        GUIWalletTest::TearDown();
    }

    // A view over the wallet as it is now.
    void MakeView()
    {
        // The old view still refers to the model it was given, so it has to go before RemakeModel
        // runs.
        pview.reset();
        RemakeModel();
        pview.reset(new TransactionView());
        pview->setModel(pmodel.get());
    }

    // Relies on the view having its history table as the first QTableView that findChild meets.
    QTableView* Table() { return pview->findChild<QTableView*>(); }
    // Row numbers from here are those of the table on screen; they change with the filters and
    // must not be kept across a filter change.
    QAbstractItemModel* Proxy() { return Table()->model(); }
    // Counts in the order findChildren returns: 0 is the box of periods and 1 the box of types. A
    // new combo box placed before them would shift both numbers.
    QComboBox* Box(int n) { return pview->findChildren<QComboBox*>().at(n); }
    // Identifies a field by its exact placeholder text, and returns null when none matches, which
    // the callers assert against.
    QLineEdit* Edit(const QString& placeholder)
    {
        for (QLineEdit* edit : pview->findChildren<QLineEdit*>())
            if (edit->placeholderText() == placeholder)
                return edit;
        return nullptr;
    }

    // The shown rows' transaction ids, without the output suffix.
    std::vector<std::string> Shown()
    {
        // A record id is the 64 hex digits of the transaction hash followed by a suffix such as
        // "-000"; left(64) cuts that off so the result compares with GetHash().GetHex(). A
        // transaction with several shown records appears once for each of them.
        std::vector<std::string> vIds;
        for (int row = 0; row < Proxy()->rowCount(); row++)
            vIds.push_back(
                Proxy()->index(row, 0).data(TransactionTableModel::RecordTxIdRole).toString().left(64).toStdString());
        return vIds;
    }
    // Gives the first shown row of the transaction, or -1 when the filters hide it or the model
    // has no record of it.
    int RowOf(const CWalletTx& wtx)
    {
        const std::vector<std::string> vIds = Shown();
        for (size_t row = 0; row < vIds.size(); row++)
            if (vIds[row] == wtx.GetHash().GetHex())
                return (int)row;
        return -1;
    }
    // Returns false without touching the selection when the transaction has no shown row. The
    // menu's actions work on the selection made here.
    bool Select(const CWalletTx& wtx)
    {
        const int row = RowOf(wtx);
        if (row < 0)
            return false;
        Table()->selectRow(row);
        return true;
    }
    // The text must equal the action's text in full, since callers trigger the result directly and
    // a null would crash the test.
    QAction* MenuAction(const QString& text)
    {
        for (QAction* action : pview->findChild<QMenu*>()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // A row of 1 QMR to key 0 outside any block, dated at that local time.
    const CWalletTx& ReceivedAt(const QDate& date, const QTime& time)
    {
        // The date and time are taken as local time and turned into seconds since the epoch. This
        // has to come before Fund, because the new transaction takes its time from the mocked
        // clock.
        SetMockTime(QDateTime(date, time).toTime_t());
        return Fund(0, {WHOLE_UNIT}, -1);
    }
};

// Places transactions on both sides of the period bounds, then checks for several fixed days which
// of them each period shows. The expected sets show that today, this week, this month and this
// year have a lower bound only: with today at 13 January, the rows of 19 January and 3 February
// still pass.
TEST_F(TransactionViewTest, PeriodsStartAndEndOnLocalDaysAroundTheFixedToday)
{
    // Monday 13 January 2025 and the days around it.
    const QTime noon(12, 0);
    const QTime lastSecond(23, 59, 59);
    struct Probe {
        const char* name;
        QDate date;
        QTime time;
    };
    // Several times sit right at a bound: nov30 is one second before December starts and dec1 is
    // its first second, just as sun12 and mon13 lie on either side of the start of a Monday.
    const std::vector<Probe> probes = {
        {"jun", QDate(2024, 6, 15), noon},           {"nov30", QDate(2024, 11, 30), lastSecond},
        {"dec1", QDate(2024, 12, 1), QTime(0, 0)},   {"dec31", QDate(2024, 12, 31), lastSecond},
        {"jan1", QDate(2025, 1, 1), noon},           {"jan5", QDate(2025, 1, 5), noon},
        {"sun12", QDate(2025, 1, 12), lastSecond},   {"mon13", QDate(2025, 1, 13), QTime(0, 0)},
        {"mon13late", QDate(2025, 1, 13), lastSecond}, {"sun19", QDate(2025, 1, 19), noon},
        {"feb3", QDate(2025, 2, 3), noon},
    };
    // Maps transaction ids to the short names, so that a failed comparison prints names such as
    // "sun12" and not hashes.
    std::map<std::string, std::string> mapNames;
    for (const Probe& probe : probes)
        mapNames[ReceivedAt(probe.date, probe.time).GetHash().GetHex()] = probe.name;

    struct Case {
        const char* name;
        QDate today;
        TransactionView::DateFilter period;
        std::set<std::string> setShown;
    };
    const std::set<std::string> setAll = {"jun",   "nov30", "dec1",      "dec31", "jan1", "jan5",
                                          "sun12", "mon13", "mon13late", "sun19", "feb3"};
    // A week starts on Monday: from Sunday the 19th it reaches back to the 13th, and on Monday the
    // 13th it leaves out sun12. Last month has two bounds and crosses the year, so January 2025
    // gives December 2024 without nov30 or jan1. The default range starts 7 days before the 13th,
    // on the 6th, which drops jan5 and keeps sun12; its end takes in mon13late at 23:59:59 but not
    // sun19.
    const std::vector<Case> cases = {
        {"all", QDate(2025, 1, 13), TransactionView::DateAll, setAll},
        {"today", QDate(2025, 1, 13), TransactionView::DateToday, {"mon13", "mon13late", "sun19", "feb3"}},
        {"this week on a Monday", QDate(2025, 1, 13), TransactionView::DateThisWeek,
         {"mon13", "mon13late", "sun19", "feb3"}},
        {"this week on a Sunday", QDate(2025, 1, 19), TransactionView::DateThisWeek,
         {"mon13", "mon13late", "sun19", "feb3"}},
        {"this month", QDate(2025, 1, 13), TransactionView::DateThisMonth,
         {"jan1", "jan5", "sun12", "mon13", "mon13late", "sun19", "feb3"}},
        {"last month in January", QDate(2025, 1, 13), TransactionView::DateLastMonth, {"dec1", "dec31"}},
        {"last month in February", QDate(2025, 2, 3), TransactionView::DateLastMonth,
         {"jan1", "jan5", "sun12", "mon13", "mon13late", "sun19"}},
        {"this year", QDate(2025, 1, 13), TransactionView::DateThisYear,
         {"jan1", "jan5", "sun12", "mon13", "mon13late", "sun19", "feb3"}},
        {"range by default: 7 days back through the end of today", QDate(2025, 1, 13), TransactionView::DateRange,
         {"sun12", "mon13", "mon13late"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixed before the view is built and held to the end of the pass, so the default range and
        // the chosen period are both worked out from the same day.
        FixedToday today(c.today);
        MakeView();
        QComboBox* dates = Box(0);
        ASSERT_EQ(dates->count(), 7);
        // The enum value serves as the position in the box and in this list, so the order of the
        // enum, the box and the list must agree.
        EXPECT_EQ(dates->itemText(c.period), (std::vector<const char*>{"All", "Today", "This week", "This month",
                                                                      "Last month", "This year",
                                                                      "Range..."}[c.period]));
        pview->chooseDate(c.period);
        // An id that is not among the probes would make mapNames add an empty name, which then
        // turns up in the set and fails the comparison.
        std::set<std::string> setShown;
        for (const std::string& strId : Shown())
            setShown.insert(mapNames[strId]);
        EXPECT_EQ(setShown, c.setShown);
        // The row with the range's fields is reached as the parent of the first date field. The
        // view is not shown in this test, so isVisible would be false either way; isHidden tells
        // whether the row itself was hidden.
        QWidget* range = pview->findChild<QDateTimeEdit*>()->parentWidget();
        EXPECT_EQ(!range->isHidden(), c.period == TransactionView::DateRange);
        if (c.period == TransactionView::DateRange) {
            // Another period hides the row and replaces the range.
            pview->chooseDate(TransactionView::DateAll);
            EXPECT_TRUE(range->isHidden());
            EXPECT_EQ(Shown().size(), setAll.size());
            // The range's own dates apply as they change.
            pview->chooseDate(TransactionView::DateRange);
            // The first field is the start and the second the end. With both on 31 December the
            // range is that single day, and dec31 at 23:59:59 still passes because the end day
            // counts in full.
            const QList<QDateTimeEdit*> vEdits = range->findChildren<QDateTimeEdit*>();
            ASSERT_EQ(vEdits.size(), 2);
            vEdits[0]->setDate(QDate(2024, 12, 31));
            vEdits[1]->setDate(QDate(2024, 12, 31));
            setShown.clear();
            for (const std::string& strId : Shown())
                setShown.insert(mapNames[strId]);
            EXPECT_EQ(setShown, (std::set<std::string>{"dec31"}));
        }
    }
}

// Goes through the type box entry by entry and checks the number of rows and their record types,
// then that the right transaction stands behind the single rows.
TEST_F(TransactionViewTest, TypeChoicesShowTheirRecordTypesOnly)
{
    const CWalletTx& mined = pchain->ReceiveCoinbase(FixtureScript(1), 50 * WHOLE_UNIT, 30);
    const CWalletTx& sent = Send(2 * WHOLE_UNIT, 7, 5);
    CWalletTx& coinSelf = Fund(0, {3 * WHOLE_UNIT}, 20);
    // Spends the coin of 3 QMR held by key 0 and pays 2.90 to key 1 of the same wallet, leaving
    // 0.10 as the fee. With no foreign output it is recorded as a payment to oneself and not as a
    // sent one.
    const CWalletTx& self = AddUnconfirmed(
        *pwallet, Payment({COutPoint(coinSelf.GetHash(), 0)}, {CTxOut(290 * CENT_UNIT, FixtureScript(1))}));
    MakeView();
    // Received: the coins of the payment and of the payment to oneself.
    struct Case {
        const char* text;
        std::vector<int> vTypes;
        size_t nRows;
    };
    // The counts of the narrower entries add up to the first: 2 received, 1 sent, 1 to yourself, 1
    // mined and 0 other make 5. The order is that of the box, as idx is used for both.
    const std::vector<Case> cases = {
        {"All", {}, 5},
        {"Received with", {TxReceivedWithAddress, TxReceivedFromOther}, 2},
        {"Sent to", {TxSentToAddress, TxSentToOther}, 1},
        {"To yourself", {TxToSelf}, 1},
        {"Mined", {TxMined}, 1},
        {"Other", {TxOther}, 0},
    };
    QComboBox* types = Box(1);
    ASSERT_EQ(types->count(), (int)cases.size());
    for (int idx = 0; idx < (int)cases.size(); idx++) {
        const Case& c = cases[idx];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(types->itemText(idx), c.text);
        pview->chooseType(idx);
        EXPECT_EQ(Shown().size(), c.nRows);
        // An empty type list skips the loop: "All" accepts any type, and "Other" has no rows to
        // look at.
        for (int row = 0; row < Proxy()->rowCount() && !c.vTypes.empty(); row++) {
            const int nType = Proxy()->index(row, 0).data(TransactionTableModel::RecordTypeRole).toInt();
            EXPECT_NE(std::find(c.vTypes.begin(), c.vTypes.end(), nType), c.vTypes.end()) << nType;
        }
    }
    // The value is the largest unsigned 32-bit number, beyond the range of int, so it has to be
    // read with toUInt.
    EXPECT_EQ(types->itemData(0).toUInt(), 4294967295u);
    // The entries 4, 3 and 2 leave one row each, so the expected transaction must be at row 0.
    // This catches a filter that returns the right count with the wrong row.
    pview->chooseType(4);
    EXPECT_EQ(RowOf(mined), 0);
    pview->chooseType(3);
    EXPECT_EQ(RowOf(self), 0);
    pview->chooseType(2);
    EXPECT_EQ(RowOf(sent), 0);
}

// Types into the search field and the minimum amount field as a user would and checks which
// transactions stay. The amount part runs on a new view under another locale.
TEST_F(TransactionViewTest, SearchAndMinimumAmountNarrowTheRows)
{
    Label(*pwallet, ForeignScript(7), "Grocer");
    const CWalletTx& sent = Send(5 * WHOLE_UNIT, 7, 5, 0);
    const CWalletTx& small = Fund(1, {50 * CENT_UNIT}, 3);
    const CWalletTx& large = Fund(2, {3 * WHOLE_UNIT}, 2);
    // The payment's own coin of 5 QMR is a fourth row.
    struct Case {
        const char* name;
        // Typed into the field, key by key.
        QString typed;
        // Compared for the amounts only; the search loop does not read it.
        QString shownText;
        std::vector<const CWalletTx*> vShown;
    };
    // The address case takes 12 characters from the fifth on and lowers them, so it matches
    // neither at the start nor in the same case. Searching for "ROC" finds the payment labelled
    // "Grocer" but not the coin that funded it, which went to an own address.
    const std::vector<Case> search = {
        {"a label's middle in another case", "ROC", "ROC", {&sent}},
        {"an address's middle in lower case",
         QString::fromStdString(ForeignAddress(7)).mid(4, 12).toLower(), "", {&sent}},
        {"an own address", GUIWalletTest::FixtureAddress(1), "", {&small}},
        {"nothing matches", "zzzz", "zzzz", {}},
    };
    MakeView();
    QLineEdit* searchEdit = Edit("Enter address or label to search");
    ASSERT_NE(searchEdit, nullptr);
    for (const Case& c : search) {
        SCOPED_TRACE(c.name);
        searchEdit->clear();
        // Key events pass through the field's validator and signals, while setText would skip the
        // validator.
        QTest::keyClicks(searchEdit, c.typed);
        std::vector<std::string> vExpected;
        for (const CWalletTx* wtx : c.vShown)
            vExpected.push_back(wtx->GetHash().GetHex());
        // Compares whole lists, so an extra or repeated row fails as well.
        EXPECT_EQ(Shown(), vExpected);
    }
    searchEdit->clear();
    EXPECT_EQ(Shown().size(), 4u);

    // Under a decimal-comma default locale, as a German desktop has it.
    struct LocaleGuard {
        // A guard object puts the default locale back even when an assertion leaves the test
        // early.
        LocaleGuard() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
        ~LocaleGuard() { QLocale::setDefault(QLocale::c()); }
    } guard;
    // Built again after the switch, so that its fields are created under the German default.
    MakeView();
    QLineEdit* minAmount = Edit("Min amount");
    ASSERT_NE(minAmount, nullptr);
    // The minimum is held against the amount without its sign: 1 keeps -5 and 3 but drops 0.50,
    // and 4 keeps only -5. In German the dot separates groups of digits; were "1.5" read as 15, no
    // row would pass. Of "0.000000001" the field takes eight decimals and refuses the last key,
    // which leaves a minimum of zero.
    const std::vector<Case> amounts = {
        {"letters are refused, no minimum", "abc", "", {&sent, &small, &large}},
        {"1 lets the payment of -5 pass", "1", "1", {&sent, &large}},
        {"1.5 in the dot form", "1.5", "1.5", {&sent, &large}},
        {"4", "4", "4", {&sent}},
        {"more decimals than the unit has: no minimum", "0.000000001", "0.00000000", {&sent, &small, &large}},
    };
    for (const Case& c : amounts) {
        SCOPED_TRACE(c.name);
        minAmount->clear();
        QTest::keyClicks(minAmount, c.typed);
        EXPECT_EQ(minAmount->text(), c.shownText);
        // The coin behind the payment is also 5 QMR and passes these minimums, so the three named
        // transactions are looked up one by one instead of comparing the whole list.
        std::set<std::string> setShown;
        for (const std::string& strId : Shown())
            setShown.insert(strId);
        // Both counts are 0 or 1: whether the id is shown, and whether the case lists the
        // transaction.
        for (const CWalletTx* wtx : {&sent, &small, &large})
            EXPECT_EQ(setShown.count(wtx->GetHash().GetHex()),
                      (size_t)std::count(c.vShown.begin(), c.vShown.end(), wtx))
                << wtx->GetHash().GetHex();
    }
    // What the field cannot stop, the parser does.
    pview->changedAmount("abc");
    EXPECT_EQ(Shown().size(), 4u);
}

// Checks the menu's entries, where it opens, and that its copy actions leave the clipboard alone
// until a row is selected.
TEST_F(TransactionViewTest, TheMenuOpensOnARowOnlyAndItsCopiesNeedASelection)
{
    Label(*pwallet, ForeignScript(7), "Grocer");
    const CWalletTx& sent = Send(2 * WHOLE_UNIT, 7, 5);
    MakeView();
    std::vector<std::string> vMenu;
    for (QAction* action : pview->findChild<QMenu*>()->actions())
        vMenu.push_back(action->text().toStdString());
    EXPECT_EQ(vMenu, (std::vector<std::string>{"Copy address", "Copy label", "Copy amount", "Copy transaction ID",
                                                "Edit label", "Show transaction details"}));

    // The view must be laid out on screen, because the positions below come from the table's
    // geometry and the menu is a real popup.
    pview->resize(700, 400);
    pview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pview.get()));
    int nMenus = 0;
    // The open menu holds the caller in an event loop of its own. The zero timer started before
    // the call fires inside that loop, counts the popup and closes it; without it the call would
    // not return.
    const auto closeMenu = [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            nMenus++;
            popup->close();
        }
    };
    // visualRect gives coordinates of the table's viewport, and these are what the slot is handed.
    // Its centre lies on a row, while 20 pixels below its bottom edge there is none.
    const QRect last = Table()->visualRect(Proxy()->index(Proxy()->rowCount() - 1, 0));
    QTimer::singleShot(0, closeMenu);
    // Calls the slot by name; invokeMethod returns false if no slot with that name and argument
    // exists, which the assertion catches.
    ASSERT_TRUE(QMetaObject::invokeMethod(pview.get(), "contextualMenu", Q_ARG(QPoint, last.center())));
    EXPECT_EQ(nMenus, 1) << "on the last row";
    QTimer::singleShot(0, closeMenu);
    ASSERT_TRUE(QMetaObject::invokeMethod(pview.get(), "contextualMenu",
                                          Q_ARG(QPoint, QPoint(last.center().x(), last.bottom() + 20))));
    // With no menu there is no inner event loop, so the second timer is still pending here.
    // Draining lets it run and find no popup, and the count stays at 1.
    Drain();
    EXPECT_EQ(nMenus, 1) << "below the last row";

    struct Case {
        const char* action;
        QString text;
    };
    const int row = RowOf(sent);
    ASSERT_GE(row, 0);
    const std::vector<Case> cases = {
        {"Copy address", QString::fromStdString(ForeignAddress(7))},
        {"Copy label", "Grocer"},
        {"Copy amount", Proxy()->index(row, 0).data(TransactionTableModel::AmountTextRole).toString()},
        {"Copy transaction ID", Proxy()->index(row, 0).data(TransactionTableModel::RecordTxIdRole).toString()},
    };
    // 2 QMR sent plus a fee of 0.10. This and the next check pin the two texts taken from the
    // model, and they use positions in the list above, so reordering it means changing both
    // numbers.
    EXPECT_EQ(cases[2].text, "-2.10");
    EXPECT_TRUE(cases[3].text.startsWith(QString::fromStdString(sent.GetHash().GetHex())));
    QClipboard* clipboard = QApplication::clipboard();
    Table()->clearSelection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A known text that must still be there after the action, which shows that nothing was
        // written, not even an empty string.
        clipboard->setText("before");
        MenuAction(c.action)->trigger();
        EXPECT_EQ(clipboard->text(), "before") << "nothing is selected";
    }
    ASSERT_TRUE(Select(sent));
    // The four texts differ from one another and from "before", so an action that copied nothing
    // would leave the previous text and fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        MenuAction(c.action)->trigger();
        EXPECT_EQ(clipboard->text(), c.text);
    }
}

// Opens the label editor from rows with different kinds of address and checks its title and
// fields, then saves one entry and reads it back from the address book.
TEST_F(TransactionViewTest, EditLabelOpensTheEditorThatFitsTheRowsAddress)
{
    Book(FixtureAddress(0), "mine");
    Label(*pwallet, ForeignScript(7), "Grocer");
    const CWalletTx& own = Fund(0, {WHOLE_UNIT}, 4);
    const CWalletTx& booked = Send(2 * WHOLE_UNIT, 7, 5);
    const CWalletTx& unbooked = Send(3 * WHOLE_UNIT, 8, 6);
    CWalletTx& coin = Fund(1, {WHOLE_UNIT}, 20);
    // The output script is a bare OP_TRUE, which pays to no address, so this row has nothing to
    // label.
    const CWalletTx& noAddress =
        AddUnconfirmed(*pwallet, Payment({COutPoint(coin.GetHash(), 0)}, {CTxOut(WHOLE_UNIT, CScript() << OP_TRUE)}));
    MakeView();
    struct Case {
        const char* name;
        const CWalletTx* wtx;
        // Null: no editor opens.
        const char* title;
        QString label;
        QString address;
    };
    const std::vector<Case> cases = {
        {"an own address in the book", &own, "Edit receiving address", "mine", FixtureAddress(0)},
        {"a sending entry", &booked, "Edit sending address", "Grocer", QString::fromStdString(ForeignAddress(7))},
        {"an address outside the book", &unbooked, "New sending address", "",
         QString::fromStdString(ForeignAddress(8))},
        {"a row without an address", &noAddress, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Select(*c.wtx));
        // The answer is set up before the action is triggered, because the editor blocks until it
        // is closed.
        ModalAnswer answer;
        if (c.title) {
            answer.Run([&](QWidget* w) {
                EXPECT_EQ(w->windowTitle(), c.title);
                EXPECT_EQ(w->parentWidget(), pview.get());
                EXPECT_EQ(w->findChild<QLineEdit*>("labelEdit")->text(), c.label);
                EXPECT_EQ(w->findChild<QLineEdit*>("addressEdit")->text(), c.address);
                // Cancelling keeps the address book unchanged, so the unbooked address is still
                // new when it is saved after the loop.
                EXPECT_TRUE(ModalAnswer::PressButton(w, "Cancel"));
            });
        }
        MenuAction("Edit label")->trigger();
        EXPECT_TRUE(answer.AllAnswered());
    }

    // Saved from the history, the new entry is a sending entry with its label.
    ASSERT_TRUE(Select(unbooked));
    ModalAnswer answer;
    answer.Run([](QWidget* w) {
        w->findChild<QLineEdit*>("labelEdit")->setText("Baker");
        EXPECT_TRUE(ModalAnswer::PressButton(w, "OK"));
    });
    MenuAction("Edit label")->trigger();
    // Lets pending events run before the address book is read.
    Drain();
    AddressTableModel* book = pmodel->getAddressTableModel();
    const int row = book->lookupAddress(QString::fromStdString(ForeignAddress(8)));
    ASSERT_GE(row, 0);
    // The address belongs to a foreign script, so the entry has to be filed for sending and not
    // for receiving.
    EXPECT_EQ(book->index(row, 0).data(AddressTableModel::EntryTypeRole).toString(), AddressTableModel::Send);
    EXPECT_EQ(book->labelForAddress(QString::fromStdString(ForeignAddress(8))), "Baker");
}

// Checks that the details dialog stays away without a selection, and that a double click opens it
// with the text the model gives for that row.
TEST_F(TransactionViewTest, DetailsShowTheModelsTextAlsoOnADoubleClick)
{
    Fund(0, {WHOLE_UNIT}, 4);
    const CWalletTx& sent = Send(2 * WHOLE_UNIT, 7, 5);
    MakeView();
    // As the wallet view wires it.
    QObject::connect(pview.get(), SIGNAL(doubleClicked(QModelIndex)), pview.get(), SLOT(showDetails()));
    pview->resize(700, 400);
    pview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pview.get()));
    const int row = RowOf(sent);
    ASSERT_GE(row, 0);
    // QTextEdit rewrites the HTML it is given, so the model's text is passed through one as well;
    // only then do the two toHtml results compare equal.
    QTextEdit expected;
    expected.setHtml(Proxy()->index(row, 0).data(TransactionTableModel::DetailsHtmlRole).toString());
    // Makes sure the expected text really describes this transaction, so two empty texts cannot
    // pass as a match.
    ASSERT_TRUE(expected.toPlainText().contains(QString::fromStdString(sent.GetHash().GetHex())));

    {
        // Nothing is selected: no dialog.
        ModalAnswer none;
        MenuAction("Show transaction details")->trigger();
    }
    ModalAnswer answer;
    answer.Run(
        [&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Transaction details");
            EXPECT_EQ(w->findChild<QTextEdit*>("detailText")->toHtml(), expected.toHtml());
            EXPECT_TRUE(ModalAnswer::PressButton(w, "Close"));
        },
        "details");
    const QRect rect = Table()->visualRect(Proxy()->index(row, TransactionTableModel::AddressColumn));
    // showDetails takes no index and works on the selection, so a plain click selects the row
    // first. Both events go to the viewport, the widget that receives a table's mouse input and
    // whose coordinates visualRect uses.
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_TRUE(answer.AllAnswered());
    // Exactly one dialog may have come up from the click and double click together.
    ASSERT_EQ(answer.Seen().size(), 1u);
}

// Exports a filtered history to CSV and compares the file byte by byte, then covers an empty
// result, a cancelled dialog and a refused export.
TEST_F(TransactionViewTest, ExportWritesTheFilteredRowsInTheirShownOrder)
{
    // The quotes in the label make the export escape them: the field has to come out as "Grocer
    // ""corner""", with the inner quotes doubled and the whole in quotes.
    Label(*pwallet, ForeignScript(7), "Grocer \"corner\"");
    // The payment's coin comes days before.
    SetMockTime(1699000000);
    CWalletTx& coin = Fund(0, {3 * WHOLE_UNIT}, 20);
    SetMockTime(1700000000);
    const CWalletTx& first = Fund(1, {50 * CENT_UNIT}, -1);
    SetMockTime(1700000100);
    // Spends the coin of 3 QMR and pays out 2, so 1 QMR is the fee and the exported amount is
    // -3.00.
    const CTransaction tx = Payment({COutPoint(coin.GetHash(), 0)}, {CTxOut(2 * WHOLE_UNIT, ForeignScript(7))});
    const CWalletTx& second = AddUnconfirmed(*pwallet, tx);
    MakeView();
    // Today's rows only.
    FixedToday today(QDateTime::fromTime_t(1700000000).date());
    // The coin is 1000000 seconds, about 11.6 days, older than the first payment and drops out.
    // The second is 100 seconds newer and stays even if local midnight falls between them, since
    // this period has no upper bound.
    pview->chooseDate(TransactionView::DateToday);
    ASSERT_EQ(Shown().size(), 2u);

    const std::string strPath = CaseDir() + "/history.csv";
    // Turns the time into text through QVariant in local time, so the expected dates follow the
    // time zone of the machine running the test.
    const auto date = [](uint nTime) { return QVariant(QDateTime::fromTime_t(nTime)).toString().toUtf8(); };
    const QByteArray header = "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount\",\"ID\"\n";
    {
        // Answers the save dialog with this path while it is in scope, so it has to exist before
        // exportClicked is called.
        ChosenSaveFileName chosen(QString::fromStdString(strPath), "Comma separated file (*.csv)");
        pview->exportClicked();
        EXPECT_EQ(chosen.strCaption, "Export Transaction Data");
        EXPECT_EQ(chosen.strFilterAsked, "Comma separated file (*.csv)");
        // Newest first; the fee counts into the payment's amount.
        EXPECT_EQ(FileBytes(strPath),
                  header + "\"false\",\"" + date(1700000100) + "\",\"Sent to\",\"Grocer \"\"corner\"\"\",\"" +
                      QByteArray::fromStdString(ForeignAddress(7)) + "\",\"-3.00\",\"" +
                      QByteArray::fromStdString(second.GetHash().GetHex()) + "-000\"\n" + "\"false\",\"" +
                      date(1700000000) + "\",\"Received with\",\"\",\"" + FixtureAddress(1).toUtf8() +
                      "\",\"0.50\",\"" + QByteArray::fromStdString(first.GetHash().GetHex()) + "-000\"\n");

        // An empty result: the header alone.
        pview->changedPrefix("no such text");
        ASSERT_TRUE(Shown().empty());
        // Writes to the same path again, so the rows of the first export must be gone and not
        // appended to.
        pview->exportClicked();
        EXPECT_EQ(FileBytes(strPath), header);
    }
    {
        // A cancelled dialog leaves the last export as it was.
        pview->changedPrefix("");
        // With the search text cleared the two rows are back, so an export that went ahead despite
        // the cancel would write more than the header and be noticed.
        ChosenSaveFileName cancelled(QString(), "Comma separated file (*.csv)");
        pview->exportClicked();
        // The dialog was really asked for, so the unchanged file comes from the cancel and not
        // from a click that did nothing.
        EXPECT_EQ(cancelled.nCalls, 1);
        EXPECT_EQ(FileBytes(strPath), header);
    }
    ExpectExportRefused([&] { pview->exportClicked(); });
}

} // namespace
