/*
 * Checks where a track's MIDI goes: to the track's own output slot, else the host's default slot,
 * else the host's MIDI buffer. A test voice makes predictable notes, a fake host supplies the
 * buffer and slots, and a router over a recording back end keeps the bytes sent to each device.
 * MidiRig wires them together and renders block by block, and routed notes reach the recording
 * only after dispatch() or a router shutdown. Several tests plant held notes directly and check
 * that edits, releases and switches end them on the right output, once and in order.
 */
#include "SequencerTestHelpers.h"
#include "output/MidiOutputRouter.h"
#include "output/RecordingMidiBackend.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quaro::test;

namespace
{
using Bytes = std::vector<juce::uint8>;

/** A voice that only sends MIDI: every trigger ends the notes it holds and,
    when audible, starts the next note (60, 61, ...) on its channel at the
    trigger's sample; while not audible it ends its notes at the sub-block's
    start. Held notes can also be planted directly. */
class MidiTestVoice : public DrumVoice
{
public:
    explicit MidiTestVoice (int midiChannel = 1) : channel (midiChannel) {}

    bool producesMidi() const noexcept override { return true; }
    void setTempo (double bpm) noexcept override { lastTempo = bpm; }

    // Stores how many samples of the block were rendered before the trigger. If 16 samples were
    // rendered first, the note later lands at offset 16. Triggers past the sixteenth in one block
    // are ignored, so the array is never overrun.
    void trigger() noexcept override
    {
        if (numTriggers < (int) triggerOffsets.size())
            triggerOffsets[(size_t) numTriggers++] = renderedInBlock;
    }

    // Leaves the audio untouched and only moves the position that trigger() reads, so render calls
    // and triggers must come in time order.
    void render (juce::AudioBuffer<float>& buffer) noexcept override { renderedInBlock += buffer.getNumSamples(); }

    // Turns the offsets collected since the last call into events, then clears both counters so
    // the next block counts from zero again. It dereferences out, so the caller has to pass a
    // buffer whenever the voice is silenced or has triggers waiting.
    void renderMidi (juce::MidiBuffer* out, int sampleOffset, int, bool audible) noexcept override
    {
        // Runs before the trigger loop, so a silenced voice ends its notes at the block's start
        // even without a trigger, and the loop then finds nothing left to end.
        if (! audible)
            endHeldNotes (*out, sampleOffset);

        for (int i = 0; i < numTriggers; ++i)
        {
            const int at = sampleOffset + triggerOffsets[(size_t) i];
            // The note-off goes in before the note-on at the same sample; a MidiBuffer keeps
            // events with equal positions in the order they were added, and the tests expect that
            // order.
            endHeldNotes (*out, at);

            if (audible)
            {
                out->addEvent (juce::MidiMessage::noteOn (channel, nextNote, (juce::uint8) 100), at);
                hold (nextNote++, channel);
            }
        }
        numTriggers = 0;
        renderedInBlock = 0;
    }

    // Copies the packed notes without letting go of them; the result is cut to capacity.
    int getHeldNotes (std::uint16_t* notes, int capacity) const noexcept override
    {
        const int n = juce::jmin (capacity, numHeld);
        std::copy_n (held.begin(), n, notes);
        return n;
    }

    // Hands the notes over: the caller now has to send their note-offs, since the voice forgets
    // all of them, including those that did not fit in capacity.
    int takeHeldNotes (std::uint16_t* notes, int capacity) noexcept override
    {
        const int n = getHeldNotes (notes, capacity);
        numHeld = 0;
        return n;
    }

    // The channel is stored with each note, so a planted note can use another channel than the
    // voice's own. Once 16 notes are held, further ones are ignored.
    void hold (int note, int noteChannel) noexcept
    {
        if (numHeld < (int) held.size())
            held[(size_t) numHeld++] = (std::uint16_t) (note | (noteChannel << 8));
    }

    int getNumHeld() const noexcept { return numHeld; }
    juce::String getName() const override { return "MidiTest"; }
    juce::String getDescription() const override { return "Test MIDI voice"; }

