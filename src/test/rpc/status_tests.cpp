// The node's status, address descriptions and address groupings through
// the command table, with and without a wallet and in each lock state.
#include "rpc/status.h"

#include "chain/main.h"
#include "crypto/key.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"
#include "test/common/rpc.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// The text goes between the quotes unescaped, so it suits addresses and similar plain text but not
// a string that itself holds a quote or a backslash.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

} // namespace

// The cases share one wallet and build on each other: the locked case encrypts it, and the
// unlocked case then opens that same encrypted wallet. Reordering the rows would break the later
// ones.
TEST_F(WalletRPCTest, GetinfoShowsTheWalletAndItsLockState)
{
    enum State { NO_WALLET, PLAIN, LOCKED, UNLOCKED };
    const std::string strNode = "version protocolversion blocks timeoffset connections proxy difficulty testnet";
    struct Case {
        const char* name;
        State state;
        std::string strNames;
    };
    const std::vector<Case> cases = {
        {"no wallet", NO_WALLET, strNode + " paytxfee mininput errors"},
        {"plain", PLAIN,
         "version protocolversion walletversion balance blocks timeoffset connections proxy difficulty testnet "
         "keypoololdest keypoolsize paytxfee mininput errors"},
        {"locked", LOCKED,
         "version protocolversion walletversion balance blocks timeoffset connections proxy difficulty testnet "
         "keypoololdest keypoolsize paytxfee mininput unlocked_until errors"},
        {"unlocked", UNLOCKED,
         "version protocolversion walletversion balance blocks timeoffset connections proxy difficulty testnet "
         "keypoololdest keypoolsize paytxfee mininput unlocked_until errors"},
    };
    // Received once, before the loop, so the balance is the same 2.00000000 in each case that has
    // a wallet.
    pchain->Receive(NewScript(), {2 * WHOLE_UNIT}, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state == LOCKED)
            ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
        // This runs before pwalletMain is set for the present case and relies on the locked case
        // having left the wallet there. The command itself needs a wallet to act on.
        if (c.state == UNLOCKED)
            ASSERT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",600]"), "null");
        // The commands look at the global pointer, while the fixture's pwallet keeps the wallet
        // alive. Setting the global to null therefore detaches the wallet without destroying it,
        // and the next case can attach it again.
        pwalletMain = c.state == NO_WALLET ? nullptr : pwallet.get();
        const Value info = ExecuteRPCValue("getinfo");
        const Object& obj = info.get_obj();
        // The names are compared as one text joined by blanks, so a missing, extra or misplaced
        // member fails the case.
        EXPECT_EQ(MemberNames(obj), c.strNames);
        EXPECT_EQ(write(find_value(obj, "version")), "80705");
        EXPECT_EQ(write(find_value(obj, "blocks")), "119");
        EXPECT_EQ(write(find_value(obj, "proxy")), "\"\"");
        EXPECT_EQ(write(find_value(obj, "mininput")), "0.00001000");
        if (c.state != NO_WALLET)
            EXPECT_EQ(write(find_value(obj, "balance")), "2.00000000");
        if (c.state == LOCKED)
            EXPECT_EQ(write(find_value(obj, "unlocked_until")), "0");
        // Each poll asks getinfo afresh instead of reading the reply above, which allows for a
        // deadline that shows up a moment after the unlock. The comparison is in milliseconds: a
        // deadline counted in seconds would be far below the clock and would not pass.
        if (c.state == UNLOCKED)
            EXPECT_TRUE(WaitFor([] {
                return find_value(ExecuteRPCValue("getinfo").get_obj(), "unlocked_until").get_int64() >
                       GetTimeMillis();
            }));
    }
}

