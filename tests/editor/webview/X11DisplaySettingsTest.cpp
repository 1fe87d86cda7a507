/*
 * Checks how display settings are read from the binary XSETTINGS property and from the text of the
 * X resources. XSettingsBuilder puts a property together byte by byte in either byte order, and
 * findIntegerSetting has to find entries in it by name, also when the data is cut short. The last
 * test covers which source the dpi is taken from. The readers get their bytes and text as
 * arguments, so no X server takes part.
 */
#include "editor/webview/X11DisplaySettings.h"

#include <gtest/gtest.h>

using vurn::X11DisplaySettings;

namespace
{
/** Builds an XSETTINGS property the way a settings daemon writes it. */
class XSettingsBuilder
{
public:
    // Writes the 12-byte head: the byte order, three unused bytes, the serial and a count of 0.
    // How many settings follow is not known yet, so the count's place is kept for build() to fill
    // in.
    explicit XSettingsBuilder (bool bigEndian) : msb (bigEndian)
    {
        bytes = { (std::uint8_t) (msb ? 1 : 0), 0, 0, 0 };
        card32 (7); // serial
        countAt = bytes.size();
        card32 (0);
    }

    XSettingsBuilder& integer (const std::string& name, std::int32_t value)
    {
        header (0, name);
        card32 ((std::uint32_t) value);
        return *this;
    }

    XSettingsBuilder& string (const std::string& name, const std::string& value)
    {
        header (1, name);
        // The length leaves out the padding: "Adwaita" is written as 7, then its 7 bytes and one
        // zero.
        card32 ((std::uint32_t) value.size());
        bytes.insert (bytes.end(), value.begin(), value.end());
        pad();
        return *this;
    }

    XSettingsBuilder& colour (const std::string& name)
    {
        header (2, name);
        // Eight bytes keep the entry a multiple of four, so no padding is needed.
        bytes.insert (bytes.end(), 8, 0x7f);
        return *this;
    }

    std::vector<std::uint8_t> build()
    {
        // The count goes into a copy, so the builder itself stays unchanged and can take more
        // settings.
        auto result = bytes;
        const auto n = count;
        // With the highest byte first, a count of 5 becomes 0 0 0 5, otherwise 5 0 0 0.
        for (size_t i = 0; i < 4; ++i)
            result[countAt + i] = (std::uint8_t) (n >> (8 * (msb ? 3 - i : i)));
        return result;
    }

private:
    // The part that entries of each type share. For "Xft/DPI" it takes 4 bytes, the 7 letters, one
    // byte of padding and the 4-byte serial, 16 in all.
    void header (std::uint8_t type, const std::string& name)
    {
        ++count;
        bytes.push_back (type);
        bytes.push_back (0);
        card16 ((std::uint16_t) name.size());
        bytes.insert (bytes.end(), name.begin(), name.end());
        pad();
        card32 (1); // last-change serial
    }

    void card16 (std::uint16_t v)
    {
        for (int i = 0; i < 2; ++i)
            bytes.push_back ((std::uint8_t) (v >> (8 * (msb ? 1 - i : i))));
    }

    void card32 (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) (v >> (8 * (msb ? 3 - i : i))));
    }

    // Rounds up the size of the whole property, not of one entry. That comes to the same, as the
    // head and each finished entry are multiples of four.
    void pad()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
    }

    bool msb;
    std::vector<std::uint8_t> bytes;
    size_t countAt = 0;
    std::uint32_t count = 0;
};
} // namespace

// The integers lie behind a string and a colour, so the reader has to step over both by their
// right sizes. -5 is stored as 0xfffffffb and has to come back signed.
TEST (X11DisplaySettings, FindsIntegerSettingsInEitherByteOrder)
{
    for (const auto bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "MSB first" : "LSB first");
        const auto property = XSettingsBuilder (bigEndian)
                                  .string ("Net/ThemeName", "Adwaita")
                                  .colour ("Gtk/Colour")
                                  .integer ("Gdk/WindowScalingFactor", 2)
                                  .integer ("Xft/DPI", 147456)
                                  .integer ("Negative", -5)
                                  .build();

        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Gdk/WindowScalingFactor"), 2);
        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Xft/DPI"), 147456);
        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Negative"), -5);
        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Net/ThemeName"), std::nullopt) << "a string is not an integer";
        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Xft/DP"), std::nullopt) << "names match whole";
    }
}

// Xft/DPI comes last and its value fills the final four bytes, so each shorter length cuts into
// it. The property has 12 + 36 + 20 = 68 bytes, and the lengths 0 to 67 must find nothing.
TEST (X11DisplaySettings, StopsSafelyAtATruncatedProperty)
{
    const auto property = XSettingsBuilder (false).string ("Net/ThemeName", "Adwaita").integer ("Xft/DPI", 98304).build();

    for (size_t length = 0; length < property.size(); ++length)
    {
        SCOPED_TRACE (length);
        const std::span<const std::uint8_t> cut (property.data(), length);
        EXPECT_EQ (X11DisplaySettings::findIntegerSetting (cut, "Xft/DPI"), std::nullopt);
    }

    EXPECT_EQ (X11DisplaySettings::findIntegerSetting (property, "Xft/DPI"), 98304);
}

// Xft/DPI counts in 1024ths, so 196608 gives 192 and wins over the 144 of the resources. A 0 from
// both sources means that neither has a value, and the dpi is then 96. A text that is not a
// number, such as "lots", ends there too.
TEST (X11DisplaySettings, ChoosesTheDpiFromXSettingsThenResources)
{
    struct Row
    {
        const char* resources;
        int xftDpi;
        double expected;
    };

    const Row rows[] = {
        { "Xft.antialias:\t1\nXft.dpi:\t144\n", 0, 144.0 },
        { "Xft.dpi: 120.5", 0, 120.5 },
        { "Xft.dpi:\t144\n", 196608, 192.0 }, // Xft/DPI wins
        { "Xft.dpi:\tlots\n", 0, 96.0 },
        { "Xft.dpi:\t0\n", 0, 96.0 },
        { "Xcursor.size: 24\n", 0, 96.0 },
        { "", 0, 96.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.resources);
        X11DisplaySettings settings;
        settings.xftDpi = row.xftDpi;
        settings.resourceDpi = X11DisplaySettings::findResourceDpi (row.resources).value_or (0.0);
        EXPECT_DOUBLE_EQ (settings.dpi(), row.expected);
    }

    // Settings that were never filled in give a factor of 1, not 0.
    EXPECT_EQ (X11DisplaySettings().gdkWindowScalingFactor(), 1);
}
