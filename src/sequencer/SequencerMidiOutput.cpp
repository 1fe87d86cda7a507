/*
 * Sends what the track voices render as MIDI either to a router slot or to the host's MIDI buffer,
 * which is used when neither the track nor the default names a slot. Data goes from the voice
 * through midiScratch to routeMidiBuffer. Before a track changes slot its held notes are ended:
 * the note-offs go straight to the router, or wait in pendingNoteOffs until flushPendingNoteOffs
 * writes them into the host buffer. Tracks get their new slots under the tracksLock writer, while
 * slots are acquired before that lock is taken and released after it is dropped.
 */
#include "Sequencer.h"

#include "../output/MidiOutputRouter.h"
#include "../voices/DrumVoice.h"
#include "SequencerHost.h"

#include <juce_events/juce_events.h>

namespace
{
// A held note is packed as channel in the high byte and note number in the low byte: 0x0A3C is
// note 60 on channel 10. The channel counts from 1, as makeNoteOff expects.
int heldNoteNumber (std::uint16_t held) noexcept   { return held & 0xff; }
int heldNoteChannel (std::uint16_t held) noexcept  { return (held >> 8) & 0xff; }

/** A note-off is always three bytes with velocity 0. */
std::array<juce::uint8, 3> makeNoteOff (int channel, int note) noexcept
{
    // Channel 10 and note 60 give 0x89, 0x3C, 0. The masks keep the bytes valid MIDI whatever
    // comes in; channel 17 wraps round to channel 1.
    return { (juce::uint8) (0x80 | ((channel - 1) & 0x0f)), (juce::uint8) (note & 0x7f), 0 };
}
} // namespace

//==============================================================================
MidiOutputRouter* Sequencer::getMidiOutputRouter() const noexcept
{
    // Loaded once, so the null test and the call see the same pointer.
    auto* h = host.load();
    return h != nullptr ? h->getMidiRouter() : nullptr;
}

//==============================================================================
void Sequencer::renderTrackMidi (size_t trackIndex, int numSamples, bool audible) noexcept
{
    jassert (trackIndex < tracks.size());
    auto& t = *tracks[trackIndex];
    if (t.voice == nullptr)
        return;

    auto* h = host.load();
    // One scratch buffer serves all tracks. Without the clear, the previous track's events would
    // go out again on this track's slot.
    midiScratch.clear();
    // The sub-block start is the same offset flushPendingNoteOffs uses as a position in the host
    // buffer; without a host it is 0.
    t.voice->renderMidi (&midiScratch, h != nullptr ? h->getSubBlockStart() : 0, numSamples, audible);

    // Offline the voice is still called, but its events stop here, so neither a device nor the
    // host buffer gets them.
    if (! midiScratch.isEmpty() && ! offlineRendering.load())
        routeMidiBuffer (t.midiOutSlot.load(), midiScratch);
}

void Sequencer::routeMidiBuffer (int slot, const juce::MidiBuffer& buffer) noexcept
{
    auto* h = host.load();
    if (h == nullptr)
        return;

    // A negative slot means the track follows the default. Slot -1 with default 2 goes to router
    // slot 2; with default -1 it falls through to the host buffer.
    if (slot < 0)
        slot = h->getDefaultMidiOutputSlot();

    if (slot >= 0)
    {
        // Once a slot is chosen the host buffer is no fallback: without a router the events are
        // dropped.
        if (auto* router = h->getMidiRouter())
            for (const auto metadata : buffer)
                router->scheduleMessage (slot, metadata.data, metadata.numBytes, metadata.samplePosition);
        return;
    }

    auto* hostBuffer = h->getHostMidiBuffer();
    if (hostBuffer == nullptr)
        return;

    const int forced = h->getForcedHostMidiChannel();
    if (forced <= 0)
    {
        // Length -1 takes every event from sample 0 on, and offset 0 leaves the positions
        // unchanged.
        hostBuffer->addEvents (buffer, 0, -1, 0);
        return;
    }

    // The status byte counts channels from 0: forced channel 10 becomes 9, and anything above 16
    // is capped at 15.
    const auto channelBits = (juce::uint8) juce::jmin (forced - 1, 15);
    for (const auto metadata : buffer)
    {
        // Only status bytes 0x80 to 0xef carry a channel in their low nibble. From 0xf0 up that
        // nibble is part of the message type, so rewriting it would turn one system message into
        // another.
        const bool channelMessage = metadata.numBytes >= 1 && metadata.numBytes <= 3
                                    && metadata.data[0] >= 0x80 && metadata.data[0] <= 0xef;
        if (! channelMessage)
        {
            hostBuffer->addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
            continue;
        }

        // With forced channel 10, 0x93 becomes 0x99. Missing data bytes are filled with 0 so that
        // the array can be built; addEvent takes the real length from the status byte, so a
        // program change stays two bytes long.
        const juce::uint8 bytes[3] { (juce::uint8) ((metadata.data[0] & 0xf0) | channelBits),
                                     metadata.numBytes > 1 ? metadata.data[1] : (juce::uint8) 0,
                                     metadata.numBytes > 2 ? metadata.data[2] : (juce::uint8) 0 };
        hostBuffer->addEvent (bytes, 3, metadata.samplePosition);
    }
}

