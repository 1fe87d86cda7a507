#pragma once

#include "shell/RI909Processor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

/** A processor with a message manager, the output stage as configured. */
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RI909Processor::oversamplingSwitch.store (oversampling);
        RI909Processor::oversamplingFactorSetting.store (2);
        RI909Processor::internalBlockSizeSetting.store (32);
        processor = std::make_unique<RI909Processor>();
    }

    void TearDown() override
    {
        processor.reset();
        RI909Processor::oversamplingSwitch.store (true);
        RI909Processor::oversamplingFactorSetting.store (2);
    }

    /** Host transport for tests: a fixed position the test edits. */
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    /** Prepares the processor (at 48 kHz unless told) under a host transport playing from 0 at the tempo. */
    void prepareWithHostPlayingFromZero (FixedPlayHead& head, double bpm, int blockSize, double rate = 48000.0)
    {
        head.info.setBpm (bpm);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, blockSize);
    }

    /** The main output of numSamples at the rate in host blocks of blockSize,
        the host's transport moving on from startSample at its tempo. */
    juce::AudioBuffer<float> playFrom (FixedPlayHead& head, double rate, int blockSize, int numSamples, juce::int64 startSample = 0)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        const double samplesPerQuarter = rate * 60.0 / *head.info.getBpm();

        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = juce::jmin (blockSize, numSamples - done);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, n);
            view.clear();
            midi.clear();
            const auto hostSample = startSample + done;
            head.info.setTimeInSamples (hostSample);
            head.info.setPpqPosition ((double) hostSample / samplesPerQuarter);
            processor->processBlock (view, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, view, ch, 0, n);
        }
        return out;
    }

    /** The host plays the processor from where the head stands, block after
        block, moving the head on; what every output channel played. */
    static juce::AudioBuffer<float> playFromHead (RI909Processor& p, juce::AudioPlayHead::PositionInfo& head,
                                                  int blocks, int block = 512)
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), block),
                                 out (p.getTotalNumOutputChannels(), blocks * block);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            midi.clear();
            p.processBlock (buffer, midi);
            head.setTimeInSamples (*head.getTimeInSamples() + block);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                out.copyFrom (c, b * block, buffer, c, 0, block);
        }

        return out;
    }

    /** Enables every track output, as a host that shows them all does. */
    static void enableTrackOutputs (RI909Processor& p)
    {
        auto layout = p.getBusesLayout();
        for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
            layout.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
        EXPECT_TRUE (p.setBusesLayout (layout));
    }

    bool oversampling = false;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<RI909Processor> processor;
};
