/*
 * Tests how inputs get signed: SignSignature fills a scriptSig from a key store, CombineSignatures
 * merges two partial ones, and VerifyScript judges the outcome. A usual test funds the scripts
 * under test, builds a spending transaction whose input i points at output i, signs or merges, and
 * then splits the scriptSig into its pushes to compare them. Keys are made anew for each test, so
 * real signatures are computed at run time rather than written as constants. A signature commits
 * to the spending transaction, so inputs and outputs must be in place before signing starts.
 */
#include "script/sign.h"

#include "crypto/key.h"
#include "primitives/transaction.h"
#include "script/keystore.h"
#include "script/script.h"
#include "support/uint256.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

// With both flags on, a pay-to-script-hash input is also judged by its redeem script, and
// signatures and public keys must be in canonical form.
const unsigned int nVerifyFlags = EVAL_P2SH | EVAL_CANONICAL;

// The data of every push, in order; any other operation fails the test.
std::vector<valtype> Pushes(const CScript& script)
{
    std::vector<valtype> result;
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    valtype vch;
    while (pc < script.end()) {
        // GetOp returns false on a truncated push. The opcode bound also turns away OP_1NEGATE and
        // OP_1 to OP_16, which lie above OP_PUSHDATA4. OP_0 lies below and yields an empty vector,
        // so the leading empty element of a multisig scriptSig is counted as a push. After a
        // failure the caller gets the pushes read so far.
        if (!script.GetOp(pc, opcode, vch) || opcode > OP_PUSHDATA4) {
            ADD_FAILURE() << "not a push in " << script.ToString();
            break;
        }
        result.push_back(vch);
    }
    return result;
}

CScript PayToPubKey(const CPubKey& pubkey)
{
    return CScript() << pubkey << OP_CHECKSIG;
}

CScript PayToKeyHash(const CPubKey& pubkey)
{
    CScript script;
    script.SetDestination(pubkey.GetID());
    return script;
}

// The output holds just the hash, so a store needs the redeem script itself through AddCScript
// before such an output can be signed.
CScript PayToScriptHash(const CScript& redeem)
{
    CScript script;
    script.SetDestination(CScriptID(Hash160(redeem)));
    return script;
}

CScript Multisig(int nRequired, const std::vector<CPubKey>& keys)
{
    CScript script;
    script.SetMultisig(nRequired, keys);
    return script;
}

// Output k carries scripts[k], so a script's place in the list is also the prevout.n that spends
// it. The one input refers to an arbitrary non-zero hash.
CTransaction Funding(const std::vector<CScript>& scripts)
{
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(uint256(42), 0);
    for (const CScript& script : scripts)
        tx.vout.push_back(CTxOut(1000, script));
    return tx;
}

// Input i spends output i of txFrom; outputs of distinct values, so that a
// signature that commits to them notices a swap.
CTransaction Spending(const CTransaction& txFrom, unsigned int nInputs, unsigned int nOutputs)
{
    CTransaction tx;
    for (unsigned int i = 0; i < nInputs; i++)
        tx.vin.push_back(CTxIn(txFrom.GetHash(), i));
    // The outputs share one trivial script; their values 100, 101, 102 and so on are what tells
    // them apart.
    CScript scriptPay = CScript() << OP_1;
    for (unsigned int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(100 + i, scriptPay));
    return tx;
}

// Gives each test five fresh keys and a store with the first four. Tests about missing keys leave
// that store aside and build a narrower one with StoreWith.
class ScriptSignTest : public NodeStateTest
{
protected:
    // 0 and 1 compressed, 2 and 3 uncompressed; 4 (foreign) is in no store.
    static const int nKeys = 5;
    // key[i] and pub[i] are one pair; the tables of the tests name signers by this index.
    CKey key[nKeys];
    CPubKey pub[nKeys];
    // Every key but the foreign one; a test adds the redeem scripts it needs.
    CBasicKeyStore keystore;

