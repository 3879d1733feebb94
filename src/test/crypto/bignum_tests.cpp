/*
 * Pins down how CBigNum converts to and from its outside forms: compact targets, script number
 * bytes, machine integers, uint256, text and the serialized stream. Most tests walk a table of
 * literal values and check the result, in several cases in both directions, since reading a value
 * and writing it back need not give the same bits. The rest cover arithmetic, copying and moving,
 * and the error a division by zero raises. The tests share no state, only the two small helpers at
 * the top.
 */
#include "crypto/bignum.h"
#include "support/serialize.h"
#include "support/uint256.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

CBigNum Pow2(unsigned int n)
{
    return CBigNum(1) << n;
}

// Runs f and returns the text of the bignum_error it throws, or an empty string when it throws
// nothing. Other exception types pass through and fail the calling test.
std::string BignumErrorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const bignum_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

// The top byte of the compact form is a size in bytes, bit 0x00800000 the sign and the low 23 bits
// the mantissa, scaled by 256^(size - 3). So 0x05009234 is 0x9234 moved up two bytes, 92340000,
// while 0x01123456 moves down two bytes and keeps only 12. Digits lost that way are why nBitsBack
// can differ from nBits.
TEST(BignumTests, CompactForm)
{
    struct Case {
        unsigned int nBits;
        std::string strValue; // base 16
        unsigned int nBitsBack;
    };
    const Case cases[] = {
        {0x1d00ffff, "ffff" + std::string(52, '0'), 0x1d00ffff},
        {0x1e0ffff0, "ffff0" + std::string(54, '0'), 0x1e0ffff0},
        {0x01123456, "12", 0x01120000},
        {0x01003456, "0", 0},
        {0x02008000, "80", 0x02008000},
        {0x02123456, "1234", 0x02123400},
        {0x03123456, "123456", 0x03123456},
        {0x05009234, "92340000", 0x05009234},
        {0x04923456, "-12345600", 0x04923456},
        {0x01fedcba, "-7e", 0x01fe0000},
        // A sign bit on zero is dropped.
        {0x00800000, "0", 0},
        {0x01803456, "0", 0},
        {0x04800000, "0", 0},
        {0xff123456, "123456" + std::string(504, '0'), 0xff123456},
    };
    for (const Case& c : cases) {
        CBigNum bn;
        bn.SetCompact(c.nBits);
        EXPECT_EQ(bn.GetHex(), c.strValue) << std::hex << c.nBits;
        EXPECT_EQ(bn.GetCompact(), c.nBitsBack) << std::hex << c.nBits;
    }

    // The mantissa must not look negative: 0x80 needs a second size byte.
    EXPECT_EQ(CBigNum(0x80).GetCompact(), 0x02008000u);
    EXPECT_EQ(CBigNum(0).GetCompact(), 0u);
    // The size and mantissa of +0x80, 0x02008000, with the sign bit 0x00800000 added.
    EXPECT_EQ(CBigNum(-0x80).GetCompact(), 0x02808000u);
    // Five bytes long, of which only the top three, 12 34 56, fit the mantissa; the lower two are
    // cut off, not rounded.
    EXPECT_EQ(CBigNum(0x123456789aLL).GetCompact(), 0x05123456u);
    // SetCompact returns the number itself.
    EXPECT_EQ(CBigNum().SetCompact(0x03000001).getint(), 1);
}

// Target 0x1e0ffff0 is 0xffff0 * 2^216, so the work is about 2^40 / 1048560, which truncates to
// 1048592.
TEST(BignumTests, BlockWorkFromCompactTargets)
{
    // 2^256 / (target + 1) for the genesis target and the easiest one.
    struct Case {
        unsigned int nBits;
        uint64 nWork;
    };
    const Case cases[] = {{0x1e0ffff0, 1048592}, {0x1e0fffff, 1048577}};
    for (const Case& c : cases) {
        CBigNum bnTarget;
        bnTarget.SetCompact(c.nBits);
        EXPECT_EQ(((CBigNum(1) << 256) / (bnTarget + 1)).getulong(), c.nWork);
    }
    // 2^236 - 1 is 59 hex digits of f, thus 30 bytes (0x1e) with 0f ff ff on top.
    EXPECT_EQ((Pow2(236) - 1).GetCompact(), 0x1e0fffffu);
}

// Script numbers hold the magnitude least significant byte first, with the sign in the top bit of
// the last byte. A magnitude that already uses that bit needs one more byte: 127 is 7f, but 128 is
// 80 00 and -128 is 80 80. For the same reason INT64_MIN takes nine bytes.
TEST(BignumTests, ScriptNumberBytes)
{
    struct Case {
        int64 n;
        std::string hex;
    };
    const Case cases[] = {
        {0, ""},
        {1, "01"},
        {-1, "81"},
        {127, "7f"},
        {-127, "ff"},
        {128, "8000"},
        {-128, "8080"},
        {255, "ff00"},
        {256, "0001"},
        {-256, "0081"},
        {32767, "ff7f"},
        {-32767, "ffff"},
        {2147483648LL, "0000008000"},
        {-2147483647LL, "ffffffff"},
        {INT64_MAX, "ffffffffffffff7f"},
        {INT64_MIN, "000000000000008080"},
    };
    for (const Case& c : cases) {
        const CBigNum bn(c.n);
        EXPECT_EQ(HexStr(bn.getvch()), c.hex) << c.n;
        CBigNum back;
        back.setvch(ParseHex(c.hex));
        EXPECT_TRUE(back == bn) << c.hex;
    }
}

