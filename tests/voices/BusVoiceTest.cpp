#include "voices/VoiceFactory.h"
#include "voices/tonal/BusVoice.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
/** A track list as a bus sees it, with no engine behind it: ids by index and
    one buffer per track holding k on the left and 10 k on the right for
    track k, so a mix shows which tracks it took and how much of each. */
struct FakeTracks final : TrackBufferSource
{
    explicit FakeTracks (juce::StringArray trackIds, int numSamples = 16) : ids (std::move (trackIds))
    {
        for (int k = 0; k < ids.size(); ++k)
        {
            auto& buffer = buffers.emplace_back (2, numSamples);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), (float) k, numSamples);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 10.0f * (float) k, numSamples);
        }
    }

    int getNumSourceTracks() const noexcept override { return ids.size(); }
    juce::String getSourceTrackId (int trackIndex) const override { return ids[trackIndex]; }

    const juce::AudioBuffer<float>* getSourceTrackBuffer (int trackIndex) const noexcept override
    {
        return juce::isPositiveAndBelow (trackIndex, (int) buffers.size()) ? &buffers[(size_t) trackIndex] : nullptr;
    }

    juce::StringArray ids;
    std::vector<juce::AudioBuffer<float>> buffers;
};

/** Links the bus to the tracks, prepares it and gives it its slots, as the engine does. */
void plugIn (BusVoice& bus, FakeTracks& tracks, double sampleRate)
{
    bus.setTrackBufferSource (&tracks);
    bus.prepare (sampleRate);
    bus.refreshSourceTracks();
}

/** [master, a] at 44.1 kHz: track a's left channel is 1, so the bus's left output is its send gain. */
struct RampFixture
{
    static constexpr int block = 300;

    RampFixture() { plugIn (bus, tracks, 44100.0); }

    /** The left channel of one block, the send set to the given level first. */
    std::vector<float> renderWithSend (float send)
    {
        bus.setTrackVolume ("a", send);
        juce::AudioBuffer<float> out (2, block);
        out.clear();
        bus.render (out);
        return { out.getReadPointer (0), out.getReadPointer (0) + block };
    }

    FakeTracks tracks { { "master", "a" }, block };
    BusVoice bus;
};
} // namespace

TEST (BusVoice, EverySendChangeGlidesOverFiveMilliseconds)
{
    // 220 samples at 44.1 kHz, whichever way the send moves, a drop to 0 and a raise from 0 included.
    struct Row { float from, to; };
    const Row rows[] = { { 50.0f, 100.0f }, { 100.0f, 50.0f }, { 50.0f, 0.0f }, { 0.0f, 30.0f } };
    constexpr int rampLength = 220;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.from) + " -> " + juce::String (r.to));
        RampFixture f;
        const auto settled = f.renderWithSend (r.from);
        EXPECT_NEAR (settled.front(), r.from * 0.01f, 1e-6f) << "a source first heard starts at its level";

        const auto gain = f.renderWithSend (r.to);
        const auto a = r.from * 0.01f, b = r.to * 0.01f;

        for (int j = 0; j < RampFixture::block; ++j)
        {
            const auto expected = j < rampLength ? a + (b - a) * (float) (j + 1) / (float) rampLength : b;
            ASSERT_NEAR (gain[(size_t) j], expected, 1e-5f) << j;
        }
    }
}

TEST (BusVoice, TheBusVolumeGlidesOverFiveMillisecondsToo)
{
    struct Row { float from, to; };
    const Row rows[] = { { 100.0f, 0.0f }, { 0.0f, 100.0f }, { 100.0f, 40.0f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.from) + " -> " + juce::String (r.to));
        RampFixture f;
        f.bus.setParameter ("voice_bus_volume", r.from);
        f.renderWithSend (50.0f);
        f.bus.setParameter ("voice_bus_volume", r.to);
        const auto gain = f.renderWithSend (50.0f);
        const auto a = r.from * 0.005f, b = r.to * 0.005f;

        for (int j = 0; j < RampFixture::block; ++j)
            ASSERT_NEAR (gain[(size_t) j], j < 220 ? a + (b - a) * (float) (j + 1) / 220.0f : b, 1e-5f) << j;
    }
}

TEST (BusVoice, ARaiseAfterADropToZeroGlidesFromSilence)
{
    RampFixture f;
    f.renderWithSend (50.0f);
    f.renderWithSend (0.0f);
    EXPECT_EQ (f.renderWithSend (0.0f).back(), 0.0f);

    const auto gain = f.renderWithSend (30.0f);
    EXPECT_NEAR (gain[0], 0.3f / 220.0f, 1e-6f) << "not from the stale 50";
    EXPECT_NEAR (gain[219], 0.3f, 1e-6f);
}

