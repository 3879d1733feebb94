// Start-up steps on options a case prepared: the soft-sets of step 2, the
// settings of step 3 with its failure and warning texts, the script-check
// workers of step 4, and the proxies, limits, listening sockets, own
// addresses and one-shot peers of step 6; the signal handlers and the help
// text. Steps 2, 3 and 6 change process-wide state, so every row of their
// tables is a test case of its own (each runs in a process of its own); the
// fixture still puts that state back, so that a whole run in one process
// holds too.

#include "init.h"

#include "chain/main.h"
#include "net/local.h"
#include "net/netbase.h"
#include "net/node.h"
#include "net/threads.h"
#include "primitives/transaction.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Installs a handler as start-up does (empty mask, no flags) and puts the
// previous one back afterwards.
class ScopedSignalHandler
{
public:
    // Uses EXPECT and not ASSERT because a constructor cannot hold ASSERT's early return. If
    // sigaction failed, saOld would stay unfilled, and the destructor would then install it.
    ScopedSignalHandler(int nSignalIn, void (*handler)(int)) : nSignal(nSignalIn)
    {
        // All three fields are set by hand because sa starts with indeterminate contents. A stray
        // flag or a blocked signal in the mask would change how the handler runs.
        struct sigaction sa;
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        EXPECT_EQ(sigaction(nSignal, &sa, &saOld), 0);
    }
    // The old action is put back at the end of the scope, also when an ASSERT leaves the test
    // early, so a later signal meets the process's former handling.
    ~ScopedSignalHandler() { sigaction(nSignal, &saOld, nullptr); }

private:
    int nSignal;
    struct sigaction saOld;
};

// The arguments as a command line gives them, after the test's "-datadir".
void SetArgs(const std::vector<std::string>& vArgs)
{
    // The program's name fills argv[0] as in main, and the options start at index 1. The case's
    // own options come after the data directory, in the order the row gives them.
    std::vector<std::string> vAll = {"test_quillmark", "-datadir=" + TestDataDir()};
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    std::vector<const char*> vArgv;
    // The pointers point into the strings of vAll, so vAll must be complete before this loop and
    // must not change until ParseParameters has returned.
    for (const std::string& str : vAll)
        vArgv.push_back(str.c_str());
    ParseParameters((int)vArgv.size(), vArgv.data());
    ClearDatadirCache();
}

// What the steps set, back to how a process starts.
void ResetStartupState()
{
    // These values are what the tables expect when an option is absent or refused. The Defaults
    // row of step 3 wants 125 connections and 5000 ms again, so a new default has to be changed
    // here and in the rows alike.
    nMaxConnections = 125;
    nConnectTimeout = 5000;
    nScriptCheckThreads = 0;
    fBenchmark = false;
    fServer = false;
    // Emptied because the Defaults row compares the whole script. What an earlier run of step 3
    // left behind must not be part of it.
    COINBASE_FLAGS = CScript();
    CTransaction::nMinTxFee = 100000;
    CTransaction::nMinRelayTxFee = 100000;
    nTransactionFee = 0;
    nMinimumInputValue = 1000;
    bSpendZeroConfChange = true;
    // Starts without the SERVICE_BLOOM bit although fBloomFilters starts true. InterplayTest
    // expects the bit after step 2, so a pass shows that the step added it.
    nLocalServices = SERVICE_NETWORK;
    fBloomFilters = true;
    fNoListen = false;
    fDiscover = true;
    // Starts false where the Defaults row of NetworkTest expects true, so that row fails if step 6
    // stops assigning it.
    fNameLookup = false;
    // Runs from 0 and so also covers the entry that Proxies and Limited leave out. The counter is
    // an int with casts because an enum has no ++ of its own.
    for (int n = 0; n < NET_MAX; n++) {
        SetProxy((enum Network)n, CService(), 0);
        SetLimited((enum Network)n, false);
        SetReachable((enum Network)n, false);
    }
    SetNameProxy(CService(), 0);
    {
        // Each lock has a block of its own and is released before the next one is taken, so the
        // two are never held together here and no lock order arises.
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
    }
    {
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
}

// The boxes raised, each as "error: ", "warning: " or the style in hex,
// then the text; every caption must be empty.
std::vector<std::string> Boxes(const RecordingUIHandler& ui)
{
    // Keeps the order in which the boxes were raised. Rows compare the whole vector, so an extra,
    // missing or swapped box fails the test.
    std::vector<std::string> v;
    for (const RecordingUIHandler::Message& msg : ui.Messages()) {
        // A non-fatal check, since ASSERT needs a function that returns void. The text goes on to
        // the caller even when the caption is wrong.
        EXPECT_EQ(msg.caption, "") << msg.message;
        // The style is compared as a whole, not bit by bit. An error style with one more bit set
        // falls through to the hex form and shows up in the failed comparison.
        if (msg.style == CClientUIInterface::STYLE_ERROR)
            v.push_back("error: " + msg.message);
        else if (msg.style == CClientUIInterface::STYLE_WARNING)
            v.push_back("warning: " + msg.message);
        else
            v.push_back(strprintf("%08x: ", msg.style) + msg.message);
    }
    return v;
}

// Stands in for BindListenPort while it lives: records each address and
// answers from a script (true once the script has run out).
class RecordingBinder
{
public:
    // Without arguments every bind succeeds. The constructor is explicit so that a list of results
    // does not turn into a double unnoticed, which would replace the process-wide bind function.
    explicit RecordingBinder(std::vector<bool> vResultsIn = {}) : vResults(vResultsIn)
    {
        // The lambda holds this, so the object must stay at its address while it is installed. The
        // tests keep it as a local or behind a unique_ptr.
        SetBindListenPort([this](const CService& addr, std::string& strError) {
            // Recorded before the answer is chosen, because the next line takes the size of vCalls
            // as the number of the current call.
            vCalls.push_back(addr.ToString());
            // With the script {true, false}, call 1 reads entry 0 and succeeds, and call 2 reads
            // entry 1 and fails. On call 3 the size 3 exceeds 2, so the index is not evaluated and
            // the answer is true.
            const bool fResult = vCalls.size() > vResults.size() || vResults[vCalls.size() - 1];
            // The rows of the listen table repeat this text after "error: ", which shows that the
            // binder's own message reaches the user unaltered.
            strError = fResult ? "" : "cannot bind " + addr.ToString();
            return fResult;
        });
    }
    // Sets the seam to null and not to what was there before, so two doubles must not overlap: the
    // end of the inner one would also remove the outer one.
    ~RecordingBinder() { SetBindListenPort(nullptr); }

    std::vector<bool> vResults;
    std::vector<std::string> vCalls;
};

// A listening socket of the test on 127.0.0.1 at a free port.
class LoopbackListener
{
public:
    // The port is free because the kernel picks it. The socket listens from here until the
    // destructor, and for that time nPort is in use.
    LoopbackListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        // Zeroing also leaves sin_port at 0, which asks the kernel for an unused port.
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads len as the room in sin and writes the real size back, so it has to be
        // set before the call.
        socklen_t len = sizeof(sin);
        EXPECT_EQ(bind(fd, (struct sockaddr*)&sin, sizeof(sin)), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        // The chosen port is known only after bind, so it is read back here. It comes in network
        // byte order, hence the ntohs below.
        EXPECT_EQ(getsockname(fd, (struct sockaddr*)&sin, &len), 0);
        nPort = ntohs(sin.sin_port);
    }
    ~LoopbackListener() { close(fd); }
    // A copy would share the descriptor and close it twice, and the second close could hit an
    // unrelated socket that had got the same number by then.
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd;
    unsigned short nPort;
};

// The proxies set, as "v4 <proxy>/<version>" and so on, "-" for none.
std::string Proxies()
{
    // Indexed by enum Network, so the names must stand in the order of its values. A network added
    // to the enum would leave a null pointer at its index, here and in the same table of Limited.
    static const char* const pszNames[NET_MAX] = {"none", "v4", "v6", "onion"};
    std::string str;
    for (int n = NET_V4; n < NET_MAX; n++) {
        ProxySpec proxy;
        const bool fSet = GetProxy((enum Network)n, proxy);
        // The inner strprintf makes a temporary string that lives to the end of the whole
        // statement, so its c_str() is still valid while the outer call formats it.
        str += strprintf("%s %s ", pszNames[n], fSet ? strprintf("%s/%d", proxy.first.ToString().c_str(), proxy.second).c_str() : "-");
    }
    ProxySpec proxy;
    // The proxy for names is kept apart from those of the networks. With SOCKS 4 the v4 entry is
    // set while this one stays "-".
    const bool fSet = GetNameProxy(proxy);
    return str + "names " + (fSet ? strprintf("%s/%d", proxy.first.ToString().c_str(), proxy.second) : "-");
}

// The limited networks, "v4 v6 onion" in that order.
std::string Limited()
{
    static const char* const pszNames[NET_MAX] = {"none", "v4", "v6", "onion"};
    std::string str;
    // Starts at NET_V4, past the entry called "none". With v6 and onion limited, the first hit
    // adds "v6" without a blank and the second adds " onion".
    for (int n = NET_V4; n < NET_MAX; n++)
        if (IsLimited((enum Network)n))
            str += std::string(str.empty() ? "" : " ") + pszNames[n];
    return str;
}

// Replaces every "{name}" in the arguments with its value.
std::vector<std::string> Fill(std::vector<std::string> vArgs, const std::string& strName, const std::string& strValue)
{
    // vArgs came in by value, so the loop changes a copy and the constant row of the table keeps
    // its placeholders.
    for (std::string& str : vArgs) {
        const std::string strKey = "{" + strName + "}";
        for (size_t n; (n = str.find(strKey)) != std::string::npos;)
            str.replace(n, strKey.size(), strValue);
    }
    return vArgs;
}

// The case's own row name (letters and digits only).
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    // The name becomes the last part of the test's full name and so must be unique within its
    // table.
    return info.param.pszName;
}

