// The main window: the wallet frame with its pages, the actions with their
// menus, tool bar and tray menu, the tray icon and the status bar with the
// encryption, connection and synchronisation indicators. Every message for
// the user ends here, as a modal box or a tray notice. It also asks the fee
// question, announces new transactions, takes dropped payment URIs,
// remembers its geometry and polls for a shutdown request. GUI thread
// only; message and askFee are also invoked by name from node threads.
#ifndef QUILLMARK_QT_VANTRELGUI_H
#define QUILLMARK_QT_VANTRELGUI_H

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

class ClientModel;
class Notificator;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QMovie;
class QProgressBar;
class QToolBar;
class RPCConsole;
class WalletFrame;
class WalletModel;

class VantrelGUI : public QMainWindow
{
    Q_OBJECT

public:
    static const QString DEFAULT_WALLET;

    explicit VantrelGUI(QWidget* parent = nullptr);
    // Saves the geometry and hides the tray icon.
    ~VantrelGUI() override;

    // Not owned; null lets go of it.
    void setClientModel(ClientModel* clientModel);
    ClientModel* getClientModel() const { return clientModel; }

    // Not owned. Enables the wallet actions.
    bool addWallet(const QString& name, WalletModel* walletModel);
    bool setCurrentWallet(const QString& name);
    // Disables the wallet actions and deletes the wallets' views.
    void removeAllWallets();
    // Lets the debug console's running command finish and drops the queued
    // ones; its thread is gone on return. For the teardown, before the node
    // stops.
    void stopConsoleExecutor();

    // The navigation actions, which the wallet views check.
    QAction* getOverviewAction() const { return overviewAction; }
    QAction* getHistoryAction() const { return historyAction; }
    QAction* getAddressBookAction() const { return addressBookAction; }
    QAction* getReceiveCoinsAction() const { return receiveCoinsAction; }
    QAction* getSendCoinsAction() const { return sendCoinsAction; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* e) override;

public Q_SLOTS:
    void setNumConnections(int count);
    void setNumBlocks(int count, int nTotalBlocks);
    // An EncryptionState.
    void setEncryptionStatus(int status);

    // *ret (when given) is set on the modal path only: whether Ok closed
    // the box. A notice never touches it.
    void message(const QString& title, const QString& message, unsigned int style, bool* ret = nullptr);
    void askFee(qint64 nFeeRequired, bool* payFee);
    void handleURI(QString strURI);

    void incomingTransaction(const QString& date, int unit, qint64 amount, const QString& type,
                             const QString& address);

private Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = "");
    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    void optionsClicked();
    void aboutClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    // Leaves the event loop once a shutdown was requested.
    void detectShutdown();

private:
    ClientModel* clientModel;
    WalletFrame* walletFrame;

    QLabel* labelEncryptionIcon;
    QLabel* labelConnectionsIcon;
    QLabel* labelBlocksIcon;
    QLabel* progressBarLabel;
    QProgressBar* progressBar;

    QMenuBar* appMenuBar;
    QAction* overviewAction;
    QAction* historyAction;
    QAction* quitAction;
    QAction* sendCoinsAction;
    QAction* addressBookAction;
    QAction* signMessageAction;
    QAction* verifyMessageAction;
    QAction* aboutAction;
    QAction* receiveCoinsAction;
    QAction* optionsAction;
    QAction* toggleHideAction;
    QAction* encryptWalletAction;
    QAction* backupWalletAction;
    QAction* changePassphraseAction;
    QAction* aboutQtAction;
    QAction* openRPCConsoleAction;

    QSystemTrayIcon* trayIcon;
    Notificator* notificator;
    RPCConsole* rpcConsole;
    QMovie* syncIconMovie;
    int prevBlocks;

    void createActions();
    void createMenuBar();
    void createToolBars();
    void createTrayIcon();
    void createTrayIconMenu();
    void setWalletActionsEnabled(bool enabled);
    void saveWindowGeometry();
    // What does not read as a point counts as (0, 0), which centres the
    // window, and what does not read as a size of positive width and
    // height as 850 x 550: stored text must not shrink the window to
    // nothing.
    void restoreWindowGeometry();
};

#endif
