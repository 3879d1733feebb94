/*
 * Checks the digests that signatures commit to, the strict encodings of signatures and public
 * keys, and the cache of verified signatures. Digests of two fixed transactions are compared byte
 * for byte, and some cases go on through CheckSig and VerifyScript. The reason for a refusal
 * appears only in the debug log, so those tests open a DebugLogTail before the call and read it
 * afterwards. The cache is one shared object that reads its size limit on the first insertion, so
 * a test must set the option before it stores anything.
 */
#include "script/script.h"

#include "crypto/key.h"
#include "primitives/transaction.h"
#include "support/util.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

// Two transactions whose digests were computed by an independent
// implementation that builds the modified copy literally and serializes it.
CTransaction SighashTx1()
{
    CTransaction tx;
    tx.nVersion = 1;
    // Bytes 00 to 1f in storage order. A reversed hash would show here, unlike in the hashes made
    // of one repeated byte.
    uint256 txid2;
    for (int i = 0; i < 32; i++)
        txid2.begin()[i] = (unsigned char)i;
    // Three inputs against two outputs, so SINGLE on input 2 finds no output of its own. The
    // inputs differ in every field, and some indexes and sequences have the top bit set, so a
    // field mixed up or read as signed would change a digest.
    tx.vin.push_back(CTxIn(RepeatedHash(0x11), 0, ScriptFromHex("51"), 0xffffffff));
    tx.vin.push_back(CTxIn(RepeatedHash(0x22), 5, ScriptFromHex("02abcd"), 1));
    tx.vin.push_back(CTxIn(txid2, 0xfffffffe, CScript(), 0x80000000));
    tx.vout.push_back(CTxOut(5000000000LL, ScriptFromHex("76a914" + std::string(40, '3') + "88ac")));
    tx.vout.push_back(CTxOut(1, ScriptFromHex("51")));
    tx.nLockTime = 0x12345678;
    return tx;
}

CTransaction SighashTx2()
{
    CTransaction tx;
    tx.nVersion = 2;
    tx.vin.push_back(CTxIn(RepeatedHash(0x44), 1, ScriptFromHex("00"), 0xfffffffe));
    // One input and three outputs, the reverse of the first transaction. The outputs run from an
    // empty one of value zero to MAX_AMOUNT with a 300-byte script, whose length no longer fits a
    // one-byte compact size.
    tx.vout.push_back(CTxOut(0, CScript()));
    tx.vout.push_back(CTxOut(123456789, ScriptFromHex("6a04deadbeef")));
    tx.vout.push_back(CTxOut(MAX_AMOUNT, ScriptFromHex(HexRepeat("61", 300))));
    tx.nLockTime = 0;
    return tx;
}

// These index the txs array in GoldenDigests, so both must keep the same order.
enum { TX1, TX2 };
// The signed scripts: a key-hash output; separators as operations and one
// inside push data; a separator before a push that runs past the end (the
// rest stays as it is); nothing.
enum { P2PKH, SEPARATORS, TRUNCATED, EMPTY };

CScript SighashScript(int n)
{
    switch (n) {
    case P2PKH: return ScriptFromHex("76a914" + std::string(40, '3') + "88ac");
    // The push 02 takes the next two ab bytes as data. The two after them are operations, as are
    // the first and the last byte, so four separators surround 51, the push and 52.
    case SEPARATORS: return ScriptFromHex("ab5102abababab52ab");
    // The 05 announces five bytes and only two follow. Those two ab bytes are therefore part of
    // the unparsed rest and no separators.
    case TRUNCATED: return ScriptFromHex("ab51ab05abab");
    default: return CScript();
    }
}

// The number 1 in storage order, lowest byte first. SignatureHash returns it in place of a digest
// when the input, or the output that SINGLE needs, does not exist.
const char* const ONE_HEX = "0100000000000000000000000000000000000000000000000000000000000000";

// Cases that read the debug log start from fresh node state.
class SighashLogTest : public NodeStateTest
{
};

// These tests read the debug log as well and need the same fresh state; the class adds nothing to
// its base.
class CanonicalEncodingTest : public NodeStateTest
{
};

} // namespace