// Starts and ends with the options, the settings of the steps and the
// bind seam as a process has them at its start; records every box.
class StartupStepTest : public NodeStateTest
{
protected:
    RecordingUIHandler ui;

    void SetUp() override
    {
        // The base goes first, so that whatever its set-up leaves in the settings is overwritten
        // by the start values. TearDown runs the two in the opposite order.
        NodeStateTest::SetUp();
        ResetStartupState();
    }
    void TearDown() override
    {
        ResetStartupState();
        NodeStateTest::TearDown();
    }
};

//
// Step 2: option interplay
//

struct InterplayRow {
    const char* pszName;
    // Given as a user would type them. SetArgs puts the program name and the data directory in
    // front.
    std::vector<std::string> vArgs;
    // The five options that soft-sets touch, as they stand afterwards.
    std::string strAfter;
    // Stands for two things at once: the fBloomFilters flag and the SERVICE_BLOOM bit among the
    // offered services. It has a default because a single row turns it off.
    bool fBloom = true;
};

// The rows show a chain. -connect soft-sets -listen=0 and -dnsseed=0, and not listening in turn
// soft-sets -upnp=0 and -discover=0. With "-connect -listen=1" the given 1 stays, the second link
// does not fire and just -dnsseed=0 is added. With -bind as well, -listen=1 is already set when
// -connect is looked at.
const InterplayRow INTERPLAY_ROWS[] = {
    {"NothingGiven", {}, ""},
    {"BindListens", {"-bind=127.0.0.1:2444"}, "-listen=1"},
    {"ConnectStopsListeningAndSeeding", {"-connect=127.0.0.1"}, "-listen=0 -dnsseed=0 -upnp=0 -discover=0"},
    {"ConnectKeepsAGivenListen", {"-connect=127.0.0.1", "-listen=1"}, "-listen=1 -dnsseed=0"},
    {"ConnectKeepsAGivenSeeding", {"-connect=127.0.0.1", "-dnsseed=1"}, "-listen=0 -dnsseed=1 -upnp=0 -discover=0"},
    {"BindWinsOverConnect", {"-connect=127.0.0.1", "-bind=127.0.0.1"}, "-listen=1 -dnsseed=0"},
    {"ProxyStopsListening", {"-proxy=127.0.0.1:9050"}, "-listen=0 -upnp=0 -discover=0"},
    {"NotListeningKeepsAGivenUPnP", {"-listen=0", "-upnp=1"}, "-listen=0 -upnp=1 -discover=0"},
    {"ExternalIPStopsDiscovery", {"-externalip=203.0.113.5"}, "-discover=0"},
    {"ExternalIPKeepsAGivenDiscovery", {"-externalip=203.0.113.5", "-discover=1"}, "-discover=1"},
    {"SalvageRescans", {"-salvagewallet"}, "-rescan=1"},
    {"SalvageKeepsAGivenRescan", {"-salvagewallet", "-rescan=0"}, "-rescan=0"},
    {"NegatedListen", {"-nolisten"}, "-listen=0 -upnp=0 -discover=0"},
    {"BloomFiltersOff", {"-bloomfilters=0"}, "", false},
};