    double lastTempo = 0.0;

private:
    void endHeldNotes (juce::MidiBuffer& out, int at) noexcept
    {
        for (int h = 0; h < numHeld; ++h)
            out.addEvent (juce::MidiMessage::noteOff (heldChannel (h), heldNote (h), (juce::uint8) 0), at);
        numHeld = 0;
    }

    int heldNote (int i) const noexcept { return held[(size_t) i] & 0xff; }
    int heldChannel (int i) const noexcept { return held[(size_t) i] >> 8; }

    int channel;
    int nextNote = 60;
    // Note in the low byte, channel (1 to 16) above it: note 60 on channel 10 is 0x0a3c. Only the
    // first numHeld entries are valid.
    std::array<std::uint16_t, 16> held {};
    int numHeld = 0;
    std::array<int, 16> triggerOffsets {};
    int numTriggers = 0;
    int renderedInBlock = 0;
};

/** A host with a MIDI output buffer, a sub-block start, a forced channel,
    a default slot and a router. */
class MidiHost : public FakeSequencerHost
{
public:
    // Reserves room up front, so that adding events inside the allocation-counting test does not
    // grow the buffer.
    MidiHost() { hostBuffer.ensureSize (8192); }

    juce::MidiBuffer* getHostMidiBuffer() noexcept override { return hasBuffer ? &hostBuffer : nullptr; }
    int getSubBlockStart() const noexcept override { return subBlockStart; }
    int getForcedHostMidiChannel() const noexcept override { return forcedChannel; }
    MidiOutputRouter* getMidiRouter() noexcept override { return router; }
    int getDefaultMidiOutputSlot() const noexcept override { return defaultSlot; }

    juce::MidiBuffer hostBuffer;
    bool hasBuffer = true;
    int subBlockStart = 0;
    // 0 leaves channels as they are; a positive value is the channel that channel messages are
    // rewritten to, with values above 16 treated as 16.
    int forcedChannel = 0;
    MidiOutputRouter* router = nullptr;
    // -1 means there is no default slot.
    int defaultSlot = -1;
};

struct HostEvent
{
    juce::int64 sample; // on the sequencer's clock
    Bytes bytes;
};

Bytes bytesOf (const juce::MidiMessageMetadata& m)
{
    return Bytes (m.data, m.data + m.numBytes);
}

// Builds the expected raw bytes. Channels count from 1 but the status byte counts from 0, so
// channel 10 gives 0x99 here and 0x89 for the note-off. Velocity 100 matches what the test voice
// sends.
Bytes noteOn (int channel, int note)  { return { (juce::uint8) (0x90 + channel - 1), (juce::uint8) note, 100 }; }
Bytes noteOff (int channel, int note) { return { (juce::uint8) (0x80 + channel - 1), (juce::uint8) note, 0 }; }

/** The engine, a MIDI track (index 1) and the fake host with a router over
    the recording back end (not started: the test dispatches by hand). */
struct MidiRig
{
    // Starts from a sequencer with no tracks, so the added MIDI track gets index 1. Steps 0, 1 and
    // 2 are set, which puts triggers at samples 0, 6000 and 12000 once a test calls start().
    explicit MidiRig (int channel = 1)
    {
        recording->plug ("dev-a", "Synth A");
        recording->plug ("dev-b", "Synth B");
        router.setSampleRate (48000.0);
        host.router = &router;

        sequencer = makeSequencer (0, 48000.0, 32);
        auto v = std::make_unique<MidiTestVoice> (channel);
        // Taken before the move, as the sequencer owns the voice afterwards. The pointer must not
        // be used once a test has removed the track or switched its voice.
        voice = v.get();
        track = addTrackWithVoice (*sequencer, std::move (v), "midi1");
        sequencer->host.store (&host);
        sequencer->setTempo (120.0); // 6000 samples a step
        sequencer->setStep (track, 0, true);
        sequencer->setStep (track, 1, true);
        sequencer->setStep (track, 2, true);
    }

    ~MidiRig()
    {
        // Unlinks the host before the members are destroyed. The null check is there for the test
        // that destroys the sequencer itself.
        if (sequencer != nullptr)
            sequencer->host.store (nullptr);
    }

