// The wallet's commands through the command table, on a plain wallet over a
// synthetic chain: accounts and their current addresses, received amounts
// and balances; payments, moves, multisignature scripts and coin locks; the
// listings; the unspent outputs.
#include "rpc/wallet.h"

#include "chain/main.h"
#include "crypto/key.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/rpc.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Nothing is escaped, so the text must not contain quotes or backslashes. Addresses, hex strings,
// account names and the paths used here meet that.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

// The same seed gives the same address each time, so a test can rebuild one instead of storing it,
// and different seeds give different addresses. The wallet has no key for such a hash, which makes
// it a recipient outside the wallet.
std::string StrangerAddress(unsigned char nSeed)
{
    return AddressOf(CKeyID(uint160(nSeed)));
}

// The wallet's public key behind an address it gave out.
CPubKey PubKeyOf(const CWallet& wallet, const std::string& strAddress)
{
    CKeyID keyID;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one. After a failure the function carries on and returns whatever key it has.
    EXPECT_TRUE(CVantrelAddress(strAddress).GetKeyID(keyID));
    CPubKey pubkey;
    EXPECT_TRUE(wallet.GetPubKey(keyID, pubkey));
    return pubkey;
}

// Makes a JSON array of fresh public keys in hex. They are not put into the wallet, so scripts
// made of them do not rest on its own keys. A compressed key has 33 bytes and an uncompressed one
// 65, which decides the script sizes tested below.
std::string HexKeys(int nKeys, bool fCompressed)
{
    std::string strArray = "[";
    for (int i = 0; i < nKeys; i++) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const CPubKey pubkey = key.GetPubKey();
        strArray += (i ? "," : "") + Quoted(HexStr(pubkey.begin(), pubkey.end()));
    }
    return strArray + "]";
}

// A field of the listing's entries, one text per entry, joined by blanks.
std::string Column(const Value& listing, const std::string& strField)
{
    // Strings are added bare and other values as JSON text, so amounts keep their eight decimals.
    // An empty string still gets its blank once something precedes it: accounts "mine" and "" give
    // "mine " with a trailing blank. At the front it leaves no trace.
    std::string str;
    for (const Value& entry : listing.get_array()) {
        const Value& v = find_value(entry.get_obj(), strField);
        str += (str.empty() ? "" : " ") + (v.type() == str_type ? v.get_str() : write(v));
    }
    return str;
}

// For tests that may replace the global hook through which move writes its entries. The hook is
// put back in TearDown, which also runs when a test stops at a failed assertion, so a replaced
// hook cannot reach the next test.
class WalletCommandsTest : public WalletRPCTest
{
protected:
    void TearDown() override
    {
        pfnWriteMoveEntry = pfnWriteMoveEntrySaved;
        WalletRPCTest::TearDown();
    }

    // Initialised when the fixture is constructed, before the test body can replace the hook.
    const WriteMoveEntryFunc pfnWriteMoveEntrySaved = pfnWriteMoveEntry;
};

} // namespace

//
// Accounts
//

TEST_F(WalletRPCTest, AnAccountKeepsItsCurrentAddressUntilPaidOrMoved)
{
    // The first call hands out an address, and asking again without any use in between must return
    // the same one.
    const std::string strFirst = ExecuteRPCValue("getaccountaddress", "[\"a\"]").get_str();
    EXPECT_EQ(ExecuteRPC("getaccountaddress", "[\"a\"]"), Quoted(strFirst));
    EXPECT_EQ(ExecuteRPC("getaccount", "[" + Quoted(strFirst) + "]"), "\"a\"");
    // A new address of the account does not become its current one.
    const std::string strOther = NewAddress("a");
    EXPECT_NE(strOther, strFirst);
    EXPECT_EQ(ExecuteRPC("getaccountaddress", "[\"a\"]"), Quoted(strFirst));

    // A payment to a key in pay-to-key form does not count as a use.
    CScript scriptToKey;
    // The output holds the public key itself, not its hash. It belongs to the same key as the
    // address but is a different script from the one ScriptOfAddress gives.
    scriptToKey << PubKeyOf(*pwallet, strFirst) << OP_CHECKSIG;
    pchain->Receive(scriptToKey, {WHOLE_UNIT}, 1);
    EXPECT_EQ(ExecuteRPC("getaccountaddress", "[\"a\"]"), Quoted(strFirst));

    // The same key paid through its address script does count as a use, after which the account
    // gets a new current address.
    pchain->Receive(ScriptOfAddress(strFirst), {WHOLE_UNIT}, 1);
    const std::string strSecond = ExecuteRPCValue("getaccountaddress", "[\"a\"]").get_str();
    EXPECT_NE(strSecond, strFirst);

    // Moving the current address away renews it, also within the account.
    EXPECT_EQ(ExecuteRPC("setaccount", "[" + Quoted(strSecond) + ",\"b\"]"), "null");
    EXPECT_EQ(ExecuteRPC("getaccount", "[" + Quoted(strSecond) + "]"), "\"b\"");
    const std::string strThird = ExecuteRPCValue("getaccountaddress", "[\"a\"]").get_str();
    EXPECT_NE(strThird, strSecond);
    // Account and label stay the same here, yet the call still retires the address as the current
    // one.
    EXPECT_EQ(ExecuteRPC("setaccount", "[" + Quoted(strThird) + ",\"a\"]"), "null");
    EXPECT_NE(ExecuteRPC("getaccountaddress", "[\"a\"]"), Quoted(strThird));

    // One parameter: the default account. A stranger's address joins the book.
    EXPECT_EQ(ExecuteRPC("setaccount", "[" + Quoted(strThird) + "]"), "null");
    EXPECT_EQ(ExecuteRPC("getaccount", "[" + Quoted(strThird) + "]"), "\"\"");
    const std::string strStranger = StrangerAddress(7);
    // An address the wallet has never seen reads the same as one in the default account: an empty
    // name and not an error.
    EXPECT_EQ(ExecuteRPC("getaccount", "[" + Quoted(strStranger) + "]"), "\"\"");
    EXPECT_EQ(ExecuteRPC("setaccount", "[" + Quoted(strStranger) + ",\"b\"]"), "null");
    // Both addresses are searched for in the text, so their order does not matter. The list holds
    // the own key moved over earlier as well as the stranger's address, since it goes by label and
    // not by ownership.
    const std::string strB = ExecuteRPC("getaddressesbyaccount", "[\"b\"]");
    EXPECT_NE(strB.find(strStranger), std::string::npos);
    EXPECT_NE(strB.find(strSecond), std::string::npos);
}

