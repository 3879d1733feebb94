// The low-level digest calls are deprecated in OpenSSL 3.0 but, unlike the
// EVP interface, need no algorithm fetch per call.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/scrypt.h"

#include "crypto/scrypt_cores.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>

namespace {

// One HMAC in progress. After HMAC_SHA256_Init both hashes have absorbed their padded key block,
// so callers feed the message straight into innerCtx. The struct can be copied by assignment,
// which lets PBKDF2_SHA256 reuse a keyed state without hashing the key again.
struct HMAC_SHA256Context {
    SHA256_CTX innerCtx;
    SHA256_CTX outerCtx;
};

void HMAC_SHA256_Init(HMAC_SHA256Context* ctx, const void* key, size_t len)
{
    unsigned char khash[32];
    const unsigned char* K = (const unsigned char*)key;
    // HMAC replaces a key longer than the 64-byte SHA-256 block by its digest. An 80-byte header
    // used as password takes this path; a key of exactly 64 bytes does not.
    if (len > 64) {
        SHA256_Init(&ctx->innerCtx);
        SHA256_Update(&ctx->innerCtx, K, len);
        SHA256_Final(khash, &ctx->innerCtx);
        K = khash;
        len = 32;
    }

    unsigned char pad[64];
    std::memset(pad, 0x36, 64);
    for (size_t i = 0; i < len; i++)
        pad[i] ^= K[i];
    SHA256_Init(&ctx->innerCtx);
    SHA256_Update(&ctx->innerCtx, pad, 64);

    // The pad is refilled because the loop above mixed the key into it. K may point into khash, so
    // the wiping has to wait until this second pass is over.
    std::memset(pad, 0x5c, 64);
    for (size_t i = 0; i < len; i++)
        pad[i] ^= K[i];
    SHA256_Init(&ctx->outerCtx);
    SHA256_Update(&ctx->outerCtx, pad, 64);

    OPENSSL_cleanse(khash, sizeof(khash));
    OPENSSL_cleanse(pad, sizeof(pad));
}

// Finishes the inner hash and feeds its digest to the outer one. Both contexts are used up, so a
// caller that needs the keyed state again must have kept a copy.
void HMAC_SHA256_Final(unsigned char digest[32], HMAC_SHA256Context* ctx)
{
    unsigned char ihash[32];
    SHA256_Final(ihash, &ctx->innerCtx);
    SHA256_Update(&ctx->outerCtx, ihash, 32);
    SHA256_Final(digest, &ctx->outerCtx);
    OPENSSL_cleanse(ihash, sizeof(ihash));
}

// Assembled byte by byte, so the result does not depend on the host's byte order or on the
// alignment of p. The casts come before the shifts because a byte promoted to int could overflow
// into the sign bit at 24.
inline uint32_t ReadLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void WriteLE32(unsigned char* p, uint32_t x)
{
    p[0] = (unsigned char)x;
    p[1] = (unsigned char)(x >> 8);
    p[2] = (unsigned char)(x >> 16);
    p[3] = (unsigned char)(x >> 24);
}

// n must lie between 1 and 31, as a shift by 32 is undefined; the callers use 7, 9, 13 and 18.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// B = Salsa20/8(B xor Bx).
void XorSalsa8(uint32_t B[16], const uint32_t Bx[16])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (B[i] ^= Bx[i]);
    // Each pass does a column round and a row round, so stepping by 2 gives the eight rounds. The
    // statements depend on one another: each uses words that earlier ones have just changed.
    for (int i = 0; i < 8; i += 2) {
        // Columns.
        x[4] ^= Rotl(x[0] + x[12], 7);
        x[8] ^= Rotl(x[4] + x[0], 9);
        x[12] ^= Rotl(x[8] + x[4], 13);
        x[0] ^= Rotl(x[12] + x[8], 18);
        x[9] ^= Rotl(x[5] + x[1], 7);
        x[13] ^= Rotl(x[9] + x[5], 9);
        x[1] ^= Rotl(x[13] + x[9], 13);
        x[5] ^= Rotl(x[1] + x[13], 18);
        x[14] ^= Rotl(x[10] + x[6], 7);
        x[2] ^= Rotl(x[14] + x[10], 9);
        x[6] ^= Rotl(x[2] + x[14], 13);
        x[10] ^= Rotl(x[6] + x[2], 18);
        x[3] ^= Rotl(x[15] + x[11], 7);
        x[7] ^= Rotl(x[3] + x[15], 9);
        x[11] ^= Rotl(x[7] + x[3], 13);
        x[15] ^= Rotl(x[11] + x[7], 18);
        // Rows.
        x[1] ^= Rotl(x[0] + x[3], 7);
        x[2] ^= Rotl(x[1] + x[0], 9);
        x[3] ^= Rotl(x[2] + x[1], 13);
        x[0] ^= Rotl(x[3] + x[2], 18);
        x[6] ^= Rotl(x[5] + x[4], 7);
        x[7] ^= Rotl(x[6] + x[5], 9);
        x[4] ^= Rotl(x[7] + x[6], 13);
        x[5] ^= Rotl(x[4] + x[7], 18);
        x[11] ^= Rotl(x[10] + x[9], 7);
        x[8] ^= Rotl(x[11] + x[10], 9);
        x[9] ^= Rotl(x[8] + x[11], 13);
        x[10] ^= Rotl(x[9] + x[8], 18);
        x[12] ^= Rotl(x[15] + x[14], 7);
        x[13] ^= Rotl(x[12] + x[15], 9);
        x[14] ^= Rotl(x[13] + x[12], 13);
        x[15] ^= Rotl(x[14] + x[13], 18);
    }
    // Adds the input of the rounds, which B still holds after the XOR above.
    for (int i = 0; i < 16; i++)
        B[i] += x[i];
}

