// The mining commands end to end: nodes as processes on loopback, a
// template read with curl as a mining program reads it, and one block mined
// by an external miner that solves a work unit of the first node.

#include "test/common/nodes.h"

#include "chain/main.h"
#include "primitives/block.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"
#include "test/common/workunit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

class MiningEndToEndTest : public TwoNodeTest
{
protected:
    // Waits until the node no longer counts as downloading blocks: the
    // fixture's tip is old, so that ends ten seconds after the import.
    void WaitUntilDownloadEnds(const TestNodeProcess& node, const std::string& strMethod, const std::string& strParams)
    {
        TestNodeProcess::Reply reply;
        EXPECT_TRUE(WaitFor(
            [&] {
                reply = node.Curl(strMethod, strParams);
                return reply.strBody.find("\"code\":-10,") == std::string::npos;
            },
            60, 250))
            << reply.strBody;
    }
};

TEST_F(MiningEndToEndTest, MiningInfoThroughTheClient)
{
    const ProgramResult result = first.Client({"getmininginfo"});
    ASSERT_EQ(result.nExitCode, 0) << result.strErr;
    // The client prints an object in the pretty form.
    EXPECT_EQ(result.strOut.compare(0, 6, "{\n    "), 0) << result.strOut;
    Value value;
    ASSERT_TRUE(read_string(result.strOut, value)) << result.strOut;
    const Object& info = value.get_obj();
    EXPECT_EQ(MemberNames(info), "blocks currentblocksize currentblocktx difficulty errors generate genproclimit "
                                 "hashespersec networkhashps pooledtx testnet");
    EXPECT_EQ(write(find_value(info, "blocks")), "12");
    EXPECT_EQ(write(find_value(info, "testnet")), "true");
    EXPECT_EQ(write(find_value(info, "generate")), "false");
}

TEST_F(MiningEndToEndTest, TemplateThroughCurlOnceTheDownloadEnds)
{
    const std::string strParams = "[{\"mode\":\"template\"}]";
    WaitUntilDownloadEnds(first, "getblocktemplate", strParams);
    const TestNodeProcess::Reply reply = first.Curl("getblocktemplate", strParams);
    EXPECT_EQ(reply.nStatus, 200);
    Value value;
    ASSERT_TRUE(read_string(reply.strBody, value)) << reply.strBody;
    EXPECT_EQ(write(find_value(value.get_obj(), "error")), "null");
    const Object& tmpl = find_value(value.get_obj(), "result").get_obj();
    EXPECT_EQ(write(find_value(tmpl, "previousblockhash")), "\"" + FixtureInfo("main12").hash.GetHex() + "\"");
    EXPECT_EQ(write(find_value(tmpl, "height")), "13");
    EXPECT_EQ(write(find_value(tmpl, "transactions")), "[]");
    // Long after its parent a test-network block may have the easiest target.
    EXPECT_EQ(write(find_value(tmpl, "bits")), "\"1e0fffff\"");
}

// A node without a peer; no chain is needed to be refused.
TEST(OneNodeMiningEndToEndTest, WithoutAPeerTheClientExitsWithNine)
{
    TestNodeProcess node("node");
    ASSERT_TRUE(node.Start());
    const ProgramResult result = node.Client({"getblocktemplate"});
    EXPECT_EQ(result.nExitCode, 9);
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(result.strErr, "error: {\"code\":-9,\"message\":\"Quillmark is not connected!\"}\n");
}

// The one test that mines: the expected 2^20 scrypt hashes of the test
// network's easiest target, scanned on every core.
class MiningEndToEndSlowTest : public MiningEndToEndTest
{
};

TEST_F(MiningEndToEndSlowTest, AnExternalMinerSolvesAUnitOfTheFirstNode)
{
    // A payment the block will confirm, from the first node's wallet to an
    // address of the second.
    ImportFixtureKey(first, 1, "fixture");
    ASSERT_FALSE(HasFailure());
    const std::string strTo = second.Call("getnewaddress").get_str();
    const ProgramResult sent = first.Client({"sendtoaddress", strTo, "1.5"});
    ASSERT_EQ(sent.nExitCode, 0) << sent.strErr;
    const std::string strTxid = Printed(sent);
    ASSERT_EQ(strTxid.size(), 64u) << sent.strOut;
    const Value poolBefore(Array{Value(strTxid)});
    ASSERT_TRUE(WaitFor([&] { return second.Call("getrawmempool") == poolBefore; }, 60, 100));

    WaitUntilDownloadEnds(first, "getwork", "[]");
    const Value unitValue = first.Call("getwork");
    ASSERT_EQ(unitValue.type(), obj_type);
    const Object& unit = unitValue.get_obj();
    const std::string strSolved = SolveWorkUnit(find_value(unit, "data").get_str(), find_value(unit, "target").get_str());
    ASSERT_EQ(strSolved.size(), 256u);
    EXPECT_EQ(write(first.Call("getwork", "[\"" + strSolved + "\"]")), "true");

    // Both nodes on the new block, which holds the payment.
    for (const TestNodeProcess* pnode : {&first, &second}) {
        SCOPED_TRACE(pnode->strDataDir);
        ASSERT_TRUE(WaitFor([&] { return pnode->Call("getblockcount") == Value(13); }, 60, 100));
        EXPECT_EQ(write(pnode->Call("getrawmempool")), "[]");
    }
    const std::string strTip = first.Call("getbestblockhash").get_str();
    EXPECT_EQ(second.Call("getbestblockhash").get_str(), strTip);
    const CBlock block = FromHex<CBlock>(second.Call("getblock", "[\"" + strTip + "\",false]").get_str());
    ASSERT_EQ(block.vtx.size(), 2u);
    EXPECT_EQ(block.vtx[1].GetHash().GetHex(), strTxid);
    EXPECT_EQ(block.hashPrevBlock, FixtureInfo("main12").hash);

    // The receiver counts the payment confirmed once.
    const Value received = second.Call("gettransaction", "[\"" + strTxid + "\"]");
    ASSERT_EQ(received.type(), obj_type);
    EXPECT_EQ(write(find_value(received.get_obj(), "amount")), "1.50000000");
    EXPECT_EQ(write(find_value(received.get_obj(), "confirmations")), "1");

    // The miner's wallet lists the new coinbase as not yet spendable.
    const std::string strCoinbase = block.vtx[0].GetHash().GetHex();
    const Value listed = first.Call("listtransactions", "[\"*\",1000]");
    ASSERT_EQ(listed.type(), array_type);
    std::vector<std::string> vCategories;
    for (const Value& entry : listed.get_array()) {
        if (find_value(entry.get_obj(), "txid") == Value(strCoinbase))
            vCategories.push_back(write(find_value(entry.get_obj(), "category")));
    }
    EXPECT_EQ(vCategories, std::vector<std::string>{"\"immature\""}) << write(listed);

    // The next unit pays the miner's next key.
    const Value unitExValue = first.Call("getworkex");
    ASSERT_EQ(unitExValue.type(), obj_type);
    const CTransaction txNext = FromHex<CTransaction>(find_value(unitExValue.get_obj(), "coinbase").get_str());
    ASSERT_FALSE(txNext.vout.empty());
    EXPECT_NE(txNext.vout[0].scriptPubKey, block.vtx[0].vout[0].scriptPubKey);
}

} // namespace
