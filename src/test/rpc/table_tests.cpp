// The node's whole command table, against a list kept by hand, and the help
// listing it gives without a wallet, with a plain one and with an encrypted one.
#include "rpc/dispatcher.h"

#include "rpc/blockchain.h"
#include "rpc/dump.h"
#include "rpc/mining.h"
#include "rpc/net.h"
#include "rpc/rawtransaction.h"
#include "rpc/status.h"
#include "rpc/wallet.h"
#include "test/common/rpc.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row as it should stand in the table. The letters in pszFlags must keep the order s, l, w,
// since FlagsOf builds its text in that order and the two are compared as strings: "sw" can match,
// "ws" cannot.
struct ExpectedRow {
    const char* pszName;
    RPCHandlerFn pfnHandler;
    // "s" safe mode, "l" lock-free, "w" needs a wallet, "-" none.
    const char* pszFlags;
};

// Written out row by row; not derived from the table under test.
const std::vector<ExpectedRow>& ExpectedRows()
{
    // Built on the first call and shared by reference afterwards. The order of the rows is part of
    // the expectation for the row-by-row test, while the help test sorts the names itself. A new
    // command needs its row here at the same position as in the table, and the counts in both
    // tests raised.
    static const std::vector<ExpectedRow> rows = {
        {"help", &help, "sl"},
        {"stop", &stop, "sl"},
        {"getblockcount", &getblockcount, "s"},
        {"getbestblockhash", &getbestblockhash, "s"},
        {"getconnectioncount", &getconnectioncount, "s"},
        {"getpeerinfo", &getpeerinfo, "s"},
        {"addnode", &addnode, "sl"},
        {"getaddednodeinfo", &getaddednodeinfo, "sl"},
        {"getdifficulty", &getdifficulty, "s"},
        {"getnetworkhashps", &getnetworkhashps, "s"},
        {"getgenerate", &getgenerate, "s"},
        {"setgenerate", &setgenerate, "sw"},
        {"gethashespersec", &gethashespersec, "s"},
        {"getinfo", &getinfo, "s"},
        {"getmininginfo", &getmininginfo, "s"},
        {"getnewaddress", &getnewaddress, "sw"},
        {"getaccountaddress", &getaccountaddress, "sw"},
        {"setaccount", &setaccount, "sw"},
        {"getaccount", &getaccount, "w"},
        {"getaddressesbyaccount", &getaddressesbyaccount, "sw"},
        {"sendtoaddress", &sendtoaddress, "w"},
        {"getreceivedbyaddress", &getreceivedbyaddress, "w"},
        {"getreceivedbyaccount", &getreceivedbyaccount, "w"},
        {"listreceivedbyaddress", &listreceivedbyaddress, "w"},
        {"listreceivedbyaccount", &listreceivedbyaccount, "w"},
        {"backupwallet", &backupwallet, "sw"},
        {"keypoolrefill", &keypoolrefill, "sw"},
        {"walletpassphrase", &walletpassphrase, "sw"},
        {"walletpassphrasechange", &walletpassphrasechange, "w"},
        {"walletlock", &walletlock, "sw"},
        {"encryptwallet", &encryptwallet, "w"},
        {"validateaddress", &validateaddress, "s"},
        {"getbalance", &getbalance, "w"},
        {"move", &movecmd, "w"},
        {"sendfrom", &sendfrom, "w"},
        {"sendmany", &sendmany, "w"},
        {"addmultisigaddress", &addmultisigaddress, "w"},
        {"createmultisig", &createmultisig, "sl"},
        {"getrawmempool", &getrawmempool, "s"},
        {"getblock", &getblock, "-"},
        {"getblockhash", &getblockhash, "-"},
        {"gettransaction", &gettransaction, "w"},
        {"listtransactions", &listtransactions, "w"},
        {"listaddressgroupings", &listaddressgroupings, "w"},
        {"signmessage", &signmessage, "w"},
        {"verifymessage", &verifymessage, "-"},
        {"getwork", &getwork, "sw"},
        {"getworkex", &getworkex, "sw"},
        {"listaccounts", &listaccounts, "w"},
        {"settxfee", &settxfee, "w"},
        {"getblocktemplate", &getblocktemplate, "s"},
        {"submitblock", &submitblock, "-"},
        {"setmininput", &setmininput, "-"},
        {"listsinceblock", &listsinceblock, "w"},
        {"dumpprivkey", &dumpprivkey, "sw"},
        {"importprivkey", &importprivkey, "w"},
        {"listunspent", &listunspent, "w"},
        {"getrawtransaction", &getrawtransaction, "-"},
        {"createrawtransaction", &createrawtransaction, "-"},
        {"decoderawtransaction", &decoderawtransaction, "-"},
        {"signrawtransaction", &signrawtransaction, "-"},
        {"sendrawtransaction", &sendrawtransaction, "-"},
        {"getnormalizedtxid", &getnormalizedtxid, "sl"},
        {"gettxoutsetinfo", &gettxoutsetinfo, "s"},
        {"gettxout", &gettxout, "s"},
        {"lockunspent", &lockunspent, "w"},
        {"listlockunspent", &listlockunspent, "w"},
        {"verifychain", &verifychain, "s"},
    };
    return rows;
}

