// The send page of the desktop program worked through its widgets on a
// display of its own: the program on the load chain with its server on and
// a headless node as its one peer, payments read back through RPC, the
// command-line client and the clipboard.
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

const QString QUILLMARK_QT = QM_QUILLMARK_QT;
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

// The entry of "listtransactions" with this category for this address;
// empty when there is none.
Object Listed(const Value& transactions, const std::string& strCategory, const std::string& strAddress)
{
    if (transactions.type() != array_type)
        return Object();
    for (const Value& tx : transactions.get_array()) {
        const Object& obj = tx.get_obj();
        if (find_value(obj, "category") == Value(strCategory) && find_value(obj, "address") == Value(strAddress))
            return obj;
    }
    return Object();
}

// The address an output of a decoded transaction pays; empty for another
// kind of script.
std::string PaidAddress(const Value& out)
{
    const Value& addresses = find_value(find_value(out.get_obj(), "scriptPubKey").get_obj(), "addresses");
    if (addresses.type() != array_type || addresses.get_array().size() != 1)
        return std::string();
    return addresses.get_array()[0].get_str();
}

class E2ESendBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Up());
        ASSERT_TRUE(peer.Start({"-loadblock=" + LoadChainPath()}));
        ASSERT_TRUE(WaitFor([&] { return peer.Call("getblockcount") == Value(LOAD_CHAIN_HEIGHT); }, 60, 100));
    }

    // The settings store of the test network, written before the start.
    static void WriteStore(const std::string& strLines)
    {
        const std::string strDir = CaseDir() + "/home/.config/Quillmark";
        boost::filesystem::create_directories(strDir);
        std::ofstream(strDir + "/Quillmark-Qt-testnet.conf") << "[General]\n" << strLines;
    }

    // Starts (or starts again) the program on the load chain, connected to
    // the peer, and waits until it is loaded and has shaken hands with it.
    bool Start(bool fImportKey = true)
    {
        ProgramRun run;
        run.fServer = true;
        run.strConnect = peer.PeerAddress();
        run.vArgs = {"-loadblock=" + LoadChainPath()};
        if (!x.Start(QUILLMARK_QT, run))
            return false;
        win = x.WaitForWindow(TESTNET_TITLE);
        if (win.isEmpty() || !x.WaitForLog("init message: Done loading"))
            return false;
        if (!WaitFor([&] { return x.Call("getblockcount") == Value(LOAD_CHAIN_HEIGHT); }, 60, 100)) {
            ADD_FAILURE() << "the program did not import the load chain";
            return false;
        }
        if (!WaitFor(
                [&] {
                    const Value peers = x.Call("getpeerinfo");
                    if (peers.type() != array_type || peers.get_array().size() != 1)
                        return false;
                    const Value& version = find_value(peers.get_array()[0].get_obj(), "version");
                    return version.type() == int_type && version.get_int() != 0;
                },
                60, 100)) {
            ADD_FAILURE() << "the program did not shake hands with the peer";
            return false;
        }
        if (fImportKey) {
            const bool fWasTestNet = fTestNet;
            fTestNet = true;
            const std::string strSecret = CVantrelSecret(FixtureKey(0)).ToString();
            fTestNet = fWasTestNet;
            const ProgramResult imported = x.Client({"importprivkey", strSecret, "load"});
            if (imported.nExitCode != 0) {
                ADD_FAILURE() << "importprivkey: " << imported.strOut << imported.strErr;
                return false;
            }
        }
        return true;
    }

    // A visible window of this title now; empty when there is none.
    QString WindowNow(const QString& strTitle)
    {
        QString strOut;
        if (x.RunTool("xdotool", QStringList() << "search" << "--onlyvisible" << "--name" << "^" + strTitle + "$",
                      &strOut) != 0)
            return QString();
        const QStringList ids = strOut.split('\n', Qt::SkipEmptyParts);
        return ids.isEmpty() ? QString() : ids.first().trimmed();
    }

    // Waits until the window is gone.
    bool WaitGone(const QString& strWindow)
    {
        return WaitFor([&] { return x.RunTool("xdotool", QStringList() << "getwindowname" << strWindow) != 0; }, 60,
                       50);
    }

    // Presses keys in the window.
    void Keys(const QString& strWindow, const QStringList& vKeys)
    {
        ASSERT_TRUE(x.Focus(strWindow));
        for (const QString& strKeys : vKeys)
            ASSERT_TRUE(x.Key(strKeys));
    }

    // Presses keys in the window, then lets it repaint and grabs it; the
    // grab is for a person, nothing reads it.
    void KeysAndGrab(const QString& strWindow, const QStringList& vKeys, const std::string& strGrab)
    {
        Keys(strWindow, vKeys);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        x.Grab(strWindow, strGrab);
    }

    // Presses the keys of a copy action in the window and waits for the
    // clipboard to change (the keys reach the program after xdotool
    // returns): the copy, empty when none came. Two copies in a row are
    // of different texts here.
    QString Copied(const QString& strWindow, const QStringList& vKeys)
    {
        const QString strBefore = x.Selection("clipboard");
        if (!x.Focus(strWindow))
            return QString();
        for (const QString& strKeys : vKeys)
            if (!x.Key(strKeys))
                return QString();
        QString str;
        if (!WaitFor(
                [&] {
                    str = x.Selection("clipboard");
                    return !str.isEmpty() && str != strBefore;
                },
                30, 50))
            return QString();
        return str;
    }

    // The transactions the wallet model was told of as new so far.
    size_t NewTransactions() const
    {
        const std::string strLog = ReadWholeFile(x.LogPath());
        size_t n = 0;
        for (size_t nPos = 0; (nPos = strLog.find("NotifyTransactionChanged ", nPos)) != std::string::npos; ++nPos) {
            // A line still being written is not counted yet.
            const size_t nEnd = strLog.find('\n', nPos);
            if (nEnd == std::string::npos)
                break;
            if (strLog.compare(nEnd - 9, 9, " status=0") == 0)
                ++n;
        }
        return n;
    }

    // Waits until the wallet holds a new transaction beyond nBefore,
    // answering the fee question with Yes (its default button) whenever
    // the payment asks it. The question holds the wallet's locks, so
    // nothing here waits on RPC.
    bool PayFeeIfAsked(size_t nBefore)
    {
        return WaitFor(
            [&] {
                if (NewTransactions() > nBefore)
                    return true;
                const QString fee = WindowNow("Confirm transaction fee");
                if (!fee.isEmpty()) {
                    x.Grab(fee, "fee_question");
                    x.Focus(fee);
                    x.Key("Return");
                    WaitGone(fee);
                }
                return false;
            },
            60, 100);
    }

    // Sends what the page holds: Send, Yes to the question, the fee paid
    // when asked. The program's "send" entry for the address; empty when
    // none came.
    Object SendTo(const std::string& strAddress)
    {
        Keys(win, {"alt+e"});
        const QString question = x.WaitForWindow("Confirm send coins");
        if (question.isEmpty())
            return Object();
        x.Grab(question, "question");
        const size_t nBefore = NewTransactions();
        Keys(question, {"alt+y"});
        if (!PayFeeIfAsked(nBefore))
            return Object();
        return Listed(x.Call("listtransactions"), "send", strAddress);
    }

    // A transaction of the program's memory pool as "decoderawtransaction"
    // shows it.
    Value Decoded(const std::string& strTxid)
    {
        const Value hex = x.Call("getrawtransaction", "[\"" + strTxid + "\"]");
        if (hex.type() != str_type)
            return Value();
        return x.Call("decoderawtransaction", "[\"" + hex.get_str() + "\"]");
    }

    TestNodeProcess peer{"peer"};
    XvfbDriver x;
    QString win;
};

