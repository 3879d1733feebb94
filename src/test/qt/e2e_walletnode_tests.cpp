// The wallet model over a node that runs in this process as the desktop
// program runs it (AppInit2 on the GUI thread, the entry's stop), with a
// headless node as its one peer: payments both ways. A program of its own
// (test_quillmark_qt_node), since a process starts one node.
#include "chain/main.h"
#include "chain/mempool.h"
#include "init.h"
#include "net/node.h"
#include "qt/addresstablemodel.h"
#include "qt/entry.h"
#include "qt/optionsmodel.h"
#include "qt/sendcoinsrecipient.h"
#include "qt/walletmodel.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "wallet/wallet.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// One in ten of a coin: a few of the load chain's outputs.
const qint64 PAYMENT = 10000000;

// The node's options as the program gets them from its command line.
void ParseArgs(const std::vector<std::string>& vArgs)
{
    std::vector<const char*> vArgv = {"test_quillmark_qt_node"};
    for (const std::string& strArg : vArgs)
        vArgv.push_back(strArg.c_str());
    ParseParameters((int)vArgv.size(), vArgv.data());
}

// True when the node's "listtransactions" names the transaction.
bool Lists(const TestNodeProcess& node, const std::string& strTxid)
{
    const ProgramResult listed = node.Client({"listtransactions"});
    return listed.nExitCode == 0 && listed.strOut.find("\"" + strTxid + "\"") != std::string::npos;
}

class E2EWalletNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartPayingNode(peer));
        connMessage = uiInterface.ThreadSafeMessageBox.connect(
            [this](const std::string& strMessage, const std::string& strCaption, unsigned int) {
                vMessages.push_back(strCaption + ": " + strMessage);
                return false;
            });
        // The fee question is answered yes, as a user would to pay.
        connFee = uiInterface.ThreadSafeAskFee.connect([](int64) { return true; });
        const std::string strDataDir = FreshTestDir("node");
        ParseArgs({"-datadir=" + strDataDir, "-testnet", "-loadblock=" + LoadChainPath(),
                   "-connect=" + peer.PeerAddress(), "-listen=0", "-upnp=0", "-dnsseed=0", "-discover=0", "-dns=0"});
        QApplication::setOrganizationName("Quillmark");
        QApplication::setApplicationName("Quillmark-Qt-testnet");
        poptions.reset(new OptionsModel());
        fInitCalled = true;
        ASSERT_TRUE(AppInit2(threadGroup));
        ASSERT_NE(pwalletMain, nullptr);
        poptions->Upgrade();
        pmodel.reset(new WalletModel(pwalletMain, poptions.get()));
    }

    void TearDown() override
    {
        pmodel.reset();
        if (fInitCalled)
            StopNode(threadGroup, Shutdown);
        poptions.reset();
        connFee.disconnect();
        connMessage.disconnect();
        for (const std::string& strMessage : vMessages)
            ADD_FAILURE() << "message: " << strMessage;
        if (peer.Running())
            peer.Stop();
    }

    TestNodeProcess peer{"peer"};
    boost::thread_group threadGroup;
    bool fInitCalled = false;
    std::unique_ptr<OptionsModel> poptions;
    std::unique_ptr<WalletModel> pmodel;
    boost::signals2::scoped_connection connMessage;
    boost::signals2::scoped_connection connFee;
    std::vector<std::string> vMessages;
};

TEST_F(E2EWalletNodeTest, PaymentsGoBothWaysBetweenTheModelAndItsPeer)
{
    ASSERT_TRUE(ProcessEventsUntil([] { return nBestHeight == LOAD_CHAIN_HEIGHT; }, 60)) << nBestHeight;
    ASSERT_TRUE(ProcessEventsUntil(
        [] {
            LOCK(cs_vNodes);
            return vNodes.size() == 1 && vNodes[0]->nVersion != 0;
        },
        60));

    Array params;
    params.push_back(CVantrelSecret(FixtureKey(0)).ToString());
    params.push_back("load");
    tableRPC.execute("importprivkey", params);
    ASSERT_GT(pmodel->getBalance(), PAYMENT);

    // To the peer.
    const std::string strPeerAddress = peer.Call("getnewaddress").get_str();
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(strPeerAddress);
    recipient.label = "peer";
    recipient.amount = PAYMENT;
    const SendOutcome out = pmodel->sendCoins({recipient});
    ASSERT_EQ(out.status, SendOk);
    const std::string strSent = out.txidHex.toStdString();
    ASSERT_EQ(strSent.size(), 64u);
    {
        LOCK(mempool.cs);
        EXPECT_TRUE(mempool.exists(uint256(strSent)));
    }
    EXPECT_TRUE(WaitFor([&] { return Lists(peer, strSent); }, 60, 200)) << "the peer does not list " << strSent;

    // From the peer. Both wallets hold the load chain's key, so the
    // payment also spends coins of this one: its balances change either way.
    size_t nBefore;
    {
        LOCK(pwalletMain->cs_wallet);
        nBefore = pwalletMain->mapWallet.size();
    }
    QSignalSpy transactions(pmodel.get(), &WalletModel::numTransactionsChanged);
    QSignalSpy balances(pmodel.get(), &WalletModel::balanceChanged);
    const QString strOwn = pmodel->getAddressTableModel()->addRow(AddressTableModel::Receive, "from the peer", "");
    ASSERT_FALSE(strOwn.isEmpty());
    const ProgramResult sent = peer.Client({"sendtoaddress", strOwn.toStdString(), "0.2"});
    ASSERT_EQ(sent.nExitCode, 0) << sent.strErr;
    const uint256 hashReceived(Printed(sent));
    const auto Arrived = [&] {
        LOCK(pwalletMain->cs_wallet);
        return pwalletMain->mapWallet.count(hashReceived) == 1;
    };
    // The model's poll reports what the wallet now holds.
    const auto Reported = [&] {
        bool fCount = false;
        for (const QList<QVariant>& args : transactions)
            fCount |= args.at(0).toInt() == (int)nBefore + 1;
        if (!fCount || balances.isEmpty())
            return false;
        const QList<QVariant>& last = balances.last();
        return last.at(0).toLongLong() == pmodel->getBalance() &&
               last.at(1).toLongLong() == pmodel->getUnconfirmedBalance() &&
               last.at(2).toLongLong() == pmodel->getImmatureBalance();
    };
    EXPECT_TRUE(ProcessEventsUntil([&] { return Arrived() && Reported(); }, 60))
        << "arrived " << Arrived() << ", " << transactions.count() << " counts, " << balances.count() << " balances";
}

} // namespace