// Turns the three booleans of a real row into the notation of the expected list, so that a failure
// prints two short texts that are easy to compare.
std::string FlagsOf(const CRPCCommand& row)
{
    std::string strFlags;
    if (row.fSafeModeOk)
        strFlags += "s";
    if (row.fLockFree)
        strFlags += "l";
    if (row.fNeedsWallet)
        strFlags += "w";
    // A row with no flag set gives "-" and not an empty text, matching how such rows are written
    // in the list.
    return strFlags.empty() ? "-" : strFlags;
}

// getline drops the line ends and yields no extra empty line for a final one, so a trailing
// newline would go unseen here. The help test checks the last character separately for that
// reason.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine))
        lines.push_back(strLine);
    return lines;
}

// Adds nothing to its base but a suite name of its own. A suite cannot mix TEST with TEST_F, so
// the test without a fixture goes under the slightly different name CommandTableTests.
class CommandTableTest : public WalletRPCTest
{
};

} // namespace

TEST(CommandTableTests, EveryRowInOrderWithItsNameFlagsAndHandler)
{
    size_t nRows = 0;
    const CRPCCommand* pRows = RPCCommandRows(nRows);
    const std::vector<ExpectedRow>& expected = ExpectedRows();
    // Both sizes are asserted before the loop, because it indexes the two lists with the same
    // counter and would read past the end of a shorter one.
    ASSERT_EQ(nRows, 68u);
    ASSERT_EQ(expected.size(), 68u);
    // Collects each row's handler once. Two rows sharing a function would leave 67 entries for 68
    // rows and fail the size check after the loop.
    std::set<RPCHandlerFn> handlers;
    for (size_t i = 0; i < nRows; i++) {
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + expected[i].pszName);
        EXPECT_EQ(pRows[i].strName, expected[i].pszName);
        EXPECT_EQ(FlagsOf(pRows[i]), expected[i].pszFlags);
        EXPECT_TRUE(pRows[i].pfnHandler == expected[i].pfnHandler);
        handlers.insert(pRows[i].pfnHandler);
        // The dispatcher finds this very row by its name.
        EXPECT_EQ(tableRPC[expected[i].pszName], &pRows[i]);
    }
    EXPECT_EQ(handlers.size(), nRows);
}

// The encrypted case stands last because encrypting changes the shared wallet for good; a plain
// case after it would see the wrong hidden commands.
TEST_F(CommandTableTest, HelpListsOneUsageLinePerVisibleCommandInByteOrder)
{
    enum State { NO_WALLET, PLAIN, ENCRYPTED };
    struct Case {
        const char* name;
        State state;
        // Kept by hand as a check on the names worked out below. Of the 68 rows, 36 need a wallet,
        // which leaves 32 without one; a plain wallet hides three (65) and an encrypted one hides
        // one (67).
        size_t nLines;
        // Wallet commands that do not apply in this state.
        std::set<std::string> setHidden;
    };
    const std::vector<Case> cases = {
        {"no wallet", NO_WALLET, 32, {}},
        {"a plain wallet", PLAIN, 65, {"walletlock", "walletpassphrase", "walletpassphrasechange"}},
        {"an encrypted wallet", ENCRYPTED, 67, {"encryptwallet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state == ENCRYPTED) {
            ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
        }
        pwalletMain = c.state == NO_WALLET ? nullptr : pwallet.get();

        std::vector<std::string> names;
        for (const ExpectedRow& row : ExpectedRows()) {
            bool fNeedsWallet = std::string(row.pszFlags).find('w') != std::string::npos;
            // The case without a wallet has an empty setHidden, since the flag alone already drops
            // its rows.
            if ((fNeedsWallet && c.state == NO_WALLET) || c.setHidden.count(row.pszName))
                continue;
            names.push_back(row.pszName);
        }
        // Strings sort byte by byte with a prefix first, so getblock comes before getblockcount.
        // The help text must follow the same order.
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), c.nLines);

        std::string strHelp = tableRPC.help("");
        ASSERT_FALSE(strHelp.empty());
        EXPECT_NE(strHelp.back(), '\n');
        std::vector<std::string> lines = Lines(strHelp);
        // Together with the assertion on names, this makes both lists equally long, so names[i]
        // stays in range in the loop.
        ASSERT_EQ(lines.size(), c.nLines);
        for (size_t i = 0; i < lines.size(); i++) {
            SCOPED_TRACE(lines[i]);
            // The usage line: the name, then its parameters after a blank.
            EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), names[i]);
        }
        // "help" through the dispatcher gives the same text.
        EXPECT_EQ(ExecuteRPCValue("help").get_str(), strHelp);
    }
    // Leaves the global pointing at the fixture's wallet, whichever case ran last.
    pwalletMain = pwallet.get();
}
