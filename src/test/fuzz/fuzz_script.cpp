// Random scripts through the interpreter, for one fixed spending
// transaction, and through the helpers that read scripts from outside:
// push-only test, signature-operation counts, the standard templates and
// their destinations, and the compact script form of the coin records.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/script_input.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "support/util.h"
#include "support/version.h"

#include <string>

namespace {

typedef std::vector<unsigned char> valtype;

std::string Describe(const ScriptInput& in)
{
    return strprintf("flags %u hashtype %d input %u scriptSig %s scriptPubKey %s", in.nFlags, in.nHashType, in.nIn,
                     HexStr(in.scriptSig).c_str(), HexStr(in.scriptPubKey).c_str());
}

void CheckInterpreter(const ScriptInput& in)
{
    const CTransaction& tx = FuzzSpendingTx();
    const unsigned int nFlags = in.nFlags & ~EVAL_NOCACHE;
    const bool fResult = VerifyScript(in.scriptSig, in.scriptPubKey, tx, in.nIn, nFlags | EVAL_NOCACHE, in.nHashType);
    // A cached signature must give the answer that a fresh check gives:
    // the first run fills the cache, the second reads it.
    for (int i = 0; i < 2; i++)
        if (VerifyScript(in.scriptSig, in.scriptPubKey, tx, in.nIn, nFlags, in.nHashType) != fResult)
            FuzzFail("the signature cache changes a result: " + Describe(in));
    CSignatureCache::ResetForTest();

    // Pay-to-script-hash only ever adds checks.
    if (fResult && (nFlags & EVAL_P2SH) &&
        !VerifyScript(in.scriptSig, in.scriptPubKey, tx, in.nIn, (nFlags & ~EVAL_P2SH) | EVAL_NOCACHE, in.nHashType))
        FuzzFail("passes with pay-to-script-hash, fails without: " + Describe(in));

    std::vector<valtype> stack;
    const bool fSig = EvalScript(stack, in.scriptSig, tx, in.nIn, nFlags | EVAL_NOCACHE, in.nHashType);
    if (fResult && !fSig)
        FuzzFail("verifies although its scriptSig fails alone: " + Describe(in));
    if (stack.size() > 1000)
        FuzzFail("evaluation left more than 1,000 elements: " + Describe(in));
}

// The template's parts written back as a script must match the same
// template with the same parts; with minimal pushes it is the same script.
void CheckSolver(const CScript& script)
{
    txnouttype type;
    std::vector<valtype> vSolutions;
    const bool fSolved = Solver(script, type, vSolutions);
    // A multisig template with impossible counts fails as multisig.
    const bool fConsistent = fSolved ? type != TXNOUT_NONSTANDARD
                                     : type == TXNOUT_MULTISIG || (type == TXNOUT_NONSTANDARD && vSolutions.empty());
    if (!fConsistent)
        FuzzFail("Solver's result and type disagree: " + HexStr(script));
    CDestination dest;
    const bool fDest = ExtractDestination(script, dest);
    std::vector<CDestination> vDest;
    txnouttype typeDests;
    int nRequired = -1;
    const bool fDests = ExtractDestinations(script, typeDests, vDest, nRequired);
    if (!fSolved) {
        if (fDest || fDests)
            FuzzFail("a destination from a script of no template: " + HexStr(script));
        return;
    }
    GetTxnOutputType(type);

    CScript rebuilt;
    switch (type) {
    case TXNOUT_PUBKEY:
        rebuilt << vSolutions[0] << OP_CHECKSIG;
        break;
    case TXNOUT_PUBKEYHASH:
        rebuilt << OP_DUP << OP_HASH160 << vSolutions[0] << OP_EQUALVERIFY << OP_CHECKSIG;
        break;
    case TXNOUT_SCRIPTHASH:
        rebuilt << OP_HASH160 << vSolutions[0] << OP_EQUAL;
        break;
    case TXNOUT_MULTISIG:
        rebuilt << CScript::EncodeOP_N(vSolutions.front()[0]);
        for (size_t i = 1; i + 1 < vSolutions.size(); i++)
            rebuilt << vSolutions[i];
        rebuilt << CScript::EncodeOP_N(vSolutions.back()[0]) << OP_CHECKMULTISIG;
        break;
    default:
        FuzzFail("Solver gave an unknown type: " + HexStr(script));
    }
    txnouttype type2;
    std::vector<valtype> vSolutions2;
    if (!Solver(rebuilt, type2, vSolutions2) || type2 != type || vSolutions2 != vSolutions)
        FuzzFail("a template written back from its parts reads otherwise: " + HexStr(script));
    if (script.HasCanonicalPushes() && rebuilt != script)
        FuzzFail("a template with minimal pushes written back differs: " + HexStr(script));

    if (fDest != (type != TXNOUT_MULTISIG) || fDests != true || typeDests != type)
        FuzzFail("destinations disagree with the template: " + HexStr(script));
    if (type == TXNOUT_MULTISIG) {
        if (nRequired != vSolutions.front()[0] || vDest.size() != vSolutions.size() - 2)
            FuzzFail("multisig destinations disagree with the template: " + HexStr(script));
    } else if (vDest.size() != 1 || !(vDest[0] == dest) || nRequired != 1) {
        FuzzFail("the destinations are not the one destination: " + HexStr(script));
    }
    if (type == TXNOUT_PUBKEYHASH || type == TXNOUT_SCRIPTHASH) {
        CScript again;
        again.SetDestination(dest);
        if (again != rebuilt)
            FuzzFail("the destination's script is not the template's: " + HexStr(script));
    }
}

// Writes the script in the compact form and reads it back.
void CheckCompressor(const CScript& script)
{
    CScript scriptIn = script;
    CScriptCompressor compressor(scriptIn);
    const valtype vch = FuzzSerialize(compressor, STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (compressor.GetSerializeSize(STREAM_DISK, CLIENT_VERSION_NUMBER) != vch.size())
        FuzzFail("compact script size differs from its bytes: " + HexStr(script));
    CScript scriptOut;
    CScriptCompressor reader(scriptOut);
    CDataStream ss(vch, STREAM_DISK, CLIENT_VERSION_NUMBER);
    try {
        ss >> reader;
    } catch (const std::exception& e) {
        FuzzFail(std::string("the compact form of a script does not read: ") + e.what() + ", " + HexStr(script));
    }
    if (!ss.empty() || scriptOut != script)
        FuzzFail("the compact form reads as another script: " + HexStr(script));
}

// Outside bytes read as a compact script: what reads writes back to a form
// that reads as the same script.
void CheckCompressedBytes(const valtype& vch)
{
    CScript script;
    CScriptCompressor reader(script);
    CDataStream ss(vch, STREAM_DISK, CLIENT_VERSION_NUMBER);
    try {
        ss >> reader;
    } catch (const std::ios_base::failure&) {
        if (!script.empty())
            FuzzFail("a failed compact read left a script: " + HexStr(vch));
        return;
    }
    CheckCompressor(script);
}

void CheckHelpers(const CScript& script, const CScript& scriptSig)
{
    script.IsPushOnly();
    script.HasCanonicalPushes();
    script.ToString();
    if (script.GetSigOpCount(true) > script.GetSigOpCount(false))
        FuzzFail("the accurate signature-operation count exceeds the legacy one: " + HexStr(script));
    script.GetSigOpCount(scriptSig);
    IsStandard(script);
    CheckSolver(script);
    CheckCompressor(script);
}

} // namespace

QM_FUZZ_TARGET()
{
    ScriptInput in;
    if (!ReadScriptInput(input, in))
        return;
    CheckInterpreter(in);
    CheckHelpers(in.scriptPubKey, in.scriptSig);
    CheckHelpers(in.scriptSig, CScript());
    CheckCompressedBytes(valtype(in.scriptSig.begin(), in.scriptSig.end()));
}
