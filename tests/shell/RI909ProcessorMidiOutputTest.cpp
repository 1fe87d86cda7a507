#include "ProcessorFixture.h"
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

TEST (RI909ProcessorDrumTrackMidi, WritesANoteAndItsNoteOffOneSampleLater)
{
    struct Row
    {
        const char* what;
        int baseNote, track, position;
        float velocity;
        std::vector<NoteEvent> expected;
    };
    const Row rows[] {
        { "track 3 at 64 + 5", 36, 3, 69, 100.0f, { { true, 1, 38, 100, 69 }, { false, 1, 38, 0, 70 } } },
        { "track 1 plays the base note", 36, 1, 0, 100.0f, { { true, 1, 36, 100, 0 }, { false, 1, 36, 0, 1 } } },
        { "note clamped to 127", 120, 16, 3, 100.0f, { { true, 1, 127, 100, 3 }, { false, 1, 127, 0, 4 } } },
        { "velocity 0.4 becomes 1", 36, 2, 0, 0.4f, { { true, 1, 37, 1, 0 }, { false, 1, 37, 0, 1 } } },
        { "velocity 200 becomes 127", 36, 2, 0, 200.0f, { { true, 1, 37, 127, 0 }, { false, 1, 37, 0, 1 } } },
        { "halves round up", 36, 2, 0, 64.5f, { { true, 1, 37, 65, 0 }, { false, 1, 37, 0, 1 } } },
        { "below a half rounds down", 36, 2, 0, 64.49f, { { true, 1, 37, 64, 0 }, { false, 1, 37, 0, 1 } } },
        { "last sample of a 512 block", 36, 4, 511, 100.0f, { { true, 1, 39, 100, 511 }, { false, 1, 39, 0, 512 } } },
        { "master track writes nothing", 36, 0, 10, 100.0f, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::MidiBuffer buffer;
        RI909Processor::writeDrumTrackMidiNote (buffer, row.baseNote, row.track, row.position, row.velocity);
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
            RI909Processor::writeDrumTrackMidiNote (buffer, 36, track, track * 8, 100.0f);
        EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
    }
    EXPECT_EQ (buffer.getNumEvents(), 32);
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
