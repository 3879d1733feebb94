/*
 * Shows one kind of address book entry, sending or receiving, either as a page for managing them
 * or as a dialog for choosing one. The constructor fits the form to mode and tab; setModel then
 * puts a filtering, sorting proxy between the shared table model and the view, and until then the
 * view has no selection model, which many slots check for. Row numbers from the view are proxy
 * rows and need mapping before they reach the table model. Buttons and menu actions share slots,
 * and a chooser's result is collected in done().
 */
#include "qt/addressbookpage.h"

#include "qt/addresstablemodel.h"
#include "qt/csvmodelwriter.h"
#include "qt/editaddressdialog.h"
#include "qt/guiutil.h"

#include <ui_addressbookpage.h>

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>

// The page's icons live in a resource file of their own, which a static
// library registers only when asked. Outside any namespace: the
// registration function is declared inside.
static void RegisterPageIcons()
{
    // The initializer of a local static runs once per process, so further pages skip the
    // registration.
    static const bool fRegistered = [] {
        Q_INIT_RESOURCE(pages);
        return true;
    }();
    (void)fRegistered;
}

AddressBookPage::AddressBookPage(Mode modeIn, Tabs tabIn, QWidget* parent)
    : QDialog(parent),
      ui(new Ui_AddressBookPage),
      model(nullptr),
      optionsModel(nullptr),
      mode(modeIn),
      tab(tabIn),
      filterProxy(nullptr),
      contextMenu(nullptr),
      deleteAction(nullptr)
{
    // Must come before setupUi, so that the icons are registered by the time the form is built.
    RegisterPageIcons();
    ui->setupUi(this);

    switch (mode) {
    case ChooseAddress:
        // Only a chooser shows its OK: a standard button reads its icons
        // when it is made, which the window's two pages would pay at start.
        ui->buttonBox->setStandardButtons(QDialogButtonBox::Ok);
        // A double click ends in done() just as OK does, with the clicked row as the choice.
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        // Without this a double click could open the cell's editor instead of just choosing the
        // row.
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        ui->exportButton->hide();
        break;
    case ManageAddresses:
        // A managing page is not answered with OK, and done() ignores attempts to close it in this
        // mode.
        ui->buttonBox->hide();
        break;
    }

    switch (tab) {
    case SendTab:
        ui->labelExplanation->setText(tr("These are your Quillmark addresses for sending payments. Always check the "
                                         "amount and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        ui->signMessage->setVisible(false);
        break;
    case ReceiveTab:
        ui->labelExplanation->setText(tr("These are your Quillmark addresses for receiving payments. You may want to "
                                         "give a different one to each sender so you can keep track of who is paying "
                                         "you."));
        ui->deleteAddress->setVisible(false);
        ui->signMessage->setVisible(true);
        break;
    }

    // The texts are taken from the form's buttons, so this has to follow setupUi; button and menu
    // entry then carry the same translated wording. The actions are children of the page, which
    // frees them.
    QAction* copyAddressAction = new QAction(ui->copyAddress->text(), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    QAction* sendCoinsAction = new QAction(tr("Send &Coins"), this);
    QAction* signMessageAction = new QAction(ui->signMessage->text(), this);
    QAction* verifyMessageAction = new QAction(ui->verifyMessage->text(), this);
    // Kept as a member, unlike the others, because selectionChanged switches it together with the
    // delete button.
    deleteAction = new QAction(ui->deleteAddress->text(), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    // Every action is created and connected for both tabs, but only those added here can be
    // reached. Receiving addresses get no delete entry, matching the hidden button.
    if (tab == SendTab)
        contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();
    if (tab == SendTab) {
        contextMenu->addAction(sendCoinsAction);
        contextMenu->addAction(verifyMessageAction);
    } else {
        contextMenu->addAction(signMessageAction);
    }

    // The on_..._clicked slots are also connected to their buttons by name, through setupUi.
    // Renaming one would leave its menu entry working and its button dead.
    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyAddress_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteAddress_clicked);
    connect(sendCoinsAction, &QAction::triggered, this, &AddressBookPage::onSendCoinsAction);
    connect(signMessageAction, &QAction::triggered, this, &AddressBookPage::on_signMessage_clicked);
    connect(verifyMessageAction, &QAction::triggered, this, &AddressBookPage::on_verifyMessage_clicked);
    // Qt emits this signal only under the CustomContextMenu policy, which the constructor does not
    // set, so the form has to.
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

AddressBookPage::~AddressBookPage()
{
    // Only the form is deleted by hand; the proxy, the menu and the actions have the page as their
    // Qt parent.
    delete ui;
}

void AddressBookPage::setModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model)
        return;

    filterProxy = new QSortFilterProxyModel(this);
    filterProxy->setSourceModel(model);
    filterProxy->setDynamicSortFilter(true);
    filterProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    filterProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Both tabs can share one table model: each row reports its type under this role, and the
    // proxy passes only the rows of this page's tab.
    filterProxy->setFilterRole(AddressTableModel::EntryTypeRole);
    filterProxy->setFilterFixedString(tab == SendTab ? AddressTableModel::Send : AddressTableModel::Receive);

    ui->tableView->setModel(filterProxy);
    ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);
    // The label column takes whatever width is left over, while the address column is made wide
    // enough to show addresses whole.
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::AddressColumn,
                                                            QHeaderView::ResizeToContents);

    // The view gets its selection model from setModel above, so connecting any earlier would find
    // none.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // The table model's, not the proxy's: the editor's new entry is known
    // by its address, whatever the proxy makes of its row.
    connect(model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);
    // The header sizes its columns to their contents only when its own
    // sections change: a row that arrives later, the first of an empty tab
    // above all, would show its address cut to the old width.
    connect(filterProxy, &QAbstractItemModel::rowsInserted, this,
            [this] { ui->tableView->resizeColumnToContents(AddressTableModel::AddressColumn); });

    // No row is selected yet and no signal has fired, so this call puts the buttons into their
    // disabled state.
    selectionChanged();
}

