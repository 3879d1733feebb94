#include "init.h"

#include "support/ui_interface.h"
#include "support/util.h"

CClientUIInterface uiInterface;

// The signal handlers may only store to lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

std::atomic<bool> fRequestShutdown(false);
bool fBloomFilters = true;
bool fNoListen = false;

void StartShutdown()
{
    fRequestShutdown = true;
}

bool ShutdownRequested()
{
    return fRequestShutdown;
}

void HandleSIGTERM(int)
{
    fRequestShutdown = true;
}

void HandleSIGHUP(int)
{
    fReopenDebugLog = true;
}
