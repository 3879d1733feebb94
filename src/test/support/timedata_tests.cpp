/*
 * Feeds peer clock reports into the time offset code under a fixed mock clock and checks the
 * offset, the clock warning and the debug log. The samples start with a zero of our own, so four
 * peers make five values. A new median is taken only when the number of values is odd and at least
 * five; a median too far from zero leaves the offset at 0 and may raise a warning. This state is
 * global, so a test that needs a fresh start midway calls ResetTimeData.
 */
#include "net/netbase.h"
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

const int64 nNow = 1400000000;
const std::string strClockWarning = "Warning: Please check that your computer's date and time are correct! If your "
                                    "clock is wrong Quillmark will not work properly.";

CNetAddr Peer(int n)
{
    unsigned char raw[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 0};
    raw[14] = (unsigned char)(n >> 8);
    raw[15] = (unsigned char)n;
    CNetAddr addr;
    addr.SetRaw(raw);
    return addr;
}

// Freezes the clock for each test, so that a reported time minus nNow is exactly the offset meant,
// and records the messages raised meanwhile.
class TimeDataTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        SetMockTime(nNow);
    }

    // Peers nFirst, nFirst + 1, ... report our time plus each offset.
    void AddPeers(int nFirst, const std::vector<int64>& vOffsets)
    {
        for (size_t i = 0; i < vOffsets.size(); i++)
            AddTimeData(Peer(nFirst + (int)i), nNow + vOffsets[i]);
    }

    RecordingUIHandler handler;
};

TEST_F(TimeDataTest, AddressCountsOnceAndFourPeersSetTheOffset)
{
    AddPeers(1, {10});
    // A repeated address must not count. If it did, the window would reach five values, 0, 10, 10,
    // 10, 10, after the next two peers and the offset would already be 10.
    AddTimeData(Peer(1), nNow + 10);
    AddPeers(2, {10, 10});
    // Window 0, 10, 10, 10: even, nothing computed yet.
    EXPECT_EQ(GetTimeOffset(), 0);
    AddPeers(4, {10});
    EXPECT_EQ(GetTimeOffset(), 10);
    EXPECT_EQ(GetAdjustedTime(), nNow + 10);
    EXPECT_EQ(handler.Count(), 0u);
}

TEST_F(TimeDataTest, MedianOffsetsAndTheClockWarning)
{
    struct Case {
        std::vector<int64> vOffsets;
        int64 nExpectedOffset;
        bool fWarning;
    };
    // The zero belongs to each window: 5, 5, 7, 7 becomes 0, 5, 5, 7, 7 with median 5. A median of
    // 2099 is accepted and 2100 is refused. When it is refused, one nonzero peer offset within 299
    // seconds is enough to hold back the warning.
    const std::vector<Case> cases = {
        {{-20, -20, -20, -20}, -20, false},
        {{5, 5, 7, 7}, 5, false},
        {{2099, 2099, 2099, 2099}, 2099, false},
        {{-2099, -2099, -2099, -2099}, -2099, false},
        {{2100, 2100, 2100, 2100}, 0, true},
        {{-2100, -2100, -2100, -2100}, 0, true},
        // A peer close to our time (but not at it) points at their clocks.
        {{299, 3000, 3000, 3000}, 0, false},
        {{-299, 3000, 3000, 3000}, 0, false},
        {{300, 3000, 3000, 3000}, 0, true},
        {{0, 3000, 3000, 3000}, 0, true},
        // With the initial zero, six values keep the offset of five; seven
        // give a new one.
        {{1, 2, 3, 4, 5}, 2, false},
        {{1, 2, 3, 4, 5, 6}, 3, false},
    };
    for (const Case& c : cases) {
        // The reset also lets the warning be raised again, which the later warning cases rely on.
        // The handler keeps counting across cases, hence the difference from nBefore.
        ResetTimeData();
        SetMiscWarning("");
        size_t nBefore = handler.Count();
        AddPeers(1, c.vOffsets);
        EXPECT_EQ(GetTimeOffset(), c.nExpectedOffset) << c.vOffsets[0];
        EXPECT_EQ(handler.Count() - nBefore, c.fWarning ? 1u : 0u) << c.vOffsets[0];
        EXPECT_EQ(GetMiscWarning(), c.fWarning ? strClockWarning : "") << c.vOffsets[0];
    }
}

