// Mutated (public key, digest, signature) triples through CPubKey::Verify and
// the OpenSSL reference; the first difference aborts. The signature reader
// and the public-key check are held to OpenSSL's readers as well, which
// tells more than the verdicts: nearly every mutated triple fails both
// verifiers.
//
// Byte-level mutations seldom keep a DER signature's nested lengths in
// step, so a third of the mutations work on its structure instead: length
// forms, wrong lengths, padded, negative, empty, huge or negated integers,
// integers added or dropped, bytes after either end, other tags, and other
// encodings of the public key.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/verify_input.h"

#include "crypto/key.h"
#include "crypto/key_der.h"
#include "support/util.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

typedef std::vector<unsigned char> Bytes;

// How an element's length is written: the shortest form, or forced into
// the short form, 0x81, 0x82, 0x83 or indefinite (0x80 and a closing 00 00);
// nDelta is added to the true length.
enum LenForm { MINIMAL, SHORT, LONG81, LONG82, LONG83, INDEFINITE, FORM_COUNT };

struct Element {
    unsigned char chTag = 0x02;
    LenForm form = MINIMAL;
    int nDelta = 0;
    Bytes content;
};

// A signature taken apart loosely: whatever the lengths say, clipped to the
// bytes there are.
struct SigShape {
    Element seq;
    std::vector<Element> ints;
    Bytes inside; // after the integers, inside the sequence
    Bytes after;  // after the sequence
};

bool ReadLooseLength(const Bytes& v, size_t& pos, size_t& nLen, LenForm& form)
{
    if (pos >= v.size())
        return false;
    const unsigned char b = v[pos++];
    if (b < 0x80) {
        nLen = b;
        form = MINIMAL;
        return true;
    }
    if (b == 0x80) {
        nLen = v.size() - pos;
        form = INDEFINITE;
        return true;
    }
    const size_t nBytes = b & 0x7F;
    if (nBytes > 3 || v.size() - pos < nBytes)
        return false;
    nLen = 0;
    for (size_t i = 0; i < nBytes; i++)
        nLen = (nLen << 8) | v[pos++];
    form = nBytes == 1 ? LONG81 : nBytes == 2 ? LONG82 : LONG83;
    return true;
}

bool ReadShape(const Bytes& v, SigShape& shape)
{
    size_t pos = 0, nLen;
    if (v.empty())
        return false;
    shape.seq.chTag = v[pos++];
    if (!ReadLooseLength(v, pos, nLen, shape.seq.form))
        return false;
    const size_t nEnd = pos + std::min(nLen, v.size() - pos);
    while (pos + 2 <= nEnd && shape.ints.size() < 4) {
        Element e;
        size_t p = pos + 1;
        Bytes inner(v.begin(), v.begin() + nEnd);
        if (!ReadLooseLength(inner, p, nLen, e.form))
            break;
        e.chTag = v[pos];
        const size_t n = std::min(nLen, nEnd - p);
        e.content.assign(v.begin() + p, v.begin() + p + n);
        shape.ints.push_back(e);
        pos = p + n;
    }
    shape.inside.assign(v.begin() + pos, v.begin() + nEnd);
    shape.after.assign(v.begin() + nEnd, v.end());
    return true;
}

