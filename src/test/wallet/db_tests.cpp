// The wallet database environment and handle on real Berkeley DB files in
// a data directory of each test's own.
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = boost::filesystem;

namespace {

// "version" as key and value: the kind's length byte and letters; 80705.
const std::string VERSION_KEY = "0776657273696f6e";
// Integers are stored as four bytes, lowest first: 80705 is 0x00013b41, hence 41 3b 01 00.
const std::string VERSION_80705 = "413b0100";
// 70000, as an older client wrote it.
const std::string VERSION_70000 = "70110100";

// Keeps the order of the records, so that callers can check the key order as well.
std::vector<std::string> KeysOf(const std::vector<RawRecord>& vRecords)
{
    std::vector<std::string> vKeys;
    for (const RawRecord& record : vRecords)
        vKeys.push_back(record.first);
    return vKeys;
}

// The checkpoint the environment took last, as (log file, offset).
std::pair<u_int32_t, u_int32_t> LastCheckpoint()
{
    // The library allocates the statistics with malloc and leaves them to the caller, hence the
    // free below. If the call fails the pointer stays null and the position (0, 0) is returned.
    DB_TXN_STAT* pstat = nullptr;
    EXPECT_EQ(bitdb.dbenv->txn_stat(&pstat, 0), 0);
    if (pstat == nullptr)
        return std::make_pair(0u, 0u);
    std::pair<u_int32_t, u_int32_t> lsn(pstat->st_last_ckp.file, pstat->st_last_ckp.offset);
    free(pstat);
    return lsn;
}

// Berkeley DB 5.3 keeps the regions of an environment whose recovery
// failed, whatever is closed afterwards: the leak checker looks away while
// this lives.
class LibraryLeakPause
{
public:
    LibraryLeakPause()
    {
#if defined(__SANITIZE_ADDRESS__)
        // Disabling and enabling have to pair up, which tying them to the object's lifetime
        // ensures, also when the scope is left early. Allocations made in between are not reported
        // as leaks. Without the address sanitizer both bodies are empty.
        __lsan_disable();
#endif
    }
    ~LibraryLeakPause()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

// The hex form that RawRecord uses, so salvaged pairs compare directly with records read from a
// file.
std::string BytesHex(const SecureBytes& vch)
{
    return HexStr(vch.begin(), vch.end());
}

} // namespace

// Adds nothing to its base; it gives the tests their group and the rewrite and verify fixtures a
// common parent.
class DbTest : public WalletEnvTest
{
};

TEST_F(DbTest, ModesOpenCreateOrRefuseTheFile)
{
    struct Case {
        const char* name;
        const char* pszMode;
        bool fExisting;
        bool fWritable;
        // The records afterwards; a writable handle adds "probe" = 1.
        std::vector<RawRecord> vAfter;
    };
    // Length byte 05 and "probe", then 1 as a four-byte integer. It sorts before "version", whose
    // length byte is 07, so it comes first in the expected lists.
    const RawRecord probe("0570726f6265", "01000000");
    // A "c" in the mode creates a missing file, and "+" or "w" makes the handle writable. On a new
    // file the version is written even for the read-only "cr"; an existing file keeps the version
    // it has, here 70000, in each mode.
    const std::vector<Case> cases = {
        {"cr+ on a new file writes version 80705", "cr+", false, true, {probe, {VERSION_KEY, VERSION_80705}}},
        {"cr on a new file writes the version, then reads only", "cr", false, false, {{VERSION_KEY, VERSION_80705}}},
        {"cr+ on an existing file keeps its version", "cr+", true, true, {probe, {VERSION_KEY, VERSION_70000}}},
        {"r+ on an existing file writes", "r+", true, true, {probe, {VERSION_KEY, VERSION_70000}}},
        {"w on an existing file writes", "w", true, true, {probe, {VERSION_KEY, VERSION_70000}}},
        {"r on an existing file reads only", "r", true, false, {{VERSION_KEY, VERSION_70000}}},
    };
    int nFile = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case, so that the cases for a new file really start without one.
        const std::string strFile = strprintf("mode%d.dat", ++nFile);
        if (c.fExisting) {
            ASSERT_TRUE(WriteRawRecord(strFile, VERSION_KEY, VERSION_70000));
            DetachWalletFile(strFile);
        }
        {
            CDB db(strFile.c_str(), c.pszMode);
            // An open handle counts as one use of its file. The inner block ends before the count
            // is checked again, so the handle's destructor has to give that use back.
            EXPECT_EQ(bitdb.mapFileUseCount[strFile], 1);
            int nVersion = 0;
            EXPECT_TRUE(db.ReadVersion(nVersion));
            if (c.fWritable) {
                EXPECT_TRUE(db.Write(std::string("probe"), 1));
            }
        }
        EXPECT_EQ(bitdb.mapFileUseCount[strFile], 0);
        EXPECT_EQ(RawRecords(strFile), c.vAfter);
    }
}

TEST_F(DbTest, MissingFileOpenedWithoutCreateThrowsAndRegistersNothing)
{
    try {
        CDB db("missing.dat", "r+");
        ADD_FAILURE() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), strprintf("CDB() : can't open database file missing.dat, error %d", ENOENT));
    }
    // The entry must exist with a count of zero: the failed open gave its use back. count is asked
    // first, because operator[] below would itself insert a zero entry and hide a missing one.
    ASSERT_EQ(bitdb.mapFileUseCount.count("missing.dat"), 1u);
    EXPECT_EQ(bitdb.mapFileUseCount["missing.dat"], 0);
    EXPECT_EQ(bitdb.mapOpenDb["missing.dat"], nullptr);
    EXPECT_FALSE(fs::exists(PathOf("missing.dat")));
}

