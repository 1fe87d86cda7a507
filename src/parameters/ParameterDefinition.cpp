/*
 * Turns a parameter's float value into the text a user reads, turns typed text back into a float,
 * and fills a definition from its range and display groups. Printing goes from getTextForValue
 * through formatNumber, which parses the printf-style format by hand, to formatBare for the digits
 * and applySignAndWidth for sign and padding. Reading goes from getValueForText to parseNumber.
 * The built-in path uses std::to_chars and std::from_chars, which ignore the locale; a
 * definition's own conversion functions, where set, replace it.
 */
#include "ParameterDefinition.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace ParameterRegistry
{
namespace
{
// A printf conversion as far as the tables use them: flags, width,
// precision and one of f, e, g (either case), d, i or u.
struct Conversion
{
    bool leftAlign = false;
    bool plusSign = false;
    bool spaceSign = false;
    bool zeroPad = false;
    int width = 0;
    // -1 means that no precision was written, which formatBare turns into printf's default of 6; a
    // written point without digits gives 0.
    int precision = -1;
    char kind = 0;
};

// Keeps the longest output inside formatBare's buffer: the largest float printed as fixed has 39
// digits before the point, so with sign, point and 60 decimals it takes 101 of the 512 characters.
constexpr int maxPrecision = 60;

std::string formatBare (const Conversion& c, double value)
{
    std::array<char, 512> buffer {};
    auto* const first = buffer.data();
    auto* const last = first + buffer.size();
    const auto precision = std::min (c.precision < 0 ? 6 : c.precision, maxPrecision);
    std::to_chars_result result {};

    switch (c.kind)
    {
        case 'f': case 'F': result = std::to_chars (first, last, value, std::chars_format::fixed, precision); break;
        case 'e': case 'E': result = std::to_chars (first, last, value, std::chars_format::scientific, precision); break;
        case 'g': case 'G': result = std::to_chars (first, last, value, std::chars_format::general, precision); break;
        default:
        {
            // A non-finite value has no integer form, so it is kept away from llround and prints
            // as inf or nan. The clamp keeps finite values inside long long, and llround rounds
            // halves away from zero: 2.5 prints as 3 and -2.5 as -3.
            if (! std::isfinite (value))
                result = std::to_chars (first, last, value);
            else
                result = std::to_chars (first, last, static_cast<long long> (std::llround (std::clamp (value, -9.0e18, 9.0e18))));
            break;
        }
    }

    if (result.ec != std::errc())
        return "?";

    std::string text (first, result.ptr);

    if (c.kind == 'F' || c.kind == 'E' || c.kind == 'G')
        std::transform (text.begin(), text.end(), text.begin(), [] (char ch) { return (char) std::toupper ((unsigned char) ch); });

    return text;
}

// Padding goes after the text for left alignment, between sign and digits for zero padding, and in
// front otherwise. With width 6, -1.5 becomes -001.5 when zero padded. inf and nan are padded with
// spaces even if zeros were asked for.
std::string applySignAndWidth (const Conversion& c, std::string text, bool finite)
{
    const bool negative = ! text.empty() && text.front() == '-';

    if (! negative && (c.plusSign || c.spaceSign))
        text.insert (text.begin(), c.plusSign ? '+' : ' ');

    const auto length = static_cast<int> (text.size());

    if (length >= c.width)
        return text;

    const auto padding = static_cast<size_t> (c.width - length);

    if (c.leftAlign)
        return text + std::string (padding, ' ');

    if (c.zeroPad && finite)
    {
        const bool hasSign = ! text.empty() && (text.front() == '-' || text.front() == '+' || text.front() == ' ');
        text.insert (hasSign ? 1 : 0, padding, '0');
        return text;
    }

    return std::string (padding, ' ') + text;
}

std::string shortestText (float value)
{
    std::array<char, 64> buffer {};
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value);
    return result.ec == std::errc() ? std::string (buffer.data(), result.ptr) : std::string ("?");
}

// printf with the "C" locale's decimal point whatever the process's locale is.
std::string formatNumber (const std::string& format, float value)
{
    if (format.empty())
        return shortestText (value);

    std::string out;
    bool consumed = false;
    size_t i = 0;

    while (i < format.size())
    {
        if (format[i] != '%')
        {
            out += format[i++];
            continue;
        }

        if (i + 1 < format.size() && format[i + 1] == '%')
        {
            out += '%';
            i += 2;
            continue;
        }

        const auto start = i++;
        Conversion c;

        // A zero counts as a flag only before the width: %05.1f sets zeroPad and then width 5,
        // while the zero in %10d belongs to the width. A # is accepted and has no effect.
        for (; i < format.size(); ++i)
        {
            const auto ch = format[i];
            if (ch == '-') c.leftAlign = true;
            else if (ch == '+') c.plusSign = true;
            else if (ch == ' ') c.spaceSign = true;
            else if (ch == '0') c.zeroPad = true;
            else if (ch != '#') break;
        }

        for (; i < format.size() && std::isdigit ((unsigned char) format[i]); ++i)
            c.width = std::min (c.width * 10 + (format[i] - '0'), 256);

        if (i < format.size() && format[i] == '.')
        {
            c.precision = 0;
            for (++i; i < format.size() && std::isdigit ((unsigned char) format[i]); ++i)
                c.precision = std::min (c.precision * 10 + (format[i] - '0'), 256);
        }

        while (i < format.size() && std::string_view ("hlLqjzt").find (format[i]) != std::string_view::npos)
            ++i;

        const auto kind = i < format.size() ? format[i] : '\0';

        if (consumed || std::string_view ("fFeEgGdiu").find (kind) == std::string_view::npos || kind == '\0')
        {
            // Only one number is ever passed; anything else prints as written.
            out.append (format, start, (i < format.size() ? i + 1 : i) - start);
            // Steps past the rejected character, or stays at the end when the format broke off
            // there; a lone percent sign at the end thus prints as itself.
            i = std::min (i + 1, format.size());
            continue;
        }

        c.kind = kind;
        ++i;
        consumed = true;
        out += applySignAndWidth (c, formatBare (c, (double) value), std::isfinite (value));
    }

    return out;
}

std::optional<float> parseNumber (const juce::String& text)
{
    auto s = text.toStdString();

    if (! s.empty() && s.front() == '+')
        s.erase (s.begin());

    if (s.empty())
        return std::nullopt;

    double value = 0.0;
    const auto* const end = s.data() + s.size();
    const auto result = std::from_chars (s.data(), end, value);

    // The whole text has to be the number, so 12abc is refused. from_chars also reads inf and nan,
    // which the last test turns away.
    if (result.ec != std::errc() || result.ptr != end || ! std::isfinite (value))
        return std::nullopt;

    return static_cast<float> (value);
}
} // namespace

