// The chain-state database (unspent outputs and their best block) and the
// block-tree database (index entries, block-file statistics, transaction
// index and flags). Stored databases depend on these record forms byte for
// byte.
#ifndef QUILLMARK_CHAIN_TXDB_H
#define QUILLMARK_CHAIN_TXDB_H

#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/leveldb.h"
#include "crypto/bignum.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/uint256.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// Key type bytes. LevelDB orders keys bytewise, so the records of one type
// lie together.
static const char DBKEY_COINS = 'c';
static const char DBKEY_BEST_BLOCK = 'B';
static const char DBKEY_BLOCK_INDEX = 'b';
static const char DBKEY_FILE_INFO = 'f';
static const char DBKEY_LAST_FILE = 'l';
static const char DBKEY_REINDEXING = 'R';
static const char DBKEY_FLAG = 'F';
static const char DBKEY_TX_POSITION = 't';
static const char DBKEY_BEST_INVALID_WORK = 'I';

// Where a transaction lies: its block's payload position and the offset of
// the transaction counted from the end of the block's 80-byte header.
class CDiskTxPos : public CDiskBlockPos
{
public:
    unsigned int nTxStart;

    CDiskTxPos() { SetNull(); }
    CDiskTxPos(const CDiskBlockPos& blockIn, unsigned int nTxStartIn) : CDiskBlockPos(blockIn), nTxStart(nTxStartIn) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(*(CDiskBlockPos*)this);
        READWRITE(VARINT(nTxStart));)

    void SetNull()
    {
        CDiskBlockPos::SetNull();
        nTxStart = 0;
    }

    friend bool operator==(const CDiskTxPos& a, const CDiskTxPos& b)
    {
        return (const CDiskBlockPos&)a == (const CDiskBlockPos&)b && a.nTxStart == b.nTxStart;
    }
    friend bool operator!=(const CDiskTxPos& a, const CDiskTxPos& b) { return !(a == b); }
};

// The stored form of an index entry: the entry's fields with the
// predecessor named by hash. The file fields are present only with the
// status bits that make them meaningful; absent ones read as 0.
class CDiskBlockIndex : public CBlockIndex
{
public:
    uint256 hashPrevBlock;

    CDiskBlockIndex() : hashPrevBlock(0) {}
    explicit CDiskBlockIndex(const CBlockIndex* pindex)
        : CBlockIndex(*pindex), hashPrevBlock(pindex->pprev ? pindex->pprev->GetBlockHash() : uint256(0))
    {
    }

    // The header fields are the members named like the stream's parameters:
    // they are reached through this.
    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion = nVersion;
            READWRITE(VARINT(nStreamVersion));
        }
        READWRITE(VARINT(nHeight));
        READWRITE(VARINT(nStatusBits));
        READWRITE(VARINT(nTxCount));
        if (nStatusBits & (BLOCKSTATUS_HAVE_DATA | BLOCKSTATUS_HAVE_UNDO))
            READWRITE(VARINT(nFileNum));
        if (nStatusBits & BLOCKSTATUS_HAVE_DATA)
            READWRITE(VARINT(nDataOffset));
        if (nStatusBits & BLOCKSTATUS_HAVE_UNDO)
            READWRITE(VARINT(nUndoOffset));
        READWRITE(this->nVersion);
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);)

    // The 80-byte header that the record holds.
    CBlockHeader GetBlockHeader() const;

    // Double SHA-256 of the record's header, never the entry's own hash:
    // the key written and the entry made on loading both follow the data.
    uint256 GetBlockHash() const { return GetBlockHeader().GetHash(); }
};

// The unspent-output set on disk, under the coins caches.
class CCoinsViewDB : public CCoinsView
{
protected:
    CLevelDB store;

public:
    CCoinsViewDB(size_t nCacheSize, bool fMemory = false, bool fWipe = false);

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    // A fully spent entry deletes the record.
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    // Whether the record exists; nothing is decoded.
    bool HaveCoins(const uint256& txid) override;
    // NULL when no best block is recorded, the record does not decode, or
    // it names a block the index does not know.
    CBlockIndex* GetBestBlock() override;
    bool SetBestBlock(CBlockIndex* pindex) override;
    // The coin changes and the new best block (when pindex is set) go down
    // in one batch: durable together or not at all.
    bool BatchWrite(const CCoinsMap& mapCoins, CBlockIndex* pindex) override;
    // Walks the whole stored set in key order. False, logged, when a record
    // does not decode or the best block is missing or unknown.
    bool GetStats(CCoinsStats& stats) override;
};

// The block-tree database.
class CBlockTreeDB : public CLevelDB
{
public:
    CBlockTreeDB(size_t nCacheSize, bool fMemory = false, bool fWipe = false);

    CBlockTreeDB(const CBlockTreeDB&) = delete;
    CBlockTreeDB& operator=(const CBlockTreeDB&) = delete;

    bool WriteBlockIndex(const CDiskBlockIndex& blockindex);
    bool ReadBlockFileInfo(int nFile, CBlockFileInfo& info);
    bool WriteBlockFileInfo(int nFile, const CBlockFileInfo& info);
    bool ReadLastBlockFile(int& nFile);
    bool WriteLastBlockFile(int nFile);
    // True writes the marker, false erases it.
    bool WriteReindexing(bool fReindexing);
    // Sets fReindexing to whether the marker exists; always true.
    bool ReadReindexing(bool& fReindexing);
    bool ReadTxIndex(const uint256& txid, CDiskTxPos& pos);
    // All pairs in one batch.
    bool WriteTxIndex(const std::vector<std::pair<uint256, CDiskTxPos> >& list);
    bool WriteFlag(const std::string& name, bool fValue);
    // A stored byte other than '1' reads as false; a missing record returns
    // false and leaves fValue alone.
    bool ReadFlag(const std::string& name, bool& fValue);
    bool ReadBestInvalidWork(CBigNum& bnBestInvalidWork);
    bool WriteBestInvalidWork(const CBigNum& bnBestInvalidWork);

    // Makes an entry in mapBlockIndex for every stored one, linked to its
    // predecessor (a placeholder entry when that has no record), and finds
    // the genesis entry. Proof of work, chain work and linkage are checked
    // by the caller afterwards.
    bool LoadBlockIndexGuts();
};

#endif
