/*
 * Checks recursive mutexes, their scoped locks, and semaphores with their grants by watching what
 * can still be taken at each moment. Mutexes are probed from a second thread, because the owner
 * could simply lock again. Semaphore units are counted with try_wait, which keeps the unit it
 * gets, so a second call shows whether there was another. Tests of blocking start a thread, give
 * it time, look at an atomic flag, then free or interrupt the thread and join it before the final
 * checks.
 */
#include "support/sync.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Whether a try-lock on another thread gets the mutex at this moment.
bool TryLockFromOtherThread(CRecursiveMutex& cs)
{
    // A plain bool is enough: the thread writes it before it ends and it is read only after join.
    bool fHeld = false;
    boost::thread t([&] {
        // The lock lasts only until the lambda returns, so a successful probe leaves the mutex
        // free again.
        TRY_LOCK(cs, lockTry);
        fHeld = lockTry;
    });
    t.join();
    return fHeld;
}

// Long enough for a thread that is not blocked to get past its next step;
// the outcome does not depend on it when the code is right.
void GiveOtherThreadTime()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

TEST(SyncTests, RecursiveLockExcludesOthersUntilFullyReleased)
{
    CRecursiveMutex cs;
    {
        LOCK(cs);
        {
            // This is the second level on the same thread and the try-lock below is the third.
            // Leaving the block drops both, so only the outer LOCK keeps others out.
            CMutexLock inner(cs, "cs", __FILE__, __LINE__);
            EXPECT_TRUE(inner);
            TRY_LOCK(cs, lockAgain);
            EXPECT_TRUE(lockAgain) << "the owner's try-lock succeeds";
            EXPECT_FALSE(TryLockFromOtherThread(cs));
        }
        EXPECT_FALSE(TryLockFromOtherThread(cs)) << "one level is still held";
    }
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

TEST(SyncTests, Lock2HoldsBothMutexes)
{
    CRecursiveMutex cs1, cs2;
    {
        LOCK2(cs1, cs2);
        EXPECT_FALSE(TryLockFromOtherThread(cs1));
        EXPECT_FALSE(TryLockFromOtherThread(cs2));
    }
    EXPECT_TRUE(TryLockFromOtherThread(cs1));
    EXPECT_TRUE(TryLockFromOtherThread(cs2));
}

TEST(SyncTests, BlockingLockWaitsForTheOwner)
{
    CRecursiveMutex cs;
    std::atomic<bool> fEntered(false);
    // Held by pointer so that reset() can release the mutex in the middle of the test, while the
    // other thread waits.
    std::unique_ptr<CMutexLock> owner(new CMutexLock(cs, "cs", __FILE__, __LINE__));
    boost::thread t([&] {
        LOCK(cs);
        fEntered = true;
    });
    GiveOtherThreadTime();
    // A thread that is merely slow passes here too; the check can only catch a lock that let it
    // in.
    EXPECT_FALSE(fEntered);
    owner.reset();
    t.join();
    EXPECT_TRUE(fEntered);
}

TEST(SyncTests, SemaphoreOfTwoAdmitsTwoGrantsAndMakesTheThirdWait)
{
    CSemaphore sem(2);
    std::unique_ptr<CSemaphoreGrant> first(new CSemaphoreGrant(sem));
    // This grant stays alive to the end, so first.reset() frees exactly one of the two units.
    CSemaphoreGrant second(sem);
    EXPECT_TRUE(*first);
    EXPECT_TRUE(second);

    // With true the constructor only tries. A plain construction would block this thread here,
    // since both units are taken.
    CSemaphoreGrant tryThird(sem, true);
    EXPECT_FALSE(tryThird);
    EXPECT_FALSE(tryThird.TryAcquire()) << "an exhausted semaphore refuses at once";

    std::atomic<bool> fThirdHeld(false);
    boost::thread waiter([&] {
        // The grant is local to the thread, so its unit is back before join returns.
        CSemaphoreGrant third(sem);
        fThirdHeld = static_cast<bool>(third);
    });
    GiveOtherThreadTime();
    EXPECT_FALSE(fThirdHeld);

    first.reset();
    waiter.join();
    EXPECT_TRUE(fThirdHeld);

    // The third grant's unit came back when its thread ended.
    EXPECT_TRUE(tryThird.TryAcquire());
    EXPECT_FALSE(sem.try_wait());
}

TEST(SyncTests, GrantAcquiresAndReleasesOnce)
{
    CSemaphore sem(1);
    CSemaphoreGrant grant(sem);
    // The grant already holds the only unit. If Acquire waited again, this thread would block on
    // itself forever.
    grant.Acquire();
    EXPECT_TRUE(grant);
    grant.Release();
    grant.Release();
    // This takes the posted unit, so a second post would show up as a success on the next line.
    EXPECT_TRUE(sem.try_wait()) << "a double release posts only once";
    EXPECT_FALSE(sem.try_wait());
}

TEST(SyncTests, MoveToLeavesTheSourceEmpty)
{
    CSemaphore sem(1);
    CSemaphoreGrant target;
    {
        CSemaphoreGrant source(sem);
        source.MoveTo(target);
        EXPECT_FALSE(source);
        EXPECT_TRUE(target);
        // Without a semaphore the source can take nothing.
        EXPECT_FALSE(source.TryAcquire());
        // It must return without a unit; a wait here would never end.
        source.Acquire();
        EXPECT_FALSE(source);
    }
    EXPECT_FALSE(sem.try_wait()) << "the emptied source posted on destruction";
    target.Release();
    EXPECT_TRUE(sem.try_wait());
}

TEST(SyncTests, MoveToReleasesWhatTheTargetHeld)
{
    CSemaphore semA(1), semB(1);
    CSemaphoreGrant a(semA), b(semB);
    // Afterwards b holds the unit of semA, a holds nothing, and the former unit of b is back in
    // semB.
    a.MoveTo(b);
    EXPECT_TRUE(semB.try_wait()) << "the target gave back its own unit";
    EXPECT_FALSE(semA.try_wait());
    b.Release();
    EXPECT_TRUE(semA.try_wait());
}

TEST(SyncTests, MoveToItselfKeepsTheGrant)
{
    CSemaphore sem(1);
    CSemaphoreGrant grant(sem);
    // Releasing the target first, as for two different grants, must not cost the grant its own
    // unit.
    grant.MoveTo(grant);
    EXPECT_TRUE(grant);
    grant.Release();
    EXPECT_TRUE(sem.try_wait());
}

TEST(SyncTests, DefaultGrantHoldsNothing)
{
    CSemaphoreGrant grant;
    EXPECT_FALSE(grant.TryAcquire());
    grant.Acquire();
    EXPECT_FALSE(grant);
}

TEST(SyncTests, SemaphoreWaitIsAnInterruptionPoint)
{
    CSemaphore sem(0);
    std::atomic<bool> fInterrupted(false), fAcquired(false), fDone(false);
    boost::thread waiter([&] {
        try {
            CSemaphoreGrant grant(sem);
            fAcquired = true;
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
        fDone = true;
    });
    GiveOtherThreadTime();
    waiter.interrupt();
    // Up to 300 rounds of 100 ms, so about 30 seconds before the wait counts as stuck.
    for (int i = 0; i < 300 && !fDone; i++)
        GiveOtherThreadTime();
    if (!fDone) {
        // Still waiting: free it so that the test fails instead of hanging.
        sem.post();
    }
    waiter.join();
    EXPECT_TRUE(fInterrupted);
    EXPECT_FALSE(fAcquired);

    // The interrupted waiter took nothing: one post gives exactly one unit.
    sem.post();
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
}
