#include "UndoFixture.h"

#include "persistence/SequencerStateWriter.h"
#include "voices/SampleVoice.h"

#include <cmath>

using namespace quaro::test;

namespace
{
using A = UndoableMinimalAction;
} // namespace

/** The song of UndoTest plus a sampler track (index 4) holding a tone. */
class UndoSamplesTest : public UndoTest
{
protected:
    void SetUp() override
    {
        UndoTest::SetUp();
        id = {};
        ASSERT_EQ (manager->addTrack ("UserSampler"), sampler);
        ASSERT_TRUE (loadTone (4800));
        toneFrames = samplerFrames();
        ASSERT_GT (toneFrames, 0);
        manager->getUndoManager().clearUndoHistory();
    }

    bool loadTone (int frames)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (1, frames);
        for (int i = 0; i < frames; ++i)
            buffer->setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
        return sequencer().loadSampleFromBuffer (sampler, std::move (buffer), "tone", nullptr, 48000.0);
    }

    int samplerFrames()
    {
        const auto index = manager->findTrackIndex (samplerId());
        auto* t = sequencer().getTrack (index);
        auto* voice = t != nullptr ? dynamic_cast<SampleVoice*> (t->voice.get()) : nullptr;
        return voice != nullptr ? voice->getNumSamples() : -1;
    }

    juce::String samplerId() { return id.isNotEmpty() ? id : (id = manager->getTrackId (sampler)); }

    /** The buffer the sampler track plays, or null when it has none or is no sampler. */
    const AudioSampleImporter::ImportedSample* heldSample()
    {
        auto* t = sequencer().getTrack (manager->findTrackIndex (samplerId()));
        auto* voice = t != nullptr ? dynamic_cast<SampleVoice*> (t->voice.get()) : nullptr;
        return voice != nullptr ? voice->getSharedSample().get() : nullptr;
    }

    juce::ValueTree treeWithAudio() { return StateWriter::writeSequencerStateTree (sequencer(), StateWriter::IncludeSamples::yes); }

    static constexpr int sampler = 4;
    juce::String id;
    int toneFrames = 0; // as installed (the importer resamples)
};

TEST_F (UndoSamplesTest, SnapshotsHoldNoAudioAndStructuralUndoKeepsTheSample)
{
    const auto before = manager->createUndoSnapshotXml();
    EXPECT_FALSE (before.contains ("SampleData"));

    // Adding a track changes the list, so the restore builds every track anew.
    (void) samplerId();
    manager->addTrack ("ClapVoice");
    record (A::StateSnapshotChange { before, manager->createUndoSnapshotXml() }, "Add");

    ASSERT_TRUE (manager->undo());
    EXPECT_EQ (sequencer().getNumTracks(), 5);
    EXPECT_EQ (samplerFrames(), toneFrames) << "the sampler kept its audio through the rebuild";
    ASSERT_TRUE (manager->redo());
    EXPECT_EQ (sequencer().getNumTracks(), 6);
    EXPECT_EQ (samplerFrames(), toneFrames);
}

TEST_F (UndoSamplesTest, AudioTheModelStillHoldsIsNotCopiedIntoARecord)
{
    // Both trees name the audio the sampler holds: the record keeps copies without it.
    const auto before = treeWithAudio();
    const auto after = treeWithAudio();
    const int beforeRefs = before.getReferenceCount(), afterRefs = after.getReferenceCount();
    manager->recordStateAction ("Edit", before, after);
    EXPECT_EQ (before.getReferenceCount(), beforeRefs) << "the tree with audio is not held";
    EXPECT_EQ (after.getReferenceCount(), afterRefs);

    // A sample that changed between the trees is held, so both ways bring it back.
    manager->getUndoManager().clearUndoHistory();
    (void) samplerId();
    const auto withOld = treeWithAudio();
    ASSERT_TRUE (loadTone (2400));
    const auto shortFrames = samplerFrames();
    ASSERT_NE (shortFrames, toneFrames);
    const auto withNew = treeWithAudio();
    manager->recordStateAction ("Load", withOld, withNew);
    EXPECT_GT (withOld.getReferenceCount(), 1);

    ASSERT_TRUE (manager->undo());
    EXPECT_EQ (samplerFrames(), toneFrames);
    ASSERT_TRUE (manager->redo());
    EXPECT_EQ (samplerFrames(), shortFrames);
}

TEST_F (UndoSamplesTest, EveryUndoAndRedoOfAStructuralEditKeepsTheSamplersAudioWithoutACopy)
{
    // Each edit as the page records it: one group around the operation. The
    // sampler's audio is the one buffer it held before, shared, whether its
    // track came back from nothing, from another voice, or was rebuilt.
    struct Row
    {
        const char* name;
        std::function<void (SequencerStateManager&)> edit;
    };
    const Row rows[] = {
        { "Remove Track", [] (SequencerStateManager& m) { m.removeTrack (sampler); } },
        { "Switch Voice", [] (SequencerStateManager& m) { ASSERT_TRUE (m.switchTrackVoice (sampler, "FMKick")); } },
        { "Add Track", [] (SequencerStateManager& m) { ASSERT_GT (m.addTrack ("ClapVoice"), 0); } },
        { "Move Track", [] (SequencerStateManager& m) { m.moveTrack (sampler - 1, 0); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        SetUp();
        const auto held = heldSample();
        ASSERT_NE (held, nullptr);

        manager->beginUndoTransaction (row.name);
        row.edit (*manager);
        manager->endUndoTransaction();

        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE (pass);
            ASSERT_TRUE (manager->undo());
            EXPECT_EQ (heldSample(), held) << "the sampler holds its own audio again";
            EXPECT_EQ (samplerFrames(), toneFrames);
            ASSERT_TRUE (manager->redo());
        }
        manager->getUndoManager().clearUndoHistory();
    }
}
