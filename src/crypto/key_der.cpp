/*
 * ParseDerSignature walks the bytes once and records where r and s lie; DerSignatureToCompact then
 * turns those spans into fixed-width numbers. The helpers advance a shared cursor by reference and
 * compare it with the end before each read. The second step needs spans from a successful parse,
 * since a failed one may leave them partly set.
 */
#include "crypto/key_der.h"

#include <cstring>

namespace {

// A length of at most 0xFFFF: short form, or 0x81 / 0x82 followed by one or
// two bytes. The indefinite form (0x80) and longer forms are refused.
bool ReadLength(const unsigned char*& p, const unsigned char* pend, size_t& nLen)
{
    if (p == pend)
        return false;
    const unsigned char b = *p++;
    if (b < 0x80) {
        nLen = b;
        return true;
    }
    if (b == 0x81) {
        if (pend - p < 1)
            return false;
        nLen = p[0];
        p += 1;
        return true;
    }
    if (b == 0x82) {
        if (pend - p < 2)
            return false;
        // Big-endian: 0x82 0x01 0x02 gives 258.
        nLen = ((size_t)p[0] << 8) | p[1];
        p += 2;
        return true;
    }
    return false;
}

bool ReadInteger(const unsigned char*& p, const unsigned char* pend, const unsigned char*& pValue, size_t& nValue)
{
    if (p == pend || *p != 0x02)
        return false;
    ++p;
    size_t nLen;
    if (!ReadLength(p, pend, nLen))
        return false;
    // Checked before p[0] is read below; comparing with the bytes left avoids forming a pointer
    // past the end.
    if (nLen == 0 || nLen > (size_t)(pend - p))
        return false;
    if (p[0] & 0x80)
        return false;
    // 00 80 passes, 00 7F is refused, and a lone 00 passes as the value zero.
    if (nLen > 1 && p[0] == 0x00 && !(p[1] & 0x80))
        return false;
    pValue = p;
    nValue = nLen;
    p += nLen;
    return true;
}

// Right-aligned into 32 bytes, leading zero bytes dropped first.
bool ToScalarBytes(const unsigned char* p, size_t n, unsigned char* out)
{
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n > 32)
        return false;
    // A 31-byte value gets one zero in front; zero itself arrives with n at 0 and fills all 32
    // bytes.
    std::memset(out, 0, 32 - n);
    std::memcpy(out + 32 - n, p, n);
    return true;
}

} // namespace

bool ParseDerSignature(const unsigned char* pch, size_t nLen, CDerSignature& sig)
{
    const unsigned char* p = pch;
    const unsigned char* const pend = pch + nLen;
    if (p == pend || *p != 0x30)
        return false;
    ++p;
    size_t nSeq;
    if (!ReadLength(p, pend, nSeq) || nSeq > (size_t)(pend - p))
        return false;
    // Bounding both integers here keeps them from reaching into the ignored tail.
    const unsigned char* const pseqend = p + nSeq;
    if (!ReadInteger(p, pseqend, sig.pR, sig.nR))
        return false;
    if (!ReadInteger(p, pseqend, sig.pS, sig.nS))
        return false;
    return p == pseqend;
}

bool DerSignatureToCompact(const CDerSignature& sig, unsigned char out[64])
{
    return ToScalarBytes(sig.pR, sig.nR, out) && ToScalarBytes(sig.pS, sig.nS, out + 32);
}
