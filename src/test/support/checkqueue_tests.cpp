#include "support/checkqueue.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts its runs and answers with a fixed result.
struct CountingCheck {
    std::atomic<int>* pnRuns = nullptr;
    bool fResult = true;

    CountingCheck() {}
    CountingCheck(std::atomic<int>& nRuns, bool fResultIn) : pnRuns(&nRuns), fResult(fResultIn) {}

    bool operator()()
    {
        if (pnRuns)
            ++*pnRuns;
        return fResult;
    }
    void swap(CountingCheck& other)
    {
        std::swap(pnRuns, other.pnRuns);
        std::swap(fResult, other.fResult);
    }
};

typedef CCheckQueue<CountingCheck> CountingQueue;

std::vector<CountingCheck> MakeChecks(std::atomic<int>& nRuns, size_t nCount, long nFailAt = -1)
{
    std::vector<CountingCheck> v;
    v.reserve(nCount);
    for (size_t i = 0; i < nCount; i++)
        v.emplace_back(nRuns, (long)i != nFailAt);
    return v;
}

// A run of nCount passing checks on queue: it passes, and each ran once.
bool RunPassesWhole(CountingQueue& queue, size_t nCount)
{
    std::atomic<int> nRuns(0);
    CCheckQueueControl<CountingCheck> control(&queue);
    std::vector<CountingCheck> v = MakeChecks(nRuns, nCount);
    control.Add(v);
    return control.Wait() && nRuns.load() == (int)nCount;
}

// Waits until every thread taking part holds one: only a queue whose
// workers really take part finishes.
struct BarrierCheck {
    struct Barrier {
        std::mutex m;
        std::condition_variable cv;
        int nArrived = 0;
        int nExpected = 0;
    };
    Barrier* p = nullptr;
    bool operator()()
    {
        std::unique_lock<std::mutex> lock(p->m);
        p->nArrived++;
        p->cv.notify_all();
        return p->cv.wait_for(lock, std::chrono::seconds(60), [this] { return p->nArrived >= p->nExpected; });
    }
    void swap(BarrierCheck& other) { std::swap(p, other.p); }
};

// A queue of its own with worker threads, interrupted and joined before the
// queue goes.
template <typename T>
class QueueWithWorkers
{
public:
    CCheckQueue<T> queue;

    QueueWithWorkers(int nWorkers, unsigned int nBatch) : queue(nBatch)
    {
        for (int i = 0; i < nWorkers; i++)
            threads.create_thread([this] { queue.Loop(false); });
        // Every worker has joined and waits: the queue is idle.
        EXPECT_TRUE(WaitFor([&] { return queue.ThreadCount() == nWorkers; }));
    }

    void Stop()
    {
        threads.interrupt_all();
        threads.join_all();
    }

    ~QueueWithWorkers() { Stop(); }

private:
    boost::thread_group threads;
};

} // namespace

