// The wallet's Berkeley DB environment and the short-lived handle through
// which every part of the node touches a wallet file.
//
// One environment, bitdb, rooted in the data directory: its log in
// "database", its error text in "db.log". It keeps one open Db per file
// (mapOpenDb, owned by the environment) and the number of live CDB handles
// per file (mapFileUseCount). cs_db guards both maps and the opening and
// shutting of the environment; it comes after cs_wallet when both are held.
// Reads and writes on an open handle take no lock of ours: the Db handles
// are free-threaded and Berkeley DB's own locks keep them consistent.
//
// Every key and value is a CDataStream of STREAM_DISK at
// CLIENT_VERSION_NUMBER. Keys and values may hold private keys: the bytes
// handed to and received from Berkeley DB are wiped before release.
#ifndef QUILLMARK_WALLET_DB_H
#define QUILLMARK_WALLET_DB_H

#include "support/allocators.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/version.h"

#include <boost/filesystem/path.hpp>

#include <db_cxx.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The wallet files this code writes are Berkeley DB 5.3 files; another
// library version would write another format.
static_assert(DB_VERSION_MAJOR == 5 && DB_VERSION_MINOR == 3, "the wallet needs Berkeley DB 5.3");

// Changes of the wallet file: record writers add one before they write, the
// flush thread compares values. Writers run on many threads.
extern std::atomic<unsigned int> nWalletDBUpdated;

// Zeroes the bytes a record buffer points at, once Berkeley DB is done with
// them.
inline void WipeDbt(Dbt& dat)
{
    if (dat.get_data() != nullptr && dat.get_size() > 0)
        std::memset(dat.get_data(), 0, dat.get_size());
}

// A text in page-locked memory that is wiped on release: the salvage dump,
// which holds every private key of a plain wallet.
typedef SecureStringBase SecureText;

class CDBEnv
{
private:
    bool fEnvOpen;
    bool fMemoryOnly;
    std::string strEnvPath;
    // The error stream handed to the environment; closed with it.
    FILE* fileErr;

    // Closes the handle (the only call Berkeley DB allows on a handle whose
    // open failed) and puts an unopened one in its place; the result of
    // the close.
    int ResetHandle();

public:
    mutable CRecursiveMutex cs_db;
    // Owned; never null. Replaced by a fresh handle whenever the
    // environment is shut, so that it can be opened again.
    DbEnv* dbenv;
    std::map<std::string, int> mapFileUseCount;
    // Owned by the environment; CDB handles borrow these. Null: not open.
    std::map<std::string, Db*> mapOpenDb;

    enum VerifyResult {
        VERIFY_CLEAN = 0,
        VERIFY_RECOVERED = 1,
        VERIFY_UNRECOVERABLE = 2,
    };

    // A salvaged record. Both sides may be key material.
    typedef std::pair<SecureBytes, SecureBytes> KeyValPair;

    // Called by Verify on a damaged file: true when it put the file right.
    typedef bool (*RecoverFunc)(CDBEnv& env, const std::string& strFile);

    CDBEnv();
    ~CDBEnv();

    CDBEnv(const CDBEnv&) = delete;
    CDBEnv& operator=(const CDBEnv&) = delete;

    // In memory, no files: for tests. Each file is a named in-memory
    // database.
    void MakeMock();
    bool IsMock() const { return fMemoryOnly; }
    bool IsOpen() const { return fEnvOpen; }

    // Whether Berkeley DB may be handed the file at all: its verifier and
    // salvage trust each page's own header, and pages that claim another
    // access method or a partitioned database take the process down. Logs
    // why a file is refused; a missing file is left to the library.
    bool IsSafeToRead(const std::string& strFile) const;

    // The file must not be in use. A file refused by IsSafeToRead is
    // unrecoverable and left as it is.
    VerifyResult Verify(const std::string& strFile, RecoverFunc recoverFunc);
    // Every record Berkeley DB can still read, in dump order. True only
    // when the file verified; an aggressive salvage of a damaged file
    // yields what it found and still returns false. The file must not be
    // in use; a file refused by IsSafeToRead yields nothing.
    bool Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult);
    // The records of a salvage dump: lines up to "HEADER=END" are the
    // header, then key and value lines in turn until "DATA=END"; each
    // carries one blank before its hex digits.
    static void ParseSalvageDump(const SecureText& strDump, std::vector<KeyValPair>& vResult);

    bool Open(const boost::filesystem::path& pathEnv);
    void Close();
    void EnvShutdown();
    // Detaches every file that no handle uses; with fShutdown, and when no
    // file is in use any more, also shuts the environment and removes its
    // log directory.
    void Flush(bool fShutdown);
    // Forces a checkpoint and makes the file independent of the log, so
    // that it can be copied, moved or opened alone.
    void CheckpointLSN(const std::string& strFile);
    void CloseDb(const std::string& strFile);

    DbTxn* TxnBegin(int flags = DB_TXN_WRITE_NOSYNC);
};

extern CDBEnv bitdb;

