// The raw-transaction commands and signing on the fixture chain, through
// the command table: building, decoding, fetching, signing, merging and
// sending transactions, and every refusal with its code and text.

#include "rpc/rawtransaction.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "crypto/hash.h"
#include "net/send.h"
#include "net/threads.h"
#include "rpc/dispatcher.h"
#include "rpc/encode.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/rpc.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Nothing is escaped, so the text must hold no quote or backslash; hex, addresses and key texts
// qualify.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

// The prefix follows fTestNet at the time of the call. BadInputGivesItsCodeAndText uses this to
// make an address of the other network.
std::string Address(const CDestination& dest)
{
    return CVantrelAddress(dest).ToString();
}

std::string ScriptHex(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

// The usual pay-to-public-key-hash script. Its input script is a signature and then the public
// key, which is why HashTypeOf can look at the first push.
CScript PayTo(const CKey& key)
{
    CScript script;
    script.SetDestination(key.GetPubKey().GetID());
    return script;
}

// The pushes of a script, in order.
std::vector<std::vector<unsigned char> > Stack(const CScript& script)
{
    std::vector<std::vector<unsigned char> > vStack;
    CScript::const_iterator pc = script.begin();
    opcodetype op;
    std::vector<unsigned char> vch;
    // The loop ends at the end of the script or at a push that cannot be read. OP_0 gives an empty
    // entry, which the multisignature tests rely on.
    while (script.GetOp(pc, op, vch))
        vStack.push_back(vch);
    return vStack;
}

// The hash-type byte of an input's first signature.
int HashTypeOf(const CTxIn& txin)
{
    const std::vector<std::vector<unsigned char> > vStack = Stack(txin.scriptSig);
    // A signature carries its hash type as one byte after the encoded signature, hence back(). The
    // answer is -1 for an empty script and for one whose first push is empty, such as a
    // multisignature script starting with OP_0.
    return vStack.empty() || vStack[0].empty() ? -1 : vStack[0].back();
}

// The order of the arguments matters: OP_CHECKMULTISIG wants the signatures in the order of the
// keys, so keyA's has to come before keyB's.
CScript TwoOfTwo(const CKey& keyA, const CKey& keyB)
{
    return CScript() << OP_2 << keyA.GetPubKey() << keyB.GetPubKey() << OP_2 << OP_CHECKMULTISIG;
}

// Helpers for the usual path through these tests: FundInPool makes outputs that can be spent,
// Spending builds an unsigned transaction on them, and Sign passes its hex through the signing
// command and takes the answer apart. SpendCoinbase5 starts from a real chain output instead, for
// transactions that the pool should accept.
class RawTxRPCTest : public RPCChainTest
{
protected:
    const CKey keyA = FixedKey(5);
    const CKey keyB = FixedKey(6);
    // Given where a valid key is wanted that fits none of the inputs.
    const CKey keyOther = FixedKey(7);

    // Secret text for the selected network (the test network's here).
    static std::string Secret(const CKey& key) { return CVantrelSecret(key).ToString(); }

    // A pool transaction, taken without checks, with an output of 1 QMR to
    // each script: the coins view of the signing command finds it there.
    static CTransaction FundInPool(const std::vector<CScript>& vScripts)
    {
        // One counter for the whole process, so successive calls spend different made-up outpoints
        // and get different txids even with equal scripts. Being an unsigned char, it repeats
        // after 256 calls.
        static unsigned char nFund = 0;
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(RepeatedHash(++nFund), 0)));
        for (const CScript& script : vScripts)
            tx.vout.push_back(CTxOut(WHOLE_UNIT, script));
        LOCK(mempool.cs);
        // The input names an output that does not exist, so the ordinary way into the pool would
        // refuse this transaction; adding it unchecked is what makes it usable as a source of
        // coins.
        mempool.addUnchecked(tx.GetHash(), tx);
        return tx;
    }

    // An unsigned transaction spending the outpoints to one output.
    static CTransaction Spending(const std::vector<COutPoint>& vPrevouts)
    {
        CTransaction tx;
        for (const COutPoint& prevout : vPrevouts)
            tx.vin.push_back(CTxIn(prevout));
        // There is exactly one output however many inputs are given. The SINGLE test depends on
        // that: with two inputs, the second has no output of its index.
        tx.vout.push_back(CTxOut(WHOLE_UNIT / 2, CScript() << OP_TRUE));
        return tx;
    }

    // signrawtransaction's answer: the transaction and the complete flag.
    static std::pair<CTransaction, bool> Sign(const std::string& strParams)
    {
        const Value result = ExecuteRPCValue("signrawtransaction", strParams);
        // An answer that is no object becomes an empty transaction and false. False therefore
        // covers a refused call as well as an incomplete signing; a test that must tell them apart
        // compares the answer's text through ExecuteRPC.
        if (result.type() != obj_type)
            return std::make_pair(CTransaction(), false);
        const Object& o = result.get_obj();
        // The comparison fixes the order of the members as well as their names.
        EXPECT_EQ(MemberNames(o), "hex complete");
        return std::make_pair(FromHex<CTransaction>(find_value(o, "hex").get_str()), find_value(o, "complete").get_bool());
    }

    // main5's coinbase (key 1) to key 2, less the fee.
    std::string SpendCoinbase5(int64 nFee)
    {
        // There is one output and no change, so the fee is exactly what the output leaves over:
        // the coinbase value less nFee. The amount goes into the JSON as a decimal number of
        // coins, not as units. The result is unsigned hex.
        const CTransaction& txCoinbase = FixtureBlock("main5").vtx[0];
        return ExecuteRPCValue("createrawtransaction",
                            strprintf("[[{\"txid\":\"%s\",\"vout\":0}],{\"%s\":%s}]",
                                      txCoinbase.GetHash().GetHex().c_str(),
                                      Address(FixtureKey(2).GetPubKey().GetID()).c_str(),
                                      write(ValueFromAmount(txCoinbase.vout[0].nValue - nFee)).c_str()))
            .get_str();
    }
};

