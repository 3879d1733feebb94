/*
 * Lets the user pick which unspent outputs of the wallet a payment may spend, and estimates size,
 * priority, fee and change for the pick. updateView builds the rows, grouped by address or as a
 * flat list; hidden columns of an output row carry its transaction ID, output index and sort keys.
 * A tick runs through viewItemChanged into the static coinControl, from which updateLabels reads
 * the selection back, has computeFigures do the arithmetic and writes the labels. The selection
 * thus outlives the rows and the dialog. While rows change in bulk the tree widget is disabled,
 * which viewItemChanged takes as the sign to leave the labels alone.
 */
#include "qt/coincontroldialog.h"
#include <ui_coincontroldialog.h>

#include "chain/main.h"
#include "crypto/key.h"
#include "primitives/transaction.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QAction>
#include <QColor>
#include <QCursor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFlags>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidgetItem>

#include <algorithm>
#include <map>

namespace {

// Must be exceeded, not just reached, for the minimum fee to be waived; it is also the unit
// getPriorityLabel builds its steps from.
const double MEDIUM_PRIORITY_THRESHOLD = 195200000.0;
// Estimated size of an input that carries a 33-byte compressed key.
const int INPUT_BYTES = 148;
// An uncompressed key has 65 bytes instead of 33, so the input grows by 32: 148 + 32 = 180.
const int INPUT_BYTES_UNCOMPRESSED = 180;
// 8 bytes of value, 1 of script length and 25 of key-hash script.
const int OUTPUT_BYTES = 34;
// Version, counts and lock time.
const int REST_BYTES = 10;
// Without pay amounts the estimate counts a payment and its change.
const int OUTPUT_BYTES_WITHOUT_AMOUNTS = 68;
// Exclusive: at 4999 bytes the minimum fee can still be waived, at 5000 it cannot.
const unsigned int FREE_BYTES_LIMIT = 5000;
// Inclusive: 999999 is a low output, 1000000 is not.
const int64 LOW_OUTPUT_LIMIT = 999999;

// The script of the outputs the estimate tests for dust: one push of 24
// zero bytes, 25 bytes in all, as long as a key-hash script.
const CScript& PlaceholderScript()
{
    // Built at the first call and kept, so the returned reference stays valid.
    static const CScript script = CScript() << std::vector<unsigned char>(24, 0);
    return script;
}

// Wraps the amount in an output so that CTxOut's own rule decides, not a copy of it here.
bool IsDustAmount(int64 nAmount)
{
    return CTxOut(nAmount, PlaceholderScript()).IsDust();
}

// Whether an output pays an uncompressed key of the wallet, whose input
// carries the 65-byte key. A plain wallet derives each public key from its
// secret when asked (an elliptic-curve multiplication), and an address's
// outputs share one key: one question per key and run.
class KeyForms
{
public:
    // The model is not owned. updateLabels and updateView each make a fresh object, so no answer
    // is carried over from one refresh to the next.
    explicit KeyForms(WalletModel* modelIn) : model(modelIn) {}

    // A script without a readable destination, or one that pays something other than a key hash,
    // answers false and so is counted with the smaller input size.
    bool PaysUncompressedKey(const CScript& scriptPubKey)
    {
        CDestination dest;
        if (!ExtractDestination(scriptPubKey, dest))
            return false;
        const CKeyID* keyID = boost::get<CKeyID>(&dest);
        if (keyID == nullptr)
            return false;
        std::map<CKeyID, bool>::const_iterator it = mapUncompressed.find(*keyID);
        if (it != mapUncompressed.end())
            return it->second;
        CPubKey pubkey;
        // Compressed keys start with 0x02 or 0x03. The && keeps pubkey[0] from being read when the
        // wallet has no such key; that case counts as compressed, and the answer is remembered
        // like the others.
        const bool fUncompressed = model->getPubKey(*keyID, pubkey) && pubkey[0] != 0x02 && pubkey[0] != 0x03;
        mapUncompressed.emplace(*keyID, fUncompressed);
        return fUncompressed;
    }

private:
    WalletModel* model;
    std::map<CKeyID, bool> mapUncompressed;
};

// The model must not be null; without an options model amounts are shown in QMR.
int DisplayUnit(WalletModel* model)
{
    return model->getOptionsModel() != nullptr ? model->getOptionsModel()->getDisplayUnit() : VantrelUnits::QMR;
}

const QColor ADDRESS_ROW_BACKGROUND(248, 247, 246);

// A transaction ID has 64 hex digits, while address rows leave this column empty. The test works
// in tree and list mode alike, since it does not look at the row's parent.
bool IsOutputRow(const QTreeWidgetItem* item)
{
    return item->text(CoinControlDialog::TxHashColumn).length() == 64;
}

// Reads back what updateView stored in the hidden columns. Meant for rows that IsOutputRow
// accepts: an address row has neither text.
COutPoint OutPointOf(const QTreeWidgetItem* item)
{
    uint256 hash;
    hash.SetHex(item->text(CoinControlDialog::TxHashColumn).toStdString());
    return COutPoint(hash, item->text(CoinControlDialog::OutputIndexColumn).toUInt());
}

} // namespace

