// secp256k1 keys. Signature checks and the public-key check run on
// libsecp256k1; signing, compact signatures, recovery and the DER private-key
// forms run on OpenSSL's EC_KEY, ECDSA and BIGNUM calls, which also stay as
// the reference verifier. These OpenSSL calls are deprecated in 3.0 but
// still present; this file alone uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/key.h"

#include "crypto/key_der.h"
#include "support/util.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <secp256k1.h>

#include <atomic>
#include <cassert>
#include <cstring>

namespace {

std::atomic<bool> fOpenSSLVerifier{false};

// One context for every verifying thread: libsecp256k1 only reads it.
const secp256k1_context* VerifyContext()
{
    static const secp256k1_context* const ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        assert(c != NULL);
        return c;
    }();
    return ctx;
}

// The bytes in use as a point, accepted exactly when OpenSSL's point reader
// accepts them. A hybrid key must carry y's parity in its header; it is
// checked here and the point read in its uncompressed form, so the result
// does not hang on the library's own handling of that rare form.
bool ParsePubKey(const CPubKey& pubkey, secp256k1_pubkey& out)
{
    const unsigned int nSize = pubkey.size();
    if (nSize == 0)
        return false;
    const unsigned char* pch = pubkey.begin();
    if (pch[0] == 6 || pch[0] == 7) {
        if ((pch[0] & 1) != (pch[64] & 1))
            return false;
        unsigned char vch[65];
        vch[0] = 4;
        std::memcpy(vch + 1, pch + 1, 64);
        return secp256k1_ec_pubkey_parse(VerifyContext(), &out, vch, sizeof(vch)) == 1;
    }
    return secp256k1_ec_pubkey_parse(VerifyContext(), &out, pch, nSize) == 1;
}

// Building the curve from its parameters costs more than copying a built
// one, so every key object is made on this single group. It is read only
// after construction, which C++ makes thread-safe.
const EC_GROUP* Secp256k1Group()
{
    static const EC_GROUP* const group = [] {
        EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp256k1);
        assert(g != NULL);
        return g;
    }();
    return group;
}

// The public point priv × G goes into the key together with priv.
int EC_KEY_regenerate_key(EC_KEY* eckey, BIGNUM* priv_key)
{
    if (!eckey)
        return 0;

    const EC_GROUP* group = EC_KEY_get0_group(eckey);
    int ok = 0;
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* pub_key = NULL;
    if (ctx == NULL)
        goto err;
    pub_key = EC_POINT_new(group);
    if (pub_key == NULL)
        goto err;
    if (!EC_POINT_mul(group, pub_key, priv_key, NULL, NULL, ctx))
        goto err;
    if (!EC_KEY_set_private_key(eckey, priv_key))
        goto err;
    if (!EC_KEY_set_public_key(eckey, pub_key))
        goto err;
    ok = 1;

err:
    if (pub_key)
        EC_POINT_free(pub_key);
    if (ctx != NULL)
        BN_CTX_free(ctx);
    return ok;
}

