/*
 * Drives the script interpreter through EvalScript, VerifyScript and the helpers CastToBool,
 * CastToBigNum and popstack, and compares what they return with expected results. Scripts written
 * as text are turned into CScript bytes by ParseScript, both for the rows of a data file, which
 * LoadCases reads and Verify runs, and for short cases held in the tests. Signature tests cannot
 * use fixed text, since a signature depends on the transaction it signs; their fixture builds the
 * credit and the spend first, then lets a callback sign and fill in the scriptSig. Malformed table
 * text throws instead of being skipped, so a typing error cannot pass as a result.
 */
#include "script/script.h"

#include "crypto/bignum.h"
#include "primitives/transaction.h"
#include "support/util.h"
#include "test/common/script.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

//
// The notation of the case table (see the head of data/script_eval.txt)
//

const std::map<std::string, opcodetype>& OpcodesByName()
{
    // Built on the first call and shared by later ones; the map is const, so callers can hold
    // references into it.
    static const std::map<std::string, opcodetype> mapNames = [] {
        std::map<std::string, opcodetype> m;
        // The counter is an int because an unsigned char would wrap from 0xff to 0 and the loop
        // would not end.
        for (int op = 0; op <= 0xff; op++) {
            const std::string name = GetOpName((opcodetype)op);
            // Values without a name of their own must stay out, or the text OP_UNKNOWN would stand
            // for whichever value came last. Names without the OP_ prefix are skipped too, since
            // the substr(3) below would cut into them.
            if (name.compare(0, 3, "OP_") != 0 || name == "OP_UNKNOWN")
                continue;
            m[name] = (opcodetype)op;
            // Both spellings map to the same opcode, so DUP and OP_DUP are interchangeable in a
            // script.
            m[name.substr(3)] = (opcodetype)op;
        }
        // Entered by hand so that both spellings exist whatever GetOpName returns for this opcode.
        // The short form begins with a digit but is no number to IsNumber, because of its letters,
        // and so reaches the map.
        m["OP_1NEGATE"] = m["1NEGATE"] = OP_1NEGATE;
        return m;
    }();
    return mapNames;
}

std::string Trim(const std::string& s)
{
    // Only spaces and tabs count as blank. Once a first non-blank character is found, the search
    // for the last one must succeed too, so the subtraction below needs no check of its own.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool IsNumber(const std::string& s)
{
    // Reading s[0] is defined even for an empty string, where it yields a null character; the size
    // test then returns false. A lone "-" is refused the same way, with i at 1 and the size at 1.
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i >= s.size())
        return false;
    for (; i < s.size(); i++)
        if (!std::isdigit((unsigned char)s[i]))
            return false;
    return true;
}

void AppendToken(CScript& script, const std::string& tok)
{
    // The forms are tried in a fixed order: raw hex, quoted text, number, opcode name. Hex bytes
    // are appended as they are, with no push opcode, so a table row can spell out push prefixes
    // itself, even wrong ones.
    if (tok.size() > 2 && tok.compare(0, 2, "0x") == 0) {
        const valtype vch = ParseHex(tok.substr(2));
        // Two digits make one byte, so a result of another length means that some digits were not
        // converted. An odd count such as 0xabc is refused as well, since twice a byte count is
        // never 3.
        if (vch.size() * 2 != tok.size() - 2)
            throw std::runtime_error("bad hex: " + tok);
        script.insert(script.end(), vch.begin(), vch.end());
    } else if (tok.size() >= 2 && tok.front() == '\'' && tok.back() == '\'') {
        // The quotes are dropped and the characters become one data push; '' pushes an empty
        // element. Whitespace and ")" cannot occur inside the quotes, because ParseScript ends a
        // token at them.
        script << valtype(tok.begin() + 1, tok.end() - 1);
    } else if (IsNumber(tok)) {
        // Goes through CScript's integer operator, which picks the short opcodes where they exist:
        // 1 becomes 51 and -1 becomes 4f, while 17 becomes the push 01 11.
        script << (int64)std::stoll(tok);
    } else {
        const std::map<std::string, opcodetype>& m = OpcodesByName();
        const auto it = m.find(tok);
        if (it == m.end())
            throw std::runtime_error("unknown token: " + tok);
        script << it->second;
    }
}

// Splits off a trailing "*N" repeat count (1 when there is none).
std::string SplitRepeat(const std::string& tok, int& nRepeat)
{
    nRepeat = 1;
    // The last star counts, so NOP*3 gives NOP and 3. A star at the very end has no count after it
    // and stays part of the token. A count of 0 is accepted and makes the caller append nothing.
    const size_t nStar = tok.rfind('*');
    if (nStar == std::string::npos || nStar + 1 == tok.size())
        return tok;
    nRepeat = std::stoi(tok.substr(nStar + 1));
    return tok.substr(0, nStar);
}

