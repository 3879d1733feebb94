// Mutated (public key, digest, signature) triples through CPubKey::Verify and
// the OpenSSL reference; the first difference aborts. The signature reader
// and the public-key check are held to OpenSSL's readers as well, which
// tells more than the verdicts: nearly every mutated triple fails both
// verifiers.
#include "fuzz.h"
#include "verify_input.h"

#include "key.h"
#include "key_der.h"
#include "util.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

namespace {

std::string Describe(const VerifyInput& in)
{
    return "key " + HexStr(in.vchPubKey) + " hash " + HexStr(in.hash.begin(), in.hash.end()) + " sig " +
           HexStr(in.vchSig);
}

bool SameValue(const BIGNUM* bn, const unsigned char* pch, size_t n)
{
    BIGNUM* ours = BN_bin2bn(pch, (int)n, nullptr);
    if (ours == nullptr)
        FuzzFail("BN_bin2bn failed");
    const bool fSame = BN_cmp(bn, ours) == 0;
    BN_free(ours);
    return fSame;
}

void CompareReaders(const VerifyInput& in)
{
    const unsigned char* p = in.vchSig.data();
    ECDSA_SIG* ref = d2i_ECDSA_SIG(nullptr, &p, (long)in.vchSig.size());
    ERR_clear_error();
    CDerSignature der;
    const bool fOurs = ParseDerSignature(in.vchSig.data(), in.vchSig.size(), der);
    if (fOurs != (ref != nullptr))
        FuzzFail(std::string("signature readers differ: ours ") + (fOurs ? "accepts" : "refuses") + ", " + Describe(in));
    if (ref == nullptr)
        return;
    const BIGNUM *r, *s;
    ECDSA_SIG_get0(ref, &r, &s);
    const bool fSame = SameValue(r, der.pR, der.nR) && SameValue(s, der.pS, der.nS);
    ECDSA_SIG_free(ref);
    if (!fSame)
        FuzzFail("signature readers give different (r, s): " + Describe(in));
}

} // namespace

QM_FUZZ_TARGET()
{
    VerifyInput in;
    if (!ReadVerifyInput(input, in))
        return;
    CompareReaders(in);

    const CPubKey pubkey(in.vchPubKey);
    const bool fValid = pubkey.IsFullyValid();
    if (fValid != OpenSSLIsFullyValid(pubkey))
        FuzzFail(std::string("public-key checks differ: ours ") + (fValid ? "accepts" : "refuses") + ", " + Describe(in));

    const bool fOurs = pubkey.Verify(in.hash, in.vchSig);
    const bool fRef = OpenSSLVerify(pubkey, in.hash, in.vchSig);
    ERR_clear_error();
    if (fOurs != fRef)
        FuzzFail(std::string("verifiers differ: ours ") + (fOurs ? "accepts" : "refuses") + ", " + Describe(in));
}
