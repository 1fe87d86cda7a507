#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>

/** The editor's file dialogs: one slot per kind of request, each holding at
    most one open dialog. Opening a dialog in a slot takes the one there
    away, and that earlier request is never answered; a closed dialog leaves
    its slot empty and is destroyed after its callback has run.

    Owned by the editor, so no dialog outlives it and no callback runs after
    it. The dialogs themselves come from a launcher: the framework's
    asynchronous chooser in the editor, a recording fake in tests. Message
    thread.
*/
class FileDialogs
{
public:
    enum class Slot
    {
        saveState,
        loadState,
        sample
    };

    enum class Mode
    {
        openFile,
        saveFile
    };

    struct Settings
    {
        juce::String title;
        juce::File initialLocation;
        juce::String patterns;
        Mode mode = Mode::openFile;
    };

    /** Called once when the dialog closes: the chosen file, or none when cancelled. */
    using Closed = std::function<void (const juce::File& chosen)>;

    /** A dialog on screen. Deleting it takes the dialog away without a callback. */
    class OpenDialog
    {
    public:
        virtual ~OpenDialog() = default;
    };

    /** Shows a dialog and returns what keeps it open; onClosed runs when the user is done. */
    using Launcher = std::function<std::unique_ptr<OpenDialog> (const Settings&, Closed onClosed)>;

    explicit FileDialogs (Launcher dialogLauncher);
    ~FileDialogs();

    void open (Slot slot, const Settings& settings, Closed onClosed);
    bool isOpen (Slot slot) const noexcept { return slots[index (slot)].dialog != nullptr; }

    /** The framework's native chooser, launched asynchronously without a parent component. */
    static Launcher nativeLauncher();

private:
    struct Entry
    {
        std::unique_ptr<OpenDialog> dialog;
        std::uint64_t serial = 0; // of the request the slot waits for; 0 for none
    };

    static size_t index (Slot slot) noexcept { return (size_t) slot; }
    void closed (Slot slot, std::uint64_t serial, const Closed& onClosed, const juce::File& chosen);

    Launcher launcher;
    std::array<Entry, 3> slots;
    std::uint64_t lastSerial = 0;

    JUCE_DECLARE_NON_COPYABLE (FileDialogs)
};