//==============================================================================
ParameterDefinition::ParameterDefinition (juce::String idToUse, juce::String nameToUse)
    : id (std::move (idToUse)), name (std::move (nameToUse))
{
}

ParameterDefinition::ParameterDefinition (juce::String idToUse,
                                          juce::String nameToUse,
                                          int categoryToUse,
                                          const ParameterConstraints& constraints,
                                          const ParameterDisplayInfo& display,
                                          float defaultValueToUse,
                                          int automationCategoryToUse,
                                          juce::String descriptionToUse,
                                          int subcategoryToUse)
    : id (std::move (idToUse)),
      name (std::move (nameToUse)),
      description (std::move (descriptionToUse)),
      category (categoryToUse),
      subcategory (subcategoryToUse),
      automationCategory (automationCategoryToUse),
      defaultValue (defaultValueToUse)
{
    setConstraints (constraints);
    setDisplayInfo (display);
}

void ParameterDefinition::setConstraints (const ParameterConstraints& c)
{
    minValue = c.minValue;
    maxValue = c.maxValue;
    step = c.step;
    skewFactor = c.skewFactor;
    isDiscrete = c.isDiscrete;
}

void ParameterDefinition::setDisplayInfo (const ParameterDisplayInfo& d)
{
    scalingCurve = d.scalingCurve;
    coarseSensitivity = d.coarseSensitivity;
    fineSensitivity = d.fineSensitivity;
    unit = d.unit;
    format = d.format;
    choiceLabels = d.choiceLabels;
    displayFlag = d.displayFlag;
    minValueLabel = d.minValueLabel;
}

ParameterConstraints ParameterDefinition::getConstraints() const
{
    return { minValue, maxValue, step, skewFactor, isDiscrete };
}

ParameterDisplayInfo ParameterDefinition::getDisplayInfo() const
{
    return { scalingCurve, coarseSensitivity, fineSensitivity, unit, format, choiceLabels, displayFlag, minValueLabel };
}

//==============================================================================
juce::String ParameterDefinition::getTextForValue (float value) const
{
    if (valueToText)
        return valueToText (value);

    if (minValueLabel.isNotEmpty())
    {
        // An Integer value is rounded before the test, so with a minimum of 0 a value of 0.4 shows
        // the label; for other types 0.4 is above the minimum and goes on.
        const auto tested = type == ParameterType::Integer ? std::round (value) : value;
        if (tested <= minValue)
            return minValueLabel;
    }

    if (! choiceLabels.isEmpty())
    {
        // The inner clamp keeps lround within long, the outer one picks an existing label: with 4
        // labels, 2.6 and 9 give index 3 and -2 gives 0. inf and nan give the first label.
        const auto index = std::isfinite (value) ? std::clamp (std::lround (std::clamp (value, -1.0e6f, 1.0e6f)), 0L, (long) choiceLabels.size() - 1)
                                                 : 0L;
        return choiceLabels[(int) index];
    }

    auto text = juce::String (formatNumber (format.toStdString(), value));

    if (unit.isNotEmpty())
        text << " " << unit;

    return text;
}

std::optional<float> ParameterDefinition::getValueForText (const juce::String& text) const
{
    if (textToValue)
        return textToValue (text);

    auto trimmed = text.trim();

    if (minValueLabel.isNotEmpty() && trimmed == minValueLabel)
        return minValue;

    // Labels are matched before numbers, so with the labels 1, 2 and 4 the text 4 reads as index
    // 2. The match is exact, including case.
    if (const auto index = choiceLabels.indexOf (trimmed); index >= 0)
        return static_cast<float> (index);

    // Reduces 440 Hz to 440; trimEnd drops the space before the unit, which parseNumber would
    // refuse. The number is returned as typed, not clamped to the range.
    if (unit.isNotEmpty() && trimmed.endsWith (unit))
        trimmed = trimmed.dropLastCharacters (unit.length()).trimEnd();

    return parseNumber (trimmed);
}
} // namespace ParameterRegistry
