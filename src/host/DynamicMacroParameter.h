#pragma once

#include "DynamicParameterName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** A macro's host parameter ("macro1".."macro8"), named after the macro.

    Owned by the processor's parameter tree. getName() may run on any thread;
    refreshName() runs on the message thread and is the only place the
    provider is asked.
*/
class DynamicMacroParameter : public juce::AudioParameterFloat
{
public:
    using NameProvider = std::function<juce::String (int macroIndex)>;

    DynamicMacroParameter (int macroIndex, NameProvider provider);
    ~DynamicMacroParameter() override;

    juce::String getName (int maximumStringLength) const override;

    /** Message thread. */
    void refreshName();

    int getMacroIndex() const noexcept { return macroIndex; }

private:
    const int macroIndex;
    NameProvider nameProvider;
    DynamicParameterName name;
};
