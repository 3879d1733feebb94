// The entry's bridges, its translators and its end, offscreen.
#include "qt/entry.h"

#include "chain/main.h"
#include "primitives/transaction.h"
#include "qt/clientmodel.h"
#include "qt/notificator.h"
#include "qt/optionsmodel.h"
#include "qt/splashscreen.h"
#include "qt/vantrelgui.h"
#include "qt/walletmodel.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window whose fee question answers yes and counts its calls; the
// bridges find its slot by name, as they will the real window's.
class PayingGUI : public VantrelGUI
{
    Q_OBJECT

public:
    int nAsked = 0;
    qint64 nFeeAsked = 0;

public Q_SLOTS:
    // The answer travels back through the pointer, so it has to be written before the slot
    // returns.
    void askFee(qint64 nFeeRequired, bool* payFee)
    {
        ++nAsked;
        nFeeAsked = nFeeRequired;
        *payFee = true;
    }
};

// A catalogue that knows one text of the core.
class CoreCatalogue : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // Both context and text must match; the same text asked for in another context is not
        // found.
        if (QString(context) == "vantrel-core" && QString(sourceText) == "Done loading")
            return "Fertig geladen";
        // A null string tells Qt that there is no entry here, so the lookup goes on and ends with
        // the source text. An empty string that is not null would count as the translation.
        return QString();
    }
};

// Runs f on a thread of its own while the GUI thread serves the event
// loop; true when it ended within the bound.
bool RunOnWorker(const std::function<void()>& f, int nSeconds = 30)
{
    // Atomic because the worker sets it while the GUI thread polls it.
    std::atomic<bool> fDone{false};
    std::thread worker([&]() {
        f();
        fDone = true;
    });
    // Serving events here is what lets a blocking bridge call in f finish, since its box or slot
    // runs on this thread.
    const bool fEnded = ProcessEventsUntil([&]() { return fDone.load(); }, nSeconds);
    // After the join the caller can read what f wrote to captured variables without a race.
    worker.join();
    return fEnded;
}

// The bridges work through globals, so the fixture sets these back after each test.
class BridgeTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Qt carries the arguments of a queued call by metatype, so the types must be known before
        // a worker posts one.
        RegisterBridgeTypes();
    }
    void TearDown() override
    {
        // The windows and splashes are locals of the test bodies and already destroyed here, so no
        // pointer to them may remain.
        guiref = nullptr;
        splashref = nullptr;
        // The sink of the notice test captures a local vector by reference; an empty sink replaces
        // it.
        Notificator::setBalloonSink(Notificator::BalloonSink());
        nTransactionFee = 0;
        NodeStateTest::TearDown();
    }
};

TEST_F(BridgeTest, MessageWithoutWindowGoesToLogAndStandardError)
{
    // Opened before the call, so that the message falls within what it reads.
    DebugLogTail log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ThreadSafeMessageBox("the disk is full", "Error", CClientUIInterface::STYLE_ERROR));
    // This ends the capture as well as returning the text, so the result is kept for both uses
    // below.
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("Error: the disk is full\n"), std::string::npos) << strErr;
    EXPECT_NE(log.Read().find("Error: the disk is full\n"), std::string::npos) << log.Read();
}

