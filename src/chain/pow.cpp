// Difficulty rules: proof-of-work check, retargeting, least work after a
// checkpoint.
#include "chain/main.h"

#include <algorithm>
#include <cassert>

bool CheckProofOfWork(uint256 hash, unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);

    if (bnTarget <= 0 || bnTarget > bnProofOfWorkLimit)
        return error("CheckProofOfWork() : nBits below minimum work");

    if (hash > bnTarget.getuint256())
        return error("CheckProofOfWork() : hash doesn't match nBits");

    return true;
}

bool CBlock::CheckBlockWork() const
{
    if (IsWorkChecked())
        return true;
    if (!CheckProofOfWork(GetKnownWorkHash(), nBits))
        return false;
    MarkWorkChecked();
    return true;
}

unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast, const CBlockHeader* pblock)
{
    const unsigned int nProofOfWorkLimit = bnProofOfWorkLimit.GetCompact();

    if (pindexLast == nullptr)
        return nProofOfWorkLimit;

    if ((pindexLast->nHeight + 1) % nRetargetInterval != 0) {
        if (!fTestNet)
            return pindexLast->nBits;
        // The test network lets a block that comes long after its
        // predecessor use the easiest target; the blocks after it go back
        // to the last target that was not such an exception.
        if ((int64)pblock->nTime > pindexLast->GetBlockTime() + nBlockSpacing * 2)
            return nProofOfWorkLimit;
        const CBlockIndex* pindex = pindexLast;
        while (pindex->pprev != nullptr && pindex->nHeight % nRetargetInterval != 0 &&
               pindex->nBits == nProofOfWorkLimit)
            pindex = pindex->pprev;
        return pindex->nBits;
    }

    // The first window starts at the genesis block and so has one gap less.
    int nBlocksToGoBack = nRetargetInterval;
    if (pindexLast->nHeight + 1 == nRetargetInterval)
        nBlocksToGoBack = nRetargetInterval - 1;
    const CBlockIndex* pindexFirst = pindexLast;
    for (int i = 0; pindexFirst != nullptr && i < nBlocksToGoBack; i++)
        pindexFirst = pindexFirst->pprev;
    assert(pindexFirst);

    int64 nActualTimespan = pindexLast->GetBlockTime() - pindexFirst->GetBlockTime();
    OutputDebugStringF("  nActualTimespan = %lld  before bounds\n", nActualTimespan);
    if (nActualTimespan < nTargetTimespan / 4)
        nActualTimespan = nTargetTimespan / 4;
    if (nActualTimespan > nTargetTimespan * 4)
        nActualTimespan = nTargetTimespan * 4;

    CBigNum bnBefore;
    bnBefore.SetCompact(pindexLast->nBits);
    CBigNum bnNew = bnBefore * CBigNum(nActualTimespan) / CBigNum(nTargetTimespan);
    if (bnNew > bnProofOfWorkLimit)
        bnNew = bnProofOfWorkLimit;

    const unsigned int nNew = bnNew.GetCompact();
    OutputDebugStringF("GetNextWorkRequired RETARGET\n");
    OutputDebugStringF("nTargetTimespan = %lld    nActualTimespan = %lld\n", nTargetTimespan, nActualTimespan);
    OutputDebugStringF("Before: %08x  %s\n", pindexLast->nBits, bnBefore.getuint256().GetHex().c_str());
    OutputDebugStringF("After:  %08x  %s\n", nNew, bnNew.getuint256().GetHex().c_str());

    return nNew;
}

unsigned int ComputeMinWork(unsigned int nBase, int64 nTime)
{
    if (fTestNet && nTime > nBlockSpacing * 2)
        return bnProofOfWorkLimit.GetCompact();

    // The target can at most quadruple per four target timespans.
    CBigNum bnResult;
    bnResult.SetCompact(nBase);
    while (nTime > 0 && bnResult < bnProofOfWorkLimit) {
        bnResult *= CBigNum(4);
        nTime -= nTargetTimespan * 4;
    }
    if (bnResult > bnProofOfWorkLimit)
        bnResult = bnProofOfWorkLimit;
    return bnResult.GetCompact();
}

void CBlockHeader::UpdateTime(const CBlockIndex* pindexPrev)
{
    nTime = (unsigned int)std::max(pindexPrev->GetMedianTimePast() + 1, GetAdjustedTime());

    // On the test network the target depends on the block's time.
    if (fTestNet)
        nBits = GetNextWorkRequired(pindexPrev, this);
}