// Static, so that the ticks outlast a dialog: the next one restores them in updateView.
CCoinControl* CoinControlDialog::coinControl = new CCoinControl();
// One entry per payment output. An entry of 0 still adds an output to the estimated size.
QList<qint64> CoinControlDialog::payAmounts;

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

// Space toggles the current row whichever column the cursor is in, and a partly ticked address row
// becomes fully ticked. Escape closes the dialog as accepted, because the ticks are already in
// coinControl and there is nothing to cancel. Other keys go to the base class.
void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        QTreeWidgetItem* item = currentItem();
        if (item != nullptr)
            item->setCheckState(CoinControlDialog::CheckColumn,
                                item->checkState(CoinControlDialog::CheckColumn) == Qt::Checked ? Qt::Unchecked
                                                                                               : Qt::Checked);
    } else if (event->key() == Qt::Key_Escape) {
        event->ignore();
        // window() is the top-level widget, so the cast gives null when the tree sits in some
        // other window.
        CoinControlDialog* dialog = qobject_cast<CoinControlDialog*>(window());
        if (dialog != nullptr)
            dialog->done(QDialog::Accepted);
    } else {
        QTreeWidget::keyPressEvent(event);
    }
}

// The model is null until setModel; the radio button slots and updateLabels do nothing before
// that.
CoinControlDialog::CoinControlDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CoinControlDialog), model(nullptr), sortColumn(AmountSortColumn),
      sortOrder(Qt::DescendingOrder), contextMenuItem(nullptr)
{
    ui->setupUi(this);

    // The dialog is the parent of the actions and deletes them. The three kept as members are
    // those showMenu enables or disables by row.
    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    copyTransactionHashAction = new QAction(tr("Copy transaction ID"), this);
    lockAction = new QAction(tr("Lock unspent"), this);
    unlockAction = new QAction(tr("Unlock unspent"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTransactionHashAction);
    contextMenu->addSeparator();
    contextMenu->addAction(lockAction);
    contextMenu->addAction(unlockAction);

    connect(ui->treeWidget, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(showMenu(QPoint)));
    connect(copyAddressAction, SIGNAL(triggered()), this, SLOT(copyAddress()));
    connect(copyLabelAction, SIGNAL(triggered()), this, SLOT(copyLabel()));
    connect(copyAmountAction, SIGNAL(triggered()), this, SLOT(copyAmount()));
    connect(copyTransactionHashAction, SIGNAL(triggered()), this, SLOT(copyTransactionHash()));
    connect(lockAction, SIGNAL(triggered()), this, SLOT(lockCoin()));
    connect(unlockAction, SIGNAL(triggered()), this, SLOT(unlockCoin()));

    struct LabelAction {
        const char* text;
        QLabel* label;
        const char* slot;
    };
    // QT_TR_NOOP only marks the texts for translation; the tr call in the loop below translates
    // them when the dialog is built.
    const LabelAction labelActions[] = {
        {QT_TR_NOOP("Copy quantity"), ui->labelCoinControlQuantity, SLOT(clipboardQuantity())},
        {QT_TR_NOOP("Copy amount"), ui->labelCoinControlAmount, SLOT(clipboardAmount())},
        {QT_TR_NOOP("Copy fee"), ui->labelCoinControlFee, SLOT(clipboardFee())},
        {QT_TR_NOOP("Copy after fee"), ui->labelCoinControlAfterFee, SLOT(clipboardAfterFee())},
        {QT_TR_NOOP("Copy bytes"), ui->labelCoinControlBytes, SLOT(clipboardBytes())},
        {QT_TR_NOOP("Copy priority"), ui->labelCoinControlPriority, SLOT(clipboardPriority())},
        {QT_TR_NOOP("Copy low output"), ui->labelCoinControlLowOutput, SLOT(clipboardLowOutput())},
        {QT_TR_NOOP("Copy change"), ui->labelCoinControlChange, SLOT(clipboardChange())},
    };
    for (const LabelAction& la : labelActions) {
        QAction* action = new QAction(tr(la.text), this);
        connect(action, SIGNAL(triggered()), this, la.slot);
        la.label->addAction(action);
    }

    connect(ui->radioTreeMode, SIGNAL(toggled(bool)), this, SLOT(radioTreeMode(bool)));
    connect(ui->radioListMode, SIGNAL(toggled(bool)), this, SLOT(radioListMode(bool)));
    // The signal comes for changes in other columns too, such as texts set while filling, so the
    // slot filters by column.
    connect(ui->treeWidget, SIGNAL(itemChanged(QTreeWidgetItem*, int)), this,
            SLOT(viewItemChanged(QTreeWidgetItem*, int)));
    // A header reports clicks only when its sections are clickable, and headerSectionClicked needs
    // them to turn a visible column into its sort column.
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), SIGNAL(sectionClicked(int)), this, SLOT(headerSectionClicked(int)));
    connect(ui->buttonBox, SIGNAL(clicked(QAbstractButton*)), this, SLOT(buttonBoxClicked(QAbstractButton*)));
    connect(ui->pushButtonSelectAll, SIGNAL(clicked()), this, SLOT(buttonSelectAllClicked()));

    // The form's header item names the visible columns only; the four
    // hidden ones must exist too, or sorting by them does nothing.
    ui->treeWidget->setColumnCount(PrioritySortColumn + 1);
    const int widths[] = {84, 100, 170, 290, 110, 100, 100};
    for (int i = 0; i < 7; i++)
        ui->treeWidget->setColumnWidth(i, widths[i]);
    // These columns hold data, not display: transaction ID, output index, and amount and priority
    // as padded numbers.
    for (int i = TxHashColumn; i <= PrioritySortColumn; i++)
        ui->treeWidget->setColumnHidden(i, true);

    // The tree is still empty; this sets the indicator and the order that updateView applies again
    // once it has rows.
    sortView(AmountSortColumn, Qt::DescendingOrder);
}

