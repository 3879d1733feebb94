/*
 * Checks the hash functions against fixed digests and against each other. The one-range form of
 * Hash is tied to known values first, then serves as the reference for the two-range form,
 * CHashWriter and SerializeHash, which must equal a plain hash of the same bytes. Hash160 and
 * MurmurHash3 have tables of their own. Byte order matters throughout: GetHex prints the last byte
 * first, HexStr over the range prints bytes as stored.
 */
#include "crypto/hash.h"
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Expected digests were computed independently with Python's hashlib.

TEST(HashTests, DoubleSha256)
{
    const std::string abc = "abc";
    const uint256 h = Hash(abc.begin(), abc.end());
    EXPECT_EQ(h.GetHex(), "58636c3ec08c12d55aedda056d602d5bcca72d8df6a69b519b72d32dc2428b4f");
    // The second digest's bytes in order, first byte least significant.
    EXPECT_EQ(HexStr(h.begin(), h.end()), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");

    // An empty range is valid input and has a digest of its own, not zero.
    const std::vector<unsigned char> vEmpty;
    EXPECT_EQ(Hash(vEmpty.begin(), vEmpty.end()).GetHex(),
              "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");

    const unsigned char header[80] = {};
    EXPECT_EQ(Hash(header, header + 80).GetHex(), "14508459b221041eab257d2baaa7459775ba748246c8403609eb708f0e57e74b");
}

// The ranges hold bytes 0 to 31 and 32 to 63, all different, so swapped or overlapping ranges
// would change the digest.
TEST(HashTests, TwoRangesHashTheirConcatenation)
{
    uint256 a, b;
    for (int i = 0; i < 32; i++) {
        a.begin()[i] = (unsigned char)i;
        b.begin()[i] = (unsigned char)(32 + i);
    }
    const uint256 h = Hash(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_EQ(h.GetHex(), "ef0339214e2c4c9e430157a6f56921fb6c89f2e20f40ebf46a1b0a7864f4c901");

    std::vector<unsigned char> vAll(a.begin(), a.end());
    vAll.insert(vAll.end(), b.begin(), b.end());
    EXPECT_EQ(h, Hash(vAll.begin(), vAll.end()));

    const std::vector<unsigned char> vEmpty;
    // An empty range on either side must add nothing, leaving the digest of the 64 bytes.
    EXPECT_EQ(Hash(vEmpty.begin(), vEmpty.end(), vAll.begin(), vAll.end()), h);
    EXPECT_EQ(Hash(vAll.begin(), vAll.end(), vEmpty.begin(), vEmpty.end()), h);
}

TEST(HashTests, Hash160)
{
    struct Case {
        std::string hexInput;
        std::string hexDigest; // digest bytes in order
    };
    const Case cases[] = {
        {"", "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
        {"616263", "bb1be98c142444d7a56aa3981c3942a978e4dc33"},
        {"020102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         "2eef74c226d9165fd8bcede31b58bf47300115a0"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> vch = ParseHex(c.hexInput);
        const uint160 h = Hash160(vch);
        // Compared in stored order, because GetHex would give the digest reversed.
        EXPECT_EQ(HexStr(h.begin(), h.end()), c.hexDigest) << c.hexInput;
        EXPECT_EQ(Hash160(vch.begin(), vch.end()), h);
    }
}

// Writing objects straight into the hasher must equal serializing them to a stream and hashing
// that. The type and version have to match on both sides, as they can change the bytes written.
TEST(HashTests, HashWriterMatchesHashOfTheBytes)
{
    std::map<std::string, std::vector<uint256> > obj;
    obj["a"].push_back(uint256(7));
    // Forty zero hashes are 1280 bytes, enough to span many of SHA-256's 64-byte blocks.
    obj["bc"].resize(40);

    CDataStream ss(STREAM_HASH, NET_PROTOCOL_VERSION);
    ss << obj << (int32_t)-5;
    const uint256 hExpected = Hash(ss.begin(), ss.end());

    CHashWriter hw(STREAM_HASH, NET_PROTOCOL_VERSION);
    hw << obj << (int32_t)-5;
    EXPECT_EQ(hw.GetHash(), hExpected);

    // Byte by byte gives the same.
    CHashWriter hwBytes(STREAM_HASH, NET_PROTOCOL_VERSION);
    // How the input is cut into writes must not affect the digest.
    for (char c : ss)
        hwBytes.write(&c, 1);
    EXPECT_EQ(hwBytes.GetHash(), hExpected);

    // Nothing written: the hash of no bytes.
    CHashWriter hwEmpty(STREAM_DISK, CLIENT_VERSION_NUMBER);
    EXPECT_EQ(hwEmpty.GetHash().GetHex(), "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
}

namespace {

// Leaves a field out of hashes, as records that carry local data do.
struct CLocalField {
    uint32_t nValue = 1;
    uint32_t nLocal = 2;
    // nLocal is written for a type without STREAM_HASH and for a version below
    // NET_PROTOCOL_VERSION. The two conditions are separate, so each can be tested alone, and if
    // both held the field would appear twice.
    IMPLEMENT_SERIALIZE(
        READWRITE(nValue);
        if (!(nType & STREAM_HASH))
            READWRITE(nLocal);
        if (nVersion < NET_PROTOCOL_VERSION)
            READWRITE(nLocal);
    )
};

} // namespace

// The digest shows which defaults SerializeHash used. With none overridden only nValue is hashed,
// so the type has STREAM_HASH and the version is not an old one. Changing either the type or the
// version brings nLocal in, once.
TEST(HashTests, SerializeHashUsesHashTypeAndNetworkVersion)
{
    const CLocalField obj;
    // The 32-bit fields serialize least significant byte first, so 1 becomes 01 00 00 00.
    const unsigned char only[4] = {1, 0, 0, 0};
    EXPECT_EQ(SerializeHash(obj), Hash(only, only + 4));

    const unsigned char both[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(SerializeHash(obj, STREAM_DISK), Hash(both, both + 8));
    EXPECT_EQ(SerializeHash(obj, STREAM_HASH, 60000), Hash(both, both + 8));
}

// MurmurHash3 mixes whole 4-byte blocks and then any bytes left over, so the inputs include exact
// multiples (4 and 16 bytes) and lengths with a remainder (1, 3, 5, 7, 13 and 43). The empty
// inputs show the seed's effect alone: seed 0 gives 0, seed 1 does not.
TEST(HashTests, MurmurHash3)
{
    struct Case {
        unsigned int nSeed;
        std::string hexData;
        unsigned int nExpected;
    };
    const Case cases[] = {
        {0x00000000, "", 0x00000000},
        {0x00000001, "", 0x514e28b7},
        {0xffffffff, "", 0x81f16f39},
        {0x00000000, "21436587", 0xf55b516b},
        {0x00000000, "214365", 0x7e4a8634},
        {0x00000000, "21", 0x72661cf4},
        {0x5bd1e995, "2143658799", 0x6f502471},
        {0xfba4c795, "21436587990011", 0x40b784b4},
        {0x00000000, "000102030405060708090a0b0c0d0e0f", 0x191573dd},
        // "The quick brown fox jumps over the lazy dog"
        {0x9747b28c, "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f67",
         0x2fa826cd},
        // "Hello, world!"
        {1234, "48656c6c6f2c20776f726c6421", 0xfaf6cdb3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3(c.nSeed, ParseHex(c.hexData)), c.nExpected) << c.hexData;
}
