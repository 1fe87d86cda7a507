/*
 * Runs a drum machine processor block by block, as a host would, and compares samples, sequencer
 * state and thread counters with worked-out values. Typically a test prepares the processor, puts
 * recording or sine voices on tracks, sends notes through the MIDI buffer and looks for the result
 * at the trigger position plus the reported latency. State carries over from one render to the
 * next within a test, so the order of calls and of table rows matters. Steps, delay line, fade
 * ramp and host clock all go on from where the previous block left them. Where oversampling is
 * compared, the static switch is stored before the processors are built.
 */
#include "ProcessorFixture.h"
#include "sequencer/SequencerTestHelpers.h"
#include "shell/ThreadPoolShutdown.h"
#include "state/SequencerStateManager.h"
#include "support/RealtimeGuard.h"
#include "parameters/catalogue/VoiceCatalogue.h"

#include <cmath>
#include <limits>
#include <thread>

namespace
{
// The MIDI buffer is passed by reference, so after the call the caller sees what the processor
// left in it. numChannels has to cover all enabled output buses: 2 for the main output alone, 34
// with sixteen stereo track buses as well. The audio buffer is cleared first, so any sound in the
// result was put there by processBlock.
juce::AudioBuffer<float> render (RI909Processor& p, int numChannels, int numSamples, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    p.processBlock (buffer, midi);
    return buffer;
}

juce::AudioBuffer<float> render (RI909Processor& p, int numSamples)
{
    juce::MidiBuffer midi;
    return render (p, 2, numSamples, midi);
}

/** Adds n tracks whose voices play +level, -level ... (track t at 0.01 x t)
    for burstLength samples from each trigger. */
void addRecordingTracks (RI909Processor& p, int n, int burstLength = 0)
{
    auto& seq = p.getSequencer();
    for (int t = 1; t <= n; ++t)
    {
        // Each track gets its own level, so a wrong routing shows as a wrong number: track 5 plays
        // at 0.05. Level and burst length are set before the move, because the pointer is empty
        // afterwards. With a burst length of 0 the voice goes on sounding, which the fade tests
        // use as a steady tone.
        auto voice = std::make_unique<quaro::test::RecordingVoice>();
        voice->level = 0.01f * (float) t;
        voice->burstLength = burstLength;
        quaro::test::addTrackWithVoice (seq, std::move (voice), "track" + juce::String (t));
    }
}

juce::MidiMessage trackNote (int track, juce::uint8 velocity = 100)
{
    // Track t listens to note 36 + t - 1, so track 1 is note 36 and track 16 is note 51. Numbering
    // starts at 1 because the sequencer already has a track 0 before a test adds its own.
    return juce::MidiMessage::noteOn (1, 36 + track - 1, velocity);
}

bool enableAllTrackBuses (RI909Processor& p)
{
    // Bus 0, the main output, keeps its set; the others become stereo. The result is false if the
    // processor refuses the layout, so callers assert on it, and they do this before
    // prepareToPlay, while nothing is rendering yet.
    auto layout = p.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    return p.setBusesLayout (layout);
}

/** Plays a steady 750 Hz sine (at 48 kHz) from its trigger on: a tone the
    main output's filters pass, unlike the recording voice's +-x. */
struct SineVoice : quaro::test::RecordingVoice
{
    // One cycle takes 64 samples, and 48000 / 64 = 750 Hz. The remainder keeps the sine's argument
    // below one full turn, so its precision does not fall as phase grows. Samples are added to
    // what the buffer holds, not written over it.
    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int i = 0; i < buffer.getNumSamples() && isActive(); ++i, ++phase)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, 0.25f * std::sin (juce::MathConstants<float>::twoPi * (float) (phase % 64) / 64.0f));
    }

    // Counts the samples played so far and is kept across render calls, so the tone runs on
    // without a jump where one sub-block ends and the next begins.
    int phase = 0;
};
} // namespace

//==============================================================================
TEST_F (ProcessorTest, CutsHostBlocksIntoSubBlocksAndCopiesTracksAtTheirOffsets)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    // 100 is no multiple of 32, so each host block is cut into 32 + 32 + 32 + 4 samples. Track
    // 16's trigger at 6 x 16 = 96 is the first sample of the short rest.
    processor->prepareToPlay (48000.0, 100);
    addRecordingTracks (*processor, 16);

    const int channels = processor->getTotalNumOutputChannels();
    ASSERT_EQ (channels, 34);

    // Track t is triggered by MIDI at host sample 6 t of the second block, so
    // its onset falls in every 32-sample sub-block, the short last one too.
    juce::AudioBuffer<float> out (channels, 400);
    // The notes go into block 1, and the two blocks after it bring out the delayed sound: the last
    // onset is at 100 + 96 + 128 = 324, inside the 400 samples collected.
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 1)
            for (int t = 1; t <= 16; ++t)
                midi.addEvent (trackNote (t), 6 * t);
        auto b = render (*processor, channels, 100, midi);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, block * 100, b, ch, 0, 100);
    }

    const int latency = processor->getLatencySamples();
    ASSERT_EQ (latency, 128);
    for (int bus = 1; bus <= 16; ++bus)
    {
        SCOPED_TRACE (bus);
        const int first = processor->getChannelIndexInProcessBlockBuffer (false, bus, 0);
        // The 100 is the start of the second block. Track 5, for example, must start at 100 + 30 +
        // 128 = 258 with the value 0.05, followed by -0.05.
        const int onset = 100 + 6 * bus + latency;
        const float level = 0.01f * (float) bus;
        for (int ch = first; ch < first + 2; ++ch)
        {
            // Silence before the onset is compared exactly, so a sample that comes early or leaks
            // from another track fails. The tolerances after it scale with the level, so quiet
            // track 1 is held to the same relative precision as track 16.
            EXPECT_EQ (out.getMagnitude (ch, 0, onset), 0.0f);
            EXPECT_NEAR (out.getSample (ch, onset), level, level * 1.0e-3f);
            EXPECT_NEAR (out.getSample (ch, onset + 1), -level, level * 2.0e-3f);
        }
    }
}

