// Transactions and blocks: the records the chain and the network exchange.
#ifndef QUILLMARK_MAIN_TX_H
#define QUILLMARK_MAIN_TX_H

#include "compat.h"
#include "hash.h"
#include "script.h"
#include "serialize.h"
#include "uint256.h"

#include <limits>
#include <string>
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

    IMPLEMENT_SERIALIZE(
        READWRITE(prevout);
        READWRITE(scriptSig);
        READWRITE(nSequence);)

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

    IMPLEMENT_SERIALIZE(
        READWRITE(nValue);
        READWRITE(scriptPubKey);)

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

    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        READWRITE(vin);
        READWRITE(vout);
        READWRITE(nLockTime);)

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

    friend bool operator==(const CTransaction& a, const CTransaction& b)
    {
        return a.nVersion == b.nVersion && a.vin == b.vin && a.vout == b.vout && a.nLockTime == b.nLockTime;
    }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    std::string ToString() const;
};

// The 80-byte block header.
class CBlockHeader
{
public:
    static const int CURRENT_VERSION = 2;
    int nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    unsigned int nTime;
    unsigned int nBits;
    unsigned int nNonce;

    CBlockHeader() { SetNull(); }

    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);)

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
};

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

    IMPLEMENT_SERIALIZE(
        READWRITE(*(CBlockHeader*)this);
        READWRITE(vtx);)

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

    void print() const;
};

#endif