// Recursive descent over one string. The position is shared by reference, so a nested call for a
// group moves the caller's position past everything it has read. The flag tells whether a ")" or
// the end of the text is the legal way to finish.
CScript ParseScript(const std::string& str, size_t& pos, bool fInGroup)
{
    CScript script;
    while (pos < str.size()) {
        if (std::isspace((unsigned char)str[pos])) {
            pos++;
            continue;
        }
        if (str[pos] == '(') {
            pos++;
            const CScript group = ParseScript(str, pos, true);
            // pos is just past ")"; a repeat count may follow
            size_t end = pos;
            while (end < str.size() && !std::isspace((unsigned char)str[end]))
                end++;
            int nRepeat = 1;
            // The slice starts one character back, at the ")" itself, giving for example ")*2".
            // Only the count is wanted, so the returned text is dropped; without a star the count
            // stays 1.
            SplitRepeat(str.substr(pos - 1, end - pos + 1), nRepeat);
            pos = end;
            for (int i = 0; i < nRepeat; i++)
                script.insert(script.end(), group.begin(), group.end());
            continue;
        }
        if (str[pos] == ')') {
            // At the top level no group is open, so a ")" is an error. Inside a group it is
            // consumed before returning, and the caller relies on that when it steps back by one
            // to look for the repeat count.
            if (!fInGroup)
                throw std::runtime_error("unbalanced ) in " + str);
            pos++;
            return script;
        }
        size_t end = pos;
        // A token also ends at ")", so the last word of a group needs no space before the bracket,
        // as in "(1 DROP)*2".
        while (end < str.size() && !std::isspace((unsigned char)str[end]) && str[end] != ')')
            end++;
        int nRepeat;
        const std::string tok = SplitRepeat(str.substr(pos, end - pos), nRepeat);
        pos = end;
        // The token is parsed again for each repeat, so 0x01*520 appends 520 single bytes and
        // NOP*3 three opcodes.
        for (int i = 0; i < nRepeat; i++)
            AppendToken(script, tok);
    }
    // The text ran out while a group was still open.
    if (fInGroup)
        throw std::runtime_error("unbalanced ( in " + str);
    return script;
}

CScript ParseScript(const std::string& str)
{
    size_t pos = 0;
    return ParseScript(str, pos, false);
}

unsigned int ParseFlags(const std::string& str)
{
    // NONE adds no bit and merely makes the absence of flags visible. An empty string gives no
    // names at all and so also returns EVAL_NONE, while an unknown name throws.
    unsigned int flags = EVAL_NONE;
    std::stringstream ss(str);
    std::string name;
    while (std::getline(ss, name, ',')) {
        name = Trim(name);
        if (name == "P2SH")
            flags |= EVAL_P2SH;
        else if (name == "CANONICAL")
            flags |= EVAL_CANONICAL;
        else if (name != "NONE")
            throw std::runtime_error("unknown flag: " + name);
    }
    return flags;
}

// One row of the table, already parsed. The line number and the raw text are kept only to identify
// the row in a failure message.
struct EvalCase {
    int nLine;
    bool fExpect;
    CScript scriptSig;
    CScript scriptPubKey;
    unsigned int flags;
    std::string strText;
};

