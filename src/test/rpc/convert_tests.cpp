/*
 * Checks how command-line words become typed JSON parameters. Converted runs RPCConvertValues and
 * turns either its result or its failure into text, so that one comparison covers both. The first
 * two tests go through chosen cases, one by command and one directly on ConvertTo. The last test
 * holds the converter against a full list of commands and positions kept here, so a change to the
 * converter's table has to be made in pszConversions as well.
 */
#include "rpc/convert.h"
#include "rpc/json.h"
#include "support/compat.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// The converted result's compact text, or the failure's.
std::string Converted(const std::string& strMethod, const std::vector<std::string>& vWords)
{
    // Only runtime_error is turned into text; an exception of another type escapes and fails the
    // test.
    try {
        return write(RPCConvertValues(strMethod, vWords));
    } catch (const std::runtime_error& e) {
        return std::string("error ") + e.what();
    }
}

// A position the converter names has its word parsed as JSON and checked for its kind; other words
// pass through as strings, whatever they look like.
TEST(RPCConvertValuesTests, WordsBecomeTheKindsTheCommandsExpect)
{
    struct Case {
        const char* name;
        std::string strMethod;
        std::vector<std::string> vWords;
        std::string strResult;
    };
    // A quoted word is parsed twice where a number is wanted: "5" in quotes first gives a string,
    // whose text then gives the int 5. That is why the quoted x fails with the bare x in its
    // message. An int is accepted where a real is wanted and printed as one, so 1 becomes
    // 1.00000000, but 1.5 is refused for an int. Parsing stops after the first value, so "5 6"
    // gives 5. The 600 nested arrays are well-formed and fail for their depth alone.
    const std::vector<Case> cases = {
        {"a real", "sendtoaddress", {"addr", "0.1"}, "[\"addr\",0.10000000]"},
        {"an int stored as a real", "move", {"a", "b", "1"}, "[\"a\",\"b\",1.00000000]"},
        {"an int", "getblockhash", {"5"}, "[5]"},
        {"an int beyond int64 keeps its bits", "getblockhash", {"18446744073709551615"}, "[18446744073709551615]"},
        {"a bool", "getblock", {"hash", "false"}, "[\"hash\",false]"},
        {"an object", "getblocktemplate", {"{\"mode\":\"template\"}"}, "[{\"mode\":\"template\"}]"},
        {"an array and an object", "createrawtransaction", {"[{\"txid\":\"t\",\"vout\":0}]", "{\"addr\":1}"},
         "[[{\"txid\":\"t\",\"vout\":0}],{\"addr\":1}]"},
        {"a missing position is no error", "setgenerate", {"true"}, "[true]"},
        {"words beyond the table stay strings", "getblock", {"h", "true", "x"}, "[\"h\",true,\"x\"]"},
        {"a quoted word is parsed again", "listaccounts", {"\"5\""}, "[5]"},
        {"text after the value is ignored", "listaccounts", {"5 6"}, "[5]"},
        {"null kept in both arrays", "signrawtransaction", {"hex", "null", "null"}, "[\"hex\",null,null]"},
        {"null kept in a bool", "sendrawtransaction", {"hex", "null"}, "[\"hex\",null]"},
        {"null-kept positions still convert", "signrawtransaction", {"hex", "[]", "[\"k\"]"}, "[\"hex\",[],[\"k\"]]"},
        {"no words", "getblockcount", {}, "[]"},
        {"a command the table does not name", "help", {"a", "b"}, "[\"a\",\"b\"]"},
        {"an unknown command", "nosuch", {"1", "true"}, "[\"1\",\"true\"]"},
        {"a real where an int is wanted", "listtransactions", {"*", "1.5"},
         "error value is type real, expected int"},
        {"an int where a bool is wanted", "stop", {"1"}, "error value is type int, expected bool"},
        {"an array where an object is wanted", "getblocktemplate", {"[]"}, "error value is type array, expected obj"},
        {"a string where an int is wanted", "listaccounts", {"\"x\""}, "error Error parsing JSON:x"},
        {"null where no null is kept", "gettxout", {"txid", "0", "null"}, "error value is type null, expected bool"},
        {"a word that is no JSON", "getblock", {"hash", "yes"}, "error Error parsing JSON:yes"},
        {"an empty word", "getblockhash", {""}, "error Error parsing JSON:"},
        {"nesting beyond the bound", "listunspent", {"1", "1", std::string(600, '[') + std::string(600, ']')},
         "error Error parsing JSON:" + std::string(600, '[') + std::string(600, ']')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Converted(c.strMethod, c.vWords), c.strResult);
    }
}

