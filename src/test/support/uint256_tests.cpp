/*
 * Checks the fixed-width integers uint256 and uint160: reading and writing hex, comparison,
 * wrapping arithmetic, shifts, and the conversion to and from bytes. Bytes are stored least
 * significant first while hex text shows the most significant first, so the two look reversed
 * against each other. Many operands have a single 32-bit word set, which puts carries, borrows and
 * comparisons right at word boundaries.
 */
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives n * 2^(32 * i). Word 0 is the least significant, and i must stay within 0 to 7, because
// the copy into the 32 bytes is not checked.
uint256 WithWord(int i, uint32_t n)
{
    uint256 r;
    std::memcpy(r.begin() + 4 * i, &n, 4);
    return r;
}

} // namespace

TEST(Uint256Tests, SetHex)
{
    struct Case {
        std::string text;
        uint64 nLow; // value when it fits 64 bits
    };
    // Leading whitespace and one 0x or 0X are skipped, then digits are read up to the first
    // character that is not hex, so "12zz" gives 0x12. Without digits the value is zero, not an
    // error. An odd count such as "fff" leaves the top half byte zero.
    const Case cases[] = {
        {"  0x00ff", 255},
        {"ff", 255},
        {"0Xf", 15},
        {"0xF", 15},
        {"12zz", 0x12},
        {"\t\n 1a2B", 0x1a2b},
        {"", 0},
        {"0x", 0},
        {"zz", 0},
        {"fff", 0xfff},
        {"0x0000000000000000000000000000000000000000000000000000000000000001", 1},
    };
    for (const Case& c : cases) {
        uint256 h;
        h.SetHex(c.text);
        EXPECT_TRUE(h == c.nLow) << c.text;
        EXPECT_TRUE(uint256(c.text) == c.nLow) << c.text;
    }

    // Of 66 digits only the last 64 count.
    const std::string str64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(uint256("ab" + str64).GetHex(), str64);

    // SetHex starts from zero.
    uint256 h(~uint256(0));
    h.SetHex("1");
    EXPECT_TRUE(h == 1);
}

TEST(Uint256Tests, GetHex)
{
    EXPECT_EQ(uint256(255).GetHex(), std::string(62, '0') + "ff");
    EXPECT_EQ(uint256(255).ToString(), uint256(255).GetHex());
    EXPECT_EQ(uint160(255).GetHex(), std::string(38, '0') + "ff");

    uint256 h;
    // Byte 0 is the lowest and is printed last; byte 31 is printed first.
    h.begin()[0] = 0x4f;
    h.begin()[31] = 0x58;
    const std::string hex = h.GetHex();
    EXPECT_EQ(hex.substr(0, 2), "58");
    EXPECT_EQ(hex.substr(62), "4f");

    const std::string text = "58636c3ec08c12d55aedda056d602d5bcca72d8df6a69b519b72d32dc2428b4f";
    EXPECT_EQ(uint256(text).GetHex(), text);
    const std::string text160 = "33dce478a942391c98a36aa5d74424148ce91bbb";
    EXPECT_EQ(uint160(text160).GetHex(), text160);
}

TEST(Uint256Tests, Comparisons)
{
    const uint256 one(1);
    const uint256 two32 = WithWord(1, 1);
    const uint256 top = WithWord(7, 0x80000000);

    EXPECT_TRUE(one < two32);
    EXPECT_TRUE(two32 > one);
    EXPECT_TRUE(one <= one && one >= one);
    // Words compare unsigned, the most significant first.
    EXPECT_TRUE(WithWord(0, 0xffffffff) < two32);
    EXPECT_TRUE(two32 < top);
    EXPECT_FALSE(top < WithWord(0, 0xffffffff));
    EXPECT_TRUE(one != two32);

    EXPECT_TRUE(two32 == 0x100000000ULL);
    EXPECT_FALSE(two32 != 0x100000000ULL);
    // The low 64 bits still match, but word 2 is set, so comparing with a 64-bit number has to
    // look at the upper words too.
    EXPECT_FALSE((two32 | WithWord(2, 1)) == 0x100000000ULL);
    EXPECT_TRUE((two32 | WithWord(2, 1)) != 0x100000000ULL);
    EXPECT_EQ(two32.GetLow64(), 0x100000000ULL);

    EXPECT_TRUE(uint160(1) < uint160(2));
    EXPECT_TRUE(uint160(std::string("0100000000000000000000000000000000000000")) > uint160(~0ULL));
}

TEST(Uint256Tests, Arithmetic)
{
    const uint256 max = ~uint256(0);
    // Addition wraps modulo 2^256, and the subtraction from zero below wraps the other way.
    EXPECT_TRUE(max + uint256(1) == 0);
    EXPECT_TRUE(uint256(0xffffffff) + uint256(1) == 0x100000000ULL);
    EXPECT_EQ((WithWord(3, 0xffffffff) + WithWord(3, 1)), WithWord(4, 1));
    EXPECT_TRUE(uint256(0) - uint256(1) == max);
    // 2^128 - 1: the borrow has to run through four words.
    EXPECT_EQ(WithWord(4, 1) - uint256(1), WithWord(0, 0xffffffff) | WithWord(1, 0xffffffff) | WithWord(2, 0xffffffff) |
                                               WithWord(3, 0xffffffff));
    EXPECT_TRUE((uint256(0xf0f0) ^ uint256(0xffff)) == 0x0f0f);
    EXPECT_EQ(uint256(1) << 255, WithWord(7, 0x80000000));
    EXPECT_EQ((uint256(1) << 40) >> 8, uint256(1ULL << 32));
    // Bits 31 and 0 move to 64 and 33, that is bit 0 of word 2 and bit 1 of word 1, which is the
    // value 2.
    EXPECT_EQ((uint256(0x80000001) << 33), WithWord(1, 2) | WithWord(2, 1));
    EXPECT_TRUE((max >> 255) == 1);
    // Shifting by the full width gives zero, unlike a built-in shift, which is undefined there.
    EXPECT_TRUE((max << 256) == 0);
}

TEST(Uint256Tests, BytesAndSerialization)
{
    std::vector<unsigned char> vch(20);
    for (int i = 0; i < 20; i++)
        vch[i] = (unsigned char)(i + 1);
    const uint160 h(vch);
    // The vector is copied in order, without the reversal that hex text goes through.
    EXPECT_EQ(HexStr(h.begin(), h.end()), HexStr(vch));
    // Any other length gives zero.
    EXPECT_TRUE(uint160(std::vector<unsigned char>(19, 1)) == 0);
    EXPECT_TRUE(uint160(std::vector<unsigned char>(21, 1)) == 0);
    EXPECT_EQ(uint256::size(), 32u);
    EXPECT_EQ(uint160::size(), 20u);

    const uint256 v("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << v;
    // The stream gets the 32 stored bytes, lowest first and with no length in front, so the hex
    // text appears backwards.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "201f1e1d1c1b1a191817161514131211100f0e0d0c0b0a090807060504030201");
    uint256 back;
    ss >> back;
    EXPECT_EQ(back, v);
}
