// The start-up's wallet database check on prepared wallet files: a damaged
// file salvaged or refused, and the left-overs of an interrupted rewrite put
// right before anything opens the file; a stop request made while the
// rebuild question is open; and the shutdown that runs once.

#include "init.h"

#include "chain/blockindex.h"
#include "chain/load.h"
#include "chain/main.h"
#include "support/shutdown.h"
#include "support/ui_interface.h"
#include "test/common/driver.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

std::string Messages(const RecordingUIHandler& ui)
{
    std::string str;
    for (const RecordingUIHandler::Message& message : ui.Messages())
        str += message.message + "\n";
    return str;
}

} // namespace

class WalletCheckTest : public WalletEnvTest
{
protected:
    // "wallet.dat" with nKeys keys and nNames labels, detached and closed.
    std::vector<RawRecord> WriteWallet(int nKeys, int nNames)
    {
        {
            CWalletDB db("wallet.dat", "cr+");
            for (int i = 0; i < nKeys; i++) {
                CKey key;
                key.MakeNewKey(true);
                EXPECT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey()));
            }
            for (int i = 0; i < nNames; i++)
                EXPECT_TRUE(db.WriteName(strprintf("address%04d", i), std::string(40, 'x')));
        }
        ShutWalletEnv();
        return DumpedRecords(PathOf("wallet.dat").string());
    }

    // The check of step 5 as start-up runs it.
    bool CheckWallet()
    {
        AppInitState state;
        state.strDataDir = GetDataDir().string();
        return AppInitWalletDB(state);
    }

    // The entries of a B-tree leaf in the middle of the closed file become
    // garbage; its header stays (the page size at offset 20 of the first
    // page, the page type at 25 of each, 5 for a leaf).
    static void DamageALeafPage(const fs::path& path)
    {
        std::string strFile;
        {
            std::ifstream file(path.string(), std::ios::binary);
            strFile.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        uint32_t nPageSize = 0;
        std::memcpy(&nPageSize, strFile.data() + 20, 4);
        std::vector<size_t> vLeaves;
        for (size_t nPage = 1; (nPage + 1) * nPageSize <= strFile.size(); nPage++) {
            if (strFile[nPage * nPageSize + 25] == 5)
                vLeaves.push_back(nPage);
        }
        ASSERT_GE(vLeaves.size(), 4u);
        const size_t nDamaged = vLeaves[vLeaves.size() / 2];
        strFile.replace(nDamaged * nPageSize + 26, nPageSize - 26, std::string(nPageSize - 26, '\xa5'));
        std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
        file << strFile;
    }
};

