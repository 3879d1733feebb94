// A thin wrapper over one LevelDB database whose keys and values are our own
// serialized records.
#ifndef QUILLMARK_CHAIN_LEVELDB_H
#define QUILLMARK_CHAIN_LEVELDB_H

#include "support/serialize.h"
#include "support/version.h"

#include <boost/filesystem/path.hpp>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Every key and value of the databases is written in this form.
static const int DB_STREAM_TYPE = STREAM_DISK;
static const int DB_STREAM_VERSION = CLIENT_VERSION_NUMBER;

// A database operation that failed for another reason than a missing key.
class leveldb_error : public std::runtime_error
{
public:
    explicit leveldb_error(const std::string& msg) : std::runtime_error(msg) {}
};

// Returns for an ok status; otherwise throws leveldb_error with the text for
// the kind of failure. Logs nothing itself.
void HandleError(const leveldb::Status& status);

// The options every database opens with, for a budget of nCacheSize bytes.
// The caller owns the block cache and the filter policy they point at.
leveldb::Options GetLevelDBOptions(size_t nCacheSize);

// Serializes one record after another into room that is kept between them.
// A record that fits the room left by the ones before is written in a single
// pass; a larger one is measured first and the room made at its exact size.
class CRecordWriter
{
    std::vector<char> vch;
    size_t nPos;

public:
    CRecordWriter() : nPos(0) {}

    void write(const char* pch, size_t nSize)
    {
        if (nPos + nSize > vch.size()) {
            // Spoils the pass: nothing after this fits either.
            nPos = vch.size() + 1;
            return;
        }
        if (nSize > 0)
            std::memcpy(vch.data() + nPos, pch, nSize);
        nPos += nSize;
    }