TEST_F(WalletRPCTest, ReceivedAmountsCountOwnOutputsByScriptOrByLabel)
{
    // One key is paid in four ways: 2 to the bare key and 1 + 0.5 to the address at depth 3, 0.25
    // to the address at depth 1, and a coinbase of 50. The differences between the results below
    // show which of them each command counts.
    const std::string strAddress = NewAddress("p");
    CScript scriptToKey;
    scriptToKey << PubKeyOf(*pwallet, strAddress) << OP_CHECKSIG;
    pchain->Receive(scriptToKey, {2 * WHOLE_UNIT}, 3);
    pchain->Receive(ScriptOfAddress(strAddress), {WHOLE_UNIT, WHOLE_UNIT / 2}, 3);
    pchain->Receive(ScriptOfAddress(strAddress), {WHOLE_UNIT / 4}, 1);
    // At depth 100 the coinbase is long past maturity, so its absence from the sums is not a
    // matter of age: received amounts leave coinbases out.
    pchain->ReceiveCoinbase(ScriptOfAddress(strAddress), 50 * WHOLE_UNIT, 100);

    struct Case {
        const char* name;
        const char* pszMethod;
        std::string strParams;
        const char* pszExpected;
    };
    const std::string strQuoted = Quoted(strAddress);
    // By address the sum is 1 + 0.5 + 0.25 = 1.75, and a minimum depth of 2 drops the 0.25 to give
    // 1.50. By account the 2 paid to the bare key joins in, giving 3.75 and 3.50.
    const std::vector<Case> cases = {
        {"by address", "getreceivedbyaddress", "[" + strQuoted + "]", "1.75000000"},
        {"by address, 2 deep", "getreceivedbyaddress", "[" + strQuoted + ",2]", "1.50000000"},
        {"by account, with the pay-to-key output", "getreceivedbyaccount", "[\"p\"]", "3.75000000"},
        {"by account, 2 deep", "getreceivedbyaccount", "[\"p\",2]", "3.50000000"},
        {"a stranger's address, minconf never read", "getreceivedbyaddress",
         "[" + Quoted(StrangerAddress(3)) + ",\"x\"]", "0.00000000"},
        {"an account without addresses", "getreceivedbyaccount", "[\"none\"]", "0.00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC(c.pszMethod, c.strParams), c.pszExpected);
    }
}

TEST_F(WalletRPCTest, TheThreeBalancesAndAMoveBelowZero)
{
    // Depth 6 is chosen so that a minimum of 7 just misses the coin further down.
    pchain->Receive(ScriptOfAddress(NewAddress("a")), {3 * WHOLE_UNIT}, 6);
    // In the memory pool only, from a stranger: not trusted.
    pchain->Receive(ScriptOfAddress(NewAddress("")), {WHOLE_UNIT}, 0);
    EXPECT_EQ(ExecuteRPC("getbalance"), "3.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"*\"]"), "3.00000000");
    // Asking for depth 0 does not bring the pool payment into the wallet's total, because that
    // total leaves out unconfirmed coins from strangers.
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"*\",0]"), "3.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"*\",7]"), "0.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"a\"]"), "3.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"\"]"), "0.00000000");
    // The balance of a single account is a tally of its own and does count the pool payment at
    // depth 0, unlike the total above.
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"\",0]"), "1.00000000");

    // A move does not check the funds of the account it takes from: 3 - 5 leaves "a" at -2 while
    // "b" gets 5. The two entries cancel out, so both forms of the total stay at 3.
    EXPECT_EQ(ExecuteRPC("move", "[\"a\",\"b\",5]"), "true");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"a\"]"), "-2.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"b\"]"), "5.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance"), "3.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"*\"]"), "3.00000000");
}

TEST_F(WalletRPCTest, KeypoolRefillFillsToTheOptionPlusOne)
{
    // The pool ends up one key larger than the option: 0 gives 1 key and 5 gives 6. The sizes rise
    // so that the second pass has keys to add.
    for (const char* pszSize : {"0", "5"}) {
        SCOPED_TRACE(pszSize);
        ForceSetArg("-keypool", pszSize);
        EXPECT_EQ(ExecuteRPC("keypoolrefill"), "null");
        EXPECT_EQ((int64)pwallet->GetKeyPoolSize(), std::stoll(pszSize) + 1);
    }
}

