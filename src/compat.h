// Platform types shared by every module.
#ifndef QUILLMARK_COMPAT_H
#define QUILLMARK_COMPAT_H

#include <cstdint>

typedef int64_t int64;
typedef uint64_t uint64;

#endif