// Calls ConvertTo without the command table. A value that is text is parsed first; one that
// already has a type is only checked, or widened from int to real.
TEST(RPCConvertValuesTests, ConvertToEachKind)
{
    struct Case {
        const char* name;
        // Each kind is a separate instance of the template, so a wrapper with one common signature
        // is needed to hold them in a table.
        std::function<void(Value&)> convert;
        Value value;
        std::string strResult;
    };
    // The second argument of ConvertTo lets null through, whether it is a JSON null or the text
    // "null". It excuses nothing else: a bool is still refused as a real with the flag set.
    const std::vector<Case> cases = {
        {"bool from text", [](Value& v) { ConvertTo<bool>(v); }, "true", "true"},
        {"int64 from text", [](Value& v) { ConvertTo<int64>(v); }, "-9223372036854775808", "-9223372036854775808"},
        {"real from an int", [](Value& v) { ConvertTo<double>(v); }, 2, "2.00000000"},
        {"real from text", [](Value& v) { ConvertTo<double>(v); }, "1e-8", "0.00000001"},
        {"object kept", [](Value& v) { ConvertTo<Object>(v); }, Object(), "{}"},
        {"array from text", [](Value& v) { ConvertTo<Array>(v); }, " [1] ", "[1]"},
        {"null allowed", [](Value& v) { ConvertTo<Array>(v, true); }, Value(), "null"},
        {"null text allowed", [](Value& v) { ConvertTo<Object>(v, true); }, "null", "null"},
        {"null refused", [](Value& v) { ConvertTo<Array>(v); }, Value(), "error value is type null, expected array"},
        {"an int is no bool", [](Value& v) { ConvertTo<bool>(v); }, 1, "error value is type int, expected bool"},
        {"a real is no int", [](Value& v) { ConvertTo<int64>(v); }, 1.0, "error value is type real, expected int"},
        {"a bool is no real", [](Value& v) { ConvertTo<double>(v, true); }, true,
         "error value is type bool, expected real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ConvertTo changes its argument in place, so it gets a copy and the table stays as it is.
        Value value = c.value;
        std::string strResult;
        try {
            c.convert(value);
            strResult = write(value);
        } catch (const std::runtime_error& e) {
            strResult = std::string("error ") + e.what();
        }
        EXPECT_EQ(strResult, c.strResult);
    }
}

// Every command of the node, and the positions its words convert to: one
// "command position kind" a line, "null" after the kind where a JSON null
// stays null.
const char* const pszCommands =
    "help stop getblockcount getbestblockhash getconnectioncount getpeerinfo addnode getaddednodeinfo "
    "getdifficulty getnetworkhashps getgenerate setgenerate gethashespersec getinfo getmininginfo getnewaddress "
    "getaccountaddress setaccount getaccount getaddressesbyaccount sendtoaddress getreceivedbyaddress "
    "getreceivedbyaccount listreceivedbyaddress listreceivedbyaccount backupwallet keypoolrefill walletpassphrase "
    "walletpassphrasechange walletlock encryptwallet validateaddress getbalance move sendfrom sendmany "
    "addmultisigaddress createmultisig getrawmempool getblock getblockhash gettransaction listtransactions "
    "listaddressgroupings signmessage verifymessage getwork getworkex listaccounts settxfee getblocktemplate "
    "submitblock setmininput listsinceblock dumpprivkey importprivkey listunspent getrawtransaction "
    "createrawtransaction decoderawtransaction signrawtransaction sendrawtransaction getnormalizedtxid "
    "gettxoutsetinfo gettxout lockunspent listlockunspent verifychain";

// Positions count from 0 after the command's name. A command with no line here must keep all its
// words as strings.
const char* const pszConversions = R"(stop 0 bool
getaddednodeinfo 0 bool
setgenerate 0 bool
setgenerate 1 int
getnetworkhashps 0 int
getnetworkhashps 1 int
sendtoaddress 1 real
settxfee 0 real
setmininput 0 real
getreceivedbyaddress 1 int
getreceivedbyaccount 1 int
listreceivedbyaddress 0 int
listreceivedbyaddress 1 bool
listreceivedbyaccount 0 int
listreceivedbyaccount 1 bool
getbalance 1 int
getblockhash 0 int
move 2 real
move 3 int
sendfrom 2 real
sendfrom 3 int
listtransactions 1 int
listtransactions 2 int
listaccounts 0 int
walletpassphrase 1 int
getblocktemplate 0 obj
listsinceblock 1 int
sendmany 1 obj
sendmany 2 int
addmultisigaddress 0 int
addmultisigaddress 1 array
createmultisig 0 int
createmultisig 1 array
listunspent 0 int
listunspent 1 int
listunspent 2 array
getblock 1 bool
getrawtransaction 1 int
createrawtransaction 0 array
createrawtransaction 1 obj
signrawtransaction 1 array null
signrawtransaction 2 array null
sendrawtransaction 1 bool null
gettxout 1 int
gettxout 2 bool
lockunspent 0 bool
lockunspent 1 array
importprivkey 2 bool
verifychain 0 int
verifychain 1 int
)";