// Public-key recovery from (r, s) over a 32-byte digest (SEC 1, 4.1.6).
// Returns 1 with the key's public point set, 0 when recid names no point,
// and a negative value when a library call fails.
int ECDSA_SIG_recover_key_GFp(EC_KEY* eckey, ECDSA_SIG* ecsig, const unsigned char* msg, int recid, int check)
{
    if (!eckey)
        return 0;

    int ret = 0;
    BN_CTX* ctx = NULL;
    BIGNUM *x, *e, *order, *sor, *eor, *field, *rr, *zero;
    EC_POINT *R = NULL, *O = NULL, *Q = NULL;
    const BIGNUM *sig_r, *sig_s;
    ECDSA_SIG_get0(ecsig, &sig_r, &sig_s);
    const EC_GROUP* group = EC_KEY_get0_group(eckey);
    const int i = recid / 2;

    if ((ctx = BN_CTX_new()) == NULL) {
        ret = -1;
        goto err;
    }
    BN_CTX_start(ctx);
    order = BN_CTX_get(ctx);
    x = BN_CTX_get(ctx);
    field = BN_CTX_get(ctx);
    e = BN_CTX_get(ctx);
    zero = BN_CTX_get(ctx);
    rr = BN_CTX_get(ctx);
    sor = BN_CTX_get(ctx);
    eor = BN_CTX_get(ctx);
    if (eor == NULL) {
        ret = -1;
        goto err;
    }
    if (!EC_GROUP_get_order(group, order, ctx)) {
        ret = -2;
        goto err;
    }
    // x = r + (recid / 2) × n
    if (!BN_copy(x, order) || !BN_mul_word(x, i) || !BN_add(x, x, sig_r)) {
        ret = -1;
        goto err;
    }
    if (!EC_GROUP_get_curve(group, field, NULL, NULL, ctx)) {
        ret = -2;
        goto err;
    }
    if (BN_cmp(x, field) >= 0) {
        ret = 0;
        goto err;
    }
    if ((R = EC_POINT_new(group)) == NULL) {
        ret = -2;
        goto err;
    }
    if (!EC_POINT_set_compressed_coordinates(group, R, x, recid % 2, ctx)) {
        ret = 0;
        goto err;
    }
    if (check) {
        if ((O = EC_POINT_new(group)) == NULL) {
            ret = -2;
            goto err;
        }
        if (!EC_POINT_mul(group, O, NULL, R, order, ctx)) {
            ret = -2;
            goto err;
        }
        if (!EC_POINT_is_at_infinity(group, O)) {
            ret = 0;
            goto err;
        }
    }
    if ((Q = EC_POINT_new(group)) == NULL) {
        ret = -2;
        goto err;
    }
    // The group's degree is 256: all 32 digest bytes make e.
    if (!BN_bin2bn(msg, 32, e)) {
        ret = -1;
        goto err;
    }
    // Q = (−e × r⁻¹) × G + (s × r⁻¹) × R
    BN_zero(zero);
    if (!BN_mod_sub(e, zero, e, order, ctx)) {
        ret = -1;
        goto err;
    }
    if (!BN_mod_inverse(rr, sig_r, order, ctx)) {
        ret = -1;
        goto err;
    }
    if (!BN_mod_mul(sor, sig_s, rr, order, ctx)) {
        ret = -1;
        goto err;
    }
    if (!BN_mod_mul(eor, e, rr, order, ctx)) {
        ret = -1;
        goto err;
    }
    if (!EC_POINT_mul(group, Q, eor, R, sor, ctx)) {
        ret = -2;
        goto err;
    }
    if (!EC_KEY_set_public_key(eckey, Q)) {
        ret = -2;
        goto err;
    }
    ret = 1;

err:
    if (ctx) {
        BN_CTX_end(ctx);
        BN_CTX_free(ctx);
    }
    if (R != NULL)
        EC_POINT_free(R);
    if (O != NULL)
        EC_POINT_free(O);
    if (Q != NULL)
        EC_POINT_free(Q);
    return ret;
}

// One OpenSSL key object on secp256k1, alive for one operation.
class CECKey
{
private:
    EC_KEY* pkey;

public:
    CECKey()
    {
        pkey = EC_KEY_new();
        assert(pkey != NULL);
        int ret = EC_KEY_set_group(pkey, Secp256k1Group());
        assert(ret == 1);
        (void)ret;
    }

    ~CECKey() { EC_KEY_free(pkey); }

    CECKey(const CECKey&) = delete;
    CECKey& operator=(const CECKey&) = delete;

    EC_KEY* get() { return pkey; }

    void GetSecretBytes(unsigned char vch[32]) const
    {
        const BIGNUM* bn = EC_KEY_get0_private_key(pkey);
        assert(bn);
        int nBytes = BN_num_bytes(bn);
        assert(nBytes <= 32);
        int n = BN_bn2bin(bn, &vch[32 - nBytes]);
        assert(n == nBytes);
        (void)n;
        std::memset(vch, 0, 32 - nBytes);
    }

    void SetSecretBytes(const unsigned char vch[32])
    {
        BIGNUM* bn = BN_new();
        assert(bn != NULL);
        bool ret = BN_bin2bn(vch, 32, bn) != NULL;
        assert(ret && "BN_bin2bn(vch, 32, &bn)");
        ret = EC_KEY_regenerate_key(pkey, bn) == 1;
        assert(ret && "EC_KEY_regenerate_key(pkey, &bn)");
        (void)ret;
        BN_clear_free(bn);
    }

    // The DER private key is read into this object only when OpenSSL
    // accepts it whole; its scalar must fit the 32 bytes of a CKey.
    bool SetPrivKey(const CPrivKey& privkey)
    {
        const unsigned char* pbegin = privkey.data();
        if (!d2i_ECPrivateKey(&pkey, &pbegin, (long)privkey.size()))
            return false;
        if (!EC_KEY_check_key(pkey))
            return false;
        const BIGNUM* bn = EC_KEY_get0_private_key(pkey);
        return bn != NULL && BN_num_bytes(bn) <= 32;
    }

