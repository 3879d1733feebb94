/*
 * Runs the real program on a private X display and lets a test drive it as a user would. The
 * constructor starts Xvfb and, if asked, a window manager; StartPeer and StartAccessibility are
 * optional and come before a Start that is to use them. After Start the test waits for log lines
 * or windows, sends keys and clicks through command line tools, and talks to the program by RPC or
 * over the accessibility bus. Failures are reported to the running test and also shown in the
 * return values. The destructor ends what is left and keeps the logs.
 */
#include "test/qt/xvfb.h"

#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <signal.h>

namespace {

// Gives two digits for each byte, so 16 bytes make 32 characters. The high half comes first: 167
// is 10 and 7 and becomes "a7".
std::string RandomHex(int nBytes)
{
    static const char hexmap[] = "0123456789abcdef";
    std::string str;
    for (int i = 0; i < nBytes; ++i) {
        const quint32 n = QRandomGenerator::global()->bounded(256);
        str += hexmap[n >> 4];
        str += hexmap[n & 15];
    }
    return str;
}

// Replaces an artefact of the same name. A file that cannot be opened is passed over in silence,
// so that keeping logs never fails a test.
void SaveArtefact(const std::string& strName, const QByteArray& data)
{
    const std::string strPath = ArtefactDir() + "/" + strName;
    QFile file(QString::fromStdString(strPath));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(data);
        std::cout << "kept: " << strPath << std::endl;
    }
}

} // namespace

// True means that curl ended with exit code 0, not that the method succeeded: without "--fail"
// curl also accepts an HTTP error status, and strReply then holds the error's body. strParamsJson
// goes into the request as it is and has to be valid JSON, such as "[]". strReply is left alone
// when curl does not start or has to be killed.
bool JsonRpcCall(int nPort, const std::string& strUserColonPass, const std::string& strMethod,
                 const std::string& strParamsJson, std::string& strReply, int nSeconds)
{
    const std::string strRequest =
        "{\"jsonrpc\":\"1.0\",\"id\":\"kit\",\"method\":\"" + strMethod + "\",\"params\":" + strParamsJson + "}";
    QProcess curl;
    // The credentials go through standard input, not the command line that
    // every user of the machine can read.
    curl.start("curl", QStringList() << "--silent" << "--show-error" << "--max-time" << QString::number(nSeconds)
                                     << "--config" << "-" << "--header" << "content-type: text/plain;"
                                     << "--data-binary" << QString::fromStdString(strRequest)
                                     << QString("http://127.0.0.1:%1/").arg(nPort));
    if (!curl.waitForStarted(10000))
        return false;
    // This is a line of curl's configuration format with the value in double quotes, so the
    // credentials must not contain a quote or a backslash.
    curl.write(QByteArray("user = \"") + QByteArray::fromStdString(strUserColonPass) + "\"\n");
    // curl reads its configuration until the end of the input and would wait without sending
    // anything if the channel stayed open.
    curl.closeWriteChannel();
    // Waits ten seconds longer than curl's own limit, so curl normally gives up first and reports
    // why. With nSeconds at 5, curl stops after 5 seconds and is killed only after 15.
    if (!curl.waitForFinished((nSeconds + 10) * 1000)) {
        curl.kill();
        curl.waitForFinished(5000);
        return false;
    }
    strReply = curl.readAllStandardOutput().toStdString();
    return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

// Each failed step reports itself and returns early with fUp still false, which makes Start and
// StartAccessibility refuse to run. The destructor copes with a half-built driver, since processes
// that were never created are null pointers.
XvfbDriver::XvfbDriver(bool fWindowManager)
    : fUp(false), fTestNet(true), nPort(0), nRpcPort(0), strCaseDir(CaseDir())
{
    pXvfb.reset(new QProcess);
    // Xvfb takes the first free display and names it on standard output.
    // Without "-noreset" the server resets whenever its last client leaves
    // and compiles its keymap again for the next one, each tool run included.
    pXvfb->start("Xvfb", QStringList() << "-displayfd" << "1" << "-nolisten" << "tcp" << "-noreset" << "-screen"
                                       << "0" << "1280x1024x24");
    if (!pXvfb->waitForStarted(10000)) {
        ADD_FAILURE() << "Xvfb does not start: " << pXvfb->errorString().toStdString();
        return;
    }
    QByteArray number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Output may arrive in pieces, so the loop reads until the newline: for display 12, a first
    // piece "1" would otherwise be taken for the whole number. It also stops when Xvfb ends,
    // instead of using up the full minute.
    while (!number.contains('\n') && std::chrono::steady_clock::now() < deadline &&
           pXvfb->state() == QProcess::Running) {
        pXvfb->waitForReadyRead(200);
        number += pXvfb->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        ADD_FAILURE() << "Xvfb named no display: " << pXvfb->readAllStandardError().toStdString();
        return;
    }
    strDisplay = ":" + QString::fromLatin1(number.trimmed());
    std::cout << "display " << strDisplay.toStdString() << std::endl;

    if (fWindowManager) {
        pWindowManager.reset(new QProcess);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", strDisplay);
        // With its home in the case's directory the window manager does not pick up the settings
        // of the user who runs the tests.
        env.insert("HOME", QString::fromStdString(strCaseDir));
        pWindowManager->setProcessEnvironment(env);
        pWindowManager->start("icewm", QStringList());
        if (!pWindowManager->waitForStarted(10000)) {
            ADD_FAILURE() << "icewm does not start";
            return;
        }
        // The window manager is up once its own window exists.
        bool fFound = false;
        const auto wmDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fFound && std::chrono::steady_clock::now() < wmDeadline) {
            QString strOut;
            // xdotool ends with a non-zero code when it finds no window, so both the code and the
            // output have to agree before the window counts as found.
            fFound = RunTool("xdotool", QStringList() << "search" << "--class" << "icewm", &strOut) == 0 &&
                     !strOut.trimmed().isEmpty();
            if (!fFound)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!fFound) {
            ADD_FAILURE() << "icewm shows no window";
            return;
        }
    }
    // Reached only when each requested server is running.
    fUp = true;
}

