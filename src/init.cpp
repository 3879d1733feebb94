/*
 * Takes the process from its command line to a running node, and builds the help text. AppInit2
 * runs the steps in a fixed order and hands one AppInitState through them: signals and umask,
 * options that imply other options, settings, data directory, then network. Settings mostly land
 * in globals, which the later steps read, so moving a step changes what it sees. A step that fails
 * shows its message through InitError and returns false, which ends the sequence. Binding goes
 * through Bind, whose socket function can be replaced beforehand.
 */
#include "init.h"

#include "chain/main.h"
#include "chain/validation.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/node.h"
#include "net/protocol.h"
#include "net/threads.h"
#include "rpc/mining.h"
#include "rpc/server.h"
#include "primitives/transaction.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "support/version.h"

#include <openssl/crypto.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <boost/interprocess/sync/file_lock.hpp>
#include <boost/thread.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

// Used by Bind in place of BindListenPort once set. While it is empty, Bind calls BindListenPort
// itself.
BindListenPortFn fnBindListenPort;

// Every field handed to sigaction is filled in here, since the struct starts with indeterminate
// contents. With no SA_RESTART in the flags, a blocking system call cut short by the signal can
// return EINTR instead of resuming.
void InstallHandler(int nSignal, void (*handler)(int))
{
    struct sigaction sa;
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(nSignal, &sa, nullptr);
}

// Parses a money option; false unless it parses and lies within 0 to
// MAX_AMOUNT. ParseMoney takes about 10^10 QMR, and the fees are later
// multiplied by sizes and by 1000: a larger value would overflow them.
bool ParseAmountArg(const std::string& strArg, int64& nRet)
{
    // Parsed into a local so that nRet keeps its old value on failure. An option without a value
    // reaches ParseMoney as an empty string; both 0 and MAX_AMOUNT itself pass the range test.
    int64 n = 0;
    if (!ParseMoney(GetArg(strArg, ""), n) || n < 0 || n > MAX_AMOUNT)
        return false;
    nRet = n;
    return true;
}

// The failure text of a money option: its translated format, the value.
std::string InvalidAmountText(const std::string& strFormat, const std::string& strArg)
{
    // The value is passed as a C string, so the format, translated or not, has to contain exactly
    // one %s.
    return strprintf(strFormat, GetArg(strArg, "").c_str());
}

} // namespace

// Serves SIGINT as well as SIGTERM. A handler can interrupt the program in the middle of an
// allocation or while a lock is held, so it sets a flag and leaves the actual shutdown to ordinary
// code.
void HandleSIGTERM(int)
{
    fRequestShutdown = true;
}

// Sets a flag for the same reason as HandleSIGTERM: reopening a file through stdio is not allowed
// inside a signal handler.
void HandleSIGHUP(int)
{
    fReopenDebugLog = true;
}

// The constant false lets a step report and stop in one statement, "return InitError(...)".
bool InitError(const std::string& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::STYLE_ERROR);
    return false;
}

// Returns true, the opposite of InitError, because a warning does not stop the start-up.
bool InitWarning(const std::string& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", CClientUIInterface::STYLE_WARNING);
    return true;
}

// Affects later calls of Bind, so it has to run before AppInitNetwork to cover the listening
// sockets opened at start-up. Passing an empty function brings BindListenPort back.
void SetBindListenPort(BindListenPortFn fn)
{
    fnBindListenPort = fn;
}

// A network excluded by -onlynet is skipped without a message, unless BIND_USER_GIVEN says that
// the user named the address. A failed bind is likewise silent unless BIND_SHOW_ERROR is set, so a
// caller can try several addresses and decide which failure matters. Both cases return false.
bool Bind(const CService& addr, unsigned int flags)
{
    if (!(flags & BIND_USER_GIVEN) && IsLimited(addr))
        return false;
    std::string strError;
    const bool fBound = fnBindListenPort ? fnBindListenPort(addr, strError) : BindListenPort(addr, strError);
    if (!fBound) {
        if (flags & BIND_SHOW_ERROR)
            return InitError(strError);
        return false;
    }
    return true;
}