    void SetUp() override
    {
        NodeStateTest::SetUp();
        for (int i = 0; i < nKeys; i++) {
            key[i].MakeNewKey(i < 2);
            pub[i] = key[i].GetPubKey();
        }
        for (int i = 0; i < nKeys - 1; i++)
            keystore.AddKey(key[i]);
    }

    // The caller owns the store. In a call such as SignSignature(*StoreWith({0}), ...) the
    // temporary lives until the whole expression has been evaluated, so the reference stays valid
    // while signing runs.
    std::unique_ptr<CBasicKeyStore> StoreWith(const std::vector<int>& keys,
                                              const std::vector<CScript>& scripts = {}) const
    {
        std::unique_ptr<CBasicKeyStore> store(new CBasicKeyStore);
        for (int i : keys)
            store->AddKey(key[i]);
        for (const CScript& script : scripts)
            store->AddCScript(script);
        return store;
    }

    // Makes a scriptSig signature without SignSignature: the key's signature of the given digest,
    // followed by the hash type as one byte. The digest is not derived from nHashType or from a
    // transaction, so a test can also sign a digest that does not fit the input.
    valtype SignWith(int nKey, const uint256& hash, int nHashType) const
    {
        valtype vchSig;
        EXPECT_TRUE(key[nKey].Sign(hash, vchSig));
        vchSig.push_back((unsigned char)nHashType);
        return vchSig;
    }
};

} // namespace

// Puts four templates into one transaction and signs them together, for the base hash types 1 to
// 3, each without and with the 0x80 bit.
TEST_F(ScriptSignTest, SignedInputsVerifyUnderEveryHashType)
{
    // All three keys are held, so the first two in script order sign: key 1, compressed, and key
    // 3, uncompressed. With 34 + 66 + 34 bytes of key pushes and three opcodes the redeem script
    // has 137 bytes, well under the 520 byte limit of a push.
    const CScript redeem = Multisig(2, {pub[1], pub[3], pub[0]});
    keystore.AddCScript(redeem);
    const struct {
        const char* pszName;
        CScript scriptPubKey;
    } templates[] = {
        {"pubkey", PayToPubKey(pub[2])},
        {"pubkeyhash", PayToKeyHash(pub[0])},
        {"multisig", Multisig(2, {pub[0], pub[2], pub[1]})},
        {"scripthash multisig", PayToScriptHash(redeem)},
    };
    const unsigned int nInputs = sizeof(templates) / sizeof(templates[0]);
    std::vector<CScript> scripts;
    for (const auto& t : templates)
        scripts.push_back(t.scriptPubKey);
    const CTransaction txFrom = Funding(scripts);

    for (int nHashType : {1, 2, 3, 0x81, 0x82, 0x83}) {
        SCOPED_TRACE(nHashType);
        // One output more than inputs, 5 for 4, so that hash type 3 finds an output of the same
        // index for each input. Without it signing is refused, as
        // SingleWithoutMatchingOutputIsRefused shows.
        CTransaction txTo = Spending(txFrom, nInputs, nInputs + 1);
        for (unsigned int i = 0; i < nInputs; i++)
            EXPECT_TRUE(SignSignature(keystore, templates[i].scriptPubKey, txTo, i, nHashType)) << templates[i].pszName;
        // Checked once all inputs are signed: signing one input must not
        // break the signatures of the others.
        for (unsigned int i = 0; i < nInputs; i++) {
            SCOPED_TRACE(templates[i].pszName);
            const CScript& scriptSig = txTo.vin[i].scriptSig;
            // A last argument of 0 makes no demand on the hash type; the second call repeats the
            // check with the exact type required.
            EXPECT_TRUE(VerifyScript(scriptSig, templates[i].scriptPubKey, txTo, i, nVerifyFlags, 0));
            // Every signature carries the hash type it was made for.
            EXPECT_TRUE(VerifyScript(scriptSig, templates[i].scriptPubKey, txTo, i, nVerifyFlags, nHashType));
            // Pay-to-script-hash evaluation accepts a scriptSig made of pushes alone.
            EXPECT_TRUE(scriptSig.IsPushOnly());
        }
    }
}