void WriteElement(unsigned char chTag, LenForm form, int nDelta, const Bytes& content, Bytes& out)
{
    const size_t n = (size_t)std::max<long>(0, (long)content.size() + nDelta);
    if (form == MINIMAL)
        form = n < 0x80 ? SHORT : n < 0x100 ? LONG81 : LONG82;
    out.push_back(chTag);
    switch (form) {
    case SHORT: out.push_back((unsigned char)n); break;
    case LONG81: out.insert(out.end(), {0x81, (unsigned char)n}); break;
    case LONG82: out.insert(out.end(), {0x82, (unsigned char)(n >> 8), (unsigned char)n}); break;
    case LONG83: out.insert(out.end(), {0x83, (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n}); break;
    default: out.push_back(0x80); break;
    }
    out.insert(out.end(), content.begin(), content.end());
    if (form == INDEFINITE)
        out.insert(out.end(), {0x00, 0x00});
}

Bytes WriteShape(const SigShape& shape)
{
    Bytes body;
    for (const Element& e : shape.ints)
        WriteElement(e.chTag, e.form, e.nDelta, e.content, body);
    body.insert(body.end(), shape.inside.begin(), shape.inside.end());
    Bytes out;
    WriteElement(shape.seq.chTag, shape.seq.form, shape.seq.nDelta, body, out);
    out.insert(out.end(), shape.after.begin(), shape.after.end());
    return out;
}

// n - x for an integer's content, as a strict positive integer.
Bytes Negated(const Bytes& content)
{
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    BIGNUM* x = BN_bin2bn(content.data(), (int)content.size(), nullptr);
    BN_sub(x, n, x);
    BN_set_negative(x, 0);
    Bytes out(BN_num_bytes(x));
    BN_bn2bin(x, out.data());
    if (out.empty() || (out[0] & 0x80))
        out.insert(out.begin(), 0x00);
    BN_free(x);
    BN_free(n);
    return out;
}

void MutateInteger(Bytes& c, std::mt19937& rng)
{
    static const unsigned char vchOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                               0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    switch (rng() % 9) {
    case 0: c.insert(c.begin(), 0x00); break;
    case 1: c.insert(c.begin(), 0xFF); break;
    case 2:
        if (!c.empty())
            c.erase(c.begin());
        break;
    case 3: c.resize(rng() % 3); break;
    case 4: c.insert(c.begin(), 0x01); break; // beyond 32 bytes
    case 5: c = Bytes(vchOrder, vchOrder + 32); c.insert(c.begin(), 0x00); break;
    case 6: c = Negated(c); break;
    case 7: {
        // A long integer, its length often at a length-form boundary.
        static const size_t vnSizes[] = {127, 128, 129, 255, 256, 257};
        const size_t nSize = rng() % 2 ? vnSizes[rng() % 6] : rng() % 300;
        if (nSize > c.size())
            c.insert(c.begin(), nSize - c.size(), (unsigned char)(1 + rng() % 0x7F));
        break;
    }
    default: c = Bytes{0x00}; break;
    }
}

void MutateShape(SigShape& shape, std::mt19937& rng)
{
    Element* pe = shape.ints.empty() ? &shape.seq : &shape.ints[rng() % shape.ints.size()];
    switch (rng() % 10) {
    case 0: shape.seq.form = (LenForm)(rng() % FORM_COUNT); break;
    case 1: pe->form = (LenForm)(rng() % FORM_COUNT); break;
    case 2: (rng() % 2 ? shape.seq : *pe).nDelta = (int)(rng() % 5) - 2; break;
    case 3:
    case 4:
        if (pe != &shape.seq)
            MutateInteger(pe->content, rng);
        break;
    case 5:
        if (rng() % 2 && !shape.ints.empty())
            shape.ints.erase(shape.ints.begin() + rng() % shape.ints.size());
        else
            shape.ints.push_back(shape.ints.empty() ? Element() : shape.ints[rng() % shape.ints.size()]);
        break;
    case 6: shape.inside.assign(rng() % 3, (unsigned char)rng()); break;
    case 7: shape.after.assign(rng() % 4, (unsigned char)rng()); break;
    case 8: (rng() % 2 ? shape.seq : *pe).chTag = (unsigned char)(rng() % 4 ? rng() % 0x40 : rng()); break;
    default:
        // Both back to strict, so that other mutations start from there.
        shape.seq.form = MINIMAL;
        shape.seq.nDelta = 0;
        for (Element& e : shape.ints) {
            e.form = MINIMAL;
            e.nDelta = 0;
        }
        break;
    }
}

// Another encoding of the same point, or a hybrid header with the other
// parity.
void MutatePubKey(Bytes& vchKey, std::mt19937& rng)
{
    CPubKey key(vchKey);
    if (key.IsCompressed()) {
        if (key.Decompress())
            vchKey.assign(key.begin(), key.end());
        return;
    }
    if (vchKey.size() == 65) {
        const unsigned char vchHeaders[] = {4, 6, 7};
        vchKey[0] = vchHeaders[rng() % 3];
    }
}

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

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::mt19937 rng(seed);
    VerifyInput in;
    FuzzInput input(data, size);
    if (rng() % 3 != 0 || !ReadVerifyInput(input, in))
        return LLVMFuzzerMutate(data, size, maxSize);
    if (rng() % 8 == 0) {
        MutatePubKey(in.vchPubKey, rng);
    } else {
        SigShape shape;
        if (!ReadShape(in.vchSig, shape))
            return LLVMFuzzerMutate(data, size, maxSize);
        MutateShape(shape, rng);
        in.vchSig = WriteShape(shape);
    }
    const Bytes v = WriteVerifyInput(in);
    if (v.size() > maxSize || in.vchPubKey.size() > 255)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, v.data(), v.size());
    return v.size();
}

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
