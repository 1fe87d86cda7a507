/*
 * Carries out the page's requests that touch files, from preset dialogs to samples sent as data.
 * Registration at the end wraps all but the drag request in a null check of the services they use,
 * and handlers bound to a track then pass targetTrack first. A dialog handler returns once the
 * dialog is open; its reply travels inside the callback and is sent when the dialog closes. Sample
 * data goes through a private temporary file instead, which has to exist until the sequencer's
 * background load ends.
 */
#include "FileDialogActions.h"

#include "../../persistence/StrictJson.h"
#include "../../persistence/presets/Presets.h"
#include "../../sequencer/Sequencer.h"
#include "../../shell/DataFolder.h"
#include "../../shell/RI909Processor.h"
#include "../../state/SequencerStateManager.h"
#include "../NativeFileDrag.h"
#include "../PageEvents.h"
#include "FileDialogs.h"
#include "PayloadFields.h"
#include "SampleActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace FileDialogActions
{
namespace
{
using namespace PayloadFields;
using BridgeReplies::replyFailure;
using Slot = FileDialogs::Slot;

constexpr auto audioPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.ogg";
// mkdtemp requires the name to end in six X characters and overwrites them with a unique suffix.
constexpr auto privateFolderPattern = "quaro-sample-XXXXXX";

juce::File samplesFolder() { return getAppDataFolder().getChildFile ("Samples"); }

/** The index of a file action, or none after answering its refusal. */
std::optional<int> targetTrack (const juce::var& payload, const Sequencer& sequencer, const BridgeReply& reply)
{
    // With 11 tracks, 0 to 10 pass and -1 or 11 is refused. Callers must return at once on none,
    // because the reply has already been sent.
    const int index = readTrackIndex (payload);
    if (index < 0 || index >= sequencer.getNumTracks())
    {
        reply ("Error: Invalid track index " + juce::String (index));
        return std::nullopt;
    }
    return index;
}

// A single write may take fewer bytes than asked, so this loops until nothing is left; a size of 0
// succeeds without writing.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying a write that makes no progress could loop
        // forever.
        if (written <= 0)
            return false;
        // If 4096 of 10000 bytes went out, the next round starts 4096 bytes further on with 5904
        // left.
        data += written;
        size -= (size_t) written;
    }
    return true;
}

//==============================================================================
void handleSaveState (const ActionHandlerContext& c, const BridgeReply& reply)
{
    // Serves only to find the starting file. It is gone by the time the dialog closes, so the
    // callback builds its own from the processor.
    Presets presets (c.processor->getPresetHost());
    c.fileDialogs->open (Slot::saveState, { "Save Quaro Preset", presets.getDefaultSaveFile(), "*.quaro", FileDialogs::Mode::saveFile },
                         [processor = c.processor, reply] (const juce::File& chosen)
    {
        // An empty File is how the dialog reports a cancel.
        if (chosen == juce::File())
            return reply ("Save cancelled");
        Presets savePresets (processor->getPresetHost());
        reply (savePresets.savePresetToFile (chosen));
    });
}

void handleLoadState (const ActionHandlerContext& c, const BridgeReply& reply)
{
    Presets presets (c.processor->getPresetHost());
    c.fileDialogs->open (Slot::loadState, { "Load Quaro Preset", presets.getUserPresetFolder(), "*.quaro;*.quarotrack", FileDialogs::Mode::openFile },
                         [processor = c.processor, manager = c.stateManager, reply] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return reply ("Load cancelled");
        Presets loadPresets (processor->getPresetHost());
        // The outcome is text, and only its "LOADED" prefix triggers the state update; any other
        // result goes to the page without one.
        const auto result = loadPresets.importPresetFile (chosen);
        // A song changed everything: the page gets the whole state before the answer.
        if (result.startsWith ("LOADED"))
            manager->updateState ([] (auto&) {});
        reply (result);
    });
}