TEST_F(DbTest, HandleWithoutFileFailsEveryOperation)
{
    {
        CDB db(nullptr, "r+");
        int n = 5;
        // A failed read must leave the output as it was, hence the 5 checked after it.
        EXPECT_FALSE(db.Read(std::string("version"), n));
        EXPECT_EQ(n, 5);
        EXPECT_FALSE(db.Write(std::string("version"), 1));
        EXPECT_FALSE(db.Erase(std::string("version")));
        EXPECT_FALSE(db.Exists(std::string("version")));
        EXPECT_FALSE(db.BeginTxn());
        EXPECT_FALSE(db.CommitTxn());
        EXPECT_FALSE(db.AbortTxn());
        EXPECT_EQ(db.OpenCursor(), nullptr);
        // An explicit Close, with the destructor still to come, has to pass on a handle that never
        // had a file.
        db.Close();
    }
    // Nothing was opened: not even the environment.
    EXPECT_FALSE(bitdb.IsOpen());
    EXPECT_TRUE(bitdb.mapFileUseCount.empty());
}

TEST_F(DbTest, WritingThroughAReadOnlyHandleIsABrokenInvariant)
{
    // The mode "r" does not create a file, so one must exist before the handles below are opened.
    ASSERT_TRUE(WriteRawRecord("wallet.dat", VERSION_KEY, VERSION_80705));
    // The death test runs its block in a child process and matches the text against the child's
    // error output. The abort therefore does not end the test program, and the second block can
    // follow.
    EXPECT_DEATH(
        {
            CDB db("wallet.dat", "r");
            db.Write(std::string("probe"), 1);
        },
        "Write called on database in read-only mode");
    EXPECT_DEATH(
        {
            CDB db("wallet.dat", "r");
            db.Erase(std::string("version"));
        },
        "Erase called on database in read-only mode");
}

TEST_F(DbTest, RecordOperationsReplaceOnlyWhenAskedAndEraseWhatIsAbsent)
{
    enum Op { WRITE, WRITE_NO_REPLACE, ERASE, EXISTS, READ };
    struct Step {
        const char* name;
        Op op;
        const char* pszKey;
        int64 nValue;
        bool fResult;
        // What the key reads afterwards; -1: absent.
        int64 nAfter;
    };
    // The steps build on each other: key "a" is absent, then 10, still 10 after the refused write
    // of 11, then 12, then absent again. Erasing an absent record counts as success, while reading
    // it or asking whether it exists gives false.
    const std::vector<Step> steps = {
        {"read of an absent record", READ, "a", 0, false, -1},
        {"exists of an absent record", EXISTS, "a", 0, false, -1},
        {"erase of an absent record succeeds", ERASE, "a", 0, true, -1},
        {"write without replace of a new record", WRITE_NO_REPLACE, "a", 10, true, 10},
        {"write without replace over it fails and keeps it", WRITE_NO_REPLACE, "a", 11, false, 10},
        {"write with replace over it", WRITE, "a", 12, true, 12},
        {"exists of it", EXISTS, "a", 0, true, 12},
        {"erase of it", ERASE, "a", 0, true, -1},
        {"write with replace of a new record", WRITE, "b", 13, true, 13},
    };
    CDB db("wallet.dat", "cr+");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::string strKey(s.pszKey);
        switch (s.op) {
        case WRITE: EXPECT_EQ(db.Write(strKey, s.nValue), s.fResult); break;
        case WRITE_NO_REPLACE: EXPECT_EQ(db.Write(strKey, s.nValue, false), s.fResult); break;
        case ERASE: EXPECT_EQ(db.Erase(strKey), s.fResult); break;
        case EXISTS: EXPECT_EQ(db.Exists(strKey), s.fResult); break;
        case READ: {
            // A start value that no step writes; whether the key is there is judged by the result
            // of Read.
            int64 n = 99;
            EXPECT_EQ(db.Read(strKey, n), s.fResult);
            break;
        }
        }
        // Starts at -1, the mark for absent. As a failed Read leaves its output alone, one
        // comparison covers both the present and the absent case.
        int64 nRead = -1;
        EXPECT_EQ(db.Read(strKey, nRead), s.nAfter != -1);
        EXPECT_EQ(nRead, s.nAfter);
    }

    // A value too short for the type reads as absent, the output untouched.
    ASSERT_TRUE(db.Write(std::string("short"), (short)7));
    int64 n = 99;
    EXPECT_FALSE(db.Read(std::string("short"), n));
    EXPECT_EQ(n, 99);
    // Bytes after the value are ignored.
    int nShort = 0;
    // 13 was stored as eight bytes, 0d and seven zeros; the int takes the first four, and with the
    // lowest byte first that is still 13.
    EXPECT_TRUE(db.Read(std::string("b"), nShort));
    EXPECT_EQ(nShort, 13);
}

