/*
 * Adds a block's fees to BASE_SUBSIDY, which is shifted right by the number of halving intervals
 * passed, modulo 64.
 */
#include "main.h"
#include "main_coins.h"
#include "main_validation.h"

int64 GetBlockReward(int nHeight, int64 nFees)
{
    return nFees + (BASE_SUBSIDY >> ((nHeight / HALVING_INTERVAL) % 64));
}

bool CBlock::ConnectBlock(CValidationState&, CBlockIndex*, CCoinsViewCache&, bool) const
{
    return false;
}

bool CBlock::DisconnectBlock(CValidationState&, CBlockIndex*, CCoinsViewCache&, bool*) const
{
    return false;
}
