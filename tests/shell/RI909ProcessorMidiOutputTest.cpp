#include "ProcessorFixture.h"
#include "sequencer/SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"

namespace
{
struct NoteEvent
{
    bool isNoteOn;
    int channel, note, velocity, position;
    bool operator== (const NoteEvent&) const = default;
};

std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    return os << (e.isNoteOn ? "on" : "off") << " ch" << e.channel << " n" << e.note << " v" << e.velocity
              << " @" << e.position;
}

std::vector<NoteEvent> notesIn (const juce::MidiBuffer& buffer)
{
    std::vector<NoteEvent> result;
    for (const auto metadata : buffer)
    {
        const auto m = metadata.getMessage();
        const auto* raw = m.getRawData();
        // Raw bytes: a note-off must be status 0x8n, not a note-on with velocity 0.
        result.push_back ({ (raw[0] & 0xf0) == 0x90, m.getChannel(), m.getNoteNumber(),
                            (int) raw[2], metadata.samplePosition });
    }
    return result;
}

TEST (RI909ProcessorDrumTrackMidi, WritesANoteAndItsNoteOffOneSampleLaterInsideTheBlock)
{
    struct Row
    {
        const char* what;
        int baseNote, track, position;
        float velocity;
        std::vector<NoteEvent> expected;
        int carried;
    };
    const Row rows[] {
        { "track 3 at 64 + 5", 36, 3, 69, 100.0f, { { true, 1, 38, 100, 69 }, { false, 1, 38, 0, 70 } }, -1 },
        { "track 1 plays the base note", 36, 1, 0, 100.0f, { { true, 1, 36, 100, 0 }, { false, 1, 36, 0, 1 } }, -1 },
        { "note clamped to 127", 120, 16, 3, 100.0f, { { true, 1, 127, 100, 3 }, { false, 1, 127, 0, 4 } }, -1 },
        { "velocity 0.4 becomes 1", 36, 2, 0, 0.4f, { { true, 1, 37, 1, 0 }, { false, 1, 37, 0, 1 } }, -1 },
        { "velocity 200 becomes 127", 36, 2, 0, 200.0f, { { true, 1, 37, 127, 0 }, { false, 1, 37, 0, 1 } }, -1 },
        { "halves round up", 36, 2, 0, 64.5f, { { true, 1, 37, 65, 0 }, { false, 1, 37, 0, 1 } }, -1 },
        { "below a half rounds down", 36, 2, 0, 64.49f, { { true, 1, 37, 64, 0 }, { false, 1, 37, 0, 1 } }, -1 },
        { "second-last sample of a 512 block", 36, 4, 510, 100.0f, { { true, 1, 39, 100, 510 }, { false, 1, 39, 0, 511 } }, -1 },
        { "last sample of a 512 block carries the note-off", 36, 4, 511, 100.0f, { { true, 1, 39, 100, 511 } }, 39 },
        { "master track writes nothing", 36, 0, 10, 100.0f, {}, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::MidiBuffer buffer;
        EXPECT_EQ (RI909Processor::writeDrumTrackMidiNote (buffer, row.baseNote, row.track, row.position, 512, row.velocity),
                   row.carried);
        EXPECT_EQ (notesIn (buffer), row.expected);
    }
}

TEST (RI909ProcessorDrumTrackMidi, WritingIntoAReservedBufferNeitherAllocatesNorLocks)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    juce::MidiBuffer buffer;
    buffer.ensureSize (4096);
    {
        const quaro::test::ScopedRealtimeThread realtime;
        for (int track = 1; track <= 16; ++track)
            RI909Processor::writeDrumTrackMidiNote (buffer, 36, track, track * 8, 512, 100.0f);
        EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    }
    EXPECT_EQ (buffer.getNumEvents(), 32);
}