TEST(SighashTests, GoldenDigests)
{
    const CTransaction txs[] = {SighashTx1(), SighashTx2()};
    struct Case {
        int nTx;
        int nScript;
        unsigned int nIn;
        int nHashType;
        const char* pszDigest; // storage bytes
    };
    // The low five bits choose the base type: 2 is NONE, 3 is SINGLE, and other values act like
    // ALL. The bit 0x80 keeps just the signed input. The whole type is hashed as well, so for TX1,
    // SEPARATORS and input 0 the types 0x01, 0x04 and 0x7f give three digests. On input 2 the
    // types 0x03, 0x23 and 0x83 all have the base SINGLE without an output, hence the number 1.
    // The types 0x102 and -1 do not fit one byte and enter the hash as four-byte integers.
    const Case cases[] = {
        {TX1, SEPARATORS, 0, 0x01, "635226e9fe28f70d205c49d51ae2e59ba559084125e2fce904bdecf2747da9d8"},
        {TX1, TRUNCATED, 0, 0x02, "de0d2a9c75feb12760badcb75cfbb30e4cd770187aac9850efa0be3ff2f781c1"},
        {TX1, P2PKH, 0, 0x03, "2722ee11ade039d002d2de1b300b1fbb3f319e4e91c62d4c204b47fc4699ea8b"},
        {TX1, P2PKH, 0, 0x81, "9f6b575c88663af0e7fa7afe16f520a57807c4968953458ba42a603169542816"},
        {TX1, SEPARATORS, 0, 0x82, "b920b76af43ab38876f45c8186392c9ecff130bbd0a04438720974c203af6c2a"},
        {TX1, TRUNCATED, 0, 0x83, "6aa3fe1548eb721685860baeac5e0c26456c0d37935b37e8ef47b5e29f11cdfa"},
        {TX1, P2PKH, 0, 0x00, "71a8930d16cdd46cf9be8100d7d08184612d22a329bf2250868dceadfff032e7"},
        {TX1, TRUNCATED, 0, 0x80, "cd86dd0b127c39cf3a7bf8e348d6042e1be58df1226c3e640012f3e2f04897b0"},
        {TX1, SEPARATORS, 0, 0x7f, "9e3a2643dbfa512a978a5ba1bce2f06f746f273d7e986462a21a19e5ce61cf9d"},
        {TX1, SEPARATORS, 0, 0x04, "b0e42b2e5730f482fbac8f447bc0bf7c5f34eb43f41e74a28de290bf00401952"},
        {TX1, TRUNCATED, 0, 0x23, "8c38dcd31f7e690ab052a534213bfad67e35a6e01c01756dbfd862b6081f5635"},
        {TX1, P2PKH, 0, 0xff, "095b6363daebba223be10472570a28b20249b2e87dfa94c4f94a457bca6358b2"},
        {TX1, TRUNCATED, 1, 0x01, "690ae87c57af5d56b285ca4af12cfc565e019d5a92dc7af0c7a74c7d9e2a98c2"},
        {TX1, P2PKH, 1, 0x02, "8e3e9759fea9bd5d3cf787d008b68ac1a13f05370086b38491f39bd6c2c16e0b"},
        {TX1, SEPARATORS, 1, 0x03, "d4e3e4de84b33745df52941a9055f0907f124c68440a3b7da827dafadba448ae"},
        {TX1, SEPARATORS, 1, 0x81, "13c0ec0d1232f4363c974cdc7c6e7ac23dd8aa9fe99fe66757e488af67f8df8c"},
        {TX1, TRUNCATED, 1, 0x82, "88f0d815f21bd272f8345e6316f6f79244db2cead340936d87f5adb33e82157d"},
        {TX1, P2PKH, 1, 0x83, "be09449e62b0949bc91a079c6af6abe4ab356e0708cd8b4af148e2b9e9b21214"},
        {TX1, SEPARATORS, 1, 0x00, "e8ff94955257602be4ef4db1b54e10ce961c82da686826364fe5e15c77fce5f3"},
        {TX1, P2PKH, 1, 0x80, "dda67c6017ee40731c38cb4ac2363a27275542ee419a4ad91aef293479649aed"},
        {TX1, TRUNCATED, 1, 0x7f, "c0710bf8c7d0636df56986353ed64a22e439059603f29fe1b14b9e6d4a9e6c8a"},
        {TX1, TRUNCATED, 1, 0x04, "b94dd801f9de4d00e5806689bd8e3927e29338adccdeb87fbe3fcf2a3f7769d2"},
        {TX1, P2PKH, 1, 0x23, "f2975099d537d73acbcfa88c6d8dcfb6b11b7e7d616318c0436c368529d02721"},
        {TX1, SEPARATORS, 1, 0xff, "2075577c390f05ee7287c3f8cf5dd55ee8a896f30488b580d897fdbf8344ae56"},
        {TX1, P2PKH, 2, 0x01, "58a1e6add7cfcc97082a5a6bdc746ea0547171fefa504daa87d41dfef576b1c3"},
        {TX1, SEPARATORS, 2, 0x02, "cbb658be505066c087ebdf58b3d157c501882fb1be7e7600705604ccfe79c86b"},
        {TX1, TRUNCATED, 2, 0x03, "0100000000000000000000000000000000000000000000000000000000000000"},
        {TX1, TRUNCATED, 2, 0x81, "54a8e8ffc79f636dc677973c2032a29afb126bb00bb67cddb0e7f8d4b19870c6"},
        {TX1, P2PKH, 2, 0x82, "f9045dd2985ac543fb44ad1f88673f8849b18082bd71108a8b8139425ca38cf2"},
        {TX1, SEPARATORS, 2, 0x83, "0100000000000000000000000000000000000000000000000000000000000000"},
        {TX1, TRUNCATED, 2, 0x00, "509f79abf0c447905644b962c4ed5fb50acd55aacbbbf42d09416b9c5cd39bc5"},
        {TX1, SEPARATORS, 2, 0x80, "738f6334db482f3040983295a921504c0b7ad174bec0edd4ab285df30c542789"},
        {TX1, P2PKH, 2, 0x7f, "5080d0038b23454183c91b8f7acedfcb529cebfc5545bc63361d0df8ddda3fde"},
        {TX1, P2PKH, 2, 0x04, "f50bfd01c068af0a55f8bc461ef3e6dc8886e389cb7be58e9675c47bf662ca9c"},
        {TX1, SEPARATORS, 2, 0x23, "0100000000000000000000000000000000000000000000000000000000000000"},
        {TX1, TRUNCATED, 2, 0xff, "66ab432ba1816e2c3d79fcc2dd6549bc77dce3a15afcecca2caf356f35f4441a"},
        {TX2, P2PKH, 0, 0x01, "b326ae33e5a0f4a3c1eaa0c4321a0980ce067491fe0fc9ea066eb50c43cab909"},
        {TX2, P2PKH, 0, 0x02, "81aa69c2aceb14462cd3e18deee9c635b5210bd773c8057bb676fa3e7e926493"},
        {TX2, P2PKH, 0, 0x03, "30b1e296f45dd2bf4d0c03f2020686cd603a5be51d597594cb657179a87bc8c6"},
        {TX2, P2PKH, 0, 0x81, "98b4be317fa8443ab95f852e8838af1a3bf8bc06bf0e4c1e7c9d5cd2fba2d68f"},
        {TX2, P2PKH, 0, 0x82, "83d68e141c4bd3ba7a0335788f3e8c8d3e9acedda0b544d4d0a747611231adfb"},
        {TX2, P2PKH, 0, 0x83, "cea615354efae2f0ad9553e1081eefe36a57e881986c009bff9437a428db37a5"},
        {TX1, EMPTY, 0, 0x01, "5c6c1868c531cfeee5c52eb1b29181e9bcf1b7d61a26ec7ae49d5dc33b78a879"},
        {TX2, EMPTY, 0, 0x41, "e02f7767c4a175cedba6e1722b1ec9fffae2b612bfb13592803fdd9c94704b01"},
        {TX2, SEPARATORS, 0, 0x102, "39d64487722eaa7d93d55464949595feece017c1557064a7c81291568e821232"},
        {TX1, P2PKH, 1, -1, "0076f6b5b558adadb3e2e4b8642ebe81556c01bee6fd727d956c5dfda24ceb0e"},
    };
    for (const Case& c : cases) {
        const uint256 hash = SignatureHash(SighashScript(c.nScript), txs[c.nTx], c.nIn, c.nHashType);
        EXPECT_EQ(HexStr(hash.begin(), hash.end()), c.pszDigest)
            << "tx " << c.nTx + 1 << " script " << c.nScript << " input " << c.nIn << " type " << c.nHashType;
    }
}

