// A work queue of deferred checks shared by worker threads and one master.
#ifndef QUILLMARK_SUPPORT_CHECKQUEUE_H
#define QUILLMARK_SUPPORT_CHECKQUEUE_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

template <typename T>
class CCheckQueueControl;

// Checks are T objects: default-constructible, with swap(T&) and a bool
// operator() that runs the check. The master adds a run's checks, then works
// through the queue itself until every check is accounted for and learns
// whether all passed. Workers stay in the queue until their thread is
// interrupted; the queue must be destroyed only after they have been joined.
//
// mtx is innermost: nothing else is locked while it is held, and checks run
// outside it.
template <typename T>
class CCheckQueue
{
private:
    boost::mutex mtx;
    boost::condition_variable cvMaster;

    // A worker's own place to sleep. Woken each on its own, workers do not
    // queue up on mtx behind one another on their way out of the wait, each
    // waiting for the one before to be scheduled.
    struct Sleeper {
        boost::mutex mtx;
        boost::condition_variable cv;
        bool fWoken = false;
    };
    // One for each worker that ever joined, kept until the queue goes: a
    // late wake-up may still reach the place of a worker that left.
    std::deque<Sleeper> dqSleepers;
    // The workers asleep.
    std::vector<Sleeper*> vAsleep;
    // The sleepers that Add is waking; only the master's thread uses it.
    std::vector<Sleeper*> vWaking;

    // Pending checks, taken from the back.
    std::vector<T> vQueue;
    // vQueue.size(), written under mtx and read without it by spinning
    // threads.
    std::atomic<size_t> nQueued;
    // Threads waiting for work.
    int nIdle;
    // Threads taking part, the master included.
    int nTotal;
    // No check of the current run has failed.
    bool fAllOk;
    // Checks queued or being worked on and not yet accounted for; written
    // under mtx, read without it by a spinning master.
    std::atomic<unsigned int> nTodo;
    // A run is on: from the construction of its control until its master
    // returns. Only then do threads spin instead of sleeping at once.
    std::atomic<bool> fRunning;
    // Workers are to leave their loop.
    bool fStop;
    // Most checks one thread takes at once.
    const unsigned int nBatch;

    // How long a thread that finds no check keeps looking, without the
    // lock, before it sleeps; only while a run is on. A block's checks come
    // in groups, and a sleeping thread takes far longer than that to wake.
    static constexpr std::chrono::microseconds SPIN_TIME{50};
    // Tries at a held lock before blocking on it: a thread that blocks is
    // woken by the kernel long after the lock is free again.
    static const int LOCK_TRIES = 200;

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // Takes the lock, trying for a while before blocking on it.
    static void LockSoon(boost::unique_lock<boost::mutex>& lock)
    {
        for (int i = 0; i < LOCK_TRIES; i++) {
            if (lock.try_lock())
                return;
            Pause();
        }
        lock.lock();
    }

    // Without the lock: until there is something to take (for the master,
    // also until the run is done), the run ends or tEnd.
    void Spin(bool fMaster, std::chrono::steady_clock::time_point tEnd) const
    {
        for (unsigned int i = 1;; i++) {
            if (nQueued.load(std::memory_order_relaxed) != 0 ||
                (fMaster && nTodo.load(std::memory_order_relaxed) == 0) ||
                !fRunning.load(std::memory_order_relaxed))
                return;
            if (i % 32 == 0 && std::chrono::steady_clock::now() >= tEnd)
                return;
            Pause();
        }
    }

    // Under mtx: up to nWanted sleepers, for WakeTaken to wake.
    void TakeSleepers(size_t nWanted)
    {
        while (nWanted-- > 0 && !vAsleep.empty()) {
            vWaking.push_back(vAsleep.back());
            vAsleep.pop_back();
        }
    }

    // Without mtx, so that a woken worker finds it free.
    void WakeTaken()
    {
        for (Sleeper* p : vWaking) {
            boost::unique_lock<boost::mutex> lockSleep(p->mtx);
            p->fWoken = true;
            p->cv.notify_one();
        }
        vWaking.clear();
    }

    friend class CCheckQueueControl<T>;

public:
    explicit CCheckQueue(unsigned int nBatchIn)
        : nQueued(0), nIdle(0), nTotal(0), fAllOk(true), nTodo(0), fRunning(false), fStop(false), nBatch(nBatchIn)
    {
    }

    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;

    // How many checks a thread takes from nQueued: shares shrink as the
    // queue drains, and idle threads count as helpers about to start.
    static unsigned int BatchSize(size_t nQueued, int nTotalIn, int nIdleIn, unsigned int nBatchIn)
    {
        const size_t nShare = nQueued / (size_t)(nTotalIn + nIdleIn + 1);
        return std::max(1U, (unsigned int)std::min((size_t)nBatchIn, nShare));
    }