void GenericCore(const char* inputs, char* outputs, char* scratchpad)
{
    scrypt_1024_1_1_256_sp_generic(inputs, outputs, scratchpad);
}

bool Always() { return true; }

#if defined(QM_SCRYPT_X86)
bool HaveAvx2()
{
    // Also false when the operating system does not save the upper halves
    // of the vector registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// The cores this CPU runs: the one for single headers, and the widest
// first for batches.
struct Dispatch {
    // Both members point into the static vector of ScryptCores, which is never changed after it is
    // built, so the pointers stay valid. vByWays holds one core per width in descending order.
    const ScryptCore* pSingle;
    std::vector<const ScryptCore*> vByWays;

    Dispatch() : pSingle(nullptr)
    {
        const std::vector<ScryptCore>& cores = ScryptCores();
        // Later entries are preferred over earlier ones of the same width.
        for (const ScryptCore& core : cores) {
            if (!core.Supported())
                continue;
            if (core.nWays == 1)
                pSingle = &core;
            // Finds the first entry that is not wider than this core: an equal width is replaced,
            // otherwise the core goes in front of it. With AVX2 the list ends up as widths 6, 3,
            // 1, and the sse2 core has taken the place of the generic one.
            std::vector<const ScryptCore*>::iterator it = vByWays.begin();
            while (it != vByWays.end() && (*it)->nWays > core.nWays)
                ++it;
            if (it != vByWays.end() && (*it)->nWays == core.nWays)
                *it = &core;
            else
                vByWays.insert(it, &core);
        }
    }
};

const Dispatch& GetDispatch()
{
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction, so threads can hash without a lock of their own.
    static const Dispatch dispatch;
    return dispatch;
}

} // namespace

void PBKDF2_SHA256(const unsigned char* P, size_t Plen, const unsigned char* S, size_t Slen, uint64 c,
                   unsigned char* out, size_t dkLen)
{
    HMAC_SHA256Context PShctx, Phctx, hctx;
    unsigned char ivec[4];
    unsigned char U[32];
    unsigned char T[32];

    // Keyed with the password alone, and with the salt fed: every block and
    // every iteration starts from a copy of one of the two.
    HMAC_SHA256_Init(&Phctx, P, Plen);
    PShctx = Phctx;
    SHA256_Update(&PShctx.innerCtx, S, Slen);

    // Each pass yields 32 bytes, so dkLen 128 takes four blocks. Block numbers start at 1 and are
    // appended to the salt in big-endian order.
    for (size_t i = 0; i * 32 < dkLen; i++) {
        const uint32_t nBlock = (uint32_t)(i + 1);
        ivec[0] = (unsigned char)(nBlock >> 24);
        ivec[1] = (unsigned char)(nBlock >> 16);
        ivec[2] = (unsigned char)(nBlock >> 8);
        ivec[3] = (unsigned char)nBlock;

        hctx = PShctx;
        SHA256_Update(&hctx.innerCtx, ivec, 4);
        HMAC_SHA256_Final(U, &hctx);
        std::memcpy(T, U, 32);

        // U is the chain of HMAC results and T their XOR. The first iteration is done above, so
        // with c = 1, as scrypt uses it, this loop does not run.
        for (uint64 j = 2; j <= c; j++) {
            hctx = Phctx;
            SHA256_Update(&hctx.innerCtx, U, 32);
            HMAC_SHA256_Final(U, &hctx);
            for (int k = 0; k < 32; k++)
                T[k] ^= U[k];
        }

        // The last block may be cut short: dkLen 40 copies 32 bytes and then 8.
        const size_t clen = dkLen - i * 32 < 32 ? dkLen - i * 32 : 32;
        std::memcpy(out + i * 32, T, clen);
    }

    OPENSSL_cleanse(&PShctx, sizeof(PShctx));
    OPENSSL_cleanse(&Phctx, sizeof(Phctx));
    OPENSSL_cleanse(&hctx, sizeof(hctx));
    OPENSSL_cleanse(U, sizeof(U));
    OPENSSL_cleanse(T, sizeof(T));
}

