// The low-level digest calls are deprecated in OpenSSL 3.0 but, unlike the
// one-shot SHA256(), need no algorithm fetch per call.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/hash.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

// The constructor builds the SHA256_CTX inside the writer's raw byte array, so a size or alignment
// that does not fit must stop the build instead of overrunning the array.
static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8, "CHashWriter::ctx must hold a SHA256_CTX");

// Ends the first SHA-256 in ctx and hashes its digest again.
static inline uint256 FinishDoubleSHA256(SHA256_CTX& ctx)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256_Final(hash1, &ctx);
    uint256 hash2;
    // The same context is restarted for the second pass, which is why the first digest was moved
    // to hash1. The caller's running state is gone afterwards.
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, hash1, sizeof(hash1));
    SHA256_Final(hash2.begin(), &ctx);
    return hash2;
}

uint256 HashData(const void* p, size_t n)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    // The range templates pass null for an empty range; with length 0 SHA256_Update reads nothing.
    SHA256_Update(&ctx, p, n);
    return FinishDoubleSHA256(ctx);
}

// Gives the same digest as hashing one joined buffer, without building it. The boundary leaves no
// trace: "ab" with "c" equals "a" with "bc".
uint256 HashData(const void* p1, size_t n1, const void* p2, size_t n2)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, p1, n1);
    SHA256_Update(&ctx, p2, n2);
    return FinishDoubleSHA256(ctx);
}

uint160 Hash160Data(const void* p, size_t n)
{
    SHA256_CTX ctx;
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, p, n);
    SHA256_Final(hash1, &ctx);
    RIPEMD160_CTX rctx;
    uint160 hash2;
    RIPEMD160_Init(&rctx);
    RIPEMD160_Update(&rctx, hash1, sizeof(hash1));
    RIPEMD160_Final(hash2.begin(), &rctx);
    return hash2;
}

static inline SHA256_CTX* WriterContext(unsigned char* p)
{
    // The object was created by placement new in a byte array, so std::launder is needed to reach
    // it through the array's address.
    return std::launder(reinterpret_cast<SHA256_CTX*>(p));
}

CHashWriter::CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn)
{
    SHA256_Init(new (ctx) SHA256_CTX);
}

CHashWriter& CHashWriter::write(const char* pch, size_t size)
{
    SHA256_Update(WriterContext(ctx), pch, size);
    return *this;
}

// Finishes the context in place, so a second call would not return the same hash.
uint256 CHashWriter::GetHash()
{
    return FinishDoubleSHA256(*WriterContext(ctx));
}

static inline uint32_t ROTL32(uint32_t x, int8_t r)
{
    // r must stay between 1 and 31, as a shift by 32 is undefined; the callers use 13 and 15.
    return (x << r) | (x >> (32 - r));
}

unsigned int MurmurHash3(unsigned int nHashSeed, const std::vector<unsigned char>& vDataToHash)
{
    const uint32_t c1 = 0xcc9e2d51;
    const uint32_t c2 = 0x1b873593;
    const size_t nLen = vDataToHash.size();
    const size_t nBlocks = nLen / 4;
    const unsigned char* data = vDataToHash.data();
    uint32_t h1 = nHashSeed;

    for (size_t i = 0; i < nBlocks; i++) {
        uint32_t k1;
        // memcpy avoids a misaligned load, since the vector's bytes are read as a 32-bit word.
        std::memcpy(&k1, data + i * 4, 4); // little-endian block
        k1 *= c1;
        k1 = ROTL32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = ROTL32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const unsigned char* tail = data + nBlocks * 4;
    uint32_t k1 = 0;
    // Mixes in the 0 to 3 bytes after the last full block. With 7 bytes, one block is done and
    // case 3 falls through to gather bytes 6, 5 and 4 into k1 before mixing.
    switch (nLen & 3) {
    case 3:
        k1 ^= (uint32_t)tail[2] << 16;
        [[fallthrough]];
    case 2:
        k1 ^= (uint32_t)tail[1] << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = ROTL32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Zero tail bytes leave h1 unchanged, so only the length separates a single zero byte from
    // empty input.
    h1 ^= (uint32_t)nLen;
    // The closing shifts and multiplications spread each input bit over the whole result.
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}
