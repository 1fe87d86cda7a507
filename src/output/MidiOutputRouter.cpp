/*
 * Delivers timed MIDI messages to a fixed set of device slots from a thread of its own. The audio
 * thread calls beginBlock() and then scheduleMessage(), which stamps each message with a due time
 * and puts it in a lock-free FIFO; sendImmediate() uses a locked queue instead. The sending thread
 * merges both into a heap and sends what is due. slotMutex guards the slots, which a timer closes
 * when idle and reconnects when devices return. shutdown() stops the timer and the thread before
 * it flushes and closes everything.
 */
#include "MidiOutputRouter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();

// The block values cross from the audio thread without a lock.
static_assert (std::atomic<double>::is_always_lock_free);

// A min-heap on the due time; among equal times the earlier arrival first.
template <typename Event>
bool leavesLater (const Event& a, const Event& b) noexcept
{
    if (a.timeMs != b.timeMs)
        return a.timeMs > b.timeMs;
    return a.order > b.order;
}

void sendNoteOff (MidiSink& sink, int channel, int note)
{
    const juce::uint8 bytes[] { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
    sink.send (bytes, 3);
}

void sendAllNotesOff (MidiSink& sink, int channel)
{
    const juce::uint8 bytes[] { (juce::uint8) (0xB0 | channel), 123, 0 };
    sink.send (bytes, 3);
}
} // namespace

//==============================================================================
MidiOutputRouter::MidiOutputRouter (std::unique_ptr<MidiDeviceBackend> b, Clock clockMs, bool start)
    : juce::Thread ("MidiOutputRouter"),
      backend (std::move (b)),
      clock (std::move (clockMs))
{
    jassert (backend != nullptr);

    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Makes room for a full FIFO up front, so the heap seldom has to grow while messages are being
    // sent.
    eventHeap.reserve ((size_t) fifoSize);

    if (! start)
        return;

    // The timer starts with the first bound slot: with none there is nothing to watch.
    watchesDevices = juce::MessageManager::existsAndIsCurrentThread();

    startThread (juce::Thread::Priority::high);
}

MidiOutputRouter::~MidiOutputRouter()
{
    shutdown();
}

//==============================================================================
void MidiOutputRouter::setSampleRate (double newSampleRate) noexcept
{
    // A rate of zero or less is ignored, because beginBlock() and scheduleMessage() divide by the
    // stored one.
    if (newSampleRate > 0.0)
        sampleRate.store (newSampleRate);
}

// Must run before the block's scheduleMessage() calls, which build on both values. 480 samples at
// 48000 Hz give a duration of 10 ms; an empty block gives 0.
void MidiOutputRouter::beginBlock (int numSamples) noexcept
{
    blockStartMs.store (clock(), std::memory_order_relaxed);
    blockDurationMs.store (numSamples < 1 ? 0.0 : numSamples * 1000.0 / sampleRate.load (std::memory_order_relaxed),
                           std::memory_order_relaxed);
}

bool MidiOutputRouter::isValidMessage (int slot, const juce::uint8* data, int length) noexcept
{
    return juce::isPositiveAndBelow (slot, numSlots) && data != nullptr && length >= 1 && length <= 3;
}

// Copies length bytes without checking them, so callers run isValidMessage() first.
MidiOutputRouter::ScheduledMidiEvent MidiOutputRouter::makeEvent (double timeMs, int slot,
                                                                  const juce::uint8* data, int length) noexcept
{
    ScheduledMidiEvent e;
    e.timeMs = timeMs;
    e.slot = (std::uint8_t) slot;
    e.length = (std::uint8_t) length;
    std::copy (data, data + length, e.data.begin());

    const int kind = e.data[0] & 0xf0;
    // A note-on with velocity 0 is a note-off in MIDI and must count as one here, or
    // dispatchDueEvents() could drop it as late and leave the note sounding.
    e.isNoteOff = length == 3 && (kind == 0x80 || (kind == 0x90 && e.data[2] == 0));
    return e;
}

