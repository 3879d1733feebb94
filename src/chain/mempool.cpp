#include "chain/mempool.h"

#include "chain/main.h"
#include "chain/validation.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

CTxMemPool mempool;

bool CTxMemPool::AllowFree(unsigned int nSize)
{
    const int64 nNow = GetTime();
    // Exponential decay with a time constant of about ten minutes.
    dFreeCount *= std::pow(1.0 - 1.0 / 600.0, (double)(nNow - nLastTime));
    nLastTime = nNow;
    // Tested before this transaction counts, so one may take the count past
    // the limit.
    if (dFreeCount >= GetArg("-limitfreerelay", 15) * 10 * 1000)
        return false;
    if (fDebug)
        OutputDebugStringF("Rate limit dFreeCount: %g => %g\n", dFreeCount, dFreeCount + nSize);
    dFreeCount += nSize;
    return true;
}

bool CTxMemPool::accept(CValidationState& state, const CTransaction& tx, bool fCheckInputs, bool fLimitFree,
                        bool* pfMissingInputs, bool fRejectInsaneFee)
{
    if (pfMissingInputs)
        *pfMissingInputs = false;

    if (!tx.CheckTransaction(state))
        return error("CTxMemPool::accept() : CheckTransaction failed");

    if (tx.IsCoinBase())
        return state.MarkInvalid(100, error("CTxMemPool::accept() : coinbase as individual tx"));

    if (tx.nLockTime > (unsigned int)std::numeric_limits<int>::max())
        return error("CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet");

    std::string strNonStd;
    if (!fTestNet && !tx.IsStandard(strNonStd))
        return error("CTxMemPool::accept() : nonstandard transaction (%s)", strNonStd.c_str());

    const uint256 hash = tx.GetHash();
    {
        LOCK(cs);
        if (mapPoolTx.count(hash))
            return false;
        // A pool transaction is never replaced.
        for (const CTxIn& txin : tx.vin)
            if (mapSpenders.count(txin.prevout))
                return false;
    }

    if (fCheckInputs) {
        CCoinsView viewDummy;
        CCoinsViewCache view(viewDummy);
        {
            LOCK(cs);
            CCoinsViewMemPool viewMemPool(*pcoinsTip, *this);
            view.SetBackend(viewMemPool);

            // In the chain state or in the pool already. A cached entry whose
            // outputs are all spent (a transaction a reorganisation just
            // disconnected, before the cache is written) counts as absent,
            // as it would once the database has dropped it.
            if (view.HaveCoins(hash) && !view.GetCoins(hash).IsPruned())
                return false;

            for (const CTxIn& txin : tx.vin) {
                if (!view.HaveCoins(txin.prevout.txid)) {
                    if (pfMissingInputs)
                        *pfMissingInputs = true;
                    return false;
                }
            }

            if (!tx.HaveInputs(view))
                return state.MarkInvalid(0, error("CTxMemPool::accept() : inputs already spent"));

            // Cache the tip too; from here on nothing may reach the pool
            // or pcoinsTip without the lock.
            view.GetBestBlock();
            view.SetBackend(viewDummy);
        }

        if (!fTestNet && !tx.AreInputsStandard(view))
            return error("CTxMemPool::accept() : nonstandard transaction input");

        const int64 nFees = tx.GetValueIn(view) - tx.GetValueOut();
        const unsigned int nSize = ::GetSerializeSize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION);

        const int64 nMinFee = tx.GetMinFee(1000, true, CTransaction::MINFEE_FOR_RELAY);
        if (fLimitFree && nFees < nMinFee)
            return error("CTxMemPool::accept() : not enough fees %s, %lld < %lld", hash.ToString().c_str(),
                         (long long)nFees, (long long)nMinFee);

        if (fLimitFree && nFees < CTransaction::nMinRelayTxFee) {
            LOCK(cs);
            if (!AllowFree(nSize))
                return error("CTxMemPool::accept() : free transaction rejected by rate limiter");
        }

        if (fRejectInsaneFee && nFees > CTransaction::nMinRelayTxFee * 1000)
            return error("CTxMemPool::accept() : insane fees %s, %lld > %lld", hash.ToString().c_str(),
                         (long long)nFees, (long long)(CTransaction::nMinRelayTxFee * 1000));

        // The expensive rule comes last.
        if (!tx.CheckInputs(state, view, true, EVAL_P2SH | EVAL_CANONICAL))
            return error("CTxMemPool::accept() : ConnectInputs failed %s", hash.ToString().c_str());
    }

    {
        LOCK(cs);
        addUnchecked(hash, tx);
    }

    SyncWithWallets(hash, tx, nullptr, true);
    return true;
}

bool CTxMemPool::addUnchecked(const uint256& hash, const CTransaction& tx)
{
    const CTransaction& txPool = (mapPoolTx[hash] = tx);
    for (unsigned int i = 0; i < txPool.vin.size(); i++)
        mapSpenders[txPool.vin[i].prevout] = CInPoint(&txPool, i);
    nTransactionsUpdated++;
    return true;
}

