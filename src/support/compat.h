// Platform types shared by every module.
#ifndef QUILLMARK_SUPPORT_COMPAT_H
#define QUILLMARK_SUPPORT_COMPAT_H

#include <cstdint>

#include <sys/select.h>
#include <unistd.h>

// long long, so that "%lld" formats them on every platform.
typedef long long int64;
typedef unsigned long long uint64;

// Socket handles. Every module uses this one type and this one invalid value.
typedef unsigned int SOCKET;
static const SOCKET INVALID_SOCKET = (SOCKET)(~0U);
static const int SOCKET_ERROR = -1;

// Closes a valid handle and marks it invalid; false when close fails.
inline bool CloseSocket(SOCKET& hSocket)
{
    if (hSocket == INVALID_SOCKET)
        return false;
    int ret = close((int)hSocket);
    hSocket = INVALID_SOCKET;
    return ret == 0;
}

// select() can only watch descriptors below FD_SETSIZE; a larger one would
// write past the end of an fd_set.
inline bool IsSelectableSocket(SOCKET hSocket)
{
    return hSocket < (SOCKET)FD_SETSIZE;
}

#endif
