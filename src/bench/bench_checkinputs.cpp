// The input checks of one block of 1,000 one-input pay-to-key-hash
// transactions, as block connection runs them: CheckInputs with the block
// flags, the script checks handed to a check queue and waited for by the
// measuring thread as master. Once on one thread with the checks inline,
// once on N threads in all (the master and N - 1 workers, N = min(cores, 16)).
// No signature is in the cache: "-maxsigcachesize" is 0 while the
// transactions are signed, and the block flags keep verified ones out.
//
// The paired run alternates the two and reports the speed-up beside its
// target, 0.7 x min(N, 8).
#include "bench/bench_blocks.h"
#include "bench/bench_util.h"
#include "support/checkqueue.h"

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <vector>

namespace {

using namespace bench;

const unsigned int BLOCK_TXS = 1000;
const unsigned int BLOCK_FLAGS = EVAL_NOCACHE | EVAL_P2SH;

struct BlockFixture {
    CCoinsView viewEmpty;
    CCoinsViewCache viewBase{viewEmpty};
    CBlockIndex tip;
    std::vector<CTransaction> vtx;

    BlockFixture()
    {
        DisableSignatureCache();
        const BenchKeys keys(50);

        // One earlier transaction pays every output that the block spends.
        const CTransaction txFund = AddFundingTransaction(viewBase, keys, uint256(1), BLOCK_TXS, 100000000);
        tip.nHeight = 1000;
        viewBase.SetBestBlock(&tip);

        vtx.reserve(BLOCK_TXS);
        for (unsigned int i = 0; i < BLOCK_TXS; i++)
            vtx.push_back(SignedSpend(keys, txFund, i, 99000000));
    }
};

BlockFixture& Fixture()
{
    static BlockFixture fixture;
    return fixture;
}

// Without a queue the scripts run inside CheckInputs.
bool CheckBlockInputs(BlockFixture& f, CCheckQueue<CScriptCheck>* pqueue)
{
    CCoinsViewCache view(f.viewBase);
    CCheckQueueControl<CScriptCheck> control(pqueue);
    bool fOk = true;
    std::vector<CScriptCheck> vChecks;
    for (const CTransaction& tx : f.vtx) {
        CValidationState state;
        if (!tx.CheckInputs(state, view, true, BLOCK_FLAGS, pqueue ? &vChecks : nullptr))
            fOk = false;
        control.Add(vChecks);
    }
    return control.Wait() && fOk;
}

// A queue of its own with N - 1 workers, interrupted and joined before the
// queue goes.
class WorkerPool
{
public:
    CCheckQueue<CScriptCheck> queue{128};

    explicit WorkerPool(int nWorkers)
    {
        for (int i = 0; i < nWorkers; i++)
            threads.create_thread([this] { queue.Loop(false); });
    }
    ~WorkerPool()
    {
        threads.interrupt_all();
        threads.join_all();
    }

private:
    boost::thread_group threads;
};

void BM_CheckInputs_Inline(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    for (auto _ : state)
        if (!CheckBlockInputs(f, nullptr))
            state.SkipWithError("inputs refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_TXS);
}

void BM_CheckInputs_Queue(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    WorkerPool pool(nThreads - 1);
    for (auto _ : state)
        if (!CheckBlockInputs(f, &pool.queue))
            state.SkipWithError("inputs refused");
    state.SetItemsProcessed(state.iterations() * BLOCK_TXS);
    state.counters["threads"] = nThreads;
}

void BM_CheckInputs_SpeedUp(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    WorkerPool pool(nThreads - 1);
    const PairedSeconds s = TimePaired(
        state, [&f] { return CheckBlockInputs(f, nullptr); }, [&f, &pool] { return CheckBlockInputs(f, &pool.queue); },
        "inputs refused");
    const double n = (double)state.iterations();
    const double sInline = s.sFirst;
    const double sQueue = s.sSecond;
    state.counters["threads"] = nThreads;
    state.counters["inline_ms"] = sInline / n * 1000.0;
    state.counters["queue_ms"] = sQueue / n * 1000.0;
    state.counters["speedup"] = sInline / sQueue;
    state.counters["target"] = 0.7 * std::min(nThreads, 8);
}

} // namespace

BENCHMARK(BM_CheckInputs_Inline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckInputs_Queue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckInputs_SpeedUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
