// The desktop program as a user starts it: on a display of its own for the
// window, the boxes and the hand-offs between instances (Xvfb suites), and
// offscreen for what it prints.
#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The autostart case expects this very text after "Exec=", so it must be the path under which the
// program sees itself.
const QString QUILLMARK_QT = QM_QUILLMARK_QT;
// Waiting for this title also checks the network: the main network's window is awaited without the
// suffix.
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

bool Contains(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

// Answers the box titled strTitle with Return (its default button, Ok);
// its grab goes to strGrab.
bool AnswerBox(XvfbDriver& x, const QString& strTitle, const std::string& strGrab)
{
    const QString win = x.WaitForWindow(strTitle);
    if (win.isEmpty())
        return false;
    // The picture is taken before the key, which closes the box.
    x.Grab(win, strGrab);
    // The key goes to the window with the focus, so it is not sent when focusing fails.
    return x.Focus(win) && x.Key("Return");
}

// The names of the program's visible windows, but for the tray icon's
// (a window smaller than 64 pixels on a side in the window manager's tray).
QStringList VisibleWindows(XvfbDriver& x)
{
    QString strOut;
    // The search also ends with an error when it finds nothing, so a program that shows no window
    // yet gives an empty list.
    if (x.RunTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(x.ProcessId())}, &strOut) != 0)
        return QStringList();
    QStringList names;
    for (const QString& id : strOut.split('\n', Qt::SkipEmptyParts)) {
        QString strGeometry;
        x.RunTool("xdotool", {"getwindowgeometry", "--shell", id}, &strGeometry);
        // With "--shell" the geometry comes as lines such as WIDTH=560 and HEIGHT=120.
        const QRegularExpressionMatch w = QRegularExpression("WIDTH=(\\d+)").match(strGeometry);
        const QRegularExpressionMatch h = QRegularExpression("HEIGHT=(\\d+)").match(strGeometry);
        // One short side is enough to leave a window out. If the geometry cannot be read, for
        // instance because the window closed since the search, it is kept and its name asked for.
        if (w.hasMatch() && h.hasMatch() && (w.captured(1).toInt() < 64 || h.captured(1).toInt() < 64))
            continue;
        QString strName;
        x.RunTool("xdotool", {"getwindowname", id}, &strName);
        names << strName.trimmed();
    }
    return names;
}

// Holds no state: the case creates a driver of its own in each round.
class QuillmarkProgramShutdownXvfb : public ::testing::Test
{
};

// The lines of debug.log that hold strText, each from the end of that text.
std::vector<std::string> LogLines(const std::string& strPath, const std::string& strText)
{
    // Reads the file anew on each call, so two calls around a shutdown can be compared.
    std::istringstream log(ReadWholeFile(strPath));
    std::vector<std::string> vLines;
    std::string strLine;
    while (std::getline(log, strLine)) {
        const size_t nAt = strLine.find(strText);
        // "init message: Done loading" searched for "init message: " gives "Done loading". A line
        // that ends with the text gives an empty string, so the size of the result still counts
        // the lines.
        if (nAt != std::string::npos)
            vLines.push_back(strLine.substr(nAt + strText.size()));
    }
    return vLines;
}

