/*
 * Fills in the input scripts that spend earlier outputs, and merges two partly signed scripts for
 * one input into one. Signing matches the output script to a template, computes the digest with
 * SignatureHash, takes keys from the key store and runs the finished script through VerifyScript
 * before reporting success. Merging turns both scripts into stacks of pushed data, picks or
 * combines them by the same templates, and writes the chosen elements back as pushes.
 * Pay-to-script-hash takes a second round in both paths, with the redeem script in the place of
 * the output script.
 */
#include "script/sign.h"

#include <cassert>
#include <set>

typedef std::vector<unsigned char> valtype;

// Appends one push to scriptSigRet, and only on success, so a caller can try key after key without
// cleaning up.
bool Sign1(const CKeyID& address, const CKeyStore& keystore, uint256 hash, int nHashType, CScript& scriptSigRet)
{
    CKey key;
    if (!keystore.GetKey(address, key))
        return false;

    valtype vchSig;
    if (!key.Sign(hash, vchSig))
        return false;
    // CheckSig reads the hash type from the last byte and strips it before verifying, so it has to
    // follow the signature inside the same push.
    vchSig.push_back((unsigned char)nHashType);
    scriptSigRet << vchSig;
    return true;
}

// multisigdata holds the required count, then the keys, then one closing element. Signatures come
// out in key order, and those already appended stay in scriptSigRet when too few keys are found,
// which leaves a partial script to merge.
bool SignN(const std::vector<valtype>& multisigdata, const CKeyStore& keystore, uint256 hash, int nHashType,
           CScript& scriptSigRet)
{
    if (multisigdata.size() < 2 || multisigdata.front().empty())
        return false;
    const int nRequired = multisigdata.front()[0];
    int nSigned = 0;
    // The bound skips the closing element: for 2 of 3 there are five elements, i runs from 1 to 3,
    // and the loop stops early once two keys have signed.
    for (size_t i = 1; i + 1 < multisigdata.size() && nSigned < nRequired; i++) {
        const CKeyID keyID = CPubKey(multisigdata[i]).GetID();
        if (Sign1(keyID, keystore, hash, nHashType, scriptSigRet))
            ++nSigned;
    }
    return nSigned == nRequired;
}

// Returns true for a script hash as soon as the redeem script is found. scriptSigRet then holds
// that script's raw bytes, not a push and not a signature, and the caller must do the second
// round.
bool Solver(const CKeyStore& keystore, const CScript& scriptPubKey, uint256 hash, int nHashType,
            CScript& scriptSigRet, txnouttype& whichTypeRet)
{
    scriptSigRet.clear();

    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, whichTypeRet, vSolutions))
        return false;

    switch (whichTypeRet) {
    case TXNOUT_PUBKEY:
        return Sign1(CPubKey(vSolutions[0]).GetID(), keystore, hash, nHashType, scriptSigRet);
    case TXNOUT_PUBKEYHASH: {
        const CKeyID keyID = CKeyID(uint160(vSolutions[0]));
        if (!Sign1(keyID, keystore, hash, nHashType, scriptSigRet))
            return false;
        // The store just handed out the private key, so it has the public one.
        CPubKey vchPubKey;
        keystore.GetPubKey(keyID, vchPubKey);
        scriptSigRet << vchPubKey;
        return true;
    }
    case TXNOUT_SCRIPTHASH:
        return keystore.GetCScript(CScriptID(uint160(vSolutions[0])), scriptSigRet);
    case TXNOUT_MULTISIG:
        // The element OP_CHECKMULTISIG pops without looking at it.
        scriptSigRet << OP_0;
        return SignN(vSolutions, keystore, hash, nHashType, scriptSigRet);
    default:
        return false;
    }
}

// The result goes straight into input nIn of txTo. Once Solver has been called the old scriptSig
// is gone, even when false is returned.
bool SignSignature(const CKeyStore& keystore, const CScript& scriptPrevOut, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    assert(nIn < txTo.vin.size() && "nIn < txTo.vin.size()");

    // SignatureHash would return the constant 1 here, and a signature over that commits to nothing
    // in this transaction.
    if ((nHashType & 0x1f) == HASHTYPE_SINGLE && nIn >= txTo.vout.size())
        return false;

    CTxIn& txin = txTo.vin[nIn];

    const uint256 hash = SignatureHash(scriptPrevOut, txTo, nIn, nHashType);

    txnouttype whichType;
    if (!Solver(keystore, scriptPrevOut, hash, nHashType, txin.scriptSig, whichType))
        return false;

    if (whichType == TXNOUT_SCRIPTHASH) {
        // Solver left the redeem script in scriptSig; sign that instead.
        const CScript subscript = txin.scriptSig;

        // The digest now covers the redeem script. The subscript copy must exist before the next
        // Solver call, which clears scriptSig.
        const uint256 hash2 = SignatureHash(subscript, txTo, nIn, nHashType);

        txnouttype subType;
        const bool fSolved =
            Solver(keystore, subscript, hash2, nHashType, txin.scriptSig, subType) && subType != TXNOUT_SCRIPTHASH;
        // Appended even when unsolved, so that a partial script can be merged.
        txin.scriptSig << static_cast<const valtype&>(subscript);
        if (!fSolved)
            return false;
    }

    // Test the solution: only a script that verifies counts as signed.
    return VerifyScript(txin.scriptSig, scriptPrevOut, txTo, nIn, EVAL_P2SH | EVAL_CANONICAL, 0);
}

