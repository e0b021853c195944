// Process-wide replacements of the C library functions a real-time thread must avoid.
//
// Each forwards to the C library's own implementation (the __libc_ entry points for the
// allocator, which need no symbol lookup and so cannot recurse; dlsym(RTLD_NEXT) for the
// rest) and counts the call when the calling thread has a probe open. The executable
// exports these symbols, so the dlopen'ed plug-in binds to them as well.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "realtime_probe.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

thread_local int tlProbeDepth = 0;
thread_local qv::test::RealtimeCounts tlCounts;

inline bool probing() {
    return tlProbeDepth > 0;
}

template <class F>
F nextSymbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace qv::test {

RealtimeProbe::RealtimeProbe() {
    if (tlProbeDepth++ == 0)
        tlCounts = RealtimeCounts{};
}
RealtimeProbe::~RealtimeProbe() {
    --tlProbeDepth;
}
RealtimeCounts RealtimeProbe::counts() const {
    return tlCounts;
}

}  // namespace qv::test

extern "C" {

void* malloc(size_t size) {
    if (probing())
        ++tlCounts.allocations;
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    if (probing())
        ++tlCounts.allocations;
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    if (probing())
        ++tlCounts.allocations;
    return __libc_realloc(p, size);
}

void free(void* p) {
    if (probing() && p != nullptr)
        ++tlCounts.frees;
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    if (probing())
        ++tlCounts.allocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (probing())
        ++tlCounts.allocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (probing())
        ++tlCounts.allocations;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    static auto real = nextSymbol<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (probing())
        ++tlCounts.locks;
    return real(m);
}

int sched_yield() {
    static auto real = nextSymbol<int (*)()>("sched_yield");
    if (probing())
        ++tlCounts.blockingCalls;
    return real();
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    static auto real = nextSymbol<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    if (probing())
        ++tlCounts.blockingCalls;
    return real(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    static auto real =
        nextSymbol<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>(
            "clock_nanosleep");
    if (probing())
        ++tlCounts.blockingCalls;
    return real(clock, flags, req, rem);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = nextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
    if (probing())
        ++tlCounts.blockingCalls;
    return real(fd, buf, n);
}

ssize_t read(int fd, void* buf, size_t n) {
    static auto real = nextSymbol<ssize_t (*)(int, void*, size_t)>("read");
    if (probing())
        ++tlCounts.blockingCalls;
    return real(fd, buf, n);
}

}  // extern "C"
