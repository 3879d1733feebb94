// The coin-control dialog on a synthetic wallet of 2,000 spendable outputs
// under four addresses of 500 each (bench_walletbuilder.h), offscreen:
// opening the dialog (listing, the tree, one run of the figures) and
// ticking one address row, which selects its 500 outputs and runs the
// figures once per output. The anchor, timed beside each case in every
// iteration, is CWallet::AvailableCoins over the same wallet; "ratio" is
// the case's time over the anchor's.
#include "bench/bench_util.h"
#include "bench/bench_walletbuilder.h"
#include "chain/main.h"
#include "qt/coincontroldialog.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"
#include "wallet/coincontrol.h"
#include "wallet/wallet.h"

#include <QLabel>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace bench;

const int OUTPUTS = 2000;
const int OUTPUTS_PER_ADDRESS = 500;

SyntheticWalletShape Shape()
{
    SyntheticWalletShape shape;
    shape.nReceipts = OUTPUTS;
    shape.nPayments = 0;
    shape.nToSelf = 0;
    shape.nCoinbases = 0;
    shape.nOwnKeys = OUTPUTS / OUTPUTS_PER_ADDRESS;
    return shape;
}

struct CoinControlFixture {
    SyntheticWallet synthetic{Shape()};
    std::unique_ptr<OptionsModel> poptions;
    std::unique_ptr<WalletModel> pmodel;

    CoinControlFixture()
    {
        OffscreenApp();
        poptions.reset(new OptionsModel());
        pmodel.reset(new WalletModel(&synthetic.wallet, poptions.get()));
        if (!Available())
            throw std::runtime_error("the benchmark's wallet lacks outputs");
    }

    bool Available()
    {
        std::vector<COutput> vCoins;
        LOCK2(cs_main, synthetic.wallet.cs_wallet);
        synthetic.wallet.AvailableCoins(vCoins, true, nullptr);
        return vCoins.size() == (size_t)OUTPUTS;
    }
};

CoinControlFixture& Fixture()
{
    static CoinControlFixture fixture;
    return fixture;
}

void SetCounters(benchmark::State& state, const PairedSeconds& s)
{
    state.counters["outputs"] = OUTPUTS;
    SetPairedCounters(state, s, "available_ms");
}

void BM_CoinControl_Open(benchmark::State& state)
{
    CoinControlFixture& f = Fixture();
    CoinControlDialog::coinControl->SetNull();
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            CoinControlDialog dialog;
            dialog.setModel(f.pmodel.get());
            QTreeWidget* tree = dialog.findChild<QTreeWidget*>("treeWidget");
            return tree->topLevelItemCount() == OUTPUTS / OUTPUTS_PER_ADDRESS;
        },
        [&] { return f.Available(); }, "the tree lacks rows");
    SetCounters(state, s);
}

void BM_CoinControl_TickAddressRow(benchmark::State& state)
{
    CoinControlFixture& f = Fixture();
    CoinControlDialog::coinControl->SetNull();
    CoinControlDialog dialog;
    dialog.setModel(f.pmodel.get());
    QTreeWidget* tree = dialog.findChild<QTreeWidget*>("treeWidget");
    QLabel* quantity = dialog.findChild<QLabel*>("labelCoinControlQuantity");
    QTreeWidgetItem* row = tree->topLevelItem(0);
    const PairedSeconds s = TimePaired(
        state,
        [&] {
            // Untouched by the clock: untick with the tree disabled, which
            // skips the figures.
            tree->setEnabled(false);
            row->setCheckState(CoinControlDialog::CheckColumn, Qt::Unchecked);
            tree->setEnabled(true);
            CoinControlDialog::coinControl->DeselectAll();
        },
        [&] {
            row->setCheckState(CoinControlDialog::CheckColumn, Qt::Checked);
            return quantity->text() == QString::number(OUTPUTS_PER_ADDRESS);
        },
        [&] { return f.Available(); }, "the row did not select its outputs");
    SetCounters(state, s);
    CoinControlDialog::coinControl->SetNull();
}

} // namespace

BENCHMARK(BM_CoinControl_Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoinControl_TickAddressRow)->Unit(benchmark::kMillisecond)->UseRealTime();
