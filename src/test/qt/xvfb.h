// The program driver of the end-to-end GUI cases: it runs a program of ours
// on an X display of its own and works it as a user would, so that such a
// case is a test class like any other (its suite's name ends in "Xvfb",
// kit.h).
//
// The driver starts Xvfb ("-nolisten tcp", the display it finds free, told
// through -displayfd), and icewm on request (a window manager whose task bar
// holds a system tray). Start() runs the program under LC_ALL=C.UTF-8 on the
// case's own data directory, HOME and XDG directories (the runtime
// directory, short for socket paths, is the process's) with "-upnp=0
// -dnsseed=0 -discover=0 -dns=0", "-testnet" unless the run is on the main
// network, "-listen=0" or "-bind=127.0.0.1:<free port>", a "-connect" to a
// loopback address (always on the main network, whose fixed seeds an empty
// address manager dials after a minute), the case's options and, on
// request, "-server" with a free "-rpcport" and the driver's credentials.
// StartPeer() runs a headless node (node_driver, test/common/driver.h) for
// the program to connect to.
//
// It types and presses keys with xdotool (ASCII only: other characters are
// tested offscreen), reads results from debug.log, RPC, the X selections
// (xclip) and, on request, the accessibility tree, never from pixels; grabs
// (ImageMagick's import) are artefacts for a person to look at. Every wait
// has a bound. The destructor ends every process it started, also when the
// case failed, and keeps debug.log and the program's output beside the
// grabs in ArtefactDir().
//
//   XvfbDriver x;
//   ASSERT_TRUE(x.Up());
//   ASSERT_TRUE(x.Start(PROBE));
//   const QString win = x.WaitForWindow("Quillmark probe");
//   x.Focus(win);
//   x.Type("1,5");
//   EXPECT_TRUE(x.WaitForLog("probe amount: 1.50 QMR"));
//   EXPECT_EQ(x.Terminate(), 0);
#ifndef QUILLMARK_TEST_QT_XVFB_H
#define QUILLMARK_TEST_QT_XVFB_H

#include "rpc/json.h"
#include "test/common/driver.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class DriverProcess;

// How one run of the program is set up.
struct ProgramRun {
    bool fMainNet = false;
    // Listens on 127.0.0.1 at a free port instead of "-listen=0".
    bool fListen = false;
    // "-server" with a free "-rpcport" and the driver's credentials.
    bool fServer = false;
    // The loopback address that "-connect" names; on the main network an
    // empty one becomes the program's own port.
    std::string strConnect;
    std::vector<std::string> vArgs;
    // The toolkit's X GL integration; null leaves it unset, as a user's
    // session has it.
    const char* pszGLIntegration = "none";
};

// One JSON-RPC 1.0 call over HTTP with Basic authentication, through curl:
// the reply's body, false when no HTTP answer came.
bool JsonRpcCall(int nPort, const std::string& strUserColonPass, const std::string& strMethod,
                 const std::string& strParamsJson, std::string& strReply, int nSeconds = 60);

class XvfbDriver
{
public:
    explicit XvfbDriver(bool fWindowManager = false);
    ~XvfbDriver();

    XvfbDriver(const XvfbDriver&) = delete;
    XvfbDriver& operator=(const XvfbDriver&) = delete;

    // Whether the display (and the window manager, when asked) came up.
    bool Up() const { return fUp; }
    // ":<number>".
    const QString& Display() const { return strDisplay; }

    // A headless node on the test network at a free loopback port, its data
    // in the case's directory: its address, empty when it did not start.
    std::string StartPeer();

