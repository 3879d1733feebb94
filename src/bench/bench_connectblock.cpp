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
#include "bench/bench_blocks.h"
#include "bench/bench_util.h"

#include <benchmark/benchmark.h>

namespace {

using namespace bench;

const unsigned int BLOCK_TXS = 500;
const unsigned int BLOCK_COUNT = 4;
const int PARENT_HEIGHT = 100000;

struct BlockFixture : ParentView {
    SpendingBlock blocks[BLOCK_COUNT];

    BlockFixture() : ParentView(uint256(0xbeef), PARENT_HEIGHT)
    {
        DisableSignatureCache();
        const BenchKeys keys(50);
        const int64 nValue = WHOLE_UNIT;
        const int64 nFee = 100000;
        for (unsigned int b = 0; b < BLOCK_COUNT; b++) {
            // One earlier transaction pays every output that the block spends.
            const CTransaction txFund = AddFundingTransaction(viewBase, keys, uint256(b + 1), BLOCK_TXS, nValue);
            const CScript scriptSig = CScript() << (int64)(PARENT_HEIGHT + 1) << (int64)b;
            blocks[b].Build(keys, parent, txFund, scriptSig, keys.Script(b), nFee, b);
        }
    }

    // One pass over every block; false when any is refused.
    bool ConnectAll()
    {
        bool fOk = true;
        for (SpendingBlock& block : blocks)
            fOk &= block.Connect(viewBase);
        return fOk;
    }
};

BlockFixture& Fixture()
{
    static BlockFixture fixture;
    return fixture;
}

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
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    const PairedSeconds s = TimePaired(
        state,
        [&f] {
            nScriptCheckThreads = 0;
            return f.ConnectAll();
        },
        [&f, nThreads] {
            nScriptCheckThreads = nThreads;
            return f.ConnectAll();
        },
        "block refused");
    const double nTxs = (double)state.iterations() * BLOCK_COUNT * BLOCK_TXS;
    const double sOne = s.sFirst;
    const double sAll = s.sSecond;
    state.counters["threads"] = nThreads;
    state.counters["tx_per_s_1"] = nTxs / sOne;
    state.counters["tx_per_s_all"] = nTxs / sAll;
    state.counters["ratio"] = sOne / sAll;
}

} // namespace

BENCHMARK(BM_ConnectBlock_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectBlock_SpeedUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
