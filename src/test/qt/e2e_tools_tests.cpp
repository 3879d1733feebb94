// The desktop program's tools against its running node: the signing dialog
// and the command-line client check each other's signatures, the options
// dialog's proxy survives a restart, and the debug window describes the
// node and its console runs commands, "stop" among them.
#include "crypto/key.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace json_spirit;

namespace {

const QString QUILLMARK_QT = QM_QUILLMARK_QT;
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";
const QString SIGN_TITLE = "Signatures - Sign / Verify a Message";
const QString OPTIONS_TITLE = "Options";
const QString DEBUG_TITLE = "Quillmark - Debug window";

using Items = std::vector<XvfbDriver::AccessibleItem>;

std::string Described(const Items& vItems)
{
    std::ostringstream s;
    for (const XvfbDriver::AccessibleItem& item : vItems)
        s << std::string(2 * item.nDepth, ' ') << item.strRole.toStdString() << " \"" << item.strName.toStdString()
          << "\"" << (item.fShowing ? " showing" : "") << (item.fEnabled ? " enabled" : "")
          << (item.fChecked ? " checked" : "") << (item.fFocused ? " focused" : "") << "\n";
    return s.str();
}

// The first item on screen that matches; null when none.
const XvfbDriver::AccessibleItem* Shown(const Items& vItems,
                                        const std::function<bool(const XvfbDriver::AccessibleItem&)>& match)
{
    for (const XvfbDriver::AccessibleItem& item : vItems)
        if (item.fShowing && match(item))
            return &item;
    return nullptr;
}

const XvfbDriver::AccessibleItem* ShownNamed(const Items& vItems, const QString& strRole, const QString& strName)
{
    return Shown(vItems, [&](const XvfbDriver::AccessibleItem& item) {
        return item.strRole == strRole && item.strName == strName;
    });
}

// The item on screen that follows the label strLabel: a value beside its
// caption.
const XvfbDriver::AccessibleItem* ShownAfterLabel(const Items& vItems, const QString& strLabel)
{
    for (size_t i = 0; i + 1 < vItems.size(); ++i)
        if (vItems[i].fShowing && vItems[i].strRole == "label" && vItems[i].strName == strLabel)
            for (size_t j = i + 1; j < vItems.size(); ++j)
                if (vItems[j].fShowing)
                    return &vItems[j];
    return nullptr;
}

// Waits until the window titled strTitle shows what cond asks for: its
// items then, the last ones read (described in the failure) otherwise.
Items WaitForItems(XvfbDriver& x, const QString& strTitle, const std::function<bool(const Items&)>& cond,
                   const std::string& strWhat)
{
    Items vItems, vLastRead;
    if (WaitFor(
            [&] {
                vItems = x.AccessibleItems(strTitle);
                if (!vItems.empty())
                    vLastRead = vItems;
                return cond(vItems);
            },
            60, 100))
        return vItems;
    ADD_FAILURE() << "\"" << strTitle.toStdString() << "\" never showed " << strWhat << ":\n" << Described(vLastRead);
    return Items();
}

// Waits until the focus sits on an item of the role and name; false
// (described) when it does not within the bound.
bool WaitForFocus(XvfbDriver& x, const QString& strTitle, const QString& strRole, const QString& strName)
{
    return !WaitForItems(
                x, strTitle,
                [&](const Items& v) {
                    return Shown(v, [&](const XvfbDriver::AccessibleItem& item) {
                        return item.fFocused && item.strRole == strRole && item.strName == strName;
                    });
                },
                "the focus on " + strRole.toStdString() + " \"" + strName.toStdString() + "\"")
                .empty();
}

int Count(const std::string& str, const std::string& strPart)
{
    int n = 0;
    for (size_t pos = str.find(strPart); pos != std::string::npos; pos = str.find(strPart, pos + 1))
        ++n;
    return n;
}

// Presses the keys named one after another, separated by blanks.
bool Keys(XvfbDriver& x, const QString& strKeys)
{
    for (const QString& strKey : strKeys.split(' ', Qt::SkipEmptyParts))
        if (!x.Key(strKey))
            return false;
    return true;
}

// Waits until the focus sits on the nNth item on screen of the role (from
// 0, in the window's order).
bool WaitForFocusOn(XvfbDriver& x, const QString& strTitle, const QString& strRole, int nNth)
{
    return !WaitForItems(
                x, strTitle,
                [&](const Items& v) {
                    int n = 0;
                    for (const XvfbDriver::AccessibleItem& item : v)
                        if (item.fShowing && item.strRole == strRole) {
                            if (item.fFocused)
                                return n == nNth;
                            ++n;
                        }
                    return false;
                },
                "the focus on " + strRole.toStdString() + " " + std::to_string(nNth))
                .empty();
}

// The role and position among the items of that role on screen of the
// item that has the focus; nNth -1 when none has.
std::pair<QString, int> Focused(const Items& vItems)
{
    std::map<QString, int> mapCount;
    for (const XvfbDriver::AccessibleItem& item : vItems)
        if (item.fShowing) {
            if (item.fFocused && item.strRole != "page tab list" && item.strRole != "filler")
                return {item.strRole, mapCount[item.strRole]};
            ++mapCount[item.strRole];
        }
    return {QString(), -1};
}

// Presses strKey until the focus sits on the nNth item on screen of the
// role, each press once the focus left where it was; at most twenty.
bool MoveFocusTo(XvfbDriver& x, const QString& strTitle, const QString& strRole, int nNth, const QString& strKey)
{
    std::pair<QString, int> now = Focused(x.AccessibleItems(strTitle));
    for (int i = 0; i < 20; ++i) {
        if (now == std::make_pair(strRole, nNth))
            return true;
        if (!x.Key(strKey))
            return false;
        const std::pair<QString, int> before = now;
        Items vItems;
        if (!WaitFor(
                [&] {
                    vItems = x.AccessibleItems(strTitle);
                    now = Focused(vItems);
                    return now != before;
                },
                60, 50)) {
            ADD_FAILURE() << strKey.toStdString() << " did not move the focus:\n" << Described(vItems);
            return false;
        }
    }
    ADD_FAILURE() << "the focus never reached " << strRole.toStdString() << " " << nNth;
    return false;
}

// As MoveFocusTo, to the item on screen of the role and name.
bool MoveFocusToNamed(XvfbDriver& x, const QString& strTitle, const QString& strRole, const QString& strName,
                      const QString& strKey)
{
    int nNth = -1;
    int n = 0;
    for (const XvfbDriver::AccessibleItem& item : x.AccessibleItems(strTitle))
        if (item.fShowing && item.strRole == strRole) {
            if (item.strName == strName)
                nNth = n;
            ++n;
        }
    if (nNth < 0) {
        ADD_FAILURE() << "no " << strRole.toStdString() << " \"" << strName.toStdString() << "\" on screen";
        return false;
    }
    return MoveFocusTo(x, strTitle, strRole, nNth, strKey);
}

Items WaitForShownLabel(XvfbDriver& x, const QString& strTitle, const QString& strText)
{
    return WaitForItems(
        x, strTitle, [&](const Items& v) { return ShownNamed(v, "label", strText) != nullptr; },
        "the label \"" + strText.toStdString() + "\"");
}

class E2EToolsXvfb : public ::testing::Test
{
protected:
    // Addresses and secrets as the program on the test network reads them.
    void SetUp() override { fTestNet = true; }
    void TearDown() override { fTestNet = false; }

