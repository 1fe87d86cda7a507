/*
 * Checks the steps that lead to the environment of the web view's child process. computeGdkScale
 * turns the window scale and display settings into a whole GDK_SCALE, buildOverrides lists that
 * scale together with the bundle's paths, and build merges such a list and the defaults into the
 * inherited variables. The tests call each step by itself with fixed values, so no child is
 * started. Results are compared as vectors, which makes the order of the entries part of what is
 * promised.
 */
#include "editor/webview/WebViewChildEnvironment.h"

#include <gtest/gtest.h>

using vurn::WebViewChildEnvironment;

// Without a variant the bundle folder is passed in but leaves no trace in the result. With one,
// the variant's directory name goes into both paths, below libexec and below lib, so the web
// process and the injected bundle come from the same generation.
TEST (WebViewChildEnvironment, OverridesPointTheEngineIntoAUsableBundleOnly)
{
    const juce::File bundle ("/opt/quaro/webkit-bundle");
    // The rows pick variants by index, so the table has to keep 4.1 at 0 and 4.0 at 1.
    const auto& variants = vurn::webKitLibraryVariants();

    struct Row
    {
        const char* name;
        const vurn::WebKitLibraryVariant* variant;
        std::vector<WebViewChildEnvironment::Variable> expected;
    };

    const Row rows[] = {
        { "system engine", nullptr, { { "GDK_BACKEND", "x11" }, { "GDK_SCALE", "2" } } },
        { "4.1 bundle", &variants[0],
          { { "GDK_BACKEND", "x11" }, { "GDK_SCALE", "2" },
            { "JUCE_WEBKIT_BUNDLE_DIR", "/opt/quaro/webkit-bundle" },
            { "WEBKIT_EXEC_PATH", "/opt/quaro/webkit-bundle/libexec/webkit2gtk-4.1" },
            { "WEBKIT_INJECTED_BUNDLE_PATH", "/opt/quaro/webkit-bundle/lib/webkit2gtk-4.1/injected-bundle" } } },
        { "4.0 bundle", &variants[1],
          { { "GDK_BACKEND", "x11" }, { "GDK_SCALE", "2" },
            { "JUCE_WEBKIT_BUNDLE_DIR", "/opt/quaro/webkit-bundle" },
            { "WEBKIT_EXEC_PATH", "/opt/quaro/webkit-bundle/libexec/webkit2gtk-4.0" },
            { "WEBKIT_INJECTED_BUNDLE_PATH", "/opt/quaro/webkit-bundle/lib/webkit2gtk-4.0/injected-bundle" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (WebViewChildEnvironment::buildOverrides (2, bundle, row.variant), row.expected);
    }
}

// Inherited entries come first in their old order, minus those an override names, then the
// overrides, then the defaults whose names were not inherited. "GDK_SCALE=2=3" has the name
// GDK_SCALE and is dropped. A variable set to nothing still counts as inherited and holds back its
// default, and an entry without '=' is passed on.
TEST (WebViewChildEnvironment, ReplacesInheritedVariablesInPlaceOfDuplicatingThem)
{
    using Strings = std::vector<std::string>;

    const std::vector<WebViewChildEnvironment::Variable> overrides { { "GDK_BACKEND", "x11" }, { "GDK_SCALE", "1" } };
    const auto defaults = WebViewChildEnvironment::defaults();

    struct Row
    {
        const char* name;
        Strings inherited;
        Strings expected;
    };

    const Row rows[] = {
        { "empty", {},
          { "GDK_BACKEND=x11", "GDK_SCALE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1" } },
        { "host's wayland backend and scale are replaced, the rest keeps its order",
          { "PATH=/bin", "GDK_BACKEND=wayland", "HOME=/root", "GDK_SCALE=3", "LANG=C" },
          { "PATH=/bin", "HOME=/root", "LANG=C", "GDK_BACKEND=x11", "GDK_SCALE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1" } },
        { "the user's own renderer choice stays",
          { "WEBKIT_DISABLE_COMPOSITING_MODE=0", "WEBKIT_DISABLE_DMABUF_RENDERER=" },
          { "WEBKIT_DISABLE_COMPOSITING_MODE=0", "WEBKIT_DISABLE_DMABUF_RENDERER=", "GDK_BACKEND=x11", "GDK_SCALE=1" } },
        { "names compare exactly, up to the first '='",
          { "GDK_BACKEND_X=1", "gdk_backend=wayland", "GDK_SCALE=2=3", "ODD" },
          { "GDK_BACKEND_X=1", "gdk_backend=wayland", "ODD", "GDK_BACKEND=x11", "GDK_SCALE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1" } },
        { "bytes that are not UTF-8 pass through unchanged",
          { "NAME=caf\xe9", "GDK_SCALE=4" },
          { "NAME=caf\xe9", "GDK_BACKEND=x11", "GDK_SCALE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (WebViewChildEnvironment::build (row.inherited, overrides, defaults), row.expected);
    }
}

// With s the window scale and g the scaling factor, d = dpi / 96 / g, and the result is s / d / g,
// rounded and kept within 1 to 4. At 96 dpi and g = 1, an s of 0.5 rounds to 0 and is raised to 1,
// while 8 is cut to 4. For s = 1.5 at 144 dpi, d is 1.5 and the result 1.
TEST (WebViewChildEnvironment, GdkScaleFollowsTheWindowScaleAndTheDesktopDpi)
{
    struct Row
    {
        double windowScale;
        double dpi;
        int windowScalingFactor;
        int expected;
    };

    const Row rows[] = {
        { 1.0, 96.0, 1, 1 },
        { 2.0, 96.0, 1, 2 },
        { 2.0, 192.0, 1, 1 },
        { 2.5, 96.0, 1, 2 }, // halves go to even
        { 3.5, 96.0, 1, 4 },
        { 8.0, 96.0, 1, 4 },
        { 0.5, 96.0, 1, 1 },
        { 2.0, 192.0, 2, 1 }, // GDK already scales by 2: d = 1, 2 / 1 / 2
        { 4.0, 96.0, 2, 4 },  // d = 0.5: 4 / 0.5 / 2
        { 1.0, 1000.0, 1, 1 }, // d is held at 4
        { 1.5, 144.0, 0, 1 },  // an unset factor counts as 1
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("s " + juce::String (row.windowScale) + " dpi " + juce::String (row.dpi) + " g " + juce::String (row.windowScalingFactor));
        EXPECT_EQ (WebViewChildEnvironment::computeGdkScale (row.windowScale, row.windowScalingFactor, row.dpi), row.expected);
    }
}