TEST_F(SighashLogTest, OutOfRangeGivesOneAndLogs)
{
    const CTransaction tx1 = SighashTx1(); // three inputs, two outputs
    const CScript script = SighashScript(P2PKH);
    struct Case {
        unsigned int nIn;
        int nHashType;
        const char* pszLog;
    };
    // The base type of 0x43 is 0x43 & 0x1f = 3, so it takes the same path as SINGLE.
    const Case cases[] = {
        {3, HASHTYPE_ALL, "ERROR: SignatureHash() : nIn=3 out of range\n"},
        {7, HASHTYPE_NONE, "ERROR: SignatureHash() : nIn=7 out of range\n"},
        {3, HASHTYPE_SINGLE, "ERROR: SignatureHash() : nIn=3 out of range\n"}, // the input is checked first
        {2, HASHTYPE_SINGLE, "ERROR: SignatureHash() : nOut=2 out of range\n"},
        {2, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, "ERROR: SignatureHash() : nOut=2 out of range\n"},
        {2, 0x43, "ERROR: SignatureHash() : nOut=2 out of range\n"}, // base type SINGLE
    };
    for (const Case& c : cases) {
        // Made anew in each round and before the call, so that it sees the messages of this call
        // alone.
        const DebugLogTail log;
        const uint256 hash = SignatureHash(script, tx1, c.nIn, c.nHashType);
        EXPECT_EQ(HexStr(hash.begin(), hash.end()), ONE_HEX) << c.nIn << " " << c.nHashType;
        const std::string strLog = log.Read();
        EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        // Looks for a second ERROR behind the first. The input check has to end the call, or
        // SINGLE with input 3 would also complain about output 3.
        EXPECT_EQ(strLog.find("ERROR", strLog.find("ERROR") + 1), std::string::npos) << strLog;
    }

    // SINGLE on an input with its output logs nothing.
    const DebugLogTail log;
    const uint256 hash = SignatureHash(script, tx1, 1, HASHTYPE_SINGLE);
    EXPECT_NE(HexStr(hash.begin(), hash.end()), ONE_HEX);
    EXPECT_EQ(log.Read(), "");
}

