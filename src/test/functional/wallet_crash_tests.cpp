// Killed while it writes its wallet, the node loses nothing it reported:
// the helper process (the node's own start-up, then 200 writes: labelled
// new addresses and, every fourth write, a payment to itself) is killed
// with SIGKILL at 20 seeded moments of its write phase and started again;
// every start loads the wallet without salvage or error and holds every
// address (its key and label) and transaction reported before the kill.
// A process crash, not a power loss: what the system call wrote stays.

#include "test/common/chain.h"
#include "test/common/driver.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"

#include "support/util.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const int N_WRITES = 200;
const int N_KILLS = 20;

typedef std::chrono::steady_clock Clock;

// What one run of the helper reported.
struct HelperOutput {
    // "<address> <label>" and transaction ids held at its start.
    std::set<std::string> setHaveAddr;
    std::set<std::string> setHaveTx;
    // Those it wrote, by write number.
    std::map<int, std::string> mapAddr;
    std::map<int, std::string> mapTx;
    bool fWriting = false;
    bool fDone = false;
    std::string strError;
};

HelperOutput ParseOutput(const std::string& strOut)
{
    HelperOutput out;
    std::istringstream ss(strOut);
    std::string strLine;
    // A line without its newline was cut by the kill.
    while (std::getline(ss, strLine)) {
        if (ss.eof())
            break;
        std::istringstream ssLine(strLine);
        std::string strKind;
        ssLine >> strKind;
        if (strKind == "have") {
            std::string strWhat, strRest;
            ssLine >> strWhat;
            std::getline(ssLine, strRest);
            (strWhat == "addr" ? out.setHaveAddr : out.setHaveTx).insert(strRest.substr(1));
        } else if (strKind == "addr" || strKind == "tx") {
            int n = -1;
            std::string strValue;
            ssLine >> n >> strValue;
            (strKind == "addr" ? out.mapAddr : out.mapTx)[n] = strValue;
        } else if (strKind == "writing") {
            out.fWriting = true;
        } else if (strKind == "done") {
            out.fDone = true;
        } else if (strKind == "error") {
            out.strError = strLine;
        }
    }
    return out;
}

class WalletCrashTest : public ::testing::Test
{
protected:
    std::string strRoot = FreshTestDir("walletcrash");

    std::vector<std::string> Args(const std::string& strDir, const std::vector<std::string>& vMore) const
    {
        std::vector<std::string> vArgs = DriverArgs(strDir, FreeLoopbackPort());
        vArgs.push_back("-listen=0");
        vArgs.push_back("-writes=" + std::to_string(N_WRITES));
        vArgs.insert(vArgs.end(), vMore.begin(), vMore.end());
        return vArgs;
    }

    // The fixture chain imported and the fixture's keys in the wallet,
    // rescanned.
    std::string Prepare()
    {
        const std::string strDir = strRoot + "/prepared";
        const fs::path pathNet = fs::path(strDir) / "testnet3";
        fs::create_directories(pathNet);
        // The main branch alone: the forks would leave main12's payments
        // unconfirmed.
        std::vector<std::string> vLabels;
        for (int h = 1; h <= 12; h++)
            vLabels.push_back(strprintf("main%d", h));
        std::ofstream((pathNet / "bootstrap.dat").string(), std::ios::binary) << FixtureRecords(vLabels);
        {
            DriverProcess driver(DriverArgs(strDir, FreeLoopbackPort()));
            EXPECT_TRUE(driver.WaitStarted()) << driver.Stderr();
            EXPECT_TRUE(WaitFor([&] { return fs::exists(pathNet / "bootstrap.dat.old"); }));
            driver.Signal(SIGTERM);
            EXPECT_EQ(driver.Wait(), 0);
        }
        ForceSetArg("-datadir", strDir);
        ForceSetArg("-testnet", "1");
        ClearDatadirCache();
        fTestNet = true;
        {
            CWalletDB db("wallet.dat");
            for (int n = 0; n < FixtureKeyCount(); n++) {
                const CKey key = FixtureKey(n);
                EXPECT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey()));
            }
        }
        ShutWalletEnv();
        ChildProcess helper(QM_WALLET_CRASH_HELPER, Args(strDir, {"-rescan", "-writes=0"}));
        EXPECT_EQ(helper.Wait(), 0) << helper.Stdout() << helper.Stderr();
        EXPECT_FALSE(ParseOutput(helper.Stdout()).setHaveTx.empty()) << "the rescan found nothing";
        return strDir;
    }

    std::string CopyOf(const std::string& strFrom, const std::string& strName)
    {
        const std::string strDir = strRoot + "/" + strName;
        fs::remove_all(strDir);
        for (fs::recursive_directory_iterator it(strFrom), end; it != end; ++it) {
            const fs::path pathTo = fs::path(strDir) / fs::relative(it->path(), strFrom);
            if (fs::is_directory(it->path()))
                fs::create_directories(pathTo);
            else
                fs::copy_file(it->path(), pathTo);
        }
        return strDir;
    }
};

