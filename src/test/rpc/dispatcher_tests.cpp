/*
 * Runs the RPC command table against handlers made for these tests, then checks the value
 * conversions and type checks that real handlers use. The handlers report which locks they ran
 * under, return fixed text or fail in one particular way, so the text that comes back shows what
 * the table did around the call. Cases steer the table through pwalletMain and the arguments,
 * which each round sets afresh. The built-in help and stop go through the global tableRPC and
 * touch the shared shutdown flag, which the fixture clears afterwards. The conversion tests call
 * their functions directly, without the fixture.
 */
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "chain/main.h"
#include "primitives/transaction.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

// Whether another thread could take the mutex now: false while the caller
// (or anyone) holds it.
bool FreeElsewhere(CRecursiveMutex& cs)
{
    // A plain bool is enough: the thread writes it, and the join below orders that write before
    // the read.
    bool fFree = false;
    // The attempt needs a second thread because the mutex is recursive: the owner's own try_lock
    // would succeed and make a held lock look free.
    std::thread thr([&] {
        if (cs.try_lock()) {
            fFree = true;
            cs.unlock();
        }
    });
    thr.join();
    return fFree;
}

// What a handler saw of the two locks.
Value LocksSeen()
{
    // The expected texts compare the whole object, so cs_main has to be added before cs_wallet.
    Object obj;
    obj.emplace_back("cs_main", !FreeElsewhere(cs_main));
    // The null test comes first, so without a wallet the answer is false and the pointer is not
    // followed.
    obj.emplace_back("cs_wallet", pwalletMain != nullptr && !FreeElsewhere(pwalletMain->cs_wallet));
    return obj;
}

// Its row is not lock-free, so the locks it reports are those execute() took for it. A second
// parameter raises the help text as an ordinary exception, which is how a wrong count reaches the
// caller.
Value locked(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("locked [x]\nRuns under the locks.");
    return LocksSeen();
}

// Its row is marked lock-free, so both locks read as free here even when a wallet is loaded.
Value lockfree(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("lockfree\nTakes its own locks.");
    return LocksSeen();
}

Value walletcmd(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("walletcmd\nNeeds a wallet.");
    return "wallet answer";
}

Value unsafe(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("unsafe\nNot in safe mode.");
    return "unsafe answer";
}

// Does not apply now: returns instead of giving help.
Value hidden(const Array& params, bool fWantHelp)
{
    // With no exception there is no usage text: help leaves the row out of its listing and treats
    // the name as unknown, while execute() still runs it.
    if (fWantHelp)
        return Value();
    return "hidden answer";
}

// The case passes the string "a", so get_int() throws a std::runtime_error, which execute() turns
// into code -1.
Value thrower(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("thrower <a>\nFails.");
    // A kind error of the JSON values, as a handler's typed read makes it.
    return params.at(0).get_int();
}

// The capital Z of its name and usage text is what tests the listing's order: Z is 0x5A and sorts
// before the lower-case letters, which start at 0x61.
Value objthrower(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("Zobjthrower\nFails with an error object.");
    throw JSONRPCError(RPCERR_BAD_PARAMETER, "Invalid parameter");
}

// An int is neither an error object nor a std::exception, so it matches neither kind that the
// table reports as an RPC error.
Value othertype(const Array& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("othertype\nThrows what is no std::exception.");
    throw 42;
}

// The three flags say, in order, that the row may run in safe mode, that it runs without the
// table's locks, and that it needs a wallet. The rows are not sorted, so the order seen in the
// help listing is the table's own work.
const CRPCCommand vTestCommands[] = {
    //  name           handler      s      l      w
    {"locked",       &locked,     true,  false, false},
    {"lockfree",     &lockfree,   true,  true,  false},
    {"walletcmd",    &walletcmd,  true,  false, true},
    {"unsafe",       &unsafe,     false, false, false},
    {"hidden",       &hidden,     true,  false, false},
    {"thrower",      &thrower,    true,  false, false},
    {"Zobjthrower",  &objthrower, true,  false, false},
    {"othertype",    &othertype,  true,  true,  false},
};

