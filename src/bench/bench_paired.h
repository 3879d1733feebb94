// Two workloads timed in turn within every iteration: both run under the
// same conditions (load, clock, cache state), so their rates and ratio can
// be set side by side.
#ifndef QUILLMARK_BENCH_BENCH_PAIRED_H
#define QUILLMARK_BENCH_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Seconds spent in each of the two over all iterations.
struct PairedSeconds {
    double sFirst;
    double sSecond;
};

// first() then second() in every iteration, each timed on its own; both
// return false on refusal, which skips the run with strRefused.
template <class First, class Second>
PairedSeconds TimePaired(benchmark::State& state, First&& first, Second&& second, const char* strRefused)
{
    typedef std::chrono::steady_clock Clock;
    Clock::duration dFirst{0}, dSecond{0};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        bool fOk = first();
        const Clock::time_point t1 = Clock::now();
        fOk &= second();
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError(strRefused);
        dFirst += t1 - t0;
        dSecond += t2 - t1;
    }
    return {std::chrono::duration<double>(dFirst).count(), std::chrono::duration<double>(dSecond).count()};
}

} // namespace bench

#endif // QUILLMARK_BENCH_BENCH_PAIRED_H
