// The overview, the history with its details dialog and the address book of
// the running program, worked with keys and a few clicks on a display of its
// own: a payment from a headless peer to the receive page's address, and a
// sending entry written through the editor that the node's commands then
// name.
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariant>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

const QString QUILLMARK_QT = QM_QUILLMARK_QT;
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

// What the client printed, read as JSON; null when the call failed. The
// client prints a string result bare: that string.
Value ClientResult(const XvfbDriver& x, const std::vector<std::string>& vWords)
{
    const ProgramResult result = x.Client(vWords);
    if (result.nExitCode != 0)
        return Value();
    Value value;
    if (read_string(result.strOut, value))
        return value;
    return Value(result.strOut.substr(0, result.strOut.find('\n')));
}

// Presses each key (xdotool's names) in the window that has the keyboard.
void Keys(XvfbDriver& x, const QStringList& vKeys)
{
    for (const QString& strKey : vKeys)
        ASSERT_TRUE(x.Key(strKey)) << strKey.toStdString();
}

// Runs a copy action (keys, a click) again until the clipboard holds text
// that accept takes, for half a minute at the most: the page may still be
// catching up with the wallet. The clipboard's last text.
QString CopyUntil(XvfbDriver& x, const std::function<void()>& copy, const std::function<bool(const QString&)>& accept)
{
    QString strNow;
    for (int nTry = 0; nTry < 30; ++nTry) {
        copy();
        const bool fTaken = WaitFor(
            [&] {
                strNow = x.Selection("clipboard");
                return accept(strNow);
            },
            1, 50);
        if (fTaken)
            break;
    }
    return strNow;
}

// The same for keys, until the clipboard holds strWanted.
QString CopyUntil(XvfbDriver& x, const QStringList& vKeys, const QString& strWanted)
{
    return CopyUntil(
        x, [&] { Keys(x, vKeys); }, [&](const QString& str) { return str == strWanted; });
}

// Lets the window repaint before a grab; nothing asserts on a grab.
void GrabAfterRepaint(XvfbDriver& x, const QString& win, const std::string& strName)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    x.Grab(win, strName);
}

// The row menus open on the focused view by the "Menu" key; the first
// "Down" makes the first action active.
QStringList MenuItem(int nItem)
{
    QStringList vKeys = {"Menu"};
    for (int i = 0; i < nItem; ++i)
        vKeys << "Down";
    vKeys << "Return";
    return vKeys;
}

// Row actions of the history, as its menu lists them.
const int COPY_TXID_ITEM = 4;
const int SHOW_DETAILS_ITEM = 6;

// The focused table's first or last row, selected: ctrl moves the current
// cell alone, and "End" or "Home" then changes it within the row, which
// selects the row however the view came by its focus.
const QStringList FIRST_ROW = {"ctrl+Home", "End"};
const QStringList LAST_ROW = {"ctrl+End", "Home"};

// Points of the overview in the window as a first start sizes it
// (850x550): the middle of the top recent transaction (the right half,
// below its heading), and the amounts, the balance and one row down the
// unconfirmed one. The amounts are text selectable by a click only.
const int TOP_RECENT_X = 640;
const int TOP_RECENT_Y = 137;
const int AMOUNT_X = 150;
const int BALANCE_Y = 115;
const int AMOUNT_ROW = 29;

class E2EPagesXvfb : public ::testing::Test
{
protected:
    // The program on the display with its server on: its window once its
    // start is done, empty when it did not get there.
    static QString StartWithServer(XvfbDriver& x, ProgramRun& run)
    {
        run.fServer = true;
        if (!x.Up() || !x.Start(QUILLMARK_QT, run))
            return QString();
        const QString win = x.WaitForWindow(TESTNET_TITLE);
        return !win.isEmpty() && x.WaitForLog("init message: Done loading") ? win : QString();
    }
};

