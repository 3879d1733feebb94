/*
 * Checks how HTTP messages are read from a stream and how requests and replies are written as
 * text. Reading goes from the first line to the headers and then to the body, and the tests follow
 * those steps with tables of cases, where SCOPED_TRACE names the row that failed. The reader
 * stores header names in lower case, which is the spelling HTTPAuthorized looks up, and the last
 * test joins the two. Replies carry the current date and authorization compares with the global
 * strRPCUserColonPass, so those tests use fixtures that control this state.
 */
#include "rpc/http.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Ordered, and case-sensitive in its keys: HTTPPost writes the caller's headers in name order, and
// a lookup finds a name only in the spelling stored.
typedef std::map<std::string, std::string> Headers;

std::string Repeated(const std::string& str, int n)
{
    std::string strRet;
    for (int i = 0; i < n; i++)
        strRet += str;
    return strRet;
}

TEST(HTTPRequestLineTests, MethodURIAndVersion)
{
    struct Case {
        const char* name;
        std::string strLine;
        bool fOk;
        std::string strMethod;
        std::string strURI;
        // The digit after "HTTP/1.", or 0 when the line holds no such version. Refused lines
        // expect -1, the value the test starts with.
        int nProto;
    };
    // Only the line feed ends a line, so without a version the carriage return stays in the URI,
    // as "/\r". The length limit does not count the line feed: "POST /" is 6 bytes, and
    // MAX_HTTP_LINE - 6 more just fit, while one more is refused. The row that never ends shows
    // that the reader gives up without waiting for a line feed.
    const std::vector<Case> cases = {
        {"POST over HTTP/1.1", "POST / HTTP/1.1\r\n", true, "POST", "/", 1},
        {"GET over HTTP/1.0", "GET /a?b HTTP/1.0\r\n", true, "GET", "/a?b", 0},
        {"no version, bare line feed", "POST /\n", true, "POST", "/", 0},
        {"no version, carriage return kept", "POST /\r\n", true, "POST", "/\r", 0},
        {"another major version", "POST / HTTP/2.0\n", true, "POST", "/", 0},
        {"words after the version", "POST / HTTP/1.1 x\n", true, "POST", "/", 1},
        {"the last line without a line feed", "POST / HTTP/1.1", true, "POST", "/", 1},
        {"longest line", "POST /" + std::string(MAX_HTTP_LINE - 6, 'a') + "\n", true, "POST",
         "/" + std::string(MAX_HTTP_LINE - 6, 'a'), 0},
        {"a byte too long", "POST /" + std::string(MAX_HTTP_LINE - 5, 'a') + "\n", false, "", "", -1},
        {"a line that never ends", "POST /" + std::string(10 * MAX_HTTP_LINE, 'a'), false, "", "", -1},
        {"PUT", "PUT / HTTP/1.1\n", false, "", "", -1},
        {"lower-case method", "post / HTTP/1.1\n", false, "", "", -1},
        {"URI without the slash", "POST x HTTP/1.1\n", false, "", "", -1},
        {"two blanks give an empty URI", "POST  / HTTP/1.1\n", false, "", "", -1},
        {"one word", "POST\n", false, "", "", -1},
        {"nothing", "", false, "", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.strLine);
        // No version gives -1, so a refused line has to leave it as it is. The strings start empty
        // and must be empty after a refusal too.
        int nProto = -1;
        std::string strMethod, strURI;
        EXPECT_EQ(ReadHTTPRequestLine(stream, nProto, strMethod, strURI), c.fOk);
        EXPECT_EQ(strMethod, c.strMethod);
        EXPECT_EQ(strURI, c.strURI);
        EXPECT_EQ(nProto, c.nProto);
    }
}

