#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <span>

namespace vurn
{
/** The desktop's scaling settings that GTK reads, taken from the default X
    display: the XSETTINGS "Gdk/WindowScalingFactor" and "Xft/DPI" and the
    "Xft.dpi" resource. The web view child gets a GDK_SCALE that agrees with
    the host's own scaling from them.

    libX11 is opened at run time with a connection of its own, used only while
    read() runs. Message thread.
*/
struct X11DisplaySettings
{
    int windowScalingFactor = 0; ///< "Gdk/WindowScalingFactor", 0 when unset
    int xftDpi = 0;              ///< "Xft/DPI" in 1/1024 dots per inch, 0 when unset
    double resourceDpi = 0.0;    ///< the "Xft.dpi" resource, 0 when unset

    /** The window scaling factor when positive, else 1. */
    int gdkWindowScalingFactor() const noexcept;

    /** Xft/DPI when positive, else Xft.dpi when positive, else 96. */
    double dpi() const noexcept;

    /** Reads the settings of the default display; all unset without one. */
    static X11DisplaySettings read();

    /** The integer setting of that name in an XSETTINGS property. */
    static std::optional<int> findIntegerSetting (std::span<const std::uint8_t> property, const char* name);

    /** The "Xft.dpi" value of an X resource database text. */
    static std::optional<double> findResourceDpi (const juce::String& resources);
};
} // namespace vurn
