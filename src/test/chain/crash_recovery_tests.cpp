// Crash recovery: a helper process opens a data directory as the node's
// start-up does and imports the fixture chain; it is killed with SIGKILL at
// random moments and started again, and every restart must come up with a
// consistent chain state and finish the import at the same tip.
//
// SIGKILL keeps what the process handed to the kernel: this proves recovery
// from a process crash, not from a power loss.
//
// QM_CRASH_SEED and QM_CRASH_RUNS in the environment change the seed and the
// number of runs, for longer hunts by hand.

#include "test/common/driver.h"
#include "test/common/test_quillmark.h"

#include "chain/blockindex.h"
#include "chain/leveldb.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = boost::filesystem;
typedef std::chrono::steady_clock Clock;

// No helper run takes this long unless it hangs.
const double HELPER_TIMEOUT_MS = 120000;
// The helper's pause in every transaction of a connected block. The import
// alone is over in a few milliseconds, too fast for kills at random times
// to land where they should; with the pauses it takes a time that hardly
// depends on the machine's load, and the part after the final tip (the
// failing block and its child) becomes a small share of it.
const char* const PAUSE_ARG = "-pausems=5";

struct Tip {
    int nHeight = -2;
    std::string strHash;
    // The coin set's hash, on the "final" line.
    std::string strCoinSet;
};

struct HelperResult {
    bool fKilled = false;
    int nExitCode = -1;
    std::string strOutput;
    // Milliseconds from the start of the process to each progress line,
    // and the tip that the line names, by its first word.
    std::map<std::string, double> mapStageMs;
    std::map<std::string, Tip> mapStageTip;

    bool Has(const std::string& strStage) const { return mapStageMs.count(strStage) != 0; }
    Tip TipAt(const std::string& strStage) const
    {
        std::map<std::string, Tip>::const_iterator it = mapStageTip.find(strStage);
        return it == mapStageTip.end() ? Tip() : it->second;
    }
};

// When to kill: dKillMs after the progress line strAnchor (after the start
// of the process when empty); never when dKillMs is negative.
struct KillPlan {
    std::string strAnchor;
    double dKillMs = -1;
};

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void TakeLine(HelperResult& result, const std::string& strLine, double dMs)
{
    std::istringstream ss(strLine);
    std::string strStage;
    ss >> strStage;
    if (strStage.empty() || result.Has(strStage))
        return;
    result.mapStageMs[strStage] = dMs;
    Tip tip;
    if (ss >> tip.nHeight >> tip.strHash) {
        ss >> tip.strCoinSet;
        result.mapStageTip[strStage] = tip;
    }
}

