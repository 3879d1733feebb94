// The hex parameter parsers, the script and transaction objects and the
// normalized transaction id.

#include "rpc/encode.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "support/util.h"
#include "test/common/rpc.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// What a parser gave: its answer, or the error object's text.
template <typename Parse>
std::string Outcome(Parse parse)
{
    // The parsers report a bad argument by throwing a json_spirit Object. Turning it into text
    // lets one comparison cover both results, and the "error " prefix keeps a refusal from passing
    // for an answer. An exception of another type is not caught here and fails the test.
    try {
        return parse();
    } catch (const Object& objError) {
        return "error " + write(objError);
    }
}

// Builds the refusal in the same form Outcome gives, so the two strings can be compared directly.
// strName is what the caller passed to the parser, and strText is what stands between the quotes.
std::string HexError(const std::string& strName, const std::string& strText)
{
    return RPCErrorText(RPCERR_BAD_PARAMETER, strName + " must be hexadecimal string (not '" + strText + "')");
}

TEST(HexParserTest, HashesAndBytesFromHexText)
{
    // Four times 16 digits make 64, the full width of a uint256, so the hash is expected back
    // without padding.
    const std::string strDigits64 = HexRepeat("0123456789abcdef", 4);
    struct Case {
        const char* name;
        Value value;
        // The text between the quotes of the error; unused when it parses.
        std::string strRefused;
        // Also marks whether the row parses: an empty strHash means that both parsers must refuse,
        // so a row that parses has to fill it.
        std::string strHash;
        std::string strBytes;
    };
    // Hash and bytes differ in width. "ABCDEF" is three bytes, which the byte parser gives back as
    // they are, while the hash is filled on the left with 58 zeros to 64 digits. Both come out in
    // lower case. A number or null is refused like bad text, but the message quotes nothing, since
    // there is no string to show.
    const std::vector<Case> vCases = {
        {"upper case, short", "ABCDEF", "", std::string(58, '0') + "abcdef", "abcdef"},
        {"66 digits: the first two do not reach the hash", "ff" + strDigits64, "", strDigits64, "ff" + strDigits64},
        {"odd length", "abc", "abc", "", ""},
        {"leading blank", " ab", " ab", "", ""},
        {"0x prefix", "0xab", "0xab", "", ""},
        {"empty", "", "", "", ""},
        {"a number", 12, "", "", ""},
        {"null", Value(), "", "", ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        const bool fParses = !c.strHash.empty();
        // Both parsers get the same value under different names, which shows that the name in the
        // message comes from the caller.
        EXPECT_EQ(Outcome([&] { return ParseHashV(c.value, "parameter 1").GetHex(); }),
                  fParses ? c.strHash : HexError("parameter 1", c.strRefused));
        EXPECT_EQ(Outcome([&] { return HexStr(ParseHexV(c.value, "argument")); }),
                  fParses ? c.strBytes : HexError("argument", c.strRefused));
    }
}

TEST(HexParserTest, MembersAreLookedUpByName)
{
    Value value;
    // The parsed object keeps both "txid" members. The second is not hexadecimal, so a lookup that
    // took the last one would end in an error instead of the hash of "01".
    ASSERT_TRUE(read_string("{\"txid\":\"01\",\"txid\":\"zz\",\"scriptPubKey\":\"a9\",\"other\":\"02\"}", value));
    const Object& o = value.get_obj();
    // The first of two members counts; an absent one reads as no text.
    EXPECT_EQ(Outcome([&] { return ParseHashO(o, "txid").GetHex(); }), std::string(62, '0') + "01");
    EXPECT_EQ(Outcome([&] { return HexStr(ParseHexO(o, "scriptPubKey")); }), "a9");
    EXPECT_EQ(Outcome([&] { return ParseHashO(o, "vout").GetHex(); }), HexError("vout", ""));
    EXPECT_EQ(Outcome([&] { return HexStr(ParseHexO(o, "redeemScript")); }), HexError("redeemScript", ""));
}

// The test below writes the global fTestNet, which decides the address text, so it runs on a
// fixture for node state instead of being a plain TEST.
class ScriptObjectTest : public NodeStateTest
{
};

TEST_F(ScriptObjectTest, EachTemplateAndTheRest)
{
    // The expected hex below puts "21" before each key, a push of 33 bytes, so these texts hold
    // only for compressed public keys.
    const CPubKey pub1 = FixedKey(1).GetPubKey();
    const CPubKey pub2 = FixedKey(2).GetPubKey();
    const std::string strPub1 = HexStr(pub1.begin(), pub1.end());
    const std::string strPub2 = HexStr(pub2.begin(), pub2.end());
    const CKeyID id1 = pub1.GetID();
    const std::string strId1 = HexStr(id1.begin(), id1.end());
    const std::string strAddr1 = CVantrelAddress(pub1.GetID()).ToString();
    const std::string strAddr2 = CVantrelAddress(pub2.GetID()).ToString();

    CScript scriptMultisig = CScript() << OP_1 << pub1 << pub2 << OP_2 << OP_CHECKMULTISIG;
    const CScriptID idScript = Hash160(scriptMultisig.begin(), scriptMultisig.end());
    const std::string strIdScript = HexStr(idScript.begin(), idScript.end());
    CScript scriptHash;
    // A script hash output carries just the hash of the multisig script. Its object therefore
    // cannot show the two keys inside: it has one address, made from the hash, and reqSigs is 1.
    scriptHash.SetDestination(idScript);

    struct Case {
        const char* name;
        CScript script;
        std::string strJson;
    };
    // The two nonstandard rows have no reqSigs and no addresses. With a key listed twice, its
    // address is listed twice too, because the list follows the keys in the script and drops no
    // duplicates. In the last row 4c announces a push whose length byte is 05, but two bytes
    // follow: the asm text ends in [error] at that point, while the hex still shows the whole
    // script.
    const std::vector<Case> vCases = {
        {"empty", CScript(), "{\"asm\":\"\",\"hex\":\"\",\"type\":\"nonstandard\"}"},
        {"pay to key", CScript() << pub1 << OP_CHECKSIG,
         "{\"asm\":\"" + strPub1 + " OP_CHECKSIG\",\"hex\":\"21" + strPub1 +
             "ac\",\"reqSigs\":1,\"type\":\"pubkey\",\"addresses\":[\"" + strAddr1 + "\"]}"},
        {"pay to key hash", ScriptFromHex("76a914" + strId1 + "88ac"),
         "{\"asm\":\"OP_DUP OP_HASH160 " + strId1 + " OP_EQUALVERIFY OP_CHECKSIG\",\"hex\":\"76a914" + strId1 +
             "88ac\",\"reqSigs\":1,\"type\":\"pubkeyhash\",\"addresses\":[\"" + strAddr1 + "\"]}"},
        {"pay to script hash", scriptHash,
         "{\"asm\":\"OP_HASH160 " + strIdScript + " OP_EQUAL\",\"hex\":\"a914" + strIdScript +
             "87\",\"reqSigs\":1,\"type\":\"scripthash\",\"addresses\":[\"" +
             CVantrelAddress(idScript).ToString() + "\"]}"},
        {"1 of 2, keys in script order", scriptMultisig,
         "{\"asm\":\"1 " + strPub1 + " " + strPub2 + " 2 OP_CHECKMULTISIG\",\"hex\":\"5121" + strPub1 + "21" +
             strPub2 + "52ae\",\"reqSigs\":1,\"type\":\"multisig\",\"addresses\":[\"" + strAddr1 + "\",\"" +
             strAddr2 + "\"]}"},
        {"one key twice", CScript() << OP_1 << pub2 << pub2 << OP_2 << OP_CHECKMULTISIG,
         "{\"asm\":\"1 " + strPub2 + " " + strPub2 + " 2 OP_CHECKMULTISIG\",\"hex\":\"5121" + strPub2 + "21" +
             strPub2 + "52ae\",\"reqSigs\":1,\"type\":\"multisig\",\"addresses\":[\"" + strAddr2 + "\",\"" +
             strAddr2 + "\"]}"},
        {"ends inside a push", ScriptFromHex("76a94c05aabb"),
         "{\"asm\":\"OP_DUP OP_HASH160 [error]\",\"hex\":\"76a94c05aabb\",\"type\":\"nonstandard\"}"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        Object out;
        ScriptPubKeyToJSON(c.script, out);
        // Comparing the written text checks the order of the members along with their values.
        EXPECT_EQ(write(out), c.strJson);
    }

    // The address versions are the selected network's.
    fTestNet = true;
    // Made after the switch to the test network, while strAddr1 was made before it, so the same
    // key gives two texts.
    const std::string strAddrTest = CVantrelAddress(pub1.GetID()).ToString();
    Object out;
    ScriptPubKeyToJSON(CScript() << pub1 << OP_CHECKSIG, out);
    // If the two addresses were equal, the next check would pass without showing that the network
    // matters.
    EXPECT_NE(strAddrTest, strAddr1);
    EXPECT_EQ(write(find_value(out, "addresses")), "[\"" + strAddrTest + "\"]");
}

// Runs on the fixture's chain, whose blocks are fetched by name. The confirmations expected below
// depend on its height, so adding blocks to that chain changes them.
class TxObjectTest : public RPCChainTest
{
};

TEST_F(TxObjectTest, BlockMembersFollowThePlaceOfTheBlock)
{
    // The cases keep pointers to these transactions, so the fixture's blocks must stay in place
    // until the test ends.
    const CTransaction& txCoinbase = FixtureBlock("main1").vtx[0];
    const CTransaction& txMain6 = FixtureBlock("main6").vtx[1];
    const CTransaction& txFork = FixtureBlock("fork1").vtx[1];
    struct Case {
        const char* name;
        const CTransaction* ptx;
        uint256 hashBlock;
        std::string strMembers;
        // From "blockhash" on, as text; empty without.
        std::string strBlockMembers;
    };
    const std::string strTx = "txid version locktime vin vout";
    // Confirmations count the block itself: 12 for main1 puts the tip eleven blocks above it, and
    // main6, five blocks higher, gets 12 - 5 = 7. "time" and "blocktime" are both the block's
    // nTime. A block off the main chain has 0 confirmations and no times, and for an unknown hash
    // only the hash is repeated.
    const std::vector<Case> vCases = {
        {"coinbase on the main chain", &txCoinbase, FixtureInfo("main1").hash,
         strTx + " blockhash confirmations time blocktime",
         strprintf("\"%s\",12,%u,%u", HashOf("main1").c_str(), FixtureBlock("main1").nTime,
                   FixtureBlock("main1").nTime)},
        {"spend on the main chain", &txMain6, FixtureInfo("main6").hash,
         strTx + " blockhash confirmations time blocktime",
         strprintf("\"%s\",7,%u,%u", HashOf("main6").c_str(), FixtureBlock("main6").nTime,
                   FixtureBlock("main6").nTime)},
        {"side branch: no depth, no times", &txFork, FixtureInfo("fork1").hash,
         strTx + " blockhash confirmations", strprintf("\"%s\",0", HashOf("fork1").c_str())},
        {"a block the index does not know", &txMain6, RepeatedHash(0x42), strTx + " blockhash",
         "\"" + RepeatedHash(0x42).GetHex() + "\""},
        {"no block", &txMain6, uint256(), strTx, ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        Object entry;
        // A member put in beforehand must still come first afterwards, which shows that TxToJSON
        // appends to the object and does not clear it.
        entry.emplace_back("hex", "first");
        TxToJSON(*c.ptx, c.hashBlock, entry);
        EXPECT_EQ(MemberNames(entry), "hex " + c.strMembers);
        std::string strBlock;
        // Index 0 is the "hex" put in above and 1 to 5 are txid, version, locktime, vin and vout,
        // so the block members start at 6.
        for (size_t i = 6; i < entry.size(); i++)
            strBlock += (strBlock.empty() ? "" : ",") + write(entry[i].value_);
        EXPECT_EQ(strBlock, c.strBlockMembers);

        EXPECT_EQ(find_value(entry, "txid").get_str(), c.ptx->GetHash().GetHex());
        EXPECT_EQ(find_value(entry, "version").get_int(), c.ptx->nVersion);
        EXPECT_EQ(find_value(entry, "locktime").get_int64(), (int64)c.ptx->nLockTime);
        const Array& vout = find_value(entry, "vout").get_array();
        ASSERT_EQ(vout.size(), c.ptx->vout.size());
        for (size_t n = 0; n < vout.size(); n++) {
            const Object& out = vout[n].get_obj();
            EXPECT_EQ(MemberNames(out), "value n scriptPubKey");
            EXPECT_EQ(write(find_value(out, "value")), write(ValueFromAmount(c.ptx->vout[n].nValue)));
            EXPECT_EQ(find_value(out, "n").get_int(), (int)n);
            Object script;
            ScriptPubKeyToJSON(c.ptx->vout[n].scriptPubKey, script);
            // The texts of script objects are checked in ScriptObjectTest. Here it is enough that
            // each output holds the same object ScriptPubKeyToJSON builds for its script.
            EXPECT_EQ(find_value(out, "scriptPubKey"), Value(script));
        }
    }

    // The inputs: a coinbase's carries its script as hex alone.
    Object entry;
    TxToJSON(txCoinbase, uint256(), entry);
    const Object& in = find_value(entry, "vin").get_array().at(0).get_obj();
    // The sequence is the largest unsigned 32-bit number. Written through a signed int it would
    // come out as -1.
    EXPECT_EQ(write(in), strprintf("{\"coinbase\":\"%s\",\"sequence\":4294967295}",
                                   HexStr(txCoinbase.vin[0].scriptSig).c_str()));

    // Needed because TxToJSON appends: without it the object would hold two "vin" members, and the
    // lookup would return the first, the coinbase's.
    entry.clear();
    TxToJSON(txMain6, uint256(), entry);
    const Array& vin = find_value(entry, "vin").get_array();
    ASSERT_EQ(vin.size(), txMain6.vin.size());
    const CTxIn& txin = txMain6.vin[0];
    EXPECT_EQ(write(vin[0]), strprintf("{\"txid\":\"%s\",\"vout\":%u,\"scriptSig\":{\"asm\":\"%s\",\"hex\":\"%s\"},"
                                       "\"sequence\":%u}",
                                       txin.prevout.txid.GetHex().c_str(), txin.prevout.n,
                                       txin.scriptSig.ToString().c_str(), HexStr(txin.scriptSig).c_str(),
                                       txin.nSequence));
    // Ties the printed txid to a real parent: this input spends the coinbase of main1.
    EXPECT_EQ(txin.prevout.txid, txCoinbase.GetHash());
}

TEST(NormalizedTxidTest, InputScriptsDoNotChangeIt)
{
    const CKey key = FixedKey(3);
    CBasicKeyStore keystore;
    keystore.AddKey(key);
    CScript scriptPubKey;
    scriptPubKey.SetDestination(key.GetPubKey().GetID());

    CTransaction tx;
    // The outputs spent here are made up. Signing needs only the script they would carry, which is
    // passed to SignSignature below.
    tx.vin.push_back(CTxIn(COutPoint(RepeatedHash(0x11), 1)));
    tx.vin.push_back(CTxIn(COutPoint(RepeatedHash(0x22), 0)));
    tx.vout.push_back(CTxOut(5 * WHOLE_UNIT, scriptPubKey));

    // The same inputs signed twice, with hash types that give other scripts.
    CTransaction txAll = tx;
    CTransaction txAnyone = tx;
    // Each signature ends with its hash type and covers different data under ANYONECANPAY, so the
    // two copies get different input scripts while the rest stays equal.
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        ASSERT_TRUE(SignSignature(keystore, scriptPubKey, txAll, i, HASHTYPE_ALL));
        ASSERT_TRUE(SignSignature(keystore, scriptPubKey, txAnyone, i, HASHTYPE_ALL | HASHTYPE_ANYONECANPAY));
    }
    // These two checks come first for a reason: if signing had not changed the ordinary hash, the
    // equal normalized ids below would prove nothing.
    EXPECT_NE(txAll.GetHash(), txAnyone.GetHash());
    EXPECT_NE(txAll.GetHash(), tx.GetHash());
    EXPECT_EQ(NormalizedTxid(txAll), NormalizedTxid(txAnyone));
    EXPECT_EQ(NormalizedTxid(txAll), NormalizedTxid(tx));

    // What it does cover.
    CTransaction txOtherOutput = tx;
    txOtherOutput.vout[0].nValue--;
    EXPECT_NE(NormalizedTxid(txOtherOutput), NormalizedTxid(tx));
    CTransaction txOtherSequence = tx;
    // Input 1 is changed and not input 0, so the id has to cover more than the input at index 0.
    txOtherSequence.vin[1].nSequence = 7;
    EXPECT_NE(NormalizedTxid(txOtherSequence), NormalizedTxid(tx));

    // Set up before the call whose log line it has to catch.
    DebugLogTail log;
    // An empty transaction has no input 0, so SignatureHash refuses it and the id is the number 1.
    // Nothing is thrown, and only the log tells this value from a real hash.
    EXPECT_EQ(NormalizedTxid(CTransaction()).GetHex(), std::string(63, '0') + "1");
    EXPECT_NE(log.Read().find("ERROR: SignatureHash() : nIn=0 out of range\n"), std::string::npos) << log.Read();
}

} // namespace
