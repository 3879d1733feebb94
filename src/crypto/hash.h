// Double SHA-256, RIPEMD-160 of SHA-256, hashing streams and MurmurHash3.
#ifndef QUILLMARK_CRYPTO_HASH_H
#define QUILLMARK_CRYPTO_HASH_H

#include "support/serialize.h"
#include "support/uint256.h"
#include "support/version.h"

#include <cstddef>
#include <vector>

// The byte-level primitives behind the range forms below.
uint256 HashData(const void* p, size_t n);
uint256 HashData(const void* p1, size_t n1, const void* p2, size_t n2);
uint160 Hash160Data(const void* p, size_t n);

// SHA-256 of the SHA-256 of the range; the second digest's first byte is the
// result's least significant byte.
template <typename T1>
inline uint256 Hash(const T1 pbegin, const T1 pend)
{
    const size_t n = (pend - pbegin) * sizeof(pbegin[0]);
    return HashData(n ? (const void*)&pbegin[0] : nullptr, n);
}

// The same over the concatenation of two ranges (merkle nodes).
template <typename T1, typename T2>
inline uint256 Hash(const T1 p1begin, const T1 p1end, const T2 p2begin, const T2 p2end)
{
    const size_t n1 = (p1end - p1begin) * sizeof(p1begin[0]);
    const size_t n2 = (p2end - p2begin) * sizeof(p2begin[0]);
    return HashData(n1 ? (const void*)&p1begin[0] : nullptr, n1, n2 ? (const void*)&p2begin[0] : nullptr, n2);
}

// RIPEMD-160 of the SHA-256 of the range (key and script identifiers).
template <typename T1>
inline uint160 Hash160(const T1 pbegin, const T1 pend)
{
    const size_t n = (pend - pbegin) * sizeof(pbegin[0]);
    return Hash160Data(n ? (const void*)&pbegin[0] : nullptr, n);
}

inline uint160 Hash160(const std::vector<unsigned char>& vch)
{
    return Hash160(vch.begin(), vch.end());
}

// A stream whose bytes go straight into SHA-256, so that a record is hashed
// without building a byte copy of it. GetHash finishes the writer.
class CHashWriter
{
    // The SHA-256 state, kept opaque so that includers need none of
    // OpenSSL's deprecated low-level declarations; hash.cpp checks the fit.
    alignas(8) unsigned char ctx[112];
    int nType;
    int nVersion;

public:
    CHashWriter(int nTypeIn, int nVersionIn);

    CHashWriter& write(const char* pch, size_t size);

    // Double SHA-256 of everything written.
    uint256 GetHash();

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj, nType, nVersion);
        return *this;
    }
};

// Hash of an object's serialization (transaction ids, record hashes).
template <typename T>
uint256 SerializeHash(const T& obj, int nType = STREAM_HASH, int nVersion = NET_PROTOCOL_VERSION)
{
    CHashWriter ss(nType, nVersion);
    ss << obj;
    return ss.GetHash();
}

// MurmurHash3 x86 32-bit (bloom filters).
unsigned int MurmurHash3(unsigned int nHashSeed, const std::vector<unsigned char>& vDataToHash);

#endif
