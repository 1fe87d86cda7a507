/*
 * Carries out the song preset operations, each answering with a reply text. A load runs from bytes
 * or text through PresetReader into applySongState, which stops the sequencer, fades out, restores
 * and fades back in; a save runs from the host's document through getStateXmlText to an atomic
 * write. Paths given to load and delete pass findPresetFile first, while save and import take a
 * file from anywhere and put a copy in the tree. The current preset's path and modified flag live
 * in the host, and an operation updates them only after its main step has succeeded.
 */
#include "Presets.h"

#include "../../sequencer/Sequencer.h"
#include "../../sequencer/bounce/FileFailureReason.h"
#include "../SequencerStateRestore.h"
#include "../WrappedXml.h"

namespace
{
/** The whole file when it exists and is no larger than maxBytes. */
std::optional<juce::MemoryBlock> readBounded (const juce::File& file, juce::int64 maxBytes)
{
    // The size is tested before loading, so an oversized file is not pulled into memory.
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return std::nullopt;

    juce::MemoryBlock bytes;
    // Tested again on the bytes read, since the file may have grown after the first look.
    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > maxBytes)
        return std::nullopt;

    return bytes;
}

/** The reply, and after it on a line of its own the note when there is one. */
juce::String withNote (const juce::String& reply, const juce::String& note)
{
    return note.isEmpty() ? reply : reply + "\n" + note;
}

// The bytes must already be known as well-formed UTF-8, which the import checks before it calls
// this. The size has to fit an int, as it does under the default limit of 256 MB.
juce::String textOf (const juce::MemoryBlock& bytes)
{
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}
} // namespace

//==============================================================================
Presets::Presets (PresetHost& h, juce::int64 maxSongPresetBytes)
    : host (h), folder (h.getDataFolder().getChildFile ("Presets")), maxSongBytes (maxSongPresetBytes)
{
    // The results are ignored here because saving and importing make sure of their folders again
    // before they write.
    ensureFolder ({});
    ensureFolder (userFolderName);
}

bool Presets::ensureFolder (const juce::String& relativePath)
{
    return folder.ensureFolder (relativePath);
}

juce::File Presets::getDefaultSaveFile()
{
    // An empty path, meaning no current preset, is not absolute either, so it falls through to the
    // name made from the time.
    const auto path = getCurrentPresetPath();

    // A stored song may name any path; only one inside the tree is offered.
    if (juce::File::isAbsolutePath (path))
        if (const juce::File current (path); current.getParentDirectory().isDirectory() && folder.contains (current))
            return current;

    // The name carries no extension; savePresetToFile adds it. Two calls within one minute give
    // the same name.
    return getUserPresetFolder().getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d-%H-%M"));
}

void Presets::markModified() noexcept
{
    if (! host.isPresetModified())
        host.setPresetModified (true);
}

// For a song that has no preset file to its name: loaded from plain text, its file deleted, or
// imported without a copy being written.
void Presets::clearCurrentPreset()
{
    host.setCurrentPresetPath ({});
    host.setPresetModified (false);
}

// The full path is stored because writeUserCopy and getDefaultSaveFile ignore a current path that
// is not absolute.
void Presets::adoptPreset (const juce::File& file)
{
    host.setCurrentPresetPath (file.getFullPathName());
    host.setPresetModified (false);
}

// Callers test refusal first and use file only when refusal is empty. The checks run from
// confinement through existence to extension, so missingReply appears only for a path the folder
// accepted. The extension is compared without regard to case.
Presets::FoundFile Presets::findPresetFile (const juce::String& path, const char* extension, const char* missingReply) const
{
    const auto resolved = folder.resolveExistingFile (path);
    if (resolved.error.isNotEmpty())
        return { {}, resolved.error };
    if (! resolved.file)
        return { {}, missingReply };
    if (! resolved.file->hasFileExtension (extension))
        return { {}, "Error: File must have " + juce::String (extension) + " extension" };

    return { *resolved.file, {} };
}

