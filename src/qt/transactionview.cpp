/*
 * Shows the transaction history in a table under a row of filter widgets, with a menu for copying,
 * labelling and details. The filter widgets never touch rows themselves: their slots translate a
 * choice into a date range, type mask, text or minimum on a proxy model, which sits between the
 * wallet's table model and the view. The constructor builds the widgets without data, so setModel
 * must run before the filters have any effect. Row actions read the selection through custom roles
 * of the table model, so they do not depend on how a cell is displayed.
 */
#include "qt/transactionview.h"

#include "qt/addresstablemodel.h"
#include "qt/csvmodelwriter.h"
#include "qt/editaddressdialog.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/transactiondescdialog.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/vantrelunits.h"
#include "qt/walletmodel.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDoubleValidator>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The status column's width; the filter row starts after it.
const int STATUS_COLUMN_WIDTH = 23;

} // namespace

// Builds the widgets and wires them up; there is no model yet. The pointers start as null because
// slots connected here can run before setModel, and they test proxyModel or the selection model
// for that.
TransactionView::TransactionView(QWidget* parent)
    : QWidget(parent),
      walletModel(nullptr),
      proxyModel(nullptr),
      tableView(nullptr),
      dateFilterBox(nullptr),
      typeFilterBox(nullptr),
      searchEdit(nullptr),
      minAmountEdit(nullptr),
      rowMenu(nullptr),
      rangeFrame(nullptr),
      rangeFromEdit(nullptr),
      rangeToEdit(nullptr)
{
    setContentsMargins(0, 0, 0, 0);

    // The filter row imitates the table's columns: a gap for the status column, boxes of 120 for
    // date and type, a search field that takes the rest and 100 for the amount. These widths
    // repeat the section sizes set in setModel, so change them together.
    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    hlayout->setSpacing(0);
    hlayout->addSpacing(STATUS_COLUMN_WIDTH);

    dateFilterBox = new QComboBox(this);
    dateFilterBox->setFixedWidth(120);
    // The item data carries the meaning and the text is just for reading, so entries can be
    // reordered or translated without a change to chooseDate.
    dateFilterBox->addItem(tr("All"), DateAll);
    dateFilterBox->addItem(tr("Today"), DateToday);
    dateFilterBox->addItem(tr("This week"), DateThisWeek);
    dateFilterBox->addItem(tr("This month"), DateThisMonth);
    dateFilterBox->addItem(tr("Last month"), DateLastMonth);
    dateFilterBox->addItem(tr("This year"), DateThisYear);
    dateFilterBox->addItem(tr("Range..."), DateRange);
    hlayout->addWidget(dateFilterBox);

    typeFilterBox = new QComboBox(this);
    typeFilterBox->setFixedWidth(120);
    typeFilterBox->addItem(tr("All"), TransactionFilterProxy::AllTypes);
    // The data is a bit mask with one bit per record type. Received rows have the types 4 and 5,
    // so this entry holds 16 | 32 = 48, and the sent entry below, with 2 and 3, holds 4 | 8 = 12.
    typeFilterBox->addItem(tr("Received with"), TransactionFilterProxy::TYPE(TxReceivedWithAddress) |
                                                    TransactionFilterProxy::TYPE(TxReceivedFromOther));
    typeFilterBox->addItem(tr("Sent to"),
                           TransactionFilterProxy::TYPE(TxSentToAddress) | TransactionFilterProxy::TYPE(TxSentToOther));
    typeFilterBox->addItem(tr("To yourself"), TransactionFilterProxy::TYPE(TxToSelf));
    typeFilterBox->addItem(tr("Mined"), TransactionFilterProxy::TYPE(TxMined));
    typeFilterBox->addItem(tr("Other"), TransactionFilterProxy::TYPE(TxOther));
    hlayout->addWidget(typeFilterBox);

    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(searchEdit);

    minAmountEdit = new QLineEdit(this);
    minAmountEdit->setPlaceholderText(tr("Min amount"));
    minAmountEdit->setFixedWidth(100);
    // Amounts are typed in the dot form the unit parser reads: with the
    // desktop's locale a decimal-comma desktop would refuse "1.5" and take
    // "1,5", which then silently means no minimum.
    QDoubleValidator* amountValidator = new QDoubleValidator(0, 1e20, 8, this);
    amountValidator->setLocale(QLocale::c());
    minAmountEdit->setValidator(amountValidator);
    hlayout->addWidget(minAmountEdit);

    // Given this widget as its parent, the layout becomes the widget's own; the filter row gets
    // its owner when it is added below.
    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    tableView = new QTableView(this);
    vlayout->addLayout(hlayout);
    // Sits between the filters and the table and stays hidden until a custom range is chosen. The
    // call also sets the range pointers that chooseDate and dateRangeChanged use.
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(tableView);

    // The filter widgets line up with the columns above the scroll bar.
    hlayout->addSpacing(tableView->verticalScrollBar()->sizeHint().width());
    // A scroll bar that came and went would change the width of the columns and break their
    // alignment with the filters.
    tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets the Tab key leave the table instead of stepping from cell to cell.
    tableView->setTabKeyNavigation(false);
    // With this policy the table emits customContextMenuRequested, which contextualMenu answers,
    // instead of handling the event itself.
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);

    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    QAction* copyTxIDAction = new QAction(tr("Copy transaction ID"), this);
    QAction* editLabelAction = new QAction(tr("Edit label"), this);
    QAction* showDetailsAction = new QAction(tr("Show transaction details"), this);

    rowMenu = new QMenu(this);
    rowMenu->addAction(copyAddressAction);
    rowMenu->addAction(copyLabelAction);
    rowMenu->addAction(copyAmountAction);
    rowMenu->addAction(copyTxIDAction);
    rowMenu->addAction(editLabelAction);
    rowMenu->addAction(showDetailsAction);

    // The activated signal comes from a choice by the user, also when the same entry is picked
    // again, and not from changes made in code. Picking the range entry twice thus just applies
    // the range again.
    connect(dateFilterBox, QOverload<int>::of(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeFilterBox, QOverload<int>::of(&QComboBox::activated), this, &TransactionView::chooseType);
    // Text filters follow every keystroke; there is no button to apply them.
    connect(searchEdit, &QLineEdit::textChanged, this, &TransactionView::changedPrefix);
    connect(minAmountEdit, &QLineEdit::textChanged, this, &TransactionView::changedAmount);
    connect(tableView, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(tableView, &QWidget::customContextMenuRequested, this, &TransactionView::contextualMenu);
    connect(copyAddressAction, &QAction::triggered, this, &TransactionView::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &TransactionView::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &TransactionView::copyAmount);
    connect(copyTxIDAction, &QAction::triggered, this, &TransactionView::copyTxID);
    connect(editLabelAction, &QAction::triggered, this, &TransactionView::editLabel);
    connect(showDetailsAction, &QAction::triggered, this, &TransactionView::showDetails);
}

// Nothing to delete by hand: the widgets, actions and proxy have this view as a direct or indirect
// Qt parent and go with it.
TransactionView::~TransactionView() {}

// Creates the hidden frame with the two date fields and returns it for the layout. The fields are
// kept as members, since dateRangeChanged reads both whichever of them changed.
QWidget* TransactionView::createDateRangeWidget()
{
    rangeFrame = new QFrame(this);
    rangeFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    rangeFrame->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(rangeFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The same indent as the filter row, so that both start after the status column.
    layout->addSpacing(STATUS_COLUMN_WIDTH);
    layout->addWidget(new QLabel(tr("Range:"), rangeFrame));

    const QDate today = GUIUtil::today();
    rangeFromEdit = new QDateTimeEdit(rangeFrame);
    rangeFromEdit->setDisplayFormat("dd/MM/yy");
    rangeFromEdit->setCalendarPopup(true);
    rangeFromEdit->setMinimumWidth(100);
    // The range starts out as the past week: on the 15th it runs from the 8th to the 15th.
    rangeFromEdit->setDate(today.addDays(-7));
    layout->addWidget(rangeFromEdit);
    layout->addWidget(new QLabel(tr("to"), rangeFrame));

    rangeToEdit = new QDateTimeEdit(rangeFrame);
    rangeToEdit->setDisplayFormat("dd/MM/yy");
    rangeToEdit->setCalendarPopup(true);
    rangeToEdit->setMinimumWidth(100);
    rangeToEdit->setDate(today);
    layout->addWidget(rangeToEdit);
    layout->addStretch();

    rangeFrame->hide();

    // Connected after the initial dates are set, so filling the fields does not trigger the slot.
    connect(rangeFromEdit, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(rangeToEdit, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return rangeFrame;
}

// Puts a new sorting and filtering proxy on the wallet's table model and shows it in the table. A
// null model is just remembered and leaves the table as it is.
void TransactionView::setModel(WalletModel* model)
{
    walletModel = model;
    if (!model)
        return;

    proxyModel = new TransactionFilterProxy(this);
    proxyModel->setSourceModel(model->getTransactionTableModel());
    // Makes the proxy sort and filter again when the source announces changed data, so rows move
    // as their status changes without any call from here.
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorts by the raw values of the edit role: dates and amounts compare as numbers and the
    // status by its chain position key.
    proxyModel->setSortRole(Qt::EditRole);

    tableView->setModel(proxyModel);
    tableView->setAlternatingRowColors(true);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setSortingEnabled(true);
    // Newest first. A transaction without a block has the largest height in its key, so descending
    // order puts it at the top.
    tableView->sortByColumn(TransactionTableModel::StatusColumn, Qt::DescendingOrder);
    tableView->verticalHeader()->hide();

    // Widths come after the table has its model, because the header has no sections to size before
    // that. The address column takes the space that the fixed ones leave.
    tableView->horizontalHeader()->resizeSection(TransactionTableModel::StatusColumn, STATUS_COLUMN_WIDTH);
    tableView->horizontalHeader()->resizeSection(TransactionTableModel::DateColumn, 120);
    tableView->horizontalHeader()->resizeSection(TransactionTableModel::TypeColumn, 120);
    tableView->horizontalHeader()->setSectionResizeMode(TransactionTableModel::AddressColumn, QHeaderView::Stretch);
    tableView->horizontalHeader()->resizeSection(TransactionTableModel::AmountColumn, 100);
}

// Translates the chosen period into a pair of limits for the proxy. Periods that include today
// have an open end, so transactions that arrive later still pass without a new choice.
void TransactionView::chooseDate(int idx)
{
    if (!proxyModel)
        return;
    const QDate current = GUIUtil::today();
    // Hidden first for all choices, then shown again in the range case alone.
    rangeFrame->setVisible(false);
    switch (dateFilterBox->itemData(idx).toInt()) {
    case DateAll:
        proxyModel->setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
        break;
    case DateToday:
        proxyModel->setDateRange(current.startOfDay(), TransactionFilterProxy::MAX_DATE);
        break;
    // dayOfWeek runs from 1 to 7, so a Wednesday, day 3, goes back 2 days and a Monday goes back
    // 0.
    case DateThisWeek: {
        // Weeks start on Monday, day 1.
        const QDate startOfWeek = current.addDays(-(current.dayOfWeek() - 1));
        proxyModel->setDateRange(startOfWeek.startOfDay(), TransactionFilterProxy::MAX_DATE);
        break;
    }
    case DateThisMonth:
        proxyModel->setDateRange(QDate(current.year(), current.month(), 1).startOfDay(),
                                 TransactionFilterProxy::MAX_DATE);
        break;
    // Both limits come from the first day of this month. Stepping back a month from a first day
    // needs no care for month lengths or the year: from 1 January it gives 1 December of the year
    // before.
    case DateLastMonth: {
        const QDate startOfMonth(current.year(), current.month(), 1);
        proxyModel->setDateRange(startOfMonth.addMonths(-1).startOfDay(), startOfMonth.startOfDay());
        break;
    }
    case DateThisYear:
        proxyModel->setDateRange(QDate(current.year(), 1, 1).startOfDay(), TransactionFilterProxy::MAX_DATE);
        break;
    case DateRange:
        rangeFrame->setVisible(true);
        // Applies the dates already in the fields at once; otherwise the former filter would stay
        // until one of them was edited.
        dateRangeChanged();
        break;
    }
}

// Runs when either field changes and when the range entry is chosen. A range from the 3rd to the
// 5th becomes midnight of the 3rd to midnight of the 6th, so the whole of the last day is covered.
void TransactionView::dateRangeChanged()
{
    if (!proxyModel)
        return;
    // Through the end of the last day: to the start of the next.
    proxyModel->setDateRange(rangeFromEdit->date().startOfDay(), rangeToEdit->date().addDays(1).startOfDay());
}

// Hands the mask stored with the entry to the proxy as an unsigned number.
void TransactionView::chooseType(int idx)
{
    if (!proxyModel)
        return;
    proxyModel->setTypeFilter(typeFilterBox->itemData(idx).toUInt());
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!proxyModel)
        return;
    proxyModel->setAddressPrefix(prefix);
}

// Reads the text in the current display unit and passes the proxy an amount in the same base units
// the records use.
void TransactionView::changedAmount(const QString& amount)
{
    if (!proxyModel)
        return;
    qint64 amount_parsed = 0;
    // Text that does not parse, such as a half-typed number, sets the minimum to 0. The reset is
    // explicit so that the result does not rest on what a failed parse leaves in the variable.
    if (!VantrelUnits::parse(walletModel->getOptionsModel()->getDisplayUnit(), amount, &amount_parsed))
        amount_parsed = 0;
    proxyModel->setMinAmount(amount_parsed);
}

// Writes the history to a CSV file. The writer gets the proxy and not the table model, so the file
// holds the rows that pass the current filters.
void TransactionView::exportClicked()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Transaction Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // A null name means that no file was chosen; the export ends without a message.
    if (filename.isNull())
        return;

    CSVModelWriter writer(filename);
    writer.setModel(proxyModel);
    // Columns with a custom role can name column 0, because those roles give the same answer in
    // each column. The type has no text role of its own, so it names its column and the edit role.
    // The headings are not translated, which keeps them the same in every language.
    writer.addColumn("Confirmed", 0, TransactionTableModel::RecordConfirmedRole);
    writer.addColumn("Date", 0, TransactionTableModel::RecordDateRole);
    writer.addColumn("Type", TransactionTableModel::TypeColumn, Qt::EditRole);
    writer.addColumn("Label", 0, TransactionTableModel::RecordLabelRole);
    writer.addColumn("Address", 0, TransactionTableModel::RecordAddressRole);
    writer.addColumn("Amount", 0, TransactionTableModel::AmountTextRole);
    writer.addColumn("ID", 0, TransactionTableModel::RecordTxIdRole);
    if (!writer.write()) {
        QMessageBox::critical(this, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                              QMessageBox::Abort, QMessageBox::Abort);
    }
}

// Opens the menu only over a row, so its actions have something to work on. The point is relative
// to the table, hence the cursor position for the menu, which wants screen coordinates.
void TransactionView::contextualMenu(const QPoint& point)
{
    if (tableView->indexAt(point).isValid())
        rowMenu->exec(QCursor::pos());
}

// This and the next three slots differ only in the role they ask for. Column 0 will do, since the
// roles do not depend on the column.
void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::RecordAddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::RecordLabelRole);
}