TEST_F(RawTxRPCTest, CreateBuildsAnUnsignedTransaction)
{
    // Ten bytes: version 1 in four bytes, low byte first, a zero count of inputs, a zero count of
    // outputs and a lock time of zero in four bytes.
    EXPECT_EQ(ExecuteRPC("createrawtransaction", "[[],{}]"), "\"01000000000000000000\"");

    const uint256 txid1 = RepeatedHash(0x11);
    const uint256 txid2 = RepeatedHash(0x22);
    const CScript scriptTwoOfTwo = TwoOfTwo(keyA, keyB);
    // An address can also be the hash of a script. The command must then build a
    // pay-to-script-hash output, which scriptHash holds for the comparison.
    const CScriptID idTwoOfTwo = Hash160(scriptTwoOfTwo.begin(), scriptTwoOfTwo.end());
    CScript scriptHash;
    scriptHash.SetDestination(idTwoOfTwo);

    CTransaction txExpected;
    // 4294967296 keeps its low 32 bits: output 0.
    txExpected.vin.push_back(CTxIn(COutPoint(txid1, 0)));
    // This input is given with vout ahead of txid and with an unknown member; neither the order
    // nor the extra member may change the result.
    txExpected.vin.push_back(CTxIn(COutPoint(txid2, 7)));
    // Amounts are given in coins and stored in units of 0.00000001: 1.5 becomes 150000000, and
    // 0.00000001 becomes the single unit of the next output.
    txExpected.vout.push_back(CTxOut(150000000, PayTo(keyA)));
    txExpected.vout.push_back(CTxOut(1, scriptHash));
    const std::string strParams =
        strprintf("[[{\"txid\":\"%s\",\"vout\":4294967296},{\"vout\":7,\"txid\":\"%s\",\"other\":1}],"
                  "{\"%s\":1.5,\"%s\":0.00000001}]",
                  txid1.GetHex().c_str(), txid2.GetHex().c_str(), Address(keyA.GetPubKey().GetID()).c_str(),
                  Address(idTwoOfTwo).c_str());
    // Comparing the whole hex also fixes the order of inputs and outputs as given, the empty input
    // scripts and the default version and lock time.
    EXPECT_EQ(ExecuteRPC("createrawtransaction", strParams), Quoted(EncodeHexTx(txExpected)));
}

// These commands read one transaction from the front of the bytes and leave the rest.
// signrawtransaction differs: it reads what follows as further variants, and a cut-off one is an
// error there.
TEST_F(RawTxRPCTest, DecodeIgnoresBytesAfterTheTransaction)
{
    const CTransaction& tx = FixtureBlock("main8").vtx[1];
    Object expected;
    // The expected object comes from the function under the command, so this test holds the
    // command to TxToJSON rather than to a fixed text.
    TxToJSON(tx, uint256(), expected);
    const std::string strHex = EncodeHexTx(tx);
    EXPECT_EQ(ExecuteRPC("decoderawtransaction", "[\"" + strHex + "\"]"), write(expected));
    EXPECT_EQ(ExecuteRPC("decoderawtransaction", "[\"" + strHex + "00ff\"]"), write(expected));
    EXPECT_EQ(ExecuteRPC("getnormalizedtxid", "[\"" + strHex + "abcd\"]"), Quoted(NormalizedTxid(tx).GetHex()));
}

// Three cases: a transaction in the pool, one in the chain with an unspent output, and one in the
// chain with everything spent. The last can be found only with a transaction index, which this
// fixture does not have.
TEST_F(RawTxRPCTest, GetFindsPoolAndUnspentChainTransactions)
{
    const CTransaction txPool = FundInPool({PayTo(keyA)});
    const CTransaction& txCoinbase9 = FixtureBlock("main9").vtx[0];
    const CTransaction& txCoinbase1 = FixtureBlock("main1").vtx[0];
    const std::string strNotFound =
        RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "No information available about transaction");

    EXPECT_EQ(ExecuteRPC("getrawtransaction", "[\"" + txPool.GetHash().GetHex() + "\"]"),
              Quoted(EncodeHexTx(txPool)));
    Object pooled;
    // The hex has to go in before TxToJSON appends its members, because write keeps their order
    // and the texts are compared whole.
    pooled.emplace_back("hex", EncodeHexTx(txPool));
    TxToJSON(txPool, uint256(), pooled);
    EXPECT_EQ(ExecuteRPC("getrawtransaction", "[\"" + txPool.GetHash().GetHex() + "\",1]"), write(pooled));

    // Found through its unspent coins, in its block.
    const Value chained = ExecuteRPCValue("getrawtransaction", "[\"" + txCoinbase9.GetHash().GetHex() + "\",-3]");
    ASSERT_EQ(chained.type(), obj_type);
    // The verbose number -3 gives the object form just as 1 does, and 0 gives the plain hex. The
    // last four members, about the block, follow the ones that describe the transaction.
    EXPECT_EQ(MemberNames(chained.get_obj()),
              "hex txid version locktime vin vout blockhash confirmations time blocktime");
    EXPECT_EQ(find_value(chained.get_obj(), "blockhash").get_str(), HashOf("main9"));
    // The block itself counts: with the tip at height 12 and the block at height 9, that is 12 - 9
    // + 1 = 4.
    EXPECT_EQ(find_value(chained.get_obj(), "confirmations").get_int(), 4);
    EXPECT_EQ(ExecuteRPC("getrawtransaction", "[\"" + txCoinbase9.GetHash().GetHex() + "\",0]"),
              Quoted(EncodeHexTx(txCoinbase9)));

    // Every output spent and no transaction index: nowhere to be found.
    EXPECT_EQ(ExecuteRPC("getrawtransaction", "[\"" + txCoinbase1.GetHash().GetHex() + "\"]"), strNotFound);
}

// The same fixture with the transaction index switched on, so that a lookup no longer depends on
// unspent outputs.
class RawTxIndexRPCTest : public RawTxRPCTest
{
protected:
    bool WithTxIndex() const override { return true; }
};

// The coinbase of main1 is the one that the test without an index cannot find. The index leads to
// its block, although none of its outputs is left in the coins view.
TEST_F(RawTxIndexRPCTest, TheIndexFindsSpentTransactions)
{
    const CTransaction& txCoinbase1 = FixtureBlock("main1").vtx[0];
    const Value result = ExecuteRPCValue("getrawtransaction", "[\"" + txCoinbase1.GetHash().GetHex() + "\",1]");
    ASSERT_EQ(result.type(), obj_type);
    EXPECT_EQ(find_value(result.get_obj(), "hex").get_str(), EncodeHexTx(txCoinbase1));
    EXPECT_EQ(find_value(result.get_obj(), "blockhash").get_str(), HashOf("main1"));
    // From height 1 to the tip at 12, both included: 12 - 1 + 1 = 12.
    EXPECT_EQ(find_value(result.get_obj(), "confirmations").get_int(), 12);
    // Sending it again gets past the chain state and is refused by the pool.
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + EncodeHexTx(txCoinbase1) + "\"]"),
              RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));
}

