/*
 * Defines the state the chain code shares, most of it empty or at "no chain" values until
 * LoadBlockIndex fills it, and the small functions that read it. The genesis block is built here
 * from constants, blocks are found by height along the best chain, and the node judges whether it
 * is still catching up. Registered wallets are kept as bare pointers and told of transactions
 * through them.
 */
#include "chain/main.h"

#include "chain/accept.h"
#include "chain/checkpoints.h"
#include "chain/load.h"

#include <cstdlib>
#include <cstring>

const std::string strMessageMagic = "Quillmark Signed Message:\n";

const uint256 hashGenesisBlockMain(GENESIS_HASH_MAIN_HEX);
const uint256 hashGenesisBlockTestNet(GENESIS_HASH_TESTNET_HEX);
const uint256 hashGenesisMerkleRoot(GENESIS_MERKLE_ROOT_HEX);

CRecursiveMutex cs_main;
std::map<uint256, CBlockIndex*> mapBlockIndex;
CBlockIndex* pindexGenesisBlock = nullptr;
std::atomic<CBlockIndex*> pindexBest(nullptr);
uint256 hashBestChain;
// -1 stands for no chain at all, since the genesis block has height 0; UnloadBlockIndex goes back
// to it.
std::atomic<int> nBestHeight(-1);
uint256 nBestChainWork;
uint256 nBestInvalidWork;
// Starts as the main network's hash; LoadBlockIndex replaces it when fTestNet is set.
uint256 hashGenesisBlock(GENESIS_HASH_MAIN_HEX);
// The shift clears the top 20 of 256 bits, which leaves a number of 236 one bits.
const CBigNum bnProofOfWorkLimit(~uint256(0) >> 20);
CMedianFilter<int> cPeerBlockCounts(8, 0);
CInsertionOrderedSet<CWalletInterface*> setpwalletRegistered;
CRecursiveMutex cs_setpwalletRegistered;
CScript COINBASE_FLAGS;
std::atomic<bool> fReindex(false);
std::atomic<bool> fImporting(false);
bool fTxIndex = false;
bool fBenchmark = false;
int nScriptCheckThreads = 0;
int64 nTimeBestReceived = 0;
unsigned int nTransactionsUpdated = 0;
int nCoinCacheSize = 5000;
std::atomic<int64> nTransactionFee(0);
std::atomic<int64> nMinimumInputValue(1000);
std::atomic<bool> bSpendZeroConfChange(true);
CCoinsViewCache* pcoinsTip = nullptr;
CBlockIndex* pblockindexFBBHLast = nullptr;
std::map<uint256, CBlock*> mapOrphanBlocks;
std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;

// Destroyed before the maps it frees, which this file defines above it:
// across files the order of static destruction follows the link order.
CMainCleanup instance_of_cmaincleanup;

CBlock CreateGenesisBlock(bool fTestNetIn)
{
    const char* pszTimestamp = GENESIS_TIMESTAMP;
    CTransaction txNew;
    txNew.vin.resize(1);
    txNew.vout.resize(1);
    // Both numbers are data pushes (04 ff ff 00 1d and 01 04), not
    // small-number opcodes.
    txNew.vin[0].scriptSig = CScript() << CBigNum(486604799) << CBigNum(4)
                                       << std::vector<unsigned char>(pszTimestamp, pszTimestamp + strlen(pszTimestamp));
    txNew.vout[0].nValue = GENESIS_OUTPUT_VALUE;
    txNew.vout[0].scriptPubKey = CScript() << ParseHex(GENESIS_OUTPUT_KEY_HEX) << OP_CHECKSIG;

    CBlock block;
    block.vtx.push_back(txNew);
    block.nVersion = GENESIS_VERSION;
    block.hashPrevBlock = 0;
    // Computed from vtx, so the transaction has to be complete and in the block by now.
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.nTime = fTestNetIn ? GENESIS_TIME_TESTNET : GENESIS_TIME_MAIN;
    block.nBits = GENESIS_BITS;
    block.nNonce = fTestNetIn ? GENESIS_NONCE_TESTNET : GENESIS_NONCE_MAIN;
    return block;
}

// Starts from the nearest of up to three known entries and walks the links. With the tip at 1000,
// height 400 would start at the genesis block, but a last result at 450 is nearer and takes 50
// steps back. The height must lie between 0 and nBestHeight on a loaded chain, or a walk runs into
// a null link. The last result is shared state, so calls must not overlap; GetTransaction makes
// its call under cs_main.
CBlockIndex* FindBlockByHeight(int nHeight)
{
    CBlockIndex* pblockindex;
    if (nHeight < nBestHeight / 2)
        pblockindex = pindexGenesisBlock;
    else
        pblockindex = pindexBest;
    if (pblockindexFBBHLast != nullptr &&
        abs(nHeight - pblockindex->nHeight) > abs(nHeight - pblockindexFBBHLast->nHeight))
        pblockindex = pblockindexFBBHLast;
    while (pblockindex->nHeight > nHeight)
        pblockindex = pblockindex->pprev;
    while (pblockindex->nHeight < nHeight)
        pblockindex = pblockindex->pnextMain;
    pblockindexFBBHLast = pblockindex;
    return pblockindex;
}

int GetNumBlocksOfPeers()
{
    // The checkpoint estimate is a lower bound: with a median of 0 it is the answer.
    return std::max(cPeerBlockCounts.median(), Checkpoints::GetTotalBlocksEstimate());
}

bool IsInitialBlockDownload()
{
    CBlockIndex* pindexTip = pindexBest;
    if (pindexTip == nullptr || fImporting || fReindex || nBestHeight < Checkpoints::GetTotalBlocksEstimate())
        return true;
    static CBlockIndex* pindexLastBest = nullptr;
    static int64 nLastUpdate = 0;
    // The time counts from the first call that sees a new tip, not from the moment the tip
    // changed.
    if (pindexTip != pindexLastBest) {
        pindexLastBest = pindexTip;
        nLastUpdate = GetTime();
    }
    // A tip dated three days ago gives true while it was first seen less than 10 seconds ago. Once
    // no new tip has shown up for 10 seconds the answer is false, however old the tip is.
    return GetTime() - nLastUpdate < 10 && pindexTip->GetBlockTime() < GetTime() - 24 * 60 * 60;
}

// The set does not own the wallet, so a wallet must be unregistered before it is destroyed.
void RegisterWallet(CWalletInterface* pwalletIn)
{
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.insert(pwalletIn);
}

void UnregisterWallet(CWalletInterface* pwalletIn)
{
    LOCK(cs_setpwalletRegistered);
    setpwalletRegistered.erase(pwalletIn);
}

void SyncWithWallets(const uint256& hash, const CTransaction& tx, const CBlock* pblock, bool fUpdate)
{
    for (CWalletInterface* pwallet : setpwalletRegistered)
        pwallet->AddToWalletIfInvolvingMe(hash, tx, pblock, fUpdate, false);
}

void Inventory(const uint256& hash)
{
    for (CWalletInterface* pwallet : setpwalletRegistered)
        pwallet->Inventory(hash);
}
