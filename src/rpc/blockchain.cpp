/*
 * Scales 65535 over the low 24 bits by 256 for every exponent step from 29: 0x1d00ffff gives 1,
 * 0x1c00ffff gives 256.
 */
#include "rpc/blockchain.h"

#include "chain/main.h"

double GetDifficulty(const CBlockIndex* pindex)
{
    if (pindex == nullptr)
        pindex = pindexBest;
    if (pindex == nullptr)
        return 1.0;

    int nShift = (pindex->nBits >> 24) & 0xff;
    double dDiff = 65535.0 / (double)(pindex->nBits & 0x00ffffff);
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    while (nShift > 29) {
        dDiff /= 256.0;
        nShift--;
    }
    return dDiff;
}
