// Arbitrary-precision integers over OpenSSL's BIGNUM: difficulty targets in
// compact form, script numbers, chain work and Base58 arithmetic.
#ifndef QUILLMARK_CRYPTO_BIGNUM_H
#define QUILLMARK_CRYPTO_BIGNUM_H

#include "support/compat.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <openssl/bn.h>

#include <stdexcept>
#include <string>
#include <vector>

class bignum_error : public std::runtime_error
{
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

// Scratch context for one multiplication or division.
class CAutoBN_CTX
{
    BN_CTX* pctx;

public:
    CAutoBN_CTX()
    {
        pctx = BN_CTX_new();
        if (pctx == nullptr)
            throw bignum_error("CAutoBN_CTX : BN_CTX_new() returned NULL");
    }
    ~CAutoBN_CTX() { BN_CTX_free(pctx); }

    CAutoBN_CTX(const CAutoBN_CTX&) = delete;
    CAutoBN_CTX& operator=(const CAutoBN_CTX&) = delete;

    operator BN_CTX*() { return pctx; }
};

// Value type owning one BIGNUM, wiped when released. A moved-from number
// may only be assigned to or destroyed.
class CBigNum
{
    BIGNUM* pbn;

public:
    CBigNum();
    CBigNum(const CBigNum& b);
    CBigNum(CBigNum&& b) noexcept : pbn(b.pbn) { b.pbn = nullptr; }
    ~CBigNum() { BN_clear_free(pbn); }

    CBigNum& operator=(const CBigNum& b);
    CBigNum& operator=(CBigNum&& b) noexcept
    {
        std::swap(pbn, b.pbn);
        return *this;
    }

    CBigNum(signed char n) : CBigNum() { setint(n); }
    CBigNum(short n) : CBigNum() { setint(n); }
    CBigNum(int n) : CBigNum() { setint(n); }
    CBigNum(long n) : CBigNum() { setint64(n); }
    CBigNum(long long n) : CBigNum() { setint64(n); }
    CBigNum(unsigned char n) : CBigNum() { setulong(n); }
    CBigNum(unsigned short n) : CBigNum() { setulong(n); }
    CBigNum(unsigned int n) : CBigNum() { setulong(n); }
    CBigNum(unsigned long n) : CBigNum() { setulong(n); }
    CBigNum(unsigned long long n) : CBigNum() { setulong(n); }
    explicit CBigNum(const uint256& n) : CBigNum() { setuint256(n); }
    explicit CBigNum(const std::vector<unsigned char>& vch) : CBigNum() { setvch(vch); }

    // The raw number, for calls into OpenSSL (keys, Base58).
    BIGNUM* get() { return pbn; }
    const BIGNUM* get() const { return pbn; }

    void setulong(uint64 n);
    uint64 getulong() const { return BN_get_word(pbn); }
    void setint64(int64 n);
    // Saturates at the limits of int.
    int getint() const;

    void setuint256(const uint256& n);
    // The magnitude's 32 least significant bytes.
    uint256 getuint256() const;

    // Script-number form: magnitude little-endian, sign in the top bit of
    // the last byte; zero is empty.
    void setvch(const std::vector<unsigned char>& vch);
    std::vector<unsigned char> getvch() const;

    // Compact "bits" form of difficulty targets.
    CBigNum& SetCompact(unsigned int nCompact);
    unsigned int GetCompact() const;

    // Digits in the given base (2 to 16), lower case, '-' in front when negative.
    std::string ToString(int nBase = 10) const;
    std::string GetHex() const { return ToString(16); }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        return ::GetSerializeSize(getvch(), nType, nVersion);
    }
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, getvch(), nType, nVersion);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        std::vector<unsigned char> vch;
        ::Unserialize(s, vch, nType, nVersion);
        setvch(vch);
    }

    bool operator!() const { return BN_is_zero(pbn); }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int shift);

    friend CBigNum operator+(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator-(const CBigNum& a);
    friend CBigNum operator*(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator/(const CBigNum& a, const CBigNum& b);
    friend CBigNum operator<<(const CBigNum& a, unsigned int shift);

    friend bool operator==(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) == 0; }
    friend bool operator!=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) != 0; }
    friend bool operator<=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) <= 0; }
    friend bool operator>=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) >= 0; }
    friend bool operator<(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) < 0; }
    friend bool operator>(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn, b.pbn) > 0; }

private:
    void setint(int n)
    {
        if (n >= 0)
            setulong((uint64)n);
        else
            setint64(n);
    }
};

#endif