// The full path of one transaction: built, refused while unsigned, signed, sent, relayed, reported
// to the wallet, and refused when sent a second time.
TEST_F(RawTxRPCTest, CreateSignSendAFixtureCoinbase)
{
    // Must exist before the send, since it records the syncs as they happen.
    RecordingWallet wallet;
    // The fee of a hundredth of a coin has to stay within the limit for high fees, as the send
    // below does not pass allowhighfees.
    const std::string strUnsigned = SpendCoinbase5(WHOLE_UNIT / 100);
    const std::string strKey1 = Quoted(Secret(FixtureKey(1)));

    // Not signed yet: incomplete, and the pool refuses it.
    const std::pair<CTransaction, bool> unsignedTx = Sign("[\"" + strUnsigned + "\",null,[]]");
    EXPECT_FALSE(unsignedTx.second);
    // With nothing to sign with, the command returns the transaction byte for byte as it came.
    EXPECT_EQ(EncodeHexTx(unsignedTx.first), strUnsigned);
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + strUnsigned + "\"]"),
              RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));

    // Another key signs nothing.
    EXPECT_FALSE(Sign("[\"" + strUnsigned + "\",null,[" + Quoted(Secret(keyOther)) + "]]").second);

    const std::pair<CTransaction, bool> signedTx = Sign("[\"" + strUnsigned + "\",null,[" + strKey1 + "]]");
    // Later steps take the hash and the hex of this transaction, so going on without a complete
    // signing would only give misleading failures.
    ASSERT_TRUE(signedTx.second);
    const std::string strSigned = EncodeHexTx(signedTx.first);
    const uint256 hash = signedTx.first.GetHash();
    // The ordinary hash covers the input scripts and so changes with signing. The normalized id
    // leaves the signatures out and must be the same before and after.
    EXPECT_EQ(ExecuteRPC("getnormalizedtxid", "[\"" + strSigned + "\"]"),
              ExecuteRPC("getnormalizedtxid", "[\"" + strUnsigned + "\"]"));

    // The lock is taken inside and released on return, so it is not held while a command runs.
    const auto Relayed = [] {
        LOCK(cs_mapRelay);
        return vRelayExpiration.size();
    };
    // The relay list is global and may hold entries from before, so the test compares against this
    // count and not against a fixed number.
    const size_t nRelayed = Relayed();
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + strSigned + "\"]"), Quoted(hash.GetHex()));
    // The exact list also shows that the unsigned attempt above left nothing behind in the pool.
    EXPECT_EQ(ExecuteRPC("getrawmempool"), "[" + Quoted(hash.GetHex()) + "]");
    EXPECT_EQ(Relayed(), nRelayed + 1);
    {
        LOCK(cs_mapRelay);
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, hash)), 1u);
    }
    // The pool told the wallet, and so did the command.
    ASSERT_EQ(wallet.vSyncs.size(), 2u);
    for (const RecordingWallet::Sync& sync : wallet.vSyncs) {
        EXPECT_EQ(sync.hash, hash);
        // Both syncs must report a loose transaction, not one that came in a block.
        EXPECT_FALSE(sync.fBlock);
    }

    // Sent again: the pool holds it already, nothing more is relayed.
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + strSigned + "\"]"), RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));
    // The refused second send must stop before the relay and wallet steps, so both counts stay as
    // they were.
    EXPECT_EQ(Relayed(), nRelayed + 1);
    EXPECT_EQ(wallet.vSyncs.size(), 2u);
}

TEST_F(RawTxRPCTest, AFeeAboveAThousandTimesTheRelayFeeNeedsAllowHighFees)
{
    const std::string strKey1 = Quoted(Secret(FixtureKey(1)));
    // The limit itself is still allowed: a fee of exactly this amount is accepted without the
    // flag, and one unit more is refused unless allowhighfees is true.
    const int64 nInsane = 1000 * CTransaction::nMinRelayTxFee;
    struct Case {
        const char* name;
        int64 nFee;
        // The rest of the parameter list as text, with its leading comma; empty leaves the second
        // parameter out.
        std::string strAllow;
        bool fAccepted;
    };
    const std::vector<Case> vCases = {
        {"above the limit", nInsane + 1, "", false},
        {"above the limit, false", nInsane + 1, ",false", false},
        {"at the limit", nInsane, "", true},
        {"above the limit, allowed", nInsane + 1, ",true", true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // Every case spends the same coinbase output. Without emptying the pool, the transaction
        // accepted at the limit would make the next case a double spend, refused for that and not
        // for its fee.
        mempool.clear();
        const std::pair<CTransaction, bool> signedTx =
            Sign("[\"" + SpendCoinbase5(c.nFee) + "\",null,[" + strKey1 + "]]");
        // A missing signature would be answered with the same "TX rejected" as a high fee, so the
        // signing must be known to be complete before the answer says anything about fees.
        ASSERT_TRUE(signedTx.second);
        EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + EncodeHexTx(signedTx.first) + "\"" + c.strAllow + "]"),
                  c.fAccepted ? Quoted(signedTx.first.GetHash().GetHex())
                              : RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));
    }
}

TEST_F(RawTxRPCTest, SendRefusesWhatTheChainHoldsUnspent)
{
    // Unspent outputs in the chain state: found there first.
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", "[\"" + EncodeHexTx(FixtureBlock("main9").vtx[0]) + "\"]"),
              RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "transaction already in block chain"));
    // All spent: the chain state knows nothing of it, whether or not the
    // coins cache was flushed since, and the pool refuses it.
    const std::string strSpent = "[\"" + EncodeHexTx(FixtureBlock("main1").vtx[0]) + "\"]";
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", strSpent), RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));
    // The flush has to succeed, or the second send would only repeat the first one with the cache
    // unchanged.
    ASSERT_TRUE(pcoinsTip->Flush());
    EXPECT_EQ(ExecuteRPC("sendrawtransaction", strSpent), RPCErrorText(RPCERR_BAD_DATA, "TX rejected"));
}

// Two holders each sign the same unsigned two-of-two spend with one key, and the command then
// joins both results. The variants are passed as one hex string, one transaction straight after
// the other.
TEST_F(RawTxRPCTest, HalfSignedVariantsMergeWithoutAnyKey)
{
    const CTransaction txFund = FundInPool({TwoOfTwo(keyA, keyB)});
    const std::string strTx = EncodeHexTx(Spending({COutPoint(txFund.GetHash(), 0)}));
    const std::pair<CTransaction, bool> signedA = Sign("[\"" + strTx + "\",null,[" + Quoted(Secret(keyA)) + "]]");
    const std::pair<CTransaction, bool> signedB = Sign("[\"" + strTx + "\",null,[" + Quoted(Secret(keyB)) + "]]");
    // One signature of the two required is not enough, but the half-signed script must be returned
    // all the same, as the merge works from it.
    EXPECT_FALSE(signedA.second);
    EXPECT_FALSE(signedB.second);
    // If both scripts were equal, the merge would have nothing to combine.
    ASSERT_NE(signedA.first.vin[0].scriptSig, signedB.first.vin[0].scriptSig);

    // In either order, with no key at all, and without parameter 3 while no
    // wallet is loaded.
    for (const std::string& strVariants : {EncodeHexTx(signedA.first) + EncodeHexTx(signedB.first),
                                           EncodeHexTx(signedB.first) + EncodeHexTx(signedA.first)}) {
        for (const std::string& strKeys : {std::string(",null,[]"), std::string(""), std::string(",null,null")}) {
            SCOPED_TRACE(strKeys);
            const std::pair<CTransaction, bool> merged = Sign("[\"" + strVariants + "\"" + strKeys + "]");
            EXPECT_TRUE(merged.second);
            // OP_0, then the signatures in the order of the keys.
            const std::vector<std::vector<unsigned char> > vStack = Stack(merged.first.vin[0].scriptSig);
            // The empty first item is there because OP_CHECKMULTISIG takes one item more from the
            // stack than the signatures and keys it uses.
            ASSERT_EQ(vStack.size(), 3u);
            EXPECT_TRUE(vStack[0].empty());
            // Item 1 of a half-signed script is its signature, after OP_0. keyA's comes first for
            // both orders of the variants: the order follows the keys in the script, not the
            // input.
            EXPECT_EQ(vStack[1], Stack(signedA.first.vin[0].scriptSig).at(1));
            EXPECT_EQ(vStack[2], Stack(signedB.first.vin[0].scriptSig).at(1));
        }
    }
}

