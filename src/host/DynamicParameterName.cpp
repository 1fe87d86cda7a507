/*
 * Holds the lock only for a string copy or swap; the fallback choice and the cutting happen
 * outside it.
 */
#include "DynamicParameterName.h"

juce::String DynamicParameterName::get (int maximumLength) const
{
    juce::String name;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        name = current;
    }
    if (name.isEmpty())
        name = fallback;
    if (maximumLength > 0 && maximumLength < name.length())
        return name.substring (0, maximumLength);
    return name;
}

void DynamicParameterName::set (juce::String name)
{
    if (name.isEmpty())
        name = fallback;
    const juce::SpinLock::ScopedLockType sl (lock);
    // The old text ends up in name, a parameter that outlives sl, so it is released after the
    // unlock.
    std::swap (current, name);
}
