#include "sequencer/TracksLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
/** Ends the process when the guarded work takes too long: a lock that waits
    for ever would otherwise hang the test run. */
class Watchdog
{
public:
    explicit Watchdog (const char* what) : thread ([this, what]
    {
        if (! done.wait (60000))
        {
            std::fprintf (stderr, "%s\n", what);
            std::_Exit (1);
        }
    })
    {
    }

    ~Watchdog()
    {
        done.signal();
        thread.join();
    }

private:
    juce::WaitableEvent done;
    std::thread thread;
};
} // namespace

/*  reader:  read ........ read again ... leave, leave
    writer:        write (waits for the reader) ........ gets it

    The second read of a thread that already reads does not wait for the
    writer, which is waiting for that very thread. */
TEST (TracksLock, AReaderReadsAgainWhileAWriterWaits)
{
    TracksLock lock;
    const Watchdog watchdog ("a nested read waited for a writer that waited for it");

    std::atomic<bool> reading { false }, writerDone { false };
    bool nestedWhileWriterWaited = false;

    std::thread reader ([&]
    {
        lock.enterRead();
        reading.store (true);

        // Until the writer has stopped new readers: another thread's try fails.
        for (;;)
        {
            bool otherGotIn = true;
            std::thread other ([&] { if ((otherGotIn = lock.tryEnterRead())) lock.exitRead(); });
            other.join();
            if (! otherGotIn)
                break;
            std::this_thread::yield();
        }

        {
            const TracksLock::ScopedRead again (lock);
            const TracksLock::ScopedTryRead third (lock);
            nestedWhileWriterWaited = third.isLocked() && ! writerDone.load();
        }
        lock.exitRead();
    });

    while (! reading.load())
        std::this_thread::yield();

    std::thread writer ([&]
    {
        const TracksLock::ScopedWrite write (lock);
        writerDone.store (true);
    });

    reader.join();
    writer.join();

    EXPECT_TRUE (nestedWhileWriterWaited);
    EXPECT_TRUE (writerDone.load());

    // Everything was given back: a new reader and a new writer both get in.
    EXPECT_TRUE (lock.tryEnterRead());
    lock.exitRead();
    {
        const TracksLock::ScopedWrite write (lock);
        EXPECT_TRUE (lock.isWriterThread());
    }
}