class E2ESendXvfb : public E2ESendBase
{
};

TEST_F(E2ESendXvfb, ALabelledPaymentReachesThePeerTheHistoryAndTheBook)
{
    ASSERT_TRUE(Start());
    const Value balance = x.Call("getbalance");
    ASSERT_EQ(balance.type(), real_type);
    const std::string strAddress = peer.Call("getnewaddress").get_str();
    const std::string strLabel = "Coffee <x>";

    KeysAndGrab(win, {"alt+2"}, "page_empty");
    Keys(win, {"alt+t"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    Keys(win, {"alt+l"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strLabel)));
    Keys(win, {"alt+m"});
    ASSERT_TRUE(x.Type("1"));
    KeysAndGrab(win, {}, "page_one_row");

    const Object sent = SendTo(strAddress);
    ASSERT_FALSE(sent.empty());
    const std::string strTxid = find_value(sent, "txid").get_str();
    EXPECT_EQ(find_value(sent, "amount").get_real(), -1.0);
    const Value& fee = find_value(sent, "fee");
    ASSERT_EQ(fee.type(), real_type) << write(Value(sent));
    EXPECT_LE(fee.get_real(), 0.0);
    EXPECT_NEAR(x.Call("getbalance").get_real(), balance.get_real() - 1.0 + fee.get_real(), 1e-9);

    Object received;
    EXPECT_TRUE(WaitFor(
        [&] {
            received = Listed(peer.Call("listtransactions"), "receive", strAddress);
            return !received.empty();
        },
        60, 100))
        << "the peer lists no receive";
    EXPECT_EQ(find_value(received, "txid"), Value(strTxid));
    EXPECT_EQ(find_value(received, "amount").get_real(), 1.0);

    // The book holds the label the row gave.
    EXPECT_EQ(x.Call("getaccount", "[\"" + strAddress + "\"]"), Value(strLabel));
    x.Grab(win, "page_after_payment");

    // The history: the page opens on its date filter; the type filter,
    // then the search, which keeps the row of that label alone; the
    // amount filter, then the table.
    Keys(win, {"alt+4", "Tab", "Tab"});
    ASSERT_TRUE(x.Type("Coffee"));
    Keys(win, {"Tab", "Tab", "space"});
    x.Grab(win, "history");
    // The row's menu: "Copy address", "Copy label", "Copy amount", "Copy
    // transaction ID".
    // A row's id is the transaction's and the output's index.
    EXPECT_EQ(Copied(win, {"Menu", "Down", "Down", "Down", "Down", "Return"}).left(65).toStdString(), strTxid + "-");
    EXPECT_EQ(Copied(win, {"Menu", "Down", "Down", "Return"}).toStdString(), strLabel);
    EXPECT_EQ(x.StopByRpc(), 0);
}

// The payment URI of a second start goes to the running program, whose
// page already holds a row: a second row, paid with the first.
TEST_F(E2ESendXvfb, APaymentURIOfASecondStartBecomesASecondRow)
{
    ASSERT_TRUE(Start());
    const std::string strOwn = x.Call("getnewaddress").get_str();
    const std::string strAddress = peer.Call("getnewaddress").get_str();
    Keys(win, {"alt+2", "alt+t"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strOwn)));
    Keys(win, {"alt+m"});
    ASSERT_TRUE(x.Type("0.5"));
    {
        // The same case directory: the same data directory and socket.
        XvfbDriver second;
        ASSERT_TRUE(second.Up());
        ProgramRun run;
        run.vArgs = {"quillmark:" + strAddress + "?amount=2&label=Shop"};
        ASSERT_TRUE(second.Start(QUILLMARK_QT, run));
        EXPECT_EQ(second.WaitForEnd(), 0);
    }
    ASSERT_TRUE(x.WaitForLog("URI received: quillmark:" + strAddress));
    KeysAndGrab(win, {}, "page_two_rows");
    // The new row has the focus in its address; its label is after the
    // address book, paste and remove buttons, its amount next.
    EXPECT_EQ(Copied(win, {"ctrl+a", "ctrl+c"}).toStdString(), strAddress);
    EXPECT_EQ(Copied(win, {"Tab", "Tab", "Tab", "Tab", "ctrl+a", "ctrl+c"}), "Shop");
    EXPECT_EQ(Copied(win, {"Tab", "ctrl+a", "ctrl+c"}), "2.00000000");

    const Object sent = SendTo(strAddress);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(find_value(sent, "amount").get_real(), -2.0);
    EXPECT_EQ(x.Call("getaccount", "[\"" + strAddress + "\"]"), Value("Shop"));
    EXPECT_TRUE(WaitFor([&] { return !Listed(peer.Call("listtransactions"), "receive", strAddress).empty(); }, 60,
                        100));
    EXPECT_EQ(x.StopByRpc(), 0);
}

