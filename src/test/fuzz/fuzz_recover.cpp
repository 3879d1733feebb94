// Signed messages: a 65-byte compact signature and a message text, through
// the message digest and CPubKey::RecoverCompact. A recovered key must be a
// valid point in the form the header asks for, must verify the same (r, s)
// as a DER signature, and must be the key that libsecp256k1 recovers from
// the same signature wherever both take it.
#include "test/fuzz/fuzz.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "support/util.h"
#include "support/version.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

namespace {

typedef std::vector<unsigned char> Bytes;

const secp256k1_context* Context()
{
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

uint256 MessageDigest(const std::string& strMessage)
{
    CHashWriter ss(STREAM_HASH, 0);
    ss << strMessageMagic << strMessage;
    return ss.GetHash();
}

std::string Describe(const Bytes& vchSig, const std::string& strMessage)
{
    return "signature " + HexStr(vchSig) + " message " + HexStr(strMessage.begin(), strMessage.end());
}

// libsecp256k1's answer for (r, s) in 1 .. n-1 and the header's recovery
// id; false when it refuses.
bool ReferenceRecover(const Bytes& vchSig, const uint256& hash, bool fCompressed, int nRecId, Bytes& vchKey,
                      bool& fInRange)
{
    secp256k1_ecdsa_recoverable_signature sig;
    fInRange = secp256k1_ecdsa_recoverable_signature_parse_compact(Context(), &sig, &vchSig[1], nRecId) == 1;
    if (!fInRange)
        return false;
    secp256k1_ecdsa_signature plain;
    secp256k1_ecdsa_recoverable_signature_convert(Context(), &plain, &sig);
    unsigned char vchRS[64];
    secp256k1_ecdsa_signature_serialize_compact(Context(), vchRS, &plain);
    static const unsigned char vchZero[32] = {};
    if (std::memcmp(vchRS, vchZero, 32) == 0 || std::memcmp(vchRS + 32, vchZero, 32) == 0) {
        fInRange = false;
        return false;
    }
    secp256k1_pubkey pubkey;
    if (secp256k1_ecdsa_recover(Context(), &pubkey, &sig, hash.begin()) != 1)
        return false;
    vchKey.resize(65);
    size_t nLen = vchKey.size();
    secp256k1_ec_pubkey_serialize(Context(), vchKey.data(), &nLen, &pubkey,
                                  fCompressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    vchKey.resize(nLen);
    return true;
}

Bytes DerOf(const Bytes& vchSig)
{
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_signature_parse_compact(Context(), &sig, &vchSig[1]) != 1)
        FuzzFail("an in-range (r, s) does not parse");
    Bytes vchDer(72);
    size_t nLen = vchDer.size();
    secp256k1_ecdsa_signature_serialize_der(Context(), vchDer.data(), &nLen, &sig);
    vchDer.resize(nLen);
    return vchDer;
}

} // namespace

QM_FUZZ_TARGET()
{
    Bytes vchSig;
    if (!input.ReadBytes(65, vchSig))
        return;
    const Bytes vchMessage = input.ReadRest();
    const std::string strMessage(vchMessage.begin(), vchMessage.end());
    const uint256 hash = MessageDigest(strMessage);

    CPubKey pubkey;
    const bool fOurs = pubkey.RecoverCompact(hash, vchSig);
    // Recovery ids 0 .. 2 only: 30 and 34 are refused like any other header.
    const int nHeader = (int)vchSig[0] - 27;
    const bool fHeaderOk = nHeader >= 0 && nHeader <= 7 && (nHeader & 3) != 3;
    const bool fCompressed = (nHeader & 4) != 0;
    if (fOurs && !fHeaderOk)
        FuzzFail("recovered with a refused header: " + Describe(vchSig, strMessage));
    if (!fHeaderOk)
        return;

    Bytes vchRef;
    bool fInRange = false;
    const bool fRef = ReferenceRecover(vchSig, hash, fCompressed, nHeader & 3, vchRef, fInRange);
    if (fInRange && fOurs != fRef)
        FuzzFail(std::string("recovery differs from libsecp256k1: ours ") + (fOurs ? "recovers" : "refuses") + ", " +
                 Describe(vchSig, strMessage));
    if (!fOurs)
        return;

    if (!pubkey.IsFullyValid() || pubkey.IsCompressed() != fCompressed)
        FuzzFail("recovered key is not a valid key of the header's form: " + Describe(vchSig, strMessage));
    if (fInRange) {
        if (pubkey.Raw() != vchRef)
            FuzzFail("recovered key differs from libsecp256k1's: " + Describe(vchSig, strMessage));
        const Bytes vchDer = DerOf(vchSig);
        if (!pubkey.Verify(hash, vchDer) || !OpenSSLVerify(pubkey, hash, vchDer))
            FuzzFail("recovered key does not verify its own signature: " + Describe(vchSig, strMessage));
    }

    // The other form of the header gives the same point.
    Bytes vchOther = vchSig;
    vchOther[0] = (unsigned char)(27 + (nHeader ^ 4));
    CPubKey other;
    if (!other.RecoverCompact(hash, vchOther))
        FuzzFail("recovery depends on the compressed flag: " + Describe(vchSig, strMessage));
    CPubKey full = pubkey, fullOther = other;
    if (!full.Decompress() || !fullOther.Decompress() || full != fullOther)
        FuzzFail("the two forms of the header give two points: " + Describe(vchSig, strMessage));

    // What a signed-message check compares: the key id of the address.
    if (pubkey.GetID() != CPubKey(pubkey.Raw()).GetID())
        FuzzFail("a recovered key's id changes with a copy: " + Describe(vchSig, strMessage));
}
