/*
 * Fills itself with one wallet stack and hands the window's commands down to it, keeping no wallet
 * state of its own. handleURI, gotoAddressBookPage and setEncryptionStatus first ask the stack for
 * a current view and do nothing without one; the other commands go down unchecked. The stack gets
 * the window pointer at construction and the client model on each setClientModel call.
 */
#include "qt/walletframe.h"

#include "qt/vantrelgui.h"
#include "qt/walletstack.h"

#include <QHBoxLayout>
#include <QLabel>

WalletFrame::WalletFrame(VantrelGUI* guiIn) : QFrame(guiIn), gui(guiIn), clientModel(nullptr)
{
    QHBoxLayout* walletFrameLayout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    walletStack = new WalletStack(this);
    walletStack->setVantrelGUI(gui);
    // The layout has margins besides those of the frame; both must be zero for the stack to reach
    // the edges.
    walletFrameLayout->setContentsMargins(0, 0, 0, 0);
    walletFrameLayout->addWidget(walletStack);

    // Goes into the stack at construction, ahead of the views that addWallet brings later.
    QLabel* noWallet = new QLabel(tr("No wallet has been loaded."));
    noWallet->setAlignment(Qt::AlignCenter);
    walletStack->addWidget(noWallet);
}

void WalletFrame::setClientModel(ClientModel* clientModelIn)
{
    clientModel = clientModelIn;
    walletStack->setClientModel(clientModel);
}

bool WalletFrame::addWallet(const QString& name, WalletModel* walletModel)
{
    return walletStack->addWallet(name, walletModel);
}

bool WalletFrame::setCurrentWallet(const QString& name)
{
    walletStack->setCurrentWallet(name);
    return true;
}

void WalletFrame::removeAllWallets()
{
    walletStack->removeAllWallets();
}

bool WalletFrame::handleURI(const QString& uri)
{
    // Without a view to take the URI the caller gets false; otherwise the answer is the stack's
    // own.
    if (!walletStack->currentWalletView())
        return false;
    return walletStack->handleURI(uri);
}

void WalletFrame::showOutOfSyncWarning(bool show)
{
    walletStack->showOutOfSyncWarning(show);
}

void WalletFrame::gotoOverviewPage()
{
    walletStack->gotoOverviewPage();
}

void WalletFrame::gotoHistoryPage()
{
    walletStack->gotoHistoryPage();
}

void WalletFrame::gotoAddressBookPage()
{
    if (walletStack->currentWalletView())
        walletStack->gotoAddressBookPage();
}

void WalletFrame::gotoReceiveCoinsPage()
{
    walletStack->gotoReceiveCoinsPage();
}

void WalletFrame::gotoSendCoinsPage(QString addr)
{
    walletStack->gotoSendCoinsPage(addr);
}

void WalletFrame::gotoSignMessageTab(QString addr)
{
    walletStack->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(QString addr)
{
    walletStack->gotoVerifyMessageTab(addr);
}

void WalletFrame::encryptWallet(bool status)
{
    walletStack->encryptWallet(status);
}

void WalletFrame::backupWallet()
{
    walletStack->backupWallet();
}

void WalletFrame::changePassphrase()
{
    walletStack->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    walletStack->unlockWallet();
}

void WalletFrame::setEncryptionStatus()
{
    // Without a current view there is no wallet whose status could be shown.
    if (walletStack->currentWalletView())
        walletStack->setEncryptionStatus();
}
