// The desktop program's entry: the command line, the hand-off of payment
// URIs to a running instance, the settings identity, the translations, the
// bridges, the splash screen, the node's start-up on the GUI thread, the
// event loop and the ordered end (qt/entry.h).
//
// Exit codes: 0 after a normal end or a hand-off; 1 for a missing data
// directory, after the help, after a failed start-up and after an
// exception nothing else caught.
#include "init.h"
#include "qt/clientmodel.h"
#include "qt/entry.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/paymentserver.h"
#include "qt/splashscreen.h"
#include "qt/vantrelgui.h"
#include "qt/walletmodel.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// The bridges stop reaching the window and the splash screen before either
// is destroyed, whichever way the steps end.
struct ClearBridgeTargets {
    ~ClearBridgeTargets()
    {
        guiref = nullptr;
        splashref = nullptr;
    }
};

// Steps 9 on, once the data directory is known to exist.
int RunProgram(QApplication& app, PaymentServer* paymentServer)
{
    ReadConfigFile(mapArgs, mapMultiArgs);

    // The test network keeps a settings store of its own.
    QApplication::setOrganizationName("Quillmark");
    QApplication::setOrganizationDomain("quillmark.org");
    QApplication::setApplicationName(GetBoolArg("-testnet", false) ? "Quillmark-Qt-testnet" : "Quillmark-Qt");
    // Its soft-sets steer the start-up; "-lang" among them.
    OptionsModel optionsModel;

    QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
    LoadTranslators(app, qtTranslatorBase, qtTranslator, translatorBase, translator);

    ConnectBridges();

    if (IsArgSet("-?") || IsArgSet("--help")) {
        GUIUtil::HelpMessageBox help;
        help.showOrPrint();
        return 1;
    }

    SplashScreen splash;
    if (GetBoolArg("-splash", true) && !GetBoolArg("-min", false)) {
        splash.show();
        splash.setAutoFillBackground(true);
        splashref = &splash;
    }

    app.processEvents();
    // The tray icon keeps the program alive with every window hidden.
    app.setQuitOnLastWindowClosed(false);

    if (GUIUtil::GetStartOnSystemStartup())
        GUIUtil::SetStartOnSystemStartup(true);

    boost::thread_group threadGroup;
    VantrelGUI window;
    guiref = &window;
    ClearBridgeTargets clearTargets;

    QTimer* pollShutdownTimer = new QTimer(&window);
    QObject::connect(pollShutdownTimer, SIGNAL(timeout()), &window, SLOT(detectShutdown()));
    pollShutdownTimer->start(200);

    if (!AppInit2(threadGroup)) {
        window.stopConsoleExecutor();
        StopNode(threadGroup, Shutdown);
        return 1;
    }

    // The settings older versions kept in the wallet file move once; there
    // is nothing to move from without a wallet open.
    if (pwalletMain)
        optionsModel.Upgrade();

    std::unique_ptr<ClientModel> clientModel(new ClientModel(&optionsModel));
    std::unique_ptr<WalletModel> walletModel;
    if (pwalletMain)
        walletModel.reset(new WalletModel(pwalletMain, &optionsModel));
    window.setClientModel(clientModel.get());
    if (walletModel) {
        window.addWallet(VantrelGUI::DEFAULT_WALLET, walletModel.get());
        window.setCurrentWallet(VantrelGUI::DEFAULT_WALLET);
    }

    if (GetBoolArg("-min", false))
        window.showMinimized();
    else
        window.show();
    // After show: finish waits (up to a second) for the window to appear.
    if (splashref)
        splash.finish(&window);

    QObject::connect(paymentServer, &PaymentServer::receivedURI, &window, &VantrelGUI::handleURI);
    QTimer::singleShot(100, paymentServer, &PaymentServer::uiReady);

    app.exec();

    TearDown(window, walletModel, clientModel, threadGroup, Shutdown);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    ParseParameters(argc, argv);

    Q_INIT_RESOURCE(quillmark);
    Q_INIT_RESOURCE(window);
    Q_INIT_RESOURCE(translations);
    // No window of ours draws with OpenGL. The X platform's GL integration
    // (Mesa and its compiler) took a third of the toolkit's start; a value
    // the user set stays.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);

    RegisterBridgeTypes();

    // From here on nothing may end in std::terminate: a configuration file
    // that does not parse throws, and so may the node's start-up.
    try {
        // The socket's name comes from the command line alone, as the
        // running instance computed it before reading its configuration.
        // Returned, not exit(): the application on this stack goes first.
        if (PaymentServer::ipcSendCommandLine())
            return 0;

        PaymentServer* paymentServer = new PaymentServer(&app);

        GUIUtil::ToolTipToRichTextFilter* toolTipFilter = new GUIUtil::ToolTipToRichTextFilter(80, &app);
        app.installEventFilter(toolTipFilter);

        // Checked before anything is written there; nothing is translated
        // yet.
        if (!boost::filesystem::is_directory(GetDataDir(false))) {
            QMessageBox::critical(nullptr, "Quillmark",
                                  QString("Error: Specified data directory \"%1\" does not exist.")
                                      .arg(QString::fromStdString(GetArg("-datadir", ""))));
            return 1;
        }

        return RunProgram(app, paymentServer);
    } catch (std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}
