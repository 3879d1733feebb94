// Fixed-width unsigned integers: hashes, identifiers, targets.
#ifndef QUILLMARK_SUPPORT_UINT256_H
#define QUILLMARK_SUPPORT_UINT256_H

#include "support/compat.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// Words are stored least significant first; on the little-endian machines we
// run on, the bytes are then least significant first as well.
template <unsigned int BITS>
class base_uint
{
protected:
    // Number of 32-bit words: 5 for 160 bits, 8 for 256. BITS should be a multiple of 32, since
    // the division drops a remainder, and at least 64, since the 64-bit operations touch pn[0] and
    // pn[1] unconditionally.
    enum { WIDTH = BITS / 32 };
    uint32_t pn[WIDTH];

public:
    // A new value is zero; the byte-vector constructors of the derived classes rely on this when
    // the length does not match.
    base_uint() { std::memset(pn, 0, sizeof(pn)); }

    explicit base_uint(uint64 b)
    {
        pn[0] = (uint32_t)b;
        pn[1] = (uint32_t)(b >> 32);
        for (int i = 2; i < WIDTH; i++)
            pn[i] = 0;
    }

    // True only for zero.
    bool operator!() const
    {
        for (int i = 0; i < WIDTH; i++)
            if (pn[i] != 0)
                return false;
        return true;
    }

    base_uint operator~() const
    {
        base_uint ret;
        for (int i = 0; i < WIDTH; i++)
            ret.pn[i] = ~pn[i];
        return ret;
    }

    // Two's complement negation, modulo 2^BITS: invert every bit, then add one. Zero maps to
    // itself, because the increment of all ones wraps round to zero.
    base_uint operator-() const
    {
        base_uint ret = ~*this;
        ++ret;
        return ret;
    }

    base_uint& operator=(uint64 b)
    {
        *this = base_uint(b);
        return *this;
    }

