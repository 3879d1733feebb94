/*
 * Pins down scripts at the byte level: how values are appended, how GetOp reads them back, and
 * what the methods that print, count, classify and delete make of the bytes. Most tests walk a
 * table of hex scripts, turned into scripts by ScriptFromHex, and stream the row into the failure
 * message so that it can be found. Appending is checked against fixed bytes and, for data pushes,
 * by parsing the result again. FindAndDelete is also compared with a plain reference routine on
 * generated scripts.
 */
#include "script/script.h"

#include "crypto/bignum.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Uses the range constructor, which copies the bytes as they are, so the tables can hold truncated
// and otherwise malformed scripts. The vector constructor would wrap the bytes in one push. An
// empty string gives an empty range and so an empty script.
CScript ScriptFromHex(const std::string& strHex)
{
    const std::vector<unsigned char> vch = ParseHex(strHex);
    return CScript(vch.data(), vch.data() + vch.size());
}

std::string Hex(const CScript& script)
{
    return HexStr(script.begin(), script.end());
}

// With two hex digits passed in, n counts script bytes: "11" repeated 20 times is 40 characters,
// or a 20-byte hash.
std::string Repeat(const std::string& strHexByte, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += strHexByte;
    return s;
}

} // namespace

TEST(ScriptTests, DataPushUsesShortestPrefixAtEveryLengthBoundary)
{
    struct Case {
        size_t nLen;
        std::string strPrefix;
    };
    // The lengths sit on both sides of each change of form. Up to 75 the length is itself the
    // opcode, 4b for 75. From 76 to 255 it is 4c and one length byte, up to 65535 it is 4d and two
    // bytes, and beyond that 4e and four. Length bytes run from the lowest up, so 256 is written
    // 00 01.
    const Case cases[] = {
        {0, "00"},          {1, "01"},       {75, "4b"},       {76, "4c4c"},
        {255, "4cff"},      {256, "4d0001"}, {65535, "4dffff"}, {65536, "4e00000100"},
    };
    for (const Case& c : cases) {
        // The filler 0xab is above 16, so even the one-byte push has no single-opcode form and
        // passes the canonical check below.
        const std::vector<unsigned char> data(c.nLen, 0xab);
        CScript script;
        script << data;
        const std::vector<unsigned char> prefix = ParseHex(c.strPrefix);
        ASSERT_EQ(script.size(), prefix.size() + c.nLen) << c.nLen;
        EXPECT_EQ(HexStr(script.begin(), script.begin() + prefix.size()), c.strPrefix) << c.nLen;
        EXPECT_TRUE(script.HasCanonicalPushes()) << c.nLen;

        // The push parses back to the same data and ends the script.
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        std::vector<unsigned char> vch;
        ASSERT_TRUE(script.GetOp(pc, opcode, vch)) << c.nLen;
        // For a direct push the opcode read back is the length, otherwise it is the PUSHDATA byte.
        // The first prefix byte is right in both cases.
        EXPECT_EQ(opcode, (opcodetype)prefix[0]) << c.nLen;
        EXPECT_EQ(vch, data) << c.nLen;
        EXPECT_TRUE(pc == script.end()) << c.nLen;
    }
}

TEST(ScriptTests, IntegerPushes)
{
    struct Case {
        int64 n;
        std::string strHex;
    };
    // Zero is an empty push, and -1 and 1 to 16 are single opcodes. Other values are pushed as
    // their magnitude, lowest byte first, with the sign in the top bit of the last byte. Where the
    // magnitude already uses that bit a byte is added: 127 is 7f, but 128 is 80 00 and -128 is 80
    // 80. LLONG_MIN has the magnitude 2^63, which no int64 can hold; its eight bytes end in 80, so
    // a ninth carries the sign.
    const Case cases[] = {
        {-1, "4f"},
        {0, "00"},
        {1, "51"},
        {16, "60"},
        {17, "0111"},
        {-2, "0182"},
        {127, "017f"},
        {128, "028000"},
        {-128, "028080"},
        {255, "02ff00"},
        {0x7fffffff, "04ffffff7f"},
        {-0x7fffffff, "04ffffffff"},
        {0x80000000LL, "050000008000"},
        {LLONG_MIN, "09" "0000000000000080" "80"},
    };
    for (const Case& c : cases) {
        CScript script;
        script << c.n;
        EXPECT_EQ(Hex(script), c.strHex) << c.n;
    }
    for (int n = 1; n <= 16; n++) {
        CScript script;
        script << (int64)n;
        ASSERT_EQ(script.size(), 1u);
        EXPECT_EQ(script[0], 0x50 + n);
        EXPECT_EQ(script[0], CScript::EncodeOP_N(n));
        EXPECT_EQ(CScript::DecodeOP_N((opcodetype)script[0]), n);
    }
    // Zero lies outside the 0x50 + n run: OP_0 is the byte 00, while 0x50 is OP_RESERVED. Both
    // directions therefore need a case of their own for it.
    EXPECT_EQ(CScript::EncodeOP_N(0), OP_0);
    EXPECT_EQ(CScript::DecodeOP_N(OP_0), 0);
}

