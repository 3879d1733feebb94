// Block chain, transactions and validation.
#ifndef QUILLMARK_CHAIN_MAIN_H
#define QUILLMARK_CHAIN_MAIN_H

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/blockindex.h"
#include "chain/params.h"
#include "crypto/bignum.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "support/compat.h"
#include "support/sync.h"
#include "support/uint256.h"
#include "support/util.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

class CCoinsViewCache;
class CWalletTx;

// Prefix of every signed message.
extern const std::string strMessageMagic;

//
// Difficulty rules, the same on both networks.
//
// The target changes only for blocks whose height is a multiple of this.
static const int nRetargetInterval = 1440;
// What one interval should take, in seconds.
static const int64 nTargetTimespan = 86400;
static const int64 nBlockSpacing = nTargetTimespan / nRetargetInterval;

// The configured genesis hashes and merkle root.
extern const uint256 hashGenesisBlockMain;
extern const uint256 hashGenesisBlockTestNet;
extern const uint256 hashGenesisMerkleRoot;

// The genesis block of the main or the test network, merkle root filled in.
CBlock CreateGenesisBlock(bool fTestNetIn);

//
// Wallets as the chain sees them. The wallet derives from this; the chain
// calls nothing else of it. A caller that holds cs_main has taken it before
// any of these take the wallet's own lock.
//
class CWalletInterface
{
public:
    virtual ~CWalletInterface() {}

    // Records the transaction when it concerns the wallet (the block, when
    // given, supplies its merkle branch); otherwise marks the wallet's coins
    // that it spends. The chain passes update true and find-block false.
    virtual bool AddToWalletIfInvolvingMe(const uint256& hashTx, const CTransaction& tx, const CBlock* pblock,
                                          bool fUpdate, bool fFindBlock) = 0;
    // Redraw a transaction of this wallet: the previous tip's coinbase.
    virtual void UpdatedTransaction(const uint256& hashTx) = 0;
    // Remember how far the wallet has seen the chain.
    virtual void SetBestChain(const CBlockLocator& loc) = 0;
    // The block-tree dump's line for this wallet.
    virtual void PrintWallet(const CBlock& block) = 0;
    // Relay this wallet's unconfirmed transactions again, when due.
    virtual void ResendWalletTransactions() = 0;
    // Copies the wallet's transaction hashTx into wtx; false leaves wtx unchanged.
    virtual bool GetTransaction(const uint256& hashTx, CWalletTx& wtx) = 0;
    // A peer asked for hash: under the wallet's lock, one more request when
    // the wallet tracks it, nothing otherwise.
    virtual void Inventory(const uint256& hash) = 0;

    // The key pool as CReserveKey (chain/miner.h) uses it; each call takes the
    // wallet's own lock. A wallet without a pool keeps these defaults: the
    // pool is always empty and there is no default key.
    // Reserves the oldest free pool key (refilling an unlocked pool first);
    // an empty pool gives nIndex -1. Throws std::runtime_error when the
    // pool record cannot be read or its key is unknown.
    virtual void ReserveKeyFromKeyPool(int64& nIndex, CPubKey& vchPubKey)
    {
        nIndex = -1;
        vchPubKey = CPubKey();
    }
    // A reserved key leaves the pool for good, or goes back into it.
    virtual void KeepKey(int64 nIndex) {}
    virtual void ReturnKey(int64 nIndex) {}
    // The key that stands in when the pool is empty; invalid when none.
    virtual CPubKey GetDefaultKey() { return CPubKey(); }
    // This node found block hash: from now on peers' requests for it are
    // counted (its request count starts at 0).
    virtual void ResetRequestCount(const uint256& hash) {}
};

// Elements in the order they were first inserted, each once. Tiny sizes
// only: lookups are linear.
template <typename T>
class CInsertionOrderedSet
{
    std::vector<T> v;

public:
    typedef typename std::vector<T>::const_iterator const_iterator;

