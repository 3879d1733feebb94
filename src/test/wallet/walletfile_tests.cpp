// The whole-file work on a wallet file: backup, load, recovery and the
// flush thread, on files in a data directory of the test's own.
#include "wallet/walletdb.h"

#include "script/base58.h"
#include "support/util.h"
#include "test/common/chain.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no error, so a comparison of two such
// strings says something only once the copy is known to have succeeded.
std::string FileBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are in the file before the caller
// changes its mode.
void WriteFileBytes(const fs::path& path, const std::string& strBytes)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << strBytes;
}

// Gives the permission bits, or 0 when stat fails. Callers use a nonzero result to mean that the
// file exists.
mode_t FileMode(const fs::path& path)
{
    struct stat st;
    if (stat(path.string().c_str(), &st) != 0)
        return 0;
    // The mask drops the file type: a regular file's 0100600 becomes 0600, which is what the tests
    // compare with.
    return st.st_mode & 0777;
}

// A directory iterator promises no order, so the names are sorted to make a whole listing
// comparable with an expected vector.
std::vector<std::string> FileNames(const fs::path& pathDir)
{
    std::vector<std::string> vNames;
    for (fs::directory_iterator it(pathDir); it != fs::directory_iterator(); ++it)
        vNames.push_back(it->path().filename().string());
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}

} // namespace

// A wallet on a real file, with a second directory for the copies. That directory lies beside the
// data directory and not in it, so a listing of it shows nothing but what a backup left there.
class BackupWalletTest : public FileWalletTest
{
protected:
    void SetUp() override
    {
        FileWalletTest::SetUp();
        LOCK(pwallet->cs_wallet);
        // Puts a "defaultkey" record into the file, which the refusal test reads back to show that
        // the contents survived.
        pwallet->SetDefaultKey(pwallet->GenerateNewKey());
        // A data directory named "x" gets the sibling "x-backups".
        pathBackups = pathDataDir.parent_path() / (pathDataDir.filename().string() + "-backups");
        // Clears what an interrupted earlier run may have left; a missing directory is no error
        // here.
        fs::remove_all(pathBackups);
        fs::create_directories(pathBackups);
    }

    void TearDown() override
    {
        // The directory is outside the data directory, so it is removed by its own path.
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
        // Each case starts from an empty directory, because the listing checked below must hold
        // the copy and nothing else.
        fs::remove_all(pathBackups);
        fs::create_directories(pathBackups);
        if (c.fEarlier) {
            WriteFileBytes(c.pathCopy, "an earlier backup");
            // Sets the mode explicitly, since the mode of a newly created file depends on the
            // umask. A copy that kept the old file's mode would then show 0644 and not 0600.
            chmod(c.pathCopy.string().c_str(), 0644);
        }
        DebugLogTail log;
        ASSERT_TRUE(BackupWallet(*pwallet, c.pathGiven.string()));
        EXPECT_EQ(FileBytes(c.pathCopy), FileBytes(PathOf("wallet.dat")));
        EXPECT_EQ(FileMode(c.pathCopy), 0600u);
        // The exact listing also proves that no temporary file stays beside the copy.
        EXPECT_EQ(FileNames(pathBackups), std::vector<std::string>{c.pathCopy.filename().string()});
        EXPECT_NE(log.Read().find("copied wallet.dat to " + c.pathCopy.string() + "\n"), std::string::npos);
        // The copy stands alone: its default key reads back without the log.
        ShutWalletEnv();
        // Both files are dumped after the environment is shut, so records that had reached just
        // the log would be absent here. The next case backs up again after this shutdown, so the
        // environment has to be able to open a second time within one test.
        const std::vector<RawRecord> vRecords = DumpedRecords(c.pathCopy.string());
        EXPECT_EQ(vRecords, DumpedRecords(PathOf("wallet.dat").string()));
    }
}

