// Platform types shared by every module.
#ifndef QUILLMARK_COMPAT_H
#define QUILLMARK_COMPAT_H

#include <cstdint>

// long long, so that "%lld" formats them on every platform.
typedef long long int64;
typedef unsigned long long uint64;

#endif
