// A real host calls the plug-in less evenly than a test that plays blocks of
// one size: it cuts a cycle where its transport starts, locates or loops and
// where automation falls, so the length changes from call to call; its
// transport starts inside a cycle; it may report playing a call before the
// position moves; and it enables the track outputs or not. None of it may
// change what the main output plays of a range.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/ReferenceRender.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double bpm = 124.0;
constexpr double samplesPerQuarter = rate * 60.0 / bpm;

/** One call of processBlock: its length and the transport as it reports it then. */
struct HostCall
{
    int length = 512;
    bool playing = true;
    juce::int64 position = 0;
};

/** The play head of the call the host makes as the framework's VST3 wrapper
    passes it on: the sample position, a negative one (a pre-roll) as 0, and
    the musical position in whole ticks of 1920 to the quarter, as Ardour
    gives it. */
class CallPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set (const HostCall& call)
    {
        info.setBpm (bpm);
        info.setIsPlaying (call.playing);
        info.setTimeInSamples (juce::jmax ((juce::int64) 0, call.position));
        info.setPpqPosition (std::round ((double) call.position / samplesPerQuarter * 1920.0) / 1920.0);
    }

private:
    PositionInfo info;
};

/** A way a host calls the plug-in: the calls with which it plays numSamples
    of its timeline from `from` (after stopped ones that come before), and
    whether it has the track outputs enabled. */
struct HostBehaviour
{
    const char* name;
    std::function<std::vector<HostCall> (juce::int64 from, int numSamples)> calls;
    bool trackOutputs = false;
};

/** Calls of `block` samples (the last one shorter) over numSamples from `from`. */
std::vector<HostCall> evenCalls (juce::int64 from, int numSamples, int block, bool playing = true)
{
    std::vector<HostCall> calls;
    for (int done = 0; done < numSamples; done += block)
        calls.push_back ({ juce::jmin (block, numSamples - done), playing, from + done });
    return calls;
}

/** Stopped at `at` for the given number of samples, in calls of `block`. */
std::vector<HostCall> stoppedCalls (juce::int64 at, int numSamples, int block)
{
    auto calls = evenCalls (at, numSamples, block, false);
    for (auto& c : calls)
        c.position = at;
    return calls;
}

/** Ardour's start from a stop at 0: it rolls through a pre-roll of the given
    length in its periods, cutting the period where the pre-roll left equals
    the plug-in's latency, and plays on in its periods from 0. */
std::vector<HostCall> preRollCalls (int preRoll, int period, int latency, int numSamples)
{
    std::vector<HostCall> calls;
    for (juce::int64 at = -preRoll; at < numSamples;)
    {
        auto end = juce::jmin (at + period, (juce::int64) numSamples);
        if (at < -latency && end > -latency)
            end = -latency;
        calls.push_back ({ (int) (end - at), true, at });
        at = end;
    }
    return calls;
}

std::vector<HostCall> operator+ (std::vector<HostCall> a, const std::vector<HostCall>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

class HostCallTest : public ProcessorTest
{
protected:
    HostCallTest() { oversampling = true; }

    /** What each output channel played of the host's timeline from `from`,
        numSamples long, when the host calls a processor with the demo song
        as the behaviour has it. Where calls report the same positions, the
        last one's samples stand, as in a host's recording. */
    juce::AudioBuffer<float> play (const HostBehaviour& behaviour, juce::int64 from, int numSamples)
    {
        processor = std::make_unique<RI909Processor>();
        processor->setPlayHead (&head);
        head.set ({ 512, false, 0 });

        if (behaviour.trackOutputs)
            enableTrackOutputs (*processor);

        const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
        EXPECT_FALSE (blob.isEmpty());
        processor->prepareToPlay (rate, 1024);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        const auto calls = behaviour.calls (from, numSamples);
        juce::AudioBuffer<float> out (processor->getTotalNumOutputChannels(), numSamples);
        out.clear();
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 1024);
        juce::MidiBuffer midi;

        for (const auto& call : calls)
        {
            jassert (call.length <= 1024);
            head.set (call);
            // As the VST3 entry hands it on beside the wrapper's play head.
            processor->setHostSamplePositionOfNextBlock (call.position);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, call.length);
            view.clear();
            midi.clear();
            processor->processBlock (view, midi);

            if (! call.playing)
                continue;
            for (int i = 0; i < call.length; ++i)
                if (const auto at = call.position + i - from; at >= 0 && at < numSamples)
                    for (int ch = 0; ch < out.getNumChannels(); ++ch)
                        out.setSample (ch, (int) at, view.getSample (ch, i));
        }

        processor->setPlayHead (nullptr);
        return out;
    }

    /** How far below the reference's channels [first, first + 2) the
        difference of the other render lies, in dB: over the whole render or
        at its loudest error, whichever is less. */
    static double decibelsApart (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& other, int first = 0)
    {
        quaro::test::RenderError e;
        for (int ch = first; ch < first + 2; ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                e.add (reference.getSample (ch, i), other.getSample (ch, i));
        return juce::jmin (e.decibelsBelowSignal(), e.peakDecibelsBelowSignal());
    }

    CallPlayHead head;
};

