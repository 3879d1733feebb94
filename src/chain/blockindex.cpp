/*
 * Implements the arithmetic and lookups on block index entries: file statistics, the work of a
 * block, median time, and locators that describe a chain by a few hashes. Entries are found
 * through mapBlockIndex and linked backwards by pprev, which the median and locator walks follow.
 */
#include "chain/blockindex.h"

#include "chain/main.h"
#include "support/util.h"

#include <algorithm>
#include <memory>

void CBlockFileInfo::AddBlock(unsigned int nHeightIn, uint64 nTimeIn)
{
    // The minimums start at 0, which no value could undercut, so the first block sets them
    // outright. The count must therefore rise after both tests.
    if (nBlockCount == 0 || nHeightIn < nHeightMin)
        nHeightMin = nHeightIn;
    if (nBlockCount == 0 || nTimeIn < nTimeMin)
        nTimeMin = nTimeIn;
    nBlockCount++;
    if (nHeightIn > nHeightMax)
        nHeightMax = nHeightIn;
    if (nTimeIn > nTimeMax)
        nTimeMax = nTimeIn;
}

std::string CBlockFileInfo::ToString() const
{
    return strprintf("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlockCount, nDataBytes,
                     nHeightMin, nHeightMax, FormatDateTime("%Y-%m-%d", (int64)nTimeMin).c_str(),
                     FormatDateTime("%Y-%m-%d", (int64)nTimeMax).c_str());
}

bool CBlockIndex::IsOnMainChain() const
{
    // The tip has no successor and needs its own test.
    return pnextMain != nullptr || this == pindexBest.load();
}

CBigNum CBlockIndex::GetBlockWork() const
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    // A target of zero or less counts as no work. For example, a target of 2^224 - 1 gives 2^32.
    if (bnTarget <= 0)
        return CBigNum(0);
    // 2^256 / (target + 1): the number of trials a uniform hash needs, on
    // average, to come out at or below the target.
    return (CBigNum(1) << 256) / (bnTarget + 1);
}

// The largest quotient, for target 1, is 2^255, so the result fits.
uint256 CBlockIndex::GetBlockWork256() const
{
    // The blocks of a difficulty period share their target: the division
    // is done once for the targets a thread meets in a row.
    thread_local bool fLast = false;
    thread_local unsigned int nBitsLast = 0;
    thread_local uint256 workLast;
    if (!fLast || nBits != nBitsLast) {
        workLast = GetBlockWork().getuint256();
        nBitsLast = nBits;
        fLast = true;
    }
    return workLast;
}

int64 CBlockIndex::GetMedianTimePast() const
{
    static const int nMedianTimeSpan = 11;
    int64 pmedian[nMedianTimeSpan];
    int64* pbegin = &pmedian[nMedianTimeSpan];
    int64* pend = &pmedian[nMedianTimeSpan];

    const CBlockIndex* pindex = this;
    for (int i = 0; i < nMedianTimeSpan && pindex != nullptr; i++, pindex = pindex->pprev)
        *(--pbegin) = pindex->GetBlockTime();

    // Block times need not ascend along the chain. Eleven entries yield index 5; four near genesis
    // yield index 2, the upper middle.
    std::sort(pbegin, pend);
    return pbegin[(pend - pbegin) / 2];
}

CBlockIndex* InsertBlockIndex(const uint256& hash)
{
    if (hash == 0)
        return nullptr;

    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(hash);
    if (mi != mapBlockIndex.end())
        return mi->second;

    // Owned here until the map holds it, so a throwing insert does not leak the entry.
    std::unique_ptr<CBlockIndex> pindexNew(new CBlockIndex());
    mi = mapBlockIndex.insert(std::make_pair(hash, pindexNew.get())).first;
    pindexNew->pBlockHash = &mi->first;
    return pindexNew.release();
}

CBlockLocator::CBlockLocator(const uint256& hashBlock)
{
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashBlock);
    if (mi != mapBlockIndex.end())
        Set(mi->second);
}

void CBlockLocator::Set(const CBlockIndex* pindex)
{
    vBlockHashes.clear();
    // Enough for any chain below 2^20 blocks.
    vBlockHashes.reserve(32);
    // 64 bits: the step doubles once more after the walk has left the chain.
    int64 nStep = 1;
    // The step first doubles after the eleventh hash. From height 100 the list holds 100 down to
    // 89, then 87, 83, 75, 59 and 27, then genesis.
    while (pindex != nullptr) {
        vBlockHashes.push_back(pindex->GetBlockHash());
        for (int64 i = 0; pindex != nullptr && i < nStep; i++)
            pindex = pindex->pprev;
        if (vBlockHashes.size() > 10)
            nStep *= 2;
    }
    vBlockHashes.push_back(hashGenesisBlock);
}

CBlockIndex* CBlockLocator::GetBlockIndex() const
{
    // Newest first, so the first hit is the highest listed block shared with our main chain.
    for (const uint256& hash : vBlockHashes) {
        std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
        if (mi != mapBlockIndex.end() && mi->second->IsOnMainChain())
            return mi->second;
    }
    return pindexGenesisBlock;
}