// Printed as its name in the test output.
void PrintTo(const InterplayRow& row, std::ostream* os) { *os << row.pszName; }

// Takes the clean start state from StartupStepTest and the row from WithParamInterface. The other
// table-driven fixtures below are built alike.
class InterplayTest : public StartupStepTest, public ::testing::WithParamInterface<InterplayRow>
{
};

// Runs step 2 alone and then reads the options themselves, not the settings later steps make of
// them.
TEST_P(InterplayTest, SoftSetsOnlyWhatTheUserLeftOut)
{
    const InterplayRow& row = GetParam();
    SetArgs(row.vArgs);
    AppInitOptionInterplay();

    std::string strAfter;
    // The order of this list is the order in which the rows must write their options. An option
    // nobody set is left out, so "not set" and "set to 0" stay distinct: NothingGiven expects an
    // empty string.
    for (const char* pszArg : {"-listen", "-dnsseed", "-upnp", "-discover", "-rescan"})
        if (IsArgSet(pszArg))
            strAfter += std::string(strAfter.empty() ? "" : " ") + pszArg + "=" + GetArg(pszArg, "");
    EXPECT_EQ(strAfter, row.strAfter);
    EXPECT_EQ(fBloomFilters, row.fBloom);
    EXPECT_EQ((nLocalServices & SERVICE_BLOOM) != 0, row.fBloom);
    EXPECT_FALSE(fTestNet);
    EXPECT_EQ(ui.Count(), 0u);
}

// Each row becomes a test such as Rows/InterplayTest.SoftSetsOnlyWhatTheUserLeftOut/BindListens,
// so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, InterplayTest, ::testing::ValuesIn(INTERPLAY_ROWS), RowName<InterplayRow>);

// The network has to be settled before step 6 picks a default port: the listen table expects 12333
// after -testnet where it expects 2333 without it.
TEST_F(StartupStepTest, InterplaySelectsTheTestNetwork)
{
    SetArgs({"-testnet"});
    AppInitOptionInterplay();
    EXPECT_TRUE(fTestNet);
}

//
// Step 3: settings
//

struct SettingsRow {
    const char* pszName;
    std::vector<std::string> vArgs;
    // What AppInitSettings returns. A warning is not a failure: a fee above the warning limit
    // shows a box and still gives true.
    bool fOk;
    // What the user is shown (see Boxes).
    std::vector<std::string> vBoxes;
    // Also runs when the step fails, to show that a refused value left the old one in place. It
    // has no default and is called without a test for null, so each row must give one.
    std::function<void()> check;
    // Runs before the step: state a front end set from its stored settings.
    std::function<void()> before = nullptr;
};

