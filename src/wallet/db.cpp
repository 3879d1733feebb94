#include "wallet/db.h"

#include "support/util.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

std::atomic<unsigned int> nWalletDBUpdated(0);

CDBEnv bitdb;

int DbRename(DbEnv* penv, const std::string& strFrom, const std::string& strTo)
{
    // The handle is spent by the call, whatever its result.
    Db db(penv, 0);
    return db.rename(strFrom.c_str(), nullptr, strTo.c_str(), 0);
}

DbRenameFunc pfnDbRename = DbRename;

DbTxn* DbTxnBegin(DbEnv* penv, u_int32_t flags)
{
    DbTxn* ptxn = nullptr;
    int ret = penv->txn_begin(nullptr, &ptxn, flags);
    if (ptxn == nullptr || ret != 0)
        return nullptr;
    return ptxn;
}

DbTxnBeginFunc pfnDbTxnBegin = DbTxnBegin;

int DbRemove(DbEnv* penv, const std::string& strFile)
{
    Db db(penv, 0);
    return db.remove(strFile.c_str(), nullptr, 0);
}

namespace {

// Berkeley DB's own memory: its cache pages, cursor and log buffers hold
// record bytes, private keys among them. Its heap is zeroed when allocated
// and wiped when freed, so that the slack of a new page (which the library
// clears only in part) never carries an erased record, and a plain key
// erased by the wallet's encryption lingers in no freed block.
void* DbAllocZeroed(size_t n)
{
    return calloc(1, n != 0 ? n : 1);
}

void DbFreeWiped(void* p)
{
    if (p != nullptr)
        OPENSSL_cleanse(p, malloc_usable_size(p));
    free(p);
}

void* DbReallocWiped(void* p, size_t n)
{
    if (p == nullptr)
        return DbAllocZeroed(n);
    void* pNew = DbAllocZeroed(n);
    if (pNew == nullptr)
        return nullptr;
    const size_t nOld = malloc_usable_size(p);
    std::memcpy(pNew, p, std::min(nOld, n));
    DbFreeWiped(p);
    return pNew;
}

// Before the first handle: every block the library allocates then goes
// through the pair above. glibc serves both, so blocks it hands to us with
// DB_DBT_MALLOC are still released with free.
DbEnv* NewDbEnv()
{
    static const bool fInstalled = [] {
        db_env_set_func_malloc(DbAllocZeroed);
        db_env_set_func_realloc(DbReallocWiped);
        db_env_set_func_free(DbFreeWiped);
        return true;
    }();
    (void)fInstalled;
    return new DbEnv(DB_CXX_NO_EXCEPTIONS);
}

// An output stream buffer that appends to a wiped, page-locked text. The
// text is reserved up front, so that no byte of it ever sits in the
// string's own inline buffer, which is not wiped.
class SecureTextBuf : public std::streambuf
{
public:
    explicit SecureTextBuf(SecureText& strIn) : str(strIn) { str.reserve(64 * 1024); }

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            str.push_back(traits_type::to_char_type(ch));
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* pch, std::streamsize n) override
    {
        str.append(pch, (size_t)n);
        return n;
    }

private:
    SecureText& str;
};

} // namespace

//
// CDBEnv
//

CDBEnv::CDBEnv() : fEnvOpen(false), fMemoryOnly(false), fileErr(nullptr), dbenv(NewDbEnv())
{
}

CDBEnv::~CDBEnv()
{
    // At exit no handle is left; close whatever files a caller left open,
    // so that the environment shuts cleanly.
    for (std::map<std::string, Db*>::value_type& item : mapOpenDb) {
        if (item.second) {
            item.second->close(0);
            delete item.second;
            item.second = nullptr;
        }
    }
    EnvShutdown();
    delete dbenv;
}

int CDBEnv::ResetHandle()
{
    int ret = dbenv->close(0);
    delete dbenv;
    dbenv = NewDbEnv();
    if (fileErr) {
        fclose(fileErr);
        fileErr = nullptr;
    }
    return ret;
}

