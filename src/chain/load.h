// The block index at start-up and exit, the genesis block, verification of
// the newest blocks, and the lookups other parts ask of the chain.
#ifndef QUILLMARK_CHAIN_LOAD_H
#define QUILLMARK_CHAIN_LOAD_H

#include "support/uint256.h"

#include <string>

class CTransaction;

// Selects the network's start bytes and genesis hash (the test network's
// when fTestNet is set), then loads the index from the block-tree database
// unless a reindex is asked for. False only when the database cannot be
// read. Callers hold cs_main or run before other threads use the chain.
bool LoadBlockIndex();

// Frees every index entry and forgets the best chain: nBestHeight is -1
// afterwards, as before any chain was loaded.
void UnloadBlockIndex();

// On a new block-tree database: records the "-txindex" choice and, unless
// a reindex will read it from the block files, stores and connects the
// genesis block. Nothing to do once the index has its genesis entry.
bool InitBlockIndex();

// Checks the newest nCheckDepth blocks of the best chain (0 or less: all)
// at level 0 (read) to 4 (disconnect and reconnect them over a scratch
// copy of the coin set, which is then thrown away). The caller holds
// cs_main.
bool VerifyDB(int nCheckLevel, int nCheckDepth);

// The transaction from the memory pool, the transaction index or, with
// fAllowSlow, the block at the height of its unspent coins. hashBlock is
// set when it came from a block. Takes cs_main itself.
bool GetTransaction(const uint256& hash, CTransaction& txOut, uint256& hashBlock, bool fAllowSlow = false);

// The highest-priority warning: strFor is "statusbar" or "rpc".
std::string GetWarnings(const std::string& strFor);

// Writes the block tree to the debug log, one block a line, side branches
// in columns to the right of the best chain.
void PrintBlockTree();

// Its single static instance frees the block index and the orphan blocks
// at process exit.
class CMainCleanup
{
public:
    CMainCleanup() {}
    ~CMainCleanup();
    CMainCleanup(const CMainCleanup&) = delete;
    CMainCleanup& operator=(const CMainCleanup&) = delete;
};

#endif