TEST_F(QuillmarkProgramShutdownXvfb, FreshTestNetworkShowsItsWindowAndEndsWithZero)
{
    // Every step's message up to "Done loading"; a fresh wallet has nothing
    // to rescan.
    const std::vector<std::string> vSteps = {
        "Verifying wallet...", "Loading block index...", "Verifying blocks...",
        "Loading wallet...",   "Loading addresses...",   "Done loading",
    };
    const struct {
        const char* pszName;
        bool fByRpc;
    } cases[] = {
        {"SIGTERM", false},
        {"RPC stop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        XvfbDriver x;
        ASSERT_TRUE(x.Up());
        // A wallet left in the directory could bring a rescan message and break the exact
        // comparison with vSteps.
        boost::filesystem::remove_all(x.DataDir());
        ProgramRun run;
        // The RPC server is asked for only in the round that stops through it.
        run.fServer = c.fByRpc;
        ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
        const QString win = x.WaitForWindow(TESTNET_TITLE);
        ASSERT_FALSE(win.isEmpty());
        x.Grab(win, std::string("window_") + (c.fByRpc ? "rpc" : "sigterm"));
        EXPECT_TRUE(Contains(ReadWholeFile(x.LogPath()), "Using data directory"));
        // The window can be there before the last step is logged; without this wait the comparison
        // could run on a shorter list.
        ASSERT_TRUE(x.WaitForLog("init message: Done loading"));
        EXPECT_EQ(LogLines(x.LogPath(), "init message: "), vSteps);
        EXPECT_EQ(c.fByRpc ? x.StopByRpc() : x.Terminate(), 0);
        // Exactly one line: the shutdown ran to its end, and did so once.
        EXPECT_EQ(LogLines(x.LogPath(), "Shutdown : done").size(), 1u);
        // Compared again after the end, because a message logged during the shutdown would
        // lengthen the list.
        EXPECT_EQ(LogLines(x.LogPath(), "init message: "), vSteps) << "a message came after the start";
    }
}

class QuillmarkProgramXvfb : public ::testing::Test
{
};

TEST_F(QuillmarkProgramXvfb, DataDirectoryHeldByAnotherNodeGivesTheLockBoxAndOne)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    boost::filesystem::create_directories(x.DataDir());
    DriverProcess holder(DriverArgs(x.DataDir(), FreeLoopbackPort()));
    // The holder must have the lock before the program starts, or the two would race for it.
    ASSERT_TRUE(holder.WaitStarted()) << holder.Stderr();

    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    ASSERT_TRUE(AnswerBox(x, "Quillmark - Error", "lock_box"));
    // 1 tells a failed start from an ordinary end, which gives 0.
    EXPECT_EQ(x.Terminate(), 1);
    EXPECT_TRUE(holder.Running()) << "the holder keeps running";
}

TEST_F(QuillmarkProgramXvfb, MissingDataDirectoryGivesTheUntranslatedBoxAndNoSettings)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    // The later "-datadir" wins over the driver's.
    run.vArgs = {"-datadir=" + CaseDir() + "/nowhere", "-lang=de"};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    ASSERT_TRUE(AnswerBox(x, "Quillmark", "missing_datadir"));
    // It ends by itself; a SIGTERM while it exits (slow in the sanitizer
    // build) would find no handler yet and kill it.
    EXPECT_EQ(x.WaitForEnd(), 1);
    // The program must stop before it creates its settings directory, and must not create the
    // missing data directory either.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(CaseDir() + "/home/.config/Quillmark")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(CaseDir() + "/nowhere")));
}

TEST_F(QuillmarkProgramXvfb, ConfigurationFileThatDoesNotParseGivesTheRunawayBox)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    boost::filesystem::create_directories(x.DataDir());
    // The first line is a valid setting; the second has no "=" and makes the parser fail.
    std::ofstream(x.DataDir() + "/quillmark.conf") << "server=1\nthis line is no option\n";
    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    // A title other than the "Quillmark - Error" of the lock case: here the failure arrives as an
    // exception.
    const QString win = x.WaitForWindow("Runaway exception");
    ASSERT_FALSE(win.isEmpty());
    x.Grab(win, "runaway");
    ASSERT_TRUE(x.Focus(win) && x.Key("Return"));
    EXPECT_EQ(x.WaitForEnd(), 1);
}

