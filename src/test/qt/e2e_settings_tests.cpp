// The desktop settings store against the running node, read back through
// "getinfo": the proxy the store names and where the program's connection
// goes, the fee, and the options older clients kept in the wallet file.
#include "rpc/json.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace json_spirit;

namespace {

// Starts the desktop program with a prepared settings store and compares what its running node
// reports with what the store, the command line or the wallet file asked for. The tests share one
// path: prepare the files, start the program through GetInfo, check the reply, and end the program
// before reading any file it writes. The fake proxy answers on its own thread and hands its
// records over under a mutex, so a test can watch where a connection was meant to go.
const QString QUILLMARK_QT = QM_QUILLMARK_QT;
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

// A SOCKS5 server on 127.0.0.1 that takes any client without
// authentication, records the destination each asks for ("host:port") and
// hangs up: it forwards nothing.
class FakeSocks5Server
{
public:
    FakeSocks5Server() : fd(BoundLoopbackSocket(nPort)), fStop(false)
    {
        if (fd >= 0 && listen(fd, 8) == 0)
            thread = std::thread([this] { Run(); });
        else
            ADD_FAILURE() << "the fake SOCKS5 server cannot listen";
    }
    ~FakeSocks5Server()
    {
        // The order matters: the flag ends Run, the join waits for it, and the socket is closed
        // last so the thread never polls a closed descriptor. An idle thread notices within 50 ms;
        // one inside Serve finishes with its client first.
        fStop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(nPort); }

    std::vector<std::string> Destinations()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vDestinations;
    }

private:
    // Fills buf with exactly n bytes, since a stream may deliver a message in pieces. The ten
    // seconds bound each wait for data, not the whole read. Zero bytes succeed at once; a timeout,
    // an error or a hang-up gives false.
    static bool ReadExactly(int fdClient, unsigned char* buf, size_t n)
    {
        size_t nRead = 0;
        while (nRead < n) {
            struct pollfd pfd = {fdClient, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0)
                return false;
            const ssize_t r = recv(fdClient, buf + nRead, n - nRead, 0);
            if (r <= 0)
                return false;
            nRead += (size_t)r;
        }
        return true;
    }

    void Serve(int fdClient)
    {
        // Version, number of methods and one method: the client has to offer exactly one, because
        // any further byte would be read as the start of the request.
        unsigned char greeting[3];
        if (!ReadExactly(fdClient, greeting, 3) || greeting[0] != 5)
            return;
        const unsigned char choice[2] = {5, 0};
        // MSG_NOSIGNAL keeps a client that has already hung up from killing the test process with
        // SIGPIPE.
        send(fdClient, choice, 2, MSG_NOSIGNAL);
        // CONNECT with a domain name: 05 01 00 03 <length> <name> <port>.
        unsigned char head[5];
        // A request for a numeric address (type 1 or 4) is dropped unrecorded, so a recorded
        // destination shows that the name itself was passed to the proxy.
        if (!ReadExactly(fdClient, head, 5) || head[1] != 1 || head[3] != 3)
            return;
        std::string strHost(head[4], '\0');
        unsigned char port[2];
        if (!ReadExactly(fdClient, (unsigned char*)&strHost[0], strHost.size()) || !ReadExactly(fdClient, port, 2))
            return;
        // Locked only after the last read, so a slow client cannot hold up Destinations().
        std::lock_guard<std::mutex> lock(mutex);
        // The port comes high byte first: 35 and 90 give 35 * 256 + 90 = 9050.
        vDestinations.push_back(strHost + ":" + std::to_string(port[0] * 256 + port[1]));
    }

    void Run()
    {
        while (!fStop) {
            struct pollfd pfd = {fd, POLLIN, 0};
            // The short timeout lets the loop look at fStop again when no client comes.
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            const int fdClient = accept(fd, nullptr, nullptr);
            if (fdClient < 0)
                continue;
            Serve(fdClient);
            close(fdClient);
        }
    }

    // Has to stay declared before fd: members are initialised in this order, and the call that
    // makes fd fills in the port, which a later "= 0" would wipe out.
    unsigned short nPort = 0;
    int fd;
    std::atomic<bool> fStop;
    std::mutex mutex;
    std::vector<std::string> vDestinations;
    std::thread thread;
};

