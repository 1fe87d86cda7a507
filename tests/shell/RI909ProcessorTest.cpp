#include "ProcessorFixture.h"

#include "shell/ThreadPoolShutdown.h"
#include "support/RealtimeGuard.h"

namespace
{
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

bool enableAllTrackBuses (RI909Processor& p)
{
    auto layout = p.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    return p.setBusesLayout (layout);
}
} // namespace

//==============================================================================
TEST_F (ProcessorTest, CutsHostBlocksIntoSubBlocksAndCopiesTracksAtTheirOffsets)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    processor->prepareToPlay (48000.0, 100);
    for (int t = 1; t <= 16; ++t)
        processor->getSequencer().tracks.push_back (std::make_unique<SequencerTrack>());

    // The stand-in renderer writes each track's absolute sample index, so a
    // copy at the wrong offset or a skipped sub-block shows as a wrong value.
    std::vector<int> lengths;
    int absolute = 0;
    processor->getSequencer().renderHook = [&] (juce::AudioBuffer<float>& view, std::vector<juce::AudioBuffer<float>>& tracks)
    {
        lengths.push_back (view.getNumSamples());
        for (size_t t = 1; t < tracks.size(); ++t)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < view.getNumSamples(); ++i)
                    tracks[t].setSample (ch, i, (float) (t * 1000 + (size_t) (absolute + i)));
        absolute += view.getNumSamples();
    };

    const int channels = processor->getTotalNumOutputChannels();
    ASSERT_EQ (channels, 34);

    juce::AudioBuffer<float> out (channels, 300);
    for (int block = 0; block < 3; ++block)
    {
        juce::MidiBuffer midi;
        auto b = render (*processor, channels, 100, midi);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, block * 100, b, ch, 0, 100);
    }

    EXPECT_EQ (std::vector<int> (lengths.begin(), lengths.begin() + 4), (std::vector<int> { 32, 32, 32, 4 }));

    const int latency = processor->getLatencySamples();
    ASSERT_EQ (latency, 128);
    for (int bus = 1; bus <= 16; ++bus)
    {
        SCOPED_TRACE (bus);
        const int first = processor->getChannelIndexInProcessBlockBuffer (false, bus, 0);
        EXPECT_EQ (out.getSample (first, latency - 1), 0.0f);
        for (int j : { latency, latency + 31, latency + 32, latency + 96, 299 })
            EXPECT_EQ (out.getSample (first + 1, j), (float) (bus * 1000 + j - latency)) << "sample " << j;
    }
}

TEST_F (ProcessorTest, DelaysAnImpulseByTheReportedLatencyOnEveryOutput)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    processor->prepareToPlay (44100.0, 512);
    for (int t = 1; t <= 16; ++t)
        processor->getSequencer().tracks.push_back (std::make_unique<SequencerTrack>());

    bool first = true;
    processor->getSequencer().renderHook = [&] (juce::AudioBuffer<float>& view, std::vector<juce::AudioBuffer<float>>& tracks)
    {
        if (first)
        {
            view.setSample (0, 0, 1.0f);
            tracks[5].setSample (0, 0, 1.0f);
        }
        first = false;
    };

    juce::MidiBuffer midi;
    auto out = render (*processor, processor->getTotalNumOutputChannels(), 512, midi);
    const int track5 = processor->getChannelIndexInProcessBlockBuffer (false, 5, 0);

    for (int ch : { 0, track5 })
    {
        SCOPED_TRACE (ch);
        EXPECT_EQ (out.getSample (ch, 128), 1.0f);
        EXPECT_EQ (out.getMagnitude (ch, 0, 128), 0.0f);
        EXPECT_EQ (out.getMagnitude (ch, 129, 512 - 129), 0.0f);
    }
}

class OversampledProcessorTest : public ProcessorTest
{
protected:
    OversampledProcessorTest() { oversampling = true; }
};

TEST_F (OversampledProcessorTest, AddsTheOversamplerLatencyAndKeepsTrackBusesAligned)
{
    ASSERT_TRUE (enableAllTrackBuses (*processor));
    processor->prepareToPlay (48000.0, 512);
    for (int t = 1; t <= 16; ++t)
        processor->getSequencer().tracks.push_back (std::make_unique<SequencerTrack>());

    ASSERT_NE (processor->getOversampler(), nullptr);
    EXPECT_EQ (processor->getOversampler()->getOversamplingFactor(), 4u);
    EXPECT_FLOAT_EQ (processor->getPreFilter().getCutoff(), 19200.0f);
    EXPECT_FLOAT_EQ (processor->getPostFilter().getCutoff(), 21600.0f);

    const int osLatency = (int) processor->getOversampler()->getLatencyInSamples();
    EXPECT_GT (osLatency, 0);
    EXPECT_EQ (processor->getLatencySamples(), 128 + osLatency);

    bool first = true;
    processor->getSequencer().renderHook = [&] (juce::AudioBuffer<float>&, std::vector<juce::AudioBuffer<float>>& tracks)
    {
        if (first)
            tracks[1].setSample (1, 0, 1.0f);
        first = false;
    };

    juce::MidiBuffer midi;
    auto out = render (*processor, processor->getTotalNumOutputChannels(), 512, midi);
    const int track1 = processor->getChannelIndexInProcessBlockBuffer (false, 1, 1);
    EXPECT_EQ (out.getSample (track1, processor->getLatencySamples()), 1.0f);
    EXPECT_EQ (out.getMagnitude (track1, 0, processor->getLatencySamples()), 0.0f);
}