void AppInitProcess()
{
    // Comes before any step that creates files. fopen asks for mode 0666, so the lock file made
    // later ends up as 0666 & ~077 = 0600, readable by its owner alone.
    umask(077);
    InstallHandler(SIGTERM, HandleSIGTERM);
    InstallHandler(SIGINT, HandleSIGTERM);
    // The default action of SIGHUP is to end the process; the handler replaces that.
    InstallHandler(SIGHUP, HandleSIGHUP);
}

// Has to run before AppInitSettings and AppInitNetwork, which read the results. For example, with
// both -bind and -connect given and no -listen, the first soft-set makes -listen true and the one
// for -connect then changes nothing, so the node listens.
void AppInitOptionInterplay()
{
    fTestNet = GetBoolArg("-testnet", false);
    fBloomFilters = GetBoolArg("-bloomfilters", true);
    if (fBloomFilters)
        nLocalServices |= SERVICE_BLOOM;

    // A soft-set leaves an option the user gave, or an earlier soft-set
    // gave, alone: the order is part of the rule.
    if (IsArgSet("-bind"))
        SoftSetBoolArg("-listen", true);

    if (!GetMultiArgs("-connect").empty()) {
        // Only the given peers: no name seeds and nobody to accept.
        SoftSetBoolArg("-dnsseed", false);
        SoftSetBoolArg("-listen", false);
    }

    // Behind a proxy nobody can reach us directly.
    if (IsArgSet("-proxy"))
        SoftSetBoolArg("-listen", false);

    // Reads -listen after the soft-sets above, so the effects chain: -proxy alone turns -listen
    // off, and that turns -upnp and -discover off here. An explicit -listen=1 beside -proxy stops
    // the chain.
    if (!GetBoolArg("-listen", true)) {
        // Without listening, mapping a port or announcing an address of
        // ours serves nothing.
        SoftSetBoolArg("-upnp", false);
        SoftSetBoolArg("-discover", false);
    }

    if (IsArgSet("-externalip"))
        SoftSetBoolArg("-discover", false);

    // Salvaging is after the private keys, so the transactions belonging to them have to be found
    // again in the block chain.
    if (GetBoolArg("-salvagewallet", false))
        SoftSetBoolArg("-rescan", true);
}

