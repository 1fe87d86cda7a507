/*
 * Converts state trees to XML and back. Text comes in through readWrappedDocument or readXmlText,
 * passes the WrappedXml checks and goes first to PlainXmlReader; when that declines, the
 * framework's parser reads the same text and fromXml turns its elements into a tree. On the way
 * out, createXml writes doubles through doubleToText and memory blocks under a prefixed attribute
 * name, by which setBase64Property knows to turn them back into blocks. Other attributes come back
 * as strings, so readIntProperty accepts text as well as numbers. Input that can't be read gives
 * an invalid tree.
 */
#include "StateTreeCodec.h"

#include "StateTreeIds.h"
#include "WrappedXml.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace StateTreeCodec
{
namespace
{
    // Trailing zeros of the fraction go, one digit after the point stays; the
    // exponent loses its '+' and leading zeros, and goes when it is zero.
    juce::String shortenFloatText (const char* begin, const char* end)
    {
        // Without an exponent, find returns end, so the mantissa is the whole text. As an example,
        // 1.500000000000000e+06 becomes 1.5e6 and 0.2500000000000000 becomes 0.25.
        const auto* exponent = std::find (begin, end, 'e');
        const auto* mantissaEnd = exponent;
        const auto* point = std::find (begin, exponent, '.');

        if (point != exponent)
        {
            while (mantissaEnd > point + 2 && *(mantissaEnd - 1) == '0')
                --mantissaEnd;
        }

        juce::String text (begin, (size_t) (mantissaEnd - begin));

        if (exponent == end)
            return text;

        const auto* digits = exponent + 1;
        const bool negative = digits != end && *digits == '-';

        if (digits != end && (*digits == '-' || *digits == '+'))
            ++digits;

        while (digits != end && *digits == '0')
            ++digits;

        // Zero is a case with nothing left of the exponent: 0.000000000000000e+00 gives 0.0.
        if (digits == end)
            return text;

        return text + (negative ? "e-" : "e") + juce::String (digits, (size_t) (end - digits));
    }

    // Picks the decimals that give 16 significant digits, as many as the scientific form has with
    // its 15 decimals: 440.5 has three digits before the point and gets 13 after it, while 0.05
    // gets 17 because its first decimal is a zero. Expects a magnitude above 1e-5 and below 1e6,
    // which doubleToText ensures.
    int decimalPlacesFor (double magnitude) noexcept
    {
        if (magnitude < 1.0)
        {
            if (magnitude >= 1.0e-3)
            {
                if (magnitude >= 1.0e-1) return 16;
                if (magnitude >= 1.0e-2) return 17;
                return 18;
            }

            if (magnitude >= 1.0e-4) return 19;
            return 20;
        }

        if (magnitude < 1.0e3)
        {
            if (magnitude < 1.0e1) return 15;
            if (magnitude < 1.0e2) return 14;
            return 13;
        }

        if (magnitude < 1.0e4) return 12;
        if (magnitude < 1.0e5) return 11;
        return 10;
    }
    const juce::String base64Prefix ("base64:");

    /** The identifiers of the names one document uses, by the address of the
        name's text: the parser pools every name, so each distinct one goes
        through the process's pool (a search under its lock) once, not once
        per attribute. The document outlives the cache, so no address is
        reused for other text meanwhile. */
    class NameCache
    {
    public:
        const juce::Identifier& get (const juce::String& name)
        {
            // try_emplace puts in an empty identifier for a new address, and the pool is searched
            // only then. References into the map stay valid as it grows.
            auto [it, inserted] = identifiers.try_emplace (name.getCharPointer().getAddress());
            if (inserted)
                it->second = juce::Identifier (name);
            return it->second;
        }

    private:
        std::unordered_map<const char*, juce::Identifier> identifiers;
    };

    /** An attribute whose name has the "base64:" prefix, stored as the block
        its value decodes to under the rest of the name; false, with nothing
        stored, when the value is no such block. */
    bool setBase64Property (juce::ValueTree& tree, const juce::String& name, const juce::String& value)
    {
        if (! name.startsWith (base64Prefix) || name.length() <= base64Prefix.length())
            return false;

        auto block = decodeBoundedBase64 (value);
        if (! block)
            return false;

        tree.setProperty (name.substring (base64Prefix.length()), juce::var (*block), nullptr);
        return true;
    }

    // Recurses once per nesting level. Text elements give an invalid tree, which the parent's loop
    // leaves out.
    juce::ValueTree fromXml (const juce::XmlElement& xml, NameCache& names)
    {
        if (xml.isTextElement() || xml.getTagName().isEmpty())
            return {};

        juce::ValueTree tree { names.get (xml.getTagName()) };

        for (int i = 0, n = xml.getNumAttributes(); i < n; ++i)
        {
            const auto& name = xml.getAttributeName (i);
            const auto& value = xml.getAttributeValue (i);

            // Values are stored as strings whatever type they had before writing; a block that
            // fails to decode keeps its full prefixed name and its text.
            if (! setBase64Property (tree, name, value))
                tree.setProperty (names.get (name), value, nullptr);
        }

        for (const auto* child : xml.getChildIterator())
        {
            auto childTree = fromXml (*child, names);

            if (childTree.isValid())
                tree.appendChild (childTree, nullptr);
        }

        return tree;
    }

    //==============================================================================
    /** Reads the plain XML the writer produces straight into a tree, the tree
        the framework's parser and fromXml() make of it: a declaration,
        elements, attributes in either quote with the references
        WrappedXml::readReference() reads, and white space between elements.
        It declines anything else (comments, text, CDATA), and the caller
        takes the framework's parser. The framework pools every name of every element
        it reads; this pools each distinct name once. Text that passed
        WrappedXml's checks only: tags balanced, nesting bounded. */
    class PlainXmlReader
    {
    public:
        explicit PlainXmlReader (std::string_view text) noexcept : p (text.data()), end (text.data() + text.size()) {}

        std::optional<juce::ValueTree> read()
        {
            skipSpace();

            if (startsWith ("<?xml"))
            {
                const auto close = std::string_view (p, (size_t) (end - p)).find ("?>");
                if (close == std::string_view::npos)
                    return {};
                p += close + 2;
                skipSpace();
            }

            if (p == end || *p != '<' || p + 1 == end || p[1] == '!' || p[1] == '?')
                return {};

            auto tree = element();
            skipSpace();
            if (! tree || p != end)
                return {};
            return tree;
        }

    private:
        void skipSpace() noexcept
        {
            while (p != end && WrappedXml::isSpaceCharacter (*p))
                ++p;
        }

        bool startsWith (std::string_view prefix) const noexcept
        {
            return (size_t) (end - p) >= prefix.size() && std::string_view (p, prefix.size()) == prefix;
        }

        const char* name() noexcept
        {
            const auto* start = p;
            while (p != end && WrappedXml::isNameCharacter (*p))
                ++p;
            return start;
        }

        const juce::Identifier& identifier (const char* start, const char* finish)
        {
            // The key is a view into the text being read, compared by content, so the text has to
            // outlive the reader. NameCache goes by address instead.
            auto [it, inserted] = names.try_emplace (std::string_view (start, (size_t) (finish - start)));
            if (inserted)
                it->second = juce::Identifier (juce::String::CharPointerType (start), juce::String::CharPointerType (finish));
            return it->second;
        }

        /** At the '<' of a start tag. */
        std::optional<juce::ValueTree> element()
        {
            // An empty result at any depth travels up through the callers and the partial tree is
            // dropped, so the other parser starts with nothing half read.
            ++p;
            const auto* tagStart = name();
            if (p == tagStart)
                return {};

            juce::ValueTree tree { identifier (tagStart, p) };

            for (;;)
            {
                skipSpace();
                if (p == end)
                    return {};

                if (*p == '/')
                {
                    if (p + 1 == end || p[1] != '>')
                        return {};
                    p += 2;
                    return tree;
                }

                if (*p == '>')
                {
                    ++p;
                    break;
                }

                const auto* nameStart = name();
                const auto* nameEnd = p;
                skipSpace();
                if (nameEnd == nameStart || p == end || *p != '=')
                    return {};
                ++p;
                skipSpace();
                if (p == end || (*p != '"' && *p != '\''))
                    return {};

                // Reads the quote character and steps past it, so the value ends at the same kind
                // of quote and may contain the other.
                auto value = quoted (*p++);
                if (! value)
                    return {};

                // Tests the raw characters first, so that a juce::String for the name is built
                // only when the prefix is there. When the value doesn't decode, the attribute
                // becomes an ordinary property under its full name.
                const bool mayBeBlock = (int) (nameEnd - nameStart) > base64Prefix.length()
                                     && std::string_view (nameStart, (size_t) base64Prefix.length()) == "base64:";
                if (! mayBeBlock || ! setBase64Property (tree, juce::String (juce::String::CharPointerType (nameStart),
                                                                             juce::String::CharPointerType (nameEnd)), *value))
                    tree.setProperty (identifier (nameStart, nameEnd), *value, nullptr);
            }

            for (;;)
            {
                skipSpace();
                // Text between tags stops here, since after white space only a '<' is accepted.
                if (p == end || *p != '<' || p + 1 == end)
                    return {};

                if (p[1] == '/')
                {
                    // The checks matched the end tag to its start tag.
                    const auto close = std::string_view (p, (size_t) (end - p)).find ('>');
                    if (close == std::string_view::npos)
                        return {};
                    p += close + 1;
                    return tree;
                }

                if (p[1] == '!' || p[1] == '?')
                    return {};

                auto child = element();
                if (! child)
                    return {};
                tree.appendChild (*child, nullptr);
            }
        }

        /** Just past the opening quote; the value, or nothing for an entity this does not read. */
        std::optional<juce::String> quoted (char quote)
        {
            // Plain characters are appended in runs and references one at a time, so a value with
            // a single reference in the middle takes three appends.
            juce::String value;

            for (;;)
            {
                const auto* start = p;
                while (p != end && *p != quote && *p != '&')
                    ++p;

                if (p == end)
                    return {};

                if (p != start)
                    value.appendCharPointer (juce::String::CharPointerType (start), juce::String::CharPointerType (p));

                if (*p++ == quote)
                    return value;

                if (! entity (value))
                    return {};
            }
        }

        /** Just past a '&'. */
        bool entity (juce::String& value)
        {
            const auto reference = WrappedXml::readReference (p, (size_t) (end - p));
            if (! reference.has_value())
                return false;

            p += reference->length;
            value += reference->character;
            return true;
        }

        const char* p;
        const char* const end;
        std::unordered_map<std::string_view, juce::Identifier> names;
    };

    /** The tree of text that passed WrappedXml's checks; invalid for nothing. */
    juce::ValueTree readCheckedText (std::optional<std::string_view> text)
    {
        if (! text.has_value())
            return {};

        if (auto tree = PlainXmlReader (*text).read())
            return *tree;

        const auto xml = WrappedXml::parseCheckedText (*text);
        if (xml == nullptr)
            return {};

        // Declared after xml and so destroyed before it, which keeps the addresses used as keys
        // valid for the cache's whole life.
        NameCache names;
        return fromXml (*xml, names);
    }
}

//==============================================================================
// The framework's memory-block base-64 form: the byte count, a '.', then six
// bits per character.
std::optional<juce::MemoryBlock> decodeBoundedBase64 (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    // Position 0 means no count, and a missing dot gives -1. Ten digits at most keep the count
    // well within 64 bits.
    if (dot <= 0 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return {};

    const auto declared = text.substring (0, dot).getLargeIntValue();
    // Four characters after the dot hold 4 * 6 / 8 = 3 bytes, so 3.abcd passes the test below and
    // 4.abcd does not. It comes before decoding because the decoder sizes the block from the
    // declared count, and a short text could otherwise ask for gigabytes.
    const auto available = ((juce::int64) (text.length() - dot - 1) * 6) / 8;

    if (declared > available)
        return {};

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (text))
        return {};

    return block;
}

//==============================================================================
juce::ValueTree writeStepsElement (const std::array<bool, 64>& steps)
{
    // Writes a value for every step, off ones included, so the element has numSteps attributes
    // even for an all-false array.
    juce::ValueTree element (StateTreeIds::steps);

    for (int step = 0; step < StateTreeIds::numSteps; ++step)
        element.setProperty (StateTreeIds::stepAttribute (step), steps[(size_t) step], nullptr);

    return element;
}

int parseLeadingInt (const juce::String& text) noexcept
{
    // Reads white space, one sign, then digits up to the first other character: -12abc gives -12,
    // 3.7 gives 3, and text without leading digits gives 0.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative || *p == '+')
        ++p;

    // Accumulate in 64 bits and stop once past the int range, so forged
    // digits neither wrap nor overflow.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;

    for (;;)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            break;

        // Once at the limit of 2147483648 the value stays there however many digits follow; the
        // largest sum before the clamp, 21474836489, fits 64 bits.
        value = juce::jmin (limit, value * 10 + (juce::int64) (c - '0'));
        ++p;
    }

    // The limit is one above the largest int because its negative is exactly the smallest,
    // -2147483648; a positive value is cut to 2147483647 below.
    if (negative)
        return (int) -value;

    return (int) juce::jmin (value, (juce::int64) std::numeric_limits<int>::max());
}

