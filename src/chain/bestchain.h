// Connecting blocks to the coin set, and choosing and moving to the best
// chain. Everything here runs under cs_main.
#ifndef QUILLMARK_CHAIN_BESTCHAIN_H
#define QUILLMARK_CHAIN_BESTCHAIN_H

#include "support/compat.h"
#include "support/uint256.h"
#include "support/util.h"

#include <set>

class CBlock;
class CBlockIndex;
class CValidationState;

// The block reward before any halving, and the blocks between halvings.
static const int64 BASE_SUBSIDY = 10 * WHOLE_UNIT;
static const int HALVING_INTERVAL = 18000;
// Blocks with this time or later have their pay-to-script-hash redeem
// scripts evaluated and their signature operations counted.
static const int64 P2SH_SWITCH_TIME = 1349049600;

// What the coinbase of the block at nHeight may claim: the fees plus the
// subsidy, which halves every HALVING_INTERVAL blocks. The halving count
// wraps at 64, so the subsidy comes back after 64 halvings; every node
// must agree on exactly this.
int64 GetBlockReward(int nHeight, int64 nFees);

// Orders index entries by chain work; among equal work the lower hash
// sorts last, so that it is the preferred candidate.
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* pa, const CBlockIndex* pb) const;
};

// Candidates for the best chain: stored, checked entries without a failure
// bit. The last element is the best candidate.
extern std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexValid;
// The coinbase of the block that last became the tip through
// AddToBlockIndex; its wallets redraw it when the next tip arrives.
extern uint256 hashPrevBestCoinBase;

// Moves the best chain towards the candidate with the most work, one
// SetBestChain per block; failed branches are marked and skipped. False
// only when a step failed. pblockStored, when given, is the block of
// pindexStored, just stored, for the step that connects it.
bool ConnectBestBlock(CValidationState& state, const CBlockIndex* pindexStored = nullptr,
                      const CBlock* pblockStored = nullptr);
// Makes pindexNew the tip: disconnects the old branch down to the fork and
// connects the new one over a scratch coins cache that is committed only
// when every block connected. A block that fails as invalid is marked
// failed and the node moves away from it. pblockNew, when given, is
// pindexNew's block as it was just stored, its header's proof of work
// checked: it is connected as it is instead of being read back.
bool SetBestChain(CValidationState& state, CBlockIndex* pindexNew, const CBlock* pblockNew = nullptr);
// Records and logs a chain found invalid; raises the best invalid work.
void InvalidChainFound(CBlockIndex* pindexNew);
// Marks pindex failed, drops it from the candidates and, when it was on the
// best chain, moves to the best remaining candidate.
void InvalidBlockFound(CBlockIndex* pindex);
// Whether a chain refused as invalid has clearly more work (six of the
// tip's blocks) than the best chain: we or others may need to upgrade.
bool InvalidChainHasMoreWork();

#endif