    base_uint& operator^=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] ^= b.pn[i];
        return *this;
    }

    base_uint& operator&=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] &= b.pn[i];
        return *this;
    }

    base_uint& operator|=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] |= b.pn[i];
        return *this;
    }

    // Shifts by whole words (k) plus the remaining bits. With a shift of 36, k is 1 and 4 bits
    // remain: a lowest word of 0xF0000001 puts 0x00000010 into word 1 and its top nibble, 0xF,
    // into word 2. Bits pushed past the top are lost, so a shift of BITS or more gives zero.
    base_uint& operator<<=(unsigned int shift)
    {
        // The source words are copied first because the result is ORed into cleared words of the
        // same object.
        base_uint a(*this);
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            // A remainder of 0 must skip this part: it would shift a 32-bit word by 32, which is
            // undefined in C++.
            if (i + k + 1 < WIDTH && shift != 0)
                pn[i + k + 1] |= (a.pn[i] >> (32 - shift));
            if (i + k < WIDTH)
                pn[i + k] |= (a.pn[i] << shift);
        }
        return *this;
    }

    // Mirror image of the left shift, filling with zeros from the top. With a shift of 36, word 2
    // gives its upper 28 bits to word 1 and its low 4 bits to the top of word 0.
    base_uint& operator>>=(unsigned int shift)
    {
        base_uint a(*this);
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            if (i - k - 1 >= 0 && shift != 0)
                pn[i - k - 1] |= (a.pn[i] << (32 - shift));
            if (i - k >= 0)
                pn[i - k] |= (a.pn[i] >> shift);
        }
        return *this;
    }

    // Schoolbook addition from the lowest word up. A carry out of the top word is dropped, so sums
    // wrap modulo 2^BITS.
    base_uint& operator+=(const base_uint& b)
    {
        uint64 carry = 0;
        for (int i = 0; i < WIDTH; i++) {
            // The 64-bit carry comes first so that the whole sum is computed in 64 bits; its
            // maximum, 2^33 - 1, fits easily.
            uint64 n = carry + pn[i] + b.pn[i];
            pn[i] = (uint32_t)n;
            carry = n >> 32;
        }
        return *this;
    }

    // Subtracts by adding the negation, so a result below zero wraps: 0 - 1 gives all ones.
    base_uint& operator-=(const base_uint& b)
    {
        *this += -b;
        return *this;
    }

    base_uint& operator++()
    {
        int i = 0;
        // The carry moves on only while a word wraps to 0; the first word that does not wrap ends
        // the loop. The maximum value wraps to zero.
        while (i < WIDTH && ++pn[i] == 0)
            i++;
        return *this;
    }

    base_uint& operator--()
    {
        int i = 0;
        // A word that becomes 0xffffffff was 0 and has to borrow from the next one. Decrementing
        // zero leaves all ones.
        while (i < WIDTH && --pn[i] == (uint32_t)-1)
            i++;
        return *this;
    }

    // These operators work on a copy of the left operand and return the base type; uint160 and
    // uint256 take such results back through their converting constructors.
    friend inline base_uint operator+(const base_uint& a, const base_uint& b) { return base_uint(a) += b; }
    friend inline base_uint operator-(const base_uint& a, const base_uint& b) { return base_uint(a) -= b; }
    friend inline base_uint operator&(const base_uint& a, const base_uint& b) { return base_uint(a) &= b; }
    friend inline base_uint operator|(const base_uint& a, const base_uint& b) { return base_uint(a) |= b; }
    friend inline base_uint operator^(const base_uint& a, const base_uint& b) { return base_uint(a) ^= b; }
    friend inline base_uint operator>>(const base_uint& a, int shift) { return base_uint(a) >>= shift; }
    friend inline base_uint operator<<(const base_uint& a, int shift) { return base_uint(a) <<= shift; }

    // Unsigned comparison, most significant word first.
    int CompareTo(const base_uint& b) const
    {
        // The first differing word from the top decides, whatever the lower words hold.
        for (int i = WIDTH - 1; i >= 0; i--) {
            if (pn[i] < b.pn[i])
                return -1;
            if (pn[i] > b.pn[i])
                return 1;
        }
        return 0;
    }

    friend inline bool operator<(const base_uint& a, const base_uint& b) { return a.CompareTo(b) < 0; }
    friend inline bool operator<=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) <= 0; }
    friend inline bool operator>(const base_uint& a, const base_uint& b) { return a.CompareTo(b) > 0; }
    friend inline bool operator>=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) >= 0; }
    friend inline bool operator==(const base_uint& a, const base_uint& b) { return std::memcmp(a.pn, b.pn, sizeof(a.pn)) == 0; }
    friend inline bool operator!=(const base_uint& a, const base_uint& b) { return !(a == b); }

    // Equal only if the low two words match b and all higher words are zero, so no large value is
    // mistaken for its low 64 bits.
    friend inline bool operator==(const base_uint& a, uint64 b)
    {
        if (a.pn[0] != (uint32_t)b || a.pn[1] != (uint32_t)(b >> 32))
            return false;
        for (int i = 2; i < WIDTH; i++)
            if (a.pn[i] != 0)
                return false;
        return true;
    }
    friend inline bool operator!=(const base_uint& a, uint64 b) { return !(a == b); }

    // Prints all digits, most significant first, with leading zeros and no prefix: 64 characters
    // for 256 bits. The bytes are read from the end of pn backwards, which relies on the
    // little-endian layout.
    std::string GetHex() const
    {
        static const char hexdigits[] = "0123456789abcdef";
        const unsigned char* p = (const unsigned char*)pn;
        std::string s(sizeof(pn) * 2, '0');
        for (unsigned int i = 0; i < sizeof(pn); i++) {
            unsigned char c = p[sizeof(pn) - 1 - i];
            s[2 * i] = hexdigits[c >> 4];
            s[2 * i + 1] = hexdigits[c & 15];
        }
        return s;
    }

    // Parses leading whitespace, an optional 0x and then hex digits up to the first other
    // character. No digits give zero; surplus digits at the front are dropped. The pointer must be
    // non-null and the text null-terminated.
    void SetHex(const char* psz)
    {
        std::memset(pn, 0, sizeof(pn));

        while (isspace((unsigned char)*psz))
            psz++;
        if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
            psz += 2;

        // The digits are counted first because filling starts from the last one. For "0x1a3" the
        // count is 3, the first byte becomes 0xa3 and the second 0x01.
        size_t nDigits = 0;
        while (HexDigit(psz[nDigits]) >= 0)
            nDigits++;
        // Fill from the least significant end: the last digit is the low nibble.
        unsigned char* p1 = (unsigned char*)pn;
        unsigned char* pend = p1 + WIDTH * 4;
        size_t i = nDigits;
        while (i > 0 && p1 < pend) {
            *p1 = (unsigned char)HexDigit(psz[--i]);
            // With an odd number of digits the last byte filled has no high nibble, which stays
            // zero.
            if (i > 0)
                *p1 |= (unsigned char)(HexDigit(psz[--i]) << 4);
            p1++;
        }
    }

    void SetHex(const std::string& str) { SetHex(str.c_str()); }

    std::string ToString() const { return GetHex(); }

    // Raw bytes in memory order, the reverse of the order GetHex prints. Writing through the
    // pointers changes the value.
    unsigned char* begin() { return (unsigned char*)&pn[0]; }
    unsigned char* end() { return (unsigned char*)&pn[WIDTH]; }
    const unsigned char* begin() const { return (const unsigned char*)&pn[0]; }
    const unsigned char* end() const { return (const unsigned char*)&pn[WIDTH]; }

    static constexpr unsigned int size() { return sizeof(uint32_t) * WIDTH; }

    // The cast widens pn[1] before the shift; a 32-bit word cannot be shifted by 32.
    uint64 GetLow64() const { return pn[0] | (uint64)pn[1] << 32; }

    // Word access for hashing into containers and for the mining buffers.
    uint32_t GetWord(int i) const { return pn[i]; }

    // The serialized form is the raw words in memory order, with no length prefix; nType and
    // nVersion do not affect it.
    unsigned int GetSerializeSize(int nType, int nVersion) const { return sizeof(pn); }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        s.write((const char*)pn, sizeof(pn));
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        s.read((char*)pn, sizeof(pn));
    }

