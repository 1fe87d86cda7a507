/*
 * Builds the web view child's environment as a list of "NAME=value" strings without touching the
 * one this process runs with. build() merges three inputs that the other functions can supply: the
 * current environment, the overrides and the defaults. computeGdkScale() works out a whole-number
 * scale of the kind buildOverrides() writes to GDK_SCALE.
 */
#include "WebViewChildEnvironment.h"

#include <cmath>

extern char** environ;

namespace vurn
{
namespace
{
std::string nameOf (const std::string& entry)
{
    // An entry without '=' is its own name: find returns npos and substr then keeps the whole
    // string.
    return entry.substr (0, entry.find ('='));
}

double roundHalfToEven (double x)
{
    const auto lower = std::floor (x);
    const auto fraction = x - lower;

    if (fraction > 0.5)
        return lower + 1.0;

    if (fraction < 0.5)
        return lower;

    // Only exact halves get here: 2.5 has the even lower neighbour 2 and gives 2, while 1.5 has
    // the odd 1 and gives 2.
    return std::fmod (lower, 2.0) == 0.0 ? lower : lower + 1.0;
}
} // namespace

std::vector<WebViewChildEnvironment::Variable> WebViewChildEnvironment::buildOverrides (int gdkScale, const juce::File& bundleFolder,
                                                                                       const WebKitLibraryVariant* bundleVariant)
{
    std::vector<Variable> overrides {
        { "GDK_BACKEND", "x11" },
        { "GDK_SCALE", juce::String (gdkScale) },
    };

    // Without a variant these three names are not overridden, so values inherited for them stay in
    // force.
    if (bundleVariant != nullptr)
    {
        overrides.emplace_back ("JUCE_WEBKIT_BUNDLE_DIR", bundleFolder.getFullPathName());
        overrides.emplace_back ("WEBKIT_EXEC_PATH", bundleFolder.getChildFile ("libexec").getChildFile (bundleVariant->directoryName).getFullPathName());
        overrides.emplace_back ("WEBKIT_INJECTED_BUNDLE_PATH",
                                bundleFolder.getChildFile ("lib").getChildFile (bundleVariant->directoryName).getChildFile ("injected-bundle").getFullPathName());
    }

    return overrides;
}

std::vector<WebViewChildEnvironment::Variable> WebViewChildEnvironment::defaults()
{
    return { { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" },
             { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } };
}

std::vector<std::string> WebViewChildEnvironment::build (const std::vector<std::string>& inherited,
                                                         const std::vector<Variable>& overrides,
                                                         const std::vector<Variable>& defaultValues)
{
    const auto isIn = [] (const std::vector<Variable>& list, const std::string& name)
    {
        return std::any_of (list.begin(), list.end(), [&] (const auto& v) { return v.first.toStdString() == name; });
    };

    std::vector<std::string> result;
    std::vector<std::string> inheritedNames;

    for (const auto& entry : inherited)
    {
        // Names are recorded even for entries that are dropped. An inherited "NAME=" with an empty
        // value counts as present too and keeps the default out.
        inheritedNames.push_back (nameOf (entry));

        if (! isIn (overrides, inheritedNames.back()))
            result.push_back (entry);
    }

    for (const auto& [name, value] : overrides)
        result.push_back ((name + "=" + value).toStdString());

    for (const auto& [name, value] : defaultValues)
    {
        const auto key = name.toStdString();

        if (std::find (inheritedNames.begin(), inheritedNames.end(), key) == inheritedNames.end() && ! isIn (overrides, key))
            result.push_back ((name + "=" + value).toStdString());
    }

    return result;
}

std::vector<std::string> WebViewChildEnvironment::currentProcessEnvironment()
{
    std::vector<std::string> entries;

    // environ itself can be null, for instance after clearenv().
    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back (*entry);

    return entries;
}

int WebViewChildEnvironment::computeGdkScale (double windowScale, int windowScalingFactor, double dpi)
{
    // A factor of zero or less counts as 1, which keeps the divisions below valid.
    const auto g = (double) juce::jmax (windowScalingFactor, 1);
    // The lower limit also keeps the divisor above zero when the DPI is 0.
    const auto d = juce::jlimit (0.5, 4.0, dpi / 96.0 / g);
    // With scale 2, factor 2 and 192 DPI, d is 192 / 96 / 2 = 1 and the result is 2 / 1 / 2 = 1.
    // With scale 2.5, factor 1 and 96 DPI, 2.5 rounds to 2.
    return juce::jlimit (1, 4, (int) roundHalfToEven (windowScale / d / g));
}
} // namespace vurn
