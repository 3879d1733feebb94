/*
 * Drives an OverviewPage backed by a wallet model and checks its balance labels, short transaction
 * list, alert banner and click signal. Tests that need transactions create them with Fund or Send,
 * call RemakeModel, and then attach the model with setWalletModel. Shown and Top reduce the page's
 * list and the full transaction table to record ids, so that the two orders can be compared.
 * Painted runs the list's own delegate on a recording paint device, which lets texts and colours
 * be checked without looking at pixels.
 */
#include "qt/overviewpage.h"

#include "qt/optionsmodel.h"
#include "qt/transactiontablemodel.h"
#include "qt/transactionview.h"
#include "qt/vantrelunits.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "wallet/wallet.h"

#include <QAbstractItemDelegate>
#include <QLabel>
#include <QListView>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A paint device that keeps the texts drawn on it with their pen colours,
// so that what a delegate paints can be read back.
class TextRecorder : public QPaintDevice
{
public:
    struct Text {
        std::string text;
        QColor color;
    };

    std::vector<Text> vTexts;

    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    // The size matches the 400 by 64 rectangle that Painted gives the delegate, and logical and
    // physical resolution agree at 96, so that fonts are measured without extra scaling.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return 400;
        case PdmHeight:
            return 64;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        // Qt passes this ratio as an integer multiplied by devicePixelRatioFScale(), so returning
        // the factor itself means a ratio of exactly 1.
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    // Renders nothing: it remembers the pen from state changes and stores each text item with the
    // colour then in force.
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder* recorderIn) : recorder(recorderIn) {}
        // QPainter stays inactive if begin() returns false, and then no text would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            // The new state carries a valid pen only when this flag is set; otherwise the last
            // colour goes on applying to the texts that follow.
            if (state.state() & QPaintEngine::DirtyPen)
                pen = state.pen().color();
        }
        // Pure virtual in QPaintEngine, so it has to exist; icons painted by the delegate leave no
        // trace in the recording.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override
        {
            recorder->vTexts.push_back(Text{item.text().toStdString(), pen});
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder* recorder;
        QColor pen;
    };
    // Mutable because paintEngine() is const but has to return a non-const pointer. The engine
    // merely stores the recorder's address here, so passing this during construction is fine.
    mutable Engine engine{this};
};

class OverviewPageTest : public GUIWalletTest
{
protected:
    OverviewPage page;

    // Looks widgets up by object name. findChild gives null for an unknown name and callers use
    // the result directly, so the names must match those set in the page.
    QLabel* Label(const char* name) { return page.findChild<QLabel*>(name); }
    QListView* List() { return page.findChild<QListView*>("listTransactions"); }

    // What the delegate paints for row of the list: the texts in the order
    // drawn (address, amount, date).
    std::vector<TextRecorder::Text> Painted(int row)
    {
        TextRecorder device;
        QPainter painter(&device);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 400, 64);
        // Taking the list's palette lets a test compare a painted colour with List()->palette().
        option.palette = List()->palette();
        List()->itemDelegate()->paint(&painter, option, List()->model()->index(row, List()->modelColumn()));
        painter.end();
        return device.vTexts;
    }

    // The ids of the list's rows, in order.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> vIds;
        for (int row = 0; row < List()->model()->rowCount(); row++)
            vIds.push_back(List()->model()->index(row, 0).data(TransactionTableModel::RecordTxIdRole).toString().toStdString());
        return vIds;
    }

    // The ids of the table's rows with the highest sort keys.
    std::vector<std::string> Top(int nCount)
    {
        TransactionTableModel* table = pmodel->getTransactionTableModel();
        std::vector<std::pair<QString, std::string> > vRows;
        for (int row = 0; row < table->rowCount(); row++)
            vRows.emplace_back(table->index(row, TransactionTableModel::StatusColumn).data(Qt::EditRole).toString(),
                               table->index(row, 0).data(TransactionTableModel::RecordTxIdRole).toString().toStdString());
        // The keys are compared as strings, highest first. Rows with equal keys would come out in
        // no defined order, so the comparison with Shown() relies on distinct keys.
        std::sort(vRows.begin(), vRows.end(), [](const std::pair<QString, std::string>& a,
                                                 const std::pair<QString, std::string>& b) { return a.first > b.first; });
        std::vector<std::string> vIds;
        // A table with fewer than nCount rows yields all of its rows.
        for (int n = 0; n < nCount && n < (int)vRows.size(); n++)
            vIds.push_back(vRows[n].second);
        return vIds;
    }
};

