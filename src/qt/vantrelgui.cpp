/*
 * Builds the main window and keeps its display in step with the node and the wallet. Shared
 * QAction objects feed the menu bar, toolbar and tray menu, and page and wallet requests go on to
 * walletFrame, which also judges incoming URIs. The client model's signals come back into
 * setNumConnections, setNumBlocks and message, which update the status bar or show dialogs and
 * notifications. Wallet actions stay disabled until addWallet, and setNumBlocks reads clientModel,
 * so setClientModel has to come before it.
 */
#include "qt/vantrelgui.h"

#include "qt/aboutdialog.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/notificator.h"
#include "qt/optionsdialog.h"
#include "qt/optionsmodel.h"
#include "qt/rpcconsole.h"
#include "qt/vantrelunits.h"
#include "qt/walletframe.h"
#include "qt/walletmodel.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMovie>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

const QString VantrelGUI::DEFAULT_WALLET = "~Default";

namespace {

const QSize DEFAULT_WINDOW_SIZE(850, 550);

// A missing setting or one of another type gives (0, 0), which restoreWindowGeometry takes as no
// stored position and answers by centring the window.
QPoint StoredWindowPos(const QVariant& value)
{
    return value.type() == QVariant::Point ? value.toPoint() : QPoint(0, 0);
}

// Both sides have to be positive: a stored 0 x 550 is refused as a whole and gives the default 850
// x 550, not a mix of the two.
QSize StoredWindowSize(const QVariant& value)
{
    if (value.type() == QVariant::Size) {
        const QSize size = value.toSize();
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    return DEFAULT_WINDOW_SIZE;
}

} // namespace

// The order of the steps matters. createActions connects to walletFrame, so the frame exists by
// then; menus and toolbar take the actions, so they follow; the last call switches actions off and
// needs them created. The console comes after createActions because it is wired to two of them.
VantrelGUI::VantrelGUI(QWidget* parent)
    : QMainWindow(parent), clientModel(nullptr), walletFrame(nullptr), labelEncryptionIcon(nullptr),
      labelConnectionsIcon(nullptr), labelBlocksIcon(nullptr), progressBarLabel(nullptr), progressBar(nullptr),
      appMenuBar(nullptr), trayIcon(nullptr), notificator(nullptr), rpcConsole(nullptr), syncIconMovie(nullptr),
      prevBlocks(0)
{
    restoreWindowGeometry();
    setWindowTitle(tr("Quillmark") + " - " + tr("Wallet"));
    QApplication::setWindowIcon(QIcon(":icons/vantrel.svg"));
    setWindowIcon(QIcon(":icons/vantrel.svg"));

    walletFrame = new WalletFrame(this);
    setCentralWidget(walletFrame);
    setAcceptDrops(true);

    createActions();
    createMenuBar();
    createToolBars();
    createTrayIcon();

    QFrame* frameBlocks = new QFrame();
    frameBlocks->setContentsMargins(0, 0, 0, 0);
    frameBlocks->setMinimumWidth(56);
    frameBlocks->setMaximumWidth(56);
    QHBoxLayout* frameBlocksLayout = new QHBoxLayout(frameBlocks);
    frameBlocksLayout->setContentsMargins(3, 0, 3, 0);
    frameBlocksLayout->setSpacing(3);
    labelEncryptionIcon = new QLabel();
    labelEncryptionIcon->setObjectName("labelEncryptionIcon");
    labelConnectionsIcon = new QLabel();
    labelConnectionsIcon->setObjectName("labelConnectionsIcon");
    labelBlocksIcon = new QLabel();
    labelBlocksIcon->setObjectName("labelBlocksIcon");
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelEncryptionIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelConnectionsIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelBlocksIcon);
    frameBlocksLayout->addStretch();

    progressBarLabel = new QLabel();
    progressBarLabel->setObjectName("progressBarLabel");
    progressBarLabel->setVisible(false);
    progressBar = new QProgressBar();
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setVisible(false);

    // The style is recognised by its class name. Under the two names tested the bar gets its own
    // colours and rounded chunk; under another style it keeps the native look.
    const QString curStyle = QApplication::style()->metaObject()->className();
    if (curStyle == "QWindowsStyle" || curStyle == "QWindowsXPStyle") {
        progressBar->setStyleSheet(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; "
            "text-align: center; } QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, "
            "stop: 0 #FF8000, stop: 1 orange); border-radius: 7px; margin: 0px; }");
    }

