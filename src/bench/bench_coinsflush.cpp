// Flushing a coins cache of 100,000 unspent pay-to-key-hash entries into the
// chain-state database, beside a bare LevelDB batch of the very same key and
// value bytes, serialized beforehand, written to a second database with the
// same options and cache budget. Each iteration opens both databases fresh
// and fills the cache before the clock runs; the ratio raw / flush shows how
// much the flush path adds to the database's own work.
//
// Times are the calling thread's CPU time: LevelDB writes a batch on the
// caller's thread, and a shared machine's scheduling stays out of the
// figures. write_ms is the part spent in the database view (serializing and
// writing the batch); the rest of flush_ms is the cache releasing its
// entries. The cache is filled either as a node fills it, in no particular
// key order, so that its entries lie scattered over the heap, or in key
// order, which leaves them in the order the flush reads them.
#include "bench/bench_util.h"
#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/leveldb.h"
#include "chain/txdb.h"
#include "crypto/hash.h"
#include "support/util.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::TempDataDir;

const unsigned int nEntries = 100000;
// The chain-state share of the default database cache.
const size_t nCacheBytes = 12058624;

struct Entry {
    uint256 txid;
    CCoins coins;
};

std::vector<Entry> MakeEntries()
{
    std::vector<Entry> v(nEntries);
    for (unsigned int i = 0; i < nEntries; i++) {
        Entry& e = v[i];
        e.txid = HashData(&i, sizeof(i));
        std::vector<unsigned char> vchKeyHash(e.txid.begin(), e.txid.begin() + 20);
        e.coins.fFromCoinbase = (i % 50) == 0;
        e.coins.nVersion = 1;
        e.coins.nHeight = 200000 + (int)(i / 20);
        const int64 nValue = (int64)(1 + (i * 7919) % 5000) * 1000000;
        e.coins.vout.push_back(CTxOut(
            nValue, CScript() << OP_DUP << OP_HASH160 << vchKeyHash << OP_EQUALVERIFY << OP_CHECKSIG));
    }
    return v;
}

// The bytes the flush writes: every coin record in txid order, then the best block.
std::vector<std::pair<std::string, std::string> > SerializeRecords(const std::vector<Entry>& entries,
                                                                   const uint256& hashBest)
{
    std::map<uint256, const CCoins*> mapOrdered;
    for (const Entry& e : entries)
        mapOrdered[e.txid] = &e.coins;
    std::vector<std::pair<std::string, std::string> > v;
    v.reserve(mapOrdered.size() + 1);
    for (const auto& item : mapOrdered) {
        CDataStream ssKey(DB_STREAM_TYPE, DB_STREAM_VERSION), ssValue(DB_STREAM_TYPE, DB_STREAM_VERSION);
        ssKey << std::make_pair(DBKEY_COINS, item.first);
        ssValue << *item.second;
        v.emplace_back(ssKey.str(), ssValue.str());
    }
    CDataStream ssKey(DB_STREAM_TYPE, DB_STREAM_VERSION), ssValue(DB_STREAM_TYPE, DB_STREAM_VERSION);
    ssKey << DBKEY_BEST_BLOCK;
    ssValue << hashBest;
    v.emplace_back(ssKey.str(), ssValue.str());
    return v;
}

// A bare database with the options the node's databases use.
class RawDB
{
    leveldb::Options options;
    leveldb::DB* pdb = nullptr;

public:
    explicit RawDB(const boost::filesystem::path& dir) : options(GetLevelDBOptions(nCacheBytes))
    {
        boost::filesystem::create_directory(dir);
        if (!leveldb::DB::Open(options, dir.string(), &pdb).ok())
            throw std::runtime_error("cannot open " + dir.string());
    }
    ~RawDB()
    {
        delete pdb;
        delete options.filter_policy;
        delete options.block_cache;
    }
    bool Write(const std::vector<std::pair<std::string, std::string> >& records)
    {
        leveldb::WriteBatch batch;
        for (const auto& item : records)
            batch.Put(item.first, item.second);
        return pdb->Write(leveldb::WriteOptions(), &batch).ok();
    }
};

// Both databases go; the rest of the directory stays.
void ClearDatabases(const TempDataDir& datadir)
{
    boost::filesystem::remove_all(datadir.Path() / "chainstate");
    boost::filesystem::remove_all(datadir.Path() / "raw");
}

// The chain-state view, timing the part of the flush that reaches it.
class TimedCoinsViewDB : public CCoinsViewDB
{
public:
    double dWrite = 0;

    using CCoinsViewDB::CCoinsViewDB;
    bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) override
    {
        const double t0 = bench::ThreadCpuSeconds();
        const bool fOk = CCoinsViewDB::BatchWrite(mapCoins, pindex);
        dWrite += bench::ThreadCpuSeconds() - t0;
        return fOk;
    }
};

struct FlushTimes {
    double dFlush;
    double dWrite;
};

FlushTimes TimeFlush(const std::vector<Entry>& entries, const std::vector<size_t>& vOrder, CBlockIndex* pindexBest)
{
    TimedCoinsViewDB view(nCacheBytes);
    CCoinsViewCache cache(view);
    for (size_t i : vOrder)
        cache.SetCoins(entries[i].txid, entries[i].coins);
    cache.SetBestBlock(pindexBest);
    const double t0 = bench::ThreadCpuSeconds();
    const bool fOk = cache.Flush();
    const double t1 = bench::ThreadCpuSeconds();
    if (!fOk || cache.GetCacheSize() != 0)
        throw std::runtime_error("flush failed");
    return FlushTimes{t1 - t0, view.dWrite};
}

