#include "ProcessorFixture.h"

#include "state/SequencerStateManager.h"

#include <cmath>

// A track's voice switched to the analog snare while the song goes on: the
// track's next step sounds with the new voice, wherever the switch falls.
namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;
constexpr double bpm = 120.0;
constexpr int samplesPerStep = 6000; // at 120 BPM
constexpr int barSamples = 16 * samplesPerStep;
constexpr const char* analogSnare = "DaisySPSnare";

/*  One drum track playing steps 4 and 12 of each bar, nothing else:

        step   0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15
        track  . . . . x . . . . . .  .  x  .  .  .

    The switch happens between the host's blocks: in the gap before the block
    that holds the sample `samplesBeforeStep` ahead of step 12 of the first
    bar (the host playing on), or while the host is stopped before it plays
    the bar from zero again. */
struct SwitchRow
{
    const char* name;
    std::vector<const char*> voicesBefore; // the track's voice, then each switch before the one to the snare
    bool hostStopped;
    int samplesBeforeStep;
    bool messagesBeforeStep; // the message thread's follow-up work runs before the next block
};

class ProcessorVoiceSwitchTest : public ProcessorTest
{
protected:
    /** Also between the rows of a table: each row's host plays a new
        processor from 0, and its output starts empty. */
    void SetUp() override
    {
        ProcessorTest::SetUp();
        output.clear();
        hostPosition = 0;
        head.info.setBpm (bpm);
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, hostBlock);
    }

    void TearDown() override
    {
        processor->setPlayHead (nullptr);
        ProcessorTest::TearDown();
    }

    /** Renders `samples` (whole blocks) with the host playing on, or stopped, and keeps the mono output. */
    void render (int samples, bool playing)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, processor->getTotalNumOutputChannels()), hostBlock);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += hostBlock)
        {
            head.info.setIsPlaying (playing);
            head.info.setTimeInSamples (hostPosition);
            head.info.setPpqPosition ((double) hostPosition / (rate * 60.0 / bpm));
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            for (int i = 0; i < hostBlock; ++i)
                output.push_back (0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i)));
            if (playing)
                hostPosition += hostBlock;
        }
    }

    /** Mean square of the output over [start, start + length). */
    double power (juce::int64 start, int length) const
    {
        double sum = 0.0;
        for (auto i = start; i < start + length && i < (juce::int64) output.size(); ++i)
            sum += (double) output[(size_t) i] * output[(size_t) i];
        return sum / length;
    }

    FixedPlayHead head;
    juce::int64 hostPosition = 0;
    std::vector<float> output;
};
} // namespace

TEST_F (ProcessorVoiceSwitchTest, TheTracksNextStepSoundsWithTheAnalogSnareAfterASwitchToIt)
{
    const SwitchRow rows[] = {
        { "from the FM kick, two steps before the step", { "FMKick" }, false, 2 * samplesPerStep, true },
        { "from the FM kick, in the block that plays the step", { "FMKick" }, false, hostBlock / 2, false },
        { "from the FM kick, on the step's first sample", { "FMKick" }, false, 0, false },
        { "from the hi-hat, while the host is stopped", { "HiHatVoice" }, true, 0, true },
        { "from the synth snare", { "DaisySPSynthSnare" }, false, samplesPerStep, true },
        { "back to the snare after a switch away from it", { "DaisySPSnare", "FMKick" }, false, samplesPerStep, true },
        { "from the analog kick, twice in a row before the step", { "DaisySPAnalogKick", "DaisySPSnare", "ZibKick1Voice" }, false, samplesPerStep / 3, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TearDown();
        SetUp();
        auto& manager = *processor->getStateManager();
        auto& sequencer = processor->getSequencer();
        const auto track = manager.addTrack (row.voicesBefore.front());
        ASSERT_GT (track, 0);
        sequencer.setStep (track, 4, true);
        sequencer.setStep (track, 12, true);

        // Where host time 0 of the bar that plays the step lies in the output,
        // and the steps after the switch, up to the next bar's two.
        juce::int64 base = 0;
        std::vector<int> steps;
        const auto switchVoice = [&]
        {
            for (size_t v = 1; v < row.voicesBefore.size(); ++v)
                ASSERT_TRUE (manager.switchTrackVoice (track, row.voicesBefore[v]));
            ASSERT_TRUE (manager.switchTrackVoice (track, analogSnare));
            // As the page's switch action does.
            manager.syncTrackVolumeParameters();
            if (row.messagesBeforeStep)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        };
        if (row.hostStopped)
        {
            render (barSamples, true);
            render (4 * hostBlock, false);
            switchVoice();
            render (4 * hostBlock, false);
            hostPosition = 0;
            base = (juce::int64) output.size();
            steps = { 4, 12, 20 };
        }
        else
        {
            const juce::int64 switchAt = 12 * samplesPerStep - row.samplesBeforeStep;
            render ((int) (switchAt / hostBlock * hostBlock), true);
            switchVoice();
            steps = { 12, 20, 28 };
        }
        if (HasFatalFailure())
            return;
        render ((int) (base + (steps.back() + 1) * samplesPerStep - (juce::int64) output.size()) + hostBlock, true);
        ASSERT_EQ (sequencer.getTrack (track)->processorName, analogSnare);

        // Each step rings well above the quiet half step before it. The clock
        // runs the reported latency ahead and the output is delayed by it, so
        // the step sounds on its own sample of the output; the quiet window
        // ends a little before it.
        constexpr int margin = 64;
        for (const auto step : steps)
        {
            SCOPED_TRACE ("step " + std::to_string (step));
            const auto start = base + (juce::int64) step * samplesPerStep;
            const auto quiet = power (start - samplesPerStep / 2, samplesPerStep / 2 - margin);
            const auto hit = power (start, samplesPerStep / 2);
            EXPECT_GT (hit, 1.0e-5) << "silent after the switch (the half step before: " << quiet << ")";
            EXPECT_GT (hit, 4.0 * quiet) << "does not stand out after the switch";
        }
    }
}
