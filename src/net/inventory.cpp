/*
 * Answers the chain-data messages of a peer and keeps the transactions whose inputs are still
 * unknown. ProcessChainMessage picks the handler by command; each handler reads its message from
 * vRecv, then queues replies or requests on the node. Announcements are checked with AlreadyHave
 * and asked for when new. A transaction that arrives goes to the memory pool, or to the orphan
 * maps when inputs are missing, and an accepted one makes ProcessOrphansOf retry those waiting for
 * it. The two orphan maps must change together, which AddOrphanTx and EraseOrphanTx take care of.
 */
#include "net/inventory.h"

#include "chain/accept.h"
#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "net/node.h"
#include "net/send.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <climits>
#include <vector>

std::map<uint256, CTransaction> mapOrphanTransactions;
std::map<uint256, std::set<uint256> > mapOrphanTransactionsByPrev;

std::string InvLogText(const CInv& inv)
{
    // A peer may name any type; a log line must never throw on it.
    if (!inv.IsKnownType())
        return strprintf("unknown type %d %s", inv.nType, inv.hash.ToString().c_str());
    return inv.ToString();
}

//
// Orphan transactions
//
bool AddOrphanTx(const CTransaction& tx)
{
    const uint256 hash = tx.GetHash();
    if (mapOrphanTransactions.count(hash))
        return false;

    // Orphans are kept on trust: a large one would let a peer fill memory
    // cheaply with transactions that may never become valid.
    const unsigned int nSize = ::GetSerializeSize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    if (nSize > MAX_ORPHAN_TX_BYTES) {
        OutputDebugStringF("ignoring large orphan tx (size: %u, hash: %s)\n", nSize, hash.ToString().c_str());
        return false;
    }

    mapOrphanTransactions.insert(std::make_pair(hash, tx));
    // Several inputs spending the same previous transaction leave a single entry, as the txids are
    // held in a set.
    for (const CTxIn& txin : tx.vin)
        mapOrphanTransactionsByPrev[txin.prevout.txid].insert(hash);

    OutputDebugStringF("stored orphan tx %s (mapsz %zu)\n", hash.ToString().c_str(), mapOrphanTransactions.size());
    return true;
}

void EraseOrphanTx(const uint256& hashIn)
{
    // The caller's reference may point into the map that is changed here.
    const uint256 hash = hashIn;
    std::map<uint256, CTransaction>::iterator it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end())
        return;
    for (const CTxIn& txin : it->second.vin) {
        std::map<uint256, std::set<uint256> >::iterator itPrev = mapOrphanTransactionsByPrev.find(txin.prevout.txid);
        // With two inputs from the same previous transaction, the first round may already have
        // removed the emptied set, so the second finds none.
        if (itPrev == mapOrphanTransactionsByPrev.end())
            continue;
        itPrev->second.erase(hash);
        if (itPrev->second.empty())
            mapOrphanTransactionsByPrev.erase(itPrev);
    }
    // Comes last, because the loop above walks the inputs stored in this very entry.
    mapOrphanTransactions.erase(it);
}

// Each round removes exactly one orphan, so the loop ends: 27 orphans with a limit of 25 take two
// rounds. The orphan added last can be the one that goes.
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans)
{
    unsigned int nEvicted = 0;
    while (mapOrphanTransactions.size() > nMaxOrphans) {
        // One random draw and one ordered lookup: no scan of the store.
        std::map<uint256, CTransaction>::iterator it = mapOrphanTransactions.lower_bound(GetRandHash());
        // A draw above the highest txid wraps round to the first. The map is not empty here, since
        // its size exceeds nMaxOrphans.
        if (it == mapOrphanTransactions.end())
            it = mapOrphanTransactions.begin();
        EraseOrphanTx(it->first);
        ++nEvicted;
    }
    return nEvicted;
}

bool AlreadyHave(const CInv& inv)
{
    switch (inv.nType) {
    case INV_TX:
        if (mempool.exists(inv.hash))
            return true;
        // A stored orphan counts as held: asking for it again would bring nothing new while its
        // parents are missing.
        if (mapOrphanTransactions.count(inv.hash))
            return true;
        // Includes a cached entry whose outputs are all spent, until the
        // cache is flushed.
        return pcoinsTip != nullptr && pcoinsTip->HaveCoins(inv.hash);
    case INV_BLOCK:
        return mapBlockIndex.count(inv.hash) || mapOrphanBlocks.count(inv.hash);
    }
    // Never ask for what we could not use.
    return true;
}