TEST_F(BridgeTest, ModalMessageFromAWorkerWaitsForTheBoxAndIsTrueOnlyForOk)
{
    const struct {
        const char* pszName;
        // The last row puts Qt's own button values here, so the style bits and QMessageBox's
        // values are expected to agree. That row also shows that a Yes gives false: only Ok counts
        // as consent.
        unsigned int nButtons;
        const char* pszPress;
        QStringList vButtons;
        bool fResult;
    } cases[] = {
        {"no button bits: Ok", 0, "OK", {"OK"}, true},
        {"Ok and Abort, Ok pressed", CClientUIInterface::STYLE_OK_BUTTON | CClientUIInterface::STYLE_ABORT_BUTTON,
         "OK", {"OK", "Abort"}, true},
        {"Ok and Abort, Abort pressed",
         CClientUIInterface::STYLE_OK_BUTTON | CClientUIInterface::STYLE_ABORT_BUTTON, "Abort", {"OK", "Abort"}, false},
        {"Yes is not Ok", QMessageBox::Yes | QMessageBox::No, "Yes", {"Yes", "No"}, false},
    };
    VantrelGUI window;
    guiref = &window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::atomic<bool> fReturned{false};
        // Starts as true, so the check below also fails if the handler did not run.
        bool fReturnedWhileOpen = true;
        ModalAnswer answer;
        answer.Run(
            [&](QWidget* w) {
                // The worker is still waiting while the box is open.
                fReturnedWhileOpen = fReturned.load();
                EXPECT_TRUE(ModalAnswer::PressButton(w, c.pszPress));
            },
            "modal");
        // Starts as the opposite of the expected value, so a call that delivers no result cannot
        // pass by chance.
        bool fResult = !c.fResult;
        // STYLE_MODAL is what makes the worker wait for an answer; the notice test leaves it out
        // and gets false at once.
        const unsigned int style = CClientUIInterface::STYLE_ERROR_ICON | CClientUIInterface::STYLE_MODAL | c.nButtons;
        EXPECT_TRUE(RunOnWorker([&]() {
            fResult = ThreadSafeMessageBox("Rebuild the block database?", "", style);
            fReturned = true;
        }));
        EXPECT_FALSE(fReturnedWhileOpen);
        EXPECT_EQ(fResult, c.fResult);
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].text, "Rebuild the block database?");
        EXPECT_EQ(answer.Seen()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answer.Seen()[0].buttons, c.vButtons);
    }
}

TEST_F(BridgeTest, ModalMessageOnTheGuiThreadIsADirectCall)
{
    VantrelGUI window;
    guiref = &window;
    ModalAnswer answer;
    answer.Press("OK");
    // A queued call would wait for this very thread and never return.
    EXPECT_TRUE(ThreadSafeMessageBox("Disk space is low!", "", CClientUIInterface::STYLE_WARNING));
    ASSERT_EQ(answer.Seen().size(), 1u);
    // The caption passed in is empty, so the title is made from the style.
    EXPECT_EQ(answer.Seen()[0].caption, "Quillmark - Warning");
}

TEST_F(BridgeTest, NoticeReturnsFalseAtOnceAndShowsLater)
{
    struct Balloon {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int nMillis;
    };
    std::vector<Balloon> vBalloons;
    Notificator::setBalloonSink([&](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                    int nMillis) { vBalloons.push_back(Balloon{title, text, icon, nMillis}); });
    VantrelGUI window;
    guiref = &window;
    ModalAnswer none;

    bool fResult = true;
    // Joined directly and not through RunOnWorker(), so the GUI thread serves no events meanwhile.
    // The call can return only if it does not wait for the window, and the balloon cannot have
    // been shown yet.
    std::thread([&]() { fResult = ThreadSafeMessageBox("Clock is off", "", CClientUIInterface::STYLE_WARNING_ICON); })
        .join();
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(vBalloons.empty()) << "shown before the GUI thread served it";

    // Serving events now delivers the posted notice to the sink.
    ASSERT_TRUE(ProcessEventsUntil([&]() { return !vBalloons.empty(); }, 10));
    EXPECT_EQ(vBalloons[0].title, "Quillmark");
    EXPECT_EQ(vBalloons[0].text, "Clock is off");
    EXPECT_EQ(vBalloons[0].icon, QSystemTrayIcon::Warning);
    EXPECT_EQ(vBalloons[0].nMillis, 10000);
}

