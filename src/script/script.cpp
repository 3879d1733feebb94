/*
 * Examines scripts without running them: it names opcodes, counts signature operations, checks the
 * form of pushes, cuts out byte patterns and prints a script as text. The script methods here walk
 * the bytes with GetOp, which moves the read position past one operation at a time and fails on a
 * truncated push. They differ in what such a failure means: the counters and the printer stop
 * there, the push checks answer false, and the deletion keeps the unparsed rest.
 */
#include "script/script.h"

#include "support/util.h"

const char* GetOpName(opcodetype opcode)
{
    switch (opcode) {
    // push value
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";

    // control
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";

    // stack ops
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";

    // splice ops
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";

    // bit logic
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";

    // numeric
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";

    // crypto
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";

    // expansion
    case OP_NOP1: return "OP_NOP1";
    case OP_NOP2: return "OP_NOP2";
    case OP_NOP3: return "OP_NOP3";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";

    // template matching params; the two list forms have no name of their own
    case OP_PUBKEYHASH: return "OP_PUBKEYHASH";
    case OP_PUBKEY: return "OP_PUBKEY";

    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    // Direct pushes, 0x01 to 0x4b, also end here, since their opcode is just a length; ToString
    // prints their data instead of asking for a name.
    default: return "OP_UNKNOWN";
    }
}

// The count is static: checks in branches that would not run are included, and on a parse failure
// the operations counted so far still stand.
unsigned int CScript::GetSigOpCount(bool fAccurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    // This value lies outside OP_1 .. OP_16, so a multisignature check that opens the script is
    // charged the full 20.
    opcodetype lastOpcode = OP_INVALIDOPCODE;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // With OP_3 (0x53) just ahead of the check, the accurate count adds 0x53 - 0x50 = 3.
            // The range test also keeps DecodeOP_N from asserting on other opcodes; OP_0 or a key
            // count pushed as data costs 20.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16)
                n += DecodeOP_N(lastOpcode);
            else
                n += 20;
        }
        lastOpcode = opcode;
    }
    return n;
}

unsigned int CScript::GetSigOpCount(const CScript& scriptSig) const
{
    if (!IsPayToScriptHash())
        return GetSigOpCount(true);

    // The redeem script is the last push of the scriptSig; a scriptSig that
    // is not push-only cannot spend this output and counts nothing.
    const_iterator pc = scriptSig.begin();
    // GetOp clears and refills this for each operation, so after the loop it holds the last push
    // only. An empty scriptSig, or one ending in OP_1, leaves it empty and the count is 0.
    std::vector<unsigned char> data;
    while (pc < scriptSig.end()) {
        opcodetype opcode;
        if (!scriptSig.GetOp(pc, opcode, data))
            return 0;
        if (opcode > OP_16)
            return 0;
    }
    // The iterator pair takes the bytes as script. Passing the vector itself would wrap them in a
    // single push, and no signature check would be counted.
    const CScript subscript(data.begin(), data.end());
    return subscript.GetSigOpCount(true);
}

bool CScript::IsPushOnly() const
{
    const_iterator pc = begin();
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            return false;
        // The bound compares opcode values, so OP_1NEGATE and OP_RESERVED, which lie below OP_16,
        // pass as well. An empty script is push-only.
        if (opcode > OP_16)
            return false;
    }
    return true;
}

bool CScript::HasCanonicalPushes() const
{
    const_iterator pc = begin();
    std::vector<unsigned char> data;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode, data))
            return false;
        if (opcode > OP_16)
            continue;
        // A lone byte of 0 to 16 is refused as a direct push: the bytes 01 05 fail because OP_5
        // puts the same number on the stack in one byte.
        if (opcode < OP_PUSHDATA1 && opcode > OP_0 && data.size() == 1 && data[0] <= 16)
            return false;
        // Each length form must carry more than the next smaller one can: at least 76 bytes here,
        // 256 for OP_PUSHDATA2 and 65536 for OP_PUSHDATA4.
        if (opcode == OP_PUSHDATA1 && data.size() < OP_PUSHDATA1)
            return false;
        if (opcode == OP_PUSHDATA2 && data.size() <= 0xff)
            return false;
        if (opcode == OP_PUSHDATA4 && data.size() <= 0xffff)
            return false;
    }
    return true;
}

// Returns the number of matches removed. For the script 51 52 51 and b = 51, the first byte is
// skipped, 52 moves to the front, the last byte is skipped, and the result is 52 with a count of
// 2. In 02 51 51 nothing matches, because both 51 bytes are data of one push.
int CScript::FindAndDelete(const CScript& b)
{
    int nFound = 0;
    // An empty pattern would match at every position without advancing nRead, and the inner loop
    // would never end.
    if (b.empty())
        return nFound;

    // One pass that moves the kept bytes down over the removed ones; the
    // bytes ahead of the read position are those the script would have after
    // erasing in place, so matches and operation boundaries are the same.
    const size_t nSub = b.size();
    unsigned char* const p = data();
    const size_t nTotal = size();
    size_t nRead = 0;
    size_t nWrite = 0;
    while (true) {
        // Adjacent matches are skipped in a row before anything is parsed, so the next operation
        // is read from the first byte that stays.
        while (nTotal - nRead >= nSub && std::memcmp(p + nRead, b.data(), nSub) == 0) {
            nRead += nSub;
            nFound++;
        }
        const_iterator pc = cbegin() + nRead;
        opcodetype opcode;
        const bool fParsed = GetOp(pc, opcode);
        // A failed parse may still have moved pc past an opcode and its length bytes. Those bytes
        // are kept too, so they are copied below before the loop ends.
        const size_t nNext = pc - cbegin();
        // Until the first match nWrite equals nRead and the bytes are already in place. Later the
        // two ranges can overlap, which memmove allows and memcpy does not.
        if (nFound && nNext > nRead)
            std::memmove(p + nWrite, p + nRead, nNext - nRead);
        nWrite += nNext - nRead;
        nRead = nNext;
        if (!fParsed)
            break;
    }
    if (nFound == 0)
        return 0;
    // Whatever follows an operation that does not parse stays.
    if (nTotal > nRead)
        std::memmove(p + nWrite, p + nRead, nTotal - nRead);
    nWrite += nTotal - nRead;
    // Shrinking waits until the end because the loop's bounds and parsing rely on the full
    // original size.
    resize(nWrite);
    return nFound;
}

// Up to 4 bytes, the limit for a number operand, print as a decimal number and longer data as hex.
// The text is for reading only: OP_5 and a pushed byte 05 both print as 5.
static std::string ValueString(const std::vector<unsigned char>& vch)
{
    if (vch.size() <= 4)
        return strprintf("%d", CBigNum(vch).getint());
    return HexStr(vch);
}

std::string CScript::ToString() const
{
    std::string str;
    opcodetype opcode;
    std::vector<unsigned char> vch;
    const_iterator pc = begin();
    while (pc < end()) {
        if (!str.empty())
            str += " ";
        // The operations before the broken one stay in the text, and the marker ends it because no
        // later boundary can be trusted.
        if (!GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        // These opcodes carry data, or for OP_0 an empty element, so the value is printed; from
        // OP_1NEGATE up the name is used. A key-hash output reads OP_DUP OP_HASH160, 40 hex
        // digits, OP_EQUALVERIFY OP_CHECKSIG.
        if (opcode >= OP_0 && opcode <= OP_PUSHDATA4)
            str += ValueString(vch);
        else
            str += GetOpName(opcode);
    }
    return str;
}