    CPrivKey GetPrivKey(bool fCompressed)
    {
        EC_KEY_set_asn1_flag(pkey, OPENSSL_EC_NAMED_CURVE);
        EC_KEY_set_conv_form(pkey, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
        int nSize = i2d_ECPrivateKey(pkey, NULL);
        assert(nSize > 0 && "nSize");
        CPrivKey vchPrivKey(nSize, 0);
        unsigned char* pbegin = vchPrivKey.data();
        int nSize2 = i2d_ECPrivateKey(pkey, &pbegin);
        assert(nSize == nSize2 && "nSize == nSize2");
        (void)nSize2;
        return vchPrivKey;
    }

    void GetPubKey(CPubKey& pubkey, bool fCompressed)
    {
        EC_KEY_set_conv_form(pkey, fCompressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED);
        int nSize = i2o_ECPublicKey(pkey, NULL);
        assert(nSize && "nSize");
        assert(nSize <= 65 && "nSize <= 65");
        unsigned char c[65];
        unsigned char* pbegin = c;
        int nSize2 = i2o_ECPublicKey(pkey, &pbegin);
        assert(nSize == nSize2 && "nSize == nSize2");
        (void)nSize2;
        pubkey.Set(&c[0], &c[nSize]);
    }

    bool SetPubKey(const CPubKey& pubkey)
    {
        const unsigned char* pbegin = pubkey.begin();
        return o2i_ECPublicKey(&pkey, &pbegin, pubkey.size()) != NULL;
    }

    void Sign(const uint256& hash, std::vector<unsigned char>& vchSig)
    {
        vchSig.resize(ECDSA_size(pkey));
        unsigned int nSize = 0;
        int ret = ECDSA_sign(0, hash.begin(), 32, vchSig.data(), &nSize, pkey);
        assert(ret == 1);
        (void)ret;
        vchSig.resize(nSize);
    }

    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig)
    {
        if (vchSig.empty())
            return false;

        // Every encoding OpenSSL's reader takes is checked in its strict
        // form, which is all ECDSA_verify accepts.
        const unsigned char* sigptr = vchSig.data();
        ECDSA_SIG* norm_sig = d2i_ECDSA_SIG(NULL, &sigptr, (long)vchSig.size());
        if (norm_sig == NULL)
            return false;
        unsigned char* norm_der = NULL;
        int derlen = i2d_ECDSA_SIG(norm_sig, &norm_der);
        ECDSA_SIG_free(norm_sig);
        if (derlen <= 0)
            return false;

        bool ret = ECDSA_verify(0, hash.begin(), 32, norm_der, derlen, pkey) == 1;
        OPENSSL_free(norm_der);
        return ret;
    }

    bool SignCompact(const uint256& hash, unsigned char* p64, int& rec)
    {
        bool fOk = false;
        ECDSA_SIG* sig = ECDSA_do_sign(hash.begin(), 32, pkey);
        if (sig == NULL)
            return false;
        std::memset(p64, 0, 64);
        const BIGNUM *sig_r, *sig_s;
        ECDSA_SIG_get0(sig, &sig_r, &sig_s);
        int nBitsR = BN_num_bits(sig_r);
        int nBitsS = BN_num_bits(sig_s);
        if (nBitsR <= 256 && nBitsS <= 256) {
            CPubKey pubkey;
            GetPubKey(pubkey, true);
            for (int i = 0; i < 4; i++) {
                CECKey keyRec;
                if (ECDSA_SIG_recover_key_GFp(keyRec.pkey, sig, hash.begin(), i, 1) == 1) {
                    CPubKey pubkeyRec;
                    keyRec.GetPubKey(pubkeyRec, true);
                    if (pubkeyRec == pubkey) {
                        rec = i;
                        fOk = true;
                        break;
                    }
                }
            }
            assert(fOk);
            BN_bn2binpad(sig_r, &p64[0], 32);
            BN_bn2binpad(sig_s, &p64[32], 32);
        }
        ECDSA_SIG_free(sig);
        return fOk;
    }

    // A recovered point at infinity has no encoding a CPubKey can hold:
    // it is a failure, not a key.
    bool Recover(const uint256& hash, const unsigned char* p64, int rec)
    {
        if (rec < 0 || rec >= 3)
            return false;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        BIGNUM* r = BN_bin2bn(&p64[0], 32, NULL);
        BIGNUM* s = BN_bin2bn(&p64[32], 32, NULL);
        assert(sig != NULL && r != NULL && s != NULL);
        ECDSA_SIG_set0(sig, r, s);
        bool ret = ECDSA_SIG_recover_key_GFp(pkey, sig, hash.begin(), rec, 0) == 1;
        ECDSA_SIG_free(sig);
        return ret && !EC_POINT_is_at_infinity(EC_KEY_get0_group(pkey), EC_KEY_get0_public_key(pkey));
    }
};

// n − 1, n being the order of the secp256k1 group.
const unsigned char vchMaxModOrder[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B,
    0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x40};

} // namespace

//
// CKey
//

CKey::CKey() : fValid(false), fCompressedPub(false)
{
    LockObject(*this);
}

CKey::CKey(const CKey& other) : fValid(other.fValid), fCompressedPub(other.fCompressedPub)
{
    std::memcpy(vchScalar, other.vchScalar, sizeof(vchScalar));
    LockObject(*this);
}

