/*
 * Checks how output scripts are recognized, built from keys and destinations, matched against a
 * key store, and written in compressed form. The earlier tests feed tables of scripts, many of
 * them in hex, to Solver and the functions that name, judge or take apart an output; the later
 * ones pass scripts through CScriptCompressor into a stream and back, including damaged input.
 * Keys come from fixed secrets, so each run sees the same bytes. Output arguments are often filled
 * with junk before a call, which separates a value that was written from one that was left alone.
 */
#include "script/script.h"

#include "crypto/key.h"
#include "script/keystore.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

// Takes the bytes as they are and does not ask whether they form whole operations, so a table can
// also hold truncated scripts.
CScript ScriptFromHex(const std::string& strHex)
{
    const valtype vch = ParseHex(strHex);
    return CScript(vch.data(), vch.data() + vch.size());
}

std::string Hex(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

// strHexByte is one byte as two hex digits, so n counts bytes: Repeat("33", 20) has 40 characters
// and stands for a 20 byte hash.
std::string Repeat(const std::string& strHexByte, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += strHexByte;
    return s;
}

std::string JoinHex(const std::vector<valtype>& v)
{
    std::string s;
    for (const valtype& vch : v)
        s += (s.empty() ? "" : ",") + HexStr(vch);
    return s;
}

// A key from a fixed secret: 0x00..0x00 nSecret.
CKey FixedKey(unsigned char nSecret, bool fCompressed)
{
    // The secret is a 32 byte big-endian number, here 1 to 255; zero is not a valid secret and
    // would fail the check below. fCompressed leaves the secret alone but changes the public key
    // bytes, and with them the key id.
    unsigned char vch[32] = {0};
    vch[31] = nSecret;
    CKey key;
    key.Set(vch, vch + 32, fCompressed);
    EXPECT_TRUE(key.IsValid());
    return key;
}

CScript PayToPubKey(const CPubKey& pubkey)
{
    return CScript() << pubkey << OP_CHECKSIG;
}

CScript PayTo(const CDestination& dest)
{
    CScript script;
    script.SetDestination(dest);
    return script;
}

} // namespace