    /** Renders like the processor: each block's host buffer starts empty and
        its events are collected on the sequencer's clock. */
    std::vector<HostEvent> render (int numSamples, int blockSize = 32)
    {
        std::vector<HostEvent> events;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < numSamples; done += blockSize)
        {
            // The last block is cut short so that exactly numSamples are rendered and a following
            // render() continues at the right sample. With 15000 samples in blocks of 32, the last
            // one has 24.
            const int n = juce::jmin (blockSize, numSamples - done);
            host.hostBuffer.clear();
            router.beginBlock (n);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            sequencer->processBlock (view);
            // Takes the sub-block start off again to get a position counted from the start of this
            // call. With blocks of 32 and a start of 96, the step at 6000 falls in the block at
            // 5984 and sits at 112 in the buffer: 5984 + 112 - 96 = 6000.
            for (const auto m : host.hostBuffer)
                events.push_back ({ done + m.samplePosition - host.subBlockStart, bytesOf (m) });
        }
        return events;
    }

    /** As render(), allocating nothing: the number of host events. */
    int renderCounting (int numSamples, int blockSize = 32) noexcept
    {
        int count = 0;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = juce::jmin (blockSize, numSamples - done);
            host.hostBuffer.clear();
            router.beginBlock (n);
            // Renders into the preallocated scratch buffer, so blockSize must not exceed
            // Sequencer::maxBlockSize.
            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, 0, n);
            sequencer->processBlock (view);
            count += host.hostBuffer.getNumEvents();
        }
        return count;
    }

    /** Everything the router queued, sent now. */
    void dispatch() { router.dispatchDueEvents (false, 1.0e12); }

    // Shared with the back end, so tests can still read the sent messages after the router has
    // shut down.
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    // The clock lambda captures this, so a rig has to stay where it was built. It returns nowMs,
    // which stands still unless a test changes it.
    MidiOutputRouter router { std::make_unique<RecordingMidiBackend> (recording), [this] { return nowMs; }, false };
    double nowMs = 1000.0;
    MidiHost host;
    // Declared after the host and the router, and therefore destroyed before them.
    std::unique_ptr<Sequencer> sequencer;
    MidiTestVoice* voice = nullptr;
    int track = -1;
    juce::AudioBuffer<float> scratch { 2, Sequencer::maxBlockSize };
};
} // namespace

//==============================================================================
TEST (SequencerMidiOutput, NotesLandInTheHostBufferAtSubBlockStartPlusOffset)
{
    struct Row { int blockSize, subBlockStart; };
    // The sizes put the step at 6000 in different places: 16 samples into a block of 32, on the
    // first sample of a block of 500, and 1904 samples into a block of 2048. The result must be
    // the same for each.
    const Row rows[] = { { 32, 0 }, { 32, 96 }, { 500, 0 }, { 500, 1548 }, { 2048, 7 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "block " << row.blockSize << ", sub-block start " << row.subBlockStart);
        MidiRig rig;
        rig.host.subBlockStart = row.subBlockStart;
        rig.sequencer->start();

        // 15000 samples end before step 3 would come at 18000, so three triggers are all there can
        // be.
        const auto events = rig.render (15000, row.blockSize);

        // Steps at 0, 6000 and 12000: each ends the previous note and starts the next.
        const std::vector<HostEvent> expected { { 0, noteOn (1, 60) },
                                                { 6000, noteOff (1, 60) }, { 6000, noteOn (1, 61) },
                                                { 12000, noteOff (1, 61) }, { 12000, noteOn (1, 62) } };
        ASSERT_EQ (events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (events[i].sample, expected[i].sample) << "event " << i;
            EXPECT_EQ (events[i].bytes, expected[i].bytes) << "event " << i;
        }
        EXPECT_DOUBLE_EQ (rig.voice->lastTempo, 120.0);
        EXPECT_EQ (rig.host.midiNotes.load(), 0) << "a MIDI voice gets no drum-track mirror note";
    }
}

