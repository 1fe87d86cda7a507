/*
 * Turns juce::var values into JSON text and JSON text into juce::var values. Writing recurses over
 * the value and appends UTF-8 bytes to one std::string, which becomes a juce::String at the end.
 * Reading is a single recursive pass in which one cursor moves over the bytes and each reading
 * function leaves it just behind what it consumed. The first violation throws, and the parse
 * function turns that into a failed juce::Result with a byte offset, so a refused text never
 * yields a partial value.
 */
#include "StrictJson.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace vurn
{
namespace
{
constexpr size_t maxKeptBufferBytes = 32 << 20;

// Lets a var carry finished JSON text through the tree. It is no DynamicObject, so write() reaches
// it by its own branch and copies the text unchanged.
struct VerbatimJson : juce::ReferenceCountedObject
{
    explicit VerbatimJson (juce::String jsonText) : text (std::move (jsonText)) {}
    const juce::String text;
};

// Whether a byte of UTF-8 text can be copied as it is: anything but control
// characters, the quote, the backslash and the first byte of U+2028/U+2029.
bool isPlain (unsigned char c) noexcept
{
    // 0xe2 also starts ordinary characters such as the euro sign (e2 82 ac), so this merely sends
    // them to the slower path, where they are told apart.
    return c >= 0x20 && c != '"' && c != '\\' && c != 0xe2;
}

void writeString (std::string& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*> (text.toRawUTF8());

    out += '"';

    while (*p != 0)
    {
        // Copy the run of bytes that need no escape in one go.
        const auto* run = p;
        while (*p != 0 && isPlain (*p))
            ++p;
        out.append (reinterpret_cast<const char*> (run), (size_t) (p - run));

        if (*p == 0)
            break;

        const auto c = *p;

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;

            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                else if (p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9))
                {
                    // U+2028 and U+2029, the line separators of scripts.
                    out += p[2] == 0xa8 ? "\\u2028" : "\\u2029";
                    // Skips two of the three bytes; the increment after the switch takes the
                    // third.
                    p += 2;
                }
                else
                {
                    // An 0xe2 that starts another character is copied alone. Its continuation
                    // bytes are plain and go out with the next run.
                    out += (char) c;
                }
        }

        ++p;
    }

    out += '"';
}

// The shortest text that reads back as the same double, always with a
// fraction or an exponent so a reader can tell it from an integer.
void writeDouble (std::string& out, double value)
{
    // JSON has no text for NaN or the infinities, so they become null and read back as a void var.
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    // The longest shortest-form double, such as -2.2250738585072014e-308, has 24 characters, so
    // the conversion cannot run out of room.
    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    const std::string_view text (buffer, (size_t) (end - buffer));
    out += text;

    // 140.0 comes out of to_chars as "140", which readNumber() would return as an int; ".0" keeps
    // it a double. Text such as 1e+23 already has its mark.
    if (text.find_first_of (".e") == std::string_view::npos)
        out += ".0";
}

// Appends the JSON of one value and calls itself for array elements and property values.
// Properties go out in the order the object holds them, without any white space.
void write (std::string& out, const juce::var& v)
{
    if (v.isString())
    {
        writeString (out, v.toString());
    }
    else if (v.isBool())
    {
        out += static_cast<bool> (v) ? "true" : "false";
    }
    else if (v.isInt() || v.isInt64())
    {
        out += std::to_string (static_cast<juce::int64> (v));
    }
    else if (v.isDouble())
    {
        writeDouble (out, static_cast<double> (v));
    }
    else if (const auto* array = v.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';

            write (out, array->getReference (i));
        }

        out += ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out += '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';

            first = false;
            writeString (out, property.name.toString());
            out += ':';
            write (out, property.value);
        }

        out += '}';
    }
    else if (const auto* verbatim = dynamic_cast<const VerbatimJson*> (v.getObject()))
    {
        out.append (verbatim->text.toRawUTF8(), verbatim->text.getNumBytesAsUTF8());
    }
    else
    {
        // void, undefined, methods, binary data and other objects.
        out += "null";
    }
}

