// The memory pool: valid transactions that no block of the best chain holds
// yet, and the coin view that sees their outputs.
#ifndef QUILLMARK_CHAIN_MEMPOOL_H
#define QUILLMARK_CHAIN_MEMPOOL_H

#include "chain/coins.h"
#include "primitives/transaction.h"
#include "support/compat.h"
#include "support/sync.h"
#include "support/uint256.h"

#include <map>
#include <vector>

class CValidationState;

// One input of a pool transaction: the spender lives in the pool's map,
// which owns it.
class CInPoint
{
public:
    const CTransaction* ptxSpender;
    unsigned int nInput;

    CInPoint() : ptxSpender(nullptr), nInput((unsigned int)-1) {}
    CInPoint(const CTransaction* ptxIn, unsigned int nIn) : ptxSpender(ptxIn), nInput(nIn) {}
};

// Lock order: cs_main, then cs, then a peer's filter lock. No size limit of
// its own: the fee rules and the free-relay limiter bound what enters.
class CTxMemPool
{
public:
    mutable CRecursiveMutex cs;
    // Every input of every pool transaction has exactly one entry in
    // mapSpenders, pointing back at it; no outpoint is spent twice.
    std::map<uint256, CTransaction> mapPoolTx;
    std::map<COutPoint, CInPoint> mapSpenders;

    CTxMemPool() : dFreeCount(0), nLastTime(0) {}
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    // Callers hold cs_main. Refusals without a message (already pooled, an
    // outpoint a pool transaction spends, already in the chain state,
    // missing inputs) leave the state untouched; missing inputs set
    // *pfMissingInputs when given.
    bool accept(CValidationState& state, const CTransaction& tx, bool fCheckInputs, bool fLimitFree,
                bool* pfMissingInputs, bool fRejectInsaneFee = false);
    // Checks nothing; the caller holds cs.
    bool addUnchecked(const uint256& hash, const CTransaction& tx);
    // With fRecursive, the pool transactions that spend tx's outputs leave
    // too, each before its parent. tx itself need not be in the pool.
    bool remove(const CTransaction& tx, bool fRecursive = false);
    // Removes, with their descendants, the pool transactions other than tx
    // that spend one of tx's inputs.
    bool removeConflicts(const CTransaction& tx);
    // remove (not recursive) and removeConflicts for each transaction of a
    // connected block in order, under one lock; vTxids[i] is vtx[i]'s id
    // (the leaves of the block's merkle tree).
    void removeForBlock(const std::vector<CTransaction>& vtx, const std::vector<uint256>& vTxids);
    void clear();
    // Spends the outputs of coins (of the transaction hash) that pool
    // transactions spend.
    void pruneSpent(const uint256& hash, CCoins& coins);
    // Every txid in ascending order; vtxid is emptied first.
    void queryHashes(std::vector<uint256>& vtxid) const;

    unsigned long size() const
    {
        LOCK(cs);
        return mapPoolTx.size();
    }
    bool contains(const uint256& hash) const
    {
        LOCK(cs);
        return mapPoolTx.count(hash) != 0;
    }
    bool exists(const uint256& hash) const { return contains(hash); }
    // Copies the pool's transaction into txOut; false, txOut unchanged,
    // when the pool does not hold it. One lock for the test and the copy.
    bool get(const uint256& hash, CTransaction& txOut) const
    {
        LOCK(cs);
        std::map<uint256, CTransaction>::const_iterator it = mapPoolTx.find(hash);
        if (it == mapPoolTx.end())
            return false;
        txOut = it->second;
        return true;
    }

private:
    // The free-relay limiter: decayed byte count of recent free
    // transactions and the time of its last update; touched under cs.
    double dFreeCount;
    int64 nLastTime;

    // Under cs: false when the limiter refuses nSize more free bytes now.
    bool AllowFree(unsigned int nSize);
    // remove and removeConflicts with cs held; hashTx is tx's id.
    void RemoveUnlocked(const CTransaction& tx, const uint256& hashTx, bool fRecursive);
    void RemoveConflictsUnlocked(const CTransaction& tx);
};

extern CTxMemPool mempool;

// The backing view, extended by the pool's transactions as coins at
// POOL_COINS_HEIGHT. The chain's coins win when both hold a txid.
class CCoinsViewMemPool : public CCoinsViewBacked
{
protected:
    CTxMemPool& pool;

public:
    CCoinsViewMemPool(CCoinsView& baseIn, CTxMemPool& poolIn) : CCoinsViewBacked(baseIn), pool(poolIn) {}

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool HaveCoins(const uint256& txid) override;
};

#endif
