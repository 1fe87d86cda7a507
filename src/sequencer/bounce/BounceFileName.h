#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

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

/** The last take a name gets ("_999"); past it no file is made. */
inline constexpr int lastTake = 999;

/** Any thread. Makes a file under the first free take of a name: the plain
    name (take 0), then takes 2 to lastTake, each named by nameOfTake, in the
    folder. `create` makes the file and must fail when the name exists
    already (an exclusive create), so nothing on disk is ever written into;
    a take whose name is in use is passed over. The file made, or nothing
    when every take is in use or `create` fails for another reason. */
std::optional<juce::File> createFirstFreeTake (const juce::File& folder, const std::function<juce::String (int take)>& nameOfTake,
                                               const std::function<bool (const juce::File&)>& create);

/** Any thread. Keeps a-z and 0-9 of the lower-cased text and turns every run
    of anything else into one "-", none leading or trailing. Stops once
    maxLength characters are kept; the "-" before the last kept character can
    make it one longer. The input is UTF-8: an invalid sequence counts as one
    other character. */
juce::String sanitiseFileNamePart (const std::string& utf8Text, int maxLength);
} // namespace vurn::bounce