//==============================================================================
juce::String Presets::getStateXmlText()
{
    try
    {
        juce::MemoryBlock wrapped;
        host.getStateAsXmlText (wrapped);

        // The host hands over its binary wrapping, so the XML is unwrapped and written out again
        // as plain text. An unreadable block or a standard exception ends in the empty string,
        // which savePresetToFile reports as an error.
        if (const auto xml = WrappedXml::read (static_cast<const juce::uint8*> (wrapped.getData()), wrapped.getSize()))
            return xml->toString();
    }
    catch (const std::exception&)
    {
    }

    return {};
}

bool Presets::applyPresetXml (const juce::String& text, juce::String* note)
{
    try
    {
        // Counted in UTF-8 bytes, not characters, so the limit measures the same thing as a file's
        // size.
        const auto size = text.getNumBytesAsUTF8();
        if ((juce::int64) size > maxSongBytes)
            return false;

        // Checked whole before anything stops or fades.
        const auto state = PresetReader::readSongPreset (text.toRawUTF8(), size);
        return state.has_value() && applySongState (*state, note);
    }
    catch (...)
    {
        // applySongState handles what its own guarded steps throw; asking for the fade-in here as
        // well keeps an exception from leaving the output faded out.
        host.beginOutputFadeIn();
        return false;
    }
}

bool Presets::applySongState (const juce::ValueTree& sequencerState, juce::String* note)
{
    auto& sequencer = host.getSequencer();

    try
    {
        sequencer.stop();
        host.beginOutputFadeOut();

        // The wait is bounded, so the message thread moves on even when silence is never reported:
        // after 100 sleeps of 1 ms the restore goes ahead anyway.
        for (int i = 0; i < 100 && ! host.isOutputSilent(); ++i)
            juce::Thread::sleep (1);
        juce::Thread::sleep (5);

        // The voices are reset after the fade and before the restore replaces the song they were
        // playing.
        sequencer.resetAllVoices();
        // Samples over the budget do not fail the restore; they are listed in the outcome, and the
        // song still counts as loaded.
        const auto outcome = StateRestore::restoreFromValueTree (sequencer, sequencerState);
        if (note != nullptr)
            *note = StateRestore::describeSamplesLeftOut (sequencer, outcome.samplesOverBudget,
                                                          StateRestore::overSampleBudgetReason (sequencer));
        // The restored tracks name their MIDI devices; bind them as a host restore does.
        sequencer.syncMidiOutSlots();
        // Host parameters, macro names and undo history are brought to the new song before the
        // output is raised again.
        host.songStateRestored();
        host.beginOutputFadeIn();
        return true;
    }
    catch (...)
    {
        // The output comes back after a failure too, but the sequencer stopped above is not
        // started again here.
        host.beginOutputFadeIn();
        return false;
    }
}

//==============================================================================
juce::String Presets::refusalToWrite (juce::int64 numBytes, juce::int64 maxBytes)
{
    // A size equal to the limit passes, just as the loads refuse only what is larger.
    if (numBytes <= maxBytes)
        return {};

    // Whole megabytes rounded up, so a size just past the limit never reads as the limit.
    const auto megabytes = [] (juce::int64 bytes) { return juce::String ((bytes + (1 << 20) - 1) >> 20); };
    // With a limit of 256 MB, which is 268435456 bytes, a text one byte longer is reported as 257
    // MB.
    return "Error: Preset not saved: at " + megabytes (numBytes) + " MB it would be larger than the "
         + megabytes (maxBytes) + " MB a preset may be to load again. Its samples take most of it: "
         + "shorter samples, or fewer of them, make it fit.";
}

juce::String Presets::savePresetToFile (const juce::File& file)
{
    return replyOf ("Error: ", "Failed to write preset file", [&]() -> juce::String
    {
        // withFileExtension replaces whatever follows the last dot, so "song.v2" is saved as
        // "song.quaro".
        const auto target = file.hasFileExtension (songExtension) ? file : file.withFileExtension (songExtension);

        if (const auto made = vurn::bounce::createFolder (target.getParentDirectory()); made.failed())
            return "Error: Failed to create preset directory: " + made.getErrorMessage();

        // Built once and used for the size check, the chosen file and the copy in "User", so both
        // files get the same song.
        const auto text = getStateXmlText();
        if (text.isEmpty())
            return "Error: Failed to convert state to XML";

        // Refused before anything is written, so a file already there stays as it was.
        if (const auto refusal = refusalToWrite ((juce::int64) text.getNumBytesAsUTF8(), maxSongBytes); refusal.isNotEmpty())
            return refusal;

        if (const auto written = PresetFolder::writeAtomically (target, text); written.failed())
            return "Error: Failed to write preset file: " + written.getErrorMessage();

        // A target outside the tree hands its role as current preset to its copy in "User", and
        // the reply then names that copy. When no copy can be written, the save still counts and
        // the target itself becomes current.
        auto saved = target;

        if (! folder.contains (target) && ensureFolder (userFolderName))
            if (const auto copy = writeUserCopy (target, text))
                saved = *copy;

        adoptPreset (saved);
        return "Preset saved to: " + saved.getFullPathName();
    });
}