TEST(ScriptTests, BigNumPushesAreDataEvenForSmallValues)
{
    // Unlike an integer, a number pushes its script-number bytes: -1 and 1
    // do not become OP_1NEGATE and OP_1.
    struct Case {
        CBigNum bn;
        std::string strHex;
    };
    // 2^64 takes nine bytes, eight zeros and 01, and needs no tenth because the top bit of 01 is
    // free for the sign. The push of 16, 0110, is a form that HasCanonicalPushes refuses.
    const Case cases[] = {
        {CBigNum(0), "00"},
        {CBigNum(1), "0101"},
        {CBigNum(-1), "0181"},
        {CBigNum(16), "0110"},
        {CBigNum(1) << 64, "09" "0000000000000000" "01"},
    };
    for (const Case& c : cases) {
        CScript script;
        script << c.bn;
        EXPECT_EQ(Hex(script), c.strHex) << c.bn.ToString();
    }
}

TEST(ScriptTests, ConstructionAndOtherAppends)
{
    // A script from a vector is one push of it, not the bytes themselves.
    EXPECT_EQ(Hex(CScript(std::vector<unsigned char>{0x01, 0x02})), "020102");
    const std::vector<unsigned char> v24(24, 0x11);
    const CScript s24(v24);
    // Twenty-four bytes still fit a direct push, so the script is the length byte and the data, 25
    // bytes in all.
    ASSERT_EQ(s24.size(), 25u);
    EXPECT_EQ(s24[0], 24);
    // From a range the bytes are copied as they are.
    const std::vector<unsigned char> raw = ParseHex("76a9");
    EXPECT_EQ(Hex(CScript(raw.data(), raw.data() + raw.size())), "76a9");

    // Public keys are direct pushes of their bytes in use.
    std::vector<unsigned char> vchCompressed(33, 0x5a);
    vchCompressed[0] = 0x03;
    std::vector<unsigned char> vchFull(65, 0x5a);
    vchFull[0] = 0x04;
    CScript script;
    script << CPubKey(vchCompressed) << CPubKey(vchFull) << CPubKey();
    EXPECT_EQ(Hex(script), "21" + HexStr(vchCompressed) + "41" + HexStr(vchFull) + "00");

    CScript ops;
    ops << OP_DUP << OP_INVALIDOPCODE;
    EXPECT_EQ(Hex(ops), "76ff");
    try {
        // One past the largest value a byte can hold. It must throw before anything is written;
        // the comparison after the catch shows that the script kept its two bytes.
        ops << (opcodetype)0x100;
        FAIL() << "an opcode above 0xff was appended";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CScript::operator<<() : invalid opcode");
    }
    EXPECT_EQ(Hex(ops), "76ff");
}

TEST(ScriptTests, SerializesAsByteVector)
{
    const CScript script = ScriptFromHex("76a988ac");
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << script;
    // The leading 04 is the byte count in compact form, followed by the script bytes without
    // further wrapping.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "0476a988ac");
    // Holds another script beforehand, so the comparison shows that reading replaces the old
    // content.
    CScript back = ScriptFromHex("51");
    ss >> back;
    EXPECT_EQ(back, script);
}

