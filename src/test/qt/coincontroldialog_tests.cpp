// Coin control: the estimate as a pure computation, the labels it writes on
// both dialogs, and the dialog's tree over a real wallet model.
#include "qt/coincontroldialog.h"

#include "chain/main.h"
#include "qt/addresstablemodel.h"
#include "qt/optionsmodel.h"
#include "qt/vantrelunits.h"
#include "support/util.h"
#include "test/qt/kit.h"
#include "test/qt/walletkit.h"
#include "test/qt/wallettx.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One QMR is 100000000 base units: an input of 2 QMR at depth 9 gives 2e9 / 226 in the priority
// test below.
const int64 QMR = WHOLE_UNIT;
// The lowest fee per kilobyte begun, which is 0.001 QMR. TearDown puts the same number back into
// CTransaction::nMinTxFee, and the label texts of the dialog cases rest on it.
const int64 MIN_FEE = 100000;

// Builds inputs of equal value and depth, the compressed ones first. The last field of an input is
// true for an uncompressed key, so Inputs(25, 3, ...) gives false for indexes 0 to 24 and true for
// 25 to 27.
std::vector<CoinControlInput> Inputs(int nCompressed, int nUncompressed, int64 nValue, int nDepth)
{
    std::vector<CoinControlInput> v;
    for (int i = 0; i < nCompressed + nUncompressed; i++)
        v.push_back(CoinControlInput{nValue, nDepth, i >= nCompressed});
    return v;
}

QList<qint64> Amounts(int n, qint64 nEach)
{
    QList<qint64> v;
    for (int i = 0; i < n; i++)
        v.append(nEach);
    return v;
}

} // namespace