TEST_F(WalletCheckTest, DamagedFileIsSalvagedAndRandomBytesAreRefused)
{
    const std::string strSalvaged = "Warning: wallet.dat corrupt, data salvaged! Original wallet.dat saved as "
                                    "wallet.{timestamp}.bak in " +
                                    GetDataDir().string() +
                                    "; if your balance or transactions are incorrect you should restore from a "
                                    "backup.\n";
    const std::string strFailed = "wallet.dat corrupt, salvage failed\n";
    struct Case {
        const char* name;
        bool fRandom;
        bool fSalvageWallet;
        bool fStarts;
        std::string strMessages;
    };
    const std::vector<Case> cases = {
        {"a damaged page", false, false, true, strSalvaged},
        {"a damaged page, -salvagewallet", false, true, true, ""},
        {"random bytes", true, false, false, strFailed},
        {"random bytes, -salvagewallet", true, true, false, strFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutWalletEnv();
        for (fs::directory_iterator it(pathDataDir); it != fs::directory_iterator(); ++it) {
            if (it->path().filename().string().compare(0, 7, "wallet.") == 0)
                fs::remove(it->path());
        }
        ForceSetArg("-salvagewallet", c.fSalvageWallet ? "1" : "0");
        std::vector<RawRecord> vRecords;
        if (c.fRandom) {
            std::ofstream file(PathOf("wallet.dat").string(), std::ios::binary);
            for (int i = 0; i < 16384; i++)
                file.put((char)GetRandInt(256));
        } else {
            vRecords = WriteWallet(20, 400);
            DamageALeafPage(PathOf("wallet.dat"));
        }

        RecordingUIHandler ui;
        DebugLogTail log;
        EXPECT_EQ(CheckWallet(), c.fStarts) << log.Read();
        EXPECT_EQ(Messages(ui), c.strMessages);
        if (!c.fStarts)
            continue;
        // What was kept loads: every key at least.
        ShutWalletEnv();
        const std::vector<RawRecord> vKept = DumpedRecords(PathOf("wallet.dat").string());
        size_t nKeys = 0;
        for (const RawRecord& record : vKept) {
            if (record.first.compare(0, 8, "036b6579") == 0)
                nKeys++;
        }
        EXPECT_GT(vKept.size(), 0u);
        EXPECT_LE(vKept.size(), vRecords.size());
        EXPECT_GT(nKeys, 0u);
    }
}

TEST_F(WalletCheckTest, LeftOversOfAnInterruptedRewriteArePutRight)
{
    struct Case {
        const char* name;
        // The files present: the original as "wallet.dat", the copy as
        // "wallet.dat.rewrite", the moved original as "wallet.dat.old".
        bool fFile, fRewrite, fOld;
        bool fStarts;
        // Whose records "wallet.dat" holds afterwards: "copy", "old",
        // "file" or "" (none).
        std::string strHolder;
        std::string strLogLine;
        std::string strMessages;
    };
    const std::vector<Case> cases = {
        {"cut between the renames", false, true, true, true, "copy",
         "Finished the interrupted rewrite of wallet.dat\n", ""},
        {"a roll-back that was cut", false, false, true, true, "old", "Renamed wallet.dat.old back to wallet.dat\n",
         ""},
        {"a copy alone", false, true, false, false, "", "",
         "Error: wallet.dat is missing, but wallet.dat.rewrite holds wallet records. Rename it to wallet.dat, or "
         "move it away to start with a new wallet.\n"},
        {"an old file beside the file", true, false, true, true, "file",
         "Removed wallet.dat.old left by an interrupted rewrite\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutWalletEnv();
        for (const char* pszName : {"wallet.dat", "wallet.dat.rewrite", "wallet.dat.old"})
            fs::remove(PathOf(pszName));
        // Three files told apart by their labels' count.
        std::vector<RawRecord> vFile, vCopy, vOld;
        if (c.fOld) {
            vOld = WriteWallet(1, 3);
            fs::rename(PathOf("wallet.dat"), PathOf("wallet.dat.old"));
        }
        if (c.fRewrite) {
            vCopy = WriteWallet(1, 2);
            fs::rename(PathOf("wallet.dat"), PathOf("wallet.dat.rewrite"));
        }
        if (c.fFile)
            vFile = WriteWallet(1, 1);

        RecordingUIHandler ui;
        DebugLogTail log;
        EXPECT_EQ(CheckWallet(), c.fStarts);
        EXPECT_EQ(Messages(ui), c.strMessages);
        if (!c.strLogLine.empty()) {
            EXPECT_NE(log.Read().find(c.strLogLine), std::string::npos) << log.Read();
        }
        ShutWalletEnv();
        EXPECT_FALSE(fs::exists(PathOf("wallet.dat.old")) && c.fStarts);
        if (c.strHolder.empty()) {
            EXPECT_FALSE(fs::exists(PathOf("wallet.dat")));
            EXPECT_EQ(DumpedRecords(PathOf("wallet.dat.rewrite").string()), vCopy);
            continue;
        }
        EXPECT_FALSE(fs::exists(PathOf("wallet.dat.rewrite")));
        const std::vector<RawRecord>& vExpected =
            c.strHolder == "copy" ? vCopy : c.strHolder == "old" ? vOld : vFile;
        EXPECT_EQ(DumpedRecords(PathOf("wallet.dat").string()), vExpected);
    }
}

TEST(ShutdownTests, RunsOnceForConcurrentAndLaterCallers)
{
    DebugLogTail log;
    boost::thread_group threads;
    for (int i = 0; i < 2; i++)
        threads.create_thread(&Shutdown);
    threads.join_all();
    Shutdown();
    const std::string strLog = log.Read();
    EXPECT_EQ(CountOf(strLog, "Shutdown : In progress...\n"), 3u) << strLog;
    EXPECT_EQ(CountOf(strLog, "Shutdown : done\n"), 1u) << strLog;
}

// The whole start-up in this process (once: it installs handlers and
// takes the data directory's lock) on an index built without "-txindex":
// a handler that asks for a stop and answers Ok ends it before anything is
// wiped.
TEST(AppInitTests, StopRequestedWhileTheRebuildQuestionIsOpenEndsTheStartAndWipesNothing)
{
    const std::string strDir = FreshTestDir("rebuild");
    const fs::path pathNet = fs::path(strDir) / "testnet3";
    fs::create_directories(pathNet);
    fs::copy_file(FixtureChainPath(), pathNet / "bootstrap.dat");
    std::vector<std::string> vArgs = DriverArgs(strDir, FreeLoopbackPort());
    // The import, then a start that logs the tip it loads.
    for (int nRun = 0; nRun < 2; nRun++) {
        DriverProcess driver(vArgs);
        ASSERT_TRUE(driver.WaitStarted()) << driver.Stderr();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(pathNet / "bootstrap.dat.old"); }));
        driver.Signal(SIGTERM);
        ASSERT_EQ(driver.Wait(), 0);
    }
    const std::string strIndexed = ReadWholeFile((pathNet / "debug.log").string());
    const size_t nTip = strIndexed.rfind("hashBestChain=");
    ASSERT_NE(nTip, std::string::npos);

    ResetNodeState();
    vArgs.push_back("-txindex=1");
    vArgs.push_back("-listen=0");
    std::vector<const char*> vArgv = {"node"};
    for (const std::string& strArg : vArgs)
        vArgv.push_back(strArg.c_str());
    ParseParameters((int)vArgv.size(), vArgv.data());
    size_t nQuestions = 0;
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string&, const std::string&, unsigned int nStyle) {
            if (!(nStyle & CClientUIInterface::STYLE_ABORT_BUTTON))
                return false;
            nQuestions++;
            StartShutdown();
            return true;
        });
    DebugLogTail log;
    boost::thread_group threadGroup;
    EXPECT_FALSE(AppInit2(threadGroup));
    threadGroup.interrupt_all();
    threadGroup.join_all();
    Shutdown();
    EXPECT_EQ(nQuestions, 1u);
    const std::string strLog = ReadWholeFile((pathNet / "debug.log").string()).substr(strIndexed.size());
    EXPECT_NE(strLog.find("Shutdown requested. Exiting.\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("Reindexing"), std::string::npos) << strLog;

    // The index is as it was: without "-txindex" it loads its tip again.
    mapArgs.erase("-txindex");
    LOCK(cs_main);
    std::string strLoadError;
    bool fNoGenesis = false;
    EXPECT_TRUE(LoadChainState(ComputeCacheSizes(), strLoadError, fNoGenesis)) << strLoadError;
    ASSERT_NE(pindexBest.load(), nullptr);
    EXPECT_EQ(pindexBest.load()->GetBlockHash().GetHex(), strIndexed.substr(nTip + 14, 64));
    CloseChainDatabases();
    UnloadBlockIndex();
}