bool CDBEnv::Open(const fs::path& pathEnv)
{
    LOCK(cs_db);
    if (fEnvOpen)
        return true;

    boost::this_thread::interruption_point();

    strEnvPath = pathEnv.string();
    fs::path pathLogDir = pathEnv / "database";
    fs::create_directory(pathLogDir);
    fs::path pathErrorFile = pathEnv / "db.log";
    OutputDebugStringF("dbenv.open LogDir=%s ErrorFile=%s\n", pathLogDir.string().c_str(),
                       pathErrorFile.string().c_str());

    unsigned int nEnvFlags = 0;
    if (GetBoolArg("-privdb", true))
        nEnvFlags |= DB_PRIVATE;

    dbenv->set_lg_dir(pathLogDir.string().c_str());
    dbenv->set_cachesize(0, 0x100000, 1);
    dbenv->set_lg_bsize(0x10000);
    dbenv->set_lg_max(1048576);
    dbenv->set_lk_max_locks(40000);
    dbenv->set_lk_max_objects(40000);
    fileErr = fopen(pathErrorFile.string().c_str(), "a");
    dbenv->set_errfile(fileErr);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    int ret = dbenv->open(strEnvPath.c_str(),
                          DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD |
                              DB_RECOVER | nEnvFlags,
                          S_IRUSR | S_IWUSR);
    if (ret != 0) {
        // A failed handle cannot be opened again: the start-up's second try
        // gets a fresh one, configured anew.
        ResetHandle();
        return error("CDB() : error %s (%d) opening database environment", DbEnv::strerror(ret), ret);
    }

    fEnvOpen = true;
    fMemoryOnly = false;
    return true;
}

void CDBEnv::MakeMock()
{
    LOCK(cs_db);
    if (fEnvOpen)
        throw std::runtime_error("CDBEnv::MakeMock(): already initialized");

    boost::this_thread::interruption_point();

    OutputDebugStringF("CDBEnv::MakeMock()\n");

    dbenv->set_cachesize(1, 0, 1);
    dbenv->set_lg_bsize(10485760 * 4);
    dbenv->set_lg_max(10485760);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->log_set_config(DB_LOG_IN_MEMORY, 1);
    int ret = dbenv->open(nullptr,
                          DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD |
                              DB_PRIVATE,
                          S_IRUSR | S_IWUSR);
    if (ret > 0) {
        ResetHandle();
        throw std::runtime_error(strprintf("CDBEnv::MakeMock(): error %d opening database environment", ret));
    }

    fEnvOpen = true;
    fMemoryOnly = true;
}

void CDBEnv::EnvShutdown()
{
    LOCK(cs_db);
    if (!fEnvOpen)
        return;

    fEnvOpen = false;
    // The closed handle is spent; a later Open starts from a fresh one.
    int ret = ResetHandle();
    if (ret != 0)
        OutputDebugStringF("EnvShutdown exception: %s (%d)\n", DbEnv::strerror(ret), ret);
    if (!fMemoryOnly) {
        // The region files, when the environment was not private. A handle
        // that throws would take the process down from the destructor.
        DbEnv envRemove(DB_CXX_NO_EXCEPTIONS);
        envRemove.remove(strEnvPath.c_str(), 0);
    }
}

void CDBEnv::Close()
{
    EnvShutdown();
}