TEST(ScriptTests, GetOpFailsOnTruncatedPushes)
{
    struct Case {
        std::string strHex;
        bool fParses;
        // Size of the data vector after the call, which is zero for a failed parse as well as for
        // an operation without data.
        size_t nData;
    };
    // The failing rows cut each form first inside its length bytes and then inside its data: 4d01
    // lacks the second length byte, while 4d0100 announces one byte and has none. A 4b needs 75
    // bytes, so 74 fail and 75 parse. An empty script fails too, which is how a loop over GetOp
    // ends.
    const Case cases[] = {
        {"", false, 0},
        {"4c", false, 0},
        {"4d01", false, 0},
        {"4e010000", false, 0},
        {"0201", false, 0},
        {"4c0201", false, 0},
        {"4d0100", false, 0},
        // A 4-byte length near 2^32 is no negative length.
        {"4effffffff00", false, 0},
        {"4b" + Repeat("00", 74), false, 0},
        {"00", true, 0},
        {"4c00", true, 0},
        {"4c0107", true, 1},
        {"4d010007", true, 1},
        {"4e0100000007", true, 1},
        {"4b" + Repeat("00", 75), true, 75},
        {"ff", true, 0},
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        CScript::const_iterator pc = script.begin();
        opcodetype opcode = OP_NOP;
        // Three stale bytes, so that the size checks below prove GetOp empties the vector on
        // success and on failure alike.
        std::vector<unsigned char> vch(3, 0xee);
        const bool fParsed = script.GetOp(pc, opcode, vch);
        EXPECT_EQ(fParsed, c.fParses) << c.strHex;
        EXPECT_EQ(vch.size(), c.nData) << c.strHex;
        if (fParsed) {
            EXPECT_TRUE(pc == script.end()) << c.strHex;
            EXPECT_EQ(opcode, (opcodetype)script[0]) << c.strHex;
        } else {
            // The row ff parses successfully with this same opcode value, so a caller has to test
            // the return value and cannot recognise a failure by the opcode alone.
            EXPECT_EQ(opcode, OP_INVALIDOPCODE) << c.strHex;
            // Where the iterator stops after a failure is left open, but it must not run past the
            // end, since callers go on to compare it or to copy from it.
            EXPECT_TRUE(pc <= script.end()) << c.strHex;
        }

        // The forms without data and with a mutable iterator agree.
        CScript copy = script;
        CScript::iterator pcMutable = copy.begin();
        opcodetype opcode2;
        EXPECT_EQ(copy.GetOp(pcMutable, opcode2), c.fParses) << c.strHex;
        EXPECT_EQ(opcode2, opcode) << c.strHex;
    }
}

