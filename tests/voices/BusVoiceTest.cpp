#include "voices/tonal/BusVoice.h"

#include <gtest/gtest.h>

namespace
{
/** A track list as a bus sees it, with no engine behind it: ids by index and
    one buffer per track holding k on the left and 10 k on the right for
    track k, so a mix shows which tracks it took and how much of each. */
struct FakeTracks final : TrackBufferSource
{
    explicit FakeTracks (juce::StringArray trackIds) : ids (std::move (trackIds))
    {
        for (int k = 0; k < ids.size(); ++k)
        {
            auto& buffer = buffers.emplace_back (2, 16);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), (float) k, 16);
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 10.0f * (float) k, 16);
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
} // namespace

TEST (BusVoice, MixesTheTracksItsSourceListsBySlotAndSend)
{
    // [master, a, (no id), b]: slot 1 is a (track 1), slot 2 is b (track 3).
    FakeTracks tracks ({ "master", "a", "", "b" });
    BusVoice bus;
    bus.setTrackVolume ("a", 50.0f);
    bus.setTrackVolume ("b", 20.0f);
    bus.setTrackBufferSource (&tracks);
    bus.prepare (48000.0);
    bus.refreshSourceTracks();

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
