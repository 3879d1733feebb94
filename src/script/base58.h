// Base58 and Base58Check text: addresses (key and script hashes) and
// private keys as users see and type them.
#ifndef QUILLMARK_SCRIPT_BASE58_H
#define QUILLMARK_SCRIPT_BASE58_H

#include "crypto/key.h"
#include "support/allocators.h"

#include <string>
#include <vector>

// The bytes as one big-endian number in the Base58 alphabet, each leading
// zero byte written as "1".
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58(const std::vector<unsigned char>& vch);

// White space may surround the text, never stand inside it. False for any
// other character outside the alphabet; bytes is then empty.
bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

// The bytes followed by the first four bytes of their Hash.
std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn);
// False, with bytes empty, for bad text, fewer than four bytes or a checksum
// that does not match; otherwise the bytes without the checksum.
bool DecodeBase58Check(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet);

// Payload of an address: wiped when freed.
typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char> > CBase58Payload;

// A version byte and a payload, shown in Base58Check. Payload is the vector
// that holds the payload and every temporary copy of it: secrets keep theirs
// in locked memory.
template <typename Payload>
class CBase58DataT
{
protected:
    unsigned char nVersionByte;
    Payload vchPayload;

    CBase58DataT() : nVersionByte(0) {}

    void SetData(int nVersionIn, const void* pdata, size_t nSize);
    void SetData(int nVersionIn, const unsigned char* pbegin, const unsigned char* pend);

public:
    // False, leaving version 0 and no payload, unless the text decodes to a
    // version byte and at least one payload byte. Neither the version nor
    // the length is checked here.
    bool SetString(const char* psz);
    bool SetString(const std::string& str) { return SetString(str.c_str()); }

    std::string ToString() const;

    // By version byte, then payload bytes; a proper prefix is smaller.
    int CompareTo(const CBase58DataT& b) const;

    bool operator==(const CBase58DataT& b) const { return CompareTo(b) == 0; }
    bool operator!=(const CBase58DataT& b) const { return CompareTo(b) != 0; }
    bool operator<=(const CBase58DataT& b) const { return CompareTo(b) <= 0; }
    bool operator>=(const CBase58DataT& b) const { return CompareTo(b) >= 0; }
    bool operator<(const CBase58DataT& b) const { return CompareTo(b) < 0; }
    bool operator>(const CBase58DataT& b) const { return CompareTo(b) > 0; }
};

extern template class CBase58DataT<CBase58Payload>;
extern template class CBase58DataT<SecureBytes>;

typedef CBase58DataT<CBase58Payload> CBase58Data;

// A key-hash or script-hash address of the network in use (fTestNet).
class CVantrelAddress : public CBase58Data
{
public:
    enum {
        PUBKEY_ADDRESS = 55,
        SCRIPT_ADDRESS = 5,
        PUBKEY_ADDRESS_TEST = 117,
        SCRIPT_ADDRESS_TEST = 196,
    };

    CVantrelAddress() {}
    CVantrelAddress(const CDestination& dest) { Set(dest); }
    CVantrelAddress(const std::string& strAddress) { SetString(strAddress); }
    CVantrelAddress(const char* pszAddress) { SetString(pszAddress); }

    bool Set(const CKeyID& id);
    bool Set(const CScriptID& id);
    // CNoDestination empties the address and gives false.
    bool Set(const CDestination& dest);

    // One of the two address versions of this network, and 20 bytes.
    bool IsValid() const;

    // CNoDestination unless valid.
    CDestination Get() const;
    // Leaves keyID alone unless this is a valid key-hash address.
    bool GetKeyID(CKeyID& keyID) const;
};

// A private key's text: the 32 secret bytes, and 01 after them when the
// public key is compressed.
class CVantrelSecret : public CBase58DataT<SecureBytes>
{
public:
    enum {
        PRIVKEY_ADDRESS = CVantrelAddress::PUBKEY_ADDRESS + 128,
        PRIVKEY_ADDRESS_TEST = CVantrelAddress::PUBKEY_ADDRESS_TEST + 128,
    };

    CVantrelSecret() {}
    explicit CVantrelSecret(const CKey& vchSecret) { SetKey(vchSecret); }

    // The key must be valid.
    void SetKey(const CKey& vchSecret);
    // Valid only when CKey::Check accepts the 32 bytes: callers test it.
    CKey GetKey() const;
    // The secret version of this network, and 32 bytes or 33 ending in 01.
    bool IsValid() const;

    bool SetString(const char* pszSecret);
    bool SetString(const std::string& strSecret) { return SetString(strSecret.c_str()); }
};

#endif