// txFrom must be the transaction that input nIn spends: prevout.n alone selects the output.
bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    assert(nIn < txTo.vin.size() && "nIn < txTo.vin.size()");
    const CTxIn& txin = txTo.vin[nIn];
    assert(txin.prevout.n < txFrom.vout.size() && "txin.prevout.n < txFrom.vout.size()");
    const CTxOut& txout = txFrom.vout[txin.prevout.n];

    return SignSignature(keystore, txout.scriptPubKey, txTo, nIn, nHashType);
}

CScript PushAll(const std::vector<valtype>& values)
{
    size_t nSize = 0;
    // Five bytes cover the largest push prefix, an opcode with a four-byte length.
    for (const valtype& v : values)
        nSize += v.size() + 5;
    CScript result;
    result.reserve(nSize);
    for (const valtype& v : values)
        result << v;
    return result;
}

// Finds the key for each signature by verifying it, then emits signatures in key order. With 2 of
// 3, a signature by the third key in sigs1 and one by the first in sigs2 give OP_0, first, third.
// The set drops a signature present on both sides, and one that matches no free key is left out.
static CScript CombineMultisig(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                               const std::vector<valtype>& vSolutions, const std::vector<valtype>& sigs1,
                               const std::vector<valtype>& sigs2)
{
    // Placeholders and the dummy element are empty and drop out here.
    std::set<valtype> allsigs;
    for (const valtype& v : sigs1)
        if (!v.empty())
            allsigs.insert(v);
    for (const valtype& v : sigs2)
        if (!v.empty())
            allsigs.insert(v);

    assert(vSolutions.size() > 1 && "vSolutions.size() > 1");
    const unsigned int nSigsRequired = vSolutions.front()[0];
    const unsigned int nPubKeys = vSolutions.size() - 2;

    // By key position, not key bytes: a script may list one key twice.
    std::vector<const valtype*> vSigForKey(nPubKeys, nullptr);
    for (const valtype& sig : allsigs) {
        for (unsigned int i = 0; i < nPubKeys; i++) {
            if (vSigForKey[i])
                continue;
            // An expected hash type of 0 accepts whichever type the signature carries.
            if (CheckSig(sig, vSolutions[i + 1], scriptPubKey, txTo, nIn, 0, 0)) {
                vSigForKey[i] = &sig;
                break;
            }
        }
    }

    CScript result;
    result << OP_0;
    unsigned int nSigsHave = 0;
    for (unsigned int i = 0; i < nPubKeys && nSigsHave < nSigsRequired; i++) {
        if (vSigForKey[i]) {
            result << *vSigForKey[i];
            ++nSigsHave;
        }
    }
    // Fills the missing places with empty pushes: one signature of two required gives OP_0,
    // signature, OP_0. The next merge skips these as empty.
    for (; nSigsHave < nSigsRequired; nSigsHave++)
        result << OP_0;
    return result;
}

// Consumes its stacks: the script hash case pops the redeem script off both before calling itself,
// hence the non-const references. When both sides qualify equally, sigs1 is kept.
static CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                                 txnouttype txType, const std::vector<valtype>& vSolutions, std::vector<valtype>& sigs1,
                                 std::vector<valtype>& sigs2)
{
    switch (txType) {
    case TXNOUT_NONSTANDARD:
        // Nothing to tell which is better: keep the one with more pushes.
        return PushAll(sigs1.size() >= sigs2.size() ? sigs1 : sigs2);
    case TXNOUT_PUBKEY:
    case TXNOUT_PUBKEYHASH:
        // A signature is complete or absent.
        if (sigs1.empty() || sigs1[0].empty())
            return PushAll(sigs2);
        return PushAll(sigs1);
    case TXNOUT_SCRIPTHASH: {
        if (sigs1.empty() || sigs1.back().empty())
            return PushAll(sigs2);
        if (sigs2.empty() || sigs2.back().empty())
            return PushAll(sigs1);

        // Both carry the redeem script last: merge what comes before it by
        // the redeem script's own template.
        const valtype spk = sigs1.back();
        const CScript pubKey2(spk.begin(), spk.end());

        txnouttype txType2;
        std::vector<valtype> vSolutions2;
        Solver(pubKey2, txType2, vSolutions2);
        sigs1.pop_back();
        sigs2.pop_back();
        CScript result = CombineSignatures(pubKey2, txTo, nIn, txType2, vSolutions2, sigs1, sigs2);
        result << spk;
        return result;
    }
    case TXNOUT_MULTISIG:
        return CombineMultisig(scriptPubKey, txTo, nIn, vSolutions, sigs1, sigs2);
    }
    return CScript();
}

// scriptPubKey must be the script of the output that input nIn of txTo spends, since multisig
// signatures are checked against both.
CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const CScript& scriptSig1, const CScript& scriptSig2)
{
    txnouttype txType;
    std::vector<valtype> vSolutions;
    Solver(scriptPubKey, txType, vSolutions);

    // Each script alone gives its pushed data; the empty transaction only
    // stands in for the one that the data signs.
    const CTransaction txEmpty;
    std::vector<valtype> stack1;
    EvalScript(stack1, scriptSig1, txEmpty, 0, EVAL_CANONICAL, 0);
    std::vector<valtype> stack2;
    EvalScript(stack2, scriptSig2, txEmpty, 0, EVAL_CANONICAL, 0);

    return CombineSignatures(scriptPubKey, txTo, nIn, txType, vSolutions, stack1, stack2);
}
