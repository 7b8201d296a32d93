#ifndef THREADHANDOVER_H
#define THREADHANDOVER_H

// Qt hands work between threads under locks inside Qt, which ThreadSanitizer cannot see in
// Debian's build of Qt. Where such a hand-over is all that orders two threads, handOver (on the
// thread that gives, after its last write) and takeOver (on the thread that takes, before its
// first read) of the same address tell ThreadSanitizer so. Both are nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

inline void handOver(const void *token)
{
    __tsan_release(const_cast<void *>(token));
}

inline void takeOver(const void *token)
{
    __tsan_acquire(const_cast<void *>(token));
}
#else
inline void handOver(const void *) { }
inline void takeOver(const void *) { }
#endif

#endif // THREADHANDOVER_H