//==============================================================================
/** One pass over JSON text; a refusal is thrown as a Refusal and ends it. */
class Reader
{
public:
    // The reader keeps pointers into the string's own bytes, so the string must outlive it and
    // stay unchanged.
    explicit Reader (const juce::String& text)
        // The bytes as they are: a count made by decoding them would differ
        // from them for text that is not UTF-8.
        : begin (text.toRawUTF8()), end (begin + std::strlen (begin)), p (begin)
    {
    }

    // The message is a bare pointer, so it has to be a string literal that outlives the throw. The
    // position counts bytes from the start of the text, not characters.
    struct Refusal
    {
        const char* message;
        size_t at;
    };

    juce::var readDocument()
    {
        auto value = readValue (0);
        skipWhitespace();

        // White space may follow the value, but a second value may not, so "1 2" is refused at
        // byte 2.
        if (p != end)
            refuse ("text after the value");

        return value;
    }

private:
    // Reports wherever the cursor stands, which is why callers that have already stepped past the
    // offending character move it back first.
    [[noreturn]] void refuse (const char* message) const { throw Refusal { message, (size_t) (p - begin) }; }

    void skipWhitespace() noexcept
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    void expectColon()
    {
        skipWhitespace();

        if (p == end || *p != ':')
            refuse ("expected ':'");

        ++p;
    }

    void expectWord (std::string_view word)
    {
        // The length is compared first so the view cannot reach past the end. On a mismatch the
        // cursor has not moved, and the refusal points at the start of the word.
        if ((size_t) (end - p) < word.size() || std::string_view (p, word.size()) != word)
            refuse ("unexpected character");

        p += word.size();
    }

    // The depth is the number of brackets open around this value. The outermost container enters
    // with 1, so exactly maxDepth nested containers are accepted, and numbers, strings and words
    // do not count.
    juce::var readValue (int depth)
    {
        skipWhitespace();

        if (p == end)
            refuse ("unexpected end");

        switch (*p)
        {
            case '{':  return readObject (depth + 1);
            case '[':  return readArray (depth + 1);
            case '"':  return readString();
            case 't':  expectWord ("true");  return true;
            case 'f':  expectWord ("false"); return false;
            case 'n':  expectWord ("null");  return {};
            default:   return readNumber();
        }
    }

    // Reading recurses once per bracket, so this bound also limits how much stack a text can use.
    void enter (int depth) const
    {
        if (depth > StrictJson::maxDepth)
            refuse ("nested too deeply");
    }

    juce::var readObject (int depth)
    {
        enter (depth);
        ++p;
        auto* object = new juce::DynamicObject();
        // The var takes its reference at once, so a refusal thrown further down frees the object
        // with everything already in it. The raw pointer stays valid as long as result does.
        juce::var result (object);
        skipWhitespace();

        if (p != end && *p == '}')
        {
            ++p;
            return result;
        }

        for (;;)
        {
            skipWhitespace();

            if (p == end || *p != '"')
                refuse ("expected a key");

            const auto key = readString();

            // juce::Identifier does not allow an empty name, so such a key is refused before one
            // is made.
            if (key.isEmpty())
                refuse ("empty key");

            expectColon();
            // A repeated key replaces the earlier value: {"a":1,"a":2} gives a = 2.
            object->setProperty (juce::Identifier (key), readValue (depth));

            // After a comma the loop demands another key, so the trailing comma in {"a":1,} is
            // refused.
            if (! nextMember ('}'))
                return result;
        }
    }

    juce::var readArray (int depth)
    {
        enter (depth);
        ++p;
        juce::var result { juce::Array<juce::var>() };
        // Points at the array inside result, so the elements added below land in the returned
        // value.
        auto* array = result.getArray();
        skipWhitespace();

        if (p != end && *p == ']')
        {
            ++p;
            return result;
        }

        for (;;)
        {
            // In [1,] this call meets the closing bracket where a value has to start, and
            // readNumber() refuses it.
            array->add (readValue (depth));

            if (! nextMember (']'))
                return result;
        }
    }

