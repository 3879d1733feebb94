// What the benchmarks share: a fixed key, the loops that time one check, or
// two in turn, and a throw-away data directory.
#ifndef QUILLMARK_BENCH_BENCH_UTIL_H
#define QUILLMARK_BENCH_BENCH_UTIL_H

#include "crypto/key.h"
#include "support/util.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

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

// Seconds spent in each of two paired workloads over all iterations: wall
// time, the calling thread's processor time, which a loaded machine's
// scheduling leaves out (meaningful for work done on that thread alone), and
// the processor time of every thread of the process (for work spread over
// threads: what waking, handing over and waiting add to the work itself).
struct PairedSeconds {
    double sFirst;
    double sSecond;
    double sFirstCpu;
    double sSecondCpu;
    double sFirstProcessCpu;
    double sSecondProcessCpu;
};

inline double CpuSeconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

inline double ThreadCpuSeconds()
{
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Nothing to prepare before an iteration.
struct NoPrepare {
    void operator()() const {}
};

// first() and second() in every iteration, each timed on its own, so that
// both run under the same conditions (load, clock, cache state) and their
// rates and ratio can be set side by side. The order alternates from one
// iteration to the next, so that neither side always meets the caches the
// other left. prepare() runs before each iteration with the clock stopped.
// Both return false on refusal, which skips the run with strRefused.
template <class Prepare, class First, class Second>
PairedSeconds TimePaired(benchmark::State& state, Prepare&& prepare, First&& first, Second&& second,
                         const char* strRefused)
{
    typedef std::chrono::steady_clock Clock;
    Clock::duration dFirst{0}, dSecond{0};
    double dFirstCpu = 0, dSecondCpu = 0;
    double dFirstProcessCpu = 0, dSecondProcessCpu = 0;
    bool fFirstFirst = true;
    for (auto _ : state) {
        if constexpr (!std::is_same<typename std::decay<Prepare>::type, NoPrepare>::value) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        bool fOk = true;
        for (int nTurn = 0; nTurn < 2; nTurn++) {
            const bool fFirst = (nTurn == 0) == fFirstFirst;
            const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const double c0 = ThreadCpuSeconds();
            const Clock::time_point t0 = Clock::now();
            fOk &= fFirst ? first() : second();
            (fFirst ? dFirst : dSecond) += Clock::now() - t0;
            (fFirst ? dFirstCpu : dSecondCpu) += ThreadCpuSeconds() - c0;
            (fFirst ? dFirstProcessCpu : dSecondProcessCpu) += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        }
        fFirstFirst = !fFirstFirst;
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError(strRefused);
    }
    return {std::chrono::duration<double>(dFirst).count(),
            std::chrono::duration<double>(dSecond).count(),
            dFirstCpu,
            dSecondCpu,
            dFirstProcessCpu,
            dSecondProcessCpu};
}

template <class First, class Second>
PairedSeconds TimePaired(benchmark::State& state, First&& first, Second&& second, const char* strRefused)
{
    return TimePaired(state, NoPrepare(), first, second, strRefused);
}

// Both sides of a paired run in milliseconds per iteration and their ratio;
// pszSecond names the reference side's counter.
inline void SetPairedCounters(benchmark::State& state, const PairedSeconds& s, const char* pszSecond)
{
    const double n = (double)state.iterations();
    state.counters["case_ms"] = s.sFirst / n * 1000.0;
    state.counters[pszSecond] = s.sSecond / n * 1000.0;
    state.counters["ratio"] = s.sFirst / s.sSecond;
}

// A data directory of its own under /tmp while it lives: "-datadir" names
// it, and it is removed with everything in it at the end.
class TempDataDir
{
    boost::filesystem::path dir;

public:
    TempDataDir()
    {
        char templ[] = "/tmp/quillmark_bench_XXXXXX";
        const char* p = mkdtemp(templ);
        if (p == nullptr)
            throw std::runtime_error("cannot create a temporary directory");
        dir = p;
        ForceSetArg("-datadir", dir.string());
        ClearDatadirCache();
    }
    ~TempDataDir()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const boost::filesystem::path& Path() const { return dir; }
};

} // namespace bench

#endif // QUILLMARK_BENCH_BENCH_UTIL_H