CoinControlDialog::~CoinControlDialog()
{
    delete ui;
}

// Fills the dialog only if both the options and the address table model exist. updateView has to
// run before updateLabels, since it takes locked outputs out of the selection that updateLabels
// then counts.
void CoinControlDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
    if (model != nullptr && model->getOptionsModel() != nullptr && model->getAddressTableModel() != nullptr) {
        updateView();
        updateLabelLocked();
        updateLabels(model, this);
    }
}

// Pads on the left, so that numbers compared as text sort by value: a blank sorts before a digit,
// so " 9" comes before "10". A text that is already long enough comes back unchanged. The padding
// must not be empty, or the loop would not end.
QString CoinControlDialog::strPad(QString text, int length, QString padding)
{
    while (text.length() < length)
        text = padding + text;
    return text;
}

// Nothing has to be applied on closing: coinControl was updated at the time of the ticks.
void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
        done(QDialog::Accepted);
}

// Works as a toggle. If a top-level row is ticked, fully or partly, everything is cleared; only a
// tree without ticks gets ticked. With one output chosen out of ten, the first click clears it and
// the second selects all that are not locked.
void CoinControlDialog::buttonSelectAllClicked()
{
    Qt::CheckState state = Qt::Checked;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++) {
        if (ui->treeWidget->topLevelItem(i)->checkState(CheckColumn) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // Keeps viewItemChanged from refreshing the labels once per row; coinControl is still updated.
    // The one refresh comes at the end.
    ui->treeWidget->setEnabled(false);
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++) {
        QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
        // In tree mode Qt passes the state of an address row on to its outputs, and their own
        // change signals do the selecting.
        if (item->checkState(CheckColumn) != state)
            item->setCheckState(CheckColumn, state);
    }
    ui->treeWidget->setEnabled(true);
    // Also drops selected outputs that have no row in the tree.
    if (state == Qt::Unchecked)
        coinControl->DeselectAll();
    updateLabels(model, this);
}

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (item == nullptr)
        return;
    // Set before exec, because the slots of the menu run while it is open and take their row from
    // here.
    contextMenuItem = item;
    if (IsOutputRow(item)) {
        copyTransactionHashAction->setEnabled(true);
        const bool fLocked = model != nullptr && model->isLockedCoin(OutPointOf(item).txid, OutPointOf(item).n);
        lockAction->setEnabled(!fLocked);
        unlockAction->setEnabled(fLocked);
    } else {
        // An address row can stand for many outputs, so only the copy actions that read its own
        // texts stay enabled.
        copyTransactionHashAction->setEnabled(false);
        lockAction->setEnabled(false);
        unlockAction->setEnabled(false);
    }
    contextMenu->exec(QCursor::pos());
}

void CoinControlDialog::copyAmount()
{
    GUIUtil::setClipboard(contextMenuItem->text(AmountColumn));
}

// In tree mode an output that pays its group's own address leaves its label blank, and the label
// is taken from the address row above. A change output has its own text, and list rows have no
// parent.
void CoinControlDialog::copyLabel()
{
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(LabelColumn).isEmpty() &&
        contextMenuItem->parent() != nullptr)
        GUIUtil::setClipboard(contextMenuItem->parent()->text(LabelColumn));
    else
        GUIUtil::setClipboard(contextMenuItem->text(LabelColumn));
}

// Same fallback as for labels: updateView writes an output's address in tree mode only where it
// differs from the group's.
void CoinControlDialog::copyAddress()
{
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(AddressColumn).isEmpty() &&
        contextMenuItem->parent() != nullptr)
        GUIUtil::setClipboard(contextMenuItem->parent()->text(AddressColumn));
    else
        GUIUtil::setClipboard(contextMenuItem->text(AddressColumn));
}

