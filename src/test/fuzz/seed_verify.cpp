// Writes the seeds of fuzz_verify into the directory given: valid triples
// signed by fixed keys, their high-s twins, the hybrid forms of the
// uncompressed keys, and a few accepted non-strict encodings.
#include "test/fuzz/verify_input.h"

#include "crypto/hash.h"
#include "crypto/key.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cassert>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Derives six keys from fixed text, signs one hash with each and varies how the signature or
// public key is written. main keeps the first signature as vchStrict and derives the variants from
// it, since the fields of in are overwritten along the way. Each result passes through Write,
// which asserts that both verifiers accept it before saving it under strDir, so strDir must be set
// first.
typedef std::vector<unsigned char> Bytes;

std::string strDir;

void Write(const std::string& strName, const VerifyInput& in)
{
    // A seed that does not verify would teach the fuzzer nothing of the
    // accepting paths.
    const CPubKey pubkey(in.vchPubKey);
    assert(pubkey.Verify(in.hash, in.vchSig) && OpenSSLVerify(pubkey, in.hash, in.vchSig));
    const Bytes v = WriteVerifyInput(in);
    const std::string strPath = strDir + "/" + strName;
    FILE* file = std::fopen(strPath.c_str(), "wb");
    assert(file != nullptr);
    const size_t nWritten = std::fwrite(v.data(), 1, v.size(), file);
    assert(nWritten == v.size());
    (void)nWritten;
    std::fclose(file);
}

Bytes Encode(const BIGNUM* r, const BIGNUM* s)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    assert(sig != nullptr);
    // ECDSA_SIG_set0 takes ownership of both copies, so ECDSA_SIG_free releases them and the
    // caller keeps r and s.
    ECDSA_SIG_set0(sig, BN_dup(r), BN_dup(s));
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free follows.
    unsigned char* p = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &p);
    assert(n > 0);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    ECDSA_SIG_free(sig);
    return out;
}

// The same (r, s) with n - s.
Bytes Twin(const Bytes& vchSig)
{
    const unsigned char* p = vchSig.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)vchSig.size());
    assert(sig != nullptr);
    const BIGNUM *r, *s;
    // r and s still belong to sig, so it is freed only after Encode has copied them.
    ECDSA_SIG_get0(sig, &r, &s);
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    BIGNUM* t = BN_new();
    // Negating s modulo the group order leaves the x coordinate that verification compares
    // unchanged, so the twin verifies too.
    BN_sub(t, n, s);
    Bytes out = Encode(r, t);
    BN_free(t);
    BN_free(n);
    ECDSA_SIG_free(sig);
    return out;
}

// The sequence length in the 0x81 form, and r's in the 0x82 form.
Bytes LongForms(const Bytes& vchSig)
{
    // Needs one-byte lengths in the input, with r's at offset 3. For a 70-byte signature, 30 44 02
    // 20 becomes 30 81 46 02 82 00 20: body is again 70 bytes and the result 73.
    const size_t nR = vchSig[3];
    Bytes body{0x02, 0x82, 0x00, (unsigned char)nR};
    body.insert(body.end(), vchSig.begin() + 4, vchSig.end());
    Bytes out{0x30, 0x81, (unsigned char)body.size()};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    for (int i = 0; i < 6; i++) {
        const bool fCompressed = i % 2 == 0;
        const std::string strSeed = "fuzz_verify seed " + std::to_string(i);
        const uint256 secret = Hash(strSeed.begin(), strSeed.end());
        CKey key;
        key.Set(secret.begin(), secret.end(), fCompressed);
        assert(key.IsValid());
        VerifyInput in;
        in.hash = Hash(secret.begin(), secret.end());
        const CPubKey pubkey = key.GetPubKey();
        in.vchPubKey.assign(pubkey.begin(), pubkey.end());
        bool fSigned = key.Sign(in.hash, in.vchSig);
        assert(fSigned);
        (void)fSigned;
        const Bytes vchStrict = in.vchSig;

        const std::string strName = std::string(fCompressed ? "compressed-" : "uncompressed-") + std::to_string(i);
        Write(strName, in);
        in.vchSig = Twin(vchStrict);
        Write(strName + "-twin", in);
        if (i < 2) {
            in.vchSig = LongForms(vchStrict);
            Write(strName + "-longforms", in);
            in.vchSig = vchStrict;
            in.vchSig.push_back(0x01);
            Write(strName + "-trailing", in);
        }
        if (!fCompressed) {
            // The hybrid prefix is 6 for an even y and 7 for an odd one; byte 64 is y's last. The
            // key changes in place, so this comes after the seeds with the plain form.
            in.vchPubKey[0] = (unsigned char)(6 | (in.vchPubKey[64] & 1));
            in.vchSig = vchStrict;
            Write("hybrid-" + std::to_string(i), in);
            in.vchSig = Twin(vchStrict);
            Write("hybrid-" + std::to_string(i) + "-twin", in);
        }
    }
    return 0;
}
