/*
 * Picks the stored block with the most total work and moves the node's tip to it, undoing and
 * applying blocks as needed. A newly stored block enters the block index and the candidate set;
 * ConnectBestBlock then walks back from the best candidate to the main chain and calls
 * SetBestChain one block at a time. Each switch builds its coin changes in a scratch cache,
 * commits them to pcoinsTip, and only then moves the main-chain links, the memory pool and the tip
 * globals. Blocks found invalid get a failure bit and leave the candidate set, so that later
 * selections pass them over.
 */
#include "chain/main.h"

#include "chain/checkpoints.h"
#include "chain/coins.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

// The comparator reads nTotalWork and the hash, so neither may change while an entry is in the
// set; erase could then miss it.
std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexValid;
uint256 hashPrevBestCoinBase;

// When more than half of the newest blocks carry a version above ours, the
// network has moved on to rules this node does not know.
static const int UPGRADE_WINDOW = 100;
static const int UPGRADE_WARN_COUNT = UPGRADE_WINDOW / 2;
// Wallets record their locator at these heights, the first always, the
// second outside initial block download.
static const int WALLET_LOCATOR_INTERVAL = 20160;
static const int WALLET_LOCATOR_INTERVAL_SYNCED = 144;

bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    if (pa->nTotalWork != pb->nTotalWork)
        return pa->nTotalWork < pb->nTotalWork;
    // The hash decides between equal work, so two distinct blocks never compare as equal; the set
    // would otherwise drop the second one as a duplicate.
    return pb->GetBlockHash() < pa->GetBlockHash();
}

namespace {

// Folds the eight 32-bit words, highest first, into a double. 2^256 is far inside its range, and
// the lost low bits do not matter in a log line. With word 1 at 1 and the rest 0, d ends as 2^32
// and the result is 32.
double Log2Work(const uint256& nWork)
{
    double d = 0.0;
    for (int i = 256 / 32 - 1; i >= 0; i--)
        d = d * 4294967296.0 + nWork.GetWord(i);
    return std::log(d) / std::log(2.0);
}

std::string BlockDate(const CBlockIndex* pindex)
{
    return FormatDateTime("%Y-%m-%d %H:%M:%S", pindex->GetBlockTime());
}

} // namespace

void InvalidChainFound(CBlockIndex* pindexNew)
{
    // The record only rises, so a weaker failed chain cannot lower the value that
    // InvalidChainHasMoreWork compares.
    if (pindexNew->nTotalWork > nBestInvalidWork) {
        nBestInvalidWork = pindexNew->nTotalWork;
        pblocktree->WriteBestInvalidWork(CBigNum(nBestInvalidWork));
        uiInterface.NotifyBlocksChanged();
    }
    OutputDebugStringF("InvalidChainFound: invalid block=%s  height=%d  log2_work=%.8g  date=%s\n",
                       pindexNew->GetBlockHash().ToString().c_str(), pindexNew->nHeight,
                       Log2Work(pindexNew->nTotalWork), BlockDate(pindexNew).c_str());
    const CBlockIndex* pindexTip = pindexBest;
    if (pindexTip == nullptr)
        return;
    OutputDebugStringF("InvalidChainFound:  current best=%s  height=%d  log2_work=%.8g  date=%s\n",
                       hashBestChain.ToString().c_str(), pindexTip->nHeight, Log2Work(nBestChainWork),
                       BlockDate(pindexTip).c_str());
    if (InvalidChainHasMoreWork())
        OutputDebugStringF("InvalidChainFound: Warning: Displayed transactions may not be correct! You may need to "
                           "upgrade, or other nodes may need to upgrade.\n");
}

bool InvalidChainHasMoreWork()
{
    const CBlockIndex* pindexTip = pindexBest;
    // The comparison is strict: with a best work of 1000 and a tip block worth 10, an invalid
    // chain needs more than 1060. CBigNum keeps the sum from wrapping at 256 bits.
    return pindexTip != nullptr &&
           CBigNum(nBestInvalidWork) > CBigNum(nBestChainWork) + pindexTip->GetBlockWork() * CBigNum(6);
}