TEST(HTTPMessageTests, HeadersConnectionAndBody)
{
    struct Case {
        const char* name;
        std::string strMessage;
        int nProto;
        int nStatus;
        // Holds "connection" in each row, sent or not, because the reader settles it. Only the
        // exact lower-case "close" and "keep-alive" are kept. Other text, such as "Keep-Alive",
        // gives way to the default of the version: keep-alive for 1, close for 0.
        Headers mapExpected;
        std::string strBody;
    };
    // The length is read like a number in plain text: leading digits count, so "2x" is 2, and no
    // digits give 0. A body cut short still has the announced size, with zero bytes after what
    // arrived. A negative length or one above MAX_SIZE gives 500 with an empty body, though the
    // headers stay in the map. Cut to 32 bits, 4294967297 would be 1 and pass, so the check must
    // come before any narrowing.
    const std::vector<Case> cases = {
        {"names in any case", "AUTHORIZATION: Basic eA==\r\nContent-Length: 3\r\n\r\nabcdef", 1, 200,
         {{"authorization", "Basic eA=="}, {"content-length", "3"}, {"connection", "keep-alive"}}, "abc"},
        {"trimmed names and values", " \tX-Name \t:  a b \t\r\n\r\n", 1, 200,
         {{"x-name", "a b"}, {"connection", "keep-alive"}}, ""},
        {"a value with colons", "Host: a:1:2\n\n", 0, 200, {{"host", "a:1:2"}, {"connection", "close"}}, ""},
        {"a line without a colon is skipped", "garbage\r\nA: 1\r\n\r\n", 1, 200,
         {{"a", "1"}, {"connection", "keep-alive"}}, ""},
        {"a repeated name keeps the last", "A: 1\r\na: 2\r\n\r\n", 1, 200, {{"a", "2"}, {"connection", "keep-alive"}},
         ""},
        {"headers ended by the stream", "A: 1\r\n", 1, 200, {{"a", "1"}, {"connection", "keep-alive"}}, ""},
        {"Keep-Alive over HTTP/1.1", "Connection: Keep-Alive\r\n\r\n", 1, 200, {{"connection", "keep-alive"}}, ""},
        {"Keep-Alive over HTTP/1.0", "Connection: Keep-Alive\r\n\r\n", 0, 200, {{"connection", "close"}}, ""},
        {"close over HTTP/1.1", "Connection: close\r\n\r\n", 1, 200, {{"connection", "close"}}, ""},
        {"keep-alive over HTTP/1.0", "Connection: keep-alive\r\n\r\n", 0, 200, {{"connection", "keep-alive"}}, ""},
        {"a body cut short", "Content-Length: 10\r\n\r\nabcd", 1, 200,
         {{"content-length", "10"}, {"connection", "keep-alive"}}, std::string("abcd\0\0\0\0\0\0", 10)},
        {"no digits", "Content-Length: abc\r\n\r\nxyz", 1, 200,
         {{"content-length", "abc"}, {"connection", "keep-alive"}}, ""},
        {"leading digits", "Content-Length: 2x\r\n\r\nxyz", 1, 200,
         {{"content-length", "2x"}, {"connection", "keep-alive"}}, "xy"},
        {"one byte above MAX_SIZE", "Content-Length: 33554433\r\n\r\nxyz", 1, 500,
         {{"content-length", "33554433"}, {"connection", "keep-alive"}}, ""},
        {"2^32 + 1 does not narrow to 1", "Content-Length: 4294967297\r\n\r\nxyz", 1, 500,
         {{"content-length", "4294967297"}, {"connection", "keep-alive"}}, ""},
        {"25 digits", "Content-Length: 1234567890123456789012345\r\n\r\nxyz", 0, 500,
         {{"content-length", "1234567890123456789012345"}, {"connection", "close"}}, ""},
        {"negative", "Content-Length: -1\r\n\r\nxyz", 1, 500,
         {{"content-length", "-1"}, {"connection", "keep-alive"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.strMessage);
        // Both outputs start with old content, so the comparisons also show that nothing from an
        // earlier message survives.
        Headers mapHeaders = {{"stale", "x"}};
        std::string strBody = "stale";
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, c.nProto), c.nStatus);
        EXPECT_EQ(mapHeaders, c.mapExpected);
        EXPECT_EQ(strBody, c.strBody);
    }
}

TEST(HTTPMessageTests, LinesAndHeaderCountAreBounded)
{
    auto Lines = [](int nLines, size_t nLength) {
        std::string str;
        for (int i = 0; i < nLines; i++)
            str += "H" + std::to_string(i) + ":" + std::string(nLength - 2 - std::to_string(i).size(), 'v') + "\n";
        // This extra line feed is the empty line that ends the headers.
        return str + "\n";
    };
    struct Case {
        const char* name;
        std::string strHeaders;
        int nStatus;
        size_t nHeaders;
    };
    // The limit counts lines read and not headers stored, so lines without a colon use it up as
    // well. The accepted rows expect one entry more than was sent, for the "connection" the reader
    // adds.
    const std::vector<Case> cases = {
        {"most lines", Lines(MAX_HTTP_HEADERS, 20), 200, MAX_HTTP_HEADERS + 1},
        {"a line too many", Lines(MAX_HTTP_HEADERS + 1, 20), HTTP_MALFORMED, 0},
        {"lines without a colon count", Repeated("x\r\n", MAX_HTTP_HEADERS + 1) + "\r\n", HTTP_MALFORMED, 0},
        {"longest line", Lines(1, MAX_HTTP_LINE), 200, 2},
        {"a byte too long", Lines(1, MAX_HTTP_LINE + 1), HTTP_MALFORMED, 0},
        {"a line that never ends", "A: " + std::string(100 * MAX_HTTP_LINE, 'v'), HTTP_MALFORMED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.strHeaders);
        Headers mapHeaders;
        std::string strBody;
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), c.nStatus);
        // What a refused message leaves in the map is not checked, so nHeaders has no meaning in
        // those rows.
        if (c.nStatus == 200) {
            EXPECT_EQ(mapHeaders.size(), c.nHeaders);
        }
    }
}