// Amounts are typed in whole coins and kept in units of 1/100000000, so -mintxfee=0.002 becomes
// 200000. The limits are tried on both sides: a fee of 0.25 passes quietly and 0.25000001 warns,
// while -timeout takes 1 and 599999 and falls back to 5000 at 0 and 600000.
const SettingsRow SETTINGS_ROWS[] = {
    {"Defaults", {}, true, {}, [] {
         EXPECT_EQ(nMaxConnections, 125);
         EXPECT_EQ(nConnectTimeout, 5000);
         EXPECT_FALSE(fDebug);
         EXPECT_FALSE(fDebugNet);
         EXPECT_TRUE(fLogTimestamps);
         EXPECT_EQ(nTransactionFee.load(), 0);
         EXPECT_EQ(nMinimumInputValue.load(), 1000);
         EXPECT_TRUE(bSpendZeroConfChange);
         EXPECT_EQ(CTransaction::nMinTxFee, 100000);
         EXPECT_EQ(CTransaction::nMinRelayTxFee, 100000);
         // The script is a single push: the leading 6 is the length of the six bytes "/P2SH/"
         // behind it. It must be changed together with the text.
         const unsigned char pchFlags[] = {6, '/', 'P', '2', 'S', 'H', '/'};
         EXPECT_EQ(COINBASE_FLAGS, CScript(pchFlags, pchFlags + sizeof(pchFlags)));
     }},
    {"DebugImpliesDebugNet", {"-debug"}, true, {}, [] {
         EXPECT_TRUE(fDebug);
         EXPECT_TRUE(fDebugNet);
     }},
    {"FlagsFromOptions", {"-debugnet", "-benchmark", "-server", "-logtimestamps=0"}, true, {}, [] {
         // The implication runs one way: -debug turns on fDebugNet as well, but -debugnet leaves
         // fDebug off.
         EXPECT_FALSE(fDebug);
         EXPECT_TRUE(fDebugNet);
         EXPECT_TRUE(fBenchmark);
         EXPECT_TRUE(fServer);
         EXPECT_FALSE(fLogTimestamps);
     }},
    {"MaxConnectionsCapped", {"-maxconnections=2000"}, true, {}, [] { EXPECT_EQ(nMaxConnections, 873); }},
    {"MaxConnectionsNegative", {"-maxconnections=-5"}, true, {}, [] { EXPECT_EQ(nMaxConnections, 0); }},
    {"TimeoutZero", {"-timeout=0"}, true, {}, [] { EXPECT_EQ(nConnectTimeout, 5000); }},
    {"TimeoutOne", {"-timeout=1"}, true, {}, [] { EXPECT_EQ(nConnectTimeout, 1); }},
    {"TimeoutHighest", {"-timeout=599999"}, true, {}, [] { EXPECT_EQ(nConnectTimeout, 599999); }},
    {"TimeoutTooHigh", {"-timeout=600000"}, true, {}, [] { EXPECT_EQ(nConnectTimeout, 5000); }},
    // Cut to 32 bits it would be 1 ms.
    {"TimeoutBeyond32Bits", {"-timeout=4294967297"}, true, {}, [] { EXPECT_EQ(nConnectTimeout, 5000); }},
    {"MinTxFeeZero", {"-mintxfee=0"}, false, {"error: Invalid amount for -mintxfee=<amount>: '0'"},
     [] { EXPECT_EQ(CTransaction::nMinTxFee, 100000); }},
    {"MinTxFeeAboveAllMoney", {"-mintxfee=1000000.00000001"}, false,
     {"error: Invalid amount for -mintxfee=<amount>: '1000000.00000001'"},
     [] { EXPECT_EQ(CTransaction::nMinTxFee, 100000); }},
    {"MinTxFeeSet", {"-mintxfee=0.002"}, true, {}, [] { EXPECT_EQ(CTransaction::nMinTxFee, 200000); }},
    {"MinRelayTxFeeNoAmount", {"-minrelaytxfee=lots"}, false,
     {"error: Invalid amount for -minrelaytxfee=<amount>: 'lots'"}, [] {}},
    // Ten whole digits parse; times 1000 in the pool's fee bound they would
    // overflow.
    {"MinRelayTxFeeAboveAllMoney", {"-minrelaytxfee=9999999999"}, false,
     {"error: Invalid amount for -minrelaytxfee=<amount>: '9999999999'"},
     [] { EXPECT_EQ(CTransaction::nMinRelayTxFee, 100000); }},
    {"MinRelayTxFeeSet", {"-minrelaytxfee=0.0005"}, true, {}, [] { EXPECT_EQ(CTransaction::nMinRelayTxFee, 50000); }},
    {"PayTxFeeAtTheWarning", {"-paytxfee=0.25"}, true, {}, [] { EXPECT_EQ(nTransactionFee.load(), 25000000); }},
    {"PayTxFeeAboveTheWarning", {"-paytxfee=0.25000001"}, true,
     {"warning: Warning: -paytxfee is set very high! This is the transaction fee you will pay if you send a "
      "transaction."},
     [] { EXPECT_EQ(nTransactionFee.load(), 25000001); }},
    {"PayTxFeeAllMoney", {"-paytxfee=1000000"}, true,
     {"warning: Warning: -paytxfee is set very high! This is the transaction fee you will pay if you send a "
      "transaction."},
     [] { EXPECT_EQ(nTransactionFee.load(), MAX_AMOUNT); }},
    {"PayTxFeeNoAmount", {"-paytxfee=0.1QMR"}, false, {"error: Invalid amount for -paytxfee=<amount>: '0.1QMR'"},
     [] { EXPECT_EQ(nTransactionFee.load(), 0); }},
    {"PayTxFeeAboveAllMoney", {"-paytxfee=1000000.00000001"}, false,
     {"error: Invalid amount for -paytxfee=<amount>: '1000000.00000001'"}, [] { EXPECT_EQ(nTransactionFee.load(), 0); }},
    {"PayTxFeeAbsentKeepsTheStoredFee", {}, true, {}, [] { EXPECT_EQ(nTransactionFee.load(), 777); },
     [] { nTransactionFee = 777; }},
    {"MinInputZero", {"-mininput=0"}, true, {}, [] { EXPECT_EQ(nMinimumInputValue.load(), 0); }},
    {"MinInputNoAmount", {"-mininput=-1"}, false, {"error: Invalid amount for -mininput=<amount>: '-1'"},
     [] { EXPECT_EQ(nMinimumInputValue.load(), 1000); }},
    // Read as a number: a bare switch is 0. Always assigned, so what a front
    // end stored before gives way.
    {"SpendZeroConfChangeBare", {"-spendzeroconfchange"}, true, {}, [] { EXPECT_FALSE(bSpendZeroConfChange); }},
    {"SpendZeroConfChangeZero", {"-spendzeroconfchange=0"}, true, {}, [] { EXPECT_FALSE(bSpendZeroConfChange); }},
    {"SpendZeroConfChangeAbsent", {}, true, {}, [] { EXPECT_TRUE(bSpendZeroConfChange); },
     [] { bSpendZeroConfChange = false; }},
};

// Printed as its name in the test output.
void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.pszName; }

class SettingsTest : public StartupStepTest, public ::testing::WithParamInterface<SettingsRow>
{
};

TEST_P(SettingsTest, OptionsBecomeSettings)
{
    const SettingsRow& row = GetParam();
    SetArgs(row.vArgs);
    // Has to run after the fixture's reset, which would wipe the value, and before the step, which
    // must respect or replace it. In the stored-fee row 777 is set here and must still be there
    // afterwards.
    if (row.before)
        row.before();
    AppInitState state;
    EXPECT_EQ(AppInitSettings(state), row.fOk);
    // Compared for every row, so a row that lists no boxes also proves that the step stayed
    // silent.
    EXPECT_EQ(Boxes(ui), row.vBoxes);
    row.check();
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsTest, ::testing::ValuesIn(SETTINGS_ROWS), RowName<SettingsRow>);

//
// Steps 3 and 4: script-check threads
//

struct ParRow {
    const char* pszName;
    // Kept as text so that the option reaches the parser as typed, including a number that does
    // not fit in 32 bits.
    std::string strPar;
    // The count before normalising: this, plus the hardware threads when set.
    int64 nBase;
    bool fPlusCores;
};

// On a machine with 8 hardware threads, "0" gives 8 and "-1" gives 7. "1" gives 0 workers, and
// both "100" and the value beyond 32 bits end at the cap of 16.
const ParRow PAR_ROWS[] = {
    {"Auto", "0", 0, true},
    {"LeaveOneCoreFree", "-1", -1, true},
    {"One", "1", 1, false},
    {"Two", "2", 2, false},
    {"Hundred", "100", 100, false},
    // Cut to 32 bits it would be 2.
    {"Beyond32Bits", "4294967298", 4294967298LL, false},
};

// Printed as its name in the test output.
void PrintTo(const ParRow& row, std::ostream* os) { *os << row.pszName; }

class ScriptThreadsTest : public StartupStepTest, public ::testing::WithParamInterface<ParRow>
{
};

