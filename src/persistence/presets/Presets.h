#pragma once

#include "PresetFolder.h"
#include "PresetHost.h"
#include "PresetReader.h"

#include <juce_data_structures/juce_data_structures.h>

/** Saves, loads, imports, deletes and lists song presets (".quaro", the whole
    song with its samples) and voice presets (".quarotrack", one track's
    sound and pattern) in the data folder's "Presets" tree.

    The editor owns one while it is open; every call comes on the message
    thread. Operations answer with a text: a failure begins "Error: " (the
    import's song failures "ERROR: "). Names and paths from the page or a
    stored song are confined to the tree; files are written atomically, and a
    copy into "User" never replaces another preset. A load parses and checks
    the whole file before it touches the engine, so a bad file leaves the
    song as it was, still playing.
*/
class Presets
{
public:
    /** maxSongBytes bounds every song preset written and read alike, so a
        save never makes a file its own load would refuse; tests lower it. */
    explicit Presets (PresetHost& host, juce::int64 maxSongBytes = PresetReader::maxSongPresetBytes);

    //==============================================================================
    // Folders and the current preset.

    /** The folder at a path relative to the base ("" for the base) exists or was created. */
    bool ensureFolder (const juce::String& relativePath);
    juce::File getBaseFolder() const { return folder.getBaseFolder(); }
    juce::File getUserPresetFolder() const { return folder.getBaseFolder().getChildFile (userFolderName); }
    /** The current preset when it still lies in an existing folder of the tree,
        else a file in "User" named after the local time in minutes. */
    juce::File getDefaultSaveFile();

    juce::String getCurrentPresetPath() { return host.getCurrentPresetPath(); }
    bool isModified() const noexcept { return host.isPresetModified(); }
    void markModified() noexcept;
    void clearCurrentPreset();

    //==============================================================================
    // Song presets.

    /** The current song as preset text; empty on failure. */
    juce::String getStateXmlText();
    /** Restores the song from preset text inside the output fade; false, with
        the song untouched and still playing, when the text is no song preset.
        The note, when asked for, names the samples the song left out. */
    bool applyPresetXml (const juce::String& text, juce::String* note = nullptr);

    juce::String savePresetToFile (const juce::File& file);
    juce::String loadPresetFromFile (const juce::String& path);
    /** A song or voice preset the user chose anywhere, copied into the tree. */
    juce::String importPresetFile (const juce::File& file);
    juce::String deletePresetFile (const juce::String& path);
    juce::String loadPresetFromData (const juce::String& text, const juce::String& name);

    //==============================================================================
    // Voice presets and the lists.

    juce::String saveVoicePreset (int trackIndex, const juce::String& name, const juce::String& voiceType);
    juce::String loadVoicePreset (const juce::String& path, int trackIndex);

    /** The song presets of every folder but "VoicePresets"; no voice preset. */
    juce::Array<juce::var> listPresets();
    /** The voice presets directly in "VoicePresets/<voiceType>". */
    juce::Array<juce::var> listVoicePresets (const juce::String& voiceType);
    void scanPresetFolder (const juce::File& folder, const juce::String& relativePath, juce::Array<juce::var>& entries);

    /** The reply that refuses to write a song preset of numBytes when a load
        takes no more than maxBytes; empty when it fits. */
    static juce::String refusalToWrite (juce::int64 numBytes, juce::int64 maxBytes);

    static constexpr const char* userFolderName = "User";
    static constexpr const char* voicePresetsFolderName = "VoicePresets";
    static constexpr const char* songExtension = ".quaro";
    static constexpr const char* voiceExtension = ".quarotrack";

private:
    /** Runs an operation; an exception it throws becomes a reply of prefix
        and its message (or unknownFailure), never an escape into the caller. */
    template <typename Operation>
    static juce::String replyOf (const char* prefix, const char* unknownFailure, Operation&& operation)
    {
        try
        {
            return operation();
        }
        catch (const std::exception& e)
        {
            return juce::String (prefix) + juce::String::fromUTF8 (e.what());
        }
        catch (...)
        {
            return juce::String (prefix) + unknownFailure;
        }
    }

    /** The existing file a path from outside names inside the tree, with the
        extension; else the reply that refuses it. */
    struct FoundFile
    {
        juce::File file;
        juce::String refusal;
    };
    FoundFile findPresetFile (const juce::String& path, const char* extension, const char* missingReply) const;

    /** Stops, fades out, restores the checked tree, fades back in; the note,
        when asked for, names the samples that were left out. */
    bool applySongState (const juce::ValueTree& sequencerState, juce::String* note);
    /** The copy in "User" of a song saved outside the tree; the file written. */
    std::optional<juce::File> writeUserCopy (const juce::File& target, const juce::String& text);
    /** The file becomes the current preset, unmodified. */
    void adoptPreset (const juce::File& file);
    juce::ValueTree buildVoicePreset (int trackIndex, const juce::String& voiceType);
    void applyVoicePreset (int trackIndex, const PresetReader::VoicePreset& preset);

    PresetHost& host;
    PresetFolder folder;
    const juce::int64 maxSongBytes;
};
