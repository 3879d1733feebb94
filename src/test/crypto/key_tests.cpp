/*
 * Exercises secp256k1 private and public keys against values computed elsewhere and through round
 * trips of their own. Small builders turn hex constants into byte strings, then into DER or
 * compact signatures, so that good and malformed inputs come from the same parts. Most tests walk
 * a table of named cases and compare validity, size and bytes, often starting from a key with
 * known contents so that an unwanted write shows. The last part builds keys by placement new on
 * separate pages, where the count of locked pages and the wiped bytes can be observed.
 */
#include "crypto/key.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

typedef std::vector<unsigned char> Bytes;

// The constants below were computed outside this code base: SHA-256 and
// RIPEMD-160 from Python's hashlib, secp256k1 points by double-and-add in
// plain modular arithmetic, the ECDSA signature from s = k⁻¹(e + r·d) with a
// chosen nonce k, and the DER private keys assembled byte by byte.
const char* const SECRET = "010b05c198d5c544791ab0ea7e5a1cd9e071e2367a4fc559770c6735369a3392";
// The header 02 stands for an even y. That agrees with the full form below, whose y ends in d8.
const char* const PUB_COMPRESSED = "0284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0";
const char* const PUB_UNCOMPRESSED =
    "0484bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0"
    "8cc43d63b2859d469fee15f31c9edb5324266e6fd0407e87382d60fc4511acd8";
// The hybrid form spells out both coordinates like header 04 but also carries the parity of y in
// its header: 06 for even, 07 for odd.
const char* const PUB_HYBRID =
    "0684bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0"
    "8cc43d63b2859d469fee15f31c9edb5324266e6fd0407e87382d60fc4511acd8";
// Ids and hashes are taken over the encoded bytes, so the two forms of one point have different
// values. The strings are in storage order, as ToBytes reads a hash, not reversed as for display.
const char* const ID_COMPRESSED = "587c9bfc87a837a056f716c2f9de891adbc46c90";
const char* const ID_UNCOMPRESSED = "ca2fdc39d49924fb0b3f343cc4a520c0abcf9b01";
const char* const HASH_COMPRESSED = "65ee5bed5e2dbacdcb66747b3f8ae75e6122de7bc5f3a8319e3bcfdad7a4ff24";
const char* const HASH_UNCOMPRESSED = "a4f77827c57c21d864d2ad2b9699ba33f68ba70dd394dc50d95482e974d2bafe";

const char* const MESSAGE = "Pay the bearer ten quills";
// Double SHA-256 of the serialized strMessageMagic and MESSAGE.
const char* const MESSAGE_DIGEST = "59f136f0fc653b7bd667ba28a8028cd38089bc222ea90d8bc56834232fedf347";

// A signature by SECRET over MESSAGE_DIGEST; its R has an even y and an x
// below n, so its recovery id is 0.
const char* const SIG_R = "bb50e2d89a4ed70663d080659fe0ad4b9bc3e06c17a227433966cb59ceee020d";
// With (r, s) valid, (r, n − s) is valid too. This s starts with de and lies above n/2, its twin
// starts with 21 and lies below, so the pair covers both halves of the range.
const char* const SIG_S = "de07fc6f357fc098bc449d40736c3e1374a90d6ac78d13572820c847dbadff47";
const char* const SIG_S_TWIN = "21f80390ca803f6743bb62bf8c93c1eb4605cf7be7bb8ce497b19644f48841fa"; // n − s

// The group order n. A secret must lie in 1 to n − 1.
const char* const ORDER = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char* const GX = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// The outer length 0x54 is 84 = 3 (version) + 34 (secret) + 9 (curve) + 38 (point). The secret
// starts at offset 7 and the last byte of the curve identifier is at offset 47;
// SetPrivKeyRefusalsLeaveKeyUnchanged edits bytes at those offsets.
const char* const PRIVDER_COMPRESSED =
    "30540201010420010b05c198d5c544791ab0ea7e5a1cd9e071e2367a4fc559770c6735369a3392"
    "a09e43bd81e30186e8a1240322000284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0";
// The same layout with a 65-byte point: 3 + 34 + 9 + 70 = 116 = 0x74. That is still below 128, so
// the outer length fits in one byte.
const char* const PRIVDER_UNCOMPRESSED =
    "30740201010420010b05c198d5c544791ab0ea7e5a1cd9e071e2367a4fc559770c6735369a3392"
    "a09e43bd81e30186e8a1440342000484bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0"
    "8cc43d63b2859d469fee15f31c9edb5324266e6fd0407e87382d60fc4511acd8";

Bytes Hex(const std::string& str) { return ParseHex(str); }

// Works on whatever has begin() and end() over bytes: hashes, private keys and public keys. An
// invalid key has size 0 and gives an empty string.
template <typename T>
Bytes ToBytes(const T& obj) { return Bytes(obj.begin(), obj.end()); }

// A hash given as its bytes in storage order.
uint256 HashFromBytes(const Bytes& v)
{
    // The bytes are copied without reversal, so the result equals what the hash functions leave in
    // memory.
    uint256 h;
    EXPECT_EQ(v.size(), 32u);
    std::memcpy(h.begin(), v.data(), 32);
    return h;
}

uint256 MessageDigest() { return HashFromBytes(Hex(MESSAGE_DIGEST)); }

// Gives tests a valid key with known bytes and a chosen flag. Refusal tests start from it, since a
// change to the secret or the flag can then be seen.
CKey FixedKey(bool fCompressed)
{
    const Bytes secret = Hex(SECRET);
    CKey key;
    key.Set(secret.begin(), secret.end(), fCompressed);
    return key;
}

CPubKey PubKeyFromHex(const std::string& hex)
{
    return CPubKey(Hex(hex));
}