TEST_F(OverviewPageTest, TheImmatureRowShowsForAnyImmatureBalanceButZero)
{
    // The page is never shown in this test, so isVisible() would be false throughout; isHidden()
    // reports just whether the label itself was hidden.
    EXPECT_FALSE(Label("labelImmature")->isHidden()) << "visible until the first balance";
    EXPECT_FALSE(Label("labelWalletStatus")->isHidden());
    EXPECT_FALSE(Label("labelTransactionsStatus")->isHidden());
    EXPECT_EQ(Label("labelWalletStatus")->text(), "(out of sync)");
    EXPECT_EQ(List()->minimumHeight(), 198);
    page.setWalletModel(pmodel.get());
    struct Case {
        const char* name;
        qint64 nImmature;
        bool fShown;
        const char* text;
    };
    // Zero comes first and hides the row, so the negative case also proves that the row comes
    // back: -1 unit must show as "-1.00 QMR", which a test for "greater than zero" would miss.
    const std::vector<Case> cases = {
        {"none", 0, false, "0.00 QMR"},
        {"negative", -1 * WHOLE_UNIT, true, "-1.00 QMR"},
        {"some", 50 * WHOLE_UNIT, true, "50.00 QMR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.setBalance(3 * WHOLE_UNIT, 2 * WHOLE_UNIT, c.nImmature);
        EXPECT_EQ(Label("labelBalance")->text(), "3.00 QMR");
        EXPECT_EQ(Label("labelUnconfirmed")->text(), "2.00 QMR");
        EXPECT_EQ(Label("labelImmature")->text(), c.text);
        EXPECT_EQ(!Label("labelImmature")->isHidden(), c.fShown);
        EXPECT_EQ(!Label("labelImmatureText")->isHidden(), c.fShown);
    }
    page.showOutOfSyncWarning(false);
    EXPECT_TRUE(Label("labelWalletStatus")->isHidden());
    EXPECT_TRUE(Label("labelTransactionsStatus")->isHidden());
}

TEST_F(OverviewPageTest, TheListHoldsTheThreeHighestSortKeysAndANewUnconfirmedOneTakesTheTop)
{
    // Makes amounts of 1 to 5 units, with 2, 5, 8, 11 and 14 as the last argument; none is 0, the
    // value used below for an unconfirmed transaction.
    for (int n = 0; n < 5; n++)
        Fund(n % 2, {(n + 1) * WHOLE_UNIT}, 2 + 3 * n);
    RemakeModel();
    page.setWalletModel(pmodel.get());
    ASSERT_EQ(pmodel->getTransactionTableModel()->rowCount(), 5);
    EXPECT_EQ(Shown(), Top(3));
    EXPECT_EQ(Shown().size(), 3u);

    // The model is not remade this time: the new transaction must reach the one already attached
    // to the page, and the list is read after Drain().
    const CWalletTx& wtx = Fund(1, {7 * WHOLE_UNIT}, 0);
    Drain();
    // Still three rows: the newcomer pushes out the one that was third.
    ASSERT_EQ(Shown().size(), 3u);
    // A record id starts with the transaction hash, 64 hex digits for 256 bits; anything after it
    // is cut off before comparing.
    EXPECT_EQ(Shown().front().substr(0, 64), wtx.GetHash().GetHex());
    EXPECT_EQ(Shown(), Top(3));
    EXPECT_EQ(Label("labelUnconfirmed")->text(), "7.00 QMR") << "the balance follows the model";
}

TEST_F(OverviewPageTest, AFewTransactionsShowAlone)
{
    Fund(0, {WHOLE_UNIT}, 3);
    RemakeModel();
    page.setWalletModel(pmodel.get());
    EXPECT_EQ(Shown().size(), 1u);
    // The minimum height stays the same with a single row as with no model at all.
    EXPECT_EQ(List()->minimumHeight(), 198);
}

TEST_F(OverviewPageTest, TheDelegatePaintsAmountsInTheirColoursAndTheDisplayUnit)
{
    // An own unconfirmed payment counts for the balance when unconfirmed
    // change may be spent: here it must not.
    bSpendZeroConfChange = false;
    // The references are kept while further transactions are added, so the wallet's entries must
    // stay at fixed addresses.
    const CWalletTx& sentConfirmed = Send(WHOLE_UNIT, 1, 3, 0);
    const CWalletTx& received = Fund(1, {WHOLE_UNIT}, 0);
    const CWalletTx& sentUnconfirmed = Send(WHOLE_UNIT, 2, 0, 0);
    RemakeModel();
    page.setWalletModel(pmodel.get());
    const QColor text = List()->palette().color(QPalette::Text);
    struct Case {
        const char* name;
        const CWalletTx* wtx;
        std::string strAmount;
        std::string strAmountMilli;
        QColor color;
    };
    // Brackets mark unconfirmed amounts. Grey is for an unconfirmed receipt, while a negative
    // amount stays red even when unconfirmed. One QMR is 1000 mQMR, so "-1.00" becomes "-1000.00"
    // in the second pass.
    const std::vector<Case> cases = {
        {"sent, confirmed", &sentConfirmed, "-1.00 QMR", "-1000.00 mQMR", QColor(255, 0, 0)},
        {"received, unconfirmed", &received, "[+1.00 QMR]", "[+1000.00 mQMR]", QColor(128, 128, 128)},
        {"sent, unconfirmed", &sentUnconfirmed, "[-1.00 QMR]", "[-1000.00 mQMR]", QColor(255, 0, 0)},
    };
    // Finds a transaction by its hash because its place in the list depends on the sort keys; -1
    // means that it is not listed.
    const auto rowOf = [&](const CWalletTx* wtx) {
        for (int row = 0; row < List()->model()->rowCount(); row++)
            if (Shown()[row].substr(0, 64) == wtx->GetHash().GetHex())
                return row;
        return -1;
    };
    // The first pass expects QMR; the unit is switched at its end, so the second expects mQMR from
    // the same rows. The second pass sets mQMR again, which setData must accept too.
    for (int nPass = 0; nPass < 2; nPass++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nPass ? ", in mQMR" : ""));
            const int row = rowOf(c.wtx);
            ASSERT_GE(row, 0);
            const std::vector<TextRecorder::Text> vTexts = Painted(row);
            // Has to be fatal, since the lines below index all three texts.
            ASSERT_EQ(vTexts.size(), 3u);
            EXPECT_EQ(vTexts[0].text, List()->model()->index(row, List()->modelColumn()).data().toString().toStdString());
            EXPECT_EQ(vTexts[1].text, nPass ? c.strAmountMilli : c.strAmount);
            EXPECT_EQ(vTexts[1].color, c.color);
            EXPECT_EQ(vTexts[2].color, text) << "the date";
        }
        // The unit changes the balances and the list at once.
        ASSERT_TRUE(poptions->setData(poptions->index(OptionsModel::OptionDisplayUnit), VantrelUnits::mQMR, Qt::EditRole));
    }
    EXPECT_EQ(Label("labelBalance")->text().toStdString(),
              VantrelUnits::formatWithUnit(VantrelUnits::mQMR, pmodel->getBalance()).toStdString());
    EXPECT_TRUE(Label("labelUnconfirmed")->text().endsWith(" mQMR"));
    EXPECT_TRUE(Label("labelImmature")->text().endsWith(" mQMR"));
}

