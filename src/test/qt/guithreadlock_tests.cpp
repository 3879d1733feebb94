#include "qt/guithreadlock.h"

#include "chain/main.h"
#include "test/common/test_quillmark.h"
#include "test/qt/kit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Holds the lock on a thread of its own until the GUI thread ran a call
// that the holder queued to it.
class Holder
{
public:
    explicit Holder(CRecursiveMutex& mutex, QObject* context)
        : thread([this, &mutex, context] {
              LOCK(mutex);
              fHolding = true;
              QMetaObject::invokeMethod(context, [this] { fServed = true; }, Qt::QueuedConnection);
              WaitFor([this] { return fServed.load(); });
          })
    {
        WaitFor([this] { return fHolding.load(); });
    }
    ~Holder() { thread.join(); }

    std::atomic<bool> fHolding{false};
    std::atomic<bool> fServed{false};

private:
    std::thread thread;
};

} // namespace

TEST(GUIThreadLockTest, OnTheGUIThreadABusyLockServesQueuedCallsUntilItIsFree)
{
    CRecursiveMutex mutex;
    QObject context;
    const int nBusyBefore = GUIThreadLock::BusyCount();
    {
        Holder holder(mutex, &context);
        GUIThreadLock lock(mutex);
        EXPECT_TRUE(holder.fServed);
        // Held already by this thread: taken again at once.
        GUIThreadLock again(mutex);
    }
    EXPECT_EQ(GUIThreadLock::BusyCount(), nBusyBefore + 1);

    // Inside the delivery of a queued call that itself waits for the lock,
    // as a queued notification does during a payment's wait: the call
    // queued after it is still served.
    std::atomic<bool> fHolding(false);
    std::atomic<bool> fServed(false);
    bool fNestedDone = false;
    std::thread holder([&] {
        LOCK(mutex);
        QMetaObject::invokeMethod(
            &context,
            [&] {
                GUIThreadLock nested(mutex);
                fNestedDone = true;
            },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(&context, [&] { fServed = true; }, Qt::QueuedConnection);
        fHolding = true;
        WaitFor([&] { return fServed.load(); });
    });
    ASSERT_TRUE(WaitFor([&] { return fHolding.load(); }));
    {
        GUIThreadLock outer(mutex);
        EXPECT_TRUE(fServed);
        EXPECT_TRUE(fNestedDone);
    }
    holder.join();
}

TEST(GUIThreadLockTest, OffTheGUIThreadItIsAPlainLock)
{
    CRecursiveMutex mutex;
    std::atomic<bool> fTaken(false);
    std::thread worker;
    {
        LOCK(mutex);
        worker = std::thread([&] {
            GUIThreadLock lock(mutex);
            fTaken = true;
        });
        EXPECT_FALSE(WaitFor([&] { return fTaken.load(); }, 1));
    }
    worker.join();
    EXPECT_TRUE(fTaken);
}