TEST(CheckQueueTest, BatchShrinksAsTheQueueDrains)
{
    struct Case {
        size_t nQueued;
        int nTotal;
        int nIdle;
        unsigned int nBatch;
        unsigned int nExpected;
    };
    const Case cases[] = {
        {1000, 2, 0, 128, 128},  // a third would be 333: capped
        {1000, 2, 0, 1000, 333}, // the share: threads taking part plus one
        {100, 1, 0, 128, 50},    // the master alone
        {3, 4, 3, 128, 1},       // idle threads count as helpers: never 0
        {10, 4, 3, 128, 1},
        {16, 4, 3, 128, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountingQueue::BatchSize(c.nQueued, c.nTotal, c.nIdle, c.nBatch), c.nExpected)
            << c.nQueued << " queued, " << c.nTotal << " total, " << c.nIdle << " idle";
}

TEST(CheckQueueTest, EveryCheckRunsOnceWithSeveralWorkers)
{
    QueueWithWorkers<CountingCheck> q(3, 128);
    for (size_t nCount : {0, 1, 2, 127, 128, 129, 1000, 20000}) {
        std::atomic<int> nRuns(0);
        CCheckQueueControl<CountingCheck> control(&q.queue);
        std::vector<CountingCheck> v = MakeChecks(nRuns, nCount);
        control.Add(v);
        EXPECT_TRUE(v.empty());
        EXPECT_TRUE(control.Wait()) << nCount;
        EXPECT_EQ(nRuns.load(), (int)nCount);
    }
}

TEST(CheckQueueTest, ChecksAddedInSeveralPartsFormOneRun)
{
    QueueWithWorkers<CountingCheck> q(2, 16);
    std::atomic<int> nRuns(0);
    CCheckQueueControl<CountingCheck> control(&q.queue);
    for (int i = 0; i < 50; i++) {
        std::vector<CountingCheck> v = MakeChecks(nRuns, 1 + i % 7, i == 31 ? 0 : -1);
        control.Add(v);
    }
    EXPECT_FALSE(control.Wait());
}

// Each check waits until every thread holds one: only a queue whose workers
// really take part finishes.
TEST(CheckQueueTest, WorkersAndMasterRunChecksAtTheSameTime)
{
    const int nWorkers = 3;
    QueueWithWorkers<BarrierCheck> q(nWorkers, 128);
    BarrierCheck::Barrier barrier;
    barrier.nExpected = nWorkers + 1;
    std::vector<BarrierCheck> v(nWorkers + 1);
    for (BarrierCheck& check : v)
        check.p = &barrier;
    CCheckQueueControl<BarrierCheck> control(&q.queue);
    control.Add(v);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(barrier.nArrived, nWorkers + 1);
}

TEST(CheckQueueTest, OneFailingCheckFailsTheRunAndTheNextRunStartsClean)
{
    QueueWithWorkers<CountingCheck> q(3, 128);
    for (long nFailAt : {0L, 1L, 499L, 4999L}) {
        std::atomic<int> nRuns(0);
        {
            CCheckQueueControl<CountingCheck> control(&q.queue);
            std::vector<CountingCheck> v = MakeChecks(nRuns, 5000, nFailAt);
            control.Add(v);
            EXPECT_FALSE(control.Wait()) << nFailAt;
        }
        // Checks after the failure may be skipped, never run twice.
        EXPECT_LE(nRuns.load(), 5000);
        EXPECT_GE(nRuns.load(), 1);

        nRuns = 0;
        CCheckQueueControl<CountingCheck> control(&q.queue);
        std::vector<CountingCheck> v = MakeChecks(nRuns, 300);
        control.Add(v);
        EXPECT_TRUE(control.Wait()) << "after failing at " << nFailAt;
        EXPECT_EQ(nRuns.load(), 300);
    }
}

TEST(CheckQueueTest, MasterAloneWorksThroughTheQueue)
{
    CountingQueue queue(128);
    std::atomic<int> nRuns(0);
    CCheckQueueControl<CountingCheck> control(&queue);
    std::vector<CountingCheck> v = MakeChecks(nRuns, 1000, 700);
    control.Add(v);
    EXPECT_FALSE(control.Wait());
    std::vector<CountingCheck> v2 = MakeChecks(nRuns, 10);
    nRuns = 0;
    CCheckQueueControl<CountingCheck> control2(&queue);
    control2.Add(v2);
    EXPECT_TRUE(control2.Wait());
    EXPECT_EQ(nRuns.load(), 10);
}

TEST(CheckQueueTest, WithoutAQueueChecksRunInline)
{
    CCheckQueueControl<CountingCheck> idle(nullptr);
    EXPECT_TRUE(idle.Wait());

    std::atomic<int> nRuns(0);
    CCheckQueueControl<CountingCheck> control(nullptr);
    std::vector<CountingCheck> v = MakeChecks(nRuns, 5);
    control.Add(v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(nRuns.load(), 5);
    v = MakeChecks(nRuns, 5, 2);
    control.Add(v);
    // The failure is not lost, and what follows it need not run.
    EXPECT_EQ(nRuns.load(), 8);
    EXPECT_FALSE(control.Wait());
}

TEST(CheckQueueTest, LeavingTheScopeWaitsForTheRun)
{
    QueueWithWorkers<CountingCheck> q(2, 128);
    std::atomic<int> nRuns(0);
    {
        CCheckQueueControl<CountingCheck> control(&q.queue);
        std::vector<CountingCheck> v = MakeChecks(nRuns, 3000);
        control.Add(v);
    }
    EXPECT_EQ(nRuns.load(), 3000);
    // Idle again: a new run may start.
    CCheckQueueControl<CountingCheck> control(&q.queue);
    EXPECT_TRUE(control.Wait());
}

TEST(CheckQueueTest, RunsOfTwoQueuesNest)
{
    QueueWithWorkers<CountingCheck> outer(2, 128);
    QueueWithWorkers<CountingCheck> inner(2, 128);
    std::atomic<int> nOuter(0), nInner(0);
    CCheckQueueControl<CountingCheck> controlOuter(&outer.queue);
    std::vector<CountingCheck> v = MakeChecks(nOuter, 2000, 1999);
    controlOuter.Add(v);
    {
        CCheckQueueControl<CountingCheck> controlInner(&inner.queue);
        std::vector<CountingCheck> w = MakeChecks(nInner, 2000);
        controlInner.Add(w);
        EXPECT_TRUE(controlInner.Wait());
        EXPECT_EQ(nInner.load(), 2000);
    }
    EXPECT_FALSE(controlOuter.Wait());
}

TEST(CheckQueueDeathTest, SecondRunOnABusyQueueIsRefused)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            CountingQueue queue(128);
            std::atomic<int> nRuns(0);
            CCheckQueueControl<CountingCheck> first(&queue);
            std::vector<CountingCheck> v = MakeChecks(nRuns, 3);
            first.Add(v);
            CCheckQueueControl<CountingCheck> second(&queue);
        },
        "nTodo == 0");
}