TEST_F (ProcessorTest, DelaysAnImpulseByTheReportedLatencyOnEveryOutput)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    processor->prepareToPlay (44100.0, 512);
    addRecordingTracks (*processor, 16, 1);

    juce::MidiBuffer midi;
    midi.addEvent (trackNote (5), 0);
    auto out = render (*processor, processor->getTotalNumOutputChannels(), 512, midi);
    const int track5 = processor->getChannelIndexInProcessBlockBuffer (false, 5, 0);

    // Channel 0 is the main output's left side, with its filters in the path; the other is track
    // 5's own bus. Both must show the impulse on the same sample, and with a host block of 512
    // that sample, 128, lies in the block that was triggered.
    for (int ch : { 0, track5 })
    {
        SCOPED_TRACE (ch);
        const float peak = std::abs (out.getSample (ch, 128));
        // The voice plays at 0.05, so the limit leaves room for what the main path takes off the
        // peak. The tail is then measured against this output's own peak, which makes the 1 %
        // limit fit both channels.
        EXPECT_GT (peak, 0.01f);
        EXPECT_EQ (out.getMagnitude (ch, 0, 128), 0.0f);
        // Only the DC blockers' faint tail follows the impulse.
        EXPECT_LT (out.getMagnitude (ch, 129, 512 - 129), peak * 0.01f);
    }
}

class OversampledProcessorTest : public ProcessorTest
{
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already in place
    // when the set-up runs.
    OversampledProcessorTest() { oversampling = true; }
};

TEST_F (OversampledProcessorTest, AddsTheOversamplerLatencyAndKeepsTrackBusesAligned)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    processor->prepareToPlay (48000.0, 512);
    addRecordingTracks (*processor, 16, 1);

    ASSERT_NE (processor->getOversampler(), nullptr);
    EXPECT_EQ (processor->getOversampler()->getOversamplingFactor(), 4u);
    // At a host rate of 48 kHz the two cutoffs come to 0.4 and 0.45 of the rate, both below the
    // Nyquist limit of 24 kHz even though the oversampled path runs four times faster.
    EXPECT_FLOAT_EQ (processor->getPreFilter().getCutoff(), 19200.0f);
    EXPECT_FLOAT_EQ (processor->getPostFilter().getCutoff(), 21600.0f);

    // The cast drops any fraction, since a host can only be told a whole number of samples. The
    // same truncated value goes into the sample positions checked below.
    const int osLatency = (int) processor->getOversampler()->getLatencyInSamples();
    EXPECT_GT (osLatency, 0);
    EXPECT_EQ (processor->getLatencySamples(), 128 + osLatency);

    juce::MidiBuffer midi;
    midi.addEvent (trackNote (1), 0);
    auto out = render (*processor, processor->getTotalNumOutputChannels(), 512, midi);
    const int track1 = processor->getChannelIndexInProcessBlockBuffer (false, 1, 1);
    // The track bus has to wait for the oversampler's extra delay too. If it were delayed by 128
    // alone, its impulse would come out osLatency samples before the same hit on the main output,
    // and the check for silence below would fail.
    EXPECT_NEAR (out.getSample (track1, processor->getLatencySamples()), 0.01f, 1.0e-5f);
    EXPECT_EQ (out.getMagnitude (track1, 0, processor->getLatencySamples()), 0.0f);
}

TEST_F (ProcessorTest, SecondPrepareClearsTheDelayLine)
{
    // Blocks of 64 are shorter than the 128-sample delay, so the impulse from the first render is
    // still inside when the second prepare runs.
    processor->prepareToPlay (48000.0, 64);
    addRecordingTracks (*processor, 1, 1);
    juce::MidiBuffer midi;
    midi.addEvent (trackNote (1), 0);
    render (*processor, 2, 64, midi); // the impulse now sits in the output delay

    processor->prepareToPlay (48000.0, 64);
    processor->getSequencer().resetAudioState();
    // Without the clearing, the impulse would come out 128 samples after its trigger: 64 were used
    // up by the first render and 64 by this one, so it would be the first sample of the next
    // block. The third block adds some margin.
    auto out = render (*processor, 64);
    auto later = render (*processor, 64);
    auto last = render (*processor, 64);
    EXPECT_EQ (out.getMagnitude (0, 0, 64) + later.getMagnitude (0, 0, 64) + last.getMagnitude (0, 0, 64), 0.0f);
}