TEST (SequencerMidiOutput, SilencedTracksEndTheirNotesButStartNone)
{
    enum class Silence { mute, otherSolo };
    for (const auto silence : { Silence::mute, Silence::otherSolo })
    {
        SCOPED_TRACE (silence == Silence::mute ? "muted" : "another track soloed");
        MidiRig rig;
        addTrackWithVoice (*rig.sequencer, std::make_unique<RecordingVoice>(), "drum");
        rig.sequencer->start();
        // The first render stops at sample 3000, between steps, so note 60 is still held when the
        // track is silenced.
        rig.render (3000); // note 60 starts at 0

        if (silence == Silence::mute)
            rig.sequencer->setTrackMuted (rig.track, true);
        else
            rig.sequencer->setTrackSolo (2, true, false);

        // The note ends at once; the step at 6000 starts nothing.
        const auto events = rig.render (9000);
        // The second render covers samples 3000 to 11999 and includes just the step at 6000. Event
        // positions count from the start of the call, so 0 means the first sample after the
        // change.
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].sample, 0);
        EXPECT_EQ (events[0].bytes, noteOff (1, 60));
        EXPECT_EQ (rig.voice->getNumHeld(), 0);
    }
}

TEST (SequencerMidiOutput, ForcedChannelRewritesOnlyChannelMessages)
{
    struct Row { const char* what; Bytes in; int forced; Bytes out; };
    // For channel messages the upper half of the status byte stays and the lower half becomes the
    // forced channel minus one: 0x95 forced to 3 is 0x92. Forcing to 40 is limited to 16, so 0xb0
    // becomes 0xbf. Status bytes from 0xf0 up carry no channel and must pass unchanged.
    const Row rows[] = {
        { "no forcing", { 0x95, 60, 100 }, 0, { 0x95, 60, 100 } },
        { "note-on to 3", { 0x95, 60, 100 }, 3, { 0x92, 60, 100 } },
        { "note-off to 16", { 0x80, 61, 0 }, 16, { 0x8f, 61, 0 } },
        { "beyond 16 stays 16", { 0xb0, 1, 64 }, 40, { 0xbf, 1, 64 } },
        { "program change keeps its two bytes", { 0xc4, 7 }, 2, { 0xc1, 7 } },
        { "clock passes", { 0xf8 }, 3, { 0xf8 } },
        { "sysex passes", { 0xf0, 0x7d, 0x01, 0xf7 }, 3, { 0xf0, 0x7d, 0x01, 0xf7 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        MidiRig rig;
        rig.host.forcedChannel = row.forced;
        juce::MidiBuffer in;
        in.addEvent (row.in.data(), (int) row.in.size(), 17);

        // Slot -1 stands for the host buffer. Calling the routing directly allows messages that
        // the test voice never sends, such as clock and sysex.
        rig.sequencer->routeMidiBuffer (-1, in);

        ASSERT_EQ (rig.host.hostBuffer.getNumEvents(), 1);
        const auto m = *rig.host.hostBuffer.begin();
        // Rewriting the channel must not move the event in time.
        EXPECT_EQ (m.samplePosition, 17);
        EXPECT_EQ (bytesOf (m), row.out);
    }
}

TEST (SequencerMidiOutput, TrackSlotThenDefaultSlotThenHostBuffer)
{
    struct Row { const char* trackDevice; const char* defaultDevice; const char* expected; };
    const Row rows[] = { { "dev-a", "", "dev-a" }, { "", "dev-b", "dev-b" }, { "dev-a", "dev-b", "dev-a" }, { "", "", "host" } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "track '" << row.trackDevice << "', default '" << row.defaultDevice << "'");
        MidiRig rig;
        const juce::String trackDevice (row.trackDevice), defaultDevice (row.defaultDevice);
        if (trackDevice.isNotEmpty())
            rig.sequencer->setTrackMidiOutput (rig.track, trackDevice, "Synth", false);
        if (defaultDevice.isNotEmpty())
            rig.host.defaultSlot = rig.router.acquireSlot (defaultDevice, "Default");

        rig.sequencer->start();
        // 3000 samples hold step 0 alone, so exactly one note-on exists and must turn up in
        // exactly one of the three places.
        const auto hostEvents = rig.render (3000);
        // The router only queues during the render; without this the recording would stay empty.
        rig.dispatch();

        const juce::String expected (row.expected);
        for (const auto* device : { "dev-a", "dev-b" })
            EXPECT_EQ (rig.recording->sentTo (device), expected == device ? std::vector<Bytes> { noteOn (1, 60) } : std::vector<Bytes> {})
                << device;
        EXPECT_EQ (hostEvents.size(), expected == "host" ? 1u : 0u);
    }
}

//==============================================================================
TEST (SequencerMidiOutput, ChangingTheDeviceEndsHeldNotesOnTheOldSlotAtOnce)
{
    MidiRig rig (10);
    rig.sequencer->setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
    // Fills the voice to its limit of 16 notes, so a release that handled only part of them would
    // show.
    for (int i = 0; i < 16; ++i)
        rig.voice->hold (60 + i, 10);

    // The held notes have to be ended through the old slot before the new one takes over,
    // otherwise the note-offs would go to a device that never got the note-ons.
    rig.sequencer->setTrackMidiOutput (rig.track, "dev-b", "Synth B", false);
    rig.dispatch();

    std::vector<Bytes> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back (noteOff (10, 60 + i));
    EXPECT_EQ (rig.recording->sentTo ("dev-a"), expected);
    EXPECT_TRUE (rig.recording->sentTo ("dev-b").empty());
    EXPECT_EQ (rig.voice->getNumHeld(), 0);
    // Slots are numbered in the order devices were acquired: dev-a has 0 and dev-b has 1.
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount, 0) << "the old slot is released";
    EXPECT_EQ (rig.router.getSlotInfo (1).refCount, 1);
    EXPECT_EQ (rig.sequencer->getTrackMidiOutIdentifier (rig.track), "dev-b");
    EXPECT_EQ (rig.sequencer->getTrackMidiOutName (rig.track), "Synth B");
}

