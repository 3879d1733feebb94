// A thin wrapper over one LevelDB database whose keys and values are our own
// serialized records.
#ifndef QUILLMARK_LEVELDB_H
#define QUILLMARK_LEVELDB_H

#include "serialize.h"
#include "version.h"

#include <boost/filesystem/path.hpp>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <stdexcept>
#include <string>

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

// Puts and deletes that reach the database together, or not at all, when the
// batch is written.
class CLevelDBBatch
{
    friend class CLevelDB;

    leveldb::WriteBatch batch;
    // Reused from record to record: after the first few records they hold
    // enough room, and a record costs no allocation of its own.
    CDataStream ssKey;
    CDataStream ssValue;

    template <typename K>
    leveldb::Slice SerializeKey(const K& key)
    {
        ssKey.clear();
        ssKey.reserve(::GetSerializeSize(key, DB_STREAM_TYPE, DB_STREAM_VERSION));
        ssKey << key;
        return leveldb::Slice(ssKey.data(), ssKey.size());
    }

public:
    CLevelDBBatch() : ssKey(DB_STREAM_TYPE, DB_STREAM_VERSION), ssValue(DB_STREAM_TYPE, DB_STREAM_VERSION) {}

    template <typename K, typename V>
    void Write(const K& key, const V& value)
    {
        const leveldb::Slice slKey = SerializeKey(key);
        ssValue.clear();
        ssValue.reserve(::GetSerializeSize(value, DB_STREAM_TYPE, DB_STREAM_VERSION));
        ssValue << value;
        batch.Put(slKey, leveldb::Slice(ssValue.data(), ssValue.size()));
    }

    template <typename K>
    void Erase(const K& key)
    {
        batch.Delete(SerializeKey(key));
    }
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

    template <typename K>
    static void SerializeKey(CDataStream& ssKey, const K& key)
    {
        ssKey.reserve(::GetSerializeSize(key, DB_STREAM_TYPE, DB_STREAM_VERSION));
        ssKey << key;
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
        CDataStream ssKey(DB_STREAM_TYPE, DB_STREAM_VERSION);
        SerializeKey(ssKey, key);
        std::string strValue;
        const leveldb::Status status = pdb->Get(readoptions, leveldb::Slice(ssKey.data(), ssKey.size()), &strValue);
        if (!status.ok()) {
            if (status.IsNotFound())
                return false;
            HandleReadFailure(status);
        }
        try {
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), DB_STREAM_TYPE,
                                DB_STREAM_VERSION);
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K>
    bool Exists(const K& key) const
    {
        CDataStream ssKey(DB_STREAM_TYPE, DB_STREAM_VERSION);
        SerializeKey(ssKey, key);
        std::string strValue;
        const leveldb::Status status = pdb->Get(readoptions, leveldb::Slice(ssKey.data(), ssKey.size()), &strValue);
        if (!status.ok()) {
            if (status.IsNotFound())
                return false;
            HandleReadFailure(status);
        }
        return true;
    }

    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fSync = false)
    {
        CLevelDBBatch batch;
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
