/*
 * Collects the desktop's scaling values over a short-lived X connection. read() loads libX11,
 * fetches the XSETTINGS property from its owner and searches it with findIntegerSetting(), then
 * passes the resource text to findResourceDpi(). A value that cannot be had leaves its field at 0,
 * which gdkWindowScalingFactor() and dpi() replace with a fallback. The two find functions work on
 * plain bytes and text and need no display.
 */
#include "X11DisplaySettings.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <dlfcn.h>

#include <X11/Xlib.h>

namespace vurn
{
namespace
{
/** The few libX11 calls read() needs, opened by name. */
struct X11Calls
{
    // The chain stops at the first missing symbol, so ok means that the library and all the
    // pointers below are usable. With ok false, none of them may be called.
    X11Calls()
    {
        handle = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            handle = ::dlopen ("libX11.so", RTLD_NOW | RTLD_LOCAL);

        ok = handle != nullptr
          && resolve ("XOpenDisplay", openDisplay)
          && resolve ("XCloseDisplay", closeDisplay)
          && resolve ("XDefaultScreen", defaultScreen)
          && resolve ("XInternAtom", internAtom)
          && resolve ("XGetSelectionOwner", getSelectionOwner)
          && resolve ("XGetWindowProperty", getWindowProperty)
          && resolve ("XFree", free)
          && resolve ("XResourceManagerString", resourceManagerString);
    }

    // In read() this runs after the display is closed, when the local object goes out of scope.
    // The function pointers are dead from then on.
    ~X11Calls()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }

    // Fn is deduced from the member passed in, so the cast takes the signature Xlib declares for
    // it.
    template <typename Fn>
    bool resolve (const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn> (::dlsym (handle, name));
        return fn != nullptr;
    }

    void* handle = nullptr;
    bool ok = false;
    // decltype only names the type, so these members create no link-time dependency on libX11.
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XDefaultScreen) defaultScreen = nullptr;
    decltype (&::XInternAtom) internAtom = nullptr;
    decltype (&::XGetSelectionOwner) getSelectionOwner = nullptr;
    decltype (&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype (&::XFree) free = nullptr;
    decltype (&::XResourceManagerString) resourceManagerString = nullptr;
};

/** Reads the fields of an XSETTINGS property in the byte order it declares. */
class XSettingsReader
{
public:
    explicit XSettingsReader (std::span<const std::uint8_t> bytes) : data (bytes)
    {
        bigEndian = ! data.empty() && data[0] != 0;
    }

    // Neither skip() nor card() checks bounds, so a successful has() for the same bytes must come
    // first.
    bool has (size_t count) const noexcept { return position + count <= data.size(); }
    void skip (size_t count) noexcept { position += count; }

