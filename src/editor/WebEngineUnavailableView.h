#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The panel the editor lays over its web view when no web engine could be
    started, or the running one ended: it says the interface cannot be
    shown, that the audio engine still works, whom to ask for help, and the
    system details for that request. Given a way to reopen the page (an
    engine that ended may start again), it shows a button for it.

    Built once by the editor, never changed; clicks pass through it except
    on the button. Message thread. The two commands for the details run
    once, in the constructor.
*/
class WebEngineUnavailableView : public juce::Component
{
public:
    struct Row
    {
        juce::String label, value;

        bool operator== (const Row&) const = default;
    };

    /** Where the boxes of one paint go, for a view of the given bounds. */
    struct Layout
    {
        bool showsContent = false;
        juce::Rectangle<int> title, body, support;
        std::vector<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> rows; ///< label and value boxes
    };

    /** Who the support line names. */
    static constexpr const char* supportAddress = "the Vurn Synthesizer support team";

    WebEngineUnavailableView (const juce::String& engineText, bool isStandalone, std::function<void()> reopen = {});
    ~WebEngineUnavailableView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The button that reopens the page, or null when none was asked for. */
    juce::Button* getReopenButton() const noexcept { return reopenButton.get(); }

    const std::vector<Row>& getDetails() const noexcept { return details; }

    /** The rows that fit: the panel stops drawing when it is too small. */
    static Layout computeLayout (juce::Rectangle<int> bounds, int numRows);

    /** "XDG_SESSION_TYPE", else "wayland" or "x11", marked when inside a
        Flatpak sandbox. */
    static juce::String describeDesktopSession();
    static juce::String describeDesktopSession (const juce::String& sessionType, const juce::String& waylandDisplay, bool insideFlatpak);

    /** "Standalone application", or "Plugin in " and the host. */
    static juce::String describeRunning (bool isStandalone, const juce::String& hostDescription, const juce::String& hostExecutableName);

    /** The architecture, with the CPU vendor in brackets when known. */
    static juce::String describeCpu (const juce::String& architecture, const juce::String& vendor);

private:
    juce::String engineText;
    std::vector<Row> details;
    std::unique_ptr<juce::TextButton> reopenButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEngineUnavailableView)
};