void AddressBookPage::setOptionsModel(OptionsModel* optionsModelIn)
{
    optionsModel = optionsModelIn;
}

// Gives the addresses of the selected rows as displayed, or an empty list before a model is set.
// selectedRows counts only rows selected across all columns.
QStringList AddressBookPage::selectedAddresses() const
{
    QStringList addresses;
    if (!ui->tableView->selectionModel())
        return addresses;
    for (const QModelIndex& index : ui->tableView->selectionModel()->selectedRows(AddressTableModel::AddressColumn))
        addresses.append(index.data(Qt::DisplayRole).toString());
    return addresses;
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::AddressColumn, Qt::EditRole);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::LabelColumn, Qt::EditRole);
}

void AddressBookPage::onSendCoinsAction()
{
    // One signal goes out for each selected address, and none when nothing is selected. The page
    // itself does not act on the address; that is left to whoever is connected.
    for (const QString& address : selectedAddresses())
        Q_EMIT sendCoins(address);
}

void AddressBookPage::on_signMessage_clicked()
{
    for (const QString& address : selectedAddresses())
        Q_EMIT signMessage(address);
}

void AddressBookPage::on_verifyMessage_clicked()
{
    for (const QString& address : selectedAddresses())
        Q_EMIT verifyMessage(address);
}

// Edits the first selected row only, even when several are selected.
void AddressBookPage::onEditAction()
{
    if (!ui->tableView->selectionModel() || !filterProxy)
        return;
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    if (indexes.isEmpty())
        return;

    EditAddressDialog dlg(tab == SendTab ? EditAddressDialog::EditSending : EditAddressDialog::EditReceiving);
    dlg.setModel(model);
    // The dialog works on the table model, whose rows are neither filtered nor sorted. The first
    // row on screen may be row 5 there, so passing the view's number directly would load another
    // entry.
    dlg.loadRow(filterProxy->mapToSource(indexes.at(0)).row());
    dlg.exec();
}

// The dialog adds the entry; the page only remembers its address, so that selectNewAddress can
// recognize the row when the table model reports it. Cancelling leaves the remembered address as
// it was.
void AddressBookPage::on_newAddress_clicked()
{
    if (!model)
        return;

    EditAddressDialog dlg(tab == SendTab ? EditAddressDialog::AddSending : EditAddressDialog::AddReceiving, this);
    dlg.setModel(model);
    if (dlg.exec() == QDialog::Accepted)
        pendingNewAddress = dlg.getAddress();
}

