// secp256k1 keys, key and script identifiers, destinations.
#ifndef QUILLMARK_CRYPTO_KEY_H
#define QUILLMARK_CRYPTO_KEY_H

#include "crypto/hash.h"
#include "support/allocators.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <boost/variant.hpp>

#include <cstring>
#include <stdexcept>
#include <vector>

// Hash160 of a public key's bytes in use.
class CKeyID : public uint160
{
public:
    CKeyID() : uint160(0) {}
    CKeyID(const uint160& in) : uint160(in) {}
};

// Hash160 of a serialized script.
class CScriptID : public uint160
{
public:
    CScriptID() : uint160(0) {}
    CScriptID(const uint160& in) : uint160(in) {}
};

// The empty destination: all instances are equal.
class CNoDestination
{
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

// Ordered by alternative first (no destination, key ids, script ids), then by
// the identifier: the order of address books.
typedef boost::variant<CNoDestination, CKeyID, CScriptID> CDestination;

// A public key: 33 bytes (compressed), 65 bytes (uncompressed or hybrid), or
// invalid. The header byte decides the length in use.
class CPubKey
{
private:
    unsigned char vchKey[65];

    static unsigned int GetLen(unsigned char chHeader)
    {
        if (chHeader == 2 || chHeader == 3)
            return 33;
        if (chHeader == 4 || chHeader == 6 || chHeader == 7)
            return 65;
        return 0;
    }

    void Invalidate() { vchKey[0] = 0xFF; }

public:
    CPubKey() { Invalidate(); }

    template <typename T>
    void Set(const T pbegin, const T pend)
    {
        int len = pend == pbegin ? 0 : GetLen(pbegin[0]);
        if (len && len == (pend - pbegin))
            std::memcpy(vchKey, (unsigned char*)&pbegin[0], len);
        else
            Invalidate();
    }

    template <typename T>
    CPubKey(const T pbegin, const T pend)
    {
        Set(pbegin, pend);
    }

    explicit CPubKey(const std::vector<unsigned char>& vchIn) { Set(vchIn.begin(), vchIn.end()); }

    unsigned int size() const { return GetLen(vchKey[0]); }
    const unsigned char* begin() const { return vchKey; }
    const unsigned char* end() const { return vchKey + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vchKey[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vchKey[0] == b.vchKey[0] && std::memcmp(a.vchKey, b.vchKey, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vchKey[0] < b.vchKey[0] || (a.vchKey[0] == b.vchKey[0] && std::memcmp(a.vchKey, b.vchKey, a.size()) < 0);
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        unsigned int len = size();
        return len + GetSizeOfCompactSize(len);
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        unsigned int len = size();
        WriteCompactSize(s, len);
        s.write((const char*)vchKey, len);
    }

    // A stored length that disagrees with the header byte gives an invalid
    // key, never one built from leftover bytes.
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        unsigned int len = ReadCompactSize(s);
        if (len <= 65) {
            unsigned char buf[65];
            s.read((char*)buf, len);
            Set(buf, buf + len);
        } else {
            char dummy[65];
            while (len > 0) {
                const unsigned int n = len < sizeof(dummy) ? len : (unsigned int)sizeof(dummy);
                s.read(dummy, n);
                len -= n;
            }
            Invalidate();
        }
    }

    CKeyID GetID() const { return CKeyID(Hash160(vchKey, vchKey + size())); }
    uint256 GetHash() const { return Hash(vchKey, vchKey + size()); }

    bool IsValid() const { return size() > 0; }
    bool IsFullyValid() const;
    bool IsCompressed() const { return size() == 33; }

    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;
    bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);
    bool Decompress();

    std::vector<unsigned char> Raw() const { return std::vector<unsigned char>(begin(), end()); }
};

// The OpenSSL checks that CPubKey::Verify and CPubKey::IsFullyValid
// replaced, kept as the reference that their results must match.
bool OpenSSLVerify(const CPubKey& pubkey, const uint256& hash, const std::vector<unsigned char>& vchSig);
bool OpenSSLIsFullyValid(const CPubKey& pubkey);

// Test and benchmark switch: while on, CPubKey::Verify and IsFullyValid run
// the OpenSSL checks above.
void UseOpenSSLVerifierForTest(bool fUse);

// OpenSSL's DER form of a private key, in locked memory.
typedef std::vector<unsigned char, secure_allocator<unsigned char> > CPrivKey;

// A private key: the 32-byte secret lives in page-locked memory and is wiped
// when the key is destroyed. Every constructor locks the object's pages;
// assignment copies the fields into an object that is locked already.
class CKey
{
private:
    bool fValid;
    bool fCompressedPub;
    unsigned char vchScalar[32];

public:
    CKey();
    CKey(const CKey& other);
    CKey(CKey&& other);
    CKey& operator=(const CKey& other);
    ~CKey();

    friend bool operator==(const CKey& a, const CKey& b)
    {
        return a.fCompressedPub == b.fCompressedPub && a.size() == b.size() &&
               std::memcmp(a.vchScalar, b.vchScalar, a.size()) == 0;
    }

    // Valid only when Check accepts the 32 bytes; otherwise the key becomes
    // invalid and the secret is left unchanged.
    template <typename T>
    void Set(const T pbegin, const T pend, bool fCompressedIn)
    {
        if (pend - pbegin != 32) {
            fValid = false;
            return;
        }
        if (Check(&pbegin[0])) {
            std::memcpy(vchScalar, (unsigned char*)&pbegin[0], 32);
            fValid = true;
            fCompressedPub = fCompressedIn;
        } else {
            fValid = false;
        }
    }

    unsigned int size() const { return fValid ? 32 : 0; }
    const unsigned char* begin() const { return vchScalar; }
    const unsigned char* end() const { return vchScalar + size(); }

    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressedPub; }

    static bool Check(const unsigned char* vch);

    void MakeNewKey(bool fCompressedIn);
    bool SetPrivKey(const CPrivKey& vchPrivKey, bool fCompressedIn);
    CPrivKey GetPrivKey() const;
    CPubKey GetPubKey() const;
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;
};

#endif
