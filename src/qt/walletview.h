// The pages of one wallet in a stack: overview, history, address book,
// receiving addresses and the send page, with the signing dialog beside
// them. Wires the pages to the wallet and client models and to the main
// window. GUI thread only.
#ifndef QUILLMARK_QT_WALLETVIEW_H
#define QUILLMARK_QT_WALLETVIEW_H

#include <QModelIndex>
#include <QStackedWidget>
#include <QString>

class AddressBookPage;
class ClientModel;
class OverviewPage;
class SendCoinsDialog;
class SignVerifyMessageDialog;
class TransactionView;
class VantrelGUI;
class WalletModel;

class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    WalletView(QWidget* parent, VantrelGUI* gui);
    ~WalletView() override;

    void setVantrelGUI(VantrelGUI* gui);
    // Not owned, neither of them.
    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);

    // Whether the send page took the URI; it is then shown.
    bool handleURI(const QString& uri);
    void showOutOfSyncWarning(bool show);

Q_SIGNALS:
    void showNormalIfMinimized();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = "");
    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    // Announces the first of the rows just added to the transaction table.
    void incomingTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    // Asks for the pass phrase while the wallet is locked; the wallet
    // model's unlock request waits in it.
    void unlockWallet();
    void setEncryptionStatus();

private:
    VantrelGUI* gui;
    ClientModel* clientModel;
    WalletModel* walletModel;

    OverviewPage* overviewPage;
    QWidget* transactionsPage;
    AddressBookPage* addressBookPage;
    AddressBookPage* receiveCoinsPage;
    SendCoinsDialog* sendCoinsPage;
    SignVerifyMessageDialog* signVerifyMessageDialog;

    TransactionView* transactionView;
};

#endif
