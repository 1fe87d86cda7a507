// The demo song with its chords' reverb named more than once in their
// effect order, through the whole processor as a host plays it: the order may
// name an effect twice, and then it runs twice, but a repeat must never run
// away or silence the song. It once rose by 9 dB with the reverb named twice,
// and named three times it turned the track to infinities and the whole
// instance to silence for good.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/TestEnvironment.h"

#include "state/SequencerStateManager.h"

#include <cmath>
#include <iostream>

namespace
{
constexpr int rate = 48000, blockSize = 512;
constexpr int length = 20 * rate;
constexpr int measuredFrom = 15 * rate;
constexpr int window = rate / 10;

struct SongLevels
{
    double lateRms = 0.0;         // over seconds 15 to 20, both channels
    double quietestWindow = 1.0;  // the lowest RMS of a 100 ms window from the first second on
    bool finite = true;
};

double decibels (double level) { return 20.0 * std::log10 (juce::jmax (level, 1.0e-12)); }

class RepeatedEffectTest : public ProcessorTest
{
protected:
    /** The shipped song, the chords' effect order replaced (through the state
        manager, as the page's action does) unless it is empty. */
    SongLevels playDemoSong (const juce::StringArray& chordsOrder)
    {
        processor.reset();
        processor = std::make_unique<RI909Processor>();
        FixedPlayHead head;
        prepareWithHostPlayingFromZero (head, 124.0, blockSize);

        const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
        EXPECT_FALSE (blob.isEmpty());
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (rate, blockSize);

        auto& sequencer = processor->getSequencer();
        int chords = -1;
        for (int t = 1; t < sequencer.getNumTracks(); ++t)
            if (sequencer.getTrackName (t) == "Chords")
                chords = t;
        EXPECT_GT (chords, 0);
        if (chords > 0 && ! chordsOrder.isEmpty())
            processor->getStateManager()->setEffectOrder (chords, chordsOrder);

        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        SongLevels levels;
        double lateSum = 0.0, windowSum = 0.0;

        for (int done = 0; done < length; done += blockSize)
        {
            buffer.clear();
            midi.clear();
            head.info.setTimeInSamples (done);
            head.info.setPpqPosition ((double) done / (rate * 60.0 / 124.0));
            processor->processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = done + i;
                const double l = buffer.getSample (0, i), r = buffer.getSample (1, i);
                levels.finite = levels.finite && std::isfinite (l) && std::isfinite (r);
                if (t >= measuredFrom)
                    lateSum += l * l + r * r;
                windowSum += l * l + r * r;
                if ((t + 1) % window == 0)
                {
                    if (t >= rate)
                        levels.quietestWindow = juce::jmin (levels.quietestWindow, std::sqrt (windowSum / (2.0 * window)));
                    windowSum = 0.0;
                }
            }
        }

        levels.lateRms = std::sqrt (lateSum / (2.0 * (length - measuredFrom)));
        return levels;
    }
};
} // namespace

TEST_F (RepeatedEffectTest, TheChordsReverbNamedTwiceOrThreeTimesKeepsTheSongsLevelAndNeverFallsSilent)
{
    const auto once = playDemoSong ({});
    ASSERT_TRUE (once.finite);
    std::cout << "[ figure ] the song as shipped: " << decibels (once.lateRms) << " dBFS RMS over seconds 15-20\n";

    // Each order against the same effects with the reverb named once: the
    // shipped chords play their filter, reverb and compressor in that order.
    struct Row
    {
        juce::StringArray order, once;
    };
    const Row rows[] = {
        { { "Filter", "Reverb", "Reverb", "Compressor" }, {} },
        { { "Filter", "Reverb", "Reverb", "Reverb", "Compressor" }, {} },
        { { "Reverb", "Reverb", "Reverb" }, { "Reverb" } },
    };

    for (const auto& r : rows)
    {
        const auto name = r.order.joinIntoString (",");
        SCOPED_TRACE (name);
        const auto reference = r.once.isEmpty() ? once : playDemoSong (r.once);
        const auto levels = playDemoSong (r.order);
        const auto difference = decibels (levels.lateRms) - decibels (reference.lateRms);
        std::cout << "[ figure ] chords " << name << ": " << decibels (levels.lateRms) << " dBFS RMS over seconds 15-20, "
                  << difference << " dB against the reverb named once (" << decibels (reference.lateRms)
                  << " dBFS); quietest 100 ms " << decibels (levels.quietestWindow) << " dBFS\n";

        EXPECT_TRUE (reference.finite);
        EXPECT_TRUE (levels.finite);
        EXPECT_GT (decibels (levels.quietestWindow), -50.0) << "never falls silent";
        EXPECT_GT (difference, -6.0);
        EXPECT_LT (difference, 3.0);
    }
}
