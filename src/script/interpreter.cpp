// The script stack machine and the verification of one input against the
// output it spends. Consensus code: every limit, the order of the checks and
// every odd behaviour below decide which chains are valid.

// The low-level digest calls are deprecated in OpenSSL 3.0 but, unlike the
// one-shot forms, need no algorithm fetch per call.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "script/script.h"

#include "crypto/hash.h"
#include "primitives/transaction.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <utility>

typedef std::vector<unsigned char> valtype;

namespace {

const unsigned int MAX_SCRIPT_SIZE = 10000;
const int MAX_OPS_PER_SCRIPT = 201;
const size_t MAX_STACK_ELEMENTS = 1000;
const int MAX_MULTISIG_KEYS = 20;

// An empty element is false and a single 01 is true, the same bytes PushNum gives for 0 and 1.
const valtype vchFalse;
const valtype vchTrue(1, 1);

// Script numbers are read from at most 4 bytes, so every operand and every
// result of one operation fits a 64-bit integer; the encoding is the one of
// CBigNum::getvch, byte for byte, without a big-number allocation per
// operation.
int64 NumFromElement(const valtype& vch)
{
    // Results may be longer than operands: 2147483647 plus 1 is pushed as 00 00 00 80 00, and
    // using those five bytes as a number ends here. The throw makes EvalScript return false.
    if (vch.size() > 4)
        throw std::runtime_error("CastToBigNum() : overflow");
    if (vch.empty())
        return 0;
    int64 n = 0;
    for (size_t i = 0; i < vch.size(); i++)
        n |= (int64)vch[i] << (8 * i);
    // The top bit of the last byte is the sign and the rest the magnitude, low byte first: 81 is
    // -1, and ff ff ff ff is -2147483647. Padded forms are accepted, so 01 00 is 1 and 80 is 0.
    const int64 nSignBit = (int64)0x80 << (8 * (vch.size() - 1));
    if (n & nSignBit)
        return -(n & ~nSignBit);
    return n;
}

void PushNum(std::vector<valtype>& stack, int64 n)
{
    // The new element starts empty and zero leaves it so, which is why no zero with a sign bit
    // comes from here.
    stack.emplace_back();
    if (n == 0)
        return;
    valtype& vch = stack.back();
    vch.reserve(9);
    const bool fNegative = n < 0;
    uint64 nAbs = fNegative ? (uint64)0 - (uint64)n : (uint64)n;
    while (nAbs) {
        vch.push_back((unsigned char)(nAbs & 0xff));
        nAbs >>= 8;
    }
    // A magnitude that already uses the top bit needs one more byte for the sign: 128 is 80 00,
    // -128 is 80 80 and -1 just 81.
    if (vch.back() & 0x80)
        vch.push_back(fNegative ? 0x80 : 0x00);
    else if (fNegative)
        vch.back() |= 0x80;
}

inline void PushBool(std::vector<valtype>& stack, bool f)
{
    stack.push_back(f ? vchTrue : vchFalse);
}

// EvalScript asks this before it looks at the branch state, so one of these opcodes fails the
// script even in a branch not taken.
inline bool IsDisabled(opcodetype opcode)
{
    switch (opcode) {
    case OP_CAT:
    case OP_SUBSTR:
    case OP_LEFT:
    case OP_RIGHT:
    case OP_INVERT:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_2MUL:
    case OP_2DIV:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_LSHIFT:
    case OP_RSHIFT:
        return true;
    default:
        return false;
    }
}

// Bytes in front of the data of a push opcode (00 .. 4e).
inline size_t PushHeaderSize(opcodetype opcode)
{
    // Below OP_PUSHDATA1 the opcode is itself the data length; the three PUSHDATA forms add one,
    // two or four length bytes.
    if (opcode < OP_PUSHDATA1)
        return 1;
    if (opcode == OP_PUSHDATA1)
        return 2;
    if (opcode == OP_PUSHDATA2)
        return 3;
    return 5;
}

// The script from pbegin to its end, less every push of each signature.
CScript SignedPart(const CScript& script, CScript::const_iterator pbegin, const valtype* pvchSigs, int nSigs)
{
    // A signature cannot cover itself, so its push is taken out before the script is hashed.
    // pvchSigs points at the signature nearest the top of the stack, and the others lie below it,
    // hence the index -i.
    CScript scriptSigned(pbegin, script.end());
    for (int i = 0; i < nSigs; i++)
        scriptSigned.FindAndDelete(CScript(pvchSigs[-i]));
    return scriptSigned;
}

} // namespace