TEST_F(BridgeTest, FeeIsPaidUnaskedUpToTheChosenFeeElseTheWindowDecides)
{
    // The limit for the cases below: 200000 is paid without a question, 200001 makes the window
    // ask. Without a window even 1000 is refused, so the missing window decides before the amount
    // does.
    nTransactionFee = 200000;
    const struct {
        const char* pszName;
        bool fWindow;
        int64 nFee;
        bool fPaid;
        bool fAsked;
    } cases[] = {
        {"no window", false, 500000, false, false},
        {"no window, small fee", false, 1000, false, false},
        {"below the minimum fee", true, CTransaction::nMinTxFee - 1, true, false},
        {"the chosen fee", true, 200000, true, false},
        {"above the chosen fee", true, 200001, true, true},
    };
    for (const auto& c : cases) {
        // A call on the GUI thread goes straight to the window and one from a worker has to cross
        // threads; both must give the same answer.
        for (const bool fWorker : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (fWorker ? ", from a worker" : ", on the GUI thread"));
            // New in each round, so nAsked starts from zero.
            PayingGUI window;
            guiref = c.fWindow ? &window : nullptr;
            bool fPaid = !c.fPaid;
            if (fWorker)
                EXPECT_TRUE(RunOnWorker([&]() { fPaid = ThreadSafeAskFee(c.nFee); }));
            else
                fPaid = ThreadSafeAskFee(c.nFee);
            EXPECT_EQ(fPaid, c.fPaid);
            EXPECT_EQ(window.nAsked, c.fAsked ? 1 : 0);
            if (c.fAsked) {
                EXPECT_EQ(window.nFeeAsked, c.nFee);
            }
            // Cleared before the window goes out of scope at the end of this round.
            guiref = nullptr;
        }
    }
}

TEST_F(BridgeTest, TheWindowAsksAndACancelledQuestionDeclinesTheFee)
{
    // The plain window and not PayingGUI, so its own fee question comes up and is cancelled.
    VantrelGUI window;
    guiref = &window;
    ModalAnswer answer;
    answer.Press("Cancel");
    bool fPaid = true;
    // Ten times the minimum is too much to be paid unasked, so the question has to appear.
    EXPECT_TRUE(RunOnWorker([&]() { fPaid = ThreadSafeAskFee(CTransaction::nMinTxFee * 10); }));
    EXPECT_FALSE(fPaid);
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].caption, "Confirm transaction fee");
}

TEST_F(BridgeTest, InitMessageLogsAndWritesOnTheSplashWhenShown)
{
    for (const bool fSplash : {false, true}) {
        SCOPED_TRACE(fSplash ? "with a splash" : "without a splash");
        // Exists in both rounds; only splashref tells InitMessage() about it. Without that its
        // message must stay empty.
        SplashScreen splash;
        if (fSplash) {
            splash.show();
            splashref = &splash;
        }
        DebugLogTail log;
        InitMessage("Loading block index...");
        EXPECT_NE(log.Read().find("init message: Loading block index...\n"), std::string::npos) << log.Read();
        EXPECT_EQ(splash.message(), fSplash ? "Loading block index..." : "");
        if (fSplash)
            SaveGrab(&splash, "splash_message");
        splashref = nullptr;
    }
}

TEST_F(BridgeTest, CoreTextsAreTranslatedInTheirOwnContext)
{
    CoreCatalogue catalogue;
    QCoreApplication::installTranslator(&catalogue);
    // Core texts reach Qt's translators only over this connection, so it is made before the first
    // _() call.
    ConnectBridges();
    EXPECT_EQ(_("Done loading"), "Fertig geladen");
    EXPECT_EQ(_("Loading wallet..."), "Loading wallet...") << "no entry: the text itself";
    EXPECT_EQ(QCoreApplication::translate("VantrelGUI", "Done loading"), "Done loading") << "only its own context";
    DisconnectBridges();
    // Qt does not own an installed translator, and this one is a local, so it is taken out before
    // it is destroyed. The last check shows that the core falls back to the plain text.
    QCoreApplication::removeTranslator(&catalogue);
    EXPECT_EQ(_("Done loading"), "Done loading");
}

class TranslatorTest : public NodeStateTest
{
};