//==============================================================================
/** One drum track with the mirror on; track 1 is triggered by MIDI input. */
class RI909ProcessorDrumTrackMirrorTest : public ProcessorTest
{
protected:
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        ProcessorTest::SetUp();
        mirrorWasOn = RI909Processor::drumTrackMidiOutput.load();
        RI909Processor::drumTrackMidiOutput.store (true);
        head.info.setBpm (120.0);
        head.info.setIsPlaying (false);
        processor->setPlayHead (&head);
        processor->prepareToPlay (48000.0, blockSize);
        quaro::test::addTrackWithVoice (processor->getSequencer(), std::make_unique<quaro::test::RecordingVoice>(), "track1");
    }

    void TearDown() override
    {
        processor->setPlayHead (nullptr);
        RI909Processor::drumTrackMidiOutput.store (mirrorWasOn);
        ProcessorTest::TearDown();
    }

    /** Renders one host block, with track 1's note at triggerAt (-1: none),
        and checks that every event lies inside it. */
    std::vector<NoteEvent> block (int numSamples, int triggerAt = -1)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        if (triggerAt >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), triggerAt);
        processor->processBlock (buffer, midi);
        head.info.setTimeInSamples (head.info.getTimeInSamples().orFallback (0) + numSamples);

        const auto notes = notesIn (midi);
        for (const auto& n : notes)
        {
            EXPECT_GE (n.position, 0) << n;
            EXPECT_LT (n.position, numSamples) << n;
        }
        return notes;
    }

    FixedPlayHead head;
    bool mirrorWasOn = false;
};

TEST_F (RI909ProcessorDrumTrackMirrorTest, ANoteOnTheLastSampleEndsAtTheFirstSampleOfTheNextBlockThatSendsMidi)
{
    // Trigger at 511 of 512: the note-off is owed to the next block with
    // MIDI, whatever comes between. Both leave the latency late, with the
    // hit's sound: in the next block.
    enum class Between { nothing, emptyBlock, hostStop };
    struct Row { const char* what; Between between; };
    const Row rows[] {
        { "the next block", Between::nothing },
        { "after a block of no samples", Between::emptyBlock },
        { "after the host stops", Between::hostStop },
    };

    const int latency = processor->getLatencySamples();
    ASSERT_GT (latency, 0);
    ASSERT_LT (latency, blockSize);
    const NoteEvent on { true, 1, 36, 100, latency - 1 }, off { false, 1, 36, 0, latency };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        head.info.setIsPlaying (row.between == Between::hostStop);
        head.info.setTimeInSamples (0);
        EXPECT_TRUE (block (blockSize, blockSize - 1).empty());

        if (row.between == Between::emptyBlock)
        {
            EXPECT_TRUE (block (0).empty());
        }
        if (row.between == Between::hostStop)
            head.info.setIsPlaying (false);

        EXPECT_EQ (block (blockSize), (std::vector<NoteEvent> { on, off }));
        EXPECT_FALSE (processor->getSequencer().isPlaying());
        EXPECT_TRUE (block (blockSize).empty()) << "sent once";
    }

    // A note-on inside the block keeps its note-off there.
    EXPECT_EQ (block (blockSize, 100), (std::vector<NoteEvent> { { true, 1, 36, 100, 100 + latency }, { false, 1, 36, 0, 101 + latency } }));
}

//==============================================================================
class RI909ProcessorMidiMirrorTest : public ProcessorTest
{
protected:
    MidiSlotInfo slot (int index) { return processor->getMidiOutputRouter().getSlotInfo (index); }
};