    // Widgets added with addWidget can be covered by a temporary status message, while permanent
    // ones stay visible at the right. That is why eventFilter holds status tips back while the
    // progress display is up, and why setNumBlocks clears the message first.
    statusBar()->addWidget(progressBarLabel);
    statusBar()->addWidget(progressBar);
    statusBar()->addPermanentWidget(frameBlocks);

    syncIconMovie = new QMovie(":/movies/update_spinner", "mng", this);

    rpcConsole = new RPCConsole(this);
    connect(openRPCConsoleAction, &QAction::triggered, rpcConsole, &QWidget::show);
    connect(quitAction, &QAction::triggered, rpcConsole, &QWidget::hide);

    // Hovering over menu entries must not wipe the synchronisation display.
    installEventFilter(this);

    setWalletActionsEnabled(false);
}

// The position is saved while the window still exists. The notificator is deleted in the body,
// thus before the tray icon it was given, since that icon is a child of the window and goes later
// with QObject's own clean-up.
VantrelGUI::~VantrelGUI()
{
    saveWindowGeometry();
    if (trayIcon)
        trayIcon->hide();
    delete notificator;
}

void VantrelGUI::createActions()
{
    // An action group is exclusive by default, so checking one page's action unchecks the previous
    // one and the toolbar shows a single current page.
    QActionGroup* tabGroup = new QActionGroup(this);
    // The navigation actions' tool-tip is their status tip.
    auto navigation = [this, tabGroup](const char* icon, const QString& text, const QString& tip, int key) {
        QAction* action = new QAction(QIcon(icon), text, this);
        action->setStatusTip(tip);
        action->setToolTip(tip);
        action->setCheckable(true);
        // The key is combined with Alt: Qt::Key_1 makes Alt+1 for the overview and Qt::Key_5 makes
        // Alt+5 for the address book.
        action->setShortcut(QKeySequence(Qt::ALT + key));
        tabGroup->addAction(action);
        return action;
    };
    auto plain = [this](const char* icon, const QString& text, const QString& tip) {
        QAction* action = new QAction(QIcon(icon), text, this);
        action->setStatusTip(tip);
        return action;
    };

    overviewAction = navigation(":/icons/overview.svg", tr("&Overview"), tr("Show general overview of wallet"), Qt::Key_1);
    sendCoinsAction = navigation(":/icons/send.svg", tr("&Send"), tr("Send coins to a Quillmark address"), Qt::Key_2);
    receiveCoinsAction = navigation(":/icons/receiving_addresses.svg", tr("&Receive"),
                                    tr("Show the list of addresses for receiving payments"), Qt::Key_3);
    historyAction = navigation(":/icons/history.svg", tr("&Transactions"), tr("Browse transaction history"), Qt::Key_4);
    addressBookAction = navigation(":/icons/address-book.svg", tr("&Addresses"),
                                   tr("Edit the list of stored addresses and labels"), Qt::Key_5);

    // A navigation action first brings the window to the front.
    for (QAction* action : {overviewAction, sendCoinsAction, receiveCoinsAction, historyAction, addressBookAction})
        connect(action, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    // Qt runs slots in the order they were connected, so these connections have to stay below the
    // loop for the window to be up before the page changes.
    connect(overviewAction, &QAction::triggered, this, &VantrelGUI::gotoOverviewPage);
    // The lambda drops the checked flag that triggered carries and lets the address parameter take
    // its default. The sign and verify connections further down do the same.
    connect(sendCoinsAction, &QAction::triggered, this, [this] { gotoSendCoinsPage(); });
    connect(receiveCoinsAction, &QAction::triggered, this, &VantrelGUI::gotoReceiveCoinsPage);
    connect(historyAction, &QAction::triggered, this, &VantrelGUI::gotoHistoryPage);
    connect(addressBookAction, &QAction::triggered, this, &VantrelGUI::gotoAddressBookPage);

    quitAction = plain(":/icons/quit.svg", tr("E&xit"), tr("Quit application"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // Menu roles matter on macOS, where Qt moves such entries into the application menu whichever
    // menu they were added to.
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = plain(":/icons/vantrel.svg", tr("&About Quillmark"), tr("Show information about Quillmark"));
    aboutAction->setMenuRole(QAction::AboutRole);
    // Qt 5's own picture; Qt 4 kept it under :/trolltech/.
    aboutQtAction = new QAction(QIcon(GUIUtil::loadPicture(":/qt-project.org/qmessagebox/images/qtlogo-64.png", "png")),
                                tr("About &Qt"), this);
    aboutQtAction->setStatusTip(tr("Show information about Qt"));
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = plain(":/icons/options.svg", tr("&Options..."), tr("Modify configuration options for Quillmark"));
    optionsAction->setMenuRole(QAction::PreferencesRole);
    toggleHideAction = plain(":/icons/vantrel.svg", tr("&Show / Hide"), tr("Show or hide the main Window"));
    encryptWalletAction = plain(":/icons/lock_closed.svg", tr("&Encrypt Wallet..."),
                                tr("Encrypt the private keys that belong to your wallet"));
    // Checkable so that the tick can show whether the wallet is encrypted. A click flips the tick
    // by itself before anything is encrypted; setEncryptionStatus sets it to the real state.
    encryptWalletAction->setCheckable(true);
    backupWalletAction = plain(":/icons/filesave.svg", tr("&Backup Wallet..."), tr("Backup wallet to another location"));
    changePassphraseAction = plain(":/icons/key.svg", tr("&Change Passphrase..."),
                                   tr("Change the passphrase used for wallet encryption"));
    signMessageAction = plain(":/icons/edit.svg", tr("Sign &message..."),
                              tr("Sign messages with your Quillmark addresses to prove you own them"));
    verifyMessageAction =
        plain(":/icons/transaction_0.svg", tr("&Verify message..."),
              tr("Verify messages to ensure they were signed with specified Quillmark addresses"));
    openRPCConsoleAction = plain(":/icons/debugwindow.svg", tr("&Debug window"), tr("Open debugging and diagnostic console"));

    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    connect(aboutAction, &QAction::triggered, this, &VantrelGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &VantrelGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &VantrelGUI::toggleHidden);
    connect(encryptWalletAction, &QAction::triggered, walletFrame, &WalletFrame::encryptWallet);
    connect(backupWalletAction, &QAction::triggered, walletFrame, &WalletFrame::backupWallet);
    connect(changePassphraseAction, &QAction::triggered, walletFrame, &WalletFrame::changePassphrase);
    connect(signMessageAction, &QAction::triggered, this, [this] { gotoSignMessageTab(); });
    connect(verifyMessageAction, &QAction::triggered, this, [this] { gotoVerifyMessageTab(); });
}

// The menus take the same action objects as the toolbar and the tray menu, so enabling, ticks,
// icons and shortcuts are set once on the action and show in each place.
void VantrelGUI::createMenuBar()
{
    appMenuBar = menuBar();

    QMenu* file = appMenuBar->addMenu(tr("&File"));
    file->addAction(backupWalletAction);
    file->addAction(signMessageAction);
    file->addAction(verifyMessageAction);
    file->addSeparator();
    file->addAction(quitAction);

    QMenu* settings = appMenuBar->addMenu(tr("&Settings"));
    settings->addAction(encryptWalletAction);
    settings->addAction(changePassphraseAction);
    settings->addSeparator();
    settings->addAction(optionsAction);

    QMenu* help = appMenuBar->addMenu(tr("&Help"));
    help->addAction(openRPCConsoleAction);
    help->addSeparator();
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
}

void VantrelGUI::createToolBars()
{
    QToolBar* toolbar = addToolBar(tr("Tabs toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addAction(overviewAction);
    toolbar->addAction(sendCoinsAction);
    toolbar->addAction(receiveCoinsAction);
    toolbar->addAction(historyAction);
    toolbar->addAction(addressBookAction);
}

// The icon is made before the notificator, which is handed it for its notifications. The icon has
// no menu yet; setClientModel adds that later and uses the menu's absence as its test.
void VantrelGUI::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(tr("Quillmark client"));
    trayIcon->setIcon(QIcon(":/icons/toolbar.svg"));
    trayIcon->show();
    notificator = new Notificator(QApplication::applicationName(), trayIcon, nullptr);
}

// Runs once, since setClientModel calls it only while the icon has no context menu. A second run
// would also connect activated again, and one click would then toggle the window twice.
void VantrelGUI::createTrayIconMenu()
{
    // setContextMenu does not take ownership, so the window is made the menu's parent and deletes
    // it.
    QMenu* trayIconMenu = new QMenu(this);
    trayIcon->setContextMenu(trayIconMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &VantrelGUI::trayIconActivated);

    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(sendCoinsAction);
    trayIconMenu->addAction(receiveCoinsAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(signMessageAction);
    trayIconMenu->addAction(verifyMessageAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);
}

void VantrelGUI::setClientModel(ClientModel* clientModelIn)
{
    // Cuts the old model's connections to this window. Otherwise a replaced model would go on
    // writing its counts into the status bar beside the new one.
    if (clientModel)
        disconnect(clientModel, nullptr, this, nullptr);
    clientModel = clientModelIn;
    if (!clientModel)
        return;

    if (clientModel->isTestNet()) {
        setWindowTitle(windowTitle() + QString(" ") + tr("[testnet]"));
        QApplication::setWindowIcon(QIcon(":icons/vantrel_testnet.svg"));
        setWindowIcon(QIcon(":icons/vantrel_testnet.svg"));
        trayIcon->setToolTip(trayIcon->toolTip() + QString(" ") + tr("[testnet]"));
        trayIcon->setIcon(QIcon(":/icons/toolbar_testnet.svg"));
        toggleHideAction->setIcon(QIcon(":/icons/toolbar_testnet.svg"));
        aboutAction->setIcon(QIcon(":/icons/toolbar_testnet.svg"));
    }

    // Once: a second client model would add the same entries again.
    if (!trayIcon->contextMenu())
        createTrayIconMenu();

    // The signals report changes only, so the present connection and block counts are pushed
    // through the same slots by hand. Without that the icons would stay blank until the next
    // change.
    setNumConnections(clientModel->getNumConnections());
    connect(clientModel, &ClientModel::numConnectionsChanged, this, &VantrelGUI::setNumConnections);
    setNumBlocks(clientModel->getNumBlocks(), clientModel->getNumBlocksOfPeers());
    connect(clientModel, &ClientModel::numBlocksChanged, this, &VantrelGUI::setNumBlocks);
    // The signal has three arguments and message() a fourth, the pointer for the answer. Leaving
    // it at its default means that a modal box opened this way reports no button back.
    connect(clientModel, &ClientModel::message, this,
            [this](const QString& title, const QString& text, unsigned int style) { message(title, text, style); });

    rpcConsole->setClientModel(clientModel);
    walletFrame->setClientModel(clientModel);
}

// The actions are enabled before the frame takes the wallet. setWalletActionsEnabled switches on
// the encrypt and passphrase actions together, so running it afterwards would overwrite a finer
// state that setEncryptionStatus had set in the meantime.
bool VantrelGUI::addWallet(const QString& name, WalletModel* walletModel)
{
    setWalletActionsEnabled(true);
    return walletFrame->addWallet(name, walletModel);
}

bool VantrelGUI::setCurrentWallet(const QString& name)
{
    return walletFrame->setCurrentWallet(name);
}

void VantrelGUI::removeAllWallets()
{
    setWalletActionsEnabled(false);
    walletFrame->removeAllWallets();
}

void VantrelGUI::stopConsoleExecutor()
{
    rpcConsole->stopExecutorAndWait();
}

// Covers the actions that need a wallet; options, console, about and exit stay usable without one.
// It knows nothing of encryption, so after enabling, setEncryptionStatus has to run to settle
// which of the encrypt and passphrase actions applies.
void VantrelGUI::setWalletActionsEnabled(bool enabled)
{
    for (QAction* action : {overviewAction, sendCoinsAction, receiveCoinsAction, historyAction, addressBookAction,
                            encryptWalletAction, backupWalletAction, changePassphraseAction, signMessageAction,
                            verifyMessageAction})
        action->setEnabled(enabled);
}

// Trigger is the plain click; double click, middle click and the context menu request are ignored.
// Going through the action gives the click the same path as the Show / Hide entry.
void VantrelGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        toggleHideAction->trigger();
}

// The dialog edits the options model directly, so without one there is nothing to open. exec()
// blocks until it is closed, which lets the dialog live on the stack.
void VantrelGUI::optionsClicked()
{
    if (!clientModel || !clientModel->getOptionsModel())
        return;
    OptionsDialog dlg;
    dlg.setModel(clientModel->getOptionsModel());
    dlg.exec();
}

void VantrelGUI::aboutClicked()
{
    AboutDialog dlg;
    dlg.setModel(clientModel);
    dlg.exec();
}

// This slot and the page slots after it hold no page state; they pass the request to walletFrame.
// The test covers a null frame, which is its value until the constructor assigns one.
void VantrelGUI::gotoOverviewPage()
{
    if (walletFrame)
        walletFrame->gotoOverviewPage();
}

void VantrelGUI::gotoHistoryPage()
{
    if (walletFrame)
        walletFrame->gotoHistoryPage();
}

void VantrelGUI::gotoAddressBookPage()
{
    if (walletFrame)
        walletFrame->gotoAddressBookPage();
}

void VantrelGUI::gotoReceiveCoinsPage()
{
    if (walletFrame)
        walletFrame->gotoReceiveCoinsPage();
}

void VantrelGUI::gotoSendCoinsPage(QString addr)
{
    if (walletFrame)
        walletFrame->gotoSendCoinsPage(addr);
}

void VantrelGUI::gotoSignMessageTab(QString addr)
{
    if (walletFrame)
        walletFrame->gotoSignMessageTab(addr);
}

void VantrelGUI::gotoVerifyMessageTab(QString addr)
{
    if (walletFrame)
        walletFrame->gotoVerifyMessageTab(addr);
}

// Picks the icon by bands of three: 0, then 1 to 3, 4 to 6, 7 to 9, and the last icon for 10 and
// up. Five connections give connect_2. A new band needs its case labels here, since an unlisted
// count falls to the default.
void VantrelGUI::setNumConnections(int count)
{
    QString icon;
    switch (count) {
    case 0:
        icon = ":/icons/connect_0.svg";
        break;
    case 1:
    case 2:
    case 3:
        icon = ":/icons/connect_1.svg";
        break;
    case 4:
    case 5:
    case 6:
        icon = ":/icons/connect_2.svg";
        break;
    case 7:
    case 8:
    case 9:
        icon = ":/icons/connect_3.svg";
        break;
    default:
        icon = ":/icons/connect_4.svg";
        break;
    }
    labelConnectionsIcon->setPixmap(QIcon(icon).pixmap(16, 16));
    // The count goes in as tr's number argument, which fills %n and lets a translation choose its
    // plural form.
    labelConnectionsIcon->setToolTip(tr("%n active connection(s) to Quillmark network", "", count));
}

// Runs for each block count report and once from setClientModel. It sets the source text first,
// then decides between up to date and catching up, and finally gives the icon, label and bar one
// common tool-tip.
void VantrelGUI::setNumBlocks(int count, int nTotalBlocks)
{
    // A temporary message would cover the progress label and bar, which are ordinary status bar
    // widgets.
    statusBar()->clearMessage();

    switch (clientModel->getBlockSource()) {
    case BlockSourceNetwork:
        progressBarLabel->setText(tr("Synchronizing with network..."));
        break;
    case BlockSourceDisk:
        progressBarLabel->setText(tr("Importing blocks from disk..."));
        break;
    case BlockSourceReindex:
        progressBarLabel->setText(tr("Reindexing blocks on disk..."));
        break;
    case BlockSourceNone:
        progressBarLabel->setText(tr("No block source available..."));
        break;
    }

    QString tooltip;
    const QDateTime lastBlockDate = clientModel->getLastBlockDate();
    const QDateTime currentDate = QDateTime::currentDateTime();
    // Positive when the last block lies in the past. A block dated ahead of the local clock gives
    // a negative number, which passes the age test below as recent.
    const qint64 secs = lastBlockDate.secsTo(currentDate);

    if (count < nTotalBlocks)
        tooltip = tr("Processed %1 of %2 (estimated) blocks of transaction history.").arg(count).arg(nTotalBlocks);
    else
        tooltip = tr("Processed %1 blocks of transaction history.").arg(count);

    // Both conditions are needed, because the peers' total is an estimate. With the count reached
    // but a last block two hours old, 7200 s is not below 5400 s, so the display stays on catching
    // up and says 2 hours behind.
    if (count >= nTotalBlocks && secs < 90 * 60) {
        tooltip = tr("Up to date") + QString(".<br>") + tooltip;
        labelBlocksIcon->setPixmap(QIcon(":/icons/synced.svg").pixmap(16, 16));
        walletFrame->showOutOfSyncWarning(false);
        progressBarLabel->setVisible(false);
        progressBar->setVisible(false);
    } else {
        QString timeBehindText;
        // Hours up to two days, days up to two weeks, then weeks; the division drops the
        // remainder. A lag of 200000 s is past the 172800 s limit for hours and gives 200000 /
        // 86400 = 2 days.
        if (secs < 48 * 60 * 60)
            timeBehindText = tr("%n hour(s)", "", int(secs / (60 * 60)));
        else if (secs < 14 * 24 * 60 * 60)
            timeBehindText = tr("%n day(s)", "", int(secs / (24 * 60 * 60)));
        else
            timeBehindText = tr("%n week(s)", "", int(secs / (7 * 24 * 60 * 60)));

        progressBarLabel->setVisible(true);
        progressBar->setFormat(tr("%1 behind").arg(timeBehindText));
        // The bar counts in integers, so the progress fraction is scaled to a billion steps, which
        // still fits an int; adding 0.5 rounds to the nearest step. A progress of 0.25 becomes
        // 250000000.
        progressBar->setMaximum(1000000000);
        progressBar->setValue(int(clientModel->getVerificationProgress() * 1000000000.0 + 0.5));
        progressBar->setVisible(true);

        tooltip = tr("Catching up...") + QString("<br>") + tooltip;
        labelBlocksIcon->setMovie(syncIconMovie);
        // Nothing here starts the movie. It moves one frame for each call that brings a new count,
        // so the spinner turns with the arriving blocks and stands still when they stop.
        if (count != prevBlocks)
            syncIconMovie->jumpToNextFrame();
        prevBlocks = count;

        walletFrame->showOutOfSyncWarning(true);

        tooltip += QString("<br>");
        tooltip += tr("Last received block was generated %1 ago.").arg(timeBehindText);
        tooltip += QString("<br>");
        tooltip += tr("Transactions after this will not yet be visible.");
    }

    // nobr keeps Qt from wrapping the rich text by itself, so the lines break only at the br tags
    // put in above.
    tooltip = QString("<nobr>") + tooltip + QString("</nobr>");
    labelBlocksIcon->setToolTip(tooltip);
    progressBarLabel->setToolTip(tooltip);
    progressBar->setToolTip(tooltip);
}

// The encrypt action is connected to triggered, which setChecked does not emit, so setting the
// tick here does not start an encryption. An unknown status leaves icon and actions as they were.
void VantrelGUI::setEncryptionStatus(int status)
{
    switch (status) {
    // An unencrypted wallet has no passphrase to change but can still be encrypted. The two
    // encrypted states reverse both and differ from each other in icon and tool-tip only.
    case WalletPlain:
        labelEncryptionIcon->hide();
        encryptWalletAction->setChecked(false);
        changePassphraseAction->setEnabled(false);
        encryptWalletAction->setEnabled(true);
        break;
    case WalletUnlocked:
        labelEncryptionIcon->show();
        labelEncryptionIcon->setPixmap(QIcon(":/icons/lock_open.svg").pixmap(16, 16));
        labelEncryptionIcon->setToolTip(tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        encryptWalletAction->setChecked(true);
        changePassphraseAction->setEnabled(true);
        encryptWalletAction->setEnabled(false);
        break;
    case WalletLocked:
        labelEncryptionIcon->show();
        labelEncryptionIcon->setPixmap(QIcon(":/icons/lock_closed.svg").pixmap(16, 16));
        labelEncryptionIcon->setToolTip(tr("Wallet is <b>encrypted</b> and currently <b>locked</b>"));
        encryptWalletAction->setChecked(true);
        changePassphraseAction->setEnabled(true);
        encryptWalletAction->setEnabled(false);
        break;
    default:
        break;
    }
}

// Shows a message either as a modal box or as a notification, depending on the style bits. A given
// title takes the place of the word derived from the style; either one is appended to the
// program's name.
void VantrelGUI::message(const QString& title, const QString& message, unsigned int style, bool* ret)
{
    QString strTitle = tr("Quillmark");
    QString msgType;
    if (!title.isEmpty()) {
        msgType = title;
    } else {
        // The style is compared as a whole here, while the tests below look at single bits. A
        // combination equal to none of the three leaves msgType empty, and the title is then the
        // program's name alone.
        switch (style) {
        case CClientUIInterface::STYLE_ERROR:
            msgType = tr("Error");
            break;
        case CClientUIInterface::STYLE_WARNING:
            msgType = tr("Warning");
            break;
        case CClientUIInterface::STYLE_INFORMATION:
            msgType = tr("Information");
            break;
        default:
            break;
        }
    }
    if (!msgType.isEmpty())
        strTitle += " - " + msgType;

    QMessageBox::Icon nMBoxIcon = QMessageBox::Information;
    Notificator::Class nNotifyIcon = Notificator::InfoClass;
    // The error bit is tested first and wins when both are set; with neither, the information
    // icons chosen above remain.
    if (style & CClientUIInterface::STYLE_ERROR_ICON) {
        nMBoxIcon = QMessageBox::Critical;
        nNotifyIcon = Notificator::CriticalClass;
    } else if (style & CClientUIInterface::STYLE_WARNING_ICON) {
        nMBoxIcon = QMessageBox::Warning;
        nNotifyIcon = Notificator::WarningClass;
    }

    if (style & CClientUIInterface::STYLE_MODAL) {
        // The style carries the button flags in the same bits as QMessageBox, so masking is enough
        // to convert them. A modal style without a button bit gets Ok.
        QMessageBox::StandardButtons buttons =
            QMessageBox::StandardButtons(int(style & CClientUIInterface::STYLE_BUTTON_BITS));
        if (!buttons)
            buttons = QMessageBox::Ok;
        // Brings the window up before the box that has it as parent. The argument false matters:
        // true would hide a window that is already in plain view.
        showNormalIfMinimized(false);
        QMessageBox mBox(nMBoxIcon, strTitle, message, buttons, this);
        const int r = mBox.exec();
        // True for Ok alone: a box with Yes and No reports false for both. The non-modal branch
        // leaves *ret untouched, so a caller should set it beforehand.
        if (ret != nullptr)
            *ret = r == QMessageBox::Ok;
    } else {
        notificator->notify(nNotifyIcon, strTitle, message);
    }
}

void VantrelGUI::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !clientModel || !clientModel->getOptionsModel() ||
        !clientModel->getOptionsModel()->getMinimizeToTray())
        return;
    QWindowStateChangeEvent* wsevt = static_cast<QWindowStateChangeEvent*>(e);
    // Only the step into the minimised state counts; a state change of a window that was already
    // minimised does not hide it again.
    if (!(wsevt->oldState() & Qt::WindowMinimized) && isMinimized()) {
        // The zero timer puts the hiding off until control is back in the event loop, after this
        // state change has been fully handled.
        QTimer::singleShot(0, this, &QWidget::hide);
        e->ignore();
    }
}

// Quits outright only when both tray options are off. With either one on, or with no options model
// yet, the event gets just the normal close handling of the window.
void VantrelGUI::closeEvent(QCloseEvent* event)
{
    if (clientModel && clientModel->getOptionsModel() && !clientModel->getOptionsModel()->getMinimizeToTray() &&
        !clientModel->getOptionsModel()->getMinimizeOnClose())
        QApplication::quit();
    QMainWindow::closeEvent(event);
}

// Blocks until the user answers and writes the answer through payFee, which must not be null. Yes
// is the default button; Cancel, which Escape also selects, gives false. The fee is shown in QMR
// whatever unit is set for display.
void VantrelGUI::askFee(qint64 nFeeRequired, bool* payFee)
{
    const QString strMessage =
        tr("This transaction is over the size limit. You can still send it for a fee of %1, which goes to the nodes "
           "that process your transaction and helps to support the network. Do you want to pay the fee?")
            .arg(VantrelUnits::formatWithUnit(VantrelUnits::QMR, nFeeRequired));
    const QMessageBox::StandardButton retval = QMessageBox::question(
        this, tr("Confirm transaction fee"), strMessage, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    *payFee = (retval == QMessageBox::Yes);
}

void VantrelGUI::incomingTransaction(const QString& date, int unit, qint64 amount, const QString& type,
                                     const QString& address)
{
    // The sign of the amount picks the title: below zero it was sent, while zero and above count
    // as incoming. The amount is formatted in the unit the caller passes.
    message((amount) < 0 ? tr("Sent transaction") : tr("Incoming transaction"),
            tr("Date: %1\n"
               "Amount: %2\n"
               "Type: %3\n"
               "Address: %4\n")
                .arg(date)
                .arg(VantrelUnits::formatWithUnit(unit, amount, true))
                .arg(type)
                .arg(address),
            CClientUIInterface::STYLE_INFORMATION);
}

// Qt delivers no drop for a drag that was not accepted on entry, so this test decides what can
// reach dropEvent.
void VantrelGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void VantrelGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        int nValidUrisFound = 0;
        for (const QUrl& uri : event->mimeData()->urls()) {
            if (walletFrame->handleURI(uri.toString()))
                nValidUrisFound++;
        }
        // One good URI is enough to open the send page. Of three dropped URLs with one valid, the
        // page opens and the other two pass without a message; the warning comes when none was
        // usable.
        if (nValidUrisFound)
            walletFrame->gotoSendCoinsPage();
        else
            message(tr("URI handling"),
                    tr("URI can not be parsed! This can be caused by an invalid Quillmark address or malformed URI "
                       "parameters."),
                    CClientUIInterface::STYLE_WARNING_ICON);
    }
    event->acceptProposedAction();
}

// The window is installed as its own filter, so it sees StatusTip events before QMainWindow would
// write the tip into the status bar. Returning true drops the tip; once label and bar are both
// hidden, tips show again.
bool VantrelGUI::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::StatusTip && (progressBarLabel->isVisible() || progressBar->isVisible()))
        return true;
    return QMainWindow::eventFilter(object, event);
}

