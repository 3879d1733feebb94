/*
 * Builds the repeatable inputs of script tests: keys from a fixed byte, a crediting transaction,
 * the transaction that spends its output 0, and signatures over the spend. Failures to make a key
 * or signature throw, so a case does not go on with an empty one.
 */
#include "test/common/script.h"

#include "support/util.h"

#include <gtest/gtest.h>

#include <stdexcept>

CKey FixedKey(unsigned char nSeed, bool fCompressed)
{
    unsigned char secret[32];
    for (unsigned char& c : secret)
        c = nSeed;
    CKey key;
    key.Set(secret, secret + 32, fCompressed);
    // Not every 32-byte value is a private key: nSeed 0 gives the secret zero, which is outside
    // the valid range.
    if (!key.IsValid())
        throw std::runtime_error("FixedKey: seed gives no valid key");
    return key;
}

CTransaction BuildCreditingTransaction(const CScript& scriptPubKey)
{
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].scriptSig = CScript() << OP_0 << OP_0;
    tx.vout.push_back(CTxOut(WHOLE_UNIT, scriptPubKey));
    return tx;
}

CTransaction BuildSpendingTransaction(const CScript& scriptSig, const CTransaction& txCredit)
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(txCredit.GetHash(), 0, scriptSig));
    tx.vout.push_back(CTxOut(WHOLE_UNIT, CScript()));
    return tx;
}

std::vector<unsigned char> SignDigest(const CKey& key, const uint256& hash, int nHashType)
{
    std::vector<unsigned char> vchSig;
    if (!key.Sign(hash, vchSig))
        throw std::runtime_error("SignDigest: signing failed");
    vchSig.push_back((unsigned char)nHashType);
    return vchSig;
}

std::vector<unsigned char> SignInput(const CKey& key, const CScript& scriptCode, const CTransaction& tx,
                                     unsigned int nIn, int nHashType)
{
    // The type is hashed into the digest and also appended, because a checker reads it from the
    // last byte to compute the same digest.
    return SignDigest(key, SignatureHash(scriptCode, tx, nIn, nHashType), nHashType);
}

std::vector<unsigned char> HybridPubKey(const CKey& key)
{
    CKey uncompressed;
    uncompressed.Set(key.begin(), key.end(), false);
    std::vector<unsigned char> vch = uncompressed.GetPubKey().Raw();
    // Byte 0 is the header, 1 to 32 are x and 33 to 64 are y, so byte 64 holds the parity: an odd
    // y gives 07, an even one 06.
    vch[0] = (unsigned char)(0x06 | (vch[64] & 1));
    return vch;
}

CScript ScriptFromHex(const std::string& strHex)
{
    const std::vector<unsigned char> vch = ParseHex(strHex);
    return CScript(vch.data(), vch.data() + vch.size());
}
