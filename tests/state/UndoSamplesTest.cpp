#include "UndoFixture.h"

#include "persistence/SequencerStateWriter.h"
#include "persistence/StateTreeCodec.h"
#include "persistence/StateTreeFormat.h"
#include "voices/SampleVoice.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <cmath>
#include <functional>

using namespace quaro::test;

namespace
{
using A = UndoableMinimalAction;
} // namespace

/** The song of UndoTest plus a track (index 4) of a voice that plays a
    loaded sample, the sampler unless a test names another, holding a tone. */
class UndoSamplesTest : public UndoTest
{
protected:
    void SetUp() override
    {
        UndoTest::SetUp();
        id = {};
        ASSERT_EQ (manager->addTrack (samplerVoice), sampler);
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

    DrumVoice* samplerVoiceNow()
    {
        auto* t = sequencer().getTrack (manager->findTrackIndex (samplerId()));
        return t != nullptr ? t->voice.get() : nullptr;
    }

    /** The frames of the sample the track plays; -1 when it has none or is of another voice. */
    int samplerFrames()
    {
        if (auto* voice = dynamic_cast<SampleVoice*> (samplerVoiceNow()))
            return voice->getNumSamples();
        if (auto* wavetable = dynamic_cast<WavetableSynthVoice*> (samplerVoiceNow()))
            return wavetable->getSampleInfo().has_value() ? wavetable->getSampleInfo()->numSamples : -1;
        return -1;
    }

    juce::String samplerId() { return id.isNotEmpty() ? id : (id = manager->getTrackId (sampler)); }

    /** The sample the track plays; empty when it has none or is of another voice. */
    SampleSlot::Sample sharedSample()
    {
        if (auto* voice = dynamic_cast<SampleVoice*> (samplerVoiceNow()))
            return voice->getSharedSample();
        if (auto* wavetable = dynamic_cast<WavetableSynthVoice*> (samplerVoiceNow()))
            return wavetable->getSharedSource().sample;
        return {};
    }

    /** What the track plays, by address: its sample buffer and a wavetable's frames cut from it. */
    using Held = std::pair<const AudioSampleImporter::ImportedSample*, const WavetableFrameSet*>;

    Held heldSample()
    {
        auto* wavetable = dynamic_cast<WavetableSynthVoice*> (samplerVoiceNow());
        return { sharedSample().get(), wavetable != nullptr ? wavetable->getSharedSource().frames.get() : nullptr };
    }

    /** The check on a fresh song, once with each voice that plays a loaded sample. */
    template <typename Check>
    void forEachSampleVoice (Check&& check)
    {
        for (const auto* voiceType : { "UserSampler", "WavetableSynth" })
        {
            SCOPED_TRACE (voiceType);
            samplerVoice = voiceType;
            SetUp();
            if (HasFatalFailure())
                return;
            check();
            manager->getUndoManager().clearUndoHistory();
        }
    }

    /** One hit of the track as the song plays it, the left channel of the
        mix, once the mix has settled after the last edit. */
    std::vector<float> renderHit()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        const auto render = [&] { buffer.clear(); sequencer().processBlock (buffer); };
        for (int block = 0; block < 8; ++block)
            render();

        sequencer().triggerTrack (manager->findTrackIndex (samplerId()), 0, 0);
        std::vector<float> out;
        for (int block = 0; block < 8; ++block)
        {
            render();
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
        return out;
    }

    juce::ValueTree treeWithAudio() { return StateWriter::writeSequencerStateTree (sequencer(), StateWriter::IncludeSamples::yes); }

    static constexpr int sampler = 4;
    const char* samplerVoice = "UserSampler";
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
    // Each edit as the page records it: one group around the operation.
    // After every undo the voice holds the one buffer it held before, shared
    // (a wavetable its frames too), whether its track came back from nothing,
    // from another voice, was rebuilt or kept, and a hit of it sounds as it
    // did; after every redo it holds that buffer still, unless the edit took
    // it away. (A kept wavetable voice plays on from its carrier's phase, so
    // only a voice built anew is heard against the first hit.)
    struct Row
    {
        const char* name;
        std::function<void (SequencerStateManager&)> edit;
        bool keepsTheSampler, buildsTracksAnew;
    };
    const Row rows[] = {
        { "Remove Track", [] (SequencerStateManager& m) { m.removeTrack (sampler); }, false, true },
        { "Switch Voice", [] (SequencerStateManager& m) { ASSERT_TRUE (m.switchTrackVoice (sampler, "FMKick")); }, false, true },
        { "Add Track", [] (SequencerStateManager& m) { ASSERT_GT (m.addTrack ("ClapVoice"), 0); }, true, true },
        { "Move Track", [] (SequencerStateManager& m) { m.moveTrack (sampler - 1, 0); }, true, true },
        { "Track Volume", [] (SequencerStateManager& m) { m.setTrackVolume (1, 0.3f); }, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        forEachSampleVoice ([&]
        {
            const auto held = heldSample();
            ASSERT_NE (held.first, nullptr);
            // A restored song starts at its values; the edits that built
            // this one would glide there from its voices' defaults.
            sequencer().jumpToTrackValues();
            const auto hit = renderHit();
            ASSERT_GT (juce::FloatVectorOperations::findMaximum (hit.data(), (int) hit.size()), 0.01f);

            manager->beginUndoTransaction (row.name);
            row.edit (*manager);
            manager->endUndoTransaction();

            for (int pass = 0; pass < 2; ++pass)
            {
                SCOPED_TRACE (pass);
                ASSERT_TRUE (manager->undo());
                EXPECT_EQ (heldSample(), held) << "the voice holds its own audio again";
                EXPECT_EQ (samplerFrames(), toneFrames);
                if (row.buildsTracksAnew)
                {
                    EXPECT_EQ (renderHit(), hit);
                }
                ASSERT_TRUE (manager->redo());
                EXPECT_EQ (heldSample(), row.keepsTheSampler ? held : Held {}) << "after the redo";
            }
        });
    }
}

TEST_F (UndoSamplesTest, ARestoreSharesTheAudioATrackHoldsAndDecodesOnlyOtherAudio)
{
    // A tree with audio, restored over a song with one track more, so every
    // track is built anew: the text that names what the track holds brings
    // that buffer; a text of other audio is decoded.
    forEachSampleVoice ([&]
    {
        const auto held = heldSample();
        const auto withTone = treeWithAudio();
        ASSERT_GT (manager->addTrack ("ClapVoice"), 0);

        ASSERT_TRUE (manager->restoreState (withTone));
        EXPECT_EQ (sequencer().getNumTracks(), 5);
        EXPECT_EQ (heldSample(), held) << "the same buffer, not decoded again";

        ASSERT_TRUE (loadTone (2400));
        ASSERT_NE (samplerFrames(), toneFrames);
        ASSERT_GT (manager->addTrack ("ClapVoice"), 0);
        ASSERT_TRUE (manager->restoreState (withTone));
        EXPECT_NE (heldSample().first, held.first);
        EXPECT_EQ (samplerFrames(), toneFrames) << "the tree's own audio";
    });
}

TEST_F (UndoSamplesTest, TheHistoryHoldsARemovedTracksAudioOnlyWhileItCanBringItBack)
{
    forEachSampleVoice ([&]
    {
        const std::weak_ptr<const AudioSampleImporter::ImportedSample> audio = sharedSample();
        ASSERT_FALSE (audio.expired());

        manager->beginUndoTransaction ("Remove Track");
        manager->removeTrack (sampler);
        manager->endUndoTransaction();
        EXPECT_FALSE (audio.expired()) << "an undo can bring the track back";

        manager->getUndoManager().clearUndoHistory();
        EXPECT_TRUE (audio.expired()) << "nothing can bring it back";
    });
}

TEST_F (UndoSamplesTest, AnUndoNeverTakesTheSongsSamplesPastTheBudget)
{
    // The sampler holds b bytes and the budget has room for one and a half
    // such samples. The sampler is removed and a second one then takes a
    // sample of b; undoing the removal brings the track back without its
    // sample, and the sample the song plays stays where it is.
    const auto removedId = samplerId();
    const auto b = Sequencer::getHeldSampleBytes (*sequencer().getTrack (sampler));
    ASSERT_GT (b, 0);
    ASSERT_EQ (manager->addTrack ("UserSampler"), sampler + 1);
    const auto otherId = manager->getTrackId (sampler + 1);
    manager->getUndoManager().clearUndoHistory();
    sequencer().setSampleBudgetBytes (b + b / 2);

    manager->beginUndoTransaction ("Remove Track");
    manager->removeTrack (sampler);
    manager->endUndoTransaction();
    ASSERT_EQ (manager->getTrackId (sampler), otherId);
    ASSERT_TRUE (loadTone (4800));

    ASSERT_TRUE (manager->undo());
    const auto holds = [this] (const juce::String& trackId)
    {
        const auto* track = sequencer().getTrack (manager->findTrackIndex (trackId));
        const auto* voice = track != nullptr ? dynamic_cast<const SampleVoice*> (track->voice.get()) : nullptr;
        return voice != nullptr && voice->hasSample();
    };
    EXPECT_GE (manager->findTrackIndex (removedId), 0) << "the track is back";
    EXPECT_FALSE (holds (removedId));
    EXPECT_TRUE (holds (otherId));
    EXPECT_LE (sequencer().getSampleBytesHeldExcept ({}), b + b / 2);
    ASSERT_EQ (host->restoreNotices.size(), 1u) << "the page hears of the sample left out";
    EXPECT_TRUE (host->restoreNotices[0].startsWith ("The samples of track " + juce::String (manager->findTrackIndex (removedId)) + " ("))
        << host->restoreNotices[0];
}

/*  A removal recorded with the track's saved text, as the page records one,
    whose sample text is whole, damaged or gone: the undo brings the track
    back, with its sample when the text is whole; otherwise without it, and
    the page hears why, as after a host restore.
*/
TEST_F (UndoSamplesTest, AnUndoOfARemovalWhoseSampleCannotBeReadSaysSo)
{
    struct Row
    {
        const char* name;
        std::function<void (juce::ValueTree& sampleData)> damage;
        bool plays;
    };
    const Row rows[] {
        { "whole", [] (juce::ValueTree&) {}, true },
        { "damaged", [] (juce::ValueTree& s) { s.setProperty (StateTree::ids::data, "not base 64 at all", nullptr); }, false },
        { "gone", [] (juce::ValueTree& s) { s.removeProperty (StateTree::ids::data, nullptr); }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        forEachSampleVoice ([&]
        {
            host->restoreNotices.clear();
            auto track = StateTreeCodec::readXmlText (manager->getTrackStateXml (sampler));
            auto sampleData = track.getChildWithName (StateTree::ids::sampleData);
            ASSERT_TRUE (sampleData.isValid());
            row.damage (sampleData);
            const auto removedId = samplerId();
            manager->removeTrack (sampler);
            record (A::RemoveTrackChange { sampler, track.toXmlString() }, "Remove Track");

            ASSERT_TRUE (manager->undo());
            ASSERT_EQ (manager->findTrackIndex (removedId), sampler) << "the track is back";
            EXPECT_EQ (samplerFrames() > 0, row.plays);
            if (row.plays)
            {
                EXPECT_EQ (samplerFrames(), toneFrames);
                EXPECT_TRUE (host->restoreNotices.empty());
            }
            else
            {
                ASSERT_EQ (host->restoreNotices.size(), 1u);
                EXPECT_EQ (host->restoreNotices[0], "The samples of track " + juce::String (sampler) + " ("
                                                        + sequencer().getTrackName (sampler)
                                                        + ") were left out: their audio is damaged or does not match their channel and frame counts.");
            }
        });
    }
}