TEST_F(OverviewPageTest, TheAlertBannerShowsExactlyWhileThereAreWarnings)
{
    QLabel* alerts = Label("labelAlerts");
    EXPECT_TRUE(alerts->isHidden());
    struct Case {
        const char* name;
        QString warnings;
        bool fShown;
    };
    // The empty text comes last, so that it has to hide a banner that is already showing.
    const std::vector<Case> cases = {
        {"a warning", "Warning: this version is obsolete, upgrade required!", true},
        {"another", "URGENT: Alert key compromised, upgrade required", true},
        {"none", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the slot by name whatever its access level. It fails if no invokable updateAlerts
        // taking a QString exists. Page and test share a thread, so the call runs directly and the
        // label can be checked at once.
        ASSERT_TRUE(QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, c.warnings)));
        EXPECT_EQ(!alerts->isHidden(), c.fShown);
        EXPECT_EQ(alerts->text(), c.warnings);
    }
}

TEST_F(OverviewPageTest, AClickHandsOnTheTablesIndexWhichTheHistoryMakesCurrent)
{
    Fund(0, {WHOLE_UNIT}, 5);
    Fund(1, {2 * WHOLE_UNIT}, 3);
    RemakeModel();
    QSignalSpy spy(&page, SIGNAL(transactionClicked(QModelIndex)));
    // Invoked before setWalletModel, with a valid index, to show that the missing model alone
    // keeps the signal from being sent.
    ASSERT_TRUE(QMetaObject::invokeMethod(&page, "handleTransactionClicked",
                                          Q_ARG(QModelIndex, pmodel->getTransactionTableModel()->index(0, 0))));
    EXPECT_EQ(spy.count(), 0) << "no wallet model yet";

    page.setWalletModel(pmodel.get());
    TransactionView view;
    view.setModel(pmodel.get());
    QObject::connect(&page, &OverviewPage::transactionClicked, &view, &TransactionView::focusTransaction);
    page.resize(600, 400);
    page.show();
    // The window has to be laid out and on screen first, so that visualRect() gives the row's real
    // place for the click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Uses the second row, so that a handler which always passed on the first would be caught.
    const QRect rect = List()->visualRect(List()->model()->index(1, List()->modelColumn()));
    // The click goes to the viewport because visualRect() is in its coordinates and item views
    // take their mouse events there.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(spy.count(), 1);
    const QModelIndex clicked = spy.at(0).at(0).value<QModelIndex>();
    // The signal must carry an index of the transaction table itself, not of the list's model. Ids
    // are compared below instead of row numbers, as the same transaction may sit at different rows
    // in each.
    EXPECT_EQ(clicked.model(), pmodel->getTransactionTableModel());
    const QString strId = List()->model()->index(1, 0).data(TransactionTableModel::RecordTxIdRole).toString();
    EXPECT_EQ(clicked.data(TransactionTableModel::RecordTxIdRole).toString(), strId);
    QTableView* table = view.findChild<QTableView*>();
    EXPECT_EQ(table->currentIndex().data(TransactionTableModel::RecordTxIdRole).toString(), strId);
}

} // namespace