// Calls computeFigures without a dialog, wallet or chain, so a failure here lies in the arithmetic
// and not in the labels or the tree.
TEST(CoinControlFiguresTest, EstimateFollowsSizeFeeAndChangeRules)
{
    // The expected sizes follow one sum: 148 bytes for a compressed input, 180 for an uncompressed
    // one, 34 for each output and 10 on top. One output is added for change, so one input and one
    // recipient give 148 + 2 * 34 + 10 = 226. Without recipients two outputs are still counted,
    // which gives the same 226. With nothing selected every figure stays 0, even when a recipient
    // is given.
    struct Case {
        const char* name;
        std::vector<CoinControlInput> inputs;
        QList<qint64> amounts;
        // A rate per kilobyte, not a total. At 3 * MIN_FEE, 998 bytes cost 3 * MIN_FEE and 1000
        // bytes cost 6 * MIN_FEE, because the second kilobyte has begun.
        int64 nChosenFee;
        // Expected:
        unsigned int txBytes;
        // One MIN_FEE per kilobyte begun, plus one for each low output: three payments of 999999
        // in 294 bytes need 1 + 3 = 4. A transaction that is free by priority keeps 0 here even
        // with low outputs; their charge then shows in fee alone.
        int64 minFee;
        // The larger of the chosen fee and the minimum, with two additions for free transactions.
        // Low outputs are charged one MIN_FEE apiece, and small change is charged up to MIN_FEE:
        // change of 500000 pays 100000 and keeps 400000, while change of 50000 is used up whole as
        // a fee of 50000.
        int64 fee;
        // Stays 0 when nothing is paid. It may go negative when the selection is too small: 1 QMR
        // selected for a payment of 2 QMR gives -QMR - MIN_FEE. When it comes to exactly 0 the
        // change output is dropped, and the size falls by 34 bytes, from 226 to 192.
        int64 change;
        // The selected amount less the fee, without regard to the payments, and cut off at 0: an
        // input of 50000 against a fee of 100000 gives 0, not -50000.
        int64 afterFee;
        // Counts payments above 0 and below 0.01 QMR, which is 1000000 base units. Amounts of 0
        // and below add 34 bytes each but are not counted as low.
        int lowOutputCount;
    };
    // Priority is the sum of value times (depth + 1), divided by the size, and only a value above
    // 195200000 is free. At depth 0 and 226 bytes, 44115200000 / 226 is exactly that limit and
    // still pays, while 113 base units more give 195200000.5 and go free. The size must also stay
    // below 5000 bytes: 25 * 148 + 3 * 180 + 22 * 34 + 10 = 4998 is free, and 28 * 148 + 3 * 180 +
    // 9 * 34 + 10 = 5000 pays for six kilobytes.
    const std::vector<Case> cases = {
        {"nothing selected, nothing paid", {}, {}, 0, 0, 0, 0, 0, 0, 0},
        {"nothing selected, a recipient", {}, {QMR}, 0, 0, 0, 0, 0, 0, 0},
        {"compressed input, one recipient", Inputs(1, 0, 2 * QMR, 9), {QMR}, 0, 226, MIN_FEE, MIN_FEE,
         QMR - MIN_FEE, 2 * QMR - MIN_FEE, 0},
        {"compressed input, no recipients", Inputs(1, 0, 2 * QMR, 9), {}, 0, 226, MIN_FEE, MIN_FEE, 0,
         2 * QMR - MIN_FEE, 0},
        {"uncompressed input, no recipients", Inputs(0, 1, 2 * QMR, 9), {}, 0, 258, MIN_FEE, MIN_FEE, 0,
         2 * QMR - MIN_FEE, 0},
        {"three inputs, two recipients", Inputs(3, 0, QMR, 0), Amounts(2, QMR), 0, 556, MIN_FEE, MIN_FEE,
         QMR - MIN_FEE, 3 * QMR - MIN_FEE, 0},
        // Sizes are always even: 998 is the last size of the first kilobyte.
        {"998 bytes: one kilobyte begun", Inputs(3, 0, QMR, 0), Amounts(15, QMR / 10), 3 * MIN_FEE, 998, MIN_FEE,
         3 * MIN_FEE, 3 * QMR - 15 * (QMR / 10) - 3 * MIN_FEE, 3 * QMR - 3 * MIN_FEE, 0},
        {"1000 bytes: two kilobytes begun", Inputs(6, 0, QMR, 0), Amounts(2, QMR), 3 * MIN_FEE, 1000, 2 * MIN_FEE,
         6 * MIN_FEE, 4 * QMR - 6 * MIN_FEE, 6 * QMR - 6 * MIN_FEE, 0},
        {"priority exactly at the threshold is not free", {{44115200000, 0, false}}, {QMR}, 0, 226, MIN_FEE,
         MIN_FEE, 44115200000 - QMR - MIN_FEE, 44115200000 - MIN_FEE, 0},
        {"priority just above the threshold is free", {{44115200113, 0, false}}, {QMR}, 0, 226, 0, 0,
         44115200113 - QMR, 44115200113, 0},
        {"free up to 4998 bytes", Inputs(25, 3, 100 * QMR, 1000), Amounts(21, QMR), 0, 4998, 0, 0,
         2800 * QMR - 21 * QMR, 2800 * QMR, 0},
        {"5000 bytes are never free", Inputs(28, 3, 100 * QMR, 1000), Amounts(8, QMR), 0, 5000, 6 * MIN_FEE,
         6 * MIN_FEE, 3100 * QMR - 8 * QMR - 6 * MIN_FEE, 3100 * QMR - 6 * MIN_FEE, 0},
        {"free with low outputs: their fee is charged after all", Inputs(1, 0, 100 * QMR, 100),
         Amounts(2, 500000), 0, 260, 0, 2 * MIN_FEE, 9998800000, 100 * QMR - 2 * MIN_FEE, 2},
        {"low outputs without a free transaction", Inputs(1, 0, QMR, 0), Amounts(3, 999999), 0, 294, 4 * MIN_FEE,
         4 * MIN_FEE, QMR - 3 * 999999 - 4 * MIN_FEE, QMR - 4 * MIN_FEE, 3},
        {"small change below the minimum fee goes into the fee", {{10 * QMR + 50000, 100, false}}, {10 * QMR}, 0,
         192, 0, 50000, 0, 10 * QMR, 0},
        {"small change above the minimum fee pays it", {{10 * QMR + 500000, 100, false}}, {10 * QMR}, 0, 226, 0,
         MIN_FEE, 400000, 10 * QMR + 400000, 0},
        {"change exactly 0 drops its output", {{QMR + MIN_FEE, 0, false}}, {QMR}, 0, 192, MIN_FEE, MIN_FEE, 0,
         QMR, 0},
        {"zero and negative amounts count as outputs only", Inputs(1, 0, QMR, 0), {0, -5}, 0, 260, MIN_FEE,
         MIN_FEE, 0, QMR - MIN_FEE, 0},
        {"a zero amount beside a payment", Inputs(1, 0, 2 * QMR, 0), {QMR, 0}, 0, 260, MIN_FEE, MIN_FEE,
         QMR - MIN_FEE, 2 * QMR - MIN_FEE, 0},
        {"not enough selected: negative change", Inputs(1, 0, QMR, 0), {2 * QMR}, 0, 226, MIN_FEE, MIN_FEE,
         -QMR - MIN_FEE, QMR - MIN_FEE, 0},
        {"after fee never below 0", Inputs(1, 0, 50000, 0), {}, 0, 226, MIN_FEE, MIN_FEE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        const CoinControlFigures f = CoinControlDialog::computeFigures(c.inputs, c.amounts, MIN_FEE, c.nChosenFee);
        EXPECT_EQ(f.selectedCount, c.inputs.size());
        EXPECT_EQ(f.txBytes, c.txBytes);
        EXPECT_EQ(f.minFee, c.minFee);
        EXPECT_EQ(f.fee, c.fee);
        EXPECT_EQ(f.change, c.change);
        EXPECT_EQ(f.afterFee, c.afterFee);
        EXPECT_EQ(f.lowOutputCount, c.lowOutputCount);
        EXPECT_EQ(f.hasLowOutput, c.lowOutputCount > 0);
        EXPECT_FALSE(f.hasDust);
        // Nothing is lost: change, fee and payments add up to the inputs.
        if (f.selectedCount > 0 && f.payTotal > 0) {
            // The sum holds only with a payment. Without one, change is reported as 0 and the rest
            // of the selection would be missing from it: 2 QMR selected with no recipient leaves 2
            // QMR less the fee unaccounted for.
            EXPECT_EQ(f.change + f.fee + f.payTotal, f.selectedAmount);
        }
    }
}

TEST(CoinControlFiguresTest, PriorityOfTheWorkedExampleAndItsWord)
{
    const CoinControlFigures f = CoinControlDialog::computeFigures(Inputs(1, 0, 2 * QMR, 9), {QMR}, MIN_FEE, 0);
    // 2 QMR times (9 + 1) over 226 bytes is about 8849558. That lies above 195200000 / 100 =
    // 1952000 and not above 195200000, hence the word on the next line.
    EXPECT_DOUBLE_EQ(f.priority, 2e9 / 226);
    EXPECT_EQ(CoinControlDialog::getPriorityLabel(f.priority), "low-medium");
}

TEST(CoinControlFiguresTest, PriorityWordsChangeAtEachPowerOfTen)
{
    // The limit for a free transaction, the same value as 44115200000 / 226 in the figures test.
    const double T = 195200000.0;
    struct Case {
        double priority;
        const char* word;
    };
    // Every bound belongs to the word below it: a priority equal to T * 1000 is still
    // "medium-high", and one percent more makes it "high". The steps are not even. "medium" runs
    // from just above T up to T * 100, and "low-medium" from just above T / 100 up to T.
    const std::vector<Case> cases = {
        {T * 10000 * 1.01, "highest"}, {T * 10000, "high"},       {T * 1000 * 1.01, "high"},
        {T * 1000, "medium-high"},     {T * 100 * 1.01, "medium-high"}, {T * 100, "medium"},
        {T + 0.5, "medium"},           {T, "low-medium"},          {T / 100 * 1.01, "low-medium"},
        {T / 100, "low"},              {T / 10000 * 1.01, "low"}, {T / 10000, "lowest"},
        {0, "lowest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CoinControlDialog::getPriorityLabel(c.priority), c.word);
    }
}

namespace {

// The process-wide selection starts and ends empty in every case.
class CoinControlDialogTest : public GUIWalletTest
{
protected:
    // The selection and the payment amounts are static members of the dialog class, so they
    // outlive each dialog and would leak from one case into the next.
    void SetUp() override
    {
        GUIWalletTest::SetUp();
        CoinControlDialog::coinControl->SetNull();
        CoinControlDialog::payAmounts.clear();
    }
    void TearDown() override
    {
        CoinControlDialog::coinControl->SetNull();
        CoinControlDialog::payAmounts.clear();
        // A static value as well, put back so that a case may change it without touching the fees
        // of later ones.
        CTransaction::nMinTxFee = 100000;
        GUIWalletTest::TearDown();
    }

    // Inside the fixture this name hides the global Label of the wallet kit, so a test that labels
    // an address has to write ::Label.
    static QLabel* Label(QWidget* w, const char* name)
    {
        QLabel* label = w->findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label;
    }
    static QTreeWidget* Tree(QWidget* w) { return w->findChild<QTreeWidget*>("treeWidget"); }

    // The output row of the outpoint, in either mode.
    static QTreeWidgetItem* Row(QWidget* w, const uint256& hash, unsigned int n)
    {
        // The iterator visits children as well as top-level items, which is why one search serves
        // both the tree and the list. Hash and index are compared together, since several outputs
        // of one transaction share the hash.
        QTreeWidgetItemIterator it(Tree(w));
        for (; *it; ++it)
            if ((*it)->text(CoinControlDialog::TxHashColumn) == QString::fromStdString(hash.GetHex()) &&
                (*it)->text(CoinControlDialog::OutputIndexColumn) == QString::number(n))
                return *it;
        ADD_FAILURE() << "no row for output " << n;
        return nullptr;
    }
    // Looks at top-level items only, so in tree mode it finds the group and not an output row
    // below it.
    static QTreeWidgetItem* AddressRow(QWidget* w, const QString& address)
    {
        QTreeWidget* tree = Tree(w);
        for (int i = 0; i < tree->topLevelItemCount(); i++)
            if (tree->topLevelItem(i)->text(CoinControlDialog::AddressColumn) == address)
                return tree->topLevelItem(i);
        ADD_FAILURE() << "no row for " << address.toStdString();
        return nullptr;
    }
    // Reads top-level rows only: the groups in tree mode, the outputs themselves in list mode.
    static QStringList Column(QTreeWidget* tree, int column)
    {
        QStringList list;
        for (int i = 0; i < tree->topLevelItemCount(); i++)
            list << tree->topLevelItem(i)->text(column);
        return list;
    }

    // Opens the row's context menu and hands the open menu to inspect.
    static void WithMenu(QWidget* dialog, QTreeWidgetItem* item, const std::function<void(QMenu*)>& inspect)
    {
        QTreeWidget* tree = Tree(dialog);
        // Scrolling also opens collapsed parents. Without it a hidden or distant row would have no
        // usable rectangle to take the menu point from.
        tree->scrollToItem(item);
        const QPoint point = tree->visualItemRect(item).center();
        bool fSeen = false;
        // The open menu runs an event loop of its own and holds up the call to showMenu. The timer
        // is therefore set before that call and fires inside the menu's loop, where the popup can
        // be found.
        QTimer::singleShot(0, [&] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // A failed assertion leaves only this lambda. fSeen then stays false, and the check at
            // the end of WithMenu fails too.
            ASSERT_NE(menu, nullptr);
            fSeen = true;
            inspect(menu);
            // Triggering an action from code does not close the menu. This close ends its event
            // loop and lets showMenu return.
            menu->close();
        });
        // Called by name through Qt's meta-object system, so renaming the slot or changing its
        // parameter breaks this at run time and not at compile time.
        QMetaObject::invokeMethod(dialog, "showMenu", Q_ARG(QPoint, point));
        EXPECT_TRUE(fSeen);
    }
    static QAction* Action(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
};

} // namespace

TEST_F(CoinControlDialogTest, LabelsShowTheFiguresWithStylesToolTipsAndStates)
{
    // One transaction with both outputs: index 0 holds 2 QMR and index 1 holds 1000 QMR. The cases
    // choose between them by index.
    CWalletTx& wtx = Fund(0, {2 * QMR, 1000 * QMR}, 9);
    const uint256 hash = wtx.GetHash();
    struct Case {
        const char* name;
        std::vector<unsigned int> vSelected;
        QList<qint64> amounts;
        QStringList texts; // quantity, bytes, amount, priority, fee, low output, after fee, change
        QStringList red;   // the labels styled red
        bool fPaying;
    };
    // The third case is free by priority: 1000 QMR times 10 over 226 bytes is about 4.4e9, which
    // reads "medium". Its payment of 0.005 QMR is below 0.01 QMR, so one minimum fee is charged
    // all the same, and the change is 1000 - 0.005 - 0.001 = 999.994. An empty priority is styled
    // red like "low-medium" is.
    const std::vector<Case> cases = {
        {"nothing",
         {},
         {},
         {"0", "0", "0.00 QMR", "", "0.00 QMR", "no", "0.00 QMR", "0.00 QMR"},
         {"labelCoinControlPriority"},
         false},
        {"the worked example",
         {0},
         {QMR},
         {"1", "~226", "2.00 QMR", "low-medium", "0.001 QMR", "no", "1.999 QMR", "0.999 QMR"},
         {"labelCoinControlPriority"},
         true},
        {"a low output",
         {1},
         {500000},
         {"1", "~226", "1000.00 QMR", "medium", "0.001 QMR", "yes", "999.999 QMR", "999.994 QMR"},
         {"labelCoinControlLowOutput"},
         true},
    };
    // Has to keep the order of the texts in each case, because the loop pairs the two by index.
    const char* names[] = {"labelCoinControlQuantity", "labelCoinControlBytes",    "labelCoinControlAmount",
                           "labelCoinControlPriority", "labelCoinControlFee",      "labelCoinControlLowOutput",
                           "labelCoinControlAfterFee", "labelCoinControlChange"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty selection; otherwise output 0 of the second case would
        // still be counted in the third.
        CoinControlDialog::coinControl->SetNull();
        for (unsigned int n : c.vSelected)
            CoinControlDialog::coinControl->Select(COutPoint(hash, n));
        CoinControlDialog::payAmounts = c.amounts;
        // The selection and the amounts are set before the dialog gets its model. No further call
        // follows, so setModel alone has to fill in the labels.
        CoinControlDialog dialog;
        dialog.setModel(pmodel.get());
        for (int i = 0; i < 8; i++) {
            SCOPED_TRACE(names[i]);
            QLabel* label = Label(&dialog, names[i]);
            EXPECT_EQ(label->text(), c.texts[i]);
            EXPECT_EQ(label->styleSheet(), c.red.contains(names[i]) ? "color:red;" : "");
        }
        // These four are enabled only when there is something to pay, since change and low outputs
        // mean nothing without a recipient.
        for (const char* name : {"labelCoinControlLowOutput", "labelCoinControlLowOutputText",
                                 "labelCoinControlChange", "labelCoinControlChangeText"})
            EXPECT_EQ(Label(&dialog, name)->isEnabled(), c.fPaying) << name;
        // The 0.001 QMR in the text is MIN_FEE written in the display unit.
        EXPECT_EQ(Label(&dialog, "labelCoinControlBytes")->toolTip(),
                  "This label turns red, if the transaction size is bigger than 5000 bytes.\n\n This means a fee "
                  "of at least 0.001 QMR per kb is required.\n\n Can vary +/- 1 Byte per input.");
        EXPECT_EQ(Label(&dialog, "labelCoinControlChangeText")->toolTip(),
                  "This label turns red, if the change is smaller than 0.01 QMR.\n\n This means a fee of at least "
                  "0.001 QMR is required.");
        // A caption and its value share one tooltip, so the explanation shows whichever of the two
        // the mouse rests on.
        EXPECT_EQ(Label(&dialog, "labelCoinControlLowOutputText")->toolTip(),
                  Label(&dialog, "labelCoinControlLowOutput")->toolTip());
        EXPECT_EQ(Label(&dialog, "labelCoinControlPriorityText")->toolTip(),
                  Label(&dialog, "labelCoinControlPriority")->toolTip());
    }
}

TEST_F(CoinControlDialogTest, FiguresFollowTheDisplayUnitAndTheUncompressedKey)
{
    // Key 1 is the fixture's uncompressed key: its input counts 180 bytes.
    CWalletTx& wtx = Fund(1, {2 * QMR}, 9);
    CoinControlDialog::coinControl->Select(COutPoint(wtx.GetHash(), 0));
    // Set before the dialog is made, so its first figures already use the unit: 2 QMR reads as
    // 2000.00 mQMR.
    poptions->setData(poptions->index(OptionsModel::OptionDisplayUnit), VantrelUnits::mQMR, Qt::EditRole);
    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    // 180 for the input, 2 * 34 for the outputs and 10 more make 258. No payment is set, and two
    // outputs are counted nonetheless.
    EXPECT_EQ(Label(&dialog, "labelCoinControlBytes")->text(), "~258");
    EXPECT_EQ(Label(&dialog, "labelCoinControlAmount")->text(), "2000.00 mQMR");
}

TEST_F(CoinControlDialogTest, ASpentSelectedOutputLeavesTheSelection)
{
    // Two outputs of one transaction, so the check has to tell them apart by index: only index 0
    // gets spent.
    CWalletTx& wtx = Fund(0, {2 * QMR, 3 * QMR}, 9);
    const COutPoint spent(wtx.GetHash(), 0), kept(wtx.GetHash(), 1);
    CoinControlDialog::coinControl->Select(spent);
    CoinControlDialog::coinControl->Select(kept);
    // Spent elsewhere (another copy of the wallet) after it was chosen.
    AddUnconfirmed(*pwallet, Payment({spent}, {CTxOut(QMR, ForeignScript(1))}));
    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    // The spent output is taken out of the shared selection itself, not merely left out of the
    // count, so a later payment cannot ask for it.
    EXPECT_FALSE(CoinControlDialog::coinControl->IsSelected(spent.txid, spent.n));
    EXPECT_TRUE(CoinControlDialog::coinControl->IsSelected(kept.txid, kept.n));
    EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "1");
    EXPECT_EQ(Label(&dialog, "labelCoinControlAmount")->text(), "3.00 QMR");
}

TEST_F(CoinControlDialogTest, NewDialogSortsByAmountAndHeaderClicksFlipOrChoose)
{
    // 5 and 40 base units sort as numbers, not as text.
    nMinimumInputValue = 0;
    // All three outputs go to one address and form a single group, so the order is read from its
    // children. 40 base units show as 0.0000004 and 5 as 0.00000005.
    Fund(0, {5, 40, QMR}, 9);
    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    QTreeWidget* tree = Tree(&dialog);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* group = tree->topLevelItem(0);
    auto amounts = [&] {
        QStringList list;
        for (int i = 0; i < group->childCount(); i++)
            list << group->child(i)->text(CoinControlDialog::AmountColumn);
        return list;
    };
    EXPECT_EQ(amounts(), QStringList({"1.00", "0.0000004", "0.00000005"}));
    EXPECT_EQ(tree->header()->sortIndicatorSection(), (int)CoinControlDialog::AmountColumn);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);

    struct Click {
        int section;
        int indicator;
        Qt::SortOrder order;
    };
    // The rows run in sequence, and each starts from the state the one before left. A click on the
    // current column flips its order. A new column starts ascending for label and address, and
    // descending for date, confirmations, priority and amount. A click on the check column puts
    // back the earlier column and order.
    const std::vector<Click> clicks = {
        {CoinControlDialog::AmountColumn, CoinControlDialog::AmountColumn, Qt::AscendingOrder},
        {CoinControlDialog::AmountColumn, CoinControlDialog::AmountColumn, Qt::DescendingOrder},
        {CoinControlDialog::CheckColumn, CoinControlDialog::AmountColumn, Qt::DescendingOrder},
        {CoinControlDialog::LabelColumn, CoinControlDialog::LabelColumn, Qt::AscendingOrder},
        {CoinControlDialog::AddressColumn, CoinControlDialog::AddressColumn, Qt::AscendingOrder},
        {CoinControlDialog::DateColumn, CoinControlDialog::DateColumn, Qt::DescendingOrder},
        {CoinControlDialog::ConfirmationsColumn, CoinControlDialog::ConfirmationsColumn, Qt::DescendingOrder},
        {CoinControlDialog::PriorityColumn, CoinControlDialog::PriorityColumn, Qt::DescendingOrder},
        {CoinControlDialog::PriorityColumn, CoinControlDialog::PriorityColumn, Qt::AscendingOrder},
        {CoinControlDialog::CheckColumn, CoinControlDialog::PriorityColumn, Qt::AscendingOrder},
        {CoinControlDialog::AmountColumn, CoinControlDialog::AmountColumn, Qt::DescendingOrder},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.section);
        // The header's own click moves the indicator first, as a mouse click does.
        tree->header()->setSortIndicator(c.section, Qt::AscendingOrder);
        // The header now always says ascending, so the slot must work from the column and order it
        // remembers. The first click expects ascending only because the dialog started out
        // descending.
        QMetaObject::invokeMethod(&dialog, "headerSectionClicked", Q_ARG(int, c.section));
        EXPECT_EQ(tree->header()->sortIndicatorSection(), c.indicator);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), c.order);
    }
    // The last click chose the amount column anew, descending, so the rows are back in the order
    // they had at the start.
    EXPECT_EQ(amounts(), QStringList({"1.00", "0.0000004", "0.00000005"}));
}

