/*
 * Converts bytes to and from Base58 text and puts a version byte and a four-byte hash check around
 * addresses and private keys. Decoding runs from the digit scan through a big number to the
 * checksum test, and SetString then splits off the version byte; encoding goes the other way,
 * starting from ToString. The helper templates take the buffer type from their caller, so the
 * temporary bytes of a secret live in the same kind of memory as its payload. The address and
 * secret classes add the version bytes, which they choose by fTestNet at the time of each call.
 */
#include "script/base58.h"

#include "crypto/bignum.h"
#include "crypto/hash.h"
#include "support/util.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

namespace {

constexpr char pszBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digit value of each character, -1 outside the alphabet. Built at compile
// time, so that texts decoded during static initialisation elsewhere see it.
struct DigitTable {
    signed char value[256];
};

constexpr DigitTable MakeDigitTable()
{
    DigitTable t{};
    for (int i = 0; i < 256; i++)
        t.value[i] = -1;
    for (int i = 0; i < 58; i++)
        t.value[(unsigned char)pszBase58[i]] = (signed char)i;
    return t;
}

constexpr DigitTable digits = MakeDigitTable();

// isspace of the default locale, whatever the locale in force.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digits are converted a machine word at a time: the most that fit a
// BN_ULONG, and 58 to that power.
const int nChunkDigits = sizeof(BN_ULONG) >= 8 ? 10 : 5;
// 58^10 is about 4.3e17 and 58^11 about 2.5e19, above 2^64, so ten digits are the limit for a
// 64-bit word; 32 bits hold five. This must stay 58 to the power nChunkDigits, or encoding splits
// the number in the wrong places.
const BN_ULONG nChunkBase = sizeof(BN_ULONG) >= 8 ? (BN_ULONG)430804206899405824ULL : (BN_ULONG)656356768UL;

template <typename Vec>
void WipeAndClear(Vec& vch)
{
    if (!vch.empty())
        OPENSSL_cleanse(vch.data(), vch.size());
    vch.clear();
}

// The number and the output are each written once, in place: no copy of
// the bytes is left behind in freed memory.
template <typename Vec>
bool DecodeBase58T(const char* psz, Vec& vchRet)
{
    // Done first, so that a return of false below leaves the output empty and an earlier value
    // wiped.
    WipeAndClear(vchRet);

    while (*psz && IsSpace(*psz))
        psz++;
    const char* pbegin = psz;
    while (*psz && digits.value[(unsigned char)*psz] >= 0)
        psz++;
    const char* pend = psz;
    while (*psz && IsSpace(*psz))
        psz++;
    // Anything left is a bad character or a second word: "12 3" stops at the 3.
    if (*psz)
        return false;

    // Leading '1' digits add nothing to the number, so they are counted apart: "112" gives two
    // zero bytes and then 01.
    size_t nZeros = 0;
    while (pbegin + nZeros < pend && pbegin[nZeros] == pszBase58[0])
        nZeros++;

    CBigNum bn;
    // Room for the whole number up front (58 < 2^6), so that it never moves
    // while it grows.
    const size_t nBits = 6 * (size_t)(pend - pbegin) + 8 * sizeof(BN_ULONG);
    // Setting a high bit makes the number allocate its words, and BN_zero keeps them. For 51
    // characters on a 64-bit machine that is 6 * 51 + 64 = 370 bits. A length beyond int skips the
    // reservation, not the decoding.
    if (nBits <= (size_t)INT_MAX) {
        if (!BN_set_bit(bn.get(), (int)nBits))
            throw bignum_error("DecodeBase58 : BN_mul failed");
        BN_zero(bn.get());
    }

    BN_ULONG nAcc = 0, nMul = 1;
    int nInChunk = 0;
    for (const char* p = pbegin + nZeros; p < pend; p++) {
        // nMul follows the digits gathered so far, because the last chunk may be short: with
        // 64-bit words, twelve digits go in as ten with 58^10 and two with 58^2 = 3364.
        nAcc = nAcc * 58 + (BN_ULONG)digits.value[(unsigned char)*p];
        nMul *= 58;
        if (++nInChunk == nChunkDigits || p + 1 == pend) {
            if (!BN_mul_word(bn.get(), nMul))
                throw bignum_error("DecodeBase58 : BN_mul failed");
            if (!BN_add_word(bn.get(), nAcc))
                throw bignum_error("DecodeBase58 : BN_add failed");
            nAcc = 0;
            nMul = 1;
            nInChunk = 0;
        }
    }

    const int nBytes = BN_num_bytes(bn.get());
    // The first nZeros bytes are the zeros that resize fills in; a text of '1's alone has nBytes 0
    // and needs nothing more.
    vchRet.resize(nZeros + nBytes);
    if (nBytes > 0)
        BN_bn2bin(bn.get(), vchRet.data() + nZeros);
    return true;
}

template <typename Vec>
bool DecodeBase58CheckT(const char* psz, Vec& vchRet)
{
    if (!DecodeBase58T(psz, vchRet))
        return false;
    if (vchRet.size() < 4) {
        WipeAndClear(vchRet);
        return false;
    }
    const size_t nData = vchRet.size() - 4;
    const uint256 hash = Hash(vchRet.begin(), vchRet.begin() + nData);
    if (std::memcmp(hash.begin(), vchRet.data() + nData, 4) != 0) {
        WipeAndClear(vchRet);
        return false;
    }
    // resize keeps the buffer, so the checksum bytes are wiped while they still count as part of
    // it.
    OPENSSL_cleanse(vchRet.data() + nData, 4);
    vchRet.resize(nData);
    return true;
}

// Base58Check of an optional version byte and the bytes, built in a buffer
// of type Vec.
template <typename Vec>
std::string EncodeBase58CheckT(const unsigned char* pVersion, const unsigned char* pbegin, const unsigned char* pend)
{
    Vec vch;
    vch.reserve((pVersion ? 1 : 0) + (pend - pbegin) + 4);
    if (pVersion)
        vch.push_back(*pVersion);
    vch.insert(vch.end(), pbegin, pend);
    const uint256 hash = Hash(vch.begin(), vch.end());
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

} // namespace

std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    const size_t nSize = pend - pbegin;
    size_t nZeros = 0;
    while (nZeros < nSize && pbegin[nZeros] == 0)
        nZeros++;