std::optional<juce::File> Presets::writeUserCopy (const juce::File& target, const juce::String& text)
{
    // The copy this song was last saved as or loaded from (the plain name, or
    // one numbered when another preset held it) is replaced, as the file
    // itself is, instead of one more copy being added; any other preset of
    // the name is never replaced.
    const auto userFolder = getUserPresetFolder();
    // Saving "a.quaro" outside the tree while "User/a (2).quaro" is current rewrites that numbered
    // copy; with "User/b.quaro" current, the text goes through writeUnique instead. A failed
    // rewrite returns nothing and does not fall back to a new name.
    const auto current = getCurrentPresetPath();
    if (juce::File::isAbsolutePath (current))
        if (const juce::File copy (current); copy.getParentDirectory() == userFolder && copy.existsAsFile()
                                             && PresetFolder::isNumberedCopyName (copy.getFileName(), target.getFileName()))
            return PresetFolder::writeAtomically (copy, text).wasOk() ? std::optional (copy) : std::nullopt;

    return PresetFolder::writeUnique (userFolder, target.getFileName(), text);
}

juce::String Presets::loadPresetFromFile (const juce::String& path)
{
    return replyOf ("Error: ", "Failed to load preset state", [&]() -> juce::String
    {
        const auto [file, refusal] = findPresetFile (path, songExtension, "Error: Preset file does not exist");
        if (refusal.isNotEmpty())
            return refusal;

        // readBounded would refuse this file too, but only with the general read failure; testing
        // here gives the size its own reply.
        if (file.getSize() > maxSongBytes)
            return "Error: Preset file is too large";

        const auto bytes = readBounded (file, maxSongBytes);
        if (! bytes || bytes->isEmpty())
            return "Error: Failed to read preset file";

        const auto* text = static_cast<const char*> (bytes->getData());
        // Tested before parsing, because a pointer file is no XML and would otherwise be reported
        // only as a preset that failed to load.
        if (PresetReader::isGitLfsPointer (text, bytes->getSize()))
            return "Error: Preset file is a Git LFS pointer, not real content. Run `git lfs pull` in quaro-packs.";

        // Parsed from the raw bytes, without a string in between; the reader's own checks cover
        // malformed UTF-8.
        const auto state = PresetReader::readSongPreset (text, bytes->getSize());
        juce::String leftOut;
        if (! state || ! applySongState (*state, &leftOut))
            return "Error: Failed to load preset state";

        // Comes after the restore, so the song ends up unmodified whatever the restore did to the
        // flag.
        adoptPreset (file);
        return withNote ("Preset loaded from: " + file.getFullPathName(), leftOut);
    });
}

