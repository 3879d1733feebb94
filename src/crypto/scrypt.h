// Scrypt (N 1024, r 1, p 1, 32 bytes) of block headers: the proof-of-work
// hash, and PBKDF2 with HMAC-SHA-256 beneath it.
#ifndef QUILLMARK_CRYPTO_SCRYPT_H
#define QUILLMARK_CRYPTO_SCRYPT_H

#include "support/compat.h"

#include <cstddef>
#include <vector>

// Scratch for one hash: the 128 KiB table and room to align it to 64 bytes.
static const size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

// The most headers any core hashes at once, and the scratch that
// scrypt_1024_1_1_256_multi needs.
static const int SCRYPT_MAX_WAYS = 6;
static const size_t SCRYPT_MULTI_SCRATCHPAD_SIZE = SCRYPT_MAX_WAYS * 131072 + 63;

// One 80-byte header to 32 bytes with the fastest single-hash core, the
// scratch on this function's stack. Block checks use it.
void scrypt_1024_1_1_256(const char* input, char* output);

// The reference core. scratchpad holds SCRYPT_SCRATCHPAD_SIZE bytes at any
// alignment.
void scrypt_1024_1_1_256_sp_generic(const char* input, char* output, char* scratchpad);

// How many headers a call of scrypt_1024_1_1_256_multi should carry to keep
// the fastest core of this CPU busy.
int scrypt_best_ways();

// n headers of 80 bytes back to back give n results of 32 bytes back to
// back. scratchpad holds SCRYPT_MULTI_SCRATCHPAD_SIZE bytes at any alignment
// and serves every call of the caller's thread (the miner keeps it on its
// stack).
void scrypt_1024_1_1_256_multi(const char* inputs, char* outputs, int n, char* scratchpad);

// PBKDF2 (RFC 2898) with HMAC-SHA-256, c iterations, dkLen bytes of output.
void PBKDF2_SHA256(const unsigned char* P, size_t Plen, const unsigned char* S, size_t Slen, uint64 c,
                   unsigned char* out, size_t dkLen);

// A hash core built into this program. Hash takes nWays headers and gives
// nWays results, with nWays * 131072 + 63 bytes of scratch at any alignment.
struct ScryptCore {
    const char* pszName;
    int nWays;
    bool (*Supported)();
    void (*Hash)(const char* inputs, char* outputs, char* scratchpad);
};

// Every core built in, the generic one first, whether this CPU runs it or
// not.
const std::vector<ScryptCore>& ScryptCores();

#endif
