/*
 * Takes in a block, refuses it, stores it or keeps it waiting for its parent. ProcessBlock turns
 * away duplicates and blocks failing their own checks, parks those with an unknown parent as
 * orphans, and passes the rest to AcceptBlock, which applies the rules that depend on the parent,
 * writes the block and indexes it. Each acceptance then releases the orphans waiting on it. The
 * two orphan maps, the size map and the byte count describe one store and must change together.
 */
#include "chain/accept.h"

#include "chain/checkpoints.h"
#include "chain/main.h"
#include "chain/storage.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/util.h"
#include "support/version.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

// The sum of the sizes in mapOrphanBlockBytes, held against nMaxOrphanBlocksBytes when a new
// orphan arrives.
uint64 nOrphanBlocksBytes = 0;
unsigned int nMaxOrphanBlocks = DEFAULT_MAX_ORPHAN_BLOCKS;
uint64 nMaxOrphanBlocksBytes = DEFAULT_MAX_ORPHAN_BLOCKS_BYTES;

// The height from which AcceptBlock demands version 2 and the height in the coinbase.
int GetBlockV2Height()
{
    return fTestNet ? BLOCK_V2_HEIGHT_TESTNET : BLOCK_V2_HEIGHT_MAIN;
}

namespace {

// What each stored orphan added to nOrphanBlocksBytes, kept so that its
// removal need not measure the block again. The clean-up at exit (in
// chain/main.cpp) empties it too, so it is built before, and destroyed
// after, every static object of the default priority.
std::map<uint256, unsigned int> mapOrphanBlockBytes __attribute__((init_priority(200)));

unsigned int OrphanSize(const CBlock& block)
{
    return ::GetSerializeSize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION);
}

// Takes back what the orphan of that hash added to the count.
void UncountOrphanBlock(const uint256& hash)
{
    std::map<uint256, unsigned int>::iterator it = mapOrphanBlockBytes.find(hash);
    if (it == mapOrphanBlockBytes.end())
        return;
    // The count is unsigned: the minimum stops it at zero instead of letting it wrap to a huge
    // value that would make the store look full.
    nOrphanBlocksBytes -= std::min<uint64>(nOrphanBlocksBytes, it->second);
    mapOrphanBlockBytes.erase(it);
}

// Takes the orphan out of both maps and frees it.
void EraseOrphanBlock(std::map<uint256, CBlock*>::iterator it)
{
    CBlock* pblock = it->second;
    typedef std::multimap<uint256, CBlock*>::iterator PrevIter;
    std::pair<PrevIter, PrevIter> range = mapOrphanBlocksByPrev.equal_range(pblock->hashPrevBlock);
    for (PrevIter mi = range.first; mi != range.second; ++mi) {
        // Several orphans can share a parent, so the pointer, not the key, picks the entry. The
        // loop must stop there, as the erased iterator cannot be advanced.
        if (mi->second == pblock) {
            mapOrphanBlocksByPrev.erase(mi);
            break;
        }
    }
    // The key lives in the map node, so the count is taken back before the node is erased.
    UncountOrphanBlock(it->first);
    mapOrphanBlocks.erase(it);
    delete pblock;
}

// Makes room for one more orphan of nSize bytes. A random victim gives a
// peer that floods us no say in which waiting blocks go.
void MakeRoomForOrphan(unsigned int nSize)
{
    // The newcomer is counted in: with a limit of 10 and 10 held, 11 > 10 drops one. The test for
    // an empty store ends the loop when the block alone exceeds the byte limit.
    while (!mapOrphanBlocks.empty() &&
           (mapOrphanBlocks.size() + 1 > nMaxOrphanBlocks || nOrphanBlocksBytes + nSize > nMaxOrphanBlocksBytes)) {
        std::map<uint256, CBlock*>::iterator it = mapOrphanBlocks.begin();
        std::advance(it, (long)GetRand(mapOrphanBlocks.size()));
        OutputDebugStringF("ProcessBlock: orphan store full, dropping orphan %s\n", it->first.ToString().c_str());
        EraseOrphanBlock(it);
    }
}

} // namespace

// Follows parents through the orphan store and returns the hash of the earliest orphan reached,
// not that of the missing parent. If C waits on B and B on A, whose parent is not stored, C gives
// A's hash. A block with no stored parent gives its own.
uint256 GetOrphanRoot(const CBlockHeader* pblock)
{
    std::map<uint256, CBlock*>::const_iterator it;
    while ((it = mapOrphanBlocks.find(pblock->hashPrevBlock)) != mapOrphanBlocks.end())
        pblock = it->second;
    return pblock->GetHash();
}