// Copies the amount without brackets, even when the cell shows them.
void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::AmountTextRole);
}

void TransactionView::copyTxID()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::RecordTxIdRole);
}

// Edits the address book entry for the first selected row, or offers to create one. It ends
// quietly when there is no model, no selection or no address on the row, as for a mixed
// transaction.
void TransactionView::editLabel()
{
    // The table has no selection model until it is given a model.
    if (!tableView->selectionModel() || !walletModel)
        return;
    const QModelIndexList selection = tableView->selectionModel()->selectedRows();
    if (selection.isEmpty())
        return;
    AddressTableModel* addressBook = walletModel->getAddressTableModel();
    if (!addressBook)
        return;
    const QString address = selection.at(0).data(TransactionTableModel::RecordAddressRole).toString();
    if (address.isEmpty())
        return;

    const int idx = addressBook->lookupAddress(address);
    if (idx == -1) {
        // Not in the book (a payment made outside this program): offer it
        // as a new sending entry.
        EditAddressDialog dlg(EditAddressDialog::AddSending, this);
        dlg.setModel(addressBook);
        dlg.setAddress(address);
        dlg.exec();
        return;
    }
    // The entry's own type decides between the receiving and the sending form of the dialog; the
    // direction of the transaction plays no part.
    const QString type = addressBook->index(idx, 0).data(AddressTableModel::EntryTypeRole).toString();
    EditAddressDialog dlg(type == AddressTableModel::Receive ? EditAddressDialog::EditReceiving
                                                             : EditAddressDialog::EditSending,
                          this);
    dlg.setModel(addressBook);
    // The dialog needs its model before it can load a row from it, so this order matters.
    dlg.loadRow(idx);
    dlg.exec();
}

// Opens the details of the first selected row; further selected rows are ignored. The dialog is
// modal and lives on the stack, so it is gone when the slot returns.
void TransactionView::showDetails()
{
    if (!tableView->selectionModel())
        return;
    const QModelIndexList selection = tableView->selectionModel()->selectedRows();
    if (!selection.isEmpty()) {
        TransactionDescDialog dlg(selection.at(0));
        dlg.exec();
    }
}

// Scrolls to a transaction, makes it current and gives the table the keyboard. The index must come
// from the wallet's table model, not from the proxy.
void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!proxyModel)
        return;
    // Sorting and filtering give the row another position in the view, so the index has to be
    // translated. A row that the filters hide has no counterpart and yields an invalid index.
    const QModelIndex targetIdx = proxyModel->mapFromSource(idx);
    tableView->scrollTo(targetIdx);
    tableView->setCurrentIndex(targetIdx);
    tableView->setFocus();
}
