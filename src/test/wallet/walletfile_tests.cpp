// The whole-file work on a wallet file: backup, load, recovery and the
// flush thread, on files in a data directory of the test's own.
#include "wallet/walletdb.h"

#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

std::string FileBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::string& strBytes)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << strBytes;
}

mode_t FileMode(const fs::path& path)
{
    struct stat st;
    if (stat(path.string().c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

std::vector<std::string> FileNames(const fs::path& pathDir)
{
    std::vector<std::string> vNames;
    for (fs::directory_iterator it(pathDir); it != fs::directory_iterator(); ++it)
        vNames.push_back(it->path().filename().string());
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}

} // namespace

class BackupWalletTest : public FileWalletTest
{
protected:
    void SetUp() override
    {
        FileWalletTest::SetUp();
        LOCK(pwallet->cs_wallet);
        pwallet->SetDefaultKey(pwallet->GenerateNewKey());
        pathBackups = pathDataDir.parent_path() / (pathDataDir.filename().string() + "-backups");
        fs::remove_all(pathBackups);
        fs::create_directories(pathBackups);
    }

    void TearDown() override
    {
        fs::remove_all(pathBackups);
        FileWalletTest::TearDown();
    }

    fs::path pathBackups;
};

TEST_F(BackupWalletTest, CopiesTheDetachedFileIntoADirectoryOrOverAFileWithMode0600)
{
    struct Case {
        const char* name;
        // The destination given, and where the copy must land.
        fs::path pathGiven;
        fs::path pathCopy;
        // An earlier file of mode 0644 at the copy's place.
        bool fEarlier;
    };
    const std::vector<Case> cases = {
        {"into a directory", pathBackups, pathBackups / "wallet.dat", false},
        {"over a file of mode 0644", pathBackups / "old.dat", pathBackups / "old.dat", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pathBackups);
        fs::create_directories(pathBackups);
        if (c.fEarlier) {
            WriteFileBytes(c.pathCopy, "an earlier backup");
            chmod(c.pathCopy.string().c_str(), 0644);
        }
        DebugLogTail log;
        ASSERT_TRUE(BackupWallet(*pwallet, c.pathGiven.string()));
        EXPECT_EQ(FileBytes(c.pathCopy), FileBytes(PathOf("wallet.dat")));
        EXPECT_EQ(FileMode(c.pathCopy), 0600u);
        EXPECT_EQ(FileNames(pathBackups), std::vector<std::string>{c.pathCopy.filename().string()});
        EXPECT_NE(log.Read().find("copied wallet.dat to " + c.pathCopy.string() + "\n"), std::string::npos);
        // The copy stands alone: its default key reads back without the log.
        ShutWalletEnv();
        const std::vector<RawRecord> vRecords = DumpedRecords(c.pathCopy.string());
        EXPECT_EQ(vRecords, DumpedRecords(PathOf("wallet.dat").string()));
    }
}

TEST_F(BackupWalletTest, RefusesTheWalletFileItselfAndLeavesItWhole)
{
    struct Case {
        const char* name;
        fs::path pathGiven;
    };
    const std::vector<Case> cases = {
        {"the file", PathOf("wallet.dat")},
        {"the data directory", pathDataDir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogTail log;
        EXPECT_FALSE(BackupWallet(*pwallet, c.pathGiven.string()));
        EXPECT_NE(log.Read().find("error copying wallet.dat to " + PathOf("wallet.dat").string() +
                                  " - destination is the wallet file\n"),
                  std::string::npos);
        EXPECT_NE(FileMode(PathOf("wallet.dat")), 0u);
        CWalletDB db("wallet.dat");
        CPubKey vchDefaultKey;
        EXPECT_TRUE(db.Read(std::string("defaultkey"), vchDefaultKey));
        EXPECT_EQ(vchDefaultKey, pwallet->vchDefaultKey);
    }
    for (const std::string& strName : FileNames(pathDataDir))
        EXPECT_EQ(strName.find("wallet.dat."), std::string::npos) << strName;
}

TEST_F(BackupWalletTest, FailsWithoutAFileOrAPlaceToCopyTo)
{
    CWallet walletInMemory;
    EXPECT_FALSE(BackupWallet(walletInMemory, pathBackups.string()));

    DebugLogTail log;
    const fs::path pathMissing = pathBackups / "missing" / "wallet.dat";
    EXPECT_FALSE(BackupWallet(*pwallet, pathMissing.string()));
    EXPECT_NE(log.Read().find("error copying wallet.dat to " + pathMissing.string() + " - "), std::string::npos);
    EXPECT_TRUE(FileNames(pathBackups).empty());
}