    bool Start(const QString& strProgram, const ProgramRun& run = ProgramRun());
    const QStringList& Arguments() const { return vArguments; }
    // The running program's process id; 0 when none runs.
    qint64 ProcessId() const { return pProgram ? pProgram->processId() : 0; }
    std::string DataDir() const;
    // debug.log of the run's network.
    std::string LogPath() const;
    int Port() const { return nPort; }
    int RpcPort() const { return nRpcPort; }
    // The command-line client's run of vWords against the running program
    // (a run with fServer), on the run's network and data directory.
    ProgramResult Client(const std::vector<std::string>& vWords) const;
    std::string RpcUserColonPass() const { return strRpcUser + ":" + strRpcPassword; }

    // Waits until a line of debug.log holds strText; the first such line
    // goes to *pstrLine.
    bool WaitForLog(const std::string& strText, std::string* pstrLine = nullptr, int nSeconds = 60);
    // The id of a visible window whose title is strTitle; empty when none
    // showed within the bound.
    QString WaitForWindow(const QString& strTitle, int nSeconds = 60);

    // Gives the window the keyboard.
    bool Focus(const QString& strWindow);
    // Types ASCII text into the window that has the keyboard.
    bool Type(const QString& strText);
    // Presses keys as xdotool names them ("Tab", "ctrl+b").
    bool Key(const QString& strKeys);
    // A click of the left button at a point of the window.
    bool Click(const QString& strWindow, int x, int y);
    // Saves the window as <ArtefactDir>/<strName>.png, prints the path and
    // returns it (empty when the grab failed).
    std::string Grab(const QString& strWindow, const std::string& strName);
    // The text of the X selection "clipboard" or "primary".
    QString Selection(const QString& strSelection);

    // An RPC call to the running program (a run with fServer).
    bool Rpc(const std::string& strMethod, const std::string& strParamsJson, std::string& strReply);
    // Ends the program by SIGTERM, or by the RPC "stop", and returns its exit
    // code; -1 when it crashed or did not end within the bound.
    int Terminate(int nSeconds = 60);
    // Waits for the program to end by itself: its exit code as Terminate's.
    int WaitForEnd(int nSeconds = 60) { return pProgram ? WaitForExit(nSeconds) : -1; }
    int StopByRpc(int nSeconds = 60);

    // Runs a tool on this display: its exit code, -1 when it did not end
    // within the bound; its standard output goes to *pstrOut.
    int RunTool(const QString& strProgram, const QStringList& vArgs, QString* pstrOut = nullptr, int nSeconds = 30);

    // The result of an RPC call to the running program; null, with the
    // reply added to the failure, when no JSON reply came.
    json_spirit::Value Call(const std::string& strMethod, const std::string& strParamsJson = "[]");

    // The program's accessibility tree, over a session bus of the driver's
    // own, for what only a label or a check box shows (a status text, a
    // tick). Called before Start, on a driver with the window manager (on a
    // bare display the tree showed no window); false when the bus did not
    // come up.
    bool StartAccessibility();
    struct AccessibleItem {
        int nDepth = 0;
        // As the tree names it: "label", "check box", "push button", ...
        QString strRole;
        // A label's or a button's text.
        QString strName;
        // The item and every item above it are on screen: a widget of a
        // tab that is not current is not.
        bool fShowing = false;
        bool fEnabled = false;
        bool fChecked = false;
        bool fFocused = false;
    };
    // The items of the visible window titled strTitle, depth first; empty
    // when no such window is there.
    std::vector<AccessibleItem> AccessibleItems(const QString& strTitle);

private:
    int WaitForExit(int nSeconds);
    void EndProcess(QProcess& process, const char* pszName);

    bool fUp;
    QString strDisplay;
    std::unique_ptr<QProcess> pXvfb;
    std::unique_ptr<QProcess> pWindowManager;
    std::unique_ptr<QProcess> pProgram;
    std::unique_ptr<DriverProcess> pPeer;
    QStringList vArguments;
    bool fTestNet;
    int nPort;
    int nRpcPort;
    std::string strRpcUser;
    std::string strRpcPassword;
    std::string strCaseDir;
    std::unique_ptr<QProcess> pBus;
    QString strBusAddress;
    QString strAccessibilityAddress;
};

#endif
