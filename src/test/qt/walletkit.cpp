/*
 * Builds a wallet, a chain, an options model and a WalletModel for each case, and takes them down
 * again so that the plain pointers given to the model stay valid. SetUp picks the kind of chain
 * and leaves the other chain pointer null; RemakeModel then ties the model's signals to the
 * fixture's recorders. Fund and Send work through pchain, so they need the synthetic chain. What
 * the wallet reports is queued, and Drain has to run before a case reads its effect on the model.
 */
#include "test/qt/walletkit.h"

#include "chain/main.h"
#include "qt/optionsmodel.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/qt/wallettx.h"
#include "wallet/db.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fstream>
#include <sstream>

void GUIWalletTest::SetUp()
{
    WalletEnvTest::SetUp();
    // The database environment has to be chosen before NewFileWallet opens the wallet in it.
    if (!OnDisk())
        bitdb.MakeMock();
    ForceSetArg("-keypool", "5");
    fLogTimestamps = false;
    psettings.reset(new TestSettings());
    pwallet = NewFileWallet(strFile);
    for (int n = 0; n < FixtureKeyCount(); n++) {
        const CKey key = FixtureKey(n);
        ASSERT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
    }
    pwallet->TopUpKeyPool();
    if (OnLoadChain()) {
        pnodechain.reset(new TestNodeChain());
        std::ifstream in((std::string(QM_TEST_DATA_DIR) + "/load_chain.dat").c_str(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        ASSERT_TRUE(pnodechain->ImportBytes(ss.str(), "load_chain.dat"));
        ASSERT_EQ(nBestHeight, 8);
        pwallet->ScanForWalletTransactions(pindexGenesisBlock, true);
    } else {
        pchain.reset(new TestWalletChain(*pwallet));
    }
    connAskFee = uiInterface.ThreadSafeAskFee.connect([this](int64 nFee) {
        vFeesAsked.push_back(nFee);
        return fPayFee;
    });
    poptions.reset(new OptionsModel());
    RemakeModel();
}

void GUIWalletTest::TearDown()
{
    // The model goes first, as it was given plain pointers to the wallet and the options. Calls
    // still queued are then run while the wallet exists.
    pmodel.reset();
    poptions.reset();
    connAskFee.disconnect();
    Drain();
    pchain.reset();
    pwallet.reset();
    pnodechain.reset();
    psettings.reset();
    // These are globals that a case may have changed; the next case must not inherit them.
    nTransactionFee = 0;
    nMinimumInputValue = 1000;
    bSpendZeroConfChange = true;
    WalletEnvTest::TearDown();
}

void GUIWalletTest::RemakeModel()
{
    pmodel.reset();
    Drain();
    pmodel.reset(new WalletModel(pwallet.get(), poptions.get()));
    pmodel->pollBalanceChanged();
    QObject::connect(pmodel.get(), &WalletModel::message,
                     [this](const QString& title, const QString& text, unsigned int style) {
                         vMessages.push_back(Message{title, text, style});
                     });
    // Direct, so that onRequireUnlock has finished before the emitting call goes on and looks at
    // the wallet again.
    QObject::connect(
        pmodel.get(), &WalletModel::requireUnlock, pmodel.get(),
        [this] {
            if (onRequireUnlock)
                onRequireUnlock();
        },
        Qt::DirectConnection);
}

void GUIWalletTest::Drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

CScript GUIWalletTest::FixtureScript(int n)
{
    CScript script;
    script.SetDestination(FixtureKey(n).GetPubKey().GetID());
    return script;
}

QString GUIWalletTest::FixtureAddress(int n)
{
    return QString::fromStdString(CVantrelAddress(FixtureKey(n).GetPubKey().GetID()).ToString());
}

QString GUIWalletTest::Stranger(unsigned int nSeed)
{
    // Adding one keeps seed 0 from giving the all-zero hash.
    return QString::fromStdString(CVantrelAddress(CKeyID(uint160(nSeed + 1))).ToString());
}

SendCoinsRecipient GUIWalletTest::Recipient(const QString& address, qint64 amount, const QString& label)
{
    SendCoinsRecipient rcp;
    rcp.address = address;
    rcp.label = label;
    rcp.amount = amount;
    return rcp;
}

void GUIWalletTest::Book(const QString& address, const std::string& strLabel)
{
    LOCK(pwallet->cs_wallet);
    pwallet->SetAddressBookName(CVantrelAddress(address.toStdString()).Get(), strLabel);
}

CWalletTx& GUIWalletTest::Fund(int n, const std::vector<int64>& vValues, int nDepth)
{
    return pchain->Receive(FixtureScript(n), vValues, nDepth);
}

CWalletTx& GUIWalletTest::Send(int64 nValue, unsigned char nForeign, int nDepth, int64 nFee)
{
    // The coin exceeds the single output by nFee: a payment of 500 with a fee of 20 spends a coin
    // of 520.
    CWalletTx& coin = Fund(0, {nValue + nFee}, 20);
    const CTransaction tx = Payment({COutPoint(coin.GetHash(), 0)}, {CTxOut(nValue, ForeignScript(nForeign))});
    if (nDepth > 0)
        return *pchain->Confirm({tx}, nDepth).front();
    if (nDepth == 0)
        TestWalletChain::AddToPool(tx);
    // Depth 0 arrives here with the transaction already in the pool, a negative depth without it.
    return AddUnconfirmed(*pwallet, tx);
}