    template <typename T>
    CRecordWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
        return *this;
    }

    int GetType() const { return DB_STREAM_TYPE; }
    int GetVersion() const { return DB_STREAM_VERSION; }

    template <typename T>
    leveldb::Slice Record(const T& obj)
    {
        nPos = 0;
        if (!vch.empty())
            ::Serialize(*this, obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
        if (nPos > vch.size() || vch.empty()) {
            const size_t nSize = ::GetSerializeSize(obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
            std::vector<char>(nSize == 0 ? 1 : nSize).swap(vch);
            nPos = 0;
            ::Serialize(*this, obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
            assert(nPos == nSize);
        }
        return leveldb::Slice(vch.data(), nPos);
    }
};

// Serializes one key into room on the stack: keys are a type byte and a
// hash or a short name, and a point read should cost no allocation for
// them. A longer key moves to the heap.
class CKeyWriter
{
    char buf[64];
    std::vector<char> vchLong;
    size_t nSize;

public:
    CKeyWriter() : nSize(0) {}
    CKeyWriter(const CKeyWriter&) = delete;
    CKeyWriter& operator=(const CKeyWriter&) = delete;

    void write(const char* pch, size_t nLen)
    {
        if (vchLong.empty() && nSize + nLen <= sizeof(buf)) {
            if (nLen > 0)
                std::memcpy(buf + nSize, pch, nLen);
        } else {
            if (vchLong.empty())
                vchLong.assign(buf, buf + nSize);
            vchLong.insert(vchLong.end(), pch, pch + nLen);
        }
        nSize += nLen;
    }

    template <typename T>
    CKeyWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
        return *this;
    }

    int GetType() const { return DB_STREAM_TYPE; }
    int GetVersion() const { return DB_STREAM_VERSION; }

    leveldb::Slice Key() const { return leveldb::Slice(vchLong.empty() ? buf : vchLong.data(), nSize); }
};

// Reads a record from bytes it does not own, such as a value the database
// returned, without copying them into a stream first.
class CRecordReader
{
    const char* pch;
    const char* pend;

public:
    CRecordReader(const char* pbegin, const char* pendIn) : pch(pbegin), pend(pendIn) {}

    CRecordReader& read(char* pchOut, size_t nLen)
    {
        if (nLen > (size_t)(pend - pch))
            throw StreamFailure("CRecordReader::read() : end of data");
        if (nLen > 0)
            std::memcpy(pchOut, pch, nLen);
        pch += nLen;
        return *this;
    }

    template <typename T>
    CRecordReader& operator>>(T& obj)
    {
        ::Unserialize(*this, obj, DB_STREAM_TYPE, DB_STREAM_VERSION);
        return *this;
    }

    int GetType() const { return DB_STREAM_TYPE; }
    int GetVersion() const { return DB_STREAM_VERSION; }
};

// Puts and deletes that reach the database together, or not at all, when the
// batch is written.
class CLevelDBBatch
{
    friend class CLevelDB;

    leveldb::WriteBatch batch;
    // Reused from record to record: a record costs no allocation of its own
    // once one as large has been written.
    CRecordWriter ssKey;
    CRecordWriter ssValue;

public:
    template <typename K, typename V>
    void Write(const K& key, const V& value)
    {
        const leveldb::Slice slKey = ssKey.Record(key);
        batch.Put(slKey, ssValue.Record(value));
    }

    template <typename K>
    void Erase(const K& key)
    {
        batch.Delete(ssKey.Record(key));
    }

    // Forgets every put and delete; the room for records stays.
    void Clear() { batch.Clear(); }
};

class CLevelDB
{
    // Present only for a database kept in memory.
    leveldb::Env* penv;
    leveldb::Options options;
    leveldb::ReadOptions readoptions;
    // Full scans check every block but leave the block cache to point reads.
    leveldb::ReadOptions iteroptions;
    leveldb::WriteOptions writeoptions;
    leveldb::WriteOptions syncoptions;
    leveldb::DB* pdb;

    // The stored bytes of a key; false when it is absent, a throw on any
    // other failure.
    template <typename K>
    bool ReadRaw(const K& key, std::string& strValue) const
    {
        CKeyWriter ssKey;
        ssKey << key;
        const leveldb::Status status = pdb->Get(readoptions, ssKey.Key(), &strValue);
        if (!status.ok()) {
            if (status.IsNotFound())
                return false;
            HandleReadFailure(status);
        }
        return true;
    }

public:
    // Logs a failed read (a status other than ok and not-found), then
    // throws; for point reads and for cursors that stopped early.
    static void HandleReadFailure(const leveldb::Status& status);

    // nCacheSize is the budget in bytes: half goes to the block cache, a
    // quarter to the write buffer. fWipe destroys what dir held before; a
    // database in memory is new and empty, and lost when closed.
    CLevelDB(const boost::filesystem::path& path, size_t nCacheSize, bool fMemory = false, bool fWipe = false);
    ~CLevelDB();

    CLevelDB(const CLevelDB&) = delete;
    CLevelDB& operator=(const CLevelDB&) = delete;

    // False when the key is absent or its value does not decode.
    template <typename K, typename V>
    bool Read(const K& key, V& value) const
    {
        std::string strValue;
        if (!ReadRaw(key, strValue))
            return false;
        try {
            CRecordReader ssValue(strValue.data(), strValue.data() + strValue.size());
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K>
    bool Exists(const K& key) const
    {
        std::string strValue;
        return ReadRaw(key, strValue);
    }

    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fSync = false)
    {
        // One batch a thread, emptied and used again: the index entries and
        // file statistics written for every block then cost no allocation.
        static thread_local CLevelDBBatch batch;
        batch.Clear();
        batch.Write(key, value);
        return WriteBatch(batch, fSync);
    }

    // Deleting a key that is not there is no error.
    template <typename K>
    bool Erase(const K& key, bool fSync = false)
    {
        CLevelDBBatch batch;
        batch.Erase(key);
        return WriteBatch(batch, fSync);
    }

    // True on success; a failure is logged and thrown as leveldb_error.
    bool WriteBatch(CLevelDBBatch& batch, bool fSync = false);

    // Makes every earlier write durable.
    bool Sync()
    {
        CLevelDBBatch batch;
        return WriteBatch(batch, true);
    }

    // A cursor over a snapshot taken now; the caller deletes it.
    leveldb::Iterator* NewIterator() const { return pdb->NewIterator(iteroptions); }
};

#endif
