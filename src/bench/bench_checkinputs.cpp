// The input checks of one block of 1,000 one-input pay-to-key-hash
// transactions, as block connection runs them: CheckInputs with the block
// flags, the script checks handed to a check queue and waited for by the
// measuring thread as master. Once on one thread with the checks inline,
// once on N threads in all (the master and N - 1 workers, N = min(cores, 16)).
// No signature is in the cache: "-maxsigcachesize" is 0 while the
// transactions are signed, and the block flags keep verified ones out.
//
// The paired run alternates the two and reports the speed-up beside its
// target, 0.7 x min(N, 8). BM_ScriptChecks_OwnCopyEach gives the ceiling
// that no queue can pass.
#include "bench/bench_blocks.h"
#include "bench/bench_util.h"
#include "support/checkqueue.h"

#include <benchmark/benchmark.h>

#include <boost/thread/barrier.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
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

// The block's script checks as connection queues them, on vtx: the
// fixture's transactions or a copy of them.
bool CollectChecks(BlockFixture& f, const std::vector<CTransaction>& vtx, std::vector<CScriptCheck>& vChecks)
{
    CCoinsViewCache view(f.viewBase);
    for (const CTransaction& tx : vtx) {
        CValidationState state;
        if (!tx.CheckInputs(state, view, true, BLOCK_FLAGS, &vChecks))
            return false;
    }
    return true;
}

// Threads 1 .. N - 1 run body(n) once each time the measuring thread runs
// Round(), which runs body(0) and returns when all are done; they wait at a
// barrier in between and are joined at the end.
class LockstepThreads
{
public:
    LockstepThreads(int nThreads, std::function<void(int)> bodyIn)
        : body(std::move(bodyIn)), start(nThreads), done(nThreads)
    {
        for (int n = 1; n < nThreads; n++)
            threads.create_thread([this, n] {
                while (true) {
                    start.wait();
                    if (fStop)
                        return;
                    body(n);
                    done.wait();
                }
            });
    }
    ~LockstepThreads()
    {
        fStop = true;
        start.wait();
        threads.join_all();
    }
    LockstepThreads(const LockstepThreads&) = delete;
    LockstepThreads& operator=(const LockstepThreads&) = delete;

    void Round()
    {
        start.wait();
        body(0);
        done.wait();
    }

private:
    std::function<void(int)> body;
    boost::barrier start, done;
    bool fStop = false;
    boost::thread_group threads;
};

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

// The block's script checks cut into N fixed shares run by N threads that
// share nothing (the measuring thread takes the first share; the others
// wait at a barrier between iterations), beside all of them on one thread.
// The slowest share decides, so this is what a static split would give, not
// the machine's ceiling (BM_ScriptChecks_OwnCopyEach).
void BM_ScriptChecks_SharingNothing(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    std::vector<CScriptCheck> vChecks;
    if (!CollectChecks(f, f.vtx, vChecks)) {
        state.SkipWithError("inputs refused");
        return;
    }
    std::vector<int> vOk(nThreads, 1);
    auto RunShare = [&vChecks, &vOk, nThreads](int nShare) {
        bool fOk = true;
        for (size_t i = nShare; i < vChecks.size(); i += nThreads)
            fOk &= vChecks[i]();
        vOk[nShare] = fOk;
    };
    LockstepThreads threads(nThreads, RunShare);
    const PairedSeconds s = TimePaired(
        state,
        [&vChecks] {
            bool fOk = true;
            for (const CScriptCheck& check : vChecks)
                fOk &= check();
            return fOk;
        },
        [&] {
            threads.Round();
            return std::count(vOk.begin(), vOk.end(), 1) == nThreads;
        },
        "inputs refused");
    state.counters["threads"] = nThreads;
    state.counters["speedup"] = s.sFirst / s.sSecond;
    state.counters["speedup_per_thread"] = s.sFirst / s.sSecond / nThreads;
}

// The machine's own ceiling for these checks, with no queue and no
// hand-over at all: N threads each run a full copy of the block's script
// checks of their own (their own transactions, scripts and checks), all at
// the same time, each timing itself; t1 is one copy on one thread while the
// others sleep. speedup = N x t1 / tN with tN the slowest of the N is the
// most that N threads sharing out the same work can give on this machine;
// speedup_mean takes the mean thread instead. Where these stay below N,
// cores slowing each other down, not the threads' co-ordination, set the
// limit. (BM_ScriptChecks_SharingNothing shares out one copy by fixed
// shares, so the thread with the slowest core decides it.)
void BM_ScriptChecks_OwnCopyEach(benchmark::State& state)
{
    BlockFixture& f = Fixture();
    const int nThreads = ThreadsInAll();
    struct OwnCopy {
        std::vector<CTransaction> vtx;
        std::vector<CScriptCheck> vChecks;
        double sLast = 0;
        bool fOk = true;

        // Times one pass over every check.
        void Run()
        {
            const auto t0 = std::chrono::steady_clock::now();
            bool fAll = true;
            for (const CScriptCheck& check : vChecks)
                fAll &= check();
            sLast = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            fOk = fAll;
        }
    };
    std::vector<std::unique_ptr<OwnCopy> > vCopies;
    for (int n = 0; n < nThreads; n++) {
        vCopies.push_back(std::make_unique<OwnCopy>());
        OwnCopy& copy = *vCopies.back();
        copy.vtx = f.vtx;
        if (!CollectChecks(f, copy.vtx, copy.vChecks)) {
            state.SkipWithError("inputs refused");
            return;
        }
    }
    LockstepThreads threads(nThreads, [&vCopies](int n) { vCopies[n]->Run(); });
    double sOne = 0, sSlowest = 0, sMean = 0;
    bool fOneFirst = true;
    for (auto _ : state) {
        for (int nTurn = 0; nTurn < 2; nTurn++) {
            if ((nTurn == 0) == fOneFirst) {
                vCopies[0]->Run();
                sOne += vCopies[0]->sLast;
                if (!vCopies[0]->fOk)
                    state.SkipWithError("inputs refused");
                continue;
            }
            threads.Round();
            double sMax = 0, sSum = 0;
            for (const std::unique_ptr<OwnCopy>& copy : vCopies) {
                sMax = std::max(sMax, copy->sLast);
                sSum += copy->sLast;
                if (!copy->fOk)
                    state.SkipWithError("inputs refused");
            }
            sSlowest += sMax;
            sMean += sSum / nThreads;
        }
        fOneFirst = !fOneFirst;
    }
    const double n = (double)state.iterations();
    state.counters["threads"] = nThreads;
    state.counters["t1_ms"] = sOne / n * 1000.0;
    state.counters["tN_ms"] = sSlowest / n * 1000.0;
    state.counters["speedup"] = nThreads * sOne / sSlowest;
    state.counters["speedup_per_thread"] = sOne / sSlowest;
    state.counters["speedup_mean"] = nThreads * sOne / sMean;
}

} // namespace

BENCHMARK(BM_ScriptChecks_SharingNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ScriptChecks_OwnCopyEach)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CheckInputs_Inline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckInputs_Queue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckInputs_SpeedUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