private:
    // Returns -1 for anything but a hex digit, including the terminating null, which is what stops
    // the digit count in SetHex.
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

typedef base_uint<160> base_uint160;
typedef base_uint<256> base_uint256;

class uint160 : public base_uint160
{
public:
    uint160() {}
    uint160(const base_uint160& b) : base_uint160(b) {}
    explicit uint160(uint64 b) : base_uint160(b) {}
    explicit uint160(const std::string& str) { SetHex(str); }

    // Exactly 20 bytes are copied; any other length gives zero.
    explicit uint160(const std::vector<unsigned char>& vch)
    {
        if (vch.size() == sizeof(pn))
            std::memcpy(pn, &vch[0], sizeof(pn));
    }

    // Redeclared because the class's implicit copy assignment hides the base's operator= for
    // integers.
    uint160& operator=(uint64 b)
    {
        base_uint160::operator=(b);
        return *this;
    }
};

class uint256 : public base_uint256
{
public:
    uint256() {}
    uint256(const base_uint256& b) : base_uint256(b) {}
    explicit uint256(uint64 b) : base_uint256(b) {}
    explicit uint256(const std::string& str) { SetHex(str); }

    // Takes exactly 32 bytes, the first being the least significant; any other length leaves the
    // value zero.
    explicit uint256(const std::vector<unsigned char>& vch)
    {
        if (vch.size() == sizeof(pn))
            std::memcpy(pn, &vch[0], sizeof(pn));
    }

    uint256& operator=(uint64 b)
    {
        base_uint256::operator=(b);
        return *this;
    }
};

// Hash values are already uniform: their low word makes a good bucket index.
struct uint256Hasher {
    // Consistent with operator==, since equal values share their low 64 bits; values that differ
    // only above those bits collide.
    size_t operator()(const uint256& h) const { return (size_t)h.GetLow64(); }
};

#endif