TEST (SequencerMidiOutput, SlotReferencesStayBalanced)
{
    MidiRig rig;
    auto& seq = *rig.sequencer;
    auto slotOf = [&] { return seq.getTrack (rig.track)->midiOutSlot.load(); };

    seq.setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
    seq.setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
    EXPECT_EQ (slotOf(), 0);
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount, 1) << "the same device again keeps one reference";
    EXPECT_TRUE (seq.isTrackMidiOutputConnected (rig.track));

    // Planted on channel 2 although the voice plays on channel 1: the note-off must use the
    // channel stored with the note.
    rig.voice->hold (64, 2);
    seq.setTrackMidiOutput (rig.track, "", "", false);
    rig.dispatch();
    EXPECT_EQ (slotOf(), -1);
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount, 0);
    EXPECT_EQ (rig.recording->sentTo ("dev-a"), std::vector<Bytes> { noteOff (2, 64) });
    // A track that names no device counts as connected, since nothing it asked for is absent.
    EXPECT_TRUE (seq.isTrackMidiOutputConnected (rig.track)) << "no device of its own";

    // A bad index acquires nothing for good.
    seq.setTrackMidiOutput (9, "dev-b", "Synth B", false);
    // The sum covers both slots, so it does not matter which one a leaked reference would be in.
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount + rig.router.getSlotInfo (1).refCount, 0);
    EXPECT_FALSE (seq.isTrackMidiOutputConnected (9));
    EXPECT_EQ (seq.getTrackMidiOutIdentifier (9), "");
}

TEST (SequencerMidiOutput, ADeviceWithoutASlotIsKeptButNotConnected)
{
    MidiRig rig;
    // Under this restriction the router gives out no slot, which leaves the track with a device
    // name but slot -1.
    rig.router.setHostRestriction ("Logic Pro");
    int notified = 0;
    rig.sequencer->stateChangeCallback = [&] { ++notified; };

    rig.sequencer->setTrackMidiOutput (rig.track, "dev-a", "Synth A", true);

    EXPECT_EQ (rig.sequencer->getTrack (rig.track)->midiOutSlot.load(), -1);
    EXPECT_EQ (rig.sequencer->getTrackMidiOutIdentifier (rig.track), "dev-a");
    EXPECT_FALSE (rig.sequencer->isTrackMidiOutputConnected (rig.track));
    EXPECT_EQ (notified, 1);
    // The callback refers to a local that is destroyed before the rig, so it is removed before the
    // sequencer goes.
    rig.sequencer->stateChangeCallback = nullptr;
}