void Sequencer::flushPendingNoteOffs() noexcept
{
    // While offline the queue is kept, not cleared, so its notes are ended by the first call after
    // the offline render.
    if (pendingNoteOffCount == 0 || offlineRendering.load())
        return;

    auto* h = host.load();
    auto* hostBuffer = h != nullptr ? h->getHostMidiBuffer() : nullptr;

    if (hostBuffer != nullptr)
    {
        const int forced = h->getForcedHostMidiChannel();
        const int position = h->getSubBlockStart();

        for (int i = 0; i < pendingNoteOffCount; ++i)
        {
            const auto held = pendingNoteOffs[(size_t) i];
            // A forced channel replaces the stored one, as routeMidiBuffer does for the notes
            // themselves. The limit turns a stored 0 into channel 1.
            const int channel = juce::jlimit (1, 16, forced > 0 ? forced : heldNoteChannel (held));
            const auto bytes = makeNoteOff (channel, heldNoteNumber (held));
            hostBuffer->addEvent (bytes.data(), (int) bytes.size(), position);
        }
    }

    // Without anywhere to write them the notes cannot be ended later either.
    pendingNoteOffCount = 0;
}

//==============================================================================
void Sequencer::releaseHeldNotes (SequencerTrack& track, int slot)
{
    // The caller must hold the write lock, which also guards the additions to pendingNoteOffs
    // below.
    jassert (tracksLock.isWriterThread());

    if (track.voice == nullptr || ! track.voice->producesMidi())
        return;

    std::array<std::uint16_t, maxHeldNotesPerRelease> held {};
    // Limited to the array's size, so the loop below cannot read past it whatever the voice
    // returns.
    const int count = juce::jlimit (0, maxHeldNotesPerRelease, track.voice->takeHeldNotes (held.data(), (int) held.size()));
    if (count == 0)
        return;

    auto* h = host.load();
    auto* router = getMidiOutputRouter();
    // Resolved as in routeMidiBuffer, so the note-offs follow the path the notes took.
    if (slot < 0)
        slot = h != nullptr ? h->getDefaultMidiOutputSlot() : -1;

    for (int i = 0; i < count; ++i)
    {
        const auto note = held[(size_t) i];

        if (router != nullptr && slot >= 0)
        {
            const auto bytes = makeNoteOff (heldNoteChannel (note), heldNoteNumber (note));
            router->sendImmediate (slot, bytes.data(), (int) bytes.size());
        }
        else if (pendingNoteOffCount < maxPendingNoteOffs)
        {
            // There is no host block to write into here, so the note waits in its packed form;
            // flushPendingNoteOffs picks the channel later.
            pendingNoteOffs[(size_t) pendingNoteOffCount++] = note;
        }
    }
}

//==============================================================================
void Sequencer::setTrackMidiOutput (int trackIndex, const juce::String& identifier, const juce::String& name, bool notify)
{
    // Acquire, swap under the lock, release: the old slot keeps its reference until its note-offs
    // are sent and the track no longer points at it.
    auto* router = getMidiOutputRouter();

    // Acquiring may open the device: never under tracksLock.
    int newSlot = -1;
    // An empty identifier leaves newSlot at -1, which means the default output.
    if (router != nullptr && router->isHardwareRoutingAvailable() && identifier.isNotEmpty())
        newSlot = router->acquireSlot (identifier, name);

    int oldSlot = -1;
    {
        const TracksLock::ScopedWrite sl (tracksLock);

        if (! juce::isPositiveAndBelow (trackIndex, getNumTracks()))
        {
            // No track took the fresh reference, so it is given back here.
            if (router != nullptr && newSlot >= 0)
                router->releaseSlot (newSlot);
            return;
        }

        auto& t = *tracks[(size_t) trackIndex];
        oldSlot = t.midiOutSlot.load();

        // Has to come before the store, while the old slot is still the one to address. If the
        // slot is unchanged, sounding notes carry on.
        if (newSlot != oldSlot)
            releaseHeldNotes (t, oldSlot);

        // Stored even when no slot was acquired, so that a later syncMidiOutSlots can bind the
        // track to its device.
        t.midiOutIdentifier = identifier;
        t.midiOutName = name;
        t.midiOutSlot.store (newSlot);
    }

    if (router != nullptr)
    {
        // The same device again holds a second reference: give it back.
        if (newSlot == oldSlot && newSlot >= 0)
            router->releaseSlot (newSlot);
        else if (oldSlot >= 0)
            router->releaseSlot (oldSlot);
    }

    notifyIfAsked (notify);
}

juce::String Sequencer::getTrackMidiOutIdentifier (int trackIndex) const
{
    const TracksLock::ScopedRead sl (tracksLock);
    auto* t = getTrack (trackIndex);
    return t != nullptr ? t->midiOutIdentifier : juce::String();
}