TEST_F (ProcessorTest, SecondPrepareClearsTheDelayLine)
{
    processor->prepareToPlay (48000.0, 64);
    processor->getSequencer().renderHook = [] (juce::AudioBuffer<float>& view, auto&) { view.setSample (0, 0, 1.0f); };
    render (*processor, 64);

    processor->getSequencer().renderHook = nullptr;
    processor->prepareToPlay (48000.0, 64);
    auto out = render (*processor, 64);
    out.applyGain (1.0f);
    auto later = render (*processor, 64);
    auto last = render (*processor, 64);
    EXPECT_EQ (out.getMagnitude (0, 0, 64) + later.getMagnitude (0, 0, 64) + last.getMagnitude (0, 0, 64), 0.0f);
}

//==============================================================================
TEST_F (ProcessorTest, MapsMidiInputToPatternsAndTrackTriggers)
{
    processor->prepareToPlay (48000.0, 256);
    auto& seq = processor->getSequencer();
    for (int i = 0; i < 5; ++i)
        seq.tracks.push_back (std::make_unique<SequencerTrack>());
    const int b = 36;

    struct Row
    {
        const char* what;
        std::vector<std::pair<int, juce::MidiMessage>> events;
        int expectedPattern;
        int expectedTrigger; // -1: none
    };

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
        const int triggersBefore = seq.trace.triggers.load();
        juce::MidiBuffer midi;
        for (const auto& [time, message] : row.events)
            midi.addEvent (message, time);
        render (*processor, 2, 256, midi);

        EXPECT_EQ (seq.getCurrentPattern(), row.expectedPattern);
        if (row.expectedTrigger < 0)
        {
            EXPECT_EQ (seq.trace.triggers.load(), triggersBefore);
        }
        else
        {
            EXPECT_EQ (seq.trace.triggers.load(), triggersBefore + 1);
            EXPECT_EQ (seq.trace.lastTriggerTrack.load(), row.expectedTrigger);
            EXPECT_EQ (seq.trace.lastTriggerOffset.load(), 17);
            EXPECT_FLOAT_EQ (seq.trace.lastTriggerVelocity.load(), 64.0f);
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

    EXPECT_EQ (send (juce::MidiMessage::noteOn (1, b + 24, (juce::uint8) 100)), 0);
    EXPECT_EQ (send (juce::MidiMessage::noteOn (1, b + 29, (juce::uint8) 100)), 5);
    EXPECT_EQ (send (juce::MidiMessage::noteOff (1, b + 29)), 0);
    EXPECT_TRUE (processor->isPatternChangedFlagSet());
}

TEST_F (ProcessorTest, HeldPatternKeysMoveToTheEndAndCapAtEight)
{
    for (int k : { 1, 2, 3, 1 })
        processor->addHeldPatternKey (k);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 1);
    processor->removeHeldPatternKey (1);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 3);

    processor->addHeldPatternKey (9);
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), 3);

    processor->clearHeldPatternKeys();
    EXPECT_EQ (processor->getMostRecentHeldPatternKey(), -1);
}

TEST_F (ProcessorTest, HostPatternParameterSwitchesThePattern)
{
    processor->prepareToPlay (48000.0, 64);
    auto* pattern = processor->getParameterState().getParameter ("currentPattern");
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
    head.info.setIsPlaying (false);
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 64);
    processor->getSequencer().setTempo (120.0);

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
    head.info.setPpqPosition (0.2);
    render (*processor, 64);
    EXPECT_TRUE (seq.isPlaying());
    EXPECT_EQ (seq.getLastHostPosition(), 4800);

    // A jump reaches the engine as the new position.
    head.info.setTimeInSamples (96000);
    render (*processor, 64);
    EXPECT_EQ (seq.getLastHostPosition(), 96000);

    head.info.setIsPlaying (false);
    render (*processor, 64);
    EXPECT_FALSE (seq.isPlaying());

    // Started by the user while the host is stopped: a host stop leaves it.
    seq.start();
    render (*processor, 64);
    EXPECT_TRUE (seq.isPlaying());
}

