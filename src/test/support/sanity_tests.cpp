/*
 * Checks one uint256 parse and one round trip through bytes.
 */
#include "support/uint256.h"
#include "support/util.h"

#include <gtest/gtest.h>

TEST(SanityTests, HexRoundTrip)
{
    uint256 h("0x00ff");
    EXPECT_EQ(h.GetLow64(), 255u);
    EXPECT_EQ(HexStr(ParseHex("01ab")), "01ab");
}