// The wallet file can be named directly or through its directory, to which the backup adds the
// file's name. Both must be recognized as the source before anything is written, since opening the
// source for writing would destroy it.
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
        // The message names the full file path in both cases, so the directory has already been
        // resolved to the file when the refusal is logged.
        EXPECT_NE(log.Read().find("error copying wallet.dat to " + PathOf("wallet.dat").string() +
                                  " - destination is the wallet file\n"),
                  std::string::npos);
        EXPECT_NE(FileMode(PathOf("wallet.dat")), 0u);
        CWalletDB db("wallet.dat");
        CPubKey vchDefaultKey;
        // Existence alone would not show a truncated file, so a record written in SetUp is read
        // back through the database.
        EXPECT_TRUE(db.Read(std::string("defaultkey"), vchDefaultKey));
        EXPECT_EQ(vchDefaultKey, pwallet->vchDefaultKey);
    }
    // The trailing dot matters: "wallet.dat" itself does not match, while a leftover such as
    // "wallet.dat.tmp" would.
    for (const std::string& strName : FileNames(pathDataDir))
        EXPECT_EQ(strName.find("wallet.dat."), std::string::npos) << strName;
}

TEST_F(BackupWalletTest, FailsWithoutAFileOrAPlaceToCopyTo)
{
    // A wallet built without a file name has nothing to copy, so the call fails even though the
    // destination is a good directory.
    CWallet walletInMemory;
    EXPECT_FALSE(BackupWallet(walletInMemory, pathBackups.string()));

    DebugLogTail log;
    // The parent "missing" does not exist. The backup must report this and not create the
    // directory, which the empty listing at the end confirms.
    const fs::path pathMissing = pathBackups / "missing" / "wallet.dat";
    EXPECT_FALSE(BackupWallet(*pwallet, pathMissing.string()));
    EXPECT_NE(log.Read().find("error copying wallet.dat to " + pathMissing.string() + " - "), std::string::npos);
    EXPECT_TRUE(FileNames(pathBackups).empty());
}

namespace {

// The flag chooses between the compressed and uncompressed form of the public key; the recovery
// test needs one key of each.
CKey NewKey(bool fCompressed = true)
{
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

// ThreeOutputTx told apart by its lock time, received at nTime.
CWalletTx TimedWalletTx(unsigned int nLockTime, unsigned int nTime, int64 nOrderPos)
{
    CTransaction tx = ThreeOutputTx();
    // The lock time is part of the hashed data, so transactions that differ in nothing else get
    // different ids and do not overwrite each other's records.
    tx.nLockTime = nLockTime;
    // No wallet is attached, because the entry serves just as a record to be written to a file.
    CWalletTx wtx(nullptr, tx);
    wtx.nTimeReceived = nTime;
    wtx.nOrderPos = nOrderPos;
    return wtx;
}

} // namespace

// Files written record by record, then loaded by a wallet of their own.
class WalletLoadTest : public WalletEnvTest
{
protected:
    void SetUp() override
    {
        WalletEnvTest::SetUp();
        // The counter is global and would otherwise carry over from one test to the next.
        nAccountingEntryNumber = 0;
    }

    // A new "wallet.dat" holding what fnWrite wrote (and the "version" that
    // a created file starts with), detached.
    void WriteFile(const std::function<void(CWalletDB&)>& fnWrite)
    {
        // The environment is shut before the file is removed, so no open handle or cached page of
        // the old file can reach the new one.
        ShutWalletEnv();
        fs::remove(PathOf("wallet.dat"));
        {
            // The inner scope closes this handle before the file is detached.
            CWalletDB db("wallet.dat", "cr+");
            fnWrite(db);
        }
        DetachWalletFile("wallet.dat");
    }

    // Loads the file into a new wallet. The new CWallet is constructed before reset destroys the
    // old one, so tests that load repeatedly drop the old wallet themselves first.
    WalletLoadStatus Load(bool& fFirstRun)
    {
        pwallet.reset(new CWallet("wallet.dat"));
        // Starts as true so that a caller can see whether LoadWallet clears it.
        fFirstRun = true;
        return pwallet->LoadWallet(fFirstRun);
    }

