// Scrypt cores on 128-bit SSE2 registers, part of every x86-64 processor:
// one header per call for the block checks, three interleaved for the miner.
#include "crypto/scrypt_cores.h"

#if defined(QM_SCRYPT_X86)

#include "crypto/scrypt_simd.h"

#include <emmintrin.h>

namespace {

// Operations for one hash per vector. A row is 16 bytes, so a table entry is 8 * 16 = 128 bytes
// and each group's table 1024 * 128 = 131072 bytes.
struct Sse2Ops {
    typedef __m128i V;
    static const int kLanes = 1;

    static inline __attribute__((always_inline)) V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static inline __attribute__((always_inline)) V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    template <int n>
    static inline __attribute__((always_inline)) V Rotl(V a)
    {
        // SSE2 has no 32-bit rotate, so two shifts supply the two parts of each word: for n = 7,
        // left by 7 and right by 25.
        return _mm_or_si128(_mm_slli_epi32(a, n), _mm_srli_epi32(a, 32 - n));
    }
    template <int imm>
    static inline __attribute__((always_inline)) V Shuffle(V a) { return _mm_shuffle_epi32(a, imm); }

    static inline V Make(const uint32_t (*w)[32], int row, int half)
    {
        const uint32_t* x = w[0] + 16 * half;
        const int* idx = kRowWord[row];
        // The intrinsic takes the highest lane first, so the reversed order puts idx[0] in lane 0.
        // Index depends on that: row 0 of half 1 starts with word 16.
        return _mm_set_epi32((int)x[idx[3]], (int)x[idx[2]], (int)x[idx[1]], (int)x[idx[0]]);
    }
    static inline void Split(V v, uint32_t (*w)[32], int row, int half)
    {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128((__m128i*)lanes, v);
        uint32_t* x = w[0] + 16 * half;
        for (int l = 0; l < 4; l++)
            x[kRowWord[row][l]] = lanes[l];
    }
    static inline __attribute__((always_inline)) void Index(V v, uint32_t* j)
    {
        j[0] = (uint32_t)_mm_cvtsi128_si32(v) & 1023;
    }
    static inline __attribute__((always_inline)) void Store(unsigned char* p, V v) { _mm_store_si128((__m128i*)p, v); }
    static inline __attribute__((always_inline)) V LoadRow(const unsigned char* table, const uint32_t* j, int row)
    {
        // Must step exactly as Hash stores: j[0] = 3, row = 2 gives 3 * 128 + 2 * 16 = byte 416, a
        // multiple of 16 as the aligned load demands.
        return _mm_load_si128((const __m128i*)(table + j[0] * (8 * sizeof(V)) + row * sizeof(V)));
    }
};

} // namespace

void scrypt_core_sse2_1way(const char* inputs, char* outputs, char* scratchpad)
{
    ScryptRomix<Sse2Ops, 1>::Hash(inputs, outputs, scratchpad);
}

void scrypt_core_sse2_3way(const char* inputs, char* outputs, char* scratchpad)
{
    ScryptRomix<Sse2Ops, 3>::Hash(inputs, outputs, scratchpad);
}

#endif
