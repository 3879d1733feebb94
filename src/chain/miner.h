// Block templates, the work buffers of external miners, and the built-in
// miner.
#ifndef QUILLMARK_CHAIN_MINER_H
#define QUILLMARK_CHAIN_MINER_H

#include "chain/main.h"
#include "crypto/key.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "support/compat.h"
#include "support/uint256.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CBlockIndex;

// Template size options and the limits they are clamped to.
static const int64 DEFAULT_BLOCK_MAX_SIZE = 250000;
static const int64 DEFAULT_BLOCK_PRIORITY_SIZE = 17000;
static const int64 DEFAULT_BLOCK_MIN_SIZE = 0;
static const int64 BLOCK_MAX_SIZE_LOWEST = 1000;
static const int64 BLOCK_MAX_SIZE_HIGHEST = MAX_BLOCK_BYTES - 1000;
// Below this priority (576 QMR-blocks per 250 bytes) a template takes
// transactions by fee.
static const double PRIORITY_FREE_THRESHOLD = (double)WHOLE_UNIT * 576 / 250;

// A block to mine and what each of its transactions brings: entry 0 of
// vFees is minus the total fees, entry 0 of vSigOps the coinbase's legacy
// count.
class CBlockTemplate
{
public:
    CBlock block;
    std::vector<int64> vFees;
    std::vector<int64> vSigOps;
};

// A pool key reserved for one payment or block. Until KeepKey it goes back
// into the pool when returned or destroyed. The wallet must outlive it.
class CReserveKey
{
protected:
    CWalletInterface* pwallet;
    int64 nPoolIndex;
    CPubKey vchPubKey;

public:
    explicit CReserveKey(CWalletInterface* pwalletIn) : pwallet(pwalletIn), nPoolIndex(-1) {}
    ~CReserveKey() { ReturnKey(); }

    CReserveKey(const CReserveKey&) = delete;
    CReserveKey& operator=(const CReserveKey&) = delete;

    // The reserved key, reserving one first when none is held; with an
    // empty pool the wallet's default key (logged), false without one.
    bool GetReservedKey(CPubKey& pubkey);
    void KeepKey();
    void ReturnKey();
};

// Transaction count and size of the last template built; cs_main guards them.
extern int64 nLastBlockTx;
extern int64 nLastBlockSize;

// The hash meter of the built-in miner, read by the RPC without a lock:
// start (ms) of the current window, 0 before the first, and the rate.
extern std::atomic<int64> nHPSTimerStart;
extern std::atomic<double> dHashesPerSec;

// A new template on the best chain, paying its coinbase to scriptPubKeyIn;
// the caller owns it. Takes cs_main, then mempool.cs. Throws
// std::runtime_error when the template does not connect.
CBlockTemplate* CreateNewBlock(const CScript& scriptPubKeyIn);
// The same paying the reserved key; NULL when no key can be had.
CBlockTemplate* CreateNewBlockWithKey(CReserveKey& reservekey);

// Gives the coinbase a new scriptSig (the height, the next extra nonce,
// COINBASE_FLAGS) and the block the matching merkle root. Every caller
// keeps its own counter; a new parent restarts the counter of whichever
// caller sees it first.
void IncrementExtraNonce(CBlock* pblock, CBlockIndex* pindexPrev, unsigned int& nExtraNonce);

// The byte-swapped, padded buffers of a work unit: midstate (32 bytes),
// data (128) and hash1 (64).
void FormatHashBuffers(CBlock* pblock, char* pmidstate, char* pdata, char* phash1);
// One SHA-256 compression of the 16 byte-swapped words at pinput, chained
// from the 8 words at pinit; the 8 result words go to pstate.
void SHA256Transform(void* pstate, void* pinput, const void* pinit);
// The eight initial hash values of SHA-256, the pinit of a first block.
extern const uint32_t pSHA256InitState[8];

// Hashes nonces from header.nNonce on, a lane group of the fastest scrypt
// core at a time, until a hash meets hashTarget or the nonce crosses a
// multiple of 256. True leaves the solving nonce in the header; false the
// next nonce to try. nHashesDone grows by the hashes made. scratchpad holds
// SCRYPT_MULTI_SCRATCHPAD_SIZE bytes.
bool ScanHashBatch(CBlockHeader& header, const uint256& hashTarget, char* scratchpad, unsigned int& nHashesDone);

// A solved block from the miner or a work unit: true when it meets its
// target, still extends the best chain and is accepted; the key is kept
// then. Takes cs_main, then the wallet's lock.
bool CheckWork(CBlock* pblock, CWalletInterface& wallet, CReserveKey& reservekey);

// Whether any peer is connected; the built-in miner works only then. Tests
// put their own answer in place of the peer list's (NULL restores it).
bool MinerPeersConnected();
void SetMinerPeerQuery(bool (*pfnQuery)());

// Body of one miner thread.
void QuillmarkMiner(CWalletInterface* pwallet);

// Interrupts the running miner threads and, with fGenerate (and a wallet),
// starts "-genproclimit" new ones (-1: one per core). The stopped threads
// are joined before it returns, unless fCallerHoldsLocks: a caller that
// holds cs_main or the wallet's lock (RPC "setgenerate") would wait for
// threads that wait for it, so they are left to JoinMinerThreads.
void GenerateVantrels(bool fGenerate, CWalletInterface* pwallet, bool fCallerHoldsLocks = false);
// Interrupts and joins every miner thread, running or stopped. The wallet
// may be freed afterwards. Call without cs_main or any wallet lock.
void JoinMinerThreads();

#endif
