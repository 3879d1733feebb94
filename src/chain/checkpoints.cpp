/*
 * Answers questions about fixed block hashes for the network that fTestNet selects at the time of
 * the call. Checkpoints() picks one of two constant summaries, and the lookups then read the
 * height-to-hash map it points to. With "-checkpoints" switched off the lookups return a neutral
 * answer before touching a map, while the progress estimate uses the summary whatever that option
 * says.
 */
#include "chain/checkpoints.h"

#include "chain/main.h"
#include "support/util.h"

#include <ctime>

namespace Checkpoints
{
// Built from the configured hex texts rather than from hashGenesisBlockMain
// and hashGenesisBlockTestNet, whose initialisation in another file may not
// have run yet.
const MapCheckpoints mapCheckpoints = {
    {0, uint256(GENESIS_HASH_MAIN_HEX)},
};

const MapCheckpoints mapCheckpointsTestnet = {
    {0, uint256(GENESIS_HASH_TESTNET_HEX)},
};

const CheckpointSummary data = {&mapCheckpoints, GENESIS_TIME_MAIN, 0, 1.0};

const CheckpointSummary dataTestnet = {&mapCheckpointsTestnet, GENESIS_TIME_TESTNET, 0, 1.0};

const CheckpointSummary& Checkpoints()
{
    return fTestNet ? dataTestnet : data;
}

bool CheckBlock(int nHeight, const uint256& hash)
{
    if (!GetBoolArg("-checkpoints", true))
        return true;
    const MapCheckpoints& checkpoints = *Checkpoints().pCheckpointMap;
    MapCheckpoints::const_iterator i = checkpoints.find(nHeight);
    if (i == checkpoints.end())
        return true;
    return hash == i->second;
}

int GetTotalBlocksEstimate()
{
    if (!GetBoolArg("-checkpoints", true))
        return 0;
    // The map is sorted by height, so its last entry is the highest. rbegin needs at least one
    // entry, which both maps have.
    return Checkpoints().pCheckpointMap->rbegin()->first;
}

CBlockIndex* GetLastCheckpoint(const std::map<uint256, CBlockIndex*>& mapBlockIndexIn)
{
    if (!GetBoolArg("-checkpoints", true))
        return nullptr;
    const MapCheckpoints& checkpoints = *Checkpoints().pCheckpointMap;
    // Going from the highest height down makes the first hash found in the index the highest known
    // checkpoint.
    for (MapCheckpoints::const_reverse_iterator i = checkpoints.rbegin(); i != checkpoints.rend(); ++i) {
        std::map<uint256, CBlockIndex*>::const_iterator t = mapBlockIndexIn.find(i->second);
        if (t != mapBlockIndexIn.end())
            return t->second;
    }
    return nullptr;
}

double GuessVerificationProgress(CBlockIndex* pindex)
{
    if (pindex == nullptr)
        return 0.0;

    // Transactions up to the last checkpoint cost one unit each, later ones
    // five (their signatures are checked).
    static const double fSigcheckVerificationFactor = 5.0;

    const int64 nNow = (int64)std::time(nullptr);
    const CheckpointSummary& d = Checkpoints();
    const int64 nTx = (int64)pindex->nChainTxCount;

    double fWorkBefore;
    double fWorkAfter;
    if (nTx <= d.nLastCheckpointTxCount) {
        fWorkBefore = (double)nTx;
        fWorkAfter = (double)(d.nLastCheckpointTxCount - nTx) +
                     (double)(nNow - d.nLastCheckpointTime) / 86400.0 * d.dTxPerDay * fSigcheckVerificationFactor;
    } else {
        // With a checkpoint count of 0, a block at 1000 transactions gives 5000 units done. If it
        // is one day old at 1.0 transactions per day, 5 units remain, and the result is 5000 /
        // 5005, about 0.999.
        fWorkBefore = (double)d.nLastCheckpointTxCount +
                      (double)(nTx - d.nLastCheckpointTxCount) * fSigcheckVerificationFactor;
        fWorkAfter = (double)(nNow - pindex->GetBlockTime()) / 86400.0 * d.dTxPerDay * fSigcheckVerificationFactor;
    }
    return fWorkBefore / (fWorkBefore + fWorkAfter);
}
} // namespace Checkpoints
