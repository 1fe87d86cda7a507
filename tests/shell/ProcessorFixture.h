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

    /** Prepares the processor at 48 kHz under a host transport playing from 0 at the tempo. */
    void prepareWithHostPlayingFromZero (FixedPlayHead& head, double bpm, int blockSize)
    {
        head.info.setBpm (bpm);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        processor->setPlayHead (&head);
        processor->prepareToPlay (48000.0, blockSize);
    }

    bool oversampling = false;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<RI909Processor> processor;
};