//==============================================================================
TEST_F (ProcessorTest, MapsMidiInputToPatternsAndTrackTriggers)
{
    processor->prepareToPlay (48000.0, 256);
    auto& seq = processor->getSequencer();
    addRecordingTracks (*processor, 5);
    const int b = 36;
    // Sums over all five tracks, so a note that fires the wrong track, or a second one, changes
    // the total as well.
    auto triggers = [&seq]
    {
        int n = 0;
        for (int t = 1; t <= 5; ++t)
            n += quaro::test::recordingVoice (seq, t)->getNumTriggers();
        return n;
    };
    // Counts the samples since prepareToPlay, because the voice's recorded trigger position runs
    // on over all blocks and does not start again at 0 in each one.
    juce::int64 rendered = 0;

    struct Row
    {
        const char* what;
        std::vector<std::pair<int, juce::MidiMessage>> events;
        int expectedPattern;
        int expectedTrigger; // -1: none
    };

    // The rows share one processor and build on each other: the chord leaves pattern 3, which the
    // later rows expect to find. A note from b + 24 on selects pattern note - 60, so 62 gives 2.
    // In the chord the higher key is added first; if the last event won, the result would be 1.
    // Five tracks take b to b + 4, which makes b + 5 the first note past the end.
    const Row rows[] = {
        { "b+26 selects pattern index 2", { { 0, juce::MidiMessage::noteOn (1, b + 26, (juce::uint8) 100) } }, 2, -1 },
        { "chord b+27 and b+25 picks the higher key",
          { { 5, juce::MidiMessage::noteOn (1, b + 27, (juce::uint8) 100) }, { 5, juce::MidiMessage::noteOn (1, b + 25, (juce::uint8) 100) } }, 3, -1 },
        { "all-notes-off keeps the pattern", { { 0, juce::MidiMessage::allNotesOff (1) } }, 3, -1 },
        { "b+3 triggers track 4", { { 17, juce::MidiMessage::noteOn (1, b + 3, (juce::uint8) 64) } }, 3, 4 },
        { "a note below the base triggers nothing", { { 0, juce::MidiMessage::noteOn (1, b - 1, (juce::uint8) 64) } }, 3, -1 },
        { "beyond the track count triggers nothing", { { 0, juce::MidiMessage::noteOn (1, b + 5, (juce::uint8) 64) } }, 3, -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const int triggersBefore = triggers();
        juce::MidiBuffer midi;
        for (const auto& [time, message] : row.events)
            midi.addEvent (message, time);
        render (*processor, 2, 256, midi);
        rendered += 256;

        EXPECT_EQ (seq.getCurrentPattern(), row.expectedPattern);
        if (row.expectedTrigger < 0)
        {
            EXPECT_EQ (triggers(), triggersBefore);
        }
        else
        {
            EXPECT_EQ (triggers(), triggersBefore + 1);
            auto* voice = quaro::test::recordingVoice (seq, row.expectedTrigger);
            ASSERT_EQ (voice->getNumTriggers(), 1);
            // The subtraction gives the start of the block just rendered. The trigger row is the
            // fourth, so this is 1024 - 256 + 17 = 785. The count is asserted first, because
            // without a trigger there is no entry 0 to read.
            EXPECT_EQ (voice->getTriggerSample (0), rendered - 256 + 17);
        }
        EXPECT_TRUE (midi.isEmpty()); // input is not echoed to the host
    }

    // The host parameter follows a pattern chosen by MIDI, so the next block
    // does not switch back.
    EXPECT_EQ ((int) processor->getParameterState().getRawParameterValue ("currentPattern")->load(), 3);
    render (*processor, 256);
    EXPECT_EQ (seq.getCurrentPattern(), 3);
}

TEST_F (ProcessorTest, ReleasingTheNewestHeldPatternKeyReturnsToTheOneBefore)
{
    processor->prepareToPlay (48000.0, 64);
    const int b = 36;
    auto send = [this] (const juce::MidiMessage& m)
    {
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        render (*processor, 2, 64, midi);
        return processor->getSequencer().getCurrentPattern();
    };

    // The first key is not released, so it is still held when the second one goes up, and the
    // pattern runs 0, 5, 0.
    EXPECT_EQ (send (juce::MidiMessage::noteOn (1, b + 24, (juce::uint8) 100)), 0);
    EXPECT_EQ (send (juce::MidiMessage::noteOn (1, b + 29, (juce::uint8) 100)), 5);
    EXPECT_EQ (send (juce::MidiMessage::noteOff (1, b + 29)), 0);
    EXPECT_TRUE (processor->isPatternChangedFlagSet());
}

TEST_F (ProcessorTest, HeldPatternKeysMoveToTheEndAndCapAtEight)
{
    // Adding 1 again moves it to the end, which gives the order 2, 3, 1. Removing it then makes 3
    // the newest, not the older 1.
    for (int k : { 1, 2, 3, 1 })
        processor->addHeldPatternKey (k);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 1);
    processor->removeHeldPatternKey (1);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 3);

    // Key 9 is refused without disturbing the list, so 3 stays the newest. After clearing, -1
    // stands for no held key.
    processor->addHeldPatternKey (9);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 3);

    processor->clearHeldPatternKeys();
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), -1);
}

