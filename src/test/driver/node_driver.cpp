// Headless node for the end-to-end tests: the node's start-up without
// windows, with the console handlers connected. It runs until SIGTERM,
// SIGINT or another shutdown request, then stops its threads and exits.
//
// The console fee handler pays any fee without asking, so the driver runs
// only when it is told that a test started it. Options: those of the node,
// and
//   -testdriver                 required: a test started this process
//   -testrpcreaddeadline=<ms>   the RPC server's read deadline, shortened
//                               so that a test sees idle connections end
//
// Standard output, one line per stage, flushed at once:
//   started       start-up succeeded; the node runs until asked to stop
// Exit codes: 0 after a requested shutdown, 1 when the options are refused,
// the data directory is missing or start-up fails.

#include "init.h"
#include "noui.h"
#include "rpc/mining.h"
#include "rpc/server.h"
#include "support/shutdown.h"
#include "support/util.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <climits>
#include <cstdio>
#include <exception>

namespace {

// Stands where the node's shutdown will: the threads are stopped already.
// The RPC server goes first, then the mining key, as in the node's shutdown.
int Finish(int nExitCode)
{
    StopRPCThreads();
    ShutdownRPCMining();
    OutputDebugStringF("node_driver: exit %d\n", nExitCode);
    return nExitCode;
}

int Run(boost::thread_group& threadGroup)
{
    if (!AppInit2(threadGroup))
        return 1;
    fprintf(stdout, "started\n");
    fflush(stdout);
    while (!ShutdownRequested())
        SleepMillis(50);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ParseParameters(argc, argv);
    if (!IsArgSet("-testdriver")) {
        fprintf(stderr, "node_driver is started by the tests only (-testdriver)\n");
        return 1;
    }
    // Checked before anything logs: without the directory the log would
    // open in the current one.
    if (!boost::filesystem::is_directory(GetDataDir(false))) {
        fprintf(stderr, "Error: Specified data directory \"%s\" does not exist.\n", GetArg("-datadir", "").c_str());
        return 1;
    }
    ReadConfigFile(mapArgs, mapMultiArgs);
    noui_connect();
    if (IsArgSet("-testrpcreaddeadline"))
        nRPCReadDeadlineMillis = ClampIntArg(GetArg("-testrpcreaddeadline", (int64)0), 1, INT_MAX);

    boost::thread_group threadGroup;
    int nExitCode = 1;
    try {
        nExitCode = Run(threadGroup);
    } catch (std::exception& e) {
        PrintExceptionContinue(&e, "node_driver");
    } catch (...) {
        PrintExceptionContinue(nullptr, "node_driver");
    }
    threadGroup.interrupt_all();
    threadGroup.join_all();
    return Finish(nExitCode);
}