TEST_F(WalletRPCTest, BackupwalletCopiesIntoADirectoryOrOverAFileButNeverOntoItself)
{
    namespace fs = boost::filesystem;
    // Puts a labelled address into the wallet file, to be asked for again after the refused
    // backups.
    NewAddress("kept");
    // The directory lies beside the data directory and not inside it, since the data directory is
    // itself a target below and its file names are inspected at the end. Leftovers of an earlier
    // run are removed first.
    const fs::path pathBackups = pathDataDir.parent_path() / (pathDataDir.filename().string() + "-rpc-backups");
    fs::remove_all(pathBackups);
    fs::create_directories(pathBackups);
    {
        // The inner block closes the stream, so the old text is written out before the backup
        // replaces the file.
        std::ofstream earlier((pathBackups / "old.dat").string());
        earlier << "an earlier backup";
    }
    // Starts the old file readable by others, so the check for 0600 shows that a backup narrows
    // the permissions and does not inherit them.
    chmod((pathBackups / "old.dat").string().c_str(), 0644);

    // pathGiven is what the command receives and pathCopy is where the copy must appear. They
    // differ for a directory, where the wallet's own file name is added.
    struct Case {
        const char* name;
        fs::path pathGiven;
        fs::path pathCopy;
    };
    const std::vector<Case> cases = {
        {"into a directory", pathBackups, pathBackups / "wallet.dat"},
        {"over a file", pathBackups / "old.dat", pathBackups / "old.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC("backupwallet", "[" + Quoted(c.pathGiven.string()) + "]"), "null");
        struct stat st;
        ASSERT_EQ(stat(c.pathCopy.string().c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type, which stat reports in the
        // same field.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Equal sizes show that the short earlier text is no longer what the file holds.
        EXPECT_EQ(fs::file_size(c.pathCopy), fs::file_size(PathOf(strFile)));
    }
    // Two ways to name the live wallet file: directly, and through its directory, where adding the
    // file name leads back to the same file. Copying a file onto itself could truncate it, so both
    // must be refused.
    for (const fs::path& pathSelf : {PathOf(strFile), pathDataDir}) {
        SCOPED_TRACE(pathSelf.string());
        EXPECT_EQ(ExecuteRPC("backupwallet", "[" + Quoted(pathSelf.string()) + "]"),
                  RPCErrorText(RPCERR_WALLET_FAILED, "Error: Wallet backup failed!"));
    }
    // The wallet file is whole after the refusals.
    EXPECT_EQ(ExecuteRPC("getaddressesbyaccount", "[\"kept\"]").find("error"), std::string::npos);
    std::set<std::string> setNames;
    for (fs::directory_iterator it(pathDataDir); it != fs::directory_iterator(); ++it)
        setNames.insert(it->path().filename().string());
    // The dot at the end matters: it matches names that extend the wallet's own, such as a
    // temporary copy left behind, but not wallet.dat itself.
    for (const std::string& strName : setNames)
        EXPECT_EQ(strName.find("wallet.dat."), std::string::npos) << strName;
    fs::remove_all(pathBackups);
}

//
// Sending, moves, multisignature and coin locks
//

TEST_F(WalletCommandsTest, PaymentsStoreOnlyGivenCommentsAndCheckTheAccount)
{
    // The unlabelled 10 lets the wallet pay amounts and fees beyond the 2 that belong to "a", so
    // the later refusals come from the account's balance and not from a lack of coins.
    pchain->Receive(NewScript(), {10 * WHOLE_UNIT}, 6);
    pchain->Receive(ScriptOfAddress(NewAddress("a")), {2 * WHOLE_UNIT}, 6);
    const std::string strTo = Quoted(StrangerAddress(9));

    // An empty comment counts as not given: no entry is stored for it, while the recipient's note
    // is. The next payment does the reverse, with null in the second place.
    const std::string strTx1 = ExecuteRPCValue("sendtoaddress", "[" + strTo + ",1,\"\",\"bob\"]").get_str();
    const CWalletTx& wtx1 = pwallet->mapWallet.at(uint256(strTx1));
    EXPECT_EQ(wtx1.mapNotes.count("comment"), 0u);
    EXPECT_EQ(wtx1.mapNotes.at("to"), "bob");
    const std::string strTx2 = ExecuteRPCValue("sendtoaddress", "[" + strTo + ",1,\"rent\",null]").get_str();
    const CWalletTx& wtx2 = pwallet->mapWallet.at(uint256(strTx2));
    EXPECT_EQ(wtx2.mapNotes.at("comment"), "rent");
    EXPECT_EQ(wtx2.mapNotes.count("to"), 0u);

    // The whole account balance passes; the fee comes from the rest.
    EXPECT_EQ(ExecuteRPC("sendfrom", "[\"a\"," + strTo + ",0.00000001,7]"),
              RPCErrorText(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds"));
    // Sends exactly the 2 that "a" holds. The attempt before it failed for a tiny amount because a
    // minimum depth of 7 leaves out the account's only receipt, which is 6 deep.
    const std::string strTx3 = ExecuteRPCValue("sendfrom", "[\"a\"," + strTo + ",2]").get_str();
    EXPECT_EQ(pwallet->mapWallet.at(uint256(strTx3)).strFromAccount, "a");
    // The check before sending does not include the fee, but the fee is charged to the account
    // afterwards: 2 - 2 less the fee falls below zero.
    EXPECT_LT(ExecuteRPCValue("getbalance", "[\"a\"]").get_real(), 0.0);
    // With the account now negative, even the smallest unit is refused, and lowering the depth to
    // 0 does not help.
    EXPECT_EQ(ExecuteRPC("sendfrom", "[\"a\"," + strTo + ",0.00000001,0]"),
              RPCErrorText(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds"));

    const std::string strOther = Quoted(StrangerAddress(10));
    // The same address stands twice as a member name. A json_spirit Object keeps its members as a
    // list of pairs, so the repetition reaches the command and can be refused instead of one
    // amount silently replacing the other.
    EXPECT_EQ(ExecuteRPC("sendmany", "[\"\",{" + strTo + ":1," + strTo + ":2}]"),
              RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, duplicated address: " + StrangerAddress(9)));
    EXPECT_EQ(ExecuteRPC("sendmany", "[\"\",{}]"),
              RPCErrorText(RPCERR_INSUFFICIENT_FUNDS, "Transaction amounts must be positive"));
    // Moves 8 into the default account so that its balance covers the 1 + 2 sent from it next. "b"
    // simply goes negative.
    ExecuteRPC("move", "[\"b\",\"\",8]");
    const std::string strTx4 =
        ExecuteRPCValue("sendmany", "[\"\",{" + strTo + ":1," + strOther + ":2},1,\"split\"]").get_str();
    const CWalletTx& wtx4 = pwallet->mapWallet.at(uint256(strTx4));
    EXPECT_EQ(wtx4.mapNotes.at("comment"), "split");
    // GetValueOut also counts the change, so that is taken off to leave what the recipients get, 1
    // + 2. The fee is not an output and does not show up here.
    EXPECT_EQ(wtx4.GetValueOut() - wtx4.GetChange(), 3 * WHOLE_UNIT);
}

TEST_F(WalletCommandsTest, MultisigScriptsStayWithinSixteenKeysAndTheElementSize)
{
    // A script of 2 out of 3 keys, taken apart below to check its encoding.
    const Value result = ExecuteRPCValue("createmultisig", "[2," + HexKeys(3, true) + "]");
    const std::string strScript = find_value(result.get_obj(), "redeemScript").get_str();
    // The script starts with OP_2, byte 0x52, for the signatures required. It ends with OP_3 and
    // OP_CHECKMULTISIG, bytes 0x53 and 0xae, for the number of keys and the check; two bytes are
    // four hex digits.
    EXPECT_EQ(strScript.substr(0, 2), "52");
    EXPECT_EQ(strScript.substr(strScript.size() - 4), "53ae");
    const CVantrelAddress address(find_value(result.get_obj(), "address").get_str());
    const std::vector<unsigned char> vchScript = ParseHex(strScript);
    EXPECT_TRUE(address.IsValid());
    // The address must commit to this very script: its hash is computed here from the returned
    // bytes and compared with the one in the address.
    EXPECT_EQ(address.Get(), CDestination(CScriptID(Hash160(vchScript))));

    struct Case {
        const char* name;
        int nKeys;
        bool fCompressed;
        std::string strError;
    };
    // Each key costs its length plus one push byte, and the script adds three opcodes. So 16 * 34
    // + 3 = 547 and 8 * 66 + 3 = 531 exceed 520, while 15 * 34 + 3 = 513 and 7 * 66 + 3 = 465 fit.
    // Seventeen keys would also be too long, so their message shows that the number of keys is
    // checked before the size.
    const std::vector<Case> cases = {
        {"17 keys", 17, true, "too many keys supplied (got 17 keys, at most 16 allowed)"},
        {"16 compressed keys", 16, true, "redeem script too large (547 bytes, at most 520 allowed)"},
        {"8 uncompressed keys", 8, false, "redeem script too large (531 bytes, at most 520 allowed)"},
        {"15 compressed keys", 15, true, ""},
        {"7 uncompressed keys", 7, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strKeys = HexKeys(c.nKeys, c.fCompressed);
        const std::string strCreated = ExecuteRPC("createmultisig", "[1," + strKeys + "]");
        // Taken after createmultisig and just before addmultisigaddress, so the growth by one
        // measured below comes from the second command alone.
        const size_t nBook = pwallet->mapAddressBook.size();
        const std::string strAdded = ExecuteRPC("addmultisigaddress", "[1," + strKeys + ",\"m\"]");
        if (c.strError.empty()) {
            EXPECT_EQ(strCreated.find("error"), std::string::npos) << strCreated;
            EXPECT_EQ(pwallet->mapAddressBook.size(), nBook + 1);
            // At two hex digits a byte, the largest accepted script of compressed keys is 2 * 513
            // characters long. The reply is wrapped in brackets so that RPCParams can parse it as
            // an array with the object as its first element.
            if (c.nKeys == 15)
                EXPECT_EQ(find_value(RPCParams("[" + strCreated + "]")[0].get_obj(), "redeemScript").get_str().size(),
                          2u * 513);
        } else {
            EXPECT_EQ(strCreated, RPCErrorText(RPCERR_GENERAL, c.strError));
            EXPECT_EQ(strAdded, RPCErrorText(RPCERR_GENERAL, c.strError));
            // A refused script must leave no label behind either.
            EXPECT_EQ(pwallet->mapAddressBook.size(), nBook);
        }
    }
    // Only the two accepted scripts were stored.
    EXPECT_EQ(RecordsOfKind(strFile, "cscript").size(), 2u);
}

TEST_F(WalletCommandsTest, LockedOutputsLeaveTheListingsUntilUnlocked)
{
    // One transaction with two outputs, so the locks have to tell outputs apart by index and not
    // by transaction alone.
    const CWalletTx& wtx = pchain->Receive(NewScript(), {WHOLE_UNIT, 2 * WHOLE_UNIT}, 3);
    const std::string strTxid = wtx.GetHash().GetHex();
    const std::string strOut0 = "{\"txid\":\"" + strTxid + "\",\"vout\":0}";
    const std::string strOut1 = "{\"txid\":\"" + strTxid + "\",\"vout\":1}";
    EXPECT_EQ(ExecuteRPC("listlockunspent"), "[]");
    // Locked in the order 1, 0 but listed as 0, 1 afterwards: the listing follows the outputs' own
    // order, not the order of locking.
    EXPECT_EQ(ExecuteRPC("lockunspent", "[false,[" + strOut1 + "," + strOut0 + "]]"), "true");
    EXPECT_EQ(ExecuteRPC("listlockunspent"), "[" + strOut0 + "," + strOut1 + "]");
    EXPECT_EQ(ExecuteRPC("listunspent"), "[]");
    EXPECT_EQ(ExecuteRPC("lockunspent", "[true,[" + strOut0 + "]]"), "true");
    // Output 1 is still locked, so only the released output comes back.
    EXPECT_EQ(Column(ExecuteRPCValue("listunspent"), "vout"), "0");
    // With one parameter only true does anything.
    EXPECT_EQ(ExecuteRPC("lockunspent", "[false]"), "true");
    EXPECT_EQ(ExecuteRPC("listlockunspent"), "[" + strOut1 + "]");
    // Unlocking without a list releases every lock at once, here the one left on output 1.
    EXPECT_EQ(ExecuteRPC("lockunspent", "[true]"), "true");
    EXPECT_EQ(ExecuteRPC("listlockunspent"), "[]");
}

TEST_F(WalletCommandsTest, AMoveWritesBothEntriesDebitFirstOrNeither)
{
    EXPECT_EQ(ExecuteRPC("move", "[\"\",\"savings\",1,6,\"to save\"]"), "true");
    std::list<CAccountingEntry> entries;
    // The star asks for the entries of all accounts. They are read from the wallet file through a
    // short-lived handle, so the test sees what was stored and not just what is in memory.
    CWalletDB(strFile).ListAccountCreditDebit("*", entries);
    ASSERT_EQ(entries.size(), 2u);
    // The two entries are told apart by account, not by their place in the list: the debit belongs
    // to the default account, whose name is empty.
    const CAccountingEntry& debit = entries.front().strAccount.empty() ? entries.front() : entries.back();
    const CAccountingEntry& credit = entries.front().strAccount.empty() ? entries.back() : entries.front();
    EXPECT_EQ(debit.nCreditDebit, -WHOLE_UNIT);
    EXPECT_EQ(debit.strOtherAccount, "savings");
    EXPECT_EQ(credit.nCreditDebit, WHOLE_UNIT);
    EXPECT_EQ(credit.strOtherAccount, "");
    EXPECT_EQ(credit.strComment, "to save");
    // Both counters must put the debit first, as the test's name demands: the position in the
    // wallet's history and the number of the entry itself.
    EXPECT_LT(debit.nOrderPos, credit.nOrderPos);
    EXPECT_LT(debit.nEntryNumber, credit.nEntryNumber);

    Array params = RPCParams("[\"\",\"x\",1,1]");
    // The length is given explicitly because building the string from the literal alone would stop
    // at the NUL and pass just "cut". The 8 counts three letters, the NUL and four more letters.
    params.push_back(std::string("cut\0here", 8));
    EXPECT_EQ(ExecuteRPC("move", params),
              RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, comment contains a NUL byte"));

    // The credit's write fails: the debit written before it goes too.
    static int nWrites;
    // Static because a lambda that captures nothing converts to a plain function pointer, so the
    // counter cannot be a captured local. It is reset here as a static keeps its value if the test
    // runs again in the same process.
    nWrites = 0;
    pfnWriteMoveEntry = [](CWalletDB& walletdb, const CAccountingEntry& acentry) {
        // The first call passes through and really writes the debit. The second stops at the
        // comparison, writes nothing and reports failure.
        return ++nWrites < 2 && walletdb.WriteAccountingEntry(acentry);
    };
    EXPECT_EQ(ExecuteRPC("move", "[\"a\",\"b\",1]"), RPCErrorText(RPCERR_DATABASE, "database error"));
    pfnWriteMoveEntry = pfnWriteMoveEntrySaved;
    // Two calls prove that the failure struck at the credit, after the debit had been written, and
    // not earlier.
    EXPECT_EQ(nWrites, 2);
    entries.clear();
    CWalletDB(strFile).ListAccountCreditDebit("*", entries);
    // These are the two entries of the first move. A third would be the debit of the failed one,
    // left without its credit.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"a\"]"), "0.00000000");
    EXPECT_EQ(ExecuteRPC("getbalance", "[\"b\"]"), "0.00000000");
}

//
// Listings
//

TEST_F(WalletRPCTest, ListTransactionsPagesOldestFirstAndFiltersByAccount)
{
    // Receives 1, 2, 3, 4 and 5 at depths 10 down to 6, so the ids are stored oldest first, in the
    // order the listing is expected to use.
    std::vector<std::string> vTxids;
    for (int i = 0; i < 5; i++)
        vTxids.push_back(pchain->Receive(ScriptOfAddress(NewAddress("a")), {(i + 1) * WHOLE_UNIT}, 10 - i)
                             .GetHash()
                             .GetHex());
    // A move lists as two entries, one for each account, so the full listing has 5 + 2 = 7.
    ExecuteRPC("move", "[\"a\",\"b\",1,1,\"m\"]");

    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions"), "category"), "receive receive receive receive receive move move");
    // The count picks the newest entries, but they are still shown oldest first: the last receipt
    // and then both sides of the move.
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"*\",3]"), "category"), "receive move move");
    // The third parameter skips from the newest end. Leaving out the two move entries and taking
    // two gives the fourth and fifth receipts.
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"*\",2,2]"), "txid"), vTxids[3] + " " + vTxids[4]);
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"*\",0]"), "category"), "");
    // Skipping all seven entries gives an empty list and not an error.
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"*\",10,7]"), "category"), "");
    // One account: its receipts and its own side of the move.
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"b\"]"), "amount"), "1.00000000");
    // The two newest entries of "a" are its last receipt of 5 and its own debit of 1. The credit
    // belongs to "b" and does not appear.
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"a\",2]"), "amount"), "5.00000000 -1.00000000");
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"\"]"), "amount"), "");
    // With both numbers negative the complaint is about the count, which fixes the order of the
    // two checks.
    EXPECT_EQ(ExecuteRPC("listtransactions", "[\"*\",-1,-1]"), RPCErrorText(RPCERR_BAD_PARAMETER, "Negative count"));
    EXPECT_EQ(ExecuteRPC("listtransactions", "[\"*\",1,-1]"), RPCErrorText(RPCERR_BAD_PARAMETER, "Negative from"));

    const Value move = ExecuteRPCValue("listtransactions", "[\"b\"]").get_array()[0];
    // A move is not a transaction, so its entry has the other account and the comment but no txid,
    // address or confirmations.
    EXPECT_EQ(MemberNames(move.get_obj()), "account category time amount otheraccount comment");
}