TEST(ScriptStandardTests, SolverTemplates)
{
    // These are no real keys. A matching header and length is enough, since Solver does not look
    // for a point on the curve.
    const std::string k33 = "02" + Repeat("11", 32);
    const std::string k65 = "04" + Repeat("22", 64);
    const std::string h20 = Repeat("33", 20);
    // The first byte is the push length: 0x21 is 33 and 0x41 is 65.
    const std::string p33 = "21" + k33;
    const std::string p65 = "41" + k65;
    // strSolutions lists the expected solutions in hex, joined by commas. For multisig that is m,
    // the keys and n, with both counts as single bytes.
    struct Case {
        const char* pszName;
        std::string strScript;
        bool fSolved;
        txnouttype type;
        std::string strSolutions;
    };
    // Bytes to know when reading the table: 51 to 54 are OP_1 to OP_4, ac is OP_CHECKSIG, ae is
    // OP_CHECKMULTISIG, and 4c takes the length from the byte after it, so 4c78 pushes 120 bytes.
    // The truncated case keeps 10 bytes, a length byte that announces 33 and just 9 bytes of data.
    const Case cases[] = {
        {"pubkey 33", p33 + "ac", true, TXNOUT_PUBKEY, k33},
        {"pubkey 65", p65 + "ac", true, TXNOUT_PUBKEY, k65},
        // Any push of 33 .. 120 bytes serves as the key.
        {"pubkey 40 bytes", "28" + Repeat("aa", 40) + "ac", true, TXNOUT_PUBKEY, Repeat("aa", 40)},
        {"pubkey 120 bytes", "4c78" + Repeat("aa", 120) + "ac", true, TXNOUT_PUBKEY, Repeat("aa", 120)},
        {"pubkey 121 bytes", "4c79" + Repeat("aa", 121) + "ac", false, TXNOUT_NONSTANDARD, ""},
        {"pubkey 32 bytes", "20" + Repeat("aa", 32) + "ac", false, TXNOUT_NONSTANDARD, ""},
        {"pubkey then more", p33 + "ac61", false, TXNOUT_NONSTANDARD, ""},
        {"pubkey checksigverify", p33 + "ad", false, TXNOUT_NONSTANDARD, ""},
        {"pubkeyhash", "76a914" + h20 + "88ac", true, TXNOUT_PUBKEYHASH, h20},
        // The data counts, not the push form.
        {"pubkeyhash pushdata1", "76a94c14" + h20 + "88ac", true, TXNOUT_PUBKEYHASH, h20},
        {"pubkeyhash 21 bytes", "76a915" + h20 + "0088ac", false, TXNOUT_NONSTANDARD, ""},
        {"pubkeyhash no dup", "a914" + h20 + "88ac", false, TXNOUT_NONSTANDARD, ""},
        {"scripthash", "a914" + h20 + "87", true, TXNOUT_SCRIPTHASH, h20},
        // One byte more and it is matched against the templates only.
        {"scripthash plus a byte", "a914" + h20 + "8761", false, TXNOUT_NONSTANDARD, ""},
        {"multisig 1-of-1", "51" + p33 + "51ae", true, TXNOUT_MULTISIG, "01," + k33 + ",01"},
        {"multisig 2-of-3", "52" + p33 + p65 + p33 + "53ae", true, TXNOUT_MULTISIG,
         "02," + k33 + "," + k65 + "," + k33 + ",03"},
        {"multisig 1-of-4", "51" + p33 + p33 + p33 + p33 + "54ae", true, TXNOUT_MULTISIG,
         "01," + k33 + "," + k33 + "," + k33 + "," + k33 + ",04"},
        // The shape matches but the counts do not: false, yet typed multisig.
        {"multisig m > n", "52" + p33 + "51ae", false, TXNOUT_MULTISIG, "02," + k33 + ",01"},
        {"multisig m = 0", "00" + p33 + "51ae", false, TXNOUT_MULTISIG, "00," + k33 + ",01"},
        {"multisig no keys", "5151ae", false, TXNOUT_MULTISIG, "01,01"},
        {"multisig n too big", "51" + p33 + "52ae", false, TXNOUT_MULTISIG, "01," + k33 + ",02"},
        {"multisig short key", "5120" + Repeat("aa", 32) + "51ae", false, TXNOUT_NONSTANDARD, ""},
        {"multisig verify", "51" + p33 + "51af", false, TXNOUT_NONSTANDARD, ""},
        {"multisig 1negate", "4f" + p33 + "51ae", false, TXNOUT_NONSTANDARD, ""},
        {"empty", "", false, TXNOUT_NONSTANDARD, ""},
        {"lone checksig", "ac", false, TXNOUT_NONSTANDARD, ""},
        {"truncated", p33.substr(0, 20), false, TXNOUT_NONSTANDARD, ""},
    };
    for (const Case& c : cases) {
        // Junk in both arguments shows that Solver sets the type and replaces the solutions even
        // when it returns false.
        txnouttype type = TXNOUT_SCRIPTHASH;
        std::vector<valtype> solutions(2, valtype(1, 0xee));
        EXPECT_EQ(Solver(ScriptFromHex(c.strScript), type, solutions), c.fSolved) << c.pszName;
        EXPECT_EQ(type, c.type) << c.pszName;
        EXPECT_EQ(JoinHex(solutions), c.strSolutions) << c.pszName;
    }
}

TEST(ScriptStandardTests, OutputTypeNames)
{
    EXPECT_STREQ(GetTxnOutputType(TXNOUT_NONSTANDARD), "nonstandard");
    EXPECT_STREQ(GetTxnOutputType(TXNOUT_PUBKEY), "pubkey");
    EXPECT_STREQ(GetTxnOutputType(TXNOUT_PUBKEYHASH), "pubkeyhash");
    EXPECT_STREQ(GetTxnOutputType(TXNOUT_SCRIPTHASH), "scripthash");
    EXPECT_STREQ(GetTxnOutputType(TXNOUT_MULTISIG), "multisig");
    // A value outside the named types gives a null pointer, so a caller with an unchecked value
    // has to test for it before using the name as a string.
    EXPECT_EQ(GetTxnOutputType((txnouttype)5), nullptr);
}

