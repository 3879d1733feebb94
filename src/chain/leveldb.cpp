#include "chain/leveldb.h"

#include "support/util.h"

#include <boost/filesystem/operations.hpp>

#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>

void HandleError(const leveldb::Status& status)
{
    if (status.ok())
        return;
    if (status.IsCorruption())
        throw leveldb_error("Database corrupted");
    if (status.IsIOError())
        throw leveldb_error("Database I/O error");
    if (status.IsNotFound())
        throw leveldb_error("Database entry missing");
    throw leveldb_error("Unknown database error");
}

leveldb::Options GetLevelDBOptions(size_t nCacheSize)
{
    leveldb::Options options;
    options.block_cache = leveldb::NewLRUCache(nCacheSize / 2);
    options.write_buffer_size = nCacheSize / 4;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    options.compression = leveldb::kNoCompression;
    options.max_open_files = 64;
    options.create_if_missing = true;
    return options;
}

CLevelDB::CLevelDB(const boost::filesystem::path& path, size_t nCacheSize, bool fMemory, bool fWipe)
    : penv(nullptr), options(GetLevelDBOptions(nCacheSize)), pdb(nullptr)
{
    readoptions.verify_checksums = true;
    iteroptions.verify_checksums = true;
    iteroptions.fill_cache = false;
    syncoptions.sync = true;

    if (fMemory) {
        penv = leveldb::NewMemEnv(leveldb::Env::Default());
        options.env = penv;
    } else {
        if (fWipe) {
            OutputDebugStringF("Wiping LevelDB in %s\n", path.string().c_str());
            leveldb::DestroyDB(path.string(), options);
        }
        // One level only: the parent is the caller's. A missing parent shows
        // up as the open failure below.
        boost::system::error_code ec;
        boost::filesystem::create_directory(path, ec);
        OutputDebugStringF("Opening LevelDB in %s\n", path.string().c_str());
    }

    const leveldb::Status status = leveldb::DB::Open(options, path.string(), &pdb);
    if (!status.ok()) {
        pdb = nullptr;
        // The destructor does not run for a constructor that throws.
        delete options.filter_policy;
        delete options.block_cache;
        delete penv;
        throw std::runtime_error(
            strprintf("CLevelDB(): error opening database environment %s", status.ToString().c_str()));
    }
    OutputDebugStringF("Opened LevelDB successfully\n");
}

CLevelDB::~CLevelDB()
{
    delete pdb;
    pdb = nullptr;
    delete options.filter_policy;
    options.filter_policy = nullptr;
    delete options.block_cache;
    options.block_cache = nullptr;
    delete penv;
    options.env = nullptr;
}

void CLevelDB::HandleReadFailure(const leveldb::Status& status)
{
    OutputDebugStringF("LevelDB read failure: %s\n", status.ToString().c_str());
    HandleError(status);
}

bool CLevelDB::WriteBatch(CLevelDBBatch& batch, bool fSync)
{
    const leveldb::Status status = pdb->Write(fSync ? syncoptions : writeoptions, &batch.batch);
    if (!status.ok()) {
        OutputDebugStringF("LevelDB write failure: %s\n", status.ToString().c_str());
        HandleError(status);
    }
    return true;
}
