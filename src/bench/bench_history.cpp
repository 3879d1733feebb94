// The transaction history's models on a synthetic wallet of 50,000
// transactions (bench_walletbuilder.h), offscreen: loading the table model,
// the first sort through the history's and the overview's proxies, a new
// block (height + 1, one tick, both proxies re-sorting), one new
// transaction with both proxies attached, and a text filter over all rows.
// The anchor, timed beside each case in every iteration, is
// CWallet::GetBalance() over the same wallet (caches warm); "ratio" is the
// case's time over the anchor's. Goal for the new block: at most 25.
#include "bench/bench_util.h"
#include "bench/bench_walletbuilder.h"
#include "chain/main.h"
#include "qt/optionsmodel.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace bench;

// The history page's proxy: dynamic, case-insensitive, newest first.
void SetUpHistory(TransactionFilterProxy& proxy, TransactionTableModel* model)
{
    proxy.setSourceModel(model);
    proxy.setDynamicSortFilter(true);
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSortRole(Qt::EditRole);
    proxy.sort(TransactionTableModel::StatusColumn, Qt::DescendingOrder);
}

// The overview's recent list: three rows, dynamic, newest first.
void SetUpOverview(TransactionFilterProxy& proxy, TransactionTableModel* model)
{
    proxy.setSourceModel(model);
    proxy.setLimit(3);
    proxy.setDynamicSortFilter(true);
    proxy.setSortRole(Qt::EditRole);
    proxy.sort(TransactionTableModel::StatusColumn, Qt::DescendingOrder);
}

// Both proxies over the table, set up as the pages set them up.
struct BothProxies {
    TransactionFilterProxy history;
    TransactionFilterProxy overview;

    explicit BothProxies(TransactionTableModel* model)
    {
        SetUpHistory(history, model);
        SetUpOverview(overview, model);
    }

    bool Complete(int nRows) const { return history.rowCount() == nRows && overview.rowCount() == 3; }
};

struct HistoryFixture {
    SyntheticWallet synthetic;
    std::unique_ptr<OptionsModel> poptions;
    std::unique_ptr<WalletModel> pmodel;
    int nRows;
    int64 nBalance;

    HistoryFixture()
    {
        OffscreenApp();
        poptions.reset(new OptionsModel());
        pmodel.reset(new WalletModel(&synthetic.wallet, poptions.get()));
        nRows = pmodel->getTransactionTableModel()->rowCount();
        if ((size_t)nRows < synthetic.wallet.mapWallet.size() * 9 / 10)
            throw std::runtime_error("the benchmark's table lacks rows");
        nBalance = synthetic.wallet.GetBalance();
    }

    TransactionTableModel* Table() { return pmodel->getTransactionTableModel(); }

    // New blocks mature coinbases: the balance grows.
    bool Balance()
    {
        const int64 n = synthetic.wallet.GetBalance();
        benchmark::DoNotOptimize(n);
        return n >= nBalance;
    }

    void Extend()
    {
        CBlockIndex* pindexTip = synthetic.pchain->chain.Tip();
        synthetic.pchain->chain.Extend(pindexTip->nTime + 60, pindexTip->nBits);
    }
};

HistoryFixture& Fixture()
{
    static HistoryFixture fixture;
    return fixture;
}

void SetCounters(benchmark::State& state, const PairedSeconds& s, int nRows)
{
    state.counters["rows"] = nRows;
    SetPairedCounters(state, s, "balance_ms");
}

void BM_History_Load(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            TransactionTableModel table(&f.synthetic.wallet, f.pmodel.get());
            return table.rowCount() == f.nRows;
        },
        [&] { return f.Balance(); }, "rows differ");
    SetCounters(state, s, f.nRows);
}

void BM_History_FirstSortOfBothProxies(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            // A height the rows have not seen: every status is computed.
            f.Extend();
            BothProxies proxies(f.Table());
            return proxies.Complete(f.nRows);
        },
        [&] { return f.Balance(); }, "rows differ");
    SetCounters(state, s, f.nRows);
}

void BM_History_NewBlock(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    BothProxies proxies(f.Table());
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            f.Extend();
            f.Table()->updateConfirmations();
            return proxies.Complete(f.nRows);
        },
        [&] { return f.Balance(); }, "rows differ");
    SetCounters(state, s, f.nRows);
    state.counters["target"] = 25.0;
}

void BM_History_NewTransaction(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    BothProxies proxies(f.Table());
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            // Into the map as the wallet puts it there; the notification
            // the wallet model passes on.
            const CTransaction tx = f.synthetic.NewReceipt(WHOLE_UNIT);
            {
                LOCK(f.synthetic.wallet.cs_wallet);
                CWalletTx wtx(&f.synthetic.wallet, tx);
                wtx.nTimeReceived = wtx.nTimeSmart = (unsigned int)GetAdjustedTime();
                f.synthetic.wallet.mapWallet.insert(std::make_pair(tx.GetHash(), wtx));
            }
            f.Table()->updateTransaction(QString::fromStdString(tx.GetHash().GetHex()), CT_NEW);
            f.nRows++;
            return proxies.Complete(f.nRows) && f.Table()->rowCount() == f.nRows;
        },
        [&] { return f.Balance(); }, "rows differ");
    SetCounters(state, s, f.nRows);
}

void BM_History_TextFilter(benchmark::State& state)
{
    HistoryFixture& f = Fixture();
    TransactionFilterProxy history;
    SetUpHistory(history, f.Table());
    int n = 0;
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            // Two texts in turn, so that every iteration filters again.
            history.setAddressPrefix(n++ % 2 ? "LABEL 1" : "label 2");
            return history.rowCount() > 0;
        },
        [&] { return f.Balance(); }, "nothing matched");
    SetCounters(state, s, f.nRows);
}

} // namespace

BENCHMARK(BM_History_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_History_FirstSortOfBothProxies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_History_NewBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_History_NewTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_History_TextFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
