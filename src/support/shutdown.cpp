#include "support/shutdown.h"

// The signal handlers may only store to lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

std::atomic<bool> fRequestShutdown(false);

void StartShutdown()
{
    fRequestShutdown = true;
}

bool ShutdownRequested()
{
    return fRequestShutdown;
}