void CoinControlDialog::copyTransactionHash()
{
    GUIUtil::setClipboard(contextMenuItem->text(TxHashColumn));
}

void CoinControlDialog::lockCoin()
{
    // Unticking goes through viewItemChanged, which deselects the output, so a locked output does
    // not stay selected.
    if (contextMenuItem->checkState(CheckColumn) == Qt::Checked)
        contextMenuItem->setCheckState(CheckColumn, Qt::Unchecked);
    COutPoint outpoint = OutPointOf(contextMenuItem);
    model->lockCoin(outpoint);
    // Besides greying the row, the missing flag is what viewItemChanged goes by when it refuses a
    // tick.
    contextMenuItem->setFlags(contextMenuItem->flags() & ~Qt::ItemIsEnabled);
    contextMenuItem->setIcon(CheckColumn, QIcon(":/icons/lock_closed.svg"));
    updateLabelLocked();
}

// Gives back the flag and removes the icon, but the row stays unticked: lockCoin's deselection is
// not undone.
void CoinControlDialog::unlockCoin()
{
    COutPoint outpoint = OutPointOf(contextMenuItem);
    model->unlockCoin(outpoint);
    contextMenuItem->setFlags(contextMenuItem->flags() | Qt::ItemIsEnabled);
    contextMenuItem->setIcon(CheckColumn, QIcon());
    updateLabelLocked();
}

// The copies of a value with unit leave the unit out: the text up to its
// first blank (left() of -1 is the whole text).
void CoinControlDialog::clipboardQuantity()
{
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

void CoinControlDialog::clipboardAmount()
{
    const QString text = ui->labelCoinControlAmount->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

void CoinControlDialog::clipboardFee()
{
    const QString text = ui->labelCoinControlFee->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

void CoinControlDialog::clipboardAfterFee()
{
    const QString text = ui->labelCoinControlAfterFee->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

// Copies the text as shown, including the tilde that marks an estimate.
void CoinControlDialog::clipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text());
}

void CoinControlDialog::clipboardPriority()
{
    GUIUtil::setClipboard(ui->labelCoinControlPriority->text());
}

void CoinControlDialog::clipboardLowOutput()
{
    GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text());
}

void CoinControlDialog::clipboardChange()
{
    const QString text = ui->labelCoinControlChange->text();
    GUIUtil::setClipboard(text.left(text.indexOf(' ')));
}

// Takes the column that is really sorted by, which may be a hidden one, and remembers it for the
// next updateView.
void CoinControlDialog::sortView(int column, Qt::SortOrder order)
{
    sortColumn = column;
    sortOrder = order;
    ui->treeWidget->sortItems(column, order);
    // The arrow has to be on a visible column: sorting by AmountSortColumn shows it on
    // AmountColumn. It is set after sortItems, which works on the real column.
    const int indicator =
        column == AmountSortColumn ? AmountColumn : column == PrioritySortColumn ? PriorityColumn : column;
    ui->treeWidget->header()->setSortIndicator(indicator, order);
}

void CoinControlDialog::headerSectionClicked(int logicalIndex)
{
    if (logicalIndex == CheckColumn) {
        // The click moved the indicator; it goes back.
        const int indicator = sortColumn == AmountSortColumn     ? AmountColumn
                              : sortColumn == PrioritySortColumn ? PriorityColumn
                                                                 : sortColumn;
        ui->treeWidget->header()->setSortIndicator(indicator, sortOrder);
        return;
    }
    // The visible texts would sort as text, so the padded number columns take their place. This
    // must come before the comparison below, because sortColumn holds the hidden column; otherwise
    // a second click on the amount would never reverse the order.
    if (logicalIndex == AmountColumn)
        logicalIndex = AmountSortColumn;
    else if (logicalIndex == PriorityColumn)
        logicalIndex = PrioritySortColumn;

    if (logicalIndex == sortColumn) {
        sortOrder = sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        sortColumn = logicalIndex;
        // A newly chosen column starts with the largest or latest value for amounts, priorities,
        // dates and confirmations, and alphabetically for the others.
        sortOrder = (sortColumn == AmountSortColumn || sortColumn == PrioritySortColumn ||
                     sortColumn == DateColumn || sortColumn == ConfirmationsColumn)
                        ? Qt::DescendingOrder
                        : Qt::AscendingOrder;
    }
    sortView(sortColumn, sortOrder);
}

// Switching modes toggles both buttons, but the one switched off reports false, so the view is
// rebuilt once.
void CoinControlDialog::radioTreeMode(bool checked)
{
    if (checked && model != nullptr)
        updateView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && model != nullptr)
        updateView();
}

