// The input of fuzz_walletrecords, shared with its seed program: a flags
// byte, then records, each a u16 little-endian key length, the key bytes, a
// u16 little-endian value length and the value bytes; a length past the end
// takes the rest.
#ifndef QUILLMARK_TEST_FUZZ_WALLETRECORDS_INPUT_H
#define QUILLMARK_TEST_FUZZ_WALLETRECORDS_INPUT_H

#include "support/allocators.h"

#include <algorithm>
#include <cstddef>
#include <vector>

enum FuzzWalletRecordsFlags {
    // The fresh wallet is crypted and unlocked under FuzzWalletMasterKey
    // before the first record.
    FUZZ_WALLET_ENCRYPTED = 1,
};

// Records read per input.
static const int FUZZ_WALLET_MAX_RECORDS = 16;

// The master key of the encrypted wallets: 32 bytes of 0x4d.
inline SecureBytes FuzzWalletMasterKey()
{
    return SecureBytes(32, 0x4d);
}

template <typename Bytes>
void FuzzWalletAppendPart(std::vector<unsigned char>& vInput, const Bytes& vPart)
{
    const size_t n = std::min<size_t>(vPart.size(), 0xffff);
    vInput.push_back((unsigned char)n);
    vInput.push_back((unsigned char)(n >> 8));
    vInput.insert(vInput.end(), vPart.begin(), vPart.begin() + n);
}

template <typename Bytes>
void FuzzWalletAppendRecord(std::vector<unsigned char>& vInput, const Bytes& vKey, const Bytes& vValue)
{
    FuzzWalletAppendPart(vInput, vKey);
    FuzzWalletAppendPart(vInput, vValue);
}

#endif