TEST_P(ScriptThreadsTest, WorkersForTheQueue)
{
    const ParRow& row = GetParam();
    // The expected count depends on the machine running the test. hardware_concurrency may return
    // 0 when the number is unknown; "0" and "-1" then give 0 and -1, and both expect no workers.
    const int64 nCount = row.nBase + (row.fPlusCores ? (int64)boost::thread::hardware_concurrency() : 0);
    // The cap is applied in 64 bits and the result narrowed afterwards. Narrowing 4294967298 first
    // would give 2 and hide the very mistake that row looks for.
    const int nExpected = nCount <= 1 ? 0 : (int)std::min<int64>(nCount, 16);

    SetArgs({"-par=" + row.strPar});
    AppInitState state;
    // Fatal, because the next step starts its threads from the nScriptCheckThreads set here. After
    // a failure the remaining checks would say nothing.
    ASSERT_TRUE(AppInitSettings(state));
    EXPECT_EQ(nScriptCheckThreads, nExpected);

    // Created before the step runs, so that the line the step logs falls within what Read returns
    // below.
    DebugLogTail log;
    boost::thread_group threadGroup;
    EXPECT_TRUE(AppInitDataDir(state, threadGroup));
    // The thread that connects a block is the last worker.
    EXPECT_EQ((int)threadGroup.size(), std::max(nExpected - 1, 0));
    // The interrupt must come first, since join_all waits until each worker has ended. Both are
    // done before the group goes out of scope, so that no worker outlives the test.
    threadGroup.interrupt_all();
    threadGroup.join_all();
    const std::string strLine = strprintf("Using %d threads for script verification\n", nExpected);
    // Compares two truth values: the line must be there when workers are expected and must be
    // absent when the count is 0. The log is printed if they differ.
    EXPECT_EQ(log.Read().find(strLine) != std::string::npos, nExpected != 0) << log.Read();
    EXPECT_EQ(ui.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptThreadsTest, ::testing::ValuesIn(PAR_ROWS), RowName<ParRow>);

//
// Steps 2 and 6: proxies, limits, own addresses, one-shot peers
//

struct NetworkRow {
    const char* pszName;
    std::vector<std::string> vArgs;
    // What AppInitNetwork returns. Proxies and limits are compared after a failure too, so the
    // rows also pin down how far the step got before it stopped.
    bool fOk;
    std::vector<std::string> vBoxes;
    // See Proxies and Limited.
    std::string strProxies;
    // Empty when no network is limited.
    std::string strLimited;
    // Does nothing by default, so a row without further checks can leave it out and the test can
    // call it unconditionally.
    std::function<void()> check = [] {};
};

// Must match character for character what Proxies builds when nothing is set.
const char* const NO_PROXIES = "v4 - v6 - onion - names -";

// A proxy given without a port gets 9050. SOCKS 4 serves v4 alone, while onion still goes through
// the same address with version 5. -onlynet=ipv4 takes the proxy away from v6 but not from onion.
// An unknown network after a valid one limits nothing, whereas a bad -tor leaves the -proxy
// entries already set.
const NetworkRow NETWORK_ROWS[] = {
    {"Defaults", {}, true, {}, NO_PROXIES, "", [] {
         EXPECT_FALSE(fNoListen);
         EXPECT_TRUE(fDiscover);
         EXPECT_TRUE(fNameLookup);
         // Addresses under fd87:d87e:eb43 stand for onion services written as IPv6. They count as
         // reachable in the rows that give onion a proxy and not in this one.
         EXPECT_FALSE(IsReachable(CNetAddr("fd87:d87e:eb43:edb1:8e4:3588:e546:35ca")));
     }},
    {"NoDiscoveryNoLookups", {"-discover=0", "-dns=0"}, true, {}, NO_PROXIES, "", [] {
         EXPECT_FALSE(fDiscover);
         EXPECT_FALSE(fNameLookup);
     }},
    {"SocksThree", {"-socks=3", "-proxy=127.0.0.1:9050"}, false, {"error: Unknown -socks proxy version requested: 3"},
     NO_PROXIES, ""},
    // Cut to 32 bits it would be 4.
    {"SocksBeyond32Bits", {"-socks=4294967300", "-proxy=127.0.0.1:9050"}, false,
     {"error: Unknown -socks proxy version requested: 4294967300"}, NO_PROXIES, ""},
    {"SocksFourIPv4Only", {"-socks=4", "-proxy=127.0.0.1:9050"}, true, {},
     "v4 127.0.0.1:9050/4 v6 - onion 127.0.0.1:9050/5 names -", ""},
    {"ProxyEverywhere", {"-proxy=127.0.0.1"}, true, {},
     "v4 127.0.0.1:9050/5 v6 127.0.0.1:9050/5 onion 127.0.0.1:9050/5 names 127.0.0.1:9050/5", "",
     [] { EXPECT_TRUE(IsReachable(CNetAddr("fd87:d87e:eb43:edb1:8e4:3588:e546:35ca"))); }},
    {"ProxyWithoutOnion", {"-proxy=127.0.0.2:1080", "-tor=0"}, true, {},
     "v4 127.0.0.2:1080/5 v6 127.0.0.2:1080/5 onion - names 127.0.0.2:1080/5", "",
     [] { EXPECT_FALSE(IsReachable(CNetAddr("fd87:d87e:eb43:edb1:8e4:3588:e546:35ca"))); }},
    {"OnionOnly", {"-tor=127.0.0.3:9150"}, true, {}, "v4 - v6 - onion 127.0.0.3:9150/5 names -", ""},
    {"OnionBesideProxy", {"-proxy=127.0.0.2:1080", "-tor=127.0.0.3"}, true, {},
     "v4 127.0.0.2:1080/5 v6 127.0.0.2:1080/5 onion 127.0.0.3:9050/5 names 127.0.0.2:1080/5", ""},
    {"ProxyInvalid", {"-proxy=999.0.0.1:9050"}, false, {"error: Invalid -proxy address: '999.0.0.1:9050'"},
     NO_PROXIES, ""},
    {"OnionInvalid", {"-proxy=127.0.0.2:1080", "-tor=999.0.0.1"}, false, {"error: Invalid -tor address: '999.0.0.1'"},
     "v4 127.0.0.2:1080/5 v6 127.0.0.2:1080/5 onion - names 127.0.0.2:1080/5", ""},
    {"OnlyIPv4", {"-onlynet=ipv4"}, true, {}, NO_PROXIES, "v6 onion"},
    {"OnlyIPv6AndTor", {"-onlynet=IPv6", "-onlynet=Tor"}, true, {}, NO_PROXIES, "v4"},
    {"OnlyUnknownNetwork", {"-onlynet=ipv4", "-onlynet=ipx"}, false,
     {"error: Unknown network specified in -onlynet: 'ipx'"}, NO_PROXIES, ""},
    {"OnlyIPv4BehindProxy", {"-onlynet=ipv4", "-proxy=127.0.0.1:9050"}, true, {},
     "v4 127.0.0.1:9050/5 v6 - onion 127.0.0.1:9050/5 names 127.0.0.1:9050/5", "v6 onion"},
    {"OnlyIPv6BehindProxy", {"-onlynet=ipv6", "-proxy=127.0.0.1:9050"}, true, {},
     "v4 - v6 127.0.0.1:9050/5 onion 127.0.0.1:9050/5 names 127.0.0.1:9050/5", "v4 onion"},
    {"ExternalIP", {"-externalip=203.0.113.5", "-externalip=198.51.100.9:4444"}, true, {}, NO_PROXIES, "", [] {
         // Held for the whole lambda because the map is read several times. The size is checked
         // first, since operator[] would add an entry for an address that is missing.
         LOCK(cs_mapLocalHost);
         ASSERT_EQ(mapLocalHost.size(), 2u);
         EXPECT_EQ(mapLocalHost[CNetAddr("203.0.113.5")].nScore, LOCALADDR_MANUAL);
         // The first address came without a port and gets the main network's 2333. The second
         // keeps its own 4444.
         EXPECT_EQ(mapLocalHost[CNetAddr("203.0.113.5")].nPort, 2333);
         EXPECT_EQ(mapLocalHost[CNetAddr("198.51.100.9")].nPort, 4444);
         // Not the work of step 6 itself: step 2 soft-set -discover=0 because of -externalip, and
         // step 6 read it.
         EXPECT_FALSE(fDiscover);
     }},
    // Not looked up: no name leaves the machine.
    {"ExternalIPNameWithoutLookups", {"-externalip=node.invalid", "-dns=0"}, false,
     {"error: Cannot resolve -externalip address: 'node.invalid'"}, NO_PROXIES, "", [] {
         LOCK(cs_mapLocalHost);
         EXPECT_TRUE(mapLocalHost.empty());
     }},
    {"SeedNodesOnce", {"-seednode=203.0.113.7", "-seednode=198.51.100.2:12333"}, true, {}, NO_PROXIES, "", [] {
         // The peers are kept as the text the user typed, in order and without an added port. They
         // are copied into a vector to be compared with the expected list.
         LOCK(cs_vOneShots);
         EXPECT_EQ(std::vector<std::string>(vOneShots.begin(), vOneShots.end()),
                   (std::vector<std::string>{"203.0.113.7", "198.51.100.2:12333"}));
     }},
};

// Printed as its name in the test output.
void PrintTo(const NetworkRow& row, std::ostream* os) { *os << row.pszName; }

class NetworkTest : public StartupStepTest, public ::testing::WithParamInterface<NetworkRow>
{
};

TEST_P(NetworkTest, ProxiesLimitsAndAddresses)
{
    const NetworkRow& row = GetParam();
    // Most rows leave listening on, so without the double the step would open real sockets on the
    // default ports. Its default answer lets every bind succeed, so no listen error gets into the
    // boxes.
    RecordingBinder binder;
    SetArgs(row.vArgs);
    // Step 6 reads options that step 2 may have soft-set, so the two must run in this order, as at
    // start-up.
    AppInitOptionInterplay();
    AppInitState state;
    EXPECT_EQ(AppInitNetwork(state), row.fOk);
    EXPECT_EQ(Boxes(ui), row.vBoxes);
    EXPECT_EQ(Proxies(), row.strProxies);
    EXPECT_EQ(Limited(), row.strLimited);
    row.check();
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkTest, ::testing::ValuesIn(NETWORK_ROWS), RowName<NetworkRow>);

//
// Steps 2 and 6: listening sockets
//

struct ListenRow {
    const char* pszName;
    // "{taken}": a port a socket of the test listens on; "{free}": a free one.
    std::vector<std::string> vArgs;
    // Answers of the recording double, in order; real sockets when false.
    bool fDouble;
    // Used up in call order. A list shorter than the calls means success for the rest, so {false}
    // fails the first bind only.
    std::vector<bool> vResults;
    // Address and port of each bind in the order tried. Compared just for rows with the double;
    // the real-socket rows leave it empty.
    std::vector<std::string> vCalls;
    bool fOk;
    // May contain "{taken}", which is filled in before the comparison. "{free}" is not filled
    // here, since binding the free port raises no box.
    std::vector<std::string> vBoxes;
};

// Raised when no bind at all succeeded. It comes after the box of the bind that failed, so rows
// list it last.
const char* const NO_PORT = "error: Failed to listen on any port. Use -listen=0 if you want this.";

// Without -bind the IPv6 any-address is tried first and fails quietly. The IPv4 one shows its
// error only if IPv6 has failed too, so {true, false} raises no box and {false, false} raises two.
// With -bind each failure is shown and one success is enough. An unresolvable name ends the step
// even after a successful bind.
const ListenRow LISTEN_ROWS[] = {
    {"AnyAddressesBoth", {}, true, {}, {"[::]:2333", "0.0.0.0:2333"}, true, {}},
    {"AnyAddressesOwnPort", {"-port=2444"}, true, {}, {"[::]:2444", "0.0.0.0:2444"}, true, {}},
    {"AnyAddressesTestNetwork", {"-testnet"}, true, {}, {"[::]:12333", "0.0.0.0:12333"}, true, {}},
    {"AnyIPv6FailsQuietly", {}, true, {false}, {"[::]:2333", "0.0.0.0:2333"}, true, {}},
    {"AnyIPv4FailsQuietlyAfterIPv6", {}, true, {true, false}, {"[::]:2333", "0.0.0.0:2333"}, true, {}},
    {"AnyAddressesBothFail", {}, true, {false, false}, {"[::]:2333", "0.0.0.0:2333"}, false,
     {"error: cannot bind 0.0.0.0:2333", NO_PORT}},
    {"NotListening", {"-listen=0"}, true, {}, {}, true, {}},
    {"ConnectStopsListening", {"-connect=127.0.0.1"}, true, {}, {}, true, {}},
    {"GivenAddresses", {"-bind=127.0.0.1", "-bind=[::1]:2556"}, true, {}, {"127.0.0.1:2333", "[::1]:2556"}, true, {}},
    {"GivenAddressOnALimitedNetwork", {"-onlynet=ipv6", "-bind=203.0.113.9:2555"}, true, {}, {"203.0.113.9:2555"},
     true, {}},
    {"GivenFailureShownOthersGoOn", {"-bind=127.0.0.1:2555", "-bind=127.0.0.1:2556"}, true, {false},
     {"127.0.0.1:2555", "127.0.0.1:2556"}, true, {"error: cannot bind 127.0.0.1:2555"}},
    // Not looked up: no name leaves the machine.
    {"GivenNameUnresolved", {"-bind=127.0.0.1:2555", "-bind=node.invalid"}, true, {}, {"127.0.0.1:2555"}, false,
     {"error: Cannot resolve -bind address: 'node.invalid'"}},
    {"PortTaken", {"-bind=127.0.0.1:{taken}"}, false, {}, {}, false,
     {"error: Unable to bind to 127.0.0.1:{taken} on this computer. Quillmark is probably already running.", NO_PORT}},
    {"PortTakenAnotherFree", {"-bind=127.0.0.1:{taken}", "-bind=127.0.0.1:{free}"}, false, {}, {}, true,
     {"error: Unable to bind to 127.0.0.1:{taken} on this computer. Quillmark is probably already running."}},
};

// Printed as its name in the test output.
void PrintTo(const ListenRow& row, std::ostream* os) { *os << row.pszName; }

class ListenTest : public StartupStepTest, public ::testing::WithParamInterface<ListenRow>
{
};

TEST_P(ListenTest, ListeningSockets)
{
    const ListenRow& row = GetParam();
    // Lives until the end of the test, so its port is still occupied when the step tries to bind
    // it.
    LoopbackListener taken;
    const std::string strTaken = std::to_string(taken.nPort);
    std::string strFree;
    {
        // Closed at the end of this block, which frees the port while the number is kept. It
        // cannot be the same port as that of taken, which is still listening.
        LoopbackListener probe;
        strFree = std::to_string(probe.nPort);
    }
    // Stays empty for the rows with real sockets, so that the step reaches the system's bind
    // there. Otherwise it holds the double until the test ends.
    std::unique_ptr<RecordingBinder> binder;
    if (row.fDouble)
        binder.reset(new RecordingBinder(row.vResults));
    // The list of sockets belongs to the process, so the test looks at how much it grows and not
    // at its size.
    const size_t nSocketsBefore = vhListenSocket.size();

    // The inner call fills "{taken}" and the outer one "{free}". Rows with neither pass through
    // unchanged.
    SetArgs(Fill(Fill(row.vArgs, "taken", strTaken), "free", strFree));
    AppInitOptionInterplay();
    AppInitState state;
    EXPECT_EQ(AppInitNetwork(state), row.fOk);
    EXPECT_EQ(Boxes(ui), Fill(row.vBoxes, "taken", strTaken));
    if (binder) {
        EXPECT_EQ(binder->vCalls, row.vCalls);
    } else {
        // Only the free port was bound, for real.
        EXPECT_EQ(vhListenSocket.size() - nSocketsBefore, row.fOk ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenTest, ::testing::ValuesIn(LISTEN_ROWS), RowName<ListenRow>);

// Bind itself: only an address the user gave is bound on a limited network,
// and only a failure it is asked to show reaches the user.
TEST_F(StartupStepTest, BindSkipsLimitedNetworksAndShowsFailuresOnRequest)
{
    struct Case {
        const char* pszName;
        unsigned int flags;
        // The answer of the double, should Bind reach it.
        bool fBindResult;
        // What Bind itself returns, which can differ from the answer of the double when Bind skips
        // the address.
        bool fResult;
        bool fCalled;
        std::vector<std::string> vBoxes;
    };
    // In the first case the double would succeed and Bind still returns false, so the refusal
    // comes from the limit and not from a failed bind. The second shows that a skipped address
    // raises no box even when errors are to be shown.
    const Case cases[] = {
        {"limited, not given", BIND_NONE, true, false, false, {}},
        {"limited, not given, shown", BIND_SHOW_ERROR, false, false, false, {}},
        {"limited, given", BIND_USER_GIVEN, true, true, true, {}},
        {"fails quietly", BIND_USER_GIVEN, false, false, true, {}},
        {"fails shown", BIND_USER_GIVEN | BIND_SHOW_ERROR, false, false, true, {"error: cannot bind 203.0.113.9:2555"}},
    };
    SetLimited(NET_V4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new recorder for each case, so that a box from one case is not counted in the next.
        RecordingUIHandler uiCase;
        RecordingBinder binder({c.fBindResult});
        EXPECT_EQ(Bind(CService("203.0.113.9", 2555), c.flags), c.fResult);
        // Tells a skipped address from a failed bind: both return false, but a skipped one never
        // gets to the binder.
        EXPECT_EQ(binder.vCalls.size(), c.fCalled ? 1u : 0u);
        EXPECT_EQ(Boxes(uiCase), c.vBoxes);
    }
}

// InitError returns false and InitWarning true, which matches the steps: they fail on an error and
// go on after a warning. The empty captions are checked inside Boxes.
TEST_F(StartupStepTest, MessageFunctionsRaiseBoxesWithEmptyCaptions)
{
    EXPECT_FALSE(InitError("it broke"));
    EXPECT_TRUE(InitWarning("look out"));
    EXPECT_EQ(Boxes(ui), (std::vector<std::string>{"error: it broke", "warning: look out"}));
}

//
// Help text
//

std::string GoldenHelp()
{
    // Opened in binary mode so that the bytes are compared as they are stored. If the file cannot
    // be read the result is an empty string, which the first help test turns into a failure.
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/help_message.txt", std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// getline drops the line ends but keeps empty lines, and a final line end adds none: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> v;
    std::istringstream ss(str);
    for (std::string strLine; std::getline(ss, strLine);)
        v.push_back(strLine);
    return v;
}

TEST(HelpMessageTests, MatchesTheGoldenText)
{
    const std::string strGolden = GoldenHelp();
    // Stops at once on an unreadable file, before a long and misleading difference is printed.
    ASSERT_FALSE(strGolden.empty());
    EXPECT_EQ(HelpMessage(), strGolden);

    // The golden file itself: three headings, 65 options in their columns.
    int nHeadings = 0, nOptions = 0;
    // The column, counted from 0, where descriptions start. It changes with the heading, so the
    // lines have to be read in order.
    size_t nWidth = 25;
    for (const std::string& strLine : Lines(strGolden)) {
        if (strLine.empty())
            continue;
        // A line that does not start with two blanks is a heading. compare copes with lines
        // shorter than two characters.
        if (strLine.compare(0, 2, "  ") != 0) {
            nHeadings++;
            nWidth = strLine.compare(0, 4, "SSL ") == 0 ? 43 : 25;
            continue;
        }
        nOptions++;
        // "  -option", blanks up to the width, then the description.
        EXPECT_EQ(strLine.compare(0, 3, "  -"), 0) << strLine;
        // Finds the first blank after the option's text and then the next character that is not
        // blank. For "  -port=<port>" the blank is at 14 and the description must start at 25.
        // This needs option texts without blanks inside.
        EXPECT_EQ(strLine.find_first_not_of(' ', strLine.find(' ', 2)), nWidth) << strLine;
    }
    EXPECT_EQ(nHeadings, 3);
    EXPECT_EQ(nOptions, 65);
}

TEST(HelpMessageTests, TranslationChangesOnlyHeadingsAndDescriptions)
{
    // Puts brackets around every text that is sent for translation, which makes it visible which
    // parts are. The scoped connection ends with the test, so other tests get untranslated text.
    boost::signals2::scoped_connection conn =
        uiInterface.Translate.connect([](const char* psz) { return std::string("[") + psz + "]"; });
    const std::vector<std::string> vGolden = Lines(GoldenHelp());
    const std::vector<std::string> vTranslated = Lines(HelpMessage());
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(vTranslated.size(), vGolden.size());
    size_t nWidth = 25;
    for (size_t i = 0; i < vGolden.size(); i++) {
        const std::string& strLine = vGolden[i];
        SCOPED_TRACE(strLine);
        if (strLine.empty()) {
            EXPECT_EQ(vTranslated[i], "");
        } else if (strLine.compare(0, 2, "  ") != 0) {
            EXPECT_EQ(vTranslated[i], "[" + strLine + "]");
            // Taken from the golden line, since the translated heading starts with "[". The width
            // must be switched before the options under that heading are cut.
            nWidth = strLine.compare(0, 4, "SSL ") == 0 ? 43 : 25;
        } else {
            // The first nWidth characters, option and padding, must be unchanged, and the brackets
            // go around the description alone. substr would throw on a line shorter than nWidth.
            EXPECT_EQ(vTranslated[i], strLine.substr(0, nWidth) + "[" + strLine.substr(nWidth) + "]");
        }
    }
}

} // namespace

//
// Signal handlers
//

TEST(InitTests, StartShutdownIsSeenByShutdownRequested)
{
    // Cleared directly because the flag belongs to the process. It is cleared again at the end so
    // that later tests do not find a shutdown requested.
    fRequestShutdown = false;
    EXPECT_FALSE(ShutdownRequested());
    StartShutdown();
    EXPECT_TRUE(ShutdownRequested());
    // A second request must leave the flag set, which a toggle would not.
    StartShutdown();
    EXPECT_TRUE(ShutdownRequested());
    fRequestShutdown = false;
}

TEST(InitTests, TerminationSignalsRequestShutdown)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        // Cleared for each signal, or the request made by SIGTERM would make the SIGINT turn pass
        // by itself.
        fRequestShutdown = false;
        {
            ScopedSignalHandler handler(nSignal, HandleSIGTERM);
            // raise returns only after the handler has run, so the flag can be checked without
            // waiting. The handler has to be installed first, since the default action of both
            // signals ends the process.
            ASSERT_EQ(raise(nSignal), 0);
        }
        EXPECT_TRUE(ShutdownRequested());
        EXPECT_FALSE(fReopenDebugLog);
    }
    fRequestShutdown = false;
}