TEST(HTTPMessageTests, TheHeadersHalfLeavesTheBodyUnread)
{
    std::istringstream stream("Content-Length: 5\r\nAuthorization: Basic eA==\r\n\r\nhello and more");
    Headers mapHeaders;
    int64 nLen = -1;
    ASSERT_EQ(ReadHTTPMessageHeaders(stream, mapHeaders, 1, nLen), 200);
    EXPECT_EQ(nLen, 5);
    EXPECT_EQ(mapHeaders.at("authorization"), "Basic eA==");
    // 19 bytes for the length line, 27 for the authorization line and 2 for the empty line make
    // 48. The stream stands at the first byte of the body, so a caller can look at the headers
    // before it reads any of it.
    EXPECT_EQ(stream.tellg(), std::streampos(48));
    std::string strBody;
    // Takes the five announced bytes and no more; " and more" is not part of this body.
    ReadHTTPMessageBody(stream, nLen, strBody);
    EXPECT_EQ(strBody, "hello");

    // Twenty nines do not fit in 64 bits. The length is held at INT64_MAX instead of wrapping, so
    // it is still above MAX_SIZE and the message is refused. The length is reported along with the
    // 500.
    std::istringstream streamHuge("Content-Length: 99999999999999999999\r\n\r\nbody");
    EXPECT_EQ(ReadHTTPMessageHeaders(streamHuge, mapHeaders, 1, nLen), 500);
    EXPECT_EQ(nLen, INT64_MAX);
    EXPECT_GT(nLen, (int64)MAX_SIZE);
}

TEST(HTTPStatusTests, StatusAndVersion)
{
    struct Case {
        const char* name;
        std::string strLine;
        int nStatus;
        int nProto;
    };
    // The status is the number at the start of the second word, and 0 if there is none. The
    // version is searched for in the whole line, so "X 302 HTTP/1.7" gives 302 and 7. A line
    // without a second word, or one too long, reads as 500.
    const std::vector<Case> cases = {
        {"HTTP/1.1", "HTTP/1.1 200 OK\r\n", 200, 1},
        {"HTTP/1.0", "HTTP/1.0 401 Authorization Required\r\n", 401, 0},
        {"no reason", "HTTP/1.1 404\n", 404, 1},
        {"digits then text", "HTTP/1.1 50x Odd\n", 50, 1},
        {"no digits", "HTTP/1.1 OK\n", 0, 1},
        {"another version", "HTTP/2 200\n", 200, 0},
        {"the version anywhere in the line", "X 302 HTTP/1.7\n", 302, 7},
        {"a status beyond int is held", "HTTP/1.1 99999999999999\n", INT_MAX, 1},
        {"one word", "HTTP/1.1\n", 500, -1},
        {"nothing", "", 500, -1},
        {"a line too long", "HTTP/1.1 200 " + std::string(MAX_HTTP_LINE, 'x') + "\n", 500, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(c.strLine);
        // Tells a failed read from a server's own 500: a failure leaves the -1 here, even for
        // "HTTP/1.1" alone, where a version could be seen.
        int nProto = -1;
        EXPECT_EQ(ReadHTTPStatus(stream, nProto), c.nStatus);
        EXPECT_EQ(nProto, c.nProto);
    }
}

TEST(HTTPPostTests, FixedHeadersThenTheCallersInNameOrder)
{
    // 17 characters and the line feed, which counts too, give the 18 of the Content-Length below.
    const std::string strBody = "{\"method\":\"stop\"}\n";
    // X-Last is passed first but comes out after Authorization, because the map sorts by name. The
    // caller's headers follow the fixed ones.
    EXPECT_EQ(HTTPPost(strBody, {{"X-Last", "2"}, {"Authorization", "Basic eDp5"}}),
              "POST / HTTP/1.1\r\n"
              "User-Agent: quillmark-json-rpc/" + FormatFullVersion() + "\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 18\r\n"
              "Connection: close\r\n"
              "Accept: application/json\r\n"
              "Authorization: Basic eDp5\r\n"
              "X-Last: 2\r\n"
              "\r\n" + strBody);
    // Without a body the length is still sent, as 0, and without headers from the caller the empty
    // line follows directly after Accept.
    const std::string strEmpty = HTTPPost("", {});
    const std::string strTail = "Content-Length: 0\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
    // Has to stop the test here: with a shorter request the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(strEmpty.size(), strTail.size());
    EXPECT_EQ(strEmpty.substr(strEmpty.size() - strTail.size()), strTail);
}

// Holds the clock still, because each reply carries a Date line that would otherwise change
// between building the expected text and the reply.
class HTTPReplyTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        // The base goes first, so that nothing it sets up can replace the mock time.
        NodeStateTest::SetUp();
        SetMockTime(1700000000);
    }
    // The same moment as the mock time, 1700000000 seconds after the epoch, in UTC. The two have
    // to be changed together.
    const std::string strDate = "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n";
    const std::string strServer = "Server: quillmark-json-rpc/" + FormatFullVersion() + "\r\n";
};