namespace {

// Berkeley DB's page layout, as far as the check below needs it. Every page
// starts with its own number and type; a meta page also holds the magic
// number, the size of the file's pages and its flags.
const size_t PAGE_NUMBER_AT = 8;
const size_t META_MAGIC_AT = 12;
const size_t META_VERSION_AT = 16;
const size_t META_PAGE_SIZE_AT = 20;
const size_t META_ENCRYPTION_AT = 24;
const size_t PAGE_TYPE_AT = 25;
const size_t META_FLAGS_AT = 26;
const size_t PAGE_HEADER_SIZE = 27;
const unsigned char PAGE_BTREE_META = 9;
const unsigned char META_PARTITIONED = 0x02 | 0x04;
const size_t MIN_PAGE_SIZE = 512;
const size_t MAX_PAGE_SIZE = 65536;
// A multiple of every page size, so that no page header straddles two reads.
const size_t READ_SIZE = 16 * MAX_PAGE_SIZE;

uint32_t ReadLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool Is32(const unsigned char* p, uint32_t n)
{
    const uint32_t nField = ReadLE32(p);
    return nField == n || __builtin_bswap32(nField) == n;
}

// The hash, queue and heap pages, and the two page kinds of old releases:
// none belongs in a btree file, and the verifier of some of them frees
// memory twice or reads through a null pointer.
bool IsForeignPage(unsigned char nType)
{
    switch (nType) {
    case 1: case 2: case 8: case 10: case 11: case 13: case 14: case 15: case 16:
        return true;
    }
    return false;
}

// The step between the pages Berkeley DB will read: the page size of a
// sound meta page, plain as our wallets write it. Without one the library
// guesses a size, and every size is a multiple of the smallest.
size_t PageStep(const unsigned char* pch, size_t nSize)
{
    if (nSize < PAGE_HEADER_SIZE || !Is32(pch + META_MAGIC_AT, DB_BTREEMAGIC) || !Is32(pch + PAGE_NUMBER_AT, 0) ||
        pch[PAGE_TYPE_AT] != PAGE_BTREE_META || pch[META_ENCRYPTION_AT] != 0 || pch[META_FLAGS_AT] != 0)
        return MIN_PAGE_SIZE;
    const bool fSwapped = ReadLE32(pch + META_MAGIC_AT) != DB_BTREEMAGIC;
    auto Field = [&](size_t nAt) {
        const uint32_t n = ReadLE32(pch + nAt);
        return fSwapped ? __builtin_bswap32(n) : n;
    };
    const uint32_t nVersion = Field(META_VERSION_AT);
    const uint32_t nPageSize = Field(META_PAGE_SIZE_AT);
    if (nVersion < DB_BTREEOLDVER || nVersion > DB_BTREEVERSION || nPageSize < MIN_PAGE_SIZE ||
        nPageSize > MAX_PAGE_SIZE || (nPageSize & (nPageSize - 1)) != 0)
        return MIN_PAGE_SIZE;
    return nPageSize;
}

// Fills the buffer from the offset unless the file ends first; the bytes
// read, or -1.
ssize_t ReadAt(int fd, std::vector<unsigned char>& vch, off_t nAt)
{
    size_t nDone = 0;
    while (nDone < vch.size()) {
        const ssize_t n = pread(fd, vch.data() + nDone, vch.size() - nDone, nAt + (off_t)nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        nDone += n;
    }
    return (ssize_t)nDone;
}

// Why Berkeley DB must not read the open file, or empty.
std::string LayoutRefusal(int fd)
{
    std::vector<unsigned char> vch(READ_SIZE);
    size_t nStep = MIN_PAGE_SIZE;
    for (off_t nAt = 0;; nAt += READ_SIZE) {
        const ssize_t nRead = ReadAt(fd, vch, nAt);
        if (nRead < 0)
            return strprintf("cannot read it: %s", strerror(errno));
        if (nRead == 0)
            return "";
        if (nAt == 0) {
            // Page 0's magic number, not its type, picks the verifier.
            for (uint32_t nMagic : {DB_HASHMAGIC, DB_QAMMAGIC, DB_HEAPMAGIC})
                if ((size_t)nRead >= META_MAGIC_AT + 4 && Is32(vch.data() + META_MAGIC_AT, nMagic))
                    return "it is another kind of database";
            nStep = PageStep(vch.data(), nRead);
        }
        for (size_t nPage = 0; nPage + PAGE_HEADER_SIZE <= (size_t)nRead; nPage += nStep) {
            const unsigned char* pch = vch.data() + nPage;
            const unsigned long nOffset = (unsigned long)(nAt + nPage);
            if (IsForeignPage(pch[PAGE_TYPE_AT]))
                return strprintf("the page at byte %lu is of another kind of database", nOffset);
            // Page 0 is read as a meta page whatever its type says.
            const bool fMeta = pch[PAGE_TYPE_AT] == PAGE_BTREE_META || nOffset == 0;
            if (fMeta && (pch[META_FLAGS_AT] & META_PARTITIONED) != 0)
                return strprintf("the page at byte %lu describes a partitioned database", nOffset);
        }
        if ((size_t)nRead < vch.size())
            return "";
    }
}

} // namespace

bool CDBEnv::IsSafeToRead(const std::string& strFile) const
{
    if (fMemoryOnly)
        return true;
    const std::string strPath = (fs::path(strEnvPath) / strFile).string();
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const std::string strWhy = LayoutRefusal(fd);
    close(fd);
    if (strWhy.empty())
        return true;
    OutputDebugStringF("%s is not a wallet file the database library can read safely: %s\n", strFile.c_str(),
                       strWhy.c_str());
    return false;
}

CDBEnv::VerifyResult CDBEnv::Verify(const std::string& strFile, RecoverFunc recoverFunc)
{
    LOCK(cs_db);
    assert(mapFileUseCount.count(strFile) == 0);

    // Recovery would rename the file and read it all the same.
    if (!IsSafeToRead(strFile))
        return VERIFY_UNRECOVERABLE;
    Db db(dbenv, 0);
    int result = db.verify(strFile.c_str(), nullptr, nullptr, 0);
    if (result == 0)
        return VERIFY_CLEAN;
    if (recoverFunc == nullptr)
        return VERIFY_UNRECOVERABLE;

    bool fRecovered = (*recoverFunc)(*this, strFile);
    return fRecovered ? VERIFY_RECOVERED : VERIFY_UNRECOVERABLE;
}

bool CDBEnv::Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult)
{
    LOCK(cs_db);
    assert(mapFileUseCount.count(strFile) == 0);

    if (!IsSafeToRead(strFile))
        return false;
    // Berkeley DB 5.3 salvages around a damaged page and still reports
    // success: whether the file is sound comes from a plain verify first.
    int result;
    {
        Db db(dbenv, 0);
        result = db.verify(strFile.c_str(), nullptr, nullptr, 0);
    }

    SecureText strDump;
    if (result == 0 || (result == DB_VERIFY_BAD && fAggressive)) {
        u_int32_t flags = DB_SALVAGE;
        if (fAggressive)
            flags |= DB_AGGRESSIVE;
        int nSalvage;
        {
            SecureTextBuf buf(strDump);
            std::ostream strDumpStream(&buf);
            Db db(dbenv, 0);
            nSalvage = db.verify(strFile.c_str(), nullptr, &strDumpStream, flags);
        }
        if (result == 0)
            result = nSalvage;
        else if (nSalvage != 0 && nSalvage != DB_VERIFY_BAD)
            result = nSalvage;
    }

    if (result == DB_VERIFY_BAD) {
        OutputDebugStringF("Error: Salvage found errors, all data may not be recoverable.\n");
        if (!fAggressive) {
            OutputDebugStringF("Error: Rerun with aggressive mode to ignore errors and continue.\n");
            return false;
        }
    }
    if (result != 0 && result != DB_VERIFY_BAD) {
        OutputDebugStringF("ERROR: db salvage failed: %d\n", result);
        return false;
    }

    ParseSalvageDump(strDump, vResult);
    return (result == 0);
}

