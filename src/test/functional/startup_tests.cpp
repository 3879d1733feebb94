// The node's start-up end to end: the headless driver started on fresh data
// directories, on loopback only, and what a user or a service manager sees
// of it: the log banner, the data-directory lock, the exit codes after the
// termination signals, the log reopened after a hang-up, the refusals
// before anything is written, and the connection limit that the open-file
// limit leaves.

#include "test/common/driver.h"
#include "test/common/test_quillmark.h"

#include "support/util.h"
#include "support/version.h"

#include <openssl/crypto.h>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Reads in binary so that the banner's newlines can be counted byte for byte. A file that cannot
// be opened gives an empty string, not an error.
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
    // The length test comes first because the loop below indexes up to nPos + 18; text that ends
    // too early is simply no match.
    if (str.size() < nPos + strPattern.size())
        return false;
    for (size_t i = 0; i < strPattern.size(); i++) {
        const char c = str[nPos + i];
        // A 9 in the pattern accepts any digit, while the other characters must match exactly. The
        // cast matters because isdigit is undefined for negative char values.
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
    // The stamp is cut only when a space follows its 19 characters, so the text starts at 20.
    // Lines without a stamp pass unchanged, which lets the same helper read logs written with
    // -logtimestamps=0.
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

// GoogleTest builds a new fixture object for each test, so the directory is requested anew per
// test, but the cases looped over inside one test share it.
class StartupTest : public ::testing::Test
{
protected:
    // Must stay declared before pathLog, whose initialiser reads it.
    std::string strDataDir = FreshTestDir("startup");
    fs::path pathLog = fs::path(strDataDir) / "testnet3" / "debug.log";

    std::vector<std::string> Args(const std::vector<std::string>& vMore = {}) const
    {
        // The port is asked for at each call, not once per fixture, so every driver gets its own
        // request for a free one.
        return With(DriverArgs(strDataDir, FreeLoopbackPort()), vMore);
    }

    // Returns only after the process has ended, so callers can read the log afterwards without
    // racing the driver's last lines.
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
        // Both cases use one directory; without the removal, the checks from offset 0 could read
        // the previous case's banner.
        fs::remove_all(strDataDir + "/testnet3");
        DriverProcess::Limits limits;
        // Pinned because the banner prints the descriptor count, which would otherwise depend on
        // the machine's own limit.
        limits.nFDLimit = 1024;
        DriverProcess driver(Args(With({"-par=2"}, c.vArgs)), limits);
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, SIGTERM);

        // Twenty newlines open the banner, time-stamped once when at all.
        const std::string strLog = ReadFile(pathLog);
        size_t nPos = 0;
        // With stamps, the first pass covers a stamp at 0 and the newlines at 20 to 39, the second
        // a stamp at 40, which leaves the version text at 60. Without stamps only the newlines are
        // skipped and the text starts at 20.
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

        // The version, date and OpenSSL texts come from this test binary, so they match only a
        // driver built with the same values.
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
            // Collecting stops at the expected count, so later log lines do not matter. A missing
            // banner line still fails, because the next line moves into its place.
            if (strLine.empty() || vBanner.size() == vExpected.size())
                continue;
            const bool fStartupTime = strLine.compare(0, 14, "Startup time: ") == 0;
            if (fStartupTime) {
                // The prefix takes 14 characters and the time 19, so a length of 33 means that
                // nothing follows the time.
                EXPECT_TRUE(strLine.size() == 33 && IsDateTimeAt(strLine, 14)) << strLine;
            }
            // The time differs on each run, so a fixed text stands in for the line once its form
            // is checked.
            vBanner.push_back(fStartupTime ? "Startup time" : strLine);
        }
        EXPECT_EQ(vBanner, vExpected);
    }
}

TEST_F(StartupTest, SecondNodeOnTheDirectoryIsLockedOut)
{
    DriverProcess first(Args());
    // The second driver may start only once the first is up; otherwise either could win the lock.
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
        // Calling back() on an empty vector is undefined, so an empty log has to end the test
        // here.
        ASSERT_FALSE(vLines.empty());
        EXPECT_EQ(vLines.back(), "node_driver: exit 0");
    }
}

TEST_F(StartupTest, HangUpReopensAMovedLog)
{
    DriverProcess driver(Args());
    ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
    const fs::path pathMoved = pathLog.string() + ".1";
    // An open descriptor follows a renamed file, so a driver that did not reopen its log would go
    // on writing to the moved one.
    fs::rename(pathLog, pathMoved);
    driver.Signal(SIGHUP);
    // The shutdown also provides the line to look for: "exit 0" must end the new log and be absent
    // from the moved one.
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
        // A fresh working directory per case, so that a file written under a relative path shows
        // up in the emptiness check.
        limits.strWorkDir = FreshTestDir("cwd");
        DriverProcess driver(c.vArgs, limits);
        EXPECT_EQ(driver.Wait(), 1);
        EXPECT_EQ(driver.Stderr(), c.strError);
        EXPECT_EQ(driver.Stdout(), "");
        EXPECT_TRUE(fs::is_empty(limits.strWorkDir)) << "written in the working directory";
        // The refusal must not create the directory it reports as missing.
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
        // The first two cases expect the same line, so a log left from one could satisfy the
        // search for the next.
        fs::remove_all(strDataDir + "/testnet3");
        DriverProcess::Limits limits;
        limits.nFDLimit = c.nFDLimit;
        DriverProcess driver(Args({"-maxconnections=" + c.strMaxConnections}), limits);
        // A refused start ends by itself, so it is waited for without a signal, and its message is
        // compared with stderr instead of the log.
        if (!c.fStarts) {
            EXPECT_EQ(driver.Wait(), 1);
            EXPECT_EQ(driver.Stderr(), c.strLine);
            continue;
        }
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        StopWith(driver, SIGTERM);
        const std::vector<std::string> vLines = LogLines(pathLog);
        // Matches a whole line with its stamp removed, anywhere in the log, so the line's position
        // is not checked here.
        EXPECT_NE(std::find(vLines.begin(), vLines.end(), c.strLine), vLines.end()) << ReadFile(pathLog);
    }
}

} // namespace