std::vector<EvalCase> LoadCases(const std::string& strPath)
{
    std::ifstream file(strPath);
    if (!file)
        throw std::runtime_error("cannot open " + strPath);
    std::vector<EvalCase> cases;
    std::string line;
    int nLine = 0;
    while (std::getline(file, line)) {
        nLine++;
        // The emptiness test must come first, because the second test looks at the first character
        // of the trimmed line.
        if (Trim(line).empty() || Trim(line)[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        // The columns are result, scriptSig, scriptPubKey and flags; further ones are not read and
        // can hold remarks. The line is split before scripts are parsed, so a "|" cannot appear in
        // quoted data. A row ending right after its third "|" yields three fields and is refused,
        // so the flags column has to be written out.
        while (std::getline(ss, field, '|'))
            fields.push_back(Trim(field));
        if (fields.size() < 4)
            throw std::runtime_error(strprintf("line %d: too few fields", nLine));
        // Checked explicitly because the comparison with OK below would otherwise turn a misspelt
        // result into an expected failure.
        if (fields[0] != "OK" && fields[0] != "FAIL")
            throw std::runtime_error(strprintf("line %d: bad result", nLine));
        cases.push_back(EvalCase{nLine, fields[0] == "OK", ParseScript(fields[1]), ParseScript(fields[2]),
                                 ParseFlags(fields[3]), line});
    }
    return cases;
}

// scriptPubKey spent by input 0 of a fresh spending transaction.
bool Verify(const CScript& scriptSig, const CScript& scriptPubKey, unsigned int flags, int nSigHashType = 0)
{
    // The credit has to exist before the spend, which is built from it. The same scriptSig goes
    // into the spend and directly to VerifyScript.
    const CTransaction txCredit = BuildCreditingTransaction(scriptPubKey);
    const CTransaction txSpend = BuildSpendingTransaction(scriptSig, txCredit);
    return VerifyScript(scriptSig, scriptPubKey, txSpend, 0, flags, nSigHashType);
}

} // namespace

// The first line covers each token form: 1, -1, 0 and 17 give 51, 4f, 00 and 01 11, both spellings
// of DUP give 76, raw hex stays ab 01, and the quoted text becomes the push 02 61 62.
TEST(ScriptInterpreterTests, NotationOfTheCaseTable)
{
    // The table is only as good as its reader.
    EXPECT_EQ(HexStr(ParseScript("1 -1 0 17 DUP OP_DUP 0xab01 'ab'")), "514f0001117676ab01026162");
    // Repeats on a word, on a group and on raw hex: 61 three times, then 51 75 twice, then 00
    // twice.
    EXPECT_EQ(HexStr(ParseScript("NOP*3 (1 DROP)*2 0x00*2")), "6161615175517500" "00");
    // Each round is 3 bytes of push prefix (4d with the length 0x0208, which is 520), 520 data
    // bytes and one DROP, 524 in all. Nineteen rounds make 9956; the prefix 2b and its 43 bytes
    // bring the total to 10000.
    EXPECT_EQ(ParseScript("(0x4d0802 0x01*520 DROP)*19 0x2b 0x01*43").size(), 10000u);
}

TEST(ScriptInterpreterTests, CaseTable)
{
    const std::vector<EvalCase> cases = LoadCases(std::string(QM_TEST_DATA_DIR) + "/script_eval.txt");
    // Guards against a truncated or emptied table, with which the loop below would pass while
    // checking little or nothing.
    ASSERT_GT(cases.size(), 200u);
    for (const EvalCase& c : cases) {
        EXPECT_EQ(Verify(c.scriptSig, c.scriptPubKey, c.flags), c.fExpect)
            << "line " << c.nLine << ": " << c.strText;
    }
}

TEST(ScriptInterpreterTests, EvalScriptLeavesItsStack)
{
    // An empty transaction is enough, because none of these scripts checks a signature.
    const CTransaction tx;
    struct Case {
        const char* pszScript;
        bool fResult;
        std::vector<std::string> vStackHex; // bottom first
    };
    // In the second case 2147483647 plus 1 is 0x80000000, whose top bit would read as a sign in
    // four bytes, so a fifth byte 00 follows. 2ROT needs six elements and finds three. In the last
    // case IF consumes the upper 0 and skips its branch, which leaves the lower 0, an empty
    // element.
    const Case cases[] = {
        {"1 NEGATE", true, {"81"}},
        {"0x04ffffff7f 1ADD", true, {"0000008000"}},
        {"7 8 9 2ROT", false, {"07", "08", "09"}}, // a failure leaves the stack as it was
        {"1 2 RETURN 3", false, {"01", "02"}},
        {"1 2 3 SWAP 1 PICK", true, {"01", "03", "02", "03"}},
        {"0 0 IF 1 ENDIF", true, {""}},
    };
    for (const Case& c : cases) {
        std::vector<valtype> stack;
        EXPECT_EQ(EvalScript(stack, ParseScript(c.pszScript), tx, 0, EVAL_NONE, 0), c.fResult) << c.pszScript;
        std::vector<std::string> vHex;
        for (const valtype& vch : stack)
            vHex.push_back(HexStr(vch));
        EXPECT_EQ(vHex, c.vStackHex) << c.pszScript;
    }

    // EvalScript works on the caller's stack.
    std::vector<valtype> stack{valtype{0x05}};
    // The 1ADD has no operand in its own script; it must find the 05 that was on the stack before
    // the call.
    EXPECT_TRUE(EvalScript(stack, ParseScript("1ADD"), tx, 0, EVAL_NONE, 0));
    EXPECT_EQ(stack, std::vector<valtype>{valtype{0x06}});
}

// Operands stop at 2147483647 in either sign, the largest magnitude that fits in four bytes, since
// longer operands are refused. Results may be longer: the sum of the two largest needs five bytes.
// Expected values are computed in int64, where none of these sums or differences can overflow.
TEST(ScriptInterpreterTests, NumberResultsAreTheBigNumberForm)
{
    // Results are encoded as CBigNum encodes them, at every byte boundary and
    // for both signs.
    const int64 values[] = {0, 1, -1, 2, 16, 17, 127, 128, -128, 129, 255, 256, -255, 32767, 32768, -32768,
                            8388607, 8388608, -8388608, 2147483647, -2147483647, 1000000, -1000000};
    const CTransaction tx;
    const struct {
        opcodetype op;
        int64 (*f)(int64, int64);
    } binary[] = {
        {OP_ADD, [](int64 a, int64 b) { return a + b; }},
        {OP_SUB, [](int64 a, int64 b) { return a - b; }},
        {OP_MIN, [](int64 a, int64 b) { return a < b ? a : b; }},
        {OP_MAX, [](int64 a, int64 b) { return a > b ? a : b; }},
    };
    for (const int64 a : values) {
        for (const int64 b : values) {
            for (const auto& op : binary) {
                std::vector<valtype> stack;
                // The operands are pushed in their byte form, so the interpreter decodes exactly
                // what CBigNum encoded. The first lies below the second, which matters for OP_SUB:
                // the result is a - b.
                const CScript script = CScript() << CBigNum(a).getvch() << CBigNum(b).getvch() << op.op;
                // A fatal assertion, because the lines that follow read the stack and make no
                // sense after a failed script.
                ASSERT_TRUE(EvalScript(stack, script, tx, 0, EVAL_NONE, 0)) << a << " " << GetOpName(op.op) << " " << b;
                ASSERT_EQ(stack.size(), 1u);
                EXPECT_EQ(stack[0], CBigNum(op.f(a, b)).getvch()) << a << " " << GetOpName(op.op) << " " << b;
            }
        }
        // Rebuilt for each a, and kept outside the loop over b since these opcodes take a single
        // operand.
        const struct {
            opcodetype op;
            int64 n;
        } unary[] = {{OP_1ADD, a + 1}, {OP_1SUB, a - 1}, {OP_NEGATE, -a}, {OP_ABS, a < 0 ? -a : a}};
        for (const auto& op : unary) {
            std::vector<valtype> stack;
            const CScript script = CScript() << CBigNum(a).getvch() << op.op;
            ASSERT_TRUE(EvalScript(stack, script, tx, 0, EVAL_NONE, 0)) << GetOpName(op.op) << " " << a;
            EXPECT_EQ(stack.at(0), CBigNum(op.n).getvch()) << GetOpName(op.op) << " " << a;
        }
    }
}

TEST(ScriptInterpreterTests, TruthNumbersAndPops)
{
    // An element is false if its bytes are all zero, except that the last may also be 80, the sign
    // bit of a negative zero. Thus 000080 is false, but 8000 is true, because there the 80 is not
    // the last byte and counts as value.
    const struct {
        const char* pszHex;
        bool fTrue;
    } truth[] = {{"", false}, {"00", false}, {"80", false}, {"000080", false}, {"0000", false},
                 {"8000", true}, {"01", true}, {"0001", true}, {"81", true}};
    for (const auto& c : truth)
        EXPECT_EQ(CastToBool(ParseHex(c.pszHex)), c.fTrue) << c.pszHex;

    // Bytes are little-endian with the sign in the top bit of the last one, so ffffff7f is the
    // largest four-byte number.
    EXPECT_EQ(CastToBigNum(ParseHex("ffffff7f")), CBigNum(2147483647));
    EXPECT_EQ(CastToBigNum(ParseHex("0080")), CBigNum(-0)); // non-minimal forms are read
    EXPECT_EQ(CastToBigNum(ParseHex("0100")), CBigNum(1));
    try {
        // The value is zero, so it is the length alone that gets refused. ADD_FAILURE is reached
        // only if nothing was thrown.
        CastToBigNum(ParseHex("0000000000"));
        ADD_FAILURE() << "a 5-byte operand was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CastToBigNum() : overflow");
    }

    // One element, itself empty: the first popstack removes it and the second has nothing left to
    // remove.
    std::vector<valtype> stack(1);
    popstack(stack);
    EXPECT_TRUE(stack.empty());
    try {
        popstack(stack);
        ADD_FAILURE() << "popped an empty stack";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "popstack() : stack empty");
    }
}

