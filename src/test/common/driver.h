// Nodes as processes for the end-to-end tests: the headless driver started
// on a data directory, signalled and waited for, with what it wrote to its
// standard output and error.
#ifndef QUILLMARK_TEST_COMMON_DRIVER_H
#define QUILLMARK_TEST_COMMON_DRIVER_H

#include <string>
#include <vector>

#include <sys/types.h>

// A port on 127.0.0.1 that nothing listened on a moment ago.
unsigned short FreeLoopbackPort();

// The options every end-to-end node starts with: its data directory,
// "-testdriver", the test network, a bind to 127.0.0.1:nPort and nothing
// that would look beyond the machine (no UPnP, name seeds, discovery or
// name look-ups).
std::vector<std::string> DriverArgs(const std::string& strDataDir, unsigned short nPort);

// A fresh, empty directory under the test HOME.
std::string FreshTestDir(const std::string& strName);

// One node_driver process. Its standard output and error go to files of
// their own, read back at any time; the destructor kills a process that is
// still running and reaps it.
class DriverProcess
{
public:
    struct Limits {
        // > 0: RLIMIT_NOFILE, soft and hard, in the child before the driver runs.
        int nFDLimit = 0;
        // Not empty: the child's working directory.
        std::string strWorkDir;
    };

    explicit DriverProcess(const std::vector<std::string>& vArgs);
    DriverProcess(const std::vector<std::string>& vArgs, const Limits& limits);
    ~DriverProcess();

    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // True once the driver printed "started"; false when it ended first,
    // or hangs for a minute.
    bool WaitStarted();
    // Sends the signal and waits until the process has taken it.
    void Signal(int nSignal);
    // The exit code once the process has ended; -1 when a signal ended it
    // or it hangs for two minutes (then it is killed).
    int Wait();
    bool Running();

    std::string Stdout() const;
    std::string Stderr() const;

private:
    void Reap(int nStatus);

    pid_t pid;
    bool fReaped;
    int nExitCode;
    std::string strOutPath;
    std::string strErrPath;
};

#endif