// Takes a single URI. Failure gives the same warning as a drop, but success changes no page from
// here, unlike dropEvent.
void VantrelGUI::handleURI(QString strURI)
{
    OutputDebugStringF("URI received: %s\n", strURI.toUtf8().constData());
    if (!walletFrame->handleURI(strURI))
        message(tr("URI handling"),
                tr("URI can not be parsed! This can be caused by an invalid Quillmark address or malformed URI "
                   "parameters."),
                CClientUIInterface::STYLE_WARNING_ICON);
}

// The first state that applies decides, and the window takes one step per call. With fToggleHidden
// a covered window is raised by the first call and hidden by the next one, when it is in plain
// view; without it such a window is left alone.
void VantrelGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (isHidden()) {
        show();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
        activateWindow();
    } else if (GUIUtil::isObscured(this)) {
        raise();
        activateWindow();
    } else if (fToggleHidden) {
        hide();
    }
}

void VantrelGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void VantrelGUI::detectShutdown()
{
    // The queued call lets quit run from the event loop, after the caller of this slot has
    // returned.
    if (ShutdownRequested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

// The keys and types have to match those in restoreWindowGeometry. pos() counts the window frame
// and size() does not, and move() and resize() read them the same way, so the window does not
// creep between runs.
void VantrelGUI::saveWindowGeometry()
{
    QSettings settings;
    settings.setValue("nWindowPos", pos());
    settings.setValue("nWindowSize", size());
}

void VantrelGUI::restoreWindowGeometry()
{
    QSettings settings;
    QPoint pos = StoredWindowPos(settings.value("nWindowPos"));
    const QSize size = StoredWindowSize(settings.value("nWindowSize"));
    // The origin stands for no stored position, so a window left exactly there is centred too. On
    // a 1920 x 1080 screen the default size gives x = (1920 - 850) / 2 = 535 and y = (1080 - 550)
    // / 2 = 265.
    if (pos.x() == 0 && pos.y() == 0) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        pos.setX((screen.width() - size.width()) / 2);
        pos.setY((screen.height() - size.height()) / 2);
    }
    resize(size);
    move(pos);
}
