/*
 * Builds the file names of bounced audio and finds a free one on disk. Free text is decoded from
 * UTF-8, lower-cased and reduced to letters, digits and dashes before it goes into a name. The
 * take search asks its callback for one candidate name after another and lets a second callback
 * create the file.
 */
#include "BounceFileName.h"

namespace vurn::bounce
{
namespace
{
/** The next code point of a UTF-8 text, advancing pos; an invalid or cut
    sequence yields one 0xFFFD and skips one byte. */
juce::juce_wchar nextCodePoint (const std::string& text, size_t& pos) noexcept
{
    constexpr juce::juce_wchar invalid = 0xfffd;
    const auto lead = (unsigned char) text[pos];
    int extra = 0;
    juce::juce_wchar value = 0;

    if (lead < 0x80)                { ++pos; return (juce::juce_wchar) lead; }
    if ((lead & 0xe0) == 0xc0)      { extra = 1; value = lead & 0x1f; }
    else if ((lead & 0xf0) == 0xe0) { extra = 2; value = lead & 0x0f; }
    else if ((lead & 0xf8) == 0xf0) { extra = 3; value = lead & 0x07; }
    else                            { ++pos; return invalid; }

    // A sequence cut off by the end of the text is caught here, before its missing bytes are read.
    if (pos + (size_t) extra >= text.size())
    {
        ++pos;
        return invalid;
    }

    for (int i = 1; i <= extra; ++i)
    {
        const auto c = (unsigned char) text[pos + (size_t) i];
        if ((c & 0xc0) != 0x80)
        {
            ++pos;
            return invalid;
        }
        value = (value << 6) | (c & 0x3f);
    }

    // Indexed by the count of extra bytes. It rejects overlong forms: the bytes C0 AF decode to
    // 0x2f, below the 0x80 that two bytes must reach.
    static constexpr juce::juce_wchar smallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (value < smallest[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    {
        ++pos;
        return invalid;
    }

    pos += (size_t) extra + 1;
    return value;
}

bool isKept (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

juce::String sanitiseFileNamePart (const std::string& utf8Text, int maxLength)
{
    juce::String result;
    bool separatorPending = false;
    size_t pos = 0;

    while (pos < utf8Text.size() && result.length() < maxLength)
    {
        const auto c = juce::CharacterFunctions::toLowerCase (nextCodePoint (utf8Text, pos));
        if (! isKept (c))
        {
            separatorPending = true;
            continue;
        }
        // The dash is written only once a kept character follows, so "My  Kick!" becomes
        // "my-kick": two spaces give one dash and the final "!" none.
        if (separatorPending && result.isNotEmpty())
            result << '-';
        result << juce::String::charToString (c);
        separatorPending = false;
    }

    while (result.endsWithChar ('-'))
        result = result.dropLastCharacters (1);
    return result;
}

juce::String buildBounceFileName (const BounceFileNameParts& parts)
{
    juce::String name ("quaro_");

    const auto exportPart = sanitiseFileNamePart (parts.exportName.toStdString(), 48);
    if (exportPart.isNotEmpty())
        name << exportPart << "_";

    // Track 3 named "Kick" adds "03-kick_"; a name with no kept character adds "03-track_".
    if (parts.trackIndex >= 0)
    {
        const auto trackPart = sanitiseFileNamePart (parts.trackName.toStdString(), 32);
        name << juce::String (parts.trackIndex).paddedLeft ('0', 2) << "-"
             << (trackPart.isNotEmpty() ? trackPart : juce::String ("track")) << "_";
    }

    name << parts.takeStamp;
    if (parts.takeNumber > 1)
        name << "_" << parts.takeNumber;
    return name + "_vurn.wav";
}

std::optional<juce::File> createFirstFreeTake (const juce::File& folder, const std::function<juce::String (int take)>& nameOfTake,
                                               const std::function<bool (const juce::File&)>& create)
{
    // Runs 0, 2, 3 and so on; take 1 is left out because it has the same plain name as take 0.
    for (int take = 0; take <= lastTake; take = take < 2 ? 2 : take + 1)
    {
        const auto file = folder.getChildFile (nameOfTake (take));
        // A link whose target is gone may not count as existing, yet its name is in use.
        if (file.exists() || file.isSymbolicLink())
            continue;
        if (create (file))
            return file;
        // Only a name taken since the check moves on to the next take.
        if (! file.exists() && ! file.isSymbolicLink())
            return std::nullopt;
    }
    return std::nullopt;
}
} // namespace vurn::bounce
