/*
 * Checks how a sequencer answers for track names, processor names and effect orders, with bad
 * indices included. Index 0 is the master, and makeSequencer takes the number of tracks beside it,
 * so makeSequencer (2) gives three. One test holds the tracks lock on another thread to see what
 * the non-blocking name lookup returns meanwhile.
 */
#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using quaro::test::makeSequencer;

TEST (TrackNameHelpers, NamesComeFromTheCustomNameThenTheVoice)
{
    auto sequencer = makeSequencer (2);
    sequencer->setTrackCustomName (2, "Snare");
    // Track 1 falls back to the default name but still reports "TestVoice", so the processor name
    // cannot depend on a live voice.
    sequencer->tracks[1]->voice.reset(); // neither a custom name nor a voice

    struct Row { int track; const char* name; const char* processor; };
    const Row rows[] = {
        { 0, "Main FX", "MasterFX" },
        { 1, DrumVoice::defaultVoiceName, "TestVoice" },
        { 2, "Snare", "TestVoice" },
        { -1, DrumVoice::defaultVoiceName, "" },
        { 3, DrumVoice::defaultVoiceName, "" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.track);
        EXPECT_EQ (sequencer->getTrackName (r.track), r.name);
        EXPECT_EQ (sequencer->getTrackNameNonBlocking (r.track), r.name);
        EXPECT_EQ (sequencer->getTrackProcessorName (r.track), r.processor);
    }

    sequencer->setTrackCustomName (2, {});
    EXPECT_EQ (sequencer->getTrackName (2), "Recording") << "the voice's own name";
    sequencer->setTrackCustomName (7, "nobody"); // a bad index changes nothing
    EXPECT_EQ (sequencer->getNumTracks(), 3);
}

TEST (TrackNameHelpers, TheNonBlockingNameNeverWaitsForAStructuralEdit)
{
    auto sequencer = makeSequencer (3);
    // The two flags order the threads: holding is set once the editor owns the lock, and release
    // lets it go after the checks.
    std::atomic<bool> holding { false }, release { false };

    std::thread editor ([&]
    {
        const TracksLock::ScopedWrite sl (sequencer->tracksLock);
        holding.store (true);
        while (! release.load())
            std::this_thread::yield();
    });

    while (! holding.load())
        std::this_thread::yield();

    // While the lock is taken, the answer is made from the index alone. A lookup that waited would
    // hang here, because release is set only afterwards.
    EXPECT_EQ (sequencer->getTrackNameNonBlocking (3), "Track 3");
    EXPECT_EQ (sequencer->getTrackNameNonBlocking (0), "Master");

    release.store (true);
    editor.join();
    EXPECT_EQ (sequencer->getTrackNameNonBlocking (3), "Recording");
}

TEST (TrackNameHelpers, EffectOrderIsCopiedInAndOutAsGiven)
{
    auto sequencer = makeSequencer (1);

    EXPECT_EQ (sequencer->getEffectOrder (0), juce::StringArray ({ "Delay", "Filter", "Reverb", "Distortion", "Compressor" }));
    EXPECT_TRUE (sequencer->getEffectOrder (2).isEmpty());
    EXPECT_TRUE (sequencer->getEffectOrder (-1).isEmpty());

    const juce::StringArray order { "Reverb", "NotAnEffect", "Reverb" };
    // The text list keeps the unknown name and the duplicate. The packed codes leave out the
    // unknown name but keep both "Reverb" entries.
    sequencer->setEffectOrder (1, order);
    EXPECT_EQ (sequencer->getEffectOrder (1), order) << "names are kept as they are";
    EXPECT_EQ (sequencer->tracks[1]->getEffectOrderCodes(), SequencerTrack::packEffectOrder ({ "Reverb", "Reverb" }));

    const auto before = sequencer->getEffectOrder (0);
    sequencer->setEffectOrder (5, { "Filter" });
    EXPECT_EQ (sequencer->getEffectOrder (0), before);
}

TEST (TrackNameHelpers, PackedOrdersKeepKnownNamesUpToTheLimit)
{
    struct Row { juce::StringArray order; int count; };
    juce::StringArray many;
    for (int i = 0; i < 20; ++i)
        many.add (i % 2 == 0 ? "Delay" : "Filter");

    // Names match by exact case, so "delay" is not counted, and the 20 known names are cut off at
    // maxPackedEffects.
    const Row rows[] = { { {}, 0 }, { { "Filter", "Amplifier", "Compressor" }, 3 }, { { "delay", "Bogus" }, 0 },
                         { many, SequencerTrack::maxPackedEffects } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.order.joinIntoString (","));
        const auto packed = SequencerTrack::packEffectOrder (r.order);
        EXPECT_EQ ((int) (packed & 0xf), r.count);
    }

    // The lowest four bits hold the count and each following group of four holds one code in
    // order: the compressor sits in bits 4 to 7 and the filter in bits 8 to 11.
    const auto packed = SequencerTrack::packEffectOrder ({ "Compressor", "Filter" });
    EXPECT_EQ ((packed >> 4) & 0xf, (std::uint64_t) SequencerTrack::EffectCode::compressor);
    EXPECT_EQ ((packed >> 8) & 0xf, (std::uint64_t) SequencerTrack::EffectCode::filter);
}