// The candidate set must hold no failed entry, so the bit and the erase come before any new
// selection. Descendants are not touched here; ConnectBestBlock marks them when it walks back from
// one of them and meets this block.
void InvalidBlockFound(CBlockIndex* pindex)
{
    pindex->nStatusBits |= BLOCKSTATUS_FAILED;
    pblocktree->WriteBlockIndex(CDiskBlockIndex(pindex));
    setBlockIndexValid.erase(pindex);
    InvalidChainFound(pindex);
    // SetBestChain sets pnextMain only after its commit, so a block that has just failed to
    // connect there has no successor, and no nested switch starts from here.
    if (pindex->pnextMain != nullptr) {
        CValidationState stateDummy;
        ConnectBestBlock(stateDummy);
    }
}

// Indexes a block that already lies at pos, offers it as a candidate and lets ConnectBestBlock
// decide about the tip. True does not mean that it became the tip: a block on a weaker branch ends
// with true as well.
bool CBlock::AddToBlockIndex(CValidationState& state, const CDiskBlockPos& pos) const
{
    const uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return state.MarkInvalid(0, error("AddToBlockIndex() : %s already exists", hash.ToString().c_str()));

    CBlockIndex* pindexNew = new CBlockIndex();
    pindexNew->nVersion = nVersion;
    pindexNew->hashMerkleRoot = hashMerkleRoot;
    pindexNew->nTime = nTime;
    pindexNew->nBits = nBits;
    pindexNew->nNonce = nNonce;
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.insert(std::make_pair(hash, pindexNew)).first;
    // Points at the key inside the map, whose elements do not move on later inserts; the entry
    // depends on its element staying there.
    pindexNew->pBlockHash = &mi->first;

    std::map<uint256, CBlockIndex*>::iterator miPrev = mapBlockIndex.find(hashPrevBlock);
    // Without a known parent the entry keeps height 0 and a null pprev, and its totals below start
    // from its own work and transactions.
    if (miPrev != mapBlockIndex.end()) {
        pindexNew->pprev = miPrev->second;
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
    }
    const CBlockIndex* pprev = pindexNew->pprev;
    pindexNew->nTxCount = vtx.size();
    pindexNew->nTotalWork = (pprev ? pprev->nTotalWork : uint256(0)) + pindexNew->GetBlockWork256();
    pindexNew->nChainTxCount = (pprev ? pprev->nChainTxCount : 0) + pindexNew->nTxCount;
    pindexNew->nFileNum = pos.nFileNum;
    pindexNew->nDataOffset = pos.nOffset;
    // Not a position yet: GetUndoPos ignores it until BLOCKSTATUS_HAVE_UNDO is set.
    pindexNew->nUndoOffset = 0;
    pindexNew->nStatusBits = BLOCKSTATUS_VALID_TXS | BLOCKSTATUS_HAVE_DATA;
    pindexNew->fWorkChecked = IsWorkChecked();

    // Must follow the assignments of nTotalWork and pBlockHash, which the comparator reads during
    // the insertion.
    setBlockIndexValid.insert(pindexNew);
    if (!pblocktree->WriteBlockIndex(CDiskBlockIndex(pindexNew)))
        return state.MarkAbort(_("Failed to write block index"));

    // The block in hand is connected as it is when the read-back would
    // hold nothing new: the same bytes, the header's work already checked.
    if (!ConnectBestBlock(state, pindexNew, IsWorkChecked() ? this : nullptr))
        return false;

    // The wallets must hear of the previous coinbase before the variable takes over this block's.
    if (pindexNew == pindexBest) {
        for (CWalletInterface* pwallet : setpwalletRegistered)
            pwallet->UpdatedTransaction(hashPrevBestCoinBase);
        hashPrevBestCoinBase = vtx[0].GetHash();
    }

    uiInterface.NotifyBlocksChanged();
    return true;
}

