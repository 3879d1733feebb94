// The chain, peer and raw-transaction commands end to end: nodes as
// processes on loopback, called by the command-line client and curl as a
// user's tools would call them.

#include "test/common/nodes.h"

#include "chain/main.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Drives two connected node processes with the command-line client and curl, and compares what
// they print. The peer test reads both ends of the one connection. The transaction test builds,
// signs and sends on the first node, feeding each command's output to the next, then polls the
// second node until its pool holds the same id. The error test starts a single node of its own and
// compares how curl and the client report one refusal.
class ChainEndToEndTest : public TwoNodeTest
{
};

TEST_F(ChainEndToEndTest, EachNodeListsTheOtherAsItsPeer)
{
    struct Case {
        const char* name;
        const TestNodeProcess* pnode;
        bool fInbound;
    };
    // "inbound" is told from the side of the node asked: the first accepted the connection and
    // reports true, the second dialled and reports false.
    const std::vector<Case> vCases = {
        {"the first was connected to", &first, true},
        {"the second connected", &second, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        const Value peers = c.pnode->Call("getpeerinfo");
        ASSERT_EQ(peers.type(), array_type);
        // Fatal on a mismatch, because element 0 is read next.
        ASSERT_EQ(peers.get_array().size(), 1u);
        const Object& peer = peers.get_array()[0].get_obj();
        EXPECT_EQ(write(find_value(peer, "inbound")), c.fInbound ? "true" : "false");
        // The first held main12 before the second started; the second may
        // still have been importing when it told its height.
        if (!c.fInbound) {
            EXPECT_EQ(write(find_value(peer, "addr")), "\"" + first.PeerAddress() + "\"");
            EXPECT_EQ(write(find_value(peer, "startingheight")), "12");
        }
    }
}

TEST_F(ChainEndToEndTest, ATransactionSentToOneNodeReachesTheOthersPool)
{
    const CTransaction& txCoinbase = FixtureBlock("main5").vtx[0];
    // The coinbase output is the only input, so what the one new output leaves out, a hundredth of
    // a unit, is the fee.
    const int64 nFee = WHOLE_UNIT / 100;
    const ProgramResult created = first.Client(
        {"createrawtransaction", "[{\"txid\":\"" + txCoinbase.GetHash().GetHex() + "\",\"vout\":0}]",
         "{\"" + CVantrelAddress(FixtureKey(2).GetPubKey().GetID()).ToString() +
             "\":" + write(ValueFromAmount(txCoinbase.vout[0].nValue - nFee)) + "}"});
    ASSERT_EQ(created.nExitCode, 0) << created.strErr;
    const std::string strUnsigned = Printed(created);

    // The null only fills the second place, so that the key which unlocks the spent output can be
    // given third.
    const ProgramResult signedOut = first.Client(
        {"signrawtransaction", strUnsigned, "null", "[\"" + CVantrelSecret(FixtureKey(1)).ToString() + "\"]"});
    ASSERT_EQ(signedOut.nExitCode, 0) << signedOut.strErr;
    Value signedValue;
    ASSERT_TRUE(read_string(signedOut.strOut, signedValue)) << signedOut.strOut;
    const Object& signedObj = signedValue.get_obj();
    EXPECT_EQ(write(find_value(signedObj, "complete")), "true");
    const std::string strSigned = find_value(signedObj, "hex").get_str();
    EXPECT_NE(strSigned, strUnsigned);

    const ProgramResult sent = first.Client({"sendrawtransaction", strSigned});
    ASSERT_EQ(sent.nExitCode, 0) << sent.strErr;
    const std::string strTxid = Printed(sent);
    EXPECT_EQ(strTxid.size(), 64u) << sent.strOut;

    // The whole body is compared, so the pool must hold this transaction and no other.
    const std::string strPool = "{\"result\":[\"" + strTxid + "\"],\"error\":null,\"id\":1}\n";
    // Outside the lambda, so that the last reply is still there for the failure message and the
    // status check.
    TestNodeProcess::Reply reply;
    EXPECT_TRUE(WaitFor(
        [&] {
            reply = second.Curl("getrawmempool");
            return reply.strBody == strPool;
        },
        60, 100))
        << reply.strBody;
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(write(first.Call("getrawmempool")), "[\"" + strTxid + "\"]");
}

// No chain or peer is needed to be refused.
TEST(OneNodeEndToEndTest, AnUnknownBlockIsAnErrorToBothClients)
{
    TestNodeProcess node("node");
    ASSERT_TRUE(node.Start());
    // A well-formed hash of 64 digits, so the refusal is about the block and not about the format.
    const std::string strHash = std::string(63, '0') + "1";
    const std::string strError = "{\"code\":-5,\"message\":\"Block not found\"}";

    const TestNodeProcess::Reply reply = node.Curl("getblock", "[\"" + strHash + "\"]");
    EXPECT_EQ(reply.nStatus, 500);
    EXPECT_EQ(reply.strBody, "{\"result\":null,\"error\":" + strError + ",\"id\":1}\n");

    const ProgramResult result = node.Client({"getblock", strHash});
    // The client exits with the magnitude of the error code, here 5 for -5.
    EXPECT_EQ(result.nExitCode, 5);
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(result.strErr, "error: " + strError + "\n");
}

} // namespace
