// Writes the seeds of fuzz_script into the directory given: the standard
// spends signed for the fixed spending transaction by the fixture chain's
// keys (every hash type, bare and pay-to-script-hash multisig), and scripts
// that reach the interpreter's other corners.
#include "test/fuzz/script_input.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "support/util.h"
#include "test/common/fixture_chain_data.h"

#include <cassert>
#include <cstdio>
#include <string>

namespace {

typedef std::vector<unsigned char> valtype;

// Set at the start of main, before the first Write.
std::string strDir;

// Runs the scripts first and writes the seed only if the result is the expected one. A difference
// aborts the program, so a seed cannot silently stop reaching the case it is named after.
void Write(const std::string& strName, const ScriptInput& in, bool fMustVerify)
{
    const bool fOk = VerifyScript(in.scriptSig, in.scriptPubKey, FuzzSpendingTx(), in.nIn, in.nFlags, in.nHashType);
    if (fOk != fMustVerify) {
        std::fprintf(stderr, "seed %s: verifies %d, expected %d\n", strName.c_str(), fOk, fMustVerify);
        std::abort();
    }
    WriteSeed(strDir, strName, WriteScriptInput(in));
}

// i must be an index within the fixture's key rows.
CKey FixtureKey(int i)
{
    const valtype vch = ParseHex(FIXTURE_KEY_ROWS[i].pszSecretHex);
    CKey key;
    key.Set(vch.begin(), vch.end(), FIXTURE_KEY_ROWS[i].fCompressed);
    assert(key.IsValid());
    return key;
}

// Signs the digest of scriptCode for input nIn and appends the hash type as one byte, where the
// signature check looks for it. scriptCode must be the script that the check will hash, which is
// not always the whole scriptPubKey.
valtype Sign(const CKey& key, const CScript& scriptCode, unsigned int nIn, int nHashType)
{
    const uint256 hash = SignatureHash(scriptCode, FuzzSpendingTx(), nIn, nHashType);
    valtype vchSig;
    const bool fSigned = key.Sign(hash, vchSig);
    assert(fSigned);
    (void)fSigned;
    vchSig.push_back((unsigned char)nHashType);
    return vchSig;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    const CKey key0 = FixtureKey(0), key1 = FixtureKey(1), key2 = FixtureKey(2);
    const CPubKey pub0 = key0.GetPubKey(), pub1 = key1.GetPubKey(), pub2 = key2.GetPubKey();

    ScriptInput in;
    // Pay to a key and to a key hash, with every hash type and both inputs.
    const int vnHashTypes[] = {HASHTYPE_ALL, HASHTYPE_NONE, HASHTYPE_SINGLE, HASHTYPE_ALL | HASHTYPE_ANYONECANPAY,
                               HASHTYPE_NONE | HASHTYPE_ANYONECANPAY, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY};
    // Six hash types, two inputs and two kinds of output make 24 seeds.
    for (int nHashType : vnHashTypes) {
        for (unsigned int nIn = 0; nIn < 2; nIn++) {
            const std::string strSuffix = strprintf("-%02x-in%u", nHashType, nIn);
            in = ScriptInput();
            in.nFlags = EVAL_P2SH | EVAL_CANONICAL;
            in.nIn = nIn;
            // The output script is set before the input script, because the signature covers it.
            in.scriptPubKey = CScript() << pub1 << OP_CHECKSIG;
            in.scriptSig = CScript() << Sign(key1, in.scriptPubKey, nIn, nHashType);
            Write("pubkey" + strSuffix, in, true);

            // Replaces the output script, so a new signature is needed. The public key is pushed
            // last, since the script hashes the top of the stack first.
            in.scriptPubKey.SetDestination(pub0.GetID());
            in.scriptSig = CScript() << Sign(key0, in.scriptPubKey, nIn, nHashType) << pub0;
            Write("pubkeyhash" + strSuffix, in, true);
        }
    }
    // The required hash type, and a wrong one.
    in.nHashType = HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY;
    // Still uses the scripts from the last round of the loop, signed with SINGLE and ANYONECANPAY
    // for input 1, so the required type agrees.
    Write("pubkeyhash-required-type", in, true);
    in.nHashType = HASHTYPE_ALL;
    // The signature is unchanged and only the requirement differs, so this must fail.
    Write("pubkeyhash-other-type", in, false);

    // A missing input: its digest is the number 1.
    in = ScriptInput();
    // The loop above used inputs 0 and 1; index 2 lies behind them.
    in.nIn = 2;
    in.scriptPubKey = CScript() << pub2 << OP_CHECKSIG;
    in.scriptSig = CScript() << Sign(key2, in.scriptPubKey, 2, HASHTYPE_ALL);
    Write("missing-input", in, true);

    // Multisignature, bare and behind a script hash.
    in = ScriptInput();
    in.nFlags = EVAL_P2SH;
    CScript redeem;
    redeem.SetMultisig(2, {pub0, pub1, pub2});
    in.scriptPubKey = redeem;
    // OP_0 feeds the extra item that OP_CHECKMULTISIG takes from the stack. The signatures must
    // follow the order of the keys, so key 0 comes before key 2, and key 1 is passed over.
    in.scriptSig = CScript() << OP_0 << Sign(key0, redeem, 0, HASHTYPE_ALL) << Sign(key2, redeem, 0, HASHTYPE_ALL);
    Write("multisig-2of3", in, true);
    in.scriptPubKey.SetDestination(CScriptID(Hash160(redeem.begin(), redeem.end())));
    // The signatures stay valid because behind a script hash it is still the redeem script that is
    // signed. Its bytes go last, as the top item is what gets hashed and then run.
    in.scriptSig << valtype(redeem.begin(), redeem.end());
    Write("p2sh-multisig-2of3", in, true);
    in.nFlags = EVAL_P2SH | EVAL_CANONICAL | EVAL_NOCACHE;
    Write("p2sh-multisig-2of3-canonical", in, true);

    // Behind a code separator only the rest of the script is signed.
    in = ScriptInput();
    in.scriptPubKey = CScript() << OP_1 << OP_DROP << OP_CODESEPARATOR << pub0 << OP_CHECKSIG;
    // Signs only the key and OP_CHECKSIG, the part behind the separator; a signature over the full
    // script would not verify.
    in.scriptSig = CScript() << Sign(key0, CScript() << pub0 << OP_CHECKSIG, 0, HASHTYPE_ALL);
    Write("codeseparator", in, true);

    // No signatures: arithmetic, branches, stacks and hashes.
    struct Plain {
        const char* pszName;
        CScript scriptSig;
        CScript scriptPubKey;
        // The expected result, so that scripts meant to fail are checked too.
        bool fOk;
    };
    const valtype vchAbc{'a', 'b', 'c'};
    // Hash is the double SHA-256 that OP_HASH256 computes, so the "hashes" script can compare
    // against it.
    const uint256 hashAbc = Hash(vchAbc.begin(), vchAbc.end());
    // In "arith" 2 + 3 is 5, then 7 - 1 equals 6. In "stack" six items grow by two with OP_2OVER
    // and by three with OP_3DUP, hence the depth of 11. In "numbers" the bytes are 0x7fffffff,
    // lowest first; adding 1 gives 0x80000000, whose top bit would read as a sign, so the result
    // takes 5 bytes. "disabled-unexecuted" must fail because OP_CAT is refused even in a branch
    // that is not taken.
    const Plain vPlain[] = {
        {"arith", CScript() << 2 << 3, CScript() << OP_ADD << 5 << OP_NUMEQUALVERIFY << 7 << OP_1SUB << 6 << OP_EQUAL, true},
        {"compare", CScript() << 4 << 1 << 9,
         CScript() << OP_WITHIN << OP_VERIFY << 3 << 8 << OP_MAX << 8 << OP_NUMEQUAL, true},
        {"branches", CScript() << OP_1 << OP_0,
         CScript() << OP_IF << OP_RETURN << OP_ELSE << OP_IF << OP_1 << OP_ELSE << OP_0 << OP_ENDIF << OP_ENDIF, true},
        {"notif-unbalanced", CScript() << OP_0, CScript() << OP_NOTIF << OP_1, false},
        {"stack", CScript() << 1 << 2 << 3 << 4 << 5 << 6,
         CScript() << OP_2ROT << OP_2SWAP << OP_2OVER << OP_3DUP << OP_DEPTH << 11 << OP_EQUALVERIFY << OP_TOALTSTACK
                   << 3 << OP_PICK << 2 << OP_ROLL << OP_TUCK << OP_NIP << OP_OVER << OP_ROT << OP_SWAP << OP_FROMALTSTACK
                   << OP_IFDUP << OP_2DROP << OP_DROP << OP_SIZE << OP_NIP << OP_1,
         true},
        {"hashes", CScript() << vchAbc,
         CScript() << OP_DUP << OP_SHA1 << OP_SIZE << 20 << OP_EQUALVERIFY << OP_DROP << OP_DUP << OP_RIPEMD160
                   << OP_DROP << OP_DUP << OP_SHA256 << OP_DROP << OP_DUP << OP_HASH160 << OP_DROP << OP_HASH256
                   << valtype(hashAbc.begin(), hashAbc.end()) << OP_EQUAL,
         true},
        {"numbers", CScript() << valtype{0xff, 0xff, 0xff, 0x7f} << OP_1ADD,
         CScript() << OP_SIZE << 5 << OP_EQUALVERIFY << OP_1, true},
        {"disabled-unexecuted", CScript() << OP_0, CScript() << OP_IF << OP_CAT << OP_ENDIF << OP_1, false},
        {"checkmultisig-empty", CScript() << OP_0 << OP_0, CScript() << OP_0 << OP_CHECKMULTISIG, true},
        {"nops", CScript() << OP_NOP1 << OP_NOP10, CScript() << OP_NOP << OP_1 << OP_NEGATE << OP_ABS << OP_NOT
                                                             << OP_0NOTEQUAL << OP_NOT,
         true},
    };
    for (const Plain& plain : vPlain) {
        in = ScriptInput();
        // The input was reset just before, so flags, index and required hash type are the defaults
        // and nothing carries over from the signed seeds.
        in.scriptSig = plain.scriptSig;
        in.scriptPubKey = plain.scriptPubKey;
        Write(plain.pszName, in, plain.fOk);
    }
    return 0;
}
