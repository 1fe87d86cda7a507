/*
 * Frames an XML element behind a magic number and a length, and reads such sections, plain text or
 * files back into elements without giving the framework's parser anything unchecked. The reading
 * entry points meet in checkText(), which first requires valid UTF-8 and then runs XmlShapeCheck,
 * a recursive descent over the bytes that builds nothing. Text that passes goes to
 * parseCheckedText(), which copies it and calls the parser. readReference() decides how far an '&'
 * reaches. Nothing is kept between calls, and a refusal comes back as an empty optional or a null
 * pointer.
 */
#include "WrappedXml.h"

#include <cstring>
#include <utility>

namespace WrappedXml
{
namespace
{
    // Stored little-endian, so the bytes 56 43 32 21 come out as the four characters in that
    // order.
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    // Accepts only well-formed XML of the plain kind the writer produces: an
    // optional declaration, elements with quoted attributes, text, comments
    // and CDATA; end tags matching their start tags; nesting no deeper than
    // maxDepth; references the parser reads whole; no document type
    // declarations (the parser would expand their entities without limit)
    // and no other processing instructions. The framework's parser recurses
    // per level and loops for ever on some malformed text, so it sees only
    // text it splits exactly as this does.
    class XmlShapeCheck
    {
    public:
        // Borrows the text, which must outlive the check and needs no terminating zero, because
        // reads are held against the length.
        XmlShapeCheck (const char* t, size_t n) noexcept : text (t), length (n) {}

        // Takes an optional declaration, then one root element, with white space and comments
        // allowed around it. Ending exactly at length is part of the test: a second root or stray
        // text after the first leaves position short and is refused.
        bool run() noexcept
        {
            skipSpace();

            if (startsWith ("<?xml") && ! skipPast ("?>"))
                return false;

            if (! skipMisc())
                return false;

            if (! element (1))
                return false;

            return skipMisc() && position == length;
        }

    private:
        static bool isNameChar (char c) noexcept { return isNameCharacter (c); }
        static bool isSpace (char c) noexcept { return isSpaceCharacter (c); }

        bool startsWith (const char* prefix) const noexcept
        {
            const auto n = std::strlen (prefix);
            return position + n <= length && std::memcmp (text + position, prefix, n) == 0;
        }

        // Moves position just past the next terminator. When there is none, position stays put and
        // the callers refuse the text.
        bool skipPast (const char* terminator) noexcept
        {
            const auto n = std::strlen (terminator);

            for (auto i = position; i + n <= length; ++i)
            {
                if (std::memcmp (text + i, terminator, n) == 0)
                {
                    position = i + n;
                    return true;
                }
            }

            return false;
        }

        void skipSpace() noexcept
        {
            while (position < length && isSpace (text[position]))
                ++position;
        }

        // White space and comments outside the root element.
        bool skipMisc() noexcept
        {
            for (;;)
            {
                skipSpace();

                if (! startsWith ("<!--"))
                    return true;

                // Stepping over the opener first keeps its dashes from serving as the start of the
                // terminator, so "<!-->" is not a finished comment.
                position += 4;

                if (! skipPast ("-->"))
                    return false;
            }
        }

        // Text or an attribute value, up to the first '<' or quote. The
        // framework's parser reads an unknown or unterminated reference on
        // to the next ';', wherever that is, so each '&' must start one it
        // reads whole.
        bool skipCharacterData (char quote) noexcept
        {
            // In element content the caller passes '<' as the quote, so both stop conditions
            // become one. In an attribute value a raw '<' also stops the loop, and the caller then
            // refuses it for not being the closing quote.
            while (position < length && text[position] != '<' && text[position] != quote)
            {
                if (text[position] != '&')
                {
                    ++position;
                    continue;
                }

                const auto reference = readReference (text + position + 1, length - position - 1);

                if (! reference.has_value())
                    return false;

                // One for the '&' plus the rest: "&amp;" advances by 1 + 4 = 5 bytes.
                position += 1 + reference->length;
            }

            return true;
        }

        // Gives the name as offsets into the text, for comparing start and end tags later without
        // a copy. An empty name fails.
        bool name (size_t& start, size_t& end) noexcept
        {
            start = position;

            while (position < length && isNameChar (text[position]))
                ++position;

            end = position;
            return end > start;
        }