void scrypt_1024_1_1_256_sp_generic(const char* input, char* output, char* scratchpad)
{
    const unsigned char* in = (const unsigned char*)input;
    unsigned char B[128];
    uint32_t X[32];
    // Rounds up to the next multiple of 64, skipping at most 63 bytes, which is why the scratch is
    // that much larger than the table.
    uint32_t* V = (uint32_t*)(((uintptr_t)scratchpad + 63) & ~(uintptr_t)63);

    // The header serves as both password and salt, and is stretched to the 128 bytes of mixing
    // state.
    PBKDF2_SHA256(in, 80, in, 80, 1, B, 128);

    for (int k = 0; k < 32; k++)
        X[k] = ReadLE32(&B[4 * k]);

    // Fills the table with 1024 successive states of 128 bytes each, 131072 bytes in all. The two
    // Salsa calls must keep their order: the second half is mixed with the first half's new value.
    for (int i = 0; i < 1024; i++) {
        std::memcpy(&V[i * 32], X, 128);
        XorSalsa8(&X[0], &X[16]);
        XorSalsa8(&X[16], &X[0]);
    }
    for (int i = 0; i < 1024; i++) {
        // The low ten bits of the second half's first word pick the entry, so the index stays
        // within 0..1023 and is known only once the previous step is done.
        const uint32_t* Vj = &V[32 * (X[16] & 1023)];
        for (int k = 0; k < 32; k++)
            X[k] ^= Vj[k];
        XorSalsa8(&X[0], &X[16]);
        XorSalsa8(&X[16], &X[0]);
    }

    for (int k = 0; k < 32; k++)
        WriteLE32(&B[4 * k], X[k]);

    // The mixed state is now the salt, with the header as password again, and gives the 32-byte
    // result.
    PBKDF2_SHA256(in, 80, B, 128, 1, (unsigned char*)output, 32);
}

void scrypt_1024_1_1_256(const char* input, char* output)
{
    // Takes a little over 128 KiB of the calling thread's stack, enough for one hash; pSingle is
    // always a one-way core.
    char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    GetDispatch().pSingle->Hash(input, output, scratchpad);
}

int scrypt_best_ways()
{
    return GetDispatch().vByWays.front()->nWays;
}

void scrypt_1024_1_1_256_multi(const char* inputs, char* outputs, int n, char* scratchpad)
{
    const std::vector<const ScryptCore*>& vByWays = GetDispatch().vByWays;
    // The widest cores first; the single-hash core ends the list, so every
    // remainder finds one that fits.
    for (const ScryptCore* core : vByWays) {
        // With widths 6, 3 and 1, n = 11 runs as 6, 3, 1, 1. The calls follow one another, so they
        // can share the scratch; n of zero or less does nothing.
        while (n >= core->nWays) {
            core->Hash(inputs, outputs, scratchpad);
            inputs += 80 * core->nWays;
            outputs += 32 * core->nWays;
            n -= core->nWays;
        }
    }
}

const std::vector<ScryptCore>& ScryptCores()
{
    // The generic entry must stay: it gives GetDispatch a one-way core on every CPU. A core wider
    // than SCRYPT_MAX_WAYS would outgrow the scratch that callers of scrypt_1024_1_1_256_multi
    // provide. Among cores of equal width, the order here decides which one is used.
    static const std::vector<ScryptCore> cores = {
        {"generic", 1, Always, GenericCore},
#if defined(QM_SCRYPT_X86)
        {"sse2", 1, Always, scrypt_core_sse2_1way},
        {"sse2x3", 3, Always, scrypt_core_sse2_3way},
        {"avx2x6", 6, HaveAvx2, scrypt_core_avx2_6way},
#endif
    };
    return cores;
}