TEST(ScriptTests, OpNames)
{
    struct Case {
        int nOpcode;
        const char* pszName;
    };
    // The rows sit at the edges of the named ranges: 4b is a plain push length without a name and
    // 4c has one, b9 is the last named operation before a gap, and names start again at fd.
    const Case cases[] = {
        {0x00, "0"},
        {0x01, "OP_UNKNOWN"},
        {0x4b, "OP_UNKNOWN"},
        {0x4c, "OP_PUSHDATA1"},
        {0x4e, "OP_PUSHDATA4"},
        {0x4f, "-1"},
        {0x50, "OP_RESERVED"},
        {0x51, "1"},
        {0x60, "16"},
        {0x61, "OP_NOP"},
        {0x7e, "OP_CAT"},
        {0x89, "OP_RESERVED1"},
        {0xa5, "OP_WITHIN"},
        {0xaf, "OP_CHECKMULTISIGVERIFY"},
        {0xb0, "OP_NOP1"},
        {0xb9, "OP_NOP10"},
        {0xba, "OP_UNKNOWN"},
        {0xf9, "OP_UNKNOWN"},
        {0xfa, "OP_UNKNOWN"},
        {0xfb, "OP_UNKNOWN"},
        {0xfc, "OP_UNKNOWN"},
        {0xfd, "OP_PUBKEYHASH"},
        {0xfe, "OP_PUBKEY"},
        {0xff, "OP_INVALIDOPCODE"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetOpName((opcodetype)c.nOpcode), c.pszName) << std::hex << c.nOpcode;

    // Every defined opcode from OP_PUSHDATA1 to OP_NOP10 has a name of its
    // own, and the names of the small numbers are their values.
    std::set<std::string> setNames;
    for (int n = OP_PUSHDATA1; n <= OP_NOP10; n++) {
        const std::string strName = GetOpName((opcodetype)n);
        EXPECT_NE(strName, "OP_UNKNOWN") << std::hex << n;
        // The insertion reports false when the name is already in the set, which would mean that
        // two opcodes share it.
        EXPECT_TRUE(setNames.insert(strName).second) << "duplicate name " << strName;
        // The numbers are named by value, 0x51 as 1 and 0x60 as 16. OP_1NEGATE is left out of both
        // checks because its name is -1, as the table above shows.
        if (n >= OP_1 && n <= OP_16) {
            EXPECT_EQ(strName, std::to_string(n - 0x50));
        } else if (n != OP_1NEGATE) {
            EXPECT_EQ(strName.compare(0, 3, "OP_"), 0) << strName;
        }
    }
}

TEST(ScriptTests, ToStringForms)
{
    const std::string strHash = Repeat("11", 20);
    struct Case {
        std::string strHex;
        std::string strText;
    };
    // A parse failure prints [error] in place of the rest and keeps the operations before it. In
    // 0180 only the sign bit is set, a negative zero that shows as 0. In 04ffffffff the sign bit
    // is taken off first, which leaves 7fffffff and prints -2147483647. From five bytes on the
    // data is shown as hex.
    const Case cases[] = {
        {"", ""},
        {"7600", "OP_DUP 0"},
        {"0201", "[error]"},
        {"760201", "OP_DUP [error]"},
        {"76ac4c", "OP_DUP OP_CHECKSIG [error]"},
        {"4f5160", "-1 1 16"},
        // Pushes of up to 4 bytes show as numbers, non-minimal forms too.
        {"0181", "-1"},
        {"0100", "0"},
        {"0180", "0"},
        {"4c00", "0"},
        {"020001", "256"},
        {"04ffffff7f", "2147483647"},
        {"04ffffffff", "-2147483647"},
        {"050102030405", "0102030405"},
        {"a914" + strHash + "87", "OP_HASH160 " + strHash + " OP_EQUAL"},
        {"baff", "OP_UNKNOWN OP_INVALIDOPCODE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptFromHex(c.strHex).ToString(), c.strText) << c.strHex;
}

TEST(ScriptTests, SigOpCounts)
{
    const std::string strKey = "21" + Repeat("02", 33);
    struct Case {
        std::string strHex;
        unsigned int nLegacy;
        // The count when a multisig operation takes its number of keys from the operation just
        // before it. The legacy count charges 20 for each multisig instead.
        unsigned int nAccurate;
    };
    // In 5152ae53ae the accurate count is 2 + 3 = 5 and the legacy count is 20 + 20 = 40. The row
    // 0102ae pushes the number 2 as data and not as OP_2, so even the accurate count falls back to
    // 20. In ac0201ac the first ac counts, then the push wants two bytes and finds one, which ends
    // the count at 1.
    const Case cases[] = {
        {"", 0, 0},
        {"ac", 1, 1},
        {"adac", 2, 2},
        {"ae", 20, 20},
        {"af", 20, 20},
        {"52" + strKey + strKey + "52ae", 20, 2},
        {"60af", 20, 16},
        // Only OP_1 .. OP_16 give the count.
        {"00ae", 20, 20},
        {"4fae", 20, 20},
        {"0102ae", 20, 20},
        // Push data is not counted; counting stops where parsing fails.
        {"01ac", 0, 0},
        {"ac0201ac", 1, 1},
        {"5152ae53ae", 40, 5},
    };
    for (const Case& c : cases) {
        const CScript script = ScriptFromHex(c.strHex);
        EXPECT_EQ(script.GetSigOpCount(false), c.nLegacy) << c.strHex;
        EXPECT_EQ(script.GetSigOpCount(true), c.nAccurate) << c.strHex;
    }
}

TEST(ScriptTests, PayToScriptHashSigOpCount)
{
    std::vector<unsigned char> vchKey(33, 0x02);
    CScript redeem;
    // Two signatures out of three keys. The OP_3 in front of the multisig is what makes the
    // accurate count 3.
    redeem << OP_2 << vchKey << vchKey << vchKey << OP_3 << OP_CHECKMULTISIG;
    const std::vector<unsigned char> vchRedeem(redeem.begin(), redeem.end());
    CScript p2sh;
    // The hash is not that of the redeem script. Counting takes the last push of the scriptSig as
    // the redeem script and does not compare hashes.
    p2sh << OP_HASH160 << std::vector<unsigned char>(20, 0x77) << OP_EQUAL;
    ASSERT_TRUE(p2sh.IsPayToScriptHash());
    const std::vector<unsigned char> vchSig(72, 0x30);

    struct Case {
        const char* pszName;
        CScript scriptSig;
        unsigned int nCount;
    };
    CScript truncated = CScript() << vchRedeem;
    // A push of five bytes with nothing behind it. The valid redeem script push before it must
    // then no longer count.
    truncated.push_back(0x05);
    // With the redeem script not last, the 72 bytes of vchSig are counted in its place: the first
    // 0x30 pushes 48 of the 71 bytes that follow, the next finds only 22 of its 48, and no
    // signature operation was seen. OP_1 carries no data, so it leaves an empty script to count.
    const Case cases[] = {
        {"redeem script last", CScript() << OP_0 << vchSig << vchRedeem, 3},
        {"redeem script not last", CScript() << vchRedeem << vchSig, 0},
        {"non-push operation", CScript() << OP_DUP << vchRedeem, 0},
        {"last operation OP_1", CScript() << vchRedeem << OP_1, 0},
        {"parse failure", truncated, 0},
        {"empty", CScript(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p2sh.GetSigOpCount(c.scriptSig), c.nCount) << c.pszName;

    // Another script counts itself accurately, whatever the scriptSig.
    EXPECT_EQ(redeem.GetSigOpCount(CScript() << vchRedeem), 3u);
    // One byte more breaks the exact form, so the script counts its own OP_CHECKSIG and the redeem
    // script is ignored.
    CScript notP2sh = p2sh;
    notP2sh << OP_CHECKSIG;
    EXPECT_EQ(notP2sh.GetSigOpCount(CScript() << vchRedeem), 1u);
}

TEST(ScriptTests, IsPayToScriptHashOnlyForTheExactForm)
{
    const std::string strHash = Repeat("33", 20);
    struct Case {
        std::string strHex;
        bool fP2SH;
    };
    // The form is 23 fixed-place bytes: a9, 14, the hash and 87. The comparison is on bytes and
    // not on operations, so 4c14 is refused although it pushes the same 20 bytes. In the a915 row
    // the length is still 23, but the push would swallow the final 87.
    const Case cases[] = {
        {"a914" + strHash + "87", true},
        {"a914" + strHash + "8700", false},
        {"a914" + strHash + "88", false},
        {"a94c14" + strHash + "87", false},
        {"a915" + strHash + "87", false},
        {"aa14" + strHash + "87", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptFromHex(c.strHex).IsPayToScriptHash(), c.fP2SH) << c.strHex;
}

TEST(ScriptTests, IsPushOnly)
{
    struct Case {
        std::string strHex;
        bool fPushOnly;
    };
    // Every opcode up to OP_16 (60) counts as a push, OP_RESERVED (50) included, and 61 is the
    // first that does not. The pushes need not be minimal, as 4c0100 shows, but they must parse.
    const Case cases[] = {
        {"", true},
        {"00", true},
        {"4f5060", true},
        {"4c0100" "51" "020102", true},
        {"61", false},
        {"5176", false},
        {"0201", false},
        {"4c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptFromHex(c.strHex).IsPushOnly(), c.fPushOnly) << c.strHex;
}

TEST(ScriptTests, HasCanonicalPushes)
{
    struct Case {
        std::string strHex;
        bool fCanonical;
    };
    // A push is refused when a shorter form exists: 0110 could be OP_16, 75 bytes behind 4c could
    // be a direct push, 255 bytes behind 4d could use 4c, and 65535 behind 4e could use 4d. The
    // value 17 in 0111 has no opcode of its own, so it stands.
    const Case cases[] = {
        {"", true},
        {"0105", false},
        {"0100", false},
        {"0110", false},
        {"0111", true},
        // -1 in one byte is not flagged.
        {"0181", true},
        {"4c0107", false},
        {"4c4b" + Repeat("07", 75), false},
        {"4c4c" + Repeat("07", 76), true},
        {"4dff00" + Repeat("07", 255), false},
        {"4d0001" + Repeat("07", 256), true},
        {"4effff0000" + Repeat("07", 65535), false},
        {"4e00000100" + Repeat("07", 65536), true},
        // Operations above OP_16 are skipped, parse failures are not.
        {"ac0105", false},
        {"ac76", true},
        {"0201", false},
    };
    // Some rows hold up to 65536 bytes of data, so the message shows just the first 16 hex digits.
    for (const Case& c : cases)
        EXPECT_EQ(ScriptFromHex(c.strHex).HasCanonicalPushes(), c.fCanonical) << c.strHex.substr(0, 16);
}

TEST(ScriptTests, FindAndDelete)
{
    struct Case {
        std::string strScript;
        std::string strDelete;
        std::string strResult;
        int nFound;
    };
    // Deleting 03 from 0302ff030302ff03 removes the first byte. What is left starts with 02, now
    // read as a push of ff03, and the next 03 stands at an operation again and goes too, giving
    // 02ff0302ff03. In ababab the pattern abab matches once, and the single ab left over is too
    // short to match.
    const Case cases[] = {
        {"abab76", "ab", "76", 2},
        // Inside push data nothing matches.
        {"01ab76", "ab", "01ab76", 0},
        {"", "ab", "", 0},
        {"76", "", "76", 0},
        {"0302ff030302ff03", "0302ff03", "", 2},
        {"0302ff030302ff03", "ff", "0302ff030302ff03", 0},
        // After a removal the comparison repeats at the same place, and the
        // operations are read from what is left.
        {"0302ff030302ff03", "03", "02ff0302ff03", 2},
        {"ababab", "abab", "ab", 1},
        {"01ab01ab", "01ab", "", 2},
        // What follows an operation that does not parse is kept.
        {"ab760201", "76", "ab0201", 1},
        {"ab76764c", "76", "ab4c", 2},
    };
    for (const Case& c : cases) {
        CScript script = ScriptFromHex(c.strScript);
        EXPECT_EQ(script.FindAndDelete(ScriptFromHex(c.strDelete)), c.nFound) << c.strScript << " - " << c.strDelete;
        EXPECT_EQ(Hex(script), c.strResult) << c.strScript << " - " << c.strDelete;
    }
}

namespace {

// The removal as the rule states it, erasing in place.
int FindAndDeleteByErasing(CScript& script, const CScript& b)
{
    int nFound = 0;
    // An empty pattern would match everywhere without moving pc, and the inner loop would not end.
    if (b.empty())
        return nFound;
    CScript::iterator pc = script.begin();
    opcodetype opcode;
    // Matching comes before parsing, so a match at the very start is found. GetOp then steps over
    // one whole operation, which keeps pc off the inside of push data, and its failure ends the
    // search with the rest kept.
    do {
        // The length is tested first, because std::equal would otherwise read past the end of the
        // script.
        while ((size_t)(script.end() - pc) >= b.size() && std::equal(b.begin(), b.end(), pc)) {
            // Erasing invalidates pc, so it has to be taken again from the return value, which
            // points at the byte after the removed ones.
            pc = script.erase(pc, pc + b.size());
            ++nFound;
        }
    } while (script.GetOp(pc, opcode));
    return nFound;
}

} // namespace

TEST(ScriptTests, FindAndDeleteAgreesWithErasingInPlace)
{
    // Few distinct bytes, so that matches, pushes over them and truncated
    // pushes are all common.
    const unsigned char alphabet[] = {0x00, 0x01, 0x02, 0x4c, 0x76, 0xab};
    // The fixed seed makes every run draw the same scripts, so a failure can be repeated. The raw
    // output is reduced with % because the standard fixes the generator but not the results of its
    // distributions.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 5000; i++) {
        CScript script, b;
        const size_t nLen = rng() % 14;
        for (size_t j = 0; j < nLen; j++)
            script.push_back(alphabet[rng() % sizeof(alphabet)]);
        // One to three bytes, never none; the empty pattern has its row in the table above.
        const size_t nSub = 1 + rng() % 3;
        for (size_t j = 0; j < nSub; j++)
            b.push_back(alphabet[rng() % sizeof(alphabet)]);

        CScript expected = script;
        const int nExpected = FindAndDeleteByErasing(expected, b);
        CScript actual = script;
        ASSERT_EQ(actual.FindAndDelete(b), nExpected) << Hex(script) << " - " << Hex(b);
        ASSERT_EQ(Hex(actual), Hex(expected)) << Hex(script) << " - " << Hex(b);
    }
}