// The number of inputs comes from the first variant. A later variant that is too short must be
// passed over at the inputs it lacks, without reading past its end.
TEST_F(RawTxRPCTest, AVariantWithFewerInputsGivesOnlyTheInputsItHas)
{
    const CTransaction txFund = FundInPool({TwoOfTwo(keyA, keyB), TwoOfTwo(keyA, keyB)});
    const CTransaction tx = Spending({COutPoint(txFund.GetHash(), 0), COutPoint(txFund.GetHash(), 1)});
    const std::string strTx = EncodeHexTx(tx);
    const CTransaction txA = Sign("[\"" + strTx + "\",null,[" + Quoted(Secret(keyA)) + "]]").first;
    CTransaction txShortB = Sign("[\"" + strTx + "\",null,[" + Quoted(Secret(keyB)) + "]]").first;
    ASSERT_EQ(txShortB.vin.size(), 2u);
    // The input is cut off after signing, on purpose. keyB's signature covers all the inputs, so
    // one made over the shortened transaction would not fit the two-input transaction it is merged
    // into.
    txShortB.vin.resize(1);

    const std::pair<CTransaction, bool> merged =
        Sign("[\"" + EncodeHexTx(txA) + EncodeHexTx(txShortB) + "\",null,[]]");
    // Input 0 has both signatures, input 1 only the first variant's.
    EXPECT_FALSE(merged.second);
    ASSERT_EQ(merged.first.vin.size(), 2u);
    // The complete flag speaks for all inputs together and is false here because of input 1, so
    // input 0 is verified on its own.
    EXPECT_TRUE(VerifyScript(merged.first.vin[0].scriptSig, txFund.vout[0].scriptPubKey, merged.first, 0,
                             EVAL_P2SH | EVAL_CANONICAL, 0));
    // With no second signature to add, input 1 must keep keyA's half-signed script unchanged and
    // not lose it.
    EXPECT_EQ(merged.first.vin[1].scriptSig, txA.vin[1].scriptSig);

    // The short variant first: the merged transaction is a copy of it.
    const std::pair<CTransaction, bool> shortFirst =
        Sign("[\"" + EncodeHexTx(txShortB) + EncodeHexTx(txA) + "\",null,[]]");
    // The second input of txA is dropped without an error, since nothing in the first variant
    // corresponds to it.
    EXPECT_EQ(shortFirst.first.vin.size(), 1u);
}

TEST_F(RawTxRPCTest, InputsThatCannotBeSignedStayAsTheyWere)
{
    // An output found nowhere: its input keeps the first variant's script.
    CTransaction tx = Spending({COutPoint(RepeatedHash(0x77), 3)});
    // Any script that is not empty and is no signature will do: if the command cleared or rebuilt
    // it, the returned hex would differ.
    tx.vin[0].scriptSig = CScript() << OP_1 << OP_2;
    const std::string strTx = EncodeHexTx(tx);
    CTransaction txOther = tx;
    txOther.vin[0].scriptSig = CScript() << OP_3;
    // The first call has one variant and no other parameter. The second adds a variant with a
    // different script and a key, and even then the first variant's script must come back.
    for (const std::string& strParams :
         {"[\"" + strTx + "\"]", "[\"" + strTx + EncodeHexTx(txOther) + "\",[],[" + Quoted(Secret(keyA)) + "]]"}) {
        SCOPED_TRACE(strParams);
        // Incomplete is an answer here, not an error: an output that cannot be found does not stop
        // the command.
        EXPECT_EQ(ExecuteRPC("signrawtransaction", strParams),
                  "{\"hex\":\"" + strTx + "\",\"complete\":false}");
    }
    // No inputs at all: complete.
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"01000000000000000000\"]"),
              "{\"hex\":\"01000000000000000000\",\"complete\":true}");
}

// SINGLE ties an input to the output of the same index. The transaction has two inputs and one
// output, so input 0 can be signed this way and input 1 cannot.
TEST_F(RawTxRPCTest, SingleSignsOnlyInputsWithAnOutputOfTheirIndex)
{
    const CTransaction txFund = FundInPool({PayTo(keyA), PayTo(keyA)});
    const CTransaction tx = Spending({COutPoint(txFund.GetHash(), 0), COutPoint(txFund.GetHash(), 1)});
    const std::string strTx = EncodeHexTx(tx);
    const std::string strKeyA = Quoted(Secret(keyA));

    const std::pair<CTransaction, bool> single = Sign("[\"" + strTx + "\",null,[" + strKeyA + "],\"SINGLE\"]");
    EXPECT_FALSE(single.second);
    EXPECT_EQ(HashTypeOf(single.first.vin[0]), 0x03);
    // Input 1 is left unsigned rather than signed with nothing to tie it to, and this alone makes
    // the result incomplete.
    EXPECT_TRUE(single.first.vin[1].scriptSig.empty());

    // Another variant's signature still reaches the input without an output.
    const std::pair<CTransaction, bool> all = Sign("[\"" + strTx + "\",null,[" + strKeyA + "]]");
    ASSERT_TRUE(all.second);
    const std::pair<CTransaction, bool> merged =
        Sign("[\"" + strTx + EncodeHexTx(all.first) + "\",null,[" + strKeyA + "],\"SINGLE|ANYONECANPAY\"]");
    EXPECT_TRUE(merged.second);
    // 0x83 is SINGLE, 0x03, with the ANYONECANPAY bit 0x80. Input 0 therefore carries the new
    // signature and not the ALL signature that the second variant brought.
    EXPECT_EQ(HashTypeOf(merged.first.vin[0]), 0x83);
    // The taken-over signature stays valid although input 0 now has another script: an ALL
    // signature covers the outpoints and outputs, not the scripts of the other inputs.
    EXPECT_EQ(merged.first.vin[1].scriptSig, all.first.vin[1].scriptSig);

    // Each name gives its hash type.
    const std::vector<std::pair<std::string, unsigned char> > vNames = {
        {"ALL", 0x01}, {"ALL|ANYONECANPAY", 0x81}, {"NONE", 0x02}, {"NONE|ANYONECANPAY", 0x82}};
    // The two SINGLE names are left to the checks above, since they would leave input 1 unsigned
    // and fail the completeness check here.
    for (const std::pair<std::string, unsigned char>& name : vNames) {
        SCOPED_TRACE(name.first);
        const std::pair<CTransaction, bool> result =
            Sign("[\"" + strTx + "\",null,[" + strKeyA + "],\"" + name.first + "\"]");
        EXPECT_TRUE(result.second);
        for (const CTxIn& txin : result.first.vin)
            EXPECT_EQ(HashTypeOf(txin), name.second);
    }
}

