#pragma once

#include <juce_core/juce_core.h>

/** The display name of a host parameter whose name follows the model: the
    last name a refresh computed, or a fixed fallback before the first one.

    Held by the dynamic host parameter classes. The host may read it on any
    thread while the message thread refreshes it; a spin lock held only for a
    string copy or swap keeps each read and write whole.
*/
class DynamicParameterName
{
public:
    explicit DynamicParameterName (juce::String fallbackName) : fallback (std::move (fallbackName)) {}

    /** Any thread. The current name, cut to maximumLength when that is above 0. */
    juce::String get (int maximumLength) const;

    /** Message thread. Stores the name, or the fallback when it is empty. */
    void set (juce::String name);

    const juce::String& getFallback() const noexcept { return fallback; }

private:
    const juce::String fallback;
    mutable juce::SpinLock lock;
    juce::String current;
};