// The four loads are Qt's catalogue for the base language, Qt's for the full locale, and then the
// program's own two in the same order. "pt_BR" gives the base "pt"; "de" has no underscore, so its
// base is empty and the names become "qt_" and "".
TEST_F(TranslatorTest, LoadsFourCataloguesAndInstallsOnlyThoseFound)
{
    const QString qtDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // Qt's own catalogues come with a package the machine may lack.
    auto qtHas = [&](const QString& strName) { return QFileInfo::exists(qtDir + "/" + strName + ".qm"); };
    const struct {
        const char* pszLang;
        QStringList vNames;
        // The expected results of the program's own two loads, vLoads[2] and vLoads[3]. For
        // "pt_BR" only the full name loads, and its catalogue leaves the probe text in English.
        std::vector<bool> vOwnLoaded;
        QString strProbe;
        QString strExpected;
    } cases[] = {
        {"de", {"qt_", "qt_de", "", "de"}, {false, true}, "Usage:", "Benutzung:"},
        {"pt_BR", {"qt_pt", "qt_pt_BR", "pt", "pt_BR"}, {false, true}, "Usage:", "Usage:"},
        {"xx_YY", {"qt_xx", "qt_xx_YY", "xx", "xx_YY"}, {false, false}, "Usage:", "Usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLang);
        ResetTestArgs();
        mapArgs["-lang"] = c.pszLang;
        // Declared inside the loop, so no case sees a catalogue loaded by an earlier one.
        QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
        QTranslator* translators[] = {&qtTranslatorBase, &qtTranslator, &translatorBase, &translator};
        const std::vector<TranslatorLoad> vLoads = LoadTranslators(*qApp, qtTranslatorBase, qtTranslator,
                                                                   translatorBase, translator);
        ASSERT_EQ(vLoads.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(vLoads[i].strName, c.vNames[i]);
            EXPECT_EQ(vLoads[i].strDirectory, i < 2 ? qtDir : QString(":/translations/"));
        }
        // A bare "qt_" names no language and must count as not loaded. QTranslator may shorten a
        // name at its underscores when looking for a file, so the full Qt name, vLoads[1], is not
        // held against the file list.
        EXPECT_EQ(vLoads[0].fLoaded, qtHas(c.vNames[0]) && !c.vNames[0].endsWith('_'));
        EXPECT_EQ(vLoads[2].fLoaded, c.vOwnLoaded[0]);
        EXPECT_EQ(vLoads[3].fLoaded, c.vOwnLoaded[1]);
        EXPECT_EQ(QCoreApplication::translate("GUIUtil::HelpMessageBox", qPrintable(c.strProbe)), c.strExpected);
        // Installed exactly when loaded: removing finds only those.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(QCoreApplication::removeTranslator(translators[i]), vLoads[i].fLoaded) << i;
    }
    ResetTestArgs();
}

TEST_F(TranslatorTest, EveryLocaleHasACatalogue)
{
    const char* LOCALES[] = {"ar",    "bg",    "cs",    "da",    "de",    "en",    "es",    "et",    "fa",    "fi",
                             "fr",    "he",    "hr",    "hu",    "it",    "lt",    "nb",    "nl",    "pl",    "ru",
                             "sk",    "sr",    "sv",    "tr",    "uk",    "af_ZA", "ca_ES", "el_GR", "es_CL", "eu_ES",
                             "fa_IR", "fr_CA", "pt_BR", "pt_PT", "ro_RO", "zh_CN", "zh_TW"};
    for (const char* pszLocale : LOCALES) {
        SCOPED_TRACE(pszLocale);
        QTranslator translator;
        // The ":/" path points into the resources built into the program, so the result does not
        // depend on files installed on the machine.
        EXPECT_TRUE(translator.load(pszLocale, ":/translations/"));
    }
}

class TearDownTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        RegisterBridgeTypes();
    }
    void TearDown() override
    {
        guiref = nullptr;
        NodeStateTest::TearDown();
    }
};

