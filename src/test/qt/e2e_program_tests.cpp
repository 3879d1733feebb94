// The desktop program with its node running in full, on a display of its
// own: a headless node that counts it as a peer, and a payment from that
// node reaching its wallet.
#include "rpc/json.h"
#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"
#include "test/qt/xvfb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

const QString QUILLMARK_QT = QM_QUILLMARK_QT;
const QString TESTNET_TITLE = "Quillmark - Wallet [testnet]";

// Waits until the node lists one peer that connected to it and finished
// its handshake: that peer's entry, empty when none came within a minute.
Object InboundPeer(const TestNodeProcess& node)
{
    Object found;
    WaitFor(
        [&] {
            const Value peers = node.Call("getpeerinfo");
            if (peers.type() != array_type)
                return false;
            for (const Value& peer : peers.get_array()) {
                const Object& obj = peer.get_obj();
                const Value& version = find_value(obj, "version");
                if (find_value(obj, "inbound") == Value(true) && version.type() == int_type && version.get_int() != 0) {
                    found = obj;
                    return true;
                }
            }
            return false;
        },
        60, 100);
    return found;
}

class E2EProgramShutdownXvfb : public ::testing::Test
{
};

// A payment from the peer is the wallet's at once: the wallet model logs
// the new transaction, and "stop" still ends the program cleanly.
TEST_F(E2EProgramShutdownXvfb, APaymentFromTheHeadlessPeerReachesTheWalletModel)
{
    TestNodeProcess peer("peer");
    ASSERT_TRUE(StartPayingNode(peer));

    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.fServer = true;
    run.strConnect = peer.PeerAddress();
    run.vArgs = {"-loadblock=" + LoadChainPath()};
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(x.WaitForLog("init message: Done loading"));
    ASSERT_TRUE(WaitFor([&] { return x.Call("getblockcount") == Value(LOAD_CHAIN_HEIGHT); }, 60, 100));
    ASSERT_FALSE(InboundPeer(peer).empty());

    const Value address = x.Call("getnewaddress");
    ASSERT_EQ(address.type(), str_type);
    const ProgramResult sent = peer.Client({"sendtoaddress", address.get_str(), "0.1"});
    ASSERT_EQ(sent.nExitCode, 0) << sent.strErr;
    const std::string strTxid = Printed(sent);
    ASSERT_EQ(strTxid.size(), 64u) << sent.strOut;

    EXPECT_TRUE(x.WaitForLog("NotifyTransactionChanged " + strTxid + " status=0"));
    x.Grab(win, "paid");
    EXPECT_EQ(x.StopByRpc(), 0);
}

class E2EProgramXvfb : public ::testing::Test
{
};

TEST_F(E2EProgramXvfb, TheHeadlessNodeListsTheProgramAsAnInboundPeer)
{
    TestNodeProcess node("peer");
    ASSERT_TRUE(node.Start());

    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.strConnect = node.PeerAddress();
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    const QString win = x.WaitForWindow(TESTNET_TITLE);
    ASSERT_FALSE(win.isEmpty());
    const Object peer = InboundPeer(node);
    ASSERT_FALSE(peer.empty()) << "no inbound peer";
    x.Grab(win, "connected");
    EXPECT_EQ(find_value(peer, "addr").get_str().rfind("127.0.0.1:", 0), 0u) << write(Value(peer));
    EXPECT_EQ(node.Call("getpeerinfo").get_array().size(), 1u);
    EXPECT_EQ(x.Terminate(), 0);
}

// The toolkit's GL integration (Mesa, its compiler) is not loaded in a
// session that names none: no window of the program draws with OpenGL, and
// loading it took a third of the start. (With one loaded, the sanitizer
// build reports Mesa's allocations as leaks of an unloaded module.)
TEST_F(E2EProgramXvfb, NoGLIntegrationIsLoadedInASessionThatNamesNone)
{
    XvfbDriver x;
    ASSERT_TRUE(x.Up());
    ProgramRun run;
    run.pszGLIntegration = nullptr;
    ASSERT_TRUE(x.Start(QUILLMARK_QT, run));
    ASSERT_FALSE(x.WaitForWindow(TESTNET_TITLE).isEmpty());
    const std::string strMaps = ReadWholeFile("/proc/" + std::to_string(x.ProcessId()) + "/maps");
    ASSERT_FALSE(strMaps.empty());
    EXPECT_EQ(strMaps.find("xcb-glx-integration"), std::string::npos);
    EXPECT_EQ(strMaps.find("xcb-egl-integration"), std::string::npos);
    EXPECT_EQ(x.Terminate(), 0);
}

} // namespace