    /** After a member: true at a comma, false at the closing bracket. */
    bool nextMember (char close)
    {
        skipWhitespace();

        if (p != end && *p == ',')
        {
            ++p;
            return true;
        }

        if (p != end && *p == close)
        {
            ++p;
            return false;
        }

        // The end of the text arrives here too, so an unclosed container is refused with the same
        // message.
        refuse (close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    }

    // Takes exactly four hex digits, most significant first, so 00e9 gives 0xe9. The cursor ends
    // behind the fourth digit, or stays on the one that is refused.
    unsigned readHex4()
    {
        unsigned value = 0;

        for (int i = 0; i < 4; ++i, ++p)
        {
            const auto digit = p != end ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) : -1;

            if (digit < 0)
                refuse ("bad \\u escape");

            value = (value << 4) | (unsigned) digit;
        }

        return value;
    }

    /** A \u escape, the second half of a surrogate pair included. */
    unsigned readEscapedCodePoint()
    {
        const auto first = readHex4();

        // The second half of a pair cannot come first. With it refused here, whatever lies outside
        // the first-half range below is a complete character.
        if (first >= 0xdc00 && first <= 0xdfff)
            refuse ("lone surrogate");

        if (first < 0xd800 || first > 0xdbff)
            return first;

        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
            refuse ("lone surrogate");

        p += 2;
        const auto second = readHex4();

        if (second < 0xdc00 || second > 0xdfff)
            refuse ("lone surrogate");

        return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
    }

    // Takes a code point that is no surrogate, which readEscapedCodePoint() ensures. 0xe9 needs
    // two bytes: 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
    static void appendUtf8 (std::string& out, unsigned c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    /** The length of the well-formed UTF-8 sequence of a character at p
        (shortest form, no surrogates, at most U+10FFFF), or 0. Text that is
        not UTF-8 would read differently each time it is measured again. */
    static int utf8SequenceLength (const char* p, const char* end) noexcept
    {
        const auto lead = (unsigned char) *p;
        // Leads 0xc0 and 0xc1 could only start overlong forms, and those from 0xf5 up would pass
        // U+10FFFF, so they get length 0 like a stray continuation byte.
        const int length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        if (length == 0 || end - p < length)
            return 0;

        for (int i = 1; i < length; ++i)
            if (((unsigned char) p[i] & 0xc0) != 0x80)
                return 0;

        const auto second = (unsigned char) p[1];
        // For these four leads the second byte has a narrower range: after 0xe0 and 0xf0 a low one
        // would be overlong, after 0xed a high one would be a surrogate (ed a0 80 is U+D800), and
        // after 0xf4 a high one would exceed U+10FFFF.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)
            || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
            return 0;

        return length;
    }

    juce::String readString()
    {
        // The callers have already seen the opening quote, so it is stepped over unchecked.
        ++p;
        std::string out;

        for (;;)
        {
            // Copy the run of bytes that need no reading in one go.
            const auto* run = p;
            while (p != end && *p != '"' && *p != '\\' && (unsigned char) *p >= 0x20)
            {
                if ((unsigned char) *p < 0x80)
                    ++p;
                else if (const auto length = utf8SequenceLength (p, end); length > 0)
                    p += length;
                else
                    refuse ("invalid UTF-8 in a string");
            }
            out.append (run, (size_t) (p - run));

            if (p == end)
                refuse ("unterminated string");

            // The run stopped at a quote, a backslash or a control character, so these are the
            // three cases left.
            const auto c = *p++;

            if (c == '"')
                return juce::String::fromUTF8 (out.data(), (int) out.size());

            if (c != '\\')
            {
                // Back onto the control character, so that the reported offset is its own.
                --p;
                refuse ("control character in a string");
            }

            if (p == end)
                refuse ("unterminated string");

            switch (*p++)
            {
                case '"':  out += '"'; break;
                case '\\': out += '\\'; break;
                case '/':  out += '/'; break;
                case 'b':  out += '\b'; break;
                case 'f':  out += '\f'; break;
                case 'n':  out += '\n'; break;
                case 'r':  out += '\r'; break;
                case 't':  out += '\t'; break;

                case 'u':
                {
                    const auto codePoint = readEscapedCodePoint();

                    // A juce::String ends at its first NUL.
                    if (codePoint == 0)
                        refuse ("NUL character in a string");

                    appendUtf8 (out, codePoint);
                    break;
                }

                default:
                    --p;
                    refuse ("bad escape");
            }
        }
    }

    static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    void skipDigits() noexcept
    {
        while (p != end && isDigit (*p))
            ++p;
    }

    // Also the default case of readValue(), so a stray letter where a value should start is
    // refused here. The scan checks the grammar itself, and from_chars then converts exactly the
    // scanned range, independent of the locale.
    juce::var readNumber()
    {
        const auto* start = p;

        if (*p == '-')
            ++p;

        if (p == end || ! isDigit (*p))
            refuse ("unexpected character");

        // One zero, or digits that do not start with one.
        if (*p++ != '0')
            skipDigits();

        bool integral = true;

        if (p != end && *p == '.')
        {
            ++p;
            if (p == end || ! isDigit (*p))
                refuse ("expected a digit");
            skipDigits();
            integral = false;
        }

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            if (p == end || ! isDigit (*p))
                refuse ("expected a digit");
            skipDigits();
            integral = false;
        }

        if (integral)
        {
            juce::int64 value = 0;
            // The type follows the spelling and size: 3 gives an int, 2147483648 an int64, and 3.0
            // a double. A whole number too big for int64, such as 9223372036854775808, fails here
            // and falls through to the double conversion.
            if (const auto read = std::from_chars (start, p, value); read.ec == std::errc() && read.ptr == p)
            {
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    return (int) value;
                return value;
            }
        }

        double value = 0.0;
        if (const auto read = std::from_chars (start, p, value); read.ec != std::errc() || read.ptr != p)
        {
            // The offset should name the start of the number, as in 1e999, not its end.
            p = start;
            refuse ("number out of range");
        }

        return value;
    }