        // Checks one element from its '<' to its end, calling itself for children. The root is
        // depth 1, so the depth test, made before anything is read, bounds this recursion as well
        // as the parser's.
        bool element (int depth) noexcept
        {
            if (depth > maxDepth || ! startsWith ("<"))
                return false;

            ++position;
            size_t nameStart = 0, nameEnd = 0;

            // This also turns away document type declarations and processing instructions: after
            // their '<' comes '!' or '?', which is no name character.
            if (! name (nameStart, nameEnd))
                return false;

            for (;;)
            {
                // Remembered before the space is skipped, because an attribute must be set off by
                // white space: a="1"b="2" is refused, while "/>" and ">" may follow a value
                // directly.
                const auto hadSpace = position < length && isSpace (text[position]);
                skipSpace();

                if (startsWith ("/>"))
                {
                    position += 2;
                    return true;
                }

                if (startsWith (">"))
                {
                    ++position;
                    break;
                }

                size_t attributeStart = 0, attributeEnd = 0;

                if (! hadSpace || ! name (attributeStart, attributeEnd))
                    return false;

                skipSpace();

                if (! startsWith ("="))
                    return false;

                ++position;
                skipSpace();

                if (position >= length || (text[position] != '"' && text[position] != '\''))
                    return false;

                const auto quote = text[position++];

                // Running out of text and stopping at a '<' both count as an unclosed value. The
                // quote must be the kind that opened it, so the other kind may appear inside.
                if (! skipCharacterData (quote) || position >= length || text[position] != quote)
                    return false;

                ++position;
            }

            // Content up to the matching end tag.
            for (;;)
            {
                // Text may end only at a '<'. Reaching the end of the input here means the element
                // was never closed.
                if (! skipCharacterData ('<') || position >= length)
                    return false;

                // The end tag, comment and CDATA tests come before element(), which would refuse
                // all three at the character after '<'.
                if (startsWith ("</"))
                {
                    position += 2;
                    size_t endStart = 0, endEnd = 0;

                    // Lengths are compared first, so memcmp stays within both names and a mere
                    // prefix does not match: "<ab></a>" fails on 2 against 1.
                    if (! name (endStart, endEnd) || endEnd - endStart != nameEnd - nameStart
                        || std::memcmp (text + endStart, text + nameStart, nameEnd - nameStart) != 0)
                        return false;

                    skipSpace();

                    if (! startsWith (">"))
                        return false;

                    ++position;
                    return true;
                }

                if (startsWith ("<!--"))
                {
                    position += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    // The opener need not be stepped over, since it ends in '[' and cannot supply
                    // part of the terminator. Markup and '&' inside the section are left
                    // unexamined.
                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (! element (depth + 1))
                {
                    return false;
                }
            }
        }

        const char* text;
        size_t length;
        size_t position = 0;
    };

    bool isAcceptableXmlText (const char* text, size_t length) noexcept
    {
        return XmlShapeCheck (text, length).run();
    }
}

//==============================================================================
std::optional<Reference> readReference (const char* text, size_t length) noexcept
{
    // The names include their ';', so a name's size is directly the length to report: 4 for
    // "amp;".
    static constexpr std::pair<std::string_view, char> named[] = {
        { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' }
    };

    const std::string_view rest (text, length);

    for (const auto& [name, character] : named)
    {
        // Letters in either case, as the parser matches them; the ';' as it is.
        const auto sameLetters = [&rest, &name = name]
        {
            for (size_t i = 0; i < name.size(); ++i)
            {
                const auto c = rest[i];

                if ((c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) != name[i])
                    return false;
            }

            return true;
        };

        // The size test must come first, because sameLetters() indexes rest without a bound of its
        // own.
        if (rest.size() >= name.size() && sameLetters())
            return Reference { (juce::juce_wchar) character, name.size() };
    }

    if (rest.empty() || rest[0] != '#')
        return {};

    // For "#x41;" the digits start at index 2 and give 0x41, the ';' is at index 4 and the
    // reported length is 5. For "#65;" they start at 1, give the same character, and the length is
    // 4.
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const size_t first = hex ? 2 : 1;
    // Leading zeros count towards the limit. At most 12 decimal or 8 hexadecimal digits also means
    // that code cannot overflow its 64 bits.
    const size_t maxDigits = hex ? 8 : 12;
    juce::uint64 code = 0;
    size_t i = first;

    for (; i < rest.size() && rest[i] != ';'; ++i)
    {
        const auto c = rest[i];
        // The cast through an unsigned byte keeps a char above 0x7f from being sign-extended into
        // a huge character value.
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) c)
                               : (c >= '0' && c <= '9' ? c - '0' : -1);

        if (digit < 0 || i - first >= maxDigits)
            return {};

        code = code * (hex ? 16u : 10u) + (juce::uint64) digit;
    }

    // Refuses, in order, a reference with no ';', one with no digits such as "&#;", the NUL
    // character, and values beyond the last code point.
    if (i == rest.size() || i == first || code == 0 || code > 0x10ffff)
        return {};