void CDBEnv::ParseSalvageDump(const SecureText& strDump, std::vector<KeyValPair>& vResult)
{
    const char* p = strDump.data();
    const char* const pend = p + strDump.size();

    // One line at a time, without its line break; false at the end.
    auto NextLine = [&](const char*& pLine, const char*& pLineEnd) {
        if (p == pend)
            return false;
        pLine = p;
        pLineEnd = std::find(p, pend, '\n');
        p = (pLineEnd == pend) ? pend : pLineEnd + 1;
        return true;
    };
    auto Is = [](const char* pLine, const char* pLineEnd, const char* psz) {
        const size_t n = strlen(psz);
        return (size_t)(pLineEnd - pLine) == n && std::memcmp(pLine, psz, n) == 0;
    };

    const char* pLine;
    const char* pLineEnd;
    while (NextLine(pLine, pLineEnd)) {
        if (Is(pLine, pLineEnd, "HEADER=END"))
            break;
    }
    while (NextLine(pLine, pLineEnd)) {
        if (Is(pLine, pLineEnd, "DATA=END"))
            break;
        // A key without its value line is no record.
        const char* pValue;
        const char* pValueEnd;
        if (!NextLine(pValue, pValueEnd) || Is(pValue, pValueEnd, "DATA=END"))
            break;
        KeyValPair pair;
        ParseHexRange(pLine, pLineEnd, pair.first);
        ParseHexRange(pValue, pValueEnd, pair.second);
        vResult.push_back(std::move(pair));
    }
}

void CDBEnv::CheckpointLSN(const std::string& strFile)
{
    // A shut environment has nothing of the file in its log.
    if (!fEnvOpen)
        return;
    dbenv->txn_checkpoint(0, 0, 0);
    if (fMemoryOnly)
        return;
    dbenv->lsn_reset(strFile.c_str(), 0);
}

