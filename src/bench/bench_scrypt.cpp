// Scrypt hashes per second on one thread (items_per_second): the reference
// core, the single-hash path of the block checks, the widest core the miner
// uses (every header of a call counted), each core built in, and OpenSSL's
// scrypt with the same parameters.
#include "crypto/scrypt.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

std::vector<char> Headers(int n)
{
    std::vector<char> v(80 * n);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (char)(i * 131 + 17);
    return v;
}

// Each pass changes a nonce-like byte of every header, as the miner does.
void Bump(std::vector<char>& headers)
{
    for (size_t i = 76; i < headers.size(); i += 80)
        headers[i]++;
}

void BM_Scrypt_Generic(benchmark::State& state)
{
    std::vector<char> header = Headers(1), scratch(SCRYPT_SCRATCHPAD_SIZE);
    char out[32];
    for (auto _ : state) {
        scrypt_1024_1_1_256_sp_generic(header.data(), out, scratch.data());
        benchmark::DoNotOptimize(out);
        Bump(header);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Scrypt_Single(benchmark::State& state)
{
    std::vector<char> header = Headers(1);
    char out[32];
    for (auto _ : state) {
        scrypt_1024_1_1_256(header.data(), out);
        benchmark::DoNotOptimize(out);
        Bump(header);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Scrypt_Fastest(benchmark::State& state)
{
    const int n = scrypt_best_ways();
    std::vector<char> headers = Headers(n), out(32 * n), scratch(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    for (auto _ : state) {
        scrypt_1024_1_1_256_multi(headers.data(), out.data(), n, scratch.data());
        benchmark::DoNotOptimize(out.data());
        Bump(headers);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(std::to_string(n) + " ways");
}

void BM_Scrypt_OpenSSL(benchmark::State& state)
{
    std::vector<char> header = Headers(1);
    unsigned char out[32];
    for (auto _ : state) {
        if (EVP_PBE_scrypt(header.data(), 80, (const unsigned char*)header.data(), 80, 1024, 1, 1, 0, out, 32) != 1) {
            state.SkipWithError("EVP_PBE_scrypt failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        Bump(header);
    }
    state.SetItemsProcessed(state.iterations());
}

void RunCore(benchmark::State& state, const ScryptCore* core)
{
    const int n = core->nWays;
    std::vector<char> headers = Headers(n), out(32 * n), scratch(n * 131072 + 63);
    for (auto _ : state) {
        core->Hash(headers.data(), out.data(), scratch.data());
        benchmark::DoNotOptimize(out.data());
        Bump(headers);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Registered at start-up: which cores exist depends on the build.
const bool fCoresRegistered = [] {
    for (const ScryptCore& core : ScryptCores())
        if (core.Supported())
            benchmark::RegisterBenchmark((std::string("BM_ScryptCore/") + core.pszName).c_str(), RunCore, &core);
    return true;
}();

} // namespace

BENCHMARK(BM_Scrypt_Generic);
BENCHMARK(BM_Scrypt_Single);
BENCHMARK(BM_Scrypt_Fastest);
BENCHMARK(BM_Scrypt_OpenSSL);
