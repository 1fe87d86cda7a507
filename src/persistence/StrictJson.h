#pragma once

#include <juce_core/juce_core.h>

namespace vurn
{
/** Reads and writes JSON strictly, for text that crosses the process's edge:
    the page's JSON.parse and its messages, the frames between the plug-in
    and the web view child, "layout.json" and the update service's answers.

    The framework's writer is not used because it writes BEL as "\a" and an
    undefined value as "undefined", neither of which is JSON, and escapes
    characters beyond U+FFFF as surrogate pairs that its own reader turns
    into invalid UTF-8: an emoji in a sample name would not survive. Here
    text stays UTF-8; only control characters and U+2028/U+2029 (line breaks
    inside a script literal) are escaped.

    The framework's reader is not used on such text because its numbers
    overflow (undefined behaviour) on long integers and long exponents, it
    recurses once per level without a bound, and it takes what JSON is not
    (a lone "-", leading zeros, single quotes, text after the value). Here
    numbers go through std::from_chars.

    Any thread; no shared state but each thread's reused write buffer.
*/
struct StrictJson
{
    /** Arrays and objects nest at most this deep in text that parse() takes. */
    static constexpr int maxDepth = 256;

    static juce::String toString (const juce::var& value);

    /** A JSON string literal, with its double quotes. */
    static juce::String quoted (const juce::String& text);

    /** A value that toString() writes as this JSON text, unchanged: text
        written ahead of time goes out without building its value again. */
    static juce::var verbatim (juce::String json);

    /** Reads text that holds one JSON value (RFC 8259), with whitespace
        around it, into the values the framework's reader makes: a
        DynamicObject, an Array, a String, a bool, void for null. A number
        with neither fraction nor exponent is an int when it fits 32 bits,
        an int64 when it fits 64 and otherwise a double, as a script reads
        it; any other number is a double. Refused, with the result void and
        a message naming the byte: anything else, a number a double cannot
        hold (too large, or too small to be other than zero), nesting deeper
        than maxDepth, a NUL character, a lone surrogate or bytes that are
        not UTF-8 in a string, and
        an empty key, which an Identifier cannot be. A key given twice keeps
        its last value. */
    static juce::Result parse (const juce::String& text, juce::var& result);

    /** The value parse() reads, or void when it refuses the text. */
    static juce::var parse (const juce::String& text);

    /** Whether a value is a JSON object. var::isObject() is not that test:
        it holds for arrays too, and for any other object a var can hold. */
    static bool isObject (const juce::var& value) noexcept { return value.getDynamicObject() != nullptr; }
};
} // namespace vurn
