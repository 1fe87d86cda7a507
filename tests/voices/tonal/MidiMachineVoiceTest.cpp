#include "voices/tonal/MidiMachineVoice.h"
#include "voices/VoiceFactory.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

using namespace quaro::test;

namespace
{
/** One MIDI message as the voice put it out: its position and its bytes. */
struct Sent
{
    int position = 0;
    std::vector<int> bytes;

    bool operator== (const Sent&) const = default;
};

std::ostream& operator<< (std::ostream& os, const Sent& s)
{
    os << "@" << s.position << " [";
    for (auto b : s.bytes)
        os << " " << std::hex << b << std::dec;
    return os << " ]";
}

Sent on (int position, int note, int velocity = 100, int channel = 1)   { return { position, { 0x90 | (channel - 1), note, velocity } }; }
Sent off (int position, int note, int channel = 1)                      { return { position, { 0x80 | (channel - 1), note, 0 } }; }
Sent cc (int position, int controller, int value, int channel = 1)      { return { position, { 0xb0 | (channel - 1), controller, value } }; }

/** Drives the voice the way the sequencer does within one block: the tempo,
    then spans of audio with triggers between them, then renderMidi once. */
struct MidiMachineRig
{
    explicit MidiMachineRig (double rate = 44100.0, double bpm = 120.0)
    {
        voice.prepare (rate);
        tempo = bpm;
        output.ensureSize (4096);
    }

    /** Renders one block with triggers at the offsets and returns its messages. */
    std::vector<Sent> block (int numSamples, std::initializer_list<int> triggers = {}, bool mayEmit = true, int startSample = 0)
    {
        voice.setTempo (tempo);
        juce::AudioBuffer<float> audio (2, numSamples);
        int rendered = 0;

        for (const int at : triggers)
        {
            renderSpan (audio, rendered, at - rendered);
            rendered = at;
            voice.trigger();
        }
        renderSpan (audio, rendered, numSamples - rendered);

        output.clear();
        voice.renderMidi (&output, startSample, numSamples, mayEmit);

        std::vector<Sent> sent;
        for (const auto m : output)
            sent.push_back ({ m.samplePosition, std::vector<int> (m.data, m.data + m.numBytes) });
        return sent;
    }

