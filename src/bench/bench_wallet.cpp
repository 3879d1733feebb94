// The wallet's coin questions on a plain wallet of 10,000 pay-to-key-hash
// coins, one output per wallet transaction, values log-uniform from 1 to 100
// QMR (fixed seed), in synthetic main-chain entries 6 to 105 deep.
//
// Side by side: AvailableCoins against a bare walk that asks IsMine of the
// same outputs against the wallet's key store (target: at most 2x), and a
// 0.5 QMR payment built with "-paytxfee" 0 against one AvailableCoins
// (target: at most 4x), with the fee loop's passes. Without a target: a
// 50 QMR payment, which needs the subset search, and GetBalance with its
// caches warm and after MarkDirty.
#include "bench/bench_util.h"
#include "chain/main.h"
#include "chain/miner.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bench;

const int WALLET_COINS = 10000;
const int WALLET_KEYS = 20;
const int ENTRIES = 100;
const int MIN_DEPTH = 6;

struct WalletFixture {
    CWallet wallet;
    std::unique_ptr<TestWalletChain> pchain;
    CScript scriptTo;

    WalletFixture()
    {
        // The log goes to a directory of its own, not the user's.
        char szDir[] = "/tmp/bench_wallet_XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            throw std::runtime_error("cannot make the benchmark's data directory");
        ForceSetArg("-datadir", szDir);
        nTransactionFee = 0;

        std::vector<CScript> vScripts;
        {
            LOCK(wallet.cs_wallet);
            for (int i = 0; i < WALLET_KEYS; i++) {
                const CPubKey pubkey = wallet.GenerateNewKey();
                CScript script;
                script.SetDestination(pubkey.GetID());
                vScripts.push_back(script);
            }
            // Without a file there is no key pool: change goes to this key.
            wallet.SetDefaultKey(wallet.GenerateNewKey());
        }
        scriptTo.SetDestination(CKeyID(uint160(7)));

        pchain.reset(new TestWalletChain(wallet, MIN_DEPTH + ENTRIES + 10));
        std::mt19937_64 rng(20240501);
        std::uniform_real_distribution<double> logValue(std::log((double)WHOLE_UNIT), std::log(100.0 * WHOLE_UNIT));
        uint64 nInput = 0;
        for (int e = 0; e < ENTRIES; e++) {
            std::vector<CTransaction> vtx;
            for (int i = 0; i < WALLET_COINS / ENTRIES; i++) {
                CTransaction tx;
                ++nInput;
                tx.vin.push_back(CTxIn(COutPoint(HashData(&nInput, sizeof(nInput)), 0)));
                tx.vout.push_back(CTxOut((int64)std::exp(logValue(rng)), vScripts[nInput % vScripts.size()]));
                vtx.push_back(tx);
            }
            pchain->Load(vtx, MIN_DEPTH + e);
        }
        // Every branch checked once, as a running wallet has them.
        std::vector<COutput> vCoins;
        wallet.AvailableCoins(vCoins);
        if (vCoins.size() != (size_t)WALLET_COINS)
            throw std::runtime_error("the benchmark's wallet lists the wrong number of coins");
    }
};

WalletFixture& Fixture()
{
    static WalletFixture fixture;
    return fixture;
}

bool ListCoins(WalletFixture& f, size_t& nCoins)
{
    std::vector<COutput> vCoins;
    f.wallet.AvailableCoins(vCoins);
    nCoins = vCoins.size();
    return nCoins == (size_t)WALLET_COINS;
}

// IsMine of every output against the key store, nothing else.
bool WalkIsMine(WalletFixture& f, size_t& nMine)
{
    nMine = 0;
    LOCK(f.wallet.cs_wallet);
    for (const std::pair<const uint256, CWalletTx>& item : f.wallet.mapWallet)
        for (const CTxOut& txout : item.second.vout)
            if (IsMine(f.wallet, txout.scriptPubKey))
                nMine++;
    return nMine == (size_t)WALLET_COINS;
}

bool Pay(WalletFixture& f, int64 nAmount, int64& nFee)
{
    CWalletTx wtx;
    CReserveKey reservekey(&f.wallet);
    std::string strFail;
    return f.wallet.CreateTransaction(f.scriptTo, nAmount, wtx, reservekey, nFee, strFail);
}

void BM_Wallet_AvailableCoinsVsIsMineWalk(benchmark::State& state)
{
    WalletFixture& f = Fixture();
    size_t nCoins = 0, nMine = 0;
    const PairedSeconds s = TimePaired(
        state, [&] { return ListCoins(f, nCoins); }, [&] { return WalkIsMine(f, nMine); }, "coins missing");
    const double n = (double)state.iterations();
    state.counters["coins"] = (double)nCoins;
    state.counters["available_ms"] = s.sFirst / n * 1000.0;
    state.counters["walk_ms"] = s.sSecond / n * 1000.0;
    state.counters["ratio"] = s.sFirst / s.sSecond;
    state.counters["target"] = 2.0;
}

void BM_Wallet_PaymentVsAvailableCoins(benchmark::State& state)
{
    WalletFixture& f = Fixture();
    size_t nCoins = 0;
    int64 nFee = 0;
    const PairedSeconds s = TimePaired(
        state, [&] { return Pay(f, WHOLE_UNIT / 2, nFee); }, [&] { return ListCoins(f, nCoins); },
        "payment refused");
    const double n = (double)state.iterations();
    state.counters["payment_ms"] = s.sFirst / n * 1000.0;
    state.counters["available_ms"] = s.sSecond / n * 1000.0;
    state.counters["ratio"] = s.sFirst / s.sSecond;
    state.counters["target"] = 4.0;
    state.counters["fee_passes"] = f.wallet.nLastFeePasses;
    state.counters["fee"] = (double)nFee;
}

void BM_Wallet_PaymentSubsetSearch(benchmark::State& state)
{
    WalletFixture& f = Fixture();
    int64 nFee = 0;
    RunCheck(state, [&] { return Pay(f, 50 * WHOLE_UNIT, nFee); }, "payment refused");
    state.counters["fee_passes"] = f.wallet.nLastFeePasses;
}

void BM_Wallet_BalanceWarmVsDirty(benchmark::State& state)
{
    WalletFixture& f = Fixture();
    int64 nWarm = 0, nDirty = 0;
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            nWarm = f.wallet.GetBalance();
            return nWarm > 0;
        },
        [&] {
            f.wallet.MarkDirty();
            nDirty = f.wallet.GetBalance();
            return nDirty == nWarm;
        },
        "balances differ");
    const double n = (double)state.iterations();
    state.counters["warm_ms"] = s.sFirst / n * 1000.0;
    state.counters["dirty_ms"] = s.sSecond / n * 1000.0;
}

} // namespace

BENCHMARK(BM_Wallet_AvailableCoinsVsIsMineWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Wallet_PaymentVsAvailableCoins)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Wallet_PaymentSubsetSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wallet_BalanceWarmVsDirty)->Unit(benchmark::kMillisecond)->UseRealTime();
