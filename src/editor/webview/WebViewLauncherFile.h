#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vurn
{
/** The web view child program written out to be executed: a file created
    exclusively, with mode 0700, inside a fresh private folder (0700) in the
    temporary folder, so no other user can swap or alter it between the write
    and the exec. The file and its folder are deleted with this object.

    Message thread.
*/
class WebViewLauncherFile
{
public:
    ~WebViewLauncherFile();

    /** Writes the bytes; nullptr when any step fails (nothing is left behind). */
    static std::unique_ptr<WebViewLauncherFile> create (const void* data, size_t size,
                                                        const juce::File& parentFolder = juce::File::getSpecialLocation (juce::File::tempDirectory));

    const juce::File& getFile() const noexcept { return file; }
    const juce::File& getFolder() const noexcept { return folder; }

    static constexpr const char* fileName = "quaro_webview_juce_linux_subprocess";

private:
    WebViewLauncherFile (juce::File folder, juce::File file);

    juce::File folder, file;

    JUCE_DECLARE_NON_COPYABLE (WebViewLauncherFile)
};
} // namespace vurn