// The order of the keys in the script decides who signs, not the order in which the store got
// them, and signing stops at two. With keys added as 2, 1, 0 the signers are 0 and 1, and key 2
// stays unused.
TEST_F(ScriptSignTest, MultisigSignsTheFirstHeldKeysInKeyOrder)
{
    const CScript script = Multisig(2, {pub[0], pub[1], pub[2]});
    const CTransaction txFrom = Funding({script});
    // Computed on a transaction of its own. Spending gives equal results for equal arguments, and
    // the digest leaves out the signature of the input, so this one value holds for each txTo in
    // the loop.
    const uint256 hash = SignatureHash(script, Spending(txFrom, 1, 1), 0, HASHTYPE_ALL);
    const struct {
        std::vector<int> keys;
        bool fComplete;
        std::vector<int> signers;
    } cases[] = {
        {{2}, false, {2}},
        {{0, 2}, true, {0, 2}},
        {{2, 1, 0}, true, {0, 1}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        CTransaction txTo = Spending(txFrom, 1, 1);
        EXPECT_EQ(c.fComplete, SignSignature(*StoreWith(c.keys), script, txTo, 0, HASHTYPE_ALL));
        const std::vector<valtype> stack = Pushes(txTo.vin[0].scriptSig);
        // One element more than there are signers: the empty push in front, which the multisig
        // check takes off the stack in addition to the signatures. It is there even when no key is
        // held. The assertion is fatal because the loop below indexes the stack.
        ASSERT_EQ(c.signers.size() + 1, stack.size());
        EXPECT_TRUE(stack[0].empty());
        for (size_t i = 0; i < c.signers.size(); i++) {
            // The last byte is the hash type, which is not part of what Verify expects.
            const valtype vchSig(stack[i + 1].begin(), stack[i + 1].end() - 1);
            EXPECT_TRUE(pub[c.signers[i]].Verify(hash, vchSig)) << "signature " << i;
        }
    }
}

TEST_F(ScriptSignTest, PreviousTransactionFormSignsTheSpentOutput)
{
    // Only output 1 can be signed: a signer that took another output fails.
    const CTransaction txFrom = Funding({PayToPubKey(pub[4]), PayToKeyHash(pub[0]), PayToKeyHash(pub[1])});
    CTransaction txTo = Spending(txFrom, 1, 1);
    // Input 0 now spends output 1, so the two indexes differ. A signer that used the input index
    // would pick output 0, whose key 4 is not in the store; output 2 needs key 1, which is missing
    // as well.
    txTo.vin[0].prevout.n = 1;

    EXPECT_TRUE(SignSignature(*StoreWith({0}), txFrom, txTo, 0, HASHTYPE_ALL));
    EXPECT_TRUE(VerifyScript(txTo.vin[0].scriptSig, txFrom.vout[1].scriptPubKey, txTo, 0, nVerifyFlags, 0));
}

// A false result does not mean an untouched scriptSig: what could be made is written there, so
// that another signer can complete it. CombineMergesTwoPartialTwoOfTwo builds on this.
TEST_F(ScriptSignTest, UnsignableInputsKeepThePartialScript)
{
    const CScript redeem2of2 = Multisig(2, {pub[0], pub[1]});
    const CScript redeemInner = PayToKeyHash(pub[0]);
    const CScript redeemNested = PayToScriptHash(redeemInner);
    // Spendable in form but not in size: its push exceeds 520 bytes.
    const CScript redeemHuge = Multisig(1, {pub[2], pub[3], pub[2], pub[3], pub[2], pub[3], pub[2], pub[3]});
    // Eight uncompressed keys take 66 bytes each with their length byte, and three opcodes are
    // added: 8 * 66 + 3 = 531.
    ASSERT_GT(redeemHuge.size(), 520u);

    const struct {
        const char* pszName;
        CScript scriptPubKey;
        // A unique_ptr cannot be copied, so the loop below has to take the cases by reference.
        std::unique_ptr<CBasicKeyStore> store;
        // Counts the empty element, the signatures and the redeem script. One signature for a bare
        // multisig gives 2; behind a script hash the redeem script makes it 3.
        size_t nPushes;
        // The redeem script pushed last, when one is expected.
        CScript scriptLast;
    } cases[] = {
        {"pubkey, key missing", PayToPubKey(pub[0]), StoreWith({1}), 0, CScript()},
        {"pubkeyhash, key missing", PayToKeyHash(pub[0]), StoreWith({1}), 0, CScript()},
        {"multisig, one key of two", Multisig(2, {pub[0], pub[1]}), StoreWith({1}), 2, CScript()},
        {"nonstandard", CScript() << OP_1 << OP_ADD, StoreWith({0, 1}), 0, CScript()},
        {"scripthash, redeem script missing", PayToScriptHash(redeem2of2), StoreWith({0, 1}), 0, CScript()},
        {"scripthash, one key of two", PayToScriptHash(redeem2of2), StoreWith({0}, {redeem2of2}), 3, redeem2of2},
        {"redeem script over 520 bytes", PayToScriptHash(redeemHuge), StoreWith({2}, {redeemHuge}), 3, redeemHuge},
    };
    // The funded script may be empty, because SignSignature gets scriptPubKey as an argument; the
    // spending transaction takes nothing but the hash from here.
    const CTransaction txFrom = Funding({CScript()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTransaction txTo = Spending(txFrom, 1, 1);
        EXPECT_FALSE(SignSignature(*c.store, c.scriptPubKey, txTo, 0, HASHTYPE_ALL));
        const std::vector<valtype> stack = Pushes(txTo.vin[0].scriptSig);
        EXPECT_EQ(c.nPushes, stack.size());
        // The test for an empty stack guards back(); in that case the count above has already
        // reported the failure.
        if (!c.scriptLast.empty() && !stack.empty()) {
            EXPECT_EQ(static_cast<const valtype&>(c.scriptLast), stack.back());
        }
    }

    // A redeem script that is itself pay-to-script-hash is never solved; the
    // inner script is left raw in front of the pushed redeem script.
    const CScript scriptPubKey = PayToScriptHash(redeemNested);
    // Both redeem scripts and key 0 are in the store, so nothing but the nesting can make the call
    // fail.
    CTransaction txTo = Spending(txFrom, 1, 1);
    EXPECT_FALSE(SignSignature(*StoreWith({0}, {redeemNested, redeemInner}), scriptPubKey, txTo, 0, HASHTYPE_ALL));
    // The inner script is copied operation by operation and the outer one pushed as a single
    // element, which the cast to a byte vector brings about. Pushes cannot be used here, since the
    // inner script holds operations that are no pushes.
    CScript scriptExpected = redeemInner;
    scriptExpected << static_cast<const valtype&>(redeemNested);
    EXPECT_EQ(scriptExpected, txTo.vin[0].scriptSig);
}

TEST_F(ScriptSignTest, SignatureThatFailsTheCanonicalRuleIsNotSuccess)
{
    // The key stored under its hybrid form: it signs, but the public key in
    // the script is not canonical.
    valtype vchHybrid(pub[2].begin(), pub[2].end());
    // The hybrid form has the full x and y of the uncompressed key, and the low bit of its header
    // repeats the parity of y. An odd last byte therefore gives 0x07, an even one 0x06.
    vchHybrid[0] = (vchHybrid.back() & 1) ? 0x07 : 0x06;
    const CPubKey pubHybrid(vchHybrid);
    ASSERT_TRUE(pubHybrid.IsValid());
    CBasicKeyStore store;
    // Files the secret under the id of the hybrid bytes. AddKey would use the id of the ordinary
    // form, and the key named by the script would not be found.
    store.AddKeyPubKey(key[2], pubHybrid);

    const CScript scriptPubKey = PayToPubKey(pubHybrid);
    CTransaction txTo = Spending(Funding({scriptPubKey}), 1, 1);
    EXPECT_FALSE(SignSignature(store, scriptPubKey, txTo, 0, HASHTYPE_ALL));
    // The signature was made and stays in place, so false comes from the check of the finished
    // input and not from a missing key.
    EXPECT_EQ(1u, Pushes(txTo.vin[0].scriptSig).size());
}

// SINGLE on an input without an output of its index signs the digest 1,
// which is the same for every transaction.
TEST_F(ScriptSignTest, SingleWithoutMatchingOutputIsRefused)
{
    const CScript redeem = Multisig(2, {pub[0], pub[1]});
    keystore.AddCScript(redeem);
    const struct {
        const char* pszName;
        CScript scriptPubKey;
        bool fP2SH;
    } templates[] = {
        {"pubkeyhash", PayToKeyHash(pub[0]), false},
        {"scripthash multisig", PayToScriptHash(redeem), true},
    };
    // Serves as a probe for whether a digest was asked for: nOut is the input index, 1, while the
    // one output has index 0. The text has to match the logged message to the letter.
    const std::string strNoOutput = "ERROR: SignatureHash() : nOut=1 out of range";
    for (const auto& t : templates) {
        SCOPED_TRACE(t.pszName);
        const CTransaction txFrom = Funding({t.scriptPubKey, t.scriptPubKey});
        // 0x23 has the same low five bits as 0x03, so it counts as SINGLE too and must be refused
        // alike.
        for (int nHashType : {0x03, 0x83, 0x23}) {
            SCOPED_TRACE(nHashType);
            CTransaction txTo = Spending(txFrom, 2, 1);
            // A script that signing would not produce. Finding it unchanged shows that this
            // refusal leaves the scriptSig alone, unlike the failures in
            // UnsignableInputsKeepThePartialScript.
            const CScript scriptMarker = CScript() << OP_NOP << OP_1;
            txTo.vin[1].scriptSig = scriptMarker;

            // Created right before the call, as the verification loop below does log the message;
            // in the round of the second template an older entry must not be found.
            const DebugLogTail log;
            EXPECT_FALSE(SignSignature(keystore, t.scriptPubKey, txTo, 1, nHashType));
            EXPECT_EQ(scriptMarker, txTo.vin[1].scriptSig);
            // Refused before any digest was computed.
            EXPECT_EQ(std::string::npos, log.Read().find(strNoOutput));
            // The input with an output of its index still signs (0x23 is
            // no canonical hash type, so its signature never verifies).
            EXPECT_EQ(nHashType != 0x23, SignSignature(keystore, t.scriptPubKey, txTo, 0, nHashType));
        }
        // What verification accepts for such an input stays as it was.
        for (int nHashType : {0x03, 0x83}) {
            SCOPED_TRACE(nHashType);
            CTransaction txTo = Spending(txFrom, 2, 1);
            // SignSignature refuses this input, so the digest 1 is signed directly and the
            // scriptSig put together by hand, with the signatures in the order of the keys in the
            // redeem script.
            const uint256 one(1);
            CScript& scriptSig = txTo.vin[1].scriptSig;
            if (t.fP2SH)
                scriptSig << OP_0 << SignWith(0, one, nHashType) << SignWith(1, one, nHashType)
                          << static_cast<const valtype&>(redeem);
            else
                scriptSig << SignWith(0, one, nHashType) << pub[0];
            const DebugLogTail log;
            EXPECT_TRUE(VerifyScript(scriptSig, t.scriptPubKey, txTo, 1, nVerifyFlags, 0));
            // The message shows that the signature was accepted by way of the constant digest.
            EXPECT_NE(std::string::npos, log.Read().find(strNoOutput));
        }
    }
}

TEST_F(ScriptSignTest, CombineMergesTwoPartialTwoOfTwo)
{
    const CScript redeem = Multisig(2, {pub[0], pub[2]});
    const struct {
        const char* pszName;
        CScript scriptPubKey;
        bool fP2SH;
    } cases[] = {
        {"multisig", redeem, false},
        {"scripthash multisig", PayToScriptHash(redeem), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CTransaction txFrom = Funding({c.scriptPubKey});
        CTransaction txTo = Spending(txFrom, 1, 1);
        EXPECT_FALSE(SignSignature(*StoreWith({0}, {redeem}), c.scriptPubKey, txTo, 0, HASHTYPE_ALL));
        // Copied at once, because the next SignSignature call overwrites the scriptSig of the same
        // input.
        const CScript scriptSig0 = txTo.vin[0].scriptSig;
        EXPECT_FALSE(SignSignature(*StoreWith({2}, {redeem}), c.scriptPubKey, txTo, 0, HASHTYPE_ALL));
        const CScript scriptSig2 = txTo.vin[0].scriptSig;
        // Element 0 is the empty push, so the one signature is at index 1 with or without a redeem
        // script behind it.
        const valtype vchSig0 = Pushes(scriptSig0)[1];
        const valtype vchSig2 = Pushes(scriptSig2)[1];

        // What follows the signatures: the redeem script for the script hash case, nothing for the
        // bare multisig.
        std::vector<valtype> tail;
        if (c.fP2SH)
            tail.push_back(redeem);
        auto Expected = [&tail](std::vector<valtype> stack) {
            stack.insert(stack.end(), tail.begin(), tail.end());
            return stack;
        };

        // Either order gives the signatures in the order of their keys.
        for (const CScript& scriptMerged : {CombineSignatures(c.scriptPubKey, txTo, 0, scriptSig0, scriptSig2),
                                            CombineSignatures(c.scriptPubKey, txTo, 0, scriptSig2, scriptSig0)}) {
            EXPECT_EQ(Expected({valtype(), vchSig0, vchSig2}), Pushes(scriptMerged));
            EXPECT_TRUE(VerifyScript(scriptMerged, c.scriptPubKey, txTo, 0, nVerifyFlags, 0));
        }
        // A script merged with itself stays one signature short.
        const CScript scriptSame = CombineSignatures(c.scriptPubKey, txTo, 0, scriptSig0, scriptSig0);
        // The missing second signature is filled with an empty push, which keeps the count at m +
        // 1 = 3.
        EXPECT_EQ(Expected({valtype(), vchSig0, valtype()}), Pushes(scriptSame));
        EXPECT_FALSE(VerifyScript(scriptSame, c.scriptPubKey, txTo, 0, nVerifyFlags, 0));
    }
}

// A push does not say which key made it, so the merge has to find the key for each signature. The
// expected stack has three elements in each case, the empty one and m = 2 places, with unused
// places left empty at the end.
TEST_F(ScriptSignTest, CombineMultisigOrdersByKeyAndFillsToM)
{
    const CScript script = Multisig(2, {pub[0], pub[1], pub[2]});
    const CTransaction txTo = Spending(Funding({script}), 1, 1);
    const uint256 hash = SignatureHash(script, txTo, 0, HASHTYPE_ALL);
    const valtype s0 = SignWith(0, hash, HASHTYPE_ALL);
    const valtype s1 = SignWith(1, hash, HASHTYPE_ALL);
    const valtype s2 = SignWith(2, hash, HASHTYPE_ALL);
    const valtype sForeign = SignWith(4, hash, HASHTYPE_ALL);
    const valtype sOtherHash = SignWith(0, uint256(7), HASHTYPE_ALL);
    // A second signature of key 0 (signing draws a fresh nonce).
    const valtype s0Again = SignWith(0, hash, HASHTYPE_ALL);
    // If both signatures were equal, the case of two signatures by one key would show nothing.
    ASSERT_NE(s0, s0Again);
    // Vectors compare byte by byte. The reference points at one of two locals that live as long as
    // the test.
    const valtype& s0First = std::min(s0, s0Again);
    const valtype none;

    const struct {
        const char* pszName;
        std::vector<valtype> stack1, stack2, expected;
    } cases[] = {
        {"key order, whatever the input order", {none, s2}, {none, s0}, {none, s0, s2}},
        {"order within one script", {none, s2, s1}, {}, {none, s1, s2}},
        {"at most m", {none, s0, s1}, {none, s2}, {none, s0, s1}},
        {"at most m, later keys drop", {none, s2}, {none, s1, s0}, {none, s0, s1}},
        {"key not in the script", {none, sForeign}, {none, s1}, {none, s1, none}},
        {"signature of another digest", {none, sOtherHash}, {none, s2}, {none, s2, none}},
        {"duplicates merge", {none, s1}, {none, s1}, {none, s1, none}},
        {"two signatures of one key: the first in byte order", {none, s0}, {none, s0Again}, {none, s0First, none}},
        {"nothing signed", {}, {}, {none, none, none}},
    };
    for (const auto& c : cases) {
        // In "later keys drop" the candidates are s2, s1 and s0. Taken in key order, s0 and s1
        // fill both places and s2 is left out, although it came first.
        EXPECT_EQ(c.expected, Pushes(CombineSignatures(script, txTo, 0, PushAll(c.stack1), PushAll(c.stack2))))
            << c.pszName;
    }

    // A key listed twice takes a signature in each of its places.
    const CScript scriptTwice = Multisig(2, {pub[0], pub[0]});
    const CTransaction txTwice = Spending(Funding({scriptTwice}), 1, 1);
    const uint256 hashTwice = SignatureHash(scriptTwice, txTwice, 0, HASHTYPE_ALL);
    const valtype sA = SignWith(0, hashTwice, HASHTYPE_ALL);
    const valtype sB = SignWith(0, hashTwice, HASHTYPE_ALL);
    const CScript scriptMerged = CombineSignatures(scriptTwice, txTwice, 0, PushAll({none, sA}), PushAll({none, sB}));
    // Which signature ends up in which place is left open; what counts is that both places are
    // filled and the script verifies.
    EXPECT_EQ(3u, Pushes(scriptMerged).size());
    EXPECT_TRUE(VerifyScript(scriptMerged, scriptTwice, txTwice, 0, nVerifyFlags, 0));
}

TEST_F(ScriptSignTest, CombinePicksOneSideForSingleSignatureTemplates)
{
    // Filler of different lengths, not signatures. For these templates one side is taken whole, by
    // the number or emptiness of its pushes, and not by whether it verifies.
    const valtype a(3, 0xaa), b(4, 0xbb), c(5, 0xcc), none;
    const CScript scriptNonstandard = CScript() << OP_DROP << OP_DROP << OP_1;
    const CScript scriptScriptHash = PayToScriptHash(scriptNonstandard);
    const struct {
        const char* pszName;
        CScript scriptPubKey;
        std::vector<valtype> stack1, stack2, expected;
    } cases[] = {
        {"nonstandard: more pushes wins", scriptNonstandard, {a, b}, {a, b, c}, {a, b, c}},
        {"nonstandard: more pushes wins, first", scriptNonstandard, {c, b, a}, {b, a}, {c, b, a}},
        {"nonstandard: first on a tie", scriptNonstandard, {a, b}, {c, c}, {a, b}},
        {"pubkey: first", PayToPubKey(pub[0]), {a}, {b}, {a}},
        {"pubkey: first empty", PayToPubKey(pub[0]), {}, {b}, {b}},
        {"pubkey: first push empty", PayToPubKey(pub[0]), {none}, {b}, {b}},
        {"pubkeyhash: first", PayToKeyHash(pub[0]), {a, c}, {b, c}, {a, c}},
        {"pubkeyhash: first empty", PayToKeyHash(pub[0]), {}, {b, c}, {b, c}},
        {"pubkeyhash: first push empty", PayToKeyHash(pub[0]), {none, c}, {b, c}, {b, c}},
        {"scripthash: first empty", scriptScriptHash, {}, {a, b}, {a, b}},
        {"scripthash: first without redeem script", scriptScriptHash, {a, none}, {b, c}, {b, c}},
        {"scripthash: second empty", scriptScriptHash, {a, b}, {}, {a, b}},
        {"scripthash: second without redeem script", scriptScriptHash, {a, b}, {c, none}, {a, b}},
    };
    // CombineSignatures gets the script from the table, so the funded output can stay empty.
    const CTransaction txTo = Spending(Funding({CScript()}), 1, 1);
    for (const auto& t : cases) {
        EXPECT_EQ(t.expected, Pushes(CombineSignatures(t.scriptPubKey, txTo, 0, PushAll(t.stack1), PushAll(t.stack2))))
            << t.pszName;
    }
}
