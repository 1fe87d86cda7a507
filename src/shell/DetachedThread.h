#pragma once

#include <functional>
#include <system_error>
#include <thread>

/** Runs a short task on a plain detached thread of its own.

    The framework's self-deleting thread (juce::Thread::launch) can finish a
    task that ends at once and free itself while its launcher is still inside
    startThread, holding the start lock it just freed; a std::thread has no
    such lock. Any thread. False, with the task not run, when no thread can
    be started; the task must catch what it throws.
*/
inline bool launchDetachedThread (std::function<void()> task)
{
    try
    {
        std::thread (std::move (task)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