TEST_F (ProcessorTest, HostPatternParameterSwitchesThePattern)
{
    processor->prepareToPlay (48000.0, 64);
    auto* pattern = processor->getParameterState().getParameter ("currentPattern");
    // setValueNotifyingHost takes a value from 0 to 1, so pattern index 6 has to be converted
    // through the parameter's range first.
    pattern->setValueNotifyingHost (pattern->convertTo0to1 (6.0f));
    render (*processor, 64);
    EXPECT_EQ (processor->getSequencer().getCurrentPattern(), 6);
    EXPECT_TRUE (processor->isPatternChangedFlagSet());

    // The host parameter is the authority: a pattern changed behind its back is put back.
    processor->getSequencer().setCurrentPattern (1);
    render (*processor, 64);
    EXPECT_EQ (processor->getSequencer().getCurrentPattern(), 6);
}

//==============================================================================
TEST_F (ProcessorTest, FollowsHostTempoAboveATenthOfABeatPerMinute)
{
    FixedPlayHead head;
    // The host stands still during the whole test, so this also shows that the tempo is followed
    // without playback.
    head.info.setIsPlaying (false);
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 64);
    processor->getSequencer().setTempo (120.0);

    // Each row starts from the tempo the row before left. 120.04 is only 0.04 away from 120 and is
    // ignored, 120.2 is taken over, and zero or a negative tempo leaves 120.2 in place.
    const std::pair<double, double> rows[] = { { 120.04, 120.0 }, { 120.2, 120.2 }, { 0.0, 120.2 }, { -5.0, 120.2 } };
    for (const auto& [host, expected] : rows)
    {
        SCOPED_TRACE (host);
        head.info.setBpm (host);
        render (*processor, 64);
        EXPECT_NEAR (processor->getSequencer().getTempo(), expected, 1.0e-4);
    }
}

TEST_F (ProcessorTest, HostStopStopsOnlyWhatTheHostStarted)
{
    FixedPlayHead head;
    head.info.setBpm (120.0);
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 64);
    auto& seq = processor->getSequencer();

    head.info.setIsPlaying (true);
    head.info.setTimeInSamples (4800);
    // Matches the sample time: 4800 samples are 0.1 s at 48 kHz, and at two quarter notes a second
    // that makes 0.2.
    head.info.setPpqPosition (0.2);
    render (*processor, 64);
    EXPECT_TRUE (seq.isPlaying());
    // The clock runs the reported latency ahead of the host.
    const auto ahead = processor->getLatencySamples();
    EXPECT_EQ (seq.getLastHostPosition(), 4800 + ahead);

    // A jump reaches the engine as the new position.
    head.info.setTimeInSamples (96000);
    // Normal playback would have reached 4800 + 64 here, so 96000 is a jump. The quarter-note
    // position stays at 0.2, so the expected value follows from the sample time alone.
    render (*processor, 64);
    EXPECT_EQ (seq.getLastHostPosition(), 96000 + ahead);

    head.info.setIsPlaying (false);
    render (*processor, 64);
    EXPECT_FALSE (seq.isPlaying());

    // Started by the user while the host is stopped: a host stop leaves it.
    seq.start();
    // The host was already stopped in the block before, so this one brings no change from playing
    // to stopped, and only such a change may stop the sequencer.
    render (*processor, 64);
    EXPECT_TRUE (seq.isPlaying());
}

//==============================================================================
TEST_F (ProcessorTest, FadesOutOverFiveHundredTwelveSamplesAndBackIn)
{
    processor->prepareToPlay (48000.0, 1024);
    addRecordingTracks (*processor, 1);
    juce::MidiBuffer midi;
    midi.addEvent (trackNote (1), 0);
    const auto steady = render (*processor, 2, 1024, midi); // a steady +-x tone fills the output delay
    // The tone changes sign with each sample but keeps its size, so the absolute value of any one
    // sample divided by m is the gain there. The last sample is read because the output has
    // settled by then, and m must not be near 0 since it becomes a divisor.
    const float m = std::abs (steady.getSample (0, 1023));
    ASSERT_GT (m, 0.001f);

    processor->beginOutputFadeOut();
    auto out = render (*processor, 1024);
    // The output lags by 128 samples: fade sample i comes out at i + 128.
    auto gain = [&] (int i) { return std::abs (out.getSample (0, i + 128)) / m; };
    // Fade sample i has a gain of about 1 - i / 512, so sample 510 is at 0.0039. A plain ramp
    // would leave 1 / 512 at sample 511, but the fade must end there at exactly 0, or the silence
    // after it would begin with a step.
    EXPECT_NEAR (gain (0), 1.0f, 1.0e-3f);
    EXPECT_NEAR (gain (510), 1.0f - 510.0f / 512.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (gain (511), 0.0f);
    EXPECT_FLOAT_EQ (gain (800), 0.0f);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Silent);

    processor->beginOutputFadeOut(); // already silent: no effect
    render (*processor, 1024);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Silent);

    processor->beginOutputFadeIn();
    // The gain lambda holds out by reference, so after this assignment it reads the new block.
    // Halfway, at 256, the gain is 0.5. At 511 a value of 511 / 512 would miss the tolerance of
    // 0.001, so the ramp has to end at full level.
    out = render (*processor, 1024);
    EXPECT_FLOAT_EQ (gain (0), 0.0f);
    EXPECT_NEAR (gain (256), 0.5f, 1.0e-3f);
    EXPECT_NEAR (gain (511), 1.0f, 1.0e-3f);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
}