TEST_F(CoinControlDialogTest, TreeAndListRowsShowAddressesLabelsAndChange)
{
    // The coin that will be spent, so that its change can be traced back to fixture address 0.
    CWalletTx& wtxCoin = Fund(0, {20 * QMR}, 6);
    ::Label(*pwallet, FixtureScript(0), "<b>Shop</b>");
    RemakeModel();
    // Ties the payment to that one coin, which makes address 0 the certain origin of the change.
    CCoinControl cc;
    cc.Select(COutPoint(wtxCoin.GetHash(), 0));
    const SendOutcome out = pmodel->sendCoins({Recipient(Stranger(1), QMR)}, &cc);
    ASSERT_EQ(out.status, SendOk);
    uint256 hashChange;
    hashChange.SetHex(out.txidHex.toStdString());
    pchain->Confirm({pwallet->mapWallet[hashChange]}, 1);
    Fund(0, {3 * QMR}, 4);
    // Lets queued events run before the dialog is built on the model.
    Drain();

    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    QTreeWidget* tree = Tree(&dialog);
    QTreeWidgetItem* group = AddressRow(&dialog, FixtureAddress(0));
    ASSERT_NE(group, nullptr);
    // The change went to another address, yet it is listed under the address its coin came from.
    // One group thus holds both outputs, which is what "(2)" counts.
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(group->text(CoinControlDialog::CheckColumn), "(2)");
    EXPECT_EQ(group->text(CoinControlDialog::LabelColumn), "<b>Shop</b>");
    EXPECT_FALSE(group->isExpanded());
    EXPECT_EQ(group->background(CoinControlDialog::AmountColumn).color(), QColor(248, 247, 246));
    QTreeWidgetItem* change = nullptr;
    QTreeWidgetItem* own = nullptr;
    // The conditional picks which of the two pointers is assigned: the row with the payment's hash
    // is the change, the other one is the later 3 QMR.
    for (int i = 0; i < group->childCount(); i++)
        (group->child(i)->text(CoinControlDialog::TxHashColumn) == QString::fromStdString(hashChange.GetHex())
             ? change
             : own) = group->child(i);
    ASSERT_TRUE(change && own);
    EXPECT_FALSE(change->text(CoinControlDialog::AddressColumn).isEmpty());
    EXPECT_EQ(change->text(CoinControlDialog::LabelColumn), "(change)");
    // A tooltip may be drawn as rich text, so the label is escaped here, while the column shows it
    // as it was typed.
    EXPECT_EQ(change->toolTip(CoinControlDialog::LabelColumn),
              "change from &lt;b&gt;Shop&lt;/b&gt; (" + FixtureAddress(0) + ")");
    // In tree mode an output on the group's own address leaves address and label blank, since the
    // group row already shows them. The change row differs in both and fills them in.
    EXPECT_EQ(own->text(CoinControlDialog::AddressColumn), "");
    EXPECT_EQ(own->text(CoinControlDialog::LabelColumn), "");
    // Padded with leading spaces to a fixed width. Text of equal width compares in number order,
    // so 4 comes before 10.
    EXPECT_EQ(own->text(CoinControlDialog::ConfirmationsColumn), "       4");
    group->setExpanded(true);
    SaveGrab(&dialog, "dialog-tree");

    // Switching the mode rebuilds the rows, so the pointers to group, change and own must not be
    // used after this line.
    dialog.findChild<QRadioButton*>("radioListMode")->setChecked(true);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    SaveGrab(&dialog, "dialog-list");
    EXPECT_TRUE(tree->alternatingRowColors());
    QStringList labels = Column(tree, CoinControlDialog::LabelColumn);
    // Sorted because the row order depends on amounts and not on labels.
    labels.sort();
    EXPECT_EQ(labels, QStringList({"(change)", "<b>Shop</b>"}));
    for (int i = 0; i < 2; i++)
        EXPECT_FALSE(tree->topLevelItem(i)->text(CoinControlDialog::AddressColumn).isEmpty());
}

