#include "utils/process_resources.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace ProcessResources {

long long raiseOpenFileLimit() {
#ifdef Q_OS_LINUX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
#else
    return 0;
#endif
}

long long openFileLimit() {
#ifdef Q_OS_LINUX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
#else
    return 0;
#endif
}

void keepLargeBuffersApart() {
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    // Above every line but a "message" one (other lines stay under 2 MiB), so chunk lines keep
    // reusing heap memory.
    constexpr int kOwnPagesFrom = 4 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
#endif
}

void releaseFreedMemory() {
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace ProcessResources
