// CPubKey::Verify and IsFullyValid run on libsecp256k1 with a DER reader of
// our own; OpenSSL's checks are the reference that every result must match,
// because blocks are connected without the canonical-encoding rule and a
// signature one node takes and another refuses splits the chain.
#include "crypto/bignum.h"
#include "crypto/key.h"
#include "crypto/key_der.h"
#include "support/uint256.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

const char* const ORDER_HEX = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
const char* const FIELD_HEX = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";

CBigNum FromHex(const char* hex)
{
    CBigNum bn;
    BIGNUM* p = bn.get();
    EXPECT_NE(BN_hex2bn(&p, hex), 0);
    return bn;
}

const CBigNum& Order()
{
    static const CBigNum n = FromHex(ORDER_HEX);
    return n;
}

const CBigNum& Field()
{
    static const CBigNum p = FromHex(FIELD_HEX);
    return p;
}

CBigNum FromBE(const unsigned char* pch, size_t n)
{
    CBigNum bn;
    EXPECT_NE(BN_bin2bn(pch, (int)n, bn.get()), nullptr);
    return bn;
}

CBigNum FromBE(const Bytes& v) { return FromBE(v.data(), v.size()); }

// Big-endian, left-padded with zeros to nWidth bytes.
Bytes ToBE(const CBigNum& bn, size_t nWidth)
{
    Bytes v(nWidth);
    EXPECT_EQ(BN_bn2binpad(bn.get(), v.data(), (int)nWidth), (int)nWidth);
    return v;
}

// The content of the strict DER INTEGER of a non-negative value.
Bytes IntContent(const CBigNum& bn)
{
    Bytes v(BN_num_bytes(bn.get()));
    BN_bn2bin(bn.get(), v.data());
    if (v.empty() || (v[0] & 0x80))
        v.insert(v.begin(), 0x00);
    return v;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// How a DER length is written. MINIMAL is the shortest form; the long forms
// write the value in one (0x81), two (0x82) or three (0x83) bytes whatever
// its size; INDEFINITE writes 0x80 and closes the content with 00 00.
enum LenForm { MINIMAL, SHORT, LONG81, LONG82, LONG83, INDEFINITE };

Bytes Tlv(unsigned char chTag, const Bytes& content, LenForm form = MINIMAL)
{
    const size_t n = content.size();
    if (form == MINIMAL)
        form = n < 0x80 ? SHORT : n < 0x100 ? LONG81 : LONG82;
    Bytes out{chTag};
    switch (form) {
    case SHORT: out.push_back((unsigned char)n); break;
    case LONG81: out.insert(out.end(), {0x81, (unsigned char)n}); break;
    case LONG82: out.insert(out.end(), {0x82, (unsigned char)(n >> 8), (unsigned char)n}); break;
    case LONG83: out.insert(out.end(), {0x83, (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n}); break;
    case INDEFINITE: out.push_back(0x80); break;
    case MINIMAL: break;
    }
    out.insert(out.end(), content.begin(), content.end());
    if (form == INDEFINITE)
        out.insert(out.end(), {0x00, 0x00});
    return out;
}

Bytes Der(const Bytes& intR, const Bytes& intS, LenForm seqForm = MINIMAL)
{
    return Tlv(0x30, Cat({intR, intS}), seqForm);
}

Bytes Der(const CBigNum& r, const CBigNum& s) { return Der(Tlv(0x02, IntContent(r)), Tlv(0x02, IntContent(s))); }

// A public key, a digest and a signature (r, s) of it by that key.
struct Signed {
    CPubKey pubkey;
    uint256 hash;
    CBigNum r, s;

    Bytes Strict() const { return Der(r, s); }
    // The high-s twin (n - s) verifies like the original.
    Bytes Twin() const { return Der(r, Order() - s); }
};

// Keys and digests come from a fixed seed; OpenSSL picks the nonces.
std::mt19937_64& Rng()
{
    static std::mt19937_64 rng(20130427);
    return rng;
}

uint256 RandomHash()
{
    uint256 h;
    for (unsigned char& ch : h)
        ch = (unsigned char)Rng()();
    return h;
}

CKey RandomKey(bool fCompressed)
{
    unsigned char vch[32];
    CKey key;
    do {
        for (unsigned char& ch : vch)
            ch = (unsigned char)Rng()();
        key.Set(vch, vch + 32, fCompressed);
    } while (!key.IsValid());
    return key;
}

Signed SignWith(const CKey& key, const uint256& hash)
{
    Signed out;
    out.pubkey = key.GetPubKey();
    out.hash = hash;
    std::vector<unsigned char> vchSig;
    EXPECT_TRUE(key.Sign(hash, vchSig));
    const unsigned char* p = vchSig.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)vchSig.size());
    EXPECT_NE(sig, nullptr);
    const BIGNUM *r, *s;
    ECDSA_SIG_get0(sig, &r, &s);
    EXPECT_NE(BN_copy(out.r.get(), r), nullptr);
    EXPECT_NE(BN_copy(out.s.get(), s), nullptr);
    ECDSA_SIG_free(sig);
    return out;
}

