/*
 * Holds the pages of one wallet in a stack and connects them to the client model, the wallet model
 * and the window. The constructor builds and links the pages, then setClientModel and
 * setWalletModel hand them their data. From then on, page commands switch the stack and check the
 * matching window action, wallet commands run modal dialogs, and model signals come back as window
 * messages, encryption states, transaction notices and unlock prompts. The window pointer is used
 * without a check almost everywhere, so it must be valid from construction on.
 */
#include "qt/walletview.h"

#include "qt/addressbookpage.h"
#include "qt/askpassphrasedialog.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/overviewpage.h"
#include "qt/sendcoinsdialog.h"
#include "qt/signverifymessagedialog.h"
#include "qt/transactiontablemodel.h"
#include "qt/transactionview.h"
#include "qt/vantrelgui.h"
#include "qt/walletmodel.h"
#include "support/ui_interface.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

// Both models stay null until their setters run; the slots that may fire earlier test for that.
WalletView::WalletView(QWidget* parent, VantrelGUI* guiIn)
    : QStackedWidget(parent), gui(guiIn), clientModel(nullptr), walletModel(nullptr)
{
    overviewPage = new OverviewPage();

    transactionsPage = new QWidget(this);
    QVBoxLayout* vbox = new QVBoxLayout();
    QHBoxLayout* hbox_buttons = new QHBoxLayout();
    transactionView = new TransactionView(this);
    vbox->addWidget(transactionView);
    QPushButton* exportButton = new QPushButton(tr("&Export"), this);
    exportButton->setObjectName("exportButton");
    exportButton->setToolTip(tr("Export the data in the current tab to a file"));
    exportButton->setIcon(QIcon(":/icons/export.svg"));
    hbox_buttons->addStretch();
    hbox_buttons->addWidget(exportButton);
    vbox->addLayout(hbox_buttons);
    transactionsPage->setLayout(vbox);

    addressBookPage = new AddressBookPage(AddressBookPage::ManageAddresses, AddressBookPage::SendTab);
    receiveCoinsPage = new AddressBookPage(AddressBookPage::ManageAddresses, AddressBookPage::ReceiveTab);
    sendCoinsPage = new SendCoinsDialog(gui);
    // Not added to the stack like the pages, so the stack does not own it and the destructor
    // deletes it.
    signVerifyMessageDialog = new SignVerifyMessageDialog(gui);

    // addWidget makes the stack the parent of each page, so the pages are deleted with the view.
    addWidget(overviewPage);
    addWidget(transactionsPage);
    addWidget(addressBookPage);
    addWidget(receiveCoinsPage);
    addWidget(sendCoinsPage);

    // Slots run in the order they were connected: a click on the overview first brings up the
    // history page, then focuses the transaction on it.
    connect(overviewPage, &OverviewPage::transactionClicked, this, &WalletView::gotoHistoryPage);
    connect(overviewPage, &OverviewPage::transactionClicked, transactionView, &TransactionView::focusTransaction);
    // showDetails is the history view's own, reached by name.
    connect(transactionView, SIGNAL(doubleClicked(QModelIndex)), transactionView, SLOT(showDetails()));
    connect(addressBookPage, &AddressBookPage::sendCoins, this, [this](const QString& addr) { gotoSendCoinsPage(addr); });
    connect(addressBookPage, &AddressBookPage::verifyMessage, this,
            [this](const QString& addr) { gotoVerifyMessageTab(addr); });
    connect(receiveCoinsPage, &AddressBookPage::signMessage, this,
            [this](const QString& addr) { gotoSignMessageTab(addr); });
    connect(exportButton, &QPushButton::clicked, transactionView, &TransactionView::exportClicked);

    // Already checks the window's overview action, so that action must exist before a view is
    // created.
    gotoOverviewPage();
}

// The signing dialog is the window's child; it goes with the view, before
// the models it points to.
WalletView::~WalletView()
{
    delete signVerifyMessageDialog;
}

void WalletView::setVantrelGUI(VantrelGUI* guiIn)
{
    gui = guiIn;
}

void WalletView::setClientModel(ClientModel* clientModelIn)
{
    clientModel = clientModelIn;
    if (clientModel) {
        overviewPage->setClientModel(clientModel);
        addressBookPage->setOptionsModel(clientModel->getOptionsModel());
        receiveCoinsPage->setOptionsModel(clientModel->getOptionsModel());
    }
}

