#pragma once

#include "shell/PluginMessageThreadWaiter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// The framework's own dispatch of what is pending (its Linux event loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** The plug-in wrapper's message thread as JUCE 7 runs it when the host
    gives no run loop: it looks for messages every millisecond. It counts
    its turns. Whoever starts it gives the messages back to a thread of
    theirs (setCurrentThreadAsMessageThread) once it has stopped. */
class WrapperMessageThread : public juce::Thread
{
public:
    WrapperMessageThread() : juce::Thread (PluginMessageThreadWaiter::pluginMessageThreadName) {}

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (! threadShouldExit())
        {
            turns.fetch_add (1);
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
    }

    int turnsWithin (int milliseconds)
    {
        const auto before = turns.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
        return turns.load() - before;
    }

    std::atomic<int> turns { 0 };
    juce::WaitableEvent started;
};