// Ends clients before the servers they use: the peer and the program first, then the window
// manager, the session bus and last the display. The reverse order would make the program lose its
// display and could put errors into the logs that the test did not cause.
XvfbDriver::~XvfbDriver()
{
    if (pPeer) {
        if (pPeer->Running())
            pPeer->Signal(SIGTERM);
        // The output is read after the wait, so that peer.log also holds what the peer writes
        // while it shuts down.
        pPeer->Wait();
        SaveArtefact("peer.log", QByteArray::fromStdString(pPeer->Stdout() + pPeer->Stderr()));
    }
    if (pProgram) {
        if (pProgram->state() != QProcess::NotRunning) {
            std::cout << "the program still runs at the end of the case: it is ended" << std::endl;
            EndProcess(*pProgram, "the program");
        }
        // Holds the output of the last run only, because Start replaces the process object.
        // Standard error is in it too, as the channels are merged.
        SaveArtefact("program.log", pProgram->readAllStandardOutput());
        QFile log(QString::fromStdString(LogPath()));
        if (log.open(QIODevice::ReadOnly))
            SaveArtefact("debug.log", log.readAll());
    }
    if (pWindowManager)
        EndProcess(*pWindowManager, "icewm");
    // The accessibility bus and its registry end with the session bus.
    if (pBus) {
        // Qt keeps named connections for the whole process, so they have to be closed by name. The
        // names must match those that StartAccessibility used.
        QDBusConnection::disconnectFromBus("accessibility " + strAccessibilityAddress);
        QDBusConnection::disconnectFromBus("session " + strBusAddress);
        EndProcess(*pBus, "dbus-daemon");
    }
    if (pXvfb)
        EndProcess(*pXvfb, "Xvfb");
}

// Asks first and kills only after ten seconds, so that a process can normally clean up. With the
// second wait this takes up to twenty seconds; a process that has already ended returns at once.
void XvfbDriver::EndProcess(QProcess& process, const char* pszName)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        std::cout << pszName << " ignored SIGTERM: killed" << std::endl;
        process.kill();
        process.waitForFinished(10000);
    }
}

std::string XvfbDriver::DataDir() const
{
    return strCaseDir + "/datadir";
}

// Follows the network of the latest Start: with the case in /c this is
// /c/datadir/testnet3/debug.log on the test network and /c/datadir/debug.log on the main one.
// Before the first Start it assumes the test network.
std::string XvfbDriver::LogPath() const
{
    return DataDir() + (fTestNet ? "/testnet3" : "") + "/debug.log";
}

