// The built-in miner's search on one thread (items_per_second: hashes)
// beside the bare scrypt core that it drives, at the same lane width. The
// search's overhead is 1 - its rate / the core's rate.
#include "chain/miner.h"

#include "crypto/scrypt.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/uint256.h"
#include "support/util.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CBlockHeader PreparedHeader()
{
    CBlockHeader header;
    header.nVersion = 2;
    header.hashPrevBlock = uint256("4f1c3a7e9d2b6c8a0e5f7d3b1a9c8e6f4d2b0a9e8c7f6d5b4a3928171605f4e3");
    header.hashMerkleRoot = uint256("9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b");
    header.nTime = 1700000000;
    header.nBits = 0x1e0ffff0;
    header.nNonce = 0;
    return header;
}

void BM_MinerSearch(benchmark::State& state)
{
    CBlockHeader header = PreparedHeader();
    // No hash meets a zero target: every call is one whole batch.
    const uint256 hashTarget(0);
    std::vector<char> vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    uint64 nHashes = 0;
    for (auto _ : state) {
        unsigned int nHashesDone = 0;
        const bool fFound = ScanHashBatch(header, hashTarget, vScratchpad.data(), nHashesDone);
        benchmark::DoNotOptimize(fFound);
        nHashes += nHashesDone;
    }
    state.SetItemsProcessed((int64_t)nHashes);
    state.SetLabel(std::to_string(scrypt_best_ways()) + " ways");
}

void BM_MinerScryptCore(benchmark::State& state)
{
    const int nWays = scrypt_best_ways();
    const CBlockHeader header = PreparedHeader();
    std::vector<char> vInputs(80 * nWays), vOutputs(32 * nWays), vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    for (int i = 0; i < nWays; i++)
        std::memcpy(&vInputs[80 * i], header.HeaderBytes(), 80);
    unsigned int nNonce = 0;
    for (auto _ : state) {
        for (int i = 0; i < nWays; i++, nNonce++)
            std::memcpy(&vInputs[80 * i + 76], &nNonce, 4);
        scrypt_1024_1_1_256_multi(vInputs.data(), vOutputs.data(), nWays, vScratchpad.data());
        benchmark::DoNotOptimize(vOutputs.data());
    }
    state.SetItemsProcessed(state.iterations() * nWays);
    state.SetLabel(std::to_string(nWays) + " ways");
}

// Both in turn, one search batch then as many hashes of the bare core, so
// that a loaded machine slows both alike; "overhead" is the search's share
// of time beyond the core's.
void BM_MinerSearchOverhead(benchmark::State& state)
{
    const int nWays = scrypt_best_ways();
    CBlockHeader header = PreparedHeader();
    std::vector<char> vInputs(80 * nWays), vOutputs(32 * nWays), vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);
    for (int i = 0; i < nWays; i++)
        std::memcpy(&vInputs[80 * i], header.HeaderBytes(), 80);
    int64 nSearchMicros = 0, nCoreMicros = 0;
    uint64 nSearchHashes = 0, nCoreHashes = 0;
    unsigned int nNonce = 0;
    for (auto _ : state) {
        unsigned int nHashesDone = 0;
        int64 nStart = GetTimeMicros();
        benchmark::DoNotOptimize(ScanHashBatch(header, uint256(0), vScratchpad.data(), nHashesDone));
        nSearchMicros += GetTimeMicros() - nStart;
        nSearchHashes += nHashesDone;

        nStart = GetTimeMicros();
        for (unsigned int n = 0; n < nHashesDone; n += nWays) {
            for (int i = 0; i < nWays; i++, nNonce++)
                std::memcpy(&vInputs[80 * i + 76], &nNonce, 4);
            scrypt_1024_1_1_256_multi(vInputs.data(), vOutputs.data(), nWays, vScratchpad.data());
            benchmark::DoNotOptimize(vOutputs.data());
            nCoreHashes += nWays;
        }
        nCoreMicros += GetTimeMicros() - nStart;
    }
    const double dSearchRate = (double)nSearchHashes / (double)nSearchMicros;
    const double dCoreRate = (double)nCoreHashes / (double)nCoreMicros;
    state.counters["overhead_pct"] = 100.0 * (1.0 - dSearchRate / dCoreRate);
    state.counters["search_hps"] = 1e6 * dSearchRate;
    state.counters["core_hps"] = 1e6 * dCoreRate;
    state.SetLabel(std::to_string(nWays) + " ways");
}

} // namespace

BENCHMARK(BM_MinerSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinerScryptCore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinerSearchOverhead)->Unit(benchmark::kMillisecond)->MinTime(5);