// Each outer pass takes the best candidate and follows its ancestors. Either a failed ancestor
// rules it out and the next pass tries the next best, or its branch is connected and the function
// returns. A failed pass removes at least the candidate it started from, so the loop ends.
bool ConnectBestBlock(CValidationState& state, const CBlockIndex* pindexStored, const CBlock* pblockStored)
{
    while (true) {
        if (setBlockIndexValid.empty())
            return true;
        CBlockIndex* pindexNewBest = *setBlockIndexValid.rbegin();
        const CBlockIndex* pindexTip = pindexBest;
        // Equal work never replaces the tip: the first seen stays.
        if (pindexNewBest == pindexTip || (pindexTip != nullptr && pindexNewBest->nTotalWork == pindexTip->nTotalWork))
            return true;

        std::vector<CBlockIndex*> vAttach;
        CBlockIndex* pindexTest = pindexNewBest;
        while (true) {
            if (pindexTest->nStatusBits & BLOCKSTATUS_FAILED_MASK) {
                // The blocks above the failed one inherit the parent bit; the failed one has its
                // own already. When the candidate itself is the failed block, this loop has no
                // steps.
                for (CBlockIndex* pindexFailed = pindexNewBest; pindexFailed != pindexTest;
                     pindexFailed = pindexFailed->pprev) {
                    pindexFailed->nStatusBits |= BLOCKSTATUS_FAILED_PARENT;
                    setBlockIndexValid.erase(pindexFailed);
                    pblocktree->WriteBlockIndex(CDiskBlockIndex(pindexFailed));
                }
                // A marked candidate would otherwise be picked again forever.
                setBlockIndexValid.erase(pindexTest);
                InvalidChainFound(pindexNewBest);
                break;
            }

            // Only blocks with more work than the tip become steps. With a tip at work 100 and a
            // branch at 90, 100, 110 and 120, the steps are 110 and 120, and the first switch
            // connects 90, 100 and 110 together, so the tip's work never falls in between.
            if (pindexTip == nullptr || pindexTest->nTotalWork > pindexTip->nTotalWork)
                vAttach.push_back(pindexTest);

            // The fork is the first block met that has a main-chain successor. A candidate that
            // extends the tip passes the tip, which has none, and stops one block lower; the work
            // test above has kept the tip out of vAttach.
            if (pindexTest->pprev == nullptr || pindexTest->pnextMain != nullptr) {
                // One full switch per block: the tip advances step by step,
                // and a shutdown may stop a long catch-up in between.
                std::reverse(vAttach.begin(), vAttach.end());
                for (CBlockIndex* pindexSwitch : vAttach) {
                    // Throws when an interruption was requested, at a point where the previous
                    // switch is complete and the coins match the tip.
                    boost::this_thread::interruption_point();
                    try {
                        // The block in hand goes only to the step of its own entry; other steps
                        // get null and read from disk.
                        if (!SetBestChain(state, pindexSwitch, pindexSwitch == pindexStored ? pblockStored : nullptr))
                            return false;
                    } catch (const std::runtime_error& e) {
                        return state.MarkAbort(_("System error: ") + e.what());
                    }
                }
                return true;
            }
            pindexTest = pindexTest->pprev;
        }
    }
}

