// The wallet commands end to end: two nodes on loopback, the first holding
// the fixture chain's first key, called by the command-line client and curl
// as a user's tools would call them, and restarted where what the wallet
// keeps on disk matters.

#include "test/common/nodes.h"

#include "rpc/json.h"
#include "script/base58.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Both nodes run before a test body starts, and the first one's wallet holds the imported fixture
// key with a balance to spend.
class WalletEndToEndTest : public TwoNodeTest
{
protected:
    std::string strSecret;
    std::string strAddress;

    void SetUp() override
    {
        TwoNodeTest::SetUp();
        // A skip or fatal failure in the base only returns from its own SetUp, so without this
        // check the import would go on against nodes that may not be running.
        if (IsSkipped() || HasFatalFailure())
            return;
        // One key in two forms: the secret is imported here and later compared with what
        // dumpprivkey prints, and the address is how dumpprivkey is asked for it.
        strSecret = CVantrelSecret(FixtureKey(1)).ToString();
        strAddress = CVantrelAddress(FixtureKey(1).GetPubKey().GetID()).ToString();
        const ProgramResult imported = first.Client({"importprivkey", strSecret, "fixture"});
        ASSERT_EQ(imported.nExitCode, 0) << imported.strErr;
        const Value balance = first.Call("getbalance");
        // The type is tested first because get_real throws on a value such as a string. A positive
        // balance means the sends below have coins to draw on.
        ASSERT_TRUE(balance.type() == real_type && balance.get_real() > 0) << write(balance);
    }

    // Stops the first node and starts it again on its directory.
    void RestartFirst()
    {
        ASSERT_EQ(first.Stop(), 0);
        ASSERT_TRUE(first.Start());
    }

    // "encryptwallet" through the client, which ends the first node by
    // itself; then the node starts again with vMore.
    void EncryptAndRestartFirst(const std::vector<std::string>& vMore = {})
    {
        const ProgramResult encrypted = first.Client({"encryptwallet", "a phrase"});
        ASSERT_EQ(encrypted.nExitCode, 0) << encrypted.strErr;
        // No stop command is sent: the node has to end by itself, and with exit code 0, before a
        // new process opens the same directory.
        EXPECT_EQ(first.Wait(), 0);
        ASSERT_TRUE(first.Start(vMore));
    }
};

TEST_F(WalletEndToEndTest, APaymentArrivesAndTheSenderListsItsFee)
{
    const std::string strTo = second.Call("getnewaddress").get_str();
    const ProgramResult sent = first.Client({"sendtoaddress", strTo, "1.5"});
    ASSERT_EQ(sent.nExitCode, 0) << sent.strErr;
    const std::string strTxid = Printed(sent);
    // A transaction id is 32 bytes, so 64 hex digits; error text or a stray newline would fail
    // here instead of confusing the searches below.
    ASSERT_EQ(strTxid.size(), 64u) << sent.strOut;

    TestNodeProcess::Reply reply;
    // The send returns before the payment has crossed to the second node, so an early
    // gettransaction may fail. Polling ends at status 200, and the last reply is kept for parsing
    // and for the failure message.
    ASSERT_TRUE(WaitFor(
        [&] {
            reply = second.Curl("gettransaction", "[\"" + strTxid + "\"]");
            return reply.nStatus == 200;
        },
        60, 100))
        << reply.strBody;
    Value value;
    ASSERT_TRUE(read_string(reply.strBody, value)) << reply.strBody;
    const Object& tx = find_value(value.get_obj(), "result").get_obj();
    // Comparing the written text also checks the eight decimals, which a comparison of doubles
    // would miss.
    EXPECT_EQ(write(find_value(tx, "amount")), "1.50000000");
    EXPECT_EQ(write(find_value(tx, "confirmations")), "0");

    reply = second.Curl("listsinceblock");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_NE(reply.strBody.find("\"txid\":\"" + strTxid + "\""), std::string::npos) << reply.strBody;

    // The loop passes over unrelated entries and would succeed on a list without the payment; this
    // flag makes that case fail.
    bool fSendSeen = false;
    const Value listed = first.Call("listtransactions");
    ASSERT_EQ(listed.type(), array_type);
    for (const Value& entry : listed.get_array()) {
        const Object& obj = entry.get_obj();
        if (find_value(obj, "txid") != Value(strTxid))
            continue;
        SCOPED_TRACE(write(obj));
        EXPECT_EQ(write(find_value(obj, "category")), "\"send\"");
        // The sender's amount is negative and leaves the fee out: it stays -1.5 exactly, with the
        // fee in its own field, negative as well.
        EXPECT_EQ(write(find_value(obj, "amount")), "-1.50000000");
        ASSERT_EQ(find_value(obj, "fee").type(), real_type);
        EXPECT_LT(find_value(obj, "fee").get_real(), 0);
        fSendSeen = true;
    }
    EXPECT_TRUE(fSendSeen);
}