// Returns the address in the form that ProgramRun's strConnect takes. A driver has at most one
// peer: a second call returns an empty string, also after a failed first one, because pPeer stays
// set.
std::string XvfbDriver::StartPeer()
{
    if (pPeer)
        return "";
    const std::string strPeerDir = strCaseDir + "/peer";
    boost::filesystem::create_directories(strPeerDir);
    const unsigned short nPeerPort = FreeLoopbackPort();
    pPeer.reset(new DriverProcess(DriverArgs(strPeerDir, nPeerPort)));
    if (!pPeer->WaitStarted()) {
        ADD_FAILURE() << "the peer did not start: " << pPeer->Stderr();
        return "";
    }
    return "127.0.0.1:" + std::to_string(nPeerPort);
}

// Returns false without reporting a failure when the display is not up or a run is still going.
// True means only that the process was launched; whether it works is for WaitForLog or
// WaitForWindow to find out. A restart uses the same data directory and home, so it finds what the
// earlier run saved.
bool XvfbDriver::Start(const QString& strProgram, const ProgramRun& run)
{
    // A run that ended may be followed by another (a restart).
    if (!fUp || (pProgram && pProgram->state() != QProcess::NotRunning))
        return false;
    pProgram.reset();
    namespace fs = boost::filesystem;
    const std::string strHome = strCaseDir + "/home";
    // Short: a local socket's whole path must fit in 108 bytes, and the
    // case's directory alone may take more. One process runs one case.
    const std::string strRuntime = TestHomeDir() + "/xdg-runtime";
    fs::create_directories(DataDir());
    fs::create_directories(strHome + "/.config");
    fs::create_directories(strRuntime);
    // A runtime directory has to be accessible to its owner alone; the mode that
    // create_directories leaves depends on the umask.
    fs::permissions(strRuntime, fs::owner_all);

    fTestNet = !run.fMainNet;
    nPort = FreeLoopbackPort();
    // The arguments are built anew for each run, so nothing from an earlier one is carried over.
    vArguments.clear();
    vArguments << QString::fromStdString("-datadir=" + DataDir()) << "-upnp=0" << "-dnsseed=0" << "-discover=0"
               << "-dns=0";
    if (fTestNet)
        vArguments << "-testnet";
    if (run.fListen)
        vArguments << QString("-bind=127.0.0.1:%1").arg(nPort);
    else
        vArguments << "-listen=0";
    // A main net run without a peer is pointed at its own loopback port, so it gets a "-connect"
    // in any case. A test net run without a peer gets none.
    std::string strConnect = run.strConnect;
    if (strConnect.empty() && !fTestNet)
        strConnect = "127.0.0.1:" + std::to_string(nPort);
    if (!strConnect.empty())
        vArguments << QString::fromStdString("-connect=" + strConnect);
    if (run.fServer) {
        nRpcPort = FreeLoopbackPort();
        strRpcUser = "kit";
        // Each server run gets a new password. Hex digits need no quoting, neither on the command
        // line nor in curl's configuration.
        strRpcPassword = RandomHex(16);
        vArguments << "-server" << QString("-rpcport=%1").arg(nRpcPort)
                   << QString::fromStdString("-rpcuser=" + strRpcUser)
                   << QString::fromStdString("-rpcpassword=" + strRpcPassword);
    }
    for (const std::string& strArg : run.vArgs)
        vArguments << QString::fromStdString(strArg);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The suite itself runs offscreen; the program is to use this display.
    env.remove("QT_QPA_PLATFORM");
    // The variable would name the authority file of the user's own display, which has nothing to
    // do with the one started here.
    env.remove("XAUTHORITY");
    env.insert("DISPLAY", strDisplay);
    // No window of ours draws with OpenGL; Mesa's GLX library, loaded for
    // nothing, is unloaded before the leak check can name it.
    if (run.pszGLIntegration)
        env.insert("QT_XCB_GL_INTEGRATION", run.pszGLIntegration);
    else
        env.remove("QT_XCB_GL_INTEGRATION");
    // LC_ALL overrides the other locale variables, so texts and number formats do not depend on
    // the machine, while UTF-8 keeps other characters intact.
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("HOME", QString::fromStdString(strHome));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(strHome + "/.config"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(strRuntime));
    // The bus is known only if StartAccessibility ran before this. The second variable turns the
    // toolkit's accessibility support on without a screen reader asking for it.
    if (pBus) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", strBusAddress);
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }

    pProgram.reset(new QProcess);
    pProgram->setProcessEnvironment(env);
    pProgram->setProcessChannelMode(QProcess::MergedChannels);
    pProgram->setWorkingDirectory(QString::fromStdString(strCaseDir));
    std::cout << "start: " << strProgram.toStdString() << " " << vArguments.join(" ").toStdString() << std::endl;
    pProgram->start(strProgram, vArguments);
    if (!pProgram->waitForStarted(30000)) {
        ADD_FAILURE() << "the program does not start: " << pProgram->errorString().toStdString();
        return false;
    }
    return true;
}

