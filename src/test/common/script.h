// Keys, transactions and signatures shared by the script evaluation tests.
#ifndef QUILLMARK_TEST_COMMON_SCRIPT_H
#define QUILLMARK_TEST_COMMON_SCRIPT_H

#include "crypto/key.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "test/common/test_quillmark.h"

#include <string>
#include <vector>

// A key from a fixed secret (every byte nSeed), the same in every run.
CKey FixedKey(unsigned char nSeed, bool fCompressed = true);

// Version 1, one input of the null outpoint, one output of 1 QMR paying to
// scriptPubKey.
CTransaction BuildCreditingTransaction(const CScript& scriptPubKey);

// One input spending output 0 of txCredit with scriptSig, one output.
CTransaction BuildSpendingTransaction(const CScript& scriptSig, const CTransaction& txCredit);

// A script signature: the DER signature of hash followed by the hash-type byte.
std::vector<unsigned char> SignDigest(const CKey& key, const uint256& hash, int nHashType);

// The script signature of input nIn over scriptCode with nHashType.
std::vector<unsigned char> SignInput(const CKey& key, const CScript& scriptCode, const CTransaction& tx,
                                     unsigned int nIn, int nHashType);

// The 65-byte hybrid encoding (header 06 or 07 by the parity of y) of the
// uncompressed form of key's public key.
std::vector<unsigned char> HybridPubKey(const CKey& key);

CScript ScriptFromHex(const std::string& strHex);

// Node state and the signature cache (entries and limit) fresh at the start
// and the end of the case.
class SigCacheStateTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        CSignatureCache::ResetForTest();
    }
    void TearDown() override
    {
        CSignatureCache::ResetForTest();
        NodeStateTest::TearDown();
    }
};

#endif
