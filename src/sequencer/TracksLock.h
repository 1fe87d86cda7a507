#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>

/** The lock that guards the structure of the sequencer's track list: any
    number of readers, one writer; the writer may also read, and both sides
    are re-entrant on the thread that holds them.

    Owned by the Sequencer. The audio thread only ever calls tryEnterRead()
    and exitRead(): they neither block, allocate nor touch a mutex, so a block
    that loses the race to a structural edit renders silence instead of
    waiting. The write side runs on the message thread; it stops new readers
    at once and then waits (yielding) for the readers inside to leave, which
    lasts at most one sub-block.

    A thread that already reads may read again even while a writer waits:
    the writer cannot go on before that thread leaves anyway, and a second
    read that waited for it would wait for ever. Each thread remembers the
    few locks it reads in a small table of its own (no allocation).

    juce::ReadWriteLock is not used because its exitRead() signals a
    WaitableEvent (a mutex) and may shrink its reader array (a free), both on
    the reading thread.
*/
class TracksLock
{
public:
    TracksLock() = default;

    //==============================================================================
    /** Any thread, lock-free. False while a writer holds or waits for the lock. */
    bool tryEnterRead() const noexcept
    {
        if (isWriterThread())
        {
            ++nestedReads;
            return true;
        }

        if (auto* held = findHeldRead())
        {
            ++held->depth;
            return true;
        }

        readers.fetch_add (1, std::memory_order_seq_cst);
        if (writerActive.load (std::memory_order_seq_cst))
        {
            readers.fetch_sub (1, std::memory_order_seq_cst);
            return false;
        }
        rememberRead();
        return true;
    }

    /** Message thread (or any thread that may wait). */
    void enterRead() const noexcept
    {
        while (! tryEnterRead())
            std::this_thread::yield();
    }

    void exitRead() const noexcept
    {
        if (isWriterThread() && nestedReads > 0)
        {
            --nestedReads;
            return;
        }

        if (auto* held = findHeldRead())
        {
            if (--held->depth > 0)
                return;
            held->lock = nullptr;
        }
        readers.fetch_sub (1, std::memory_order_release);
    }

    //==============================================================================
    /** Message thread. Blocks other writers, stops new readers and waits for
        the current ones to leave. */
    void enterWrite() const noexcept
    {
        if (isWriterThread())
        {
            ++writeDepth;
            return;
        }

        writers.lock();
        writerActive.store (true, std::memory_order_seq_cst);
        while (readers.load (std::memory_order_seq_cst) != 0)
            std::this_thread::yield();

        writerThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_release);
        writeDepth = 1;
    }

    void exitWrite() const noexcept
    {
        jassert (isWriterThread());
        if (--writeDepth > 0)
            return;

        writerThread.store (nullptr, std::memory_order_release);
        writerActive.store (false, std::memory_order_seq_cst);
        writers.unlock();
    }

    /** Any thread. */
    bool isWriterThread() const noexcept
    {
        return writerThread.load (std::memory_order_acquire) == juce::Thread::getCurrentThreadId();
    }

    /** Any thread: the calling thread holds the read side (not as the writer). */
    bool isReadByThisThread() const noexcept { return findHeldRead() != nullptr; }

    //==============================================================================
    /** Marks the calling thread as one that renders tracks (host audio
        thread, bounce thread); the mark stays for the thread's life. */
    static void markRenderThread() noexcept      { renderThread = true; }
    static bool isRenderThread() noexcept        { return renderThread; }

    //==============================================================================
    struct ScopedRead
    {
        explicit ScopedRead (const TracksLock& l) noexcept : lock (l) { lock.enterRead(); }
        ~ScopedRead() noexcept { lock.exitRead(); }
        const TracksLock& lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedRead)
    };

    struct ScopedTryRead
    {
        explicit ScopedTryRead (const TracksLock& l) noexcept : lock (l), locked (lock.tryEnterRead()) {}
        ~ScopedTryRead() noexcept
        {
            if (locked)
                lock.exitRead();
        }
        bool isLocked() const noexcept { return locked; }
        const TracksLock& lock;
        const bool locked;
        JUCE_DECLARE_NON_COPYABLE (ScopedTryRead)
    };

    struct ScopedWrite
    {
        explicit ScopedWrite (const TracksLock& l) noexcept : lock (l) { lock.enterWrite(); }
        ~ScopedWrite() noexcept { lock.exitWrite(); }
        const TracksLock& lock;
        JUCE_DECLARE_NON_COPYABLE (ScopedWrite)
    };

private:
    /** One lock the calling thread reads, and how many times over; zero
        while unused (thread storage starts zeroed). */
    struct HeldRead
    {
        const TracksLock* lock;
        int depth;
    };

    /** More locks than a thread reads at once (one per sequencer it saves or renders). */
    static constexpr size_t maxHeldReads = 8;
    static inline thread_local std::array<HeldRead, maxHeldReads> heldReads {};
    static inline thread_local bool renderThread = false;

    HeldRead* findHeldRead() const noexcept
    {
        for (auto& held : heldReads)
            if (held.lock == this)
                return &held;
        return nullptr;
    }

    // A thread reading more locks than the table holds reads the extra ones
    // as before: not re-entrant while a writer waits.
    void rememberRead() const noexcept
    {
        for (auto& held : heldReads)
        {
            if (held.lock == nullptr)
            {
                held = { this, 1 };
                return;
            }
        }
    }

    mutable std::atomic<int> readers { 0 };
    mutable std::atomic<bool> writerActive { false };
    mutable std::atomic<juce::Thread::ThreadID> writerThread { nullptr };
    mutable std::mutex writers;
    // Touched only by the thread that holds the write side.
    mutable int writeDepth = 0;
    mutable int nestedReads = 0;

    JUCE_DECLARE_NON_COPYABLE (TracksLock)
};