// Call it after the window is set, and once per model: connections add up, so a second call with
// the same model would show each message twice.
void WalletView::setWalletModel(WalletModel* walletModelIn)
{
    walletModel = walletModelIn;
    if (!walletModel)
        return;
    // Held by the window and the model, not the view: the window is captured.
    VantrelGUI* window = gui;
    // With the window as context, the connection ends when the window or the model goes. It is
    // made before the pages get the model, so a message raised while they are set up is shown too.
    connect(walletModel, &WalletModel::message, window,
            [window](const QString& title, const QString& text, unsigned int style) {
                window->message(title, text, style);
            });

    transactionView->setModel(walletModel);
    overviewPage->setWalletModel(walletModel);
    addressBookPage->setModel(walletModel->getAddressTableModel());
    receiveCoinsPage->setModel(walletModel->getAddressTableModel());
    sendCoinsPage->setModel(walletModel);
    signVerifyMessageDialog->setModel(walletModel);

    // Reports the present state first; the connection below only passes on later changes.
    setEncryptionStatus();
    connect(walletModel, &WalletModel::encryptionStatusChanged, gui, &VantrelGUI::setEncryptionStatus);
    connect(walletModel->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this,
            &WalletView::incomingTransaction);
    // View and model live on the GUI thread, so this call is direct: the model's emit returns only
    // after the unlock dialog has closed.
    connect(walletModel, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
}

// Reports the first row of an inserted block only: rows 5 to 9 arriving together give one notice,
// for row 5. Nothing is reported during the initial block download, when old transactions would
// flood the user.
void WalletView::incomingTransaction(const QModelIndex& parent, int start, int end)
{
    Q_UNUSED(end);
    if (!walletModel || !clientModel || clientModel->inInitialBlockDownload())
        return;
    TransactionTableModel* ttm = walletModel->getTransactionTableModel();
    const QString date = ttm->index(start, TransactionTableModel::DateColumn, parent).data().toString();
    // EditRole yields the amount as a number, where the other columns are read as display text;
    // the window gets the display unit along with it.
    const qint64 amount =
        ttm->index(start, TransactionTableModel::AmountColumn, parent).data(Qt::EditRole).toLongLong();
    const QString type = ttm->index(start, TransactionTableModel::TypeColumn, parent).data().toString();
    const QString address = ttm->index(start, TransactionTableModel::AddressColumn, parent).data().toString();
    gui->incomingTransaction(date, walletModel->getOptionsModel()->getDisplayUnit(), amount, type, address);
}

void WalletView::gotoOverviewPage()
{
    // setChecked emits toggled but not triggered, so it marks the page in the window without
    // acting as a click. The other page methods do the same.
    gui->getOverviewAction()->setChecked(true);
    setCurrentWidget(overviewPage);
}

void WalletView::gotoHistoryPage()
{
    gui->getHistoryAction()->setChecked(true);
    setCurrentWidget(transactionsPage);
}

void WalletView::gotoAddressBookPage()
{
    gui->getAddressBookAction()->setChecked(true);
    setCurrentWidget(addressBookPage);
}

void WalletView::gotoReceiveCoinsPage()
{
    gui->getReceiveCoinsAction()->setChecked(true);
    setCurrentWidget(receiveCoinsPage);
}

void WalletView::gotoSendCoinsPage(QString addr)
{
    gui->getSendCoinsAction()->setChecked(true);
    setCurrentWidget(sendCoinsPage);
    // An empty address switches the page and leaves the form as it is, which handleURI relies on.
    if (!addr.isEmpty())
        sendCoinsPage->setAddress(addr);
}

// Opens the dialog rather than a page, so the stack keeps its current page; an empty address
// leaves the dialog's field alone.
void WalletView::gotoSignMessageTab(QString addr)
{
    signVerifyMessageDialog->showTab_SM(true);
    if (!addr.isEmpty())
        signVerifyMessageDialog->setAddress_SM(addr);
}

void WalletView::gotoVerifyMessageTab(QString addr)
{
    signVerifyMessageDialog->showTab_VM(true);
    if (!addr.isEmpty())
        signVerifyMessageDialog->setAddress_VM(addr);
}

bool WalletView::handleURI(const QString& uri)
{
    // The form takes the URI first, so a rejected one changes neither the page nor the window.
    if (!sendCoinsPage->handleURI(uri))
        return false;
    // Called without an address, so that the fields just filled from the URI are not overwritten.
    gotoSendCoinsPage();
    Q_EMIT showNormalIfMinimized();
    return true;
}

void WalletView::showOutOfSyncWarning(bool show)
{
    overviewPage->showOutOfSyncWarning(show);
}

// Needs the wallet model and the window; setWalletModel stores the model before calling this.
void WalletView::setEncryptionStatus()
{
    gui->setEncryptionStatus(walletModel->getEncryptionStatus());
}

void WalletView::encryptWallet(bool status)
{
    if (!walletModel)
        return;
    AskPassphraseDialog dlg(status ? AskPassphraseDialog::EncryptMode : AskPassphraseDialog::DecryptMode, this);
    dlg.setModel(walletModel);
    dlg.exec();
    // Read back from the model whatever the dialog's outcome, so a cancelled dialog leaves the
    // window showing the true state.
    setEncryptionStatus();
}

void WalletView::backupWallet()
{
    QString selectedFilter;
    const QString filename =
        GUIUtil::runSaveFileNameDialog(this, tr("Backup Wallet"),
                                       QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                       tr("Wallet Data (*.dat)"), &selectedFilter);
    // An empty name means the file dialog was cancelled, which is no failure and gets no message.
    if (filename.isEmpty())
        return;
    // Also false for a file name the local encoding cannot hold; the user sees the same error.
    if (!walletModel->backupWallet(filename)) {
        gui->message(tr("Backup Failed"), tr("There was an error trying to save the wallet data to the new location."),
                     CClientUIInterface::STYLE_ERROR);
    } else {
        gui->message(tr("Backup Successful"), tr("The wallet data was successfully saved to the new location."),
                     CClientUIInterface::STYLE_INFORMATION);
    }
}

// The dialog's result is not used. The model locks the wallet before it changes the phrase, and
// the resulting state reaches the window through encryptionStatusChanged.
void WalletView::changePassphrase()
{
    AskPassphraseDialog dlg(AskPassphraseDialog::ChangeMode, this);
    dlg.setModel(walletModel);
    dlg.exec();
}

// Serves both the window's command and the model's requireUnlock. It returns nothing, so whoever
// asked must read the encryption state again to learn whether the user unlocked or declined.
void WalletView::unlockWallet()
{
    // Only a locked wallet prompts; an unencrypted or already unlocked one returns without a
    // dialog.
    if (!walletModel || walletModel->getEncryptionStatus() != WalletLocked)
        return;
    AskPassphraseDialog dlg(AskPassphraseDialog::UnlockMode, this);
    dlg.setModel(walletModel);
    dlg.exec();
}
