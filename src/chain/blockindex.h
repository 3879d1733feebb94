// Block index entries, positions in the block files and chain locators.
#ifndef QUILLMARK_CHAIN_BLOCKINDEX_H
#define QUILLMARK_CHAIN_BLOCKINDEX_H

#include "crypto/bignum.h"
#include "support/compat.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <string>
#include <vector>

// Layout of CBlockIndex::nStatusBits. The low three bits are an ordered
// validity level; a higher level includes the checks of the lower ones.
enum BlockIndexStatus : unsigned int {
    BLOCKSTATUS_VALID_NONE = 0,
    // Stored, and its transactions passed the block checks: the least level
    // of a best-chain candidate.
    BLOCKSTATUS_VALID_TXS = 3,
    // Connected with every input and script checked.
    BLOCKSTATUS_VALID_SCRIPTS = 5,
    BLOCKSTATUS_VALID_MASK = 7,

    BLOCKSTATUS_HAVE_DATA = 8,
    BLOCKSTATUS_HAVE_UNDO = 16,

    BLOCKSTATUS_FAILED = 32,
    BLOCKSTATUS_FAILED_PARENT = 64,
    BLOCKSTATUS_FAILED_MASK = BLOCKSTATUS_FAILED | BLOCKSTATUS_FAILED_PARENT,
};

// Where a record's payload starts: just behind its 8-byte record header.
class CDiskBlockPos
{
public:
    int nFileNum;
    unsigned int nOffset;

    CDiskBlockPos() { SetNull(); }
    CDiskBlockPos(int nFileNumIn, unsigned int nOffsetIn) : nFileNum(nFileNumIn), nOffset(nOffsetIn) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(VARINT(nFileNum));
        READWRITE(VARINT(nOffset));)

    void SetNull()
    {
        nFileNum = -1;
        nOffset = 0;
    }
    bool IsNull() const { return nFileNum == -1; }

    friend bool operator==(const CDiskBlockPos& a, const CDiskBlockPos& b)
    {
        return a.nFileNum == b.nFileNum && a.nOffset == b.nOffset;
    }
    friend bool operator!=(const CDiskBlockPos& a, const CDiskBlockPos& b) { return !(a == b); }
};

// What one pair of block and undo files holds.
class CBlockFileInfo
{
public:
    unsigned int nBlockCount;
    unsigned int nDataBytes;
    unsigned int nUndoBytes;
    unsigned int nHeightMin;
    unsigned int nHeightMax;
    uint64 nTimeMin;
    uint64 nTimeMax;

    CBlockFileInfo() { SetNull(); }

    IMPLEMENT_SERIALIZE(
        READWRITE(VARINT(nBlockCount));
        READWRITE(VARINT(nDataBytes));
        READWRITE(VARINT(nUndoBytes));
        READWRITE(VARINT(nHeightMin));
        READWRITE(VARINT(nHeightMax));
        READWRITE(VARINT(nTimeMin));
        READWRITE(VARINT(nTimeMax));)

    void SetNull()
    {
        nBlockCount = 0;
        nDataBytes = 0;
        nUndoBytes = 0;
        nHeightMin = 0;
        nHeightMax = 0;
        nTimeMin = 0;
        nTimeMax = 0;
    }

    // Widens the height and time ranges to a block just stored in the file.
    void AddBlock(unsigned int nHeightIn, uint64 nTimeIn);

    std::string ToString() const;
};

// The one in-memory entry of a known block. Entries live in mapBlockIndex
// for the life of the process; cs_main guards them.
class CBlockIndex
{
public:
    // The key of this entry's element in mapBlockIndex.
    const uint256* pBlockHash;
    CBlockIndex* pprev;
    // Successor on the best chain; NULL at the tip and off the best chain.
    CBlockIndex* pnextMain;
    int nHeight;
    // Meaningful only with BLOCKSTATUS_HAVE_DATA or BLOCKSTATUS_HAVE_UNDO.
    int nFileNum;
    unsigned int nDataOffset;
    unsigned int nUndoOffset;
    // Work of the chain up to and including this block.
    uint256 nTotalWork;
    unsigned int nTxCount;
    unsigned int nChainTxCount;
    unsigned int nStatusBits;
    // Memory only, set once when the entry is made: its block's header met
    // its target in this process, so a read-back whose hash matches needs
    // no scrypt hash. Entries loaded from the database never have it.
    bool fWorkChecked;

    // Header fields; the previous-block hash is pprev's.
    int nVersion;
    uint256 hashMerkleRoot;
    unsigned int nTime;
    unsigned int nBits;
    unsigned int nNonce;

    CBlockIndex()
        : pBlockHash(nullptr), pprev(nullptr), pnextMain(nullptr), nHeight(0), nFileNum(0), nDataOffset(0),
          nUndoOffset(0), nTotalWork(), nTxCount(0), nChainTxCount(0), nStatusBits(0), fWorkChecked(false),
          nVersion(0), hashMerkleRoot(), nTime(0), nBits(0), nNonce(0)
    {
    }

    uint256 GetBlockHash() const { return *pBlockHash; }
    int64 GetBlockTime() const { return (int64)nTime; }

    bool IsOnMainChain() const;

    CDiskBlockPos GetDataPos() const
    {
        if (nStatusBits & BLOCKSTATUS_HAVE_DATA)
            return CDiskBlockPos(nFileNum, nDataOffset);
        return CDiskBlockPos();
    }

    CDiskBlockPos GetUndoPos() const
    {
        if (nStatusBits & BLOCKSTATUS_HAVE_UNDO)
            return CDiskBlockPos(nFileNum, nUndoOffset);
        return CDiskBlockPos();
    }

    bool HasValidity(unsigned int nLevel) const
    {
        return (nStatusBits & BLOCKSTATUS_FAILED_MASK) == 0 && (nStatusBits & BLOCKSTATUS_VALID_MASK) >= nLevel;
    }

    // Expected number of hash trials that the block's target represents.
    CBigNum GetBlockWork() const;
    // The same as a 256-bit number, the form the chain's total work adds.
    uint256 GetBlockWork256() const;

    // Median time of this block and its ten predecessors (fewer near genesis).
    int64 GetMedianTimePast() const;
};

// The entry for hash, made empty when the hash is new; NULL for the zero hash.
CBlockIndex* InsertBlockIndex(const uint256& hash);

// A position on a chain as a short list of block hashes, newest first: dense
// near the start block, sparse further back, the genesis hash last.
class CBlockLocator
{
public:
    std::vector<uint256> vBlockHashes;

    CBlockLocator() {}
    // The chain that ends at pindex; NULL gives the genesis hash alone.
    explicit CBlockLocator(const CBlockIndex* pindex) { Set(pindex); }
    // The locator of the known block hashBlock; an unknown hash gives an
    // empty locator, which finds the genesis entry.
    explicit CBlockLocator(const uint256& hashBlock);

    // The version is that of the stream; it is left out of hashes and
    // ignored on reading.
    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion = nVersion;
            READWRITE(nStreamVersion);
        }
        READWRITE(vBlockHashes);)

    void Set(const CBlockIndex* pindex);

    // The newest listed block on the own main chain, else the genesis entry.
    CBlockIndex* GetBlockIndex() const;
};

#endif