TEST_F(HTTPReplyTest, EveryReplyByteForByte)
{
    struct Case {
        const char* name;
        int nStatus;
        std::string strBody;
        bool fKeepAlive;
        std::string strStatusLine;
    };
    // The body with a zero byte in the middle has to count as 3 and arrive whole, which it would
    // not if it were handled as a C string. A status without a known reason keeps the blank after
    // the number, so the status line still has its three parts.
    const std::vector<Case> cases = {
        {"200 keep-alive", 200, "{\"result\":1}\n", true, "HTTP/1.1 200 OK\r\n"},
        {"200 close", 200, "", false, "HTTP/1.1 200 OK\r\n"},
        {"400", 400, "x", false, "HTTP/1.1 400 Bad Request\r\n"},
        {"403", 403, "x", true, "HTTP/1.1 403 Forbidden\r\n"},
        {"404", 404, "x", true, "HTTP/1.1 404 Not Found\r\n"},
        {"500", 500, std::string("a\0b", 3), true, "HTTP/1.1 500 Internal Server Error\r\n"},
        {"an unused status", 302, "x", true, "HTTP/1.1 302 \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPReply(c.nStatus, c.strBody, c.fKeepAlive),
                  c.strStatusLine + strDate + "Connection: " + (c.fKeepAlive ? "keep-alive" : "close") +
                      "\r\nContent-Length: " + std::to_string(c.strBody.size()) +
                      "\r\nContent-Type: application/json\r\n" + strServer + "\r\n" + c.strBody);
    }
}

TEST_F(HTTPReplyTest, The401PageIsFixed)
{
    const std::string strPage =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
        "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
        "<HTML>\r\n"
        "<HEAD>\r\n"
        "<TITLE>Error</TITLE>\r\n"
        "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
        "</HEAD>\r\n"
        "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
        "</HTML>\r\n";
    // The expected header below has 296 written out. If the page text here is edited, this stops
    // the test at the cause and not at a long mismatch.
    ASSERT_EQ(strPage.size(), 296u);
    const std::string strExpected = "HTTP/1.0 401 Authorization Required\r\n" + strDate + strServer +
                                    "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
                                    "Content-Type: text/html\r\n"
                                    "Content-Length: 296\r\n"
                                    "\r\n" +
                                    strPage;
    EXPECT_EQ(HTTPReply(401, "", false), strExpected);
    // For 401 the body and the keep-alive flag have no effect: the page is the same, the line says
    // HTTP/1.0 and there is no Connection header.
    EXPECT_EQ(HTTPReply(401, "any body", true), strExpected);
}