// The concatenation of byte strings.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    // Adding up the sizes first lets the output be reserved once.
    size_t n = 0;
    for (const Bytes& part : parts)
        n += part.size();
    Bytes out;
    out.reserve(n);
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Tag 02 and a one-byte length, which holds for contents of up to 127 bytes. The content is taken
// as it is, neither shortened nor padded, so that callers decide whether the integer is minimal.
Bytes DerInteger(const Bytes& v) { return Cat({{0x02, (unsigned char)v.size()}, v}); }

// Minimal positive DER integer of a 32-byte big-endian value.
Bytes MinimalInteger(const std::string& hex)
{
    // DER integers are signed and must be as short as possible. SIG_R starts with bb, whose top
    // bit would mean a negative number, so it gains a leading 00 and becomes 33 bytes. SIG_S_TWIN
    // starts with 21 and stays at 32.
    Bytes v = Hex(hex);
    // A zero byte is dropped if the next one has its top bit clear; otherwise that zero is the
    // sign byte and must stay. Stopping one byte before the end leaves a single 00 for the value
    // zero.
    size_t i = 0;
    while (i + 1 < v.size() && v[i] == 0 && !(v[i + 1] & 0x80))
        i++;
    v.erase(v.begin(), v.begin() + i);
    if (v[0] & 0x80)
        v.insert(v.begin(), 0x00);
    return v;
}

// Wraps two finished integers in a sequence with a one-byte length. SIG_R and SIG_S take 35 bytes
// each with tag and length, so the length is 70 = 0x46; a total above 127 would need the long
// form.
Bytes DerSignature(const Bytes& intR, const Bytes& intS)
{
    return Cat({{0x30, (unsigned char)(intR.size() + intS.size())}, intR, intS});
}

// One header byte, then 32 bytes each of r and s, 65 in total for the constants used here. The
// header is 27 plus the recovery id, plus 4 if the signer's key is compressed: id 2 gives 29 or
// 33.
Bytes Compact(unsigned char nHeader, const std::string& r, const std::string& s)
{
    return Cat({{nHeader}, Hex(r), Hex(s)});
}

//
// Secret range check and Set
//

TEST(KeyTests, CheckBoundsAndSetKeepsSecretOnRefusal)
{
    struct Case {
        const char* hex;
        bool fValid;
    };
    // Zero and values from n upward are refused. The two middle-byte cases show that the first
    // differing byte decides: e7 followed by zeros is above n, where that byte is e6, while e5
    // followed by ff bytes is below it, whatever the later bytes say.
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", false},
        {"0000000000000000000000000000000000000000000000000000000000000001", true},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},  // n − 1
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", false}, // n
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", false}, // n + 1
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
        {"fffffffffffffffffffffffffffffffebaaedce7000000000000000000000000", false}, // a middle byte above
        {"fffffffffffffffffffffffffffffffebaaedce5ffffffffffffffffffffffff", true},  // a middle byte below
        {"8000000000000000000000000000000000000000000000000000000000000000", true},
    };
    const Bytes before = Hex(SECRET);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes v = Hex(c.hex);
        EXPECT_EQ(CKey::Check(v.data()), c.fValid);

        // The key starts valid and uncompressed and Set passes true, so an accepted secret has to
        // change the flag and a refused one has to clear the validity.
        CKey key = FixedKey(false);
        key.Set(v.begin(), v.end(), true);
        EXPECT_EQ(key.IsValid(), c.fValid);
        EXPECT_EQ(key.size(), c.fValid ? 32u : 0u);
        // After a refusal the size is 0, so begin() to end() would be empty. Reading 32 bytes from
        // begin() shows that the old secret is still in the buffer, though the key is now invalid.
        EXPECT_EQ(Bytes(key.begin(), key.begin() + 32), c.fValid ? v : before);
        if (c.fValid) {
            EXPECT_TRUE(key.IsCompressed());
        }
    }

    // 31 bytes of 01 fail on length alone; as a number they would be well below n.
    const Bytes vShort(31, 1);
    CKey key = FixedKey(false);
    key.Set(vShort.begin(), vShort.end(), false);
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(key.begin(), key.end());
}

// A default key is invalid until MakeNewKey fills it. Two random secrets coincide with a chance of
// about 2^-256, so equal bytes would mean a broken source of randomness.
TEST(KeyTests, MakeNewKeyGivesDistinctValidKeys)
{
    CKey a, b;
    EXPECT_FALSE(a.IsValid());
    a.MakeNewKey(true);
    b.MakeNewKey(false);
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    EXPECT_TRUE(a.IsCompressed());
    EXPECT_FALSE(b.IsCompressed());
    EXPECT_TRUE(CKey::Check(a.begin()));
    EXPECT_NE(ToBytes(a), ToBytes(b));
    // The public key takes its form from the private key's flag: compressed for a, 65 bytes for b.
    EXPECT_TRUE(a.GetPubKey().IsCompressed());
    EXPECT_EQ(b.GetPubKey().size(), 65u);
}

//
// The fixed secret
//

TEST(KeyTests, FixedSecretPublicKeysAndIds)
{
    struct Case {
        bool fCompressed;
        const char* pub;
        const char* id;
        const char* hash;
    };
    // One secret with either flag gives the same point in two encodings, and therefore two ids and
    // two hashes.
    const Case cases[] = {
        {true, PUB_COMPRESSED, ID_COMPRESSED, HASH_COMPRESSED},
        {false, PUB_UNCOMPRESSED, ID_UNCOMPRESSED, HASH_UNCOMPRESSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fCompressed);
        const CKey key = FixedKey(c.fCompressed);
        ASSERT_TRUE(key.IsValid());
        const CPubKey pub = key.GetPubKey();
        EXPECT_EQ(HexStr(pub.begin(), pub.end()), c.pub);
        EXPECT_EQ(pub.IsCompressed(), c.fCompressed);
        EXPECT_TRUE(pub.IsFullyValid());
        EXPECT_EQ(HexStr(ToBytes(pub.GetID())), c.id);
        EXPECT_EQ(HexStr(ToBytes(pub.GetHash())), c.hash);
        // A key derived from the secret must equal one parsed from the same bytes, so equality may
        // not depend on how a key was made.
        EXPECT_EQ(pub, PubKeyFromHex(c.pub));
    }
}