class E2ESettingsXvfb : public ::testing::Test
{
protected:
    static std::string StorePath() { return CaseDir() + "/home/.config/Quillmark/Quillmark-Qt-testnet.conf"; }

    static void WriteStore(const std::string& strLines)
    {
        boost::filesystem::create_directories(CaseDir() + "/home/.config/Quillmark");
        // Replaces any earlier store. The temporary stream is closed at the end of this statement,
        // so the file is complete before a program starts.
        std::ofstream(StorePath()) << "[General]\n" << strLines;
    }

    // "getinfo" of a program started with run (its server on): the reply's
    // object, empty when the start or the call failed. The program keeps
    // running.
    static Object GetInfo(XvfbDriver& x, ProgramRun run)
    {
        run.fServer = true;
        if (!x.Start(QUILLMARK_QT, run))
            return Object();
        const QString win = x.WaitForWindow(TESTNET_TITLE);
        if (win.isEmpty() || !x.WaitForLog("init message: Done loading"))
            return Object();
        x.Grab(win, "loaded");
        std::string strReply;
        Value reply;
        // Each check guards the next: the reply must parse and be an object before its "result" is
        // looked up. An error reply, whose result is no object, fails here too.
        if (!x.Rpc("getinfo", "[]", strReply) || !read_string(strReply, reply) || reply.type() != obj_type ||
            find_value(reply.get_obj(), "result").type() != obj_type) {
            ADD_FAILURE() << "getinfo: " << strReply;
            return Object();
        }
        return find_value(reply.get_obj(), "result").get_obj();
    }

    // The names of the "setting" records in the wallet file.
    static std::vector<std::string> SettingRecords(const std::string& strWallet)
    {
        std::vector<std::string> vNames;
        for (const RawRecord& record : DumpedRecords(strWallet)) {
            // The key starts with the record's kind as a serialized string; a name is read after
            // it just for "setting" records, as other kinds may continue differently.
            const std::vector<unsigned char> vchKey = ParseHex(record.first);
            CDataStream ssKey(vchKey, STREAM_DISK, CLIENT_VERSION_NUMBER);
            std::string strKind, strName;
            ssKey >> strKind;
            if (strKind != "setting")
                continue;
            ssKey >> strName;
            vNames.push_back(strName);
        }
        // Sorted so that the tests can compare whole lists whatever the order of the dump.
        std::sort(vNames.begin(), vNames.end());
        return vNames;
    }
};