TEST_F(SighashLogTest, SingleWithoutItsOutputAcceptsSignatureOverOne)
{
    // Two inputs, one output: input 1 signed with SINGLE commits to the
    // number 1, and a signature over 1 made directly satisfies it.
    const CKey key = FixedKey(7);
    CScript scriptPubKey;
    scriptPubKey.SetDestination(key.GetPubKey().GetID());
    const CTransaction txCredit = BuildCreditingTransaction(scriptPubKey);
    CTransaction tx;
    // The output script is handed to VerifyScript directly, so the credited transaction supplies
    // nothing here but a hash to refer to.
    tx.vin.push_back(CTxIn(txCredit.GetHash(), 0));
    tx.vin.push_back(CTxIn(txCredit.GetHash(), 1));
    tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript()));

    // The cast gives both elements the type int, as a braced list in a range loop must have one
    // element type.
    for (const int nHashType : {(int)HASHTYPE_SINGLE, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY}) {
        tx.vin[1].scriptSig = CScript() << SignDigest(key, uint256(1), nHashType) << key.GetPubKey().Raw();
        const DebugLogTail log;
        EXPECT_TRUE(VerifyScript(tx.vin[1].scriptSig, scriptPubKey, tx, 1, EVAL_P2SH | EVAL_CANONICAL, 0))
            << nHashType;
        // The message shows that the success above came by way of the missing output and not from
        // an ordinary digest.
        EXPECT_NE(log.Read().find("ERROR: SignatureHash() : nOut=1 out of range\n"), std::string::npos);

        // Not for ALL, which hashes the transaction.
        tx.vin[1].scriptSig = CScript() << SignDigest(key, uint256(1), HASHTYPE_ALL) << key.GetPubKey().Raw();
        EXPECT_FALSE(VerifyScript(tx.vin[1].scriptSig, scriptPubKey, tx, 1, EVAL_P2SH | EVAL_CANONICAL, 0));
    }
}