HelperResult RunHelper(const std::string& strDataDir, const std::vector<std::string>& vExtraArgs,
                       const KillPlan& plan)
{
    std::vector<std::string> vArgs = {QM_CRASH_HELPER, "-datadir=" + strDataDir, "-testnet",
                                      "-loadblock=" + FixtureChainPath(), "-checklevel=4", "-checkblocks=0", PAUSE_ARG};
    vArgs.insert(vArgs.end(), vExtraArgs.begin(), vExtraArgs.end());
    std::vector<char*> vArgv;
    for (std::string& str : vArgs)
        vArgv.push_back(&str[0]);
    vArgv.push_back(nullptr);

    HelperResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const Clock::time_point tStart = Clock::now();
    const int nSpawn = posix_spawn(&pid, vArgv[0], &actions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (nSpawn != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot start " << vArgv[0] << ": " << strerror(nSpawn);
        return result;
    }

    // Deadline in milliseconds from the start, once its anchor has been seen.
    double dDeadline = plan.dKillMs >= 0 && plan.strAnchor.empty() ? plan.dKillMs : -1;
    bool fSentKill = false;
    std::string strPartial;
    while (true) {
        const double dNow = MsSince(tStart);
        if (!fSentKill && dNow >= HELPER_TIMEOUT_MS) {
            ADD_FAILURE() << "the helper hangs; output so far:\n" << result.strOutput;
            kill(pid, SIGKILL);
            fSentKill = true;
        }
        if (!fSentKill && dDeadline >= 0 && dNow >= dDeadline) {
            kill(pid, SIGKILL);
            fSentKill = true;
        }
        double dWait = HELPER_TIMEOUT_MS - dNow;
        if (!fSentKill && dDeadline >= 0)
            dWait = std::min(dWait, dDeadline - dNow);
        dWait = std::max(dWait, 0.0);
        struct timespec ts;
        ts.tv_sec = (time_t)(dWait / 1000);
        ts.tv_nsec = (long)((dWait - ts.tv_sec * 1000.0) * 1e6);
        struct pollfd pfd = {fds[0], POLLIN, 0};
        const int nReady = ppoll(&pfd, 1, fSentKill ? nullptr : &ts, nullptr);
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const double dMs = MsSince(tStart);
        result.strOutput.append(buf, (size_t)n);
        strPartial.append(buf, (size_t)n);
        size_t nEnd;
        while ((nEnd = strPartial.find('\n')) != std::string::npos) {
            TakeLine(result, strPartial.substr(0, nEnd), dMs);
            strPartial.erase(0, nEnd + 1);
        }
        if (dDeadline < 0 && plan.dKillMs >= 0 && result.Has(plan.strAnchor))
            dDeadline = result.mapStageMs[plan.strAnchor] + plan.dKillMs;
    }
    close(fds[0]);

    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // A kill that came after the exit finds a process that already ended.
    result.fKilled = WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    if (WIFSIGNALED(nStatus) && !result.fKilled)
        ADD_FAILURE() << "the helper died of signal " << WTERMSIG(nStatus) << "; output:\n" << result.strOutput;
    return result;
}

std::string LogTail(const std::string& strDataDir, size_t nLines = 60)
{
    std::ifstream file(strDataDir + "/testnet3/debug.log");
    std::vector<std::string> vLines;
    std::string strLine;
    while (std::getline(file, strLine))
        vLines.push_back(strLine);
    std::string strTail;
    for (size_t i = vLines.size() > nLines ? vLines.size() - nLines : 0; i < vLines.size(); i++)
        strTail += vLines[i] + "\n";
    return strTail;
}

int EnvInt(const char* pszName, int nDefault)
{
    const char* psz = getenv(pszName);
    return psz != nullptr && *psz != '\0' ? atoi(psz) : nDefault;
}

// The two ways the coin database follows the chain while importing: in
// every block (as outside initial download), or never until shutdown (the
// import counts as initial download and the cache never fills up).
struct FlushMode {
    const char* pszName;
    std::vector<std::string> vArgs;
};
const FlushMode FLUSH_MODES[] = {
    {"coins flushed after every block", {"-coincachesize=0"}},
    {"coins flushed at shutdown", {}},
};

class CrashRecoveryTest : public ::testing::Test
{
protected:
    std::string strRoot;
    // Hashes of the blocks that may be a tip: the genesis block and every
    // fixture block that connects.
    std::set<std::string> setTipHashes;
    Tip tipFinal;

    void SetUp() override
    {
        strRoot = TestHomeDir() + "/crash";
        fs::remove_all(strRoot);
        fs::create_directories(strRoot);
        setTipHashes.insert(hashGenesisBlockTestNet.GetHex());
        for (const FixtureEntry& entry : FixtureEntries())
            if (entry.strLabel != "bad1" && entry.strLabel != "bad2")
                setTipHashes.insert(entry.hash.GetHex());
        tipFinal.nHeight = FixtureInfo("fork2").nHeight;
        tipFinal.strHash = FixtureInfo("fork2").hash.GetHex();
    }

    std::string FreshDataDir(const std::string& strName)
    {
        const std::string strDir = strRoot + "/" + strName;
        fs::remove_all(strDir);
        fs::create_directories(strDir);
        return strDir;
    }

    bool IsChainTip(const Tip& tip) const { return setTipHashes.count(tip.strHash) != 0; }

    // A run that was not killed: it started, verified, imported and shut
    // down, ending at the fixture chain's final tip.
    void ExpectCompleted(const HelperResult& result, const std::string& strDataDir, const std::string& strWhat)
    {
        const std::string strContext = strWhat + "; helper output:\n" + result.strOutput + "debug.log:\n" +
                                       LogTail(strDataDir);
        ASSERT_FALSE(result.fKilled) << strContext;
        ASSERT_EQ(result.nExitCode, 0) << strContext;
        const Tip tipLoaded = result.TipAt("loaded");
        EXPECT_TRUE(tipLoaded.nHeight == -1 || IsChainTip(tipLoaded))
            << "loaded tip " << tipLoaded.strHash << "; " << strContext;
        EXPECT_TRUE(IsChainTip(result.TipAt("connected"))) << strContext;
        EXPECT_GE(result.TipAt("connected").nHeight, tipLoaded.nHeight) << strContext;
        EXPECT_EQ(result.TipAt("final").strHash, tipFinal.strHash) << strContext;
        // Empty while the first clean import is being checked.
        if (!tipFinal.strCoinSet.empty()) {
            EXPECT_EQ(result.TipAt("final").strCoinSet, tipFinal.strCoinSet) << strContext;
        }
    }
};

TEST_F(CrashRecoveryTest, KilledImportsRecoverToTheSameTip)
{
    const unsigned int nSeed = (unsigned int)EnvInt("QM_CRASH_SEED", 1523777888);
    const int nRuns = std::max(EnvInt("QM_CRASH_RUNS", 20), 1);
    std::mt19937 rng(nSeed);

    // How long the import takes on this machine, per mode: the shortest of
    // a few whole runs, the modes taking turns, so that kills drawn within
    // it land in the import even when the machine's load changes.
    const int nModes = (int)(sizeof(FLUSH_MODES) / sizeof(FLUSH_MODES[0]));
    std::vector<double> vImportMs(nModes, 1e9), vWholeMs(nModes, 1e9);
    for (int i = 0; i < 3; i++) {
        for (int m = 0; m < nModes; m++) {
            const std::string strDir = FreshDataDir("calibrate");
            const HelperResult result = RunHelper(strDir, FLUSH_MODES[m].vArgs, KillPlan());
            ASSERT_NO_FATAL_FAILURE(ExpectCompleted(result, strDir, FLUSH_MODES[m].pszName));
            ASSERT_EQ(result.TipAt("loaded").strHash, hashGenesisBlockTestNet.GetHex());
            // Every clean import ends with the same coins.
            if (tipFinal.strCoinSet.empty())
                tipFinal.strCoinSet = result.TipAt("final").strCoinSet;
            ASSERT_FALSE(tipFinal.strCoinSet.empty());
            vImportMs[m] = std::min(vImportMs[m], result.mapStageMs.at("imported") - result.mapStageMs.at("importing"));
            vWholeMs[m] = std::min(vWholeMs[m], result.mapStageMs.at("final"));
        }
    }
    for (int m = 0; m < nModes; m++)
        std::cout << FLUSH_MODES[m].pszName << ": import " << vImportMs[m] << " ms, whole run " << vWholeMs[m]
                  << " ms" << std::endl;

    int nInterrupted = 0;
    for (int nRun = 0; nRun < nRuns; nRun++) {
        const int m = nRun % nModes;
        const std::string strDir = FreshDataDir(strprintf("run%d", nRun));
        std::ostringstream ssRun;
        ssRun << "run " << nRun << " (" << FLUSH_MODES[m].pszName << ", seed " << nSeed << ")";

        KillPlan planImport;
        planImport.strAnchor = "importing";
        planImport.dKillMs = std::uniform_real_distribution<double>(0, vImportMs[m])(rng);
        ssRun << ", killed " << planImport.dKillMs << " ms into the import";
        const HelperResult resultKilled = RunHelper(strDir, FLUSH_MODES[m].vArgs, planImport);
        ASSERT_TRUE(resultKilled.fKilled || resultKilled.nExitCode == 0)
            << ssRun.str() << "\n" << resultKilled.strOutput << LogTail(strDir);
        // An import that ended before its kill was timed again: the machine
        // is faster now than while calibrating (its load comes and goes).
        if (resultKilled.Has("imported"))
            vImportMs[m] = std::min(vImportMs[m], resultKilled.mapStageMs.at("imported") -
                                                      resultKilled.mapStageMs.at("importing"));

        // The first restart tells what the crash left: the tip of the coin
        // set on disk. Every other pair of runs crashes once more while
        // recovering.
        Tip tipRestarted;
        // Whether tipRestarted is what the first crash left, unchanged by a
        // restart that was killed before it said so.
        bool fFirstLook = true;
        if ((nRun / nModes) % 2 == 1) {
            KillPlan planRecovery;
            planRecovery.dKillMs = std::uniform_real_distribution<double>(0, vWholeMs[m])(rng);
            ssRun << ", then " << planRecovery.dKillMs << " ms into the restart";
            const HelperResult resultRestart = RunHelper(strDir, FLUSH_MODES[m].vArgs, planRecovery);
            tipRestarted = resultRestart.TipAt("loaded");
            fFirstLook = resultRestart.Has("loaded");
            if (!resultRestart.fKilled) {
                ASSERT_NO_FATAL_FAILURE(ExpectCompleted(resultRestart, strDir, ssRun.str() + ", restart"));
            }
        }

        const HelperResult resultRecovered = RunHelper(strDir, FLUSH_MODES[m].vArgs, KillPlan());
        ASSERT_NO_FATAL_FAILURE(ExpectCompleted(resultRecovered, strDir, ssRun.str() + ", recovery"));
        if (tipRestarted.strHash.empty())
            tipRestarted = resultRecovered.TipAt("loaded");
        // A kill after the last block was taken interrupted nothing, even
        // when it came before the coins reached their database.
        const bool fInterrupted =
            resultKilled.fKilled && !resultKilled.Has("imported") && tipRestarted.nHeight < tipFinal.nHeight;
        if (fInterrupted)
            nInterrupted++;
        else if (fFirstLook && resultKilled.fKilled && !resultKilled.Has("imported"))
            // The last block had been connected by the time of the kill.
            vImportMs[m] = std::min(vImportMs[m], planImport.dKillMs);
        std::cout << ssRun.str() << ": restarted at height " << tipRestarted.nHeight
                  << (fInterrupted ? "" : ", import not interrupted") << std::endl;

        // What the recovery left on disk opens and verifies at the final tip.
        const HelperResult resultReopened = RunHelper(strDir, FLUSH_MODES[m].vArgs, KillPlan());
        ASSERT_NO_FATAL_FAILURE(ExpectCompleted(resultReopened, strDir, ssRun.str() + ", reopening"));
        EXPECT_EQ(resultReopened.TipAt("loaded").strHash, tipFinal.strHash) << ssRun.str();

        if (!HasFailure())
            fs::remove_all(strDir);
    }

    std::cout << nInterrupted << " of " << nRuns << " runs interrupted the import (seed " << nSeed << ")"
              << std::endl;
    EXPECT_GE(nInterrupted * 4, nRuns * 3) << "the kills came too late to interrupt the import";
}

// bad1 and bad2 of a completed import indexed as stored blocks that nothing
// has tried.
void ForgetTheFailedBlocks(const std::string& strDir)
{
    CLevelDB db(fs::path(strDir) / "testnet3" / "blocks" / "index", 1 << 20);
    for (const char* pszLabel : {"bad1", "bad2"}) {
        const std::pair<char, uint256> key(DBKEY_BLOCK_INDEX, FixtureInfo(pszLabel).hash);
        CDiskBlockIndex diskindex;
        ASSERT_TRUE(db.Read(key, diskindex)) << pszLabel;
        ASSERT_NE(diskindex.nStatusBits & BLOCKSTATUS_FAILED_MASK, 0u) << pszLabel;
        diskindex.nStatusBits &= ~(unsigned int)BLOCKSTATUS_FAILED_MASK;
        ASSERT_TRUE(db.Write(key, diskindex)) << pszLabel;
    }
    ASSERT_TRUE(db.Erase(DBKEY_BEST_INVALID_WORK));
}

// A process that dies after indexing a block and before trying it (or an
// import stopped at that point) leaves a candidate on disk that nothing has
// marked yet. When that block breaks the rules, the next start marks it and
// comes up on the best valid block instead of failing.
TEST_F(CrashRecoveryTest, StartsPastAStoredBlockThatWasNeverTried)
{
    const std::string strDir = FreshDataDir("untried");
    const HelperResult resultFirst = RunHelper(strDir, {}, KillPlan());
    ASSERT_NO_FATAL_FAILURE(ExpectCompleted(resultFirst, strDir, "first run"));
    tipFinal.strCoinSet = resultFirst.TipAt("final").strCoinSet;

    // Back to the disk state of that moment: bad1 and bad2 indexed as
    // stored blocks, neither tried.
    ASSERT_NO_FATAL_FAILURE(ForgetTheFailedBlocks(strDir));

    for (const char* pszRun : {"restart", "second restart"}) {
        const HelperResult result = RunHelper(strDir, {}, KillPlan());
        ASSERT_NO_FATAL_FAILURE(ExpectCompleted(result, strDir, pszRun));
        EXPECT_EQ(result.TipAt("loaded").strHash, tipFinal.strHash) << pszRun;
        EXPECT_EQ(result.TipAt("connected").strHash, tipFinal.strHash) << pszRun;
    }
}

// The node's own start on that state comes up, on the best valid block.
TEST_F(CrashRecoveryTest, NodeStartsPastAStoredBlockThatWasNeverTried)
{
    const std::string strDir = FreshDataDir("untried-node");
    const HelperResult resultFirst = RunHelper(strDir, {}, KillPlan());
    ASSERT_NO_FATAL_FAILURE(ExpectCompleted(resultFirst, strDir, "first run"));
    ASSERT_NO_FATAL_FAILURE(ForgetTheFailedBlocks(strDir));

    DriverProcess driver(DriverArgs(strDir, FreeLoopbackPort()));
    ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 0) << driver.Stderr();
    const std::string strLog = ReadWholeFile(strDir + "/testnet3/debug.log");
    EXPECT_NE(strLog.find("init message: Done loading\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("hashBestChain=" + resultFirst.TipAt("final").strHash), std::string::npos);
    EXPECT_EQ(strLog.find("Failed to connect best block"), std::string::npos);
}

} // namespace
