// Recursive critical sections, scoped locks and the counting semaphore.
#ifndef QUILLMARK_SUPPORT_SYNC_H
#define QUILLMARK_SUPPORT_SYNC_H

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

// Every process-wide critical section is one of these. There is no lock-order
// checking: the nesting order is a rule that the code itself keeps.
class CRecursiveMutex : public boost::recursive_mutex
{
};

// Scoped lock on a CRecursiveMutex. The name, file and line document the
// critical section at its call site and are not otherwise used.
class CMutexLock
{
public:
    CMutexLock(CRecursiveMutex& mutexIn, const char* pszName, const char* pszFile, int nLine, bool fTry = false)
        : lock(mutexIn, boost::defer_lock)
    {
        if (fTry)
            lock.try_lock();
        else
            lock.lock();
    }

    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    bool IsHeld() const { return lock.owns_lock(); }
    operator bool() const { return lock.owns_lock(); }

private:
    boost::unique_lock<CRecursiveMutex> lock;
};

#define QM_PASTE(x, y) x##y
#define QM_PASTE2(x, y) QM_PASTE(x, y)

#define LOCK(cs) CMutexLock QM_PASTE2(criticalblock, __COUNTER__)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                    \
    CMutexLock QM_PASTE2(criticalblock1_, __COUNTER__)(cs1, #cs1, __FILE__, __LINE__); \
    CMutexLock QM_PASTE2(criticalblock2_, __COUNTER__)(cs2, #cs2, __FILE__, __LINE__)
#define TRY_LOCK(cs, name) CMutexLock name(cs, #cs, __FILE__, __LINE__, true)

class CSemaphore
{
public:
    explicit CSemaphore(int init) : value(init) {}

    // An interruption point: an interrupted thread leaves it by the
    // thread library's interruption exception.
    void wait()
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        while (value < 1)
            condition.wait(lock);
        value--;
    }

    bool try_wait()
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        if (value < 1)
            return false;
        value--;
        return true;
    }

    void post()
    {
        {
            boost::unique_lock<boost::mutex> lock(mutex);
            value++;
        }
        condition.notify_one();
    }

private:
    boost::condition_variable condition;
    boost::mutex mutex;
    int value;
};

// One unit of a semaphore, released when the grant goes away.
class CSemaphoreGrant
{
public:
    CSemaphoreGrant() : sem(nullptr), fHaveGrant(false) {}

    explicit CSemaphoreGrant(CSemaphore& sema, bool fTry = false) : sem(&sema), fHaveGrant(false)
    {
        if (fTry)
            TryAcquire();
        else
            Acquire();
    }

    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;

    ~CSemaphoreGrant() { Release(); }

    // A grant without a semaphore (default-built, or emptied by MoveTo)
    // never holds anything.
    void Acquire()
    {
        if (fHaveGrant || sem == nullptr)
            return;
        sem->wait();
        fHaveGrant = true;
    }

    void Release()
    {
        if (!fHaveGrant)
            return;
        sem->post();
        fHaveGrant = false;
    }

    bool TryAcquire()
    {
        if (!fHaveGrant && sem != nullptr && sem->try_wait())
            fHaveGrant = true;
        return fHaveGrant;
    }

    void MoveTo(CSemaphoreGrant& grant)
    {
        if (&grant == this)
            return;
        grant.Release();
        grant.sem = sem;
        grant.fHaveGrant = fHaveGrant;
        sem = nullptr;
        fHaveGrant = false;
    }

    operator bool() const { return fHaveGrant; }

private:
    CSemaphore* sem;
    bool fHaveGrant;
};

#endif
