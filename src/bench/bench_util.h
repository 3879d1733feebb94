// What the check benchmarks share: a fixed key, and the loops that time one
// check, or two in turn.
#ifndef QUILLMARK_BENCH_BENCH_UTIL_H
#define QUILLMARK_BENCH_BENCH_UTIL_H

#include "crypto/key.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// The key of secret 01 02 .. 20: the same signer on every run.
inline CKey FixedKey(bool fCompressed)
{
    unsigned char secret[32];
    for (int i = 0; i < 32; i++)
        secret[i] = (unsigned char)(i + 1);
    CKey key;
    key.Set(secret, secret + 32, fCompressed);
    return key;
}

// check() once an iteration, an item each; a refusal skips the run with
// strRefused.
template <class Check>
void RunCheck(benchmark::State& state, Check&& check, const char* strRefused)
{
    for (auto _ : state) {
        bool fOk = check();
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError(strRefused);
    }
    state.SetItemsProcessed(state.iterations());
}

// Seconds spent in each of two paired workloads over all iterations.
struct PairedSeconds {
    double sFirst;
    double sSecond;
};

// first() then second() in every iteration, each timed on its own, so that
// both run under the same conditions (load, clock, cache state) and their
// rates and ratio can be set side by side. Both return false on refusal,
// which skips the run with strRefused.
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

#endif // QUILLMARK_BENCH_BENCH_UTIL_H