void AddressBookPage::on_deleteAddress_clicked()
{
    if (!ui->tableView->selectionModel())
        return;
    // These are proxy rows, and the removal below goes to the view's own model, the proxy, which
    // maps them itself. Unlike in onEditAction, mapping here as well would hit the wrong row.
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    // The row goes when the wallet's notice of the deletion arrives.
    if (!indexes.isEmpty())
        ui->tableView->model()->removeRow(indexes.at(0).row());
}

// Brings the buttons in line with the selection and the tab. Runs on every selection change and
// once at the end of setModel.
void AddressBookPage::selectionChanged()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection)
        return;

    if (selection->hasSelection()) {
        switch (tab) {
        case SendTab:
            ui->deleteAddress->setEnabled(true);
            ui->deleteAddress->setVisible(true);
            // The menu entry has to follow the button, as both lead to the same deletion.
            deleteAction->setEnabled(true);
            ui->signMessage->setEnabled(false);
            ui->signMessage->setVisible(false);
            ui->verifyMessage->setEnabled(true);
            ui->verifyMessage->setVisible(true);
            break;
        case ReceiveTab:
            ui->deleteAddress->setEnabled(false);
            ui->deleteAddress->setVisible(false);
            deleteAction->setEnabled(false);
            ui->signMessage->setEnabled(true);
            ui->signMessage->setVisible(true);
            ui->verifyMessage->setEnabled(false);
            ui->verifyMessage->setVisible(false);
            break;
        }
        ui->copyAddress->setEnabled(true);
    } else {
        // Only the enabled state changes here. Visibility stays as the constructor or an earlier
        // selection left it, so the buttons do not jump about when a selection is cleared.
        ui->deleteAddress->setEnabled(false);
        ui->copyAddress->setEnabled(false);
        ui->signMessage->setEnabled(false);
        ui->verifyMessage->setEnabled(false);
    }
}

// QDialog's accept and reject both end here, so this one override covers OK, a double click and
// Escape. In ManageAddresses mode it returns without calling the base class, which keeps an
// embedded page from hiding itself.
void AddressBookPage::done(int retval)
{
    if (!ui->tableView->selectionModel() || !model || mode == ManageAddresses)
        return;

    // A choice from an earlier run is not this run's.
    selectedAddress.clear();
    // With several rows selected the last one in the list wins: from A and B, B is kept.
    for (const QString& address : selectedAddresses())
        selectedAddress = address;

    // OK with nothing selected is turned into Rejected, so an accepted result comes with a
    // non-empty address. The reverse does not hold: cancelling with a row selected also stores its
    // address, so callers must look at the result first.
    QDialog::done(selectedAddress.isEmpty() ? static_cast<int>(QDialog::Rejected) : retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Address Book Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // A null name means the file dialog was cancelled, which is not an error and needs no message.
    if (filename.isNull())
        return;

    CSVModelWriter writer(filename);
    // Writing from the proxy exports just this tab's entries, in the order shown on screen.
    writer.setModel(filterProxy);
    // The column titles are not passed through tr(), so the file has the same header in every
    // language.
    writer.addColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.addColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
    if (!writer.write()) {
        QMessageBox::critical(this, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                              QMessageBox::Abort, QMessageBox::Abort);
    }
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    // The point is in the view's own coordinates, which indexAt expects, while exec needs a screen
    // position, hence the cursor's. Over empty space no menu opens, since its entries act on a
    // selected row.
    if (ui->tableView->indexAt(point).isValid())
        contextMenu->exec(QCursor::pos());
}

// Selects the entry just added through on_newAddress_clicked. Rows can also be inserted for other
// reasons, so without a pending address nothing is touched and the user's selection stays.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    if (!filterProxy || pendingNewAddress.isEmpty())
        return;
    // The numbers given are table model rows, while the view needs proxy rows. The proxy was
    // attached to the table model before this slot was connected, so it has already taken in the
    // new row. A row of the other tab maps to an invalid index.
    const QModelIndex idx = filterProxy->mapFromSource(model->index(begin, AddressTableModel::AddressColumn, parent));
    if (idx.isValid() && idx.data(Qt::EditRole).toString() == pendingNewAddress) {
        ui->tableView->setFocus();
        ui->tableView->selectRow(idx.row());
        // Cleared only after a match: an unrelated row arriving first leaves the address pending,
        // and once it is found later insertions no longer move the selection.
        pendingNewAddress.clear();
    }
}