// Carries a tick over into coinControl. Address rows are passed over because their outputs report
// their own changes.
void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != CheckColumn || !IsOutputRow(item))
        return;
    const COutPoint outpoint = OutPointOf(item);
    if (item->checkState(CheckColumn) == Qt::Unchecked) {
        coinControl->Deselect(outpoint);
    } else if (item->flags() & Qt::ItemIsEnabled) {
        coinControl->Select(outpoint);
    } else {
        // A locked output ticked through its address row; this comes back
        // here unchecked and deselects it.
        item->setCheckState(CheckColumn, Qt::Unchecked);
        return;
    }
    // A disabled tree means a bulk change is under way, whose caller refreshes the labels
    // afterwards.
    if (ui->treeWidget->isEnabled())
        updateLabels(model, this);
}

void CoinControlDialog::updateLabelLocked()
{
    std::vector<COutPoint> vOutpoints;
    model->listLockedCoins(vOutpoints);
    if (!vOutpoints.empty()) {
        ui->labelLocked->setText(tr("(%1 locked)").arg(vOutpoints.size()));
        ui->labelLocked->setVisible(true);
    } else {
        ui->labelLocked->setVisible(false);
    }
}

// Steps are strict comparisons with T = 195200000. A priority of 4e10 gives 4e8 after division by
// 100, so it is "medium-high"; 3e6 gives 3e8 times 100, so it is "low-medium". Exactly T is still
// "low-medium", which matches the red label and the refused fee waiver at that value.
QString CoinControlDialog::getPriorityLabel(double priority)
{
    const double T = MEDIUM_PRIORITY_THRESHOLD;
    if (priority > T) {
        if (priority / 10000 > T)
            return tr("highest");
        if (priority / 1000 > T)
            return tr("high");
        if (priority / 100 > T)
            return tr("medium-high");
        return tr("medium");
    }
    if (priority * 100 > T)
        return tr("low-medium");
    if (priority * 10000 > T)
        return tr("low");
    return tr("lowest");
}

// Works on its arguments and touches neither wallet nor widgets; updateLabels collects the input
// and shows the result.
CoinControlFigures CoinControlDialog::computeFigures(const std::vector<CoinControlInput>& vInputs,
                                                     const QList<qint64>& amounts, int64 nMinFee, int64 nChosenFee)
{
    CoinControlFigures f;
    for (const qint64 a : amounts) {
        if (a > 0) {
            if (a <= LOW_OUTPUT_LIMIT) {
                f.lowOutputCount++;
                f.hasLowOutput = true;
            }
            if (IsDustAmount(a))
                f.hasDust = true;
        }
        f.payTotal += a;
    }

    for (const CoinControlInput& in : vInputs) {
        f.selectedCount++;
        f.selectedAmount += in.nValue;
        // Computed in double, since value times depth can exceed 64 bits. The added one lets an
        // unconfirmed output count as well.
        f.inputPriority += (double)in.nValue * (double)(in.nDepth + 1);
        f.inputBytes += in.fUncompressed ? INPUT_BYTES_UNCOMPRESSED : INPUT_BYTES;
    }
    // Comes after the loop over the amounts, so the payment total and the low output and dust
    // marks are set even when nothing is ticked.
    if (f.selectedCount == 0)
        return f;

    // One output more than there are amounts, for the change. Two compressed inputs and one
    // payment give 296 + 68 + 10 = 374 bytes.
    const int nOutputBytes = amounts.empty() ? OUTPUT_BYTES_WITHOUT_AMOUNTS : OUTPUT_BYTES * (amounts.size() + 1);
    f.txBytes = (unsigned int)(f.inputBytes + nOutputBytes + REST_BYTES);
    f.priority = f.inputPriority / f.txBytes;

    // Whole division, with the one added below: 374 bytes pay for one step, 1000 bytes already for
    // two.
    const int64 k = f.txBytes / 1000;
    // Each low output costs one more minimum fee: 374 bytes with one low output need two.
    f.minFee = nMinFee * (1 + k + f.lowOutputCount);
    // The waiver also covers the surcharge for low outputs; the block below puts that back when
    // there is a payment.
    if (f.priority > MEDIUM_PRIORITY_THRESHOLD && f.txBytes < FREE_BYTES_LIMIT)
        f.minFee = 0;
    f.fee = std::max(nChosenFee * (1 + k), f.minFee);

    if (f.payTotal > 0) {
        // From here on fee, change and payment total add up to the selected amount, and each
        // correction below moves value between fee and change to keep it so. A negative change
        // means the selection does not cover the payment.
        f.change = f.selectedAmount - f.fee - f.payTotal;
        // Reached when the minimum fee was waived and the chosen fee is lower than one minimum
        // fee.
        if (f.fee < nMinFee) {
            if (f.hasLowOutput) {
                const int64 nNewFee = f.lowOutputCount * nMinFee;
                f.change += f.fee - nNewFee;
                f.fee = nNewFee;
            } else if (f.change > 0 && f.change < CENT_UNIT) {
                // With a minimum fee of 100 and a fee of 0, a change of 60 goes wholly into the
                // fee, while a change of 250 becomes 150 and the fee 100.
                if (f.change < nMinFee) {
                    f.fee += f.change;
                    f.change = 0;
                } else {
                    f.change += f.fee - nMinFee;
                    f.fee = nMinFee;
                }
            }
        }
        // Must follow the corrections above, since they can shrink the change into dust.
        if (f.change > 0 && f.change < CENT_UNIT && IsDustAmount(f.change)) {
            f.fee += f.change;
            f.change = 0;
        }
        // Without change its output falls away: 374 bytes become 340. Fee and priority keep the
        // values worked out for the larger size.
        if (f.change == 0)
            f.txBytes -= OUTPUT_BYTES;
    }

    // Clamped, so a fee above the selected amount shows 0 instead of a negative amount.
    f.afterFee = std::max<int64>(f.selectedAmount - f.fee, 0);
    return f;
}

