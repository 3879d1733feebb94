// A large synthetic wallet for the GUI's benchmarks: a plain wallet without
// a file over a synthetic main chain, filled through TestWalletChain::Load
// (linear time), every merkle branch checked once. Fixed seed, so every run
// holds the same transactions.
//
// What it holds, oldest first: receipts to nOwnKeys own addresses (every
// second one labelled), then payments that spend one receipt each to a
// foreign address with change to an unlabelled own address, payments to
// oneself (a labelled own address and change), and coinbases in the 30
// youngest entries: mature from 25 deep, immature above.
#ifndef QUILLMARK_BENCH_BENCH_WALLETBUILDER_H
#define QUILLMARK_BENCH_BENCH_WALLETBUILDER_H

#include "script/script.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <memory>
#include <vector>

class QApplication;

namespace bench {

// The one application object of the GUI's benchmarks, offscreen.
QApplication& OffscreenApp();

struct SyntheticWalletShape {
    int nReceipts = 25000;
    int nPayments = 20000;
    int nToSelf = 3000;
    int nCoinbases = 2000;
    int nOwnKeys = 2000;
    // Transactions per chain entry.
    int nPerEntry = 50;

    int Total() const { return nReceipts + nPayments + nToSelf + nCoinbases; }
};

class SyntheticWallet
{
public:
    // The log goes to a temporary data directory of its own.
    explicit SyntheticWallet(const SyntheticWalletShape& shape = SyntheticWalletShape());
    ~SyntheticWallet();

    SyntheticWallet(const SyntheticWallet&) = delete;
    SyntheticWallet& operator=(const SyntheticWallet&) = delete;

    CWallet wallet;
    std::unique_ptr<TestWalletChain> pchain;
    std::vector<CScript> vOwnScripts;

    // A receipt of nValue to the first own address, not yet in the wallet.
    CTransaction NewReceipt(int64 nValue);

private:
    uint64 nInput;
};

} // namespace bench

#endif