// Fills the globals that the next steps rely on: AppInitDataDir already uses the debug and
// timestamp flags, the connection limit and the script thread count.
bool AppInitSettings(AppInitState& state)
{
    // Every integer option is narrowed through ClampIntArg: a value beyond
    // 32 bits must not wrap into a small one.
    nMaxConnections = ClampIntArg(GetArg("-maxconnections", (int64)125), 0, MAX_CONNECTIONS_CAP);
    // Asks for enough descriptors for all connections plus the reserve for everything else. If
    // fewer are granted, the connections give way: were the reserve 100 and the grant 180, 125
    // wanted connections would become 80. The check against the reserve keeps that subtraction
    // from going negative.
    state.nFD = RaiseFileDescriptorLimit(nMaxConnections + MIN_CORE_FILEDESCRIPTORS);
    if (state.nFD < MIN_CORE_FILEDESCRIPTORS)
        return InitError(_("Not enough file descriptors available."));
    nMaxConnections = std::min(state.nFD - MIN_CORE_FILEDESCRIPTORS, nMaxConnections);

    fDebug = GetBoolArg("-debug", false);
    fBenchmark = GetBoolArg("-benchmark", false);

    // 0 asks for one thread per core; a negative count leaves that many
    // cores free. Worked out in 64 bits, then narrowed.
    int64 nPar = GetArg("-par", (int64)0);
    // On 8 cores, 0 becomes 8 and -2 becomes 6, while -20 becomes -12 and ends as 0 after the
    // narrowing. Boost reports 0 cores when it cannot tell, so the automatic setting then ends as
    // 0 too.
    if (nPar <= 0)
        nPar += boost::thread::hardware_concurrency();
    nScriptCheckThreads = ClampIntArg(nPar, 0, MAX_SCRIPT_CHECK_THREADS);
    // One thread is the connecting thread itself: no queue is worth it.
    if (nScriptCheckThreads <= 1)
        nScriptCheckThreads = 0;

    // -debug wins over an explicit -debugnet=0, as the second option is not even looked at.
    fDebugNet = fDebug || GetBoolArg("-debugnet", false);
    fServer = GetBoolArg("-server", false);
    fPrintToConsole = GetBoolArg("-printtoconsole", false);
    fPrintToDebugger = GetBoolArg("-printtodebugger", false);
    fLogTimestamps = GetBoolArg("-logtimestamps", true);
    state.fDisableWallet = GetBoolArg("-disablewallet", false);

    if (IsArgSet("-timeout")) {
        bool fInRange = false;
        // An out-of-range value is ignored instead of being moved to the nearest bound: 0 or
        // 600000 leaves nConnectTimeout as it was, without a message.
        const int nTimeout = ClampIntArg(GetArg("-timeout", (int64)5000), 1, 599999, &fInRange);
        if (fInRange)
            nConnectTimeout = nTimeout;
    }

    static const char pszP2SH[] = "/P2SH/";
    // strlen leaves out the terminating zero, so exactly six bytes are added.
    COINBASE_FLAGS << std::vector<unsigned char>(pszP2SH, pszP2SH + strlen(pszP2SH));

    // Shared by the money options below. Each one copies it to its own setting only after its
    // checks have passed.
    int64 nAmount = 0;
    if (IsArgSet("-mintxfee")) {
        if (!ParseAmountArg("-mintxfee", nAmount) || nAmount <= 0)
            return InitError(InvalidAmountText(_("Invalid amount for -mintxfee=<amount>: '%s'"), "-mintxfee"));
        CTransaction::nMinTxFee = nAmount;
    }
    if (IsArgSet("-minrelaytxfee")) {
        if (!ParseAmountArg("-minrelaytxfee", nAmount) || nAmount <= 0)
            return InitError(InvalidAmountText(_("Invalid amount for -minrelaytxfee=<amount>: '%s'"), "-minrelaytxfee"));
        CTransaction::nMinRelayTxFee = nAmount;
    }
    if (IsArgSet("-paytxfee")) {
        // Zero is accepted here, unlike for the two minimum fees above, which insist on a positive
        // amount.
        if (!ParseAmountArg("-paytxfee", nAmount))
            return InitError(InvalidAmountText(_("Invalid amount for -paytxfee=<amount>: '%s'"), "-paytxfee"));
        nTransactionFee = nAmount;
        // Only warns: the high fee is already in force and start-up goes on.
        if (nAmount > PAYTXFEE_WARNING_THRESHOLD)
            InitWarning(_("Warning: -paytxfee is set very high! This is the transaction fee you will pay if you send a transaction."));
    }

    // Read as a number: a bare switch is 0 and turns it off.
    bSpendZeroConfChange = GetArg("-spendzeroconfchange", (int64)1) != 0;

    if (IsArgSet("-mininput")) {
        if (!ParseMoney(GetArg("-mininput", ""), nAmount))
            return InitError(InvalidAmountText(_("Invalid amount for -mininput=<amount>: '%s'"), "-mininput"));
        nMinimumInputValue = nAmount;
    }
    return true;
}