namespace {

// Lays out 30, total length, 02, R length, R, 02, S length, S and the hash type. The total counts
// both tags, both lengths and both values, but neither the first two bytes nor the hash type: for
// two 32-byte values it is 4 + 32 + 32 = 68 (0x44), and the result has 71 bytes. R and S go in
// unchecked, so a caller can build encodings that break the rules.
valtype Der(const valtype& r, const valtype& s, unsigned char nHashType)
{
    valtype v;
    v.push_back(0x30);
    v.push_back((unsigned char)(4 + r.size() + s.size()));
    v.push_back(0x02);
    v.push_back((unsigned char)r.size());
    v.insert(v.end(), r.begin(), r.end());
    v.push_back(0x02);
    v.push_back((unsigned char)s.size());
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(nHashType);
    return v;
}

// nSize is the full length, head included: the head 00 80 with size 33 and fill 11 gives those two
// bytes and then 31 times 11. A size below that of the head would cut the head short.
valtype Bytes(std::initializer_list<unsigned char> head, size_t nSize, unsigned char fill)
{
    valtype v(head);
    v.resize(nSize, fill);
    return v;
}

// Takes the vector by value, so the caller's stays as it was and one good signature can serve many
// rows. A position outside the vector makes at throw.
valtype With(valtype v, size_t nPos, unsigned char c)
{
    v.at(nPos) = c;
    return v;
}

valtype Plus(valtype v, unsigned char c)
{
    v.push_back(c);
    return v;
}

// Case tables of the strict encodings: the text logged, or null for an
// accepted encoding.
struct EncodingCase {
    const char* pszName;
    valtype vch;
    const char* pszError;
};

void CheckEncodings(bool (*fnCheck)(const valtype&), const std::vector<EncodingCase>& cases, const char* pszPrefix)
{
    for (const EncodingCase& c : cases) {
        const DebugLogTail log;
        // A null error text stands for acceptance, so one comparison covers both kinds of row.
        EXPECT_EQ(fnCheck(c.vch), c.pszError == nullptr) << c.pszName;
        const std::string strLog = log.Read();
        if (c.pszError == nullptr) {
            EXPECT_EQ(strLog, "") << c.pszName;
        } else {
            // The newline belongs to the expected text, so the message must also end where the
            // table says.
            const std::string strExpect = std::string("ERROR: ") + pszPrefix + c.pszError + "\n";
            EXPECT_NE(strLog.find(strExpect), std::string::npos) << c.pszName << ": " << strLog;
            // The check has to stop at the first broken rule; a second message would mean that it
            // went on.
            EXPECT_EQ(strLog.find("ERROR", strLog.find("ERROR") + 1), std::string::npos) << c.pszName;
        }
    }
}

} // namespace

TEST_F(CanonicalEncodingTest, SignatureRules)
{
    // The first bytes 11 and 22 have the top bit clear, so both values are positive integers that
    // need no zero byte in front.
    const valtype R = Bytes({0x11}, 32, 0x11);
    const valtype S = Bytes({0x22}, 32, 0x22);
    // Offsets for the rows that change one byte: 0 is the sequence tag, 1 the total length, 2 the
    // R tag, 3 the R length, 4 to 35 are R, 36 is the S tag, 37 the S length, 38 to 69 are S, and
    // 70 is the hash type.
    const valtype sig = Der(R, S, 0x01); // 71 bytes
    ASSERT_EQ(sig.size(), 71u);

    // An R length of 0x42 puts the S length at index 5 + 66 = 71, one past the last. An S length
    // of 0x1f makes the parts add up to 70 bytes and not 71. A leading zero is right before 80,
    // which would read as negative without it, and excessive before 7f. The trailing byte is 01, a
    // valid hash type, so that check passes and the length marker fails: 68 against 72 - 3 = 69.
    const std::vector<EncodingCase> cases = {
        {"plain", sig, nullptr},
        {"hash type 2", Der(R, S, 0x02), nullptr},
        {"hash type 3", Der(R, S, 0x03), nullptr},
        {"hash type 0x81", Der(R, S, 0x81), nullptr},
        {"hash type 0x82", Der(R, S, 0x82), nullptr},
        {"hash type 0x83", Der(R, S, 0x83), nullptr},
        {"shortest, 9 bytes", Der({0x01}, {0x01}, 0x01), nullptr},
        {"longest, 73 bytes", Der(Bytes({0x00, 0x80}, 33, 0x01), Bytes({0x00, 0xff}, 33, 0xff), 0x01), nullptr},
        {"R padded where needed", Der(Bytes({0x00, 0x80}, 33, 0x11), S, 0x01), nullptr},
        {"R a single zero", Der({0x00}, S, 0x01), nullptr},
        {"high S", Der(R, Bytes({0x7f}, 32, 0xff), 0x01), nullptr},
        {"8 bytes", valtype(sig.begin(), sig.begin() + 8), "too short"},
        {"74 bytes", Der(Bytes({0x00, 0x80}, 33, 0x01), Bytes({0x00, 0xff}, 34, 0xff), 0x01), "too long"},
        {"hash type 0", Der(R, S, 0x00), "unknown hashtype byte"},
        {"hash type 4", Der(R, S, 0x04), "unknown hashtype byte"},
        {"hash type 0x80", Der(R, S, 0x80), "unknown hashtype byte"},
        {"hash type 0x84", Der(R, S, 0x84), "unknown hashtype byte"},
        {"hash type 0x41", Der(R, S, 0x41), "unknown hashtype byte"},
        {"hash type 0xff", Der(R, S, 0xff), "unknown hashtype byte"},
        {"not a sequence", With(sig, 0, 0x31), "wrong type"},
        {"length marker one too high", With(sig, 1, 0x45), "wrong length marker"},
        {"length marker one too low", With(sig, 1, 0x43), "wrong length marker"},
        {"R length past the end", With(sig, 3, 0x42), "S length misplaced"},
        {"S length one short", With(sig, 37, 0x1f), "R+S length mismatch"},
        {"R not an integer", With(sig, 2, 0x03), "R value type mismatch"},
        {"R empty", Der({}, S, 0x01), "R length is zero"},
        {"R negative", Der(Bytes({0x80}, 32, 0x11), S, 0x01), "R value negative"},
        {"R padded without need", Der(Bytes({0x00, 0x7f}, 33, 0x11), S, 0x01), "R value excessively padded"},
        {"S not an integer", With(sig, 36, 0x03), "S value type mismatch"},
        {"S empty", Der(R, {}, 0x01), "S length is zero"},
        {"S negative", Der(R, Bytes({0x80}, 32, 0x22), 0x01), "S value negative"},
        {"S padded without need", Der(R, Bytes({0x00, 0x7f}, 33, 0x22), 0x01), "S value excessively padded"},
        {"trailing byte", Plus(sig, 0x01), "wrong length marker"},
    };
    // The rows also fix the order of the checks. The 8-byte signature ends in 11, which is no
    // known hash type, yet it must be reported as too short.
    CheckEncodings(IsCanonicalSignature, cases, "Non-canonical signature: ");
}

