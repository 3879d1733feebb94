/*
 * Checks how the signals of the global uiInterface call their handlers, combine their answers and
 * behave when nobody is connected, and pins the numeric values of the style and change flags. All
 * the signal tests share that one object, so each has to leave it without handlers; otherwise the
 * tests that expect none would fail. Handlers are therefore tied to a scope, through
 * RecordingUIHandler or scoped_connection, or disconnected by hand. Calls run directly on the
 * test's thread, so results can be read as soon as a signal returns.
 */
#include "support/ui_interface.h"
#include "support/uint256.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/last_value.hpp>

#include <string>
#include <vector>

TEST(UIInterfaceTests, SignalsWithoutAResultDoNothingWithoutHandlers)
{
    EXPECT_NO_THROW(uiInterface.InitMessage("Loading block index..."));
    EXPECT_NO_THROW(uiInterface.NotifyBlocksChanged());
    EXPECT_NO_THROW(uiInterface.NotifyNumConnectionsChanged(8));
    EXPECT_NO_THROW(uiInterface.NotifyAlertChanged(uint256(), CT_NEW));
    // The result is an optional string, so an empty one can report that nobody answered without an
    // exception.
    EXPECT_FALSE(uiInterface.Translate("Done loading")) << "no handler, no translation";
}

TEST(UIInterfaceTests, QuestionsWithoutAHandlerThrow)
{
    // A question needs a bool answer, and with no slot connected there is none to return, so the
    // signal throws instead of making one up. A caller that may run without an interface must
    // expect this.
    EXPECT_THROW(uiInterface.ThreadSafeMessageBox("text", "", CClientUIInterface::STYLE_ERROR),
        boost::signals2::no_slots_error);
    EXPECT_THROW(uiInterface.ThreadSafeAskFee(100000), boost::signals2::no_slots_error);

    // Once the last handler is gone the question throws again.
    {
        // The handler answers true and disconnects when the block ends, which brings back the
        // state without handlers.
        RecordingUIHandler handler(true);
        EXPECT_TRUE(uiInterface.ThreadSafeMessageBox("text", "", CClientUIInterface::STYLE_ERROR));
    }
    EXPECT_THROW(uiInterface.ThreadSafeMessageBox("text", "", CClientUIInterface::STYLE_ERROR),
        boost::signals2::no_slots_error);
}

TEST(UIInterfaceTests, MessageBoxAnswerIsTheLastHandlers)
{
    // All four pairs are needed to rule out other ways of combining. "true then false" must give
    // false, so it is not enough that one handler agrees; "false then true" must give true, so
    // neither the first answer nor agreement of all decides.
    const bool answers[][2] = {{false, true}, {true, false}, {true, true}, {false, false}};
    for (const auto& a : answers) {
        SCOPED_TRACE(testing::Message() << a[0] << " then " << a[1]);
        RecordingUIHandler first(a[0]);
        // Connected after first, so its answer is the one returned. Both are built anew in each
        // round, which is why each count below is exactly 1.
        RecordingUIHandler second(a[1]);
        const unsigned int style = CClientUIInterface::STYLE_ERROR | CClientUIInterface::STYLE_ABORT_BUTTON;
        EXPECT_EQ(uiInterface.ThreadSafeMessageBox("Error loading block database", "", style), a[1]);
        for (const RecordingUIHandler* h : {&first, &second}) {
            // The first handler must have run as well, although its answer is dropped. ASSERT
            // stops the test here, because indexing an empty message list would be invalid.
            ASSERT_EQ(h->Count(), 1u);
            EXPECT_EQ(h->Messages()[0].message, "Error loading block database");
            EXPECT_EQ(h->Messages()[0].caption, "");
            // STYLE_ERROR, 0x10000402, with the abort button, 0x00040000, added.
            EXPECT_EQ(h->Messages()[0].style, 0x10040402u);
        }
    }
}

TEST(UIInterfaceTests, HandlersRunInConnectionOrder)
{
    // Declared before the connections, so it is destroyed after them; the lambdas hold a reference
    // to it.
    std::vector<std::string> vCalls;
    // A scoped connection also disconnects when an ASSERT leaves the test early, so no lambda
    // stays in the global signal with a dangling reference.
    boost::signals2::scoped_connection c1 = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& msg, const std::string&, unsigned int) { vCalls.push_back("first " + msg); return true; });
    boost::signals2::scoped_connection c2 = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& msg, const std::string&, unsigned int) { vCalls.push_back("second " + msg); return false; });
    boost::signals2::scoped_connection f1 = uiInterface.ThreadSafeAskFee.connect(
        [&](int64 nFee) { vCalls.push_back("fee1 " + std::to_string(nFee)); return false; });
    boost::signals2::scoped_connection f2 = uiInterface.ThreadSafeAskFee.connect(
        [&](int64 nFee) { vCalls.push_back("fee2 " + std::to_string(nFee)); return true; });
    boost::signals2::scoped_connection t1 = uiInterface.Translate.connect(
        [&](const char* psz) { vCalls.push_back("tr1"); return std::string("erst ") + psz; });
    boost::signals2::scoped_connection t2 = uiInterface.Translate.connect(
        [&](const char* psz) { vCalls.push_back("tr2"); return std::string("zweit ") + psz; });

    EXPECT_FALSE(uiInterface.ThreadSafeMessageBox("m", "", 0));
    // The fee needs more than 32 bits, so a narrowing on the way to the handlers would change the
    // recorded text.
    EXPECT_TRUE(uiInterface.ThreadSafeAskFee(1234567890123LL));
    boost::optional<std::string> strTranslated = uiInterface.Translate("x");
    // Reading an empty optional is invalid, so the test stops here if there is no value.
    ASSERT_TRUE(strTranslated);
    EXPECT_EQ(*strTranslated, "zweit x");
    EXPECT_EQ(vCalls, (std::vector<std::string>{"first m", "second m", "fee1 1234567890123", "fee2 1234567890123",
                          "tr1", "tr2"}));
}