TEST(ScriptStandardTests, IsStandardAndArgsExpected)
{
    const std::string p33 = "21" + Repeat("03", 33);
    const std::string h20 = Repeat("44", 20);
    struct Case {
        const char* pszName;
        std::string strScript;
        bool fStandard;
        // Number of pushes a scriptSig needs: a signature for pubkey, signature and key for
        // pubkeyhash, m + 1 for multisig because of the extra empty element. So 2-of-3 gives 3.
        // For scripthash the 1 is the redeem script alone, without what that script needs in turn.
        int nArgs;
    };
    const Case cases[] = {
        {"pubkey", p33 + "ac", true, 1},
        {"pubkeyhash", "76a914" + h20 + "88ac", true, 2},
        {"scripthash", "a914" + h20 + "87", true, 1},
        {"1-of-1", "51" + p33 + "51ae", true, 2},
        {"2-of-3", "52" + p33 + p33 + p33 + "53ae", true, 3},
        {"3-of-3", "53" + p33 + p33 + p33 + "53ae", true, 4},
        {"1-of-4", "51" + p33 + p33 + p33 + p33 + "54ae", false, 2},
        {"2-of-1", "52" + p33 + "51ae", false, 3},
        {"nonstandard", "61", false, -1},
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strScript);
        // 1-of-4 is solved by Solver and still not standard; with three keys, 2-of-3 and 3-of-3
        // pass.
        EXPECT_EQ(IsStandard(script), c.fStandard) << c.pszName;
        txnouttype type;
        std::vector<valtype> solutions;
        // The result is ignored on purpose, as type and solutions are set on failure too. That is
        // how 2-of-1, which Solver rejects, still gets the count 2 + 1 = 3.
        Solver(script, type, solutions);
        EXPECT_EQ(ScriptSigArgsExpected(type, solutions), c.nArgs) << c.pszName;
    }
    EXPECT_EQ(ScriptSigArgsExpected(TXNOUT_MULTISIG, std::vector<valtype>()), -1);
    // Three solutions, but each of them empty: m is read from the first one, which has no byte to
    // offer.
    EXPECT_EQ(ScriptSigArgsExpected(TXNOUT_MULTISIG, std::vector<valtype>(3)), -1);
}

TEST(ScriptStandardTests, ExtractDestinations)
{
    // The keys mix both forms, so the expected ids depend on hashing each key in the form in which
    // the script holds it.
    const CPubKey pub1 = FixedKey(1, true).GetPubKey();
    const CPubKey pub2 = FixedKey(2, false).GetPubKey();
    const CPubKey pub3 = FixedKey(3, true).GetPubKey();
    const CKeyID keyID(uint160(ParseHex(Repeat("55", 20))));
    const CScriptID scriptID(uint160(ParseHex(Repeat("66", 20))));
    CScript multisig;
    multisig.SetMultisig(2, {pub1, pub2, pub3});

    struct Case {
        const char* pszName;
        CScript script;
        // ExtractDestination succeeds for scripts with exactly one destination. Multisig fails
        // here and is served by ExtractDestinations, whose results are in the fields from fMulti
        // on.
        bool fSingle;
        CDestination single;
        bool fMulti;
        txnouttype type;
        std::vector<CDestination> multi;
        int nRequired;
    };
    const Case cases[] = {
        {"pubkey", PayToPubKey(pub2), true, pub2.GetID(), true, TXNOUT_PUBKEY, {pub2.GetID()}, 1},
        {"pubkeyhash", PayTo(keyID), true, keyID, true, TXNOUT_PUBKEYHASH, {keyID}, 1},
        {"scripthash", PayTo(scriptID), true, scriptID, true, TXNOUT_SCRIPTHASH, {scriptID}, 1},
        {"multisig", multisig, false, CNoDestination(), true, TXNOUT_MULTISIG,
         {pub1.GetID(), pub2.GetID(), pub3.GetID()}, 2},
        {"nonstandard", CScript() << OP_NOP, false, CNoDestination(), false, TXNOUT_NONSTANDARD, {}, -7},
    };
    for (const Case& c : cases) {
        // A failure leaves the destination as it was.
        const CDestination before = CScriptID(uint160(ParseHex(Repeat("77", 20))));
        CDestination dest = before;
        EXPECT_EQ(ExtractDestination(c.script, dest), c.fSingle) << c.pszName;
        EXPECT_TRUE(dest == (c.fSingle ? c.single : before)) << c.pszName;

        txnouttype type = TXNOUT_SCRIPTHASH;
        // Four junk entries and the count -7 show what a failure does: the nonstandard case
        // expects the list emptied, the type set, and the count still at -7.
        std::vector<CDestination> dests(4, keyID);
        int nRequired = -7;
        EXPECT_EQ(ExtractDestinations(c.script, type, dests, nRequired), c.fMulti) << c.pszName;
        EXPECT_EQ(type, c.type) << c.pszName;
        EXPECT_TRUE(dests == c.multi) << c.pszName;
        EXPECT_EQ(nRequired, c.nRequired) << c.pszName;
    }
}

