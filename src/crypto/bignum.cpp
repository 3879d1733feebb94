/*
 * Signed arbitrary-precision arithmetic and its conversions, done by handing each value's own
 * BIGNUM to OpenSSL. A failed allocation or arithmetic call surfaces as bignum_error, so callers
 * need no return codes. Values enter through the set functions and SetCompact, which overwrite the
 * number in place, and leave through the matching get functions, some of which narrow: getint
 * saturates, getuint256 keeps the low bytes and GetCompact rounds. Binary operators build a fresh
 * result, while most compound ones let OpenSSL write back into the left operand.
 */
#include "crypto/bignum.h"

#include <algorithm>
#include <climits>

CBigNum::CBigNum() : pbn(BN_new())
{
    if (pbn == nullptr)
        throw bignum_error("CBigNum::CBigNum() : BN_new failed");
}

CBigNum::CBigNum(const CBigNum& b) : pbn(BN_dup(b.pbn))
{
    // A moved-from source ends here too, because BN_dup returns null for a null pointer.
    if (pbn == nullptr)
        throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
}

CBigNum& CBigNum::operator=(const CBigNum& b)
{
    if (pbn == nullptr) {
        // Assignment revives a moved-from number.
        pbn = BN_dup(b.pbn);
        if (pbn == nullptr)
            throw bignum_error("CBigNum::operator= : BN_copy failed");
    } else if (!BN_copy(pbn, b.pbn)) {
        throw bignum_error("CBigNum::operator= : BN_copy failed");
    }
    return *this;
}

void CBigNum::setulong(uint64 n)
{
    if (!BN_set_word(pbn, n))
        throw bignum_error("CBigNum conversion from unsigned long : BN_set_word failed");
}

void CBigNum::setint64(int64 n)
{
    // The magnitude of the most negative value does not fit int64.
    const bool fNegative = n < 0;
    // Adding 1 before negating keeps the step inside int64: for -2^63, n + 1 is -(2^63 - 1), its
    // negation fits, and the final unsigned + 1 gives 2^63.
    const uint64 m = fNegative ? (uint64)(-(n + 1)) + 1 : (uint64)n;
    if (!BN_set_word(pbn, m))
        throw bignum_error("CBigNum conversion from int64 : BN_set_word failed");
    // The sign comes last, since BN_set_word always leaves a non-negative number.
    BN_set_negative(pbn, fNegative);
}

int CBigNum::getint() const
{
    // BN_get_word gives all ones for a magnitude beyond 64 bits, which
    // saturates below as well.
    const uint64 n = BN_get_word(pbn);
    if (!BN_is_negative(pbn))
        return n > (uint64)INT_MAX ? INT_MAX : (int)n;
    // The negative side reaches one further: a magnitude of 2147483648 still converts exactly to
    // INT_MIN, and only larger ones saturate.
    return n > (uint64)INT_MAX + 1 ? INT_MIN : (int)(-(int64)n);
}

void CBigNum::setuint256(const uint256& n)
{
    if (BN_lebin2bn(n.begin(), (int)n.size(), pbn) == nullptr)
        throw bignum_error("CBigNum::setuint256 : BN_lebin2bn failed");
}

uint256 CBigNum::getuint256() const
{
    uint256 ret;
    const int nBytes = BN_num_bytes(pbn);
    // Up to 32 bytes are written directly, with zeros padding the high end. The sign is dropped.
    if (nBytes <= (int)ret.size()) {
        BN_bn2lebinpad(pbn, ret.begin(), ret.size());
    } else {
        // BN_bn2lebinpad refuses a buffer shorter than the number, so a wider value is written out
        // whole and its low 32 bytes copied.
        std::vector<unsigned char> vch(nBytes);
        BN_bn2lebinpad(pbn, vch.data(), nBytes);
        std::copy(vch.begin(), vch.begin() + ret.size(), ret.begin());
    }
    return ret;
}

void CBigNum::setvch(const std::vector<unsigned char>& vch)
{
    if (vch.empty()) {
        BN_zero(pbn);
        return;
    }
    if (BN_lebin2bn(vch.data(), (int)vch.size(), pbn) == nullptr)
        throw bignum_error("CBigNum::setvch : BN_lebin2bn failed");
    // For the single byte 0x81 the magnitude is first read as 129; clearing bit 7 leaves 1, and
    // the sign makes it -1.
    if (vch.back() & 0x80) {
        // The top bit of the last byte is the sign, not magnitude.
        BN_clear_bit(pbn, (int)vch.size() * 8 - 1);
        BN_set_negative(pbn, 1);
    }
}

// When the magnitude already uses the top bit of its last byte, an extra byte carries the sign:
// 127 gives 7f, 128 gives 80 00, -127 gives ff and -128 gives 80 80. Decoding in setvch relies on
// this.
std::vector<unsigned char> CBigNum::getvch() const
{
    const int nBytes = BN_num_bytes(pbn);
    std::vector<unsigned char> vch;
    if (nBytes == 0)
        return vch;
    vch.reserve(nBytes + 1);
    vch.resize(nBytes);
    BN_bn2lebinpad(pbn, vch.data(), nBytes);
    const bool fNegative = BN_is_negative(pbn);
    if (vch.back() & 0x80)
        vch.push_back(fNegative ? 0x80 : 0x00);
    else if (fNegative)
        vch.back() |= 0x80;
    return vch;
}

