// The node's start-up end to end: the headless driver started on fresh data
// directories, on loopback only, and what a user or a service manager sees
// of it: the log banner, the data-directory lock, the exit codes after the
// termination signals, the log reopened after a hang-up, the refusals
// before anything is written, the connection limit that the open-file
// limit leaves, the whole start of chain and wallet with the shutdown
// after it, the block imports and the rebuild question.

#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"

#include "chain/txdb.h"
#include "primitives/block.h"
#include "support/serialize.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"
#include "support/util.h"
#include "support/version.h"

#include <openssl/crypto.h>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Whether the text at nPos is a time "YYYY-MM-DD HH:MM:SS".
bool IsDateTimeAt(const std::string& str, size_t nPos)
{
    static const std::string strPattern = "9999-99-99 99:99:99";
    if (str.size() < nPos + strPattern.size())
        return false;
    for (size_t i = 0; i < strPattern.size(); i++) {
        const char c = str[nPos + i];
        if (strPattern[i] == '9' ? !isdigit((unsigned char)c) : c != strPattern[i])
            return false;
    }
    return true;
}

// The log's lines without their time stamps.
std::vector<std::string> LogLines(const fs::path& path)
{
    std::istringstream ss(ReadFile(path));
    std::vector<std::string> vLines;
    std::string strLine;
    while (std::getline(ss, strLine))
        vLines.push_back(IsDateTimeAt(strLine, 0) && strLine.size() > 19 && strLine[19] == ' ' ? strLine.substr(20)
                                                                                             : strLine);
    return vLines;
}

std::vector<std::string> With(std::vector<std::string> vArgs, const std::vector<std::string>& vMore)
{
    vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
    return vArgs;
}

class StartupTest : public ::testing::Test
{
protected:
    std::string strDataDir = FreshTestDir("startup");
    fs::path pathLog = fs::path(strDataDir) / "testnet3" / "debug.log";

    std::vector<std::string> Args(const std::vector<std::string>& vMore = {}) const
    {
        return With(DriverArgs(strDataDir, FreeLoopbackPort()), vMore);
    }

    void StopWith(DriverProcess& driver, int nSignal)
    {
        driver.Signal(nSignal);
        EXPECT_EQ(driver.Wait(), 0) << driver.Stderr();
    }
};

TEST_F(StartupTest, BannerLinesInOrder)
{
    struct Case {
        const char* pszName;
        std::vector<std::string> vArgs;
        bool fStartupTime;
    };
    const Case cases[] = {
        {"time stamps", {}, false},
        {"no time stamps", {"-logtimestamps=0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(strDataDir + "/testnet3");
        DriverProcess::Limits limits;
        limits.nFDLimit = 1024;
        DriverProcess driver(Args(With({"-par=2"}, c.vArgs)), limits);
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, SIGTERM);

        // Twenty newlines open the banner, time-stamped once when at all.
        const std::string strLog = ReadFile(pathLog);
        size_t nPos = 0;
        for (int nPart = 0; nPart < 2; nPart++) {
            if (!c.fStartupTime) {
                EXPECT_TRUE(IsDateTimeAt(strLog, nPos) && strLog[nPos + 19] == ' ') << strLog;
                nPos += 20;
            }
            if (nPart == 0) {
                EXPECT_EQ(strLog.substr(nPos, 20), std::string(20, '\n')) << strLog;
                nPos += 20;
            }
        }
        EXPECT_EQ(strLog.compare(nPos, 18, "Quillmark version "), 0) << strLog;

        std::vector<std::string> vExpected = {
            strprintf("Quillmark version %s (%s)", FormatFullVersion().c_str(), CLIENT_DATE.c_str()),
            strprintf("Using OpenSSL version %s", OpenSSL_version(OPENSSL_VERSION)),
            "Default data directory " + TestHomeDir() + "/.quillmark",
            "Using data directory " + strDataDir + "/testnet3",
            "Using at most 125 connections (1024 file descriptors available)",
            "Using 2 threads for script verification",
        };
        if (c.fStartupTime)
            vExpected.insert(vExpected.begin() + 2, "Startup time");
        std::vector<std::string> vBanner;
        for (const std::string& strLine : LogLines(pathLog)) {
            if (strLine.empty() || vBanner.size() == vExpected.size())
                continue;
            const bool fStartupTime = strLine.compare(0, 14, "Startup time: ") == 0;
            if (fStartupTime) {
                EXPECT_TRUE(strLine.size() == 33 && IsDateTimeAt(strLine, 14)) << strLine;
            }
            vBanner.push_back(fStartupTime ? "Startup time" : strLine);
        }
        EXPECT_EQ(vBanner, vExpected);
    }
}

TEST_F(StartupTest, SecondNodeOnTheDirectoryIsLockedOut)
{
    DriverProcess first(Args());
    ASSERT_TRUE(first.WaitStarted()) << first.Stderr();

    DriverProcess second(Args());
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Stderr(), "Error: Cannot obtain a lock on data directory " + strDataDir +
                                   "/testnet3. Quillmark is probably already running.\n");
    EXPECT_EQ(second.Stdout(), "");

    EXPECT_TRUE(first.Running()) << "the first node stopped";
    StopWith(first, SIGTERM);
}

