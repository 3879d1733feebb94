// The block header and the block: the records proof of work, the chain and the
// network exchange.
#ifndef QUILLMARK_PRIMITIVES_BLOCK_H
#define QUILLMARK_PRIMITIVES_BLOCK_H

#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

// The largest serialized block, and so the largest output any valid block holds.
static const unsigned int MAX_BLOCK_BYTES = 1000000;

class CBlockIndex;

// The 80-byte block header.
class CBlockHeader
{
public:
    static const int CURRENT_VERSION = 2;
    static const unsigned int HEADER_SIZE = 80;

    int nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    unsigned int nTime;
    unsigned int nBits;
    unsigned int nNonce;

    CBlockHeader() { SetNull(); }

    // The six fields lie in memory exactly as they are serialized (checked
    // below the class), so the header moves as one block of 80 bytes.
    unsigned int GetSerializeSize(int, int) const { return HEADER_SIZE; }
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s.write(HeaderBytes(), HEADER_SIZE);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int, int)
    {
        s.read(reinterpret_cast<char*>(this), HEADER_SIZE);
    }

    // The serialized header, in place.
    const char* HeaderBytes() const { return reinterpret_cast<const char*>(this); }

    void SetNull()
    {
        nVersion = CBlockHeader::CURRENT_VERSION;
        hashPrevBlock = 0;
        hashMerkleRoot = 0;
        nTime = 0;
        nBits = 0;
        nNonce = 0;
    }

    // The block id: double SHA-256 of the 80 serialized bytes.
    uint256 GetHash() const;
    // The proof-of-work hash: scrypt of the same 80 bytes. Only ever compared
    // with the target, never used as a name.
    uint256 GetWorkHash() const;

    int64 GetBlockTime() const { return (int64)nTime; }

    // Sets the time (and on the test network the bits) for a block to be
    // mined on pindexPrev.
    void UpdateTime(const CBlockIndex* pindexPrev);
};

static_assert(std::is_standard_layout<CBlockHeader>::value && std::is_trivially_copyable<CBlockHeader>::value &&
                  sizeof(CBlockHeader) == CBlockHeader::HEADER_SIZE && offsetof(CBlockHeader, hashPrevBlock) == 4 &&
                  offsetof(CBlockHeader, hashMerkleRoot) == 36 && offsetof(CBlockHeader, nTime) == 68 &&
                  offsetof(CBlockHeader, nBits) == 72 && offsetof(CBlockHeader, nNonce) == 76,
              "the header's memory must be its serialized form");

class CBlock : public CBlockHeader
{
public:
    std::vector<CTransaction> vtx;
    // Cache of the whole merkle tree, memory only.
    mutable std::vector<uint256> vMerkleTree;
    // Memory only: the header as it was when it last met its target. A
    // block passes several checks on its way to the tip, and the scrypt
    // hash costs more than all the rest of a small block's checks; a header
    // changed since (the miner's nonce) counts as unchecked.
    mutable CBlockHeader headerWorkChecked;
    mutable bool fWorkChecked;
    // Memory only: the scrypt hash of headerWorkHashed, computed on another
    // thread (the import hashes the next block while this one is checked).
    mutable CBlockHeader headerWorkHashed;
    mutable uint256 hashWorkKnown;
    mutable bool fWorkHashKnown;

    CBlock() { SetNull(); }
    CBlock(const CBlockHeader& header)
    {
        SetNull();
        *((CBlockHeader*)this) = header;
    }

    // The header, then the transactions; the cached tree is never written,
    // and reading leaves it as it was.
    unsigned int GetSerializeSize(int nType, int nVersion) const;
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        CBlockHeader::Serialize(s, nType, nVersion);
        ::Serialize(s, vtx, nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        CBlockHeader::Unserialize(s, nType, nVersion);
        ::Unserialize(s, vtx, nType, nVersion);
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        vtx.clear();
        vMerkleTree.clear();
        fWorkChecked = false;
        fWorkHashKnown = false;
    }

    // The header meets the target it claims (CheckProofOfWork of its scrypt
    // hash, chain/pow.cpp); a pass is remembered for the header as it is.
    bool CheckBlockWork() const;
    // Whether the header as it is now has passed.
    bool IsWorkChecked() const
    {
        return fWorkChecked && std::memcmp(headerWorkChecked.HeaderBytes(), HeaderBytes(), HEADER_SIZE) == 0;
    }
    // Records a pass known without hashing: the header is one that passed
    // before (an index entry's, compared by its hash).
    void MarkWorkChecked() const
    {
        headerWorkChecked = *this;
        fWorkChecked = true;
    }
    // Hands over hash = GetWorkHash() of header, computed elsewhere: the
    // next CheckBlockWork compares it with the target instead of hashing,
    // as long as the header is still the same.
    void SetWorkHash(const CBlockHeader& header, const uint256& hash) const
    {
        headerWorkHashed = header;
        hashWorkKnown = hash;
        fWorkHashKnown = true;
    }
    // GetWorkHash(), from the hash handed over when it is for this header.
    uint256 GetKnownWorkHash() const
    {
        if (fWorkHashKnown && std::memcmp(headerWorkHashed.HeaderBytes(), HeaderBytes(), HEADER_SIZE) == 0)
            return hashWorkKnown;
        return GetWorkHash();
    }

    uint256 BuildMerkleTree() const;
    uint256 GetTxHash(unsigned int nIndex) const;
    std::vector<uint256> GetTxBranch(int nIndex) const;
    static uint256 RootFromBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex);

    // The block's record in a block file (chain/storage.cpp). Writing starts
    // where FindBlockPos reserved the record and leaves pos at the payload.
    // Reading checks the proof of work again; the index form also checks
    // that the block is the entry's, and for an entry whose header passed in
    // this process that comparison stands for the proof of work.
    bool WriteToDisk(class CDiskBlockPos& pos);
    // The same with the block's serialized size, which the caller has.
    bool WriteToDisk(class CDiskBlockPos& pos, unsigned int nSize);
    bool ReadFromDisk(const class CDiskBlockPos& pos);
    bool ReadFromDisk(const CBlockIndex* pindex);

    // The rules that need nothing but the block (chain/validation.cpp). When
    // they pass, pvSigOps gets the legacy sig-op count of each transaction.
    bool CheckBlock(class CValidationState& state, bool fCheckPOW = true, bool fCheckMerkleRoot = true,
                    std::vector<unsigned int>* pvSigOps = nullptr) const;

    void print() const;

    // Applying the block to a coin view and taking it back (chain/connect.cpp),
    // and indexing a stored block (chain/bestchain.cpp). Callers hold cs_main.
    // ConnectBlock needs the view's best block to be pindex's parent,
    // DisconnectBlock pindex itself. fJustCheck skips the proof of work, the
    // merkle root and every write. With pfClean a disconnect reports
    // inconsistencies there and still succeeds.
    bool ConnectBlock(class CValidationState& state, CBlockIndex* pindex, class CCoinsViewCache& view,
                      bool fJustCheck = false) const;
    bool DisconnectBlock(class CValidationState& state, CBlockIndex* pindex, class CCoinsViewCache& view,
                         bool* pfClean = nullptr) const;
    // pos: where the block is stored. Also moves the best chain.
    bool AddToBlockIndex(class CValidationState& state, const class CDiskBlockPos& pos) const;

    // The rules that need the parent, then storage and the index
    // (chain/accept.cpp). Callers hold cs_main; dbp as in ProcessBlock.
    bool AcceptBlock(class CValidationState& state, class CDiskBlockPos* dbp = nullptr);
};

#endif
