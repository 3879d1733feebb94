// Transactions and their parts: the records the chain, the wallet and the
// network exchange.
#ifndef QUILLMARK_PRIMITIVES_TRANSACTION_H
#define QUILLMARK_PRIMITIVES_TRANSACTION_H

#include "crypto/hash.h"
#include "script/script.h"
#include "support/compat.h"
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
    // No output counts as dust here: the relay rules set no floor below
    // which an output is refused, so the coin-control figures warn of none.
    bool IsDust() const { return false; }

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

    // The transaction rules, defined in chain/validation.cpp. Every coin view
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

#endif