    // The master works until the run is finished and gets whether every
    // check passed; a worker works until its thread is interrupted (or
    // fStop). The master cannot be interrupted in here: the checks refer to
    // data that it keeps alive only until it returns.
    bool Loop(bool fMaster)
    {
        std::optional<boost::this_thread::disable_interruption> noInterrupt;
        if (fMaster)
            noInterrupt.emplace();

        Sleeper* pSleeper = nullptr;
        std::vector<T> vChecks;
        vChecks.reserve(nBatch);
        unsigned int nNow = 0;
        bool fOk = true;
        while (true) {
            {
                boost::unique_lock<boost::mutex> lock(mtx, boost::defer_lock);
                LockSoon(lock);
                if (nNow) {
                    fAllOk = fAllOk && fOk;
                    nTodo -= nNow;
                    if (nTodo == 0 && !fMaster)
                        cvMaster.notify_one();
                } else {
                    nTotal++;
                    if (!fMaster)
                        pSleeper = &dqSleepers.emplace_back();
                }
                // Set once this thread starts looking; a wake-up starts anew.
                std::optional<std::chrono::steady_clock::time_point> tSpinEnd;
                while (vQueue.empty()) {
                    if ((fMaster || fStop) && nTodo == 0) {
                        nTotal--;
                        const bool fRet = fAllOk;
                        if (fMaster) {
                            fAllOk = true;
                            fRunning = false;
                        }
                        return fRet;
                    }
                    nIdle++;
                    if (fRunning) {
                        const auto tNow = std::chrono::steady_clock::now();
                        if (!tSpinEnd)
                            tSpinEnd = tNow + SPIN_TIME;
                        // An interrupted worker goes on to the wait, which
                        // throws.
                        if (tNow < *tSpinEnd && (fMaster || !boost::this_thread::interruption_requested())) {
                            lock.unlock();
                            Spin(fMaster, *tSpinEnd);
                            LockSoon(lock);
                            nIdle--;
                            continue;
                        }
                    }
                    if (fMaster) {
                        cvMaster.wait(lock);
                    } else {
                        pSleeper->fWoken = false;
                        vAsleep.push_back(pSleeper);
                        lock.unlock();
                        try {
                            boost::unique_lock<boost::mutex> lockSleep(pSleeper->mtx);
                            while (!pSleeper->fWoken)
                                pSleeper->cv.wait(lockSleep);
                        } catch (const boost::thread_interrupted&) {
                            // Never with a batch in hand: leave the queue
                            // as if never joined.
                            LockSoon(lock);
                            vAsleep.erase(std::remove(vAsleep.begin(), vAsleep.end(), pSleeper), vAsleep.end());
                            nIdle--;
                            nTotal--;
                            throw;
                        }
                        LockSoon(lock);
                    }
                    nIdle--;
                    tSpinEnd.reset();
                }
                nNow = BatchSize(vQueue.size(), nTotal, nIdle, nBatch);
                vChecks.resize(nNow);
                for (unsigned int i = 0; i < nNow; i++) {
                    vChecks[i].swap(vQueue.back());
                    vQueue.pop_back();
                }
                nQueued = vQueue.size();
                fOk = fAllOk;
            }
            // Once a check has failed the rest are drained without running.
            for (T& check : vChecks)
                if (fOk)
                    fOk = check();
            vChecks.clear();
        }
    }

    // Moves the checks in (vChecks is left empty) and wakes a sleeping
    // worker for each check, as far as there are any.
    void Add(std::vector<T>& vChecks)
    {
        const size_t nAdded = vChecks.size();
        {
            boost::unique_lock<boost::mutex> lock(mtx, boost::defer_lock);
            LockSoon(lock);
            // No reserve: growing by the exact count on every call would
            // move the whole queue each time.
            for (T& check : vChecks) {
                vQueue.emplace_back();
                check.swap(vQueue.back());
            }
            nTodo += (unsigned int)nAdded;
            nQueued = vQueue.size();
            TakeSleepers(nAdded);
        }
        vChecks.clear();
        WakeTaken();
    }

    // The number of threads that have joined the queue, the master while
    // it waits included.
    int ThreadCount()
    {
        boost::unique_lock<boost::mutex> lock(mtx);
        return nTotal;
    }
};

// One run of a queue, with the constructing thread as master. Without a
// queue the checks run at once on the caller.
template <typename T>
class CCheckQueueControl
{
private:
    CCheckQueue<T>* pqueue;
    bool fFinished;
    // Without a queue: whether every check added so far passed.
    bool fInlineOk;

public:
    explicit CCheckQueueControl(CCheckQueue<T>* pqueueIn) : pqueue(pqueueIn), fFinished(false), fInlineOk(true)
    {
        // A queue serves one run at a time.
        if (pqueue != nullptr) {
            boost::unique_lock<boost::mutex> lock(pqueue->mtx);
            assert(pqueue->nTotal == pqueue->nIdle);
            assert(pqueue->nTodo == 0);
            assert(pqueue->fAllOk == true);
            pqueue->fRunning = true;
        }
    }

    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    bool Wait()
    {
        if (pqueue == nullptr)
            return fInlineOk;
        const bool fRet = pqueue->Loop(true);
        fFinished = true;
        return fRet;
    }

    void Add(std::vector<T>& vChecks)
    {
        if (pqueue != nullptr) {
            pqueue->Add(vChecks);
            return;
        }
        // Nothing may be dropped unchecked; after a failure the rest need
        // not run.
        for (T& check : vChecks)
            if (fInlineOk)
                fInlineOk = check();
        vChecks.clear();
    }

    // The checks refer to data of the run: never leave before they are done.
    ~CCheckQueueControl()
    {
        if (!fFinished)
            Wait();
    }
};

#endif