    static std::string StorePath() { return CaseDir() + "/home/.config/Quillmark/Quillmark-Qt-testnet.conf"; }

    // Lets a window repaint before a grab; nothing asserts on the picture.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    // The program with its server, on the load fixture: its main window,
    // once the fixture's blocks are in; empty when it did not get there.
    static QString StartOnTheLoadChain(XvfbDriver& x)
    {
        ProgramRun run;
        run.fServer = true;
        run.vArgs = {"-loadblock=" + LoadChainPath()};
        if (!x.Start(QUILLMARK_QT, run))
            return QString();
        const QString win = x.WaitForWindow(TESTNET_TITLE);
        if (win.isEmpty() || !x.WaitForLog("init message: Done loading"))
            return QString();
        if (!WaitFor([&] { return x.Client({"getblockcount"}).strOut == std::to_string(LOAD_CHAIN_HEIGHT) + "\n"; },
                     60, 100)) {
            ADD_FAILURE() << "the load chain did not come in";
            return QString();
        }
        return win;
    }
};

TEST_F(E2EToolsXvfb, AMessageSignedInTheDialogVerifiesWithTheClientAndOneSignedByTheClientInTheDialog)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ASSERT_TRUE(x.StartAccessibility());
    const QString win = StartOnTheLoadChain(x);
    ASSERT_FALSE(win.isEmpty());
    const ProgramResult imported = x.Client({"importprivkey", CVantrelSecret(FixtureKey(0)).ToString(), "fixture"});
    ASSERT_EQ(imported.nExitCode, 0) << imported.strErr;
    const std::string strAddress = CVantrelAddress(FixtureKey(0).GetPubKey().GetID()).ToString();