// A worker blocks in a bridge call while the GUI thread, which would have to answer it, goes
// straight into the teardown without serving the call. The teardown must release the worker with a
// refusal, or it would wait for a thread that waits for it.
TEST_F(TearDownTest, ABlockingCallPostedAsItBeginsIsReleasedUnanswered)
{
    const struct {
        const char* pszName;
        std::function<bool()> call;
    } cases[] = {
        {"modal message", []() { return ThreadSafeMessageBox("Error loading wallet.dat", "", CClientUIInterface::STYLE_ERROR); }},
        {"fee question", []() { return ThreadSafeAskFee(CTransaction::nMinTxFee * 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        TestSettings settings;
        OptionsModel options;
        PayingGUI window;
        guiref = &window;
        // Held by pointer because the teardown takes the owner by reference and destroys the model
        // itself, as the empty pointer checked below shows. The wallet model stays null, which the
        // teardown must accept.
        std::unique_ptr<ClientModel> clientModel(new ClientModel(&options));
        std::unique_ptr<WalletModel> walletModel;
        window.setClientModel(clientModel.get());

        // Nothing may be shown for the released call, not even later.
        ModalAnswer none;
        std::atomic<bool> fPosting{false};
        // Stays at -1 until the call returns, which keeps "still waiting" apart from a refusal, 0,
        // and a consent, 1.
        std::atomic<int> nResult{-1};
        boost::thread_group threadGroup;
        threadGroup.create_thread([&]() {
            fPosting = true;
            nResult = c.call() ? 1 : 0;
        });
        // The flag is set just before the call, so it shows only that the thread has got that far.
        ASSERT_TRUE(WaitFor([&]() { return fPosting.load(); }));
        // Long enough for the call to be posted and waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // The leading :: in the call below picks the entry's free function; inside a fixture the
        // plain name would mean the member TearDown().
        int nShutdowns = 0;
        ::TearDown(window, walletModel, clientModel, threadGroup, [&]() { ++nShutdowns; });
        // A 0 here also shows that the worker's call had returned by the time the teardown ended.
        EXPECT_EQ(nResult.load(), 0);
        EXPECT_EQ(nShutdowns, 1);
        EXPECT_EQ(guiref.load(), nullptr);
        EXPECT_EQ(window.getClientModel(), nullptr);
        EXPECT_FALSE(clientModel);
        EXPECT_FALSE(window.isVisible());

        // The posted call reaches the GUI thread now and shows nothing.
        QTimer tick;
        // Ten ticks of 20 ms keep the event loop running for about 200 ms, time enough for a
        // leftover call to arrive.
        int nTicks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&]() { ++nTicks; });
        tick.start(20);
        ProcessEventsUntil([&]() { return nTicks >= 10; }, 10);
        EXPECT_EQ(window.nAsked, 0);
        EXPECT_TRUE(none.Seen().empty());

        // After the end the bridges refuse at once.
        EXPECT_FALSE(ThreadSafeMessageBox("late", "", CClientUIInterface::STYLE_ERROR));
    }
}

class RunawayDeathTest : public NodeStateTest
{
};

// Node threads may still run: no static destructor may run under them.
void SayStaticDestructorsRan()
{
    // Standard error is the output that the death test matches, so a run of this handler becomes
    // visible there.
    fprintf(stderr, "static destructors ran\n");
}

// Each case runs in a child process, where handleRunawayException() must end it with code 1. The
// handler registered with atexit() runs on a normal exit() but not on an immediate one, so its
// line must be missing from the output.
TEST_F(RunawayDeathTest, LogsShowsTheBoxAndEndsWithOneAtOnce)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        const char* pszName;
        // Chooses between passing the exception and passing null, which stands for a thrown object
        // of unknown type.
        bool fStandard;
        const char* pszText;
    } cases[] = {
        {"standard exception", true, "box: Runaway exception \\| A fatal error occurred. Quillmark can no longer "
                                     "continue safely and will quit.  EXCEPTION: St13runtime_error"},
        {"other exception", false, "box: Runaway exception \\| A fatal error occurred. Quillmark can no longer "
                                   "continue safely and will quit.  UNKNOWN EXCEPTION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EXIT(
            {
                std::atexit(SayStaticDestructorsRan);
                ModalAnswer answer;
                answer.Run([](QWidget* w) {
                    QMessageBox* box = qobject_cast<QMessageBox*>(w);
                    // Line breaks become spaces so that the whole text can be matched as one line.
                    // A widget that is no message box prints "no box" and fails the match.
                    const QString text = box ? box->text().replace('\n', ' ') : QString("no box");
                    fprintf(stderr, "box: %s | %s\n", qPrintable(w->windowTitle()), qPrintable(text));
                    ModalAnswer::PressButton(w, "OK");
                });
                std::runtime_error e("the disk went away");
                handleRunawayException(c.fStandard ? &e : nullptr);
            },
            ::testing::ExitedWithCode(1),
            ::testing::AllOf(::testing::ContainsRegex(c.pszText), ::testing::HasSubstr("Runaway exception"),
                             ::testing::Not(::testing::HasSubstr("static destructors ran"))));
    }
}

} // namespace

#include "entry_tests.moc"
