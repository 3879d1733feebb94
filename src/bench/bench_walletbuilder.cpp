/*
 * Fills a wallet by handing TestWalletChain batches of made-up transactions, one batch per chain
 * entry, with the depth counting down towards the tip. Order matters in the constructor: keys and
 * scripts come first, then receipts, then the spends that read the receipts' values back from the
 * wallet, then coinbases. One running counter makes receipts and coinbases differ in hash. The
 * application object for GUI runs stands apart from this.
 */
#include "bench/bench_walletbuilder.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "script/base58.h"
#include "support/util.h"

#include <QApplication>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

CScript KeyHashScript(const CKeyID& id)
{
    CScript script;
    script.SetDestination(id);
    return script;
}

} // namespace

QApplication& OffscreenApp()
{
    static int argc = 1;
    static char szName[] = "bench_quillmark";
    // QApplication keeps referring to argc and argv for its whole life, so they are static and
    // built before it.
    static char* argv[] = {szName, nullptr};
    // The last argument 0 keeps a platform already set in the environment; the variable must be
    // set before the application is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

SyntheticWallet::SyntheticWallet(const SyntheticWalletShape& shape) : nInput(0)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char szDir[] = "/tmp/bench_history_XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        throw std::runtime_error("cannot make the benchmark's data directory");
    ForceSetArg("-datadir", szDir);

    {
        LOCK(wallet.cs_wallet);
        for (int i = 0; i < shape.nOwnKeys; i++) {
            const CKeyID id = wallet.GenerateNewKey().GetID();
            // The position here decides the label: even indexes get one, and the spends below pick
            // their scripts by that parity.
            vOwnScripts.push_back(KeyHashScript(id));
            // Without a file the book is filled directly.
            if (i % 2 == 0)
                wallet.mapAddressBook[id] = strprintf("label %d", i);
        }
    }

    // Receipts, then spends, then coinbases: entries from deep to shallow.
    const int nSpends = shape.nPayments + shape.nToSelf;
    const int nCoinbaseEntries = 30;
    // Rounded up: by default (25000 + 23000 + 49) / 50 = 960, plus 30 gives 990. Receipts then
    // take depths 990 to 491, spends 490 to 31 and coinbases 30 to 1.
    const int nEntries = (shape.nReceipts + nSpends + shape.nPerEntry - 1) / shape.nPerEntry + nCoinbaseEntries;
    pchain.reset(new TestWalletChain(wallet, nEntries + 10));

    std::mt19937_64 rng(20261228);
    std::uniform_int_distribution<int64> value(WHOLE_UNIT / 100, 100 * WHOLE_UNIT);
    int nDepth = nEntries;
    std::vector<CTransaction> vtx;
    // Loads a batch once it is full, or a partial one when forced; an empty batch uses up no
    // depth.
    auto flush = [&](bool fForce) {
        if (vtx.empty() || (!fForce && (int)vtx.size() < shape.nPerEntry))
            return;
        pchain->Load(vtx, nDepth--);
        vtx.clear();
    };

    std::vector<COutPoint> vReceipts;
    vReceipts.reserve(shape.nReceipts);
    for (int i = 0; i < shape.nReceipts; i++) {
        CTransaction tx = NewReceipt(value(rng));
        tx.vout[0].scriptPubKey = vOwnScripts[i % vOwnScripts.size()];
        // The hash covers the outputs, so it is taken only after the script has been replaced.
        vReceipts.push_back(COutPoint(tx.GetHash(), 0));
        vtx.push_back(tx);
        flush(false);
    }
    // The spends look their receipts up in mapWallet, so the last partial batch must be loaded
    // first.
    flush(true);

    for (int i = 0; i < nSpends; i++) {
        // Each receipt is spent at most once while the spends do not outnumber the receipts;
        // beyond that the index wraps and spends one twice.
        const COutPoint& prevout = vReceipts[i % vReceipts.size()];
        const int64 nIn = wallet.mapWallet[prevout.txid].vout[0].nValue;
        const int64 nFee = WHOLE_UNIT / 1000;
        // Even the smallest receipt, 0.01 unit, leaves change: 0.01 less 0.0033 paid and 0.001 fee
        // is about 0.0057.
        const int64 nPay = nIn / 3;
        CTransaction tx;
        tx.vin.push_back(CTxIn(prevout));
        // Change to an unlabelled own address; the payment to a foreign one,
        // or to a labelled own one for a payment to oneself.
        const CScript& change = vOwnScripts[(2 * i + 1) % vOwnScripts.size()];
        const CScript to = i < shape.nPayments ? KeyHashScript(CKeyID(Hash160(std::vector<unsigned char>(
                                                     (const unsigned char*)&i, (const unsigned char*)(&i + 1)))))
                                               : vOwnScripts[(2 * i) % vOwnScripts.size()];
        tx.vout.push_back(CTxOut(nPay, to));
        tx.vout.push_back(CTxOut(nIn - nPay - nFee, change));
        vtx.push_back(tx);
        flush(false);
    }
    flush(true);

    // Coinbases have their own batch size, by default (2000 + 29) / 30 = 67, so they bypass flush.
    const int nPerCoinbaseEntry = (shape.nCoinbases + nCoinbaseEntries - 1) / nCoinbaseEntries;
    for (int i = 0; i < shape.nCoinbases; i++) {
        CTransaction tx;
        tx.vin.resize(1);
        ++nInput;
        // Without the counter, two coinbases paying the same script would have the same hash.
        tx.vin[0].scriptSig << std::vector<unsigned char>((const unsigned char*)&nInput,
                                                          (const unsigned char*)(&nInput + 1));
        tx.vout.push_back(CTxOut(50 * WHOLE_UNIT, vOwnScripts[i % vOwnScripts.size()]));
        vtx.push_back(tx);
        if ((int)vtx.size() == nPerCoinbaseEntry) {
            pchain->Load(vtx, nDepth--);
            vtx.clear();
        }
    }
    if (!vtx.empty())
        pchain->Load(vtx, nDepth--);

    // Transactions with equal hashes would share one map slot, and the count would fall short
    // here.
    if ((int)wallet.mapWallet.size() != shape.Total())
        throw std::runtime_error("the benchmark's wallet holds the wrong number of transactions");
    // Every branch checked once, as a running wallet has them.
    LOCK2(cs_main, wallet.cs_wallet);
    for (const std::pair<const uint256, CWalletTx>& item : wallet.mapWallet)
        item.second.GetDepthInMainChain();
}

SyntheticWallet::~SyntheticWallet()
{
    pchain.reset();
}

CTransaction SyntheticWallet::NewReceipt(int64 nValue)
{
    CTransaction tx;
    ++nInput;
    tx.vin.push_back(CTxIn(COutPoint(HashData(&nInput, sizeof(nInput)), 0)));
    tx.vout.push_back(CTxOut(nValue, vOwnScripts.front()));
    return tx;
}

} // namespace bench