TEST_F(QuillmarkProgramXvfb, UrisGoToTheRunningInstanceAndOnlyThere)
{
    // A runs through the whole case; the instances in the blocks below start and end beside it.
    XvfbDriver a;
    ASSERT_TRUE(a.Up());
    ASSERT_TRUE(a.Start(QUILLMARK_QT));
    ASSERT_FALSE(a.WaitForWindow(TESTNET_TITLE).isEmpty());
    // Held until 100 ms after the window showed; then emitted at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    {
        // B hands both URIs over and ends before it would log anything.
        XvfbDriver b;
        ASSERT_TRUE(b.Up());
        ProgramRun run;
        // The schemes differ in case and must arrive as they were typed.
        run.vArgs = {"quillmark:MsFirst?amount=1", "QUILLMARK:MsSecond"};
        ASSERT_TRUE(b.Start(QUILLMARK_QT, run));
        // 0, although B opened no window: handing the URIs over is a success and ends the start
        // there.
        EXPECT_EQ(b.WaitForEnd(), 0);
        std::string strFirst, strSecond;
        ASSERT_TRUE(a.WaitForLog("URI received: quillmark:MsFirst?amount=1", &strFirst));
        ASSERT_TRUE(a.WaitForLog("URI received: QUILLMARK:MsSecond", &strSecond));
        const std::string strLog = ReadWholeFile(a.LogPath());
        // The position in the log stands for the order of arrival.
        EXPECT_LT(strLog.find("MsFirst"), strLog.find("MsSecond"));
        // One start's banner: A's.
        EXPECT_EQ(strLog.find("Quillmark version"), strLog.rfind("Quillmark version")) << "B wrote to the log";
    }
    {
        // C without URIs fails on the lock and leaves A's socket alone.
        XvfbDriver c;
        ASSERT_TRUE(c.Up());
        ASSERT_TRUE(c.Start(QUILLMARK_QT));
        ASSERT_TRUE(AnswerBox(c, "Quillmark - Error", "second_instance_lock"));
        EXPECT_EQ(c.Terminate(), 1);
    }
    {
        XvfbDriver d;
        ASSERT_TRUE(d.Up());
        ProgramRun run;
        // Arrives only if C, failing on the lock, did not remove A's socket file on its way out.
        run.vArgs = {"quillmark:MsAfterTheLockFailure"};
        ASSERT_TRUE(d.Start(QUILLMARK_QT, run));
        EXPECT_EQ(d.WaitForEnd(), 0);
        EXPECT_TRUE(a.WaitForLog("URI received: quillmark:MsAfterTheLockFailure"));
    }
    {
        // The main network's instance would be another socket: E starts.
        XvfbDriver e;
        ASSERT_TRUE(e.Up());
        ProgramRun run;
        // The socket's name depends on the network, so E finds no server although A is running,
        // and has to emit the URI itself.
        run.fMainNet = true;
        run.vArgs = {"quillmark:MsOtherNetwork"};
        ASSERT_TRUE(e.Start(QUILLMARK_QT, run));
        ASSERT_FALSE(e.WaitForWindow("Quillmark - Wallet").isEmpty());
        EXPECT_TRUE(e.WaitForLog("URI received: quillmark:MsOtherNetwork"));
        EXPECT_EQ(e.Terminate(), 0);
    }
    // Read after E has ended, so a hand-over that came late would be seen as well.
    EXPECT_FALSE(Contains(ReadWholeFile(a.LogPath()), "MsOtherNetwork"));
    EXPECT_EQ(a.Terminate(), 0);
}

