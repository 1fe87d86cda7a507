#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The element types and attribute names of the "Sequencer" state tree.

    They leave the process in host sessions, presets and undo snapshots, so
    each is spelt here once and every reader and writer uses these.
*/
namespace StateTreeIds
{
    // Element types
    inline const juce::Identifier sequencer { "Sequencer" };
    inline const juce::Identifier track { "Track" };
    inline const juce::Identifier steps { "Steps" };
    inline const juce::Identifier stepAutomation { "StepAutomation" };
    inline const juce::Identifier parameter { "Parameter" };
    inline const juce::Identifier baseParameters { "BaseParameters" };
    inline const juce::Identifier macros { "Macros" };
    inline const juce::Identifier macro { "Macro" };
    inline const juce::Identifier mapping { "Mapping" };
    inline const juce::Identifier lfoManager { "LfoManager" };
    inline const juce::Identifier lfo { "Lfo" };
    inline const juce::Identifier bindings { "Bindings" };
    inline const juce::Identifier binding { "Binding" };
    inline const juce::Identifier patterns { "Patterns" };
    inline const juce::Identifier pattern { "Pattern" };
    inline const juce::Identifier trackPattern { "TrackPattern" };

    // Attributes
    inline const juce::Identifier stateVersion { "stateVersion" };
    inline const juce::Identifier currentPatternIndex { "currentPatternIndex" };
    inline const juce::Identifier trackId { "trackId" };
    inline const juce::Identifier trackIndex { "trackIndex" };
    inline const juce::Identifier isMaster { "isMaster" };
    inline const juce::Identifier processorName { "processorName" };
    inline const juce::Identifier index { "index" };
    inline const juce::Identifier name { "name" };
    inline const juce::Identifier triggerLatch { "trigger_latch" };
    inline const juce::Identifier filterEnabled { "filter_enabled" };

    /** The voice type key of send-and-return bus tracks. */
    inline const juce::String busVoiceName { "BusVoice" };

    /** Steps per track pattern; "Steps" holds one attribute per step. */
    inline constexpr int numSteps = 64;

    /** Patterns in the bank; "Patterns" holds one "Pattern" each. */
    inline constexpr int numPatterns = 8;

    /** The version the writer writes. */
    inline constexpr int currentStateVersion = 8;

    /** The name of the "Steps" attribute of step n: "step" followed by n. */
    inline juce::Identifier stepAttribute (int step) { return juce::Identifier ("step" + juce::String (step)); }
}
