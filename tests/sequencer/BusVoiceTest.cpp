/*
 * Checks how a bus track mixes the buffers of other tracks: each source is scaled by its send, and
 * the sum by the bus volume. Sends are set by track id, connectBusVoices() then ties them to the
 * current track list under the write lock, and rendering the sequencer fills the buffers that the
 * bus reads. Most cases use BusFixture, which afterwards renders the bus voice once more on its
 * own, so its output can be compared with the sources without the track's effect chain.
 */
#include "SequencerTestHelpers.h"

#include "support/RealtimeGuard.h"
#include "voices/tonal/BusVoice.h"

#include <gtest/gtest.h>

using quaro::test::addTrackWithVoice;
using quaro::test::makeSequencer;
using quaro::test::recordingVoice;
using quaro::test::RecordingVoice;

namespace
{
/** [master, bus, a (level 0.5), b (level 0.25)], both sources sounding. */
struct BusFixture
{
    BusFixture()
    {
        sequencer = makeSequencer (0);
        sequencer->addTrack ("BusVoice");
        for (const auto* id : { "a", "b" })
            addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), id);
        // A level different from the first source's 0.5, so sends applied to the wrong track
        // change the result.
        recordingVoice (*sequencer, 3)->level = 0.25f;
        // The track owns the voice; this pointer is valid as long as track 1 keeps it, and is null
        // if the voice is of another type.
        bus = dynamic_cast<BusVoice*> (sequencer->tracks[1]->voice.get());
    }

    void connect()
    {
        const TracksLock::ScopedWrite sl (sequencer->tracksLock);
        sequencer->connectBusVoices();
    }

    /** Renders one block so the sources' buffers hold sound, then the bus voice alone. */
    juce::AudioBuffer<float> renderBus()
    {
        for (int k : { 2, 3 })
            recordingVoice (*sequencer, k)->trigger();
        // This renders the bus track too, so one call of renderBus() moves the bus voice on by 64
        // samples: 32 here and 32 in its own render below.
        quaro::test::renderSamples (*sequencer, 32);

        juce::AudioBuffer<float> out (2, 32);
        out.clear();
        bus->render (out);
        return out;
    }

    // Reads what the last rendered block left in the track's buffer, so call it after renderBus()
    // and before the next block.
    float sourceSample (int track, int ch, int i) const
    {
        return sequencer->getTrackBuffer (track)->getSample (ch, i);
    }

    std::unique_ptr<Sequencer> sequencer;
    BusVoice* bus = nullptr;
};
} // namespace

TEST (BusVoice, MixesItsSourcesBySendTimesVolume)
{
    struct Row { float sendA, sendB, volume; };
    // Sends and volume are percentages. The second row expects 0.4 * (1.0 * a + 0.5 * b); the last
    // has a send of 70 but volume 0 and must be silent.
    const Row rows[] = { { 100.0f, 50.0f, 100.0f }, { 100.0f, 50.0f, 40.0f }, { 0.0f, 100.0f, 100.0f }, { 70.0f, 0.0f, 0.0f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.sendA) + " " + juce::String (r.sendB) + " " + juce::String (r.volume));
        BusFixture f;
        ASSERT_NE (f.bus, nullptr);
        f.bus->setTrackVolume ("a", r.sendA);
        f.bus->setTrackVolume ("b", r.sendB);
        f.connect();
        f.sequencer->tracks[1]->setParameterValue ("voice_bus_volume", r.volume);

        // The volume glides over 5 ms from the 100 the bus was prepared at; 4 calls cover 256 samples.
        for (int settle = 0; settle < 4; ++settle)
            f.renderBus();

        const auto out = f.renderBus();
        // Without this, silent sources would let the comparison pass as 0 against 0.
        ASSERT_GT (f.sequencer->getTrackBuffer (2)->getMagnitude (0, 32), 0.1f) << "the source sounded";

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 32; ++i)
            {
                const auto expected = r.volume * 0.01f * (r.sendA * 0.01f * f.sourceSample (2, ch, i)
                                                          + r.sendB * 0.01f * f.sourceSample (3, ch, i));
                ASSERT_NEAR (out.getSample (ch, i), expected, 1e-6f) << ch << " " << i;
            }
    }
}