TEST(ScriptStandardTests, SetDestinationAndMultisig)
{
    const std::string h20 = Repeat("88", 20);
    // Both ids hold the same 20 bytes, so the kind of the destination alone decides which template
    // is written.
    const CKeyID keyID(uint160(ParseHex(h20)));
    const CScriptID scriptID(uint160(ParseHex(h20)));

    // The old content shows that SetDestination replaces a script and does not append to it.
    CScript script = ScriptFromHex("6161");
    script.SetDestination(keyID);
    EXPECT_EQ(Hex(script), "76a914" + h20 + "88ac");
    script.SetDestination(scriptID);
    EXPECT_EQ(Hex(script), "a914" + h20 + "87");
    EXPECT_TRUE(script.IsPayToScriptHash());
    // No destination gives an empty script rather than keeping the last one.
    script.SetDestination(CNoDestination());
    EXPECT_TRUE(script.empty());

    // One secret in both forms, so that the script mixes a 33 byte push (0x21) with a 65 byte push
    // (0x41).
    const CPubKey pubC = FixedKey(1, true).GetPubKey();
    const CPubKey pubU = FixedKey(1, false).GetPubKey();
    script = ScriptFromHex("6161");
    script.SetMultisig(1, {pubC, pubU});
    // The two literals at the front are joined at compile time, which gives "5121" and makes the
    // first + work on a std::string.
    EXPECT_EQ(Hex(script), "51" "21" + HexStr(pubC.begin(), pubC.end()) + "41" + HexStr(pubU.begin(), pubU.end()) + "52ae");
    EXPECT_TRUE(IsStandard(script));
    script.SetMultisig(0, {});
    // A count of 0 is written as OP_0, byte 00, and not as the value below OP_1, which would be
    // 50.
    EXPECT_EQ(Hex(script), "0000ae");

    const std::vector<CPubKey> keys17(17, pubC);
    // OP_16 is the highest count that fits one opcode, so 17 keys hit an assertion. The pattern is
    // matched against the text of that assertion, so rewording the condition means changing this
    // line too. The call runs in a child process and does not end the test run.
    EXPECT_DEATH(script.SetMultisig(1, keys17), "n >= 0 && n <= 16");
}

TEST(ScriptStandardTests, IsMineWithBasicKeyStore)
{
    const CKey keyA = FixedKey(1, true);
    const CKey keyB = FixedKey(2, false);
    const CPubKey pubA = keyA.GetPubKey();
    const CPubKey pubB = keyB.GetPubKey();
    const CPubKey pubC = FixedKey(3, true).GetPubKey();
    // The same secret as B, in the other form: another key id.
    const CPubKey pubBCompressed = FixedKey(2, true).GetPubKey();

    CBasicKeyStore keystore;
    ASSERT_TRUE(keystore.AddKey(keyA));
    ASSERT_TRUE(keystore.AddKey(keyB));

    // Key A is held but this script is not added yet, while redeemOther is added although its key
    // C is not held. Each of the two thus lacks one half of what a script hash output needs to be
    // mine.
    const CScript redeemMine = PayTo(pubA.GetID());
    const CScript redeemOther = PayTo(pubC.GetID());
    keystore.AddCScript(redeemOther);
    const CScriptID idMine(Hash160(redeemMine));
    const CScriptID idOther(Hash160(redeemOther));

    // Key A alone could spend the 1-of-2 script, yet it does not count as mine: IsMine asks for
    // all keys of a multisig, so that no other party can spend the output as well.
    CScript multiAC, multiAB;
    multiAC.SetMultisig(1, {pubA, pubC});
    multiAB.SetMultisig(2, {pubA, pubB});

    struct Case {
        const char* pszName;
        CScript script;
        bool fMine;
    };
    // These cases have to run before redeemMine is added below, which turns the answer for idMine
    // into true.
    const Case casesBefore[] = {
        {"pubkey held", PayToPubKey(pubA), true},
        {"pubkey not held", PayToPubKey(pubC), false},
        {"pubkeyhash held", PayTo(pubA.GetID()), true},
        {"pubkeyhash uncompressed held", PayTo(pubB.GetID()), true},
        {"pubkeyhash other form", PayTo(pubBCompressed.GetID()), false},
        {"scripthash without the script", PayTo(idMine), false},
        {"scripthash of a script not mine", PayTo(idOther), false},
        {"multisig one key of two held", multiAC, false},
        {"multisig every key held", multiAB, true},
        {"nonstandard", CScript() << OP_NOP, false},
    };
    for (const Case& c : casesBefore)
        EXPECT_EQ(IsMine(keystore, c.script), c.fMine) << c.pszName;

    keystore.AddCScript(redeemMine);
    EXPECT_TRUE(IsMine(keystore, PayTo(idMine)));

    struct DestCase {
        const char* pszName;
        CDestination dest;
        bool fMine;
    };
    // For a bare destination it is enough that the store has the script. idOther is therefore mine
    // here, while the output script paying to it was not mine above, where the key counted too.
    const DestCase destCases[] = {
        {"key held", pubA.GetID(), true},
        {"key not held", pubC.GetID(), false},
        {"script held", idOther, true},
        {"script not held", CScriptID(Hash160(multiAC)), false},
        {"no destination", CNoDestination(), false},
    };
    for (const DestCase& c : destCases)
        EXPECT_EQ(IsMine(keystore, c.dest), c.fMine) << c.pszName;

    // The second entry is key B without its last byte, which hashes to an id the store does not
    // know, and C is not held. That leaves A and the whole B.
    const std::vector<valtype> keys = {pubA.Raw(), valtype(pubB.begin(), pubB.end() - 1), pubC.Raw(), pubB.Raw()};
    EXPECT_EQ(HaveKeys(keys, keystore), 2u);
    EXPECT_EQ(HaveKeys(std::vector<valtype>(), keystore), 0u);
}