// The length is compared first, because the subtraction would wrap around for a string shorter
// than the ending.
bool EndsWith(const std::string& str, const std::string& strEnd)
{
    return str.size() >= strEnd.size() && str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// What one position expects: the kind as the error text spells it, and whether a JSON null is
// passed on instead of refused.
struct Conversion {
    std::string strKind;
    bool fNullKept;
};

// Tries the word "null" at the first positions of each command. This one word tells the three
// behaviours apart, so a missing, extra or wrongly typed entry in the converter's table shows up.
TEST(RPCConvertValuesTests, TheTableConvertsExactlyTheseFiftyPositions)
{
    std::map<std::pair<std::string, int>, Conversion> mapConversions;
    std::map<std::string, int> mapPerCommand;
    std::istringstream lines(pszConversions);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream words(strLine);
        std::string strCommand, strKind, strNull;
        int nPos;
        // A line without a fourth word leaves strNull empty, which makes fNullKept false.
        words >> strCommand >> nPos >> strKind >> strNull;
        mapConversions[{strCommand, nPos}] = {strKind, strNull == "null"};
        mapPerCommand[strCommand]++;
    }
    // A line entered twice would collapse into one key and leave the map short of 50, so the
    // counts guard the list itself before it is used as the measure.
    ASSERT_EQ(mapConversions.size(), 50u);
    ASSERT_EQ(mapPerCommand.size(), 33u);

    // A word each kind converts from.
    const std::map<std::string, std::string> mapWord = {
        {"bool", "true"}, {"int", "1"}, {"real", "1.5"}, {"obj", "{}"}, {"array", "[]"}};

    // The word "null" at each position in turn, behind words of the right
    // kind: a converted position refuses it and names its kind, a null-kept
    // one keeps the null, every other one keeps the string.
    std::istringstream commands(pszCommands);
    // Commands are separated by blanks, so the stream yields one name at a time from the joined
    // text.
    std::string strCommand;
    int nCommands = 0;
    while (commands >> strCommand) {
        nCommands++;
        std::vector<std::string> vWords;
        // The highest converted position in the list is 3, so going up to 5 also shows that
        // nothing beyond it is converted.
        for (int nPos = 0; nPos < 6; nPos++) {
            SCOPED_TRACE(strCommand + " " + std::to_string(nPos));
            vWords.push_back("null");
            std::map<std::pair<std::string, int>, Conversion>::const_iterator it =
                mapConversions.find({strCommand, nPos});
            std::string strResult = Converted(strCommand, vWords);
            if (it == mapConversions.end()) {
                // An unconverted word ends the text as "null" in quotes before the bracket, a kept
                // JSON null as bare null. Only the end is compared, since the words before it
                // differ by command.
                EXPECT_TRUE(EndsWith(strResult, "\"null\"]")) << strResult;
            } else if (it->second.fNullKept) {
                EXPECT_TRUE(EndsWith(strResult, "null]") && !EndsWith(strResult, "\"null\"]")) << strResult;
            } else {
                // A refusal replaces the whole result, so the complete text can be compared, and
                // it names the kind.
                EXPECT_EQ(strResult, "error value is type null, expected " + it->second.strKind);
            }
            // The null gives way to a word this position accepts, so that a failure in the next
            // round can come only from the next position. For gettxout the rounds send null, then
            // w null, which must ask for an int, then w 1 null, which must ask for a bool.
            vWords.back() = it == mapConversions.end() ? "w" : mapWord.at(it->second.strKind);
        }
    }
    // Notices a command lost from the list, which the loop alone would pass over in silence.
    EXPECT_EQ(nCommands, 68);
}

} // namespace