//
// Signature checks inside scripts
//

class ScriptInterpreterSigTest : public SigCacheStateTest
{
protected:
    // Fixed keys keep the runs repeatable. The third is made with a false second argument and
    // serves as the uncompressed key in the cases below.
    CKey key1 = FixedKey(1);
    CKey key2 = FixedKey(2);
    CKey key3 = FixedKey(3, false);

    // The credit and spend pair of scriptPubKey; the spend's scriptSig is
    // built by makeSig from it, once it exists.
    template <typename MakeSig>
    bool Spend(const CScript& scriptPubKey, MakeSig makeSig, unsigned int flags, int nSigHashType = 0)
    {
        const CTransaction txCredit = BuildCreditingTransaction(scriptPubKey);
        // The spend starts with an empty scriptSig, because the signature needs the rest of the
        // transaction first. Filling it in afterwards does not spoil the signature, as the digest
        // does not cover the signing input's own scriptSig.
        CTransaction txSpend = BuildSpendingTransaction(CScript(), txCredit);
        txSpend.vin[0].scriptSig = makeSig(txSpend);
        return VerifyScript(txSpend.vin[0].scriptSig, scriptPubKey, txSpend, 0, flags, nSigHashType);
    }

    static CScript P2PKH(const CKey& key)
    {
        CScript script;
        script.SetDestination(key.GetPubKey().GetID());
        return script;
    }
};