TEST_F(QuillmarkProgramXvfb, SplashShowsUnlessMinimisedOrSwitchedOff)
{
    const struct {
        const char* pszName;
        std::vector<std::string> vArgs;
        bool fSplash;
        bool fMinimised;
    } cases[] = {
        {"default", {}, true, false},
        {"-splash=0", {"-splash=0"}, false, false},
        {"-min", {"-min"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        XvfbDriver x(true);
        ASSERT_TRUE(x.Up());
        ProgramRun run;
        run.vArgs = c.vArgs;
        // Every window the program shows until its main window exists.
        ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
        // Titles in the order of their first sight, each once; the checks below depend on which
        // came first.
        QStringList seen;
        QString strMain;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Asks without a pause between rounds, since the splash may show only briefly. It ends
        // with the main window or after 60 s.
        while (strMain.isEmpty() && std::chrono::steady_clock::now() < deadline) {
            for (const QString& name : VisibleWindows(x)) {
                if (!seen.contains(name))
                    seen << name;
                if (name == TESTNET_TITLE)
                    strMain = name;
            }
            QString strOut;
            // A minimised window is not among the visible ones, so it is searched for without
            // "--onlyvisible". "--all" demands that process and name both match, and WM_STATE then
            // tells whether the window is iconic.
            if (c.fMinimised &&
                x.RunTool("xdotool", {"search", "--all", "--pid", QString::number(x.ProcessId()), "--name", "^Quillmark"},
                          &strOut) == 0 &&
                !strOut.trimmed().isEmpty()) {
                QString strState;
                x.RunTool("xprop", {"-id", strOut.split('\n').first(), "WM_STATE"}, &strState);
                if (strState.contains("Iconic"))
                    strMain = "iconic";
            }
        }
        ASSERT_FALSE(strMain.isEmpty()) << seen.join(", ").toStdString();
        // With a splash at least two titles were seen and the main window's was not the first.
        // Without one there was either no visible window, as with "-min", or the main window
        // alone.
        if (c.fSplash)
            EXPECT_TRUE(seen.size() >= 2 && seen.first() != TESTNET_TITLE) << seen.join(", ").toStdString();
        else
            EXPECT_TRUE(seen.isEmpty() || seen == QStringList({TESTNET_TITLE})) << seen.join(", ").toStdString();
        EXPECT_EQ(x.Terminate(), 0);
    }
}

TEST_F(QuillmarkProgramXvfb, AutostartEntryIsRewrittenForThisProgram)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    const std::string strAutostart = CaseDir() + "/home/.config/autostart";
    boost::filesystem::create_directories(strAutostart);
    // An entry as an installation in another place would have left it: only the path differs from
    // what this program writes for itself.
    std::ofstream(strAutostart + "/quillmark.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quillmark\nExec=/opt/old/quillmark-qt -min\nTerminal=false\n"
           "Hidden=false\n";
    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    ASSERT_FALSE(x.WaitForWindow(TESTNET_TITLE).isEmpty());
    // Read once the main window shows, as the entry is rewritten during the start.
    const std::string strEntry = ReadWholeFile(strAutostart + "/quillmark.desktop");
    // The path is replaced and the option "-min" stays.
    EXPECT_TRUE(Contains(strEntry, "Exec=" + QUILLMARK_QT.toStdString() + " -min")) << strEntry;
    EXPECT_FALSE(Contains(strEntry, "/opt/old"));
    EXPECT_EQ(x.Terminate(), 0);
}

// The desktop settings store as the program meets it at its start.
class QuillmarkSettingsXvfb : public ::testing::Test
{
protected:
    // Lies in the case's own home directory. The test network's store and the main network's are
    // two files in it, told apart by the suffix "-testnet".
    static std::string StoreDir() { return CaseDir() + "/home/.config/Quillmark"; }
};

TEST_F(QuillmarkSettingsXvfb, TestNetworkWithoutWalletKeepsToItsOwnStore)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.vArgs = {"-disablewallet"};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    // The files are checked after the end, so that anything written while the program exits counts
    // too.
    EXPECT_EQ(x.Terminate(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(StoreDir() + "/Quillmark-Qt.conf")))
        << "the main network's store was written";
    // With "-disablewallet" no wallet file may be created.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(x.DataDir() + "/testnet3/wallet.dat")));
}

TEST_F(QuillmarkSettingsXvfb, BadStoredValuesAreLoggedAndKeptWithoutAnErrorBox)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    boost::filesystem::create_directories(StoreDir());
    const std::string strStore = StoreDir() + "/Quillmark-Qt-testnet.conf";
    // Three kinds of bad content: a line without "=", a proxy host with spaces in it, and a
    // display unit out of range. fUseProxy is on so that the bad address is really looked at.
    std::ofstream(strStore) << "[General]\n"
                               "this line is no setting\n"
                               "fUseProxy=true\n"
                               "addrProxy=no host at all:99\n"
                               "nDisplayUnit=7\n";
    ASSERT_TRUE(x.Start(QUILLMARK_QT));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    x.Grab(win, "window");
    EXPECT_TRUE(VisibleWindows(x).filter("Error").isEmpty()) << VisibleWindows(x).join(", ").toStdString();
    const std::string strLog = ReadWholeFile(x.LogPath());
    EXPECT_TRUE(Contains(strLog, "stored nDisplayUnit 7")) << strLog;
    EXPECT_TRUE(Contains(strLog, "stored addrProxy")) << strLog;
    // This is the complaint about the option "-proxy"; a bad stored address must not be passed on
    // as if the user had given it.
    EXPECT_FALSE(Contains(strLog, "Invalid -proxy address"));
    EXPECT_EQ(x.Terminate(), 0);
    // Read after the program has ended, when its settings are written back. The bad values must
    // still be there, not replaced by defaults.
    const std::string strAfter = ReadWholeFile(strStore);
    EXPECT_TRUE(Contains(strAfter, "nDisplayUnit=7")) << strAfter;
    EXPECT_TRUE(Contains(strAfter, "addrProxy=no host at all:99")) << strAfter;
}

