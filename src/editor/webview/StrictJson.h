#pragma once

#include <juce_core/juce_core.h>

namespace vurn
{
/** Writes a value as one line of strict JSON, for the page's JSON.parse and
    for the frames between the plug-in and the web view child.

    The framework's writer is not used because it writes BEL as "\a" and an
    undefined value as "undefined", neither of which is JSON, and escapes
    characters beyond U+FFFF as surrogate pairs that its own reader turns
    into invalid UTF-8: an emoji in a sample name would not survive. Here
    text stays UTF-8; only control characters and U+2028/U+2029 (line breaks
    inside a script literal) are escaped.
*/
struct StrictJson
{
    static juce::String toString (const juce::var& value);

    /** A JSON string literal, with its double quotes. */
    static juce::String quoted (const juce::String& text);

    /** A value that toString() writes as this JSON text, unchanged: text
        written ahead of time goes out without building its value again. */
    static juce::var verbatim (juce::String json);
};
} // namespace vurn