void ClearOrphanBlocks()
{
    // Both maps point at the same blocks, so they are freed through this one only.
    for (std::pair<const uint256, CBlock*>& item : mapOrphanBlocks)
        delete item.second;
    mapOrphanBlocks.clear();
    mapOrphanBlocksByPrev.clear();
    mapOrphanBlockBytes.clear();
    nOrphanBlocksBytes = 0;
}

// Checks the block against its parent in the index, then stores it. A non-null dbp says the block
// already lies on disk at that position, so it is indexed without being written again.
bool CBlock::AcceptBlock(CValidationState& state, CDiskBlockPos* dbp)
{
    const uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return state.MarkInvalid(0, error("AcceptBlock() : block already in mapBlockIndex"));

    // The genesis block has no parent to be checked against and keeps height 0.
    int nHeight = 0;
    if (hash != hashGenesisBlock) {
        std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashPrevBlock);
        if (mi == mapBlockIndex.end())
            return state.MarkInvalid(10, error("AcceptBlock() : prev block not found"));
        const CBlockIndex* pindexPrev = mi->second;
        nHeight = pindexPrev->nHeight + 1;

        if (nBits != GetNextWorkRequired(pindexPrev, this))
            return state.MarkInvalid(100, error("AcceptBlock() : incorrect proof of work"));

        // A time equal to the median is refused as well; it must be later.
        if (GetBlockTime() <= pindexPrev->GetMedianTimePast())
            return state.MarkInvalid(0, error("AcceptBlock() : block's timestamp is too early"));

        for (const CTransaction& tx : vtx)
            if (!tx.IsFinal(nHeight, GetBlockTime()))
                return state.MarkInvalid(10, error("AcceptBlock() : contains a non-final transaction"));

        if (!Checkpoints::CheckBlock(nHeight, hash))
            return state.MarkInvalid(100, error("AcceptBlock() : rejected by checkpoint lock-in at %d", nHeight));

        // With the last checkpoint at height 1000, a new block at 999 is refused here, while one
        // at 1000 is left to the hash check above.
        const CBlockIndex* pcheckpoint = Checkpoints::GetLastCheckpoint(mapBlockIndex);
        if (pcheckpoint != nullptr && nHeight < pcheckpoint->nHeight)
            return state.MarkInvalid(
                100, error("AcceptBlock() : forked chain older than last checkpoint (height %d)", nHeight));

        if (nHeight >= GetBlockV2Height()) {
            if (nVersion < 2)
                return state.MarkInvalid(0, error("AcceptBlock() : rejected nVersion=1 block"));
            // The coinbase script must begin with the height as a script push: 300000 is 0x0493E0,
            // so the bytes are 03 E0 93 04. Whatever follows them is free. The size is compared
            // first so that std::equal does not read past the script's end.
            const CScript expect = CScript() << (int64)nHeight;
            // A block that reached us without the block checks may lack the
            // coinbase input that the rule reads.
            const bool fHasInput = !vtx.empty() && !vtx[0].vin.empty();
            if (!fHasInput || vtx[0].vin[0].scriptSig.size() < expect.size() ||
                !std::equal(expect.begin(), expect.end(), vtx[0].vin[0].scriptSig.begin()))
                return state.MarkInvalid(100, error("AcceptBlock() : block height mismatch in coinbase"));
        }
    }

    const unsigned int nBlockSize = ::GetSerializeSize(*this, STREAM_DISK, CLIENT_VERSION_NUMBER);
    CDiskBlockPos blockPos;
    if (dbp != nullptr)
        blockPos = *dbp;
    try {
        // The order is position, bytes, index entry: a failed write returns before the index can
        // name the block.
        if (!FindBlockPos(state, blockPos, nBlockSize + 8, nHeight, nTime, dbp != nullptr))
            return error("AcceptBlock() : FindBlockPos failed");
        if (dbp == nullptr && !WriteToDisk(blockPos, nBlockSize))
            return state.MarkAbort(_("Failed to write block"));
        if (!AddToBlockIndex(state, blockPos))
            return error("AcceptBlock() : AddToBlockIndex failed");
    } catch (const std::runtime_error& e) {
        return state.MarkAbort(_("System error: ") + e.what());
    }

    // Only a new tip is news to the peers.
    if (hashBestChain == hash) {
        const int nBest = nBestHeight;
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            // While we catch up, a peer hears of new tips only once our height passes its reported
            // starting height less the margin. A value of -1 means no height is known, and the
            // checkpoint estimate stands in.
            const int nThreshold = pnode->nStartingHeight != -1 ? pnode->nStartingHeight - BLOCK_ANNOUNCE_MARGIN
                                                                : Checkpoints::GetTotalBlocksEstimate();
            if (nBest > nThreshold)
                pnode->PushInventory(CInv(INV_BLOCK, hash));
        }
    }

    return true;
}