// Signs until r and s have the wanted top bits, so that the strict encoding
// of r needs its 00 pad (or not), and the same for s.
Signed SignShaped(bool fCompressed, bool fHighR, bool fHighS)
{
    const CKey key = RandomKey(fCompressed);
    const uint256 hash = RandomHash();
    for (;;) {
        Signed sig = SignWith(key, hash);
        if (BN_is_bit_set(sig.s.get(), 255) != fHighS)
            sig.s = Order() - sig.s;
        if (BN_is_bit_set(sig.r.get(), 255) == fHighR && BN_is_bit_set(sig.s.get(), 255) == fHighS)
            return sig;
    }
}

// The first x from xStart on with a point on the curve, and one of its y.
void FirstPointFrom(const CBigNum& xStart, CBigNum& x, CBigNum& y)
{
    const CBigNum& p = Field();
    CAutoBN_CTX ctx;
    CBigNum rhs, check;
    for (x = xStart;; x += CBigNum(1)) {
        ASSERT_TRUE(BN_mod_sqr(rhs.get(), x.get(), p.get(), ctx));
        ASSERT_TRUE(BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), ctx));
        ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), CBigNum(7).get(), p.get(), ctx));
        if (BN_mod_sqrt(y.get(), rhs.get(), p.get(), ctx) != nullptr) {
            ASSERT_TRUE(BN_mod_sqr(check.get(), y.get(), p.get(), ctx));
            if (check == rhs)
                break;
        }
    }
    // A refused root leaves an entry in OpenSSL's error queue.
    ERR_clear_error();
}

Bytes PubBytes(const CPubKey& key) { return Bytes(key.begin(), key.end()); }

Bytes WithHeader(Bytes v, unsigned char ch)
{
    v[0] = ch;
    return v;
}

// Both verifiers on one input; any difference is reported with the input.
// Returns the common result.
bool Both(const Bytes& vchPubKey, const uint256& hash, const Bytes& vchSig)
{
    const CPubKey pubkey(vchPubKey);
    const bool fNew = pubkey.Verify(hash, vchSig);
    const bool fRef = OpenSSLVerify(pubkey, hash, vchSig);
    EXPECT_EQ(fNew, fRef) << "key " << HexStr(vchPubKey) << " hash " << hash.GetHex() << " sig " << HexStr(vchSig);
    EXPECT_EQ(pubkey.IsFullyValid(), OpenSSLIsFullyValid(pubkey)) << "key " << HexStr(vchPubKey);
    return fRef;
}

bool Both(const Signed& in, const Bytes& vchSig) { return Both(PubBytes(in.pubkey), in.hash, vchSig); }

// Every byte of base set to every other value, one change at a time: how
// many of the changed inputs pass.
template <typename Check>
int PassingSingleByteChanges(const Bytes& base, Check check)
{
    int nPassed = 0;
    for (size_t pos = 0; pos < base.size(); pos++) {
        for (int ch = 0; ch < 256; ch++) {
            if (ch == base[pos])
                continue;
            Bytes v = base;
            v[pos] = (unsigned char)ch;
            nPassed += check(v);
        }
    }
    return nPassed;
}

//
// The accepted encodings
//