TEST_F(DbTest, CursorWalksTheKeysInByteOrderAndFindsByRange)
{
    CDB db("wallet.dat", "cr+");
    // Written out of order, so that the walk shows the order of the file and not that of the
    // writes.
    for (const char* psz : {"d", "aa", "b", "e", "a"})
        ASSERT_TRUE(db.Write(std::string(psz), std::string(psz) + "!"));

    // Takes the key string out of the stream and so consumes it; call it once for each stream.
    auto KeyOf = [](CDataStream& ss) {
        std::string str;
        ss >> str;
        return str;
    };

    // The length byte comes first: every one-letter key before "aa".
    Dbc* pcursor = db.OpenCursor();
    ASSERT_NE(pcursor, nullptr);
    std::vector<std::string> vKeys;
    while (true) {
        // Deliberately the wrong type and version 0: the checks after the read show that
        // ReadAtCursor itself sets the streams to the disk type.
        CDataStream ssKey(STREAM_NETWORK, 0), ssValue(STREAM_NETWORK, 0);
        int ret = db.ReadAtCursor(pcursor, ssKey, ssValue);
        if (ret == DB_NOTFOUND)
            break;
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(ssKey.GetType(), STREAM_DISK);
        EXPECT_EQ(ssValue.GetType(), STREAM_DISK);
        const std::string strKey = KeyOf(ssKey);
        vKeys.push_back(strKey);
        // The value of "version" is an integer and not a string, so it must not be decoded like
        // the others.
        if (strKey == "version")
            continue;
        std::string strValue;
        ssValue >> strValue;
        EXPECT_EQ(strValue, strKey + "!");
    }
    // A cursor has to be closed before the database it walks, so this cannot be left to the end of
    // the test.
    pcursor->close();
    // In bytes the keys run 01 61, 01 62, 01 64, 01 65, 02 61 61 and 07 for "version": ordered by
    // length first, then by letters.
    EXPECT_EQ(vKeys, (std::vector<std::string>{"a", "b", "d", "e", "aa", "version"}));

    struct Case {
        const char* name;
        unsigned int fFlags;
        std::string strKey;
        std::string strValue;
        int nResult;
        std::string strFound;
    };
    // A range search stops at the first key not below the one given: "c", 01 63, finds "d", 01 64.
    // To get past the last key the text must be longer than "version", hence eight letters with
    // length byte 08; a single "z", 01 7a, would still find "aa".
    const std::vector<Case> cases = {
        {"range from a present key", DB_SET_RANGE, "b", "", 0, "b"},
        {"range from between keys", DB_SET_RANGE, "c", "", 0, "d"},
        {"range from past the last key", DB_SET_RANGE, "zzzzzzzz", "", DB_NOTFOUND, ""},
        {"exact key present", DB_SET, "e", "", 0, "e"},
        {"exact key absent", DB_SET, "c", "", DB_NOTFOUND, ""},
        {"key and value present", DB_GET_BOTH, "a", "a!", 0, "a"},
        {"key present, value not", DB_GET_BOTH, "a", "b!", DB_NOTFOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dbc* pc = db.OpenCursor();
        ASSERT_NE(pc, nullptr);
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER), ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssKey << c.strKey;
        // The value stream is an input only for the search by key and value; the other searches
        // just fill it.
        if (c.fFlags == DB_GET_BOTH)
            ssValue << c.strValue;
        EXPECT_EQ(db.ReadAtCursor(pc, ssKey, ssValue, c.fFlags), c.nResult);
        if (c.nResult == 0) {
            EXPECT_EQ(KeyOf(ssKey), c.strFound);
            std::string strValue;
            ssValue >> strValue;
            // The value has to belong to the key that was found, which for a range search may not
            // be the key asked for.
            EXPECT_EQ(strValue, c.strFound + "!");
        }
        pc->close();
    }
}

TEST_F(DbTest, TransactionGroupsWritesUntilCommitAndDiesWithItsHandle)
{
    {
        CDB db("wallet.dat", "cr+");
        // Without an open transaction there is nothing to end, and both calls report failure.
        EXPECT_FALSE(db.CommitTxn());
        EXPECT_FALSE(db.AbortTxn());

        ASSERT_TRUE(db.BeginTxn());
        // Transactions do not nest: a second begin fails and leaves the first one open, as the
        // writes after it show.
        EXPECT_FALSE(db.BeginTxn());
        EXPECT_TRUE(db.Write(std::string("aborted"), 1));
        // The handle sees its own uncommitted record, because its reads go through the same
        // transaction as its writes.
        EXPECT_TRUE(db.Exists(std::string("aborted")));
        EXPECT_TRUE(db.AbortTxn());
        EXPECT_FALSE(db.Exists(std::string("aborted")));

        ASSERT_TRUE(db.BeginTxn());
        EXPECT_TRUE(db.Write(std::string("committed"), 2));
        // Erasing the version inside the transaction shows that erasures are committed together
        // with writes. It also leaves a single record for the final check.
        EXPECT_TRUE(db.Erase(std::string("version")));
        EXPECT_TRUE(db.CommitTxn());

        // This transaction is still open when the block ends, so closing the handle has to undo
        // both writes.
        ASSERT_TRUE(db.BeginTxn());
        EXPECT_TRUE(db.Write(std::string("lost1"), 3));
        EXPECT_TRUE(db.Write(std::string("lost2"), 4));
    }
    // Length byte 09 and "committed". Neither the aborted nor the lost records are there, and the
    // erased version has not come back.
    EXPECT_EQ(KeysOf(RawRecords("wallet.dat")), std::vector<std::string>{"09636f6d6d6974746564"});
}

TEST_F(DbTest, ClosingAWritableHandleCheckpointsAndAReadOnlyOneDoesNot)
{
    { CDB db("wallet.dat", "cr+"); }
    // A later checkpoint lies further on in the log, so comparing the position tells whether one
    // was taken. This one follows the creation of the file, whose handle is already closed.
    const std::pair<u_int32_t, u_int32_t> lsnStart = LastCheckpoint();
    {
        // The writer stays open while the reader opens and closes, so a checkpoint seen inside
        // this block could only come from the reader. The one seen after the block comes from the
        // writer's own close.
        CDB dbWrite("wallet.dat", "r+");
        ASSERT_TRUE(dbWrite.Write(std::string("a"), 1));
        { CDB dbRead("wallet.dat", "r"); }
        // The log has grown, but by far less than "-dblogsize", and the
        // last checkpoint is less than a minute old.
        EXPECT_EQ(LastCheckpoint(), lsnStart);
    }
    const std::pair<u_int32_t, u_int32_t> lsnWritten = LastCheckpoint();
    EXPECT_NE(lsnWritten, lsnStart);
}