TEST (BusVoice, SendsFollowTheirTrackWhenTheListChanges)
{
    BusFixture f;
    f.bus->setTrackVolume ("b", 60.0f);
    f.connect();
    // Slot numbers follow track indices here: slot 3 is b and slot 2 is a.
    ASSERT_EQ (f.bus->getSlotTrackIndex (3), 3);

    // An edit of the numbered send through the track belongs to the track in that slot.
    f.sequencer->tracks[1]->setParameterValue (BusVoice::getSendParameterId (2), 35.0f);
    f.sequencer->removeTrack (3); // b leaves; slot 2 is still a

    EXPECT_FLOAT_EQ (f.bus->getTrackVolumes().at ("a"), 35.0f);
    EXPECT_EQ (f.bus->getSlotTrackIndex (2), 2);
    // The slot of the removed track reads -1 instead of pointing at a track that is gone.
    EXPECT_EQ (f.bus->getSlotTrackIndex (3), -1);
    // The send lives both in the map by track id and in the numbered parameter, and the two must
    // still agree after the list has changed.
    EXPECT_FLOAT_EQ (f.sequencer->tracks[1]->findParameter (BusVoice::getSendParameterId (2))->getBaseValue(), 35.0f);
}

TEST (BusVoice, WithoutASequencerItRendersNothing)
{
    // A voice on its own, owned by no track, so there is no list to take sources from.
    BusVoice voice;
    voice.prepare (48000.0);
    voice.refreshSourceTracks();

    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    voice.render (out);
    EXPECT_EQ (out.getMagnitude (0, 16), 0.0f);
    EXPECT_EQ (voice.getSlotTrackIndex (1), -1);
    EXPECT_FLOAT_EQ (voice.getParameters().at ("voice_bus_volume").getBaseValue(), 100.0f);
}

TEST (BusVoice, RenderingAllocatesNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    BusFixture f;
    f.bus->setTrackVolume ("a", 100.0f);
    f.bus->setTrackVolume ("b", 100.0f);
    f.connect();
    // Fills the source buffers and does any first-time work before counting starts. The returned
    // buffer is reused, so the loop needs no new one.
    auto out = f.renderBus();

    const quaro::test::ScopedRealtimeThread rt;
    for (int i = 0; i < 64; ++i)
        f.bus->render (out);
    EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    // Shows that the counted calls really mixed something and did not return early.
    EXPECT_GT (out.getMagnitude (0, 32), 0.0f);
}

TEST (BusVoice, ALaterBusHearsAnEarlierBusOfTheSameBlockAndNotTheOtherWay)
{
    // [master, bus 1, bus 2, a]: buses render in one ascending pass after the other tracks.
    auto sequencer = makeSequencer (0);
    sequencer->addTrack ("BusVoice");
    sequencer->addTrack ("BusVoice");
    addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "a");
    auto* first = dynamic_cast<BusVoice*> (sequencer->tracks[1]->voice.get());
    auto* second = dynamic_cast<BusVoice*> (sequencer->tracks[2]->voice.get());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // The two buses send to each other. Bus 1 renders first, so bus 2 hears it within the block,
    // while the send from bus 2 back to bus 1 must add nothing.
    first->setTrackVolume ("a", 50.0f);
    first->setTrackVolume (sequencer->tracks[2]->trackId, 100.0f);
    second->setTrackVolume (sequencer->tracks[1]->trackId, 100.0f);
    {
        const TracksLock::ScopedWrite sl (sequencer->tracksLock);
        sequencer->connectBusVoices();
    }

    // The second block matters: by then the buffer of bus 2 holds the previous block's sound, and
    // a bus 1 that read it would come out louder than half the source.
    for (int block = 0; block < 2; ++block)
    {
        recordingVoice (*sequencer, 3)->trigger();
        quaro::test::renderSamples (*sequencer, 32);
        const auto& source = *sequencer->getTrackBuffer (3);
        const auto& one = *sequencer->getTrackBuffer (1);
        const auto& two = *sequencer->getTrackBuffer (2);
        ASSERT_GT (source.getMagnitude (0, 32), 0.1f) << "the source sounded";

        // Each bus track's own effect chain shades its output a little; a leak of the
        // other bus would add a whole copy of the signal.
        const auto near = [] (float actual, float expected) { return std::abs (actual - expected) <= 0.01f * std::abs (expected) + 1e-6f; };

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 32; ++i)
            {
                // The tolerance is 1 % of the expected sample plus 1e-6, so that samples close to
                // zero do not fail on rounding.
                ASSERT_TRUE (near (one.getSample (ch, i), 0.5f * source.getSample (ch, i))) << block << " " << ch << " " << i;
                ASSERT_TRUE (near (two.getSample (ch, i), one.getSample (ch, i))) << block << " " << ch << " " << i;
            }
    }
}