TEST_F (RI909ProcessorMidiMirrorTest, DefaultMirrorFollowsTheChosenDevice)
{
    // No MIDI devices here: each chosen device is bound to a router slot
    // that stays unopened, which is enough to follow the references.
    struct Step
    {
        const char* chosen;
        int expectedSlot;
        std::vector<MidiSlotInfo> expectedSlots; // slots 0 and 1 afterwards
    };
    const Step steps[] {
        { "dev-a", 0, { { "dev-a", "", false, 1 }, {} } },
        { "dev-a", 0, { { "dev-a", "", false, 1 }, {} } }, // unchanged: no second reference
        { "dev-b", 1, { { "dev-a", "", false, 0 }, { "dev-b", "", false, 1 } } },
        { "", -1, { { "dev-a", "", false, 0 }, { "dev-b", "", false, 0 } } },
        { "dev-a", 0, { { "dev-a", "", false, 1 }, { "dev-b", "", false, 0 } } }, // within the grace period
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.chosen);
        processor->setDefaultMidiMirrorDevice (step.chosen);
        EXPECT_EQ (processor->getDefaultMidiOutputSlot(), step.expectedSlot);
        EXPECT_EQ ((std::vector<MidiSlotInfo> { slot (0), slot (1) }), step.expectedSlots);
    }
}
} // namespace

namespace
{
//==============================================================================
/** A track whose voice plays a single sample of 1 when hit, with the drum
    track mirror on, under a host that plays from 0 at 120 BPM. */
class RI909ProcessorStepNoteTest : public ProcessorTest
{
protected:
    void TearDown() override
    {
        processor->setPlayHead (nullptr);
        RI909Processor::drumTrackMidiOutput.store (mirrorWasOn);
        ProcessorTest::TearDown();
    }

    /** Renders the song from 0 in host blocks: where the first note-on came,
        and where the sound began (its first sample above half its peak, as
        the output stage's filters smear a single sample over a few). */
    std::pair<juce::int64, juce::int64> noteAndSound (int blockSize, int numSamples)
    {
        mirrorWasOn = RI909Processor::drumTrackMidiOutput.load();
        RI909Processor::drumTrackMidiOutput.store (true);
        prepareWithHostPlayingFromZero (head, 120.0, blockSize);
        auto& seq = processor->getSequencer();
        quaro::test::addTrackWithVoice (seq, std::make_unique<quaro::test::SignalVoice> ([] (int, juce::int64 t) { return t == 0 ? 1.0f : 0.0f; }), "pulse");
        seq.setStep (1, 4, true); // host sample 24000

        juce::int64 noteOn = -1;
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
        for (juce::int64 at = 0; at < numSamples; at += blockSize)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            head.info.setTimeInSamples (at);
            head.info.setPpqPosition ((double) at / 24000.0);
            processor->processBlock (buffer, midi);
            for (const auto metadata : midi)
                if (metadata.getMessage().isNoteOn() && noteOn < 0)
                    noteOn = at + metadata.samplePosition;
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }

        float peak = 0.0f;
        for (const auto x : output)
            peak = juce::jmax (peak, std::abs (x));
        const auto onset = std::find_if (output.begin(), output.end(), [peak] (float x) { return std::abs (x) > 0.5f * peak; });
        return { noteOn, peak > 0.0f ? (juce::int64) (onset - output.begin()) : -1 };
    }

    FixedPlayHead head;
    bool mirrorWasOn = false;
};

struct OutputStage
{
    bool oversampling;
    int blockSize;
};

class RI909ProcessorStepNoteTableTest : public RI909ProcessorStepNoteTest,
                                        public ::testing::WithParamInterface<OutputStage>
{
protected:
    RI909ProcessorStepNoteTableTest() { oversampling = GetParam().oversampling; }
};
} // namespace

// The host compensates the latency the plug-in reports for its audio and its
// MIDI alike: a step's note leaves with its sound, so both land on the grid.
TEST_P (RI909ProcessorStepNoteTableTest, AStepsNoteLeavesAtTheSampleItsSoundDoes)
{
    const auto [noteOn, sound] = noteAndSound (GetParam().blockSize, 48000);
    ASSERT_GT (processor->getLatencySamples(), 0);
    EXPECT_EQ (sound, 24000);
    EXPECT_EQ (noteOn, sound);
}

INSTANTIATE_TEST_SUITE_P (OutputStages, RI909ProcessorStepNoteTableTest,
                          ::testing::Values (OutputStage { false, 512 }, OutputStage { true, 512 },
                                             OutputStage { true, 64 }, OutputStage { true, 333 }));