TEST_F (ProcessorTest, AFadeInTurnsAroundAFadeOutThatHasNotReachedSilence)
{
    processor->prepareToPlay (48000.0, 1024);
    addRecordingTracks (*processor, 1);
    juce::MidiBuffer midi;
    midi.addEvent (trackNote (1), 0);
    const auto steady = render (*processor, 2, 1024, midi);
    const float m = std::abs (steady.getSample (0, 1023));
    ASSERT_GT (m, 0.001f);

    // Samples rendered between the fade-out and the fade-in: none (a host
    // that rendered nothing while a preset loaded), or a quarter of the ramp.
    const struct
    {
        int between;
        // The gain the fade-out has reached when it is turned around: 1 - 128 / 512 = 0.75. With
        // nothing rendered in between it is still 1, and the fade-in must not drop to silence
        // first.
        float gainAtTurn;
    } rows[] = { { 0, 1.0f }, { 128, 0.75f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.between);
        processor->beginOutputFadeOut();
        if (row.between > 0)
            render (*processor, row.between);
        processor->beginOutputFadeIn();

        // The output lags by 128 samples: the turn comes out at sample 128.
        const auto out = render (*processor, 1024);
        // Sample 1023 comes 895 samples after the turn, more than a whole ramp of 512, so the gain
        // must be back at 1. The state has to be Idle as well, since the next row starts its own
        // fade-out from there.
        EXPECT_NEAR (std::abs (out.getSample (0, 128)) / m, row.gainAtTurn, 2.0e-3f);
        EXPECT_NEAR (std::abs (out.getSample (0, 1023)) / m, 1.0f, 1.0e-3f);
        EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
    }
}

TEST_F (ProcessorTest, TrackOutputsFadeOnTheSameSamplesAsTheMainOutput)
{
    // Two processors play the same tone on track 1, the only track; one of
    // them fades out, stays silent and fades in. Dividing its outputs by the
    // other's gives the gain each output got, sample by sample.
    constexpr int block = 256, blocks = 16, fadeOutBlock = 4, fadeInBlock = 9;
    for (const bool oversampled : { false, true })
    {
        SCOPED_TRACE (oversampled ? "oversampling on" : "oversampling off");
        // The switch is static and shared by all instances. It is stored before the pair is built,
        // so both processors run in the same mode and their outputs can be divided.
        RI909Processor::oversamplingSwitch.store (oversampled);
        std::array<std::unique_ptr<RI909Processor>, 2> pair;
        for (auto& p : pair)
        {
            p = std::make_unique<RI909Processor>();
            ASSERT_TRUE (enableAllTrackBuses (*p));
            p->prepareToPlay (48000.0, block);
            quaro::test::addTrackWithVoice (p->getSequencer(), std::make_unique<SineVoice>(), "track1");
        }
        auto& faded = *pair[0];
        auto& reference = *pair[1];
        const int channels = faded.getTotalNumOutputChannels();
        const int track = faded.getChannelIndexInProcessBlockBuffer (false, 1, 0);

        // Counters that prove the comparison met each phase. The two ramps cover 2 x 512 = 1024
        // samples, and the silence from the end of the fade-out to block 9 covers 5 x 256 - 512 =
        // 768. The limits of 500 at the end allow for samples skipped near zero crossings and at
        // the ends of the ramps.
        int ramp = 0, silent = 0, full = 0, mismatches = 0;
        juce::String firstMismatch;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == fadeOutBlock)
                faded.beginOutputFadeOut();
            if (b == fadeInBlock)
                faded.beginOutputFadeIn();

            // Each processor gets its own buffer, because processBlock removes the notes it has
            // read. With a shared one the reference would stay silent.
            juce::MidiBuffer midi, referenceMidi;
            if (b == 0)
            {
                midi.addEvent (trackNote (1), 0);
                referenceMidi.addEvent (trackNote (1), 0);
            }
            const auto out = render (faded, channels, block, midi);
            const auto ref = render (reference, channels, block, referenceMidi);

            for (int i = 0; i < block; ++i)
            {
                const float mainRef = ref.getSample (0, i), trackRef = ref.getSample (track, i);
                // This also skips the first 128 or more samples, where the delay has put out
                // nothing yet and the division would be by 0.
                if (std::abs (mainRef) < 0.02f || std::abs (trackRef) < 0.02f)
                    continue; // near a zero crossing the ratio says nothing

                const float mainGain = out.getSample (0, i) / mainRef;
                const float trackGain = out.getSample (track, i) / trackRef;
                // The increment runs only when the gains differ, so it counts all mismatches,
                // while the text is written for the first one alone.
                if (std::abs (trackGain - mainGain) > 1.0e-3f && mismatches++ == 0)
                    firstMismatch << "block " << b << " sample " << i << ": main gain " << mainGain
                                  << ", track gain " << trackGain;
                ramp += mainGain > 0.05f && mainGain < 0.95f ? 1 : 0;
                silent += mainGain == 0.0f ? 1 : 0;
                // The comparison is exact: outside the fades the faded processor must give the
                // very same samples as the reference. Block 0, which holds the start of the tone,
                // is not counted.
                full += b > 0 && mainGain == 1.0f ? 1 : 0;
            }
        }
        EXPECT_EQ (mismatches, 0) << firstMismatch;
        EXPECT_EQ (faded.getOutputFadeState(), OutputFadeState::Idle);
        EXPECT_GT (ramp, 500) << "both fades were compared";
        EXPECT_GT (silent, 500);
        EXPECT_GT (full, 1000);
    }
}