// The top byte is the length in bytes, bit 23 the sign and the low 23 bits the leading digits.
// 0x1d00ffff has length 29, so 0xffff is shifted left by 8 * 26 = 208 bits. Lengths below 3 shift
// right instead: 0x01123456 yields 0x12.
CBigNum& CBigNum::SetCompact(unsigned int nCompact)
{
    const unsigned int nSize = nCompact >> 24;
    const bool fNegative = (nCompact & 0x00800000) != 0;
    unsigned int nWord = nCompact & 0x007fffff;
    if (nSize <= 3) {
        nWord >>= 8 * (3 - nSize);
        setulong(nWord);
    } else {
        setulong(nWord);
        *this <<= 8 * (nSize - 3);
    }
    // No sign on zero.
    BN_set_negative(pbn, fNegative && !BN_is_zero(pbn));
    return *this;
}

// Keeps only the three leading bytes, so larger numbers are truncated: 0x123456789 has 5 bytes, is
// shifted right by 16 bits to 0x12345 and gives 0x05012345. Zero gives 0.
unsigned int CBigNum::GetCompact() const
{
    unsigned int nSize = BN_num_bytes(pbn);
    unsigned int nCompact;
    if (nSize <= 3) {
        nCompact = (unsigned int)(BN_get_word(pbn) << 8 * (3 - nSize));
    } else {
        CBigNum bn;
        if (!BN_rshift(bn.pbn, pbn, 8 * (nSize - 3)))
            throw bignum_error("CBigNum::GetCompact : BN_rshift failed");
        nCompact = (unsigned int)BN_get_word(bn.pbn);
    }
    // A mantissa with its top bit set would read back as negative.
    if (nCompact & 0x00800000) {
        // Moving one byte from mantissa to length keeps the scale: 0x80 starts as 0x800000 with
        // length 1 and becomes 0x008000 with length 2, so 0x02008000.
        nCompact >>= 8;
        nSize++;
    }
    nCompact |= nSize << 24;
    if (BN_is_negative(pbn))
        nCompact |= 0x00800000;
    return nCompact;
}

std::string CBigNum::ToString(int nBase) const
{
    static const char digits[] = "0123456789abcdef";
    if (nBase < 2 || nBase > 16)
        throw bignum_error("CBigNum::ToString : base out of range");
    if (BN_is_zero(pbn))
        return "0";
    // BN_div_word divides in place, so the digits are taken from a copy made non-negative.
    CBigNum bn(*this);
    BN_set_negative(bn.pbn, 0);
    std::string str;
    while (!BN_is_zero(bn.pbn)) {
        const BN_ULONG r = BN_div_word(bn.pbn, (BN_ULONG)nBase);
        if (r == (BN_ULONG)-1)
            throw bignum_error("CBigNum::ToString : BN_div_word failed");
        str += digits[r];
    }
    // Digits were collected least significant first, so the sign goes on the end and the reversal
    // brings it to the front.
    if (BN_is_negative(pbn))
        str += "-";
    std::reverse(str.begin(), str.end());
    return str;
}

CBigNum& CBigNum::operator+=(const CBigNum& b)
{
    if (!BN_add(pbn, pbn, b.pbn))
        throw bignum_error("CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b)
{
    if (!BN_sub(pbn, pbn, b.pbn))
        throw bignum_error("CBigNum::operator-= : BN_sub failed");
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b)
{
    CAutoBN_CTX pctx;
    if (!BN_mul(pbn, pbn, b.pbn, pctx))
        throw bignum_error("CBigNum::operator*= : BN_mul failed");
    return *this;
}

// The quotient is built in a separate number and then swapped in by move assignment, so a failed
// division leaves this value unchanged.
CBigNum& CBigNum::operator/=(const CBigNum& b)
{
    *this = *this / b;
    return *this;
}

CBigNum& CBigNum::operator<<=(unsigned int shift)
{
    if (!BN_lshift(pbn, pbn, (int)shift))
        throw bignum_error("CBigNum:operator<<= : BN_lshift failed");
    return *this;
}

CBigNum operator+(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_add(r.pbn, a.pbn, b.pbn))
        throw bignum_error("CBigNum::operator+ : BN_add failed");
    return r;
}

CBigNum operator-(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_sub(r.pbn, a.pbn, b.pbn))
        throw bignum_error("CBigNum::operator- : BN_sub failed");
    return r;
}

CBigNum operator-(const CBigNum& a)
{
    CBigNum r(a);
    // BN_set_negative never marks zero as negative, so negating 0 gives plain 0.
    BN_set_negative(r.pbn, !BN_is_negative(r.pbn));
    return r;
}

CBigNum operator*(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_mul(r.pbn, a.pbn, b.pbn, pctx))
        throw bignum_error("CBigNum::operator* : BN_mul failed");
    return r;
}

CBigNum operator/(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    // The quotient truncates toward zero, so -7 / 2 is -3, and the remainder is discarded. BN_div
    // fails on a zero divisor, which therefore throws.
    if (!BN_div(r.pbn, nullptr, a.pbn, b.pbn, pctx))
        throw bignum_error("CBigNum::operator/ : BN_div failed");
    return r;
}

CBigNum operator<<(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    if (!BN_lshift(r.pbn, a.pbn, (int)shift))
        throw bignum_error("CBigNum:operator<< : BN_lshift failed");
    return r;
}