TEST(BignumTests, ScriptNumberReading)
{
    struct Case {
        std::string hex;
        int64 n;
    };
    // Non-minimal forms read as their values; negative zero is zero.
    const Case cases[] = {
        {"", 0},      {"00", 0},       {"80", 0},    {"0080", 0},   {"0100", 1},   {"01000000", 1},
        {"0180", -1}, {"ffff", -32767}, {"ff7f", 32767}, {"8100", 129}, {"8180", -129},
    };
    for (const Case& c : cases) {
        // In 0180 the last byte carries only the sign, so the value is -1; in 8180 the 81 is
        // magnitude, giving -129.
        const CBigNum bn(ParseHex(c.hex));
        EXPECT_TRUE(bn == CBigNum(c.n)) << c.hex << " gave " << bn.ToString();
        // Zero has no sign and no bytes.
        if (c.n == 0) {
            EXPECT_TRUE(bn.getvch().empty()) << c.hex;
        }
    }
}

// Values outside the int range clamp to the nearer limit. 2^64 + 5 tells this from truncation,
// which would keep the low bits and return 5.
TEST(BignumTests, GetIntSaturates)
{
    struct Case {
        CBigNum bn;
        int n;
    };
    const Case cases[] = {
        {CBigNum(0), 0},
        {CBigNum(-5), -5},
        {CBigNum(INT_MAX), INT_MAX},
        {CBigNum(INT_MIN), INT_MIN},
        {Pow2(31), INT_MAX},
        {-Pow2(31), INT_MIN},
        {-Pow2(31) - 1, INT_MIN},
        {Pow2(64) + 5, INT_MAX},
        {-(Pow2(64) + 5), INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bn.getint(), c.n) << c.bn.ToString();
}

TEST(BignumTests, Uint256Conversions)
{
    // The conversion takes the magnitude and drops the sign; the next line shows that bits from
    // 2^256 upwards are dropped too.
    EXPECT_TRUE(CBigNum(-5).getuint256() == 5);
    EXPECT_TRUE((Pow2(256) + 7).getuint256() == 7);
    EXPECT_TRUE(CBigNum(0).getuint256() == 0);

    // A top bit set stays a positive number.
    const uint256 h("0xf000000000000000000000000000000000000000000000000000000000000001");
    const CBigNum bn(h);
    EXPECT_TRUE(bn > 0);
    EXPECT_EQ(bn.GetHex(), h.GetHex());
    EXPECT_EQ(bn.getuint256(), h);
    // The 32 value bytes have their top bit set, so a zero byte follows to keep the number
    // positive.
    EXPECT_EQ(bn.getvch().size(), 33u);
    EXPECT_EQ(CBigNum(uint256(0x1234)).getulong(), 0x1234u);
}

TEST(BignumTests, Arithmetic)
{
    const CBigNum a(1000), b(-7);
    EXPECT_TRUE(a + b == 993);
    EXPECT_TRUE(a - b == 1007);
    EXPECT_TRUE(a * b == -7000);
    EXPECT_TRUE(a / b == -142); // truncates toward zero
    EXPECT_TRUE(-a == -1000);
    EXPECT_TRUE(-CBigNum(0) == 0);
    EXPECT_TRUE((b << 4) == -112);
    EXPECT_TRUE(b < a && a > b && a >= a && b <= b && a != b);
    EXPECT_TRUE(!CBigNum(0));
    EXPECT_FALSE(!a);

    // Runs 1005, 1004, 2008, 502, 1004; the division is exact, so no step hides a rounding.
    CBigNum c(a);
    c += 5;
    c -= 1;
    c *= 2;
    c /= 4;
    c <<= 1;
    EXPECT_TRUE(c == 1004);
    EXPECT_TRUE(a == 1000); // the copy is independent

    CBigNum d(std::move(c));
    EXPECT_TRUE(d == 1004);
    c = a; // a moved-from number can be assigned again
    EXPECT_TRUE(c == 1000);
    d = std::move(c);
    EXPECT_TRUE(d == 1000);

    // The two 64-bit extremes: the largest unsigned value must not turn negative, and the
    // magnitude of INT64_MIN does not fit an int64.
    EXPECT_EQ(CBigNum(0xffffffffffffffffULL).ToString(), "18446744073709551615");
    EXPECT_EQ(CBigNum(INT64_MIN).ToString(), "-9223372036854775808");
    EXPECT_EQ(CBigNum(0).ToString(), "0");
    EXPECT_EQ(CBigNum(-255).GetHex(), "-ff");
    EXPECT_EQ(CBigNum(5).ToString(2), "101");
}

TEST(BignumTests, DivisionByZero)
{
    EXPECT_EQ(BignumErrorText([] { CBigNum(1) / CBigNum(0); }), "CBigNum::operator/ : BN_div failed");
    CBigNum n(5);
    // The compound form reports the same operator/ text, and the failed division must leave n at
    // its old value.
    EXPECT_EQ(BignumErrorText([&] { n /= 0; }), "CBigNum::operator/ : BN_div failed");
    EXPECT_TRUE(n == 5);
}

// A number is stored as a length byte and its script number bytes: -128 is 02 80 80, and zero is
// the length 00 alone.
TEST(BignumTests, Serialization)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << CBigNum(-128) << CBigNum(0);
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "02808000");
    EXPECT_EQ(GetSerializeSize(CBigNum(-128), STREAM_DISK, CLIENT_VERSION_NUMBER), 3u);
    // b starts at 9 so that reading a zero has to overwrite it.
    CBigNum a, b(9);
    ss >> a >> b;
    EXPECT_TRUE(a == -128);
    EXPECT_TRUE(b == 0);
}
