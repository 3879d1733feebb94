// Writes the seeds of fuzz_httprequest into the directory given: requests
// as the command-line client writes them, with the target's credentials,
// for single calls and batches over the fixture chain, keep-alive
// sequences, both protocol versions, and the refusals: no or wrong
// credentials, another scheme, a wrong path, a bad method, oversized and
// cut-short bodies, bodies that are no request.
#include "test/fuzz/fuzz.h"

#include "primitives/block.h"
#include "rpc/http.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/util.h"

#include <map>
#include <string>

using namespace json_spirit;

namespace {

// The target's; see fuzz_httprequest.cpp.
const std::string strCredentials = "fuzzer:a-fuzzing-password-of-thirty-one";

// Filled at the start of main; Write relies on it.
std::string strDir;

// The seed is the bare byte stream of a connection, with no control byte in front, so a text may
// hold several requests or only part of one.
void Write(const std::string& strName, const std::string& strBytes)
{
    WriteSeed(strDir, strName, std::vector<unsigned char>(strBytes.begin(), strBytes.end()));
}

std::string Authorization(const std::string& strUserPass)
{
    // Basic authentication carries "user:password" in base64, so callers pass the plain pair and
    // can spoil it before or after the encoding.
    return "Basic " + EncodeBase64(strUserPass);
}

// As the client posts it.
std::string Post(const std::string& strBody, const std::string& strAuth = Authorization(strCredentials))
{
    std::map<std::string, std::string> mapHeaders;
    mapHeaders["Authorization"] = strAuth;
    return HTTPPost(strBody, mapHeaders);
}

// HTTP/1.1 without "Connection: close", so that the next request follows.
std::string KeepAlive(const std::string& strBody)
{
    // Content-Length is taken from the body itself. It has to be exact, since the next request in
    // the stream starts at the byte right after the body.
    return "POST / HTTP/1.1\r\nAuthorization: " + Authorization(strCredentials) +
           "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

// With the defaults this gives an empty parameter array and the id 1; batches pass other ids so
// that their entries can be told apart.
std::string Call(const std::string& strMethod, const Array& params = Array(), const Value& id = Value(1))
{
    return JSONRPCRequest(strMethod, params, id);
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    const std::vector<CBlock>& vBlocks = FuzzFixtureBlocks();

    // Methods called with an empty parameter array, one seed for each.
    const char* const NO_PARAMS[] = {"help", "getblockcount", "getbestblockhash", "getinfo", "getdifficulty",
                                     "getmininginfo", "getconnectioncount", "getpeerinfo", "getrawmempool",
                                     "gettxoutsetinfo", "getnetworkhashps", "getgenerate", "gethashespersec",
                                     "getblocktemplate", "getaddednodeinfo"};
    for (const char* pszMethod : NO_PARAMS)
        Write(std::string("call-") + pszMethod, Post(Call(pszMethod)));

    Array hash;
    // The hash of the last fixture block, passed as a hex string.
    hash.push_back(vBlocks.back().GetHash().GetHex());
    Write("call-getblock", Post(Call("getblock", hash)));
    Array height;
    // The height goes in as a JSON number, not as text; the batch below uses the same array again.
    height.push_back(3);
    Write("call-getblockhash", Post(Call("getblockhash", height)));
    Array txout;
    // Output 0 of the first transaction in the first fixture block.
    txout.push_back(vBlocks[0].vtx[0].GetHash().GetHex());
    txout.push_back(0);
    Write("call-gettxout", Post(Call("gettxout", txout)));
    Array help;
    help.push_back("getblock");
    // The id is a string here, where the other calls use numbers.
    Write("call-help-getblock", Post(Call("help", help, Value("an id"))));
    Write("call-unknown", Post(Call("nosuchcommand")));
    Write("call-wallet", Post(Call("getbalance")));
    Write("call-no-id", Post("{\"method\":\"getblockcount\"}"));
    // The parameters are an object instead of an array, which is valid JSON but the wrong shape
    // for a call by position.
    Write("call-bad-params", Post("{\"method\":\"getblockhash\",\"params\":{\"a\":1},\"id\":2}"));

    // Five entries: a good call, an unknown method, a call with a parameter, and then a number and
    // an empty array, neither of which is a request object.
    Write("batch", Post("[" + Call("getblockcount") + "," + Call("nosuchcommand", Array(), Value(2)) + "," +
                        Call("getblockhash", height, Value(3)) + ",5,[]]"));
    Write("batch-empty", Post("[]"));
    // Three requests back to back in one stream: a single call, a batch, and a last call in the
    // client's own form.
    Write("keep-alive", KeepAlive(Call("getblockcount")) + KeepAlive("[" + Call("getbestblockhash") + "]") +
                            Post(Call("getdifficulty")));
    Write("http-1.0", "POST / HTTP/1.0\r\nAuthorization: " + Authorization(strCredentials) +
                          "\r\nContent-Length: 35\r\n\r\n{\"method\":\"getblockcount\",\"id\":1}\n");
    // A loosely written request: no version on the request line, bare line feeds, header names in
    // odd case, and spaces around the credentials.
    Write("no-version", "POST /\nauthorization:   " + Authorization(strCredentials) +
                            "  \nCONTENT-LENGTH: 35\nConnection: Keep-Alive\n\n{\"method\":\"getblockcount\",\"id\":1}\n");
    // The credentials are right, so the method is what sets this request apart.
    Write("get", "GET / HTTP/1.1\r\nAuthorization: " + Authorization(strCredentials) + "\r\n\r\n");

    Write("no-credentials", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]");
    Write("wrong-password", Post(Call("getblockcount"), Authorization("fuzzer:wrong")));
    // Same length as the right credentials and equal up to the last byte, so a comparison has to
    // reach the end to tell them apart.
    Write("last-byte-differs", Post(Call("getblockcount"),
                                    Authorization(strCredentials.substr(0, strCredentials.size() - 1) + "x")));
    // The right credentials under another scheme word, so the scheme alone is wrong.
    Write("other-scheme", Post(Call("getblockcount"), "Digest " + EncodeBase64(strCredentials)));
    // '!' is outside the base64 alphabet and comes before an otherwise right text.
    Write("bad-base64", Post(Call("getblockcount"), "Basic !!" + EncodeBase64(strCredentials)));
    // The junk is added after encoding, so a complete and right base64 text comes first and '*' is
    // the first byte outside the alphabet.
    Write("trailing-after-base64", Post(Call("getblockcount"), Authorization(strCredentials) + "*junk"));
    Write("empty-credentials", Post(Call("getblockcount"), "Basic "));
    Write("wrong-path", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]");
    Write("put", "PUT / HTTP/1.1\r\n\r\n");

    // The length claimed is 32 MiB plus one byte, while only two bytes follow, so the claim itself
    // is what is oversized.
    Write("oversized", "POST / HTTP/1.1\r\nAuthorization: " + Authorization(strCredentials) +
                           "\r\nContent-Length: 33554433\r\n\r\n[]");
    // The header promises 100 bytes and the body has 26, so the stream ends while 74 are still
    // awaited.
    Write("cut-short", "POST / HTTP/1.1\r\nAuthorization: " + Authorization(strCredentials) +
                           "\r\nContent-Length: 100\r\n\r\n{\"method\":\"getblockcount\"}");
    // Converted to an unsigned type, -5 would become a huge length.
    Write("negative-length", "POST / HTTP/1.1\r\nAuthorization: " + Authorization(strCredentials) +
                                 "\r\nContent-Length: -5\r\n\r\n[]");
    // From here on the request and its credentials are in order and only the body is bad.
    Write("not-json", Post("{\"method\":"));
    Write("not-object", Post("5"));
    Write("trailing-body", Post(Call("getblockcount") + "garbage"));
    // 600 arrays inside one another, all of them closed, so depth is the only thing unusual about
    // the text.
    Write("deep-nesting", Post(std::string(600, '[') + std::string(600, ']')));
    return 0;
}
