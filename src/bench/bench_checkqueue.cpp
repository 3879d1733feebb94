// How fast a check queue's idle workers join a run. N - 1 workers (N =
// min(cores, 16)) have slept for a millisecond when the master adds 4 x N
// checks that each keep their thread busy for 200 us, then waits. Each
// check notes when and on which thread it started; a worker's start is its
// first check's. first_us, median_us and last_us are the workers' starts
// after the Add (the median and the last worker's: the ramp), mean over the
// iterations, with how many workers took a check at all; the iteration's
// time is the last worker's start.
#include "bench/bench_blocks.h"
#include "support/checkqueue.h"

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace bench;

typedef std::chrono::steady_clock Clock;

struct Start {
    Clock::time_point t;
    std::thread::id thread;
};

// Notes its start in its own slot, then keeps its thread busy.
struct TimedCheck {
    Start* pStart = nullptr;

    bool operator()()
    {
        pStart->t = Clock::now();
        pStart->thread = std::this_thread::get_id();
        const Clock::time_point tEnd = pStart->t + std::chrono::microseconds(200);
        while (Clock::now() < tEnd) {
        }
        return true;
    }
    void swap(TimedCheck& other) { std::swap(pStart, other.pStart); }
};

void BM_CheckQueue_WakeUp(benchmark::State& state)
{
    const int nThreads = ThreadsInAll();
    CCheckQueue<TimedCheck> queue(128);
    boost::thread_group threads;
    for (int i = 0; i < nThreads - 1; i++)
        threads.create_thread([&queue] { queue.Loop(false); });
    std::vector<Start> vStarts(4 * nThreads);
    std::vector<double> vFirst;
    double nFirst = 0, nMedian = 0, nLast = 0, nStarted = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<TimedCheck> vChecks(vStarts.size());
        for (size_t i = 0; i < vStarts.size(); i++) {
            vStarts[i].thread = std::thread::id();
            vChecks[i].pStart = &vStarts[i];
        }
        const Clock::time_point t0 = Clock::now();
        {
            CCheckQueueControl<TimedCheck> control(&queue);
            control.Add(vChecks);
            control.Wait();
        }
        // Each worker's first start, the master's left out.
        std::vector<std::pair<std::thread::id, Clock::time_point> > vByThread;
        for (const Start& start : vStarts) {
            if (start.thread == std::this_thread::get_id())
                continue;
            auto it = std::find_if(vByThread.begin(), vByThread.end(),
                                   [&start](const auto& p) { return p.first == start.thread; });
            if (it == vByThread.end())
                vByThread.emplace_back(start.thread, start.t);
            else
                it->second = std::min(it->second, start.t);
        }
        vFirst.clear();
        for (const auto& p : vByThread)
            vFirst.push_back(std::chrono::duration<double, std::micro>(p.second - t0).count());
        if (vFirst.empty()) {
            state.SkipWithError("no worker took a check");
            break;
        }
        std::sort(vFirst.begin(), vFirst.end());
        nFirst += vFirst.front();
        nMedian += vFirst[vFirst.size() / 2];
        nLast += vFirst.back();
        nStarted += (double)vFirst.size();
        state.SetIterationTime(vFirst.back() * 1e-6);
    }
    threads.interrupt_all();
    threads.join_all();
    const double n = (double)state.iterations();
    state.counters["threads"] = nThreads;
    state.counters["first_us"] = nFirst / n;
    state.counters["median_us"] = nMedian / n;
    state.counters["last_us"] = nLast / n;
    state.counters["workers_started"] = nStarted / n;
}

} // namespace

BENCHMARK(BM_CheckQueue_WakeUp)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3000);