// A flush for shutdown detaches files with a use count of zero and closes the environment only
// when none is left in use. Called while wallet.dat is open it does the first part only; called
// again after the handle is gone it completes the rest.
TEST_F(DbTest, ShutdownFlushLeavesTheEnvironmentOpenWhileAFileIsInUse)
{
    const fs::path pathLogDir = PathOf("database");
    DebugLogTail log;
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("before"), 1));
        { CDB dbIdle("idle.dat", "cr+"); }

        bitdb.Flush(true);
        EXPECT_TRUE(bitdb.IsOpen());
        EXPECT_TRUE(fs::is_directory(pathLogDir));
        EXPECT_NE(bitdb.mapOpenDb["wallet.dat"], nullptr);
        // The idle file was detached all the same.
        EXPECT_EQ(bitdb.mapFileUseCount.count("idle.dat"), 0u);
        // The handle must go on working after the flush, and this record must be in the file at
        // the end.
        EXPECT_TRUE(db.Write(std::string("after"), 2));
    }
    const std::string strLog = log.Read();
    EXPECT_NE(strLog.find("Flush(true)\n"), std::string::npos);
    // The idle file passes through each stage, from its count to being closed; for wallet.dat only
    // the count of 1 is expected.
    for (const char* pszLine : {"idle.dat refcount=0\n", "idle.dat checkpoint\n", "idle.dat detach\n",
                                "idle.dat closed\n", "wallet.dat refcount=1\n", "DBFlush(true) ended "}) {
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine;
    }

    // With no file in use any more, the same call closes the environment and removes its log
    // directory.
    bitdb.Flush(true);
    EXPECT_FALSE(bitdb.IsOpen());
    EXPECT_FALSE(fs::exists(pathLogDir));
    EXPECT_TRUE(bitdb.mapFileUseCount.empty());

    // The file alone holds everything; the next handle opens a fresh
    // environment on it.
    EXPECT_EQ(KeysOf(RawRecords("wallet.dat")),
              (std::vector<std::string>{"056166746572", "066265666f7265", VERSION_KEY}));
    // Reading the records has opened the environment again, so the next flush has something to
    // close.
    EXPECT_TRUE(bitdb.IsOpen());

    DebugLogTail logClosed;
    bitdb.Flush(true);
    // The call before it closed the environment; this one finds none and only logs that.
    bitdb.Flush(false);
    EXPECT_NE(logClosed.Read().find("Flush(false) db not started\n"), std::string::npos);
}

TEST_F(DbTest, RecordsOfAProcessThatDiedWithItsHandleOpenSurviveRecovery)
{
    // Berkeley DB handles cannot be carried across a fork, so the environment must not be open
    // yet: the child opens its own, and the parent opens one only after the child has ended.
    ASSERT_FALSE(bitdb.IsOpen());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // No handle is closed, nothing is checkpointed or flushed.
        CDB db("wallet.dat", "cr+");
        bool fOk = db.Write(std::string("a"), 1) && db.Write(std::string("b"), 2);
        // _exit runs no destructors and no exit handlers, which is what leaves the handle open.
        // The status carries the result of the writes, since a failed expectation in the child
        // would not reach the parent.
        _exit(fOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Opening the environment in the parent runs the recovery, which has to bring back both
    // records and the version from the log the child left.
    EXPECT_EQ(RawRecords("wallet.dat"),
              (std::vector<RawRecord>{{"0161", "01000000"}, {"0162", "02000000"}, {VERSION_KEY, VERSION_80705}}));
}

TEST_F(DbTest, FailedOpenLeavesAHandleThatOpensOnTheNextTry)
{
    // A log that recovery cannot read.
    fs::create_directories(PathOf("database"));
    {
        // The name of the environment's first log file. Its 4096 bytes of 0xa5 form no valid log
        // header, so recovery fails on it.
        std::ofstream file(PathOf("database/log.0000000001").string(), std::ios::binary);
        file << std::string(4096, '\xa5');
    }
    DebugLogTail log;
    {
        // Covers the failing call alone, so that leaks from the rest of the test are still
        // reported.
        LibraryLeakPause pause;
        EXPECT_FALSE(bitdb.Open(pathDataDir));
    }
    EXPECT_FALSE(bitdb.IsOpen());
    EXPECT_NE(log.Read().find("ERROR: CDB() : error "), std::string::npos);

    // As the start-up does: move the log aside and try again.
    fs::rename(PathOf("database"), PathOf("database.bak"));
    // The same bitdb object is opened again: the failed attempt must not have left it in a
    // half-open state.
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.Write(std::string("a"), 1));
    }
    // The record "a" and the version written on creation.
    EXPECT_EQ(RawRecords("wallet.dat").size(), 2u);
}

TEST_F(DbTest, MockEnvironmentRefusesASecondStart)
{
    bitdb.MakeMock();
    EXPECT_TRUE(bitdb.IsMock());
    try {
        // The second start throws, and the environment already running has to stay usable, as the
        // handle opened below shows.
        bitdb.MakeMock();
        ADD_FAILURE() << "started twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "CDBEnv::MakeMock(): already initialized");
    }
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.Write(std::string("a"), 1));
    }
    EXPECT_EQ(RawRecords("wallet.dat").size(), 2u);
    // Nothing of it reached the data directory.
    EXPECT_FALSE(fs::exists(PathOf("wallet.dat")));
    EXPECT_FALSE(fs::exists(PathOf("database")));
}

//
// Rewrite
//

namespace {

// "pool" with its length byte: the prefix the load passes.
const char* const POOL_PREFIX = "\x04pool";

// Fails every rename whose source is strFailFrom while it lives.
class FailingRename
{
public:
    // Puts Rename in place of the function behind pfnDbRename until the destructor restores
    // DbRename. The name to fail is shared by all objects of the class, so use one at a time.
    explicit FailingRename(const std::string& strFrom)
    {
        strFailFrom = strFrom;
        pfnDbRename = Rename;
    }
    ~FailingRename() { pfnDbRename = DbRename; }

private:
    // Static, because Rename is installed as a plain function and has no object to read the name
    // from.
    static std::string strFailFrom;
    static int Rename(DbEnv* penv, const std::string& strFrom, const std::string& strTo)
    {
        // Only renames from this source fail; the others are really carried out, so the code under
        // test can still undo an earlier step.
        if (strFrom == strFailFrom)
            return EIO;
        return DbRename(penv, strFrom, strTo);
    }
};
std::string FailingRename::strFailFrom;

} // namespace

