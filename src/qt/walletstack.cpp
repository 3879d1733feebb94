/*
 * Keeps one view per wallet name and forwards the window's commands to them. Page changes go to
 * every view, so switching wallets stays on the same page, while commands that open a dialog or
 * act on one wallet go to the shown view alone and do nothing when there is none. The window and
 * the client model must be set before a wallet is added, because each new view is wired to both.
 */
#include "qt/walletstack.h"

#include "qt/vantrelgui.h"
#include "qt/walletview.h"

// Starts out of sync, so a view added before the first sync report shows the warning.
WalletStack::WalletStack(QWidget* parent) : QStackedWidget(parent), gui(nullptr), clientModel(nullptr), bOutOfSync(true)
{
    setContentsMargins(0, 0, 0, 0);
}

bool WalletStack::addWallet(const QString& name, WalletModel* walletModel)
{
    // Checked before anything is built, so a refused call leaves the stack and the map as they
    // were.
    if (!gui || !clientModel || mapWalletViews.count(name) > 0)
        return false;

    WalletView* walletView = new WalletView(this, gui);
    walletView->setObjectName("walletView");
    walletView->setVantrelGUI(gui);
    walletView->setClientModel(clientModel);
    // Comes after the window is set: the view connects the model to the window and reports the
    // encryption state to it at once.
    walletView->setWalletModel(walletModel);
    // A late view catches up with the last state sent to the others.
    walletView->showOutOfSyncWarning(bOutOfSync);
    addWidget(walletView);
    mapWalletViews[name] = walletView;
    // A private slot of the window, reached by name.
    connect(walletView, SIGNAL(showNormalIfMinimized()), gui, SLOT(showNormalIfMinimized()));
    return true;
}

void WalletStack::removeAllWallets()
{
    for (WalletView* walletView : mapWalletViews) {
        // removeWidget only takes the view out of the stack and does not delete it, hence the
        // explicit delete.
        removeWidget(walletView);
        delete walletView;
    }
    mapWalletViews.clear();
}

bool WalletStack::handleURI(const QString& uri)
{
    WalletView* walletView = currentWalletView();
    return walletView ? walletView->handleURI(uri) : false;
}

void WalletStack::showOutOfSyncWarning(bool show)
{
    bOutOfSync = show;
    for (WalletView* walletView : mapWalletViews)
        walletView->showOutOfSyncWarning(show);
}

WalletView* WalletStack::currentWalletView() const
{
    // Null for an empty stack, and also when the current widget is not a WalletView.
    return qobject_cast<WalletView*>(currentWidget());
}

void WalletStack::setCurrentWallet(QString name)
{
    if (mapWalletViews.count(name) == 0)
        return;
    WalletView* walletView = mapWalletViews.value(name);
    setCurrentWidget(walletView);
    // The window shows one encryption state for all wallets, so it is refreshed for the newly
    // shown one.
    walletView->setEncryptionStatus();
}

void WalletStack::gotoOverviewPage()
{
    for (WalletView* walletView : mapWalletViews)
        walletView->gotoOverviewPage();
}

void WalletStack::gotoHistoryPage()
{
    for (WalletView* walletView : mapWalletViews)
        walletView->gotoHistoryPage();
}

void WalletStack::gotoAddressBookPage()
{
    for (WalletView* walletView : mapWalletViews)
        walletView->gotoAddressBookPage();
}

void WalletStack::gotoReceiveCoinsPage()
{
    for (WalletView* walletView : mapWalletViews)
        walletView->gotoReceiveCoinsPage();
}

void WalletStack::gotoSendCoinsPage(QString addr)
{
    for (WalletView* walletView : mapWalletViews)
        walletView->gotoSendCoinsPage(addr);
}

void WalletStack::gotoSignMessageTab(QString addr)
{
    if (WalletView* walletView = currentWalletView())
        walletView->gotoSignMessageTab(addr);
}

void WalletStack::gotoVerifyMessageTab(QString addr)
{
    if (WalletView* walletView = currentWalletView())
        walletView->gotoVerifyMessageTab(addr);
}

void WalletStack::encryptWallet(bool status)
{
    if (WalletView* walletView = currentWalletView())
        walletView->encryptWallet(status);
}

void WalletStack::backupWallet()
{
    if (WalletView* walletView = currentWalletView())
        walletView->backupWallet();
}

void WalletStack::changePassphrase()
{
    if (WalletView* walletView = currentWalletView())
        walletView->changePassphrase();
}

void WalletStack::unlockWallet()
{
    if (WalletView* walletView = currentWalletView())
        walletView->unlockWallet();
}

void WalletStack::setEncryptionStatus()
{
    if (WalletView* walletView = currentWalletView())
        walletView->setEncryptionStatus();
}
