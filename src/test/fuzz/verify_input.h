// The input of fuzz_verify: one byte n, n bytes of public key, the 32 bytes
// of the digest in storage order, then the signature up to the end. The
// signature comes last so that growing or shrinking it moves nothing else.
#ifndef QUILLMARK_TEST_FUZZ_VERIFY_INPUT_H
#define QUILLMARK_TEST_FUZZ_VERIFY_INPUT_H

#include "support/uint256.h"
#include "test/fuzz/fuzz.h"

#include <cstring>
#include <vector>

struct VerifyInput {
    std::vector<unsigned char> vchPubKey;
    uint256 hash;
    std::vector<unsigned char> vchSig;
};

inline bool ReadVerifyInput(FuzzInput& input, VerifyInput& out)
{
    uint8_t nKey;
    std::vector<unsigned char> vchHash;
    if (!input.ReadByte(nKey) || !input.ReadBytes(nKey, out.vchPubKey) || !input.ReadBytes(32, vchHash))
        return false;
    std::memcpy(out.hash.begin(), vchHash.data(), 32);
    out.vchSig = input.ReadRest();
    return true;
}

inline std::vector<unsigned char> WriteVerifyInput(const VerifyInput& in)
{
    std::vector<unsigned char> out;
    out.reserve(1 + in.vchPubKey.size() + 32 + in.vchSig.size());
    out.push_back((unsigned char)in.vchPubKey.size());
    out.insert(out.end(), in.vchPubKey.begin(), in.vchPubKey.end());
    out.insert(out.end(), in.hash.begin(), in.hash.end());
    out.insert(out.end(), in.vchSig.begin(), in.vchSig.end());
    return out;
}

#endif