void handleLoadSampleForTrack (const juce::var& payload, const ActionHandlerContext& c, const BridgeReply& reply)
{
    // Checked before the dialog opens, so a bad index never makes the user choose a file in vain.
    const auto track = targetTrack (payload, c.processor->getSequencer(), reply);
    if (! track.has_value())
        return;

    // Shares the sample slot with handleBrowseSampleToPreview: opening either one replaces the
    // other's dialog, and the replaced request gets no answer.
    c.fileDialogs->open (Slot::sample, { "Load Audio Sample", samplesFolder(), audioPatterns, FileDialogs::Mode::openFile },
                         [c, index = *track, reply] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return reply ("Sample load cancelled");
        // An unset isEditorAlive counts as a closed editor: nothing is loaded and no reply is
        // sent.
        if (c.isEditorAlive && c.isEditorAlive())
            SampleActions::startSampleLoadFromFile (index, chosen, c, reply);
    });
}

void handleBrowseSampleToPreview (const ActionHandlerContext& c, const BridgeReply& reply)
{
    // Needs no track and loads nothing; the page only learns which file was chosen.
    c.fileDialogs->open (Slot::sample, { "Browse for Audio Sample", samplesFolder(), audioPatterns, FileDialogs::Mode::openFile },
                         [reply] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return reply ("cancelled");
        // The path as it is: a backslash is part of a Linux file name.
        auto* object = new juce::DynamicObject();
        // Nothing owns the raw object until the juce::var in the reply takes it, so no early
        // return may come in between.
        object->setProperty ("path", chosen.getFullPathName());
        object->setProperty ("filename", chosen.getFileName());
        reply (vurn::StrictJson::toString (juce::var (object)));
    });
}

void handleLoadSampleFromData (const juce::var& payload, const ActionHandlerContext& c, const BridgeReply& reply)
{
    auto& sequencer = c.processor->getSequencer();
    const auto track = targetTrack (payload, sequencer, reply);
    if (! track.has_value())
        return;

    // The name is cut to its last part before it becomes part of a path below.
    const auto name = baseFileName (readStringField (payload, "filename", {}));
    const auto data = readStringField (payload, "data", {});
    if (! name.has_value() || data.isEmpty())
        return reply ("Error: No filename or data provided");

    // Relies on targetTrack having checked the range, as the track is dereferenced directly.
    if (sequencer.getTrack (*track)->isMaster)
        return reply ("Error: Cannot load sample on master track");

    // Decoding happens in memory first, so bad data is refused before any file exists.
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, data))
        return reply ("Error: Failed to decode base64 data");

    const auto root = c.temporaryRoot != juce::File() ? c.temporaryRoot : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // "kick.wav" becomes "quaro_sample_<milliseconds>_kick.wav", which keeps the extension at the
    // end.
    const auto fileName = "quaro_sample_" + juce::String (juce::Time::currentTimeMillis()) + "_" + *name;
    const auto file = writePrivateTempFile (root, fileName, decoded.getMemoryBlock());
    if (! file.has_value())
        return reply ("Error: Failed to write temp file");

    // Sent before the load is started, so that the page hears of the start ahead of the outcome.
    if (c.emitEvent)
        c.emitEvent (PageEvents::sampleLoadingStarted, PageEvents::buildSampleLoadingStarted (*track, *name));

    // The file goes whether or not the editor is still there to hear of the load.
    sequencer.loadSampleFromFileAsync (*track, *file, SampleActions::reportLoadOutcome (c.emitEvent, *name, [file = *file]
    {
        // Holds its own copy of the path, because the handler has returned long before a
        // background load ends.
        deletePrivateTempFile (file);
    }));
    // Says only that the load has begun; success or failure is left to reportLoadOutcome.
    reply ("Loading sample in background...");
}

void handleLoadSampleFromPath (const juce::var& payload, const ActionHandlerContext& c, const BridgeReply& reply)
{
    const auto track = targetTrack (payload, c.processor->getSequencer(), reply);
    if (! track.has_value())
        return;

    const auto file = SampleActions::fileFromPagePath (readStringField (payload, "filePath", {}));
    if (! file.has_value() || ! file->existsAsFile())
        return reply ("Error: Sample file not found");
    // Existence was checked first, so a missing file is reported as missing whatever its
    // extension.
    if (! NativeFileDrag::isSupportedAudioFileExtension (*file))
        return reply ("Error: Unsupported audio file type");

    SampleActions::startSampleLoadFromFile (*track, *file, c, reply);
}