    void renderSpan (juce::AudioBuffer<float>& audio, int start, int length)
    {
        if (length <= 0)
            return;
        juce::AudioBuffer<float> span (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        voice.render (span);
    }

    /** Sets the step value of a parameter, which leaves its knob where it is. */
    void setStepValue (const juce::String& id, float value)
    {
        const int position = voice.findParameterPosition (id);
        ASSERT_GE (position, 0);
        voice.getParameterCache()[(size_t) position].parameter->setOverride (value);
    }

    std::vector<std::uint16_t> held (int capacity = 16, bool take = false)
    {
        std::vector<std::uint16_t> notes ((size_t) capacity + 1, 0xffff);
        const int n = take ? voice.takeHeldNotes (notes.data(), capacity) : voice.getHeldNotes (notes.data(), capacity);
        EXPECT_EQ (notes[(size_t) capacity], 0xffff) << "wrote past the capacity";
        notes.resize ((size_t) n);
        return notes;
    }

    MidiMachineVoice voice;
    juce::MidiBuffer output;
    double tempo;
};

using Messages = std::vector<Sent>;
} // namespace

TEST (MidiMachineVoice, NoteLengthsFollowTheDivisionTempoAndRate)
{
    struct Row { int index; double bpm, rate; int samples; };
    const Row rows[] {
        { 6, 120, 44100, 1378 },    // "1/16": 0.0625 of a beat
        { 10, 120, 48000, 4500 },   // "1/8."
        { 23, 120, 48000, 32000 },  // "2T"
        { 0, 120, 48000, 375 },     // "1/64"
        { 21, 60, 96000, 192000 },  // "2"
        { -3, 120, 48000, 375 },    // held to the first
        { 99, 120, 48000, 32000 },  // held to the last
        { 6, 0, 48000, 1 },
        { 6, -10, 48000, 1 },
        { 6, 120, 0, 1 },
        { 0, 300, 8000, 25 },
    };

    for (const auto& r : rows)
        EXPECT_EQ (MidiMachineVoice::noteLengthSamples (r.index, r.bpm, r.rate), r.samples)
            << r.index << " at " << r.bpm << " BPM, " << r.rate << " Hz";
}

TEST (MidiMachineVoice, ATriggerSendsItsNoteAndEndsItAfterTheLength)
{
    MidiMachineRig rig;
    EXPECT_TRUE (rig.voice.producesMidi());
    EXPECT_EQ (rig.voice.getName(), "MIDI Machine");

    EXPECT_EQ (rig.block (512, { 10 }), (Messages { on (10, 60) }));
    EXPECT_EQ (rig.held(), (std::vector<std::uint16_t> { 60 | (1 << 8) }));
    EXPECT_TRUE (rig.block (512).empty());
    // 10 + 1378 samples from the first block's start, in the third block.
    EXPECT_EQ (rig.block (512), (Messages { off (10 + 1378 - 1024, 60) }));
    EXPECT_TRUE (rig.held().empty());

    // Positions are relative to the block's place in the host buffer.
    EXPECT_EQ (rig.block (32, { 0 }, true, 480), (Messages { on (480, 60) }));

    // A note as long as the rest of its block ends at the next block's start.
    MidiMachineRig exact (48000.0);
    exact.voice.setParameter ("voice_midi_machine_length", 0); // 375 samples
    EXPECT_EQ (exact.block (400, { 25 }), (Messages { on (25, 60) }));
    EXPECT_EQ (exact.block (400, {}, true, 400), (Messages { off (400, 60) }));
}

TEST (MidiMachineVoice, TheAudioIsSilence)
{
    MidiMachineRig rig;
    juce::AudioBuffer<float> audio (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.5f, 64);
    rig.voice.trigger();
    rig.voice.render (audio);
    EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
    EXPECT_TRUE (audio.hasBeenCleared());
}

TEST (MidiMachineVoice, ChordsTransposeClampAndSkipDoubledNotes)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        Messages expected;
    };
    const Row rows[] {
        { "note 2 doubles note 1", { { "voice_midi_machine_note2", 60 }, { "voice_midi_machine_note2_on", 1 } }, { on (0, 60) } },
        { "transposed up and clamped",
          { { "voice_midi_machine_note", 120 }, { "voice_midi_machine_transpose", 24 },
            { "voice_midi_machine_note2_on", 1 }, { "voice_midi_machine_note3_on", 1 } },
          { on (0, 127), on (0, 88), on (0, 91) } },
        { "all four, down and clamped at 0",
          { { "voice_midi_machine_note", 10 }, { "voice_midi_machine_transpose", -24 }, { "voice_midi_machine_note2_on", 1 },
            { "voice_midi_machine_note3_on", 1 }, { "voice_midi_machine_note4_on", 1 } },
          { on (0, 0), on (0, 40), on (0, 43), on (0, 48) } },
        { "a disabled position does not hide a later one",
          { { "voice_midi_machine_note2", 72 }, { "voice_midi_machine_note4_on", 1 } }, { on (0, 60), on (0, 72) } },
        { "velocity and channel", { { "voice_midi_machine_velocity", 7 }, { "voice_midi_machine_channel", 15 } }, { on (0, 60, 7, 16) } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        MidiMachineRig rig;
        for (const auto& [id, value] : row.settings)
            rig.voice.setParameter (id, value);
        rig.voice.prepare (44100.0);

        EXPECT_EQ (rig.block (64, { 0 }), row.expected);
        EXPECT_EQ (rig.held().size(), row.expected.size());
    }
}

TEST (MidiMachineVoice, ANewTriggerCutsTheNotesBeforeIt)
{
    MidiMachineRig rig;
    rig.voice.setParameter ("voice_midi_machine_note2_on", 1);

    // Two triggers in one block: the first chord ends where the second starts.
    EXPECT_EQ (rig.block (256, { 5, 100 }),
               (Messages { on (5, 60), on (5, 64), off (100, 60), off (100, 64), on (100, 60), on (100, 64) }));

    // A trigger in a later block ends the chord that still sounds.
    rig.voice.setParameter ("voice_midi_machine_note", 50);
    EXPECT_EQ (rig.block (256, { 30 }), (Messages { off (30, 60), off (30, 64), on (30, 50), on (30, 64) }));
    EXPECT_EQ (rig.held().size(), 2u);
}