// True does not mean the block joined the chain: it is also returned for an orphan, which is kept
// only if it came from a peer. The store keeps a copy, so pblock is not taken over.
bool ProcessBlock(CValidationState& state, CNode* pfrom, CBlock* pblock, CDiskBlockPos* dbp)
{
    const uint256 hash = pblock->GetHash();
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
    if (mi != mapBlockIndex.end())
        return state.MarkInvalid(
            0, error("ProcessBlock() : already have block %d %s", mi->second->nHeight, hash.ToString().c_str()));
    if (mapOrphanBlocks.count(hash))
        return state.MarkInvalid(0, error("ProcessBlock() : already have block (orphan) %s", hash.ToString().c_str()));

    if (!pblock->CheckBlock(state))
        return error("ProcessBlock() : CheckBlock FAILED");

    // A block off the tip must carry at least the work that could have
    // been done since the last checkpoint, so that cheap side chains are
    // refused before they are stored.
    const CBlockIndex* pcheckpoint = Checkpoints::GetLastCheckpoint(mapBlockIndex);
    if (pcheckpoint != nullptr && pblock->hashPrevBlock != hashBestChain) {
        const int64 nDeltaTime = pblock->GetBlockTime() - pcheckpoint->GetBlockTime();
        if (nDeltaTime < 0)
            return state.MarkInvalid(100, error("ProcessBlock() : block with timestamp before last checkpoint"));
        CBigNum bnNewBlock;
        bnNewBlock.SetCompact(pblock->nBits);
        CBigNum bnRequired;
        bnRequired.SetCompact(ComputeMinWork(pcheckpoint->nBits, nDeltaTime));
        // Compact bits expand to a target, and a larger target means less work. 0x1d00ffff expands
        // to 256 times the target of 0x1c00ffff, so it is refused where the latter is required.
        if (bnNewBlock > bnRequired)
            return state.MarkInvalid(100, error("ProcessBlock() : block with too little proof-of-work"));
    }

    // A zero parent hash is not treated as an orphan but goes on to AcceptBlock, where only the
    // genesis block is excused from having a parent.
    if (pblock->hashPrevBlock != 0 && !mapBlockIndex.count(pblock->hashPrevBlock)) {
        OutputDebugStringF("ProcessBlock: ORPHAN BLOCK, prev=%s\n", pblock->hashPrevBlock.ToString().c_str());
        if (pfrom != nullptr) {
            const unsigned int nSize = OrphanSize(*pblock);
            // Room is made before the insertion, so the new orphan cannot be picked as the victim.
            MakeRoomForOrphan(nSize);
            CBlock* pblockOrphan = new CBlock(*pblock);
            mapOrphanBlocks.insert(std::make_pair(hash, pblockOrphan));
            mapOrphanBlocksByPrev.insert(std::make_pair(pblockOrphan->hashPrevBlock, pblockOrphan));
            mapOrphanBlockBytes[hash] = nSize;
            nOrphanBlocksBytes += nSize;
            // Ask for everything from our tip up to the first missing block.
            pfrom->PushGetBlocks(pindexBest, GetOrphanRoot(pblockOrphan));
        }
        return true;
    }

    if (!pblock->AcceptBlock(state, dbp))
        return error("ProcessBlock() : AcceptBlock FAILED");

    // The orphans that waited for this block, and those that waited for
    // them; the list grows while it is walked.
    std::vector<uint256> vWorkQueue;
    vWorkQueue.push_back(hash);
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        // Copied, not referenced: push_back below may move the vector's storage. If B waits on A
        // and C on B, the list grows from A to A, B and then A, B, C.
        const uint256 hashPrev = vWorkQueue[i];
        typedef std::multimap<uint256, CBlock*>::iterator PrevIter;
        std::pair<PrevIter, PrevIter> range = mapOrphanBlocksByPrev.equal_range(hashPrev);
        for (PrevIter it = range.first; it != range.second; ++it) {
            CBlock* pblockOrphan = it->second;
            const uint256 hashOrphan = pblockOrphan->GetHash();
            // An orphan's failure goes into a state of its own, so it does not count against the
            // block being processed.
            CValidationState stateDummy;
            if (pblockOrphan->AcceptBlock(stateDummy))
                vWorkQueue.push_back(hashOrphan);
            // The orphan leaves the store whether accepted or refused. A refused one is not
            // queued, so blocks waiting on it stay where they are.
            UncountOrphanBlock(hashOrphan);
            mapOrphanBlocks.erase(hashOrphan);
            delete pblockOrphan;
        }
        // Erased as a whole after the walk, because erasing an entry inside the loop would
        // invalidate the iterator about to be advanced.
        mapOrphanBlocksByPrev.erase(range.first, range.second);
    }

    OutputDebugStringF("ProcessBlock: ACCEPTED\n");
    return true;
}