TEST_F(CanonicalEncodingTest, PubKeyRules)
{
    // The header decides the exact length, 33 bytes for 02 and 03 and 65 for 04. The minimum of 33
    // is tested before that, so 32 bytes with header 02 are too short and not of invalid length. A
    // 33-byte key with header 04 passes the minimum and fails on its own length.
    const std::vector<EncodingCase> cases = {
        {"compressed, even", Bytes({0x02}, 33, 0x55), nullptr},
        {"compressed, odd", Bytes({0x03}, 33, 0x55), nullptr},
        {"uncompressed", Bytes({0x04}, 65, 0x55), nullptr},
        {"empty", {}, "too short"},
        {"32 bytes", Bytes({0x02}, 32, 0x55), "too short"},
        {"uncompressed header, 33 bytes", Bytes({0x04}, 33, 0x55), "invalid length for uncompressed key"},
        {"uncompressed header, 66 bytes", Bytes({0x04}, 66, 0x55), "invalid length for uncompressed key"},
        {"compressed header, 65 bytes", Bytes({0x02}, 65, 0x55), "invalid length for compressed key"},
        {"compressed header, 34 bytes", Bytes({0x03}, 34, 0x55), "invalid length for compressed key"},
        {"hybrid 06", Bytes({0x06}, 65, 0x55), "compressed nor uncompressed"},
        {"hybrid 07", Bytes({0x07}, 65, 0x55), "compressed nor uncompressed"},
        {"header 05", Bytes({0x05}, 33, 0x55), "compressed nor uncompressed"},
        {"header 00", Bytes({0x00}, 33, 0x55), "compressed nor uncompressed"},
    };
    CheckEncodings(IsCanonicalPubKey, cases, "Non-canonical public key: ");
}

//
// The signature cache
//

class SigCacheTest : public SigCacheStateTest
{
protected:
    // Must be declared before pubkey, whose initializer uses it: members are initialized in the
    // order of their declaration.
    CKey key = FixedKey(9);
    CPubKey pubkey = key.GetPubKey();

    // Entries and limit belong to this one object and outlast a single call, so each test depends
    // on starting with an empty cache whose limit has not been read yet.
    static CSignatureCache& Cache() { return CSignatureCache::Instance(); }

    // Inserts triples 0 .. n-1 (of distinct hashes) and counts how many of
    // them are held.
    size_t InsertAndCount(unsigned int nFirst, unsigned int n)
    {
        // Signature and key are the same for every triple, so the hash alone tells them apart. The
        // bytes need not form a real signature, because Set stores what it is given without
        // verifying.
        const valtype vchSig(70, 0x5a);
        for (unsigned int i = nFirst; i < nFirst + n; i++)
            Cache().Set(uint256(i), vchSig, pubkey);
        // Counting starts after the last insertion, so entries evicted on the way are missing from
        // the sum. Entries outside this range are not counted even if they are still held.
        size_t nHeld = 0;
        for (unsigned int i = nFirst; i < nFirst + n; i++)
            nHeld += Cache().Contains(uint256(i), vchSig, pubkey);
        return nHeld;
    }
};