TEST (MidiMachineVoice, AMutedTrackEndsItsNotesButStartsNone)
{
    MidiMachineRig rig;

    // Muted from the start: nothing sent, nothing held.
    EXPECT_TRUE (rig.block (256, { 10 }, false).empty());
    EXPECT_TRUE (rig.held (16, true).empty());

    // Muted while a note sounds: that note ends at the new trigger.
    EXPECT_EQ (rig.block (256, { 0 }), (Messages { on (0, 60) }));
    EXPECT_EQ (rig.block (256, { 40 }, false), (Messages { off (40, 60) }));
    EXPECT_TRUE (rig.held().empty());
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (rig.block (256).empty()) << "the dropped note never gets a note-off";

    // A null buffer adds nothing but keeps the books.
    rig.voice.trigger();
    rig.voice.renderMidi (nullptr, 0, 256, true);
    EXPECT_TRUE (rig.held().empty());
}

TEST (MidiMachineVoice, ResetAndChannelChangesEndWhatSounds)
{
    MidiMachineRig rig;
    rig.voice.setParameter ("voice_midi_machine_note3_on", 1);
    ASSERT_EQ (rig.block (128, { 0 }).size(), 2u);

    // A reset from any thread ends the chord at the last sample of the next block.
    rig.voice.reset();
    EXPECT_EQ (rig.block (128, {}, true, 64), (Messages { off (64 + 127, 60), off (64 + 127, 67) }));
    EXPECT_TRUE (rig.held().empty());

    ASSERT_EQ (rig.block (128, { 0 }).size(), 2u);
    rig.voice.setParameter ("voice_midi_machine_channel", 4);
    EXPECT_EQ (rig.block (128, {}, true, 32), (Messages { off (32, 60), off (32, 67) })) << "on the old channel";
    EXPECT_EQ (rig.block (128, { 3 }), (Messages { on (3, 60, 100, 5), on (3, 67, 100, 5) }));

    // A start of play resets, then plays its first step in the same block:
    // the chord before it ends and the step's sounds on.
    rig.voice.reset();
    EXPECT_EQ (rig.block (128, { 5 }), (Messages { off (5, 60, 5), off (5, 67, 5), on (5, 60, 100, 5), on (5, 67, 100, 5) }));
    EXPECT_EQ (rig.held().size(), 2u) << "the new chord is held";
}

TEST (MidiMachineVoice, ControllersGoOutOnlyWhenTheyChange)
{
    MidiMachineRig rig;

    // The mod wheel, from its knob and back to 0.
    rig.voice.setParameter ("voice_midi_machine_mod_wheel", 5);
    EXPECT_EQ (rig.block (64, {}, true, 16), (Messages { cc (16, 1, 5) }));
    EXPECT_TRUE (rig.block (64).empty());
    rig.voice.setParameter ("voice_midi_machine_mod_wheel", 0);
    EXPECT_EQ (rig.block (64), (Messages { cc (0, 1, 0) }));

    // CC# OFF sends nothing however the value moves.
    rig.voice.setParameter ("voice_midi_machine_cc1_value", 20);
    EXPECT_TRUE (rig.block (64).empty());

    // Set before prepare: counted as sent; a value change sends it.
    MidiMachineVoice& v = rig.voice;
    v.setParameter ("voice_midi_machine_cc2_number", 7);
    v.setParameter ("voice_midi_machine_cc2_value", 100);
    v.prepare (44100.0);
    EXPECT_TRUE (rig.block (64).empty());
    v.setParameter ("voice_midi_machine_cc2_value", 90);
    EXPECT_EQ (rig.block (64), (Messages { cc (0, 7, 90) }));

    // The number moved by its knob only picks the controller...
    v.setParameter ("voice_midi_machine_cc2_number", 10);
    EXPECT_TRUE (rig.block (64).empty());
    // ...while a step value moving it sends the value to the new controller.
    rig.setStepValue ("voice_midi_machine_cc2_number", 11);
    EXPECT_EQ (rig.block (64), (Messages { cc (0, 11, 90) }));

    // A muted block holds changes back until the track may sound again.
    v.setParameter ("voice_midi_machine_cc2_value", 3);
    EXPECT_TRUE (rig.block (64, {}, false).empty());
    v.setParameter ("voice_midi_machine_channel", 2);
    EXPECT_EQ (rig.block (64), (Messages { cc (0, 11, 3, 3) }));
}