int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int defaultValue)
{
    const auto* value = tree.getPropertyPointer (name);

    // defaultValue stands for a missing property only; text without a number gives 0.
    if (value == nullptr)
        return defaultValue;

    if (value->isString())
        return parseLeadingInt (value->toString());

    if (value->isDouble())
    {
        const auto d = (double) *value;

        // Casting a double outside the int range is undefined in C++, so NaN and the infinities
        // are taken out here and the rest is clamped below: 1e12 gives 2147483647, and 2.9 gives
        // 2.
        if (! std::isfinite (d))
            return 0;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
    }

    return (int) *value;
}

juce::String doubleToText (double value)
{
    // NaN has to leave first: it would fail both range tests below and reach the cast to int,
    // which is undefined for it.
    if (std::isnan (value))
        return "nan";

    if (std::isinf (value))
        return value < 0 ? "-inf" : "inf";

    // The longest text, a sign, 16 digits, a point and an exponent such as e-308, takes 23
    // characters, so to_chars cannot run out of room.
    char buffer[64];
    const auto magnitude = std::abs (value);

    // Zero falls in here too and comes out as 0.0. Staying below 1e6 also keeps the cast to int
    // further down within range.
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
    {
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific, 15);
        return shortenFloatText (buffer, result.ptr);
    }

    if ((double) (int) value == value)
    {
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1);
        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }

    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimalPlacesFor (magnitude));
    return shortenFloatText (buffer, result.ptr);
}

