#include "init.h"

#include "ui_interface.h"
#include "util.h"

CClientUIInterface uiInterface;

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
