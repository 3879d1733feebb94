// The command-line client against a scripted server on loopback: the
// request it sends, how it reads each kind of reply, and the exit codes and
// texts of CommandLineRPC.

#include "rpc/client.h"
#include "rpc/http.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/util.h"
#include "test/common/driver.h"
#include "test/common/http.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Each test sets the client's options itself and lets it talk to a server that returns a fixed
// reply, so no node and no command table take part.
class RPCClientTest : public NodeStateTest
{
protected:
    // Called once the server has its port. The user and password must match those in the
    // Authorization header that TheRequestOnTheWire expects.
    void UseServer(unsigned short nPort)
    {
        ForceSetArg("-rpcport", std::to_string(nPort));
        ForceSetArg("-rpcuser", "quill");
        ForceSetArg("-rpcpassword", "secret");
    }

    // CallRPC's reply written compactly, or "throws: " and the text.
    std::string Call(const std::string& strMethod, const Array& params)
    {
        // Turning an exception into text lets one table hold successes and failures alike.
        try {
            return write(CallRPC(strMethod, params));
        } catch (const std::exception& e) {
            return std::string("throws: ") + e.what();
        }
    }
};

// Compares the complete request byte for byte, so the order of the headers, the line ends and the
// number of requests are all fixed.
TEST_F(RPCClientTest, TheRequestOnTheWire)
{
    FixedReplyServer server(HTTPResponse("HTTP/1.1 200 OK", "{\"result\":1,\"error\":null,\"id\":1}"));
    UseServer(server.Port());
    // A string and an int, to show that parameters keep their JSON types on the way out.
    Array params;
    params.push_back("a");
    params.push_back(2);
    EXPECT_EQ(Call("getblock", params), "{\"result\":1,\"error\":null,\"id\":1}");

    // The line break at the end belongs to the body and is counted in Content-Length, which makes
    // 46 bytes here.
    const std::string strBody = "{\"method\":\"getblock\",\"params\":[\"a\",2],\"id\":1}\n";
    const std::vector<std::string> vRequests = server.Requests();
    ASSERT_EQ(vRequests.size(), 1u);
    EXPECT_EQ(vRequests[0], "POST / HTTP/1.1\r\n"
                            "User-Agent: quillmark-json-rpc/" + FormatFullVersion() + "\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(strBody.size()) + "\r\n"
                            "Connection: close\r\n"
                            "Accept: application/json\r\n"
                            "Authorization: Basic " + EncodeBase64("quill:secret") + "\r\n"
                            "\r\n" + strBody);
}