TEST_F(WalletRPCTest, ValidateaddressDescribesOwnKeysAndScripts)
{
    const std::string strKey = NewAddress("k");
    // A bare list of quoted addresses without brackets. It serves both as the keys given to
    // addmultisigaddress and as the expected addresses member, so the order of the keys is checked
    // too.
    std::string strKeys;
    for (int i = 0; i < 3; i++)
        strKeys += (i ? "," : "") + Quoted(NewAddress());
    const std::string strScript = ExecuteRPCValue("addmultisigaddress", "[2,[" + strKeys + "],\"ms\"]").get_str();
    // An address made from a fixed number, for which the wallet holds no key. Giving it a label
    // must not turn it into an own address.
    const std::string strStranger = AddressOf(CKeyID(uint160(6)));
    ExecuteRPC("setaccount", "[" + Quoted(strStranger) + ",\"friend\"]");
    // The flag is global and changes how addresses are encoded, so it is put back at once. The
    // hash is the stranger's own, which leaves the network as the one difference between the two
    // addresses.
    fTestNet = true;
    const std::string strTestNet = AddressOf(CKeyID(uint160(6)));
    fTestNet = false;

    CKeyID keyID;
    ASSERT_TRUE(CVantrelAddress(strKey).GetKeyID(keyID));
    CPubKey pubkey;
    ASSERT_TRUE(pwallet->GetPubKey(keyID, pubkey));

    struct Case {
        const char* name;
        bool fWallet;
        std::string strAddress;
        std::string strExpected;
    };
    // Whole replies are compared as text, which also pins what is left out: a stranger has no
    // isscript or pubkey, and without a wallet there is no account, although the key is the same
    // as in the first row.
    const std::vector<Case> cases = {
        {"an own key", true, strKey,
         "{\"isvalid\":true,\"address\":\"" + strKey + "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" +
             HexStr(pubkey.begin(), pubkey.end()) + "\",\"iscompressed\":" +
             (pubkey.IsCompressed() ? "true" : "false") + ",\"account\":\"k\"}"},
        {"a labelled stranger", true, strStranger,
         "{\"isvalid\":true,\"address\":\"" + strStranger + "\",\"ismine\":false,\"account\":\"friend\"}"},
        {"no wallet", false, strKey, "{\"isvalid\":true,\"address\":\"" + strKey + "\",\"ismine\":false}"},
        {"the other network", true, strTestNet, "{\"isvalid\":false}"},
        {"not an address", true, "hello", "{\"isvalid\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pwalletMain = c.fWallet ? pwallet.get() : nullptr;
        EXPECT_EQ(ExecuteRPC("validateaddress", "[" + Quoted(c.strAddress) + "]"), c.strExpected);
    }
    // The script query below needs the wallet, whichever case happened to stand last in the table.
    pwalletMain = pwallet.get();

    const Object script = ExecuteRPCValue("validateaddress", "[" + Quoted(strScript) + "]").get_obj();
    EXPECT_EQ(MemberNames(script), "isvalid address ismine isscript script addresses sigsrequired account");
    EXPECT_EQ(write(find_value(script, "script")), "\"multisig\"");
    EXPECT_EQ(write(find_value(script, "addresses")), "[" + strKeys + "]");
    EXPECT_EQ(write(find_value(script, "sigsrequired")), "2");
}

TEST_F(WalletRPCTest, AddressGroupingsJoinCoinsSpentTogetherWithTheirChange)
{
    const std::string strA = NewAddress("a");
    const CScript scriptB = NewScript();
    CDestination destB;
    // This script has no label, so its address is read back from it, to be recognised among the
    // group's members later.
    ASSERT_TRUE(ExtractDestination(scriptB, destB));
    pchain->Receive(ScriptOfAddress(strA), {WHOLE_UNIT}, 6);
    pchain->Receive(scriptB, {WHOLE_UNIT}, 6);
    const std::string strAlone = NewAddress("alone");
    pchain->Receive(ScriptOfAddress(strAlone), {WHOLE_UNIT / 2}, 6);

    // Both coins pay 1.5: spent together, with change to a new key.
    ExecuteRPCValue("sendtoaddress", "[" + Quoted(AddressOf(CKeyID(uint160(8)))) + ",1.5,\"x\",\"y\"]");
    const Value groupings = ExecuteRPCValue("listaddressgroupings", "[1,\"ignored\"]");
    // Three funded addresses and one change address fall into two groups: the two spent coins with
    // their change, and the coin that stayed out. The coins of 1 and 0.5 would meet the amount
    // exactly but leave nothing for the fee.
    ASSERT_EQ(groupings.get_array().size(), 2u);
    bool fSawJoint = false;
    for (const Value& grouping : groupings.get_array()) {
        const Array& members = grouping.get_array();
        // The groups are told apart by size, so their order in the reply does not matter.
        if (members.size() == 1) {
            EXPECT_EQ(write(members[0]), "[\"" + strAlone + "\",0.50000000,\"alone\"]");
            continue;
        }
        fSawJoint = true;
        ASSERT_EQ(members.size(), 3u);
        for (const Value& member : members) {
            const Array& info = member.get_array();
            const std::string& strAddress = info[0].get_str();
            if (strAddress == strA) {
                EXPECT_EQ(write(member), "[\"" + strA + "\",0.00000000,\"a\"]");
            } else if (strAddress == AddressOf(destB)) {
                EXPECT_EQ(write(member), "[\"" + strAddress + "\",0.00000000]");
            } else {
                // The change: unlabelled, holding what the payment left.
                EXPECT_EQ(info.size(), 2u);
                // The change is 2 - 1.5 = 0.5 less the fee. It must be below 0.5 because a fee was
                // paid, and above 0.4 because that fee is small.
                EXPECT_GT(info[1].get_real(), 0.4);
                EXPECT_LT(info[1].get_real(), 0.5);
            }
        }
    }
    // Without the flag, a reply holding no larger group would skip the member checks above
    // unnoticed.
    EXPECT_TRUE(fSawJoint);
}