bool MidiOutputRouter::scheduleMessage (int slot, const juce::uint8* data, int length, int sampleOffset) noexcept
{
    if (! isValidMessage (slot, data, length))
        return false;

    // Every message is delayed by one block, so its place within the block survives however early
    // the block is rendered. With a block start of 1000 ms, a 10 ms block and offset 240 at 48000
    // Hz, it is due at 1000 + 10 + 5 = 1015 ms. A negative offset counts as 0.
    const double offsetMs = juce::jmax (0, sampleOffset) * 1000.0 / sampleRate.load (std::memory_order_relaxed);
    double due = offsetMs + blockStartMs.load (std::memory_order_relaxed)
                 + blockDurationMs.load (std::memory_order_relaxed);

    // Clock jitter between blocks must not let a message overtake one queued
    // before it for the same device, or a note-off could leave before its note-on.
    auto& last = lastScheduledMs[(size_t) slot];
    due = juce::jmax (due, last);

    {
        // The write is published when its scope ends: the sending thread must
        // not be woken before, or it finds nothing and sleeps with the message queued.
        const auto scope = eventFifo.write (1);
        // The FIFO is full: the message is refused, and the slot's last due time stays as it was.
        if (scope.blockSize1 < 1)
            return false;

        fifoStorage[(size_t) scope.startIndex1] = makeEvent (due, slot, data, length);
    }
    last = due;
    wakeSendingThread();
    return true;
}

void MidiOutputRouter::wakeSendingThread() noexcept
{
    // Only a sleeping thread is woken, once; the release takes no lock.
    if (sleepingUntilWork.exchange (false))
        work.release();
}

// Sleeps on the semaphore until a producer wakes it. If work is found after the flag went up, the
// exchange decides: getting true back means no waker has come and the thread returns at once;
// false means a waker took the flag and its release has to be consumed.
void MidiOutputRouter::sleepUntilWork()
{
    sleepingUntilWork.store (true);

    // A message queued before the flag was up found no sleeper: look once more.
    bool queued = eventFifo.getNumReady() > 0 || threadShouldExit();
    {
        const std::lock_guard lock (queueMutex);
        queued = queued || ! immediateQueue.empty();
    }

    if (! queued || ! sleepingUntilWork.exchange (false))
        work.acquire(); // the release that took the flag down is consumed here, so none is left over
}

void MidiOutputRouter::sendImmediate (int slot, const juce::uint8* data, int length)
{
    if (! isValidMessage (slot, data, length))
        return;

    // Two block lengths ahead puts the message behind what the current block has scheduled. With a
    // block start of 1000 ms and 10 ms blocks, offsets inside the block fall due before 1020 ms,
    // and a call at 1003 ms is due at 1023 ms.
    const auto event = makeEvent (clock() + 2.0 * blockDurationMs.load (std::memory_order_relaxed), slot, data, length);
    {
        const std::lock_guard lock (queueMutex);
        immediateQueue.push_back (event);
    }

    if (isThreadRunning())
    {
        // The thread may be in either of two sleeps: notify() ends the timed wait() in run(), and
        // wakeSendingThread() ends the semaphore sleep.
        notify();
        wakeSendingThread();
    }
}

//==============================================================================
void MidiOutputRouter::pushToHeap (ScheduledMidiEvent event)
{
    event.order = nextOrder++;
    eventHeap.push_back (event);
    std::push_heap (eventHeap.begin(), eventHeap.end(), leavesLater<ScheduledMidiEvent>);
}

