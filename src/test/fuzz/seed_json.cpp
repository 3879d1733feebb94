// Writes the seeds of fuzz_json into the directory given: requests and
// replies as the client and the server write them, every kind of value in
// both written forms, escapes and bytes beyond ASCII, numbers at the edges
// of their kinds, nesting at the reader's bound and one beyond it, and texts
// with something after the value.
#include "test/fuzz/fuzz.h"

#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"

#include <cstdint>
#include <string>

using namespace json_spirit;

namespace {

// Has to be set before Write or WriteForms is called.
std::string strDir;

void Write(const std::string& strName, const std::string& strText)
{
    WriteSeed(strDir, strName, std::vector<unsigned char>(strText.begin(), strText.end()));
}

// A value and both its written forms.
void WriteForms(const std::string& strName, const Value& value)
{
    // The flag of write_string selects the indented form, so each value gives two seeds that
    // differ only in layout.
    Write(strName + "-compact", write_string(value, false));
    Write(strName + "-pretty", write_string(value, true));
}

// Repeats the opening text, then the inner text, then the closing text. Depth 2 with "[" and "]"
// gives "[[]]"; an object opener ending in a colon needs an inner value, as in {"a":{"a":1}}.
std::string Nested(unsigned int nDepth, const char* pszOpen, const char* pszClose, const char* pszInner = "")
{
    std::string str;
    for (unsigned int i = 0; i < nDepth; i++)
        str += pszOpen;
    str += pszInner;
    for (unsigned int i = 0; i < nDepth; i++)
        str += pszClose;
    return str;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);

    // One parameter of each simple kind: string, real, integer, boolean and null.
    Array params;
    params.push_back("mq5RVdYJu5xLqVsA8sBHsXFQZXpnkJ8kCL");
    params.push_back(0.1);
    params.push_back(Value((long long)6));
    params.push_back(true);
    params.push_back(Value());
    Write("request", JSONRPCRequest("sendtoaddress", params, Value(1)));
    Write("reply-result", JSONRPCReply(Value("stop\nStop Quillmark server."), Value(), Value(1)));
    // The opposite of the reply above: a null result, an error object, and a string as the id.
    Write("reply-error", JSONRPCReply(Value(), JSONRPCError(RPCERR_METHOD_NOT_FOUND, "Method not found"), Value("x")));

    Object obj;
    obj.push_back(Pair("version", Value(60300)));
    obj.push_back(Pair("balance", ValueFromAmount(2100000000000000LL)));
    obj.push_back(Pair("difficulty", Value(0.000244140625)));
    obj.push_back(Pair("errors", Value("")));
    obj.push_back(Pair("testnet", Value(true)));
    obj.push_back(Pair("proxy", Value()));
    // A second field named "version". An object is a list of pairs, so adding it does not replace
    // the first.
    obj.push_back(Pair("version", Value("the same name again")));
    Array inner;
    // Taken before "list" is added, so the nested object has seven fields and the outer one eight.
    inner.push_back(Value(obj));
    inner.push_back(Value(Array()));
    inner.push_back(Value(Object()));
    obj.push_back(Pair("list", Value(inner)));
    WriteForms("object", Value(obj));

    WriteForms("int-min", Value((long long)INT64_MIN));
    WriteForms("int-max", Value((long long)INT64_MAX));
    // Twice INT64_MAX plus one, which only the unsigned kind can hold.
    WriteForms("uint-max", Value((unsigned long long)UINT64_MAX));
    WriteForms("real-small", Value(0.00000001));
    WriteForms("real-large", Value(1e300));
    WriteForms("real-negative", Value(-21.5));
    // The zero byte is added as a char because a string built from a literal would end at it.
    WriteForms("string-escapes", Value(std::string("quote \" backslash \\ \b\f\n\r\t slash / nul ") + '\0' + " end"));
    // Characters of two, three and four bytes in UTF-8.
    WriteForms("string-utf8", Value(std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb0")));
    // Not valid UTF-8: 0x80 has no lead byte, 0xff never occurs, and 0xc3 lacks the byte that
    // should follow it.
    WriteForms("string-bytes", Value(std::string("\x01\x7f\x80\xff\xc3")));

    // The pair d83d dcb0 stands for one character, U+1F4B0; the last escape is a zero byte inside
    // the string.
    Write("unicode-escapes", "[\"\\u0041\\u00e9\\u20ac\\ud83d\\udcb0\\u0000\"]");
    Write("lone-surrogate", "[\"\\ud800\"]");
    // 1e400 is beyond the range of a double, and the last number has 30 digits where a 64-bit
    // integer has at most 20.
    Write("exponents", "[1e3, 1E-3, -0.0, 0e0, 1e400, -1e400, 123456789012345678901234567890]");
    Write("literals", " \t\r\n[true,false,null]");
    Write("trailing-text", "{\"method\":\"getinfo\",\"id\":1} and more");
    Write("two-values", "[1][2]");
    Write("bad-literal", "[tru]");
    // Ends with both the array and the object still open.
    Write("unterminated", "{\"a\":[1,2");
    // This seed and the next differ by one level, so they sit on either side of the bound.
    Write("nested-at-bound", Nested(MAX_JSON_DEPTH, "[", "]"));
    Write("nested-beyond-bound", Nested(MAX_JSON_DEPTH + 1, "[", "]"));
    Write("nested-objects", Nested(64, "{\"a\":", "}", "1"));
    Write("empty", "");
    return 0;
}