TEST_F(TimeDataTest, ClockWarningIsShownOnce)
{
    AddPeers(1, {3000, 3000, 3000, 3000});
    // At seven values, -4000 twice, 0 and 3000 four times, the median is 3000 again and must not
    // raise a second message. At nine it is the zero in the middle.
    AddPeers(5, {-4000, -4000, -4000, -4000});
    std::vector<RecordingUIHandler::Message> messages = handler.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, strClockWarning);
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_EQ(messages[0].style, (unsigned int)CClientUIInterface::STYLE_WARNING);
    EXPECT_EQ(GetTimeOffset(), 0);
}

TEST_F(TimeDataTest, OffsetFreezesOnceTheWindowIsFull)
{
    // 198 peers fill the window to 199 values; from then on it holds 200,
    // an even number, and the offset is never computed again.
    AddPeers(1, std::vector<int64>(198, 20));
    EXPECT_EQ(GetTimeOffset(), 20);
    // If the window were still evaluated, 150 of its 200 values would be -30 and so would the
    // median.
    AddPeers(199, std::vector<int64>(150, -30));
    EXPECT_EQ(GetTimeOffset(), 20);
}

TEST_F(TimeDataTest, ExtremePeerTimesSaturate)
{
    DebugLogTail tail;
    // Subtracting our time from the smallest int64 would overflow. The sample is held at -2^62
    // instead, and the largest int64 at +2^62, as the log lines show.
    AddTimeData(Peer(1), std::numeric_limits<int64>::min());
    AddTimeData(Peer(2), std::numeric_limits<int64>::max());
    std::string strLog = tail.Read();
    EXPECT_NE(strLog.find("Added time data, samples 2, offset -4611686018427387904 (-76861433640456465 minutes)\n"),
        std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("Added time data, samples 3, offset +4611686018427387904 (+76861433640456465 minutes)\n"),
        std::string::npos)
        << strLog;

    // Before the epoch the subtraction overflows the other way.
    SetMockTime(-nNow);
    AddTimeData(Peer(3), std::numeric_limits<int64>::max());
    AddTimeData(Peer(4), std::numeric_limits<int64>::max());
    // Window -2^62, 0, 2^62, 2^62, 2^62: far off, no peer near us.
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(handler.Count(), 1u);
}

TEST_F(TimeDataTest, LogsSamplesAndOffset)
{
    fDebug = true;
    fLogTimestamps = false;
    // Ends any line left open in the log before the tail starts, so that the text compared below
    // begins on a fresh line.
    OutputDebugStringF("\n");
    DebugLogTail tail;
    AddPeers(1, {10, -5, 10, 70});
    // Minutes are cut toward zero: -5 seconds print as +0 and 70 as +1. The last line lists the
    // window in sorted order, with the median 10 in its middle.
    EXPECT_EQ(tail.Read(), "Added time data, samples 2, offset +10 (+0 minutes)\n"
                           "Added time data, samples 3, offset -5 (+0 minutes)\n"
                           "Added time data, samples 4, offset +10 (+0 minutes)\n"
                           "Added time data, samples 5, offset +70 (+1 minutes)\n"
                           "-5  +0  +10  +10  +70  |  nTimeOffset = +10  (+0 minutes)\n");
}

TEST_F(TimeDataTest, ResetForgetsCountedAddressesAndOffset)
{
    AddPeers(1, {10, 10, 10, 10});
    ASSERT_EQ(GetTimeOffset(), 10);
    ResetTimeData();
    EXPECT_EQ(GetTimeOffset(), 0);
    // The same four addresses count again.
    AddPeers(1, {-40, -40, -40, -40});
    // Had the old samples stayed, four of -40, the zero and four of 10 would give a median of 0.
    // Had only the addresses stayed, no sample would count and the offset would be 0 too.
    EXPECT_EQ(GetTimeOffset(), -40);
}

} // namespace
