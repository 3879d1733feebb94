// The vector scrypt cores, each compiled in a unit of its own so that only
// that unit is built for its instruction set. Arguments as ScryptCore::Hash.
#ifndef QUILLMARK_CRYPTO_SCRYPT_CORES_H
#define QUILLMARK_CRYPTO_SCRYPT_CORES_H

#if defined(__x86_64__)
#define QM_SCRYPT_X86 1

void scrypt_core_sse2_1way(const char* inputs, char* outputs, char* scratchpad);
void scrypt_core_sse2_3way(const char* inputs, char* outputs, char* scratchpad);
void scrypt_core_avx2_6way(const char* inputs, char* outputs, char* scratchpad);
#endif

#endif