/** The host as the tests elsewhere have it: stopped a while, then calls of 512 from `from`. */
std::vector<HostCall> plainCalls (juce::int64 from, int numSamples)
{
    return stoppedCalls (from, 512 * 8, 512) + evenCalls (from, numSamples, 512);
}

} // namespace

TEST_F (HostCallTest, TheMainOutputPlaysARangeTheSameHoweverTheHostCutsAndStartsItsCycles)
{
    constexpr int length = 48000 * 5;
    const juce::int64 bar3 = (juce::int64) std::llround (8.0 * samplesPerQuarter);

    const HostBehaviour behaviours[] = {
        { "calls of a seeded random length from 1 to 1024",
          [] (juce::int64 from, int numSamples)
          {
              std::mt19937 random (20261218);
              std::uniform_int_distribution<int> callLength (1, 1024);
              auto calls = stoppedCalls (from, 512 * 8, 512);
              for (int done = 0; done < numSamples;)
              {
                  const int n = juce::jmin (callLength (random), numSamples - done);
                  calls.push_back ({ n, true, from + done });
                  done += n;
              }
              return calls;
          } },
        { "a period of 256 cut into 100 and 156",
          [] (juce::int64 from, int numSamples)
          {
              auto calls = stoppedCalls (from, 256 * 16, 256);
              for (int done = 0; done < numSamples; done += 256)
              {
                  calls.push_back ({ juce::jmin (100, numSamples - done), true, from + done });
                  if (numSamples - done > 100)
                      calls.push_back ({ juce::jmin (156, numSamples - done - 100), true, from + done + 100 });
              }
              return calls;
          } },
        { "a transport that starts rolling 100 samples into a cycle of 256",
          [] (juce::int64 from, int numSamples)
          { return stoppedCalls (from, 256 * 16, 256) + stoppedCalls (from, 100, 100) + evenCalls (from, 156, 156)
                   + evenCalls (from + 156, numSamples - 156, 256); } },
        { "stopped for an odd number of samples at periods of 64, rolling at 1024",
          [] (juce::int64 from, int numSamples)
          { return stoppedCalls (from, 64 * 75 + 37, 64) + evenCalls (from, numSamples, 1024); } },
        { "track outputs on, calls of 333",
          [] (juce::int64 from, int numSamples) { return stoppedCalls (from, 333 * 9, 333) + evenCalls (from, numSamples, 333); },
          true },
    };

    for (const juce::int64 from : { (juce::int64) 0, bar3 })
    {
        const auto reference = play ({ "plain", plainCalls }, from, length);
        ASSERT_GT (reference.getRMSLevel (0, 0, length), 0.05f);

        for (const auto& behaviour : behaviours)
        {
            SCOPED_TRACE (juce::String (behaviour.name) + ", from " + juce::String (from));
            const auto got = play (behaviour, from, length);
            const auto apart = decibelsApart (reference, got);
            std::cout << "[ host calls ] " << behaviour.name << ", from " << from << ": " << apart << " dB apart\n";
            EXPECT_GE (apart, 120.0);
        }
    }
}

// A DAW that compensates the plug-in's latency rolls its transport through a
// pre-roll first, with negative positions, which the framework's wrapper
// reports as 0 beside a musical position rounded to the host's ticks. The
// song from the timeline's 0 plays the same whatever the pre-roll's length,
// the periods it comes in and where the host cuts them.
TEST_F (HostCallTest, ThePreRollOfAStartPlaysTheSongTheSameAtEveryPeriod)
{
    constexpr int length = 48000 * 5;
    const int latency = [this]
    {
        processor->prepareToPlay (rate, 512);
        return processor->getLatencySamples();
    }();
    ASSERT_GT (latency, 0);

    const auto ardour = [latency] (int preRoll, int period)
    {
        return [=] (juce::int64, int numSamples) { return stoppedCalls (0, 40 * period, period) + preRollCalls (preRoll, period, latency, numSamples); };
    };

    const HostBehaviour reference { "a pre-roll of 1024 in blocks of 512", [] (juce::int64, int numSamples)
                                    { return stoppedCalls (0, 512 * 8, 512) + evenCalls (-1024, numSamples + 1024, 512); } };
    const HostBehaviour behaviours[] = {
        { "an export's pre-roll of 768 in periods of 1024", ardour (768, 1024) },
        { "a pre-roll of 256 at a period of 256", ardour (256, 256) },
        { "a pre-roll of 192 at a period of 64", ardour (192, 64) },
        { "a pre-roll of 256 at a period of 256, track outputs on", ardour (256, 256), true },
    };

    const auto expected = play (reference, 0, length);
    ASSERT_GT (expected.getRMSLevel (0, 0, length), 0.05f);
    for (const auto& behaviour : behaviours)
    {
        SCOPED_TRACE (behaviour.name);
        const auto got = play (behaviour, 0, length);
        const auto apart = decibelsApart (expected, got);
        std::cout << "[ host calls ] " << behaviour.name << ": " << apart << " dB apart\n";
        EXPECT_GE (apart, 120.0);
    }
}
