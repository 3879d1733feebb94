// The registered wallets' views by name, of which one is shown, and the
// page that says no wallet is loaded. Routes the window's commands to the
// views. GUI thread only.
#ifndef QUILLMARK_QT_WALLETSTACK_H
#define QUILLMARK_QT_WALLETSTACK_H

#include <QMap>
#include <QStackedWidget>
#include <QString>

class ClientModel;
class VantrelGUI;
class WalletModel;
class WalletView;

class WalletStack : public QStackedWidget
{
    Q_OBJECT

public:
    explicit WalletStack(QWidget* parent);

    void setVantrelGUI(VantrelGUI* gui) { this->gui = gui; }
    void setClientModel(ClientModel* clientModel) { this->clientModel = clientModel; }

    // False, adding nothing, before the window and the client model are
    // set or for a name already taken.
    bool addWallet(const QString& name, WalletModel* walletModel);
    // Deletes the views, so that none outlives the models it points to.
    void removeAllWallets();

    bool handleURI(const QString& uri);
    void showOutOfSyncWarning(bool show);

    // The view shown, null while no wallet is.
    WalletView* currentWalletView() const;

public Q_SLOTS:
    void setCurrentWallet(QString name);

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
    QMap<QString, WalletView*> mapWalletViews;
    bool bOutOfSync;
};

#endif
