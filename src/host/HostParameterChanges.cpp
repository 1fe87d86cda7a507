/*
 * Turns host parameter callbacks into flag bits: watch() maps a parameter's index to an entry, and
 * the listener callback marks that entry. prepare() has to come first, since mark() indexes words
 * without a check.
 */
#include "HostParameterChanges.h"

HostParameterChanges::~HostParameterChanges()
{
    // The watched parameters must still exist here.
    for (auto* parameter : watched)
        parameter->removeListener (this);
}

void HostParameterChanges::prepare (int entries)
{
    numEntries = entries;
    numWords = (size_t) (numEntries + 63) / 64;
    words = std::make_unique<std::atomic<std::uint64_t>[]> (numWords);
    markAll();
}

void HostParameterChanges::markAll() noexcept
{
    // Every entry looked at once, as after a state change nobody announced.
    for (size_t w = 0; w < numWords; ++w)
    {
        const int inWord = juce::jmin (64, numEntries - (int) w * 64);
        // The last word gets bits for real entries only, because takeMarked() passes on each set
        // bit: 70 entries make two words, the second holding 6 bits, 63. A full word is handled
        // apart, as shifting by 64 is undefined.
        words[w].store (inWord == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << inWord) - 1,
                        std::memory_order_release);
    }
}

void HostParameterChanges::watch (juce::AudioProcessorParameter* parameter, int entry)
{
    if (parameter == nullptr)
        return;

    const int index = parameter->getParameterIndex();
    if (index < 0)
        return;
    // Gaps are filled with -1, which the callback skips.
    if ((int) entryByParameterIndex.size() <= index)
        entryByParameterIndex.resize ((size_t) index + 1, -1);
    entryByParameterIndex[(size_t) index] = entry;
    watched.push_back (parameter);
    parameter->addListener (this);
}

void HostParameterChanges::parameterValueChanged (int parameterIndex, float)
{
    if (juce::isPositiveAndBelow (parameterIndex, (int) entryByParameterIndex.size()))
        if (const int entry = entryByParameterIndex[(size_t) parameterIndex]; entry >= 0)
            mark (entry);
}