class DbRewriteTest : public DbTest
{
protected:
    // A wallet of an older client: version 70000, 100 key-pool records and
    // records of other kinds around them in key order.
    void SetUp() override
    {
        DbTest::SetUp();
        // Written as a raw record, since this version has to differ from the 80705 that a newly
        // created file gets.
        ASSERT_TRUE(WriteRawRecord("wallet.dat", VERSION_KEY, VERSION_70000));
        // "acc", "key" and "name" sort before "pool", "setting" after it.
        ASSERT_TRUE(WriteRawRecord("wallet.dat", "03616363" "03626f62", "413b0100" "00"));
        ASSERT_TRUE(WriteRawRecord("wallet.dat", "036b6579" "0102", "0430020101"));
        ASSERT_TRUE(WriteRawRecord("wallet.dat", "046e616d65" "03616263", "03426f62"));
        // The pool index is an eight-byte integer, lowest byte first: two hex digits for i and
        // seven zero bytes. 100 is 0x64, so one byte is enough for it.
        for (int i = 1; i <= 100; i++)
            ASSERT_TRUE(WriteRawRecord("wallet.dat", "04706f6f6c" + strprintf("%02x", i) + "00000000000000",
                                       "413b0100" "004e725300000000" "00"));
        ASSERT_TRUE(WriteRawRecord("wallet.dat", "0773657474696e67" "0161", "01"));
        // Read back from the file, so the list is in key order, which the later comparisons of
        // whole lists rely on.
        vBefore = RawRecords("wallet.dat");
        // 100 pool records, the version, and "acc", "key", "name" and "setting": 105.
        ASSERT_EQ(vBefore.size(), 105u);
    }

    std::vector<RawRecord> vBefore;

    // The records before, without the pool when fSkipPool, with "version"
    // at 80705.
    std::vector<RawRecord> Rewritten(bool fSkipPool) const
    {
        std::vector<RawRecord> v;
        for (const RawRecord& record : vBefore) {
            // Ten hex digits are five bytes, the length 04 and "pool": the same bytes as
            // POOL_PREFIX.
            if (fSkipPool && record.first.compare(0, 10, "04706f6f6c") == 0)
                continue;
            // The version is exchanged in place, so the list keeps its key order.
            v.push_back(record.first == VERSION_KEY ? RawRecord(VERSION_KEY, VERSION_80705) : record);
        }
        return v;
    }

    // Rewriting works through a copy and an original moved aside; neither may remain, whether it
    // succeeded or failed.
    void ExpectNoLeftovers()
    {
        EXPECT_FALSE(fs::exists(PathOf("wallet.dat.rewrite")));
        EXPECT_FALSE(fs::exists(PathOf("wallet.dat.old")));
    }
};

TEST_F(DbRewriteTest, PoolPrefixDropsEveryPoolRecordAndKeepsTheRestByteForByte)
{
    ASSERT_TRUE(CDB::Rewrite("wallet.dat", POOL_PREFIX));
    const std::vector<RawRecord> vAfter = RawRecords("wallet.dat");
    EXPECT_EQ(vAfter, Rewritten(true));
    // The 105 records less the 100 of the pool.
    EXPECT_EQ(vAfter.size(), 5u);
    ExpectNoLeftovers();

    // Without a prefix no record is dropped, and a file already at 80705 has to come out the same.
    ASSERT_TRUE(CDB::Rewrite("wallet.dat"));
    EXPECT_EQ(RawRecords("wallet.dat"), vAfter);
    ExpectNoLeftovers();
}

TEST_F(DbRewriteTest, RewrittenFileIsSoundForTheLibrarysOwnTools)
{
    ASSERT_TRUE(CDB::Rewrite("wallet.dat", POOL_PREFIX));
    // The tools read the file by itself, so the environment is closed first and what it still
    // holds reaches the disk.
    ShutWalletEnv();
    const std::string strPath = PathOf("wallet.dat").string();

    // The verify tool ends with status 0 only for a sound file; it has to be installed where the
    // shell finds it.
    EXPECT_EQ(std::system(("db5.3_verify -q '" + strPath + "'").c_str()), 0);

    EXPECT_EQ(DumpedRecords(strPath), Rewritten(true));
}