TEST_F(ScriptInterpreterSigTest, PayToKeyHashAndToKey)
{
    const unsigned int ALL_FLAGS = EVAL_P2SH | EVAL_CANONICAL;
    const CScript p2pkh1 = P2PKH(key1);
    const CScript p2pkh3 = P2PKH(key3);
    const CScript p2pk1 = CScript() << key1.GetPubKey() << OP_CHECKSIG;
    const valtype vchPub1 = key1.GetPubKey().Raw();

    struct Case {
        const char* pszName;
        CScript scriptPubKey;
        // Each case has its own lambda type, and std::function lets them share one array. They
        // capture the local scripts by reference and so must be called within this test, as the
        // loop at its end does.
        std::function<CScript(const CTransaction&)> makeSig;
        unsigned int flags;
        bool fExpect;
    };
    const Case cases[] = {
        {"key hash, compressed key", p2pkh1,
         [&](const CTransaction& tx) { return CScript() << SignInput(key1, p2pkh1, tx, 0, HASHTYPE_ALL) << vchPub1; },
         ALL_FLAGS, true},
        {"key hash, uncompressed key", p2pkh3,
         [&](const CTransaction& tx) {
             return CScript() << SignInput(key3, p2pkh3, tx, 0, HASHTYPE_ALL) << key3.GetPubKey().Raw();
         },
         ALL_FLAGS, true},
        {"key hash, key of another hash", p2pkh1,
         [&](const CTransaction& tx) {
             // The signature matches the key that is supplied, so the failure comes from the key's
             // hash, which is not the one in the output.
             return CScript() << SignInput(key2, p2pkh1, tx, 0, HASHTYPE_ALL) << key2.GetPubKey().Raw();
         },
         ALL_FLAGS, false},
        {"key hash, signature by another key", p2pkh1,
         [&](const CTransaction& tx) { return CScript() << SignInput(key2, p2pkh1, tx, 0, HASHTYPE_ALL) << vchPub1; },
         ALL_FLAGS, false},
        {"key, hash type NONE", p2pk1,
         [&](const CTransaction& tx) { return CScript() << SignInput(key1, p2pk1, tx, 0, HASHTYPE_NONE); },
         ALL_FLAGS, true},
        {"key, signature over another digest", p2pk1,
         [&](const CTransaction& tx) {
             // signed as ALL, labelled NONE
             valtype vchSig = SignInput(key1, p2pk1, tx, 0, HASHTYPE_ALL);
             // The last byte of a signature element is its hash type. Relabelling it makes the
             // check compute the NONE digest, while the signature was made over the ALL digest.
             vchSig.back() = HASHTYPE_NONE;
             return CScript() << vchSig;
         },
         EVAL_NONE, false},
        {"key, damaged signature", p2pk1,
         [&](const CTransaction& tx) {
             valtype vchSig = SignInput(key1, p2pk1, tx, 0, HASHTYPE_ALL);
             // The last byte is the hash type, so this flips a bit close to the end of the
             // signature proper and leaves the lengths at its front intact. Without EVAL_CANONICAL
             // the refusal must come from the signature check itself.
             vchSig[vchSig.size() - 3] ^= 0x01;
             return CScript() << vchSig;
         },
         EVAL_NONE, false},
        {"key, empty signature", p2pk1, [&](const CTransaction&) { return CScript() << valtype(); }, EVAL_NONE,
         false},
        {"key, scriptSig signed over the wrong script", p2pk1,
         [&](const CTransaction& tx) { return CScript() << SignInput(key1, p2pkh1, tx, 0, HASHTYPE_ALL); },
         EVAL_NONE, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Spend(c.scriptPubKey, c.makeSig, c.flags), c.fExpect) << c.pszName;
}

TEST_F(ScriptInterpreterSigTest, CanonicalRuleMakesTheCheckFalseNotTheScript)
{
    // A valid signature by a key in hybrid encoding, and a valid signature
    // with the hash type 0x80: both verify, neither is canonical.
    const valtype vchHybrid = HybridPubKey(key1);
    // A hybrid key carries both coordinates like an uncompressed one, but its prefix is 06 or 07
    // according to the parity of y.
    ASSERT_TRUE(vchHybrid[0] == 0x06 || vchHybrid[0] == 0x07);
    const CScript hybridCheck = CScript() << vchHybrid << OP_CHECKSIG;
    // OP_NOT turns a false check into a true script. A pass here shows that CHECKSIG pushed false
    // and execution went on, whereas an aborted script would fail with or without OP_NOT.
    const CScript hybridCheckNot = CScript() << vchHybrid << OP_CHECKSIG << OP_NOT;
    const CScript hybridVerify = CScript() << vchHybrid << OP_CHECKSIGVERIFY << OP_1;
    const CScript p2pk1 = CScript() << key1.GetPubKey() << OP_CHECKSIG;
    const CScript p2pk1Not = CScript() << key1.GetPubKey() << OP_CHECKSIG << OP_NOT;
    const CScript hybridMultisig = CScript() << OP_1 << vchHybrid << OP_1 << OP_CHECKMULTISIG;
    const CScript multisig1 = CScript() << OP_1 << key1.GetPubKey() << OP_1 << OP_CHECKMULTISIG;

    struct Case {
        const char* pszName;
        // Must remain a reference: the loop below recognises the multisig scripts by their
        // address, and a copy in the struct would never match.
        const CScript& scriptPubKey;
        int nHashType;
        unsigned int flags;
        bool fExpect;
    };
    const Case cases[] = {
        {"hybrid key", hybridCheck, HASHTYPE_ALL, EVAL_NONE, true},
        {"hybrid key, canonical", hybridCheck, HASHTYPE_ALL, EVAL_CANONICAL, false},
        {"hybrid key, canonical, the script goes on", hybridCheckNot, HASHTYPE_ALL, EVAL_CANONICAL, true},
        {"hybrid key, verify form, canonical", hybridVerify, HASHTYPE_ALL, EVAL_CANONICAL, false},
        {"hybrid key, verify form", hybridVerify, HASHTYPE_ALL, EVAL_NONE, true},
        {"hash type 0x80", p2pk1, HASHTYPE_ANYONECANPAY, EVAL_NONE, true},
        {"hash type 0x80, canonical", p2pk1, HASHTYPE_ANYONECANPAY, EVAL_CANONICAL, false},
        {"hash type 0x80, canonical, the script goes on", p2pk1Not, HASHTYPE_ANYONECANPAY, EVAL_CANONICAL, true},
        {"hash type 0x83, canonical", p2pk1, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY, EVAL_CANONICAL, true},
        {"multisig, hybrid key", hybridMultisig, HASHTYPE_ALL, EVAL_NONE, true},
        {"multisig, hybrid key, canonical", hybridMultisig, HASHTYPE_ALL, EVAL_CANONICAL, false},
        {"multisig, hash type 0x80", multisig1, HASHTYPE_ANYONECANPAY, EVAL_NONE, true},
        {"multisig, hash type 0x80, canonical", multisig1, HASHTYPE_ANYONECANPAY, EVAL_CANONICAL, false},
    };
    for (const Case& c : cases) {
        const bool fMultisig = &c.scriptPubKey == &hybridMultisig || &c.scriptPubKey == &multisig1;
        const bool fResult = Spend(
            c.scriptPubKey,
            [&](const CTransaction& tx) {
                CScript scriptSig;
                // CHECKMULTISIG takes one more element than its signatures and keys, so a
                // placeholder has to lie beneath the signature.
                if (fMultisig)
                    scriptSig << OP_0;
                return scriptSig << SignInput(key1, c.scriptPubKey, tx, 0, c.nHashType);
            },
            c.flags);
        EXPECT_EQ(fResult, c.fExpect) << c.pszName;
    }
}

TEST_F(ScriptInterpreterSigTest, RequiredHashType)
{
    const CScript p2pk1 = CScript() << key1.GetPubKey() << OP_CHECKSIG;
    auto sign = [&](int nHashType) {
        // The hash type is captured by value because it is a parameter of the outer lambda and is
        // gone once that returns. The script outlives both lambdas and can be captured by
        // reference.
        return [&, nHashType](const CTransaction& tx) {
            return CScript() << SignInput(key1, p2pk1, tx, 0, nHashType);
        };
    };
    // A required type of 0 accepts whatever type the signature carries. A nonzero one must equal
    // the whole byte: 0x81 does not satisfy a required 1, although the two differ only in the 0x80
    // bit.
    EXPECT_TRUE(Spend(p2pk1, sign(0x81), EVAL_NONE, 0));
    EXPECT_TRUE(Spend(p2pk1, sign(0x81), EVAL_NONE, 0x81));
    EXPECT_FALSE(Spend(p2pk1, sign(0x81), EVAL_NONE, 1));
    EXPECT_TRUE(Spend(p2pk1, sign(1), EVAL_NONE, 1));
    EXPECT_FALSE(Spend(p2pk1, sign(1), EVAL_NONE, 2));
}

TEST_F(ScriptInterpreterSigTest, SignedPartStartsAfterTheLastExecutedSeparator)
{
    const CScript onlyCheck = CScript() << OP_CHECKSIG;
    // <key> CODESEPARATOR CHECKSIG: the signature covers CHECKSIG alone
    const CScript sep = CScript() << key1.GetPubKey() << OP_CODESEPARATOR << OP_CHECKSIG;
    // 1 IF CODESEPARATOR ENDIF 0 IF CODESEPARATOR ENDIF <key> CHECKSIG
    const CScript branches = CScript() << OP_1 << OP_IF << OP_CODESEPARATOR << OP_ENDIF << OP_0 << OP_IF
                                       << OP_CODESEPARATOR << OP_ENDIF << key1.GetPubKey() << OP_CHECKSIG;
    // OP_1, OP_IF and the first separator take one byte each, so this begins at the first ENDIF.
    // The later separator lies in a branch that is not taken and therefore does not move the start
    // of the signed part.
    const CScript afterFirst(branches.begin() + 3, branches.end());

    struct Case {
        const char* pszName;
        const CScript& scriptPubKey;
        const CScript& scriptCode;
        bool fExpect;
    };
    const Case cases[] = {
        {"after the separator", sep, onlyCheck, true},
        {"the whole script", sep, sep, false},
        {"after the executed separator", branches, afterFirst, true},
        {"the whole script, separators removed", branches, branches, false},
    };
    for (const Case& c : cases) {
        const bool fResult = Spend(
            c.scriptPubKey,
            [&](const CTransaction& tx) { return CScript() << SignInput(key1, c.scriptCode, tx, 0, HASHTYPE_ALL); },
            EVAL_CANONICAL);
        EXPECT_EQ(fResult, c.fExpect) << c.pszName;
    }
}

TEST_F(ScriptInterpreterSigTest, SignatureIsRemovedFromTheSignedScript)
{
    // <sig> DROP <key> CHECKSIG, spent by <sig>: the push of the signature
    // is deleted from the script that the signature covers, so the signature
    // can sit in the very script it signs.
    const CScript tail = CScript() << OP_DROP << key1.GetPubKey() << OP_CHECKSIG;
    const CScript placeholder = CScript() << OP_0 << OP_DROP << key1.GetPubKey() << OP_CHECKSIG;
    const CTransaction txCredit = BuildCreditingTransaction(placeholder);
    CTransaction txSpend = BuildSpendingTransaction(CScript(), txCredit);
    // Signed over the tail alone, which is what remains once the push of the signature has been
    // deleted from the script.
    const valtype vchSig = SignInput(key1, tail, txSpend, 0, HASHTYPE_ALL);
    CScript scriptPubKey = CScript() << vchSig;
    scriptPubKey.insert(scriptPubKey.end(), tail.begin(), tail.end());
    txSpend.vin[0].scriptSig = CScript() << vchSig;
    EXPECT_TRUE(VerifyScript(txSpend.vin[0].scriptSig, scriptPubKey, txSpend, 0, EVAL_CANONICAL, 0));

    // A signature over the script with its own push left in does not verify.
    CTransaction txSpend2 = txSpend;
    // Here the signed script begins with OP_0. During the check the signature's push is deleted
    // and the tail is hashed, so the digests differ by that one leading byte.
    const valtype vchSig2 = SignInput(key1, placeholder, txSpend2, 0, HASHTYPE_ALL);
    CScript scriptPubKey2 = CScript() << vchSig2;
    scriptPubKey2.insert(scriptPubKey2.end(), tail.begin(), tail.end());
    txSpend2.vin[0].scriptSig = CScript() << vchSig2;
    EXPECT_FALSE(VerifyScript(txSpend2.vin[0].scriptSig, scriptPubKey2, txSpend2, 0, EVAL_CANONICAL, 0));
}

TEST_F(ScriptInterpreterSigTest, MultisigOrderCountsAndPayToScriptHash)
{
    const valtype pub1 = key1.GetPubKey().Raw(), pub2 = key2.GetPubKey().Raw(), pub3 = key3.GetPubKey().Raw();
    const CScript ms2of3 = CScript() << OP_2 << pub1 << pub2 << pub3 << OP_3 << OP_CHECKMULTISIG;
    const CScript ms1of2 = CScript() << OP_1 << pub1 << pub2 << OP_2 << OP_CHECKMULTISIG;
    const CScript ms2of2verify = CScript() << OP_2 << pub1 << pub2 << OP_2 << OP_CHECKMULTISIGVERIFY << OP_1;
    CScript p2sh;
    // The output commits to the hash of the serialized multisig script; the same bytes are pushed
    // by the spender as vchRedeem, and they must match exactly.
    p2sh.SetDestination(CScriptID(Hash160(ms2of3.begin(), ms2of3.end())));
    const valtype vchRedeem(ms2of3.begin(), ms2of3.end());

    const unsigned int F = EVAL_P2SH | EVAL_CANONICAL;
    struct Case {
        const char* pszName;
        const CScript& scriptPubKey;
        // The script the signatures are made over. For a script hash output it is the inner
        // multisig script, not the output script, as the last case shows.
        const CScript& scriptCode;
        std::vector<const CKey*> vSigners; // in order of the signatures
        valtype vchDummy;
        bool fRedeem;
        unsigned int flags;
        bool fExpect;
    };
    // Signatures have to follow the order of the keys, and a key that has been matched is not used
    // again, which is why reversed or doubled signers fail. Without EVAL_P2SH only the hash of the
    // pushed script is compared and the multisig never runs, so the wrong order passes there.
    const Case cases[] = {
        {"2 of 3, keys 1 and 2", ms2of3, ms2of3, {&key1, &key2}, {}, false, F, true},
        {"2 of 3, keys 1 and 3", ms2of3, ms2of3, {&key1, &key3}, {}, false, F, true},
        {"2 of 3, keys 2 and 3", ms2of3, ms2of3, {&key2, &key3}, {}, false, F, true},
        {"2 of 3, out of key order", ms2of3, ms2of3, {&key2, &key1}, {}, false, F, false},
        {"2 of 3, the same key twice", ms2of3, ms2of3, {&key1, &key1}, {}, false, F, false},
        {"2 of 3, one signature", ms2of3, ms2of3, {&key1}, {}, false, F, false},
        {"2 of 3, any extra element", ms2of3, ms2of3, {&key1, &key2}, {0xde, 0xad}, false, F, true},
        {"1 of 2, second key", ms1of2, ms1of2, {&key2}, {}, false, F, true},
        {"1 of 2, a stranger", ms1of2, ms1of2, {&key3}, {}, false, F, false},
        {"2 of 2, verify form", ms2of2verify, ms2of2verify, {&key1, &key2}, {}, false, F, true},
        {"2 of 2, verify form, one missing", ms2of2verify, ms2of2verify, {&key1}, {}, false, F, false},
        {"script hash, 2 of 3", p2sh, ms2of3, {&key1, &key3}, {}, true, F, true},
        {"script hash, out of order", p2sh, ms2of3, {&key3, &key1}, {}, true, F, false},
        {"script hash, out of order, without the flag", p2sh, ms2of3, {&key3, &key1}, {}, true, EVAL_NONE, true},
        {"script hash, signed over the output script", p2sh, p2sh, {&key1, &key3}, {}, true, F, false},
    };
    for (const Case& c : cases) {
        const bool fResult = Spend(
            c.scriptPubKey,
            [&](const CTransaction& tx) {
                // The extra element goes in first and so lies deepest, below the signatures; the
                // case with dead shows that its content is not examined.
                CScript scriptSig = CScript() << c.vchDummy;
                for (const CKey* pkey : c.vSigners)
                    scriptSig << SignInput(*pkey, c.scriptCode, tx, 0, HASHTYPE_ALL);
                // The serialized script has to be the last push, since the hash check of the
                // output takes the top element.
                if (c.fRedeem)
                    scriptSig << vchRedeem;
                return scriptSig;
            },
            c.flags);
        EXPECT_EQ(fResult, c.fExpect) << c.pszName;
    }
}