TEST_F (ProcessorTest, FadeInDuringFadeOutTurnsItAround)
{
    processor->prepareToPlay (48000.0, 256);
    processor->beginOutputFadeOut();
    // 256 samples are half of the ramp, so the fade-out is still running. The state is read before
    // another block is rendered, which shows that beginOutputFadeIn changes it at once.
    render (*processor, 256);
    processor->beginOutputFadeIn();
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::FadingIn);
}

//==============================================================================
TEST_F (ProcessorTest, InternalBlockSizeAcceptsOnlyTheTableValues)
{
    processor->prepareToPlay (48000.0, 512);
    // A refused size is not rounded or clamped to a neighbour: 48 does not become 64, nor 4096
    // become 2048. The size in use stays at 32.
    for (int size : { 48, 4096, 0, -32 })
    {
        processor->setInternalBlockSize (size);
        EXPECT_EQ (processor->getInternalBlockSize(), 32) << size;
    }

    processor->setInternalBlockSize (2048);
    EXPECT_EQ (processor->getInternalBlockSize(), 2048);
    // One sub-block spans the host block; a trigger still lands on its sample.
    addRecordingTracks (*processor, 1);
    juce::MidiBuffer midi;
    // With 32-sample sub-blocks, sample 300 would fall in the tenth one, at offset 12. Here the
    // offset is 300 itself, and the voice must record the same position either way.
    midi.addEvent (trackNote (1), 300);
    render (*processor, 2, 512, midi);
    auto* voice = quaro::test::recordingVoice (processor->getSequencer(), 1);
    ASSERT_EQ (voice->getNumTriggers(), 1);
    EXPECT_EQ (voice->getTriggerSample (0), 300);
    processor->setInternalBlockSize (32);
}