// Claims the data directory for this process before touching the log in it, then starts the script
// threads. Those threads are already running if a later step fails, so a false from AppInit2 does
// not mean that nothing was started.
bool AppInitDataDir(AppInitState& state, boost::thread_group& threadGroup)
{
    state.strDataDir = GetDataDir().string();

    // The lock needs the file; opening for appending never truncates it.
    const boost::filesystem::path pathLockFile = GetDataDir() / ".lock";
    // Creates the file if it is missing. The close must stay ahead of try_lock: POSIX record
    // locks, which Boost uses here, are dropped as soon as the process closes any descriptor of
    // the file. A failed fopen is not reported at this point; if the file cannot be opened, the
    // file_lock constructor throws.
    FILE* file = fopen(pathLockFile.string().c_str(), "a");
    if (file)
        fclose(file);
    // Held until the process ends. A failure other than a lock held
    // elsewhere throws, and leaves AppInit2 to its caller.
    static boost::interprocess::file_lock lock(pathLockFile.string().c_str());
    // Returns at once instead of waiting, so a second process on the same directory gets the
    // message and does not hang.
    if (!lock.try_lock())
        return InitError(strprintf(_("Cannot obtain a lock on data directory %s. Quillmark is probably already running."),
                                   state.strDataDir.c_str()));

    // Comes after the lock, so a second process cannot cut the log of the one running. Debug runs
    // keep the whole log by default; an explicit option overrides either default.
    if (GetBoolArg("-shrinkdebugfile", !fDebug))
        ShrinkDebugFile();
    OutputDebugStringF("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    OutputDebugStringF("Quillmark version %s (%s)\n", FormatFullVersion().c_str(), CLIENT_DATE.c_str());
    OutputDebugStringF("Using OpenSSL version %s\n", OpenSSL_version(OPENSSL_VERSION));
    // With timestamps on, each line shows the time anyway, so the start time is logged only
    // without them.
    if (!fLogTimestamps)
        OutputDebugStringF("Startup time: %s\n", FormatDateTime("%Y-%m-%d %H:%M:%S", GetTime()).c_str());
    OutputDebugStringF("Default data directory %s\n", GetDefaultDataDir().string().c_str());
    OutputDebugStringF("Using data directory %s\n", state.strDataDir.c_str());
    OutputDebugStringF("Using at most %i connections (%i file descriptors available)\n", nMaxConnections, state.nFD);

    state.strErrors.str("");

    // A count of 4 creates three threads here, and 0 creates none, leaving all script checks to
    // the connecting thread.
    if (nScriptCheckThreads) {
        OutputDebugStringF("Using %u threads for script verification\n", (unsigned int)nScriptCheckThreads);
        // The thread that connects a block works as the last one.
        for (int i = 0; i < nScriptCheckThreads - 1; i++)
            threadGroup.create_thread(&ThreadScriptCheck);
    }
    return true;
}

// Limits on networks are set first because Bind consults them, then the proxies, then the
// listening sockets, and last the addresses to announce and the seed nodes.
bool AppInitNetwork(AppInitState& state)
{
    bool fSocksInRange = false;
    const int64 nSocksArg = GetArg("-socks", (int64)5);
    // The flag is what rejects a bad version: the narrowed number alone would turn a request for 6
    // into a valid 5.
    const int nSocksVersion = ClampIntArg(nSocksArg, 4, 5, &fSocksInRange);
    if (!fSocksInRange) {
        // The number as given, not as an int would hold it.
        std::string strError = _("Unknown -socks proxy version requested: %i");
        boost::replace_first(strError, "%i", strprintf("%lld", (long long)nSocksArg));
        return InitError(strError);
    }

    if (IsArgSet("-onlynet")) {
        // All names are parsed before any network is limited, so an unknown one fails with the
        // limits unchanged. Repeated names collapse in the set.
        std::set<enum Network> nets;
        for (const std::string& strNet : GetMultiArgs("-onlynet")) {
            enum Network net = ParseNetwork(strNet);
            if (net == NET_NONE)
                return InitError(strprintf(_("Unknown network specified in -onlynet: '%s'"), strNet.c_str()));
            nets.insert(net);
        }
        // Relies on the networks being numbered without gaps from 0 up to NET_MAX. One added to
        // the enum is therefore limited under -onlynet until it is named.
        for (int n = 0; n < NET_MAX; n++) {
            enum Network net = (enum Network)n;
            if (!nets.count(net))
                SetLimited(net);
        }
    }

    // Declared outside the branch because the onion proxy below falls back to it.
    CService addrProxy;
    if (IsArgSet("-proxy")) {
        addrProxy = CService(GetArg("-proxy", ""), 9050);
        if (!addrProxy.IsValid())
            return InitError(strprintf(_("Invalid -proxy address: '%s'"), GetArg("-proxy", "").c_str()));
        SetOutboundProxies(addrProxy, nSocksVersion);
        state.fProxy = true;
    }

    // "-tor=0" turns the onion proxy off; otherwise "-tor", else the proxy.
    const bool fTorGiven = IsArgSet("-tor");
    // Four cases: -proxy alone sends onion traffic through that proxy; -tor=<addr> uses its own
    // address, with or without -proxy; -tor=0 skips the block even when -proxy is set; with
    // neither option there is nothing to do.
    if (!(fTorGiven && GetArg("-tor", "") == "0") && (state.fProxy || fTorGiven)) {
        CService addrOnion = fTorGiven ? CService(GetArg("-tor", ""), 9050) : addrProxy;
        if (!addrOnion.IsValid())
            return InitError(strprintf(_("Invalid -tor address: '%s'"), GetArg("-tor", "").c_str()));
        // Version 5 regardless of -socks: plain SOCKS4 requests carry an IPv4 address and cannot
        // name an onion host. The network is marked reachable only once its proxy is set.
        SetProxy(NET_ONION, addrOnion, 5);
        SetReachable(NET_ONION);
    }

    fNoListen = !GetBoolArg("-listen", true);
    fDiscover = GetBoolArg("-discover", true);
    fNameLookup = GetBoolArg("-dns", true);

    if (!fNoListen) {
        if (IsArgSet("-bind")) {
            // An address that does not parse ends the start-up, while one that merely fails to
            // bind does not. The |= does not short-circuit, so each address is tried even after an
            // earlier success.
            for (const std::string& strBind : GetMultiArgs("-bind")) {
                CService addrBind;
                // The false stands where -externalip below passes fNameLookup: host names are not
                // looked up for -bind, whatever -dns says.
                if (!Lookup(strBind.c_str(), addrBind, GetListenPort(), false))
                    return InitError(strprintf(_("Cannot resolve -bind address: '%s'"), strBind.c_str()));
                // A failure shows its box; a later address may still bind.
                state.fBound |= Bind(addrBind, BIND_USER_GIVEN | BIND_SHOW_ERROR);
            }
        } else {
            struct in6_addr inaddr6_any = IN6ADDR_ANY_INIT;
            struct in_addr inaddr_any;
            inaddr_any.s_addr = INADDR_ANY;
            // Tried silently, since a host without IPv6 is normal. The IPv4 attempt that follows
            // shows its error only if this one failed; one success of the two is enough.
            state.fBound |= Bind(CService(inaddr6_any, GetListenPort()), BIND_NONE);
            state.fBound |= Bind(CService(inaddr_any, GetListenPort()), !state.fBound ? BIND_SHOW_ERROR : BIND_NONE);
        }
        if (!state.fBound)
            return InitError(_("Failed to listen on any port. Use -listen=0 if you want this."));
    }

    // Outside the listening block, so addresses given by the user are added even with -listen=0.
    for (const std::string& strAddr : GetMultiArgs("-externalip")) {
        CService addrLocal(strAddr, GetListenPort(), fNameLookup);
        if (!addrLocal.IsValid())
            return InitError(strprintf(_("Cannot resolve -externalip address: '%s'"), strAddr.c_str()));
        AddLocal(addrLocal, LOCALADDR_MANUAL);
    }

    for (const std::string& strDest : GetMultiArgs("-seednode"))
        AddOneShot(strDest);
    return true;
}

// False means either that a step failed and has shown its message, or that a shutdown was
// requested during start-up. The caller has to stop and join threadGroup in both cases. The state
// lives in this stack frame, so no thread may keep a reference to it.
bool AppInit2(boost::thread_group& threadGroup)
{
    AppInitState state;
    AppInitProcess();
    AppInitOptionInterplay();
    if (!AppInitSettings(state))
        return false;
    if (!AppInitDataDir(state, threadGroup))
        return false;
    // Step 5, the wallet database check, comes here.
    if (!AppInitNetwork(state))
        return false;
    // The chain, the wallet, the import, the addresses and the node's start
    // come here, before the mining key and the server.
    InitRPCMining();
    // Started after InitRPCMining because requests can arrive as soon as the threads run.
    if (fServer)
        StartRPCThreads();
    // The miner and the end of start-up follow here. A server that could not
    // start has asked for the end, as a signal may have meanwhile.
    return !ShutdownRequested();
}

namespace {

// One line of the help text: an option and its description, or (no
// option) a heading with the column width of the options below it.
struct HelpLine {
    // Null marks a heading; HelpMessage tells the two kinds of line apart by this alone.
    const char* pszOption;
    // English text, translated when the help is built and not when this table is initialised.
    const char* pszText;
    // Read for headings only. The default lets option lines leave it out, which needs C++14, where
    // a struct with such an initialiser still counts as an aggregate.
    size_t nWidth = 0;
};

// In the order the help shows them.
const HelpLine HELP_LINES[] = {
    {nullptr, "Options:", 25},
    {"-?", "This help message"},
    {"-conf=<file>", "Specify configuration file (default: quillmark.conf)"},
    {"-pid=<file>", "Specify pid file (default: quillmarkd.pid)"},
    {"-gen", "Generate coins (default: 0)"},
    {"-datadir=<dir>", "Specify data directory"},
    {"-dbcache=<n>", "Set database cache size in megabytes (default: 25)"},
    {"-timeout=<n>", "Specify connection timeout in milliseconds (default: 5000)"},
    {"-proxy=<ip:port>", "Connect through socks proxy"},
    {"-socks=<n>", "Select the version of socks proxy to use (4-5, default: 5)"},
    {"-tor=<ip:port>", "Use proxy to reach tor hidden services (default: same as -proxy)"},
    {"-dns", "Allow DNS lookups for -addnode, -seednode and -connect"},
    {"-port=<port>", "Listen for connections on <port> (default: 2333 or testnet: 12333)"},
    {"-maxconnections=<n>", "Maintain at most <n> connections to peers (default: 125)"},
    {"-addnode=<ip>", "Add a node to connect to and attempt to keep the connection open"},
    {"-connect=<ip>", "Connect only to the specified node(s)"},
    {"-seednode=<ip>", "Connect to a node to retrieve peer addresses, and disconnect"},
    {"-externalip=<ip>", "Specify your own public address"},
    {"-onlynet=<net>", "Only connect to nodes in network <net> (IPv4, IPv6 or Tor)"},
    {"-discover", "Discover own IP address (default: 1 when listening and no -externalip)"},
    {"-checkpoints", "Only accept block chain matching built-in checkpoints (default: 1)"},
    {"-listen", "Accept connections from outside (default: 1 if no -proxy or -connect)"},
    {"-bind=<addr>", "Bind to given address and always listen on it. Use [host]:port notation for IPv6"},
    {"-dnsseed", "Find peers using DNS lookup (default: 1 unless -connect)"},
    {"-banscore=<n>", "Threshold for disconnecting misbehaving peers (default: 100)"},
    {"-bantime=<n>", "Number of seconds to keep misbehaving peers from reconnecting (default: 86400)"},
    {"-maxreceivebuffer=<n>", "Maximum per-connection receive buffer, <n>*1000 bytes (default: 5000)"},
    {"-maxsendbuffer=<n>", "Maximum per-connection send buffer, <n>*1000 bytes (default: 1000)"},
    {"-bloomfilters", "Allow peers to set bloom filters (default: 1)"},
    {"-upnp", "Use UPnP to map the listening port (default: 1 when listening)"},
    {"-paytxfee=<amt>", "Fee per KB to add to transactions you send"},
    {"-mininput=<amt>", "When creating transactions, ignore inputs with value less than this (default: 0.0001)"},
    {"-server", "Accept command line and JSON-RPC commands"},
    {"-testnet", "Use the test network"},
    {"-debug", "Output extra debugging information. Implies all other -debug* options"},
    {"-debugnet", "Output extra network debugging information"},
    {"-logtimestamps", "Prepend debug output with timestamp (default: 1)"},
    {"-shrinkdebugfile", "Shrink debug.log file on client startup (default: 1 when no -debug)"},
    {"-printtoconsole", "Send trace/debug info to console instead of debug.log file"},
    {"-rpcuser=<user>", "Username for JSON-RPC connections"},
    {"-rpcpassword=<pw>", "Password for JSON-RPC connections"},
    {"-rpcport=<port>", "Listen for JSON-RPC connections on <port> (default: 2332 or testnet: 12332)"},
    {"-rpcallowip=<ip>", "Allow JSON-RPC connections from specified IP address"},
    {"-rpcthreads=<n>", "Set the number of threads to service RPC calls (default: 4)"},
    {"-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)"},
    {"-walletnotify=<cmd>", "Execute command when a wallet transaction changes (%s in cmd is replaced by TxID)"},
    {"-spendzeroconfchange", "Spend unconfirmed change when sending transactions (default: 1)"},
    {"-alertnotify=<cmd>", "Execute command when a relevant alert is received (%s in cmd is replaced by message)"},
    {"-upgradewallet", "Upgrade wallet to latest format"},
    {"-keypool=<n>", "Set key pool size to <n> (default: 100)"},
    {"-rescan", "Rescan the block chain for missing wallet transactions"},
    {"-salvagewallet", "Attempt to recover private keys from a corrupt wallet.dat"},
    {"-checkblocks=<n>", "How many blocks to check at startup (default: 288, 0 = all)"},
    {"-checklevel=<n>", "How thorough the block verification is (0-4, default: 3)"},
    {"-txindex", "Maintain a full transaction index (default: 0)"},
    {"-loadblock=<file>", "Imports blocks from external blk000??.dat file"},
    {"-maxorphantx=<n>", "Keep at most <n> unconnectable transactions in memory (default: 25)"},
    {"-reindex", "Rebuild block chain index from current blk000??.dat files"},
    {"-par=<n>",
     "Set the number of script verification threads (up to 16, 0 = auto, <0 = leave that many cores free, default: 0)"},
    {nullptr, "Block creation options:", 25},
    {"-blockminsize=<n>", "Set minimum block size in bytes (default: 0)"},
    {"-blockmaxsize=<n>", "Set maximum block size in bytes (default: 250000)"},
    {"-blockprioritysize=<n>", "Set maximum size of high-priority/low-fee transactions in bytes (default: 27000)"},
    {nullptr, "SSL options: (see the Quillmark Wiki for SSL setup instructions)", 43},
    {"-rpcssl", "Use OpenSSL (https) for JSON-RPC connections"},
    {"-rpcsslcertificatechainfile=<file.cert>", "Server certificate file (default: server.cert)"},
    {"-rpcsslprivatekeyfile=<file.pem>", "Server private key (default: server.pem)"},
    {"-rpcsslciphers=<ciphers>", "Acceptable ciphers (default: TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH)"},
};

} // namespace

// The table has to start with a heading: the width is 0 until one sets it, and options before it
// would not line up.
std::string HelpMessage()
{
    std::string strUsage;
    size_t nWidth = 0;
    for (const HelpLine& line : HELP_LINES) {
        if (line.pszOption == nullptr) {
            // Puts a blank line between sections but none above the first.
            if (!strUsage.empty())
                strUsage += "\n";
            strUsage += _(line.pszText) + "\n";
            nWidth = line.nWidth;
            continue;
        }
        // The option column is never translated.
        std::string strColumn = std::string("  ") + line.pszOption;
        // Pads to the section's width: "  -gen" grows from 6 to 25 characters. The size plus one
        // guarantees a space before the description and keeps resize from cutting a long name; a
        // 30-character column under width 25 becomes 31.
        strColumn.resize(std::max(nWidth, strColumn.size() + 1), ' ');
        strUsage += strColumn + _(line.pszText) + "\n";
    }
    return strUsage;
}