    // Members are initialised in the order of declaration, and end and p are computed from begin,
    // so begin has to stay first.
    const char* const begin;
    const char* const end;
    const char* p;
};
} // namespace

juce::String StrictJson::toString (const juce::var& value)
{
    // The full state is megabytes: reusing one buffer per thread spares
    // growing and faulting in fresh memory for every event.
    thread_local std::string out;
    // Clearing keeps the capacity, which is what makes the next call on this thread cheap.
    out.clear();
    write (out, value);
    auto text = juce::String::fromUTF8 (out.data(), (int) out.size());

    // One unusually large value would otherwise pin its memory for the life of the thread.
    // Swapping with an empty string releases it, which clear() does not; the result has been
    // copied out by then.
    if (out.capacity() > maxKeptBufferBytes)
        std::string().swap (out);

    return text;
}

// The text is neither checked nor escaped, so the caller has to pass one complete JSON value or
// the whole document around it becomes invalid.
juce::var StrictJson::verbatim (juce::String json)
{
    return juce::var (new VerbatimJson (std::move (json)));
}

juce::Result StrictJson::parse (const juce::String& text, juce::var& result)
{
    // Cleared first, so the caller finds a void var after a refusal and not a value left from an
    // earlier call.
    result = juce::var();

    try
    {
        result = Reader (text).readDocument();
    }
    catch (const Reader::Refusal& refusal)
    {
        return juce::Result::fail ("JSON refused at byte " + juce::String ((juce::int64) refusal.at) + ": " + refusal.message);
    }

    return juce::Result::ok();
}

// Gives a void var for refused text and for the valid text null alike; a caller that must tell
// them apart needs the overload with a Result.
juce::var StrictJson::parse (const juce::String& text)
{
    juce::var result;
    (void) parse (text, result);
    return result;
}

// Returns the text as a JSON string with its surrounding quotes, so a"b becomes "a\"b".
juce::String StrictJson::quoted (const juce::String& text)
{
    std::string out;
    writeString (out, text);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace vurn