// The status decides first. 200, 400, 404 and 500 hand the body on to the JSON reader, 401 has a
// text of its own, and the other codes are reported by number.
TEST_F(RPCClientTest, RepliesAndTheirFailures)
{
    const std::string strError = "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}";
    struct Case {
        const char* name;
        std::string strReply;
        std::string strOutcome;
    };
    // The 503 row carries a body that would parse, and it must be ignored. Of a parsed reply the
    // client demands only that it is an object and not empty: {"result":2} passes without error
    // and id. An error object is returned as a normal value here; turning it into a failure is
    // left to CommandLineRPC.
    const std::vector<Case> cases = {
        {"200", HTTPResponse("HTTP/1.1 200 OK", "{\"result\":\"x\",\"error\":null,\"id\":1}\n"),
         "{\"result\":\"x\",\"error\":null,\"id\":1}"},
        {"400 carries an error reply", HTTPResponse("HTTP/1.1 400 Bad Request", strError), strError},
        {"404 carries an error reply", HTTPResponse("HTTP/1.1 404 Not Found", strError), strError},
        {"500 carries an error reply", HTTPResponse("HTTP/1.1 500 Internal Server Error", strError), strError},
        {"401", HTTPReply(401, "", false), "throws: incorrect rpcuser or rpcpassword (authorization failed)"},
        {"403", HTTPResponse("HTTP/1.1 403 Forbidden", ""), "throws: server returned HTTP error 403"},
        {"503 with a body", HTTPResponse("HTTP/1.1 503 Busy", strError), "throws: server returned HTTP error 503"},
        {"no body", HTTPResponse("HTTP/1.1 200 OK", ""), "throws: no response from server"},
        {"nothing at all", "", "throws: no response from server"},
        {"not JSON", HTTPResponse("HTTP/1.1 200 OK", "<html>"), "throws: couldn't parse reply from server"},
        {"not an object", HTTPResponse("HTTP/1.1 200 OK", "[1]"), "throws: value is type array, expected obj"},
        {"an empty object", HTTPResponse("HTTP/1.1 200 OK", "{}"),
         "throws: expected reply to have result, error and id properties"},
        {"HTTP/1.0 status line", HTTPResponse("HTTP/1.0 200 OK", "{\"result\":2}"), "{\"result\":2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, so its port changes and the options have to be set again
        // before the call.
        FixedReplyServer server(c.strReply);
        UseServer(server.Port());
        EXPECT_EQ(Call("help", Array()), c.strOutcome);
    }
}

TEST_F(RPCClientTest, FailuresBeforeAnyReply)
{
    // Nothing listens on this port. No user is set, yet the client gets as far as connecting, so a
    // password alone is enough for it.
    ForceSetArg("-rpcport", std::to_string(FreeLoopbackPort()));
    ForceSetArg("-rpcpassword", "secret");
    EXPECT_EQ(Call("help", Array()), "throws: couldn't connect to server");

    // With the password gone the client fails before it tries to connect, and the text names the
    // configuration file to edit.
    ResetTestArgs();
    EXPECT_EQ(Call("help", Array()),
              "throws: You must set rpcpassword=<password> in the configuration file:\n" + GetConfigFile().string() +
                  "\nIf the file does not exist, create it with owner-readable-only file permissions.");
}

// Runs the whole command-line path: words are converted, the request is sent, and the reply ends
// up on one of the two output streams with an exit code.
TEST_F(RPCClientTest, CommandLineExitCodesAndOutput)
{
    // The code is passed as text, so that any number can be placed in the reply exactly as
    // written.
    auto ErrorReplyWithCode = [](const std::string& strCode) {
        return HTTPResponse("HTTP/1.1 500 Internal Server Error",
                            "{\"result\":null,\"error\":{\"code\":" + strCode + ",\"message\":\"m\"},\"id\":1}");
    };
    struct Case {
        const char* name;
        std::string strReply;
        std::vector<std::string> vArgs;
        int nExitCode;
        std::string strOut;
        std::string strErr;
    };
    // The exit code is the size of the error code without its sign: -32601 gives 32601 and 17
    // stays 17. An error with code 0 must not look like success and becomes 1, and the lowest
    // 64-bit value, whose size fits no int, becomes INT_MAX. The last two rows fail over their
    // words alone, so their server has nothing to say.
    const std::vector<Case> cases = {
        {"a string prints raw", HTTPResponse("HTTP/1.1 200 OK", "{\"result\":\"a\\nb\",\"error\":null,\"id\":1}"),
         {"help"}, 0, "a\nb\n", ""},
        {"an object prints pretty",
         HTTPResponse("HTTP/1.1 200 OK", "{\"result\":{\"n\":1.5,\"l\":[true]},\"error\":null,\"id\":1}"),
         {"getinfo"}, 0, "{\n    \"n\" : 1.50000000,\n    \"l\" : [\n        true\n    ]\n}\n", ""},
        {"null prints nothing", HTTPResponse("HTTP/1.1 200 OK", "{\"result\":null,\"error\":null,\"id\":1}"),
         {"setgenerate", "true"}, 0, "", ""},
        {"unknown command", ErrorReplyWithCode("-32601"), {"nothing"}, 32601, "",
         "error: {\"code\":-32601,\"message\":\"m\"}\n"},
        {"a positive code", ErrorReplyWithCode("17"), {"x"}, 17, "", "error: {\"code\":17,\"message\":\"m\"}\n"},
        {"code 0 is no success", ErrorReplyWithCode("0"), {"x"}, 1, "", "error: {\"code\":0,\"message\":\"m\"}\n"},
        {"the lowest code", ErrorReplyWithCode("-9223372036854775808"), {"x"}, INT_MAX, "",
         "error: {\"code\":-9223372036854775808,\"message\":\"m\"}\n"},
        {"a failure", HTTPReply(401, "", false), {"help"}, RPC_CLIENT_FAILURE, "",
         "error: incorrect rpcuser or rpcpassword (authorization failed)\n"},
        {"options only", "", {"-rpcwait"}, RPC_CLIENT_FAILURE, "", "error: too few parameters\n"},
        {"a word that is no JSON", "", {"getblock", "h", "yes"}, RPC_CLIENT_FAILURE, "",
         "error: Error parsing JSON:yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedReplyServer server(c.strReply);
        UseServer(server.Port());
        // The leading switch must be skipped when the method is looked for. It isn't applied
        // either: port 1 would replace the server's port and the replies above could never arrive.
        std::vector<std::string> vArgs = {"rpc_client", "-rpcport=1"};
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        std::vector<char*> vArgv;
        // The pointers lead into the strings of vArgs, which therefore must not be changed or
        // resized until the call is over.
        for (std::string& str : vArgs)
            vArgv.push_back(&str[0]);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Both streams are captured around this call alone and released before the checks, so that
        // the test's own failure messages are not swallowed.
        const int nExitCode = CommandLineRPC((int)vArgv.size(), vArgv.data());
        const std::string strErr = testing::internal::GetCapturedStderr();
        const std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nExitCode, c.nExitCode);
        EXPECT_EQ(strOut, c.strOut);
        EXPECT_EQ(strErr, c.strErr);
    }
}

} // namespace