TEST (BusVoice, ReadsItsOwnTrackAsSilent)
{
    // [master, a, bus]: the bus renders into its own track's buffer and sends to it too.
    FakeTracks tracks ({ "master", "a", "bus" });
    BusVoice bus;
    bus.setTrackVolume ("a", 50.0f);
    bus.setTrackVolume ("bus", 100.0f);
    plugIn (bus, tracks, 48000.0);

    for (int block = 0; block < 3; ++block)
    {
        auto& own = tracks.buffers[2];
        own.clear();
        bus.render (own);

        for (int i = 0; i < 16; ++i)
        {
            ASSERT_NEAR (own.getSample (0, i), 0.5f, 1e-6f) << block << " " << i;
            ASSERT_NEAR (own.getSample (1, i), 5.0f, 1e-5f) << block << " " << i;
        }
    }
}

TEST (BusVoice, AGlideFollowsItsTrackToANewSlot)
{
    RampFixture f;
    f.tracks.ids = { "master", "a", "b" };
    f.tracks.buffers.emplace_back (f.tracks.buffers[1]); // b sounds like a
    f.bus.refreshSourceTracks();
    f.bus.setTrackVolume ("b", 0.0f);
    f.renderWithSend (100.0f);

    // a glides 100 -> 0 half way, then moves behind b.
    f.bus.setTrackVolume ("a", 0.0f);
    juce::AudioBuffer<float> out (2, 110);
    out.clear();
    f.bus.render (out);
    ASSERT_NEAR (out.getSample (0, 109), 0.5f, 1e-5f);

    f.tracks.ids = { "master", "b", "a" };
    std::swap (f.tracks.buffers[1], f.tracks.buffers[2]);
    f.bus.refreshSourceTracks();
    EXPECT_FLOAT_EQ (f.bus.getTrackVolumes().at ("a"), 0.0f);
    EXPECT_FLOAT_EQ (f.bus.getTrackVolumes().at ("b"), 0.0f);

    out.clear();
    f.bus.render (out);
    EXPECT_NEAR (out.getSample (0, 0), 0.5f - 1.0f / 220.0f, 1e-5f) << "a's glide went on from where it was";
    EXPECT_NEAR (out.getSample (0, 109), 0.0f, 1e-5f);
}

TEST (BusVoice, GlidingAllocatesAndLocksNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    RampFixture f;
    f.renderWithSend (80.0f);
    juce::AudioBuffer<float> out (2, RampFixture::block);
    f.bus.setTrackVolume ("a", 0.0f);

    const quaro::test::ScopedRealtimeThread rt;
    for (int i = 0; i < 8; ++i)
        f.bus.render (out);
    EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
}

TEST (BusVoice, MixesTheTracksItsSourceListsBySlotAndSend)
{
    // [master, a, (no id), b]: slot 1 is a (track 1), slot 2 is b (track 3).
    FakeTracks tracks ({ "master", "a", "", "b" });
    BusVoice bus;
    bus.setTrackVolume ("a", 50.0f);
    bus.setTrackVolume ("b", 20.0f);
    plugIn (bus, tracks, 48000.0);

    EXPECT_EQ (bus.getSlotTrackIndex (1), 1);
    EXPECT_EQ (bus.getSlotTrackIndex (2), 3);
    EXPECT_EQ (bus.getSlotTrackIndex (3), -1);

    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    bus.render (out);

    for (int i = 0; i < 16; ++i)
    {
        EXPECT_NEAR (out.getSample (0, i), 0.5f * 1.0f + 0.2f * 3.0f, 1e-5f) << i;
        EXPECT_NEAR (out.getSample (1, i), 0.5f * 10.0f + 0.2f * 30.0f, 1e-4f) << i;
    }
}

TEST (BusVoice, BothGlidesLandExactlyOnTheirLevel)
{
    // Float residue must not leave the last glide sample a hair off its level, or below 0.
    enum class Glide { send, volume };
    struct Row { Glide glide; float from, to; };
    const Row rows[] = { { Glide::send, 3.0f, 0.0f }, { Glide::send, 6.0f, 0.0f }, { Glide::send, 0.0f, 3.0f },
                         { Glide::send, 2.0f, 12.0f }, { Glide::volume, 3.0f, 0.0f }, { Glide::volume, 0.0f, 3.0f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.glide == Glide::send ? "send " : "volume ") + juce::String (r.from) + " -> " + juce::String (r.to));
        RampFixture f;
        const auto renderAt = [&] (float level)
        {
            if (r.glide == Glide::volume)
                f.bus.setParameter ("voice_bus_volume", level);
            return f.renderWithSend (r.glide == Glide::send ? level : 100.0f);
        };

        renderAt (r.from);
        const auto gain = renderAt (r.to);
        EXPECT_EQ (gain[219], gain.back()) << "the 220th sample is the level";
        EXPECT_GE (*std::min_element (gain.begin(), gain.end()), 0.0f);
    }
}