//==============================================================================
TEST (SequencerMidiOutput, QueuedNoteOffsFlushInOrderAtTheSubBlockStart)
{
    struct Row { int forced; int numTracks; int notesPerTrack; size_t expectedCount; };
    // The last row holds 5 x 16 = 80 notes, but the queue takes 64. The earliest ones are kept, so
    // notes 0 to 63 of the first four tracks are expected and the fifth track's are dropped.
    const Row rows[] = { { 0, 1, 3, 3 }, { 3, 1, 3, 3 }, { 0, 5, 16, 64 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.numTracks << " tracks x " << row.notesPerTrack << ", forced " << row.forced);
        MidiRig rig (10);
        rig.host.router = nullptr; // no router: every note-off waits for a block
        rig.host.forcedChannel = row.forced;
        rig.host.subBlockStart = 64;

        std::vector<MidiTestVoice*> voices { rig.voice };
        for (int t = 1; t < row.numTracks; ++t)
        {
            auto v = std::make_unique<MidiTestVoice> (10);
            voices.push_back (v.get());
            addTrackWithVoice (*rig.sequencer, std::move (v), "midi" + juce::String (t + 1));
        }
        std::vector<Bytes> expected;
        for (size_t t = 0; t < voices.size(); ++t)
            for (int i = 0; i < row.notesPerTrack; ++i)
            {
                // Gives every note of every track its own number, so a wrong order between tracks
                // shows: the second track starts at 16.
                const int note = (int) t * 16 + i;
                voices[t]->hold (note, 10);
                if (expected.size() < row.expectedCount)
                    expected.push_back (noteOff (row.forced > 0 ? row.forced : 10, note));
            }

        rig.sequencer->releaseAllHeldNotes();
        EXPECT_EQ (rig.sequencer->getNumPendingNoteOffs(), (int) row.expectedCount);

        // The sequencer is not started, so the block can contain nothing but the flushed
        // note-offs. Sample 0 here is position 64 in the host buffer.
        const auto events = rig.render (32);
        ASSERT_EQ (events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (events[i].sample, 0) << i;
            EXPECT_EQ (events[i].bytes, expected[i]) << i;
        }
        EXPECT_EQ (rig.sequencer->getNumPendingNoteOffs(), 0);
        // A second block stays empty, because each note-off is sent only once.
        EXPECT_TRUE (rig.render (32).empty());
    }
}

TEST (SequencerMidiOutput, QueueEmptiesWithoutAHostBufferAndWaitsOutAnOfflineRender)
{
    MidiRig rig;
    rig.host.router = nullptr;
    rig.voice->hold (70, 1);
    rig.sequencer->releaseAllHeldNotes();

    Sequencer::OfflineRenderOptions options;
    // Every track is included, so the empty result comes from the offline mode and not from a
    // track left out.
    options.includeTrack.fill (true);
    rig.sequencer->beginOfflineRender (options);
    rig.sequencer->start();
    // 13000 samples pass the steps at 0, 6000 and 12000, which would all send notes in a live
    // render.
    EXPECT_TRUE (rig.render (13000).empty()) << "offline: nothing routed, nothing flushed";
    EXPECT_EQ (rig.sequencer->getNumPendingNoteOffs(), 1);
    rig.sequencer->stop();
    rig.sequencer->endOfflineRender();

    // With neither a router nor a host buffer the note-off has nowhere to go, yet one block must
    // still empty the queue.
    rig.host.hasBuffer = false;
    rig.render (32);
    EXPECT_EQ (rig.sequencer->getNumPendingNoteOffs(), 0) << "dropped, not kept for later";
}

