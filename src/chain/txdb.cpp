/*
 * Keeps the chain state and the block index as LevelDB records. Each key is a type byte, followed
 * where needed by a txid, hash, file number or flag name, so the reader and writer of a record
 * must build the same key. BatchWrite puts coin changes and the best-block hash into one batch,
 * while the block tree batches only its transaction index. Two methods walk raw records with an
 * iterator: GetStats hashes the coin set, LoadBlockIndexGuts rebuilds the index in memory.
 * GetBestBlock and GetStats resolve the stored hash through mapBlockIndex, so the index has to be
 * loaded before them.
 */
#include "chain/txdb.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "support/util.h"

#include <boost/thread/thread.hpp>

#include <memory>

// Takes the predecessor from the record's own hashPrevBlock, so no pprev link is needed.
// CDiskBlockIndex::GetBlockHash hashes this header; a field left out here would change the keys
// that WriteBlockIndex writes and the entries that LoadBlockIndexGuts makes.
CBlockHeader CDiskBlockIndex::GetBlockHeader() const
{
    CBlockHeader header;
    header.nVersion = nVersion;
    header.hashPrevBlock = hashPrevBlock;
    header.hashMerkleRoot = hashMerkleRoot;
    header.nTime = nTime;
    header.nBits = nBits;
    header.nNonce = nNonce;
    return header;
}

//
// Chain state
//

namespace {

// Queues one change without touching the store; the caller commits the batch. Pruned coins become
// a deletion, so HaveCoins can answer from the mere presence of a record.
void BatchWriteCoins(CLevelDBBatch& batch, const uint256& txid, const CCoins& coins)
{
    if (coins.IsPruned())
        batch.Erase(std::make_pair(DBKEY_COINS, txid));
    else
        batch.Write(std::make_pair(DBKEY_COINS, txid), coins);
}

} // namespace

CCoinsViewDB::CCoinsViewDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : store(GetDataDir() / "chainstate", nCacheSize, fMemory, fWipe)
{
}

bool CCoinsViewDB::GetCoins(const uint256& txid, CCoins& coins)
{
    return store.Read(std::make_pair(DBKEY_COINS, txid), coins);
}

bool CCoinsViewDB::SetCoins(const uint256& txid, const CCoins& coins)
{
    CLevelDBBatch batch;
    BatchWriteCoins(batch, txid, coins);
    return store.WriteBatch(batch);
}

bool CCoinsViewDB::HaveCoins(const uint256& txid)
{
    return store.Exists(std::make_pair(DBKEY_COINS, txid));
}

// The record holds a hash, not a pointer, so the result depends on mapBlockIndex being loaded. The
// pointer returned is the map's own entry, not a copy.
CBlockIndex* CCoinsViewDB::GetBestBlock()
{
    uint256 hashBest;
    if (!store.Read(DBKEY_BEST_BLOCK, hashBest))
        return nullptr;
    std::map<uint256, CBlockIndex*>::iterator it = mapBlockIndex.find(hashBest);
    if (it == mapBlockIndex.end())
        return nullptr;
    return it->second;
}

bool CCoinsViewDB::SetBestBlock(CBlockIndex* pindex)
{
    assert(pindex != nullptr);
    CLevelDBBatch batch;
    batch.Write(DBKEY_BEST_BLOCK, pindex->GetBlockHash());
    return store.WriteBatch(batch);
}

bool CCoinsViewDB::BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex)
{
    OutputDebugStringF("Committing %u changed transactions to coin database...\n", (unsigned int)mapCoins.size());

    CLevelDBBatch batch;
    mapCoins.ForEachInOrder(
        [&batch](const CCoinsMap::value_type& item) { BatchWriteCoins(batch, item.first, item.second); });
    // With a null pindex the stored best block stays as it was and only the coins are written.
    if (pindex != nullptr)
        batch.Write(DBKEY_BEST_BLOCK, pindex->GetBlockHash());
    return store.WriteBatch(batch);
}