// The dialog is a parameter and its labels are looked up by name, so another dialog with labels of
// the same names can show the figures too.
void CoinControlDialog::updateLabels(WalletModel* model, QDialog* dialog)
{
    if (model == nullptr)
        return;

    std::vector<COutPoint> vOutpoints;
    coinControl->GetSelected(vOutpoints);
    std::vector<CoinControlInput> vInputs;
    vInputs.reserve(vOutpoints.size());
    KeyForms keyForms(model);
    // The outputs point to transactions inside the wallet, so the lock is held while they are
    // read. Values, depths and key forms are copied into vInputs, and the arithmetic and the
    // labels need no lock.
    model->runWithWalletLocked([&] {
        std::vector<COutput> vOutputs;
        model->getOutputs(vOutpoints, vOutputs);
        for (const COutput& out : vOutputs) {
            const CWalletTx& wtx = *out.pwtx;
            // An output spent since it was ticked leaves the selection here. The loop runs over a
            // separate list, so deselecting does not disturb it.
            if (wtx.IsSpent(out.nOutIndex)) {
                coinControl->Deselect(COutPoint(wtx.GetHash(), out.nOutIndex));
                continue;
            }
            const CTxOut& txout = wtx.vout[out.nOutIndex];
            vInputs.push_back(
                CoinControlInput{txout.nValue, out.nDepth, keyForms.PaysUncompressedKey(txout.scriptPubKey)});
        }
    });

    const CoinControlFigures f =
        computeFigures(vInputs, payAmounts, CTransaction::nMinTxFee, nTransactionFee.load());
    const int nUnit = DisplayUnit(model);

    // These twelve labels must exist in the dialog, as they are used without a test; only the one
    // for insufficient funds may be missing.
    QLabel* l1 = dialog->findChild<QLabel*>("labelCoinControlQuantity");
    QLabel* l2 = dialog->findChild<QLabel*>("labelCoinControlAmount");
    QLabel* l3 = dialog->findChild<QLabel*>("labelCoinControlFee");
    QLabel* l4 = dialog->findChild<QLabel*>("labelCoinControlAfterFee");
    QLabel* l5 = dialog->findChild<QLabel*>("labelCoinControlBytes");
    QLabel* l6 = dialog->findChild<QLabel*>("labelCoinControlPriority");
    QLabel* l7 = dialog->findChild<QLabel*>("labelCoinControlLowOutput");
    QLabel* l8 = dialog->findChild<QLabel*>("labelCoinControlChange");
    QLabel* l5Text = dialog->findChild<QLabel*>("labelCoinControlBytesText");
    QLabel* l6Text = dialog->findChild<QLabel*>("labelCoinControlPriorityText");
    QLabel* l7Text = dialog->findChild<QLabel*>("labelCoinControlLowOutputText");
    QLabel* l8Text = dialog->findChild<QLabel*>("labelCoinControlChangeText");

    // Low outputs and change mean nothing without a payment, so their labels are greyed.
    const bool fPaying = f.payTotal > 0;
    l7Text->setEnabled(fPaying);
    l7->setEnabled(fPaying);
    l8Text->setEnabled(fPaying);
    l8->setEnabled(fPaying);

    l1->setText(QString::number(f.selectedCount));
    l2->setText(VantrelUnits::formatWithUnit(nUnit, f.selectedAmount));
    l3->setText(VantrelUnits::formatWithUnit(nUnit, f.fee));
    l4->setText(VantrelUnits::formatWithUnit(nUnit, f.afterFee));
    l5->setText(f.txBytes > 0 ? "~" + QString::number(f.txBytes) : "0");
    l6->setText(f.selectedCount > 0 ? getPriorityLabel(f.priority) : QString());
    l7->setText(f.hasLowOutput ? (f.hasDust ? tr("DUST") : tr("yes")) : tr("no"));
    l8->setText(VantrelUnits::formatWithUnit(nUnit, f.change));

    const QString red = "color:red;";
    // Size and priority turn red at the same limits at which computeFigures refuses to waive the
    // minimum fee.
    l5->setStyleSheet(f.txBytes >= FREE_BYTES_LIMIT ? red : "");
    l6->setStyleSheet(f.priority <= MEDIUM_PRIORITY_THRESHOLD ? red : "");
    l7->setStyleSheet(f.hasLowOutput ? red : "");
    l8->setStyleSheet(f.change > 0 && f.change < CENT_UNIT ? red : "");

    // Built anew at each refresh, so the amounts in the tips follow the display unit.
    const QString strMinFee = VantrelUnits::formatWithUnit(nUnit, CTransaction::nMinTxFee);
    const QString strCent = VantrelUnits::formatWithUnit(nUnit, CENT_UNIT);
    const QString toolTip1 = tr("This label turns red, if the transaction size is bigger than 5000 bytes.\n\n This "
                                "means a fee of at least %1 per kb is required.\n\n Can vary +/- 1 Byte per input.")
                                 .arg(strMinFee);
    const QString toolTip2 = tr("Transactions with higher priority get more likely into a block.\n\nThis label turns "
                                "red, if the priority is smaller than \"medium\".\n\n This means a fee of at least %1 "
                                "per kb is required.")
                                 .arg(strMinFee);
    const QString toolTip3 = tr("This label turns red, if any recipient receives an amount smaller than %1.\n\n This "
                                "means a fee of at least %2 is required. \n\n Amounts below 0.546 times the minimum "
                                "relay fee are shown as DUST.")
                                 .arg(strCent, strMinFee);
    const QString toolTip4 =
        tr("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %2 is required.")
            .arg(strCent, strMinFee);
    l5->setToolTip(toolTip1);
    l6->setToolTip(toolTip2);
    l7->setToolTip(toolTip3);
    l8->setToolTip(toolTip4);
    l5Text->setToolTip(toolTip1);
    l6Text->setToolTip(toolTip2);
    l7Text->setToolTip(toolTip3);
    l8Text->setToolTip(toolTip4);

    QLabel* labelInsuffFunds = dialog->findChild<QLabel*>("labelCoinControlInsuffFunds");
    if (labelInsuffFunds != nullptr)
        labelInsuffFunds->setVisible(f.change < 0);
}