// A signature made outside this code verifies, in every encoding of the
// key and in both of its s values, and recovers to the signer.
TEST(KeyTests, ExternalSignatureVerifiesAndRecovers)
{
    const uint256 hash = MessageDigest();
    // The signature and its twin differ in s alone. Both must verify, so a rule that refuses the
    // upper half of s would fail here.
    const Bytes vchSig = DerSignature(DerInteger(MinimalInteger(SIG_R)), DerInteger(MinimalInteger(SIG_S)));
    const Bytes vchTwin = DerSignature(DerInteger(MinimalInteger(SIG_R)), DerInteger(MinimalInteger(SIG_S_TWIN)));
    // One flipped bit in the digest is enough to make a good signature fail.
    uint256 other = hash;
    other.begin()[31] ^= 1;

    for (const char* pub : {PUB_COMPRESSED, PUB_UNCOMPRESSED, PUB_HYBRID}) {
        SCOPED_TRACE(pub);
        const CPubKey key = PubKeyFromHex(pub);
        EXPECT_TRUE(key.Verify(hash, vchSig));
        EXPECT_TRUE(key.Verify(hash, vchTwin));
        EXPECT_FALSE(key.Verify(other, vchSig));
    }

    struct Case {
        unsigned char nHeader;
        const char* pub;
    };
    // Both headers carry recovery id 0 with the same r and s. The difference of 4 changes the form
    // of the recovered key, not its point.
    for (const Case& c : {Case{27, PUB_UNCOMPRESSED}, Case{31, PUB_COMPRESSED}}) {
        CPubKey rec;
        ASSERT_TRUE(rec.RecoverCompact(hash, Compact(c.nHeader, SIG_R, SIG_S)));
        EXPECT_EQ(HexStr(rec.begin(), rec.end()), c.pub);
    }
}

//
// Signing round trips
//

TEST(KeyTests, SignAndVerifyRoundTrip)
{
    // strlen leaves the terminating zero out of the hashed range.
    const uint256 hash = Hash(MESSAGE, MESSAGE + std::strlen(MESSAGE));
    uint256 other = hash;
    other.begin()[0] ^= 0x80;
    // A valid but unrelated key, to show that a signature is tied to its signer and not just well
    // formed.
    CKey stranger;
    stranger.MakeNewKey(true);

    for (bool fCompressed : {true, false}) {
        SCOPED_TRACE(fCompressed);
        CKey key;
        key.MakeNewKey(fCompressed);
        const CPubKey pub = key.GetPubKey();
        std::vector<unsigned char> vchSig;
        ASSERT_TRUE(key.Sign(hash, vchSig));
        ASSERT_FALSE(vchSig.empty());
        // 0x30 is the DER sequence tag, so Sign gives the DER form and not the 65-byte compact
        // one.
        EXPECT_EQ(vchSig[0], 0x30);
        EXPECT_TRUE(pub.Verify(hash, vchSig));
        EXPECT_FALSE(pub.Verify(other, vchSig));
        EXPECT_FALSE(stranger.GetPubKey().Verify(hash, vchSig));

        // The uncompressed encoding of the same point checks it too.
        CPubKey full = pub;
        // In the uncompressed round the key already has its full form, and Decompress must still
        // report success.
        ASSERT_TRUE(full.Decompress());
        EXPECT_TRUE(full.Verify(hash, vchSig));
    }

    // A key without a secret must refuse both kinds of signing, even when the output vector
    // already holds bytes.
    CKey invalid;
    std::vector<unsigned char> vchSig{1, 2, 3};
    EXPECT_FALSE(invalid.Sign(hash, vchSig));
    EXPECT_FALSE(invalid.SignCompact(hash, vchSig));
}

TEST(KeyTests, CompactSignAndRecoverRoundTrip)
{
    for (bool fCompressed : {true, false}) {
        SCOPED_TRACE(fCompressed);
        // The recovery id depends on the parity of a nonce point's y and so is 0 or 1 about
        // equally often. A signer that ignored it could pass one round by luck; eight rounds show
        // both values except in about 1 run of 128.
        for (int i = 0; i < 8; i++) {
            CKey key;
            key.MakeNewKey(fCompressed);
            const uint256 hash = GetRandHash();
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(key.SignCompact(hash, vchSig));
            ASSERT_EQ(vchSig.size(), 65u);
            // Recovery ids 0 to 3 put the header at 27 to 30 for uncompressed keys and 31 to 34
            // for compressed ones.
            const int nFirst = fCompressed ? 31 : 27;
            EXPECT_GE(vchSig[0], nFirst);
            EXPECT_LE(vchSig[0], nFirst + 3);

            CPubKey rec;
            ASSERT_TRUE(rec.RecoverCompact(hash, vchSig));
            EXPECT_EQ(rec, key.GetPubKey());
            EXPECT_EQ(rec.size(), fCompressed ? 33u : 65u);

            uint256 other = hash;
            other.begin()[5] ^= 4;
            CPubKey wrong;
            // With another digest e the same r and s may still recover a point, but a different
            // one, because the key is r⁻¹(s·R − e·G). Failure and a different key are therefore
            // both fine; getting the signer back is not.
            if (wrong.RecoverCompact(other, vchSig)) {
                EXPECT_NE(wrong, rec);
            }
        }
    }
}