// The caller can describe outputs that the node does not know, as someone signing away from the
// chain must. The scripts then come from the second parameter instead of the coins view.
TEST_F(RawTxRPCTest, PreviousOutputsOfTheCaller)
{
    const CScript scriptTwoOfTwo = TwoOfTwo(keyA, keyB);
    const CScriptID idTwoOfTwo = Hash160(scriptTwoOfTwo.begin(), scriptTwoOfTwo.end());
    CScript scriptHash;
    scriptHash.SetDestination(idTwoOfTwo);
    const uint256 txidUnknown = RepeatedHash(0x66);
    // Input 0 spends output 2 and input 1 spends output 0, so the described outputs have to be
    // matched by index and not by their place in the list.
    const std::string strTx = EncodeHexTx(Spending({COutPoint(txidUnknown, 2), COutPoint(txidUnknown, 0)}));
    const std::string strPrevKeyHash =
        strprintf("{\"txid\":\"%s\",\"vout\":2,\"scriptPubKey\":\"%s\"}", txidUnknown.GetHex().c_str(),
                  ScriptHex(PayTo(keyA)).c_str());
    const std::string strPrevHashNoRedeem = strprintf("{\"txid\":\"%s\",\"vout\":0,\"scriptPubKey\":\"%s\"}",
                                                      txidUnknown.GetHex().c_str(), ScriptHex(scriptHash).c_str());
    // The same output as above, now with its redeem script: the output script holds just a hash,
    // so the keys to sign for cannot be learned from it.
    const std::string strPrevHash =
        strprintf("{\"txid\":\"%s\",\"vout\":0,\"scriptPubKey\":\"%s\",\"redeemScript\":\"%s\"}",
                  txidUnknown.GetHex().c_str(), ScriptHex(scriptHash).c_str(), ScriptHex(scriptTwoOfTwo).c_str());
    const std::string strKeys = "[" + Quoted(Secret(keyA)) + "," + Quoted(Secret(keyB)) + "]";

    // Both given: every input signs.
    const std::pair<CTransaction, bool> full =
        Sign("[\"" + strTx + "\",[" + strPrevKeyHash + "," + strPrevHash + "]," + strKeys + "]");
    // The script of input 1 now ends with the redeem script itself, which is why the merging call
    // further down can do without the redeemScript member.
    EXPECT_TRUE(full.second);
    // The redeem script is needed with given keys, and ignored without.
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + strPrevHashNoRedeem + "]," + strKeys + "]"),
              RPCErrorText(RPCERR_WRONG_TYPE, "Missing redeemScript"));
    EXPECT_FALSE(Sign("[\"" + strTx + "\",[" + strPrevHashNoRedeem + "]]").second);
    // Merging needs no key: the two signatures from the full variant.
    EXPECT_TRUE(Sign("[\"" + EncodeHexTx(full.first) + "\",[" + strPrevKeyHash + "," + strPrevHashNoRedeem + "]]")
                    .second);

    // A known output may be given again with its own script.
    const CTransaction& txCoinbase9 = FixtureBlock("main9").vtx[0];
    const std::string strTx9 = EncodeHexTx(Spending({COutPoint(txCoinbase9.GetHash(), 0)}));
    const std::pair<CTransaction, bool> known =
        Sign(strprintf("[\"%s\",[{\"txid\":\"%s\",\"vout\":0,\"scriptPubKey\":\"%s\"}],[%s]]", strTx9.c_str(),
                       txCoinbase9.GetHash().GetHex().c_str(), ScriptHex(txCoinbase9.vout[0].scriptPubKey).c_str(),
                       Quoted(Secret(FixtureKey(2))).c_str()));
    // The given script equals the one in the coins view. A different one is refused with a
    // mismatch error, which BadInputGivesItsCodeAndText covers.
    EXPECT_TRUE(known.second);
}

// Describing output n makes the command extend a record to n + 1 outputs, so a short request could
// ask for a great deal of memory. Both a single index and the total for one call are therefore
// limited.
TEST_F(RawTxRPCTest, PreviousOutputIndexesAreBounded)
{
    const std::string strTx = EncodeHexTx(Spending({COutPoint(RepeatedHash(0x55), 111111)}));
    // The script 51 is OP_TRUE, which an empty input script satisfies. That is why the accepted
    // calls come back complete with unchanged hex and no key.
    const auto PrevOut = [](const uint256& txid, int nOut) {
        return strprintf("{\"txid\":\"%s\",\"vout\":%d,\"scriptPubKey\":\"51\"}", txid.GetHex().c_str(), nOut);
    };
    const std::string strOutOfRange = RPCErrorText(RPCERR_BAD_DATA, "vout out of range");
    // The largest index a block could have: it pads the record and is found.
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + PrevOut(RepeatedHash(0x55), 111111) + "]]"),
              "{\"hex\":\"" + strTx + "\",\"complete\":true}");
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + PrevOut(RepeatedHash(0x55), 111112) + "]]"),
              strOutOfRange);
    // At the largest int, adding one to get the number of outputs would overflow, so the index has
    // to be refused as it stands.
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + PrevOut(RepeatedHash(0x55), 2147483647) + "]]"),
              strOutOfRange);

    // Twenty records of that size are more than one call may pad.
    std::string strPrevOuts;
    // Twenty different txids, from 0x80 to 0x93, so no record can be shared. Each index is allowed
    // on its own, but together they would need 20 * 111112 = 2222240 outputs.
    for (int i = 0; i < 20; i++)
        strPrevOuts += (i ? "," : "") + PrevOut(RepeatedHash((unsigned char)(0x80 + i)), 111111);
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + strPrevOuts + "]]"), strOutOfRange);
    // One record given twenty times is padded once.
    std::string strSame;
    // The indexes run from 111111 down to 111092. The first one pads the record to its full length
    // and the others fall inside it, so the total stays that of one record.
    for (int i = 0; i < 20; i++)
        strSame += (i ? "," : "") + PrevOut(RepeatedHash(0x55), 111111 - i);
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[\"" + strTx + "\",[" + strSame + "]]"),
              "{\"hex\":\"" + strTx + "\",\"complete\":true}");
}

// A wallet signs with its own keys and redeem scripts unless keys are
// given; locked, it stops only a call that would use it.
class RawTxWalletRPCTest : public RawTxRPCTest
{
protected:
    // Member order matters: the clock is constructed before the wallet and destroyed after it, so
    // it is in place for the wallet's whole life.
    StillCalibrationClock clock;
    CWallet wallet;

    void SetUp() override
    {
        RawTxRPCTest::SetUp();
        // A key pool of one keeps the wallet from generating many keys when it is encrypted.
        ForceSetArg("-keypool", "1");
        pwalletMain = &wallet;
    }
    void TearDown() override
    {
        // The global must not outlive the member it points to, nor be seen by the base fixture
        // while that shuts down.
        pwalletMain = nullptr;
        RawTxRPCTest::TearDown();
    }
};

