/*
 * Starts programs as child processes for the tests, collects their output and ends them. The
 * constructor forks and sends both output streams to files under the test HOME, so a child cannot
 * block on a full pipe and its output can be read while it runs. Running polls for the end and
 * records the exit code through Reap; Signal, Wait and WaitStarted are built on it. The fReaped
 * flag decides whether the pid may still be signalled. The helpers supply loopback ports, fresh
 * directories and the node driver's arguments.
 */
#include "test/common/driver.h"

#include "test/common/test_quillmark.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the signal waits in the process's shared pending set.
bool SignalPending(pid_t pid, int nSignal)
{
    // The mask is hexadecimal with signal n at bit n - 1: SIGTERM, 15, is bit 14, or 4000. A
    // process that is gone has no status file, which reads as not pending.
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(file, strLine)) {
        if (strLine.compare(0, 7, "ShdPnd:") == 0)
            return (std::strtoull(strLine.c_str() + 7, nullptr, 16) >> (nSignal - 1)) & 1;
    }
    return false;
}

// The program's file: a name without a slash is found in PATH (unchanged
// when it is nowhere, so that exec fails).
std::string ProgramPath(const std::string& strProgram)
{
    const char* pszPath = getenv("PATH");
    if (strProgram.find('/') != std::string::npos || pszPath == nullptr)
        return strProgram;
    std::istringstream ss(pszPath);
    std::string strDir;
    while (std::getline(ss, strDir, ':')) {
        // An empty entry in PATH, as in "/usr/bin::/bin", stands for the current directory.
        const std::string strFile = (strDir.empty() ? "." : strDir) + "/" + strProgram;
        if (access(strFile.c_str(), X_OK) == 0)
            return strFile;
    }
    return strProgram;
}

} // namespace

// The port stays 0 from the memset, so the kernel picks one and getsockname reports it. The caller
// owns the descriptor and holds the port until closing it; nothing listens there.
int BoundLoopbackSocket(unsigned short& nPortRet)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    EXPECT_EQ(bind(fd, (struct sockaddr*)&sin, sizeof(sin)), 0) << strerror(errno);
    EXPECT_EQ(getsockname(fd, (struct sockaddr*)&sin, &len), 0);
    nPortRet = ntohs(sin.sin_port);
    return fd;
}

std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Ports come from below the kernel's range for outgoing connections: a port
// from that range can be taken, between this check and the node's bind, by
// one of the many short client connections of tests running beside it.
unsigned short FreeLoopbackPort()
{
    // Stays in force when the range file cannot be opened. The candidates are then 20768 to 32767.
    int nLow = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> nLow;
    const int nFirst = std::max(1024, nLow - 12000);
    // With fewer than 1000 ports below the range the random pick is skipped: a range starting at
    // 1500 leaves just 1024 to 1499.
    if (nLow - nFirst >= 1000) {
        // The generator is shared by the threads of the process, hence the lock. Its random seed
        // keeps test processes running side by side from trying the same sequence of ports.
        static std::mutex csPick;
        static std::mt19937 rng(std::random_device{}());
        std::lock_guard<std::mutex> lock(csPick);
        std::uniform_int_distribution<int> pick(nFirst, nLow - 1);
        for (int nTry = 0; nTry < 200; nTry++) {
            const unsigned short nPort = (unsigned short)pick(rng);
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in sin;
            std::memset(&sin, 0, sizeof(sin));
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sin.sin_port = htons(nPort);
            const bool fFree = bind(fd, (struct sockaddr*)&sin, sizeof(sin)) == 0;
            close(fd);
            if (fFree)
                return nPort;
        }
    }
    // Last resort after 200 taken ports or a narrow range: the kernel's own choice. As above, the
    // port is free again on return, not reserved.
    unsigned short nPort = 0;
    close(BoundLoopbackSocket(nPort));
    return nPort;
}

std::vector<std::string> DriverArgs(const std::string& strDataDir, unsigned short nPort)
{
    return {"-datadir=" + strDataDir, "-testdriver", "-testnet", "-bind=127.0.0.1:" + std::to_string(nPort),
            "-upnp=0", "-dnsseed=0", "-discover=0", "-dns=0"};
}

std::string FreshTestDir(const std::string& strName)
{
    const std::string strDir = TestHomeDir() + "/" + strName;
    // A second call with the same name deletes what the first one left.
    boost::filesystem::remove_all(strDir);
    boost::filesystem::create_directories(strDir);
    return strDir;
}

ChildProcess::ChildProcess(const std::string& strProgram, const std::vector<std::string>& vArgs)
    : ChildProcess(strProgram, vArgs, Limits())
{
}

