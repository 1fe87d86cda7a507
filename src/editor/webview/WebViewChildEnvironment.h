#pragma once

#include "WebKitBundle.h"

#include <string>
#include <utility>
#include <vector>

namespace vurn
{
/** The environment of the web view child, built for the child alone: the
    host process's own environment is never changed.

    Pure functions; any thread.
*/
struct WebViewChildEnvironment
{
    using Variable = std::pair<juce::String, juce::String>;

    /** The variables that replace inherited ones: GDK_BACKEND and GDK_SCALE,
        and, for a usable bundle, the three that point the engine into it. */
    static std::vector<Variable> buildOverrides (int gdkScale, const juce::File& bundleFolder,
                                                 const WebKitLibraryVariant* bundleVariant);

    /** Variables the child gets only when the host's environment lacks them:
        the engine's compositing and DMA-BUF renderers fail under many X
        servers and inside hosts, so they are off unless the user chose. */
    static std::vector<Variable> defaults();

    /** The inherited "NAME=value" entries, in order, without any named by an
        override, then the overrides, then each default the inherited entries
        do not name. Names are the text before the first '=', compared exactly.
        Entries are bytes, not text: inherited ones pass through unchanged. */
    static std::vector<std::string> build (const std::vector<std::string>& inherited,
                                           const std::vector<Variable>& overrides,
                                           const std::vector<Variable>& defaults);

    /** This process's environment as "NAME=value" entries. */
    static std::vector<std::string> currentProcessEnvironment();

    /** The GDK_SCALE for a window scale s, the desktop's window scaling
        factor g and its DPI: s / d / g rounded half to even and kept within
        1..4, where d = dpi / 96 / g, kept within 0.5..4. */
    static int computeGdkScale (double windowScale, int windowScalingFactor, double dpi);
};
} // namespace vurn
