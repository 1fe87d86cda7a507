// How a host sets the plug-in up before it plays (which outputs it enables,
// how often it activates it, how long it runs it stopped) must not change
// what the main output plays from the host's start on.
#include "ProcessorFixture.h"
#include "SampleBits.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

/** A host's set-up: the track outputs it enables, the activations (each a
    prepare, and a release but for the last) and the blocks it runs stopped
    after each of them, before it starts the transport at 0. */
struct HostSetup
{
    const char* name;
    bool trackOutputs = false;
    std::vector<int> stoppedBlocksPerActivation { 4 };
};

class HostSetupTest : public ProcessorTest
{
protected:
    HostSetupTest() { oversampling = true; }

    /** The demo song's main output for seconds of the host playing from 0. */
    juce::AudioBuffer<float> playDemoSong (const HostSetup& setup, int numSamples)
    {
        processor = std::make_unique<RI909Processor>();
        processor->setPlayHead (&head);
        head.info.setBpm (124.0);
        head.info.setIsPlaying (false);
        head.info.setTimeInSamples (0);
        head.info.setPpqPosition (0.0);

        if (setup.trackOutputs)
            enableTrackOutputs (*processor);

        const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
        EXPECT_FALSE (blob.isEmpty());
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), hostBlock);
        juce::MidiBuffer midi;
        const auto& activations = setup.stoppedBlocksPerActivation;
        for (size_t a = 0; a < activations.size(); ++a)
        {
            processor->prepareToPlay (rate, hostBlock);
            for (int b = 0; b < activations[a]; ++b)
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
            }
            if (a + 1 < activations.size())
                processor->releaseResources();
        }

        juce::AudioBuffer<float> out (2, numSamples);
        const double samplesPerQuarter = rate * 60.0 / 124.0;
        head.info.setIsPlaying (true);
        for (int done = 0; done < numSamples; done += hostBlock)
        {
            head.info.setTimeInSamples (done);
            head.info.setPpqPosition ((double) done / samplesPerQuarter);
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, buffer, ch, 0, juce::jmin (hostBlock, numSamples - done));
        }
        processor->setPlayHead (nullptr);
        return out;
    }

    FixedPlayHead head;
};

} // namespace

TEST_F (HostSetupTest, TheMainOutputPlaysTheSameWhateverTheHostsSetUp)
{
    constexpr int length = hostBlock * 470; // five seconds: the LFO-swept parts move

    // A host runs the plug-in stopped for a while before a user presses play;
    // what it does then is the set-up.
    const HostSetup reference { "main output only, activated once, stopped a while", false, { 60 } };
    const HostSetup setups[] = {
        { "track outputs on", true, { 60 } },
        { "activated twice, run stopped in between", false, { 60, 60 } },
        { "track outputs on, activated three times", true, { 30, 50, 60 } },
        { "stopped for ten seconds first", false, { 940 } },
        { "stopped a block longer", true, { 61 } },
    };

    const auto expected = playDemoSong (reference, length);
    double signal = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            signal += (double) expected.getSample (ch, i) * expected.getSample (ch, i);
    ASSERT_GT (expected.getRMSLevel (0, 0, length), 0.05f);

    for (const auto& setup : setups)
    {
        SCOPED_TRACE (setup.name);
        const auto got = playDemoSong (setup, length);
        double error = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const double d = (double) got.getSample (ch, i) - expected.getSample (ch, i);
                error += d * d;
            }
        const double below = error > 0.0 ? 10.0 * std::log10 (signal / error) : std::numeric_limits<double>::infinity();
        std::cout << "[ set-up ] " << setup.name << ": " << (firstDifference (got, expected) < 0 ? "bit for bit" : "differs")
                  << ", " << below << " dB below the signal\n";
        EXPECT_GE (below, 120.0);
    }
}