bool SetBestChain(CValidationState& state, CBlockIndex* pindexNew, const CBlock* pblockNew)
{
    // Every coin change of the switch goes here first; a failure anywhere
    // drops it and leaves pcoinsTip as it was.
    CCoinsViewCache view(*pcoinsTip, true);

    // Finds the last common block. With the old tip at height 10, the new one at 12 and the fork
    // at 8, plonger drops to 10, then both go to 9 and to 8, where they meet. With no best block
    // yet, pfork stays null and the chain is connected from its first block.
    CBlockIndex* pfork = view.GetBestBlock();
    CBlockIndex* plonger = pindexNew;
    while (pfork != nullptr && pfork != plonger) {
        while (plonger->nHeight > pfork->nHeight) {
            plonger = plonger->pprev;
            assert(plonger != nullptr);
        }
        if (pfork == plonger)
            break;
        pfork = pfork->pprev;
        assert(pfork != nullptr);
    }

    // Newest first, since a block must be undone before the earlier ones whose outputs it may
    // spend.
    std::vector<CBlockIndex*> vDisconnect;
    for (CBlockIndex* pindex = view.GetBestBlock(); pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);
    // The fork block is the parent in both lists. The pnextMain links are therefore cleared for
    // vDisconnect before they are set for vConnect; the reverse order would wipe the fork's new
    // link.
    std::vector<CBlockIndex*> vConnect;
    for (CBlockIndex* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    // Parents come first, as later blocks may spend their outputs.
    std::reverse(vConnect.begin(), vConnect.end());

    if (!vDisconnect.empty()) {
        OutputDebugStringF("REORGANIZE: Disconnect %zu blocks; %s..\n", vDisconnect.size(),
                           pfork->GetBlockHash().ToString().c_str());
        OutputDebugStringF("REORGANIZE: Connect %zu blocks; ..%s\n", vConnect.size(),
                           pindexNew->GetBlockHash().ToString().c_str());
    }

    // The blocks themselves are kept, not copies of their transactions: the
    // memory pool is updated from them once the switch has been committed.
    std::vector<CBlock> vResurrect;
    for (CBlockIndex* pindex : vDisconnect) {
        CBlock block;
        if (!block.ReadFromDisk(pindex))
            return state.MarkAbort(_("Failed to read block"));
        const int64 nStart = GetTimeMicros();
        if (!block.DisconnectBlock(state, pindex, view))
            return error("SetBestBlock() : DisconnectBlock %s failed", pindex->GetBlockHash().ToString().c_str());
        if (fBenchmark)
            OutputDebugStringF("- Disconnect: %.2fms\n", (GetTimeMicros() - nStart) * 0.001);
        // Below the checkpoints only a reindex or a misbehaving peer goes back.
        if (pindex->nHeight > Checkpoints::GetTotalBlocksEstimate())
            vResurrect.push_back(std::move(block));
    }

    // Read blocks stay in vRead (never reallocated) for the pool update;
    // vConnected points at every connected block in order.
    std::vector<CBlock> vRead;
    // One slot for each block to connect is the most the loop can use. Growth would move the
    // blocks and leave the pointers in vConnected dangling.
    vRead.reserve(vConnect.size());
    std::vector<const CBlock*> vConnected;
    vConnected.reserve(vConnect.size());
    for (CBlockIndex* pindex : vConnect) {
        const CBlock* pblock = pblockNew;
        if (pindex != pindexNew || pblockNew == nullptr) {
            vRead.emplace_back();
            if (!vRead.back().ReadFromDisk(pindex))
                return state.MarkAbort(_("Failed to read block"));
            pblock = &vRead.back();
        }
        const CBlock& block = *pblock;
        const int64 nStart = GetTimeMicros();
        if (!block.ConnectBlock(state, pindex, view)) {
            int nScore = 0;
            // Only a block judged invalid is marked; after another kind of failure it stays a
            // candidate. The first call records the work of the whole chain that was tried, the
            // second marks the block that failed.
            if (state.IsInvalid(nScore)) {
                InvalidChainFound(pindexNew);
                InvalidBlockFound(pindex);
            }
            return error("SetBestBlock() : ConnectBlock %s failed", pindex->GetBlockHash().ToString().c_str());
        }
        if (fBenchmark)
            OutputDebugStringF("- Connect: %.2fms\n", (GetTimeMicros() - nStart) * 0.001);
        vConnected.push_back(pblock);
    }

    {
        const int64 nStart = GetTimeMicros();
        // Read before the flush, which may empty the view.
        const unsigned int nModified = view.GetCacheSize();
        const bool fFlushed = view.Flush();
        assert(fFlushed);
        (void)fFlushed;
        const int64 nTime = GetTimeMicros() - nStart;
        if (fBenchmark)
            OutputDebugStringF("- Flush %i transactions: %.2fms (%.4fms/tx)\n", (int)nModified, nTime * 0.001,
                               nModified == 0 ? 0.0 : nTime * 0.001 / nModified);
    }

    // During initial download the coins stay in memory until the cache is
    // full; the rest is written at shutdown.
    const bool fIsInitialDownload = IsInitialBlockDownload();
    // A negative nCoinCacheSize counts as 0; cast directly, -1 would become 4294967295 and hold
    // back the flush. The space request below is multiplied in 64 bits, because 20 million entries
    // times 400 exceed 32 bits.
    if (!fIsInitialDownload || pcoinsTip->GetCacheSize() > (unsigned int)std::max(nCoinCacheSize, 0)) {
        // The space check has already aborted the node.
        if (!CheckDiskSpace(400 * (uint64)pcoinsTip->GetCacheSize()))
            return state.MarkError();
        // Blocks and index entries reach the disk before the coins that
        // refer to them.
        FlushBlockFile();
        pblocktree->Sync();
        if (!pcoinsTip->Flush())
            return state.MarkAbort(_("Failed to write to coin database"));
    }

    // Only memory changes from here on.
    for (CBlockIndex* pindex : vDisconnect)
        if (pindex->pprev != nullptr)
            pindex->pprev->pnextMain = nullptr;
    for (CBlockIndex* pindex : vConnect)
        if (pindex->pprev != nullptr)
            pindex->pprev->pnextMain = pindex;

    // Coinbases are left out, since they are valid only within their own block. This runs before
    // the removal for the connected blocks, so that a transaction found on both branches does not
    // stay in the pool.
    for (const CBlock& block : vResurrect) {
        for (const CTransaction& tx : block.vtx) {
            if (tx.IsCoinBase())
                continue;
            CValidationState stateDummy;
            if (!tx.AcceptToMemoryPool(stateDummy, true, false))
                mempool.remove(tx, true);
        }
    }
    // By the ids the connection's merkle tree holds, one pool lock a block.
    for (const CBlock* pblock : vConnected)
        mempool.removeForBlock(pblock->vtx, pblock->vMerkleTree);

    // Height 20160 is recorded in either state, height 144 only outside the initial download. The
    // locator is built from pindexNew because pindexBest still holds the old tip.
    if (pindexNew->nHeight % WALLET_LOCATOR_INTERVAL == 0 ||
        (!fIsInitialDownload && pindexNew->nHeight % WALLET_LOCATOR_INTERVAL_SYNCED == 0)) {
        const CBlockLocator locator(pindexNew);
        for (CWalletInterface* pwallet : setpwalletRegistered)
            pwallet->SetBestChain(locator);
    }

    // The tip globals change together, after the coins, links and pool, so code holding cs_main
    // finds them in agreement.
    pindexBest = pindexNew;
    pblockindexFBBHLast = nullptr;
    hashBestChain = pindexNew->GetBlockHash();
    nBestHeight = pindexNew->nHeight;
    nBestChainWork = pindexNew->nTotalWork;
    nTimeBestReceived = GetTime();
    nTransactionsUpdated++;
    OutputDebugStringF("SetBestChain: new best=%s  height=%d  log2_work=%.8g  tx=%lu  date=%s progress=%f\n",
                       hashBestChain.ToString().c_str(), pindexNew->nHeight, Log2Work(nBestChainWork),
                       (unsigned long)pindexNew->nChainTxCount, BlockDate(pindexNew).c_str(),
                       Checkpoints::GuessVerificationProgress(pindexNew));

    if (!fIsInitialDownload) {
        int nUpgraded = 0;
        const CBlockIndex* pindex = pindexNew;
        // The window starts at the new tip and ends early on a chain shorter than 100 blocks,
        // while the limit stays 50: 50 newer blocks are only logged, 51 raise the warning.
        for (int i = 0; i < UPGRADE_WINDOW && pindex != nullptr; i++) {
            if (pindex->nVersion > CBlockHeader::CURRENT_VERSION)
                ++nUpgraded;
            pindex = pindex->pprev;
        }
        if (nUpgraded > 0)
            OutputDebugStringF("SetBestChain: %d of last %d blocks above version %d\n", nUpgraded, UPGRADE_WINDOW,
                               CBlockHeader::CURRENT_VERSION);
        if (nUpgraded > UPGRADE_WARN_COUNT)
            SetMiscWarning(_("Warning: This version is obsolete, upgrade required!"));
    }

    if (!fIsInitialDownload) {
        std::string strCmd = GetArg("-blocknotify", "");
        if (!strCmd.empty()) {
            // The thread gets its own copy of the command, so strCmd may go out of scope while it
            // runs.
            boost::replace_all(strCmd, "%s", hashBestChain.GetHex());
            // The command never holds up the chain.
            boost::thread(runCommand, strCmd).detach();
        }
    }

    return true;
}
