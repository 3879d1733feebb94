// Node start-up and shutdown, the option help text and the signal handlers.
//
// AppInit2 runs once per process, on the caller's thread, in numbered steps;
// each step is a function of its own so that a test can run one of them on
// options it prepared. Steps 2, 3 and 6 set process-wide state (step 3 also
// appends to COINBASE_FLAGS every time it runs), so a process runs each of
// them once. The threads started go into the caller's thread group: the
// script-check workers (step 4), the import thread (step 9), the network's
// (step 11) and the wallet's flush thread (step 12); the RPC server's and
// the miners are their own, and Shutdown stops them. The chain steps hold
// cs_main while they load, verify and connect; the rebuild question and
// the rescan are asked and run without it.
//
// The chain-state functions below are shared with the test helpers that
// open a data directory as the start-up does.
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
class CCoinsViewDB;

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
// Step 5: the wallet database environment, the left-overs of an
// interrupted rewrite of "wallet.dat", "-salvagewallet" and the check of
// the file (salvaged when damaged). Nothing without a wallet.
bool AppInitWalletDB(AppInitState& state);
// Step 6: proxies, reachability, listening sockets, own addresses and
// one-shot peers.
bool AppInitNetwork(AppInitState& state);
// Step 7: the old block-file layout, the chain databases and the block
// index, with the rebuild question on a load error.
bool AppInitChain(AppInitState& state);
// Step 8: the wallet's load, upgrade, first key, registration and rescan.
// A wallet that failed to load adds its line to strErrors and is left
// alone until Shutdown frees it.
bool AppInitWallet(AppInitState& state);
// Step 9: the best block connected, the import thread started.
void AppInitImport(AppInitState& state, boost::thread_group& threadGroup);
// Step 10: "peers.dat".
void AppInitAddresses();
// Step 11: the collected errors, then the node, the RPC mining key, the
// RPC server ("-server") and the miner ("-gen").
bool AppInitNode(AppInitState& state, boost::thread_group& threadGroup);
// Step 12: "Done loading", the wallet's unconfirmed transactions and its
// flush thread.
bool AppInitDone(boost::thread_group& threadGroup);

// Stops the node and frees the chain databases, the coins cache and the
// wallet, whatever start-up reached. The caller has interrupted and joined
// the thread group. Runs once: a second caller, concurrent or later,
// returns at once.
void Shutdown();

// The "-dbcache" budget split between the block-tree database, the
// chain-state database and the coins cache (in entries).
struct CacheSizes {
    size_t nBlockTreeDBCache;
    size_t nCoinDBCache;
    unsigned int nCoinCacheEntries;
};
CacheSizes ComputeCacheSizes();

// Frees an earlier attempt's index, cache and databases, then opens both
// databases (wiped, with the reindexing mark, when fReindex) and the coins
// cache. The caller holds cs_main. Throws what the databases throw.
void OpenChainDatabases(const CacheSizes& sizes);
// One load attempt of step 7: OpenChainDatabases, the index, the genesis
// check, InitBlockIndex, the "-txindex" check and VerifyDB
// ("-checklevel", "-checkblocks"). False with the load error; fNoGenesis
// for an index of another network, which no rebuild may touch. The caller
// holds cs_main.
bool LoadChainState(const CacheSizes& sizes, std::string& strLoadError, bool& fNoGenesis);
// Connects the best stored block, retried with a fresh state while the
// failure is a block found invalid. Takes cs_main.
bool ConnectBestBlockRetrying();
// Flushes and frees the coins cache, then closes both chain databases;
// false when the flush failed. The caller holds cs_main.
bool CloseChainDatabases();
// The chain-state database that OpenChainDatabases opened; null when
// closed.
CCoinsViewDB* ChainStateDatabase();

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