TEST (RI909ProcessorLayout, AcceptsStereoMainAndStereoOrDisabledTrackBuses)
{
    // Builds a layout from parts. A disabled input or main set is left out of its list instead of
    // being added as a disabled bus, while a disabled track bus keeps its place. Tracks count from
    // 1, so disabledTrack = 0 disables none.
    auto layout = [] (juce::AudioChannelSet input, juce::AudioChannelSet main, int disabledTrack, juce::AudioChannelSet trackSet)
    {
        juce::AudioProcessor::BusesLayout l;
        if (! input.isDisabled())
            l.inputBuses.add (input);
        if (! main.isDisabled())
            l.outputBuses.add (main);
        for (int t = 1; t <= 16; ++t)
            l.outputBuses.add (t == disabledTrack ? juce::AudioChannelSet::disabled() : trackSet);
        return l;
    };

    const auto stereo = juce::AudioChannelSet::stereo(), mono = juce::AudioChannelSet::mono(),
               off = juce::AudioChannelSet::disabled();
    struct Row { const char* what; juce::AudioProcessor::BusesLayout l; bool ok; };
    // Each refused row differs from the accepted ones in one respect, except the last. That layout
    // has empty bus lists, so the check must not read a main bus before it knows there is one.
    const Row rows[] = {
        { "all stereo", layout (off, stereo, 0, stereo), true },
        { "track 5 disabled", layout (off, stereo, 5, stereo), true },
        { "mono main", layout (off, mono, 0, stereo), false },
        { "audio input", layout (stereo, stereo, 0, stereo), false },
        { "mono track bus", layout (off, stereo, 0, mono), false },
        { "no output bus", juce::AudioProcessor::BusesLayout {}, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (RI909Processor::isLayoutSupported (row.l), row.ok) << row.what;
}

TEST_F (ProcessorTest, AnswersTheHostsFixedQuestions)
{
    EXPECT_EQ (processor->getName(), "RI-909 Drum Machine");
    EXPECT_EQ (processor->getProgramName (7), "Default");
    // There is a single program, so choosing another has no effect, and any index is answered with
    // the same name.
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_TRUE (processor->acceptsMidi() && processor->producesMidi() && processor->hasEditor());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getPluginFormatName(), "Unknown"); // no wrapper in a test
    EXPECT_FALSE (processor->isBareShell());

    // The caller owns the editor. It is a local here, so it is deleted at the end of the test
    // body, before the fixture lets go of the processor; JUCE requires that order.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_TRUE (editor->isOpaque());
}

TEST_F (ProcessorTest, HostMacroAutomationReachesTheSequencer)
{
    processor->prepareToPlay (48000.0, 64);
    // Parameter names count from 1 and the sequencer's macros from 0, so macro3 is index 2.
    processor->getParameterState().getParameter ("macro3")->setValueNotifyingHost (0.25f);
    render (*processor, 64);
    EXPECT_FLOAT_EQ (processor->getSequencer().getMacroValue (2), 0.25f);
    EXPECT_TRUE (processor->isMacroChangedByHost (2));

    // A value set from the editor is not host automation.
    processor->setMacroValue (4, false, 0.75f);
    // The block is rendered so that the processor gets the chance to compare its parameters. A
    // value from the editor must survive that, and must not be taken for a change by the host.
    render (*processor, 64);
    EXPECT_FLOAT_EQ (processor->getSequencer().getMacroValue (4), 0.75f);
    EXPECT_FALSE (processor->isMacroChangedByHost (4));
}

//==============================================================================
// A host holds an instance with no editor for hours: nothing of it may wake
// the message thread while nothing changes.
TEST_F (ProcessorTest, AnInstanceLeftAloneRunsNoTimer)
{
    processor->prepareToPlay (48000.0, 512);
    // Gives the message loop 120 ms, so messages posted during construction and prepareToPlay are
    // handled before the timers are looked at.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);

    auto& manager = *processor->getStateManager();
    // The C-style casts reach the Timer base even where it is inherited privately, as
    // juce::AudioProcessorValueTreeState does; a static_cast would not compile there.
    const std::pair<const char*, bool> timers[] {
        { "the parameter state's flush", ((juce::Timer&) processor->getParameterState()).isTimerRunning() },
        { "the macro timer", manager.isMacroTimerRunning() },
        { "the notice timer", manager.isNoticeTimerRunning() },
        { "the MIDI devices' watch", ((juce::Timer&) processor->getMidiOutputRouter()).isTimerRunning() },
    };
    for (const auto& [timer, running] : timers)
        EXPECT_FALSE (running) << timer;

    // The host's values still reach what is saved.
    auto* volume = processor->getParameterState().getParameter ("trackVolume_0");
    volume->setValueNotifyingHost (0.3f);
    // With no timer running, copyState itself has to write the pending value into the tree. The
    // tree stores the value in the parameter's own range, hence the conversion of 0.3 in the
    // check.
    const auto saved = processor->getParameterState().copyState().getChildWithProperty ("id", "trackVolume_0");
    EXPECT_FLOAT_EQ ((float) saved.getProperty ("value"), volume->convertFrom0to1 (0.3f));
}

TEST_F (ProcessorTest, AudioThreadNeitherAllocatesNorLocksAfterWarmUp)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    ASSERT_TRUE (enableAllTrackBuses (*processor));
    FixedPlayHead head;
    prepareWithHostPlayingFromZero (head, 128.0, 512);
    // 16 tracks playing 16th notes through every effect.
    addRecordingTracks (*processor, 16);
    auto& seq = processor->getSequencer();
    // Starts at 0, so the track that was there before the sixteen added ones runs its effects too.
    for (int t = 0; t <= 16; ++t)
        for (const auto* id : { "filter_enabled", "eq_enabled", "delay_enabled", "reverb_enabled", "distortion_enabled", "compressor_enabled" })
            seq.setTrackParameter (t, id, 1.0f);

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    // Reserves the space up front. clear keeps the storage, so adding events in the measured
    // blocks does not allocate and spoil the count.
    midi.ensureSize (1024);
    auto block = [&]
    {
        midi.clear();
        // Note 38 is track 3, since 36 + 3 - 1 = 38. Note 62 in the next line selects pattern
        // index 2 again in each block.
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), 10);
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 20);
        processor->processBlock (buffer, midi);
        // Moves the host clock on by one block. If it stood still, each block would look like a
        // jump back and the steps would not advance.
        head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
    };
    // The first block selects pattern index 2 (note 62); its steps are all on.
    block();
    for (int t = 1; t <= 16; ++t)
        for (int s = 0; s < 16; ++s)
            seq.setStep (t, s, true);
    // Warm-up: whatever is allocated on first use should happen here. At 128 beats per minute and
    // 48 kHz a 16th note lasts 5625 samples, so 200 x 512 = 102400 samples pass through more than
    // one round of 16 steps.
    for (int i = 0; i < 200; ++i)
        block();
    for (int t = 1; t <= 16; ++t)
        quaro::test::recordingVoice (seq, t)->clearRecord();
    // Puts the 512-sample fade-out into the first measured block, so the ramp and the silent state
    // after it are covered by the count.
    processor->beginOutputFadeOut();

    quaro::test::ScopedRealtimeThread rt;
    for (int i = 0; i < 100; ++i)
        block();
    // The counts are copied before the checks, because the checks may allocate memory themselves.
    const auto counts = rt.counts();
    // 9 steps passed; track 3 also fired from MIDI in every block.
    EXPECT_GE (quaro::test::recordingVoice (seq, 1)->getNumTriggers(), 8);
    EXPECT_GE (quaro::test::recordingVoice (seq, 3)->getNumTriggers(), 100);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.lockWaits, 0u);
}

/*  A value set from a thread that does not render leaves its hook to the
    audio thread's next block. Every voice type's and every effect's hooks,
    run there for all of a track's parameters at once, must allocate, free
    and wait for nothing. */