// The set of signature encodings that verify is consensus: this table pins
// it, and each row is also run through OpenSSL, whose reader the chain has
// always used.
TEST(VerifyDiffTests, AcceptedSignatureEncodings)
{
    // r needs its 00 pad, s does not: both padding rules are exercised.
    const Signed in = SignShaped(true, true, false);
    const CBigNum& n = Order();
    const Bytes cR = IntContent(in.r), cS = IntContent(in.s);
    ASSERT_EQ(cR.size(), 33u);
    ASSERT_EQ(cR[0], 0x00);
    ASSERT_LE(cS.size(), 32u);
    const Bytes iR = Tlv(0x02, cR), iS = Tlv(0x02, cS);
    const Bytes strict = Der(iR, iS);
    const Bytes body(strict.begin() + 2, strict.end());
    auto Edit = [](Bytes v, size_t i, unsigned char ch) {
        v[i] = ch;
        return v;
    };
    auto Int = [](const Bytes& content, LenForm form = MINIMAL) { return Tlv(0x02, content, form); };
    const Bytes rBare(cR.begin() + 1, cR.end()); // r without its pad: negative

    struct Case {
        const char* name;
        Bytes vchSig;
        bool fVerifies;
    };
    const Case cases[] = {
        {"strict", strict, true},
        {"high-s twin", in.Twin(), true},
        {"one byte after the sequence", Cat({strict, {0x00}}), true},
        {"a second signature after the sequence", Cat({strict, strict}), true},
        {"sequence length 0x81, not minimal", Der(iR, iS, LONG81), true},
        {"sequence length 0x82", Der(iR, iS, LONG82), true},
        {"sequence length 0x83", Der(iR, iS, LONG83), false},
        {"sequence length 0x84", Cat({{0x30, 0x84, 0, 0, 0, (unsigned char)body.size()}, body}), false},
        {"indefinite sequence length", Der(iR, iS, INDEFINITE), false},
        {"r length 0x81", Der(Int(cR, LONG81), iS), true},
        {"r length 0x82", Der(Int(cR, LONG82), iS), true},
        {"s length 0x81 and 0x82, sequence 0x82", Der(Int(cR, LONG81), Int(cS, LONG82), LONG82), true},
        {"r length 0x83", Der(Int(cR, LONG83), iS), false},
        {"indefinite r length", Der(Tlv(0x02, cR, INDEFINITE), iS), false},
        {"sequence length one too long", Cat({Edit(strict, 1, strict[1] + 1), {0x00}}), false},
        {"sequence length one too short", Edit(strict, 1, strict[1] - 1), false},
        {"sequence longer than the vector", Edit(strict, 1, strict[1] + 1), false},
        {"a byte inside the sequence after s", Der(iR, Cat({iS, {0x00}})), false},
        {"a third integer", Der(iR, Cat({iS, Int({0x01})})), false},
        {"r alone", Tlv(0x30, iR), false},
        {"empty sequence", Tlv(0x30, {}), false},
        {"r of no bytes", Der(Int({}), iS), false},
        {"s of no bytes", Der(iR, Int({})), false},
        {"r padded twice", Der(Int(Cat({{0x00}, cR})), iS), false},
        {"s padded", Der(iR, Int(Cat({{0x00}, cS}))), false},
        {"r negative (pad dropped)", Der(Int(rBare), iS), false},
        {"s negative", Der(iR, Int(Cat({{0xFF}, cS}))), false},
        {"r = 0", Der(CBigNum(0), in.s), false},
        {"s = 0", Der(in.r, CBigNum(0)), false},
        {"r = n", Der(n, in.s), false},
        {"s = n", Der(in.r, n), false},
        {"r + n", Der(in.r + n, in.s), false},
        {"s + n", Der(in.r, in.s + n), false},
        {"r + 2^256 (33 significant bytes)", Der(Int(Cat({{0x01}, ToBE(in.r, 32)})), iS), false},
        {"s of 100 bytes", Der(iR, Int(Cat({{0x01}, Bytes(67, 0), ToBE(in.s, 32)}))), false},
        {"sequence tag 0x31", Edit(strict, 0, 0x31), false},
        {"constructed integer tag 0x22", Edit(strict, 2, 0x22), false},
        {"bit string tag 0x03 for s", Edit(strict, 2 + iR.size(), 0x03), false},
        {"empty", Bytes(), false},
        {"tag alone", Bytes{0x30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Both(in, c.vchSig), c.fVerifies);
    }
}

// The reader itself against OpenSSL's: the same verdict and the same (r, s)
// on every vector of up to two bytes and on seeded random DER-like vectors,
// whose integers may be far too large to verify.
TEST(VerifyDiffTests, ReaderMatchesOpenSSLReader)
{
    long nAccepted = 0;
    auto Compare = [&nAccepted](const Bytes& v) {
        const unsigned char* p = v.data();
        ECDSA_SIG* ref = d2i_ECDSA_SIG(nullptr, &p, (long)v.size());
        CDerSignature der;
        const bool fOurs = ParseDerSignature(v.data(), v.size(), der);
        ERR_clear_error();
        if (fOurs != (ref != nullptr)) {
            ADD_FAILURE() << "verdicts differ on " << HexStr(v);
            ECDSA_SIG_free(ref);
            return false;
        }
        if (ref != nullptr) {
            nAccepted++;
            const BIGNUM *r, *s;
            ECDSA_SIG_get0(ref, &r, &s);
            const bool fSame = BN_cmp(r, FromBE(der.pR, der.nR).get()) == 0 && BN_cmp(s, FromBE(der.pS, der.nS).get()) == 0;
            ECDSA_SIG_free(ref);
            if (!fSame) {
                ADD_FAILURE() << "(r, s) differ on " << HexStr(v);
                return false;
            }
        }
        return true;
    };

    for (int i = 0; i < 0x10000; i++) {
        if (!Compare(Bytes{(unsigned char)(i >> 8), (unsigned char)i}))
            return;
    }
    ASSERT_TRUE(Compare(Bytes()));

    std::mt19937 rng(7);
    auto Pick = [&rng](unsigned int n) { return (unsigned int)(rng() % n); };
    const LenForm forms[] = {MINIMAL, MINIMAL, MINIMAL, SHORT, LONG81, LONG82, LONG83, INDEFINITE};
    const unsigned char vchInteresting[] = {0x00, 0x00, 0x01, 0x7F, 0x80, 0xFF};
    auto Integer = [&]() {
        const unsigned int n = Pick(4) == 0 ? Pick(300) : Pick(36);
        Bytes content(n);
        for (unsigned char& ch : content)
            ch = Pick(2) ? vchInteresting[Pick(sizeof(vchInteresting))] : (unsigned char)rng();
        return Tlv(Pick(20) ? 0x02 : (unsigned char)rng(), content, forms[Pick(8)]);
    };
    for (int i = 0; i < 200000; i++) {
        Bytes body;
        const unsigned int nInts = Pick(8) ? 2 : Pick(4);
        for (unsigned int k = 0; k < nInts; k++)
            body = Cat({body, Integer()});
        if (Pick(8) == 0)
            body.push_back((unsigned char)rng());
        Bytes v = Tlv(Pick(30) ? 0x30 : (unsigned char)rng(), body, forms[Pick(8)]);
        switch (Pick(6)) {
        case 0: v.resize(Pick(v.size() + 1)); break;
        case 1: v.push_back((unsigned char)rng()); break;
        case 2: v[Pick(v.size())] ^= (unsigned char)(1 << Pick(8)); break;
        case 3: v[1] = (unsigned char)(v[1] + Pick(3) - 1); break;
        default: break;
        }
        if (!Compare(v))
            return;
    }
    // The generator reaches both verdicts.
    EXPECT_GT(nAccepted, 5000);
}

//
// Valid signatures and their twins
//

TEST(VerifyDiffTests, RandomKeysSignaturesAndTwins)
{
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        const CKey key = RandomKey(i % 2 == 0);
        const Signed in = SignWith(key, RandomHash());
        EXPECT_TRUE(Both(in, in.Strict()));
        EXPECT_TRUE(Both(in, in.Twin()));

        // Every encoding of the same point checks it.
        CPubKey full = in.pubkey;
        ASSERT_TRUE(full.Decompress());
        Bytes vchHybrid = PubBytes(full);
        vchHybrid[0] = 6 | (vchHybrid[64] & 1);
        EXPECT_TRUE(Both(PubBytes(full), in.hash, in.Strict()));
        EXPECT_TRUE(Both(vchHybrid, in.hash, in.Twin()));

        uint256 other = in.hash;
        other.begin()[i % 32] ^= 0x10;
        EXPECT_FALSE(Both(PubBytes(in.pubkey), other, in.Strict()));
        EXPECT_FALSE(Both(PubBytes(RandomKey(true).GetPubKey()), in.hash, in.Strict()));
    }
}