void CDBEnv::CloseDb(const std::string& strFile)
{
    LOCK(cs_db);
    Db*& pdb = mapOpenDb[strFile];
    if (pdb != nullptr) {
        pdb->close(0);
        delete pdb;
        pdb = nullptr;
    }
}

DbTxn* CDBEnv::TxnBegin(int flags)
{
    return pfnDbTxnBegin(dbenv, (u_int32_t)flags);
}

void CDBEnv::Flush(bool fShutdown)
{
    int64 nStart = GetTimeMillis();
    OutputDebugStringF("Flush(%s)%s\n", fShutdown ? "true" : "false", fEnvOpen ? "" : " db not started");
    if (!fEnvOpen)
        return;

    LOCK(cs_db);
    std::map<std::string, int>::iterator mi = mapFileUseCount.begin();
    while (mi != mapFileUseCount.end()) {
        const std::string strFile = mi->first;
        const int nRefCount = mi->second;
        OutputDebugStringF("%s refcount=%d\n", strFile.c_str(), nRefCount);
        if (nRefCount == 0) {
            CloseDb(strFile);
            OutputDebugStringF("%s checkpoint\n", strFile.c_str());
            dbenv->txn_checkpoint(0, 0, 0);
            OutputDebugStringF("%s detach\n", strFile.c_str());
            if (!fMemoryOnly)
                dbenv->lsn_reset(strFile.c_str(), 0);
            OutputDebugStringF("%s closed\n", strFile.c_str());
            mapFileUseCount.erase(mi++);
        } else {
            mi++;
        }
    }
    OutputDebugStringF("DBFlush(%s)%s ended %15lldms\n", fShutdown ? "true" : "false",
                       fEnvOpen ? "" : " db not started", GetTimeMillis() - nStart);
    if (fShutdown && mapFileUseCount.empty()) {
        char** listp = nullptr;
        dbenv->log_archive(&listp, DB_ARCH_REMOVE);
        if (listp)
            free(listp);
        const bool fWasMemoryOnly = fMemoryOnly;
        Close();
        if (!fWasMemoryOnly)
            fs::remove_all(fs::path(strEnvPath) / "database");
    }
}

//
// CDB
//

CDB::CDB(const char* pszFile, const char* pszMode) : pdbHandle(nullptr), pActiveTxn(nullptr)
{
    fReadOnly = (!strchr(pszMode, '+') && !strchr(pszMode, 'w'));
    if (pszFile == nullptr)
        return;

    const bool fCreate = strchr(pszMode, 'c') != nullptr;
    unsigned int nFlags = DB_THREAD;
    if (fCreate)
        nFlags |= DB_CREATE;

    LOCK(bitdb.cs_db);
    if (!bitdb.Open(GetDataDir()))
        throw std::runtime_error("env open failed");

    strFile = pszFile;
    ++bitdb.mapFileUseCount[strFile];
    pdbHandle = bitdb.mapOpenDb[strFile];
    if (pdbHandle == nullptr) {
        pdbHandle = new Db(bitdb.dbenv, 0);

        // A failed open leaves nothing behind: no handle registered, the
        // use count as it was.
        auto Abandon = [&]() {
            pdbHandle->close(0);
            delete pdbHandle;
            pdbHandle = nullptr;
            --bitdb.mapFileUseCount[strFile];
            strFile = "";
        };

        const bool fMockDb = bitdb.IsMock();
        if (fMockDb) {
            DbMpoolFile* mpf = pdbHandle->get_mpf();
            int ret = mpf->set_flags(DB_MPOOL_NOFILE, 1);
            if (ret != 0) {
                Abandon();
                throw std::runtime_error(
                    strprintf("CDB() : failed to configure for no temp file backing for database %s", pszFile));
            }
        }

        int ret = pdbHandle->open(nullptr, fMockDb ? nullptr : pszFile, fMockDb ? pszFile : "main", DB_BTREE,
                                  nFlags, 0);
        if (ret != 0) {
            Abandon();
            throw std::runtime_error(strprintf("CDB() : can't open database file %s, error %d", pszFile, ret));
        }

        if (fCreate && !Exists(std::string("version"))) {
            bool fTmp = fReadOnly;
            fReadOnly = false;
            WriteVersion(CLIENT_VERSION_NUMBER);
            fReadOnly = fTmp;
        }

        bitdb.mapOpenDb[strFile] = pdbHandle;
    }
}

