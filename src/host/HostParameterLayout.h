#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Sequencer;

namespace vurn
{
class MacroManager;
}

/** The whole host parameter list in its fixed order: macros, track volumes,
    the pattern, the LFO settings, the track options and the per-track
    parameters. The macro manager and the sequencer feed the dynamic names
    and must outlive the parameters. Message thread, once per processor. */
juce::AudioProcessorValueTreeState::ParameterLayout createStaticParameterLayout (vurn::MacroManager& macroManager,
                                                                                Sequencer& sequencer);