// Digests at and above the group order are reduced before use: both
// verifiers must reduce them alike.
TEST(VerifyDiffTests, DigestsAtTheOrder)
{
    const CBigNum& n = Order();
    const Bytes vchValues[] = {
        Bytes(32, 0x00),
        Bytes(32, 0xFF),
        ToBE(n, 32),
        ToBE(n + CBigNum(1), 32),
        ToBE(n - CBigNum(1), 32),
    };
    for (const Bytes& v : vchValues) {
        SCOPED_TRACE(HexStr(v));
        uint256 hash;
        std::memcpy(hash.begin(), v.data(), 32);
        const Signed in = SignWith(RandomKey(true), hash);
        EXPECT_TRUE(Both(in, in.Strict()));
        EXPECT_TRUE(Both(in, in.Twin()));
        // e and e + n are the same digest to the curve.
        if (v == ToBE(n + CBigNum(1), 32)) {
            uint256 one;
            one.begin()[31] = 1;
            std::memset(one.begin(), 0, 31);
            EXPECT_TRUE(Both(PubBytes(in.pubkey), one, in.Strict()));
        }
    }
}

// The public key R itself, with e = 0 and s = r, verifies (r, s) exactly when
// x(R) reduced mod n equals r. Choosing x(R) between n and p exercises the
// one comparison where r + n must be tried as well.
TEST(VerifyDiffTests, PointWithXAboveTheOrder)
{
    const CBigNum& n = Order();
    const CBigNum& p = Field();
    CBigNum x, y;
    FirstPointFrom(n + CBigNum(1), x, y);
    ASSERT_LT(x, p);
    const CBigNum r = x - n;
    uint256 zero;
    std::memset(zero.begin(), 0, 32);
    for (const CBigNum& yy : {y, p - y}) {
        const Bytes vchX = ToBE(x, 32), vchY = ToBE(yy, 32);
        const unsigned char chParity = BN_is_odd(yy.get()) ? 1 : 0;
        const Bytes keys[] = {
            Cat({{(unsigned char)(2 | chParity)}, vchX}),
            Cat({{0x04}, vchX, vchY}),
            Cat({{(unsigned char)(6 | chParity)}, vchX, vchY}),
        };
        for (const Bytes& vchKey : keys) {
            SCOPED_TRACE(HexStr(vchKey));
            EXPECT_TRUE(Both(vchKey, zero, Der(r, r)));
            EXPECT_TRUE(Both(vchKey, zero, Der(r, n - r)));
            EXPECT_FALSE(Both(vchKey, zero, Der(r + CBigNum(1), r)));
        }
    }
}