// What the program prints, offscreen: no display, no window.
class QuillmarkProgramTest : public ::testing::Test
{
protected:
    // The store lies in the configuration directory of the whole suite; a language left there
    // would change what later cases print.
    void TearDown() override { QFile::remove(StorePath()); }

    static QString StorePath()
    {
        // The main network's store, as the program is started below without "-testnet".
        return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Quillmark/Quillmark-Qt.conf";
    }
};

TEST_F(QuillmarkProgramTest, HelpIsPrintedWithExitCodeOne)
{
    // The texts are searched for as parts of the output. A null language means no store at all, so
    // the language then comes from the arguments or the default.
    const struct {
        const char* pszName;
        std::vector<std::string> vArgs;
        const char* pszStoredLanguage;
        std::vector<std::string> vTexts;
    } cases[] = {
        {"-?", {"-?"}, nullptr, {"Usage:", "Options:", "  -?                     This help message", "UI options:", "  -min"}},
        {"--help", {"--help"}, nullptr, {"Usage:", "Options:", "UI options:"}},
        {"-lang=de", {"-lang=de", "-?"}, nullptr, {"Benutzung:", "Optionen:", "Dieser Hilfetext", "UI-Optionen:"}},
        {"stored language de", {"-?"}, "de", {"Benutzung:", "Optionen:", "Dieser Hilfetext", "Minimiert starten"}},
        {"-lang wins over the store", {"-lang=en", "-?"}, "de", {"Usage:", "This help message"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each round starts without a store; otherwise the language of the round before would
        // still apply.
        QFile::remove(StorePath());
        if (c.pszStoredLanguage) {
            // Opening a file for writing does not create its directory.
            QDir().mkpath(QFileInfo(StorePath()).path());
            QFile store(StorePath());
            ASSERT_TRUE(store.open(QIODevice::WriteOnly));
            // The file is closed at the end of this block, so its content is on disk before the
            // program starts.
            store.write(QByteArray("[General]\nlanguage=") + c.pszStoredLanguage + "\n");
        }
        std::vector<std::string> vArgs = {"-datadir=" + TestDataDir()};
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        ChildProcess program(QUILLMARK_QT.toStdString(), vArgs);
        // The help ends with 1 in each language, though nothing failed.
        EXPECT_EQ(program.Wait(), 1);
        const std::string strOut = program.Stdout();
        for (const std::string& strText : c.vTexts)
            EXPECT_TRUE(Contains(strOut, strText)) << strText << "\n" << strOut;
    }
}

} // namespace
