// The wallet's master key as stored.
#ifndef QUILLMARK_WALLET_CRYPTER_H
#define QUILLMARK_WALLET_CRYPTER_H

#include "support/serialize.h"

#include <vector>

// The master key encrypted under a key derived from the pass phrase, with
// the derivation's salt and parameters ("mkey" value, no version field):
// vchCryptedKey, vchSalt, nDerivationMethod, nDeriveIterations,
// vchOtherDerivationParams.
class CMasterKey
{
public:
    std::vector<unsigned char> vchCryptedKey;
    // 8 bytes.
    std::vector<unsigned char> vchSalt;
    // 0: EVP_BytesToKey over SHA-512, the only method.
    unsigned int nDerivationMethod;
    unsigned int nDeriveIterations;
    // Always empty: room for parameters of another method.
    std::vector<unsigned char> vchOtherDerivationParams;

    CMasterKey() : nDerivationMethod(0), nDeriveIterations(25000) {}

    IMPLEMENT_SERIALIZE(
        READWRITE(vchCryptedKey);
        READWRITE(vchSalt);
        READWRITE(nDerivationMethod);
        READWRITE(nDeriveIterations);
        READWRITE(vchOtherDerivationParams);)
};

#endif