    // log(256) / log(58) < 1.38: the text never outgrows this, so it is
    // never reallocated (a secret's text leaves no copy behind).
    std::string str;
    str.reserve(nSize * 138 / 100 + 1);

    if (nZeros < nSize) {
        CBigNum bn;
        if (BN_bin2bn(pbegin + nZeros, (int)(nSize - nZeros), bn.get()) == nullptr)
            throw bignum_error("EncodeBase58 : BN_bin2bn failed");
        // Each round splits off the lowest chunk of digits, so the text is built backwards and
        // turned round at the end. The error value -1 cannot be mistaken for a remainder, which is
        // below nChunkBase.
        while (!BN_is_zero(bn.get())) {
            BN_ULONG nRem = BN_div_word(bn.get(), nChunkBase);
            if (nRem == (BN_ULONG)-1)
                throw bignum_error("EncodeBase58 : BN_div failed");
            // Every chunk but the most significant gives all its digits.
            const bool fLast = BN_is_zero(bn.get());
            // Zeros inside the number must be written out: with 64-bit words, 58^10 first gives
            // remainder 0 as ten '1's, then 1 as '2', which reads '2' followed by ten '1's after
            // the reversal.
            for (int i = 0; i < nChunkDigits && (!fLast || nRem != 0); i++) {
                str += pszBase58[nRem % 58];
                nRem /= 58;
            }
        }
    }

    str.append(nZeros, pszBase58[0]);
    std::reverse(str.begin(), str.end());
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58T(psz, vchRet);
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58T(str.c_str(), vchRet);
}

std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn)
{
    return EncodeBase58CheckT<CBase58Payload>(nullptr, vchIn.data(), vchIn.data() + vchIn.size());
}

bool DecodeBase58Check(const char* psz, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58CheckT(psz, vchRet);
}

bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58CheckT(str.c_str(), vchRet);
}

template <typename Payload>
void CBase58DataT<Payload>::SetData(int nVersionIn, const void* pdata, size_t nSize)
{
    const unsigned char* p = (const unsigned char*)pdata;
    SetData(nVersionIn, p, p + nSize);
}

template <typename Payload>
void CBase58DataT<Payload>::SetData(int nVersionIn, const unsigned char* pbegin, const unsigned char* pend)
{
    nVersionByte = (unsigned char)nVersionIn;
    vchPayload.assign(pbegin, pend);
}

template <typename Payload>
bool CBase58DataT<Payload>::SetString(const char* psz)
{
    Payload vchTemp;
    // The result needs no test: a failed decode leaves vchTemp empty, which the size check below
    // catches.
    DecodeBase58CheckT(psz, vchTemp);
    if (vchTemp.size() < 2) {
        nVersionByte = 0;
        WipeAndClear(vchPayload);
        WipeAndClear(vchTemp);
        return false;
    }
    nVersionByte = vchTemp[0];
    vchPayload.assign(vchTemp.begin() + 1, vchTemp.end());
    OPENSSL_cleanse(vchTemp.data(), vchTemp.size());
    return true;
}