juce::String Presets::importPresetFile (const juce::File& file)
{
    return replyOf ("ERROR: ", "Failed to load preset state", [&]() -> juce::String
    {
        if (! file.existsAsFile())
            return "Error: Preset file does not exist";
        if (file.getSize() > maxSongBytes)
            return "Error: Preset file is too large";

        // The framework's UTF-8 decoding may run past the end of malformed
        // text, so only well-formed text becomes a string.
        const auto bytes = readBounded (file, maxSongBytes);
        if (! bytes || bytes->isEmpty()
            || WrappedXml::validUtf8Prefix (static_cast<const char*> (bytes->getData()), bytes->getSize()) != bytes->getSize())
            return "Error: Failed to read preset file";

        const auto text = textOf (*bytes);
        // A ".quaro" file counts as a voice preset when "VoicePresets" appears anywhere in its
        // full path, so "/x/VoicePresets/Kick/a.quaro" is copied as a voice and not loaded as a
        // song.
        const bool isVoicePreset = file.hasFileExtension (voiceExtension)
                                || (file.hasFileExtension (songExtension) && file.getFullPathName().contains (voicePresetsFolderName));

        if (isVoicePreset)
        {
            // Only the type is used, and the reading's outcome is not consulted. A voice preset is
            // just copied into the tree here; it is not applied to a track.
            auto voiceType = PresetReader::readVoicePreset (static_cast<const char*> (bytes->getData()), bytes->getSize())
                                 .preset.voiceType;
            if (voiceType.isEmpty())
                voiceType = "Imported";

            // The type names one folder below "VoicePresets", nothing else.
            const auto relative = juce::String (voicePresetsFolderName) + "/" + voiceType;
            if (! PresetFolder::isSafeName (voiceType) || ! ensureFolder (relative))
                return "Error: Failed to create voice preset directory";

            const auto destinationFolder = getBaseFolder().getChildFile (relative);
            const auto destination = destinationFolder.getChildFile (file.getFileName());
            // The chosen file already lies where its copy would go, so nothing is written.
            if (destination == file)
                return "VOICEPRESET:" + destination.getFullPathName();

            // A file of the same name and text already in the folder is returned as it is;
            // different text under that name gets a numbered name.
            const auto written = PresetFolder::writeUnique (destinationFolder, file.getFileName(), text);
            return written ? "VOICEPRESET:" + written->getFullPathName() : juce::String ("Error: Failed to import voice preset");
        }

        juce::String leftOut;
        // Applied before anything is copied, so a file that does not load as a song leaves nothing
        // behind in "User".
        if (! applyPresetXml (text, &leftOut))
            return "ERROR: Failed to load preset state";

        // The copy takes the song extension whatever the source had: "tune.xml" becomes
        // "tune.quaro".
        const auto name = file.hasFileExtension (songExtension) ? file.getFileName()
                                                                : file.withFileExtension (songExtension).getFileName();
        const auto destination = getUserPresetFolder().getChildFile (name);
        std::optional<juce::File> written;

        if (ensureFolder (userFolderName))
        {
            // A file already in "User" is rewritten in place; any other takes a name of its own.
            if (destination == file)
                written = PresetFolder::writeAtomically (destination, text).wasOk() ? std::optional (destination) : std::nullopt;
            else
                written = PresetFolder::writeUnique (getUserPresetFolder(), name, text);
        }

        // The song is already playing from the engine's side of things, so a failed copy still
        // answers "LOADED:", with the source path, but leaves no current preset.
        if (! written)
        {
            clearCurrentPreset();
            return withNote ("LOADED:" + file.getFullPathName(), leftOut);
        }

        adoptPreset (*written);
        return withNote ("LOADED:" + written->getFullPathName(), leftOut);
    });
}

juce::String Presets::deletePresetFile (const juce::String& path)
{
    return replyOf ("Error: ", "Failed to delete preset file", [&]() -> juce::String
    {
        const auto [file, refusal] = findPresetFile (path, songExtension, "Error: Preset file does not exist");
        if (refusal.isNotEmpty())
            return refusal;

        if (! file.deleteFile())
            return "Error: Failed to delete preset file";

        // Both spellings are compared, since the stored path may be the one the caller passed, for
        // instance a relative one, or the resolved full name. The song itself stays in the engine;
        // only its tie to the deleted file goes.
        if (const auto current = getCurrentPresetPath(); current == path || current == file.getFullPathName())
            clearCurrentPreset();

        return "Preset deleted: " + file.getFullPathName();
    });
}

juce::String Presets::loadPresetFromData (const juce::String& text, const juce::String& name)
{
    return replyOf ("Error: ", "Failed to parse preset data", [&]() -> juce::String
    {
        if (text.isEmpty())
            return "Error: Empty preset data";
        juce::String leftOut;
        if (! applyPresetXml (text, &leftOut))
            return "Error: Failed to parse preset data";

        // The text came without a file, so the name serves the reply alone, and the next default
        // save name is made from the time. A failed load returns earlier and leaves the current
        // preset as it was.
        clearCurrentPreset();
        return withNote ("Preset loaded: " + name, leftOut);
    });
}