TEST_F (ProcessorTest, HooksLeftToTheAudioThreadAllocateAndWaitForNothing)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    FixedPlayHead head;
    prepareWithHostPlayingFromZero (head, 128.0, 512);
    auto& seq = processor->getSequencer();
    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192); // the MIDI machine's notes and controllers, as a host's buffer holds them
    auto block = [&]
    {
        midi.clear();
        processor->processBlock (buffer, midi);
        head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
    };

    const auto catalogue = getVoiceCatalogueEntries();
    // Takes the catalogue in groups of eight, which keeps the number of tracks small while each
    // voice type gets its turn. The last group may be shorter, so the inner loop is capped by the
    // catalogue's size.
    for (size_t first = 0; first < catalogue.size(); first += 8)
    {
        // Removes from the end, so the index of a remaining track does not shift, and leaves track
        // 0 in place.
        while (seq.getNumTracks() > 1)
            seq.removeTrack (seq.getNumTracks() - 1);
        for (size_t k = first; k < std::min (catalogue.size(), first + 8); ++k)
            ASSERT_GE (seq.addTrack (catalogue[k].key), 1) << catalogue[k].key;
        for (int t = 0; t < seq.getNumTracks(); ++t)
            for (int s = 0; s < 16; s += 2)
                seq.setStep (t, s, true);
        // Lets the new voices and their effects do their first-use work before anything is
        // counted.
        for (int i = 0; i < 50; ++i)
            block();

        // Two different points of each range, so the second pass changes the values again. A range
        // of 20 to 220 gives 80 and then 180.
        for (const auto where : { 0.3f, 0.8f })
        {
            // A fresh thread: the test's own has rendered, which marks it as a renderer.
            std::thread page ([&]
            {
                for (int t = 0; t < seq.getNumTracks(); ++t)
                {
                    // Ids and values are collected first, so no iterator into the track's
                    // parameter map is in use while setTrackParameter runs.
                    std::vector<std::pair<juce::String, float>> values;
                    for (const auto& [id, entry] : seq.getTrack (t)->parameters)
                        values.emplace_back (id, entry.getMinValue() + where * (entry.getMaxValue() - entry.getMinValue()));
                    for (const auto& [id, value] : values)
                        seq.setTrackParameter (t, id, value);
                }
            });
            // The thread has finished before the next block starts, so all the changes are waiting
            // at once and the sequencer is not touched from two threads.
            page.join();

            quaro::test::ScopedRealtimeThread rt;
            for (int i = 0; i < 4; ++i)
                block();
            // Read before the trace below, since building its text allocates.
            const auto counts = rt.counts();
            SCOPED_TRACE (juce::String (catalogue[first].key) + " and the voices after it, at " + juce::String (where));
            EXPECT_EQ (counts.allocations, 0u);
            EXPECT_EQ (counts.frees, 0u);
            EXPECT_EQ (counts.lockWaits, 0u);
        }
    }
}

/*  Whatever the engine makes of a bad value, no sample that is no finite
    number leaves the processor:

        track 1: NaN, NaN, ...   (a voice gone wrong, from its first step)
        track 2: a 750 Hz tone   (on its own output too)

    Every output stays finite, with and without the oversampler; only the
    outputs the bad samples reach fall silent, and track 2's own output
    keeps its tone. */
TEST_F (ProcessorTest, NoSampleThatIsNoNumberLeavesTheProcessor)
{
    for (const bool oversample : { false, true })
    {
        SCOPED_TRACE (oversample ? "oversampled" : "plain");
        // Stored before the processor is built. Each mode gets a new processor, so no bad sample
        // from the first pass can linger in the second.
        RI909Processor::oversamplingSwitch.store (oversample);
        RI909Processor p;
        ASSERT_TRUE (enableAllTrackBuses (p));
        FixedPlayHead head;
        head.info.setBpm (120.0);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 512);

        auto& seq = p.getSequencer();
        auto bad = std::make_unique<quaro::test::RecordingVoice>();
        bad->level = std::numeric_limits<float>::quiet_NaN();
        // The steps below are set by track number, so the test stops if the voices did not land on
        // tracks 1 and 2.
        ASSERT_EQ (quaro::test::addTrackWithVoice (seq, std::move (bad), "bad"), 1);
        ASSERT_EQ (quaro::test::addTrackWithVoice (seq, std::make_unique<SineVoice>(), "tone"), 2);
        for (int t = 1; t <= 2; ++t)
            seq.setStep (t, 0, true);

        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        const int toneChannel = p.getChannelIndexInProcessBlockBuffer (false, 2, 0);
        bool finite = true;
        float toneLevel = 0.0f;
        for (int i = 0; i < 100; ++i)
        {
            midi.clear();
            p.processBlock (buffer, midi);
            head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
            // One flag gathers the result over all channels and blocks, and once false it stays
            // false. That gives a single failure instead of one for each bad sample.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int k = 0; k < buffer.getNumSamples(); ++k)
                    finite = finite && std::isfinite (buffer.getSample (ch, k));
            toneLevel = juce::jmax (toneLevel, buffer.getMagnitude (toneChannel, 0, buffer.getNumSamples()));
        }

        EXPECT_TRUE (finite);
        // The tone has an amplitude of 0.25 at its source, so a level above 0.1 shows that track
        // 2's own bus was not silenced along with the outputs that carry the bad track.
        EXPECT_GT (toneLevel, 0.1f) << "track 2's own output";
    }
}

TEST (RI909ProcessorInstances, TwoInstancesRunThePoolShutdownOnceWhenTheLastGoes)
{
    // There is no fixture here, so the test starts JUCE itself. Declared first, it is destroyed
    // last, after both processors.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::atomic<int> runs { 0 };

    auto first = std::make_unique<RI909Processor>();
    auto second = std::make_unique<RI909Processor>();
    ThreadPoolShutdown::registerShutdownCallback ([&] { runs.fetch_add (1); }, "TestPool");
    // The count covers the whole process, so this also fails if a processor from an earlier test
    // is still alive.
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 2);

    first.reset();
    // One instance is left, so the callback must not have run yet; the pools are still needed by
    // it. It captures runs by reference, which works because the last processor goes while runs
    // still exists.
    EXPECT_EQ (runs.load(), 0);
    second.reset();
    EXPECT_EQ (runs.load(), 1);
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 0);
}