TEST (SequencerMidiOutput, ShutdownReleasesEveryHeldNoteOnEverySlot)
{
    MidiRig rig (4);
    rig.sequencer->setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
    auto other = std::make_unique<MidiTestVoice> (5);
    auto* second = other.get();
    const int secondTrack = addTrackWithVoice (*rig.sequencer, std::move (other), "midi2");
    // The second track has no device of its own, so its notes belong to the default slot and the
    // release has to deal with both kinds of slot.
    rig.host.defaultSlot = rig.router.acquireSlot ("dev-b", "Synth B");
    for (int i = 0; i < 16; ++i)
    {
        rig.voice->hold (i, 4);
        second->hold (100 + i, 5);
    }
    ASSERT_GT (secondTrack, 0);

    // What the processor does when it goes: release, then shut the router down.
    rig.sequencer->releaseAllHeldNotes();
    // There is no dispatch() in this test: the shutdown itself has to send the note-offs that are
    // still queued.
    rig.router.shutdown();

    std::vector<Bytes> toA, toB;
    for (int i = 0; i < 16; ++i)
    {
        toA.push_back (noteOff (4, i));
        toB.push_back (noteOff (5, 100 + i));
    }
    EXPECT_EQ (rig.recording->sentTo ("dev-a"), toA);
    EXPECT_EQ (rig.recording->sentTo ("dev-b"), toB);
}

TEST (SequencerMidiOutput, DefaultOutputSwitchEndsNotesOnTheOldDefault)
{
    MidiRig rig (1);
    rig.host.defaultSlot = rig.router.acquireSlot ("dev-a", "Synth A");
    rig.voice->hold (48, 1);
    const int newSlot = rig.router.acquireSlot ("dev-b", "Synth B");

    // -2 is not a slot value used here, so a callback that never ran can be told apart from one
    // that saw no default slot (-1).
    int slotSeenBySwitch = -2;
    // The default changes inside the callback, and the note-off must still go to the slot that was
    // the default before it ran.
    rig.sequencer->releaseDefaultOutputNotes ([&]
    {
        slotSeenBySwitch = rig.host.defaultSlot;
        rig.host.defaultSlot = newSlot;
    });
    rig.dispatch();

    EXPECT_EQ (slotSeenBySwitch, 0);
    EXPECT_EQ (rig.recording->sentTo ("dev-a"), std::vector<Bytes> { noteOff (1, 48) });
    EXPECT_TRUE (rig.recording->sentTo ("dev-b").empty());
}

TEST (SequencerMidiOutput, RemovingOrSwitchingATrackEndsItsNotes)
{
    enum class Edit { remove, switchVoice, clear };
    for (const auto edit : { Edit::remove, Edit::switchVoice, Edit::clear })
    {
        SCOPED_TRACE ((int) edit);
        MidiRig rig (2);
        rig.sequencer->setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
        rig.voice->hold (50, 2);

        if (edit == Edit::remove)
            rig.sequencer->removeTrack (rig.track);
        else if (edit == Edit::switchVoice)
            rig.sequencer->switchTrackVoice (rig.track, "ZibKick1Voice");
        else
            rig.sequencer->clearToEmptyState();
        rig.dispatch();

        EXPECT_EQ (rig.recording->sentTo ("dev-a"), std::vector<Bytes> { noteOff (2, 50) });
        // The output belongs to the track, not to its voice: switching the voice keeps the slot's
        // reference, while removing or clearing the track gives it back.
        EXPECT_EQ (rig.router.getSlotInfo (0).refCount, edit == Edit::switchVoice ? 1 : 0);
    }
}