namespace {

bool ProcessInv(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ENTRIES) {
        pfrom->Misbehaving(20);
        return error("message inv size() = %zu", vInv.size());
    }

    // Only the last announced block that we hold makes us ask for what
    // follows it.
    size_t nLastBlock = vInv.size();
    // For a list of transaction, block, transaction this stops at index 1. The decrement sits
    // inside the test because size_t cannot go below zero.
    for (size_t n = vInv.size(); n-- > 0;) {
        if (vInv[n].nType == INV_BLOCK) {
            nLastBlock = n;
            break;
        }
    }

    const uint64 nSendLimit = 2 * SendQueueLimit();
    for (size_t nInv = 0; nInv < vInv.size(); nInv++) {
        const CInv& inv = vInv[nInv];

        boost::this_thread::interruption_point();
        pfrom->AddInventoryKnown(inv);

        const bool fAlreadyHave = AlreadyHave(inv);
        if (fDebug)
            OutputDebugStringF("  got inventory: %s  %s\n", InvLogText(inv).c_str(), fAlreadyHave ? "have" : "new");

        if (!fAlreadyHave) {
            // While blocks are imported or reindexed, new items are noted as known to the peer but
            // not requested.
            if (!fImporting && !fReindex)
                pfrom->AskFor(inv);
        } else if (inv.nType == INV_BLOCK && mapOrphanBlocks.count(inv.hash)) {
            // The block is held but its ancestry is not: ask for what lies between our best block
            // and the root of its orphan chain. The count in the condition keeps operator[] from
            // creating an entry.
            pfrom->PushGetBlocks(pindexBest, GetOrphanRoot(mapOrphanBlocks[inv.hash]));
        } else if (nInv == nLastBlock) {
            std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(inv.hash);
            if (mi != mapBlockIndex.end()) {
                // Starts from the announced block rather than from our best one, with a zero stop
                // hash that sets no end, so the peer can continue its own chain from there.
                pfrom->PushGetBlocks(mi->second, uint256(0));
                if (fDebug)
                    OutputDebugStringF("force request: %s\n", InvLogText(inv).c_str());
            }
        }

        Inventory(inv.hash);

        // Checked after every entry, because a single message can name many orphan blocks and each
        // of them queues a "getblocks".
        if (pfrom->nSendSize > nSendLimit) {
            pfrom->Misbehaving(50);
            return error("send buffer size() = %zu", (size_t)pfrom->nSendSize);
        }
    }
    return true;
}

bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ENTRIES) {
        pfrom->Misbehaving(20);
        return error("message getdata size() = %zu", vInv.size());
    }

    if (fDebugNet || vInv.size() != 1)
        OutputDebugStringF("received getdata (%zu invsz)\n", vInv.size());
    // A single request is logged even without fDebugNet. The tests also keep vInv[0] from being
    // read on an empty list.
    if ((fDebugNet && !vInv.empty()) || vInv.size() == 1)
        OutputDebugStringF("received getdata for: %s\n", InvLogText(vInv[0]).c_str());

    // Appended rather than assigned, so requests still waiting from earlier messages keep their
    // place ahead of these.
    pfrom->vPendingGetData.insert(pfrom->vPendingGetData.end(), vInv.begin(), vInv.end());
    ProcessGetData(pfrom);
    return true;
}

// The main-chain successor of the newest locator block we know, or none.
CBlockIndex* LocatorSuccessor(const CBlockLocator& locator)
{
    CBlockIndex* pindex = locator.GetBlockIndex();
    return pindex != nullptr ? pindex->pnextMain : nullptr;
}

// Announces the blocks after the fork point as inventory. The stop block itself is left out,
// unlike in ProcessGetHeaders, where it is the last one sent.
bool ProcessGetBlocks(CNode* pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CBlockIndex* pindex = LocatorSuccessor(locator);
    int nLimit = MAX_GETBLOCKS_ANSWER;
    OutputDebugStringF("getblocks %d to %s limit %d\n", pindex != nullptr ? pindex->nHeight : -1,
        hashStop.ToString().c_str(), nLimit);
    for (; pindex != nullptr; pindex = pindex->pnextMain) {
        const uint256 hash = pindex->GetBlockHash();
        if (hash == hashStop) {
            OutputDebugStringF("  getblocks stopping at %d %s\n", pindex->nHeight, hash.ToString().c_str());
            break;
        }
        pfrom->PushInventory(CInv(INV_BLOCK, hash));
        // If the first block sent has height 101 and no stop is met, heights 101 to 600 are
        // announced and the hash at 600 is remembered.
        if (--nLimit <= 0) {
            // The peer asks for this block in time; serving it tells the
            // peer to send its next "getblocks".
            OutputDebugStringF("  getblocks stopping at limit %d %s\n", pindex->nHeight, hash.ToString().c_str());
            pfrom->hashGetBlocksContinue = hash;
            break;
        }
    }
    return true;
}