// Collects both queues into the heap, then sends everything due by now, in order. Returns the due
// time of the next event, or infinity when none is left, which run() uses to choose how to sleep.
double MidiOutputRouter::dispatchDueEvents (bool dropLate, double now)
{
    {
        const auto scope = eventFifo.read (eventFifo.getNumReady());
        for (int i = 0; i < scope.blockSize1; ++i)
            pushToHeap (fifoStorage[(size_t) (scope.startIndex1 + i)]);
        // The readable part of the ring may wrap past the end of the storage; the second block is
        // the older-to-newer continuation of the first and has to follow it, since pushToHeap()
        // numbers events by arrival.
        for (int i = 0; i < scope.blockSize2; ++i)
            pushToHeap (fifoStorage[(size_t) (scope.startIndex2 + i)]);
    }

    {
        const std::lock_guard lock (queueMutex);
        for (const auto& event : immediateQueue)
            pushToHeap (event);
        immediateQueue.clear();
    }

    if (eventHeap.empty())
        return infinity;
    if (eventHeap.front().timeMs > now)
        return eventHeap.front().timeMs;

    // Held while sending, so a slot's sink cannot be closed or replaced in the middle of a
    // message.
    const std::lock_guard lock (slotMutex);
    while (! eventHeap.empty() && eventHeap.front().timeMs <= now)
    {
        std::pop_heap (eventHeap.begin(), eventHeap.end(), leavesLater<ScheduledMidiEvent>);
        // Taken off the heap before it is sent: if the sink throws, this event is not tried again
        // and the rest wait for the next pass.
        const auto event = eventHeap.back();
        eventHeap.pop_back();

        // A message that is too late is dropped, but a note-off still goes out, since losing it
        // would leave a note hanging.
        if (dropLate && now - event.timeMs > lateLimitMs && ! event.isNoteOff)
            continue;

        sendToSlot (slots[event.slot], event);
    }

    return eventHeap.empty() ? infinity : eventHeap.front().timeMs;
}

// Needs slotMutex held by the caller. Messages for a slot without a connected device are
// discarded, and the note record is left as it is.
void MidiOutputRouter::sendToSlot (MidiDeviceSlot& slot, const ScheduledMidiEvent& event)
{
    if (slot.sink == nullptr || ! slot.connected)
        return;

    if (event.length == 3)
    {
        const int kind = event.data[0] & 0xf0;
        auto& notes = slot.activeNotes[(size_t) (event.data[0] & 0x0f)];
        const auto note = (size_t) (event.data[1] & 0x7f);

        // Recorded before the send, so a note-on whose send throws is still released later by
        // releaseSlotNotes().
        if (kind == 0x90 && event.data[2] != 0)
            notes.set (note);
        else if (kind == 0x90 || kind == 0x80)
            notes.reset (note);
    }

    slot.sink->send (event.data.data(), event.length);
}

// Call with slotMutex held and a sink present. Each recorded note gets its own note-off, for
// devices that ignore the All Notes Off that follows; channels with no recorded notes are sent
// nothing.
void MidiOutputRouter::releaseSlotNotes (MidiDeviceSlot& slot)
{
    jassert (slot.sink != nullptr);

    for (int channel = 0; channel < 16; ++channel)
    {
        auto& notes = slot.activeNotes[(size_t) channel];
        if (notes.none())
            continue;

        for (int note = 0; note < 128; ++note)
            if (notes.test ((size_t) note))
                sendNoteOff (*slot.sink, channel, note);

        sendAllNotesOff (*slot.sink, channel);
        notes.reset();
    }
}

void MidiOutputRouter::run()
{
    while (! threadShouldExit())
    {
        double next = infinity;
        try
        {
            next = dispatchDueEvents (true, clock());
        }
        catch (...)
        {
            // A failing device must not end delivery to the others.
        }

        // With events pending the sleeping flag is down, so scheduleMessage() does not wake the
        // thread. The 5 ms cap bounds how long a newly queued message goes unseen: an event 2.3 ms
        // away gives a wait of 3 ms, one 40 ms away a wait of 5.
        if (std::isfinite (next))
            wait ((int) std::ceil (juce::jlimit (1.0, 5.0, next - clock())));
        else
            sleepUntilWork();
    }
}

//==============================================================================
int MidiOutputRouter::acquireSlot (const juce::String& identifier, const juce::String& name)
{
    if (identifier.isEmpty())
        return -1;

    int index = -1;
    {
        const std::lock_guard lock (slotMutex);
        for (int i = 0; i < numSlots && index < 0; ++i)
            if (slots[(size_t) i].identifier == identifier)
                index = i;

        for (int i = 0; i < numSlots && index < 0; ++i)
            if (slots[(size_t) i].refCount < 1 && slots[(size_t) i].identifier.isEmpty())
                index = i;

        if (index < 0)
            return -1;

        auto& slot = slots[(size_t) index];
        slot.identifier = identifier;
        slot.name = name;
        ++slot.refCount;
        // Cancels a pending idle close, since closeIdleSlots() skips slots whose release time is
        // 0.
        slot.lastReleaseTimeMs = 0.0;
    }

    watchDevices();

    {
        const std::lock_guard lock (slotMutex);
        if (slots[(size_t) index].sink != nullptr)
            return index;
    }

    // A slow open must not hold up the sending thread.
    auto sink = backend->openDevice (identifier);

    {
        const std::lock_guard lock (slotMutex);
        auto& slot = slots[(size_t) index];
        if (slot.sink == nullptr && sink != nullptr)
        {
            slot.sink = std::move (sink);
            slot.connected = true;
        }
    }

    return index; // a sink that lost the race closes here, outside the lock
}