bool CCoinsViewDB::GetStats(CCoinsStats& stats)
{
    std::unique_ptr<leveldb::Iterator> pcursor(store.NewIterator());
    // The walk starts at the first key of the store, so records of other types, such as the best
    // block under 'B', are met as well and skipped below.
    pcursor->SeekToFirst();

    // The digest names the coin set only together with its block: without
    // one there is nothing to name.
    uint256 hashBest;
    if (!store.Read(DBKEY_BEST_BLOCK, hashBest))
        return error("CCoinsViewDB::GetStats() : no best block recorded");
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashBest);
    if (mi == mapBlockIndex.end())
        return error("CCoinsViewDB::GetStats() : best block %s is not in the block index", hashBest.ToString().c_str());
    const CBlockIndex* pindexBestDB = mi->second;

    // Results gather in a local copy, so a failed scan leaves the caller's stats untouched.
    CCoinsStats result;
    result.hashBestBlock = hashBest;
    CHashWriter ss(STREAM_HASH, NET_PROTOCOL_VERSION);
    // The block hash goes in first, so equal coin sets at different blocks give different digests.
    ss << hashBest;
    int64 nTotalAmount = 0;
    CCoins coins;
    try {
        for (; pcursor->Valid(); pcursor->Next()) {
            // boost::thread_interrupted does not derive from std::exception, so a request to stop
            // passes the catch below and is not reported as a decode error.
            boost::this_thread::interruption_point();
            const leveldb::Slice slKey = pcursor->key();
            if (slKey.empty() || slKey[0] != DBKEY_COINS)
                continue;
            const leveldb::Slice slValue = pcursor->value();
            CDataStream ssKey(slKey.data(), slKey.data() + slKey.size(), DB_STREAM_TYPE, DB_STREAM_VERSION);
            CDataStream ssValue(slValue.data(), slValue.data() + slValue.size(), DB_STREAM_TYPE, DB_STREAM_VERSION);
            char chType;
            uint256 txid;
            ssKey >> chType >> txid;
            ssValue >> coins;

            ss << txid;
            ss << VARINT(coins.nVersion);
            ss << (char)(coins.fFromCoinbase ? 'c' : 'n');
            ss << VARINT(coins.nHeight);
            result.nTxWithCoins++;
            for (unsigned int i = 0; i < coins.vout.size(); i++) {
                const CTxOut& out = coins.vout[i];
                if (out.IsNull())
                    continue;
                result.nOutputs++;
                // Positions are hashed from 1 so that 0 can close the list. A transaction with
                // outputs 0 and 2 unspent feeds 1, its output, 3, its output, then 0; without the
                // shift, output 0 would look like the end mark.
                unsigned int nPos = i + 1;
                ss << VARINT(nPos);
                ss << out;
                nTotalAmount += out.nValue;
            }
            unsigned int nEnd = 0;
            ss << VARINT(nEnd);
            // The 32 is for the txid in the key; the type byte is not counted. A 50-byte value
            // adds 82.
            result.nSerializedBytes += 32 + slValue.size();
        }
    } catch (const std::exception&) {
        return error("%s() : deserialize error", "virtual bool CCoinsViewDB::GetStats(CCoinsStats&)");
    }
    // A scan that stopped on a damaged block must not pass for the whole set.
    if (!pcursor->status().ok())
        CLevelDB::HandleReadFailure(pcursor->status());

    result.nHeight = pindexBestDB->nHeight;
    result.hashCoinSet = ss.GetHash();
    result.nTotalValue = nTotalAmount;
    stats = result;
    return true;
}

//
// Block tree
//

CBlockTreeDB::CBlockTreeDB(size_t nCacheSize, bool fMemory, bool fWipe)
    : CLevelDB(GetDataDir() / "blocks" / "index", nCacheSize, fMemory, fWipe)
{
}

bool CBlockTreeDB::WriteBlockIndex(const CDiskBlockIndex& blockindex)
{
    return Write(std::make_pair(DBKEY_BLOCK_INDEX, blockindex.GetBlockHash()), blockindex);
}

bool CBlockTreeDB::ReadBlockFileInfo(int nFile, CBlockFileInfo& info)
{
    return Read(std::make_pair(DBKEY_FILE_INFO, nFile), info);
}

bool CBlockTreeDB::WriteBlockFileInfo(int nFile, const CBlockFileInfo& info)
{
    return Write(std::make_pair(DBKEY_FILE_INFO, nFile), info);
}

bool CBlockTreeDB::ReadLastBlockFile(int& nFile)
{
    return Read(DBKEY_LAST_FILE, nFile);
}

bool CBlockTreeDB::WriteLastBlockFile(int nFile)
{
    return Write(DBKEY_LAST_FILE, nFile);
}

bool CBlockTreeDB::WriteReindexing(bool fReindexing)
{
    if (fReindexing)
        return Write(DBKEY_REINDEXING, '1');
    return Erase(DBKEY_REINDEXING);
}