// Until a fork succeeds, fReaped is true and pid is -1, so after an early return the destructor
// sends no signal; kill with pid -1 would reach every process the user may signal.
ChildProcess::ChildProcess(const std::string& strProgram, const std::vector<std::string>& vArgs,
                           const Limits& limits)
    : pid(-1), fdStdin(-1), fReaped(true), nExitCode(-1)
{
    // Atomic, so that children started from several threads get output files of their own.
    static std::atomic<int> nProcesses(0);
    const std::string strBase = TestHomeDir() + "/child-" + std::to_string(++nProcesses);
    strOutPath = strBase + ".out";
    strErrPath = strBase + ".err";

    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> vAll = {ProgramPath(strProgram)};
    // The pointers taken next point into these strings, so the vector must not change between here
    // and the exec.
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vArgv;
    for (std::string& str : vAll)
        vArgv.push_back(&str[0]);
    vArgv.push_back(nullptr);
    int fdIn = -1;
    int fdsPipe[2];
    // A held pipe keeps the child's standard input open without end of file until the destructor
    // closes the write end; /dev/null gives end of file at once.
    if (limits.fHoldStdin && pipe2(fdsPipe, O_CLOEXEC) == 0) {
        fdIn = fdsPipe[0];
        fdStdin = fdsPipe[1];
    } else if (!limits.fHoldStdin) {
        fdIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const int fdOut = open(strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int fdErr = open(strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) {
        ADD_FAILURE() << "cannot create " << strBase << ".*: " << strerror(errno);
        return;
    }
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (rlim_t)limits.nFDLimit;
    const char* pszWorkDir = limits.strWorkDir.empty() ? nullptr : limits.strWorkDir.c_str();

    // In the child, dup2 gives the three streams copies without the close-on-exec flag, and the
    // rest from descriptor 3 up is closed. Any failed step exits with 127, as a failed exec does.
    // _exit is used so that the test's exit handlers and buffered output do not run a second time.
    pid = fork();
    if (pid == 0) {
        // The test's own sockets and files stay with the test.
        if (dup2(fdIn, STDIN_FILENO) < 0 || dup2(fdOut, STDOUT_FILENO) < 0 || dup2(fdErr, STDERR_FILENO) < 0 ||
            close_range(3, ~0U, 0) != 0 || (limits.nFDLimit > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) ||
            (pszWorkDir != nullptr && chdir(pszWorkDir) != 0))
            _exit(127);
        execv(vArgv[0], vArgv.data());
        _exit(127);
    }
    close(fdIn);
    close(fdOut);
    close(fdErr);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return;
    }
    fReaped = false;
}

ChildProcess::~ChildProcess()
{
    if (fdStdin >= 0)
        close(fdStdin);
    if (fReaped)
        return;
    // An unreaped child keeps its pid even after it has ended, so the signal cannot hit an
    // unrelated process. The wait then removes the zombie and is repeated when a signal interrupts
    // it.
    kill(pid, SIGKILL);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
}

void ChildProcess::Reap(int nStatus)
{
    fReaped = true;
    // An exit with 3 gives 3; death by a signal gives -1.
    nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

bool ChildProcess::Running()
{
    if (fReaped)
        return false;
    int nStatus = 0;
    // With WNOHANG the call returns 0 while the child lives. The call that sees the end also
    // reaps, so the status must be stored here: it cannot be fetched again.
    if (waitpid(pid, &nStatus, WNOHANG) == pid)
        Reap(nStatus);
    return !fReaped;
}

DriverProcess::DriverProcess(const std::vector<std::string>& vArgs) : DriverProcess(vArgs, Limits()) {}

DriverProcess::DriverProcess(const std::vector<std::string>& vArgs, const Limits& limits)
    : ChildProcess(QM_NODE_DRIVER, vArgs, limits)
{
}

bool DriverProcess::WaitStarted()
{
    const bool fSettled = WaitFor([this] { return Stdout().find("started\n") != std::string::npos || !Running(); });
    // Read again after the wait, so a driver that printed the line and then ended still counts as
    // started. One that ended without it gives false but no test failure, which lets a test expect
    // a refused start.
    const bool fStarted = Stdout().find("started\n") != std::string::npos;
    EXPECT_TRUE(fSettled) << "the driver neither started nor ended; standard error:\n" << Stderr();
    return fStarted;
}

void ChildProcess::Signal(int nSignal)
{
    ASSERT_TRUE(Running()) << "no process to signal";
    ASSERT_EQ(kill(pid, nSignal), 0) << strerror(errno);
    // Returning only after the signal has left the pending set keeps a second signal of the same
    // kind from merging with it. A process that ends meanwhile also settles the wait.
    EXPECT_TRUE(WaitFor([&] { return !SignalPending(pid, nSignal) || !Running(); }))
        << "signal " << nSignal << " never taken";
}

int ChildProcess::Wait()
{
    if (!WaitFor([this] { return !Running(); }, 120)) {
        ADD_FAILURE() << "the process hangs; standard error:\n" << Stderr();
        // A hanging child is killed and reaped here, so the destructor leaves it alone. nExitCode
        // keeps its initial -1, and a later Wait returns the same.
        kill(pid, SIGKILL);
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        fReaped = true;
        return -1;
    }
    return nExitCode;
}

std::string ChildProcess::Stdout() const
{
    return ReadWholeFile(strOutPath);
}

std::string ChildProcess::Stderr() const
{
    return ReadWholeFile(strErrPath);
}

ProgramResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vArgs)
{
    ChildProcess child(strProgram, vArgs);
    ProgramResult result;
    // The output is read after the end, so it is complete.
    result.nExitCode = child.Wait();
    result.strOut = child.Stdout();
    result.strErr = child.Stderr();
    EXPECT_NE(result.nExitCode, 127) << strProgram << " cannot be run (is it installed?): " << result.strErr;
    return result;
}
