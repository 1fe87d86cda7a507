/*
 * Counts the heap calls and blocking waits a thread makes while it is marked as real-time, and
 * separately tracks the peak heap use of the whole process. The replaced malloc family, operator
 * new and delete, and the interposed pthread and semaphore calls do their accounting and then pass
 * to the C library. A ScopedRealtimeThread marks its own thread and reports the difference from
 * the counts at its start; a ScopedHeapPeak switches on the shared byte totals. Under an address
 * or thread sanitizer the replacements are left out, so the counts stay at zero and isActive()
 * returns false.
 */
#include "RealtimeGuard.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QUARO_RT_COUNTING 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Tested in a nested #if because a compiler without __has_feature could not parse the call on
  // the #elif line.
  #define QUARO_RT_COUNTING 0
 #endif
#endif
#ifndef QUARO_RT_COUNTING
 #define QUARO_RT_COUNTING 1
#endif

namespace
{
thread_local bool isRealtimeThread = false;
thread_local quaro::test::RealtimeCounts threadCounts;

inline void countAllocation() noexcept { if (isRealtimeThread) ++threadCounts.allocations; }
inline void countLock() noexcept { if (isRealtimeThread) ++threadCounts.lockWaits; }

// The heap in use while a ScopedHeapPeak lives, by the blocks' usable sizes.
std::atomic<int> heapPeakScopes { 0 };
// Signed, because a block allocated before the scope can be freed inside it: freeing 100 bytes and
// then taking 60 leaves live at -40 and the peak at 0.
std::atomic<std::int64_t> heapLive { 0 }, heapPeak { 0 };

inline void* measured (void* p) noexcept
{
    if (p != nullptr && heapPeakScopes.load (std::memory_order_relaxed) > 0)
    {
        // The usable size, not the requested one, since a later free has only the pointer and must
        // subtract the same figure.
        const auto size = (std::int64_t) malloc_usable_size (p);
        const auto now = heapLive.fetch_add (size, std::memory_order_relaxed) + size;
        auto peak = heapPeak.load (std::memory_order_relaxed);
        // A failed exchange reloads peak. With now at 300 and peak at 200, another thread storing
        // 350 ends the loop and its higher value stands.
        while (now > peak && ! heapPeak.compare_exchange_weak (peak, now, std::memory_order_relaxed)) {}
    }
    return p;
}

inline void unmeasured (void* p) noexcept
{
    // Must run before the block is released, as the size is read from the block itself.
    if (p != nullptr && heapPeakScopes.load (std::memory_order_relaxed) > 0)
        heapLive.fetch_sub ((std::int64_t) malloc_usable_size (p), std::memory_order_relaxed);
}

inline void countFree (void* p) noexcept
{
    unmeasured (p);
    if (isRealtimeThread && p != nullptr)
        ++threadCounts.frees;
}
} // namespace

namespace quaro::test
{
ScopedRealtimeThread::ScopedRealtimeThread()
{
    start = threadCounts;
    isRealtimeThread = true;
}

ScopedRealtimeThread::~ScopedRealtimeThread()
{
    isRealtimeThread = false;
}

RealtimeCounts ScopedRealtimeThread::counts() const
{
    // Reads the calling thread's counters, so it has to be called on the thread that made the
    // scope.
    return { threadCounts.allocations - start.allocations,
             threadCounts.frees - start.frees,
             threadCounts.lockWaits - start.lockWaits };
}

bool ScopedRealtimeThread::isActive() noexcept { return QUARO_RT_COUNTING != 0; }

ScopedHeapPeak::ScopedHeapPeak()
{
    // The totals are zeroed before measuring is switched on. They are shared, so opening a scope
    // also restarts the figures of one still open.
    heapLive.store (0);
    heapPeak.store (0);
    heapPeakScopes.fetch_add (1);
}

ScopedHeapPeak::~ScopedHeapPeak()
{
    heapPeakScopes.fetch_sub (1);
}

std::int64_t ScopedHeapPeak::peakBytes() const noexcept { return heapPeak.load(); }

bool ScopedHeapPeak::isActive() noexcept { return QUARO_RT_COUNTING != 0; }
} // namespace quaro::test

#if QUARO_RT_COUNTING

extern "C"
{
// glibc's own entry points; calling malloc or free from the replacements would recurse.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    countAllocation();
    return measured (__libc_malloc (size));
}

void* calloc (size_t n, size_t size)
{
    countAllocation();
    return measured (__libc_calloc (n, size));
}

void* realloc (void* p, size_t size)
{
    countAllocation();
    // Taken off first because the call may release p. Growing a block from 100 usable bytes to 160
    // moves live to 0 and then 160, so the two are never summed.
    unmeasured (p);
    return measured (__libc_realloc (p, size));
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    void* p = measured (__libc_memalign (alignment, size));
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return measured (__libc_memalign (alignment, size));
}

// Blocking synchronisation: any of these on the audio thread can wait on
// another thread for an unbounded time.
#define QUARO_INTERPOSE(ret, name, params, args)                               \
    ret name params                                                            \
    {                                                                          \
        using Fn = ret (*) params;                                             \
        static Fn real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, #name));      \
        countLock();                                                           \
        return real args;                                                      \
    }

// Each call counts even when the lock is free and nothing waits. Try-locks are not interposed, so
// they pass uncounted.
QUARO_INTERPOSE (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
QUARO_INTERPOSE (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
QUARO_INTERPOSE (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
QUARO_INTERPOSE (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
QUARO_INTERPOSE (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
QUARO_INTERPOSE (int, sem_wait, (sem_t* s), (s))
#undef QUARO_INTERPOSE
}

void* operator new (std::size_t size)
{
    countAllocation();
    // Goes straight to the C library so that one new counts once. Size 0 becomes 1 because new
    // must not return null, which malloc (0) may.
    if (void* p = measured (__libc_malloc (size == 0 ? 1 : size)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return measured (__libc_malloc (size == 0 ? 1 : size));
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }

void* operator new (std::size_t size, std::align_val_t al)
{
    countAllocation();
    if (void* p = measured (__libc_memalign (static_cast<size_t> (al), size == 0 ? 1 : size)))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t al) { return operator new (size, al); }

// All forms of delete act alike: every new above takes its block from the C library's allocator,
// whose free needs neither size nor alignment.
void operator delete (void* p) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countFree (p); __libc_free (p); }

#endif
