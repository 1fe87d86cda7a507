#include "StrictJson.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace vurn
{
namespace
{
constexpr size_t maxKeptBufferBytes = 32 << 20;

struct VerbatimJson : juce::ReferenceCountedObject
{
    explicit VerbatimJson (juce::String jsonText) : text (std::move (jsonText)) {}
    const juce::String text;
};

// Whether a byte of UTF-8 text can be copied as it is: anything but control
// characters, the quote, the backslash and the first byte of U+2028/U+2029.
bool isPlain (unsigned char c) noexcept
{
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
                    p += 2;
                }
                else
                {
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
    if (! std::isfinite (value))
    {
        out += "null";
        return;
    }

    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    const std::string_view text (buffer, (size_t) (end - buffer));
    out += text;

    if (text.find_first_of (".e") == std::string_view::npos)
        out += ".0";
}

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
} // namespace

juce::String StrictJson::toString (const juce::var& value)
{
    // The full state is megabytes: reusing one buffer per thread spares
    // growing and faulting in fresh memory for every event.
    thread_local std::string out;
    out.clear();
    write (out, value);
    auto text = juce::String::fromUTF8 (out.data(), (int) out.size());

    if (out.capacity() > maxKeptBufferBytes)
        std::string().swap (out);

    return text;
}

juce::var StrictJson::verbatim (juce::String json)
{
    return juce::var (new VerbatimJson (std::move (json)));
}

juce::String StrictJson::quoted (const juce::String& text)
{
    std::string out;
    writeString (out, text);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace vurn
