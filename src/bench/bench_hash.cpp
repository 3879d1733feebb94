// Double SHA-256 through Hash beside the same two passes done with OpenSSL's
// SHA256() called directly, over a block header and over a 1 MB block.
#include "crypto/hash.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <vector>

namespace {

// The bytes depend only on the index, so both runners hash identical data for a given size. The
// cast wraps modulo 256: index 0 gives 7, 1 gives 38, 9 gives 286 - 256 = 30.
std::vector<unsigned char> Input(size_t nSize)
{
    std::vector<unsigned char> v(nSize);
    for (size_t i = 0; i < nSize; i++)
        v[i] = (unsigned char)(i * 31 + 7);
    return v;
}

void RunHash(benchmark::State& state, size_t nSize)
{
    // Built before the timed loop, so filling the buffer is not measured.
    const std::vector<unsigned char> v = Input(nSize);
    for (auto _ : state) {
        uint256 h = Hash(v.begin(), v.end());
        benchmark::DoNotOptimize(h);
    }
    // Counts the message once per iteration; the second pass over the 32-byte digest is left out
    // here and in RunDirect, which keeps the two rates comparable.
    state.SetBytesProcessed((int64_t)state.iterations() * nSize);
}

void RunDirect(benchmark::State& state, size_t nSize)
{
    const std::vector<unsigned char> v = Input(nSize);
    for (auto _ : state) {
        unsigned char hash1[SHA256_DIGEST_LENGTH], hash2[SHA256_DIGEST_LENGTH];
        SHA256(v.data(), v.size(), hash1);
        // sizeof yields 32 because hash1 is an array here; with a pointer it would give the
        // pointer's size.
        SHA256(hash1, sizeof(hash1), hash2);
        benchmark::DoNotOptimize(hash2);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * nSize);
}

void BM_Hash_Header80(benchmark::State& state) { RunHash(state, 80); }
void BM_Hash_Block1MB(benchmark::State& state) { RunHash(state, 1000000); }
void BM_HashDirectSHA256_Header80(benchmark::State& state) { RunDirect(state, 80); }
void BM_HashDirectSHA256_Block1MB(benchmark::State& state) { RunDirect(state, 1000000); }

} // namespace

// Five repetitions, reported only as aggregates such as mean and deviation.
BENCHMARK(BM_Hash_Header80)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_HashDirectSHA256_Header80)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Hash_Block1MB)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_HashDirectSHA256_Block1MB)->Repetitions(5)->DisplayAggregatesOnly(true);