class E2ESendEncryptedXvfb : public E2ESendBase
{
};

TEST_F(E2ESendEncryptedXvfb, OnlyTheRightPassPhraseSendsAndTheWalletLocksAgain)
{
    ASSERT_TRUE(Start());
    const ProgramResult encrypted = x.Client({"encryptwallet", "correct horse battery"});
    ASSERT_EQ(encrypted.nExitCode, 0) << encrypted.strOut << encrypted.strErr;
    ASSERT_EQ(x.WaitForEnd(), 0);
    ASSERT_TRUE(Start(false));
    const auto Locked = [&] {
        const Value info = x.Call("getinfo");
        return info.type() == obj_type && find_value(info.get_obj(), "unlocked_until") == Value(0);
    };
    ASSERT_TRUE(Locked());
    const std::string strAddress = peer.Call("getnewaddress").get_str();
    const auto Sent = [&] { return !Listed(x.Call("listtransactions"), "send", strAddress).empty(); };

    Keys(win, {"alt+2", "alt+t"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    Keys(win, {"alt+m"});
    ASSERT_TRUE(x.Type("1"));

    // Cancelled: nothing is sent and the row stays for the next try.
    Keys(win, {"alt+e"});
    QString question = x.WaitForWindow("Confirm send coins");
    ASSERT_FALSE(question.isEmpty());
    Keys(question, {"alt+y"});
    QString unlock = x.WaitForWindow("Unlock wallet");
    ASSERT_FALSE(unlock.isEmpty());
    x.Grab(unlock, "unlock");
    Keys(unlock, {"Escape"});
    ASSERT_TRUE(WaitGone(unlock));
    EXPECT_FALSE(Sent());
    EXPECT_TRUE(Locked());

    Keys(win, {"alt+e"});
    question = x.WaitForWindow("Confirm send coins");
    ASSERT_FALSE(question.isEmpty());
    Keys(question, {"alt+y"});
    unlock = x.WaitForWindow("Unlock wallet");
    ASSERT_FALSE(unlock.isEmpty());
    ASSERT_TRUE(x.Focus(unlock));
    ASSERT_TRUE(x.Type("wrong horse battery"));
    Keys(unlock, {"Return"});
    const QString failed = x.WaitForWindow("Wallet unlock failed");
    ASSERT_FALSE(failed.isEmpty());
    x.Grab(failed, "unlock_failed");
    Keys(failed, {"Return"});
    ASSERT_TRUE(WaitGone(failed));
    EXPECT_FALSE(Sent());
    EXPECT_TRUE(Locked());

    Keys(unlock, {"ctrl+a"});
    ASSERT_TRUE(x.Type("correct horse battery"));
    const size_t nBefore = NewTransactions();
    Keys(unlock, {"Return"});
    ASSERT_TRUE(PayFeeIfAsked(nBefore));
    EXPECT_TRUE(Sent());
    // Locked again once the payment is over.
    EXPECT_TRUE(WaitFor(Locked, 60, 100));
    EXPECT_TRUE(WaitFor([&] { return !Listed(peer.Call("listtransactions"), "receive", strAddress).empty(); }, 60,
                        100));
    EXPECT_EQ(x.StopByRpc(), 0);
}

class E2ESendCoinControlXvfb : public E2ESendBase
{
};

// The wallet's outputs of the load chain are all alike (one transaction,
// equal values): a payment to itself gives it one output that the list
// shows first and whose index its transaction tells.
TEST_F(E2ESendCoinControlXvfb, OneChosenOutputPaysAndTheChangeGoesToTheCustomAddress)
{
    // The options dialog is not used here: the option is in the store
    // before the start.
    WriteStore("bImportFinished=true\nfCoinControlFeatures=true\n");
    ASSERT_TRUE(Start());
    const std::string strOwn = x.Call("getnewaddress", "[\"own\"]").get_str();
    const Value own = x.Call("sendtoaddress", "[\"" + strOwn + "\",0.2]");
    ASSERT_EQ(own.type(), str_type);
    const std::string strOwnTxid = own.get_str();
    const Value ownTx = Decoded(strOwnTxid);
    ASSERT_EQ(ownTx.type(), obj_type);
    int nOwnOutput = -1;
    for (const Value& out : find_value(ownTx.get_obj(), "vout").get_array())
        if (PaidAddress(out) == strOwn)
            nOwnOutput = find_value(out.get_obj(), "n").get_int();
    ASSERT_GE(nOwnOutput, 0);

    const std::string strChange = x.Call("getnewaddress", "[\"change\"]").get_str();
    const std::string strAddress = peer.Call("getnewaddress").get_str();

    KeysAndGrab(win, {"alt+2"}, "page_coin_control");
    Keys(win, {"alt+t"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    Keys(win, {"alt+m"});
    ASSERT_TRUE(x.Type("0.1"));
    // From the amount: add, send, then the section's "Inputs...".
    Keys(win, {"alt+m", "Tab", "Tab", "Tab", "space"});
    const QString dialog = x.WaitForWindow("Coin Control");
    ASSERT_FALSE(dialog.isEmpty());
    KeysAndGrab(dialog, {}, "dialog_tree");
    // The focus starts on "(un)select all"; the next is the checked mode.
    KeysAndGrab(dialog, {"Tab", "Right"}, "dialog_list");
    // The tree, its first row (the largest output), ticked.
    Keys(dialog, {"Tab", "Home", "space"});
    // Its menu: "Copy address", "Copy label", "Copy amount", "Copy
    // transaction ID".
    EXPECT_EQ(Copied(dialog, {"Menu", "Down", "Down", "Down", "Down", "Return"}).toStdString(), strOwnTxid);
    EXPECT_EQ(Copied(dialog, {"Menu", "Down", "Down", "Down", "Return"}).toStdString(), "0.20");
    EXPECT_EQ(Copied(dialog, {"Menu", "Down", "Return"}).toStdString(), strOwn);
    KeysAndGrab(dialog, {}, "dialog_chosen");
    Keys(dialog, {"Escape"});
    ASSERT_TRUE(WaitGone(dialog));

    // Back from the address: the unit, the clear button, the scroll area,
    // the check box; then the line edit it enables.
    Keys(win, {"alt+t", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space", "Tab"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strChange)));
    KeysAndGrab(win, {}, "page_figures");

    const Object sent = SendTo(strAddress);
    ASSERT_FALSE(sent.empty());
    const std::string strTxid = find_value(sent, "txid").get_str();

    const Value tx = x.Call("gettransaction", "[\"" + strTxid + "\"]");
    ASSERT_EQ(tx.type(), obj_type);
    const double dFee = find_value(tx.get_obj(), "fee").get_real();
    EXPECT_LT(dFee, 0.0);
    const Value decoded = Decoded(strTxid);
    ASSERT_EQ(decoded.type(), obj_type);
    const Array& vin = find_value(decoded.get_obj(), "vin").get_array();
    ASSERT_EQ(vin.size(), 1u);
    EXPECT_EQ(find_value(vin[0].get_obj(), "txid"), Value(strOwnTxid));
    EXPECT_EQ(find_value(vin[0].get_obj(), "vout"), Value(nOwnOutput));
    const Array& vout = find_value(decoded.get_obj(), "vout").get_array();
    ASSERT_EQ(vout.size(), 2u);
    std::map<std::string, double> paid;
    for (const Value& out : vout)
        paid[PaidAddress(out)] += find_value(out.get_obj(), "value").get_real();
    EXPECT_NEAR(paid[strAddress], 0.1, 1e-9);
    EXPECT_NEAR(paid[strChange], 0.2 - 0.1 + dFee, 1e-9);
    x.Grab(win, "page_after_payment");
    EXPECT_EQ(x.StopByRpc(), 0);
}

} // namespace
