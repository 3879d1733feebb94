// The peer commands through the command table: the connected peers as the
// node sees them, the added-node list, and one-shot connections, on
// loopback addresses only and without name look-ups.

#include "rpc/net.h"

#include "net/netbase.h"
#include "net/node.h"
#include "net/threads.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/util.h"
#include "test/common/driver.h"
#include "test/common/net_threads.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Runs addnode, getaddednodeinfo, getpeerinfo and getconnectioncount with JSON text parameters and
// mostly compares the whole reply text, so the order of fields and entries is checked along with
// the values. The commands work on global state: the added names in vAddedNodes, the peers in
// vNodes and the sync peer in pnodeSync. The fixture empties the name list around each test and
// clears the sync pointer afterwards, so no test sees another's names. Peers come either from a
// real loopback connection made by onetry or from TestPeer objects local to a test.
class NetRPCTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        // Keeps host names such as node.invalid unresolved, which the expected replies for added
        // nodes depend on.
        fNameLookup = false;
        LOCK(cs_vAddedNodes);
        vAddedNodes.clear();
    }
    void TearDown() override
    {
        {
            // The inner block releases cs_vAddedNodes before the base class tears down.
            LOCK(cs_vAddedNodes);
            vAddedNodes.clear();
        }
        // A test may have pointed this at a peer of its own, and its local TestPeer objects are
        // already gone when TearDown runs.
        pnodeSync = nullptr;
        NodeStateTest::TearDown();
    }

    // Takes cs_vNodes itself; the count is a snapshot, as the lock is released on return.
    static size_t NodeCount()
    {
        LOCK(cs_vNodes);
        return vNodes.size();
    }

    static std::string Added(const std::string& strName) { return "[\"" + strName + "\",\"add\"]"; }
};

TEST_F(NetRPCTest, AddedNodeListTakesEachNameOnce)
{
    struct Case {
        const char* name;
        std::string strParams;
        std::string strResult;
        // The list afterwards, as getaddednodeinfo false shows it.
        std::string strList;
    };
    const std::string strAlready = RPCErrorText(RPCERR_NODE_ALREADY_ADDED, "Error: Node already added");
    const std::string strNotAdded = RPCErrorText(RPCERR_NODE_NOT_ADDED, "Error: Node has not been added.");
    // The order matters: all cases share one list and each starts from what the previous one left.
    // After the third case the list is 1234, 01234; removing 1234 leaves 01234, and adding 1234
    // again puts it at the end, not back in its old place.
    const std::vector<Case> vCases = {
        {"add", Added("127.0.0.2:1234"), "null", "[{\"addednode\":\"127.0.0.2:1234\"}]"},
        {"add again", Added("127.0.0.2:1234"), strAlready, "[{\"addednode\":\"127.0.0.2:1234\"}]"},
        {"names are exact", Added("127.0.0.2:01234"), "null",
         "[{\"addednode\":\"127.0.0.2:1234\"},{\"addednode\":\"127.0.0.2:01234\"}]"},
        {"remove an unknown name", "[\"127.0.0.3\",\"remove\"]", strNotAdded,
         "[{\"addednode\":\"127.0.0.2:1234\"},{\"addednode\":\"127.0.0.2:01234\"}]"},
        {"remove keeps the order of the rest", "[\"127.0.0.2:1234\",\"remove\"]", "null",
         "[{\"addednode\":\"127.0.0.2:01234\"}]"},
        {"add after remove", Added("127.0.0.2:1234"), "null",
         "[{\"addednode\":\"127.0.0.2:01234\"},{\"addednode\":\"127.0.0.2:1234\"}]"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC("addnode", c.strParams), c.strResult);
        EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false]"), c.strList);
    }
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false,\"127.0.0.2:1234\"]"), "[{\"addednode\":\"127.0.0.2:1234\"}]");
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false,\"127.0.0.2\"]"), strNotAdded);
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[true,\"127.0.0.2\"]"), strNotAdded);
}

TEST_F(NetRPCTest, OneTryOfAClosedPortLeavesNothing)
{
    // Nothing may be listening on this port when addnode runs, or the attempt would succeed and
    // leave a peer.
    const std::string strNode = strprintf("127.0.0.1:%u", (unsigned int)FreeLoopbackPort());
    // The reply is null even though the connection fails, so only the checks below show the
    // outcome.
    EXPECT_EQ(ExecuteRPC("addnode", "[\"" + strNode + "\",\"onetry\"]"), "null");
    EXPECT_EQ(NodeCount(), 0u);
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false]"), "[]");
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[true,\"" + strNode + "\"]"),
              RPCErrorText(RPCERR_NODE_NOT_ADDED, "Error: Node has not been added."));
    EXPECT_EQ(ExecuteRPC("getpeerinfo"), "[]");
    EXPECT_EQ(ExecuteRPC("getconnectioncount"), "0");
}

TEST_F(NetRPCTest, OneTryOfAListeningPortMakesAnOutboundNode)
{
    TestListener listener("127.0.0.1");
    const std::string strNode = listener.addr.ToString();
    EXPECT_EQ(ExecuteRPC("addnode", "[\"" + strNode + "\",\"onetry\"]"), "null");
    // The peer is looked up right after the command returns, so onetry has to connect before it
    // replies. The assertion stops the test on null because the next lines dereference the
    // pointer.
    CNode* pnode = FindNode(strNode);
    ASSERT_NE(pnode, nullptr);
    // The connection's own reference, dropped with the peer.
    EXPECT_TRUE(pnode->fOutboundNode);
    EXPECT_FALSE(pnode->fInbound);
    EXPECT_EQ(ExecuteRPC("getconnectioncount"), "1");
    EXPECT_EQ(find_value(ExecuteRPCValue("getpeerinfo").get_array().at(0).get_obj(), "inbound").get_bool(), false);
    // Tried once, never listed.
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false]"), "[]");

    {
        // The peer leaves vNodes under the lock before it is deleted, so code walking the list
        // under cs_vNodes cannot reach a freed node. The delete itself runs after the lock is
        // released.
        LOCK(cs_vNodes);
        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        pnode->Release();
    }
    delete pnode;
}

