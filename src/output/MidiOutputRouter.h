#pragma once

#include "MidiDeviceBackend.h"
#include "MidiSlotInfo.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

/** Delivers tracks' MIDI to the system's MIDI output devices in wall-clock time.

    Owned by the processor for its whole life. The audio thread stamps each
    message with the time its sample has in the block plus one block of
    latency and pushes it into a lock-free FIFO of 4096 entries (4095 usable);
    the sending thread "MidiOutputRouter" moves those into a time-ordered heap
    and sends them when due. Messages with equal times leave in the order they
    were queued, and the audio thread never stamps a message for a device
    earlier than the one before it for that device, so a note-off never
    overtakes the note-on it follows.

    With nothing queued the sending thread sleeps until the audio thread or
    another thread queues a message, which wakes it through a semaphore (no
    lock on the audio thread's side).

    Up to 16 device slots are shared between tracks by identifier and counted.
    A slot nobody uses is closed 1000 to 1500 ms after its last release by a
    500 ms timer, which also polls the device list: JUCE 7 has no device-list
    notification. The timer runs while any slot is bound. A device that vanishes is closed but stays bound, and gets
    note-offs for its sounding notes when it comes back. Shutdown sends every
    queued message, releases every sounding note and closes the devices.

    Threads: beginBlock and scheduleMessage on the audio thread (lock-free, no
    allocation); sendImmediate on any other thread; slots, the device list and
    shutdown on the message thread. slotMutex guards the slots and every call
    into a sink; queueMutex guards the immediate queue; never both at once.
    Destroy it on the message thread, where its timer runs.
*/
class MidiOutputRouter : public juce::Thread,
                         private juce::Timer
{
public:
    static constexpr int numSlots = 16;
    static constexpr int fifoSize = 4096;
    static constexpr double lateLimitMs = 100.0;
    static constexpr double idleCloseDelayMs = 1000.0;
    static constexpr int idleTimerIntervalMs = 500;
    static constexpr int stopTimeoutMs = 2000;
    static constexpr int wrapperTypeAudioUnitV3 = 4;

    using Clock = std::function<double()>;

    /** Message thread. An empty clock means the system's high-resolution
        millisecond counter. With start set, it starts the sending thread and,
        on the message thread, lets the first bound slot start the idle and
        device-list timer. */
    MidiOutputRouter (std::unique_ptr<MidiDeviceBackend> backend, Clock clockMs, bool start);
    ~MidiOutputRouter() override;

    //==============================================================================
    // audio thread

    /** Audio thread, once per host block before its messages. */
    void beginBlock (int numSamples) noexcept;

    /** Audio thread. Queues one message of 1 to 3 bytes for the slot, due one
        block after the time its sample offset has in the current block. False
        for bad arguments or a full FIFO; the message is then lost. */
    bool scheduleMessage (int slot, const juce::uint8* data, int length, int sampleOffset) noexcept;

    //==============================================================================
    // any thread but the audio thread

    /** Any thread but the audio thread. Queues one message to go out as soon
        as possible (two block durations from now). */
    void sendImmediate (int slot, const juce::uint8* data, int length);

    //==============================================================================
    // message thread

    /** Message thread (prepare). Rates of 0 or below are ignored. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Message thread. Binds one user to the device: the slot already bound to
        the identifier, else the first free one. Opens the device outside the
        lock; a device that does not open still gets its slot, not connected.
        -1 for an empty identifier or when all 16 slots are bound. */
    int acquireSlot (const juce::String& identifier, const juce::String& name);

    /** Message thread. Drops one binding; at none left the idle delay starts. */
    void releaseSlot (int slot);

    /** Message thread. The back end's list, unchanged. */
    std::vector<MidiDeviceBackend::DeviceInfo> getAvailableDevices();

    /** Message thread, while the owner is built. An empty label allows routing. */
    void setHostRestriction (const juce::String& label);
    /** Message thread, right after construction: the plug-in wrapper type. */
    void setWrapperType (int type) noexcept { wrapperType.store (type); }

    /** Message thread. Closes slots released at least 1000 ms ago. */
    void closeIdleSlots();

    /** Message thread. Runs the device-list handler when the list differs
        from the one seen last. */
    void pollDeviceList();

    /** Message thread. Re-matches every bound slot against the system's
        devices: closes vanished ones, adopts new identifiers, reopens returned
        ones (with note-offs for their sounding notes), then calls
        onSlotsChanged when anything changed. */
    void handleDeviceListChanged();

    /** Message thread. Only the first call acts: stops the timer and thread,
        sends everything queued (none dropped for lateness), releases every
        sounding note and closes every device. */
    void shutdown();

    //==============================================================================
    // any thread

    /** Any thread. A copy under the slot lock; empty for a bad index. */
    MidiSlotInfo getSlotInfo (int slot) const;
    /** Any thread. The label set by the owner while it was built. */
    juce::String getHostRestriction() const { return hostRestriction; }
    /** Any thread. False under AUv3 or in a host that withholds routing. */
    bool isHardwareRoutingAvailable() const noexcept;
    bool isShutDown() const noexcept { return shutDownFlag.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

    //==============================================================================
    /** Sending thread (or a test that built the router with start = false).
        Moves queued messages into the heap, sends those due at now (dropping
        non-note-offs more than 100 ms late when dropLate is set), and returns
        the earliest remaining due time, or +infinity. */
    double dispatchDueEvents (bool dropLate, double now);

    /** Set by the owner; called on the message thread after the device-list
        handler changed a slot. */
    std::function<void()> onSlotsChanged;

private:
    struct ScheduledMidiEvent
    {
        double timeMs = 0.0;
        std::uint8_t slot = 0;
        std::uint8_t length = 0;
        std::array<std::uint8_t, 3> data {};
        bool isNoteOff = false;
        std::uint64_t order = 0; // arrival in the heap: equal times keep it
    };

    struct MidiDeviceSlot
    {
        juce::String identifier;
        juce::String name;
        std::unique_ptr<MidiSink> sink;
        int refCount = 0;
        bool connected = false;
        double lastReleaseTimeMs = 0.0;
        std::array<std::bitset<128>, 16> activeNotes {};
    };

    void run() override;
    void timerCallback() override;
    /** Any thread, lock-free: wakes the sending thread if it sleeps for want of work. */
    void wakeSendingThread() noexcept;
    /** Sending thread: sleeps until a message is queued or the thread must exit. */
    void sleepUntilWork();
    /** Message thread: starts the timer if it may run and does not. */
    void watchDevices();
    bool isAnySlotBound() const;

    static bool isValidMessage (int slot, const juce::uint8* data, int length) noexcept;
    static ScheduledMidiEvent makeEvent (double timeMs, int slot, const juce::uint8* data, int length) noexcept;
    void pushToHeap (ScheduledMidiEvent event);
    void handleDeviceListChanged (const std::vector<MidiDeviceBackend::DeviceInfo>& devices);
    void sendToSlot (MidiDeviceSlot& slot, const ScheduledMidiEvent& event);
    static void releaseSlotNotes (MidiDeviceSlot& slot);

    //==============================================================================
    std::unique_ptr<MidiDeviceBackend> backend;
    Clock clock;

    juce::AbstractFifo eventFifo { fifoSize };
    std::array<ScheduledMidiEvent, fifoSize> fifoStorage {};
    std::vector<ScheduledMidiEvent> eventHeap;
    std::uint64_t nextOrder = 0;

    std::mutex queueMutex;
    std::vector<ScheduledMidiEvent> immediateQueue;

    mutable std::mutex slotMutex;
    std::array<MidiDeviceSlot, numSlots> slots;

    std::vector<MidiDeviceBackend::DeviceInfo> lastSeenDevices;

    std::atomic<int> wrapperType { 0 };
    std::atomic<bool> routingRestricted { false };
    juce::String hostRestriction;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> blockStartMs { 0.0 };
    std::atomic<double> blockDurationMs { 0.0 };
    std::array<double, numSlots> lastScheduledMs {}; // audio thread only
    std::atomic<bool> shutDownFlag { false };

    std::counting_semaphore<> work { 0 };
    std::atomic<bool> sleepingUntilWork { false };
    bool watchesDevices = false; // built with start set, on the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiOutputRouter)
};

/** The label of a host in which hardware MIDI routing is withheld: "Logic Pro",
    "Ableton Live (AU)" for Live hosting the Audio Unit (wrapper type 3), else
    empty. */
juce::String describeHostMidiRestriction (bool hostIsLogic, bool hostIsAbletonLive, int wrapperType);
