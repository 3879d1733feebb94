// How a block enters the node: refusal of known blocks, orphans that wait
// for their parent, the rules that need the parent, storage, and the
// announcement of a new tip to peers.
#ifndef QUILLMARK_CHAIN_ACCEPT_H
#define QUILLMARK_CHAIN_ACCEPT_H

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/compat.h"
#include "support/uint256.h"

#include <map>

class CDiskBlockPos;
class CNode;
class CValidationState;

// From these heights on a block must have version 2 or more, and its
// coinbase must begin with the push of its height.
static const int BLOCK_V2_HEIGHT_MAIN = 710000;
static const int BLOCK_V2_HEIGHT_TESTNET = 400000;
// That height on the selected network.
int GetBlockV2Height();

// A peer hears of a new tip only when the tip's height exceeds the
// starting height it announced less this margin (a peer that is far behind
// learns the chain by downloading it, not by announcements).
static const int BLOCK_ANNOUNCE_MARGIN = 2000;

//
// Blocks whose parent is unknown, kept only when a peer sent them, under
// cs_main. Both maps hold the same blocks, which mapOrphanBlocks owns.
//
extern std::map<uint256, CBlock*> mapOrphanBlocks;
extern std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;
// Serialized bytes of the stored orphans.
extern uint64 nOrphanBlocksBytes;

// Bounds of the orphan store: peers could otherwise fill memory with blocks
// that never connect. Before an orphan is stored past either bound, other
// orphans picked at random are dropped. Tests lower them.
static const unsigned int DEFAULT_MAX_ORPHAN_BLOCKS = 750;
static const uint64 DEFAULT_MAX_ORPHAN_BLOCKS_BYTES = 100 * 1000 * 1000;
extern unsigned int nMaxOrphanBlocks;
extern uint64 nMaxOrphanBlocksBytes;

// Every block from a peer, the miner, "submitblock" or an import goes
// through here, with cs_main held. pfrom is the sending peer, NULL when no
// peer sent it (then orphans are not kept). dbp is passed only by the
// import: the block already lies at that position and is indexed there
// without being written again. True for an accepted block and for an orphan.
bool ProcessBlock(CValidationState& state, CNode* pfrom, CBlock* pblock, CDiskBlockPos* dbp = nullptr);

// The hash of the first stored orphan of the chain of orphans that ends at
// pblock: the block a peer must send so that the chain can connect.
uint256 GetOrphanRoot(const CBlockHeader* pblock);

// Drops and frees every stored orphan.
void ClearOrphanBlocks();

#endif