bool CTxMemPool::remove(const CTransaction& tx, bool fRecursive)
{
    LOCK(cs);
    RemoveUnlocked(tx, tx.GetHash(), fRecursive);
    return true;
}

void CTxMemPool::RemoveUnlocked(const CTransaction& tx, const uint256& hashTx, bool fRecursive)
{
    // Depth-first over the spenders with a work list of our own instead of
    // the call stack: a chain of dependent pool transactions can be as long
    // as peers care to make it. A transaction leaves only once everything
    // that spends it has left.
    struct Pending {
        const CTransaction* ptx;
        uint256 hash;
        unsigned int nNextOut;
    };
    std::vector<Pending> vWork;
    vWork.push_back(Pending{&tx, hashTx, 0});

    while (!vWork.empty()) {
        Pending& cur = vWork.back();
        if (fRecursive) {
            // A descent erases map entries, so the next spender is looked
            // up afresh each time.
            const unsigned int nOuts = (unsigned int)cur.ptx->vout.size();
            std::map<COutPoint, CInPoint>::iterator it = mapSpenders.lower_bound(COutPoint(cur.hash, cur.nNextOut));
            if (it != mapSpenders.end() && it->first.txid == cur.hash && it->first.n < nOuts) {
                cur.nNextOut = it->first.n + 1;
                const CTransaction* ptxChild = it->second.ptxSpender;
                vWork.push_back(Pending{ptxChild, ptxChild->GetHash(), 0});
                continue;
            }
        }

        const uint256 hash = cur.hash;
        const CTransaction* ptx = cur.ptx;
        vWork.pop_back();
        std::map<uint256, CTransaction>::iterator itPool = mapPoolTx.find(hash);
        if (itPool == mapPoolTx.end())
            continue;
        for (const CTxIn& txin : ptx->vin)
            mapSpenders.erase(txin.prevout);
        mapPoolTx.erase(itPool);
        nTransactionsUpdated++;
    }
}

bool CTxMemPool::removeConflicts(const CTransaction& tx)
{
    LOCK(cs);
    RemoveConflictsUnlocked(tx);
    return true;
}

void CTxMemPool::RemoveConflictsUnlocked(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        std::map<COutPoint, CInPoint>::iterator it = mapSpenders.find(txin.prevout);
        if (it == mapSpenders.end())
            continue;
        const CTransaction& txConflict = *it->second.ptxSpender;
        if (txConflict != tx)
            RemoveUnlocked(txConflict, txConflict.GetHash(), true);
    }
}

void CTxMemPool::removeForBlock(const std::vector<CTransaction>& vtx, const std::vector<uint256>& vTxids)
{
    assert(vTxids.size() >= vtx.size());
    LOCK(cs);
    // Nothing to take out, as during the initial download: no lookups.
    if (mapPoolTx.empty())
        return;
    for (size_t i = 0; i < vtx.size(); i++) {
        RemoveUnlocked(vtx[i], vTxids[i], false);
        RemoveConflictsUnlocked(vtx[i]);
    }
}

void CTxMemPool::clear()
{
    LOCK(cs);
    mapSpenders.clear();
    mapPoolTx.clear();
    nTransactionsUpdated++;
}

void CTxMemPool::pruneSpent(const uint256& hash, CCoins& coins)
{
    LOCK(cs);
    for (std::map<COutPoint, CInPoint>::const_iterator it = mapSpenders.lower_bound(COutPoint(hash, 0));
         it != mapSpenders.end() && it->first.txid == hash; ++it) {
        CTxInUndo undo;
        coins.SpendOutput(it->first, undo);
    }
}

void CTxMemPool::queryHashes(std::vector<uint256>& vtxid) const
{
    vtxid.clear();
    LOCK(cs);
    vtxid.reserve(mapPoolTx.size());
    for (const auto& entry : mapPoolTx)
        vtxid.push_back(entry.first);
}

bool CCoinsViewMemPool::GetCoins(const uint256& txid, CCoins& coins)
{
    const bool fInChain = pBacking->GetCoins(txid, coins);
    if (fInChain && !coins.IsPruned())
        return true;
    // An emptied entry (a transaction a reorganisation disconnected, before
    // the cache is written) gives way to the pool's copy, which a child of
    // it spends.
    LOCK(pool.cs);
    std::map<uint256, CTransaction>::const_iterator it = pool.mapPoolTx.find(txid);
    if (it == pool.mapPoolTx.end())
        return fInChain;
    coins = CCoins(it->second, POOL_COINS_HEIGHT);
    return true;
}

bool CCoinsViewMemPool::HaveCoins(const uint256& txid)
{
    return pool.contains(txid) || pBacking->HaveCoins(txid);
}

bool CTransaction::AcceptToMemoryPool(CValidationState& state, bool fCheckInputs, bool fLimitFree,
                                      bool* pfMissingInputs, bool fRejectInsaneFee) const
{
    try {
        return mempool.accept(state, *this, fCheckInputs, fLimitFree, pfMissingInputs, fRejectInsaneFee);
    } catch (std::runtime_error& e) {
        return state.MarkAbort(_("System error: ") + e.what());
    }
}
