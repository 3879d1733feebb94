#include "qt/guithreadlock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> nBusy(0);

bool OnGUIThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

GUIThreadLock::GUIThreadLock(CRecursiveMutex& mutex) : lock(mutex, boost::defer_lock)
{
    if (!OnGUIThread()) {
        lock.lock();
        return;
    }
    if (lock.try_lock())
        return;
    nBusy++;
    do {
        // Posted calls first and by hand: inside the delivery of a posted
        // call (a queued notification that asked for the lock) the event
        // loop delivers no further ones, and the call the holder waits for
        // is one of them.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // A holder that waits for nothing of ours is let finish without a
        // spinning thread beside it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (!lock.try_lock());
}

int GUIThreadLock::BusyCount()
{
    return nBusy;
}