//==============================================================================
TEST (SequencerMidiOutput, SyncRebindsOnTheMessageThread)
{
    auto* mm = juce::MessageManager::getInstance();
    ASSERT_TRUE (mm->isThisTheMessageThread());

    MidiRig rig;
    auto* t = rig.sequencer->getTrack (rig.track);
    // As after a restore: the device is known, no slot is held yet.
    t->midiOutIdentifier = "dev-a";
    t->midiOutName = "Synth A";

    std::thread other ([&] { rig.sequencer->syncMidiOutSlots(); });
    // Joining first makes sure the call has been posted before the slot is checked.
    other.join();
    EXPECT_EQ (t->midiOutSlot.load(), -1) << "off the message thread the work is only posted";

    // Runs the message loop in 1 ms turns until the slot is bound, and gives up after 500 turns so
    // that a lost call fails the test instead of hanging it.
    for (int i = 0; i < 500 && t->midiOutSlot.load() < 0; ++i)
        mm->runDispatchLoopUntil (1);
    EXPECT_EQ (t->midiOutSlot.load(), 0);

    // On the message thread the sync works at once, without posting, and must not take a second
    // reference for a slot already held.
    rig.sequencer->syncMidiOutSlots();
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount, 1) << "a second sync keeps one reference";
    EXPECT_TRUE (rig.sequencer->isTrackMidiOutputConnected (rig.track));
}

TEST (SequencerMidiOutput, APostedSyncDoesNothingOnceTheSequencerIsGone)
{
    auto* mm = juce::MessageManager::getInstance();
    MidiRig rig;
    rig.sequencer->getTrack (rig.track)->midiOutIdentifier = "dev-a";
    std::thread other ([&] { rig.sequencer->syncMidiOutSlots(); });
    other.join();
    rig.sequencer->host.store (nullptr);
    // The posted call is still waiting when the sequencer is destroyed, so it must notice that and
    // not touch the freed object.
    rig.sequencer.reset();

    mm->runDispatchLoopUntil (20); // runs the posted call
    EXPECT_EQ (rig.router.getSlotInfo (0).refCount, 0) << "the dead sequencer bound nothing";
}

//==============================================================================
TEST (SequencerMidiOutput, AudioThreadAllocatesAndWaitsForNothing)
{
    if (! ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // Only the sign of defaultDevice matters: 0 or more makes the test acquire a default slot,
    // whose real number comes from the router.
    struct Row { const char* what; bool trackDevice; int defaultDevice; int forced; };
    const Row rows[] = { { "host buffer", false, -1, 0 }, { "forced channel", false, -1, 5 },
                         { "track slot", true, -1, 0 }, { "default slot", false, 1, 0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        MidiRig rig;
        rig.host.forcedChannel = row.forced;
        if (row.trackDevice)
            rig.sequencer->setTrackMidiOutput (rig.track, "dev-a", "Synth A", false);
        if (row.defaultDevice >= 0)
            rig.host.defaultSlot = rig.router.acquireSlot ("dev-b", "Synth B");
        for (int s = 0; s < 16; ++s)
            rig.sequencer->setStep (rig.track, s, true);
        rig.sequencer->start();
        // Fires step 0 before counting begins, so note 60 is held when the measured part starts.
        rig.render (2048); // warm-up
        rig.dispatch();
        rig.recording->clearMessages();

        rig.voice->hold (90, 1);
        // Without a router the release cannot send anything directly, so the note-offs for 60 and
        // 90 wait in the queue. The router is put back before rendering, so that new notes take
        // their normal route.
        rig.host.router = nullptr;
        rig.sequencer->releaseAllHeldNotes(); // queued, flushed by the next block
        rig.host.router = &rig.router;

        int hostEvents = 0;
        RealtimeCounts counts;
        {
            ScopedRealtimeThread realtime;
            // Covers samples 2048 to 50047, with steps at 6000, 12000 and so on up to 48000: 8
            // steps. The first finds no held note, which leaves 8 note-ons and 7 note-offs, 15
            // events in all.
            hostEvents = rig.renderCounting (48000);
            counts = realtime.counts();
        }
        EXPECT_EQ (counts, RealtimeCounts {});

        // The two queued note-offs (60 and 90) always reach the host buffer;
        // the 8 steps make a note-on each and, but for the first, a note-off.
        rig.dispatch();
        // A forced channel does not change the destination, so the first two rows both count 2 +
        // 15 = 17 events in the host buffer.
        const bool toHost = ! row.trackDevice && row.defaultDevice < 0;
        EXPECT_EQ (hostEvents, toHost ? 2 + 15 : 2);
        EXPECT_EQ (rig.recording->numMessages(), toHost ? 0u : 15u);
    }
}