TEST(InitTests, HangUpSignalAsksForALogReopen)
{
    fReopenDebugLog = false;
    fRequestShutdown = false;
    {
        // Without a handler the default action of SIGHUP would end the test process.
        ScopedSignalHandler handler(SIGHUP, HandleSIGHUP);
        ASSERT_EQ(raise(SIGHUP), 0);
    }
    EXPECT_TRUE(fReopenDebugLog);
    EXPECT_FALSE(ShutdownRequested()) << "a hang-up does not stop the node";
    fReopenDebugLog = false;
}

// Step 1 installs the handlers itself: a raised signal only sets its flag.
TEST(InitTests, ProcessSetUpInstallsTheHandlersAndTheMask)
{
    // Saved and restored by the same index as nSignals, because AppInitProcess replaces all three
    // handlers and offers no scope that undoes it. A null new action makes sigaction a plain
    // query.
    struct sigaction saOld[3];
    const int nSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; i++)
        sigaction(nSignals[i], nullptr, &saOld[i]);
    // Sets a known mask that differs from the expected 077, so the check below cannot pass on a
    // mask the process already had.
    const mode_t nMaskOld = umask(022);

    AppInitProcess();
    // umask reports the old mask only while setting a new one, so this one call both reads what
    // the step chose and puts the process's own mask back.
    const mode_t nMask = umask(nMaskOld);
    EXPECT_EQ(nMask, (mode_t)077);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(nSignals[i]);
        struct sigaction sa;
        sigaction(nSignals[i], nullptr, &sa);
        // The hang-up signal has a handler of its own, and the two termination signals share one.
        EXPECT_EQ(sa.sa_handler, nSignals[i] == SIGHUP ? &HandleSIGHUP : &HandleSIGTERM);
        // The C library adds a flag of its own for the return path.
        EXPECT_EQ(sa.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK), 0);
        // An empty mask blocks no further signals while the handler runs, apart from the one being
        // handled.
        EXPECT_TRUE(sigisemptyset(&sa.sa_mask));
        // Both flags are cleared before each raise, so that the two checks after it see the effect
        // of this signal alone.
        fRequestShutdown = false;
        fReopenDebugLog = false;
        ASSERT_EQ(raise(nSignals[i]), 0);
        EXPECT_EQ(ShutdownRequested(), nSignals[i] != SIGHUP);
        EXPECT_EQ(fReopenDebugLog, nSignals[i] == SIGHUP);
    }
    for (int i = 0; i < 3; i++)
        sigaction(nSignals[i], &saOld[i], nullptr);
    fRequestShutdown = false;
    fReopenDebugLog = false;
}