// Two payments from the peer to the address copied from the receive page:
// the overview, the history, its details and its export name the newer
// one first, by the id the peer returned.
TEST_F(E2EPagesXvfb, APaymentToTheReceivePagesAddressTopsTheOverviewAndTheHistory)
{
    TestNodeProcess peer("peer");
    ASSERT_TRUE(StartPayingNode(peer));

    XvfbDriver x(true);
    ProgramRun run;
    run.strConnect = peer.PeerAddress();
    run.vArgs = {"-loadblock=" + LoadChainPath()};
    const QString win = StartWithServer(x, run);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return ClientResult(x, {"getblockcount"}) == Value(LOAD_CHAIN_HEIGHT); }, 60, 100));
    ASSERT_TRUE(WaitFor([&] { return ClientResult(x, {"getconnectioncount"}) == Value(1); }, 60, 100));

    // The receive page's one row, the wallet's default address.
    ASSERT_TRUE(x.Focus(win));
    Keys(x, {"alt+3"});
    Keys(x, FIRST_ROW);
    const QString strAddress =
        CopyUntil(
            x, [&] { Keys(x, MenuItem(1)); }, [](const QString& str) { return !str.isEmpty(); });
    GrabAfterRepaint(x, win, "address_receive");
    const Value valid = ClientResult(x, {"validateaddress", strAddress.toStdString()});
    ASSERT_EQ(valid.type(), obj_type) << strAddress.toStdString();
    ASSERT_EQ(find_value(valid.get_obj(), "ismine"), Value(true)) << strAddress.toStdString();

    // An earlier payment of 0.5 QMR, then the one of 1 QMR a second later
    // at least: the program's receive times order the two rows.
    const auto pay = [&](const char* pszAmount) {
        const ProgramResult sent = peer.Client({"sendtoaddress", strAddress.toStdString(), pszAmount});
        EXPECT_EQ(sent.nExitCode, 0) << sent.strErr;
        const std::string strPaid = Printed(sent);
        EXPECT_TRUE(x.WaitForLog("NotifyTransactionChanged " + strPaid + " status=0"));
        return QString::fromStdString(strPaid);
    };
    // The wallet's time of a transaction, as its rows show it.
    const auto received = [&](const QString& strHash) {
        const Value tx = ClientResult(x, {"gettransaction", strHash.toStdString()});
        return tx.type() == obj_type ? find_value(tx.get_obj(), "time").get_int64() : int64_t(0);
    };
    const QString strEarlier = pay("0.5");
    ASSERT_EQ(strEarlier.size(), 64);
    const int64_t nEarlier = received(strEarlier);
    ASSERT_TRUE(WaitFor([&] { return int64_t(std::time(nullptr)) > nEarlier; }, 10, 50));
    const QString strTxid = pay("1");
    ASSERT_EQ(strTxid.size(), 64);

    // The history's id of a record: the transaction's and the record's
    // place among its records, here the one received output.
    const QString strId = strTxid + "-000";
    const QString strEarlierId = strEarlier + "-000";

    // The overview: the list's top row, read from the one field there
    // that takes the keyboard (focus puts it on the first row), then the
    // amounts, which take a click. The row's grey brackets are the
    // delegate's, tested offscreen.
    ASSERT_TRUE(x.Focus(win));
    Keys(x, {"alt+1"});
    GrabAfterRepaint(x, win, "overview");
    const QString strTopRow = "(" + strAddress + ")";
    EXPECT_EQ(CopyUntil(x, {"Tab", "ctrl+Home", "ctrl+c"}, strTopRow), strTopRow);
    const struct {
        const char* pszCaption;
        int y;
        const char* pszShown;
    } amounts[] = {{"Balance:", BALANCE_Y, "0.00 QMR"}, {"Unconfirmed:", BALANCE_Y + AMOUNT_ROW, "1.50 QMR"}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.pszCaption);
        const QString strShown = CopyUntil(
            x,
            [&] {
                x.Click(win, AMOUNT_X, a.y);
                Keys(x, {"ctrl+a", "ctrl+c"});
            },
            [&](const QString& str) { return str == a.pszShown; });
        EXPECT_EQ(strShown, a.pszShown);
    }

    // Its top row, clicked: the history opens with that row current.
    ASSERT_TRUE(x.Click(win, TOP_RECENT_X, TOP_RECENT_Y));
    EXPECT_EQ(CopyUntil(x, MenuItem(COPY_TXID_ITEM), strId), strId);

    // The range row, from the date filter four fields before the table.
    Keys(x, {"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "End"});
    GrabAfterRepaint(x, win, "history_range");
    // Through the end of today: the payment stays shown.
    Keys(x, {"Tab", "Tab", "Tab", "Tab"});
    Keys(x, FIRST_ROW);
    Keys(x, MenuItem(SHOW_DETAILS_ITEM));
    const QString details = x.WaitForWindow("Transaction details");
    ASSERT_FALSE(details.isEmpty());
    GrabAfterRepaint(x, details, "details");
    ASSERT_TRUE(x.Focus(details));
    const QString strDetails = CopyUntil(
        x, [&] { Keys(x, {"ctrl+a", "ctrl+c"}); },
        [&](const QString& str) { return str != strId && str.contains(strTxid); });
    EXPECT_TRUE(strDetails.contains(strTxid)) << strDetails.toStdString();
    EXPECT_FALSE(strDetails.contains(strEarlier)) << strDetails.toStdString();
    Keys(x, {"Escape"});
    ASSERT_TRUE(WaitFor([&] { return x.RunTool("xdotool", {"getwindowname", details}) != 0; }, 30, 50));

    // The history's rows: the earlier payment last, this one first.
    ASSERT_TRUE(x.Focus(win));
    Keys(x, LAST_ROW);
    EXPECT_EQ(CopyUntil(x, MenuItem(COPY_TXID_ITEM), strEarlierId), strEarlierId);
    Keys(x, FIRST_ROW);
    EXPECT_EQ(CopyUntil(x, MenuItem(COPY_TXID_ITEM), strId), strId);

    // The export through the real save dialog: the shown rows in their
    // order, as the program's wallet knows them.
    const std::string strCsv = CaseDir() + "/history.csv";
    Keys(x, {"alt+e"});
    const QString save = x.WaitForWindow("Export Transaction Data");
    ASSERT_FALSE(save.isEmpty());
    ASSERT_TRUE(x.Focus(save));
    ASSERT_TRUE(x.Type(QString::fromStdString(strCsv)));
    GrabAfterRepaint(x, save, "export_dialog");
    Keys(x, {"Return"});
    ASSERT_TRUE(WaitFor([&] { return FileBytes(strCsv).endsWith("\n") && FileBytes(strCsv).count('\n') == 3; }, 30, 50))
        << FileBytes(strCsv).toStdString();
    const auto date = [&](const QString& strHash) {
        return QVariant(QDateTime::fromTime_t(uint(received(strHash)))).toString().toUtf8();
    };
    EXPECT_EQ(FileBytes(strCsv), "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount\",\"ID\"\n"
                                 "\"false\",\"" + date(strTxid) + "\",\"Received with\",\"\",\"" + strAddress.toUtf8() +
                                     "\",\"1.00\",\"" + strId.toUtf8() + "\"\n"
                                     "\"false\",\"" + date(strEarlier) + "\",\"Received with\",\"\",\"" +
                                     strAddress.toUtf8() + "\",\"0.50\",\"" + strEarlierId.toUtf8() + "\"\n");
    EXPECT_EQ(x.StopByRpc(), 0);
}

// An address outside the wallet, typed into the new sending entry's
// editor with a label: the node's "getaccount" answers that label, and
// still does once the program started again on the same wallet.
TEST_F(E2EPagesXvfb, TheEditorsNewSendingEntryIsWhatGetaccountAnswersAlsoAfterARestart)
{
    fTestNet = true;
    const std::string strAddress = CVantrelAddress(FixtureKey(1).GetPubKey().GetID()).ToString();
    fTestNet = false;
    const std::string strLabel = "Grocer on the corner";

    XvfbDriver x(true);
    ProgramRun run;
    const QString win = StartWithServer(x, run);
    ASSERT_FALSE(win.isEmpty());

    ASSERT_TRUE(x.Focus(win));
    Keys(x, {"alt+5", "alt+n"});
    const QString editor = x.WaitForWindow("New sending address");
    ASSERT_FALSE(editor.isEmpty());
    ASSERT_TRUE(x.Focus(editor));
    ASSERT_TRUE(x.Type(QString::fromStdString(strLabel)));
    Keys(x, {"Tab"});
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    GrabAfterRepaint(x, editor, "editor");
    Keys(x, {"Return"});
    ASSERT_TRUE(WaitFor([&] { return x.RunTool("xdotool", {"getwindowname", editor}) != 0; }, 30, 50));
    GrabAfterRepaint(x, win, "address_send");
    // The new row comes selected: its "Copy Address" gives what was typed.
    ASSERT_TRUE(x.Focus(win));
    EXPECT_EQ(CopyUntil(x, MenuItem(1), QString::fromStdString(strAddress)), QString::fromStdString(strAddress));

    const struct {
        const char* pszName;
        bool fRestart;
    } runs[] = {{"first run", false}, {"after a restart", true}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.pszName);
        if (r.fRestart) {
            ASSERT_EQ(x.StopByRpc(), 0);
            ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
            ASSERT_FALSE(x.WaitForWindow(TESTNET_TITLE).isEmpty());
        }
        ProgramResult account;
        // The server of a restarted program answers once its start is done.
        EXPECT_TRUE(WaitFor(
            [&] {
                account = x.Client({"getaccount", strAddress});
                return account.nExitCode == 0;
            },
            60, 200))
            << account.strErr;
        EXPECT_EQ(account.strOut, strLabel + "\n");
    }
    EXPECT_EQ(x.StopByRpc(), 0);
}

} // namespace
