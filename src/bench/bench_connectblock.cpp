// Block connection in check-only mode (proof of work and merkle root
// skipped, nothing written) of blocks of 500 transactions, each spending one
// pay-to-key-hash output of a prepared coin view. Every block is connected
// on a fresh cache whose best block is its parent. No signature is in the
// cache: "-maxsigcachesize" is 0 while the transactions are signed, and
// connection keeps verified ones out.
//
// Once with nScriptCheckThreads 0 (the connecting thread checks every script
// itself), once with nScriptCheckThreads N = min(cores, 16) and N - 1
// ThreadScriptCheck workers on the process-wide queue; the paired run
// alternates the two and reports transactions per second and their ratio.
#include "key.h"
#include "keystore.h"
#include "main.h"
#include "main_blockindex.h"
#include "main_chain.h"
#include "main_coins.h"
#include "main_tx.h"
#include "main_validation.h"
#include "script.h"
#include "script_sign.h"
#include "util.h"

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const unsigned int BLOCK_TXS = 500;
const unsigned int BLOCK_COUNT = 4;
const int PARENT_HEIGHT = 100000;

struct BlockFixture {
    CCoinsView viewEmpty;
    CCoinsViewCache viewBase{viewEmpty};
    uint256 hashParent;
    CBlockIndex parent;
    std::vector<CBlock> vBlocks;
    std::vector<uint256> vHashes;
    std::vector<CBlockIndex> vEntries;

    BlockFixture() : hashParent(0xbeef)
    {
        ForceSetArg("-maxsigcachesize", "0");
        CSignatureCache::ResetForTest();

        CBasicKeyStore keystore;
        std::vector<CScript> vScripts;
        for (int i = 0; i < 50; i++) {
            CKey key;
            key.MakeNewKey(true);
            keystore.AddKey(key);
            CScript script;
            script.SetDestination(key.GetPubKey().GetID());
            vScripts.push_back(script);
        }

        parent.pBlockHash = &hashParent;
        parent.nHeight = PARENT_HEIGHT;
        viewBase.SetBestBlock(&parent);

        const int64 nValue = WHOLE_UNIT;
        const int64 nFee = 100000;
        vBlocks.resize(BLOCK_COUNT);
        vHashes.resize(BLOCK_COUNT);
        vEntries.resize(BLOCK_COUNT);
        for (unsigned int b = 0; b < BLOCK_COUNT; b++) {
            // One earlier transaction pays every output that the block spends.
            CTransaction txFund;
            txFund.vin.push_back(CTxIn(uint256(b + 1), 0));
            for (unsigned int i = 0; i < BLOCK_TXS; i++)
                txFund.vout.push_back(CTxOut(nValue, vScripts[i % vScripts.size()]));
            viewBase.SetCoins(txFund.GetHash(), CCoins(txFund, 1));

            CBlock& block = vBlocks[b];
            block.nVersion = 2;
            block.hashPrevBlock = hashParent;
            block.nTime = (unsigned int)std::max<int64>(P2SH_SWITCH_TIME, GetTime() - 600);
            block.nBits = 0x1e0ffff0;
            block.nNonce = b;

            CTransaction coinbase;
            coinbase.vin.push_back(CTxIn(COutPoint(), CScript() << (int64)(PARENT_HEIGHT + 1) << (int64)b));
            coinbase.vout.push_back(
                CTxOut(GetBlockReward(PARENT_HEIGHT + 1, BLOCK_TXS * nFee), vScripts[b % vScripts.size()]));
            block.vtx.push_back(coinbase);
            for (unsigned int i = 0; i < BLOCK_TXS; i++) {
                CTransaction tx;
                tx.vin.push_back(CTxIn(txFund.GetHash(), i));
                tx.vout.push_back(CTxOut(nValue - nFee, vScripts[(i + 1) % vScripts.size()]));
                if (!SignSignature(keystore, txFund, tx, 0, HASHTYPE_ALL))
                    throw std::runtime_error("signing failed");
                block.vtx.push_back(tx);
            }
            block.hashMerkleRoot = block.BuildMerkleTree();

            vHashes[b] = block.GetHash();
            vEntries[b].pBlockHash = &vHashes[b];
            vEntries[b].pprev = &parent;
            vEntries[b].nHeight = PARENT_HEIGHT + 1;
        }
    }

    // One pass over every block; false when any is refused.
    bool ConnectAll()
    {
        bool fOk = true;
        for (unsigned int b = 0; b < BLOCK_COUNT; b++) {
            CCoinsViewCache view(viewBase);
            CValidationState state;
            fOk &= vBlocks[b].ConnectBlock(state, &vEntries[b], view, true);
        }
        return fOk;
    }
};

BlockFixture& Fixture()
{
    static BlockFixture fixture;
    return fixture;
}

int ThreadsInAll()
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

private:
    boost::thread_group threads;
};

void BM_ConnectBlock_OneThread(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    nScriptCheckThreads = 0;
    for (auto _ : state)
        if (!f.ConnectAll())
            state.SkipWithError("block refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT * BLOCK_TXS);
}

void BM_ConnectBlock_AllCores(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    nScriptCheckThreads = nThreads;
    for (auto _ : state)
        if (!f.ConnectAll())
            state.SkipWithError("block refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT * BLOCK_TXS);
    state.counters["threads"] = nThreads;
}

void BM_ConnectBlock_SpeedUp(benchmark::State& state)
{
    typedef std::chrono::steady_clock Clock;
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    Clock::duration dOne{0}, dAll{0};
    for (auto _ : state) {
        nScriptCheckThreads = 0;
        const Clock::time_point t0 = Clock::now();
        bool fOk = f.ConnectAll();
        const Clock::time_point t1 = Clock::now();
        nScriptCheckThreads = nThreads;
        fOk &= f.ConnectAll();
        const Clock::time_point t2 = Clock::now();
        if (!fOk)
            state.SkipWithError("block refused");
        dOne += t1 - t0;
        dAll += t2 - t1;
    }
    const double nTxs = (double)state.iterations() * BLOCK_COUNT * BLOCK_TXS;
    const double sOne = std::chrono::duration<double>(dOne).count();
    const double sAll = std::chrono::duration<double>(dAll).count();
    state.counters["threads"] = nThreads;
    state.counters["tx_per_s_1"] = nTxs / sOne;
    state.counters["tx_per_s_all"] = nTxs / sAll;
    state.counters["ratio"] = sOne / sAll;
}

} // namespace

BENCHMARK(BM_ConnectBlock_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_SpeedUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
