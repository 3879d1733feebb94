// Scrypt core on 256-bit AVX2 registers, each carrying one row of two
// headers, three such pairs interleaved. Only the code after the target
// pragma uses AVX2; the dispatcher calls it only where the processor and
// the operating system support it.
#include "crypto/scrypt_cores.h"

#if defined(QM_SCRYPT_X86)

#include "crypto/scrypt.h"

#include <cstdint>
#include <vector>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "crypto/scrypt_simd.h"

namespace {

struct Avx2Ops {
    typedef __m256i V;
    static const int kLanes = 2;

    static inline __attribute__((always_inline)) V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline __attribute__((always_inline)) V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int n>
    static inline __attribute__((always_inline)) V Rotl(V a)
    {
        return _mm256_or_si256(_mm256_slli_epi32(a, n), _mm256_srli_epi32(a, 32 - n));
    }
    template <int imm>
    static inline __attribute__((always_inline)) V Shuffle(V a) { return _mm256_shuffle_epi32(a, imm); }

    // The low half holds hash w[0], the high half hash w[1].
    static inline V Make(const uint32_t (*w)[32], int row, int half)
    {
        const uint32_t* x0 = w[0] + 16 * half;
        const uint32_t* x1 = w[1] + 16 * half;
        const int* idx = kRowWord[row];
        return _mm256_set_epi32((int)x1[idx[3]], (int)x1[idx[2]], (int)x1[idx[1]], (int)x1[idx[0]],
                                (int)x0[idx[3]], (int)x0[idx[2]], (int)x0[idx[1]], (int)x0[idx[0]]);
    }
    static inline void Split(V v, uint32_t (*w)[32], int row, int half)
    {
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256((__m256i*)lanes, v);
        for (int h = 0; h < 2; h++) {
            uint32_t* x = w[h] + 16 * half;
            for (int l = 0; l < 4; l++)
                x[kRowWord[row][l]] = lanes[4 * h + l];
        }
    }
    static inline __attribute__((always_inline)) void Index(V v, uint32_t* j)
    {
        j[0] = (uint32_t)_mm_cvtsi128_si32(_mm256_castsi256_si128(v)) & 1023;
        j[1] = (uint32_t)_mm_cvtsi128_si32(_mm256_extracti128_si256(v, 1)) & 1023;
    }
    static inline __attribute__((always_inline)) void Store(unsigned char* p, V v) { _mm256_store_si256((__m256i*)p, v); }
    // Each hash of the pair reads its own entry.
    static inline __attribute__((always_inline)) V LoadRow(const unsigned char* table, const uint32_t* j, int row)
    {
        const __m128i lo = _mm_load_si128((const __m128i*)(table + j[0] * (8 * sizeof(V)) + row * sizeof(V)));
        const __m128i hi = _mm_load_si128((const __m128i*)(table + j[1] * (8 * sizeof(V)) + row * sizeof(V) + 16));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
};

} // namespace

void scrypt_core_avx2_6way(const char* inputs, char* outputs, char* scratchpad)
{
    ScryptRomix<Avx2Ops, 3>::Hash(inputs, outputs, scratchpad);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
