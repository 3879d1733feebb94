// The main window's central widget: the wallet stack, filling it. Passes
// the window's navigation and wallet commands on. GUI thread only.
#ifndef QUILLMARK_QT_WALLETFRAME_H
#define QUILLMARK_QT_WALLETFRAME_H

#include <QFrame>
#include <QString>

class ClientModel;
class VantrelGUI;
class WalletModel;
class WalletStack;

class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    explicit WalletFrame(VantrelGUI* gui);

    void setClientModel(ClientModel* clientModel);

    bool addWallet(const QString& name, WalletModel* walletModel);
    // True also for a name that is not registered, which changes nothing.
    bool setCurrentWallet(const QString& name);
    void removeAllWallets();

    bool handleURI(const QString& uri);
    void showOutOfSyncWarning(bool show);

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = "");
    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void setEncryptionStatus();

private:
    VantrelGUI* gui;
    ClientModel* clientModel;
    WalletStack* walletStack;
};

#endif
