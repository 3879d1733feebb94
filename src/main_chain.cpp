/*
 * Orders block-index entries by total work and holds the process-wide set sorted that way, so its
 * last entry has the most work.
 */
#include "main.h"
#include "main_validation.h"

std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexValid;
uint256 hashPrevBestCoinBase;

bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    if (pa->nTotalWork != pb->nTotalWork)
        return pa->nTotalWork < pb->nTotalWork;
    // On equal work the entry with the smaller hash ranks higher.
    return pb->GetBlockHash() < pa->GetBlockHash();
}

bool CBlock::AddToBlockIndex(CValidationState&, const CDiskBlockPos&) const
{
    return false;
}

bool ConnectBestBlock(CValidationState&)
{
    return false;
}

bool SetBestChain(CValidationState&, CBlockIndex*)
{
    return false;
}

void InvalidChainFound(CBlockIndex*) {}

void InvalidBlockFound(CBlockIndex*) {}