    // File, "Sign &message...": the dialog opens on its sign tab, the focus
    // on the tab bar.
    ASSERT_TRUE(x.Focus(win));
    ASSERT_TRUE(x.Key("alt+f"));
    ASSERT_TRUE(x.Key("m"));
    const QString dlg = x.WaitForWindow(SIGN_TITLE);
    ASSERT_FALSE(dlg.isEmpty());
    ASSERT_TRUE(x.Focus(dlg));
    ASSERT_TRUE(WaitForFocus(x, SIGN_TITLE, "page tab", "Sign Message"));
    // The address field, then past the two buttons into the message.
    ASSERT_TRUE(x.Key("Tab"));
    ASSERT_TRUE(WaitForFocusOn(x, SIGN_TITLE, "text", 0));
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    ASSERT_TRUE(Keys(x, "Tab Tab Tab"));
    ASSERT_TRUE(WaitForFocusOn(x, SIGN_TITLE, "text", 1));
    const std::string strSigned = "Signed in the dialog, checked by the client.";
    ASSERT_TRUE(x.Type(QString::fromStdString(strSigned)));
    // "Sign &Message"; the focus stays in the message.
    ASSERT_TRUE(x.Key("alt+m"));
    ASSERT_FALSE(WaitForShownLabel(x, SIGN_TITLE, "Message signed.").empty());
    Settle();
    x.Grab(dlg, "sign_tab_signed");
    // The copy button.
    ASSERT_TRUE(MoveFocusTo(x, SIGN_TITLE, "push button", 2, "shift+Tab"));
    ASSERT_TRUE(x.Key("space"));
    QString strSignature;
    EXPECT_TRUE(WaitFor(
        [&] {
            strSignature = x.Selection("clipboard").trimmed();
            return strSignature.size() == 88;
        },
        60, 100))
        << strSignature.toStdString();
    const ProgramResult checked = x.Client({"verifymessage", strAddress, strSignature.toStdString(), strSigned});
    EXPECT_EQ(checked.nExitCode, 0) << checked.strErr;
    EXPECT_EQ(checked.strOut, "true\n");
    // A blank more is another message.
    const ProgramResult other = x.Client({"verifymessage", strAddress, strSignature.toStdString(), strSigned + " "});
    EXPECT_EQ(other.strOut, "false\n");

