// The GUI thread's way into cs_main.
//
// A node thread may hold cs_main while it waits, through a blocking queued
// call, for a modal box that only the GUI thread can show (the clock
// warning of the "version" handler, a fatal storage error). A GUI thread
// that simply locked cs_main then would wait for that thread, and that
// thread for it, for ever. GUIThreadLock tries the lock instead and, while
// it is busy, serves the calls queued to this thread (no user input, so no
// click starts a second operation meanwhile) and tries again.
//
// Rules for callers: never while this thread holds cs_wallet (the node
// thread may want it next) or is inside a model's row change; before the
// wait only copied values (ids, addresses, amounts) may be relied on, as
// queued updates may insert or remove rows while it serves them; row
// positions are found after the lock is held. Off the GUI thread it is a
// plain lock.
#ifndef QUILLMARK_QT_GUITHREADLOCK_H
#define QUILLMARK_QT_GUITHREADLOCK_H

#include "support/sync.h"

#include <boost/thread/lock_types.hpp>

class GUIThreadLock
{
public:
    explicit GUIThreadLock(CRecursiveMutex& mutex);

    GUIThreadLock(const GUIThreadLock&) = delete;
    GUIThreadLock& operator=(const GUIThreadLock&) = delete;

    // How many times the lock was found busy since the process started
    // (for tests: the wait path was taken).
    static int BusyCount();

private:
    boost::unique_lock<CRecursiveMutex> lock;
};

#endif