namespace {

std::string Compressed(const CScript& script)
{
    // The compressor wraps a script by non-const reference, since the same wrapper also reads, so
    // a const script has to be copied first.
    CScript copy = script;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << CScriptCompressor(copy);
    // The announced size must agree with the bytes written, or a caller that adds up sizes in
    // advance would be off.
    EXPECT_EQ(CScriptCompressor(copy).GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER), ss.size());
    return HexStr(ss.begin(), ss.end());
}

// Reads a compressed script into one that already holds something, to
// show that nothing of the old content survives.
CScript Decompressed(CDataStream& ss)
{
    CScript script = ScriptFromHex("6a6a6a");
    // The temporary wrapper refers to script, so reading into it fills script itself. The stream
    // comes in by reference, which lets the caller check afterwards what is left in it.
    ss >> CScriptCompressor(script);
    return script;
}

CDataStream StreamOf(const std::string& strHex)
{
    return CDataStream(ParseHex(strHex), STREAM_DISK, CLIENT_VERSION_NUMBER);
}

// A key of each parity of y among the first few fixed secrets.
CPubKey UncompressedWithParity(int nParity)
{
    for (unsigned char n = 1; n < 64; n++) {
        const CPubKey pubkey = FixedKey(n, false).GetPubKey();
        // Byte 64 is the last of the 65 byte key and so the lowest byte of y, whose low bit is the
        // parity.
        if ((pubkey[64] & 1) == nParity)
            return pubkey;
    }
    // Reached if none of the secrets 1 to 63 fits; the test is marked as failed and goes on with
    // an empty key.
    ADD_FAILURE() << "no key with parity " << nParity;
    return CPubKey();
}

} // namespace