    // The reverse: the client signs, the verify tab checks.
    const std::string strByClient = "Signed by the client, checked in the dialog.";
    const ProgramResult signedByClient = x.Client({"signmessage", strAddress, strByClient});
    ASSERT_EQ(signedByClient.nExitCode, 0) << signedByClient.strErr;
    const std::string strClientSignature = Printed(signedByClient);
    // "&Verify Message": the focus moves to the tab's address field.
    ASSERT_TRUE(x.Key("alt+v"));
    ASSERT_TRUE(WaitForFocusOn(x, SIGN_TITLE, "text", 0));
    ASSERT_TRUE(x.Type(QString::fromStdString(strAddress)));
    // "Verify &Message" with no signature yet: the empty one matches no
    // digest. Then the signature, and the message before it.
    ASSERT_TRUE(x.Key("alt+m"));
    ASSERT_FALSE(WaitForShownLabel(x, SIGN_TITLE,
                                   "The signature did not match the message digest. Please check the signature and try "
                                   "again.")
                     .empty());
    ASSERT_TRUE(MoveFocusTo(x, SIGN_TITLE, "text", 2, "shift+Tab"));
    ASSERT_TRUE(x.Type(QString::fromStdString(strClientSignature)));
    ASSERT_TRUE(x.Key("shift+Tab"));
    ASSERT_TRUE(WaitForFocusOn(x, SIGN_TITLE, "text", 1));
    ASSERT_TRUE(x.Type(QString::fromStdString(strByClient)));
    ASSERT_TRUE(x.Key("alt+m"));
    EXPECT_FALSE(WaitForShownLabel(x, SIGN_TITLE, "Message verified.").empty());
    Settle();
    x.Grab(dlg, "verify_tab_verified");
    // A blank more at the message's end fails.
    ASSERT_TRUE(Keys(x, "ctrl+End space alt+m"));
    EXPECT_FALSE(WaitForShownLabel(x, SIGN_TITLE, "Message verification failed.").empty());

    ASSERT_TRUE(x.Key("Escape"));
    EXPECT_EQ(x.StopByRpc(), 0);
}

