/*
 * Renders one block with the processor in a process that has no message manager. The test runs
 * twice: the parent starts itself again as a child and judges it by exit code and output, while
 * the child makes the actual checks and returns early.
 */
#include "shell/RI909Processor.h"
#include "shell/ThreadPoolShutdown.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// A headless scanner loads the plug-in without a message thread. The child
// process never creates a message manager, whatever ran before it.
TEST (BareShell, RendersWithoutAMessageManagerAndSkipsTheRegistry)
{
    if (quaro::test::isChildProcess())
    {
        ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        {
            RI909Processor processor;
            EXPECT_TRUE (processor.isBareShell());
            EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 0);
            EXPECT_FALSE (processor.isOversamplingOn());
            EXPECT_EQ (processor.getThemePreferencesJson(), "{\"primaryColor\":\"#1a1a2e\",\"accentColor\":\"#fec700\"}");

            processor.prepareToPlay (44100.0, 256);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            // Note 36 + 26 = 62 at the first sample has to leave pattern 2 current while the block
            // stays silent.
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 26, (juce::uint8) 100), 0);
            processor.processBlock (buffer, midi);
            EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
            EXPECT_EQ (processor.getSequencer().getCurrentPattern(), 2);
            EXPECT_EQ (processor.getLatencySamples(), 128);
        }
        // Destroying a processor that was not counted must not change the count either.
        EXPECT_EQ (ThreadPoolShutdown::getProcessorCount(), 0);
        return;
    }

    const auto result = quaro::test::runTestInChild ("BareShell.*");
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // A filter that matches no test also exits with 0, so the count proves that the child ran this
    // one.
    EXPECT_TRUE (result.output.contains ("[  PASSED  ] 1 test")) << result.output;
    EXPECT_FALSE (result.output.contains ("Processor unregistered")) << result.output;
}
