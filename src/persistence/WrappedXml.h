#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string_view>

/** The framework's binary wrapping of an XML document, as plug-in states
    carry it: "VC2!", the text's byte length, the document as one line of
    UTF-8 XML, a zero byte. Byte for byte what
    juce::AudioProcessor::copyXmlToBinary writes, without needing the audio
    processors module.

    Reading takes text from outside: the framework's recursive parser and
    UTF-8 pointers are only handed text that is well-formed UTF-8, nested no
    deeper than maxDepth, free of document type declarations (whose
    entities the parser would expand without limit) and of processing
    instructions past the declaration, and whose every '&' starts a
    reference the parser reads whole (readReference()). The parser reads an
    unknown or unterminated one on to the next ';' anywhere in the document,
    out of its value and into what the checks took for a comment, where a
    processing instruction before text makes it loop for ever. Stateless;
    any thread except the audio thread.
*/
namespace WrappedXml
{
    /** Deepest element nesting read; the state document needs 8. */
    inline constexpr int maxDepth = 32;

    /** The characters of a name the checks accept, the framework's own for ASCII. */
    constexpr bool isNameCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** The white space the checks accept between names and tags. */
    constexpr bool isSpaceCharacter (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    /** The largest file parseFile() reads: settings files hold a few values. */
    inline constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    /** A reference as the framework's parser reads it. */
    struct Reference
    {
        juce::juce_wchar character = 0;
        /** Its bytes past the '&', the ';' included. */
        size_t length = 0;
    };

    /** The reference text starts with, just past its '&': one of the five
        named entities (in any case, as the parser matches them) or a
        character reference of at most the digits the parser reads (12
        decimal, 8 hexadecimal) to a code point from 1 to 0x10ffff; nothing
        for anything else. The writer makes only these (names in lower
        case, numbers in decimal). */
    std::optional<Reference> readReference (const char* text, size_t length) noexcept;

    /** Appends the wrapped document to section. */
    void write (const juce::XmlElement& xml, juce::MemoryBlock& section);

    /** Parses a wrapped document of size bytes; null when the wrapping is
        wrong, the text is refused or it does not parse. At most the declared
        length is read, and never past size. */
    std::unique_ptr<juce::XmlElement> read (const juce::uint8* section, size_t size);

    /** Parses length bytes of plain XML text (a preset file) under the same
        checks as read(); null when the text is refused or does not parse. */
    std::unique_ptr<juce::XmlElement> parseText (const char* text, size_t length);

    /** The plain XML text when it passes read()'s checks, for a reader of
        its own; nothing when parseText() would refuse it. */
    std::optional<std::string_view> checkText (const char* text, size_t length);

    /** Parses an XML file (a settings file) under the same checks, past a
        UTF-8 byte order mark as the framework's file reader; null when it
        cannot be read, is larger than maxFileBytes, is refused or does not
        parse. Whatever the framework itself would read from the file (a
        juce::PropertiesFile) must pass this first. */
    std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

    /** The text of a wrapped document that passes read()'s checks, for a
        reader of its own; nothing when read() would refuse it. */
    std::optional<std::string_view> findCheckedText (const juce::uint8* section, size_t size);

    /** What read() gives for text findCheckedText() returned. */
    std::unique_ptr<juce::XmlElement> parseCheckedText (std::string_view text);

    /** The length of the longest prefix of text that is well-formed UTF-8.
        The framework's UTF-8 pointers step over a malformed sequence by its
        lead byte alone, past the end of the text, so nothing malformed may
        reach them. */
    size_t validUtf8Prefix (const char* text, size_t length) noexcept;
}
