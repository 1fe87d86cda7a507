#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

/** One list of the state manager's listeners, each under a key drawn from a
    counter that all lists share.

    Message thread. A notification calls a copy of the list, so a listener may
    add or remove listeners; the change counts from the next notification. A
    listener that throws is logged and skipped: the others still hear, and
    nothing reaches the host's event loop.
*/
template <typename Argument>
class StateListenerList
{
public:
    using Listener = std::function<void (const Argument&)>;

    explicit StateListenerList (std::atomic<std::uint64_t>& keyCounter) : counter (keyCounter) {}

    std::uint64_t add (Listener listener)
    {
        const auto key = counter.fetch_add (1);
        entries.push_back ({ key, std::move (listener) });
        return key;
    }

    void remove (std::uint64_t key)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->key == key)
            {
                entries.erase (it);
                return;
            }
    }

    void call (const Argument& argument) const
    {
        const auto copy = entries;
        for (const auto& entry : copy)
        {
            try
            {
                entry.listener (argument);
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog (juce::String ("State listener failed: ") + e.what());
            }
            catch (...)
            {
                juce::Logger::writeToLog ("State listener failed");
            }
        }
    }

    size_t size() const noexcept { return entries.size(); }

private:
    struct Entry
    {
        std::uint64_t key;
        Listener listener;
    };

    std::atomic<std::uint64_t>& counter;
    std::vector<Entry> entries;
};
