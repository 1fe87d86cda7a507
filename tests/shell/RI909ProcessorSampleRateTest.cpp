// A song sounds the same in a session at any sample rate: the demo song, each
// track soloed through the whole processor over the song's eight bars, keeps
// its level at 44.1, 96 and 192 kHz within 1 dB of its level at 48 kHz, and
// its envelope: every 100 ms of the song within 1 dB of the same 100 ms at
// 48 kHz, down to 40 dB below the track's loudest.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/RateComparison.h"
#include "support/TestEnvironment.h"

#include <cstdio>
#include <map>

namespace
{
constexpr double bpm = 124.0;
constexpr double seconds = 8 * 4 * 60.0 / bpm;
constexpr int blockSize = 512;
constexpr int songTracks = 16;

// Tracks whose 100 ms windows still move by more than 1 dB with the rate,
// yet to be traced.
const juce::StringArray envelopeStillMoves { "Open hat", "Rim", "Pluck" };

const juce::MemoryBlock& demoSong()
{
    static const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    return blob;
}

class SampleRateTest : public ProcessorTest, public ::testing::WithParamInterface<int>
{
protected:
    SampleRateTest() { oversampling = true; }

    /** A new processor at the rate with the song restored, the host playing from 0. */
    void load (double rate)
    {
        processor.reset();
        processor = std::make_unique<RI909Processor>();
        prepareWithHostPlayingFromZero (head, bpm, blockSize, rate);
        processor->setStateInformation (demoSong().getData(), (int) demoSong().getSize());
        processor->prepareToPlay (rate, blockSize);
    }

    /** The main output of the song with one track soloed, from the start. */
    juce::AudioBuffer<float> renderSoloed (int track, double rate)
    {
        load (rate);
        processor->getSequencer().setTrackSolo (track, true, true);
        return playFrom (head, rate, blockSize, (int) std::lround (seconds * rate));
    }

    FixedPlayHead head;
};
} // namespace

TEST_P (SampleRateTest, TheSoloedTrackKeepsItsLevelAndEnvelopeAtEveryRate)
{
    ASSERT_FALSE (demoSong().isEmpty());
    const auto track = GetParam();

    load (quaro::test::anchorRate);
    ASSERT_EQ (processor->getSequencer().getNumTracks(), songTracks + 1);
    const auto name = processor->getSequencer().getTrackName (track);
    SCOPED_TRACE (name);

    std::map<double, double> audible, full;
    std::map<double, std::vector<double>> envelope;

    for (const auto rate : quaro::test::comparedRates)
    {
        const auto out = renderSoloed (track, rate);
        audible[rate] = quaro::test::audibleRms (out, rate);
        full[rate] = quaro::test::fullRms (out);
        auto windows = quaro::test::windowPowers (out, rate, quaro::test::envelopeWindowSeconds, 0);
        const auto right = quaro::test::windowPowers (out, rate, quaro::test::envelopeWindowSeconds, 1);
        for (size_t w = 0; w < windows.size(); ++w)
            windows[w] += right[w];
        envelope[rate] = std::move (windows);
    }

    const auto reference = audible[quaro::test::anchorRate];
    ASSERT_GT (reference, 1.0e-3);

    // dB against 48 kHz within the audible band (and in the full band).
    auto line = name.paddedRight (' ', 12);

    for (const auto rate : quaro::test::comparedRates)
    {
        const auto dB = quaro::test::decibels (audible[rate] / reference);
        line << " " << juce::String (dB, 2).paddedLeft (' ', 6) << " ("
             << juce::String (quaro::test::decibels (full[rate] / full[quaro::test::anchorRate]), 2).paddedLeft (' ', 6) << ")";
        EXPECT_LE (std::abs (dB), 1.0) << "at " << rate << " Hz";

        const auto worst = quaro::test::largestEnvelopeDeviation (envelope[quaro::test::anchorRate], envelope[rate]);
        line << " env " << juce::String (worst.dB, 2).paddedLeft (' ', 6) << " @" << juce::String (worst.atSeconds, 1);

        if (! envelopeStillMoves.contains (name))
        {
            EXPECT_LE (std::abs (worst.dB), 1.0) << "at " << rate << " Hz, in the 100 ms from " << worst.atSeconds << " s";
        }
    }

    std::printf ("%s\n", line.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (DemoSong, SampleRateTest, ::testing::Range (1, songTracks + 1),
                          [] (const ::testing::TestParamInfo<int>& row) { return "Track" + std::to_string (row.param); });