TEST_F(CoinControlDialogTest, LockingGreysTheRowCountsTheLocksAndUnlockingHidesTheLabel)
{
    CWalletTx& wtx = Fund(0, {QMR, 2 * QMR, 3 * QMR}, 6);
    const uint256 hash = wtx.GetHash();
    CoinControlDialog::coinControl->Select(COutPoint(hash, 0));
    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    // A child of a hidden dialog never counts as visible, so without this the checks on
    // labelLocked could not tell its two states apart.
    dialog.show();
    QLabel* labelLocked = Label(&dialog, "labelLocked");
    EXPECT_FALSE(labelLocked->isVisible());
    // Part of the group selected: it opens.
    EXPECT_TRUE(AddressRow(&dialog, FixtureAddress(0))->isExpanded());

    auto lockRow = [&](unsigned int n) {
        WithMenu(&dialog, Row(&dialog, hash, n), [](QMenu* menu) {
            EXPECT_TRUE(Action(menu, "Lock unspent")->isEnabled());
            EXPECT_FALSE(Action(menu, "Unlock unspent")->isEnabled());
            Action(menu, "Lock unspent")->trigger();
        });
    };
    lockRow(0);
    // Looked up after the lock, not before, so the checks do not depend on the row item surviving
    // the menu action.
    QTreeWidgetItem* row0 = Row(&dialog, hash, 0);
    EXPECT_EQ(row0->checkState(0), Qt::Unchecked);
    // Locking a selected output also takes it out of the selection, which is why the quantity
    // falls from 1 to 0.
    EXPECT_FALSE(CoinControlDialog::coinControl->IsSelected(hash, 0));
    EXPECT_FALSE(row0->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(row0->icon(0).isNull());
    EXPECT_TRUE(labelLocked->isVisible());
    EXPECT_EQ(labelLocked->text(), "(1 locked)");
    EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "0");
    lockRow(1);
    EXPECT_EQ(labelLocked->text(), "(2 locked)");

    // A tick of the address row selects the one unlocked output.
    AddressRow(&dialog, FixtureAddress(0))->setCheckState(0, Qt::Checked);
    EXPECT_FALSE(CoinControlDialog::coinControl->IsSelected(hash, 0));
    EXPECT_FALSE(CoinControlDialog::coinControl->IsSelected(hash, 1));
    EXPECT_TRUE(CoinControlDialog::coinControl->IsSelected(hash, 2));
    EXPECT_EQ(Row(&dialog, hash, 1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "1");

    for (unsigned int n : {0u, 1u})
        WithMenu(&dialog, Row(&dialog, hash, n), [](QMenu* menu) {
            EXPECT_FALSE(Action(menu, "Lock unspent")->isEnabled());
            EXPECT_TRUE(Action(menu, "Unlock unspent")->isEnabled());
            Action(menu, "Unlock unspent")->trigger();
        });
    EXPECT_FALSE(labelLocked->isVisible());
    EXPECT_TRUE(Row(&dialog, hash, 0)->flags() & Qt::ItemIsEnabled);
    // Unlocking does not bring back the earlier choice: output 0 was selected before its lock and
    // stays unticked.
    EXPECT_EQ(Row(&dialog, hash, 0)->checkState(0), Qt::Unchecked);

    WithMenu(&dialog, AddressRow(&dialog, FixtureAddress(0)), [](QMenu* menu) {
        // The empty text in the expected list is the separator. The actions disabled below need
        // one single output, which an address row does not stand for.
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        EXPECT_EQ(texts, QStringList({"Copy address", "Copy label", "Copy amount", "Copy transaction ID", "",
                                      "Lock unspent", "Unlock unspent"}));
        for (const char* text : {"Copy transaction ID", "Lock unspent", "Unlock unspent"})
            EXPECT_FALSE(Action(menu, text)->isEnabled()) << text;
        Action(menu, "Copy address")->trigger();
    });
    EXPECT_EQ(QApplication::clipboard()->text(), FixtureAddress(0));
    // An output row in tree mode copies its group's address.
    WithMenu(&dialog, Row(&dialog, hash, 2), [](QMenu* menu) { Action(menu, "Copy address")->trigger(); });
    EXPECT_EQ(QApplication::clipboard()->text(), FixtureAddress(0));
}

TEST_F(CoinControlDialogTest, SelectAllSpaceAndEscapeAndTheSelectionOutlivesTheDialog)
{
    CWalletTx& wtx = Fund(0, {QMR, 2 * QMR}, 6);
    CWalletTx& wtx2 = Fund(2, {5 * QMR}, 6);
    const uint256 hash = wtx.GetHash();
    COutPoint locked(wtx2.GetHash(), 0);
    // Locked before the dialog exists, so the lock has to be picked up from the wallet when the
    // rows are built.
    pmodel->lockCoin(locked);
    {
        CoinControlDialog dialog;
        dialog.setModel(pmodel.get());
        QPushButton* selectAll = dialog.findChild<QPushButton*>("pushButtonSelectAll");
        selectAll->click();
        EXPECT_TRUE(CoinControlDialog::coinControl->IsSelected(hash, 0));
        EXPECT_TRUE(CoinControlDialog::coinControl->IsSelected(hash, 1));
        EXPECT_FALSE(CoinControlDialog::coinControl->IsSelected(locked.txid, locked.n));
        EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "2");
        // The button works as a toggle: once all unlocked outputs are selected, the next click
        // clears the selection.
        selectAll->click();
        EXPECT_FALSE(CoinControlDialog::coinControl->AnySelected());
        EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "0");

        // Space on a partly checked address row checks all of it.
        Row(&dialog, hash, 0)->setCheckState(0, Qt::Checked);
        QTreeWidget* tree = Tree(&dialog);
        QTreeWidgetItem* group = AddressRow(&dialog, FixtureAddress(0));
        // One of the group's two outputs is ticked, so the group row takes the state in between by
        // itself.
        ASSERT_EQ(group->checkState(0), Qt::PartiallyChecked);
        tree->setCurrentItem(group);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(tree, &space);
        EXPECT_EQ(group->checkState(0), Qt::Checked);
        EXPECT_TRUE(CoinControlDialog::coinControl->IsSelected(hash, 1));
        EXPECT_EQ(Label(&dialog, "labelCoinControlQuantity")->text(), "2");

        dialog.show();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent to the tree and not to the dialog, because the tree has the keyboard while rows are
        // worked.
        QApplication::sendEvent(tree, &escape);
        EXPECT_FALSE(dialog.isVisible());
    }
    // A new dialog reads its ticks from the static selection, which closing the first one with
    // Escape left untouched.
    CoinControlDialog again;
    again.setModel(pmodel.get());
    EXPECT_EQ(Row(&again, hash, 0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Row(&again, hash, 1)->checkState(0), Qt::Checked);
    EXPECT_EQ(Label(&again, "labelCoinControlQuantity")->text(), "2");
}

TEST_F(CoinControlDialogTest, LabelCopiesLeaveTheUnitOut)
{
    CWalletTx& wtx = Fund(0, {12 * QMR + 50000000}, 6);
    CoinControlDialog::coinControl->Select(COutPoint(wtx.GetHash(), 0));
    CoinControlDialog dialog;
    dialog.setModel(pmodel.get());
    struct Case {
        const char* label;
        const char* copied;
    };
    // 12.5 QMR less the fee of 0.001 gives 12.499. Only the unit is cut off; the "~" before the
    // size is copied along.
    const std::vector<Case> cases = {
        {"labelCoinControlAmount", "12.50"}, {"labelCoinControlBytes", "~226"},
        {"labelCoinControlQuantity", "1"},   {"labelCoinControlLowOutput", "no"},
        {"labelCoinControlAfterFee", "12.499"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QLabel* label = Label(&dialog, c.label);
        // The label's one action does the copying, so it can be triggered directly without opening
        // a menu.
        ASSERT_EQ(label->actions().size(), 1);
        label->actions().at(0)->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }
}
