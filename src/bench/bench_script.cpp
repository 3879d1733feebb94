// VerifyScript of a pay-to-key-hash input beside CPubKey::Verify of the same
// signature: what the interpreter, the signature hash and the cache lookup
// add to the elliptic-curve check. EVAL_NOCACHE and an empty cache make every
// iteration verify. The paired run alternates the two and reports the ratio.
#include "crypto/key.h"
#include "primitives/transaction.h"
#include "script/script.h"

#include "bench/bench_util.h"

#include <benchmark/benchmark.h>

#include <cassert>
#include <vector>

namespace {

using namespace bench;

struct Fixture {
    CPubKey pubkey;
    CScript scriptPubKey;
    CTransaction tx;
    uint256 sighash;
    std::vector<unsigned char> vchSig; // without the hash-type byte

    explicit Fixture(bool fCompressed)
    {
        const CKey key = FixedKey(fCompressed);
        pubkey = key.GetPubKey();
        scriptPubKey.SetDestination(pubkey.GetID());

        CTransaction txCredit;
        txCredit.vin.resize(1);
        txCredit.vout.push_back(CTxOut(100000000, scriptPubKey));
        tx.vin.push_back(CTxIn(txCredit.GetHash(), 0));
        tx.vout.push_back(CTxOut(99000000, scriptPubKey));

        sighash = SignatureHash(scriptPubKey, tx, 0, HASHTYPE_ALL);
        bool fSigned = key.Sign(sighash, vchSig);
        assert(fSigned);
        (void)fSigned;
        std::vector<unsigned char> vchScriptSig = vchSig;
        vchScriptSig.push_back(HASHTYPE_ALL);
        tx.vin[0].scriptSig = CScript() << vchScriptSig << pubkey.Raw();
        CSignatureCache::ResetForTest();
    }

    bool Script(unsigned int flags) const
    {
        return VerifyScript(tx.vin[0].scriptSig, scriptPubKey, tx, 0, flags, 0);
    }
    bool Key() const { return pubkey.Verify(sighash, vchSig); }
};

const unsigned int BLOCK_FLAGS = EVAL_P2SH | EVAL_CANONICAL | EVAL_NOCACHE;

void RunScript(benchmark::State& state, bool fCompressed)
{
    const Fixture f(fCompressed);
    RunCheck(state, [&f] { return f.Script(BLOCK_FLAGS); }, "input refused");
}

void RunKey(benchmark::State& state, bool fCompressed)
{
    const Fixture f(fCompressed);
    RunCheck(state, [&f] { return f.Key(); }, "signature refused");
}

void RunPaired(benchmark::State& state, bool fCompressed)
{
    const Fixture f(fCompressed);
    const PairedSeconds s = TimePaired(
        state, [&f] { return f.Script(BLOCK_FLAGS); }, [&f] { return f.Key(); }, "refused");
    const double n = (double)state.iterations();
    state.counters["script/s"] = n / s.sFirst;
    state.counters["key/s"] = n / s.sSecond;
    state.counters["ratio"] = s.sFirst / s.sSecond;
}

// The path of a block whose transactions passed the memory pool: the
// signature is found in the cache and never verified again.
void RunCacheHit(benchmark::State& state)
{
    const Fixture f(true);
    f.Script(EVAL_P2SH | EVAL_CANONICAL); // stores it
    RunCheck(state, [&f] { return f.Script(BLOCK_FLAGS); }, "input refused");
    CSignatureCache::ResetForTest();
}

void BM_VerifyScript_P2PKH_Compressed(benchmark::State& state) { RunScript(state, true); }
void BM_VerifyScript_P2PKH_Uncompressed(benchmark::State& state) { RunScript(state, false); }
void BM_PubKeyVerify_Compressed(benchmark::State& state) { RunKey(state, true); }
void BM_PubKeyVerify_Uncompressed(benchmark::State& state) { RunKey(state, false); }
void BM_VerifyScript_Paired_Compressed(benchmark::State& state) { RunPaired(state, true); }
void BM_VerifyScript_Paired_Uncompressed(benchmark::State& state) { RunPaired(state, false); }
void BM_VerifyScript_P2PKH_CacheHit(benchmark::State& state) { RunCacheHit(state); }

} // namespace

BENCHMARK(BM_VerifyScript_P2PKH_Compressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PubKeyVerify_Compressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyScript_P2PKH_Uncompressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PubKeyVerify_Uncompressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyScript_Paired_Compressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_VerifyScript_Paired_Uncompressed)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_VerifyScript_P2PKH_CacheHit)->Unit(benchmark::kMicrosecond);