//
// Damaged signatures
//

class SignatureByteChangeTest : public ::testing::TestWithParam<int>
{
};

// Every byte of a strict signature set to every other value. A case per
// signature, so that the processes run side by side.
TEST_P(SignatureByteChangeTest, EverySingleByteChange)
{
    struct Shape {
        bool fCompressed, fHighR, fHighS;
    };
    const Shape shapes[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, false}};
    const Shape& sh = shapes[GetParam()];
    const Signed in = SignShaped(sh.fCompressed, sh.fHighR, sh.fHighS);
    const Bytes base = in.Strict();
    ASSERT_TRUE(Both(in, base));
    const int nVerified = PassingSingleByteChanges(base, [&](const Bytes& v) { return Both(in, v); });
    // No single change leaves (r, s) both readable and as it was.
    EXPECT_EQ(nVerified, 0);
}

INSTANTIATE_TEST_SUITE_P(FourSignatures, SignatureByteChangeTest, ::testing::Range(0, 4));

TEST(VerifyDiffTests, TruncationsAndExtensions)
{
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const Signed in = SignShaped(i < 2, i % 2 == 0, i % 2 == 1);
        const Bytes strict = in.Strict();
        for (size_t n = 0; n < strict.size(); n++)
            EXPECT_FALSE(Both(in, Bytes(strict.begin(), strict.begin() + n)));
        for (unsigned char ch : {0x00, 0x01, 0x02, 0x30, 0x80, 0xFF}) {
            for (size_t n = 1; n <= 3; n++) {
                EXPECT_TRUE(Both(in, Cat({strict, Bytes(n, ch)})));
                // Grown inside: the sequence length now claims the extra bytes.
                Bytes grown = Cat({strict, Bytes(n, ch)});
                grown[1] = (unsigned char)(grown[1] + n);
                EXPECT_FALSE(Both(in, grown));
            }
        }
        // Sequence lengths that reach past the end, with and without bytes after.
        for (unsigned char chLen = strict[1] + 1; chLen < 0x80; chLen++) {
            Bytes v = strict;
            v[1] = chLen;
            Both(in, v);
            v.resize(v.size() + 2, 0x02);
            Both(in, v);
        }
    }
}

