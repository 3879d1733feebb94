// CPubKey::Verify, which builds its OpenSSL key from the encoded point and
// re-encodes the signature on every call, beside a bare ECDSA_verify on a key
// built once. The paired runs alternate the two on the same signature and
// report how much the per-call work adds.
//
// The bare side needs OpenSSL's deprecated EC_KEY calls, like key.cpp.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "key.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cassert>
#include <chrono>
#include <vector>

namespace {

struct Fixture {
    uint256 hash;
    CPubKey pubkey;
    std::vector<unsigned char> vchSig;
    EC_KEY* pkey; // the same public key, built once

    explicit Fixture(bool fCompressed)
    {
        unsigned char secret[32];
        for (int i = 0; i < 32; i++)
            secret[i] = (unsigned char)(i + 1);
        CKey key;
        key.Set(secret, secret + 32, fCompressed);
        for (int i = 0; i < 32; i++)
            hash.begin()[i] = (unsigned char)(0xA5 ^ (i * 7));
        pubkey = key.GetPubKey();
        bool fSigned = key.Sign(hash, vchSig);
        assert(fSigned);
        (void)fSigned;

        pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
        const unsigned char* p = pubkey.begin();
        EC_KEY* ret = o2i_ECPublicKey(&pkey, &p, pubkey.size());
        assert(ret != nullptr);
        (void)ret;
    }
    ~Fixture() { EC_KEY_free(pkey); }

    bool Bare() const { return ECDSA_verify(0, hash.begin(), 32, vchSig.data(), (int)vchSig.size(), pkey) == 1; }
    bool Full() const { return pubkey.Verify(hash, vchSig); }
};

void RunFull(benchmark::State& state, bool fCompressed)
{
    const Fixture f(fCompressed);
    for (auto _ : state) {
        bool fOk = f.Full();
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError("signature refused");
    }
    state.SetItemsProcessed(state.iterations());
}

void RunBare(benchmark::State& state, bool fCompressed)
{
    const Fixture f(fCompressed);
    for (auto _ : state) {
        bool fOk = f.Bare();
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError("signature refused");
    }
    state.SetItemsProcessed(state.iterations());
}

// Each iteration runs one check of each kind; timing them apart gives both
// rates under the same conditions, and their ratio.
void RunPaired(benchmark::State& state, bool fCompressed)
{
    typedef std::chrono::steady_clock Clock;
    const Fixture f(fCompressed);
    Clock::duration dFull{0}, dBare{0};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        bool fOk = f.Full();
        const Clock::time_point t1 = Clock::now();
        fOk &= f.Bare();
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(fOk);
        if (!fOk)
            state.SkipWithError("signature refused");
        dFull += t1 - t0;
        dBare += t2 - t1;
    }
    const double n = (double)state.iterations();
    const double sFull = std::chrono::duration<double>(dFull).count();
    const double sBare = std::chrono::duration<double>(dBare).count();
    state.counters["verify/s"] = n / sFull;
    state.counters["bare/s"] = n / sBare;
    state.counters["added_%"] = (sFull / sBare - 1.0) * 100.0;
}

void BM_Verify_CPubKey_Compressed(benchmark::State& state) { RunFull(state, true); }
void BM_Verify_CPubKey_Uncompressed(benchmark::State& state) { RunFull(state, false); }
void BM_Verify_BareECDSA_Compressed(benchmark::State& state) { RunBare(state, true); }
void BM_Verify_BareECDSA_Uncompressed(benchmark::State& state) { RunBare(state, false); }
void BM_Verify_Paired_Compressed(benchmark::State& state) { RunPaired(state, true); }
void BM_Verify_Paired_Uncompressed(benchmark::State& state) { RunPaired(state, false); }

} // namespace

BENCHMARK(BM_Verify_CPubKey_Compressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_BareECDSA_Compressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_CPubKey_Uncompressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_BareECDSA_Uncompressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_Paired_Compressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Verify_Paired_Uncompressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
