// Signature checks.
//
// CPubKey::Verify on a 33-byte key beside bare libsecp256k1 doing the same
// work per call (parse the key, parse (r, s), verify): the paired run
// alternates the two on one signature and reports their ratio, whose target
// is at least 0.85.
//
// The OpenSSL reference verifier (OpenSSLVerify, which builds its key from
// the encoded point and re-encodes the signature on every call) beside a
// bare ECDSA_verify on a key built once.
//
// Check-only connection of a 500-transaction block, every input a
// pay-to-key-hash spend, with each verifier: the connecting thread alone,
// and N = min(cores, 16) threads in all (the master and N - 1 check-queue
// workers). The target is a speed-up of at least 4 with the connecting
// thread alone. No signature is in the cache: "-maxsigcachesize" is 0, and
// connection keeps verified ones out anyway.
//
// The bare OpenSSL side needs OpenSSL's deprecated EC_KEY calls, like key.cpp.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "bench/bench_blocks.h"
#include "bench/bench_util.h"
#include "crypto/key.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <secp256k1.h>

#include <cassert>
#include <chrono>
#include <vector>

namespace {

using namespace bench;

typedef std::chrono::steady_clock Clock;

// A low-s signature by a fixed key over a fixed digest, in DER and as 64
// bytes (r, s).
struct Signature {
    uint256 hash;
    CPubKey pubkey;
    std::vector<unsigned char> vchSig;
    unsigned char vchCompact[64];

    explicit Signature(bool fCompressed)
    {
        const CKey key = FixedKey(fCompressed);
        for (int i = 0; i < 32; i++)
            hash.begin()[i] = (unsigned char)(0xA5 ^ (i * 7));
        pubkey = key.GetPubKey();
        bool fSigned = key.Sign(hash, vchSig);
        assert(fSigned);
        (void)fSigned;

        // libsecp256k1 verifies low s only: the bare side gets that form.
        const unsigned char* p = vchSig.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)vchSig.size());
        assert(sig != nullptr);
        const BIGNUM *r, *s;
        ECDSA_SIG_get0(sig, &r, &s);
        BIGNUM* n = nullptr;
        BN_hex2bn(&n, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
        BIGNUM* half = BN_dup(n);
        BN_rshift1(half, half);
        BIGNUM* sLow = BN_dup(s);
        if (BN_cmp(sLow, half) > 0)
            BN_sub(sLow, n, s);
        BN_bn2binpad(r, vchCompact, 32);
        BN_bn2binpad(sLow, vchCompact + 32, 32);
        BIGNUM* rCopy = BN_dup(r);
        ECDSA_SIG_set0(sig, rCopy, sLow);
        unsigned char* der = nullptr;
        const int nDer = i2d_ECDSA_SIG(sig, &der);
        assert(nDer > 0);
        vchSig.assign(der, der + nDer);
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
        BN_free(half);
        BN_free(n);
    }
};

//
// CPubKey::Verify and bare libsecp256k1
//

struct SecpFixture : Signature {
    secp256k1_context* ctx;

    SecpFixture() : Signature(true), ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {}
    ~SecpFixture() { secp256k1_context_destroy(ctx); }

    bool Bare() const
    {
        secp256k1_pubkey key;
        secp256k1_ecdsa_signature sig;
        return secp256k1_ec_pubkey_parse(ctx, &key, pubkey.begin(), pubkey.size()) &&
               secp256k1_ecdsa_signature_parse_compact(ctx, &sig, vchCompact) &&
               secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &key) == 1;
    }
    bool Full() const { return pubkey.Verify(hash, vchSig); }
};

template <bool (SecpFixture::*Check)() const>
void RunSecp(benchmark::State& state)
{
    const SecpFixture f;
    RunCheck(state, [&f] { return (f.*Check)(); }, "signature refused");
}

// The fixture's full verifier and its bare counterpart in turn, with both
// rates.
template <class Fixture>
PairedSeconds RunFullVsBare(benchmark::State& state, const Fixture& f)
{
    const PairedSeconds s = TimePaired(
        state, [&f] { return f.Full(); }, [&f] { return f.Bare(); }, "signature refused");
    const double n = (double)state.iterations();
    state.counters["verify/s"] = n / s.sFirst;
    state.counters["bare/s"] = n / s.sSecond;
    return s;
}

// Each iteration runs one check of each kind; timing them apart gives both
// rates under the same conditions, and their ratio.
void BM_Verify_CPubKeyVsBareSecp256k1_Paired(benchmark::State& state)
{
    const PairedSeconds s = RunFullVsBare(state, SecpFixture());
    state.counters["ratio"] = s.sSecond / s.sFirst;
    state.counters["target"] = 0.85;
}