TEST_F(SigCacheTest, LimitZeroOrLessStoresNothing)
{
    for (const char* pszLimit : {"0", "-5"}) {
        // Needed in every round: without it the limit read in the first round would stay in force
        // and "-5" would not be tried at all.
        CSignatureCache::ResetForTest();
        ForceSetArg("-maxsigcachesize", pszLimit);
        EXPECT_EQ(InsertAndCount(0, 5), 0u) << pszLimit;
    }
}

TEST_F(SigCacheTest, LimitOneHoldsAtMostTwo)
{
    // Eviction runs only while the count exceeds the limit, before the
    // insertion: the limit plus one entries at most.
    ForceSetArg("-maxsigcachesize", "1");
    EXPECT_EQ(InsertAndCount(0, 1), 1u);
    EXPECT_EQ(InsertAndCount(0, 2), 2u); // the first again, then one more
    for (unsigned int n = 3; n < 12; n++) {
        // Each round has hashes of its own, 300 to 302 and then 400 to 403, and at most two
        // entries fit. A count of two therefore means that nothing from an earlier round is left.
        EXPECT_EQ(InsertAndCount(100 * n, n), 2u) << n;
    }
}

TEST_F(SigCacheTest, DefaultLimit)
{
    // The expected count is the limit plus one, so the default is 50000. The first 50001
    // insertions evict nothing, and the last one evicts an entry before it goes in.
    EXPECT_EQ(InsertAndCount(0, 50002), 50001u);
}

TEST_F(SigCacheTest, LimitIsReadOnTheFirstInsertionAndKept)
{
    // The cache exists before the option is set; its first Set reads it.
    EXPECT_FALSE(Cache().Contains(uint256(1), valtype(), pubkey));
    ForceSetArg("-maxsigcachesize", "1");
    EXPECT_EQ(InsertAndCount(0, 3), 2u);
    ForceSetArg("-maxsigcachesize", "0");
    // A limit of 0 would hold nothing, so a count of two shows that the earlier 1 still applies.
    EXPECT_EQ(InsertAndCount(10, 3), 2u);

    // The test seam forgets both the entries and the limit.
    CSignatureCache::ResetForTest();
    // Hash 12 was the last one inserted. Eviction comes before insertion, so it was certainly held
    // until the reset.
    EXPECT_FALSE(Cache().Contains(uint256(10 + 2), valtype(70, 0x5a), pubkey));
    // The option is still 0 and is now read afresh, so nothing is stored.
    EXPECT_EQ(InsertAndCount(20, 3), 0u);
}

TEST_F(SigCacheTest, HitSkipsVerificationAndNoCacheKeepsOut)
{
    CScript scriptPubKey;
    scriptPubKey.SetDestination(pubkey.GetID());
    const CTransaction txCredit = BuildCreditingTransaction(scriptPubKey);
    CTransaction tx = BuildSpendingTransaction(CScript(), txCredit);
    // The digest does not cover the scriptSig of the input, so it remains right after the
    // scriptSig is filled in below.
    const uint256 sighash = SignatureHash(scriptPubKey, tx, 0, HASHTYPE_ALL);

    // A well-formed signature of another digest.
    valtype vchWrong;
    ASSERT_TRUE(key.Sign(uint256(12345), vchWrong));
    // CheckSig expects the hash type as the last byte. The cache is asked and filled with
    // vchWrong, which lacks that byte.
    const valtype vchWrongSig = Plus(vchWrong, HASHTYPE_ALL);
    tx.vin[0].scriptSig = CScript() << vchWrongSig << pubkey.Raw();
    const unsigned int flags = EVAL_P2SH | EVAL_CANONICAL;
    EXPECT_FALSE(CheckSig(vchWrongSig, pubkey.Raw(), scriptPubKey, tx, 0, 0, flags));
    EXPECT_FALSE(VerifyScript(tx.vin[0].scriptSig, scriptPubKey, tx, 0, flags, 0));
    EXPECT_FALSE(Cache().Contains(sighash, vchWrong, pubkey)); // failures are not stored

    // Stored as if verified, it passes without verification.
    Cache().Set(sighash, vchWrong, pubkey);
    EXPECT_TRUE(CheckSig(vchWrongSig, pubkey.Raw(), scriptPubKey, tx, 0, 0, flags));
    // EVAL_NOCACHE prevents storing but not looking up, so the entry is found here as well.
    EXPECT_TRUE(VerifyScript(tx.vin[0].scriptSig, scriptPubKey, tx, 0, flags | EVAL_NOCACHE, 0));
    // The triple is exact: another key or digest misses.
    EXPECT_FALSE(CheckSig(vchWrongSig, FixedKey(10).GetPubKey().Raw(), scriptPubKey, tx, 0, 0, flags));
    // Another hash type leads to another digest, so the lookup misses and the real verification
    // fails.
    EXPECT_FALSE(CheckSig(Plus(vchWrong, HASHTYPE_NONE), pubkey.Raw(), scriptPubKey, tx, 0, 0, flags));

    // A verified signature is stored without its hash-type byte, unless
    // the flags say no.
    valtype vchGood;
    ASSERT_TRUE(key.Sign(sighash, vchGood));
    // The call that must not store comes first. After the storing call below, the triple would be
    // present and its absence could no longer be shown.
    EXPECT_TRUE(CheckSig(Plus(vchGood, HASHTYPE_ALL), pubkey.Raw(), scriptPubKey, tx, 0, 0, EVAL_NOCACHE));
    EXPECT_FALSE(Cache().Contains(sighash, vchGood, pubkey));
    EXPECT_TRUE(CheckSig(Plus(vchGood, HASHTYPE_ALL), pubkey.Raw(), scriptPubKey, tx, 0, 0, EVAL_NONE));
    EXPECT_TRUE(Cache().Contains(sighash, vchGood, pubkey));
}