TEST(CheckQueueTest, InterruptedWorkersLeaveTheQueue)
{
    QueueWithWorkers<CountingCheck> q(4, 128);
    std::atomic<int> nRuns(0);
    {
        CCheckQueueControl<CountingCheck> control(&q.queue);
        std::vector<CountingCheck> v = MakeChecks(nRuns, 1000);
        control.Add(v);
        EXPECT_TRUE(control.Wait());
    }
    q.Stop();
    EXPECT_EQ(q.queue.ThreadCount(), 0);

    // The master still finds an idle queue and does the work alone.
    nRuns = 0;
    CCheckQueueControl<CountingCheck> control(&q.queue);
    std::vector<CountingCheck> v = MakeChecks(nRuns, 500);
    control.Add(v);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(nRuns.load(), 500);
}

// An interrupted master keeps waiting: the checks a worker holds refer to
// data that the master frees once it returns.
TEST(CheckQueueTest, MasterIsNotInterruptedWhileWorkersHoldChecks)
{
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool fStarted = false;
        bool fOpen = false;
        bool fDone = false;
    };
    struct GatedCheck {
        Gate* p = nullptr;
        bool operator()()
        {
            std::unique_lock<std::mutex> lock(p->m);
            p->fStarted = true;
            p->cv.notify_all();
            p->cv.wait(lock, [this] { return p->fOpen; });
            p->fDone = true;
            return true;
        }
        void swap(GatedCheck& other) { std::swap(p, other.p); }
    };

    QueueWithWorkers<GatedCheck> q(1, 128);
    Gate gate;
    std::atomic<bool> fWaiting(false), fReturned(false), fResult(false), fThrew(false);
    boost::thread master([&] {
        CCheckQueueControl<GatedCheck> control(&q.queue);
        std::vector<GatedCheck> v(1);
        v[0].p = &gate;
        control.Add(v);
        {
            // The worker has taken the only check.
            std::unique_lock<std::mutex> lock(gate.m);
            gate.cv.wait(lock, [&] { return gate.fStarted; });
        }
        fWaiting = true;
        try {
            fResult = control.Wait();
        } catch (const boost::thread_interrupted&) {
            fThrew = true;
        }
        fReturned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return fWaiting.load(); }));
    master.interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fReturned.load());
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.fOpen = true;
    }
    gate.cv.notify_all();
    master.join();
    EXPECT_FALSE(fThrew.load());
    EXPECT_TRUE(fResult.load());
    EXPECT_TRUE(gate.fDone);
}