void CDB::Flush()
{
    if (pActiveTxn)
        return;

    // A writable handle checkpoints on every close; a read-only one only
    // after "-dblogsize" MiB of log or a minute.
    unsigned int nMinutes = 0;
    if (fReadOnly)
        nMinutes = 1;

    bitdb.dbenv->txn_checkpoint(nMinutes ? GetArg("-dblogsize", 100) * 1024 : 0, nMinutes, 0);
}

void CDB::Close()
{
    if (!pdbHandle)
        return;
    if (pActiveTxn)
        pActiveTxn->abort();
    pActiveTxn = nullptr;
    pdbHandle = nullptr;

    Flush();

    {
        LOCK(bitdb.cs_db);
        --bitdb.mapFileUseCount[strFile];
    }
}

namespace {

// The stream becomes the record's bytes. When Berkeley DB handed back the
// caller's own buffer (an exact-match lookup), the bytes are taken out of
// the stream before it is emptied.
void FillFromDbt(CDataStream& ss, const Dbt& dat, const void* pIn)
{
    ss.SetType(STREAM_DISK);
    if (dat.get_data() == pIn) {
        CDataStream::vector_type vch((const char*)dat.get_data(), (const char*)dat.get_data() + dat.get_size());
        ss.clear();
        ss.write(vch.data(), (int)vch.size());
        return;
    }
    ss.clear();
    ss.write((const char*)dat.get_data(), (int)dat.get_size());
}

} // namespace

Dbc* CDB::OpenCursor()
{
    if (!pdbHandle)
        return nullptr;
    Dbc* pcursor = nullptr;
    int ret = pdbHandle->cursor(nullptr, &pcursor, 0);
    if (ret != 0)
        return nullptr;
    return pcursor;
}

int CDB::ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int fFlags)
{
    Dbt datKey;
    if (fFlags == DB_SET || fFlags == DB_SET_RANGE || fFlags == DB_GET_BOTH || fFlags == DB_GET_BOTH_RANGE) {
        datKey.set_data(ssKey.data());
        datKey.set_size((u_int32_t)ssKey.size());
    }
    Dbt datValue;
    if (fFlags == DB_GET_BOTH || fFlags == DB_GET_BOTH_RANGE) {
        datValue.set_data(ssValue.data());
        datValue.set_size((u_int32_t)ssValue.size());
    }
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);
    const void* pKeyIn = datKey.get_data();
    const void* pValueIn = datValue.get_data();

    // Only what Berkeley DB allocated is freed, never the caller's bytes.
    auto Release = [&]() {
        if (datKey.get_data() != nullptr && datKey.get_data() != pKeyIn) {
            WipeDbt(datKey);
            free(datKey.get_data());
        }
        if (datValue.get_data() != nullptr && datValue.get_data() != pValueIn) {
            WipeDbt(datValue);
            free(datValue.get_data());
        }
    };

    int ret = pcursor->get(&datKey, &datValue, fFlags);
    if (ret != 0) {
        Release();
        return ret;
    }
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) {
        Release();
        return 99999;
    }

    FillFromDbt(ssKey, datKey, pKeyIn);
    FillFromDbt(ssValue, datValue, pValueIn);

    Release();
    return 0;
}

bool CDB::BeginTxn()
{
    if (!pdbHandle || pActiveTxn)
        return false;
    DbTxn* ptxn = bitdb.TxnBegin();
    if (!ptxn)
        return false;
    pActiveTxn = ptxn;
    return true;
}

bool CDB::CommitTxn()
{
    if (!pdbHandle || !pActiveTxn)
        return false;
    int ret = pActiveTxn->commit(0);
    pActiveTxn = nullptr;
    return (ret == 0);
}

bool CDB::AbortTxn()
{
    if (!pdbHandle || !pActiveTxn)
        return false;
    int ret = pActiveTxn->abort();
    pActiveTxn = nullptr;
    return (ret == 0);
}