    // Takes the most significant byte first in either order: the bytes 01 02 give 258 when
    // big-endian and 513 when little-endian.
    std::uint32_t card (size_t size)
    {
        std::uint32_t value = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto byte = (std::uint32_t) data[position + (bigEndian ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }

        position += size;
        return value;
    }

    const std::uint8_t* here() const noexcept { return data.data() + position; }

private:
    std::span<const std::uint8_t> data;
    size_t position = 0;
    bool bigEndian = false;
};

// Rounds up to a multiple of 4, the alignment of names and strings in the property: 7 becomes 8,
// and 8 stays 8.
constexpr size_t padded (size_t n) { return (n + 3) & ~(size_t) 3; }
} // namespace

int X11DisplaySettings::gdkWindowScalingFactor() const noexcept
{
    return windowScalingFactor > 0 ? windowScalingFactor : 1;
}

double X11DisplaySettings::dpi() const noexcept
{
    // For example, 98304 / 1024 is 96 dpi.
    if (xftDpi > 0)
        return xftDpi / 1024.0;

    if (resourceDpi > 0.0)
        return resourceDpi;

    return 96.0;
}

// Entries vary in size, so each one has to be stepped over to reach the next. An "Xft/DPI" integer
// takes 20 bytes: 4 for type, padding and length, 8 for the padded name, 4 for the serial and 4
// for the value. The first integer with the name wins; an entry of another type is passed over
// even if its name matches.
std::optional<int> X11DisplaySettings::findIntegerSetting (std::span<const std::uint8_t> property, const char* name)
{
    XSettingsReader reader (property);

    if (! reader.has (12))
        return std::nullopt;

    reader.skip (4); // byte order and padding
    reader.skip (4); // serial
    const auto count = reader.card (4);
    const auto nameLength = std::strlen (name);

    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (! reader.has (4))
            return std::nullopt;

        const auto type = reader.card (1);
        reader.skip (1);
        const auto length = (size_t) reader.card (2);

        if (! reader.has (padded (length) + 4))
            return std::nullopt;

        const auto matches = length == nameLength && std::memcmp (reader.here(), name, length) == 0;
        reader.skip (padded (length) + 4); // the name and its last-change serial

        switch (type)
        {
            case 0: // integer
                if (! reader.has (4))
                    return std::nullopt;

                if (matches)
                    return (int) (std::int32_t) reader.card (4);

                reader.skip (4);
                break;

            case 1: // string
            {
                if (! reader.has (4))
                    return std::nullopt;

                const auto textLength = (size_t) reader.card (4);

                if (! reader.has (padded (textLength)))
                    return std::nullopt;

                reader.skip (padded (textLength));
                break;
            }

            case 2: // colour: four 16-bit channels
                if (! reader.has (8))
                    return std::nullopt;

                reader.skip (8);
                break;

            // The size of an unknown type's value is not known, so the entries after it cannot be
            // located.
            default:
                return std::nullopt;
        }
    }

    return std::nullopt;
}

std::optional<double> X11DisplaySettings::findResourceDpi (const juce::String& resources)
{
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto trimmed = line.trim();

        if (! trimmed.startsWith ("Xft.dpi:"))
            continue;

        // Trimmed because from_chars accepts no leading space. Unlike strtod, it ignores the
        // locale, so the decimal separator is always a point.
        const auto text = trimmed.fromFirstOccurrenceOf (":", false, false).trim().toStdString();
        double value = 0.0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

        // The number must fill the whole text: "96" is taken, while "96dpi" is passed over and the
        // search goes on.
        if (error == std::errc() && end == text.data() + text.size())
            return value;
    }

    return std::nullopt;
}

X11DisplaySettings X11DisplaySettings::read()
{
    X11DisplaySettings settings;
    X11Calls x;

    if (! x.ok)
        return settings;

    auto* display = x.openDisplay (nullptr);

    if (display == nullptr)
        return settings;

    // The settings owner is found per screen, under "_XSETTINGS_S0" for screen 0.
    const auto selection = "_XSETTINGS_S" + juce::String (x.defaultScreen (display));
    const auto owner = x.getSelectionOwner (display, x.internAtom (display, selection.toRawUTF8(), False));

    if (owner != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;

        // Xlib counts the length in 32-bit units, so LONG_MAX / 4 asks for the whole property in
        // one call.
        if (x.getWindowProperty (display, owner, x.internAtom (display, "_XSETTINGS_SETTINGS", False), 0, LONG_MAX / 4, False,
                                 AnyPropertyType, &type, &format, &items, &remaining, &data) == Success
            && data != nullptr)
        {
            // Only in format 8 is items a count of bytes. Another format gives an empty span, and
            // both searches then find nothing.
            const std::span<const std::uint8_t> bytes (data, format == 8 ? items : 0);
            settings.windowScalingFactor = findIntegerSetting (bytes, "Gdk/WindowScalingFactor").value_or (0);
            settings.xftDpi = findIntegerSetting (bytes, "Xft/DPI").value_or (0);
        }

        if (data != nullptr)
            x.free (data);
    }

    // This string belongs to the display: it must not be freed, and it has to be used before
    // closeDisplay.
    if (const auto* resources = x.resourceManagerString (display))
        settings.resourceDpi = findResourceDpi (juce::String (juce::CharPointer_UTF8 (resources))).value_or (0.0);

    x.closeDisplay (display);
    return settings;
}
} // namespace vurn
