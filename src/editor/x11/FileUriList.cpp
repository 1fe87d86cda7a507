#include "FileUriList.h"

#include "../../persistence/WrappedXml.h"

#include <optional>
#include <string_view>

namespace
{
constexpr std::string_view whiteSpace = " \t\n\r\f\v";

std::string_view trimmed (std::string_view line)
{
    const auto first = line.find_first_not_of (whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return line.substr (first, line.find_last_not_of (whiteSpace) - first + 1);
}

bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i]) != (juce::juce_wchar) prefix[i])
            return false;
    return true;
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/** Each "%" with two hexadecimal digits becomes one byte; anything else,
    a lone "%" and "+" included, stays as it is. */
std::string percentDecoded (std::string_view text)
{
    std::string bytes;
    bytes.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const auto high = hexValue (text[i + 1]), low = hexValue (text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                bytes.push_back ((char) (high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back (text[i]);
    }
    return bytes;
}

/** The path of one "file:" line, or nothing when the line names no local file. */
std::optional<juce::String> localPath (std::string_view line)
{
    constexpr std::string_view scheme = "file:";
    if (! startsWithIgnoringCase (line, scheme))
        return std::nullopt;

    auto rest = line.substr (scheme.size());
    if (rest.substr (0, 2) == "//")
    {
        rest.remove_prefix (2);
        const auto slash = rest.find ('/');
        if (slash == std::string_view::npos)
            return std::nullopt;

        // A file on another machine is not a file here, even when its path exists locally.
        const auto host = rest.substr (0, slash);
        if (! host.empty() && ! (host.size() == 9 && startsWithIgnoringCase (host, "localhost")))
            return std::nullopt;
        rest.remove_prefix (slash);
    }

    // The framework's own check lets over-long forms through ("%C0%80" is a
    // hidden NUL), so the decoded bytes must be strict UTF-8 to name a file.
    const auto bytes = percentDecoded (rest);
    if (bytes.empty() || bytes.front() != '/' || bytes.find ('\0') != std::string::npos
        || WrappedXml::validUtf8Prefix (bytes.data(), bytes.size()) != bytes.size())
        return std::nullopt;

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}
} // namespace

juce::StringArray FileUriList::parse (const std::string& text)
{
    juce::StringArray paths;
    const std::string_view all (text);

    for (size_t start = 0; start <= all.size();)
    {
        // Lines end at LF, CR, or CR LF.
        auto end = all.find_first_of ("\r\n", start);
        if (end == std::string_view::npos)
            end = all.size();
        const auto line = trimmed (all.substr (start, end - start));
        start = end + (end + 1 < all.size() && all[end] == '\r' && all[end + 1] == '\n' ? 2 : 1);

        if (line.empty() || line.front() == '#')
            continue;

        if (const auto path = localPath (line); path.has_value() && ! paths.contains (*path))
            paths.add (*path);
    }

    return paths;
}