    std::unique_ptr<CWallet> pwallet;
};

// Each case writes its records, loads them and compares the status, the first-run flag and the
// resulting wallet. In this table the flag stays true where the load gives LOAD_OK and the file
// has no default key; the failing statuses and the default key case give false.
TEST_F(WalletLoadTest, StatusesOfTheRecordsRead)
{
    const CKey key = NewKey();
    const CKey keyOther = NewKey();
    const CWalletTx wtx = TimedWalletTx(0, 100, 0);
    struct Case {
        const char* name;
        std::function<void(CWalletDB&)> fnWrite;
        WalletLoadStatus status;
        bool fFirstRun;
        std::function<void(CWallet&)> fnCheck;
    };
    const std::string strAddress = CVantrelAddress(key.GetPubKey().GetID()).ToString();
    auto WriteName = [&](CWalletDB& db) { db.WriteName(strAddress, "alice"); };
    const std::vector<Case> cases = {
        {"an empty file", [](CWalletDB&) {}, LOAD_OK, true, [](CWallet&) {}},
        {"minversion 80706: nothing read",
         [&](CWalletDB& db) {
             // One above the highest version accepted, which the next case uses. The name written
             // after it must not show up in the wallet.
             db.WriteMinVersion(80706);
             WriteName(db);
         },
         LOAD_TOO_NEW, false, [](CWallet& wallet) { EXPECT_TRUE(wallet.mapAddressBook.empty()); }},
        {"minversion 80705",
         [&](CWalletDB& db) {
             db.WriteMinVersion(80705);
             WriteName(db);
         },
         LOAD_OK, true,
         [&](CWallet& wallet) {
             // A missing entry would be inserted here as an empty string, so the comparison fails
             // in that case too.
             EXPECT_EQ(wallet.mapAddressBook[key.GetPubKey().GetID()], "alice");
             EXPECT_EQ(wallet.GetFeatureLevel(), 80705);
         }},
        {"a transaction under another id",
         [&](CWalletDB& db) { db.WriteTx(RepeatedHash(0x11), wtx); }, LOAD_NONCRITICAL_ERROR, false,
         [](CWallet& wallet) {
             EXPECT_TRUE(wallet.mapWallet.empty());
             // The mismatched record is dropped, and the load turns "-rescan" on so that the chain
             // can be searched for it again.
             EXPECT_TRUE(GetBoolArg("-rescan", false));
         }},
        {"a key whose secret derives another public key: the rest is still read",
         [&](CWalletDB& db) {
             // Pairs one key's public half with the other's secret, so the mismatch can be found
             // only by deriving the public key anew.
             db.WriteKey(keyOther.GetPubKey(), key.GetPrivKey());
             WriteName(db);
         },
         LOAD_CORRUPT, false,
         [&](CWallet& wallet) {
             EXPECT_FALSE(wallet.HaveKey(keyOther.GetPubKey().GetID()));
             EXPECT_EQ(wallet.mapAddressBook.size(), 1u);
         }},
        {"a key with an invalid secret",
         [&](CWalletDB& db) {
             const std::vector<unsigned char> vch = ParseHex("30020101");
             db.WriteKey(key.GetPubKey(), CPrivKey(vch.begin(), vch.end()));
         },
         LOAD_CORRUPT, false, [&](CWallet& wallet) { EXPECT_FALSE(wallet.HaveKey(key.GetPubKey().GetID())); }},
        {"a sound key and its default key",
         [&](CWalletDB& db) {
             db.WriteKey(key.GetPubKey(), key.GetPrivKey());
             db.WriteDefaultKey(key.GetPubKey());
         },
         LOAD_OK, false,
         [&](CWallet& wallet) {
             EXPECT_TRUE(wallet.HaveKey(key.GetPubKey().GetID()));
             EXPECT_EQ(wallet.vchDefaultKey, key.GetPubKey());
         }},
        {"version 10300 counts as 300 and is raised",
         [](CWalletDB& db) { db.WriteVersion(10300); }, LOAD_OK, true,
         [](CWallet&) {
             // Read through a handle of its own, so the raised version must have been stored in
             // the file and not just held in memory.
             CWalletDB db("wallet.dat");
             int nVersion = 0;
             EXPECT_TRUE(db.ReadVersion(nVersion));
             EXPECT_EQ(nVersion, 80705);
         }},
        {"an encrypted wallet of version 40000",
         [&](CWalletDB& db) {
             // The encrypted secret is filler. Loading has no passphrase to decrypt it with, as
             // the version 60000 case shows by loading the same bytes without an error.
             db.WriteCryptedKey(key.GetPubKey(), ParseHex(HexRepeat("ab", 48)));
             db.WritePool(3, CKeyPool(key.GetPubKey()));
             db.WriteVersion(40000);
         },
         LOAD_NEEDS_REWRITE, false,
         [](CWallet& wallet) {
             EXPECT_TRUE(wallet.setKeyPool.empty());
             // The pool is emptied in the file as well as in memory, or index 3 would return at
             // the next load.
             EXPECT_TRUE(StoredPoolIndexes("wallet.dat").empty());
         }},
        {"an encrypted wallet of version 60000",
         [&](CWalletDB& db) {
             // The same records as in the case before; the version alone decides whether the pool
             // is dropped and a rewrite asked for.
             db.WriteCryptedKey(key.GetPubKey(), ParseHex(HexRepeat("ab", 48)));
             db.WritePool(3, CKeyPool(key.GetPubKey()));
             db.WriteVersion(60000);
         },
         LOAD_OK, true, [](CWallet& wallet) { EXPECT_EQ(wallet.setKeyPool, std::set<int64>{3}); }},
        {"pool records: a new index lands above the largest",
         [&](CWalletDB& db) {
             db.WriteKey(key.GetPubKey(), key.GetPrivKey());
             db.WritePool(3, CKeyPool(key.GetPubKey()));
             db.WritePool(9, CKeyPool(key.GetPubKey()));
         },
         LOAD_OK, true,
         [&](CWallet& wallet) {
             EXPECT_EQ(wallet.setKeyPool, (std::set<int64>{3, 9}));
             // The new index is one above the largest, 9 + 1 = 10; the gap between 3 and 9 is not
             // filled.
             EXPECT_EQ(wallet.AddReserveKey(CKeyPool(key.GetPubKey())), 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case expects the load to set this argument. Erasing it first keeps an earlier value
        // from passing for that and from reaching the later cases.
        mapArgs.erase("-rescan");
        WriteFile(c.fnWrite);
        bool fFirstRun = true;
        EXPECT_EQ(Load(fFirstRun), c.status);
        EXPECT_EQ(fFirstRun, c.fFirstRun);
        c.fnCheck(*pwallet);
        pwallet.reset();
    }
}

TEST_F(WalletLoadTest, ItemsWithoutAnOrderPositionAreOrderedByTime)
{
    struct Case {
        const char* name;
        // A position of -1 stands for a record that has none.
        std::vector<int64> vPositionsStored;
        std::vector<int64> vPositionsLoaded;
        // Written back with the new position.
        std::vector<bool> vfWritten;
        int64 nOrderPosNext;
    };
    // The items carry the times 10, 20 and 30. In the second case the first keeps 5, the middle
    // one takes 6, the stored 6 therefore moves to 7, and the next free position is 8.
    const std::vector<Case> cases = {
        {"new first and last, the middle shifted", {-1, 0, -1}, {0, 1, 2}, {false, true, false}, 3},
        {"new in the middle, the last shifted", {5, -1, 6}, {5, 6, 7}, {false, false, true}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CWalletTx> vwtx;
        for (int i = 0; i < 3; i++)
            vwtx.push_back(TimedWalletTx(i, 10 * (i + 1), c.vPositionsStored[i]));
        WriteFile([&](CWalletDB& db) {
            for (const CWalletTx& wtx : vwtx)
                db.WriteTx(wtx.GetHash(), wtx);
        });
        bool fFirstRun = true;
        ASSERT_EQ(Load(fFirstRun), LOAD_OK);
        EXPECT_EQ(pwallet->nOrderPosNext, c.nOrderPosNext);
        CWalletDB db("wallet.dat");
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pwallet->mapWallet[vwtx[i].GetHash()].nOrderPos, c.vPositionsLoaded[i]);
            CWalletTx wtxStored;
            ASSERT_TRUE(db.Read(std::make_pair(std::string("tx"), vwtx[i].GetHash()), wtxStored));
            // A shifted position is written back, but a newly given one is not: that record still
            // reads -1 in the file although the loaded wallet shows its place.
            EXPECT_EQ(wtxStored.nOrderPos, c.vfWritten[i] ? c.vPositionsLoaded[i] : c.vPositionsStored[i]);
        }
        db.Close();
        pwallet.reset();
    }
}

TEST_F(WalletLoadTest, KeysOnlyRecoveryKeepsTheKeyRecordsAndTheDamagedFile)
{
    const CKey key = NewKey();
    const CKey keyUncompressed = NewKey(false);
    WriteFile([&](CWalletDB& db) {
        db.WriteName(CVantrelAddress(key.GetPubKey().GetID()).ToString(), "alice");
        const CWalletTx wtx = TimedWalletTx(0, 100, 0);
        db.WriteTx(wtx.GetHash(), wtx);
        db.WriteKey(key.GetPubKey(), key.GetPrivKey());
        db.WriteKey(keyUncompressed.GetPubKey(), keyUncompressed.GetPrivKey());
    });
    const std::vector<RawRecord> vKeys = RecordsOfKind("wallet.dat", "key");
    ASSERT_EQ(vKeys.size(), 2u);
    // The records were just read through the environment, so the file is detached again before it
    // is dumped by path.
    DetachWalletFile("wallet.dat");
    const std::vector<RawRecord> vAll = DumpedRecords(PathOf("wallet.dat").string());

    // The clock supplies the number in the renamed file's name, so a fixed time makes that name
    // predictable.
    SetMockTime(1400000000);
    DebugLogTail log;
    ASSERT_TRUE(CWalletDB::Recover(bitdb, "wallet.dat", true));
    SetMockTime(0);
    EXPECT_NE(log.Read().find("Renamed wallet.dat to wallet.1400000000.bak\n"), std::string::npos);
    ShutWalletEnv();
    // The renamed file must still hold every record, including the name and the transaction that
    // the keys-only recovery leaves out.
    EXPECT_EQ(DumpedRecords(PathOf("wallet.1400000000.bak").string()), vAll);
    const std::vector<RawRecord> vRecovered = DumpedRecords(PathOf("wallet.dat").string());
    ASSERT_EQ(vRecovered.size(), 2u);
    // Eight hex digits are the first four bytes of the record's key, which tell its kind. With the
    // count of two, this shows that the "version" record was not carried over either.
    for (const RawRecord& record : vRecovered)
        EXPECT_EQ(record.first.substr(0, 8), "036b6579") << "not a key record";

    bool fFirstRun = true;
    EXPECT_EQ(Load(fFirstRun), LOAD_OK);
    EXPECT_TRUE(pwallet->HaveKey(key.GetPubKey().GetID()));
    EXPECT_TRUE(pwallet->HaveKey(keyUncompressed.GetPubKey().GetID()));
    pwallet.reset();
    CWalletDB db("wallet.dat");
    int nVersion = 0;
    EXPECT_TRUE(db.ReadVersion(nVersion));
    // Recovery left no "version" record, so this one was written by the load.
    EXPECT_EQ(nVersion, 80705);
}

TEST_F(WalletLoadTest, RecoveryThatCannotBeginItsTransactionLeavesNoNewFile)
{
    const CKey key = NewKey();
    WriteFile([&](CWalletDB& db) { db.WriteKey(key.GetPubKey(), key.GetPrivKey()); });
    DetachWalletFile("wallet.dat");
    // Replaces the function that begins a transaction with one that returns null, so the failure
    // comes after the old file has been renamed.
    pfnDbTxnBegin = [](DbEnv*, u_int32_t) -> DbTxn* { return nullptr; };
    SetMockTime(1400000000);
    const bool fRecovered = CWalletDB::Recover(bitdb, "wallet.dat", false);
    // Restored before the first expectation, so a failing check cannot leave the stub in place for
    // other tests.
    pfnDbTxnBegin = DbTxnBegin;
    SetMockTime(0);
    EXPECT_FALSE(fRecovered);
    EXPECT_FALSE(fs::exists(PathOf("wallet.dat")));
    EXPECT_TRUE(fs::exists(PathOf("wallet.1400000000.bak")));
}

// The flush thread on the whole-second clock of the test (mock time); the
// thread's own half-second sleeps are real.
class FlushThreadTest : public FileWalletTest
{
protected:
    void TearDown() override
    {
        // The thread loops until it is interrupted, so joining without this would never return.
        // Both steps come before the base teardown, because the thread uses the wallet
        // environment.
        threads.interrupt_all();
        threads.join_all();
        SetMockTime(0);
        FileWalletTest::TearDown();
    }

    // A change is counted and the handle closed again.
    void Change()
    {
        LOCK(pwallet->cs_wallet);
        // The growing number gives a new address on each call, so a call is never a repeat of an
        // earlier entry.
        ASSERT_TRUE(pwallet->SetAddressBookName(CKeyID(uint160(++nNames)), "label"));
    }

    // Lets the thread take a few rounds.
    static void Rounds() { SleepMillis(1600); }

    boost::thread_group threads;
    int nNames = 0;
};

TEST_F(FlushThreadTest, DetachesTheIdleFileTwoSecondsAfterTheLastChange)
{
    SetMockTime(1400000000);
    DebugLogTail log;
    threads.create_thread(boost::bind(&ThreadFlushWalletDB, std::string("wallet.dat")));
    // Gives the thread time to start, so that the change below happens while it is watching.
    Rounds();
    Change();
    Rounds();
    EXPECT_EQ(CountOf(log.Read(), "Flushing wallet.dat\n"), 0u) << "flushed while the clock stood";

    {
        // An open handle on any file holds the flush off.
        CWalletDB db("other.dat", "cr+");
        // Two seconds have now passed since the change by the mock clock, so the open handle is
        // what still prevents the flush.
        SetMockTime(1400000002);
        Rounds();
        EXPECT_EQ(CountOf(log.Read(), "Flushing wallet.dat\n"), 0u) << "flushed with a handle open";
    }
    // The scope above has closed the other file's handle, and the clock needs no further step.
    Rounds();
    EXPECT_EQ(CountOf(log.Read(), "Flushing wallet.dat\n"), 1u);
    {
        // The lock guards the use counts, which the flush thread also works on. A detached file
        // has no entry at all, which differs from an entry with a count of zero.
        LOCK(bitdb.cs_db);
        EXPECT_EQ(bitdb.mapFileUseCount.count("wallet.dat"), 0u) << "still attached";
    }
    Rounds();
    EXPECT_EQ(CountOf(log.Read(), "Flushing wallet.dat\n"), 1u) << "flushed again without a change";
}

TEST_F(FlushThreadTest, TurnedOffItReturnsAtOnce)
{
    ForceSetArg("-flushwallet", "0");
    SetMockTime(1400000000);
    DebugLogTail log;
    // Returns at once: it ends without an interruption.
    ThreadFlushWalletDB("wallet.dat");
    Change();
    // Ten seconds after the change, well past the two that a running thread would wait for.
    SetMockTime(1400000010);
    Rounds();
    EXPECT_EQ(CountOf(log.Read(), "Flushing wallet.dat\n"), 0u);
}