TEST(ScriptStandardTests, CompressorForms)
{
    const std::string h20 = Repeat("99", 20);
    const CPubKey pubC = FixedKey(5, true).GetPubKey();
    const CPubKey pubEven = UncompressedWithParity(0);
    const CPubKey pubOdd = UncompressedWithParity(1);
    // Byte 0 is the header, so x is the 32 bytes from 1 to 32.
    const std::string xC = HexStr(pubC.begin() + 1, pubC.begin() + 33);
    const std::string xEven = HexStr(pubEven.begin() + 1, pubEven.begin() + 33);
    const std::string xOdd = HexStr(pubOdd.begin() + 1, pubOdd.begin() + 33);
    // 130 hex digits: 2 of header, 64 of x, 64 of y. The substr(66) below therefore starts at y.
    const std::string strEven = HexStr(pubEven.begin(), pubEven.end());
    const std::string strOdd = HexStr(pubOdd.begin(), pubOdd.end());
    // No point of the curve has x = 0.
    const std::string strOffCurve = "04" + Repeat("00", 32) + strEven.substr(66);
    // 06 is the hybrid header that fits an even y, so the key is refused the short form for its
    // header alone.
    const std::string strHybrid = "06" + strEven.substr(2);

    struct Case {
        const char* pszName;
        std::string strScript;
        std::string strCompressed;
    };
    // The code in front tells the form: 00 and 01 for the two hashes, 02 and 03 as the header of a
    // compressed key, 04 and 05 for an uncompressed key with even or odd y. From 06 on the script
    // follows raw and the code is its length plus 6: 26 bytes give 0x20, 67 bytes 0x49, 35 bytes
    // 0x29 and 25 bytes 0x1f.
    const Case cases[] = {
        {"key hash", "76a914" + h20 + "88ac", "00" + h20},
        {"script hash", "a914" + h20 + "87", "01" + h20},
        {"compressed key", "21" + HexStr(pubC.begin(), pubC.end()) + "ac", HexStr(pubC.begin(), pubC.begin() + 1) + xC},
        // A compressed key is taken on its header alone.
        {"compressed key off the curve", "2102" + Repeat("ff", 32) + "ac", "02" + Repeat("ff", 32)},
        {"uncompressed key, even y", "41" + strEven + "ac", "04" + xEven},
        {"uncompressed key, odd y", "41" + strOdd + "ac", "05" + xOdd},
        {"empty", "", "06"},
        {"key hash by pushdata1", "76a94c14" + h20 + "88ac", "20" "76a94c14" + h20 + "88ac"},
        {"uncompressed key off the curve", "41" + strOffCurve + "ac", "49" "41" + strOffCurve + "ac"},
        {"hybrid key", "41" + strHybrid + "ac", "49" "41" + strHybrid + "ac"},
        {"35 bytes with header 04", "2104" + Repeat("ab", 32) + "ac", "29" "2104" + Repeat("ab", 32) + "ac"},
        {"key hash, wrong last byte", "76a914" + h20 + "88ad", "1f" "76a914" + h20 + "88ad"},
    };
    ASSERT_EQ(pubC.size(), 33u);
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strScript);
        EXPECT_EQ(Compressed(script), c.strCompressed) << c.pszName;

        CScript copy = script;
        std::vector<unsigned char> out;
        // Codes 0 to 5 are the special forms. For a raw script Compress returns false, and its
        // output is not looked at.
        const bool fSpecial = ParseHex(c.strCompressed)[0] < 6;
        EXPECT_EQ(CScriptCompressor(copy).Compress(out), fSpecial) << c.pszName;
        if (fSpecial) {
            EXPECT_EQ(HexStr(out), c.strCompressed) << c.pszName;
        }

        CDataStream ss = StreamOf(c.strCompressed);
        EXPECT_EQ(Hex(Decompressed(ss)), c.strScript) << c.pszName;
        // An empty stream shows that exactly the bytes of this script were consumed; one byte too
        // many or too few would shift whatever follows in a longer stream.
        EXPECT_TRUE(ss.empty()) << c.pszName;
    }
}

TEST(ScriptStandardTests, CompressorLongRawScripts)
{
    // Longer than the evaluation limit, still a valid output in a block.
    CScript script;
    // The cast keeps the low 8 bits, which gives a varied pattern in which a lost or shifted byte
    // shows up.
    for (int i = 0; i < 20000; i++)
        script.push_back((unsigned char)(i * 7));
    const std::string strCompressed = Compressed(script);
    // The code is 20000 + 6 = 20006 as a variable-length integer. The low seven bits are 38, or 26
    // in hex; the rest, 156, is reduced by one to 155, whose low seven bits give 9b with the
    // continuation bit; the remaining 1 is reduced to 0 and gives 80.
    EXPECT_EQ(strCompressed.substr(0, 6), "809b26");
    // Three bytes of code and the script itself, two hex digits per byte.
    EXPECT_EQ(strCompressed.size(), 2 * (3 + 20000u));
    CDataStream ss = StreamOf(strCompressed);
    EXPECT_TRUE(Decompressed(ss) == script);

    // The largest output a block can hold is read back whole.
    CDataStream ssMax(STREAM_DISK, CLIENT_VERSION_NUMBER);
    // The code is written by hand and the data put behind it, so the stream does not depend on the
    // writing side of the compressor.
    WriteVarInt<CDataStream, unsigned int>(ssMax, 1000000 + 6);
    const std::vector<char> vchMax(1000000, 0x61);
    ssMax.write(vchMax.data(), vchMax.size());
    EXPECT_EQ(Decompressed(ssMax).size(), 1000000u);
}