bool CastToBool(const valtype& vch)
{
    // Zero at any length is false, with or without the sign bit: 00 00 and 00 80 are false. 80 00
    // is true, as its 80 is not the last byte. There is no length limit here, unlike for numbers.
    for (size_t i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero
            if (i == vch.size() - 1 && vch[i] == 0x80)
                return false;
            return true;
        }
    }
    return false;
}

CBigNum CastToBigNum(const valtype& vch)
{
    if (vch.size() > 4)
        throw std::runtime_error("CastToBigNum() : overflow");
    return CBigNum(vch);
}

void popstack(std::vector<valtype>& stack)
{
    if (stack.empty())
        throw std::runtime_error("popstack() : stack empty");
    stack.pop_back();
}

// Runs one script over the caller's stack and returns whether it ran to its end without failure;
// whether the top element is true is left to VerifyScript. Each round reads one opcode, applies
// the limits that hold in skipped branches too, and then executes it if no enclosing condition is
// false. The alternative stack, the conditions and the operation count are local and start empty.
// After false the stack holds whatever the failing step left, so it must not be used as a result.
bool EvalScript(std::vector<valtype>& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                unsigned int flags, int nSigHashType)
{
    if (script.size() > MAX_SCRIPT_SIZE)
        return false;

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    CScript::const_iterator pbegincodehash = script.begin();
    // One entry for each OP_IF or OP_NOTIF still open, true while its current branch is the chosen
    // one.
    std::vector<bool> vfExec;
    // Entries of vfExec that are false: the operation executes when none is.
    size_t nFalseExec = 0;
    std::vector<valtype> altstack;
    int nOpCount = 0;
    const bool fCanonical = (flags & EVAL_CANONICAL) != 0;

// The element i places from the top, -1 being the top; callers check the depth.
#define stacktop(i) (stack[stack.size() + (i)])

    try {
        while (pc < pend) {
            const bool fExec = nFalseExec == 0;

            // Keeps the start of the opcode, because GetOp moves pc past the push data: the data
            // runs from the end of the header to pc. OP_0 has none and so pushes an empty element.
            const CScript::const_iterator pop = pc;
            opcodetype opcode;
            if (!script.GetOp(pc, opcode))
                return false;
            if (opcode <= OP_PUSHDATA4) {
                const CScript::const_iterator pdata = pop + PushHeaderSize(opcode);
                // Checked before fExec, so an oversized push fails the script in a skipped branch
                // as well.
                if ((size_t)(pc - pdata) > MAX_SCRIPT_ELEMENT_SIZE)
                    return false;
                if (fExec)
                    stack.emplace_back(pdata, pc);
                // The continue skips the check at the foot of the loop, so pushes repeat it here.
                if (stack.size() + altstack.size() > MAX_STACK_ELEMENTS)
                    return false;
                continue;
            }

            // Counts skipped operations too. Constants up to OP_16 are free; 201 operations pass
            // and the 202nd fails.
            if (opcode > OP_16 && ++nOpCount > MAX_OPS_PER_SCRIPT)
                return false;

            if (IsDisabled(opcode))
                return false;

            // The conditionals run in skipped branches as well, to keep track of nesting. The
            // range also takes in OP_VERIF and OP_VERNOTIF, which reach the default case and fail
            // the script even when skipped.
            if (fExec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                switch (opcode) {
                //
                // Push value
                //
                case OP_1NEGATE:
                case OP_1:
                case OP_2:
                case OP_3:
                case OP_4:
                case OP_5:
                case OP_6:
                case OP_7:
                case OP_8:
                case OP_9:
                case OP_10:
                case OP_11:
                case OP_12:
                case OP_13:
                case OP_14:
                case OP_15:
                case OP_16:
                    // OP_1NEGATE lies two below OP_1, so subtracting OP_1 - 1 gives -1 for it, 1
                    // for OP_1 and 16 for OP_16.
                    PushNum(stack, (int64)opcode - (int64)(OP_1 - 1));
                    break;

                //
                // Control
                //
                case OP_NOP:
                case OP_NOP1:
                case OP_NOP2:
                case OP_NOP3:
                case OP_NOP4:
                case OP_NOP5:
                case OP_NOP6:
                case OP_NOP7:
                case OP_NOP8:
                case OP_NOP9:
                case OP_NOP10:
                    break;

                case OP_IF:
                case OP_NOTIF: {
                    bool fValue = false;
                    // In a skipped branch the condition is neither read nor popped; false is
                    // pushed so that the matching OP_ENDIF has an entry to remove.
                    if (fExec) {
                        if (stack.empty())
                            return false;
                        fValue = CastToBool(stacktop(-1));
                        if (opcode == OP_NOTIF)
                            fValue = !fValue;
                        popstack(stack);
                    }
                    vfExec.push_back(fValue);
                    if (!fValue)
                        nFalseExec++;
                } break;

                case OP_ELSE: {
                    if (vfExec.empty())
                        return false;
                    // Flips the entry, so repeated OP_ELSE switch back and forth. Inside a skipped
                    // outer branch the inner entry may become true, but nFalseExec still counts
                    // the outer one: it goes from 2 to 1, not to 0.
                    const bool fWas = vfExec.back();
                    vfExec.back() = !fWas;
                    if (fWas)
                        nFalseExec++;
                    else
                        nFalseExec--;
                } break;

                case OP_ENDIF: {
                    if (vfExec.empty())
                        return false;
                    // A false entry has been counted in nFalseExec, so the count goes down with
                    // it; otherwise the rest of the script would be skipped.
                    if (!vfExec.back())
                        nFalseExec--;
                    vfExec.pop_back();
                } break;

                case OP_VERIFY: {
                    if (stack.empty())
                        return false;
                    if (!CastToBool(stacktop(-1)))
                        return false;
                    popstack(stack);
                } break;

                case OP_RETURN:
                    return false;

                //
                // Stack ops
                //
                case OP_TOALTSTACK: {
                    if (stack.empty())
                        return false;
                    // The element moved from is popped at once. altstack lives in this call, so
                    // what is parked here does not reach the next script.
                    altstack.push_back(std::move(stacktop(-1)));
                    popstack(stack);
                } break;

                case OP_FROMALTSTACK: {
                    if (altstack.empty())
                        return false;
                    stack.push_back(std::move(altstack.back()));
                    altstack.pop_back();
                } break;

                case OP_2DROP: {
                    if (stack.size() < 2)
                        return false;
                    popstack(stack);
                    popstack(stack);
                } break;

                case OP_2DUP: {
                    // (x1 x2 -- x1 x2 x1 x2)
                    if (stack.size() < 2)
                        return false;
                    // Both are copied before the first push, since a push shifts the positions
                    // that stacktop counts from the top.
                    valtype vch1 = stacktop(-2);
                    valtype vch2 = stacktop(-1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                } break;

                case OP_3DUP: {
                    // (x1 x2 x3 -- x1 x2 x3 x1 x2 x3)
                    if (stack.size() < 3)
                        return false;
                    valtype vch1 = stacktop(-3);
                    valtype vch2 = stacktop(-2);
                    valtype vch3 = stacktop(-1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    stack.push_back(std::move(vch3));
                } break;

                case OP_2OVER: {
                    // (x1 x2 x3 x4 -- x1 x2 x3 x4 x1 x2)
                    if (stack.size() < 4)
                        return false;
                    valtype vch1 = stacktop(-4);
                    valtype vch2 = stacktop(-3);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                } break;

                case OP_2ROT: {
                    // (x1 x2 x3 x4 x5 x6 -- x3 x4 x5 x6 x1 x2)
                    if (stack.size() < 6)
                        return false;
                    valtype vch1 = std::move(stacktop(-6));
                    valtype vch2 = std::move(stacktop(-5));
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                } break;

                case OP_2SWAP: {
                    // (x1 x2 x3 x4 -- x3 x4 x1 x2)
                    if (stack.size() < 4)
                        return false;
                    std::swap(stacktop(-4), stacktop(-2));
                    std::swap(stacktop(-3), stacktop(-1));
                } break;

                case OP_IFDUP: {
                    // (x - 0 | x x)
                    if (stack.empty())
                        return false;
                    if (CastToBool(stacktop(-1))) {
                        valtype vch = stacktop(-1);
                        stack.push_back(std::move(vch));
                    }
                } break;

                case OP_DEPTH:
                    PushNum(stack, (int64)stack.size());
                    break;

                case OP_DROP: {
                    if (stack.empty())
                        return false;
                    popstack(stack);
                } break;

                case OP_DUP: {
                    if (stack.empty())
                        return false;
                    valtype vch = stacktop(-1);
                    stack.push_back(std::move(vch));
                } break;

                case OP_NIP: {
                    // (x1 x2 -- x2)
                    if (stack.size() < 2)
                        return false;
                    stack.erase(stack.end() - 2);
                } break;

                case OP_OVER: {
                    // (x1 x2 -- x1 x2 x1)
                    if (stack.size() < 2)
                        return false;
                    valtype vch = stacktop(-2);
                    stack.push_back(std::move(vch));
                } break;

                case OP_PICK:
                case OP_ROLL: {
                    // (xn ... x2 x1 x0 n - xn ... x2 x1 x0 xn)
                    // (xn ... x2 x1 x0 n - ... x2 x1 x0 xn)
                    if (stack.size() < 2)
                        return false;
                    const int64 n = NumFromElement(stacktop(-1));
                    popstack(stack);
                    // The count is already popped, so 0 means the element now on top. With a b c
                    // under a count of 2, n is 2 and the size 3: OP_PICK gives a b c a and OP_ROLL
                    // gives b c a.
                    if (n < 0 || n >= (int64)stack.size())
                        return false;
                    const std::vector<valtype>::iterator it = stack.end() - 1 - n;
                    if (opcode == OP_ROLL) {
                        valtype vch = std::move(*it);
                        stack.erase(it);
                        stack.push_back(std::move(vch));
                    } else {
                        valtype vch = *it;
                        stack.push_back(std::move(vch));
                    }
                } break;

                case OP_ROT: {
                    // (x1 x2 x3 -- x2 x3 x1)
                    if (stack.size() < 3)
                        return false;
                    // x1 travels up in two swaps: x1 x2 x3, then x2 x1 x3, then x2 x3 x1.
                    std::swap(stacktop(-3), stacktop(-2));
                    std::swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_SWAP: {
                    // (x1 x2 -- x2 x1)
                    if (stack.size() < 2)
                        return false;
                    std::swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_TUCK: {
                    // (x1 x2 -- x2 x1 x2)
                    if (stack.size() < 2)
                        return false;
                    valtype vch = stacktop(-1);
                    stack.insert(stack.end() - 2, std::move(vch));
                } break;

                //
                // Splice ops
                //
                case OP_SIZE: {
                    // (in -- in size)
                    if (stack.empty())
                        return false;
                    PushNum(stack, (int64)stacktop(-1).size());
                } break;

                //
                // Bitwise logic
                //
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    // (x1 x2 - bool)
                    if (stack.size() < 2)
                        return false;
                    // Compares bytes, not values: 01 and 01 00 differ here, though OP_NUMEQUAL
                    // takes both as 1.
                    const bool fEqual = stacktop(-2) == stacktop(-1);
                    popstack(stack);
                    popstack(stack);
                    PushBool(stack, fEqual);
                    if (opcode == OP_EQUALVERIFY) {
                        if (!fEqual)
                            return false;
                        popstack(stack);
                    }
                } break;

                //
                // Numeric
                //
                case OP_1ADD:
                case OP_1SUB:
                case OP_NEGATE:
                case OP_ABS:
                case OP_NOT:
                case OP_0NOTEQUAL: {
                    // (in -- out)
                    if (stack.empty())
                        return false;
                    // Operands lie within 2147483647 of zero, so the arithmetic here and in the
                    // two-operand cases cannot overflow int64. An element over four bytes throws,
                    // even for OP_NOT, which would otherwise need just its truth value.
                    int64 bn = NumFromElement(stacktop(-1));
                    switch (opcode) {
                    case OP_1ADD: bn += 1; break;
                    case OP_1SUB: bn -= 1; break;
                    case OP_NEGATE: bn = -bn; break;
                    case OP_ABS: if (bn < 0) bn = -bn; break;
                    case OP_NOT: bn = (bn == 0); break;
                    case OP_0NOTEQUAL: bn = (bn != 0); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    PushNum(stack, bn);
                } break;

                case OP_ADD:
                case OP_SUB:
                case OP_BOOLAND:
                case OP_BOOLOR:
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL:
                case OP_LESSTHAN:
                case OP_GREATERTHAN:
                case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL:
                case OP_MIN:
                case OP_MAX: {
                    // (x1 x2 -- out)
                    if (stack.size() < 2)
                        return false;
                    const int64 bn1 = NumFromElement(stacktop(-2));
                    const int64 bn2 = NumFromElement(stacktop(-1));
                    int64 bn = 0;
                    switch (opcode) {
                    case OP_ADD: bn = bn1 + bn2; break;
                    case OP_SUB: bn = bn1 - bn2; break;
                    case OP_BOOLAND: bn = (bn1 != 0 && bn2 != 0); break;
                    case OP_BOOLOR: bn = (bn1 != 0 || bn2 != 0); break;
                    case OP_NUMEQUAL: bn = (bn1 == bn2); break;
                    case OP_NUMEQUALVERIFY: bn = (bn1 == bn2); break;
                    case OP_NUMNOTEQUAL: bn = (bn1 != bn2); break;
                    case OP_LESSTHAN: bn = (bn1 < bn2); break;
                    case OP_GREATERTHAN: bn = (bn1 > bn2); break;
                    case OP_LESSTHANOREQUAL: bn = (bn1 <= bn2); break;
                    case OP_GREATERTHANOREQUAL: bn = (bn1 >= bn2); break;
                    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
                    case OP_MAX: bn = (bn1 > bn2 ? bn1 : bn2); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    popstack(stack);
                    PushNum(stack, bn);

                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (!CastToBool(stacktop(-1)))
                            return false;
                        popstack(stack);
                    }
                } break;

                case OP_WITHIN: {
                    // (x min max -- out)
                    if (stack.size() < 3)
                        return false;
                    const int64 bn1 = NumFromElement(stacktop(-3));
                    const int64 bn2 = NumFromElement(stacktop(-2));
                    const int64 bn3 = NumFromElement(stacktop(-1));
                    // The lower bound belongs to the range and the upper does not: with bounds 5
                    // and 8, 5 gives true and 8 false.
                    const bool fValue = (bn2 <= bn1 && bn1 < bn3);
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    PushBool(stack, fValue);
                } break;

                //
                // Crypto
                //
                case OP_RIPEMD160:
                case OP_SHA1:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    // (in -- hash)
                    if (stack.empty())
                        return false;
                    // The digest goes through buf because the element is both the input and the
                    // place of the result; its length changes to 20 or 32 bytes.
                    valtype& vch = stacktop(-1);
                    unsigned char buf[32];
                    size_t nHash = 20;
                    if (opcode == OP_RIPEMD160) {
                        RIPEMD160(vch.data(), vch.size(), buf);
                    } else if (opcode == OP_SHA1) {
                        SHA1(vch.data(), vch.size(), buf);
                    } else if (opcode == OP_SHA256) {
                        SHA256(vch.data(), vch.size(), buf);
                        nHash = 32;
                    } else if (opcode == OP_HASH160) {
                        const uint160 hash160 = Hash160(vch);
                        std::memcpy(buf, hash160.begin(), 20);
                    } else {
                        const uint256 hash = Hash(vch.begin(), vch.end());
                        std::memcpy(buf, hash.begin(), 32);
                        nHash = 32;
                    }
                    vch.assign(buf, buf + nHash);
                } break;

                // pc is already past this opcode, so the separator itself is left out of the
                // signed part. One in a skipped branch changes nothing.
                case OP_CODESEPARATOR:
                    // Signatures commit to the script after the last
                    // separator executed.
                    pbegincodehash = pc;
                    break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    // (sig pubkey -- bool)
                    if (stack.size() < 2)
                        return false;
                    valtype& vchSig = stacktop(-2);
                    const valtype& vchPubKey = stacktop(-1);

                    // Built before the signature is moved away below, as the removal needs its
                    // bytes.
                    const CScript scriptSigned = SignedPart(script, pbegincodehash, &vchSig, 1);

                    bool fSuccess;
                    // A signature or key of non-canonical form counts as a failed check, not as a
                    // failed script: OP_CHECKSIG pushes false and the script goes on.
                    if (fCanonical && (!IsCanonicalSignature(vchSig) || !IsCanonicalPubKey(vchPubKey)))
                        fSuccess = false;
                    else // the signature is popped next: hand it over
                        fSuccess = CheckSig(std::move(vchSig), vchPubKey, scriptSigned, txTo, nIn, nSigHashType,
                                            (int)flags);

                    popstack(stack);
                    popstack(stack);
                    PushBool(stack, fSuccess);
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (!fSuccess)
                            return false;
                        popstack(stack);
                    }
                } break;

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    // ([dummy] [sig ...] num_of_signatures [pubkey ...] num_of_pubkeys -- bool)
                    int i = 1;
                    if ((int)stack.size() < i)
                        return false;

                    const int64 nKeys64 = NumFromElement(stacktop(-i));
                    if (nKeys64 < 0 || nKeys64 > MAX_MULTISIG_KEYS)
                        return false;
                    int nKeysCount = (int)nKeys64;
                    // Each key costs one operation besides the opcode itself: with 20 keys a check
                    // costs 21, so nine of them make 189 and a tenth, at 210, exceeds the limit of
                    // 201.
                    nOpCount += nKeysCount;
                    if (nOpCount > MAX_OPS_PER_SCRIPT)
                        return false;
                    // i walks down from the top. For two of three, the stack is dummy s1 s2 2 k1
                    // k2 k3 3: ikey becomes 2 (k3), the signature count is read at 5, isig becomes
                    // 6 (s2), and i ends at 8, the whole of it.
                    int ikey = ++i;
                    i += nKeysCount;
                    if ((int)stack.size() < i)
                        return false;

                    const int64 nSigs64 = NumFromElement(stacktop(-i));
                    if (nSigs64 < 0 || nSigs64 > nKeysCount)
                        return false;
                    int nSigsCount = (int)nSigs64;
                    int isig = ++i;
                    i += nSigsCount;
                    // One element more than the counts, keys and
                    // signatures: it is popped below but never examined.
                    if ((int)stack.size() < i)
                        return false;

                    // Every signature's push is removed before any is checked.
                    const CScript scriptSigned =
                        SignedPart(script, pbegincodehash, &stacktop(-isig), nSigsCount);

                    // With no signatures asked for, the loop is not entered and the result is
                    // true.
                    bool fSuccess = true;
                    // Tries signatures against keys from the top down. Each round uses up a key,
                    // but a signature just when it matches, so signatures must stand in the order
                    // of their keys: if s2 fits k1 and s1 fits k3, s2 fails on k3 and k2, leaving
                    // two signatures for one key, and the check stops.
                    while (fSuccess && nSigsCount > 0) {
                        const valtype& vchSig = stacktop(-isig);
                        const valtype& vchPubKey = stacktop(-ikey);

                        bool fOk;
                        if (fCanonical && (!IsCanonicalSignature(vchSig) || !IsCanonicalPubKey(vchPubKey)))
                            fOk = false;
                        else
                            fOk = CheckSig(vchSig, vchPubKey, scriptSigned, txTo, nIn, nSigHashType, (int)flags);

                        if (fOk) {
                            isig++;
                            nSigsCount--;
                        }
                        ikey++;
                        nKeysCount--;

                        // More signatures left than keys to try them on.
                        if (nSigsCount > nKeysCount)
                            fSuccess = false;
                    }

                    // Drops the counts, keys, signatures and the extra element at once, eight in
                    // the two-of-three example.
                    stack.resize(stack.size() - i);
                    PushBool(stack, fSuccess);

                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (!fSuccess)
                            return false;
                        popstack(stack);
                    }
                } break;

                default:
                    // OP_RESERVED, OP_VER, OP_VERIF, OP_VERNOTIF, the two
                    // reserved words and every undefined opcode.
                    return false;
                }
            }

            // Looked at after the operation, on both stacks together, so moving elements between
            // them gains no room.
            if (stack.size() + altstack.size() > MAX_STACK_ELEMENTS)
                return false;
        }
    } catch (...) {
        // Turns a number that is too long, or another exception from the loop, into a failed
        // script instead of passing it to the caller.
        return false;
    }