bool ProcessGetHeaders(CNode* pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CBlockIndex* pindex = nullptr;
    if (locator.vBlockHashes.empty()) {
        // The peer asks for exactly one block's header.
        std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashStop);
        // An unknown block gets no reply at all, whereas a locator without a successor is answered
        // with an empty "headers" message.
        if (mi == mapBlockIndex.end())
            return true;
        pindex = mi->second;
    } else {
        pindex = LocatorSuccessor(locator);
    }

    OutputDebugStringF("getheaders %d to %s\n", pindex != nullptr ? pindex->nHeight : -1, hashStop.ToString().c_str());

    std::vector<CBlock> vHeaders;
    for (; pindex != nullptr; pindex = pindex->pnextMain) {
        // Only header fields are filled in from the index; no block is read from disk and the
        // transaction list stays empty.
        vHeaders.emplace_back();
        CBlock& block = vHeaders.back();
        block.nVersion = pindex->nVersion;
        block.hashPrevBlock = pindex->pprev != nullptr ? pindex->pprev->GetBlockHash() : uint256(0);
        block.hashMerkleRoot = pindex->hashMerkleRoot;
        block.nTime = pindex->nTime;
        block.nBits = pindex->nBits;
        block.nNonce = pindex->nNonce;
        // Tested after the header is added, so the stop block is included. With an empty locator
        // the first block is the stop block, which limits the answer to one header.
        if (vHeaders.size() >= MAX_HEADERS_ANSWER || pindex->GetBlockHash() == hashStop)
            break;
    }
    pfrom->PushMessage("headers", vHeaders);
    return true;
}

// Orphans that waited for hashParent, and those that waited for them, enter
// the pool now if they can. No peer is charged for an orphan: its sender
// may not be the peer whose transaction completed it.
void ProcessOrphansOf(const uint256& hashParent)
{
    // Works through descendants level by level: if B spends A and C spends B, then A's arrival
    // accepts B, which is queued and in turn lets C be tried.
    std::vector<uint256> vWorkQueue(1, hashParent);
    // The parent is listed too, in case it had itself been stored as an orphan; erasing an absent
    // one does nothing.
    std::vector<uint256> vEraseQueue(1, hashParent);

    // Goes by index because push_back in the body may move the vector's storage, which would
    // invalidate iterators.
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        std::map<uint256, std::set<uint256> >::const_iterator itByPrev =
            mapOrphanTransactionsByPrev.find(vWorkQueue[i]);
        if (itByPrev == mapOrphanTransactionsByPrev.end())
            continue;
        // Nothing in this loop changes the orphan maps; erasing waits for
        // the end.
        for (const uint256& hashOrphan : itByPrev->second) {
            // The result of find is used without a test: every txid in a back-reference set has
            // its transaction in mapOrphanTransactions.
            const CTransaction& txOrphan = mapOrphanTransactions.find(hashOrphan)->second;
            CValidationState stateDummy;
            bool fMissingInputs = false;
            if (txOrphan.AcceptToMemoryPool(stateDummy, true, true, &fMissingInputs)) {
                OutputDebugStringF("   accepted orphan tx %s\n", hashOrphan.ToString().c_str());
                RelayTransaction(txOrphan, hashOrphan);
                mapAlreadyAskedFor.erase(CInv(INV_TX, hashOrphan));
                vWorkQueue.push_back(hashOrphan);
                // An orphan can be queued twice when it waited for two parents; the second erase
                // then finds nothing.
                vEraseQueue.push_back(hashOrphan);
            } else if (!fMissingInputs) {
                vEraseQueue.push_back(hashOrphan);
                OutputDebugStringF("   removed orphan tx %s\n", hashOrphan.ToString().c_str());
            }
        }
    }

    for (const uint256& hash : vEraseQueue)
        EraseOrphanTx(hash);
}