TEST_F(StartupTest, TerminationSignalsEndCleanly)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        DriverProcess driver(Args());
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, nSignal);
        EXPECT_EQ(driver.Stdout(), "started\n");
        const std::vector<std::string> vLines = LogLines(pathLog);
        ASSERT_FALSE(vLines.empty());
        EXPECT_EQ(vLines.back(), "node_driver: exit 0");
    }
}

TEST_F(StartupTest, HangUpReopensAMovedLog)
{
    DriverProcess driver(Args());
    ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
    const fs::path pathMoved = pathLog.string() + ".1";
    fs::rename(pathLog, pathMoved);
    driver.Signal(SIGHUP);
    StopWith(driver, SIGTERM);

    ASSERT_TRUE(fs::exists(pathLog)) << "no new log";
    EXPECT_EQ(LogLines(pathLog).back(), "node_driver: exit 0");
    EXPECT_EQ(ReadFile(pathMoved).find("node_driver: exit"), std::string::npos) << "the moved log was written on";
}

TEST_F(StartupTest, RefusedStartsWriteNothing)
{
    const std::string strMissing = TestHomeDir() + "/no-such-dir";
    struct Case {
        const char* pszName;
        std::vector<std::string> vArgs;
        std::string strError;
    };
    const Case cases[] = {
        {"missing data directory", DriverArgs(strMissing, FreeLoopbackPort()),
         "Error: Specified data directory \"" + strMissing + "\" does not exist.\n"},
        {"not started by a test", {"-datadir=" + strDataDir, "-testnet", "-listen=0"},
         "node_driver is started by the tests only (-testdriver)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DriverProcess::Limits limits;
        limits.strWorkDir = FreshTestDir("cwd");
        DriverProcess driver(c.vArgs, limits);
        EXPECT_EQ(driver.Wait(), 1);
        EXPECT_EQ(driver.Stderr(), c.strError);
        EXPECT_EQ(driver.Stdout(), "");
        EXPECT_TRUE(fs::is_empty(limits.strWorkDir)) << "written in the working directory";
        EXPECT_FALSE(fs::exists(strMissing));
        EXPECT_TRUE(fs::is_empty(strDataDir)) << "written in the data directory";
    }
}

// The connection limit against the open-file limit of the process: the
// driver lowers nothing itself, the limit is set before it runs.
TEST_F(StartupTest, ConnectionsFitTheDescriptorLimit)
{
    struct Case {
        const char* pszName;
        std::string strMaxConnections;
        int nFDLimit;
        // The banner line, or the error when start-up fails.
        std::string strLine;
        bool fStarts;
    };
    const Case cases[] = {
        {"above the cap", "2000", 1024, "Using at most 873 connections (1024 file descriptors available)", true},
        {"beyond 32 bits", "4294967297", 1024, "Using at most 873 connections (1024 file descriptors available)", true},
        {"negative", "-5", 1024, "Using at most 0 connections (1024 file descriptors available)", true},
        {"short of descriptors", "400", 500, "Using at most 350 connections (500 file descriptors available)", true},
        {"too few descriptors", "125", 100, "Error: Not enough file descriptors available.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(strDataDir + "/testnet3");
        DriverProcess::Limits limits;
        limits.nFDLimit = c.nFDLimit;
        DriverProcess driver(Args({"-maxconnections=" + c.strMaxConnections}), limits);
        if (!c.fStarts) {
            EXPECT_EQ(driver.Wait(), 1);
            EXPECT_EQ(driver.Stderr(), c.strLine);
            continue;
        }
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, SIGTERM);
        const std::vector<std::string> vLines = LogLines(pathLog);
        EXPECT_NE(std::find(vLines.begin(), vLines.end(), c.strLine), vLines.end()) << ReadFile(pathLog);
    }
}

// The log of the last run: from its banner on.
std::string LastRunLog(const fs::path& path)
{
    const std::string strLog = ReadFile(path);
    const size_t nPos = strLog.rfind("Quillmark version ");
    return nPos == std::string::npos ? strLog : strLog.substr(nPos);
}

// The hash of the last new best block the text logged; empty when none.
std::string LastBestHash(const std::string& strLog)
{
    static const std::string strPrefix = "SetBestChain: new best=";
    const size_t nPos = strLog.rfind(strPrefix);
    if (nPos == std::string::npos)
        return "";
    return strLog.substr(nPos + strPrefix.size(), 64);
}

// The best block that the start found stored; empty when none.
std::string LoadedBestHash(const std::string& strLog)
{
    static const std::string strPrefix = "hashBestChain=";
    const size_t nPos = strLog.find(strPrefix);
    if (nPos == std::string::npos)
        return "";
    return strLog.substr(nPos + strPrefix.size(), 64);
}

bool Contains(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

class NodeStartupTest : public StartupTest
{
protected:
    fs::path NetDir() const { return fs::path(strDataDir) / "testnet3"; }

    // One run to "started" and a SIGTERM: the run's log.
    std::string RunOnce(const std::vector<std::string>& vMore = {},
                        const std::function<bool()>& fnUntil = std::function<bool()>())
    {
        DriverProcess driver(Args(vMore));
        EXPECT_TRUE(driver.WaitStarted()) << driver.Stderr();
        if (fnUntil) {
            EXPECT_TRUE(WaitFor(fnUntil)) << ReadFile(pathLog);
        }
        StopWith(driver, SIGTERM);
        return LastRunLog(pathLog);
    }

    // The stored default key's record, as the dump tool reads it.
    std::string StoredDefaultKey() const
    {
        for (const RawRecord& record : DumpedRecords((NetDir() / "wallet.dat").string())) {
            // The kind "defaultkey" with its length byte.
            if (record.first == "0a64656661756c746b6579")
                return record.second;
        }
        return "";
    }
};

TEST_F(NodeStartupTest, EmptyDirectoryStartsThroughEveryStepAndRestartsOnItsWallet)
{
    const std::string strFirst = RunOnce();
    size_t nPos = 0;
    for (const char* pszMessage : {"Verifying wallet...", "Loading block index...", "Verifying blocks...",
                                   "Loading wallet...", "Loading addresses...", "Done loading"}) {
        SCOPED_TRACE(pszMessage);
        const size_t nFound = strFirst.find(std::string("init message: ") + pszMessage + "\n", nPos);
        ASSERT_NE(nFound, std::string::npos) << strFirst;
        nPos = nFound;
    }
    EXPECT_TRUE(Contains(strFirst, "Performing wallet upgrade to 60000\n")) << strFirst;
    EXPECT_FALSE(Contains(strFirst, "Rescanning")) << strFirst;
    EXPECT_TRUE(Contains(strFirst, "Shutdown : done\n")) << strFirst;
    EXPECT_FALSE(fs::exists(NetDir() / "database")) << "the environment's log stayed";

    const std::string strDefaultKey = StoredDefaultKey();
    ASSERT_FALSE(strDefaultKey.empty());

    const std::string strSecond = RunOnce();
    EXPECT_FALSE(Contains(strSecond, "Rescanning")) << strSecond;
    EXPECT_FALSE(Contains(strSecond, "Performing wallet upgrade")) << strSecond;
    EXPECT_TRUE(Contains(strSecond, "Shutdown : done\n")) << strSecond;
    EXPECT_EQ(StoredDefaultKey(), strDefaultKey);
}

TEST_F(NodeStartupTest, BootstrapFileIsImportedOnceAndEveryRebuildReachesItsTip)
{
    fs::create_directories(NetDir());
    fs::copy_file(FixtureChainPath(), NetDir() / "bootstrap.dat");
    const std::string strImport =
        RunOnce({}, [&] { return fs::exists(NetDir() / "bootstrap.dat.old"); });
    EXPECT_TRUE(Contains(strImport, "Importing bootstrap.dat...\n")) << strImport;
    EXPECT_FALSE(fs::exists(NetDir() / "bootstrap.dat"));
    const std::string strTip = LastBestHash(strImport);
    ASSERT_FALSE(strTip.empty()) << strImport;

    const std::string strAgain = RunOnce();
    EXPECT_FALSE(Contains(strAgain, "Importing bootstrap.dat")) << strAgain;
    EXPECT_EQ(LoadedBestHash(strAgain), strTip);

    struct Case {
        const char* name;
        std::vector<std::string> vArgs;
        // The reindexing mark stored before the start.
        bool fMark;
    };
    const Case cases[] = {
        {"-reindex", {"-reindex"}, false},
        {"the mark of an unfinished reindex", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fMark) {
            ForceSetArg("-datadir", strDataDir);
            ForceSetArg("-testnet", "1");
            ClearDatadirCache();
            fTestNet = true;
            CBlockTreeDB db(1 << 20);
            ASSERT_TRUE(db.WriteReindexing(true));
        }
        const std::string strRebuild =
            RunOnce(c.vArgs, [&] { return Contains(LastRunLog(pathLog), "Reindexing finished\n"); });
        EXPECT_TRUE(Contains(strRebuild, "Reindexing block file blk00000.dat...\n")) << strRebuild;
        const std::string strAfter = RunOnce();
        EXPECT_FALSE(Contains(strAfter, "Reindexing")) << strAfter;
        EXPECT_EQ(LoadedBestHash(strAfter), strTip) << strAfter;
    }
}

// A load error asks whether to rebuild, unless a rebuild was asked for
// already; the console handler answers no.
TEST_F(NodeStartupTest, LoadErrorAsksToRebuildUnlessARebuildRanAlready)
{
    const std::string strQuestion =
        "You need to rebuild the database using -reindex to change -txindex.\n\nDo you want to rebuild the block "
        "database now?";
    RunOnce();

    {
        SCOPED_TRACE("the console handler answers no");
        DriverProcess driver(Args({"-txindex=1"}));
        EXPECT_EQ(driver.Wait(), 1);
        // The question's style is no plain error: the console shows its
        // empty caption.
        EXPECT_EQ(driver.Stderr(), ": " + strQuestion + "\n");
        EXPECT_EQ(driver.Stdout(), "");
        EXPECT_TRUE(Contains(ReadFile(pathLog), "Shutdown : done\n"));
    }
    {
        SCOPED_TRACE("a block index that cannot open, with -reindex");
        const fs::path pathIndex = NetDir() / "blocks" / "index";
        const fs::path pathSaved = NetDir() / "blocks" / "index.saved";
        fs::rename(pathIndex, pathSaved);
        std::ofstream(pathIndex.string()) << "not a database";
        DriverProcess driver(Args({"-reindex"}));
        EXPECT_EQ(driver.Wait(), 1);
        EXPECT_EQ(driver.Stderr(), "Error: Error opening block database\n");
        fs::remove(pathIndex);
        fs::rename(pathSaved, pathIndex);
    }
    {
        SCOPED_TRACE("Ok rebuilds with the index");
        const std::string strLog = RunOnce({"-txindex=1", "-testrebuildok"},
                                           [&] { return Contains(LastRunLog(pathLog), "Reindexing finished\n"); });
        EXPECT_TRUE(Contains(strLog, strQuestion)) << strLog;
        const std::string strAfter = RunOnce({"-txindex=1"});
        EXPECT_FALSE(Contains(strAfter, "rebuild")) << strAfter;
    }
}

// A wallet file that the load refuses: start-up goes on to its end and
// fails there, without writing a byte to the file, also when asked to
// upgrade it.
TEST_F(NodeStartupTest, WalletThatDoesNotLoadFailsTheStartAndStaysAsItWas)
{
    RunOnce();
    ForceSetArg("-datadir", strDataDir);
    ForceSetArg("-testnet", "1");
    ClearDatadirCache();
    fTestNet = true;
    CKey key;
    key.MakeNewKey(true);
    struct Case {
        const char* name;
        std::function<void(CWalletDB&)> fnWrite;
        std::string strError;
    };
    const Case cases[] = {
        {"a key record that does not decode",
         [&](CWalletDB& db) { db.Write(std::make_pair(std::string("key"), key.GetPubKey()), std::string("x")); },
         "Error loading wallet.dat: Wallet corrupted"},
        {"minversion 80706", [](CWalletDB& db) { db.WriteMinVersion(80706); },
         "Error loading wallet.dat: Wallet requires newer version of Quillmark"},
    };
    for (const Case& c : cases) {
        for (const bool fUpgrade : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fUpgrade ? ", -upgradewallet" : ""));
            fs::remove(NetDir() / "wallet.dat");
            {
                CWalletDB db("wallet.dat", "cr+");
                c.fnWrite(db);
            }
            ShutWalletEnv();
            const std::vector<RawRecord> vBefore = DumpedRecords((NetDir() / "wallet.dat").string());

            DriverProcess driver(Args(fUpgrade ? std::vector<std::string>{"-upgradewallet"} : std::vector<std::string>{}));
            EXPECT_EQ(driver.Wait(), 1);
            EXPECT_EQ(driver.Stderr(), "Error: " + c.strError + "\n\n");
            const std::string strLog = LastRunLog(pathLog);
            EXPECT_TRUE(Contains(strLog, "Loading addresses...")) << "start-up stopped before its end";
            EXPECT_FALSE(Contains(strLog, "wallet upgrade")) << strLog;
            EXPECT_TRUE(Contains(strLog, "Shutdown : done\n")) << strLog;
            EXPECT_EQ(DumpedRecords((NetDir() / "wallet.dat").string()), vBefore);
        }
    }
}

