#include "init.h"

#include "support/shutdown.h"
#include "support/util.h"

void HandleSIGTERM(int)
{
    fRequestShutdown = true;
}

void HandleSIGHUP(int)
{
    fReopenDebugLog = true;
}