// Opens the log anew and reads it from the start on each round, so a line written before the call
// is found too, as is one that an earlier run left in the same file. The first line containing
// strText wins, and pstrLine may be null.
bool XvfbDriver::WaitForLog(const std::string& strText, std::string* pstrLine, int nSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (true) {
        // The file may not exist yet; the stream then yields no lines and the next round tries
        // again.
        std::ifstream file(LogPath(), std::ios::binary);
        std::string line;
        while (std::getline(file, line))
            if (line.find(strText) != std::string::npos) {
                if (pstrLine)
                    *pstrLine = line;
                return true;
            }
        // Checked after the scan, so the log is read at least once even if the program has already
        // ended or the time is zero.
        if (std::chrono::steady_clock::now() > deadline || !pProgram || pProgram->state() == QProcess::NotRunning)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "debug.log shows no line with \"" << strText << "\"";
    return false;
}

// Returns the window's id as the other calls take it, or an empty string after reporting a
// failure. It gives up early when the program ends, as no window can appear then.
QString XvfbDriver::WaitForWindow(const QString& strTitle, int nSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    // xdotool reads the name as a POSIX extended regular expression.
    QString strPattern = "^";
    // Special characters are escaped and the pattern is anchored at both ends, so only the exact
    // title matches: "Send (1)" becomes "^Send \(1\)$".
    for (const QChar c : strTitle) {
        if (QString(".[]{}()\\*+?|^$").contains(c))
            strPattern += '\\';
        strPattern += c;
    }
    strPattern += "$";
    while (std::chrono::steady_clock::now() < deadline && pProgram && pProgram->state() == QProcess::Running) {
        QString strOut;
        if (RunTool("xdotool", QStringList() << "search" << "--onlyvisible" << "--name" << strPattern, &strOut) == 0) {
            // xdotool prints one id on each line; when several windows have the title, the first
            // one is taken.
            const QStringList ids = strOut.split('\n', Qt::SkipEmptyParts);
            if (!ids.isEmpty())
                return ids.first().trimmed();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no window \"" << strTitle.toStdString() << "\" showed";
    return QString();
}

// With "--sync" the tool returns only after the focus has moved. Type and Key name no window, so
// their input goes wherever the focus is, and this call has to come before them.
bool XvfbDriver::Focus(const QString& strWindow)
{
    return RunTool("xdotool", QStringList() << "windowfocus" << "--sync" << strWindow) == 0;
}

// The pause of 30 ms between keystrokes gives the program time to handle each one.
bool XvfbDriver::Type(const QString& strText)
{
    return RunTool("xdotool", QStringList() << "type" << "--delay" << "30" << strText) == 0;
}

// Takes xdotool's key names, for example "ctrl+a" or "Return", where Type takes literal text.
bool XvfbDriver::Key(const QString& strKeys)
{
    return RunTool("xdotool", QStringList() << "key" << "--delay" << "30" << strKeys) == 0;
}

// The position is relative to the window's upper left corner and the button is the left one. The
// pointer really moves there, so a window lying on top would receive the click instead.
bool XvfbDriver::Click(const QString& strWindow, int x, int y)
{
    return RunTool("xdotool", QStringList() << "mousemove" << "--window" << strWindow << QString::number(x)
                                            << QString::number(y) << "click" << "1") == 0;
}

// ImageMagick's import picks the format from the suffix. A grab under a name already used replaces
// the earlier picture, so each needs its own name.
std::string XvfbDriver::Grab(const QString& strWindow, const std::string& strName)
{
    const std::string strPath = ArtefactDir() + "/" + strName + ".png";
    if (RunTool("import", QStringList() << "-window" << strWindow << QString::fromStdString(strPath)) != 0) {
        ADD_FAILURE() << "cannot grab window " << strWindow.toStdString();
        return "";
    }
    std::cout << "grab: " << strPath << std::endl;
    return strPath;
}

// strSelection is a name that xclip knows, such as "clipboard" or "primary". An empty result can
// also mean that xclip failed, for instance because nothing owns the selection.
QString XvfbDriver::Selection(const QString& strSelection)
{
    QString strOut;
    if (RunTool("xclip", QStringList() << "-o" << "-selection" << strSelection, &strOut) != 0)
        return QString();
    return strOut;
}

// The port is zero until a run was started with fServer. As in JsonRpcCall, true says that a reply
// came, which may still carry an RPC error.
bool XvfbDriver::Rpc(const std::string& strMethod, const std::string& strParamsJson, std::string& strReply)
{
    if (nRpcPort == 0)
        return false;
    return JsonRpcCall(nRpcPort, RpcUserColonPass(), strMethod, strParamsJson, strReply);
}

// Returns the exit code, or -1 after reporting a failure. A program must have been started before.
int XvfbDriver::WaitForExit(int nSeconds)
{
    // waitForFinished also returns false for a process that ended earlier, so the state decides
    // whether this was really a timeout.
    if (!pProgram->waitForFinished(nSeconds * 1000) && pProgram->state() != QProcess::NotRunning) {
        ADD_FAILURE() << "the program did not end within " << nSeconds << " s";
        return -1;
    }
    if (pProgram->exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the program crashed";
        return -1;
    }
    return pProgram->exitCode();
}

// For a run that has already ended this gives its exit code without waiting, and -1 if there never
// was one. The program has to handle SIGTERM and exit by itself: QProcess reports death by the
// signal as a crash, which WaitForExit turns into a failure.
int XvfbDriver::Terminate(int nSeconds)
{
    if (!pProgram || pProgram->state() == QProcess::NotRunning)
        return pProgram ? WaitForExit(0) : -1;
    kill(pid_t(pProgram->processId()), SIGTERM);
    return WaitForExit(nSeconds);
}

// Works only for a run started with fServer. The reply comes before the program has shut down, so
// the exit is waited for separately.
int XvfbDriver::StopByRpc(int nSeconds)
{
    std::string strReply;
    if (!Rpc("stop", "[]", strReply)) {
        ADD_FAILURE() << "RPC stop failed: " << strReply;
        return -1;
    }
    return WaitForExit(nSeconds);
}

// Returns the tool's exit code, or -1 when it does not start, takes too long or crashes. pstrOut
// is also filled when the code is not zero, but stays untouched after a timeout. It needs only
// strDisplay, which is why the constructor can use it before fUp is set.
int XvfbDriver::RunTool(const QString& strProgram, const QStringList& vArgs, QString* pstrOut, int nSeconds)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("XAUTHORITY");
    env.insert("DISPLAY", strDisplay);
    tool.setProcessEnvironment(env);
    tool.start(strProgram, vArgs);
    if (!tool.waitForStarted(10000))
        return -1;
    if (!tool.waitForFinished(nSeconds * 1000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return -1;
    }
    if (pstrOut)
        *pstrOut = QString::fromUtf8(tool.readAllStandardOutput());
    if (tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

// Runs the command line client with the port and credentials of the latest server run. The options
// go before the words, so {"stop"} becomes "-datadir=... -rpcport=... -testnet stop" on the test
// network.
ProgramResult XvfbDriver::Client(const std::vector<std::string>& vWords) const
{
    std::vector<std::string> vArgs = {"-datadir=" + DataDir(), "-rpcport=" + std::to_string(nRpcPort),
                                      "-rpcuser=" + strRpcUser, "-rpcpassword=" + strRpcPassword};
    if (fTestNet)
        vArgs.push_back("-testnet");
    vArgs.insert(vArgs.end(), vWords.begin(), vWords.end());
    return RunProgram(QM_RPC_CLIENT, vArgs);
}

// Reports a failure when there is no reply or it is not a JSON object. An RPC error inside a
// proper reply is not reported here: the caller sees only the "result" member, which is a null
// value when it is absent.
json_spirit::Value XvfbDriver::Call(const std::string& strMethod, const std::string& strParamsJson)
{
    std::string strReply;
    json_spirit::Value reply;
    if (!Rpc(strMethod, strParamsJson, strReply) || !json_spirit::read_string(strReply, reply) ||
        reply.type() != json_spirit::obj_type) {
        ADD_FAILURE() << strMethod << ": " << strReply;
        return json_spirit::Value();
    }
    return json_spirit::find_value(reply.get_obj(), "result");
}

namespace {

// One call on the accessibility bus; an invalid message when no reply came.
QDBusMessage AccessibleCall(const QDBusConnection& bus, const QString& strService, const QString& strPath,
                            const QString& strInterface, const QString& strMethod,
                            const QList<QVariant>& vArgs = QList<QVariant>())
{
    QDBusMessage call = QDBusMessage::createMethodCall(strService, strPath, strInterface, strMethod);
    call.setArguments(vArgs);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // Error replies and timeouts both become a default message, which has no arguments, so callers
    // need only test whether the arguments are empty.
    return reply.type() == QDBusMessage::ReplyMessage ? reply : QDBusMessage();
}

// The (bus name, object path) pairs of an item's children.
std::vector<std::pair<QString, QString>> AccessibleChildren(const QDBusConnection& bus, const QString& strService,
                                                            const QString& strPath)
{
    // A child is named by bus name and path together because it may live on another connection
    // than its parent. An empty list means either no children or no reply.
    std::vector<std::pair<QString, QString>> vChildren;
    const QDBusMessage reply = AccessibleCall(bus, strService, strPath, "org.a11y.atspi.Accessible", "GetChildren");
    if (reply.arguments().isEmpty())
        return vChildren;
    // Qt hands over an array of structures undecoded. It has to be read strictly in order, with
    // each begin matched by its end.
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString strChildService;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> strChildService >> path;
        arg.endStructure();
        vChildren.emplace_back(strChildService, path.path());
    }
    arg.endArray();
    return vChildren;
}

// The name is a property and not a method, so it is read through the standard properties
// interface, whose reply wraps the value in one more variant.
QString AccessibleName(const QDBusConnection& bus, const QString& strService, const QString& strPath)
{
    const QDBusMessage reply =
        AccessibleCall(bus, strService, strPath, "org.freedesktop.DBus.Properties", "Get",
                       QList<QVariant>() << QString("org.a11y.atspi.Accessible") << QString("Name"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

// Appends the item and then its children, depth first, so a parent stands before its descendants
// and nDepth is enough to rebuild the tree. Each item costs four blocking calls, which makes large
// windows slow to read.
void AddAccessibleItems(const QDBusConnection& bus, const QString& strService, const QString& strPath, int nDepth,
                        bool fParentShowing, std::vector<XvfbDriver::AccessibleItem>& vItems)
{
    XvfbDriver::AccessibleItem item;
    item.nDepth = nDepth;
    item.strName = AccessibleName(bus, strService, strPath);
    const QDBusMessage role = AccessibleCall(bus, strService, strPath, "org.a11y.atspi.Accessible", "GetRoleName");
    if (!role.arguments().isEmpty())
        item.strRole = role.arguments().at(0).toString();
    const QDBusMessage state = AccessibleCall(bus, strService, strPath, "org.a11y.atspi.Accessible", "GetState");
    if (!state.arguments().isEmpty()) {
        const QList<uint> vWords = qdbus_cast<QList<uint>>(state.arguments().at(0));
        // The state is a set of 64 bits sent as two 32-bit words, the low one first. The words
        // 0x02000100 and 0 have bits 8 and 25 set and mean enabled and showing. A reply with
        // another number of words counts as no state at all.
        const quint64 nBits = vWords.size() == 2 ? vWords[0] | (quint64(vWords[1]) << 32) : 0;
        // The state numbers of the accessibility interface.
        item.fChecked = nBits >> 4 & 1;
        item.fEnabled = nBits >> 8 & 1;
        item.fFocused = nBits >> 12 & 1;
        // An item counts as showing only if its whole chain of parents does, since an item may
        // have its own bit set inside a parent that is not shown.
        item.fShowing = fParentShowing && (nBits >> 25 & 1);
    }
    vItems.push_back(item);
    for (const auto& child : AccessibleChildren(bus, strService, strPath))
        AddAccessibleItems(bus, child.first, child.second, nDepth + 1, item.fShowing, vItems);
}

} // namespace

// Has to run before Start, which passes the bus address on only when pBus is set. It can be tried
// once for each driver: pBus stays set after a failure, and later calls return false.
bool XvfbDriver::StartAccessibility()
{
    if (!fUp || pBus)
        return false;
    pBus.reset(new QProcess);
    // With "--nofork" the daemon stays our child, so the destructor can end it;
    // "--print-address=1" writes its address to standard output.
    pBus->start("dbus-daemon", QStringList() << "--session" << "--nofork" << "--print-address=1");
    if (!pBus->waitForStarted(10000)) {
        ADD_FAILURE() << "dbus-daemon does not start: " << pBus->errorString().toStdString();
        return false;
    }
    QByteArray address;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!address.contains('\n') && std::chrono::steady_clock::now() < deadline &&
           pBus->state() == QProcess::Running) {
        pBus->waitForReadyRead(200);
        address += pBus->readAllStandardOutput();
    }
    strBusAddress = QString::fromLatin1(address.trimmed());
    if (strBusAddress.isEmpty()) {
        ADD_FAILURE() << "dbus-daemon named no address: " << pBus->readAllStandardError().toStdString();
        return false;
    }
    // The accessibility bus is a second one, which the session bus starts
    // on request and names. The display names it to the program too (the
    // root window's AT_SPI_BUS): left to ask the session bus itself, the
    // toolkit may register its windows before its answer came, on the
    // session bus, where no one looks.
    QDBusConnection session = QDBusConnection::connectToBus(strBusAddress, "session " + strBusAddress);
    const QDBusMessage reply = AccessibleCall(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    strAccessibilityAddress = reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
    if (strAccessibilityAddress.isEmpty()) {
        ADD_FAILURE() << "no accessibility bus: " << session.lastError().message().toStdString();
        return false;
    }
    // Opened here only to exist under this name: AccessibleItems later picks the connection up by
    // the same name, and the destructor closes it.
    if (!QDBusConnection::connectToBus(strAccessibilityAddress, "accessibility " + strAccessibilityAddress)
             .isConnected()) {
        ADD_FAILURE() << "cannot reach the accessibility bus " << strAccessibilityAddress.toStdString();
        return false;
    }
    // Sets the property on the root window as a string of 8-bit characters, where a toolkit that
    // starts on this display looks for it.
    if (RunTool("xprop", QStringList() << "-root" << "-f" << "AT_SPI_BUS" << "8s" << "-set" << "AT_SPI_BUS"
                                       << strAccessibilityAddress) != 0) {
        ADD_FAILURE() << "cannot name the accessibility bus on the display";
        return false;
    }
    return true;
}

// Returns the tree of the first showing window with exactly this title, the window itself first at
// depth 0. It looks once, without waiting or reporting a failure, so a caller that expects a
// window to appear has to repeat the call.
std::vector<XvfbDriver::AccessibleItem> XvfbDriver::AccessibleItems(const QString& strTitle)
{
    std::vector<AccessibleItem> vItems;
    if (strAccessibilityAddress.isEmpty() || !pProgram)
        return vItems;
    // This constructor opens nothing; it refers to the connection that StartAccessibility made
    // under the name.
    const QDBusConnection bus("accessibility " + strAccessibilityAddress);
    // The program's own connections to the bus, found by its process: the
    // registry of applications may not list the program yet.
    const QDBusMessage names = AccessibleCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListNames");
    const QStringList vNames = names.arguments().isEmpty() ? QStringList() : names.arguments().at(0).toStringList();
    for (const QString& strName : vNames) {
        // Unique names such as ":1.5" stand for one connection each. Other names are aliases of
        // these, and following them would visit the same program twice.
        if (!strName.startsWith(':'))
            continue;
        const QDBusMessage pid = AccessibleCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                QList<QVariant>() << strName);
        // A connection may have closed since the names were listed; it then gives no reply and is
        // skipped like one of another process.
        if (pid.arguments().isEmpty() || pid.arguments().at(0).toUInt() != uint(ProcessId()))
            continue;
        for (const auto& window : AccessibleChildren(bus, strName, "/org/a11y/atspi/accessible/root")) {
            if (AccessibleName(bus, window.first, window.second) != strTitle)
                continue;
            std::vector<AccessibleItem> vWindow;
            // A top-level window has no parent that could hide it, so the walk starts with true
            // and the window's own state decides.
            AddAccessibleItems(bus, window.first, window.second, 0, true, vWindow);
            // A hidden window with the same title is passed over and the search goes on.
            if (!vWindow.empty() && vWindow.front().fShowing)
                return vWindow;
        }
    }
    return vItems;
}