TEST (BusVoice, SetTrackVolumesReplacesEveryLevel)
{
    // [master, a, b]: a had 50 and "gone" (no track) 20; the new levels name b and "ghost" only.
    FakeTracks tracks ({ "master", "a", "b" });
    BusVoice bus;
    plugIn (bus, tracks, 48000.0);
    bus.setTrackVolume ("a", 50.0f);
    bus.setTrackVolume ("gone", 20.0f);

    bus.setTrackVolumes ({ { "b", 40.0f }, { "ghost", 10.0f } });

    // a keeps an entry at 0 because it holds a slot.
    struct Row { const char* id; float level; bool listed; };
    const Row rows[] = { { "a", 0.0f, true }, { "b", 40.0f, true }, { "ghost", 10.0f, true },
                         { "gone", 0.0f, false }, { "never", 0.0f, false } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        EXPECT_FLOAT_EQ (bus.getTrackVolume (r.id), r.level);
        EXPECT_EQ (bus.getTrackVolumes().count (r.id) != 0, r.listed);
    }

    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    bus.render (out);
    EXPECT_NEAR (out.getSample (0, 0), 0.4f * 2.0f, 1e-6f) << "b alone, at 40";
}

TEST (BusVoice, LevelsSetBeforeTheLinkReachTheSlotsOnceLinked)
{
    FakeTracks tracks ({ "master", "a" });
    BusVoice bus;
    bus.prepare (48000.0);
    bus.setTrackVolumes ({ { "a", 30.0f } });
    EXPECT_FLOAT_EQ (bus.getTrackVolume ("a"), 30.0f);

    bus.setTrackBufferSource (&tracks);
    bus.refreshSourceTracks();
    EXPECT_FLOAT_EQ (bus.getParameters().at (BusVoice::getSendParameterId (1)).getBaseValue(), 30.0f);
}

TEST (BusVoice, ASendSetThroughItsParameterIsTheTracksLevelAtOnce)
{
    // [master, a, b]: slot 2's send is b's level, with no refresh in between.
    FakeTracks tracks ({ "master", "a", "b" });
    BusVoice bus;
    plugIn (bus, tracks, 48000.0);
    bus.setParameter (BusVoice::getSendParameterId (2), 35.0f);

    EXPECT_FLOAT_EQ (bus.getTrackVolumes().at ("b"), 35.0f);
    EXPECT_FLOAT_EQ (bus.getTrackVolume ("b"), 35.0f);
    EXPECT_FLOAT_EQ (bus.getTrackVolume ("a"), 0.0f);
}

TEST (BusVoice, PrepareFindsTheSlotsItself)
{
    FakeTracks tracks ({ "master", "", "a" });
    BusVoice bus;
    bus.setTrackBufferSource (&tracks);
    bus.prepare (48000.0);
    EXPECT_EQ (bus.getSlotTrackIndex (1), 2);
}

TEST (BusVoice, PrepareRestartsTheVolumeGlideAtItsLastLevel)
{
    // At 44.1 kHz the glide takes 220 samples; the send to a stays 100.
    struct Row { const char* what; std::optional<float> keptLevel; float volume, firstGain; };
    const Row rows[] = {
        { "kept level 40, parameter 100", 40.0f, 100.0f, 0.4f + 0.6f / 220.0f },
        { "parameter 30, glide half way", std::nullopt, 30.0f, 0.3f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        RampFixture f;
        f.renderWithSend (100.0f);
        f.bus.setParameter ("voice_bus_volume", r.volume);
        juce::AudioBuffer<float> half (2, 110);
        half.clear();
        f.bus.render (half);

        if (r.keptLevel.has_value())
            f.bus.setBusVolume (*r.keptLevel);
        f.bus.prepare (44100.0);

        const auto gain = f.renderWithSend (100.0f);
        EXPECT_NEAR (gain[0], r.firstGain, 1e-6f);
        EXPECT_NEAR (gain.back(), r.volume * 0.01f, 1e-6f);
    }
}

TEST (BusVoice, IsMadeByTheFactoryUnderItsNameAndDescription)
{
    const auto made = getVoiceFactories().at ("BusVoice")();
    ASSERT_NE (dynamic_cast<BusVoice*> (made.get()), nullptr);
    EXPECT_EQ (made->getName(), "Send & Return Bus");
    EXPECT_EQ (made->getDescription(), "Routes audio from multiple tracks with individual volume controls.");
}
