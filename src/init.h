// Node start-up and shutdown, the option help text and the signal handlers.
//
// AppInit2 runs once per process, on the caller's thread, in numbered steps;
// each step is a function of its own so that a test can run one of them on
// options it prepared. Steps 2, 3 and 6 set process-wide state (step 3 also
// appends to COINBASE_FLAGS every time it runs), so a process runs each of
// them once. The threads started are the script-check workers of step 4, in
// the caller's thread group, and with "-server" the RPC server's, which
// StopRPCThreads ends; no step takes a lock of its own.
#ifndef QUILLMARK_INIT_H
#define QUILLMARK_INIT_H

#include "support/compat.h"

#include <functional>
#include <sstream>
#include <string>

namespace boost {
class thread_group;
}

class CService;

// Descriptors kept back for the databases, files and listening sockets,
// beyond one per connection.
static const int MIN_CORE_FILEDESCRIPTORS = 150;
// "-maxconnections" never goes above this.
static const int MAX_CONNECTIONS_CAP = 873;
// "-par" never starts more script-check threads than this.
static const int MAX_SCRIPT_CHECK_THREADS = 16;
// The "-paytxfee" above which start-up warns: 0.25 QMR.
static const int64 PAYTXFEE_WARNING_THRESHOLD = 25000000;

// What the steps of one AppInit2 hand on to each other.
struct AppInitState {
    // The network-specific data directory, as text.
    std::string strDataDir;
    // The open-file limit obtained in step 3.
    int nFD = 0;
    // "-disablewallet": no wallet at all.
    bool fDisableWallet = false;
    // Step 6 set a proxy from "-proxy".
    bool fProxy = false;
    // Step 6 bound at least one listening socket.
    bool fBound = false;
    // Lines that later steps collect and report together at the end.
    std::ostringstream strErrors;
};

// The node start-up; the threads it starts go into threadGroup (the RPC
// server's are its own). True when the node is running; false after a
// failure the user has been told of, or when a shutdown was requested.
// The caller then interrupts and joins the group, shuts down and exits.
bool AppInit2(boost::thread_group& threadGroup);

// Step 1: file-creation mask 077 and the signal handlers.
void AppInitProcess();
// Step 2: option interplay, soft-sets in a fixed order.
void AppInitOptionInterplay();
// Step 3: options into the process-wide settings.
bool AppInitSettings(AppInitState& state);
// Step 4: the data-directory lock, the log banner and the script-check
// workers.
bool AppInitDataDir(AppInitState& state, boost::thread_group& threadGroup);
// Step 6: proxies, reachability, listening sockets, own addresses and
// one-shot peers.
bool AppInitNetwork(AppInitState& state);

// Shows the message as an error (empty caption, STYLE_ERROR) and returns
// false, so that a failing step ends with "return InitError(...)".
bool InitError(const std::string& str);
// Shows the message as a warning and returns true: start-up goes on.
bool InitWarning(const std::string& str);

// Flags of Bind.
enum BindFlags {
    BIND_NONE = 0,
    // The address came from "-bind": bound even on a limited network.
    BIND_USER_GIVEN = 1,
    // A failure is shown through InitError (and start-up goes on).
    BIND_SHOW_ERROR = 2,
};

// Opens one listening socket on addr; false when skipped or failed.
bool Bind(const CService& addr, unsigned int flags);

// What Bind opens its sockets with: BindListenPort unless a test put a
// double in its place; an empty function puts BindListenPort back.
typedef std::function<bool(const CService& addrBind, std::string& strError)> BindListenPortFn;
void SetBindListenPort(BindListenPortFn fn);

// Signal handlers: they only set a flag (fRequestShutdown, fReopenDebugLog).
void HandleSIGTERM(int);
void HandleSIGHUP(int);

// The options meant for users with their descriptions, translated when a
// translation handler is connected.
std::string HelpMessage();

#endif
