// Hostile requests through the real server: the headless driver with
// "-server" on a free loopback port, spoken to over raw connections so that
// every scheme, Base64 text and body goes out as written. What a refused
// client sees (the 401 page, the close, the log line, the pause before the
// answer where the password is short) and that a right request right after
// it is served; bodies nested a million deep. Beside them, the same nesting
// on the console's path.

#include "test/common/driver.h"
#include "test/common/http.h"
#include "test/common/test_quillmark.h"

#include "rpc/convert.h"
#include "rpc/dispatcher.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string strUser = "quill";
const std::string strLongPassword = "a-long-test-password-0123456789";
const std::string strShortPassword = "short-pw-0123";
const std::string strLogged = "ThreadRPCServer incorrect password attempt from 127.0.0.1\n";
const std::string strBody = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":7}";

class RPCHostileTest : public ::testing::Test
{
protected:
    const std::string strDataDir = FreshTestDir("rpchostile");
    const unsigned short nRPCPort = FreeLoopbackPort();
    std::string strPassword;
    std::unique_ptr<DriverProcess> node;

    void StartNode(const std::string& strPasswordIn)
    {
        strPassword = strPasswordIn;
        std::vector<std::string> vArgs = DriverArgs(strDataDir, FreeLoopbackPort());
        // A read deadline beyond the client's minute: a refusal whose close
        // waited for it would show as a connection that stays open.
        vArgs.insert(vArgs.end(), {"-server", "-rpcport=" + std::to_string(nRPCPort), "-rpcuser=" + strUser,
                                   "-rpcpassword=" + strPassword, "-testrpcreaddeadline=120000"});
        node.reset(new DriverProcess(vArgs));
        ASSERT_TRUE(node->WaitStarted()) << node->Stderr();
    }

    void TearDown() override
    {
        if (node && node->Running()) {
            node->Signal(SIGTERM);
            EXPECT_EQ(node->Wait(), 0) << node->Stderr();
        }
    }

    size_t LoggedAttempts() const
    {
        const std::string strLog = ReadWholeFile(strDataDir + "/testnet3/debug.log");
        size_t n = 0;
        for (size_t nPos = strLog.find(strLogged); nPos != std::string::npos; nPos = strLog.find(strLogged, nPos + 1))
            n++;
        return n;
    }

    // The request with this "Authorization" line (none when empty).
    static std::string Request(const std::string& strAuthorization, const std::string& strBodyIn = strBody)
    {
        std::string str = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(strBodyIn.size()) + "\r\n";
        if (!strAuthorization.empty())
            str += "Authorization: " + strAuthorization + "\r\n";
        return str + "\r\n" + strBodyIn;
    }
    std::string RightAuthorization() const { return "Basic " + EncodeBase64(strUser + ":" + strPassword); }

    // Sends the request on a new connection; what came back before the
    // server closed it, and how long after the send the close came.
    std::string Refused(const std::string& strAuthorization, double& dSecondsRet)
    {
        LoopbackSocket socket(nRPCPort);
        EXPECT_TRUE(socket.Connected());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(socket.Send(Request(strAuthorization)));
        bool fClosed = false;
        const std::string strReply = socket.ReadUntilClosed(fClosed);
        dSecondsRet = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(fClosed) << "the connection stayed open";
        return strReply;
    }