// An Add of one check wakes a sleeping worker: checks that all wait for one
// another finish only if every Add reached a worker that was not busy yet.
TEST(CheckQueueTest, ChecksAddedOneAtATimeReachEveryWorker)
{
    const int nWorkers = 4;
    QueueWithWorkers<BarrierCheck> q(nWorkers, 128);
    for (int nRun = 0; nRun < 3; nRun++) {
        BarrierCheck::Barrier barrier;
        barrier.nExpected = nWorkers + 1;
        CCheckQueueControl<BarrierCheck> control(&q.queue);
        for (int i = 0; i < nWorkers + 1; i++) {
            std::vector<BarrierCheck> v(1);
            v[0].p = &barrier;
            control.Add(v);
            // Long enough for the workers that found nothing to fall asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(control.Wait()) << "run " << nRun;
        EXPECT_EQ(barrier.nArrived, nWorkers + 1);
    }
}

// A run's checks arrive in groups, with pauses in between in which idle
// workers keep looking or fall asleep; every check is still accounted for,
// and a failure anywhere fails the run and no other.
TEST(CheckQueueTest, RunsAddedInGroupsWithPausesKeepEveryCheck)
{
    struct Case {
        const char* name;
        int nGroups;
        size_t nPerGroup;
        int nPauseMicros;
        long nFailAt; // index over the whole run, -1 for none
    };
    const Case cases[] = {
        {"nothing added", 0, 0, 0, -1},
        {"groups back to back", 200, 7, 0, -1},
        {"pauses shorter than the workers look", 50, 3, 5, -1},
        {"pauses in which the workers fall asleep", 20, 5, 3000, -1},
        {"a failure in the first group", 20, 5, 200, 0},
        {"a failure in the middle", 50, 9, 20, 230},
        {"a failure in the last check", 20, 5, 3000, 99},
    };
    QueueWithWorkers<CountingCheck> q(3, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> nRuns(0);
        const int nTotal = c.nGroups * (int)c.nPerGroup;
        {
            CCheckQueueControl<CountingCheck> control(&q.queue);
            for (int g = 0; g < c.nGroups; g++) {
                std::vector<CountingCheck> v;
                for (size_t i = 0; i < c.nPerGroup; i++)
                    v.emplace_back(nRuns, g * (long)c.nPerGroup + (long)i != c.nFailAt);
                control.Add(v);
                if (c.nPauseMicros > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(c.nPauseMicros));
            }
            EXPECT_EQ(control.Wait(), c.nFailAt < 0);
        }
        if (c.nFailAt < 0)
            EXPECT_EQ(nRuns.load(), nTotal);
        else
            EXPECT_LE(nRuns.load(), nTotal);

        // The queue is idle and clean again.
        EXPECT_TRUE(RunPassesWhole(q.queue, 100));
    }
}

// Workers interrupted while a run is on, whether looking for checks or
// asleep, leave without taking any check with them: the master does the
// rest alone.
TEST(CheckQueueTest, WorkersInterruptedDuringARunLeaveItsChecksToTheMaster)
{
    QueueWithWorkers<CountingCheck> q(4, 4);
    std::atomic<int> nRuns(0);
    CCheckQueueControl<CountingCheck> control(&q.queue);
    for (int g = 0; g < 100; g++) {
        std::vector<CountingCheck> v = MakeChecks(nRuns, 3);
        control.Add(v);
        std::this_thread::sleep_for(std::chrono::microseconds(g % 2 ? 1 : 100));
    }
    q.Stop();
    EXPECT_EQ(q.queue.ThreadCount(), 0);
    std::vector<CountingCheck> v = MakeChecks(nRuns, 200);
    control.Add(v);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(nRuns.load(), 500);
}

// A queue may go as soon as its workers are joined, even when they were
// interrupted moments after a run, some still looking for checks.
TEST(CheckQueueTest, QueueGoesRightAfterItsWorkersAreJoined)
{
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        auto pq = std::make_unique<QueueWithWorkers<CountingCheck> >(3, 8);
        std::atomic<int> nRuns(0);
        {
            CCheckQueueControl<CountingCheck> control(&pq->queue);
            for (int g = 0; g < 10; g++) {
                std::vector<CountingCheck> v = MakeChecks(nRuns, 5);
                control.Add(v);
            }
            EXPECT_TRUE(control.Wait());
        }
        EXPECT_EQ(nRuns.load(), 50);
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pq->Stop();
        pq.reset();
    }
}