bool CBlockTreeDB::ReadReindexing(bool& fReindexing)
{
    fReindexing = Exists(DBKEY_REINDEXING);
    return true;
}

bool CBlockTreeDB::ReadTxIndex(const uint256& txid, CDiskTxPos& pos)
{
    return Read(std::make_pair(DBKEY_TX_POSITION, txid), pos);
}

bool CBlockTreeDB::WriteTxIndex(const std::vector<std::pair<uint256, CDiskTxPos> >& list)
{
    CLevelDBBatch batch;
    for (const auto& item : list)
        batch.Write(std::make_pair(DBKEY_TX_POSITION, item.first), item.second);
    return WriteBatch(batch);
}

// A false flag is stored as '0' rather than erased, so ReadFlag can tell it from one never
// written. The reindexing marker works the other way: there, only presence counts.
bool CBlockTreeDB::WriteFlag(const std::string& name, bool fValue)
{
    return Write(std::make_pair(DBKEY_FLAG, name), fValue ? '1' : '0');
}

bool CBlockTreeDB::ReadFlag(const std::string& name, bool& fValue)
{
    char ch;
    if (!Read(std::make_pair(DBKEY_FLAG, name), ch))
        return false;
    fValue = ch == '1';
    return true;
}

bool CBlockTreeDB::ReadBestInvalidWork(CBigNum& bnBestInvalidWork)
{
    return Read(DBKEY_BEST_INVALID_WORK, bnBestInvalidWork);
}

bool CBlockTreeDB::WriteBestInvalidWork(const CBigNum& bnBestInvalidWork)
{
    return Write(DBKEY_BEST_INVALID_WORK, bnBestInvalidWork);
}

bool CBlockTreeDB::LoadBlockIndexGuts()
{
    std::unique_ptr<leveldb::Iterator> pcursor(NewIterator());

    // Builds the lowest key of type 'b' to seek to. Keys sort bytewise, so upper-case types such
    // as 'B' and 'F' lie before it and are passed over, and the first key of another type, such as
    // 'f', ends the walk.
    CDataStream ssKeySet(DB_STREAM_TYPE, DB_STREAM_VERSION);
    ssKeySet << std::make_pair(DBKEY_BLOCK_INDEX, uint256(0));
    pcursor->Seek(leveldb::Slice(ssKeySet.data(), ssKeySet.size()));

    try {
        for (; pcursor->Valid(); pcursor->Next()) {
            boost::this_thread::interruption_point();
            const leveldb::Slice slKey = pcursor->key();
            if (slKey.empty() || slKey[0] != DBKEY_BLOCK_INDEX)
                break;
            const leveldb::Slice slValue = pcursor->value();
            CDataStream ssValue(slValue.data(), slValue.data() + slValue.size(), DB_STREAM_TYPE, DB_STREAM_VERSION);
            CDiskBlockIndex diskindex;
            ssValue >> diskindex;

            const uint256 hash = diskindex.GetBlockHash();
            CBlockIndex* pindexNew = InsertBlockIndex(hash);
            // Records come in key order, not chain order, so a block may be read before its
            // predecessor. The entry made here for the predecessor is filled in when its own
            // record comes up.
            pindexNew->pprev = InsertBlockIndex(diskindex.hashPrevBlock);
            pindexNew->nHeight = diskindex.nHeight;
            pindexNew->nFileNum = diskindex.nFileNum;
            pindexNew->nDataOffset = diskindex.nDataOffset;
            pindexNew->nUndoOffset = diskindex.nUndoOffset;
            pindexNew->nVersion = diskindex.nVersion;
            pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
            pindexNew->nTime = diskindex.nTime;
            pindexNew->nBits = diskindex.nBits;
            pindexNew->nNonce = diskindex.nNonce;
            pindexNew->nStatusBits = diskindex.nStatusBits;
            pindexNew->nTxCount = diskindex.nTxCount;

            if (pindexGenesisBlock == nullptr && hash == hashGenesisBlock)
                pindexGenesisBlock = pindexNew;
        }
    } catch (const std::exception&) {
        // Entries made before the bad record stay in mapBlockIndex, so after a false return the
        // index may be partly filled.
        return error("%s() : deserialize error", "bool CBlockTreeDB::LoadBlockIndexGuts()");
    }
    // An index cut short by a damaged block must not load as if complete.
    if (!pcursor->status().ok())
        HandleReadFailure(pcursor->status());
    return true;
}