namespace {

// Stands for a model that connects member functions and later disconnects
// them with equal bound functions.
struct ConnectionCounter {
    std::vector<int> vSeen;
    void OnNumConnectionsChanged(int n) { vSeen.push_back(n); }
};

} // namespace

TEST(UIInterfaceTests, DisconnectingWithAnEqualBoundFunction)
{
    using boost::placeholders::_1;
    ConnectionCounter kept, dropped;
    // These are plain connections that nothing ends automatically. Both counters live on the
    // stack, so each must be disconnected before the test returns, or the signal would keep a
    // pointer to a dead object.
    uiInterface.NotifyNumConnectionsChanged.connect(boost::bind(&ConnectionCounter::OnNumConnectionsChanged, &kept, _1));
    uiInterface.NotifyNumConnectionsChanged.connect(boost::bind(&ConnectionCounter::OnNumConnectionsChanged, &dropped, _1));
    uiInterface.NotifyNumConnectionsChanged(1);

    // The signal finds the slot by comparing function objects. Two boost::bind results are equal
    // when they bind the same member function to the same object, so &dropped selects one slot and
    // leaves the other. A lambda or a std::bind result has no such comparison.
    uiInterface.NotifyNumConnectionsChanged.disconnect(boost::bind(&ConnectionCounter::OnNumConnectionsChanged, &dropped, _1));
    uiInterface.NotifyNumConnectionsChanged(2);
    EXPECT_EQ(kept.vSeen, (std::vector<int>{1, 2}));
    EXPECT_EQ(dropped.vSeen, (std::vector<int>{1}));

    uiInterface.NotifyNumConnectionsChanged.disconnect(boost::bind(&ConnectionCounter::OnNumConnectionsChanged, &kept, _1));
    uiInterface.NotifyNumConnectionsChanged(3);
    EXPECT_EQ(kept.vSeen, (std::vector<int>{1, 2}));
    // Confirms that the global signal is handed on without leftover handlers.
    EXPECT_TRUE(uiInterface.NotifyNumConnectionsChanged.empty());
}

TEST(UIInterfaceTests, AlertNotificationCarriesHashAndChange)
{
    std::vector<std::pair<uint256, ChangeType> > vSeen;
    boost::signals2::scoped_connection c = uiInterface.NotifyAlertChanged.connect(
        [&](const uint256& hash, ChangeType ct) { vSeen.emplace_back(hash, ct); });
    const uint256 hash("0x1234");
    uiInterface.NotifyAlertChanged(hash, CT_DELETED);
    uiInterface.NotifyAlertChanged(hash, CT_NEW);
    // Must stop on a mismatch, since the lines below index both entries.
    ASSERT_EQ(vSeen.size(), 2u);
    EXPECT_TRUE(vSeen[0].first == hash);
    EXPECT_EQ(vSeen[0].second, CT_DELETED);
    EXPECT_EQ(vSeen[1].second, CT_NEW);
}

TEST(UIInterfaceTests, StyleAndChangeValues)
{
    // Unsigned fields let enumerators of two unrelated enums share one table.
    struct Case {
        unsigned int nValue, nExpected;
    };
    // The combined styles are sums of parts: STYLE_WARNING is the icon 0x1, the OK button 0x400
    // and the modal flag 0x10000000, together 0x10000401. A changed flag therefore fails in its
    // own row and in the rows built from it.
    const Case cases[] = {
        {CClientUIInterface::STYLE_WARNING_ICON, 0x00000001},
        {CClientUIInterface::STYLE_ERROR_ICON, 0x00000002},
        {CClientUIInterface::STYLE_OK_BUTTON, 0x00000400},
        {CClientUIInterface::STYLE_ABORT_BUTTON, 0x00040000},
        // Ok, Yes, No, Abort, Retry, Ignore, Close, Cancel, Discard, Help, Apply, Reset.
        {CClientUIInterface::STYLE_BUTTON_BITS, 0x400 | 0x4000 | 0x10000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 |
                                                    0x400000 | 0x800000 | 0x1000000 | 0x2000000 | 0x4000000},
        {CClientUIInterface::STYLE_MODAL, 0x10000000},
        {CClientUIInterface::STYLE_INFORMATION, 0},
        {CClientUIInterface::STYLE_WARNING, 0x10000401},
        {CClientUIInterface::STYLE_ERROR, 0x10000402},
        {CClientUIInterface::STYLE_ERROR | CClientUIInterface::STYLE_ABORT_BUTTON, 0x10040402},
        {CT_NEW, 0},
        {CT_UPDATED, 1},
        {CT_DELETED, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.nValue, c.nExpected) << std::hex << c.nExpected;
    // The same mask as one number. The digit D in it shows that 0x20000, between No and Abort, is
    // not a button bit.
    EXPECT_EQ(CClientUIInterface::STYLE_BUTTON_BITS, 0x07FD4400u);
}
