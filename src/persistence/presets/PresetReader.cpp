/*
 * Turns preset text into checked values without touching the engine. Both readers pass the text
 * through parse, test the root element's name and convert the element with StateTreeCodec. The
 * song reader returns the resulting tree as it is; the voice reader picks base parameters, steps
 * and automation out of it, with one helper for each. Inside a voice preset an unreadable number
 * costs only its own entry, so the rest of the preset still loads. Nothing is kept between calls.
 */
#include "PresetReader.h"

#include "../StateTreeCodec.h"
#include "../StateTreeFormat.h"
#include "../WrappedXml.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace PresetReader
{
namespace
{
    constexpr const char* gitLfsPrefix = "version https://git-lfs.github.com/";

    std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length)
    {
        // Null and empty text end as the same null element that callers test for after a failed
        // parse.
        if (text == nullptr || length == 0)
            return {};

        return WrappedXml::parseText (text, length);
    }

    /** A whole token as a finite float, blanks around it allowed; nothing for
        anything else (the framework's conversion turns garbage into 0). */
    std::optional<float> parseFiniteFloat (const juce::String& token)
    {
        // std::from_chars skips no leading blanks, so they are trimmed first: " 0.5 " reads as
        // 0.5.
        const auto trimmed = token.trim();
        const auto* begin = trimmed.toRawUTF8();
        const auto* end = begin + std::strlen (begin);
        float value = 0.0f;
        const auto [last, error] = std::from_chars (begin, end, value);

        // The end check refuses a number with something after it, such as "0.5x", and the finite
        // check is needed because from_chars accepts "inf" and "nan".
        if (error != std::errc() || last != end || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** The first 64 comma-separated tokens of a list. */
    juce::StringArray splitStepList (const juce::String& list)
    {
        juce::StringArray tokens;
        int start = 0;

        // Stopping at numSteps keeps a longer list from giving the caller an index beyond its step
        // arrays.
        while (tokens.size() < StateTree::numSteps)
        {
            const auto comma = list.indexOfChar (start, ',');
            // Empty tokens are kept so that positions stay in line with the steps: "1,,0" gives
            // "1", "" and "0".
            tokens.add (list.substring (start, comma < 0 ? list.length() : comma));

            if (comma < 0)
                break;

            start = comma + 1;
        }

        return tokens;
    }

    // A missing child arrives here as an invalid tree, which has no properties, so nothing is
    // added.
    void readBaseParameters (const juce::ValueTree& base, VoicePreset& preset)
    {
        for (int i = 0; i < base.getNumProperties(); ++i)
        {
            const auto name = base.getPropertyName (i);
            if (const auto value = parseFiniteFloat (base.getProperty (name).toString()))
                preset.baseParameters.emplace_back (name.toString(), *value);
        }
    }

    // An absent attribute leaves the step without a value, which differs from a stored false.
    void readSteps (const juce::ValueTree& steps, VoicePreset& preset)
    {
        for (int k = 0; k < StateTree::numSteps; ++k)
            if (const auto& name = StateTree::stepAttribute (k); steps.hasProperty (name))
                preset.steps[(size_t) k] = (bool) steps.getProperty (name);
    }

    void readAutomation (const juce::ValueTree& automation, VoicePreset& preset)
    {
        namespace ids = StateTree::ids;

        for (const auto& parameter : automation)
        {
            if (! parameter.hasType (ids::parameter))
                continue;

            const auto id = parameter.getProperty (ids::id).toString();
            const auto flagList = parameter.getProperty (ids::hasSteps).toString();
            const auto valueList = parameter.getProperty (ids::values).toString();

            // A row without its id or either list is dropped whole.
            if (id.isEmpty() || flagList.isEmpty() || valueList.isEmpty())
                continue;

            const auto flags = splitStepList (flagList);
            const auto values = splitStepList (valueList);

            VoicePresetAutomation row;
            row.parameterId = id;

            // Only steps covered by both lists are touched. With flags "1,0,1" and values
            // "0.5,0.2", step 0 is set to 0.5, step 1 is cleared, and step 2 onwards stays at
            // keep.
            for (int k = 0; k < juce::jmin (flags.size(), values.size()); ++k)
            {
                using Action = VoicePresetAutomation::StepAction;

                // The flag is judged first, so a cleared step needs no readable value. A flagged
                // step whose value cannot be read stays at keep instead of being set to 0.
                if (StateTree::parseLeadingInt (flags[k]) == 0)
                {
                    row.actions[(size_t) k] = Action::clear;
                }
                else if (const auto value = parseFiniteFloat (values[k]))
                {
                    row.actions[(size_t) k] = Action::set;
                    row.values[(size_t) k] = *value;
                }
            }

            preset.automation.push_back (std::move (row));
        }
    }
} // namespace

//==============================================================================
bool isGitLfsPointer (const char* text, size_t length) noexcept
{
    const auto prefixLength = std::strlen (gitLfsPrefix);
    // The length is tested before memcmp, so text shorter than the prefix is not read past its
    // end.
    return text != nullptr && length >= prefixLength && std::memcmp (text, gitLfsPrefix, prefixLength) == 0;
}

std::optional<juce::ValueTree> readSongPreset (const char* text, size_t length)
{
    const auto xml = parse (text, length);
    if (xml == nullptr || ! xml->hasTagName (songPresetRoot.toString()))
        return std::nullopt;

    const auto* sequencer = xml->getChildByName (StateTree::ids::sequencer);
    if (sequencer == nullptr)
        return std::nullopt;

    // Only the sequencer element is converted; the host parameters beside it under the root are
    // not returned.
    auto tree = StateTreeCodec::fromXml (*sequencer);
    if (! tree.isValid() || ! tree.hasType (StateTree::ids::sequencer))
        return std::nullopt;

    return tree;
}

VoicePresetReading readVoicePreset (const char* text, size_t length)
{
    VoicePresetReading reading;
    const auto xml = parse (text, length);
    if (xml == nullptr)
        return reading;

    // Read before the root is judged, because the import files a voice preset by this type without
    // looking at the outcome.
    reading.preset.voiceType = xml->getStringAttribute (voiceType);
    if (! xml->hasTagName (voicePresetRoot.toString()))
        return reading;

    const auto tree = StateTreeCodec::fromXml (*xml);
    if (! tree.isValid())
    {
        // The root was right but its content gave no tree; the earlier returns keep the initial
        // invalidFormat.
        reading.outcome = VoicePresetReading::Outcome::invalidState;
        return reading;
    }

    reading.outcome = VoicePresetReading::Outcome::ok;
    reading.preset.trackName = tree.getProperty (trackName).toString();
    readBaseParameters (tree.getChildWithName (StateTree::ids::baseParameters), reading.preset);
    readSteps (tree.getChildWithName (StateTree::ids::steps), reading.preset);
    readAutomation (tree.getChildWithName (StateTree::ids::stepAutomation), reading.preset);
    return reading;
}
} // namespace PresetReader