// The connection goes to a host name, which only a name proxy can reach:
// the node connects to addresses that are not routable (loopback among
// them) directly, proxy or not, and resolves no name itself here.
TEST_F(E2ESettingsXvfb, TheStoredProxyCarriesTheConnectionUnlessTheCommandLineNamesAnother)
{
    const std::string strDestination = "peer.invalid:" + std::to_string(FreeLoopbackPort());
    const struct {
        const char* pszName;
        bool fCommandLine;
    } cases[] = {
        {"stored proxy", false},
        {"-proxy on the command line", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // New servers for each case, so no destination is left from the one before. Declared ahead
        // of the driver, they also outlive it.
        FakeSocks5Server stored, given;
        WriteStore("bImportFinished=true\nfUseProxy=true\naddrProxy=" + stored.Address() + "\nnSocksVersion=5\n");
        XvfbDriver x;
        ASSERT_TRUE(x.Up());
        ProgramRun run;
        run.strConnect = strDestination;
        if (c.fCommandLine)
            run.vArgs = {"-proxy=" + given.Address()};
        const Object info = GetInfo(x, run);
        ASSERT_FALSE(info.empty());
        FakeSocks5Server& used = c.fCommandLine ? given : stored;
        EXPECT_EQ(find_value(info, "proxy"), Value(used.Address())) << write(Value(info));
        // GetInfo does not wait for a connection, so the record may still be empty at this point.
        EXPECT_TRUE(WaitFor([&] { return !used.Destinations().empty(); }, 60, 20)) << "no connection reached the proxy";
        for (const std::string& strAsked : used.Destinations())
            EXPECT_EQ(strAsked, strDestination);
        if (c.fCommandLine) {
            EXPECT_TRUE(stored.Destinations().empty()) << "the stored proxy was used";
        }
        EXPECT_EQ(x.Terminate(), 0);
    }
}

TEST_F(E2ESettingsXvfb, TheFeeComesFromTheCommandLineOrTheStore)
{
    const struct {
        const char* pszName;
        const char* pszStore;
        std::vector<std::string> vArgs;
        const char* pszFee;
    } cases[] = {
        // The first start moves the wallet file's options and keeps the fee.
        {"fresh store, -paytxfee=0.01", nullptr, {"-paytxfee=0.01"}, "0.01000000"},
        {"stored fee", "bImportFinished=true\nnTransactionFee=50000\n", {}, "0.00050000"},
        {"-paytxfee over the stored fee",
         "bImportFinished=true\nnTransactionFee=50000\n",
         {"-paytxfee=0.02"},
         "0.02000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The cases share one directory, and the store of the previous case would otherwise
        // remain. A null pszStore thus means no store at all.
        boost::filesystem::remove(StorePath());
        if (c.pszStore)
            WriteStore(c.pszStore);
        XvfbDriver x;
        ASSERT_TRUE(x.Up());
        ProgramRun run;
        run.vArgs = c.vArgs;
        const Object info = GetInfo(x, run);
        ASSERT_FALSE(info.empty());
        // Compared as text with eight decimals: the stored 50000 is 50000 / 100000000 =
        // 0.00050000.
        EXPECT_EQ(write(find_value(info, "paytxfee")), c.pszFee);
        EXPECT_EQ(x.Terminate(), 0);
    }
}

TEST_F(E2ESettingsXvfb, TheWalletFilesOptionsMoveAtTheFirstStartOnly)
{
    FakeSocks5Server proxy;
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    boost::filesystem::create_directories(x.DataDir());
    {
        // A wallet file as the node makes it.
        DriverProcess node(DriverArgs(x.DataDir(), FreeLoopbackPort()));
        ASSERT_TRUE(node.WaitStarted()) << node.Stderr();
        // The node has to end before the next tool writes to the same wallet file.
        node.Signal(SIGTERM);
        ASSERT_EQ(node.Wait(), 0) << node.Stderr();
    }
    const std::string strNetDir = x.DataDir() + "/testnet3";
    const std::string strWallet = strNetDir + "/wallet.dat";
    const ProgramResult written = RunProgram(QM_LEGACY_SETTINGS, {strNetDir, "nTransactionFee=70000", "nDisplayUnit=1",
                                                                  "fUseProxy=1", "addrProxy=" + proxy.Address()});
    ASSERT_EQ(written.nExitCode, 0) << written.strErr;
    // "addrIncoming" is the node's own record, never moved.
    ASSERT_EQ(SettingRecords(strWallet),
              std::vector<std::string>({"addrIncoming", "addrProxy", "fUseProxy", "nDisplayUnit", "nTransactionFee"}));

    ProgramRun run;
    Object info = GetInfo(x, run);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(write(find_value(info, "paytxfee")), "0.00070000");
    EXPECT_EQ(find_value(info, "proxy"), Value(proxy.Address()));
    EXPECT_EQ(x.Terminate(), 0);
    // Read after the program ended: the moved records are gone from the wallet file, not merely
    // copied.
    EXPECT_EQ(SettingRecords(strWallet), std::vector<std::string>({"addrIncoming"}));
    const std::string strStore = ReadWholeFile(StorePath());
    for (const std::string& strKey :
         std::vector<std::string>{"bImportFinished=true", "nTransactionFee=70000", "nDisplayUnit=1", "fUseProxy=true",
                                  "addrProxy=" + proxy.Address()})
        EXPECT_NE(strStore.find(strKey), std::string::npos) << strKey << "\n" << strStore;

    // A record that comes back later stays where it is.
    const ProgramResult again = RunProgram(QM_LEGACY_SETTINGS, {strNetDir, "nTransactionFee=90000"});
    ASSERT_EQ(again.nExitCode, 0) << again.strErr;
    XvfbDriver second;
    ASSERT_TRUE(second.Up());
    // The same case directory: the same data directory and store.
    info = GetInfo(second, run);
    ASSERT_FALSE(info.empty());
    // Had the new record been moved, the fee would read 0.00090000.
    EXPECT_EQ(write(find_value(info, "paytxfee")), "0.00070000");
    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_EQ(SettingRecords(strWallet), std::vector<std::string>({"addrIncoming", "nTransactionFee"}));
    // The whole text is compared, so the second run may not change any other option either.
    EXPECT_EQ(ReadWholeFile(StorePath()), strStore);
}

} // namespace