    // A right request on a new connection, answered.
    void ExpectServed()
    {
        LoopbackSocket socket(nRPCPort);
        ASSERT_TRUE(socket.Connected());
        ASSERT_TRUE(socket.Send(Request(RightAuthorization())));
        const std::string strReply = socket.ReadReply();
        EXPECT_EQ(strReply.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << strReply;
        EXPECT_NE(strReply.find("\r\n\r\n{\"result\":\"stop\\nStop Quillmark server.\",\"error\":null,\"id\":7}\n"), std::string::npos) << strReply;
    }

    struct Case {
        const char* name;
        std::string strAuthorization;
        bool fLogged;
    };
    std::vector<Case> Cases() const
    {
        const std::string strRight = strUser + ":" + strPassword;
        std::string strLastByte = strRight;
        strLastByte.back() ^= 1;
        return {
            {"no Authorization header", "", false},
            {"wrong password", "Basic " + EncodeBase64(strUser + ":wrong-password-of-some-length"), true},
            {"wrong user", "Basic " + EncodeBase64("other:" + strPassword), true},
            {"another scheme", "Digest " + EncodeBase64(strRight), true},
            {"the scheme in lower case", "basic " + EncodeBase64(strRight), true},
            {"bad Base64", "Basic !!" + EncodeBase64(strRight), true},
            {"empty credentials", "Basic ", true},
            {"only the last byte differs", "Basic " + EncodeBase64(strLastByte), true},
            {"one byte short", "Basic " + EncodeBase64(strRight.substr(0, strRight.size() - 1)), true},
            {"one byte more", "Basic " + EncodeBase64(strRight + "x"), true},
        };
    }

    // Every case gets the 401 page and a close, logged as the case says; a
    // right request follows each. The seconds each refusal took.
    std::vector<double> RunCases()
    {
        std::vector<double> vSeconds;
        for (const Case& c : Cases()) {
            SCOPED_TRACE(c.name);
            const size_t nBefore = LoggedAttempts();
            double dSeconds = 0;
            const std::string strReply = Refused(c.strAuthorization, dSeconds);
            EXPECT_EQ(strReply.compare(0, 37, "HTTP/1.0 401 Authorization Required\r\n"), 0) << strReply;
            EXPECT_NE(strReply.find("\r\nWWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"), std::string::npos);
            EXPECT_NE(strReply.find("\r\nContent-Length: 296\r\n"), std::string::npos);
            const size_t nEnd = strReply.find("\r\n\r\n");
            EXPECT_NE(nEnd, std::string::npos);
            if (nEnd != std::string::npos) {
                EXPECT_EQ(strReply.size() - nEnd - 4, 296u);
            }
            EXPECT_EQ(LoggedAttempts() - nBefore, c.fLogged ? 1u : 0u);
            if (c.fLogged)
                vSeconds.push_back(dSeconds);
            ExpectServed();
        }
        return vSeconds;
    }
};

TEST_F(RPCHostileTest, RefusalsThroughTheServerWithALongPassword)
{
    StartNode(strLongPassword);
    const std::vector<double> vSeconds = RunCases();
    for (double d : vSeconds)
        std::printf("refused in %.1f ms\n", d * 1000);
}

TEST_F(RPCHostileTest, WithAShortPasswordARefusalComesAfterThePause)
{
    StartNode(strShortPassword);
    const std::vector<double> vSeconds = RunCases();
    for (double d : vSeconds) {
        // The pause falls between the log line and the answer.
        EXPECT_GE(d, 0.25);
        std::printf("refused in %.1f ms\n", d * 1000);
    }
}

std::string Nested(size_t nDepth)
{
    return std::string(nDepth, '[') + std::string(nDepth, ']');
}

const size_t MILLION = 1000000;

TEST_F(RPCHostileTest, AMillionNestedArraysAsABodyOrAnIdAreParseErrors)
{
    StartNode(strLongPassword);
    const std::string strDeep = Nested(MILLION);
    struct Case {
        const char* name;
        std::string strBody;
    };
    const std::vector<Case> cases = {
        {"as the body", strDeep},
        {"as the id", "{\"method\":\"help\",\"params\":[],\"id\":" + strDeep + "}"},
        {"as the id of a batch element", "[{\"method\":\"help\",\"params\":[],\"id\":" + strDeep + "}]"},
        {"as a parameter", "{\"method\":\"help\",\"params\":" + strDeep + ",\"id\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackSocket socket(nRPCPort);
        ASSERT_TRUE(socket.Connected());
        ASSERT_TRUE(socket.Send(Request(RightAuthorization(), c.strBody)));
        bool fClosed = false;
        const std::string strReply = socket.ReadUntilClosed(fClosed);
        EXPECT_TRUE(fClosed);
        EXPECT_EQ(strReply.compare(0, 36, "HTTP/1.1 500 Internal Server Error\r\n"), 0) << strReply.substr(0, 200);
        EXPECT_NE(strReply.find("\r\n\r\n{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},"
                                "\"id\":null}\n"),
                  std::string::npos)
            << strReply.substr(0, 400);
        // The node lives on.
        ExpectServed();
    }
}

TEST(RPCConsoleNestingTest, AMillionNestedArraysAsAWordAreAConversionError)
{
    // The console converts the typed words before it calls the dispatcher.
    const std::string strDeep = Nested(MILLION);
    for (const char* pszMethod : {"getblocktemplate", "sendmany", "createrawtransaction"}) {
        SCOPED_TRACE(pszMethod);
        const std::vector<std::string> vWords = {strDeep, strDeep};
        try {
            const json_spirit::Array params = RPCConvertValues(pszMethod, vWords);
            ADD_FAILURE() << "converted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error parsing JSON:" + strDeep);
        }
    }
    // A word the table leaves a string reaches the command as a string.
    const json_spirit::Array params = RPCConvertValues("help", {strDeep});
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].get_str(), strDeep);
    try {
        const json_spirit::Value result = tableRPC.execute("help", params);
        EXPECT_EQ(result.get_str(), "help: unknown command: " + strDeep);
    } catch (const json_spirit::Object& objError) {
        ADD_FAILURE() << json_spirit::write_string(json_spirit::Value(objError), false).substr(0, 200);
    }
}

} // namespace
