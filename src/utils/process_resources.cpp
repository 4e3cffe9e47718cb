#include "utils/process_resources.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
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
    // A fixed threshold also fixes the trim threshold at its 128 KiB default: every freed chunk
    // line at the top of the heap then went back to the kernel and came back as fresh pages, a
    // page fault per 4 KiB of every line. Twice the threshold, as glibc's own adjustment would set.
    ::mallopt(M_TRIM_THRESHOLD, 2 * kOwnPagesFrom);
#endif
}

void adviseLargePages(const void* data, long long bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (data == nullptr || bytes < kLargeBufferBytes || page == 0) {
        return;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(bytes)) / page * page;
    if (end > start) {
        // Advice only: where large pages are off or none are free, small ones serve as before.
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void releaseFreedMemory() {
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace ProcessResources