std::unique_ptr<juce::XmlElement> createXml (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return {};

    auto xml = std::make_unique<juce::XmlElement> (tree.getType());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree[name];

        // The prefix marks the text as a block for setBase64Property; without it the block would
        // come back as a string.
        if (auto* binary = value.getBinaryData())
            xml->setAttribute ("base64:" + name.toString(), binary->toBase64Encoding());
        else
            xml->setAttribute (name, value.isDouble() ? doubleToText ((double) value) : value.toString());
    }

    // addChildElement takes ownership, hence the release. Children of a valid tree are valid, so
    // createXml gives no null here.
    for (const auto& child : tree)
        xml->addChildElement (createXml (child).release());

    return xml;
}

juce::ValueTree fromXml (const juce::XmlElement& xml)
{
    NameCache names;
    return fromXml (xml, names);
}

juce::ValueTree readWrappedDocument (const void* data, size_t size)
{
    if (data == nullptr)
        return {};

    return readCheckedText (WrappedXml::findCheckedText (static_cast<const juce::uint8*> (data), size));
}

juce::ValueTree readXmlText (const juce::String& text)
{
    // Hands over text's own UTF-8 buffer, which lives as long as the call; the byte count leaves
    // out the terminating zero.
    return readCheckedText (WrappedXml::checkText (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
}