TEST_F(WalletCrashTest, KilledWritesLoseNothingReported)
{
    const std::string strPrepared = Prepare();
    ASSERT_FALSE(HasFailure());

    // The length of an undisturbed write phase.
    double dWriteMs = 0;
    {
        const std::string strDir = CopyOf(strPrepared, "measure");
        ChildProcess helper(QM_WALLET_CRASH_HELPER, Args(strDir, {}));
        ASSERT_TRUE(WaitFor([&] { return ParseOutput(helper.Stdout()).fWriting || !helper.Running(); }, 120));
        const Clock::time_point tStart = Clock::now();
        ASSERT_TRUE(WaitFor([&] { return ParseOutput(helper.Stdout()).fDone || !helper.Running(); }, 300))
            << helper.Stdout();
        dWriteMs = std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
        EXPECT_EQ(helper.Wait(), 0) << helper.Stdout() << helper.Stderr();
        ASSERT_TRUE(ParseOutput(helper.Stdout()).fDone) << helper.Stdout();
    }

    const std::string strDir = CopyOf(strPrepared, "killed");
    std::mt19937 rng(20240101);
    // Each run is killed within the first twentieth of a whole phase, so
    // that twenty kills leave writes for the last run.
    std::uniform_real_distribution<double> delay(0, dWriteMs / N_KILLS);
    std::set<std::string> setAddr;
    std::set<std::string> setTx;
    int nNext = 0;
    int nInside = 0;
    for (int nRun = 0; nRun <= N_KILLS; nRun++) {
        SCOPED_TRACE("run " + std::to_string(nRun));
        ChildProcess helper(QM_WALLET_CRASH_HELPER, Args(strDir, {"-start=" + std::to_string(nNext)}));
        ASSERT_TRUE(WaitFor([&] { return ParseOutput(helper.Stdout()).fWriting || !helper.Running(); }, 120));
        if (nRun < N_KILLS) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay(rng)));
            if (!ParseOutput(helper.Stdout()).fDone && helper.Running())
                nInside++;
            // A slow machine may outrun the drawn delay: a helper that
            // finished its writes ends by itself and counts as outside.
            if (helper.Running()) {
                helper.Signal(SIGKILL);
                helper.Wait();
            } else {
                EXPECT_EQ(helper.Wait(), 0) << helper.Stdout() << helper.Stderr();
            }
        } else {
            EXPECT_EQ(helper.Wait(), 0) << helper.Stdout() << helper.Stderr();
        }
        const HelperOutput out = ParseOutput(helper.Stdout());
        ASSERT_TRUE(out.strError.empty()) << out.strError << helper.Stderr();
        ASSERT_TRUE(out.fWriting) << helper.Stdout() << helper.Stderr();
        EXPECT_EQ(helper.Stderr().find("corrupt"), std::string::npos) << helper.Stderr();
        EXPECT_EQ(helper.Stderr().find("Error"), std::string::npos) << helper.Stderr();
        for (const std::string& strAddr : setAddr)
            EXPECT_EQ(out.setHaveAddr.count(strAddr), 1u) << "lost " << strAddr;
        for (const std::string& strTx : setTx)
            EXPECT_EQ(out.setHaveTx.count(strTx), 1u) << "lost " << strTx;
        for (const std::pair<const int, std::string>& item : out.mapAddr) {
            setAddr.insert(item.second + " " + strprintf("w%03d", item.first));
            nNext = std::max(nNext, item.first + 1);
        }
        for (const std::pair<const int, std::string>& item : out.mapTx) {
            setTx.insert(item.second);
            nNext = std::max(nNext, item.first + 1);
        }
        if (HasFailure())
            break;
    }
    std::cout << N_KILLS << " kills, " << nInside << " inside the write phase (" << dWriteMs << " ms)" << std::endl;
    EXPECT_GE(nInside, 15);
    EXPECT_EQ(nNext, N_WRITES);
    EXPECT_EQ(setAddr.size() + setTx.size(), (size_t)N_WRITES);
}

} // namespace
