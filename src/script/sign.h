// Signing transaction inputs with the keys of a key store, and merging
// partial unlocking scripts of the same input.
#ifndef QUILLMARK_SCRIPT_SIGN_H
#define QUILLMARK_SCRIPT_SIGN_H

#include "primitives/transaction.h"
#include "script/keystore.h"
#include "script/script.h"
#include "support/uint256.h"

#include <vector>

// Pushes the key's signature of hash, with the hash-type byte appended.
// False when the store lacks the key.
bool Sign1(const CKeyID& address, const CKeyStore& keystore, uint256 hash, int nHashType, CScript& scriptSigRet);

// Multisig solutions (m, the keys, n): pushes signatures of the held keys in
// key order until m are made. True when exactly m were pushed.
bool SignN(const std::vector<std::vector<unsigned char> >& multisigdata, const CKeyStore& keystore, uint256 hash,
           int nHashType, CScript& scriptSigRet);

// The unlocking script of one standard output; for pay-to-script-hash the
// redeem script itself (raw, not pushed). scriptSigRet is emptied first.
bool Solver(const CKeyStore& keystore, const CScript& scriptPubKey, uint256 hash, int nHashType,
            CScript& scriptSigRet, txnouttype& whichTypeRet);

// Fills txTo.vin[nIn].scriptSig with what the store can sign; true only when
// the input then verifies with pay-to-script-hash and canonical checks.
// A SINGLE hash type on an input without an output of its index is refused
// with false, the input untouched: its signature would sign the constant
// digest 1, which anyone could then reuse on every output of the same key.
bool SignSignature(const CKeyStore& keystore, const CScript& scriptPrevOut, CTransaction& txTo, unsigned int nIn,
                   int nHashType);
// The same for the output of txFrom that the input spends.
bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
                   int nHashType);

// One push per value, in order.
CScript PushAll(const std::vector<std::vector<unsigned char> >& values);

// Merges two partial unlocking scripts of input nIn by the template of
// scriptPubKey. Never fails.
CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const CScript& scriptSig1, const CScript& scriptSig2);

#endif