TEST_F(DbRewriteTest, LeftoversOfAnInterruptedRewriteDoNotBlockTheNext)
{
    struct Case {
        const char* name;
        std::string strLeftover;
    };
    const std::vector<Case> cases = {
        {"a copy holding a record of the file", "wallet.dat.rewrite"},
        {"an original moved aside", "wallet.dat.old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name record collides with the file's; the other is its own.
        ASSERT_TRUE(WriteRawRecord(c.strLeftover, "046e616d65" "03616263", "055374616c65"));
        // This key exists in wallet.dat with another value. Were the old copy reused rather than
        // replaced, the new record would collide with it and the "xxx" one would stay in the
        // result.
        ASSERT_TRUE(WriteRawRecord(c.strLeftover, "046e616d65" "03787878", "055374616c65"));
        DetachWalletFile(c.strLeftover);

        EXPECT_TRUE(CDB::Rewrite("wallet.dat"));
        // The full list, pool included, as no prefix was given. It also proves that neither of the
        // leftover's records slipped in.
        EXPECT_EQ(RawRecords("wallet.dat"), Rewritten(false));
        ExpectNoLeftovers();
    }
}

TEST_F(DbRewriteTest, FailedRenameLeavesTheFileWithEveryRecord)
{
    struct Case {
        const char* name;
        std::string strFailFrom;
    };
    // The rewrite first moves the original aside, then moves the copy to its name. When the second
    // step fails the original already has another name and has to be moved back, which works here
    // because only the copy's rename is made to fail.
    const std::vector<Case> cases = {
        {"moving the original aside fails", "wallet.dat"},
        {"moving the copy into place fails", "wallet.dat.rewrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogTail log;
        {
            FailingRename failing(c.strFailFrom);
            EXPECT_FALSE(CDB::Rewrite("wallet.dat", POOL_PREFIX));
        }
        EXPECT_NE(log.Read().find("Rewriting of wallet.dat.rewrite FAILED!\n"), std::string::npos);
        // The old list in full, with version 70000 and the pool: a failed rewrite must not leave a
        // partly converted file.
        EXPECT_EQ(RawRecords("wallet.dat"), vBefore);
        ExpectNoLeftovers();
    }
}

TEST_F(DbRewriteTest, WaitsForTheOtherHandlesOnTheFile)
{
    DebugLogTail log;
    // The main thread polls this flag while the rewrite may be running, so it is atomic. fResult
    // is a plain bool: it is written before the flag is set and read only after the join.
    std::atomic<bool> fDone(false);
    bool fResult = false;
    // Declared outside the block, because the thread has to outlive the handle it waits for.
    std::thread thread;
    {
        CDB db("wallet.dat", "r+");
        thread = std::thread([&]() {
            fResult = CDB::Rewrite("wallet.dat", POOL_PREFIX);
            fDone = true;
        });
        // However long it is given, the rewrite does not start while the
        // handle lives, and the handle keeps working.
        SleepMillis(300);
        EXPECT_FALSE(fDone);
        // The first log line of a rewrite must still be missing, so it is not just unfinished but
        // has not begun.
        EXPECT_EQ(log.Read().find("Rewriting wallet.dat...\n"), std::string::npos);
        EXPECT_TRUE(db.Exists(std::string("version")));
    }
    // Closing the handle at the end of the block is what lets the rewrite go on.
    EXPECT_TRUE(WaitFor([&]() { return fDone.load(); }));
    thread.join();
    EXPECT_TRUE(fResult);
    EXPECT_EQ(RawRecords("wallet.dat"), Rewritten(true));
}

TEST_F(DbRewriteTest, MissingFileThrowsAndTouchesNothing)
{
    EXPECT_THROW(CDB::Rewrite("other.dat", POOL_PREFIX), std::runtime_error);
    // The missing source must be noticed before a copy is created for it.
    EXPECT_FALSE(fs::exists(PathOf("other.dat.rewrite")));
    EXPECT_EQ(RawRecords("wallet.dat"), vBefore);
}

//
// Verify and salvage
//

TEST(DbSalvageDumpTest, RecordsAreTheLinePairsBetweenTheHeaderAndTheDataEnd)
{
    struct Case {
        const char* name;
        std::string strDump;
        std::vector<RawRecord> vRecords;
    };
    // After HEADER=END each line is a space and hex digits, keys and values in turn, up to
    // DATA=END. A key is kept only together with its value line, so a dump cut off after a key
    // loses that one record, while an empty value line still makes a record.
    const std::vector<Case> cases = {
        {"a dump of two records",
         "VERSION=3\nformat=bytevalue\ndatabase=main\ntype=btree\nHEADER=END\n 0776657273696f6e\n 413b0100\n"
         " 0161\n 01000000\nDATA=END\n",
         {{"0776657273696f6e", "413b0100"}, {"0161", "01000000"}}},
        {"no header end: no records", "VERSION=3\n 0161\n 01000000\nDATA=END\n", {}},
        {"nothing after the data end is read",
         "HEADER=END\n 0161\n 01000000\nDATA=END\n 0162\n 02000000\n",
         {{"0161", "01000000"}}},
        {"the data end is never a record, nor a value", "HEADER=END\n 0161\nDATA=END\n", {}},
        {"a key without its value line", "HEADER=END\n 0161\n 01000000\n 0162", {{"0161", "01000000"}}},
        {"an empty value", "HEADER=END\n 0161\n \nDATA=END\n", {{"0161", ""}}},
        {"an empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CDBEnv::KeyValPair> vPairs;
        // The parser works on text alone, so these cases need neither an environment nor a file.
        CDBEnv::ParseSalvageDump(SecureText(c.strDump.begin(), c.strDump.end()), vPairs);
        std::vector<RawRecord> vRecords;
        for (const CDBEnv::KeyValPair& pair : vPairs)
            vRecords.push_back(RawRecord(BytesHex(pair.first), BytesHex(pair.second)));
        EXPECT_EQ(vRecords, c.vRecords);
    }
}

TEST(DbSalvageDumpTest, SalvagedTextAndRecordsLiveInWipedLockedMemory)
{
    // Checks the types themselves, so a change to an ordinary container would show here. The inner
    // parentheses keep the comma of the template arguments from splitting the macro's argument.
    EXPECT_TRUE((std::is_same<CDBEnv::KeyValPair::first_type, SecureBytes>::value));
    EXPECT_TRUE((std::is_same<CDBEnv::KeyValPair::second_type, SecureBytes>::value));
    EXPECT_TRUE((std::is_same<SecureText::allocator_type, secure_allocator<char> >::value));
}

class DbVerifyTest : public DbTest
{
protected:
    // Records enough for several leaf pages; each key is found by its
    // address text on the page that holds it.
    static std::string Address(int i) { return strprintf("addr-%04d", i); }
    // Four digits keep the addresses equally long, so none is part of another and their byte order
    // is that of the numbers. Record i is therefore vRecords[i], with "version" after them at
    // index 300.
    static const int N_RECORDS = 300;

    std::vector<RawRecord> vRecords;

    void SetUp() override
    {
        DbTest::SetUp();
        {
            CDB db("wallet.dat", "cr+");
            for (int i = 0; i < N_RECORDS; i++)
                ASSERT_TRUE(db.Write(std::make_pair(std::string("name"), Address(i)),
                                     strprintf("label %04d of some length to fill the pages", i)));
        }
        vRecords = RawRecords("wallet.dat");
        ASSERT_EQ(vRecords.size(), (size_t)N_RECORDS + 1);
        // Shutting the environment brings the whole file to disk; it is opened again because
        // Verify and Salvage work through it.
        ShutWalletEnv();
        ASSERT_TRUE(bitdb.Open(pathDataDir));
    }

    std::string FileBytes()
    {
        // Reads the file past the environment, so shut that first: pages it still caches would be
        // missing here.
        std::ifstream file(PathOf("wallet.dat").string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    void WriteFileBytes(const std::string& strFile)
    {
        std::ofstream file(PathOf("wallet.dat").string(), std::ios::binary | std::ios::trunc);
        file << strFile;
    }

    // The page size sits at offset 20 of the first page, the page type at
    // offset 25 of every page; 5 is a B-tree leaf. The page size, and the
    // leaf in the middle of the file.
    static std::pair<size_t, size_t> MiddleLeaf(const std::string& strFile)
    {
        // Copied out rather than read through a cast pointer, and in the byte order of this
        // machine, on which the file was made.
        uint32_t nPageSize = 0;
        std::memcpy(&nPageSize, strFile.data() + 20, 4);
        EXPECT_GE(nPageSize, 512u);
        std::vector<size_t> vLeaves;
        // Page 0 is the meta page and no leaf, so the search starts at 1. Only pages that lie
        // wholly within the file are looked at.
        for (size_t nPage = 1; (nPage + 1) * nPageSize <= strFile.size(); nPage++) {
            if (strFile[nPage * nPageSize + 25] == 5)
                vLeaves.push_back(nPage);
        }
        EXPECT_GE(vLeaves.size(), 4u);
        // With four leaves this takes the one at index 2. If none was found the test has already
        // failed above, and page 1 just keeps the index valid.
        return std::make_pair(nPageSize, vLeaves.empty() ? 1 : vLeaves[vLeaves.size() / 2]);
    }

    // Overwrites the entries of one leaf page in the middle of the file (the environment
    // is shut meanwhile, so that no cached page survives) and returns the
    // records that lay on it.
    std::set<RawRecord> DamageALeafPage()
    {
        ShutWalletEnv();
        std::string strFile = FileBytes();
        size_t nPageSize, nDamaged;
        std::tie(nPageSize, nDamaged) = MiddleLeaf(strFile);
        const std::string strPage = strFile.substr(nDamaged * nPageSize, nPageSize);

        std::set<RawRecord> setLost;
        // A record counts as lost when its address occurs in the page's bytes. A page can also
        // hold remains of records that a split moved elsewhere, so the set may name too many; the
        // test only asks for the records outside it.
        for (int i = 0; i < N_RECORDS; i++) {
            if (strPage.find(Address(i)) != std::string::npos)
                setLost.insert(vRecords[i]);
        }
        EXPECT_FALSE(setLost.empty());

        // The header stays: the page still reads as a leaf whose entries
        // point nowhere.
        strFile.replace(nDamaged * nPageSize + 26, nPageSize - 26, std::string(nPageSize - 26, '\xa5'));
        WriteFileBytes(strFile);
        EXPECT_TRUE(bitdb.Open(pathDataDir));
        return setLost;
    }

    static std::vector<RawRecord> HexOf(const std::vector<CDBEnv::KeyValPair>& vPairs)
    {
        std::vector<RawRecord> v;
        for (const CDBEnv::KeyValPair& pair : vPairs)
            v.push_back(RawRecord(BytesHex(pair.first), BytesHex(pair.second)));
        return v;
    }
};

namespace {

// What the recovery callback was called with, and what it answers.
struct RecoverCall {
    int nCalls = 0;
    CDBEnv* penv = nullptr;
    std::string strFile;
    bool fAnswer = false;
};
// RecordingRecover is a free function and has nowhere else to keep what it saw. Assign a fresh
// RecoverCall before each Verify, or the counts add up.
RecoverCall recoverCall;

bool RecordingRecover(CDBEnv& env, const std::string& strFile)
{
    recoverCall.nCalls++;
    recoverCall.penv = &env;
    recoverCall.strFile = strFile;
    return recoverCall.fAnswer;
}

} // namespace

TEST_F(DbVerifyTest, SoundFileVerifiesCleanAndSalvagesWhole)
{
    recoverCall = RecoverCall();
    EXPECT_EQ(bitdb.Verify("wallet.dat", RecordingRecover), CDBEnv::VERIFY_CLEAN);
    // The callback is for damaged files alone; a sound one must not trigger a recovery.
    EXPECT_EQ(recoverCall.nCalls, 0);

    {
        SCOPED_TRACE("plain");
        std::vector<CDBEnv::KeyValPair> vPairs;
        EXPECT_TRUE(bitdb.Salvage("wallet.dat", false, vPairs));
        // In page order, which is not quite the key order.
        std::vector<RawRecord> vSalvaged = HexOf(vPairs);
        // Sorting the hex text gives the byte order of the keys, which is the order of vRecords.
        std::sort(vSalvaged.begin(), vSalvaged.end());
        EXPECT_EQ(vSalvaged, vRecords);
    }
    {
        SCOPED_TRACE("aggressive");
        // Every item found on any page, so also the copies that page
        // splits left behind: the same records, some more than once.
        std::vector<CDBEnv::KeyValPair> vPairs;
        EXPECT_TRUE(bitdb.Salvage("wallet.dat", true, vPairs));
        const std::vector<RawRecord> vSalvaged = HexOf(vPairs);
        EXPECT_EQ(std::set<RawRecord>(vSalvaged.begin(), vSalvaged.end()),
                  std::set<RawRecord>(vRecords.begin(), vRecords.end()));
    }
}

TEST_F(DbVerifyTest, DamagedFileFollowsTheCallbackAndSalvagesTheIntactPages)
{
    // Damaged once for all the cases: the recording callback repairs nothing, so the file is in
    // the same state for each of them.
    const std::set<RawRecord> setLost = DamageALeafPage();

    struct Case {
        const char* name;
        CDBEnv::RecoverFunc recoverFunc;
        bool fAnswer;
        CDBEnv::VerifyResult result;
    };
    // For a damaged file the result is the callback's answer: true means recovered, false or no
    // callback at all means unrecoverable.
    const std::vector<Case> cases = {
        {"without a callback", nullptr, false, CDBEnv::VERIFY_UNRECOVERABLE},
        {"a callback that recovers", RecordingRecover, true, CDBEnv::VERIFY_RECOVERED},
        {"a callback that fails", RecordingRecover, false, CDBEnv::VERIFY_UNRECOVERABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recoverCall = RecoverCall();
        recoverCall.fAnswer = c.fAnswer;
        EXPECT_EQ(bitdb.Verify("wallet.dat", c.recoverFunc), c.result);
        EXPECT_EQ(recoverCall.nCalls, c.recoverFunc ? 1 : 0);
        if (c.recoverFunc) {
            EXPECT_EQ(recoverCall.penv, &bitdb);
            EXPECT_EQ(recoverCall.strFile, "wallet.dat");
        }
    }

    {
        SCOPED_TRACE("plain salvage");
        DebugLogTail log;
        std::vector<CDBEnv::KeyValPair> vPairs;
        EXPECT_FALSE(bitdb.Salvage("wallet.dat", false, vPairs));
        // Without the aggressive mode a single bad page voids the whole salvage, so not even
        // records from intact pages are returned.
        EXPECT_TRUE(vPairs.empty());
        const std::string strLog = log.Read();
        EXPECT_NE(strLog.find("Error: Salvage found errors, all data may not be recoverable.\n"), std::string::npos);
        EXPECT_NE(strLog.find("Error: Rerun with aggressive mode to ignore errors and continue.\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("aggressive salvage");
        DebugLogTail log;
        std::vector<CDBEnv::KeyValPair> vPairs;
        // False here does not mean empty: the damage is reported and the records found are handed
        // over all the same.
        EXPECT_FALSE(bitdb.Salvage("wallet.dat", true, vPairs));
        const std::string strLog = log.Read();
        EXPECT_NE(strLog.find("Error: Salvage found errors, all data may not be recoverable.\n"), std::string::npos);
        EXPECT_EQ(strLog.find("Rerun with aggressive mode"), std::string::npos);

        const std::vector<RawRecord> vSalvaged = HexOf(vPairs);
        const std::set<RawRecord> setSalvaged(vSalvaged.begin(), vSalvaged.end());
        for (const RawRecord& record : vRecords) {
            // Records of the damaged page may turn up or not; only those from the other pages have
            // to be there.
            if (!setLost.count(record)) {
                EXPECT_EQ(setSalvaged.count(record), 1u) << "lost " << record.first;
            }
        }
    }
}

// Pages that claim another access method or a partitioned database make
// Berkeley DB's verifier free memory twice, divide by zero or allocate
// gigabytes: such a file never reaches it, and stays as it is. A file that
// is only damaged still goes to the library.
TEST_F(DbVerifyTest, FileThatWouldCrashTheLibraryIsRefusedUntouched)
{
    // The environment is closed while the file is read, and again before each case replaces it, so
    // that no cached page mixes with the new bytes.
    ShutWalletEnv();
    const std::string strSound = FileBytes();
    size_t nPageSize, nLeaf;
    std::tie(nPageSize, nLeaf) = MiddleLeaf(strSound);
    const size_t TYPE_AT = 25;
    const size_t HEAP_PAGE = 15;

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool fRefused;
    };
    // Each damage sets just the bytes that matter for it, at offsets taken from the sound file.
    // The last case is the counterpart: its page type is wrong too, but the file must still be
    // passed on to the library.
    const std::vector<Case> cases = {
        {"a leaf that claims to be a heap page", [&](std::string& str) { str[nLeaf * nPageSize + TYPE_AT] = HEAP_PAGE; },
         true},
        {"a heap page where the page size must be guessed",
         [&](std::string& str) {
             // Clears the start of the meta page, the page size at offset 20 included. The heap
             // page set next still has to be found without it.
             str.replace(0, 512, std::string(512, '\0'));
             str[nLeaf * nPageSize + TYPE_AT] = HEAP_PAGE;
         },
         true},
        {"a meta page that claims partitions", [&](std::string& str) { str[26] |= 0x04; }, true},
        {"a first page with the queue's magic number",
         [&](std::string& str) {
             const uint32_t nMagic = DB_QAMMAGIC;
             std::memcpy(&str[12], &nMagic, 4);
         },
         true},
        {"a leaf of a type no database has", [&](std::string& str) { str[nLeaf * nPageSize + TYPE_AT] = 20; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShutWalletEnv();
        std::string strDamaged = strSound;
        // Applied to a fresh copy of the sound bytes, so the damages do not pile up.
        c.damage(strDamaged);
        WriteFileBytes(strDamaged);
        ASSERT_TRUE(bitdb.Open(pathDataDir));

        DebugLogTail log;
        recoverCall = RecoverCall();
        EXPECT_EQ(bitdb.Verify("wallet.dat", RecordingRecover), CDBEnv::VERIFY_UNRECOVERABLE);
        // The result above is the same for refused and merely damaged files, as the callback
        // answers false. The call count tells them apart: a refused file does not even get to the
        // callback.
        EXPECT_EQ(recoverCall.nCalls, c.fRefused ? 0 : 1);
        std::vector<CDBEnv::KeyValPair> vPlain, vAggressive;
        EXPECT_FALSE(bitdb.Salvage("wallet.dat", false, vPlain));
        EXPECT_FALSE(bitdb.Salvage("wallet.dat", true, vAggressive));
        EXPECT_TRUE(vPlain.empty());
        const bool fLogged =
            log.Read().find("wallet.dat is not a wallet file the database library can read safely: ") != std::string::npos;
        EXPECT_EQ(fLogged, c.fRefused);
        // A file that is only damaged may yield records to the aggressive salvage, so the checks
        // below do not apply to it.
        if (!c.fRefused)
            continue;
        EXPECT_TRUE(vAggressive.empty());
        // The keys-only recovery sets nothing aside either.
        EXPECT_FALSE(CWalletDB::Recover(bitdb, "wallet.dat", true));
        // Closed before comparing, so that a change still waiting in the environment would reach
        // the file and be seen.
        ShutWalletEnv();
        EXPECT_EQ(FileBytes(), strDamaged);
        // A recovery that had begun would have left a copy ending in ".bak" in the data directory.
        for (fs::directory_iterator it(pathDataDir); it != fs::directory_iterator(); ++it)
            EXPECT_NE(it->path().extension().string(), ".bak") << it->path();
    }
}
