#include "qt/entry.h"

#include "chain/main.h"
#include "primitives/transaction.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/splashscreen.h"
#include "qt/vantrelgui.h"
#include "qt/walletmodel.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <QApplication>
#include <QColor>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QMetaType>
#include <QTranslator>

#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <unistd.h>

std::atomic<VantrelGUI*> guiref{nullptr};
std::atomic<SplashScreen*> splashref{nullptr};

namespace {

// One blocking call a node thread posted; guarded by csBlocking. fDone
// also marks a call its waiter gave up on, which then shows nothing.
struct PendingCall {
    bool fDone = false;
    bool fResult = false;
};

std::mutex csBlocking;
std::condition_variable cvBlocking;
bool fReleaseBlocking = false;

// Runs fn with the window on the GUI thread and returns its answer: at once
// on the GUI thread itself, else posted there while this thread waits. A
// queued call of Qt's own blocking kind could not be taken back, and the
// end joins the threads that wait.
bool CallOnGUIThread(const std::function<bool(VantrelGUI*)>& fn)
{
    if (GUIUtil::blockingGUIThreadConnection() == Qt::DirectConnection) {
        VantrelGUI* window = guiref.load();
        return window ? fn(window) : false;
    }
    auto call = std::make_shared<PendingCall>();
    std::unique_lock<std::mutex> lock(csBlocking);
    if (fReleaseBlocking)
        return false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call, fn]() {
            {
                std::lock_guard<std::mutex> guard(csBlocking);
                if (call->fDone)
                    return;
            }
            VantrelGUI* window = guiref.load();
            const bool fResult = window ? fn(window) : false;
            std::lock_guard<std::mutex> guard(csBlocking);
            call->fDone = true;
            call->fResult = fResult;
            cvBlocking.notify_all();
        },
        Qt::QueuedConnection);
    cvBlocking.wait(lock, [&call]() { return call->fDone || fReleaseBlocking; });
    if (!call->fDone) {
        call->fDone = true;
        return false;
    }
    return call->fResult;
}

boost::signals2::connection connMessageBox;
boost::signals2::connection connAskFee;
boost::signals2::connection connInitMessage;
boost::signals2::connection connTranslate;

} // namespace

bool ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    VantrelGUI* window = guiref.load();
    if (!window) {
        OutputDebugStringF("%s: %s\n", caption.c_str(), message.c_str());
        fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
        return false;
    }
    const QString strCaption = QString::fromStdString(caption);
    const QString strMessage = QString::fromStdString(message);
    if (!(style & CClientUIInterface::STYLE_MODAL)) {
        // The window writes the answer on the modal path only; a notice
        // carries no answer at all, since this frame is gone when it runs.
        QMetaObject::invokeMethod(window, "message", Qt::QueuedConnection, Q_ARG(QString, strCaption),
                                  Q_ARG(QString, strMessage), Q_ARG(unsigned int, style), Q_ARG(bool*, nullptr));
        return false;
    }
    return CallOnGUIThread([strCaption, strMessage, style](VantrelGUI* w) {
        bool ret = false;
        QMetaObject::invokeMethod(w, "message", Qt::DirectConnection, Q_ARG(QString, strCaption),
                                  Q_ARG(QString, strMessage), Q_ARG(unsigned int, style), Q_ARG(bool*, &ret));
        return ret;
    });
}

bool ThreadSafeAskFee(int64 nFeeRequired)
{
    if (!guiref.load())
        return false;
    if (nFeeRequired < CTransaction::nMinTxFee || nFeeRequired <= nTransactionFee.load() || fDaemon)
        return true;
    return CallOnGUIThread([nFeeRequired](VantrelGUI* w) {
        bool payFee = false;
        QMetaObject::invokeMethod(w, "askFee", Qt::DirectConnection, Q_ARG(qint64, nFeeRequired),
                                  Q_ARG(bool*, &payFee));
        return payFee;
    });
}

