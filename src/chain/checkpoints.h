// Built-in checkpoints: block hashes the chain must contain at given heights.
#ifndef QUILLMARK_CHAIN_CHECKPOINTS_H
#define QUILLMARK_CHAIN_CHECKPOINTS_H

#include "support/compat.h"
#include "support/uint256.h"

#include <map>

class CBlockIndex;

namespace Checkpoints
{
typedef std::map<int, uint256> MapCheckpoints;

// What the progress estimate knows about one network's checkpoints.
struct CheckpointSummary {
    const MapCheckpoints* pCheckpointMap;
    // Time of the last checkpoint block and transactions up to it.
    int64 nLastCheckpointTime;
    int64 nLastCheckpointTxCount;
    // Expected transactions per day after the last checkpoint.
    double dTxPerDay;
};

extern const MapCheckpoints mapCheckpoints;
extern const MapCheckpoints mapCheckpointsTestnet;
extern const CheckpointSummary data;
extern const CheckpointSummary dataTestnet;

// The summary of the selected network.
const CheckpointSummary& Checkpoints();

// False only for a checkpoint height whose hash differs; "-checkpoints=0"
// accepts everything.
bool CheckBlock(int nHeight, const uint256& hash);

// Height of the highest checkpoint; 0 with "-checkpoints=0".
int GetTotalBlocksEstimate();

// The entry of the highest checkpoint that the index knows; NULL when none
// is known or with "-checkpoints=0". The caller holds cs_main.
CBlockIndex* GetLastCheckpoint(const std::map<uint256, CBlockIndex*>& mapBlockIndex);

// Fraction of the whole verification work done with the chain verified up
// to pindex.
double GuessVerificationProgress(CBlockIndex* pindex);
} // namespace Checkpoints

#endif