TEST_F(WalletRPCTest, ListingsShowSendsReceiptsAndCoinbasesByDepth)
{
    pchain->Receive(NewScript(), {10 * WHOLE_UNIT}, 6);
    const std::string strOwn = NewAddress("mine");
    // The wallet pays itself, so a single transaction gives both a send and a receipt.
    const std::string strTxid = ExecuteRPCValue("sendtoaddress", "[" + Quoted(strOwn) + ",1]").get_str();
    // Two entries are enough for the payment and leave out the older receipt that funded it.
    const Value listing = ExecuteRPCValue("listtransactions", "[\"*\",2]");
    // Oldest first: the reversal puts the receipt before the send.
    EXPECT_EQ(Column(listing, "category"), "receive send");
    // The trailing blank stands for the send's account, which is the default one with its empty
    // name.
    EXPECT_EQ(Column(listing, "account"), "mine ");
    EXPECT_EQ(Column(listing, "amount"), "1.00000000 -1.00000000");
    EXPECT_EQ(Column(listing, "txid"), strTxid + " " + strTxid);
    EXPECT_EQ(MemberNames(listing.get_array()[1].get_obj()),
              "account address category amount fee confirmations txid normtxid time timereceived");

    const Value tx = ExecuteRPCValue("gettransaction", "[" + Quoted(strTxid) + "]");
    // The 1 sent and the 1 received cancel out. The fee is not folded into this amount but
    // reported apart, as a negative number.
    EXPECT_EQ(write(find_value(tx.get_obj(), "amount")), "0.00000000");
    EXPECT_LT(find_value(tx.get_obj(), "fee").get_real(), 0.0);
    // The same two entries as in the listing, but the other way round, because the details are not
    // reversed.
    EXPECT_EQ(Column(find_value(tx.get_obj(), "details"), "category"), "send receive");
    // The entries within details leave out the confirmations, ids and times that the listing adds
    // to each of its own.
    EXPECT_EQ(MemberNames(find_value(tx.get_obj(), "details").get_array()[0].get_obj()),
              "account address category amount fee");

    // A receipt neither in a block nor in the pool shows nowhere.
    const CWalletTx& wtxGone = pchain->Receive(ScriptOfAddress(NewAddress("gone")), {WHOLE_UNIT}, -1);
    EXPECT_EQ(Column(ExecuteRPCValue("listtransactions", "[\"gone\"]"), "category"), "");
    // Asking for the transaction by its id still works and reports -1 confirmations, although the
    // listing hides it.
    EXPECT_EQ(write(find_value(ExecuteRPCValue("gettransaction", "[" + Quoted(wtxGone.GetHash().GetHex()) + "]")
                                   .get_obj(),
                               "confirmations")),
              "-1");

    struct Case {
        int nDepth;
        const char* pszCategory;
    };
    // Depths on both sides of the limit: at 24 a coinbase is still immature and at 25 it counts as
    // generated.
    for (const Case& c : std::vector<Case>{{1, "immature"}, {24, "immature"}, {25, "generate"}}) {
        SCOPED_TRACE(c.nDepth);
        // Each depth gets an account of its own, so a listing holds just the one coinbase and the
        // earlier ones cannot mix in.
        const std::string strAccount = strprintf("cb%d", c.nDepth);
        const CWalletTx& wtx = pchain->ReceiveCoinbase(ScriptOfAddress(NewAddress(strAccount)), 50 * WHOLE_UNIT,
                                                       c.nDepth);
        const Value entries = ExecuteRPCValue("listtransactions", "[" + Quoted(strAccount) + "]");
        EXPECT_EQ(Column(entries, "category"), c.pszCategory);
        EXPECT_EQ(Column(entries, "generated"), "true");
        EXPECT_EQ(Column(entries, "confirmations"), strprintf("%d", c.nDepth));
        const Value got = ExecuteRPCValue("gettransaction", "[" + Quoted(wtx.GetHash().GetHex()) + "]");
        // The amount stays zero until the coinbase matures, so the reply changes together with the
        // category at depth 25.
        EXPECT_EQ(write(find_value(got.get_obj(), "amount")),
                  c.nDepth < 25 ? "0.00000000" : "50.00000000");
    }
}