void CoinControlDialog::updateView()
{
    const bool fTreeMode = ui->radioTreeMode->isChecked();
    // No tick is lost with the rows: they are kept in coinControl and restored below. Pointers to
    // old rows are invalid from here on.
    ui->treeWidget->clear();
    // Ticks made while filling keep coinControl in step but do not refresh
    // the figures once per row.
    ui->treeWidget->setEnabled(false);
    ui->treeWidget->setAlternatingRowColors(!fTreeMode);
    const QFlags<Qt::ItemFlag> flgCheckbox = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // For address rows: Qt derives their tick from their outputs, which gives the partly ticked
    // state used for expanding below.
    const QFlags<Qt::ItemFlag> flgTristate = flgCheckbox | Qt::ItemIsTristate;
    const int nUnit = DisplayUnit(model);
    AddressTableModel* book = model->getAddressTableModel();
    KeyForms keyForms(model);

    // Held for the whole fill, because the listed outputs point into the wallet's transactions.
    model->runWithWalletLocked([&] {
        std::map<QString, std::vector<COutput> > mapCoins;
        model->listCoins(mapCoins);
        for (const std::pair<const QString, std::vector<COutput> >& coins : mapCoins) {
            const QString& sWalletAddress = coins.first;
            QString sWalletLabel = book != nullptr ? book->labelForAddress(sWalletAddress) : QString();
            if (sWalletLabel.isEmpty())
                sWalletLabel = tr("(no label)");

            QTreeWidgetItem* itemWalletAddress = nullptr;
            if (fTreeMode) {
                itemWalletAddress = new QTreeWidgetItem(ui->treeWidget);
                itemWalletAddress->setFlags(flgTristate);
                itemWalletAddress->setCheckState(CheckColumn, Qt::Unchecked);
                for (int i = 0; i < ui->treeWidget->columnCount(); i++)
                    itemWalletAddress->setBackground(i, ADDRESS_ROW_BACKGROUND);
                itemWalletAddress->setText(LabelColumn, sWalletLabel);
                itemWalletAddress->setText(AddressColumn, sWalletAddress);
            }

            int64 nSum = 0;
            double dPrioritySum = 0;
            int nChildren = 0;
            int nInputSum = 0;
            for (const COutput& out : coins.second) {
                const CWalletTx& wtx = *out.pwtx;
                const CTxOut& txout = wtx.vout[out.nOutIndex];
                const int64 nValue = txout.nValue;
                int nInputSize = INPUT_BYTES;
                nSum += nValue;
                nChildren++;

                QTreeWidgetItem* itemOutput =
                    fTreeMode ? new QTreeWidgetItem(itemWalletAddress) : new QTreeWidgetItem(ui->treeWidget);
                itemOutput->setFlags(flgCheckbox);
                // Has to come before the transaction ID is set. Without the ID viewItemChanged
                // does not take this for an output row; with it, this unticking would deselect the
                // output before its tick is restored.
                itemOutput->setCheckState(CheckColumn, Qt::Unchecked);

                QString sAddress;
                CDestination dest;
                if (ExtractDestination(txout.scriptPubKey, dest)) {
                    sAddress = QString::fromStdString(CVantrelAddress(dest).ToString());
                    // In tree mode the address is written only where it differs from the group's;
                    // copyAddress relies on the blank.
                    if (!fTreeMode || sAddress != sWalletAddress)
                        itemOutput->setText(AddressColumn, sAddress);
                    if (keyForms.PaysUncompressedKey(txout.scriptPubKey))
                        nInputSize = INPUT_BYTES_UNCOMPRESSED;
                }

                // An output listed under an address it does not pay is shown as change. A script
                // without a readable destination leaves sAddress empty and so differs from a group
                // address too.
                if (sAddress != sWalletAddress) {
                    itemOutput->setText(LabelColumn, tr("(change)"));
                    // The label may come from anyone who sent a payment URI.
                    itemOutput->setToolTip(LabelColumn, tr("change from %1 (%2)")
                                                            .arg(GUIUtil::HtmlEscape(sWalletLabel), sWalletAddress));
                } else if (!fTreeMode) {
                    QString sLabel = book != nullptr ? book->labelForAddress(sAddress) : QString();
                    if (sLabel.isEmpty())
                        sLabel = tr("(no label)");
                    itemOutput->setText(LabelColumn, sLabel);
                }

                itemOutput->setText(AmountColumn, VantrelUnits::format(nUnit, nValue));
                itemOutput->setText(AmountSortColumn, strPad(QString::number(nValue), 15, " "));
                // Year first, so that sorting the text sorts by time.
                itemOutput->setText(DateColumn, QDateTime::fromTime_t((uint)wtx.GetTxTime()).toString("yy-MM-dd hh:mm"));
                // Padded in the visible column itself, which therefore needs no hidden twin.
                itemOutput->setText(ConfirmationsColumn, strPad(QString::number(out.nDepth), 8, " "));

                // Priority as if the output were spent alone: 78 is two outputs of 34 bytes plus
                // 10. A value of 100000000 at depth 143 gives 100000000 / 226 * 144, about 63.7
                // million, which is "low-medium".
                const double dPriority = ((double)nValue / (nInputSize + 78)) * (out.nDepth + 1);
                itemOutput->setText(PriorityColumn, getPriorityLabel(dPriority));
                itemOutput->setText(PrioritySortColumn, strPad(QString::number((int64)dPriority), 20, " "));
                // Summed before division, because the address row divides once by the joint size.
                dPrioritySum += (double)nValue * (out.nDepth + 1);
                nInputSum += nInputSize;

                const uint256 txhash = wtx.GetHash();
                itemOutput->setText(TxHashColumn, QString::fromStdString(txhash.GetHex()));
                itemOutput->setText(OutputIndexColumn, QString::number(out.nOutIndex));

                // Must precede the test for selection below, so that a locked output is not ticked
                // again.
                if (model->isLockedCoin(txhash, out.nOutIndex)) {
                    coinControl->Deselect(COutPoint(txhash, out.nOutIndex));
                    itemOutput->setFlags(itemOutput->flags() & ~Qt::ItemIsEnabled);
                    itemOutput->setIcon(CheckColumn, QIcon(":/icons/lock_closed.svg"));
                }
                // This tick runs through viewItemChanged and selects the output once more, so the
                // transaction ID and index have to be in the row by now.
                if (coinControl->IsSelected(txhash, out.nOutIndex))
                    itemOutput->setCheckState(CheckColumn, Qt::Checked);
            }

            if (fTreeMode) {
                // As if all outputs of the address were spent together: the 78 bytes count once,
                // not per output.
                dPrioritySum = dPrioritySum / (nInputSum + 78);
                itemWalletAddress->setText(CheckColumn, "(" + QString::number(nChildren) + ")");
                itemWalletAddress->setText(AmountColumn, VantrelUnits::format(nUnit, nSum));
                itemWalletAddress->setText(AmountSortColumn, strPad(QString::number(nSum), 15, " "));
                itemWalletAddress->setText(PriorityColumn, getPriorityLabel(dPrioritySum));
                itemWalletAddress->setText(PrioritySortColumn, strPad(QString::number((int64)dPrioritySum), 20, " "));
            }
        }
    });

    if (fTreeMode) {
        // Opens the groups whose choice is not plain from the address row; fully ticked or
        // unticked ones stay folded.
        for (int i = 0; i < ui->treeWidget->topLevelItemCount(); i++)
            if (ui->treeWidget->topLevelItem(i)->checkState(CheckColumn) == Qt::PartiallyChecked)
                ui->treeWidget->topLevelItem(i)->setExpanded(true);
    }

    sortView(sortColumn, sortOrder);
    // Last, so that ticks refresh the labels again only when the rows are complete. The labels are
    // not refreshed here; setModel does that after its call.
    ui->treeWidget->setEnabled(true);
}