// Renames a database file of the environment; 0 on success, else Berkeley
// DB's error. Every rename of CDB::Rewrite goes through pfnDbRename, which
// tests point elsewhere to make one fail.
int DbRename(DbEnv* penv, const std::string& strFrom, const std::string& strTo);
typedef int (*DbRenameFunc)(DbEnv* penv, const std::string& strFrom, const std::string& strTo);
extern DbRenameFunc pfnDbRename;

// Removes a database file of the environment; 0 or Berkeley DB's error.
int DbRemove(DbEnv* penv, const std::string& strFile);

// Begins a transaction in the environment; null on failure. Every
// transaction of CDBEnv::TxnBegin (so of CDB::BeginTxn) goes through
// pfnDbTxnBegin, which tests point elsewhere to make one fail.
DbTxn* DbTxnBegin(DbEnv* penv, u_int32_t flags);
typedef DbTxn* (*DbTxnBeginFunc)(DbEnv* penv, u_int32_t flags);
extern DbTxnBeginFunc pfnDbTxnBegin;

// A handle on one database file, made on the stack for one piece of work.
// Mode letters: '+' or 'w' make it writable, 'c' creates a missing file
// (with the record "version"). A null file name gives a handle on which
// every operation fails.
class CDB
{
protected:
    // Borrowed from bitdb.mapOpenDb; null when unopened or closed.
    Db* pdbHandle;
    std::string strFile;
    // Every read, write, erase and test joins it while it is active.
    DbTxn* pActiveTxn;
    bool fReadOnly;

public:
    explicit CDB(const char* pszFile, const char* pszMode = "r+");
    ~CDB() { Close(); }

    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    void Flush();
    void Close();

    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        if (!pdbHandle)
            return false;

        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(1000);
        ssKey << key;
        Dbt datKey(ssKey.data(), (u_int32_t)ssKey.size());

        Dbt datValue;
        datValue.set_flags(DB_DBT_MALLOC);
        int ret = pdbHandle->get(pActiveTxn, &datKey, &datValue, 0);
        WipeDbt(datKey);
        if (datValue.get_data() == nullptr)
            return false;

        // A value that does not decode reads as absent.
        bool fDecoded = true;
        try {
            CDataStream ssValue((char*)datValue.get_data(), (char*)datValue.get_data() + datValue.get_size(),
                                STREAM_DISK, CLIENT_VERSION_NUMBER);
            ssValue >> value;
        } catch (const std::exception&) {
            fDecoded = false;
        }

        WipeDbt(datValue);
        free(datValue.get_data());
        return ret == 0 && fDecoded;
    }

    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true)
    {
        if (!pdbHandle)
            return false;
        if (fReadOnly)
            assert(!"Write called on database in read-only mode");

        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(1000);
        ssKey << key;
        Dbt datKey(ssKey.data(), (u_int32_t)ssKey.size());

        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssValue.reserve(10000);
        ssValue << value;
        Dbt datValue(ssValue.data(), (u_int32_t)ssValue.size());

        int ret = pdbHandle->put(pActiveTxn, &datKey, &datValue, (fOverwrite ? 0 : DB_NOOVERWRITE));

        WipeDbt(datKey);
        WipeDbt(datValue);
        return ret == 0;
    }

    template <typename K>
    bool Erase(const K& key)
    {
        if (!pdbHandle)
            return false;
        if (fReadOnly)
            assert(!"Erase called on database in read-only mode");

        int ret = CallWithKey(key, &Db::del);
        return ret == 0 || ret == DB_NOTFOUND;
    }

    template <typename K>
    bool Exists(const K& key)
    {
        if (!pdbHandle)
            return false;

        return CallWithKey(key, &Db::exists) == 0;
    }

    // The caller closes the cursor. Null when unopened.
    Dbc* OpenCursor();
    // 0 with the record in ssKey and ssValue; Berkeley DB's result
    // (DB_NOTFOUND past the last record); 99999 for a success without
    // data. For DB_SET, DB_SET_RANGE, DB_GET_BOTH and DB_GET_BOTH_RANGE the
    // unread part of ssKey (and for the last two of ssValue) is the target.
    int ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags = DB_NEXT);

    // At most one transaction per handle; closing the handle aborts it.
    bool BeginTxn();
    bool CommitTxn();
    bool AbortTxn();

    bool ReadVersion(int& nVersion) { return Read(std::string("version"), nVersion); }
    bool WriteVersion(int nVersion) { return Write(std::string("version"), nVersion); }

    // Replaces the file by a fresh copy of its records without those whose
    // key begins with pszSkip, and with "version" at this client's version.
    // Waits for every other handle on the file to close.
    static bool Rewrite(const std::string& strFile, const char* pszSkip = nullptr);

private:
    // A Db call that takes only a key, inside the active transaction.
    template <typename K>
    int CallWithKey(const K& key, int (Db::*pfnCall)(DbTxn*, Dbt*, u_int32_t))
    {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(1000);
        ssKey << key;
        Dbt datKey(ssKey.data(), (u_int32_t)ssKey.size());

        int ret = (pdbHandle->*pfnCall)(pActiveTxn, &datKey, 0);

        WipeDbt(datKey);
        return ret;
    }
};

#endif