TEST_F(WalletEndToEndTest, EncryptionEndsTheNodeAndThePhraseGuardsSendingAfterTheRestart)
{
    ASSERT_NO_FATAL_FAILURE(EncryptAndRestartFirst());
    const std::string strTo = second.Call("getnewaddress").get_str();
    struct Step {
        const char* name;
        std::vector<std::string> vWords;
        int nExitCode;
    };
    // The order matters, since each row relies on the lock state left by those before it. A wrong
    // phrase leaves the wallet locked, the right one opens it for 60 seconds, which must outlast
    // the send and the dump, and walletlock closes it early. Exit code 13 stands for a locked
    // wallet, 14 for a wrong phrase.
    const std::vector<Step> steps = {
        {"locked after the restart", {"sendtoaddress", strTo, "1"}, 13},
        {"a wrong phrase", {"walletpassphrase", "another phrase", "60"}, 14},
        {"the phrase", {"walletpassphrase", "a phrase", "60"}, 0},
        {"unlocked", {"sendtoaddress", strTo, "1"}, 0},
        {"the imported secret", {"dumpprivkey", strAddress}, 0},
        {"locked again", {"walletlock"}, 0},
        {"locked by walletlock", {"sendtoaddress", strTo, "1"}, 13},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ProgramResult result = first.Client(step.vWords);
        EXPECT_EQ(result.nExitCode, step.nExitCode) << result.strOut << result.strErr;
        if (step.vWords[0] == "dumpprivkey") {
            // The secret must come back unchanged after encryption and a restart; the newline is
            // the client's.
            EXPECT_EQ(result.strOut, strSecret + "\n");
        }
    }
}

// Neither the pending re-lock nor the refill of a large pool holds up the
// node's end; the driver's wait is bounded, so a hang fails the test.
TEST_F(WalletEndToEndTest, StopWithARelockPendingAndARefillRunningEndsCleanly)
{
    // The large pool gives the refill much to do, and the long timeout below keeps the re-lock
    // pending while the node stops.
    ASSERT_NO_FATAL_FAILURE(EncryptAndRestartFirst({"-keypool=2000"}));
    const ProgramResult unlocked = first.Client({"walletpassphrase", "a phrase", "100000"});
    ASSERT_EQ(unlocked.nExitCode, 0) << unlocked.strErr;
    const ProgramResult stopped = first.Client({"stop"});
    EXPECT_EQ(stopped.nExitCode, 0) << stopped.strErr;
    EXPECT_EQ(stopped.strOut, "Quillmark server stopping\n");
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(WalletEndToEndTest, LockedOutputsAreForgottenByARestart)
{
    const Value unspent = first.Call("listunspent");
    ASSERT_EQ(unspent.type(), array_type);
    ASSERT_FALSE(unspent.get_array().empty());
    const Object& output = unspent.get_array()[0].get_obj();
    // Written without spaces and with txid before vout, so the same text serves as the argument
    // and as the expected listlockunspent output. The quotes around the txid come from write.
    const std::string strOutput = "{\"txid\":" + write(find_value(output, "txid")) +
                                  ",\"vout\":" + write(find_value(output, "vout")) + "}";
    // The first argument asks whether to unlock, so false locks the output.
    const ProgramResult locked = first.Client({"lockunspent", "false", "[" + strOutput + "]"});
    ASSERT_EQ(locked.nExitCode, 0) << locked.strErr;
    EXPECT_EQ(write(first.Call("listlockunspent")), "[" + strOutput + "]");

    RestartFirst();
    EXPECT_EQ(write(first.Call("listlockunspent")), "[]");
    // Equality with the list taken before locking shows that the output can be spent again and
    // that nothing else changed over the restart.
    EXPECT_EQ(first.Call("listunspent"), unspent);
}

} // namespace
