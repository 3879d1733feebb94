// The input of fuzz_script: a flags byte (its low three bits are the
// evaluation flags), the required signature hash type (0: any), the input
// index, the scriptSig's length (two bytes, little-endian), the scriptSig,
// then the scriptPubKey up to the end. Every script runs for one fixed
// spending transaction.
#ifndef QUILLMARK_TEST_FUZZ_SCRIPT_INPUT_H
#define QUILLMARK_TEST_FUZZ_SCRIPT_INPUT_H

#include "test/fuzz/fuzz.h"

#include "primitives/transaction.h"
#include "script/script.h"

#include <vector>

struct ScriptInput {
    unsigned int nFlags = 0;
    int nHashType = 0;
    unsigned int nIn = 0;
    CScript scriptSig;
    CScript scriptPubKey;
};

inline bool ReadScriptInput(FuzzInput& input, ScriptInput& out)
{
    uint8_t nFlags, nHashType, nIn, nLenLow, nLenHigh;
    if (!input.ReadByte(nFlags) || !input.ReadByte(nHashType) || !input.ReadByte(nIn) || !input.ReadByte(nLenLow) ||
        !input.ReadByte(nLenHigh))
        return false;
    out.nFlags = nFlags & (EVAL_P2SH | EVAL_CANONICAL | EVAL_NOCACHE);
    out.nHashType = nHashType;
    // One index past the inputs: the signature hash of a missing input.
    out.nIn = nIn % 3;
    std::vector<unsigned char> vch;
    if (!input.ReadBytes(nLenLow | (nLenHigh << 8), vch))
        return false;
    out.scriptSig = CScript(vch.begin(), vch.end());
    vch = input.ReadRest();
    out.scriptPubKey = CScript(vch.begin(), vch.end());
    return true;
}

inline std::vector<unsigned char> WriteScriptInput(const ScriptInput& in)
{
    std::vector<unsigned char> out{(unsigned char)in.nFlags, (unsigned char)in.nHashType, (unsigned char)in.nIn,
                                   (unsigned char)(in.scriptSig.size() & 0xff),
                                   (unsigned char)(in.scriptSig.size() >> 8)};
    out.insert(out.end(), in.scriptSig.begin(), in.scriptSig.end());
    out.insert(out.end(), in.scriptPubKey.begin(), in.scriptPubKey.end());
    return out;
}

// Two inputs and two outputs, so that SINGLE has an output for either input.
inline const CTransaction& FuzzSpendingTx()
{
    static const CTransaction tx = [] {
        CTransaction t;
        t.vin.resize(2);
        t.vin[0].prevout = COutPoint(uint256(1), 0);
        t.vin[1].prevout = COutPoint(uint256(2), 1);
        t.vin[1].nSequence = 7;
        t.vout.resize(2);
        t.vout[0].nValue = 50000;
        t.vout[0].scriptPubKey = CScript() << OP_1;
        t.vout[1].nValue = 1;
        t.vout[1].scriptPubKey = CScript() << OP_2;
        t.nLockTime = 5;
        return t;
    }();
    return tx;
}

#endif
