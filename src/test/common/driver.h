// Nodes and other programs as processes for the end-to-end tests: the
// headless driver started on a data directory, signalled and waited for,
// with what it wrote to its standard output and error.
#ifndef QUILLMARK_TEST_COMMON_DRIVER_H
#define QUILLMARK_TEST_COMMON_DRIVER_H

#include <string>
#include <vector>

#include <sys/types.h>

// A port on 127.0.0.1 that nothing listened on a moment ago.
unsigned short FreeLoopbackPort();
// A TCP socket bound to 127.0.0.1 on a port the system chose, nPortRet.
int BoundLoopbackSocket(unsigned short& nPortRet);

// The options every end-to-end node starts with: its data directory,
// "-testdriver", the test network, a bind to 127.0.0.1:nPort and nothing
// that would look beyond the machine (no UPnP, name seeds, discovery or
// name look-ups).
std::vector<std::string> DriverArgs(const std::string& strDataDir, unsigned short nPort);

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);

// A fresh, empty directory under the test HOME.
std::string FreshTestDir(const std::string& strName);

// A program run as a child process for a test: standard input from
// /dev/null (or a pipe held open), standard output and error into files of
// their own, read back
// at any time. The destructor kills a process that is still running and
// reaps it. A program that cannot be run ends with 127.
class ChildProcess
{
public:
    struct Limits {
        // > 0: RLIMIT_NOFILE, soft and hard, in the child before the program runs.
        int nFDLimit = 0;
        // Not empty: the child's working directory.
        std::string strWorkDir;
        // Standard input a pipe that stays open as long as this object,
        // for programs that end at the end of their input.
        bool fHoldStdin = false;
    };

    // strProgram is looked up in PATH when it holds no slash.
    ChildProcess(const std::string& strProgram, const std::vector<std::string>& vArgs);
    ChildProcess(const std::string& strProgram, const std::vector<std::string>& vArgs, const Limits& limits);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends the signal and waits until the process has taken it.
    void Signal(int nSignal);
    // The exit code once the process has ended; -1 when a signal ended it
    // or it hangs for two minutes (then it is killed).
    int Wait();
    bool Running();
    pid_t Pid() const { return pid; }

    std::string Stdout() const;
    std::string Stderr() const;

private:
    void Reap(int nStatus);

    pid_t pid;
    int fdStdin;
    bool fReaped;
    int nExitCode;
    std::string strOutPath;
    std::string strErrPath;
};

// One node_driver process.
class DriverProcess : public ChildProcess
{
public:
    explicit DriverProcess(const std::vector<std::string>& vArgs);
    DriverProcess(const std::vector<std::string>& vArgs, const Limits& limits);

    // True once the driver printed "started"; false when it ended first,
    // or hangs for a minute.
    bool WaitStarted();
};

// A program run to its end: its exit code (-1 after a signal, 127 when it
// cannot be run) and what it wrote.
struct ProgramResult {
    int nExitCode;
    std::string strOut;
    std::string strErr;
};
ProgramResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vArgs);

#endif