void MidiOutputRouter::releaseSlot (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    const std::lock_guard lock (slotMutex);
    auto& s = slots[(size_t) slot];
    // The last user leaving starts the idle period and does not close the device, so acquiring it
    // again soon reuses the open sink.
    if (s.refCount > 0 && --s.refCount == 0)
        s.lastReleaseTimeMs = clock();
}

MidiSlotInfo MidiOutputRouter::getSlotInfo (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return {};

    const std::lock_guard lock (slotMutex);
    const auto& s = slots[(size_t) slot];
    return { s.identifier, s.name, s.sink != nullptr && s.connected, s.refCount };
}

std::vector<MidiDeviceBackend::DeviceInfo> MidiOutputRouter::getAvailableDevices()
{
    return backend->getAvailableDevices();
}

// An empty label lifts the restriction. isHardwareRoutingAvailable() reads just the atomic flag
// and leaves the string alone.
void MidiOutputRouter::setHostRestriction (const juce::String& label)
{
    hostRestriction = label;
    routingRestricted.store (label.isNotEmpty());
}

bool MidiOutputRouter::isHardwareRoutingAvailable() const noexcept
{
    return wrapperType.load() != wrapperTypeAudioUnitV3 && ! routingRestricted.load();
}

//==============================================================================
void MidiOutputRouter::watchDevices()
{
    if (! watchesDevices || isTimerRunning() || isShutDown())
        return;

    // Read before the timer starts, so the first tick does not take the devices already present
    // for a change.
    lastSeenDevices = backend->getAvailableDevices();
    startTimer (idleTimerIntervalMs);
}

bool MidiOutputRouter::isAnySlotBound() const
{
    const std::lock_guard lock (slotMutex);
    // A released slot keeps its identifier until closeIdleSlots() clears it, so the timer keeps
    // running long enough to close it.
    return std::any_of (slots.begin(), slots.end(), [] (const auto& s) { return s.refCount > 0 || s.identifier.isNotEmpty(); });
}

void MidiOutputRouter::timerCallback()
{
    try
    {
        closeIdleSlots();
        pollDeviceList();
        if (! isAnySlotBound())
            stopTimer();
    }
    catch (...)
    {
        // The next tick tries again.
    }
}

void MidiOutputRouter::closeIdleSlots()
{
    const double now = clock();
    // Declared outside the lock's scope, so the devices close after slotMutex is free and a slow
    // close does not hold up the sending thread.
    std::array<std::unique_ptr<MidiSink>, numSlots> closing;

    {
        const std::lock_guard lock (slotMutex);
        for (size_t i = 0; i < slots.size(); ++i)
        {
            auto& s = slots[i];
            if (s.refCount != 0 || s.identifier.isEmpty() || s.lastReleaseTimeMs <= 0.0
                || now - s.lastReleaseTimeMs < idleCloseDelayMs)
                continue;

            s.connected = false;
            closing[i] = std::move (s.sink);
            s.identifier.clear();
            s.name.clear();
            s.refCount = 0;
            s.lastReleaseTimeMs = 0.0;
            for (auto& channel : s.activeNotes)
                channel.reset();
        }
    }
}

void MidiOutputRouter::pollDeviceList()
{
    if (isShutDown())
        return;

    auto devices = backend->getAvailableDevices();
    // Compares names, identifiers and order, so a mere reordering also leads to a pass over the
    // slots.
    if (devices == lastSeenDevices)
        return;

    lastSeenDevices = devices;
    handleDeviceListChanged (devices);
}

