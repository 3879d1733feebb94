/*
 * Runs JSON-RPC requests and replies through parsing and writing and compares the results as exact
 * text. Parsing takes a JSON value: a refusal is thrown as a JSON object holding a code and a
 * message, and an accepted request leaves its id, method and parameters in the request object. The
 * writing tests go the other way, from values to one line of compact JSON ended by a line feed.
 * Parsing also writes the method name to the debug log, so those tests run on the node-state
 * fixture, while the writers need no fixture.
 */
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

class JSONRequestTest : public NodeStateTest
{
};

// The id has to be stored before any check can throw, as the caller needs it in the error reply. A
// request whose method is 5 and whose id is [1] is refused, yet valId must still write as [1].
TEST_F(JSONRequestTest, MalformedRequestsAreRefusedWithTheCallersId)
{
    struct Case {
        const char* name;
        std::string strRequest;
        // Empty when the request is accepted.
        std::string strError;
        std::string strId;
        // Compared for accepted requests; in a refused row the value is not looked at.
        std::string strParams;
    };
    const std::vector<Case> cases = {
        {"not an object", "[1]", "Invalid Request object", "null", "[]"},
        {"no method", "{\"id\":7}", "Missing method", "7", "[]"},
        {"method null", "{\"method\":null,\"id\":\"x\"}", "Missing method", "\"x\"", "[]"},
        {"method a number", "{\"method\":5,\"id\":[1]}", "Method must be a string", "[1]", "[]"},
        {"params an object", "{\"method\":\"m\",\"params\":{},\"id\":3}", "Params must be an array", "3", "[]"},
        {"params a string", "{\"method\":\"m\",\"params\":\"1\",\"id\":3}", "Params must be an array", "3", "[]"},
        {"params absent", "{\"method\":\"m\",\"id\":3}", "", "3", "[]"},
        {"params null", "{\"method\":\"m\",\"params\":null,\"id\":3}", "", "3", "[]"},
        {"params given", "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":[1,\"a\"]}", "", "1",
         "[1,\"a\"]"},
        {"no id", "{\"method\":\"m\",\"params\":[]}", "", "null", "[]"},
        {"first of two methods", "{\"method\":\"m\",\"method\":4}", "", "null", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value valRequest;
        // The text itself must be valid JSON, so that a refusal comes from parse and not from the
        // reader.
        ASSERT_TRUE(read_string(c.strRequest, valRequest));
        JSONRequest jreq;
        std::string strError;
        try {
            jreq.parse(valRequest);
        } catch (const Object& objError) {
            EXPECT_EQ(find_value(objError, "code").get_int(), RPCERR_INVALID_REQUEST);
            strError = find_value(objError, "message").get_str();
        }
        // strError stays empty when nothing was thrown, so this one comparison covers acceptance
        // and refusal.
        EXPECT_EQ(strError, c.strError);
        EXPECT_EQ(write(jreq.valId), c.strId);
        if (strError.empty()) {
            EXPECT_EQ(jreq.strMethodName, "m");
            EXPECT_EQ(write(jreq.arrParams), c.strParams);
        }
    }
}

TEST_F(JSONRequestTest, TheLoggedMethodNameCannotForgeALine)
{
    struct Case {
        const char* name;
        std::string strMethod;
        // Empty when nothing is logged.
        std::string strLogged;
    };
    // The explicit length of 5 keeps the zero byte, and the z after it, in the string; built from
    // the literal alone it would end at the zero.
    const std::vector<Case> cases = {
        {"plain", "getinfo", "ThreadRPCServer method=getinfo\n"},
        {"line feed and a forged line", "x\nERROR: forged", "ThreadRPCServer method=x\\x0aERROR: forged\n"},
        {"carriage return, escape, zero", std::string("a\r\x1b\0z", 5), "ThreadRPCServer method=a\\x0d\\x1b\\x00z\n"},
        {"delete and non-ASCII", "\x7f\xc3\xa9~", "ThreadRPCServer method=\\x7f\\xc3\\xa9~\n"},
        {"getwork is not logged", "getwork", ""},
        {"getworkex is not logged", "getworkex", ""},
        {"getblocktemplate is not logged", "getblocktemplate", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object request;
        request.emplace_back("method", c.strMethod);
        DebugLogTail log;
        JSONRequest jreq;
        jreq.parse(request);
        // Escaping is for the log alone: the stored name keeps its raw bytes, since dispatch has
        // to look up what the caller sent.
        EXPECT_EQ(jreq.strMethodName, c.strMethod);
        std::string strLog = log.Read();
        std::string::size_type nPos = strLog.find("ThreadRPCServer");
        // The cut drops whatever stands before the name and runs to the end of the log, so a
        // further line written after it would fail the comparison too.
        EXPECT_EQ(nPos == std::string::npos ? "" : strLog.substr(nPos), c.strLogged);
    }
}

// A non-null error forces the result to null, whatever was passed: "ignored" does not appear in
// the reply. Reals are written with eight decimals, 1.5 as 1.50000000.
TEST(JSONRPCReplyTests, RepliesAreOneCompactLine)
{
    struct Case {
        const char* name;
        Value result;
        Value error;
        Value id;
        std::string strReply;
    };
    const std::vector<Case> cases = {
        {"a result", 1.5, Value(), 1, "{\"result\":1.50000000,\"error\":null,\"id\":1}\n"},
        {"a null result", Value(), Value(), "a", "{\"result\":null,\"error\":null,\"id\":\"a\"}\n"},
        {"an error hides the result", "ignored", JSONRPCError(RPCERR_METHOD_NOT_FOUND, "Method not found"),
         Value(), "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":null}\n"},
        {"an object result", Object{Pair("a", Array{Value(1), Value(true)})}, Value(), Array(),
         "{\"result\":{\"a\":[1,true]},\"error\":null,\"id\":[]}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSONRPCReply(c.result, c.error, c.id), c.strReply);
    }
}

TEST(JSONRPCRequestTests, MembersInOrderAndALineFeed)
{
    Array params;
    params.push_back("a");
    params.push_back(1.5);
    params.push_back(Object());
    EXPECT_EQ(JSONRPCRequest("getblock", params, 1),
              "{\"method\":\"getblock\",\"params\":[\"a\",1.50000000,{}],\"id\":1}\n");
    // An empty method name and a null id are written as they are, not refused.
    EXPECT_EQ(JSONRPCRequest("", Array(), Value::null), "{\"method\":\"\",\"params\":[],\"id\":null}\n");
}

} // namespace