// Ends in a failure reply on every path; the checks only decide which reason the page is given.
void handleBeginExternalFileDrag (const juce::var& payload, const BridgeReply& reply)
{
    juce::StringArray paths;
    // Trimming only tests for blank entries. The text is kept untrimmed, since spaces can belong
    // to a file name.
    for (const auto& value : readStringArrayField (payload, "filePaths"))
        if (const auto text = value.toString(); text.trim().isNotEmpty())
            paths.add (text);

    if (paths.isEmpty())
        return replyFailure (reply, "No file paths provided");

    // The first path that fails ends the request, so one missing file among three refuses all
    // three.
    for (const auto& path : paths)
        if (const auto file = SampleActions::fileFromPagePath (path); ! file.has_value() || ! file->existsAsFile())
            return replyFailure (reply, "File not found: " + path);

    replyFailure (reply, "Native external drags are not supported on Linux; use the in-page drag");
}
} // namespace

//==============================================================================
std::optional<juce::String> baseFileName (const juce::String& pageFileName)
{
    // Without a "/" the whole text is kept. "kits/kick.wav" gives "kick.wav", while "kits/" gives
    // an empty name and so none.
    const auto name = pageFileName.fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

std::optional<juce::File> writePrivateTempFile (const juce::File& root, const juce::String& fileName, const juce::MemoryBlock& bytes)
{
    // mkdtemp writes the final name into its argument, hence the writable, zero-terminated copy.
    const auto pattern = root.getChildFile (privateFolderPattern).getFullPathName().toStdString();
    std::vector<char> folderPath (pattern.begin(), pattern.end());
    folderPath.push_back (0);
    // mkdtemp makes a new folder that only this user may enter, never an existing one.
    if (::mkdtemp (folderPath.data()) == nullptr)
        return std::nullopt;

    const juce::File folder (juce::String::fromUTF8 (folderPath.data()));
    const auto file = folder.getChildFile (fileName);
    bool written = false;

    // getChildFile resolves separators and dots, so the result is compared with what was asked:
    // "a/b.wav" would have a parent other than the new folder and is not opened.
    if (file.getParentDirectory() == folder && file.getFileName() == fileName)
    {
        // O_EXCL makes the open fail if the name exists, and mode 0600 limits the file to its
        // owner.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            written = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize());
            // close stands first so that it runs even after a failed write; its own failure also
            // counts, as it can report a late write error.
            written = (::close (fd) == 0) && written;
        }
    }

    if (written)
        return file;

    file.deleteFile();
    folder.deleteFile();
    return std::nullopt;
}

void deletePrivateTempFile (const juce::File& file)
{
    // The file goes first because a folder is only removed when empty. Pass only files from
    // writePrivateTempFile, as the parent folder is deleted as well.
    file.deleteFile();
    file.getParentDirectory().deleteFile();
}
} // namespace FileDialogActions

//==============================================================================
void ActionFamilies::registerFileDialogActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace FileDialogActions;
    using Handler = std::function<void (const juce::var&, const BridgeReply&)>;

    // Each handler keeps a copy of the context, so the pointers are those known at registration,
    // though they are tested on each call.
    const auto needs = [&d, c] (int code, bool opensDialog, Handler handler)
    {
        d.setHandler (code, [code, opensDialog, c, handler] (const juce::var& payload, const BridgeReply& reply)
        {
            // Missing dialogs refuse only the actions that open one; loading from data or from a
            // path works without them.
            if (c.processor == nullptr || c.stateManager == nullptr || (opensDialog && c.fileDialogs == nullptr))
                return reply (notAvailableReply (code));
            handler (payload, reply);
        });
    };

    needs (50, true, [c] (const juce::var&, const BridgeReply& reply) { handleSaveState (c, reply); });
    needs (51, true, [c] (const juce::var&, const BridgeReply& reply) { handleLoadState (c, reply); });
    needs (98, true, [c] (const juce::var& payload, const BridgeReply& reply) { handleLoadSampleForTrack (payload, c, reply); });
    needs (118, true, [c] (const juce::var&, const BridgeReply& reply) { handleBrowseSampleToPreview (c, reply); });
    needs (99, false, [c] (const juce::var& payload, const BridgeReply& reply) { handleLoadSampleFromData (payload, c, reply); });
    needs (181, false, [c] (const juce::var& payload, const BridgeReply& reply) { handleLoadSampleFromPath (payload, c, reply); });
    // Registered directly because it uses neither the processor nor the state manager.
    d.setHandler (178, [] (const juce::var& payload, const BridgeReply& reply) { handleBeginExternalFileDrag (payload, reply); });
}