template <typename Payload>
std::string CBase58DataT<Payload>::ToString() const
{
    return EncodeBase58CheckT<Payload>(&nVersionByte, vchPayload.data(), vchPayload.data() + vchPayload.size());
}

template <typename Payload>
int CBase58DataT<Payload>::CompareTo(const CBase58DataT& b) const
{
    if (nVersionByte < b.nVersionByte)
        return -1;
    if (nVersionByte > b.nVersionByte)
        return 1;
    if (vchPayload < b.vchPayload)
        return -1;
    if (b.vchPayload < vchPayload)
        return 1;
    return 0;
}

template class CBase58DataT<CBase58Payload>;
template class CBase58DataT<SecureBytes>;

namespace {

// Sends each destination type to the Set overload made for it. Those exact overloads are needed:
// without them the id would convert to CDestination and Set would call itself again.
class CAddressSetter : public boost::static_visitor<bool>
{
    CVantrelAddress* addr;

public:
    explicit CAddressSetter(CVantrelAddress* addrIn) : addr(addrIn) {}
    bool operator()(const CKeyID& id) const { return addr->Set(id); }
    bool operator()(const CScriptID& id) const { return addr->Set(id); }
    bool operator()(const CNoDestination&) const { return false; }
};

} // namespace

bool CVantrelAddress::Set(const CKeyID& id)
{
    SetData(fTestNet ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS, id.begin(), id.begin() + 20);
    return true;
}

bool CVantrelAddress::Set(const CScriptID& id)
{
    SetData(fTestNet ? SCRIPT_ADDRESS_TEST : SCRIPT_ADDRESS, id.begin(), id.begin() + 20);
    return true;
}

bool CVantrelAddress::Set(const CDestination& dest)
{
    if (boost::apply_visitor(CAddressSetter(this), dest))
        return true;
    // Drops an address held from before, so that a failed Set does not leave it looking valid.
    nVersionByte = 0;
    vchPayload.clear();
    return false;
}

bool CVantrelAddress::IsValid() const
{
    if (vchPayload.size() != 20)
        return false;
    if (fTestNet)
        return nVersionByte == PUBKEY_ADDRESS_TEST || nVersionByte == SCRIPT_ADDRESS_TEST;
    return nVersionByte == PUBKEY_ADDRESS || nVersionByte == SCRIPT_ADDRESS;
}

CDestination CVantrelAddress::Get() const
{
    if (!IsValid())
        return CNoDestination();
    uint160 id;
    std::memcpy(id.begin(), vchPayload.data(), 20);
    if (nVersionByte == (fTestNet ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS))
        return CKeyID(id);
    return CScriptID(id);
}

bool CVantrelAddress::GetKeyID(CKeyID& keyID) const
{
    if (!IsValid() || nVersionByte != (fTestNet ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS))
        return false;
    uint160 id;
    std::memcpy(id.begin(), vchPayload.data(), 20);
    keyID = CKeyID(id);
    return true;
}

void CVantrelSecret::SetKey(const CKey& vchSecret)
{
    assert(vchSecret.IsValid());
    nVersionByte = fTestNet ? PRIVKEY_ADDRESS_TEST : PRIVKEY_ADDRESS;
    vchPayload.clear();
    // Room for the compression byte too: growing from 32 to 33 bytes could move the secret to a
    // new buffer.
    vchPayload.reserve(33);
    vchPayload.assign(vchSecret.begin(), vchSecret.end());
    if (vchSecret.IsCompressed())
        vchPayload.push_back(1);
}

CKey CVantrelSecret::GetKey() const
{
    CKey ret;
    // Neither the version nor a length above 33 is rejected here, that is IsValid's work; a
    // payload under 32 bytes gives a default key.
    if (vchPayload.size() >= 32)
        ret.Set(vchPayload.begin(), vchPayload.begin() + 32, vchPayload.size() > 32 && vchPayload[32] == 1);
    return ret;
}

bool CVantrelSecret::IsValid() const
{
    if (nVersionByte != (fTestNet ? PRIVKEY_ADDRESS_TEST : PRIVKEY_ADDRESS))
        return false;
    return vchPayload.size() == 32 || (vchPayload.size() == 33 && vchPayload[32] == 1);
}

bool CVantrelSecret::SetString(const char* pszSecret)
{
    // The base call must be qualified, or this would call itself. When IsValid refuses, the
    // decoded payload stays in the object, as for the text of an address.
    return CBase58DataT<SecureBytes>::SetString(pszSecret) && IsValid();
}