void MidiOutputRouter::handleDeviceListChanged()
{
    if (isShutDown())
        return;

    const auto devices = backend->getAvailableDevices();
    lastSeenDevices = devices;
    handleDeviceListChanged (devices);
}

// Matches each bound slot against the list: a missing device loses its sink but keeps its slot,
// and one that is back is opened again. Slots are copied out under the lock and devices opened
// without it, so sending to other slots goes on meanwhile.
void MidiOutputRouter::handleDeviceListChanged (const std::vector<MidiDeviceBackend::DeviceInfo>& devices)
{
    if (isShutDown())
        return;

    bool changed = false;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        juce::String identifier, name;
        bool hasSink = false;
        {
            const std::lock_guard lock (slotMutex);
            const auto& s = slots[i];
            if (s.refCount <= 0 && s.identifier.isEmpty())
                continue;
            identifier = s.identifier;
            name = s.name;
            hasSink = s.sink != nullptr;
        }

        auto found = std::find_if (devices.begin(), devices.end(),
                                   [&] (const auto& d) { return d.identifier == identifier; });
        // Falls back to the name, so a device that returns under a new identifier still finds its
        // slot.
        if (found == devices.end())
            found = std::find_if (devices.begin(), devices.end(),
                                  [&] (const auto& d) { return d.name == name; });

        if (found == devices.end())
        {
            if (hasSink)
            {
                std::unique_ptr<MidiSink> vanished;
                {
                    const std::lock_guard lock (slotMutex);
                    slots[i].connected = false;
                    vanished = std::move (slots[i].sink);
                }
                changed = true;
            }
            continue;
        }

        if (hasSink)
        {
            if (found->identifier != identifier)
            {
                const std::lock_guard lock (slotMutex);
                slots[i].identifier = found->identifier;
                changed = true;
            }
            continue;
        }

        auto sink = backend->openDevice (found->identifier);
        if (sink == nullptr)
            continue;

        {
            const std::lock_guard lock (slotMutex);
            auto& s = slots[i];
            // Checked again because the lock was free during the open; if the slot has a sink by
            // now, the new one is simply closed.
            if (s.sink == nullptr)
            {
                s.identifier = found->identifier;
                s.name = found->name;
                s.sink = std::move (sink);
                s.connected = true;
                // The note record outlives the lost sink, so notes that were sounding when the
                // device vanished are released on its return.
                releaseSlotNotes (s);
                changed = true;
            }
        }
    }

    // Called once after the loop, with slotMutex free, so the callback can call getSlotInfo()
    // without deadlock.
    if (changed && onSlotsChanged)
        onSlotsChanged();
}

//==============================================================================
void MidiOutputRouter::shutdown()
{
    // The exchange makes a second call do nothing, so the destructor may follow an explicit
    // shutdown().
    if (shutDownFlag.exchange (true))
        return;

    stopTimer();

    if (isThreadRunning())
    {
        // The exit signal has to come before the wake: the woken thread then leaves its loop.
        // stopThread() alone ends a wait() but not the semaphore sleep.
        signalThreadShouldExit();
        wakeSendingThread();
        stopThread (stopTimeoutMs);
    }

    try
    {
        // With the thread stopped, this one may use the heap. An infinite now makes every queued
        // event due, and false keeps the late ones too.
        dispatchDueEvents (false, infinity);
    }
    catch (...)
    {
        // The devices still get their note-offs and close below.
    }

    std::array<std::unique_ptr<MidiSink>, numSlots> closing;
    {
        const std::lock_guard lock (slotMutex);
        for (size_t i = 0; i < slots.size(); ++i)
        {
            auto& s = slots[i];
            if (s.sink != nullptr)
                releaseSlotNotes (s);
            s.connected = false;
            closing[i] = std::move (s.sink);
            s.identifier.clear();
            s.name.clear();
            s.refCount = 0;
        }
    }
}

//==============================================================================
juce::String describeHostMidiRestriction (bool hostIsLogic, bool hostIsAbletonLive, int wrapperType)
{
    static constexpr int wrapperTypeAudioUnit = 3;

    if (hostIsLogic)
        return "Logic Pro";
    if (hostIsAbletonLive && wrapperType == wrapperTypeAudioUnit)
        return "Ableton Live (AU)";
    return {};
}