TEST(KeyTests, SignedMessageDigestAndSignature)
{
    // Rebuilding the digest from the strings ties the constant to strMessageMagic and to the way
    // strings are serialized. A change in either shows here, before a signature is made.
    CHashWriter ss(STREAM_HASH, NET_PROTOCOL_VERSION);
    ss << strMessageMagic << std::string(MESSAGE);
    const uint256 digest = ss.GetHash();
    EXPECT_EQ(HexStr(ToBytes(digest)), MESSAGE_DIGEST);

    for (bool fCompressed : {true, false}) {
        const CKey key = FixedKey(fCompressed);
        std::vector<unsigned char> vchSig;
        ASSERT_TRUE(key.SignCompact(digest, vchSig));
        CPubKey rec;
        ASSERT_TRUE(rec.RecoverCompact(digest, vchSig));
        // The id covers the encoding, so it matches only if recovery restores the right point and
        // also the form named by the header.
        EXPECT_EQ(HexStr(ToBytes(rec.GetID())), fCompressed ? ID_COMPRESSED : ID_UNCOMPRESSED);
    }
}

// Refused inputs leave the receiving key as it was.
TEST(KeyTests, RecoverCompactRefusals)
{
    const uint256 hash = MessageDigest();
    const Bytes vchGood = Compact(31, SIG_R, SIG_S);

    // s = e with R = G recovers r⁻¹(e·G − e·G): the point at infinity,
    // which no public key encodes.
    const Bytes vchInfinity = Compact(27, GX, MESSAGE_DIGEST);

    // r = 2: r + n is the x of a curve point, so recovery ids 2 and 3 both
    // name a point; only 2 is taken.
    const std::string strSmallR = std::string(63, '0') + "2";
    // Recovery id 2 means x = r + n, which must stay below the field prime. The prime exceeds n by
    // only a little over 2^128, so r = 2 qualifies and SIG_R does not. Headers 29 and 33 are id 2
    // in the uncompressed and compressed ranges.
    CPubKey viaRecid2;
    EXPECT_TRUE(viaRecid2.RecoverCompact(hash, Compact(29, strSmallR, SIG_S)));
    EXPECT_TRUE(viaRecid2.RecoverCompact(hash, Compact(33, strSmallR, SIG_S)));

    // One byte less and one byte more than the required 65.
    Bytes vchShort(vchGood.begin(), vchGood.end() - 1);
    Bytes vchLong = vchGood;
    vchLong.push_back(0);

    struct Case {
        const char* name;
        Bytes vchSig;
    };
    // Headers 26 and 35 lie just outside the accepted range of 27 to 34. The recid 3 cases use the
    // small r, for which x = r + n exists, so they are refused for the id itself. With ORDER as r
    // and header 29, x would be n + n, above the field prime.
    const Case cases[] = {
        {"empty", Bytes()},
        {"64 bytes", vchShort},
        {"66 bytes", vchLong},
        {"header 26", Compact(26, SIG_R, SIG_S)},
        {"header 30 (recid 3)", Compact(30, strSmallR, SIG_S)},
        {"header 34 (recid 3)", Compact(34, strSmallR, SIG_S)},
        {"header 35", Compact(35, SIG_R, SIG_S)},
        {"header 0", Compact(0, SIG_R, SIG_S)},
        {"header 255", Compact(255, SIG_R, SIG_S)},
        {"r = 0", Compact(31, std::string(64, '0'), SIG_S)},
        {"r + 2n beyond the field", Compact(29, ORDER, SIG_S)},
        {"point at infinity", vchInfinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The receiving key starts valid and 65 bytes long, so a partial write before a refusal
        // would change the hex compared below.
        CPubKey key = PubKeyFromHex(PUB_UNCOMPRESSED);
        EXPECT_FALSE(key.RecoverCompact(hash, c.vchSig));
        EXPECT_EQ(HexStr(key.begin(), key.end()), PUB_UNCOMPRESSED);
    }
}

//
// DER signature parsing
//

TEST(KeyTests, VerifySignatureEncodings)
{
    const uint256 hash = MessageDigest();
    const CPubKey pub = PubKeyFromHex(PUB_COMPRESSED);
    const Bytes intR = DerInteger(MinimalInteger(SIG_R));
    const Bytes intS = DerInteger(MinimalInteger(SIG_S));
    // The well-formed signature from which the variants below are cut or edited, so that each
    // differs from it in one respect.
    const Bytes strict = DerSignature(intR, intS);
    // Skips the tag and the one-byte length, leaving the two integers to be wrapped again with
    // other length forms.
    const Bytes body(strict.begin() + 2, strict.end());
    const Bytes valueR(intR.begin() + 2, intR.end()); // 00 then a byte ≥ 0x80
    // The long form of a length: 0x81 says that one length byte follows, here 0x21 for 33 bytes.
    // DER would write the 0x21 directly.
    const Bytes vchLongR = Cat({{0x02, 0x81, (unsigned char)valueR.size()}, valueR});
    // A second leading zero, with the length raised from 33 to 34 to match. The value of r is
    // unchanged; its encoding is just not the shortest.
    const Bytes vchPaddedR = Cat({{0x02, (unsigned char)(valueR.size() + 1), 0x00}, valueR});
    // Without its sign byte the integer has 32 bytes and starts with bb, which reads as a negative
    // number.
    const Bytes vchUnpaddedR = Cat({{0x02, (unsigned char)(valueR.size() - 1)}, Bytes(valueR.begin() + 1, valueR.end())});

    Bytes vchTrailing = strict;
    vchTrailing.push_back(0x01);
    // The sequence still announces 70 bytes while only 69 follow.
    Bytes vchTruncated(strict.begin(), strict.end() - 1);
    Bytes vchWrongTag = strict;
    vchWrongTag[0] = 0x31;
    // The integer r starts at offset 2 and has intR.size() = 35 bytes, so offset 36 is its last
    // byte. Flipping the lowest bit turns 0d into 0c: the encoding stays well formed but r is
    // wrong.
    Bytes vchRPlusOne = strict;
    vchRPlusOne[intR.size() + 1] ^= 1;

    struct Case {
        const char* name;
        Bytes vchSig;
        bool fValid;
    };
    // The parser is lenient about lengths and about bytes after the sequence, but strict about the
    // integers. The accepted cases matter as much as the refused ones, since tightening the parser
    // would change which signatures verify.
    const Case cases[] = {
        {"strict", strict, true},
        {"sequence length 0x81", Cat({{0x30, 0x81, (unsigned char)body.size()}, body}), true},
        {"sequence length 0x82", Cat({{0x30, 0x82, 0x00, (unsigned char)body.size()}, body}), true},
        {"integer length 0x81", DerSignature(vchLongR, intS), true},
        {"bytes after the sequence", vchTrailing, true},
        {"empty", Bytes(), false},
        {"one zero byte", Bytes{0x00}, false},
        {"truncated", vchTruncated, false},
        {"wrong outer tag", vchWrongTag, false},
        {"padded integer", DerSignature(vchPaddedR, intS), false},
        {"negative integer", DerSignature(vchUnpaddedR, intS), false},
        {"r changed", vchRPlusOne, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pub.Verify(hash, c.vchSig), c.fValid);
    }
}

// Script-check workers verify at once; all key objects share one curve.
TEST(KeyTests, ConcurrentUseGivesTheSameResults)
{
    const uint256 hash = MessageDigest();
    const Bytes vchSig = DerSignature(DerInteger(MinimalInteger(SIG_R)), DerInteger(MinimalInteger(SIG_S)));
    const Bytes vchCompact = Compact(31, SIG_R, SIG_S);
    const CPubKey pub = PubKeyFromHex(PUB_COMPRESSED);

    // Each thread runs 25 rounds that mix the shared public key with a key pair of its own.
    const int nThreads = 4, nRounds = 25;
    // One counter per thread: a worker touches its own element alone, so no lock is needed, and
    // the totals are read after the joins.
    std::vector<int> vFailures(nThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++) {
        // The locals are captured by reference, which holds because the threads are joined before
        // the test returns. The loop variable t is captured by value, as it changes while the
        // workers run.
        threads.emplace_back([&, t] {
            CKey key;
            key.MakeNewKey(t % 2 == 0);
            const CPubKey own = key.GetPubKey();
            for (int i = 0; i < nRounds; i++) {
                std::vector<unsigned char> vchOwn;
                CPubKey rec;
                // The first failing step ends the chain, so a round counts as one failure at most.
                bool fOk = pub.Verify(hash, vchSig) && rec.RecoverCompact(hash, vchCompact) && rec == pub &&
                           key.Sign(hash, vchOwn) && own.Verify(hash, vchOwn);
                if (!fOk)
                    vFailures[t]++;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(vFailures, std::vector<int>(nThreads, 0));
}

//
// Public key encodings
//

// Set judges the length by the header alone; only IsFullyValid and Verify
// look at the point.
TEST(KeyTests, PublicKeyEncodings)
{
    const uint256 hash = MessageDigest();
    const Bytes vchSig = DerSignature(DerInteger(MinimalInteger(SIG_R)), DerInteger(MinimalInteger(SIG_S)));
    const Bytes full = Hex(PUB_UNCOMPRESSED);
    const Bytes comp = Hex(PUB_COMPRESSED);
    // The vector is taken by value, so the caller's copy keeps its own header.
    auto WithHeader = [](Bytes v, unsigned char ch) {
        v[0] = ch;
        return v;
    };
    Bytes vchLonger = comp;
    vchLonger.push_back(0);
    Bytes vchOffCurve = full;
    // Changes the last byte of y. The x has just two matching y values, y and p − y, of opposite
    // parity, and neither is this one's neighbour.
    vchOffCurve[64] ^= 1;
    Bytes vchNoRoot(33, 0);
    vchNoRoot[0] = 0x02;
    vchNoRoot[32] = 5; // x = 5: x³ + 7 has no square root
    Bytes vchBeyondField = comp;
    // An x of 2^256 − 1, which is not below the field prime.
    std::memset(&vchBeyondField[1], 0xFF, 32);

    struct Case {
        const char* name;
        Bytes v;
        bool fValid;
        bool fFullyValid;
        bool fVerifies;
    };
    // Header 03 on the same x names the negated point: a proper key, but not the signer's. Header
    // 07 claims an odd y while the stored y ends in d8, so the length fits the header and the
    // point check fails.
    const Case cases[] = {
        {"compressed", comp, true, true, true},
        {"compressed, negated point", WithHeader(comp, 0x03), true, true, false},
        {"uncompressed", full, true, true, true},
        {"hybrid", WithHeader(full, 0x06), true, true, true},
        {"hybrid, wrong parity", WithHeader(full, 0x07), true, false, false},
        {"33 bytes with header 4", WithHeader(comp, 0x04), false, false, false},
        {"65 bytes with header 2", WithHeader(full, 0x02), false, false, false},
        {"34 bytes with header 2", vchLonger, false, false, false},
        {"header 5", WithHeader(full, 0x05), false, false, false},
        {"header 0", WithHeader(comp, 0x00), false, false, false},
        {"empty", Bytes(), false, false, false},
        {"not on the curve", vchOffCurve, true, false, false},
        {"x without a curve point", vchNoRoot, true, false, false},
        {"x beyond the field", vchBeyondField, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPubKey key(c.v);
        EXPECT_EQ(key.IsValid(), c.fValid);
        EXPECT_EQ(key.size(), c.fValid ? c.v.size() : 0u);
        if (c.fValid) {
            EXPECT_EQ(ToBytes(key), c.v);
        } else {
            // A refused encoding gives the same state as a default key and keeps nothing of the
            // input.
            EXPECT_EQ(key, CPubKey());
        }
        EXPECT_EQ(key.IsFullyValid(), c.fFullyValid);
        EXPECT_EQ(key.Verify(hash, vchSig), c.fVerifies);

        // Decompress works on a copy, so that the result can be compared with the original. It
        // succeeds exactly for the fully valid cases, and on failure the bytes must stay as they
        // were.
        CPubKey dec = key;
        EXPECT_EQ(dec.Decompress(), c.fFullyValid);
        if (c.fFullyValid) {
            EXPECT_EQ(dec.size(), 65u);
        } else {
            EXPECT_EQ(ToBytes(dec), ToBytes(key));
        }
    }
}

// The identifier belongs to the encoding, not to the point.
TEST(KeyTests, DecompressChangesId)
{
    // The hybrid key already has 65 bytes, but Decompress must still replace its header 06 with
    // 04; otherwise its id would differ from that of the uncompressed form.
    for (const char* hex : {PUB_COMPRESSED, PUB_HYBRID}) {
        CPubKey key = PubKeyFromHex(hex);
        ASSERT_TRUE(key.Decompress());
        EXPECT_EQ(HexStr(key.begin(), key.end()), PUB_UNCOMPRESSED);
        EXPECT_EQ(HexStr(ToBytes(key.GetID())), ID_UNCOMPRESSED);
    }
    EXPECT_NE(PubKeyFromHex(PUB_HYBRID).GetID(), PubKeyFromHex(PUB_UNCOMPRESSED).GetID());
}

TEST(KeyTests, PublicKeyOrderingByHeaderThenBytes)
{
    // Both encodings share the same x bytes, so it is the header, 02 against 04, that puts comp
    // first.
    const CPubKey comp = PubKeyFromHex(PUB_COMPRESSED);
    const CPubKey full = PubKeyFromHex(PUB_UNCOMPRESSED);
    Bytes v = Hex(PUB_COMPRESSED);
    // The last byte rises from b0 to ff under the same header, so the order is decided by the
    // bytes that follow it. The point need not be on the curve for this.
    v[32] = 0xFF; // a larger last byte
    const CPubKey compLater(v);
    Bytes vBad = Hex(PUB_UNCOMPRESSED);
    vBad[0] = 0x05;

    EXPECT_TRUE(comp < full);
    EXPECT_FALSE(full < comp);
    EXPECT_TRUE(comp < compLater);
    // The invalid key sorts after a valid one.
    EXPECT_TRUE(full < CPubKey());
    EXPECT_NE(comp, compLater);
    // Invalid keys are equal whatever bytes their failed Set saw.
    EXPECT_EQ(CPubKey(vBad), CPubKey());
    EXPECT_FALSE(CPubKey(vBad) < CPubKey());
    EXPECT_FALSE(CPubKey() < CPubKey(vBad));
}

//
// Public key serialization
//

// The stored length must agree with the header byte; a key never keeps
// bytes from what it held before, and an overlong record is skipped whole.
TEST(KeyTests, PublicKeyUnserialize)
{
    const Bytes comp = Hex(PUB_COMPRESSED);
    const Bytes full = Hex(PUB_UNCOMPRESSED);
    // The length fits a compressed key but the header is 04, which calls for 65 bytes.
    Bytes vchFullAs33(full.begin(), full.begin() + 33);
    // The opposite mismatch: header 02 calls for 33 bytes, and the 32 bytes of 0xAB fill the
    // record up to 65.
    Bytes vchCompPadded = comp;
    vchCompPadded.resize(65, 0xAB);

    struct Case {
        const char* name;
        Bytes vchStored;
        size_t nLength;
        const Bytes* pExpect; // null: invalid
    };
    const Case cases[] = {
        {"compressed", comp, 33, &comp},
        {"uncompressed", full, 65, &full},
        {"length 0", Bytes(), 0, nullptr},
        {"33 bytes of an uncompressed key", vchFullAs33, 33, nullptr},
        {"65 bytes with a compressed header", vchCompPadded, 65, nullptr},
        {"length 70", Bytes(70, 0x04), 70, nullptr},
        {"length 300", Bytes(300, 0x02), 300, nullptr},
    };
    // Written straight after the record. Reading it back intact shows that exactly nLength bytes
    // were consumed, also when the key was refused.
    const uint32_t nMarker = 0xC0FFEE42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        // The length is written by hand, not by serializing a key, because a key's own output
        // could not disagree with its header.
        WriteCompactSize(ss, c.nLength);
        ss.write((const char*)c.vchStored.data(), c.vchStored.size());
        ss << nMarker;

        // Start from a valid 65-byte key, so that leftover bytes would show.
        CPubKey key = PubKeyFromHex(PUB_UNCOMPRESSED);
        ss >> key;
        uint32_t nRead = 0;
        ss >> nRead;
        EXPECT_EQ(nRead, nMarker);
        EXPECT_TRUE(ss.empty());
        if (c.pExpect) {
            EXPECT_EQ(ToBytes(key), *c.pExpect);
        } else {
            EXPECT_FALSE(key.IsValid());
        }
    }
}

TEST(KeyTests, PublicKeySerializeRoundTrip)
{
    for (const char* hex : {PUB_COMPRESSED, PUB_UNCOMPRESSED, PUB_HYBRID}) {
        SCOPED_TRACE(hex);
        const CPubKey key = PubKeyFromHex(hex);
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << key;
        // The record is one length byte and then the key: 66 hex digits are 33 bytes, or 0x21, and
        // otherwise 65 bytes, or 0x41. The records are thus 34 and 66 bytes long.
        const Bytes expect = Hex(std::string(hex).size() == 66 ? std::string("21") + hex : std::string("41") + hex);
        EXPECT_EQ(Bytes(ss.begin(), ss.end()), expect);
        EXPECT_EQ(::GetSerializeSize(key, STREAM_DISK, CLIENT_VERSION_NUMBER), expect.size());
        CPubKey back;
        ss >> back;
        EXPECT_EQ(back, key);
    }
    // An invalid key is stored as length 0 with nothing after it, which PublicKeyUnserialize reads
    // back as invalid.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << CPubKey();
    EXPECT_EQ(Bytes(ss.begin(), ss.end()), Bytes{0x00});
}

//
// DER private keys
//

// Reads one DER element at p; returns its content and moves p past it.
Bytes ReadTlv(const Bytes& v, size_t& p, unsigned char nTag)
{
    // Tag and first length byte must both be there: p + 2 may equal the size but not exceed it.
    EXPECT_LT(p + 2, v.size() + 1);
    EXPECT_EQ(v[p], nTag);
    size_t nLen = v[p + 1];
    p += 2;
    // Lengths up to 127 stand in the byte itself; 0x81 says that the next byte holds the length.
    // Longer forms are not read, and the keys here stay below 128 bytes of content.
    if (nLen == 0x81) {
        nLen = v[p];
        p += 1;
    }
    EXPECT_LE(p + nLen, v.size());
    Bytes content(v.begin() + p, v.begin() + p + nLen);
    p += nLen;
    return content;
}

TEST(KeyTests, PrivateKeyDerForms)
{
    struct Case {
        bool fCompressed;
        const char* der;
        const char* pub;
    };
    const Case cases[] = {
        {true, PRIVDER_COMPRESSED, PUB_COMPRESSED},
        {false, PRIVDER_UNCOMPRESSED, PUB_UNCOMPRESSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fCompressed);
        const CKey key = FixedKey(c.fCompressed);
        const CPrivKey der = key.GetPrivKey();
        const Bytes v(der.begin(), der.end());
        EXPECT_EQ(HexStr(v), c.der);

        // ECPrivateKey: version 1, the secret, the named curve, the point.
        size_t p = 0;
        const Bytes seq = ReadTlv(v, p, 0x30);
        // The outer sequence must end where the data ends, with nothing after it.
        EXPECT_EQ(p, v.size());
        // q moves through the fields in order, so the calls below must keep the order in which the
        // structure stores them. The nested fields use positions of their own.
        size_t q = 0;
        EXPECT_EQ(ReadTlv(seq, q, 0x02), Bytes{0x01});
        EXPECT_EQ(HexStr(ReadTlv(seq, q, 0x04)), SECRET);
        const Bytes params = ReadTlv(seq, q, 0xA0);
        size_t r = 0;
        // The first byte packs two numbers, 0x2b = 43 = 1·40 + 3. The bytes 81 04 are one number
        // in base 128: 1·128 + 4 = 132. Then 0 and 10 follow.
        EXPECT_EQ(HexStr(ReadTlv(params, r, 0x06)), "2b8104000a"); // 1.3.132.0.10
        const Bytes pubField = ReadTlv(seq, q, 0xA1);
        size_t t = 0;
        const Bytes bits = ReadTlv(pubField, t, 0x03);
        ASSERT_FALSE(bits.empty());
        EXPECT_EQ(bits[0], 0x00); // no unused bits
        EXPECT_EQ(HexStr(bits.begin() + 1, bits.end()), c.pub);
        // Nothing may follow the public key inside the sequence.
        EXPECT_EQ(q, seq.size());

        // The flag comes from the caller, not from the point form stored.
        for (bool fFlag : {true, false}) {
            CKey back;
            ASSERT_TRUE(back.SetPrivKey(der, fFlag));
            EXPECT_TRUE(back.IsValid());
            EXPECT_EQ(back.IsCompressed(), fFlag);
            EXPECT_EQ(HexStr(ToBytes(back)), SECRET);
        }
    }

    // A small scalar comes back right-aligned.
    Bytes one(32, 0);
    one[31] = 1;
    // A secret of 1 has 31 leading zeros, which a number loses when it is held without padding.
    // Copying it back from the left would turn it into a very different secret.
    CKey small;
    small.Set(one.begin(), one.end(), true);
    CKey back;
    ASSERT_TRUE(back.SetPrivKey(small.GetPrivKey(), true));
    EXPECT_EQ(ToBytes(back), one);
    EXPECT_EQ(back.GetPubKey(), small.GetPubKey());
}

TEST(KeyTests, SetPrivKeyRefusalsLeaveKeyUnchanged)
{
    const Bytes good = Hex(PRIVDER_COMPRESSED);
    Bytes vchOtherSecret = good;
    // Two bytes of sequence header, three of version and two of octet string header put the secret
    // at offset 7, so this is its last byte, changed from 20 to 21.
    vchOtherSecret[7 + 31] ^= 1; // the secret no longer matches the stored point
    // The outer length still says 84 bytes, one more than remain.
    Bytes vchTruncated(good.begin(), good.end() - 1);
    Bytes vchBadOid = good;
    vchBadOid[47] = 0x0B; // 1.3.132.0.11 is no curve

    // A 33-byte private scalar of 2^256 + 1.
    const Bytes vchWide = Cat({Hex("305502010104210100000000000000000000000000000000000000000000000000000000000000"
                                   "0001a09e43bd81e30186e8a12403220002"),
                               Hex(GX)});
    // Without the optional public key: a scalar of n is outside the group,
    // the fixed secret in the same form is fine.
    const Bytes vchOrder = Cat({Hex("302e0201010420"), Hex(ORDER), Hex("a09e43bd81e30186e8")});
    // Version, secret and curve take 3 + 34 + 9 = 46 = 0x2e bytes. With no stored point to
    // compare, the public key has to come from the secret.
    const Bytes vchNoPoint = Cat({Hex("302e0201010420"), Hex(SECRET), Hex("a09e43bd81e30186e8")});
    CKey noPoint;
    ASSERT_TRUE(noPoint.SetPrivKey(CPrivKey(vchNoPoint.begin(), vchNoPoint.end()), true));
    EXPECT_EQ(HexStr(ToBytes(noPoint)), SECRET);

    struct Case {
        const char* name;
        Bytes der;
    };
    // The wide scalar cut to its low 32 bytes would be 1, whose point is G, and G is the point
    // stored with it. Comparing secret and point would therefore not catch a cut scalar; the width
    // itself has to be refused.
    const Case cases[] = {
        {"empty", Bytes()},
        {"truncated", vchTruncated},
        {"secret and point disagree", vchOtherSecret},
        {"unknown curve", vchBadOid},
        {"scalar wider than 32 bytes", vchWide},
        {"scalar equal to the order", vchOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is uncompressed and the call passes true, so a refusal that still stored the
        // flag would show. Unlike a refused Set, a refused SetPrivKey leaves the key valid.
        CKey key = FixedKey(false);
        EXPECT_FALSE(key.SetPrivKey(CPrivKey(c.der.begin(), c.der.end()), true));
        EXPECT_TRUE(key.IsValid());
        EXPECT_FALSE(key.IsCompressed());
        EXPECT_EQ(HexStr(ToBytes(key)), SECRET);

        // The same refusal on a default key must not make it valid.
        CKey empty;
        EXPECT_FALSE(empty.SetPrivKey(CPrivKey(c.der.begin(), c.der.end()), true));
        EXPECT_FALSE(empty.IsValid());
    }
}

//
// Page locking
//

// A CKey built alone on a page of its own, so that the locked-page count
// shows exactly what its constructor and destructor do.
class KeyPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nPageSize = (size_t)sysconf(_SC_PAGESIZE);
        for (void*& p : pages) {
            // aligned_alloc wants a size that is a multiple of the alignment; one whole page
            // satisfies that and shares the page with no other allocation.
            p = std::aligned_alloc(nPageSize, nPageSize);
            ASSERT_NE(p, nullptr);
            // Nonzero filling, so that zeros found later must have been written by the key's code.
            std::memset(p, 0x5A, nPageSize);
        }
    }
    // Runs after a failed SetUp as well, where free on a null pointer does nothing. It releases
    // memory only; the test has to end the keys placed there itself.
    void TearDown() override
    {
        for (void* p : pages)
            std::free(p);
    }

    // The count covers the whole process, so tests compare it with a base value and not with zero.
    static int Locked() { return LockedPageManager::Instance().GetLockedPageCount(); }

    // Looks at the whole object, with its flags and any padding, not just the 32 secret bytes.
    static bool Wiped(const void* p)
    {
        const unsigned char* pch = (const unsigned char*)p;
        for (size_t i = 0; i < sizeof(CKey); i++)
            if (pch[i] != 0)
                return false;
        return true;
    }

    size_t nPageSize = 0;
    void* pages[2] = {nullptr, nullptr};
};

TEST_F(KeyPageTest, EveryConstructorLocksAndDestructorWipes)
{
    const CKey source = FixedKey(true);

    enum Kind { DEFAULT, COPY, MOVE };
    for (Kind kind : {DEFAULT, COPY, MOVE}) {
        SCOPED_TRACE(kind);
        CKey* p = nullptr;
        // Built in each round, even when it is not moved from, so that the number of stack keys is
        // the same for the three kinds and fixed before the base count is taken.
        CKey tmp = source;
        // Stack keys lock stack pages, and where those fall depends on the
        // stack's randomised start: count from here, with every stack key built.
        const int nBase = Locked();
        // Placement new puts the key at the start of its page and allocates nothing, so its
        // destructor must be called by hand.
        switch (kind) {
        case DEFAULT: p = new (pages[0]) CKey(); break;
        case COPY: p = new (pages[0]) CKey(source); break;
        case MOVE: p = new (pages[0]) CKey(std::move(tmp)); break;
        }
        // A CKey is far smaller than a page and starts on a page boundary, so its lock covers one
        // page, whichever constructor ran.
        EXPECT_EQ(Locked(), nBase + 1);
        if (kind != DEFAULT) {
            EXPECT_EQ(*p, source);
        }

        // Assignment copies the fields and touches no lock.
        CKey* q = new (pages[1]) CKey();
        EXPECT_EQ(Locked(), nBase + 2);
        *q = *p;
        EXPECT_EQ(Locked(), nBase + 2);
        EXPECT_EQ(*q, *p);
        // The second key goes first, which releases its page. Once p is gone too, the count must
        // be back at the base, and a missing or doubled unlock would shift it.
        q->~CKey();

        p->~CKey();
        EXPECT_EQ(Locked(), nBase);
        // The pages are still owned by the fixture after the destructors have run, so their bytes
        // can be inspected until TearDown.
        EXPECT_TRUE(Wiped(pages[0]));
        EXPECT_TRUE(Wiped(pages[1]));
    }
}

} // namespace