TEST_F(NetRPCTest, AddedNodeInfoListsTheUnresolvedFirst)
{
    TestPeer inbound("127.0.0.1", true, 17001);
    TestPeer outbound("127.0.0.2", false, 17002);
    for (const char* pszName : {"127.0.0.1:17001", "127.0.0.2:17002", "node.invalid", "127.0.0.3", "other.invalid:5"})
        ASSERT_EQ(ExecuteRPC("addnode", Added(pszName)), "null") << pszName;

    // Without dns only the names, in list order.
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[false]"),
              "[{\"addednode\":\"127.0.0.1:17001\"},{\"addednode\":\"127.0.0.2:17002\"},"
              "{\"addednode\":\"node.invalid\"},{\"addednode\":\"127.0.0.3\"},{\"addednode\":\"other.invalid:5\"}]");
    // Host names do not resolve without name look-ups and come first; an
    // address without a port takes the network's.
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[true]"),
              "[{\"addednode\":\"node.invalid\",\"connected\":false,\"addresses\":[]},"
              "{\"addednode\":\"other.invalid:5\",\"connected\":false,\"addresses\":[]},"
              "{\"addednode\":\"127.0.0.1:17001\",\"connected\":true,\"addresses\":"
              "[{\"address\":\"127.0.0.1:17001\",\"connected\":\"inbound\"}]},"
              "{\"addednode\":\"127.0.0.2:17002\",\"connected\":true,\"addresses\":"
              "[{\"address\":\"127.0.0.2:17002\",\"connected\":\"outbound\"}]},"
              "{\"addednode\":\"127.0.0.3\",\"connected\":false,\"addresses\":"
              "[{\"address\":\"127.0.0.3:2333\",\"connected\":\"false\"}]}]");
    // An added name that does not resolve is no error: it gives an entry with empty addresses,
    // unlike a name that was never added.
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[true,\"node.invalid\"]"),
              "[{\"addednode\":\"node.invalid\",\"connected\":false,\"addresses\":[]}]");
    // The same IP on another port is another peer.
    EXPECT_EQ(ExecuteRPC("addnode", Added("127.0.0.1:17003")), "null");
    // The outer connected is a boolean, but the one inside addresses is a string: "inbound",
    // "outbound" or "false".
    EXPECT_EQ(ExecuteRPC("getaddednodeinfo", "[true,\"127.0.0.1:17003\"]"),
              "[{\"addednode\":\"127.0.0.1:17003\",\"connected\":false,\"addresses\":"
              "[{\"address\":\"127.0.0.1:17003\",\"connected\":\"false\"}]}]");
}

TEST_F(NetRPCTest, PeerInfoCopiesEachPeersStatistics)
{
    EXPECT_EQ(ExecuteRPC("getpeerinfo"), "[]");
    TestPeer first("127.0.0.4", true, 17004);
    TestPeer second("127.0.0.5", false, 17005);
    CNode* pnode = first.Node();
    // Neighbouring fields get different values, such as 1000 and 1001 or 12 and 34, so that a
    // mix-up between them would change the reply. Services are shown in hex padded to eight
    // digits: 0x1234 becomes 00001234.
    pnode->nServices = 0x1234;
    pnode->nVersion = 70002;
    pnode->strSubVer = "/Peer:1.0/";
    pnode->nStartingHeight = 42;
    pnode->nBanScore = 7;
    pnode->nLastSend = 1000;
    pnode->nLastRecv = 1001;
    pnode->nConnTime = 999;
    pnode->nBytesSent = 12;
    pnode->nBytesRecv = 34;
    pnode->nBlocksRequested = 5;
    // Only the times are set on the second peer; its other fields show their starting values, such
    // as a height of -1. Its sent byte count is read from the node when the expected text is
    // built.
    second->nConnTime = 998;
    second->nLastSend = second->nLastRecv = 0;
    // Only the entry of this peer carries the syncnode key; the first peer's entry has no such key
    // at all.
    pnodeSync = second.Node();

    EXPECT_EQ(ExecuteRPC("getconnectioncount"), "2");
    EXPECT_EQ(ExecuteRPC("getpeerinfo"),
              "[{\"addr\":\"127.0.0.4:17004\",\"services\":\"00001234\",\"lastsend\":1000,\"lastrecv\":1001,"
              "\"bytessent\":12,\"bytesrecv\":34,\"blocksrequested\":5,\"conntime\":999,\"version\":70002,"
              "\"subver\":\"/Peer:1.0/\",\"inbound\":true,\"startingheight\":42,\"banscore\":7},"
              "{\"addr\":\"127.0.0.5:17005\",\"services\":\"00000000\",\"lastsend\":0,\"lastrecv\":0,"
              "\"bytessent\":" +
                  std::to_string(second->nBytesSent) +
                  ",\"bytesrecv\":0,\"blocksrequested\":0,\"conntime\":998,\"version\":0,"
                  "\"subver\":\"\",\"inbound\":false,\"startingheight\":-1,\"banscore\":0,\"syncnode\":true}]");
    // Wider service bits keep every digit.
    pnode->nServices = 0x123456789aULL;
    // Eight digits is a minimum width, not a limit: this value needs ten and none is cut off.
    EXPECT_EQ(find_value(ExecuteRPCValue("getpeerinfo").get_array().at(0).get_obj(), "services").get_str(),
              "123456789a");
}

} // namespace
