#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

/** Lets the plug-in's own message thread sleep until something arrives.

    A host that gives the plug-in no run loop (no editor is open) leaves the
    messages to a thread of JUCE's Linux plug-in wrapper, which looks for them
    every millisecond: a thousand wake-ups a second with nothing to do. This
    registers a descriptor with JUCE's event loop that reads as ready while
    that thread is attached; its callback waits in poll() on the loop's other
    descriptors, so the thread sleeps until a message, a timer's tick or an X
    event comes (or a second has passed, for a descriptor registered
    meanwhile).

    One per process, shared by the processors (a SharedResourcePointer), made
    only in the VST3 plug-in, and made and freed on the message thread or
    holding its lock: the descriptor joins the loop with it and leaves with
    it, since each change to the loop's descriptors reaches the wrapper's
    event handler. It attaches on the message thread, and only to the
    wrapper's thread ("JUCE Plugin Message Thread"); elsewhere (a host's run
    loop, a standalone app) it waits. When that thread is told to stop (a
    host's run loop takes the messages over as an editor opens, or the plug-in
    unloads) it empties its descriptor before the host's loop can find it
    ready, and tries again every half second until the wrapper's thread runs
    the messages again.
*/
class PluginMessageThreadWaiter : private juce::Timer,
                                  private juce::Thread::Listener
{
public:
    PluginMessageThreadWaiter();
    ~PluginMessageThreadWaiter() override;

    static constexpr const char* pluginMessageThreadName = "JUCE Plugin Message Thread";
    static constexpr int longestWaitMs = 1000;
    static constexpr int retryIntervalMs = 500;

    /** Message thread: waits on the current thread if it is the wrapper's. True once it does. */
    bool attachToCurrentThread();
    /** Any thread. True while the wrapper's thread sleeps through this. */
    bool isAttached() const;

private:
    struct Wait;

    void timerCallback() override;
    void exitSignalSent() override;
    void detach();

    const std::shared_ptr<Wait> wait;
    mutable std::mutex mutex;
    juce::Thread* thread = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginMessageThreadWaiter)
};