TEST(ScriptStandardTests, CompressorRefusesWhatNoOutputCanBe)
{
    struct Case {
        const char* pszName;
        // Wide enough for codes beyond 32 bits, which the wrapping case needs.
        uint64 nCode;
        // Bytes that really follow the code. The case one byte beyond a block supplies all of
        // them, so that the refusal must come from the limit; the truncated cases supply too few,
        // such as 31 for a key that needs 32.
        size_t nData;
    };
    const Case cases[] = {
        {"one byte beyond a block", 1000001 + 6, 1000001},
        {"all of 32 bits", 0xffffffffULL, 0},
        // Read as 32 bits this code would wrap to a 3-byte script.
        {"wraps 32 bits", (1ULL << 32) + 6 + 3, 3},
        {"truncated raw script", 6 + 10, 3},
        {"truncated key hash", 0, 5},
        {"truncated key", 4, 31},
    };
    for (const Case& c : cases) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        // Writing as 64 bits keeps the wrapping case intact. Cut to 32 bits its code would be 9, a
        // raw script of 9 - 6 = 3 bytes, and those 3 bytes are there to be read.
        WriteVarInt<CDataStream, uint64>(ss, c.nCode);
        const std::vector<char> vch(c.nData, 0x61);
        ss.write(vch.data(), vch.size());
        CScript script = ScriptFromHex("6a6a6a");
        EXPECT_THROW(ss >> CScriptCompressor(script), std::ios_base::failure) << c.pszName;
        // The old content is gone after the exception, so a caller that catches it does not go on
        // with a stale script.
        EXPECT_TRUE(script.empty()) << c.pszName;
    }
}

TEST(ScriptStandardTests, CompressorRefusesKeysThatDoNotDecompress)
{
    // x = 0 and x = 5 have no point on the curve; neither has x >= p.
    const std::string xs[] = {Repeat("00", 32), Repeat("00", 31) + "05", Repeat("ff", 32)};
    for (const std::string& x : xs) {
        // Both parities are tried, since an x without a point has no y of either kind.
        for (const char* pszCode : {"04", "05"}) {
            CDataStream ss = StreamOf(pszCode + x);
            CScript script = ScriptFromHex("6a6a6a");
            EXPECT_THROW(ss >> CScriptCompressor(script), std::ios_base::failure) << pszCode << x;
            EXPECT_TRUE(script.empty()) << pszCode << x;

            // The direct call reports false and leaves the script alone.
            CScript kept = ScriptFromHex("6a6a6a");
            // Unlike the stream operator, Decompress neither throws nor clears: its caller learns
            // of the failure from the return value alone.
            EXPECT_FALSE(CScriptCompressor(kept).Decompress(ParseHex(pszCode)[0], ParseHex(x))) << pszCode << x;
            EXPECT_EQ(Hex(kept), "6a6a6a");
        }
    }

    // The same codes with a point on the curve give its uncompressed key.
    const CPubKey pubkey = FixedKey(7, false).GetPubKey();
    CScript script;
    const std::vector<unsigned char> x(pubkey.begin() + 1, pubkey.begin() + 33);
    // The code carries the parity, 4 for even and 5 for odd, which picks one of the two y values
    // that belong to x.
    ASSERT_TRUE(CScriptCompressor(script).Decompress(4 + (pubkey[64] & 1), x));
    EXPECT_EQ(Hex(script), "41" + HexStr(pubkey.begin(), pubkey.end()) + "ac");

    // Codes without a special form, and payloads too short for theirs.
    CScript other = ScriptFromHex("6a");
    // 6 is the first raw code, so it has no special form even with a usable payload. In the next
    // call the code is fine, but 19 bytes are one short of a hash.
    EXPECT_FALSE(CScriptCompressor(other).Decompress(6, x));
    EXPECT_FALSE(CScriptCompressor(other).Decompress(0, std::vector<unsigned char>(19, 1)));
    EXPECT_EQ(Hex(other), "6a");
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(0), 20u);
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(1), 20u);
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(2), 32u);
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(5), 32u);
    // A size of 0 marks a code as raw; the special forms take 20 bytes for a hash and 32 for an x.
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(6), 0u);
}