TEST(VerifyDiffTests, LengthFormsAndIntegerShapes)
{
    const LenForm forms[] = {MINIMAL, SHORT, LONG81, LONG82, LONG83, INDEFINITE};
    const Signed in = SignShaped(false, true, true);
    const CBigNum& n = Order();
    const Bytes cR = IntContent(in.r), cS = IntContent(in.s);
    const Bytes rContents[] = {
        cR,
        Cat({{0x00}, cR}),                   // padded
        Bytes(cR.begin() + 1, cR.end()),     // negative
        Cat({{0xFF}, cR}),                   // negative, longer
        Bytes{0x00},                         // zero
        Bytes(),                             // no bytes
        IntContent(in.r + n),                // overflowing
        Cat({{0x01}, ToBE(in.r, 32)}),       // 33 significant bytes
        Cat({Bytes(3, 0x00), ToBE(in.r, 32)}), // zeros before a high byte
    };
    int nTrue = 0;
    for (LenForm fSeq : forms) {
        for (LenForm fR : forms) {
            for (LenForm fS : {MINIMAL, LONG81, LONG82, INDEFINITE}) {
                for (const Bytes& r : rContents) {
                    const Bytes v = Der(Tlv(0x02, r, fR), Tlv(0x02, cS, fS), fSeq);
                    nTrue += Both(in, v);
                    nTrue += Both(in, Cat({v, {0x00, 0x00}}));
                }
            }
        }
    }
    // Exactly the short and 0x81/0x82 forms, each of the three lengths, with
    // the strict r, with or without trailing bytes.
    EXPECT_EQ(nTrue, 4 * 4 * 3 * 2);
}

TEST(VerifyDiffTests, ZeroAndOverflowingScalars)
{
    const Signed in = SignShaped(true, false, false);
    const CBigNum& n = Order();
    const CBigNum scalars[] = {CBigNum(0), CBigNum(1), n - CBigNum(1), n, n + CBigNum(1), in.r + n, in.s + n,
                               Field(), FromBE(Bytes(32, 0xFF)), FromBE(Bytes(33, 0xFF))};
    for (const CBigNum& x : scalars) {
        SCOPED_TRACE(x.GetHex());
        EXPECT_FALSE(Both(in, Der(x, in.s)));
        EXPECT_FALSE(Both(in, Der(in.r, x)));
        EXPECT_FALSE(Both(in, Der(x, x)));
    }
    EXPECT_TRUE(Both(in, Der(in.r, in.s)));
}

//
// Public keys
//