// The options dialog refuses a host name on Enter and takes an address with
// its port on OK; the restarted program uses that proxy, its debug window
// describes the node, and "stop" entered in its console ends it.
TEST_F(E2EToolsXvfb, TheProxyTakenOnOkHoldsAfterARestartWhoseConsoleStopsTheProgram)
{
    XvfbDriver x(true);
    ASSERT_TRUE(x.Up());
    ASSERT_TRUE(x.StartAccessibility());
    const QString win = StartOnTheLoadChain(x);
    ASSERT_FALSE(win.isEmpty());

    // Settings, "&Options...".
    ASSERT_TRUE(x.Focus(win));
    ASSERT_TRUE(x.Key("alt+s"));
    ASSERT_TRUE(x.Key("o"));
    const QString dlg = x.WaitForWindow(OPTIONS_TITLE);
    ASSERT_FALSE(dlg.isEmpty());
    ASSERT_TRUE(x.Focus(dlg));
    // Each tab by its mnemonic, the network tab last; a widget of each
    // tells that it is on screen.
    const struct {
        const char* pszKey;
        const char* pszCheckBox;
        const char* pszGrab;
    } tabs[] = {
        {nullptr, "Start Quillmark on system login", "options_main"},
        {"alt+a", "Spend unconfirmed change  (experts only)", "options_wallet"},
        {"alt+w", "Minimize on close", "options_window"},
        {"alt+d", "Display addresses in transaction list", "options_display"},
        {"alt+n", "Connect through SOCKS proxy:", "options_network"},
    };
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.pszGrab);
        if (t.pszKey) {
            ASSERT_TRUE(x.Key(t.pszKey));
        }
        ASSERT_FALSE(WaitForItems(
                         x, OPTIONS_TITLE,
                         [&](const Items& v) { return ShownNamed(v, "check box", t.pszCheckBox) != nullptr; },
                         t.pszCheckBox)
                         .empty());
        Settle();
        x.Grab(dlg, t.pszGrab);
    }
    const std::string strStoreBefore = ReadWholeFile(StorePath());

    // The proxy's box, by the focus and never by a guess: the box of UPnP
    // is its neighbour, and ticking that one would reach for a router.
    ASSERT_TRUE(MoveFocusToNamed(x, OPTIONS_TITLE, "check box", "Connect through SOCKS proxy:", "Tab"));
    ASSERT_TRUE(x.Key("space"));
    const QString warning = x.WaitForWindow("Warning");
    ASSERT_FALSE(warning.isEmpty());
    x.Grab(warning, "options_restart_warning");
    ASSERT_TRUE(x.Focus(warning));
    ASSERT_TRUE(x.Key("Return"));
    ASSERT_FALSE(WaitForItems(
                     x, OPTIONS_TITLE,
                     [](const Items& v) {
                         const XvfbDriver::AccessibleItem* box =
                             ShownNamed(v, "check box", "Connect through SOCKS proxy:");
                         return box && box->fChecked;
                     },
                     "the proxy's box ticked")
                     .empty());
    const Items vUpnp = x.AccessibleItems(OPTIONS_TITLE);
    const XvfbDriver::AccessibleItem* upnp = ShownNamed(vUpnp, "check box", "Map port using UPnP");
    ASSERT_NE(upnp, nullptr) << Described(vUpnp);
    EXPECT_FALSE(upnp->fChecked);

    // "Proxy &IP:" names the address field. A name and Enter: refused, the
    // dialog stays and nothing is stored.
    ASSERT_TRUE(x.Key("alt+i"));
    ASSERT_TRUE(WaitForFocusOn(x, OPTIONS_TITLE, "text", 0));
    ASSERT_TRUE(x.Type("localhost"));
    ASSERT_TRUE(x.Key("Return"));
    const Items vRefused = WaitForShownLabel(x, OPTIONS_TITLE, "The supplied proxy address is invalid.");
    ASSERT_FALSE(vRefused.empty());
    const XvfbDriver::AccessibleItem* ok = ShownNamed(vRefused, "push button", "OK");
    ASSERT_NE(ok, nullptr) << Described(vRefused);
    EXPECT_FALSE(ok->fEnabled);
    Settle();
    x.Grab(dlg, "options_invalid_proxy");
    EXPECT_EQ(ReadWholeFile(StorePath()), strStoreBefore);

    // An address with its port, OK once the field was left.
    ASSERT_TRUE(Keys(x, "ctrl+a BackSpace"));
    ASSERT_TRUE(x.Type("127.0.0.1:9050"));
    ASSERT_TRUE(x.Key("Tab"));
    ASSERT_FALSE(WaitForItems(
                     x, OPTIONS_TITLE,
                     [](const Items& v) {
                         const XvfbDriver::AccessibleItem* button = ShownNamed(v, "push button", "OK");
                         return button && button->fEnabled;
                     },
                     "OK enabled")
                     .empty());
    ASSERT_TRUE(x.Key("alt+o"));
    EXPECT_TRUE(WaitFor([&] { return x.AccessibleItems(OPTIONS_TITLE).empty(); }, 60, 100)) << "the dialog stays";
    EXPECT_EQ(x.StopByRpc(), 0);
    const std::string strStore = ReadWholeFile(StorePath());
    EXPECT_NE(strStore.find("fUseProxy=true"), std::string::npos) << strStore;
    EXPECT_NE(strStore.find("addrProxy=127.0.0.1:9050"), std::string::npos) << strStore;

    // The restart uses the proxy.
    const int nShutdowns = Count(ReadWholeFile(x.LogPath()), "Shutdown : done");
    ProgramRun run;
    run.fServer = true;
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString again = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(again.isEmpty());
    ASSERT_TRUE(x.WaitForLog("init message: Done loading"));
    const ProgramResult info = x.Client({"getinfo"});
    ASSERT_EQ(info.nExitCode, 0) << info.strErr;
    Value infoValue;
    ASSERT_TRUE(read_string(info.strOut, infoValue) && infoValue.type() == obj_type) << info.strOut;
    EXPECT_EQ(find_value(infoValue.get_obj(), "proxy"), Value("127.0.0.1:9050")) << info.strOut;

    // Help, "&Debug window": the information tab.
    ASSERT_TRUE(x.Focus(again));
    ASSERT_TRUE(x.Key("alt+h"));
    ASSERT_TRUE(x.Key("Return"));
    const QString debug = x.WaitForWindow(DEBUG_TITLE);
    ASSERT_FALSE(debug.isEmpty());
    const std::string strHeight = std::to_string(LOAD_CHAIN_HEIGHT);
    const Items vInfo = WaitForItems(
        x, DEBUG_TITLE,
        [&](const Items& v) {
            const XvfbDriver::AccessibleItem* blocks = ShownAfterLabel(v, "Current number of blocks");
            return blocks && blocks->strName.toStdString() == strHeight;
        },
        "the fixture's height");
    ASSERT_FALSE(vInfo.empty());
    const struct {
        const char* pszLabel;
        std::string strValue;
    } values[] = {
        {"Client name", "Tavisol"},
        {"Client version", FormatFullVersion()},
        {"Using OpenSSL version", OpenSSL_version(OPENSSL_VERSION)},
        {"Current number of blocks", strHeight},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.pszLabel);
        const XvfbDriver::AccessibleItem* value = ShownAfterLabel(vInfo, v.pszLabel);
        ASSERT_NE(value, nullptr) << Described(vInfo);
        EXPECT_EQ(value->strName.toStdString(), v.strValue);
    }
    const XvfbDriver::AccessibleItem* testnet = ShownAfterLabel(vInfo, "On testnet");
    ASSERT_NE(testnet, nullptr) << Described(vInfo);
    EXPECT_EQ(testnet->strRole.toStdString(), "check box");
    EXPECT_TRUE(testnet->fChecked);
    Settle();
    x.Grab(debug, "debug_information");
    // Its console tab, where the input line has the focus.
    ASSERT_TRUE(x.Focus(debug));
    ASSERT_TRUE(x.Key("alt+c"));
    ASSERT_TRUE(x.Type("foo"));
    ASSERT_TRUE(x.Key("Return"));
    ASSERT_TRUE(x.Type("help"));
    ASSERT_TRUE(x.Key("Return"));
    // The transcript, through its own selection and copy.
    QString strTranscript;
    QString strHtml;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!Keys(x, "shift+Tab ctrl+a ctrl+c"))
                return false;
            strTranscript = x.Selection("clipboard");
            x.RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "text/html"}, &strHtml);
            // Back to the input line, which a key typed in the transcript
            // also reaches.
            x.Key("Tab");
            return strTranscript.contains("Method not found (code -32601)") && strTranscript.contains("getblockcount");
        },
        60, 200))
        << strTranscript.toStdString();
    Settle();
    x.Grab(debug, "debug_console");
    // The error's row is red.
    const int nError = strHtml.indexOf("Method not found");
    ASSERT_GE(nError, 0) << strHtml.toStdString();
    const int nRow = strHtml.lastIndexOf("<td", nError);
    EXPECT_TRUE(strHtml.mid(nRow, nError - nRow).contains("#ff0000")) << strHtml.toStdString();
    // The help's text is the command list.
    for (const char* pszCommand : {"getinfo", "signmessage", "stop"})
        EXPECT_TRUE(strTranscript.contains(QString("\n") + pszCommand)) << pszCommand;

    ASSERT_TRUE(x.Type("stop"));
    ASSERT_TRUE(x.Key("Return"));
    EXPECT_EQ(x.WaitForEnd(), 0);
    EXPECT_EQ(Count(ReadWholeFile(x.LogPath()), "Shutdown : done"), nShutdowns + 1);
}

} // namespace