// A rescan that meets a block it cannot read warns, and the stored locator
// stays before that block, so that the next start rescans from there.
TEST_F(NodeStartupTest, RescanStoppedAtAnUnreadableBlockWarnsAndKeepsItsPlace)
{
    fs::create_directories(NetDir());
    fs::copy_file(FixtureChainPath(), NetDir() / "bootstrap.dat");
    RunOnce({}, [&] { return fs::exists(NetDir() / "bootstrap.dat.old"); });

    // The transaction count of main5 becomes absurd: the block no longer
    // reads.
    const fs::path pathBlocks = NetDir() / "blocks" / "blk00000.dat";
    std::string strFile = ReadFile(pathBlocks);
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << FixtureBlock("main5");
    const size_t nPos = strFile.find(std::string(ss.begin(), ss.end()));
    ASSERT_NE(nPos, std::string::npos);
    strFile.replace(nPos + 80, 5, "\xfe\xff\xff\xff\x7f");
    std::ofstream(pathBlocks.string(), std::ios::binary | std::ios::trunc) << strFile;

    const std::string strWarning = "Warning: Warning: rescan stopped at block 5, which could not be read; wallet "
                                   "transactions after it may be missing.\n";
    struct Case {
        const char* name;
        std::vector<std::string> vArgs;
        const char* pszFrom;
    };
    // Only the tip is verified: main5 lies deeper.
    const Case cases[] = {
        {"-rescan", {"-rescan", "-checkblocks=1"}, "(from block 0)...\n"},
        {"the next start", {"-checkblocks=1"}, "(from block 4)...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverProcess driver(Args(c.vArgs));
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, SIGTERM);
        EXPECT_EQ(driver.Stderr(), strWarning);
        EXPECT_TRUE(Contains(LastRunLog(pathLog), c.pszFrom)) << LastRunLog(pathLog);
    }
}

} // namespace