#undef stacktop

    // An OP_IF without its OP_ENDIF fails the script; a condition cannot stay open into the next
    // one.
    if (!vfExec.empty())
        return false;

    return true;
}

// Runs the signature script, then the output script on the stack it left, and asks for a true top
// element; elements below it do not matter. The two are run apart instead of joined, so
// conditions, separators and operation counts of the first do not carry over. For a
// pay-to-script-hash output, when EVAL_P2SH is set, the script that was pushed last is then run as
// well, on the pushes below it.
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  unsigned int flags, int nSigHashType)
{
    std::vector<valtype> stack;
    stack.reserve(8); // enough for the standard forms without growing
    std::vector<valtype> stackCopy;
    if (!EvalScript(stack, scriptSig, txTo, nIn, flags, nSigHashType))
        return false;
    // The copy is only ever read for a pay-to-script-hash output.
    const bool fP2SH = (flags & EVAL_P2SH) && scriptPubKey.IsPayToScriptHash();
    // Taken before the output script runs, since that consumes the redeem script and leaves its
    // own result on the stack.
    if (fP2SH)
        stackCopy = stack;
    if (!EvalScript(stack, scriptPubKey, txTo, nIn, flags, nSigHashType))
        return false;
    if (stack.empty())
        return false;
    if (!CastToBool(stack.back()))
        return false;

    // Without EVAL_P2SH the result so far stands, and a matching hash alone is enough to spend.
    if (fP2SH) {
        // Only pushes may produce the redeem script and its arguments.
        if (!scriptSig.IsPushOnly())
            return false;

        // The hash comparison above needed an element, so the copy has one.
        assert(!stackCopy.empty());

        const valtype& vchRedeem = stackCopy.back();
        // Must be built before the pop: vchRedeem refers to the element that popstack destroys.
        const CScript scriptRedeem(vchRedeem.begin(), vchRedeem.end());
        popstack(stackCopy);

        // The arguments of the redeem script are the pushes left under it. This goes one level
        // deep: a redeem script that itself has the pay-to-script-hash form is run as plain code.
        if (!EvalScript(stackCopy, scriptRedeem, txTo, nIn, flags, nSigHashType))
            return false;
        if (stackCopy.empty())
            return false;
        return CastToBool(stackCopy.back());
    }

    return true;
}
