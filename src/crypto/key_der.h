// Reader of DER-encoded ECDSA signatures (r, s).
#ifndef QUILLMARK_CRYPTO_KEY_DER_H
#define QUILLMARK_CRYPTO_KEY_DER_H

#include <cstddef>

// The content bytes of r and s inside the signature: no copy is made, so
// the signature must outlive the spans.
struct CDerSignature {
    const unsigned char* pR;
    size_t nR;
    const unsigned char* pS;
    size_t nS;
};

// Blocks have always been checked with the signature reader of OpenSSL 3.0,
// and a signature that one node reads and another refuses splits the chain:
// this reader takes exactly the encodings that one takes. A SEQUENCE (0x30)
// holding exactly two INTEGERs (0x02); every length in short form or in the
// long forms 0x81 and 0x82, minimal or not; each integer has at least one
// content byte, is not negative, and starts with 0x00 only before a byte of
// 0x80 or more. Bytes after the SEQUENCE are ignored. The size of the
// integers is not limited here.
bool ParseDerSignature(const unsigned char* pch, size_t nLen, CDerSignature& sig);

// r and s as 32 bytes each, big-endian, into out[0..31] and out[32..63].
// False when either has more than 32 significant bytes: such a value is
// beyond the group order and never verifies.
bool DerSignatureToCompact(const CDerSignature& sig, unsigned char out[64]);

#endif
