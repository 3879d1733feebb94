// The credential comparison of HTTPAuthorized, after decoding, for a
// configured credential of 1,000 characters against candidates that differ
// at the first byte, at the last byte, and that are one byte shorter and one
// longer, with the equal candidate as the anchor. Every iteration times each
// candidate over a batch of comparisons, in an order that rotates, so that
// all five share the machine's state; the counters are the ratios of each
// candidate's median batch time to the equal one's (target: every ratio
// between 0.8 and 1.25; a comparison that stopped at the first difference
// would show about 100 for the first byte).
#include "rpc/http.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

const size_t CREDENTIAL_BYTES = 1000;
const int COMPARISONS_PER_BATCH = 256;

std::string Credential()
{
    std::string str = "quillmarkrpc:";
    for (size_t i = 0; str.size() < CREDENTIAL_BYTES; i++)
        str += (char)('!' + (i * 37) % 94);
    return str;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CredentialComparison(benchmark::State& state)
{
    const std::string strConfigured = Credential();
    std::string strFirst = strConfigured;
    strFirst[0] ^= 1;
    std::string strLast = strConfigured;
    strLast.back() ^= 1;
    const std::vector<std::string> vCandidates = {
        strConfigured,
        strFirst,
        strLast,
        strConfigured.substr(0, CREDENTIAL_BYTES - 1),
        strConfigured + "x",
    };
    const char* const NAMES[] = {"equal", "first/equal", "last/equal", "shorter/equal", "longer/equal"};
    // A copy, so that no comparison can stop at equal pointers.
    const std::string strGivenEqual(vCandidates[0].begin(), vCandidates[0].end());

    std::vector<std::vector<double> > vSamples(vCandidates.size());
    size_t nRotation = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < vCandidates.size(); k++) {
            const size_t i = (k + nRotation) % vCandidates.size();
            const std::string& strGiven = i == 0 ? strGivenEqual : vCandidates[i];
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < COMPARISONS_PER_BATCH; n++) {
                bool fEqual = TimingResistantEqual(strGiven, strConfigured);
                benchmark::DoNotOptimize(fEqual);
                benchmark::ClobberMemory();
            }
            vSamples[i].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        nRotation++;
    }

    const double dEqual = Median(vSamples[0]);
    state.counters["equal_ns"] = dEqual * 1e9 / COMPARISONS_PER_BATCH;
    for (size_t i = 1; i < vCandidates.size(); i++)
        state.counters[NAMES[i]] = dEqual > 0 ? Median(vSamples[i]) / dEqual : 0;
    state.SetItemsProcessed(state.iterations() * (int64_t)vCandidates.size() * COMPARISONS_PER_BATCH);
}

} // namespace

BENCHMARK(BM_CredentialComparison)->MinTime(1.0);