// Holds a private command table and a wallet that is not yet pwalletMain; a case loads the wallet
// by pointing the global at it.
class DispatcherTest : public NodeStateTest
{
protected:
    // The row count comes from the array's size, so a new row joins the table by itself, but it
    // also changes the listings expected further down.
    CRPCTable table{vTestCommands, sizeof(vTestCommands) / sizeof(vTestCommands[0])};
    CWallet wallet;

    void TearDown() override
    {
        // The global may point at the wallet member, which is destroyed with the fixture after
        // TearDown, so it is cleared first.
        pwalletMain = nullptr;
        fRequestShutdown = false;
        NodeStateTest::TearDown();
    }

    // The result's compact text, or the error object's.
    std::string Run(const CRPCTable& t, const std::string& strMethod, const Array& params = Array())
    {
        // Only error objects are caught. Any other exception leaves Run, so a std::exception that
        // execute() did not convert cannot pass for a result.
        try {
            return write(t.execute(strMethod, params));
        } catch (const Object& objError) {
            // The prefix keeps a thrown object apart from an equal object that a handler returned.
            return "error " + write(objError);
        }
    }
};

TEST_F(DispatcherTest, ExecuteChecksTheRowThenRunsTheHandlerUnderItsLocks)
{
    // One call and the state it runs in: vArgs names options that are set to "1", fWallet says
    // whether a wallet is loaded, and strResult is the text Run gives.
    struct Case {
        const char* name;
        std::string strMethod;
        Array params;
        bool fWallet;
        std::vector<std::string> vArgs;
        std::string strResult;
    };
    const std::string strLocksNone = "{\"cs_main\":false,\"cs_wallet\":false}";
    // A wallet command without a wallet shares the code -32601 with an unknown name; only the
    // message tells them apart. With no wallet loaded, the locked row reports cs_wallet as false
    // because there is no such lock to hold.
    const std::vector<Case> cases = {
        {"unknown name", "nosuch", {}, false, {}, "error {\"code\":-32601,\"message\":\"Method not found\"}"},
        {"names are case-sensitive", "Locked", {}, false, {},
         "error {\"code\":-32601,\"message\":\"Method not found\"}"},
        {"wallet command without a wallet", "walletcmd", {}, false, {},
         "error {\"code\":-32601,\"message\":\"Method not found (disabled)\"}"},
        {"wallet command with a wallet", "walletcmd", {}, true, {}, "\"wallet answer\""},
        {"locked row holds cs_main", "locked", {}, false, {}, "{\"cs_main\":true,\"cs_wallet\":false}"},
        {"locked row holds cs_wallet after it", "locked", {}, true, {}, "{\"cs_main\":true,\"cs_wallet\":true}"},
        {"lock-free row runs without locks", "lockfree", {}, true, {}, strLocksNone},
        {"safe mode refuses a row without s", "unsafe", {}, false, {"-testsafemode"},
         "error {\"code\":-2,\"message\":\"Safe mode: test\"}"},
        {"safe mode lets a row with s run", "locked", {}, false, {"-testsafemode"},
         "{\"cs_main\":true,\"cs_wallet\":false}"},
        {"safe mode switched off", "unsafe", {}, false, {"-testsafemode", "-disablesafemode"},
         "\"unsafe answer\""},
        {"no safe mode", "unsafe", {}, false, {}, "\"unsafe answer\""},
        {"a std::exception becomes -1", "thrower", {Value("a")}, false, {},
         "error {\"code\":-1,\"message\":\"value is type str, expected int\"}"},
        {"a wrong parameter count gives the help text", "locked", {Value(1), Value(2)}, false, {},
         "error {\"code\":-1,\"message\":\"locked [x]\\nRuns under the locks.\"}"},
        {"an error object passes through", "Zobjthrower", {}, true, {},
         "error {\"code\":-8,\"message\":\"Invalid parameter\"}"},
        {"a hidden row still runs", "hidden", {}, false, {}, "\"hidden answer\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments are global, so without this reset the -testsafemode of one case would still be
        // set when a later one runs the unsafe row.
        ResetTestArgs();
        for (const std::string& strArg : c.vArgs)
            ForceSetArg(strArg, "1");
        pwalletMain = c.fWallet ? &wallet : nullptr;
        EXPECT_EQ(Run(table, c.strMethod, c.params), c.strResult);
        // Released in every case.
        EXPECT_TRUE(FreeElsewhere(cs_main));
        // Asks the fixture's own wallet, since pwalletMain is null in the cases without one. The
        // cases that throw check that an exception releases the locks too.
        EXPECT_TRUE(FreeElsewhere(wallet.cs_wallet));
    }
}

TEST_F(DispatcherTest, AnExceptionOfAnotherKindPassesThrough)
{
    // Calls execute() directly, so the type seen here is the one that left the table.
    EXPECT_THROW(table.execute("othertype", Array()), int);
}

TEST_F(DispatcherTest, HelpListsUsageLinesInByteOrderOfTheVisibleRows)
{
    struct Case {
        const char* name;
        bool fWallet;
        std::string strCommand;
        std::string strHelp;
    };
    // A listing takes the first line of each help text, and a request by name gives the whole
    // text. "locked [x]" precedes "lockfree" because e sorts before f at the fifth byte.
    const std::vector<Case> cases = {
        {"listing without a wallet", false, "",
         "Zobjthrower\nlocked [x]\nlockfree\nothertype\nthrower <a>\nunsafe"},
        {"listing with a wallet", true, "",
         "Zobjthrower\nlocked [x]\nlockfree\nothertype\nthrower <a>\nunsafe\nwalletcmd"},
        {"one command's whole text", false, "locked", "locked [x]\nRuns under the locks."},
        {"a wallet command with a wallet", true, "walletcmd", "walletcmd\nNeeds a wallet."},
        {"a wallet command without one", false, "walletcmd", "help: unknown command: walletcmd"},
        {"a row that hides itself", false, "hidden", "help: unknown command: hidden"},
        {"an unknown name", false, "nosuch", "help: unknown command: nosuch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loaded wallet decides whether walletcmd is visible, both in the listing and by name.
        pwalletMain = c.fWallet ? &wallet : nullptr;
        EXPECT_EQ(table.help(c.strCommand), c.strHelp);
    }
}

TEST_F(DispatcherTest, HelpAndStopTakeTheirParameterCounts)
{
    struct Case {
        const char* name;
        std::string strMethod;
        Array params;
        std::string strResult;
        bool fShutdown;
    };
    // The doubled backslash puts a backslash and an n into the expected text, the way write()
    // escapes a line break inside a JSON string.
    const std::string strHelpHelp =
        "error {\"code\":-1,\"message\":\"help [command]\\nList commands, or get help for a command.\"}";
    const std::string strStopHelp = "error {\"code\":-1,\"message\":\"stop\\nStop Quillmark server.\"}";
    // stop accepts one parameter and does not look at its kind, but two give the help text and
    // leave the shutdown flag alone. A number given to help fails in the typed read, hence the
    // general code -1.
    const std::vector<Case> cases = {
        {"help for stop", "help", {Value("stop")}, "\"stop\\nStop Quillmark server.\"", false},
        {"help for help", "help", {Value("help")}, "\"help [command]\\nList commands, or get help for a command.\"",
         false},
        {"help for an unknown name", "help", {Value("nosuch")}, "\"help: unknown command: nosuch\"", false},
        {"help with two parameters", "help", {Value("a"), Value("b")}, strHelpHelp, false},
        {"help with a number", "help", {Value(1)},
         "error {\"code\":-1,\"message\":\"value is type int, expected str\"}", false},
        {"stop", "stop", {}, "\"Quillmark server stopping\"", true},
        {"stop with one parameter of any kind", "stop", {Value(Object())}, "\"Quillmark server stopping\"", true},
        {"stop with two parameters", "stop", {Value(true), Value(true)}, strStopHelp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // stop sets this flag, so it is cleared for each case; otherwise the last one, which
        // expects no shutdown, would see the request of the case before.
        fRequestShutdown = false;
        EXPECT_EQ(Run(tableRPC, c.strMethod, c.params), c.strResult);
        EXPECT_EQ(ShutdownRequested(), c.fShutdown);
    }
    // Both are lock-free and allowed in safe mode.
    for (const char* pszName : {"help", "stop"}) {
        SCOPED_TRACE(pszName);
        // A lookup by name gives null for an unknown name, so the pointer is asserted before its
        // flags are read.
        const CRPCCommand* pcmd = tableRPC[pszName];
        ASSERT_NE(pcmd, nullptr);
        EXPECT_TRUE(pcmd->fSafeModeOk && pcmd->fLockFree && !pcmd->fNeedsWallet);
    }
    // The lookup is case-sensitive.
    EXPECT_EQ(tableRPC["Stop"], nullptr);
}

TEST(RPCConversionTests, AmountFromValue)
{
    // A refused value leaves nAmount at its initial 0, so refused rows expect 0 along with their
    // error text.
    struct Case {
        const char* name;
        Value value;
        int64 nAmount;
        // Empty when the value is accepted.
        std::string strError;
    };
    const std::string strInvalid = "{\"code\":-3,\"message\":\"Invalid amount\"}";
    // Amounts are counted in units of 0.00000001 and rounded: 0.000000016 is 1.6 units and gives
    // 2, 0.000000014 is 1.4 and gives 1. 0.000000004 is 0.4 units and is accepted as 0, while a
    // plain 0 is refused, so the test for zero looks at the value before rounding. A NaN compares
    // false with any bound, so a check written only as "greater than the maximum" would let it
    // through.
    const std::vector<Case> cases = {
        {"an int", 10, 10 * WHOLE_UNIT, ""},
        {"a real", 1.5, 150000000, ""},
        {"the largest amount", 1000000, MAX_AMOUNT, ""},
        {"rounds to the nearest", 0.000000016, 2, ""},
        {"rounds down", 0.000000014, 1, ""},
        {"below half a base unit", 0.000000004, 0, ""},
        {"zero", 0, 0, strInvalid},
        {"negative", -1, 0, strInvalid},
        {"above the largest amount", 1000000.00000001, 0, strInvalid},
        {"above the conversion bound", 84000001, 0, strInvalid},
        {"a huge int", (int64)INT64_MAX, 0, strInvalid},
        {"not a number", std::nan(""), 0, strInvalid},
        {"a string", "1.5", 0, "value is type str, expected real"},
        {"null", Value(), 0, "value is type null, expected real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string strError;
        int64 nAmount = 0;
        try {
            nAmount = AmountFromValue(c.value);
        } catch (const Object& objError) {
            // A value out of range arrives as an error object and a wrong kind as a
            // std::runtime_error, so two handlers fill the same text.
            strError = write(objError);
        } catch (const std::runtime_error& e) {
            strError = e.what();
        }
        EXPECT_EQ(strError, c.strError);
        EXPECT_EQ(nAmount, c.nAmount);
    }
    // Amounts are written with eight decimals, trailing zeros included, so 150000000 units read
    // 1.50000000.
    EXPECT_EQ(write(ValueFromAmount(150000000)), "1.50000000");
    EXPECT_EQ(write(ValueFromAmount(-1)), "-0.00000001");
    EXPECT_EQ(write(ValueFromAmount(MAX_AMOUNT)), "1000000.00000000");
}

TEST(RPCConversionTests, HexBitsReadsAsTheNumberInHex)
{
    // The digits follow the number's value, highest first, padded to eight: 1 gives 00000001.
    const std::vector<std::pair<unsigned int, std::string> > cases = {
        {0x1e0ffff0, "1e0ffff0"}, {0x1d00ffff, "1d00ffff"}, {0x00000001, "00000001"}, {0xffffffff, "ffffffff"},
        {0, "00000000"},
    };
    for (const std::pair<unsigned int, std::string>& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(HexBits(c.first), c.second);
    }
}

TEST(RPCConversionTests, TypeCheckOfPositionalParameters)
{
    struct Case {
        const char* name;
        Array params;
        std::list<Value_type> types;
        bool fAllowNull;
        std::string strError;
    };
    // Checking stops at the shorter of the two lists, so missing and extra parameters pass. Kinds
    // must match exactly: an int is refused for real_type, although AmountFromValue accepts one.
    const std::vector<Case> cases = {
        {"wrong kind first", {Value(1)}, {str_type, int_type}, false, "Expected type str, got int"},
        {"missing trailing parameter", {Value("a")}, {str_type, int_type}, false, ""},
        {"extra parameter unchecked", {Value("a"), Value(1), Value(true)}, {str_type, int_type}, false, ""},
        {"wrong kind second", {Value("a"), Value(1.5)}, {str_type, int_type}, false, "Expected type int, got real"},
        {"null refused", {Value()}, {obj_type}, false, "Expected type obj, got null"},
        {"null allowed", {Value()}, {obj_type}, true, ""},
        {"null allowed, wrong kind still refused", {Value(Array())}, {obj_type}, true,
         "Expected type obj, got array"},
        {"an int is no real here", {Value(1)}, {real_type}, false, "Expected type real, got int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string strError;
        try {
            RPCTypeCheck(c.params, c.types, c.fAllowNull);
        } catch (const Object& objError) {
            // Runs only when the check throws; a check that wrongly accepts is caught by the
            // comparison of the texts after it.
            EXPECT_EQ(find_value(objError, "code").get_int(), RPCERR_WRONG_TYPE);
            strError = find_value(objError, "message").get_str();
        }
        EXPECT_EQ(strError, c.strError);
    }
}

TEST(RPCConversionTests, TypeCheckOfObjectMembers)
{
    struct Case {
        const char* name;
        std::string strObject;
        bool fAllowNull;
        std::string strError;
    };
    // Checked in the order of the names: txid before vout.
    const std::map<std::string, Value_type> types = {{"vout", int_type}, {"txid", str_type}};
    // Allowing nulls also excuses an absent member, but not one of a wrong kind. In the last row
    // the number comes first, so the error names int although a valid txid follows.
    const std::vector<Case> cases = {
        {"both present", "{\"txid\":\"a\",\"vout\":0,\"other\":[]}", false, ""},
        {"vout missing", "{\"txid\":\"a\"}", false, "Missing vout"},
        {"vout missing, nulls allowed", "{\"txid\":\"a\"}", true, ""},
        {"vout null", "{\"txid\":\"a\",\"vout\":null}", false, "Missing vout"},
        {"both missing", "{}", false, "Missing txid"},
        {"vout a string", "{\"txid\":\"a\",\"vout\":\"0\"}", false, "Expected type int for vout, got str"},
        {"vout a string, nulls allowed", "{\"vout\":\"0\"}", true, "Expected type int for vout, got str"},
        {"first of two txids counts", "{\"txid\":1,\"txid\":\"a\",\"vout\":0}", false,
         "Expected type str for txid, got int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value value;
        // Stops the test if a case's text does not parse, so the check does not run on an unset
        // value.
        ASSERT_TRUE(read_string(c.strObject, value));
        std::string strError;
        try {
            RPCTypeCheck(value.get_obj(), types, c.fAllowNull);
        } catch (const Object& objError) {
            EXPECT_EQ(find_value(objError, "code").get_int(), RPCERR_WRONG_TYPE);
            strError = find_value(objError, "message").get_str();
        }
        EXPECT_EQ(strError, c.strError);
    }
}

} // namespace