TEST_F(HTTPReplyTest, ErrorReplyStatusFollowsTheCode)
{
    struct Case {
        const char* name;
        int nCode;
        int nStatus;
    };
    // Two codes have a status of their own, and the other codes tried here give 500. A client
    // therefore has to read the code in the body to tell them apart.
    const std::vector<Case> cases = {
        {"invalid request", RPCERR_INVALID_REQUEST, 400},
        {"method not found", RPCERR_METHOD_NOT_FOUND, 404},
        {"parse error", RPCERR_PARSE, 500},
        {"general", RPCERR_GENERAL, 500},
        {"wallet locked", RPCERR_WALLET_LOCKED, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object objError = JSONRPCError(c.nCode, "text");
        std::ostringstream stream;
        // The id of the request, 12, must come back in the body, next to a null result.
        ErrorReply(stream, objError, 12);
        std::string strBody = "{\"result\":null,\"error\":{\"code\":" + std::to_string(c.nCode) +
                              ",\"message\":\"text\"},\"id\":12}\n";
        EXPECT_EQ(stream.str(), HTTPReply(c.nStatus, strBody, false));
        // The check above builds its expected text with HTTPReply itself, so this one looks for
        // the closing header in plain text.
        EXPECT_NE(stream.str().find("\r\nConnection: close\r\n"), std::string::npos);
    }
}

class HTTPAuthorizedTest : public NodeStateTest
{
protected:
    void TearDown() override
    {
        // The credential is a global the tests here overwrite. Without this, the last one set
        // would stay in force for tests that run later in the same process.
        strRPCUserColonPass.clear();
        NodeStateTest::TearDown();
    }
};

TEST_F(HTTPAuthorizedTest, BasicCredentials)
{
    const std::string strCredential = "quill:0123456789abcd";
    // The row with 276 bytes depends on this length, so a change to the credential has to keep it
    // at 20.
    ASSERT_EQ(strCredential.size(), 20u);
    std::string strRepeated;
    // Fourteen copies give 280 bytes, cut to 276 below. As the text repeats the credential, a
    // comparison that wraps its index at 20 finds each byte equal, and only the length can tell
    // the two apart.
    while (strRepeated.size() < 276)
        strRepeated += strCredential;
    strRepeated.resize(276);

    struct Case {
        const char* name;
        std::string strConfigured;
        // Absent when empty.
        std::string strAuthorization;
        bool fAuthorized;
    };
    const std::string strBasic = "Basic " + EncodeBase64(strCredential);
    // Blanks around the encoded part are ignored, but the scheme has to be "Basic" in exactly this
    // case with a blank after it. The wrong credentials are picked to differ in one way each: a
    // byte more, a byte less, or the last byte, so a comparison that stops early or looks only at
    // the length would be caught.
    const std::vector<Case> cases = {
        {"exact", strCredential, strBasic, true},
        {"blanks around the credentials", strCredential, "Basic   " + EncodeBase64(strCredential) + " \t", true},
        {"the decoder stops at a foreign character", strCredential, strBasic + "!anything", true},
        {"lower-case scheme", strCredential, "basic " + EncodeBase64(strCredential), false},
        {"no blank after the scheme", strCredential, "Basic" + EncodeBase64(strCredential), false},
        {"another scheme", strCredential, "Bearer " + EncodeBase64(strCredential), false},
        {"no header", strCredential, "", false},
        {"one byte longer", strCredential, "Basic " + EncodeBase64(strCredential + "x"), false},
        {"one byte shorter", strCredential, "Basic " + EncodeBase64(strCredential.substr(0, 19)), false},
        {"last byte differs", strCredential, "Basic " + EncodeBase64("quill:0123456789abce"), false},
        {"twice the credential", strCredential, "Basic " + EncodeBase64(strCredential + strCredential), false},
        // 276 XOR 20 is 256: an accumulator of 8 bits would be 0 here.
        {"276 bytes repeating it", strCredential, "Basic " + EncodeBase64(strRepeated), false},
        {"nothing configured, nothing given", "", "Basic ", true},
        {"nothing configured, something given", "", strBasic, false},
        {"nothing configured, no header", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strRPCUserColonPass = c.strConfigured;
        // Filled by hand, with the name in lower case as the reader stores it, so these rows test
        // the comparison apart from the parsing.
        Headers mapHeaders;
        if (!c.strAuthorization.empty())
            mapHeaders["authorization"] = c.strAuthorization;
        EXPECT_EQ(HTTPAuthorized(mapHeaders), c.fAuthorized);
    }
}

TEST_F(HTTPAuthorizedTest, TheHeaderNameIsFoundInAnyCase)
{
    strRPCUserColonPass = "u:p";
    // Goes through the reader, which folds the name to lower case. HTTPAuthorized then finds it,
    // although the client sent it in capitals.
    std::istringstream stream("AUTHORIZATION: Basic " + EncodeBase64("u:p") + "\r\n\r\n");
    Headers mapHeaders;
    std::string strBody;
    ASSERT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), 200);
    EXPECT_TRUE(HTTPAuthorized(mapHeaders));
}

} // namespace