TEST_F(SigCacheTest, ParallelVerification)
{
    // Eight threads verify the same inputs in different orders with a cache
    // far smaller than the set of signatures, so that insertions and
    // evictions race with lookups. Every result must stay right.
    ForceSetArg("-maxsigcachesize", "16");
    const int nInputs = 48;
    struct Input {
        CScript scriptPubKey;
        CTransaction tx;
        bool fValid;
    };
    std::vector<Input> inputs;
    for (int i = 0; i < nInputs; i++) {
        const CKey signer = FixedKey((unsigned char)(20 + i % 4));
        CScript scriptPubKey;
        scriptPubKey.SetDestination(signer.GetPubKey().GetID());
        CTransaction txCredit = BuildCreditingTransaction(scriptPubKey);
        // Must be set before the spending transaction is built, because it changes the hash which
        // that transaction's input refers to. Otherwise inputs with the same signer, such as 1 and
        // 5, would share one digest.
        txCredit.nLockTime = i; // a distinct digest per input
        CTransaction tx = BuildSpendingTransaction(CScript(), txCredit);
        // Inputs 0, 3, 6 and so on are the invalid ones, 16 of 48. Failures are not stored, so 32
        // signatures compete for the cache, still twice its limit.
        const bool fValid = i % 3 != 0;
        // Every third is signed by another key under the right public key.
        const CKey& keySig = fValid ? signer : key;
        // The signature by the wrong key is still well formed, so it passes the encoding rules and
        // fails in the verification itself.
        tx.vin[0].scriptSig = CScript() << SignInput(keySig, scriptPubKey, tx, 0, HASHTYPE_ALL)
                                        << signer.GetPubKey().Raw();
        inputs.push_back(Input{scriptPubKey, tx, fValid});
    }

    std::atomic<int> nReady{0};
    // The threads only count; the assertions run in the main thread after all of them are joined.
    std::atomic<int> nWrong{0};
    std::atomic<int> nChecked{0};
    const int nThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++) {
        // The thread number is captured by value because the loop changes it. Everything else is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            nReady++;
            // Spins until all threads have arrived. Without this the first ones could be finished
            // before the last is started, and little would run in parallel.
            while (nReady.load() < nThreads) {
            }
            for (int round = 0; round < 3; round++) {
                for (int k = 0; k < nInputs; k++) {
                    // Since 7 and 48 have no common factor, k * 7 reaches every input exactly once
                    // per round. Thread and round shift the start: thread 1 begins with inputs 5,
                    // 12 and 19.
                    const Input& in = inputs[(k * 7 + t * 5 + round) % nInputs];
                    // Half the threads verify like block connection, without storing.
                    const unsigned int flags = EVAL_P2SH | EVAL_CANONICAL | ((t & 1) ? EVAL_NOCACHE : 0);
                    if (VerifyScript(in.tx.vin[0].scriptSig, in.scriptPubKey, in.tx, 0, flags, 0) != in.fValid)
                        nWrong++;
                    nChecked++;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(nWrong.load(), 0);
    // Without this check a thread that did no work would pass unnoticed, as it reports nothing
    // wrong. The total is 8 * 3 * 48 = 1152.
    EXPECT_EQ(nChecked.load(), nThreads * 3 * nInputs);
}
