#include "FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class NativeDialog : public FileDialogs::OpenDialog
{
public:
    NativeDialog (const FileDialogs::Settings& settings, FileDialogs::Closed onClosed)
        : chooser (settings.title, settings.initialLocation, settings.patterns, true, false, nullptr)
    {
        const bool saving = settings.mode == FileDialogs::Mode::saveFile;
        const int flags = (saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                          | juce::FileBrowserComponent::canSelectFiles;

        // The framework hands the callback over before it calls it, so the
        // callback may delete this dialog.
        chooser.launchAsync (flags, [onClosed = std::move (onClosed)] (const juce::FileChooser& c)
        {
            onClosed (c.getResult());
        });
    }

private:
    juce::FileChooser chooser;
};
} // namespace

FileDialogs::FileDialogs (Launcher dialogLauncher) : launcher (std::move (dialogLauncher)) {}

FileDialogs::~FileDialogs()
{
    // Each dialog goes without a callback; a late one would find no slot.
    for (auto& entry : slots)
        entry.dialog.reset();
}

void FileDialogs::open (Slot slot, const Settings& settings, Closed onClosed)
{
    auto& entry = slots[index (slot)];
    entry.dialog.reset();
    const auto serial = ++lastSerial;
    entry.serial = serial;

    auto dialog = launcher (settings, [this, slot, serial, onClosed = std::move (onClosed)] (const juce::File& chosen)
    {
        closed (slot, serial, onClosed, chosen);
    });

    // A dialog that could not be shown may have answered already.
    if (entry.serial == serial)
        entry.dialog = std::move (dialog);
}

void FileDialogs::closed (Slot slot, std::uint64_t serial, const Closed& onClosed, const juce::File& chosen)
{
    auto& entry = slots[index (slot)];
    // A dialog that was replaced has lost its request; each answers once.
    if (entry.serial != serial)
        return;

    // The slot is free again before the reply; the dialog goes after it.
    entry.serial = 0;
    const auto finished = std::move (entry.dialog);
    const auto keepCallback = onClosed;
    keepCallback (chosen);
}

FileDialogs::Launcher FileDialogs::nativeLauncher()
{
    return [] (const Settings& settings, Closed onClosed) -> std::unique_ptr<OpenDialog>
    {
        return std::make_unique<NativeDialog> (settings, std::move (onClosed));
    };
}
