#include "init.h"
#include "support/shutdown.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Installs a handler as start-up does (empty mask, no flags) and puts the
// previous one back afterwards.
class ScopedSignalHandler
{
public:
    ScopedSignalHandler(int nSignalIn, void (*handler)(int)) : nSignal(nSignalIn)
    {
        struct sigaction sa;
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        EXPECT_EQ(sigaction(nSignal, &sa, &saOld), 0);
    }
    ~ScopedSignalHandler() { sigaction(nSignal, &saOld, nullptr); }

private:
    int nSignal;
    struct sigaction saOld;
};

} // namespace

TEST(InitTests, StartShutdownIsSeenByShutdownRequested)
{
    fRequestShutdown = false;
    EXPECT_FALSE(ShutdownRequested());
    StartShutdown();
    EXPECT_TRUE(ShutdownRequested());
    StartShutdown();
    EXPECT_TRUE(ShutdownRequested());
    fRequestShutdown = false;
}

TEST(InitTests, TerminationSignalsRequestShutdown)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        fRequestShutdown = false;
        {
            ScopedSignalHandler handler(nSignal, HandleSIGTERM);
            ASSERT_EQ(raise(nSignal), 0);
        }
        EXPECT_TRUE(ShutdownRequested());
        EXPECT_FALSE(fReopenDebugLog);
    }
    fRequestShutdown = false;
}

TEST(InitTests, HangUpSignalAsksForALogReopen)
{
    fReopenDebugLog = false;
    fRequestShutdown = false;
    {
        ScopedSignalHandler handler(SIGHUP, HandleSIGHUP);
        ASSERT_EQ(raise(SIGHUP), 0);
    }
    EXPECT_TRUE(fReopenDebugLog);
    EXPECT_FALSE(ShutdownRequested()) << "a hang-up does not stop the node";
    fReopenDebugLog = false;
}