    return Reference { (juce::juce_wchar) code, i + 1 };
}

// Walks sequence by sequence and returns the offset where the first bad one starts, so the prefix
// never ends inside a character. Callers compare the result with length to accept the text whole.
size_t validUtf8Prefix (const char* text, size_t length) noexcept
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text);
    size_t i = 0;

    while (i < length)
    {
        const auto lead = bytes[i];
        size_t extra = 0;
        juce::uint32 minimum = 0;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The gaps are deliberate: 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only
        // begin overlong forms, and 0xf5 upwards would exceed 0x10ffff.
        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; minimum = 0x80; }
        else if (lead >= 0xe0 && lead <= 0xef) { extra = 2; minimum = 0x800; }
        else if (lead >= 0xf0 && lead <= 0xf4) { extra = 3; minimum = 0x10000; }
        else                                   return i;

        // The last continuation byte sits at i + extra, so this refuses a sequence cut off by the
        // end before the loop below reads it.
        if (i + extra >= length)
            return i;

        // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three extra
        // bytes. For E2 82 AC it leaves 2, and the loop then makes 0x82 and 0x20AC.
        juce::uint32 code = lead & (0x3fu >> extra);

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return i;

            code = (code << 6) | (next & 0x3fu);
        }

        // Minimum catches overlong forms, as E0 80 80 decodes to 0, below 0x800. The upper bound
        // catches F4 90 80 80, which is 0x110000.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return i;

        i += extra + 1;
    }

    return length;
}

void write (const juce::XmlElement& xml, juce::MemoryBlock& section)
{
    {
        // Opened without appending, so writing starts at the block's first byte and replaces what
        // it held. The scope matters: the stream's destructor trims the block to the bytes
        // written, and the size below relies on that.
        juce::MemoryOutputStream out (section, false);
        out.writeInt ((int) magic);
        // Holds the place of the length, which is known only once the text is written.
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // Nine bytes are not text: magic, length field and final zero. A section of 100 bytes
    // therefore declares 91.
    const auto textLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) section.getSize() - 9);
    std::memcpy (static_cast<char*> (section.getData()) + 4, &textLength, 4);
}

// Returns a view into section, not a copy, so the section must stay alive and unchanged while the
// view is used.
std::optional<std::string_view> findCheckedText (const juce::uint8* section, size_t size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (section) != magic)
        return {};

    // Read as signed, so a length of 0x80000000 or more turns negative and is refused along with
    // zero.
    const auto declared = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (section + 4);

    if (declared <= 0)
        return {};

    // A section of 50 bytes that declares 100 yields at most 42. The text then ends at its first
    // zero byte, if one comes sooner.
    const auto length = (size_t) juce::jmin ((juce::int64) size - 8, declared);
    const auto* text = reinterpret_cast<const char*> (section + 8);
    return checkText (text, ::strnlen (text, length));
}

// Encoding is tested before shape. Empty text is valid UTF-8 but is still refused, for want of a
// root element. The view returned is the caller's own memory.
std::optional<std::string_view> checkText (const char* text, size_t length)
{
    if (text == nullptr || validUtf8Prefix (text, length) != length || ! isAcceptableXmlText (text, length))
        return {};

    return std::string_view (text, length);
}

// Runs no checks itself, so its argument must have come from checkText() or findCheckedText().
// Null if the parser still finds fault.
std::unique_ptr<juce::XmlElement> parseCheckedText (std::string_view text)
{
    // A copy with a terminating zero: the UTF-8 decoder may look one
    // sequence beyond a truncated last character.
    juce::HeapBlock<char> terminated (text.size() + 4, true);
    std::memcpy (terminated.get(), text.data(), text.size());
    return juce::parseXML (juce::String::fromUTF8 (terminated.get(), (int) text.size()));
}

std::unique_ptr<juce::XmlElement> read (const juce::uint8* section, size_t size)
{
    const auto text = findCheckedText (section, size);
    return text.has_value() ? parseCheckedText (*text) : nullptr;
}

std::unique_ptr<juce::XmlElement> parseText (const char* text, size_t length)
{
    const auto checked = checkText (text, length);
    return checked.has_value() ? parseCheckedText (*checked) : nullptr;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return {};

    juce::MemoryBlock data;

    // The size is tested again because the file may have grown between the first test and the
    // load.
    if (! file.loadFileAsData (data) || data.isEmpty() || data.getSize() > (size_t) maxFileBytes)
        return {};

    const auto* text = static_cast<const char*> (data.getData());
    auto length = data.getSize();

    // The mark is valid UTF-8, but the shape check wants white space or '<' first and would refuse
    // the file if it were left in.
    if (length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        length -= 3;
    }

    return parseText (text, length);
}
}