TEST(VerifyDiffTests, HybridAndInvalidPublicKeys)
{
    const Signed in = SignShaped(false, false, false);
    const Bytes sig = in.Strict();
    const Bytes full = PubBytes(in.pubkey);
    const unsigned char chOdd = full[64] & 1;
    const Bytes vchX(full.begin() + 1, full.begin() + 33);
    const Bytes vchNegY = ToBE(Field() - FromBE(&full[33], 32), 32);

    // x + p still fits 32 bytes when x is small: the smallest x on the curve.
    const CBigNum& p = Field();
    CBigNum xs, ys;
    FirstPointFrom(CBigNum(1), xs, ys);
    const Bytes vchSmallX = ToBE(xs, 32), vchSmallXP = ToBE(xs + p, 32), vchSmallY = ToBE(ys, 32);
    const unsigned char chSmallOdd = BN_is_odd(ys.get()) ? 1 : 0;

    struct Case {
        const char* name;
        Bytes vchKey;
    };
    std::vector<Case> cases = {
        {"uncompressed", full},
        {"hybrid", WithHeader(full, 6 | chOdd)},
        {"hybrid, wrong parity", WithHeader(full, 7 - chOdd)},
        {"compressed", Cat({{(unsigned char)(2 | chOdd)}, vchX})},
        {"compressed, negated y", Cat({{(unsigned char)(3 - chOdd)}, vchX})},
        {"small x", Cat({{(unsigned char)(2 | chSmallOdd)}, vchSmallX})},
        {"small x + p, compressed", Cat({{(unsigned char)(2 | chSmallOdd)}, vchSmallXP})},
        {"small x + p, uncompressed", Cat({{0x04}, vchSmallXP, vchSmallY})},
        {"small x + p, hybrid", Cat({{(unsigned char)(6 | chSmallOdd)}, vchSmallXP, vchSmallY})},
        {"uncompressed, negated y", Cat({{0x04}, vchX, vchNegY})},
        {"hybrid, negated y", Cat({{(unsigned char)(7 - chOdd)}, vchX, vchNegY})},
        {"x = 0", Cat({{0x02}, Bytes(32, 0)})},
        {"x = p", Cat({{0x02}, ToBE(p, 32)})},
        {"x all ones", Cat({{0x03}, Bytes(32, 0xFF)})},
        {"point at infinity as zeros", Cat({{0x04}, Bytes(64, 0)})},
        {"y off the curve", Cat({Bytes(full.begin(), full.end() - 1), {(unsigned char)(full[64] ^ 2)}})},
        {"header 5", WithHeader(full, 5)},
        {"header 8", WithHeader(full, 8)},
        {"33 bytes, header 4", Bytes(full.begin(), full.begin() + 33)},
        {"65 bytes, header 2", WithHeader(full, 2)},
        {"empty", Bytes()},
    };
    // Random encodings: about half of random x are on the curve.
    const unsigned char vchHeaders[] = {2, 3, 4, 6, 7};
    for (int i = 0; i < 50; i++) {
        const unsigned char chHeader = vchHeaders[i % 5];
        Bytes v(chHeader < 4 ? 33 : 65);
        for (unsigned char& ch : v)
            ch = (unsigned char)Rng()();
        v[0] = chHeader;
        cases.push_back({"random", v});
    }
    int nValid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Both(c.vchKey, in.hash, sig);
        Both(c.vchKey, in.hash, in.Twin());
        nValid += CPubKey(c.vchKey).IsFullyValid();
    }
    EXPECT_TRUE(Both(WithHeader(full, 6 | chOdd), in.hash, sig));
    EXPECT_FALSE(Both(WithHeader(full, 7 - chOdd), in.hash, sig));
    EXPECT_FALSE(CPubKey(Cat({{(unsigned char)(2 | chSmallOdd)}, vchSmallXP})).IsFullyValid());
    EXPECT_TRUE(CPubKey(Cat({{(unsigned char)(2 | chSmallOdd)}, vchSmallX})).IsFullyValid());
    // The six valid ones above and some of the random compressed ones.
    EXPECT_GE(nValid, 7);
}

class PublicKeyByteChangeTest : public ::testing::TestWithParam<int>
{
};

TEST_P(PublicKeyByteChangeTest, EverySingleByteChange)
{
    const int i = GetParam();
    const Signed in = SignShaped(i == 0, false, false);
    Bytes base = PubBytes(in.pubkey);
    if (i == 2)
        base[0] = 6 | (base[64] & 1);
    const Bytes sig = in.Strict();
    ASSERT_TRUE(Both(base, in.hash, sig));
    const int nVerified = PassingSingleByteChanges(base, [&](const Bytes& v) { return Both(v, in.hash, sig); });
    // Only the header may change and still name the same point (04 and 06/07
    // of an uncompressed key).
    EXPECT_EQ(nVerified, i == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(CompressedUncompressedHybrid, PublicKeyByteChangeTest, ::testing::Range(0, 3));

// The switch routes CPubKey::Verify through OpenSSL; the results meet.
TEST(VerifyDiffTests, ReferenceSwitch)
{
    const Signed in = SignShaped(true, true, true);
    const Bytes vchPadded = Der(Tlv(0x02, Cat({{0x00}, IntContent(in.r)})), Tlv(0x02, IntContent(in.s)));
    for (bool fUse : {true, false}) {
        UseOpenSSLVerifierForTest(fUse);
        EXPECT_TRUE(in.pubkey.Verify(in.hash, in.Strict()));
        EXPECT_TRUE(in.pubkey.Verify(in.hash, in.Twin()));
        EXPECT_FALSE(in.pubkey.Verify(in.hash, vchPadded));
        EXPECT_TRUE(in.pubkey.IsFullyValid());
    }
}

} // namespace