//
// The OpenSSL reference and a bare ECDSA_verify
//

struct OpenSSLFixture : Signature {
    EC_KEY* pkey; // the same public key, built once

    explicit OpenSSLFixture(bool fCompressed) : Signature(fCompressed)
    {
        pkey = EC_KEY_new_by_curve_name(NID_secp256k1);
        const unsigned char* p = pubkey.begin();
        EC_KEY* ret = o2i_ECPublicKey(&pkey, &p, pubkey.size());
        assert(ret != nullptr);
        (void)ret;
    }
    ~OpenSSLFixture() { EC_KEY_free(pkey); }

    bool Bare() const { return ECDSA_verify(0, hash.begin(), 32, vchSig.data(), (int)vchSig.size(), pkey) == 1; }
    bool Full() const { return OpenSSLVerify(pubkey, hash, vchSig); }
};

void RunOpenSSLPaired(benchmark::State& state, bool fCompressed)
{
    const PairedSeconds s = RunFullVsBare(state, OpenSSLFixture(fCompressed));
    state.counters["added_%"] = (s.sFirst / s.sSecond - 1.0) * 100.0;
}

void BM_Verify_Secp256k1(benchmark::State& state) { RunSecp<&SecpFixture::Full>(state); }
void BM_Verify_BareSecp256k1(benchmark::State& state) { RunSecp<&SecpFixture::Bare>(state); }
void BM_Verify_OpenSSLReference_Paired_Compressed(benchmark::State& state) { RunOpenSSLPaired(state, true); }
void BM_Verify_OpenSSLReference_Paired_Uncompressed(benchmark::State& state) { RunOpenSSLPaired(state, false); }

//
// Block connection with each verifier
//

const unsigned int BLOCK_TXS = 500;
const int PARENT_HEIGHT = 100000;

// One block spending 500 outputs of a prepared view, connected on a fresh
// cache over that view each time.
struct BlockFixture : ParentView {
    SpendingBlock block;

    BlockFixture() : ParentView(uint256(0xfeed), PARENT_HEIGHT)
    {
        DisableSignatureCache();
        const BenchKeys keys(20);
        const int64 nValue = WHOLE_UNIT, nFee = 100000;
        const CTransaction txFund = AddFundingTransaction(viewBase, keys, uint256(1), BLOCK_TXS, nValue);
        block.Build(keys, parent, txFund, CScript() << (int64)(PARENT_HEIGHT + 1), keys.Script(0), nFee, 0);
    }

    bool Connect() { return block.Connect(viewBase); }
};

// Each iteration connects the block four times: with libsecp256k1 and with
// the OpenSSL reference, on the connecting thread alone and on all threads.
void BM_ConnectBlock_Secp256k1VsOpenSSL(benchmark::State& state)
{
    BlockFixture f;
    const int nThreads = ThreadsInAll();
    ScriptCheckWorkers workers(nThreads);
    // [verifier: 0 libsecp256k1, 1 OpenSSL][0 one thread, 1 all threads]
    Clock::duration d[2][2] = {};
    for (auto _ : state) {
        bool fOk = true;
        for (int v = 0; v < 2; v++) {
            UseOpenSSLVerifierForTest(v == 1);
            for (int t = 0; t < 2; t++) {
                nScriptCheckThreads = t == 0 ? 0 : nThreads;
                const Clock::time_point t0 = Clock::now();
                fOk &= f.Connect();
                d[v][t] += Clock::now() - t0;
            }
        }
        UseOpenSSLVerifierForTest(false);
        if (!fOk)
            state.SkipWithError("block refused");
    }
    auto TxPerSecond = [&](const Clock::duration& dd) {
        return (double)state.iterations() * BLOCK_TXS / std::chrono::duration<double>(dd).count();
    };
    state.counters["threads"] = nThreads;
    state.counters["secp_tx/s_1"] = TxPerSecond(d[0][0]);
    state.counters["openssl_tx/s_1"] = TxPerSecond(d[1][0]);
    state.counters["speedup_1"] = std::chrono::duration<double>(d[1][0]) / d[0][0];
    state.counters["secp_tx/s_all"] = TxPerSecond(d[0][1]);
    state.counters["openssl_tx/s_all"] = TxPerSecond(d[1][1]);
    state.counters["speedup_all"] = std::chrono::duration<double>(d[1][1]) / d[0][1];
    state.counters["target_1"] = 4.0;
}

} // namespace

BENCHMARK(BM_Verify_Secp256k1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_BareSecp256k1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_CPubKeyVsBareSecp256k1_Paired)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Verify_OpenSSLReference_Paired_Compressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Verify_OpenSSLReference_Paired_Uncompressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ConnectBlock_Secp256k1VsOpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