double TimeRaw(const std::vector<std::pair<std::string, std::string> >& records, const boost::filesystem::path& dir)
{
    RawDB db(dir);
    const double t0 = bench::ThreadCpuSeconds();
    const bool fOk = db.Write(records);
    const double t1 = bench::ThreadCpuSeconds();
    if (!fOk)
        throw std::runtime_error("raw write failed");
    return t1 - t0;
}

// Both sides must write the same bytes for the ratio to mean anything.
void CheckSameRecords(const std::vector<Entry>& entries, CBlockIndex* pindexBest,
                      const std::vector<std::pair<std::string, std::string> >& records)
{
    std::vector<size_t> vOrder(entries.size());
    for (size_t i = 0; i < vOrder.size(); i++)
        vOrder[i] = i;
    TimeFlush(entries, vOrder, pindexBest);
    std::map<std::string, std::string> mapStored;
    {
        CLevelDB db(GetDataDir() / "chainstate", nCacheBytes);
        std::unique_ptr<leveldb::Iterator> pcursor(db.NewIterator());
        for (pcursor->SeekToFirst(); pcursor->Valid(); pcursor->Next())
            mapStored[pcursor->key().ToString()] = pcursor->value().ToString();
    }
    const std::map<std::string, std::string> mapRaw(records.begin(), records.end());
    if (mapStored != mapRaw || mapRaw.size() != records.size())
        throw std::runtime_error("the flush and the raw batch write different records");
}

// state.range(0): 0 fills the cache in the entries' own order (their txids
// are hashes, so in no key order), 1 in key order.
void BM_CoinsFlush_VersusRawBatch(benchmark::State& state)
{
    const TempDataDir datadir;
    const std::vector<Entry> entries = MakeEntries();
    std::vector<size_t> vOrder(entries.size());
    for (size_t i = 0; i < vOrder.size(); i++)
        vOrder[i] = i;
    if (state.range(0) == 1)
        std::sort(vOrder.begin(), vOrder.end(),
                  [&](size_t a, size_t b) { return entries[a].txid < entries[b].txid; });
    const uint256 hashBest = HashData("best", 4);
    CBlockIndex indexBest;
    indexBest.pBlockHash = &hashBest;
    const std::vector<std::pair<std::string, std::string> > records = SerializeRecords(entries, hashBest);
    ClearDatabases(datadir);
    CheckSameRecords(entries, &indexBest, records);

    double sFlush = 0, sWrite = 0, sRaw = 0;
    bool fFlushFirst = true;
    for (auto _ : state) {
        ClearDatabases(datadir);
        FlushTimes flush;
        double dRaw;
        // Alternate which side runs first, so neither always meets a
        // colder heap.
        if (fFlushFirst) {
            flush = TimeFlush(entries, vOrder, &indexBest);
            dRaw = TimeRaw(records, datadir.Path() / "raw");
        } else {
            dRaw = TimeRaw(records, datadir.Path() / "raw");
            flush = TimeFlush(entries, vOrder, &indexBest);
        }
        fFlushFirst = !fFlushFirst;
        state.SetIterationTime(flush.dFlush);
        sFlush += flush.dFlush;
        sWrite += flush.dWrite;
        sRaw += dRaw;
    }
    const double n = (double)state.iterations();
    state.counters["flush_ms"] = sFlush / n * 1000.0;
    state.counters["write_ms"] = sWrite / n * 1000.0;
    state.counters["raw_ms"] = sRaw / n * 1000.0;
    state.counters["raw/flush"] = sRaw / sFlush;
    state.SetLabel(state.range(0) == 1 ? "cache filled in key order" : "cache filled as a node fills it");
}

// Point reads of the chain-state database kept in memory, as a coins cache
// that misses makes them: a read of a present record and, as the check
// that a block's txids are new makes one for each of them, a look-up of a
// missing one (items: reads).
void BM_CoinsDB_PointReads(benchmark::State& state)
{
    const TempDataDir datadir;
    const std::vector<Entry> entries = MakeEntries();
    CCoinsViewDB db(nCacheBytes, true);
    {
        CCoinsViewCache cache(db);
        for (const Entry& e : entries)
            cache.SetCoins(e.txid, e.coins);
        const uint256 hashBest = HashData("best", 4);
        CBlockIndex indexBest;
        indexBest.pBlockHash = &hashBest;
        cache.SetBestBlock(&indexBest);
        if (!cache.Flush())
            throw std::runtime_error("flush failed");
    }
    size_t i = 0;
    CCoins coins;
    for (auto _ : state) {
        const Entry& e = entries[i++ % entries.size()];
        const bool fFound = db.GetCoins(e.txid, coins);
        const bool fMissing = !db.HaveCoins(~e.txid);
        if (!fFound || !fMissing)
            state.SkipWithError("wrong answer");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

} // namespace

BENCHMARK(BM_CoinsDB_PointReads)->MinTime(2.0);
BENCHMARK(BM_CoinsFlush_VersusRawBatch)->Arg(0)->Arg(1)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