// The secret lives inside the object: a move copies it like a copy would.
CKey::CKey(CKey&& other) : fValid(other.fValid), fCompressedPub(other.fCompressedPub)
{
    std::memcpy(vchScalar, other.vchScalar, sizeof(vchScalar));
    LockObject(*this);
}

CKey& CKey::operator=(const CKey& other)
{
    fValid = other.fValid;
    fCompressedPub = other.fCompressedPub;
    std::memmove(vchScalar, other.vchScalar, sizeof(vchScalar));
    return *this;
}

CKey::~CKey()
{
    UnlockObject(*this);
}

bool CKey::Check(const unsigned char* vch)
{
    bool fIsZero = true;
    for (int i = 0; i < 32 && fIsZero; i++)
        if (vch[i] != 0)
            fIsZero = false;
    if (fIsZero)
        return false;
    for (int i = 0; i < 32; i++) {
        if (vch[i] < vchMaxModOrder[i])
            return true;
        if (vch[i] > vchMaxModOrder[i])
            return false;
    }
    return true;
}

void CKey::MakeNewKey(bool fCompressedIn)
{
    do {
        GetRandBytes(vchScalar, sizeof(vchScalar));
    } while (!Check(vchScalar));
    fValid = true;
    fCompressedPub = fCompressedIn;
}

bool CKey::SetPrivKey(const CPrivKey& privkey, bool fCompressedIn)
{
    CECKey key;
    if (!key.SetPrivKey(privkey))
        return false;
    key.GetSecretBytes(vchScalar);
    fCompressedPub = fCompressedIn;
    fValid = true;
    return true;
}

CPrivKey CKey::GetPrivKey() const
{
    assert(fValid && "fValid");
    CECKey key;
    key.SetSecretBytes(vchScalar);
    return key.GetPrivKey(fCompressedPub);
}

CPubKey CKey::GetPubKey() const
{
    assert(fValid && "fValid");
    CECKey key;
    key.SetSecretBytes(vchScalar);
    CPubKey pubkey;
    key.GetPubKey(pubkey, fCompressedPub);
    return pubkey;
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid)
        return false;
    CECKey key;
    key.SetSecretBytes(vchScalar);
    key.Sign(hash, vchSig);
    return true;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid)
        return false;
    CECKey key;
    key.SetSecretBytes(vchScalar);
    vchSig.resize(65);
    int rec = -1;
    if (!key.SignCompact(hash, &vchSig[1], rec))
        return false;
    assert(rec != -1);
    vchSig[0] = 27 + rec + (fCompressedPub ? 4 : 0);
    return true;
}

//
// CPubKey
//

bool CPubKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (fOpenSSLVerifier.load(std::memory_order_relaxed))
        return OpenSSLVerify(*this, hash, vchSig);

    secp256k1_pubkey pubkey;
    if (!ParsePubKey(*this, pubkey))
        return false;
    if (vchSig.empty())
        return false;

    CDerSignature der;
    unsigned char vchRS[64];
    if (!ParseDerSignature(vchSig.data(), vchSig.size(), der) || !DerSignatureToCompact(der, vchRS))
        return false;
    // An r or s of n or more is refused here; 0 passes here and fails the check.
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_signature_parse_compact(ctx, &sig, vchRS))
        return false;
    // The library takes low s only; the chain has always taken both.
    secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
    return secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &pubkey) == 1;
}

bool OpenSSLVerify(const CPubKey& pubkey, const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (!pubkey.IsValid())
        return false;
    CECKey key;
    if (!key.SetPubKey(pubkey))
        return false;
    return key.Verify(hash, vchSig);
}

bool OpenSSLIsFullyValid(const CPubKey& pubkey)
{
    if (!pubkey.IsValid())
        return false;
    CECKey key;
    return key.SetPubKey(pubkey);
}

void UseOpenSSLVerifierForTest(bool fUse)
{
    fOpenSSLVerifier.store(fUse, std::memory_order_relaxed);
}

bool CPubKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (vchSig.size() != 65)
        return false;
    const int nHeader = (int)vchSig[0] - 27;
    const int recid = nHeader & ~4;
    CECKey key;
    if (!key.Recover(hash, &vchSig[1], recid))
        return false;
    key.GetPubKey(*this, (nHeader & 4) != 0);
    return true;
}

bool CPubKey::IsFullyValid() const
{
    if (fOpenSSLVerifier.load(std::memory_order_relaxed))
        return OpenSSLIsFullyValid(*this);
    secp256k1_pubkey pubkey;
    return ParsePubKey(*this, pubkey);
}

bool CPubKey::Decompress()
{
    if (!IsValid())
        return false;
    CECKey key;
    if (!key.SetPubKey(*this))
        return false;
    key.GetPubKey(*this, false);
    return true;
}