TEST_F(RawTxWalletRPCTest, TheWalletSignsUnlessKeysAreGiven)
{
    const CScript scriptTwoOfTwo = TwoOfTwo(keyA, keyB);
    CScript scriptHash;
    scriptHash.SetDestination(CScriptID(Hash160(scriptTwoOfTwo.begin(), scriptTwoOfTwo.end())));
    // Output 0 needs just keyA. Output 1 needs both keys and also the redeem script, so a call is
    // complete only when all three are at hand.
    const CTransaction txFund = FundInPool({PayTo(keyA), scriptHash});
    const std::string strTx =
        Quoted(EncodeHexTx(Spending({COutPoint(txFund.GetHash(), 0), COutPoint(txFund.GetHash(), 1)})));
    ASSERT_TRUE(wallet.AddKey(keyA));
    ASSERT_TRUE(wallet.AddKey(keyB));

    // The pay-to-script-hash input needs the redeem script, which only the
    // wallet could know.
    EXPECT_FALSE(Sign("[" + strTx + "]").second);
    // The script is the sole change between the incomplete call above and the complete first case
    // below.
    ASSERT_TRUE(wallet.AddCScript(scriptTwoOfTwo));
    struct Case {
        const char* name;
        std::string strParams;
        bool fComplete;
    };
    const std::vector<Case> vCases = {
        {"the wallet's keys", "[" + strTx + "]", true},
        {"keys null: still the wallet's", "[" + strTx + ",null,null]", true},
        {"no keys given: none at all", "[" + strTx + ",null,[]]", false},
        {"another key given: only that one", "[" + strTx + ",null,[" + Quoted(Secret(keyOther)) + "]]", false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // By now the wallet could sign everything, so the two false rows show that a given list
        // replaces the wallet completely, even when the list is empty.
        EXPECT_EQ(Sign(c.strParams).second, c.fComplete);
    }
}

// The lock matters only when the wallet would supply the keys: parameter 3 absent or null. Any
// list, even an empty one, keeps the wallet out of the call.
TEST_F(RawTxWalletRPCTest, ALockedWalletStopsOnlyACallThatWouldUseIt)
{
    const CTransaction txFund = FundInPool({PayTo(keyA)});
    const std::string strTx = Quoted(EncodeHexTx(Spending({COutPoint(txFund.GetHash(), 0)})));
    ASSERT_TRUE(wallet.AddKey(keyA));
    // Taken while the wallet is not yet encrypted, for comparison with the longer help afterwards.
    const std::string strHelp = tableRPC.help("signrawtransaction");
    ASSERT_TRUE(wallet.EncryptWallet("phrase"));
    // Encrypting leaves the wallet locked; the refusals below depend on that.
    ASSERT_TRUE(wallet.IsLocked());

    const std::string strLocked =
        RPCErrorText(RPCERR_WALLET_LOCKED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[" + strTx + "]"), strLocked);
    EXPECT_EQ(ExecuteRPC("signrawtransaction", "[" + strTx + ",[],null]"), strLocked);
    // Given keys: the wallet is neither asked nor used.
    EXPECT_TRUE(Sign("[" + strTx + ",null,[" + Quoted(Secret(keyA)) + "]]").second);
    // An empty key list gives an incomplete result and not the locked error.
    EXPECT_FALSE(Sign("[" + strTx + ",null,[]]").second);
    // The help asks for the pass phrase now.
    EXPECT_EQ(tableRPC.help("signrawtransaction"),
              strHelp + "\nrequires wallet passphrase to be set with walletpassphrase first");

    ASSERT_TRUE(wallet.Unlock("phrase"));
    // The same call as the first one refused above, so the lock was its only obstacle.
    EXPECT_TRUE(Sign("[" + strTx + "]").second);
}

// Every refusal of these commands, with its code and text. Rows that the
// commands make differ on purpose stand side by side.
TEST_F(RawTxRPCTest, BadInputGivesItsCodeAndText)
{
    const CTransaction& txCoinbase9 = FixtureBlock("main9").vtx[0];
    const std::string strTxid9 = Quoted(txCoinbase9.GetHash().GetHex());
    const std::string strHex9 = Quoted(EncodeHexTx(txCoinbase9));
    // Unsigned, but it decodes and its previous output is known, so rows using it get past the
    // decoding and reach the later checks.
    const std::string strTx = EncodeHexTx(Spending({COutPoint(txCoinbase9.GetHash(), 0)}));
    const std::string strTxQ = Quoted(strTx);
    const std::string strAddrA = Address(keyA.GetPubKey().GetID());
    // Addresses and secrets take their prefix from this global, so it is switched just long enough
    // to make texts for the other network. It has to be back before any command runs.
    fTestNet = false;
    const std::string strAddrMain = Address(keyA.GetPubKey().GetID());
    const std::string strSecretMain = Secret(keyA);
    fTestNet = true;
    // The test network's prefix and 32 zero bytes, encoded with a correct checksum. The text is
    // thus well formed, and the refusal has to come from the key's value.
    const std::string strSecretZero = [] {
        std::vector<unsigned char> vch(1, (unsigned char)CVantrelSecret::PRIVKEY_ADDRESS_TEST);
        vch.resize(33, 0);
        return EncodeBase58Check(vch);
    }();
    // The script does not match the one of main9's coinbase, whose output the node knows; this
    // gives the mismatch row.
    const std::string strPrev9 = strprintf("{\"txid\":%s,\"vout\":0,\"scriptPubKey\":\"51\"}", strTxid9.c_str());

    // The name depends on the command that reads the value. A value that is missing or no string
    // is quoted as empty text: the number 12 and an absent txid both end in (not '').
    const auto HexErr = [](const std::string& strName, const std::string& strText) {
        return RPCErrorText(RPCERR_BAD_PARAMETER, strName + " must be hexadecimal string (not '" + strText + "')");
    };
    const std::string strDecode = RPCErrorText(RPCERR_BAD_DATA, "TX decode failed");
    // The answer when a value is read as the wrong kind without an earlier check. It carries the
    // general code, while the check made ahead of reading, in Checked below, has the wrong-type
    // code.
    const auto Kind = [](const char* pszActual, const char* pszWanted) {
        return RPCErrorText(RPCERR_GENERAL, strprintf("value is type %s, expected %s", pszActual, pszWanted));
    };
    const auto Checked = [](const std::string& strMessage) { return RPCErrorText(RPCERR_WRONG_TYPE, strMessage); };

    // A locked wallet for the rows that ask for one.
    StillCalibrationClock clock;
    ForceSetArg("-keypool", "1");
    CWallet walletLocked;
    ASSERT_TRUE(walletLocked.EncryptWallet("phrase"));

    struct Case {
        const char* name;
        std::string strMethod;
        std::string strParams;
        std::string strError;
        // The default lets the rows that need no wallet leave this member out.
        bool fLockedWallet = false;
    };
    // Some rows rest on arithmetic. The cut variant adds 20 hex digits, ten bytes: the version,
    // the input count and five bytes of a txid, so reading runs out. Height 13 is one above the
    // tip. An output index of 2147483648 keeps its low 32 bits and turns into a negative int, so
    // it gets the same text as -1. Rows with two faults, such as the locked wallet with a bad
    // previous output, fix which check comes first.
    const std::vector<Case> vCases = {
        // Not hex, named by the caller.
        {"getrawtransaction txid", "getrawtransaction", "[\"0x12\"]", HexErr("parameter 1", "0x12")},
        {"decoderawtransaction", "decoderawtransaction", "[\"abc\"]", HexErr("argument", "abc")},
        {"sendrawtransaction", "sendrawtransaction", "[\"\"]", HexErr("parameter", "")},
        {"getnormalizedtxid, a number", "getnormalizedtxid", "[12]", HexErr("parameter", "")},
        {"signrawtransaction", "signrawtransaction", "[\" 00\"]", HexErr("argument 1", " 00")},
        {"createrawtransaction txid", "createrawtransaction", "[[{\"vout\":0}],{}]", HexErr("txid", "")},
        {"previous output txid", "signrawtransaction",
         "[" + strTxQ + ",[{\"txid\":\"g0\",\"vout\":0,\"scriptPubKey\":\"51\"}]]", HexErr("txid", "g0")},
        {"previous output script", "signrawtransaction",
         "[" + strTxQ + ",[{\"txid\":" + strTxid9 + ",\"vout\":0,\"scriptPubKey\":\"5\"}]]", HexErr("scriptPubKey", "5")},
        {"redeem script", "signrawtransaction",
         "[" + strTxQ + ",[{\"txid\":" + strTxid9 + ",\"vout\":5,\"scriptPubKey\":\"a914" + std::string(40, '0') +
             "87\",\"redeemScript\":\"zz\"}],[]]",
         HexErr("redeemScript", "zz")},
        // Hex, but no transaction.
        {"decode: too short", "decoderawtransaction", "[\"0100\"]", strDecode},
        {"send: too short", "sendrawtransaction", "[\"01000000ff\"]", strDecode},
        {"normalized id: too short", "getnormalizedtxid", "[\"00\"]", strDecode},
        {"sign: the last variant cut short", "signrawtransaction", "[\"" + strTx + strTx.substr(0, 20) + "\"]",
         strDecode},
        // Kinds checked first (-3) against kinds read by the accessors (-1).
        {"create: inputs an object", "createrawtransaction", "[{},{}]", Checked("Expected type array, got obj")},
        {"create: outputs an array", "createrawtransaction", "[[],[]]", Checked("Expected type obj, got array")},
        {"create: an input not an object", "createrawtransaction", "[[1],{}]", Kind("int", "obj")},
        {"sign: hex a number", "signrawtransaction", "[1]", Checked("Expected type str, got int")},
        {"sign: previous outputs an object", "signrawtransaction", "[" + strTxQ + ",{}]",
         Checked("Expected type array, got obj")},
        {"sign: keys a string", "signrawtransaction", "[" + strTxQ + ",null,\"k\"]",
         Checked("Expected type array, got str")},
        {"sign: hash type a number", "signrawtransaction", "[" + strTxQ + ",null,null,1]",
         Checked("Expected type str, got int")},
        {"sign: a key not a string", "signrawtransaction", "[" + strTxQ + ",null,[1]]", Kind("int", "str")},
        {"sign: vout a real", "signrawtransaction",
         "[" + strTxQ + ",[{\"txid\":" + strTxid9 + ",\"vout\":1.5,\"scriptPubKey\":\"51\"}]]",
         Checked("Expected type int for vout, got real")},
        {"sign: script and txid missing", "signrawtransaction", "[" + strTxQ + ",[{\"vout\":1}]]",
         Checked("Missing scriptPubKey")},
        {"get: verbose a bool", "getrawtransaction", "[" + strTxid9 + ",true]", Kind("bool", "int")},
        {"send: allowhighfees a number", "sendrawtransaction", "[" + strHex9 + ",1]", Kind("int", "bool")},
        {"getblock: hash a number", "getblock", "[1]", Kind("int", "str")},
        {"getblock: verbose a number", "getblock", "[\"00\",1]", Kind("int", "bool")},
        {"getblockhash: a string", "getblockhash", "[\"1\"]", Kind("str", "int")},
        {"gettxout: n a string", "gettxout", "[" + strTxid9 + ",\"0\"]", Kind("str", "int")},
        {"gettxout: includemempool a number", "gettxout", "[" + strTxid9 + ",0,1]", Kind("int", "bool")},
        {"verifychain: a string", "verifychain", "[\"3\"]", Kind("str", "int")},
        {"addnode: a number", "addnode", "[1,\"add\"]", Kind("int", "str")},
        {"addnode: sub-command a number", "addnode", "[\"127.0.0.1\",1]", Kind("int", "str")},
        {"getaddednodeinfo: a string", "getaddednodeinfo", "[\"true\"]", Kind("str", "bool")},
        // Not found: a block, a height, a transaction.
        {"block not found", "getblock", "[\"" + RepeatedHash(0x12).GetHex() + "\"]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Block not found")},
        {"height out of range", "getblockhash", "[13]", RPCErrorText(RPCERR_GENERAL, "Block number out of range.")},
        {"transaction not found", "getrawtransaction", "[\"" + RepeatedHash(0x12).GetHex() + "\"]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "No information available about transaction")},
        // A negative output index: building refuses it as a parameter,
        // signing as data.
        {"create: vout negative", "createrawtransaction", "[[{\"txid\":" + strTxid9 + ",\"vout\":-1}],{}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, vout must be positive")},
        {"create: vout 2147483648", "createrawtransaction",
         "[[{\"txid\":" + strTxid9 + ",\"vout\":2147483648}],{}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, vout must be positive")},
        {"sign: vout negative", "signrawtransaction",
         "[" + strTxQ + ",[{\"txid\":" + strTxid9 + ",\"vout\":-1,\"scriptPubKey\":\"51\"}]]",
         RPCErrorText(RPCERR_BAD_DATA, "vout must be positive")},
        {"create: vout a real", "createrawtransaction", "[[{\"txid\":" + strTxid9 + ",\"vout\":1.0}],{}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, missing vout key")},
        {"create: vout a string", "createrawtransaction", "[[{\"txid\":" + strTxid9 + ",\"vout\":\"1\"}],{}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, missing vout key")},
        {"create: vout missing", "createrawtransaction", "[[{\"txid\":" + strTxid9 + "}],{}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, missing vout key")},
        // Outputs of createrawtransaction.
        {"create: the same address twice", "createrawtransaction",
         "[[],{\"" + strAddrA + "\":1,\"" + strAddrA + "\":2}]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid parameter, duplicated address: " + strAddrA)},
        {"create: an address of the other network", "createrawtransaction", "[[],{\"" + strAddrMain + "\":1}]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address: " + strAddrMain)},
        {"create: amount zero", "createrawtransaction", "[[],{\"" + strAddrA + "\":0}]", Checked("Invalid amount")},
        // Signing.
        {"key of the other network", "signrawtransaction", "[" + strTxQ + ",null,[\"" + strSecretMain + "\"]]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key")},
        {"key of zeros", "signrawtransaction", "[" + strTxQ + ",null,[\"" + strSecretZero + "\"]]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key")},
        {"key not base58", "signrawtransaction", "[" + strTxQ + ",null,[\"0OIl\"]]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key")},
        {"hash type in lower case", "signrawtransaction", "[" + strTxQ + ",null,null,\"all\"]",
         RPCErrorText(RPCERR_BAD_PARAMETER, "Invalid sighash param")},
        {"a previous output not an object", "signrawtransaction", "[" + strTxQ + ",[[]]]",
         RPCErrorText(RPCERR_BAD_DATA, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")},
        {"a previous output that is not the known one", "signrawtransaction", "[" + strTxQ + ",[" + strPrev9 + "]]",
         RPCErrorText(RPCERR_BAD_DATA, "Previous output scriptPubKey mismatch:\n" +
                                           txCoinbase9.vout[0].scriptPubKey.ToString() + "\nvs:\n1")},
        // Sending.
        {"in the chain already", "sendrawtransaction", "[" + strHex9 + "]",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "transaction already in block chain")},
        {"refused by the pool", "sendrawtransaction", "[" + strTxQ + "]", RPCErrorText(RPCERR_BAD_DATA, "TX rejected")},
        // A locked wallet and no keys: refused before the previous outputs.
        {"locked wallet, no keys", "signrawtransaction", "[" + strTxQ + ",[[]]]",
         RPCErrorText(RPCERR_WALLET_LOCKED, "Error: Please enter the wallet passphrase with walletpassphrase first."),
         true},
        {"locked wallet, keys given", "signrawtransaction", "[" + strTxQ + ",[[]],[]]",
         RPCErrorText(RPCERR_BAD_DATA, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"), true},
        // The added-node list.
        {"remove a name never added", "addnode", "[\"127.0.0.1:9\",\"remove\"]",
         RPCErrorText(RPCERR_NODE_NOT_ADDED, "Error: Node has not been added.")},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // Set anew for every row, so a locked row cannot affect the next one.
        pwalletMain = c.fLockedWallet ? &walletLocked : nullptr;
        EXPECT_EQ(ExecuteRPC(c.strMethod, c.strParams), c.strError);
    }
    // walletLocked is a local, so the global must let go of it before the test ends.
    pwalletMain = nullptr;

    // The name has to be in the list first, for the second add to be refused as a duplicate.
    ASSERT_EQ(ExecuteRPC("addnode", "[\"127.0.0.1:9\",\"add\"]"), "null");
    EXPECT_EQ(ExecuteRPC("addnode", "[\"127.0.0.1:9\",\"add\"]"),
              RPCErrorText(RPCERR_NODE_ALREADY_ADDED, "Error: Node already added"));
    LOCK(cs_vAddedNodes);
    // The list is global; a name left in it would be seen by later tests.
    vAddedNodes.clear();
}

// A wrong parameter count, or an unknown sub-command, answers with the help
// text, whose first line is the usage.
TEST_F(RawTxRPCTest, AWrongCountGivesTheHelpText)
{
    CWallet wallet;
    pwalletMain = &wallet;
    struct Case {
        std::string strMethod;
        std::string strParams;
        // The first line of the help only; the rest is compared through the table's own text.
        std::string strUsage;
    };
    // Most rows have too few or too many parameters. The row with "Add" has the right count and
    // shows that sub-commands are matched with their case.
    const std::vector<Case> vCases = {
        {"getblockcount", "[1]", "getblockcount"},
        {"getbestblockhash", "[1]", "getbestblockhash"},
        {"getdifficulty", "[1]", "getdifficulty"},
        {"getrawmempool", "[1]", "getrawmempool"},
        {"getblock", "[]", "getblock <hash> [verbose=true]"},
        {"getblock", "[\"00\",true,1]", "getblock <hash> [verbose=true]"},
        {"getblockhash", "[]", "getblockhash <index>"},
        {"settxfee", "[]", "settxfee <amount QMR/KB>"},
        {"gettxoutsetinfo", "[1]", "gettxoutsetinfo"},
        {"gettxout", "[\"00\"]", "gettxout <txid> <n> [includemempool=true]"},
        {"gettxout", "[\"00\",0,true,1]", "gettxout <txid> <n> [includemempool=true]"},
        {"verifychain", "[1,2,3]", "verifychain [check level] [num blocks]"},
        {"getconnectioncount", "[1]", "getconnectioncount"},
        {"getpeerinfo", "[1]", "getpeerinfo"},
        {"addnode", "[\"127.0.0.1\"]", "addnode <node> <add|remove|onetry>"},
        {"addnode", "[\"127.0.0.1\",\"Add\"]", "addnode <node> <add|remove|onetry>"},
        {"getaddednodeinfo", "[]", "getaddednodeinfo <dns> [node]"},
        {"getrawtransaction", "[]", "getrawtransaction <txid> [verbose=0]"},
        {"createrawtransaction", "[[]]",
         "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}"},
        {"decoderawtransaction", "[]", "decoderawtransaction <hex string>"},
        {"sendrawtransaction", "[\"00\",false,1]", "sendrawtransaction <hex string> [allowhighfees=false]"},
        {"getnormalizedtxid", "[\"00\",1]", "getnormalizedtxid <hex string>"},
        {"signrawtransaction", "[]",
         "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},"
         "...] [<privatekey1>,...] [sighashtype=\"ALL\"]"},
        {"signrawtransaction", "[\"00\",null,null,null,null]",
         "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},"
         "...] [<privatekey1>,...] [sighashtype=\"ALL\"]"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strMethod + " " + c.strParams);
        const std::string strHelp = tableRPC.help(c.strMethod);
        // For a help text of one line, find gives npos and substr takes the whole text.
        EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), c.strUsage);
        // The error message must be the entire help text, not just the usage line checked above.
        EXPECT_EQ(ExecuteRPC(c.strMethod, c.strParams), RPCErrorText(RPCERR_GENERAL, strHelp));
    }
    // The table above fixes the first lines; for this command and the next one the whole wording
    // is fixed, line breaks included.
    EXPECT_EQ(tableRPC.help("getrawtransaction"),
              "getrawtransaction <txid> [verbose=0]\nIf verbose=0, returns a string that is\nserialized, "
              "hex-encoded data for <txid>.\nIf verbose is non-zero, returns an Object\nwith information about "
              "<txid>.");
    EXPECT_EQ(tableRPC.help("getaddednodeinfo"),
              "getaddednodeinfo <dns> [node]\nReturns information about the given added node, or all added "
              "nodes\n(note that onetry addnodes are not listed here)\nIf dns is false, only a list of added nodes "
              "will be provided,\notherwise connected information will also be available.");
    // The wallet is a local of this test, so the global is cleared before it goes.
    pwalletMain = nullptr;
}

} // namespace