//==============================================================================
TEST_F (ProcessorTest, FadesOutOverFiveHundredTwelveSamplesAndBackIn)
{
    processor->prepareToPlay (48000.0, 1024);
    processor->getSequencer().renderHook = [] (juce::AudioBuffer<float>& view, auto&)
    {
        for (int ch = 0; ch < view.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (view.getWritePointer (ch), 1.0f, view.getNumSamples());
    };
    render (*processor, 1024); // fill the output delay with ones

    processor->beginOutputFadeOut();
    auto out = render (*processor, 1024);
    // The output lags by 128 samples: fade sample i comes out at i + 128.
    auto gain = [&] (int i) { return out.getSample (0, i + 128); };
    EXPECT_FLOAT_EQ (gain (0), 1.0f);
    EXPECT_FLOAT_EQ (gain (510), 1.0f - 510.0f / 512.0f);
    EXPECT_FLOAT_EQ (gain (511), 0.0f);
    EXPECT_FLOAT_EQ (gain (800), 0.0f);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Silent);

    processor->beginOutputFadeOut(); // already silent: no effect
    render (*processor, 1024);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Silent);

    processor->beginOutputFadeIn();
    out = render (*processor, 1024);
    EXPECT_FLOAT_EQ (gain (0), 0.0f);
    EXPECT_FLOAT_EQ (gain (256), 0.5f);
    EXPECT_FLOAT_EQ (gain (511), 1.0f);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
}

TEST_F (ProcessorTest, FadeInDuringFadeOutHasNoEffect)
{
    processor->prepareToPlay (48000.0, 256);
    processor->beginOutputFadeOut();
    render (*processor, 256);
    processor->beginOutputFadeIn();
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::FadingOut);
}

//==============================================================================
TEST_F (ProcessorTest, InternalBlockSizeAcceptsOnlyTheTableValues)
{
    processor->prepareToPlay (48000.0, 512);
    for (int size : { 48, 4096, 0, -32 })
    {
        processor->setInternalBlockSize (size);
        EXPECT_EQ (processor->getInternalBlockSize(), 32) << size;
    }

    processor->setInternalBlockSize (2048);
    std::vector<int> lengths;
    processor->getSequencer().renderHook = [&] (juce::AudioBuffer<float>& view, auto&) { lengths.push_back (view.getNumSamples()); };
    render (*processor, 512);
    EXPECT_EQ (lengths, std::vector<int> { 512 });
    processor->setInternalBlockSize (32);
}

TEST (RI909ProcessorLayout, AcceptsStereoMainAndStereoOrDisabledTrackBuses)
{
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
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_TRUE (processor->acceptsMidi() && processor->producesMidi() && processor->hasEditor());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getPluginFormatName(), "Unknown"); // no wrapper in a test
    EXPECT_FALSE (processor->isBareShell());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_TRUE (editor->isOpaque());
}

TEST_F (ProcessorTest, HostMacroAutomationReachesTheSequencer)
{
    processor->prepareToPlay (48000.0, 64);
    processor->getParameterState().getParameter ("macro3")->setValueNotifyingHost (0.25f);
    render (*processor, 64);
    EXPECT_FLOAT_EQ (processor->getSequencer().getMacroValue (2), 0.25f);
    EXPECT_TRUE (processor->isMacroChangedByHost (2));

    // A value set from the editor is not host automation.
    processor->setMacroValue (4, false, 0.75f);
    render (*processor, 64);
    EXPECT_FLOAT_EQ (processor->getSequencer().getMacroValue (4), 0.75f);
    EXPECT_FALSE (processor->isMacroChangedByHost (4));
}

//==============================================================================
TEST_F (ProcessorTest, AudioThreadNeitherAllocatesNorLocksAfterWarmUp)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    ASSERT_TRUE (enableAllTrackBuses (*processor));
    FixedPlayHead head;
    head.info.setBpm (128.0);
    head.info.setIsPlaying (true);
    head.info.setTimeInSamples (0);
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    auto block = [&]
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), 10);
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 20);
        processor->processBlock (buffer, midi);
        head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
    };
    block();
    processor->beginOutputFadeOut();

    quaro::test::ScopedRealtimeThread rt;
    for (int i = 0; i < 50; ++i)
        block();
    const auto counts = rt.counts();
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.lockWaits, 0u);
}

TEST (RI909ProcessorInstances, TwoInstancesRunThePoolShutdownOnceWhenTheLastGoes)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::atomic<int> runs { 0 };

    auto first = std::make_unique<RI909Processor>();
    auto second = std::make_unique<RI909Processor>();
    ThreadPoolShutdown::registerShutdownCallback ([&] { runs.fetch_add (1); }, "TestPool");
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 2);

    first.reset();
    EXPECT_EQ (runs.load(), 0);
    second.reset();
    EXPECT_EQ (runs.load(), 1);
    EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 0);
}