TEST_F(WalletRPCTest, ListSinceBlockCutsByTheBlocksConfirmations)
{
    // One transaction well below the cut used later, one in the tip and one in the pool, so each
    // block asked about below divides them differently.
    const CWalletTx& wtxDeep = pchain->Receive(NewScript(), {WHOLE_UNIT}, 10);
    const CWalletTx& wtxTip = pchain->Receive(NewScript(), {WHOLE_UNIT}, 1);
    const CWalletTx& wtxPool = pchain->Receive(NewScript(), {WHOLE_UNIT}, 0);
    const std::string strDeep = wtxDeep.GetHash().GetHex();
    const std::string strTipTx = wtxTip.GetHash().GetHex();
    const std::string strPool = wtxPool.GetHash().GetHex();
    const std::string strTip = hashBestChain.GetHex();

    auto Since = [](const std::string& strParams) {
        std::string strTxids = Column(find_value(ExecuteRPCValue("listsinceblock", strParams).get_obj(), "transactions"),
                                      "txid");
        return strTxids;
    };
    auto Contains = [](const std::string& strList, const std::string& strTxid) {
        return strList.find(strTxid) != std::string::npos;
    };
    const std::string strAll = Since("[]");
    EXPECT_TRUE(Contains(strAll, strDeep) && Contains(strAll, strTipTx) && Contains(strAll, strPool));
    // A well-formed hash that belongs to no block sets no limit, so the answer is the same as
    // without a parameter.
    const std::string strUnknown = Since("[\"" + std::string(64, '7') + "\"]");
    EXPECT_EQ(strUnknown, strAll);
    // The tip's own transaction is not newer than the tip, which leaves just the one still in the
    // pool.
    EXPECT_EQ(Since("[" + Quoted(strTip) + "]"), strPool);
    // The block asked about has 5 confirmations, and transactions with fewer are listed: those at
    // 1 and 0 stay, the one at 10 goes.
    const std::string strSinceFive = Since("[" + Quoted(pchain->AtDepth(5)->GetBlockHash().GetHex()) + "]");
    EXPECT_TRUE(Contains(strSinceFive, strTipTx) && Contains(strSinceFive, strPool));
    EXPECT_FALSE(Contains(strSinceFive, strDeep));

    auto LastBlock = [](const std::string& strParams) {
        return find_value(ExecuteRPCValue("listsinceblock", strParams).get_obj(), "lastblock").get_str();
    };
    EXPECT_EQ(LastBlock("[]"), strTip);
    // The second parameter chooses the block to report: 3 gives the block at depth 3, where the
    // default gives the tip. The unknown hash "00" in front has no part in this.
    EXPECT_EQ(LastBlock("[\"00\",3]"), pchain->AtDepth(3)->GetBlockHash().GetHex());
    EXPECT_EQ(LastBlock("[\"00\",120]"), pchain->AtDepth(120)->GetBlockHash().GetHex());
    // The synthetic chain is 120 blocks deep, so 120 still names its first block and 121 reaches
    // past it, which gives the zero hash.
    EXPECT_EQ(LastBlock("[\"00\",121]"), std::string(64, '0'));
    EXPECT_EQ(ExecuteRPC("listsinceblock", "[\"00\",0]"), RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter"));
}

TEST_F(WalletRPCTest, ReceivedListsTallyByAddressAndByAccount)
{
    const std::string strA = NewAddress("a");
    const std::string strA2 = NewAddress("a");
    const std::string strStranger = StrangerAddress(4);
    // A labelled address that never receives anything, there to appear only when empty entries are
    // asked for.
    ExecuteRPC("setaccount", "[" + Quoted(strStranger) + ",\"z\"]");
    // Two outputs of one transaction to the same address, for a total of 1 + 2 = 3.
    const CWalletTx& wtxTwice = pchain->Receive(ScriptOfAddress(strA), {WHOLE_UNIT, 2 * WHOLE_UNIT}, 5);
    pchain->Receive(ScriptOfAddress(strA2), {WHOLE_UNIT}, 2);
    pchain->Receive(ScriptOfAddress(strA2), {WHOLE_UNIT}, 0);

    const Value byAddress = ExecuteRPCValue("listreceivedbyaddress");
    // Just the two paid addresses appear; the labelled stranger is left out by default. The
    // replies are matched by address below, since their order is not assumed.
    ASSERT_EQ(byAddress.get_array().size(), 2u);
    for (const Value& entry : byAddress.get_array()) {
        const Object& obj = entry.get_obj();
        EXPECT_EQ(MemberNames(obj), "address account amount confirmations txids");
        const std::string strTxid = wtxTwice.GetHash().GetHex();
        if (find_value(obj, "address").get_str() == strA) {
            EXPECT_EQ(write(find_value(obj, "amount")), "3.00000000");
            EXPECT_EQ(write(find_value(obj, "confirmations")), "5");
            // The id is listed once for each output received, so one transaction with two outputs
            // appears twice.
            EXPECT_EQ(write(find_value(obj, "txids")), "[\"" + strTxid + "\",\"" + strTxid + "\"]");
        } else {
            // The second payment to this address is still in the pool and is left out at the
            // default depth of 1, so the amount is 1 and the confirmations are those of the mined
            // one.
            EXPECT_EQ(write(find_value(obj, "amount")), "1.00000000");
            EXPECT_EQ(write(find_value(obj, "confirmations")), "2");
        }
    }
    // At depth 0 the pool payment joins the mined one, and the second address rises to 1 + 1 = 2.
    EXPECT_EQ(Column(ExecuteRPCValue("listreceivedbyaddress", "[0]"), "amount").find("2.00000000") != std::string::npos,
              true);

    const Value withEmpty = ExecuteRPCValue("listreceivedbyaddress", "[1,true]");
    ASSERT_EQ(withEmpty.get_array().size(), 3u);
    bool fSawStranger = false;
    for (const Value& entry : withEmpty.get_array()) {
        if (find_value(entry.get_obj(), "address").get_str() != strStranger)
            continue;
        fSawStranger = true;
        // An entry without receipts gives zero confirmations and an empty list of ids, not some
        // leftover starting value.
        EXPECT_EQ(write(entry), "{\"address\":\"" + strStranger +
                                    "\",\"account\":\"z\",\"amount\":0.00000000,\"confirmations\":0,\"txids\":[]}");
    }
    EXPECT_TRUE(fSawStranger);

    // The account adds up both of its addresses, 3 + 1 = 4, and reports the lower of their
    // confirmations, 2 and not 5.
    EXPECT_EQ(ExecuteRPC("listreceivedbyaccount"), "[{\"account\":\"a\",\"amount\":4.00000000,\"confirmations\":2}]");
    EXPECT_EQ(ExecuteRPC("listreceivedbyaccount", "[1,true]"),
              "[{\"account\":\"a\",\"amount\":4.00000000,\"confirmations\":2},"
              "{\"account\":\"z\",\"amount\":0.00000000,\"confirmations\":0}]");
}

TEST_F(WalletRPCTest, ListAccountsSeedsOwnLabelsAndAddsMoves)
{
    // A wallet without labels, receipts or moves lists nothing at all, not even the default
    // account.
    EXPECT_EQ(ExecuteRPC("listaccounts"), "{}");
    pchain->Receive(ScriptOfAddress(NewAddress("a")), {2 * WHOLE_UNIT}, 3);
    NewAddress("empty");
    // A label on a stranger's address does not make an account: the name must be missing from both
    // listings below.
    ExecuteRPC("setaccount", "[" + Quoted(StrangerAddress(5)) + ",\"stranger\"]");
    ExecuteRPC("move", "[\"a\",\"onlymoves\",0.5]");
    // The 2 received less the 0.5 moved leaves 1.5 in "a". An own label without any receipts still
    // shows up with zero, and an account known only from a move shows up with its credit.
    EXPECT_EQ(ExecuteRPC("listaccounts"),
              "{\"\":0.00000000,\"a\":1.50000000,\"empty\":0.00000000,\"onlymoves\":0.50000000}");
    // At a minimum depth of 4 the receipt, 3 deep, no longer counts, but moves have no depth and
    // still do: 0 - 0.5 leaves "a" at -0.50000000.
    EXPECT_EQ(ExecuteRPC("listaccounts", "[4]"),
              "{\"\":0.00000000,\"a\":-0.50000000,\"empty\":0.00000000,\"onlymoves\":0.50000000}");
}

//
// Unspent outputs
//

TEST_F(WalletRPCTest, ListUnspentFiltersByDepthAndAddress)
{
    // Four outputs that differ in depth and in kind: an address script at 3, one in the pool, a
    // bare key at 2 and a multisignature script at 8. Each filter below has to pick out a
    // different set.
    const std::string strA = NewAddress("a");
    const CWalletTx& wtxA = pchain->Receive(ScriptOfAddress(strA), {WHOLE_UNIT}, 3);
    const CWalletTx& wtxPool = pchain->Receive(NewScript(), {WHOLE_UNIT}, 0);
    CScript scriptToKey;
    scriptToKey << PubKeyOf(*pwallet, NewAddress()) << OP_CHECKSIG;
    const CWalletTx& wtxKey = pchain->Receive(scriptToKey, {WHOLE_UNIT}, 2);
    CDestination destKey;
    // The bare key's script still resolves to a destination, so this output can be asked for by
    // address although the address is not written in it.
    ASSERT_TRUE(ExtractDestination(scriptToKey, destKey));
    const std::string strKeyAddress = AddressOf(destKey);
    // One signature out of one key, and that key is in the wallet, so the wallet is able to spend
    // the script's output and lists it.
    const std::string strScriptAddress = ExecuteRPCValue("addmultisigaddress", "[1,[" + Quoted(strA) + "]]").get_str();
    const CWalletTx& wtxScript = pchain->Receive(ScriptOfAddress(strScriptAddress), {WHOLE_UNIT}, 8);

    auto Txids = [](const std::string& strParams) { return Column(ExecuteRPCValue("listunspent", strParams), "txid"); };
    auto Has = [](const std::string& strList, const CWalletTx& wtx) {
        return strList.find(wtx.GetHash().GetHex()) != std::string::npos;
    };
    const std::string strDefault = Txids("[]");
    EXPECT_TRUE(Has(strDefault, wtxA) && Has(strDefault, wtxKey) && Has(strDefault, wtxScript));
    EXPECT_FALSE(Has(strDefault, wtxPool));
    EXPECT_TRUE(Has(Txids("[0]"), wtxPool));
    // A minimum above the maximum matches nothing and is not treated as an error.
    EXPECT_EQ(Txids("[6,1]"), "");
    // Both limits are inclusive, since the outputs at exactly 3 and 2 appear. The empty address
    // list does not filter anything out.
    const std::string strTwoThree = Txids("[2,3,[]]");
    EXPECT_TRUE(Has(strTwoThree, wtxA) && Has(strTwoThree, wtxKey));
    EXPECT_FALSE(Has(strTwoThree, wtxScript) || Has(strTwoThree, wtxPool));
    EXPECT_EQ(Txids("[1,9999999,[" + Quoted(strKeyAddress) + "]]"), wtxKey.GetHash().GetHex());

    // The script address is built from this same key, yet its output is not returned here: the
    // filter looks at the output's own address and not at the keys inside a script.
    const Value a = ExecuteRPCValue("listunspent", "[1,9999999,[" + Quoted(strA) + "]]");
    ASSERT_EQ(a.get_array().size(), 1u);
    EXPECT_EQ(MemberNames(a.get_array()[0].get_obj()), "txid vout address account scriptPubKey amount confirmations");
    const Value s = ExecuteRPCValue("listunspent", "[1,9999999,[" + Quoted(strScriptAddress) + "]]");
    ASSERT_EQ(s.get_array().size(), 1u);
    // Compared with the plain output, a script output has one more member, the redeemScript needed
    // to spend it.
    const Object& objScript = s.get_array()[0].get_obj();
    EXPECT_EQ(MemberNames(objScript),
              "txid vout address account scriptPubKey redeemScript amount confirmations");
    CScript redeem;
    // The script is built again from the wallet's public key, so the reply is compared with an
    // independent copy and not with the command's own output.
    redeem.SetMultisig(1, {PubKeyOf(*pwallet, strA)});
    EXPECT_EQ(find_value(objScript, "redeemScript").get_str(), HexStr(redeem.begin(), redeem.end()));

    ExecuteRPC("lockunspent", "[false,[{\"txid\":\"" + wtxA.GetHash().GetHex() + "\",\"vout\":0}]]");
    // The lock wins over the filter: even when asked for by its own address, the locked output
    // stays out.
    EXPECT_EQ(Txids("[1,9999999,[" + Quoted(strA) + "]]"), "");
}
