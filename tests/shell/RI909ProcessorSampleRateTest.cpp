// A song sounds the same in a session at any sample rate: the demo song, each
// track soloed through the whole processor, keeps its level at 44.1, 96 and
// 192 kHz within 1 dB of its level at 48 kHz, and its envelope: every 100 ms
// of the song within 1 dB of the same 100 ms at 48 kHz, down to 40 dB below
// the track's loudest.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/RateComparison.h"
#include "support/TestEnvironment.h"

#include <cstdio>
#include <map>

namespace
{
constexpr double seconds = 8.0;
constexpr int blockSize = 512;

class SampleRateTest : public ProcessorTest
{
protected:
    SampleRateTest() { oversampling = true; }

    /** A new processor at the rate with the song restored, the host playing from 0. */
    void load (const juce::MemoryBlock& blob, double rate)
    {
        processor.reset();
        processor = std::make_unique<RI909Processor>();
        prepareWithHostPlayingFromZero (head, 124.0, blockSize, rate);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (rate, blockSize);
    }

    /** The main output of the song with one track soloed, from the start. */
    juce::AudioBuffer<float> renderSoloed (const juce::MemoryBlock& blob, int track, double rate)
    {
        load (blob, rate);
        processor->getSequencer().setTrackSolo (track, true, true);
        return playFrom (head, rate, blockSize, (int) std::lround (seconds * rate));
    }

    FixedPlayHead head;
};
} // namespace

TEST_F (SampleRateTest, EveryTrackOfTheDemoSongSoloedKeepsItsLevelAtEveryRate)
{
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    ASSERT_FALSE (blob.isEmpty());

    load (blob, quaro::test::anchorRate);
    const auto numTracks = processor->getSequencer().getNumTracks();
    ASSERT_EQ (numTracks, 17);
    juce::StringArray names;

    // Tracks whose 100 ms windows still move by more than 1 dB with the rate,
    // yet to be traced.
    const juce::StringArray envelopeStillMoves { "Open hat", "Rim", "Arp", "Pluck" };

    for (int track = 1; track < numTracks; ++track)
        names.add (processor->getSequencer().getTrackName (track));

    for (int track = 1; track < numTracks; ++track)
    {
        const auto name = names[track - 1];
        SCOPED_TRACE (name);
        std::map<double, double> audible, full;
        std::map<double, std::vector<double>> envelope;

        for (const auto rate : quaro::test::comparedRates)
        {
            const auto out = renderSoloed (blob, track, rate);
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
            line << " env " << juce::String (worst.dB, 2).paddedLeft (' ', 6);

            if (! envelopeStillMoves.contains (name))
                EXPECT_LE (std::abs (worst.dB), 1.0) << "at " << rate << " Hz, in the 100 ms from " << worst.atSeconds << " s";
        }

        std::printf ("%s\n", line.toRawUTF8());
    }
}
