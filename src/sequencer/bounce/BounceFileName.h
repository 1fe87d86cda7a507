#pragma once

#include <juce_core/juce_core.h>

namespace vurn::bounce
{
/** What a bounced file's name is made of. */
struct BounceFileNameParts
{
    juce::String exportName;
    int trackIndex = -1; // -1 = the mix
    juce::String trackName;
    juce::String takeStamp;
    int takeNumber = 0; // 0 or 1 = no take suffix

    bool operator== (const BounceFileNameParts&) const = default;
};

/** Any thread. "quaro_" [name "_"] [NN "-" track "_"] stamp ["_" take] "_vurn.wav". */
juce::String buildBounceFileName (const BounceFileNameParts& parts);

/** Any thread. Keeps a-z and 0-9 of the lower-cased text and turns every run
    of anything else into one "-", none leading or trailing. Stops once
    maxLength characters are kept; the "-" before the last kept character can
    make it one longer. The input is UTF-8: an invalid sequence counts as one
    other character. */
juce::String sanitiseFileNamePart (const std::string& utf8Text, int maxLength);
} // namespace vurn::bounce