    // False when the element was already there.
    bool insert(const T& x)
    {
        if (count(x))
            return false;
        v.push_back(x);
        return true;
    }
    size_t erase(const T& x)
    {
        typename std::vector<T>::iterator it = std::find(v.begin(), v.end(), x);
        if (it == v.end())
            return 0;
        v.erase(it);
        return 1;
    }
    size_t count(const T& x) const { return std::find(v.begin(), v.end(), x) != v.end() ? 1 : 0; }
    const_iterator begin() const { return v.begin(); }
    const_iterator end() const { return v.end(); }
    size_t size() const { return v.size(); }
    bool empty() const { return v.empty(); }
};

//
// Process-wide chain state. cs_main guards everything here unless said
// otherwise.
//
extern CRecursiveMutex cs_main;
// Every known block; the map owns the entries.
extern std::map<uint256, CBlockIndex*> mapBlockIndex;
extern CBlockIndex* pindexGenesisBlock;
// Read without cs_main by the interface: entries are never freed while the
// node runs.
extern std::atomic<CBlockIndex*> pindexBest;
extern uint256 hashBestChain;
// -1 while there is no chain; read without cs_main.
extern std::atomic<int> nBestHeight;
extern uint256 nBestChainWork;
extern uint256 nBestInvalidWork;
// The selected network's genesis hash; the main network's until the index
// is loaded on the test network.
extern uint256 hashGenesisBlock;
// The easiest allowed target, 2^236 - 1.
extern const CBigNum bnProofOfWorkLimit;
// Best heights that peers announced.
extern CMedianFilter<int> cPeerBlockCounts;
// Registered at start-up before other threads use the chain and
// unregistered after they stopped, so the hooks walk the set under cs_main
// alone; changes take cs_setpwalletRegistered.
extern CInsertionOrderedSet<CWalletInterface*> setpwalletRegistered;
extern CRecursiveMutex cs_setpwalletRegistered;
// Appended to every coinbase this node builds.
extern CScript COINBASE_FLAGS;
// Read by other threads without a lock.
extern std::atomic<bool> fReindex;
extern std::atomic<bool> fImporting;
extern bool fTxIndex;
extern bool fBenchmark;
extern int nScriptCheckThreads;
extern int64 nTimeBestReceived;
extern unsigned int nTransactionsUpdated;
// Coins-cache entries above which the best-chain code flushes.
extern int nCoinCacheSize;
// The wallet's payment settings ("-paytxfee", "-mininput",
// "-spendzeroconfchange"): base units per started 1000 bytes, the smallest
// input a payment spends, and whether unconfirmed change may be spent. RPC
// workers, the desktop options and the wallet read and write them from
// different threads.
extern std::atomic<int64> nTransactionFee;
extern std::atomic<int64> nMinimumInputValue;
extern std::atomic<bool> bSpendZeroConfChange;
extern CCoinsViewCache* pcoinsTip;
// The last answer of FindBlockByHeight; cleared whenever the best chain moves.
extern CBlockIndex* pblockindexFBBHLast;

//
// Queries, all with cs_main held.
//
// The main-chain entry at nHeight, 0 <= nHeight <= nBestHeight.
CBlockIndex* FindBlockByHeight(int nHeight);
// The best height peers announce, never below the highest checkpoint.
int GetNumBlocksOfPeers();
// Still catching up: no tip, importing, reindexing, below the checkpoints,
// or a tip more than a day old that changed less than ten seconds ago.
bool IsInitialBlockDownload();

//
// Proof of work.
//
// hash is the scrypt hash of the header that claims nBits.
bool CheckProofOfWork(uint256 hash, unsigned int nBits);
// The compact target of the block after pindexLast (NULL for the genesis
// block); only pblock's time is read. For the chain code and its tests.
unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast, const CBlockHeader* pblock);
// The easiest target a block nTime seconds after one with target nBase
// could legitimately carry.
unsigned int ComputeMinWork(unsigned int nBase, int64 nTime);

//
// Wallet hooks.
//
void RegisterWallet(CWalletInterface* pwalletIn);
void UnregisterWallet(CWalletInterface* pwalletIn);
// A transaction seen in the memory pool (pblock NULL) or in a connected block.
void SyncWithWallets(const uint256& hash, const CTransaction& tx, const CBlock* pblock, bool fUpdate);
// A peer asked for hash.
void Inventory(const uint256& hash);

#endif
