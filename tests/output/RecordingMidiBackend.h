/*
 * Lets tests see which MIDI devices were opened, what each was sent and how many are still open,
 * without real hardware. openDevice and the sinks it hands out write to one Recording, held by
 * shared_ptr so that a sink can still log its closing after the back end is gone. One mutex guards
 * the fields; each send appends under it and then wakes waitForMessages.
 */
#pragma once

#include "output/MidiDeviceBackend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

/** A fake set of system MIDI devices that records what each open device got.

    The router owns the back end; the test keeps the shared Recording and edits
    the device list (plugging and unplugging) through it. Thread-safe: the
    router's sending thread sends while the test waits for the messages.
*/
struct Recording
{
    struct Message
    {
        juce::String device;
        std::vector<juce::uint8> bytes;
    };

    // Not recursive: code that holds it to read or edit a field directly must let go before
    // calling a member here or destroying a sink.
    mutable std::mutex lock;
    std::condition_variable messageArrived;
    std::vector<MidiDeviceBackend::DeviceInfo> devices;
    std::set<juce::String> refusing; // listed, but fail to open
    // Holds refused attempts too, since openDevice adds the identifier before it checks the list.
    std::vector<juce::String> opens;
    int openSinks = 0;
    std::vector<Message> messages;

    void plug (const juce::String& identifier, const juce::String& name)
    {
        const std::lock_guard l (lock);
        devices.push_back ({ name, identifier });
    }

    // Removes each entry with this identifier, so a device plugged twice goes in one call. Sinks
    // already open stay open and keep recording.
    void unplug (const juce::String& identifier)
    {
        const std::lock_guard l (lock);
        std::erase_if (devices, [&] (const auto& d) { return d.identifier == identifier; });
    }

    std::vector<std::vector<juce::uint8>> sentTo (const juce::String& device) const
    {
        const std::lock_guard l (lock);
        std::vector<std::vector<juce::uint8>> result;
        for (const auto& m : messages)
            if (m.device == device)
                result.push_back (m.bytes);
        return result;
    }

    size_t numMessages() const
    {
        const std::lock_guard l (lock);
        return messages.size();
    }

    int numOpenSinks() const
    {
        const std::lock_guard l (lock);
        return openSinks;
    }

    void clearMessages()
    {
        const std::lock_guard l (lock);
        messages.clear();
    }

    /** Waits until at least n messages arrived; false after the time limit. */
    bool waitForMessages (size_t n, std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        std::unique_lock l (lock);
        // The wait releases the lock while it sleeps, so send can append. The count is tested
        // before sleeping, so messages that came earlier satisfy it; it covers all devices since
        // the last clearMessages.
        return messageArrived.wait_for (l, limit, [&] { return messages.size() >= n; });
    }
};

class RecordingMidiBackend : public MidiDeviceBackend
{
public:
    explicit RecordingMidiBackend (std::shared_ptr<Recording> r) : recording (std::move (r)) {}

    std::vector<DeviceInfo> getAvailableDevices() override
    {
        const std::lock_guard l (recording->lock);
        return recording->devices;
    }

    std::unique_ptr<MidiSink> openDevice (const juce::String& identifier) override
    {
        const std::lock_guard l (recording->lock);
        recording->opens.push_back (identifier);

        const bool listed = std::any_of (recording->devices.begin(), recording->devices.end(),
                                         [&] (const auto& d) { return d.identifier == identifier; });
        if (! listed || recording->refusing.count (identifier) > 0)
            return nullptr;

        ++recording->openSinks;
        return std::make_unique<Sink> (recording, identifier);
    }

private:
    class Sink : public MidiSink
    {
    public:
        Sink (std::shared_ptr<Recording> r, juce::String id) : recording (std::move (r)), identifier (std::move (id)) {}

        ~Sink() override
        {
            const std::lock_guard l (recording->lock);
            --recording->openSinks;
        }

        void send (const juce::uint8* data, int numBytes) override
        {
            {
                // The inner scope drops the lock before the notify, so a woken waiter can take it
                // at once.
                const std::lock_guard l (recording->lock);
                recording->messages.push_back ({ identifier, { data, data + numBytes } });
            }
            recording->messageArrived.notify_all();
        }

    private:
        std::shared_ptr<Recording> recording;
        juce::String identifier;
    };

    std::shared_ptr<Recording> recording;
};