namespace {

// Copies every record of the open source into pdbCopy, leaving out keys
// that start with pszSkip and giving "version" this client's version.
bool CopyRecords(CDB& db, Db* pdbCopy, const char* pszSkip)
{
    Dbc* pcursor = db.OpenCursor();
    if (!pcursor)
        return false;

    bool fSuccess = true;
    while (fSuccess) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION_NUMBER);
        int ret = db.ReadAtCursor(pcursor, ssKey, ssValue, DB_NEXT);
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0) {
            fSuccess = false;
            break;
        }
        if (pszSkip &&
            (ssKey.empty() || std::memcmp(ssKey.data(), pszSkip, std::min(ssKey.size(), strlen(pszSkip))) == 0))
            continue;
        if (ssKey.size() >= 8 && std::memcmp(ssKey.data(), "\x07version", 8) == 0) {
            ssValue.clear();
            ssValue << CLIENT_VERSION_NUMBER;
        }
        Dbt datKey(ssKey.data(), (u_int32_t)ssKey.size());
        Dbt datValue(ssValue.data(), (u_int32_t)ssValue.size());
        // Berkeley DB's own codes are negative (a key already there among
        // them): any result but 0 fails the copy.
        if (pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0)
            fSuccess = false;
    }
    pcursor->close();
    return fSuccess;
}

} // namespace

bool CDB::Rewrite(const std::string& strFile, const char* pszSkip)
{
    while (true) {
        {
            LOCK(bitdb.cs_db);
            if (!bitdb.mapFileUseCount.count(strFile) || bitdb.mapFileUseCount[strFile] == 0) {
                if (bitdb.IsMock())
                    return error("CDB::Rewrite() : %s is in memory", strFile.c_str());

                // The file on disk must hold every record, not the log.
                bitdb.CloseDb(strFile);
                bitdb.CheckpointLSN(strFile);
                bitdb.mapFileUseCount.erase(strFile);

                bool fSuccess = true;
                OutputDebugStringF("Rewriting %s...\n", strFile.c_str());
                const std::string strFileRes = strFile + ".rewrite";
                const std::string strFileOld = strFile + ".old";
                {
                    CDB db(strFile.c_str(), "r");

                    // Left-overs of an interrupted rewrite: a stale copy
                    // would refuse every record of this one, a stale old
                    // file the rename of the original.
                    DbRemove(bitdb.dbenv, strFileRes);
                    DbRemove(bitdb.dbenv, strFileOld);

                    Db* pdbCopy = new Db(bitdb.dbenv, 0);
                    int ret = pdbCopy->open(nullptr, strFileRes.c_str(), "main", DB_BTREE, DB_CREATE, 0);
                    if (ret != 0) {
                        OutputDebugStringF("Cannot create database file %s\n", strFileRes.c_str());
                        fSuccess = false;
                    }

                    if (fSuccess)
                        fSuccess = CopyRecords(db, pdbCopy, pszSkip);

                    if (fSuccess) {
                        db.Close();
                        bitdb.CloseDb(strFile);
                    }
                    if (pdbCopy->close(0))
                        fSuccess = false;
                    delete pdbCopy;
                }

                // Swap the files so that the data directory always holds
                // the records under the file's own name: the original is
                // moved aside, the copy takes its name, and only then does
                // the original go. A failed swap puts the original back.
                bool fOriginalInPlace = true;
                if (fSuccess) {
                    bitdb.CloseDb(strFile);
                    if (pfnDbRename(bitdb.dbenv, strFile, strFileOld) != 0) {
                        fSuccess = false;
                    } else if (pfnDbRename(bitdb.dbenv, strFileRes, strFile) != 0) {
                        fSuccess = false;
                        if (pfnDbRename(bitdb.dbenv, strFileOld, strFile) != 0) {
                            fOriginalInPlace = false;
                            error("CDB::Rewrite() : cannot move %s back to %s", strFileOld.c_str(), strFile.c_str());
                        }
                    } else if (DbRemove(bitdb.dbenv, strFileOld) != 0) {
                        // The rewrite stands; the next start removes it.
                        error("CDB::Rewrite() : cannot remove %s", strFileOld.c_str());
                    }
                }
                if (!fSuccess) {
                    // The copy is worthless while the original is in place.
                    if (fOriginalInPlace)
                        DbRemove(bitdb.dbenv, strFileRes);
                    OutputDebugStringF("Rewriting of %s FAILED!\n", strFileRes.c_str());
                }
                return fSuccess;
            }
        }
        SleepMillis(100);
    }
    return false;
}