juce::String Sequencer::getTrackMidiOutName (int trackIndex) const
{
    const TracksLock::ScopedRead sl (tracksLock);
    auto* t = getTrack (trackIndex);
    return t != nullptr ? t->midiOutName : juce::String();
}

bool Sequencer::isTrackMidiOutputConnected (int trackIndex) const
{
    // Both values are copied under one read lock so they belong together; the router is asked
    // after the lock is gone.
    juce::String identifier;
    int slot = -1;
    {
        const TracksLock::ScopedRead sl (tracksLock);
        auto* t = getTrack (trackIndex);
        if (t == nullptr)
            return false;
        identifier = t->midiOutIdentifier;
        slot = t->midiOutSlot.load();
    }

    // A track without a device of its own plays on the default output.
    if (identifier.isEmpty())
        return true;

    auto* router = getMidiOutputRouter();
    if (slot < 0 || router == nullptr)
        return false;

    return router->getSlotInfo (slot).isOpen;
}

//==============================================================================
void Sequencer::releaseAllHeldNotes()
{
    const TracksLock::ScopedWrite sl (tracksLock);

    for (auto& t : tracks)
        releaseHeldNotes (*t, t->midiOutSlot.load());
}

void Sequencer::releaseDefaultOutputNotes (const std::function<void()>& f)
{
    const TracksLock::ScopedWrite sl (tracksLock);

    // Tracks with a negative slot follow the default. Their notes must end before f runs, while
    // getDefaultMidiOutputSlot still names the old output.
    for (auto& t : tracks)
        if (t->midiOutSlot.load() < 0)
            releaseHeldNotes (*t, -1);

    // Still under the lock: no block runs between the note-offs and the switch.
    if (f)
        f();
}

void Sequencer::syncMidiOutSlots()
{
    if (host.load() == nullptr)
        return;

    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The queued call may run after this object is gone, so it carries its own copy of
        // aliveFlag and tests that before touching this.
        juce::MessageManager::callAsync ([this, alive = aliveFlag]
        {
            if (alive->load())
                syncMidiOutSlots();
        });
        return;
    }

    syncMidiOutSlotsNow();
}

void Sequencer::syncMidiOutSlotsNow()
{
    auto* router = getMidiOutputRouter();
    const bool routing = router != nullptr && router->isHardwareRoutingAvailable();

    // One track's result from the unlocked pass. The pointer is compared under the lock to confirm
    // that the position still holds the same track.
    struct Binding
    {
        const SequencerTrack* track = nullptr;
        int newSlot = -1;
    };

    // The message thread is the only one that changes the list or the
    // identifiers, so this pass reads them without the lock; acquiring may
    // open a device, which must not happen under it.
    std::array<Binding, maxTracks> bindings {};
    const size_t numBindings = juce::jmin (tracks.size(), bindings.size());

    for (size_t i = 0; i < numBindings; ++i)
    {
        auto& t = *tracks[i];
        const int slot = t.midiOutSlot.load();

        if (router != nullptr && slot >= 0)
        {
            const auto info = router->getSlotInfo (slot);
            // The device came back under a new identifier but the same name.
            if (info.identifier.isNotEmpty() && info.identifier != t.midiOutIdentifier && info.name == t.midiOutName)
                t.midiOutIdentifier = info.identifier;
        }

        bindings[i].track = &t;
        // A fresh reference is taken even when the slot stays the same. Without routing each track
        // gets -1 and so moves to the default output.
        bindings[i].newSlot = routing && t.midiOutIdentifier.isNotEmpty()
                                  ? router->acquireSlot (t.midiOutIdentifier, t.midiOutName)
                                  : -1;
    }

    // Each track adds at most one entry in the pass below, so maxTracks places are enough.
    std::array<int, maxTracks> toRelease {};
    size_t numToRelease = 0;
    {
        const TracksLock::ScopedWrite sl (tracksLock);

        for (size_t i = 0; i < numBindings; ++i)
        {
            const auto& b = bindings[i];
            if (i >= tracks.size() || tracks[i].get() != b.track)
            {
                // The track went meanwhile: its fresh reference is not needed.
                if (b.newSlot >= 0)
                    toRelease[numToRelease++] = b.newSlot;
                continue;
            }

            auto& t = *tracks[i];
            const int oldSlot = t.midiOutSlot.load();

            if (b.newSlot != oldSlot)
            {
                releaseHeldNotes (t, oldSlot);
                t.midiOutSlot.store (b.newSlot);
                if (oldSlot >= 0)
                    toRelease[numToRelease++] = oldSlot;
            }
            else if (oldSlot >= 0)
            {
                // Slot 2 acquired again holds two references for one track; one goes back and the
                // slot stays open.
                toRelease[numToRelease++] = oldSlot;
            }
        }
    }

    if (router != nullptr)
        for (size_t i = 0; i < numToRelease; ++i)
            router->releaseSlot (toRelease[i]);
}
