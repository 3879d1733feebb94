// A work queue of deferred checks shared by worker threads and one master.
#ifndef QUILLMARK_SUPPORT_CHECKQUEUE_H
#define QUILLMARK_SUPPORT_CHECKQUEUE_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>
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
    boost::condition_variable cvWorker;
    boost::condition_variable cvMaster;

    // Pending checks, taken from the back.
    std::vector<T> vQueue;
    // Threads waiting for work.
    int nIdle;
    // Threads taking part, the master included.
    int nTotal;
    // No check of the current run has failed.
    bool fAllOk;
    // Checks queued or being worked on and not yet accounted for.
    unsigned int nTodo;
    // Workers are to leave their loop.
    bool fStop;
    // Most checks one thread takes at once.
    const unsigned int nBatch;

    friend class CCheckQueueControl<T>;

public:
    explicit CCheckQueue(unsigned int nBatchIn)
        : nIdle(0), nTotal(0), fAllOk(true), nTodo(0), fStop(false), nBatch(nBatchIn)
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

        boost::condition_variable& cond = fMaster ? cvMaster : cvWorker;
        std::vector<T> vChecks;
        vChecks.reserve(nBatch);
        unsigned int nNow = 0;
        bool fOk = true;
        while (true) {
            {
                boost::unique_lock<boost::mutex> lock(mtx);
                if (nNow) {
                    fAllOk = fAllOk && fOk;
                    nTodo -= nNow;
                    if (nTodo == 0 && !fMaster)
                        cvMaster.notify_one();
                } else {
                    nTotal++;
                }
                while (vQueue.empty()) {
                    if ((fMaster || fStop) && nTodo == 0) {
                        nTotal--;
                        const bool fRet = fAllOk;
                        if (fMaster)
                            fAllOk = true;
                        return fRet;
                    }
                    nIdle++;
                    try {
                        cond.wait(lock);
                    } catch (const boost::thread_interrupted&) {
                        // Only workers get here, and never with a batch in
                        // hand: leave the queue as if never joined.
                        nIdle--;
                        nTotal--;
                        throw;
                    }
                    nIdle--;
                }
                nNow = BatchSize(vQueue.size(), nTotal, nIdle, nBatch);
                vChecks.resize(nNow);
                for (unsigned int i = 0; i < nNow; i++) {
                    vChecks[i].swap(vQueue.back());
                    vQueue.pop_back();
                }
                fOk = fAllOk;
            }
            // Once a check has failed the rest are drained without running.
            for (T& check : vChecks)
                if (fOk)
                    fOk = check();
            vChecks.clear();
        }
    }

    // Moves the checks in (vChecks is left empty) and wakes one worker for
    // one check, all of them for more.
    void Add(std::vector<T>& vChecks)
    {
        const size_t nAdded = vChecks.size();
        {
            boost::unique_lock<boost::mutex> lock(mtx);
            // No reserve: growing by the exact count on every call would
            // move the whole queue each time.
            for (T& check : vChecks) {
                vQueue.emplace_back();
                check.swap(vQueue.back());
            }
            nTodo += (unsigned int)nAdded;
        }
        vChecks.clear();
        if (nAdded == 1)
            cvWorker.notify_one();
        else if (nAdded > 1)
            cvWorker.notify_all();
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