TEST (MidiMachineVoice, HeldNotesAreReportedAndTakenInChordOrder)
{
    MidiMachineRig rig;
    rig.voice.setParameter ("voice_midi_machine_channel", 2);
    for (auto* id : { "voice_midi_machine_note2_on", "voice_midi_machine_note3_on", "voice_midi_machine_note4_on" })
        rig.voice.setParameter (id, 1);
    rig.voice.prepare (44100.0);
    ASSERT_EQ (rig.block (64, { 0 }).size(), 4u);

    const auto channel3 = [] (int note) { return (std::uint16_t) (note | (3 << 8)); };
    EXPECT_EQ (rig.held (2), (std::vector<std::uint16_t> { channel3 (60), channel3 (64) }));
    EXPECT_EQ (rig.held (16).size(), 4u);
    EXPECT_EQ (rig.held (2, true).size(), 2u);
    EXPECT_TRUE (rig.held().empty()) << "taking forgets all four";
    EXPECT_TRUE (rig.block (64).empty());
    EXPECT_EQ (rig.voice.getHeldNotes (nullptr, 4), 0);
}

TEST (MidiMachineVoice, AFullQueueDropsEventsWithoutHangingNotes)
{
    MidiMachineRig rig;
    rig.voice.setParameter ("voice_midi_machine_length", 23);

    // 40 triggers in one block queue 1 + 39 × 2 events; the queue holds 64.
    std::vector<int> offsets;
    for (int i = 0; i < 40; ++i)
        offsets.push_back (i * 10);

    juce::AudioBuffer<float> audio (1, 512);
    rig.voice.setTempo (120.0);
    int rendered = 0;
    for (const int at : offsets)
    {
        rig.renderSpan (audio, rendered, at - rendered);
        rendered = at;
        rig.voice.trigger();
    }
    rig.renderSpan (audio, rendered, 512 - rendered);
    rig.output.clear();
    rig.voice.renderMidi (&rig.output, 0, 512, true);

    int ons = 0, offs = 0;
    for (const auto m : rig.output)
        (m.getMessage().isNoteOn() ? ons : offs)++;
    EXPECT_EQ (ons + offs, MidiMachineVoice::maxPendingEvents);
    EXPECT_EQ (ons, offs) << "every note that went out was ended";
    EXPECT_TRUE (rig.held().empty()) << "the last note-on was dropped";

    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (rig.block (512).empty());
}

TEST (MidiMachineVoice, TheFactoryMakesItAndItNeverAllocatesWhileRunning)
{
    const auto& factories = getVoiceFactories();
    const auto entry = factories.find ("MidiMachine");
    ASSERT_NE (entry, factories.end());
    const auto made = entry->second();
    ASSERT_NE (made, nullptr);
    EXPECT_TRUE (made->producesMidi());
    EXPECT_EQ (made->getDescription(), "Silent voice that sends MIDI notes, chords, mod wheel and CCs to an external device.");
    EXPECT_EQ (made->getParameterDefinitions().size(), 20u);

    if (! ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    MidiMachineRig rig;
    rig.voice.setParameter ("voice_midi_machine_note2_on", 1);
    rig.voice.setParameter ("voice_midi_machine_cc1_number", 74);
    juce::AudioBuffer<float> audio (2, 32);
    const int mod = rig.voice.findParameterPosition ("voice_midi_machine_mod_wheel");
    const int value = rig.voice.findParameterPosition ("voice_midi_machine_cc1_value");

    ScopedRealtimeThread realtime;
    for (int b = 0; b < 2000; ++b)
    {
        rig.voice.setTempo (120.0 + b % 7);
        rig.voice.render (audio);
        if (b % 3 == 0)
            rig.voice.trigger();
        rig.voice.setParameterAt (mod, (float) (b % 128));
        rig.voice.setParameterAt (value, (float) (b % 100));
        rig.output.clear();
        rig.voice.renderMidi (&rig.output, 0, 32, b % 11 != 0);
        if (b % 500 == 0)
            rig.voice.reset();
    }
    EXPECT_EQ (realtime.counts(), RealtimeCounts {});
}
