// Transactions and blocks: the records the chain and the network exchange.
#ifndef QUILLMARK_PRIMITIVES_TRANSACTION_H
#define QUILLMARK_PRIMITIVES_TRANSACTION_H

#include "support/compat.h"
#include "crypto/hash.h"
#include "script.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// Bounds every amount and every sum of amounts (one million QMR).
static const int64 MAX_AMOUNT = 100000000000000LL;

// A reference to one output of an earlier transaction.
class COutPoint
{
public:
    uint256 txid;
    unsigned int n;

    COutPoint() { SetNull(); }
    COutPoint(const uint256& txidIn, unsigned int nIn) : txid(txidIn), n(nIn) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(txid);
        READWRITE(n);)

    void SetNull()
    {
        txid = 0;
        n = (unsigned int)-1;
    }
    bool IsNull() const { return txid == 0 && n == (unsigned int)-1; }

    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        return a.txid < b.txid || (a.txid == b.txid && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.txid == b.txid && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    std::string ToString() const;
};

// One transaction input.
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    unsigned int nSequence;

    CTxIn() : nSequence(std::numeric_limits<unsigned int>::max()) {}
    explicit CTxIn(COutPoint prevoutIn, CScript scriptSigIn = CScript(),
                   unsigned int nSequenceIn = std::numeric_limits<unsigned int>::max())
        : prevout(prevoutIn), scriptSig(scriptSigIn), nSequence(nSequenceIn) {}
    CTxIn(uint256 hashPrevTx, unsigned int nOut, CScript scriptSigIn = CScript(),
          unsigned int nSequenceIn = std::numeric_limits<unsigned int>::max())
        : prevout(hashPrevTx, nOut), scriptSig(scriptSigIn), nSequence(nSequenceIn) {}

    // outpoint (36), script with its length, sequence (4)
    unsigned int GetSerializeSize(int, int) const
    {
        return 36 + GetSizeOfCompactSize(scriptSig.size()) + (unsigned int)scriptSig.size() + 4;
    }
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, prevout, nType, nVersion);
        ::Serialize(s, scriptSig, nType, nVersion);
        ::Serialize(s, nSequence, nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        ::Unserialize(s, prevout, nType, nVersion);
        ::Unserialize(s, scriptSig, nType, nVersion);
        ::Unserialize(s, nSequence, nType, nVersion);
    }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToString() const;
};

// One transaction output.
class CTxOut
{
public:
    int64 nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }
    CTxOut(int64 nValueIn, CScript scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(scriptPubKeyIn) {}

    // value (8), script with its length
    unsigned int GetSerializeSize(int, int) const
    {
        return 8 + GetSizeOfCompactSize(scriptPubKey.size()) + (unsigned int)scriptPubKey.size();
    }
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, nValue, nType, nVersion);
        ::Serialize(s, scriptPubKey, nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        ::Unserialize(s, nValue, nType, nVersion);
        ::Unserialize(s, scriptPubKey, nType, nVersion);
    }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToString() const;
};

class CTransaction
{
public:
    // Process-wide fee settings of the fee rules, in base units.
    static int64 nMinTxFee;
    static int64 nMinRelayTxFee;

    int nVersion;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    unsigned int nLockTime;

    CTransaction() { SetNull(); }

    // Counted, not written: the size limits of blocks and transactions ask
    // for it often.
    unsigned int GetSerializeSize(int nType, int nVersion) const;
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, this->nVersion, nType, nVersion);
        ::Serialize(s, vin, nType, nVersion);
        ::Serialize(s, vout, nType, nVersion);
        ::Serialize(s, nLockTime, nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        ::Unserialize(s, this->nVersion, nType, nVersion);
        ::Unserialize(s, vin, nType, nVersion);
        ::Unserialize(s, vout, nType, nVersion);
        ::Unserialize(s, nLockTime, nType, nVersion);
    }

    void SetNull()
    {
        nVersion = 1;
        vin.clear();
        vout.clear();
        nLockTime = 0;
    }

    // Not cached: every call serializes and hashes again.
    uint256 GetHash() const { return SerializeHash(*this); }

    bool IsCoinBase() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    // Throws std::runtime_error when a value or the sum leaves the money range.
    int64 GetValueOut() const;

    // The transaction rules, defined in main_validation.cpp. Every coin view
    // below must hold the inputs (HaveInputs) unless said otherwise.
    enum GetMinFee_mode {
        MINFEE_FOR_BLOCK = 0,
        MINFEE_FOR_RELAY = 1,
        MINFEE_FOR_SEND = 2,
    };
    // Context-free rules of every transaction of a block or of the pool.
    bool CheckTransaction(class CValidationState& state) const;
    // 0 for either argument means the current best height, the adjusted time.
    bool IsFinal(int nBlockHeight = 0, int64 nBlockTime = 0) const;
    // Relay policy: the reason is set when false.
    bool IsStandard(std::string& strReason) const;
    bool AreInputsStandard(class CCoinsViewCache& view) const;
    unsigned int GetLegacySigOpCount() const;
    unsigned int GetP2SHSigOpCount(class CCoinsViewCache& view) const;
    int64 GetMinFee(unsigned int nBlockSize, bool fAllowFree, GetMinFee_mode mode) const;
    static const CTxOut& GetOutputFor(const CTxIn& input, class CCoinsViewCache& view);
    int64 GetValueIn(class CCoinsViewCache& view) const;
    // Needs no precondition: loads the coins of every input into the view.
    bool HaveInputs(class CCoinsViewCache& view) const;
    // With pvChecks the script checks are appended to it instead of run.
    bool CheckInputs(class CValidationState& state, class CCoinsViewCache& view, bool fScriptChecks,
                     unsigned int flags, std::vector<class CScriptCheck>* pvChecks = nullptr) const;
    void UpdateCoins(class CValidationState& state, class CCoinsViewCache& view, class CTxUndo& txundo, int nHeight,
                     const uint256& txhash) const;
    // Enters the process-wide memory pool.
    bool AcceptToMemoryPool(class CValidationState& state, bool fCheckInputs = true, bool fLimitFree = true,
                            bool* pfMissingInputs = nullptr, bool fRejectInsaneFee = false) const;

    friend bool operator==(const CTransaction& a, const CTransaction& b)
    {
        return a.nVersion == b.nVersion && a.vin == b.vin && a.vout == b.vout && a.nLockTime == b.nLockTime;
    }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    std::string ToString() const;
};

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
    }

    uint256 BuildMerkleTree() const;
    uint256 GetTxHash(unsigned int nIndex) const;
    std::vector<uint256> GetTxBranch(int nIndex) const;
    static uint256 RootFromBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex);

    // The block's record in a block file (main_storage.cpp). Writing starts
    // where FindBlockPos reserved the record and leaves pos at the payload.
    // Reading checks the proof of work again; the index form also checks
    // that the block is the entry's.
    bool WriteToDisk(class CDiskBlockPos& pos);
    bool ReadFromDisk(const class CDiskBlockPos& pos);
    bool ReadFromDisk(const CBlockIndex* pindex);

    // The rules that need nothing but the block (main_validation.cpp).
    bool CheckBlock(class CValidationState& state, bool fCheckPOW = true, bool fCheckMerkleRoot = true) const;

    void print() const;

    // Applying the block to a coin view and taking it back (main_connect.cpp),
    // and indexing a stored block (main_chain.cpp). Callers hold cs_main.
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
    // (main_accept.cpp). Callers hold cs_main; dbp as in ProcessBlock.
    bool AcceptBlock(class CValidationState& state, class CDiskBlockPos* dbp = nullptr);
};

#endif