void InitMessage(const std::string& message)
{
    if (SplashScreen* splash = splashref.load()) {
        splash->showMessage(QString::fromStdString(message), Qt::AlignBottom | Qt::AlignHCenter, QColor(55, 55, 55));
        QApplication::instance()->processEvents();
    }
    OutputDebugStringF("init message: %s\n", message.c_str());
}

std::string Translate(const char* psz)
{
    return QCoreApplication::translate("vantrel-core", psz).toStdString();
}

void ConnectBridges()
{
    connMessageBox = uiInterface.ThreadSafeMessageBox.connect(ThreadSafeMessageBox);
    connAskFee = uiInterface.ThreadSafeAskFee.connect(ThreadSafeAskFee);
    connInitMessage = uiInterface.InitMessage.connect(InitMessage);
    connTranslate = uiInterface.Translate.connect(Translate);
}

void DisconnectBridges()
{
    connMessageBox.disconnect();
    connAskFee.disconnect();
    connInitMessage.disconnect();
    connTranslate.disconnect();
}

void RegisterBridgeTypes()
{
    qRegisterMetaType<bool*>("bool*");
}

void handleRunawayException(std::exception* e)
{
    PrintExceptionContinue(e, "Runaway exception");
    QMessageBox::critical(nullptr, "Runaway exception",
                          QCoreApplication::translate(
                              "VantrelGUI", "A fatal error occurred. Quillmark can no longer continue safely and will quit.") +
                              QString("\n\n") + QString::fromStdString(GetMiscWarning()));
    // Static destructors would free what node threads may still be using.
    _exit(1);
}

std::vector<TranslatorLoad> LoadTranslators(QApplication& app, QTranslator& qtTranslatorBase,
                                            QTranslator& qtTranslator, QTranslator& translatorBase,
                                            QTranslator& translator)
{
    const QString lang_territory =
        QString::fromStdString(GetArg("-lang", QLocale::system().name().toStdString()));
    QString lang = lang_territory;
    // A name without "_" has no base language.
    lang.truncate(qMax(lang_territory.lastIndexOf('_'), 0));

    const QString qtDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    const QString ownDir = ":/translations/";
    const struct {
        QTranslator& translator;
        QString strName;
        QString strDirectory;
    } loads[] = {
        {qtTranslatorBase, "qt_" + lang, qtDir},
        {qtTranslator, "qt_" + lang_territory, qtDir},
        {translatorBase, lang, ownDir},
        {translator, lang_territory, ownDir},
    };
    std::vector<TranslatorLoad> vLoads;
    for (const auto& load : loads) {
        const bool fLoaded = load.translator.load(load.strName, load.strDirectory);
        if (fLoaded)
            app.installTranslator(&load.translator);
        vLoads.push_back(TranslatorLoad{load.strName, load.strDirectory, fLoaded});
    }
    return vLoads;
}

void ReleaseBlockingCalls(bool fRelease)
{
    std::lock_guard<std::mutex> lock(csBlocking);
    fReleaseBlocking = fRelease;
    cvBlocking.notify_all();
}

void StopNode(boost::thread_group& threadGroup, const std::function<void()>& fnShutdown)
{
    ReleaseBlockingCalls(true);
    threadGroup.interrupt_all();
    threadGroup.join_all();
    // The RPC workers are outside the group; the shutdown stops them.
    fnShutdown();
    ReleaseBlockingCalls(false);
}

void TearDown(VantrelGUI& window, std::unique_ptr<WalletModel>& walletModel, std::unique_ptr<ClientModel>& clientModel,
              boost::thread_group& threadGroup, const std::function<void()>& fnShutdown)
{
    window.hide();
    window.setClientModel(nullptr);
    // No page may outlive the wallet model it points to.
    window.removeAllWallets();
    guiref = nullptr;
    // A console command still running would work on what Shutdown frees.
    window.stopConsoleExecutor();
    walletModel.reset();
    clientModel.reset();
    StopNode(threadGroup, fnShutdown);
}

