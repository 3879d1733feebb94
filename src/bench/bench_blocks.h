// What the block benchmarks build on: keys, one funding transaction, signed
// pay-to-key-hash spends of it, a block of those spends on a made-up parent,
// the script-check workers, and a node's chain state on a throw-away data
// directory.
#ifndef QUILLMARK_BENCH_BENCH_BLOCKS_H
#define QUILLMARK_BENCH_BENCH_BLOCKS_H

#include "bench/bench_util.h"
#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/blockindex.h"
#include "chain/coins.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "crypto/key.h"
#include "net/protocol.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/keystore.h"
#include "script/script.h"
#include "script/sign.h"
#include "support/util.h"
#include "test/common/chain_close.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

// Every signature check does the whole work: nothing is cached from the
// moment this runs, not even while the benchmark signs its transactions.
inline void DisableSignatureCache()
{
    ForceSetArg("-maxsigcachesize", "0");
    CSignatureCache::ResetForTest();
}

// nKeys fresh compressed keys and the pay-to-key-hash scripts paying them.
struct BenchKeys {
    CBasicKeyStore keystore;
    std::vector<CScript> vScripts;

    explicit BenchKeys(int nKeys)
    {
        vScripts.reserve(nKeys);
        for (int i = 0; i < nKeys; i++) {
            CKey key;
            key.MakeNewKey(true);
            keystore.AddKey(key);
            CScript script;
            script.SetDestination(key.GetPubKey().GetID());
            vScripts.push_back(script);
        }
    }

    // The keys taken in turn.
    const CScript& Script(unsigned int i) const { return vScripts[i % vScripts.size()]; }
};

// One earlier transaction, spending the made-up hashPrev:0, pays nOutputs
// outputs of nValue to the keys in turn; it is entered in view as a coin of
// height 1.
inline CTransaction AddFundingTransaction(CCoinsViewCache& view, const BenchKeys& keys, const uint256& hashPrev,
                                          unsigned int nOutputs, int64 nValue)
{
    CTransaction txFund;
    txFund.vin.push_back(CTxIn(hashPrev, 0));
    txFund.vout.reserve(nOutputs);
    for (unsigned int i = 0; i < nOutputs; i++)
        txFund.vout.push_back(CTxOut(nValue, keys.Script(i)));
    view.SetCoins(txFund.GetHash(), CCoins(txFund, 1));
    return txFund;
}

// Output i of txFund spent, signed, to the next key, nValue paid.
inline CTransaction SignedSpend(const BenchKeys& keys, const CTransaction& txFund, unsigned int i, int64 nValue)
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(txFund.GetHash(), i));
    tx.vout.push_back(CTxOut(nValue, keys.Script(i + 1)));
    if (!SignSignature(keys.keystore, txFund, tx, 0, HASHTYPE_ALL))
        throw std::runtime_error("signing failed");
    return tx;
}

// A coin view over an empty base whose best block is a made-up parent at
// nHeight: what a block on that parent is connected against.
struct ParentView {
    CCoinsView viewEmpty;
    CCoinsViewCache viewBase{viewEmpty};
    uint256 hashParent;
    CBlockIndex parent;

    ParentView(const uint256& hash, int nHeight) : hashParent(hash)
    {
        parent.pBlockHash = &hashParent;
        parent.nHeight = nHeight;
        viewBase.SetBestBlock(&parent);
    }
    ParentView(const ParentView&) = delete;
    ParentView& operator=(const ParentView&) = delete;
};

// A block on parent: a coinbase with scriptSig paying the reward and the
// fees to payee, then a spend of every output of txFund, each leaving nFee.
// The index entry points at the block's own hash, so it stays where it is
// built.
struct SpendingBlock {
    CBlock block;
    uint256 hash;
    CBlockIndex entry;

    SpendingBlock() = default;
    SpendingBlock(const SpendingBlock&) = delete;
    SpendingBlock& operator=(const SpendingBlock&) = delete;