bool ProcessTx(CNode* pfrom, CDataStream& vRecv)
{
    CTransaction tx;
    vRecv >> tx;

    const uint256 hash = tx.GetHash();
    const CInv inv(INV_TX, hash);
    pfrom->AddInventoryKnown(inv);

    CValidationState state;
    bool fMissingInputs = false;
    if (tx.AcceptToMemoryPool(state, true, true, &fMissingInputs, false)) {
        RelayTransaction(tx, hash);
        mapAlreadyAskedFor.erase(inv);
        OutputDebugStringF("AcceptToMemoryPool: %s %s : accepted %s (poolsz %zu)\n", pfrom->addr.ToString().c_str(),
            pfrom->strSubVer.c_str(), hash.ToString().c_str(), (size_t)mempool.size());
        // Runs after the acceptance above, since the orphans need this transaction in the pool to
        // find their inputs.
        ProcessOrphansOf(hash);
    } else if (fMissingInputs) {
        AddOrphanTx(tx);
        // Clamped before the cast to unsigned: -5 becomes 0 instead of wrapping to a huge limit,
        // and anything above UINT_MAX becomes UINT_MAX. With 0, the orphan just stored is evicted
        // at once.
        const int64 nMaxOrphans = std::max<int64>(0, std::min<int64>(GetArg("-maxorphantx", DEFAULT_MAX_ORPHAN_TRANSACTIONS), UINT_MAX));
        const unsigned int nEvicted = LimitOrphanTxSize((unsigned int)nMaxOrphans);
        if (nEvicted > 0)
            OutputDebugStringF("mapOrphan overflow, removed %u tx\n", nEvicted);
    }

    int nDoS = 0;
    if (state.IsInvalid(nDoS)) {
        OutputDebugStringF("%s from %s %s was not accepted into the memory pool\n", hash.ToString().c_str(),
            pfrom->addr.ToString().c_str(), pfrom->strSubVer.c_str());
        // An invalid transaction with a score of zero is logged but costs the peer nothing.
        if (nDoS > 0)
            pfrom->Misbehaving(nDoS);
    }
    return true;
}

bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv)
{
    // The import thread owns the chain meanwhile.
    if (fImporting || fReindex)
        return true;

    CBlock block;
    vRecv >> block;

    const uint256 hash = block.GetHash();
    OutputDebugStringF("received block %s\n", hash.ToString().c_str());
    const CInv inv(INV_BLOCK, hash);
    pfrom->AddInventoryKnown(inv);

    CValidationState state;
    // A block that may have been damaged in transit may be asked for again.
    if (ProcessBlock(state, pfrom, &block) || state.IsCorruptionPossible())
        mapAlreadyAskedFor.erase(inv);

    int nDoS = 0;
    if (state.IsInvalid(nDoS) && nDoS > 0)
        pfrom->Misbehaving(nDoS);
    return true;
}

bool ProcessMempool(CNode* pfrom)
{
    // cs_filter is needed as well because matching may insert outpoints into the peer's filter.
    LOCK2(mempool.cs, pfrom->cs_filter);

    // The pool's lock is held throughout: its map is walked directly.
    std::vector<CInv> vInv;
    vInv.reserve(std::min<size_t>(mempool.mapPoolTx.size(), MAX_INV_ENTRIES));
    for (const std::pair<const uint256, CTransaction>& item : mempool.mapPoolTx) {
        // A peer without a filter is told of every transaction, up to the cap.
        if (pfrom->pfilter == nullptr || pfrom->pfilter->IsRelevantAndUpdate(item.second, item.first))
            vInv.push_back(CInv(INV_TX, item.first));
        // Stops at exactly MAX_INV_ENTRIES: a longer list would be refused by a peer that applies
        // the limit in ProcessInv.
        if (vInv.size() >= MAX_INV_ENTRIES)
            break;
    }
    if (!vInv.empty())
        pfrom->PushMessage("inv", vInv);
    return true;
}

} // namespace

bool ProcessChainMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv)
{
    if (strCommand == "inv")
        return ProcessInv(pfrom, vRecv);
    if (strCommand == "getdata")
        return ProcessGetDataMessage(pfrom, vRecv);
    if (strCommand == "getblocks")
        return ProcessGetBlocks(pfrom, vRecv);
    if (strCommand == "getheaders")
        return ProcessGetHeaders(pfrom, vRecv);
    if (strCommand == "tx")
        return ProcessTx(pfrom, vRecv);
    if (strCommand == "block")
        return ProcessBlockMessage(pfrom, vRecv);
    if (strCommand == "mempool")
        return ProcessMempool(pfrom);
    // Not a chain-data command: ignored like any unknown one.
    return true;
}
