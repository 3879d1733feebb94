// Scrypt's ROMix for several headers at once on vector registers, included
// only by the units that build the vector cores. Everything here has
// internal linkage: each unit compiles it for its own instruction set, and
// no copy built for a wider one can be picked by the linker for code that
// runs where that set is missing.
//
// Layout: the 16 words x0..x15 of a Salsa20 block sit in four rows, one per
// diagonal of the 4x4 matrix,
//   A = (x0, x5, x10, x15)  B = (x4, x9, x14, x3)
//   C = (x8, x13, x2, x7)   D = (x12, x1, x6, x11)
// so that every quarter-round of a column round is one lane-wise step, and
// a row round is the same steps after rotating the lanes of B, C and D.
// A vector of Ops::kLanes * 128 bits carries the same row of kLanes hashes;
// K groups of such vectors run in lockstep so that their independent
// dependency chains fill the pipelines.
#ifndef QUILLMARK_CRYPTO_SCRYPT_SIMD_H
#define QUILLMARK_CRYPTO_SCRYPT_SIMD_H

#include "crypto/scrypt.h"

#include <cstdint>

namespace {

// Word index of lane l of row r in one 64-byte half.
const int kRowWord[4][4] = {{0, 5, 10, 15}, {4, 9, 14, 3}, {8, 13, 2, 7}, {12, 1, 6, 11}};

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

// Ops: vector type V, kLanes hashes per vector, and
//   Add, Xor, Rotl<n>, Shuffle<imm> (lanes within each 128-bit half),
//   Make(words[kLanes], row, half), Split(v, words[kLanes], row, half),
//   Index(v, j[kLanes]) (first word of each hash, mod 1024),
//   Load/Store of an aligned vector, LoadRow(table, j[kLanes], row).
template <typename Ops, int K>
struct ScryptRomix {
    typedef typename Ops::V V;
    static const int kHashes = K * Ops::kLanes;
    // One table entry of a group: eight rows of kLanes hashes.
    static const size_t kEntry = 8 * sizeof(V);
    static const size_t kTable = 1024 * kEntry;

    // X[g][0..3] = Salsa20/8(X[g][0..3]) for every group, in place.
    template <int Off>
    static inline __attribute__((always_inline)) void Salsa(V (&X)[K][8])
    {
        V a[K], b[K], c[K], d[K];
#pragma GCC unroll 8
        for (int g = 0; g < K; g++) {
            a[g] = X[g][Off];
            b[g] = X[g][Off + 1];
            c[g] = X[g][Off + 2];
            d[g] = X[g][Off + 3];
        }
#pragma GCC unroll 4
        for (int round = 0; round < 4; round++) {
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                b[g] = Ops::Xor(b[g], Ops::template Rotl<7>(Ops::Add(a[g], d[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                c[g] = Ops::Xor(c[g], Ops::template Rotl<9>(Ops::Add(b[g], a[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                d[g] = Ops::Xor(d[g], Ops::template Rotl<13>(Ops::Add(c[g], b[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++) {
                a[g] = Ops::Xor(a[g], Ops::template Rotl<18>(Ops::Add(d[g], c[g])));
                // Lane l of b, c, d now holds the row-round partners of a's lane l.
                b[g] = Ops::template Shuffle<0x93>(b[g]);
                c[g] = Ops::template Shuffle<0x4e>(c[g]);
                d[g] = Ops::template Shuffle<0x39>(d[g]);
            }
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                d[g] = Ops::Xor(d[g], Ops::template Rotl<7>(Ops::Add(a[g], b[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                c[g] = Ops::Xor(c[g], Ops::template Rotl<9>(Ops::Add(d[g], a[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++)
                b[g] = Ops::Xor(b[g], Ops::template Rotl<13>(Ops::Add(c[g], d[g])));
#pragma GCC unroll 8
            for (int g = 0; g < K; g++) {
                a[g] = Ops::Xor(a[g], Ops::template Rotl<18>(Ops::Add(b[g], c[g])));
                b[g] = Ops::template Shuffle<0x39>(b[g]);
                c[g] = Ops::template Shuffle<0x4e>(c[g]);
                d[g] = Ops::template Shuffle<0x93>(d[g]);
            }
        }
#pragma GCC unroll 8
        for (int g = 0; g < K; g++) {
            X[g][Off] = Ops::Add(X[g][Off], a[g]);
            X[g][Off + 1] = Ops::Add(X[g][Off + 1], b[g]);
            X[g][Off + 2] = Ops::Add(X[g][Off + 2], c[g]);
            X[g][Off + 3] = Ops::Add(X[g][Off + 3], d[g]);
        }
    }

    static inline __attribute__((always_inline)) void BlockMix(V (&X)[K][8])
    {
#pragma GCC unroll 8
        for (int g = 0; g < K; g++)
#pragma GCC unroll 4
            for (int r = 0; r < 4; r++)
                X[g][r] = Ops::Xor(X[g][r], X[g][r + 4]);
        Salsa<0>(X);
#pragma GCC unroll 8
        for (int g = 0; g < K; g++)
#pragma GCC unroll 4
            for (int r = 0; r < 4; r++)
                X[g][r + 4] = Ops::Xor(X[g][r + 4], X[g][r]);
        Salsa<4>(X);
    }

    static void Hash(const char* inputs, char* outputs, char* scratchpad)
    {
        unsigned char* table = (unsigned char*)(((uintptr_t)scratchpad + 63) & ~(uintptr_t)63);
        unsigned char B[kHashes][128];
        uint32_t W[kHashes][32];

        for (int h = 0; h < kHashes; h++) {
            const unsigned char* in = (const unsigned char*)inputs + 80 * h;
            PBKDF2_SHA256(in, 80, in, 80, 1, B[h], 128);
            for (int k = 0; k < 32; k++)
                W[h][k] = ReadLE32(&B[h][4 * k]);
        }

        V X[K][8];
#pragma GCC unroll 8
        for (int g = 0; g < K; g++)
            for (int r = 0; r < 8; r++)
                X[g][r] = Ops::Make(&W[g * Ops::kLanes], r & 3, r >> 2);

        for (int i = 0; i < 1024; i++) {
#pragma GCC unroll 8
            for (int g = 0; g < K; g++) {
                unsigned char* entry = table + g * kTable + i * kEntry;
#pragma GCC unroll 8
                for (int r = 0; r < 8; r++)
                    Ops::Store(entry + r * sizeof(V), X[g][r]);
            }
            BlockMix(X);
        }

        for (int i = 0; i < 1024; i++) {
#pragma GCC unroll 8
            for (int g = 0; g < K; g++) {
                uint32_t j[Ops::kLanes];
                Ops::Index(X[g][4], j);
                const unsigned char* groupTable = table + g * kTable;
#pragma GCC unroll 8
                for (int r = 0; r < 8; r++)
                    X[g][r] = Ops::Xor(X[g][r], Ops::LoadRow(groupTable, j, r));
            }
            BlockMix(X);
        }

#pragma GCC unroll 8
        for (int g = 0; g < K; g++)
            for (int r = 0; r < 8; r++)
                Ops::Split(X[g][r], &W[g * Ops::kLanes], r & 3, r >> 2);

        for (int h = 0; h < kHashes; h++) {
            for (int k = 0; k < 32; k++)
                WriteLE32(&B[h][4 * k], W[h][k]);
            const unsigned char* in = (const unsigned char*)inputs + 80 * h;
            PBKDF2_SHA256(in, 80, B[h], 128, 1, (unsigned char*)outputs + 32 * h, 32);
        }
    }
};

} // namespace

#endif