    void Build(const BenchKeys& keys, CBlockIndex& parent, const CTransaction& txFund, const CScript& scriptSig,
               const CScript& payee, int64 nFee, unsigned int nNonce)
    {
        const unsigned int nSpends = txFund.vout.size();
        block.nVersion = 2;
        block.hashPrevBlock = *parent.pBlockHash;
        block.nTime = (unsigned int)std::max<int64>(P2SH_SWITCH_TIME, GetTime() - 600);
        block.nBits = 0x1e0ffff0;
        block.nNonce = nNonce;

        block.vtx.reserve(nSpends + 1);
        CTransaction coinbase;
        coinbase.vin.push_back(CTxIn(COutPoint(), scriptSig));
        coinbase.vout.push_back(CTxOut(GetBlockReward(parent.nHeight + 1, nSpends * nFee), payee));
        block.vtx.push_back(coinbase);
        for (unsigned int i = 0; i < nSpends; i++)
            block.vtx.push_back(SignedSpend(keys, txFund, i, txFund.vout[i].nValue - nFee));
        block.hashMerkleRoot = block.BuildMerkleTree();

        hash = block.GetHash();
        entry.pBlockHash = &hash;
        entry.pprev = &parent;
        entry.nHeight = parent.nHeight + 1;
    }

    // Check-only connection (no proof of work, no merkle root, nothing
    // written) on a fresh cache over viewBase.
    bool Connect(CCoinsViewCache& viewBase)
    {
        CCoinsViewCache view(viewBase);
        CValidationState state;
        return block.ConnectBlock(state, &entry, view, true);
    }
};

// N = min(cores, 16): the threads a node checks scripts on.
inline int ThreadsInAll()
{
    return (int)std::max(1U, std::min(std::thread::hardware_concurrency(), 16U));
}

// N - 1 workers on the process-wide queue while it lives, as the start-up
// runs them; interrupted and joined at the end.
class ScriptCheckWorkers
{
public:
    explicit ScriptCheckWorkers(int nThreads)
    {
        for (int i = 0; i < nThreads - 1; i++)
            threads.create_thread(&ThreadScriptCheck);
    }
    ~ScriptCheckWorkers()
    {
        threads.interrupt_all();
        threads.join_all();
        nScriptCheckThreads = 0;
    }
    ScriptCheckWorkers(const ScriptCheckWorkers&) = delete;
    ScriptCheckWorkers& operator=(const ScriptCheckWorkers&) = delete;

private:
    boost::thread_group threads;
};

// A node's chain state on a throw-away data directory: in-memory block-tree
// and chain-state databases with pcoinsTip over them, block and undo files
// on disk. Reset() gives the state of a new data directory on the chosen
// network, the genesis block stored and connected: fresh databases, and
// unless fKeepFiles no block files either. Kept files are written again at
// the same places; a file's first records then do not pay for reserving
// its space on the disk. The network selected before comes back at the end.
class FreshChainState
{
public:
    explicit FreshChainState(bool fTestNetIn) : fTestNetChain(fTestNetIn), hashGenesisPrev(hashGenesisBlock)
    {
        std::memcpy(pchMessageStartPrev, pchMessageStart, sizeof(pchMessageStart));
    }
    ~FreshChainState()
    {
        Close();
        fTestNet = false;
        std::memcpy(pchMessageStart, pchMessageStartPrev, sizeof(pchMessageStart));
        hashGenesisBlock = hashGenesisPrev;
    }
    FreshChainState(const FreshChainState&) = delete;
    FreshChainState& operator=(const FreshChainState&) = delete;

    const TempDataDir& DataDir() const { return datadir; }

    void Reset(bool fKeepFiles = false)
    {
        Close();
        if (!fKeepFiles)
            boost::filesystem::remove_all(GetDataDir() / "blocks");
        fTestNet = fTestNetChain;
        pblocktree = new CBlockTreeDB(1 << 20, true);
        pcoinsdbview = new CCoinsViewDB(1 << 20, true);
        pcoinsTip = new CCoinsViewCache(*pcoinsdbview);
        LOCK(cs_main);
        if (!LoadBlockIndex() || !InitBlockIndex())
            throw std::runtime_error("the genesis block was not stored");
    }

private:
    TempDataDir datadir;
    CCoinsViewDB* pcoinsdbview = nullptr;
    const bool fTestNetChain;
    unsigned char pchMessageStartPrev[4];
    const uint256 hashGenesisPrev;

    void Close()
    {
        LOCK(cs_main);
        mempool.clear();
        ClearOrphanBlocks();
        UnloadBlockIndex();
        hashPrevBestCoinBase = 0;
        CloseChainDatabases(pcoinsdbview);
    }
};

} // namespace bench

#endif // QUILLMARK_BENCH_BENCH_BLOCKS_H
