// The GUI wallet fixture of the test kit: a real wallet holding the
// FixtureKey keys over a chain whose coins the case chooses, the options
// model on the kit's settings store and a WalletModel over both. Pages test
// against it, not against a fake model.
//
// The wallet lives on the in-memory database environment unless the case
// class answers OnDisk() (backups, restarts): then "wallet.dat" is a file
// in the case's data directory. The fee question goes to a handler that
// answers fPayFee and records each fee; the model's messages are recorded;
// requireUnlock runs onRequireUnlock when it is set. Core notifications
// reach the model queued: Drain() runs what was queued.
//
//   Fund(0, {5 * WHOLE_UNIT}, 6);              // a coin of key 0, 6 deep
//   SendOutcome out = pmodel->sendCoins({Recipient(Stranger(1), 1000)});
#ifndef QUILLMARK_TEST_QT_WALLETKIT_H
#define QUILLMARK_TEST_QT_WALLETKIT_H

#include "qt/optionsmodel.h"
#include "qt/sendcoinsrecipient.h"
#include "qt/walletmodel.h"
#include "test/common/chain.h"
#include "test/common/wallet.h"
#include "test/qt/kit.h"

#include <QString>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GUIWalletTest : public WalletEnvTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    virtual bool OnDisk() const { return false; }
    // The chain is the load fixture (test/data/load_chain.dat: eight
    // test-network blocks, 300 coins of FixtureKey(0) three deep) imported
    // into a started TestNodeChain and scanned into the wallet, instead of
    // the synthetic TestWalletChain (pchain stays null).
    virtual bool OnLoadChain() const { return false; }

    struct Message {
        QString title;
        QString text;
        unsigned int style;
    };

    const std::string strFile = "wallet.dat";
    StillCalibrationClock clock;
    std::unique_ptr<TestSettings> psettings;
    std::unique_ptr<CWallet> pwallet;
    std::unique_ptr<TestWalletChain> pchain;
    std::unique_ptr<TestNodeChain> pnodechain;
    std::unique_ptr<OptionsModel> poptions;
    std::unique_ptr<WalletModel> pmodel;

    bool fPayFee = true;
    std::vector<int64> vFeesAsked;
    std::vector<Message> vMessages;
    std::function<void()> onRequireUnlock;

    // A new model over the wallet as it is now (its address table filled
    // afresh), the balance poll settled on the present height.
    void RemakeModel();
    // Runs every call queued to the GUI thread so far.
    static void Drain();

    // The pay-to-key-hash script and the address of FixtureKey(n).
    static CScript FixtureScript(int n);
    static QString FixtureAddress(int n);
    // A key-hash address that no wallet holds, one per seed.
    static QString Stranger(unsigned int nSeed);
    static SendCoinsRecipient Recipient(const QString& address, qint64 amount, const QString& label = "");
    // An address-book entry written to the wallet as the GUI writes it;
    // the model's row follows once the notice is drained.
    void Book(const QString& address, const std::string& strLabel);
    // A coin of FixtureKey(n) per value in one transaction nDepth deep (0:
    // in the memory pool only).
    CWalletTx& Fund(int n, const std::vector<int64>& vValues, int nDepth = 6);
    // A payment of nValue to ForeignScript(nForeign) out of a fresh coin of
    // FixtureKey(0) worth nValue + nFee, with no change: nDepth deep, in
    // the memory pool only (0) or nowhere (-1).
    CWalletTx& Send(int64 nValue, unsigned char nForeign, int nDepth, int64 nFee = 10 * CENT_UNIT);

private:
    boost::signals2::scoped_connection connAskFee;
};

#endif
