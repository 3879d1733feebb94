// What the desktop program's main stands on: the bridges from the core's
// signal hub (uiInterface) to the main window, the handler of exceptions
// that nothing else caught, the translators and the ordered end.
//
// guiref and splashref are written by the GUI thread alone and read by the
// bridges on any thread. A bridge that must answer (a modal message, the
// fee question) raised on a node thread posts the work to the GUI thread
// and waits for it; from the moment the end begins until the node's
// threads are joined and the node is shut down, such a wait is released
// unanswered (false, nothing shown), so no thread the end joins is left
// waiting on the GUI thread that joins it.
#ifndef QUILLMARK_QT_ENTRY_H
#define QUILLMARK_QT_ENTRY_H

#include "support/compat.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ClientModel;
class WalletModel;
class QApplication;
class QTranslator;
class SplashScreen;
class VantrelGUI;

namespace boost {
class thread_group;
}

// The main window from its construction until the end begins.
extern std::atomic<VantrelGUI*> guiref;
// The splash screen while it is shown; null when it is not.
extern std::atomic<SplashScreen*> splashref;

// Without a window: "caption: message" to the log and standard error,
// false. With STYLE_MODAL: the window's box, true only when Ok closed it
// (the raising thread waits). Otherwise a queued notice, false at once.
bool ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style);
// Whether to pay the fee: no window, no; below the minimum fee or not above
// the user's chosen fee, yes without asking; else the window's answer.
bool ThreadSafeAskFee(int64 nFeeRequired);
// Start-up progress on the splash screen, when shown, and in the log.
void InitMessage(const std::string& message);
// The core's texts through the installed catalogues ("vantrel-core").
std::string Translate(const char* psz);

// Connects the four bridges to uiInterface, in the signal hub's order.
void ConnectBridges();
void DisconnectBridges();

// The queued slot calls carry bool* answers.
void RegisterBridgeTypes();

// Logs the exception (null: not a standard one), shows the "Runaway
// exception" box and ends the process with code 1 without running static
// destructors: node threads may still be running.
[[noreturn]] void handleRunawayException(std::exception* e);

// One load of LoadTranslators.
struct TranslatorLoad {
    QString strName;
    QString strDirectory;
    bool fLoaded;
};

// Loads Qt's catalogues for the base language and the locale, then the
// program's from ":/translations/", each installed only when it loaded.
// The locale is "-lang", else the system's.
std::vector<TranslatorLoad> LoadTranslators(QApplication& app, QTranslator& qtTranslatorBase,
                                            QTranslator& qtTranslator, QTranslator& translatorBase,
                                            QTranslator& translator);

// While set, every blocking bridge call waiting or yet to come answers
// false; the calls it releases show nothing later.
void ReleaseBlockingCalls(bool fRelease);

// Stops the node after the window let go of it: releases blocking calls,
// interrupts and joins the group, runs fnShutdown, then lifts the release.
void StopNode(boost::thread_group& threadGroup, const std::function<void()>& fnShutdown);

// The end after the event loop: the window hidden and detached from its
// models, guiref cleared, the wallet model and then the client model
// destroyed (cutting them from the core's signals), then StopNode: the
// wallet model goes before the shutdown frees pwalletMain. The window itself
// is left to its owner.
void TearDown(VantrelGUI& window, std::unique_ptr<WalletModel>& walletModel, std::unique_ptr<ClientModel>& clientModel,
              boost::thread_group& threadGroup, const std::function<void()>& fnShutdown);

#endif
