/*
 * Keeps the user's preferences in a properties file and the audio device choice in an XML file of
 * its own. The properties file is checked before the framework reads it, on loading and again
 * before each change. A setter creates the settings object if needed, re-reads the file, changes
 * its value and saves at once; the order matters, since a value set before the re-read could be
 * overwritten by it. Getters fall back to fixed defaults while no settings are loaded. When a save
 * fails, its reason is left in settingsSaveFailure.
 */
#include "RI909Processor.h"

#include "DataFolder.h"

#include "../parameters/UnreadableFile.h"
#include "../persistence/WrappedXml.h"
#include "../sequencer/bounce/FileFailureReason.h"

namespace
{
constexpr const char* defaultPrimary = "#1a1a2e";
constexpr const char* defaultAccent = "#fec700";

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    // Must stay XML: keepUnreadableSettings parses the file as XML and looks for the VALUE
    // elements this format writes.
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A changed value is written after three seconds by itself; saveSettings does not wait for
    // that.
    options.millisecondsBeforeSaving = 3000;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return options;
}

juce::File settingsFileLocation()
{
    return getAppDataFolder().getChildFile ("Quaro.settings");
}

// The framework's parser loops for ever on some malformed text, and its
// save parses every value, to keep one that reads as XML as an element. A
// value it would take for XML is stored only when the checks pass it.
bool isStorableText (const juce::String& value)
{
    // Leading spaces are skipped, so " <a" is checked like "<a". A plain value such as "#1a1a2e",
    // or an empty one, passes without a parse.
    return ! value.trimStart().startsWithChar ('<')
        || WrappedXml::checkText (value.toRawUTF8(), value.getNumBytesAsUTF8()).has_value();
}

// A file that exists but is refused, does not parse or holds a value that
// cannot be stored is moved beside: a rewrite with defaults never destroys
// what the user had, and the framework's reader never sees it.
void keepUnreadableSettings (const juce::File& file)
{
    // A missing or empty file holds nothing worth keeping.
    if (! file.existsAsFile() || file.getSize() == 0)
        return;

    if (const auto xml = WrappedXml::parseFile (file))
    {
        bool storable = true;
        for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            storable = storable && isStorableText (value->getStringAttribute ("val"));
        if (storable)
            return;
    }

    // Reached when the parse failed and also when a single value was refused: the whole file
    // moves, not just that value.
    UnreadableFile::moveAside (file);
}

// Another instance, or a person, may have rewritten the file since it was read.
void reloadSettings (juce::PropertiesFile& settings)
{
    keepUnreadableSettings (settings.getFile());
    settings.reload();
}
} // namespace

void RI909Processor::loadSettingsFile()
{
    const auto file = settingsFileLocation();
    // Must come before the next line, because the properties object reads the file as it is
    // constructed.
    keepUnreadableSettings (file);
    settings = std::make_unique<juce::PropertiesFile> (file, settingsOptions());

    // Only missing colours are filled in; a stored one is left alone.
    if (! settings->containsKey ("theme_primary_color"))
        settings->setValue ("theme_primary_color", defaultPrimary);
    if (! settings->containsKey ("theme_accent_color"))
        settings->setValue ("theme_accent_color", defaultAccent);

    samplePreview.setVolume ((float) settings->getDoubleValue ("sample_preview_volume", 0.85));
    migrateSettingsSchema();
}

// Brings settings without a schema version, which read as 0, to version 1 and switches drum track
// MIDI output off once. Later loads see the version and return early, so a choice the user makes
// afterwards stays. False means no settings are loaded or the save failed.
bool RI909Processor::migrateSettingsSchema()
{
    if (settings == nullptr)
        return false;
    if (settings->getIntValue ("settings_schema_version", 0) > 0)
        return true;

    settings->setValue ("drum_track_midi_output", false);
    settings->setValue ("settings_schema_version", 1);
    return saveSettings();
}

void RI909Processor::createSettingsObjectIfNeeded()
{
    if (settings == nullptr)
        loadSettingsFile();
}

// Needs a loaded settings object. Also returns true when nothing had changed and so nothing was
// written.
bool RI909Processor::saveSettings()
{
    if (settings->saveIfNeeded())
    {
        settingsSaveFailure = {};
        return true;
    }

    // The framework's save does not say why it failed; a staged write of the
    // settings' size beside the file meets the same disk and says it.
    size_t bytes = 256;
    const auto& values = settings->getAllProperties();
    // A rough size is enough: 32 bytes of markup for each entry plus its texts. A lone "ui_scale"
    // of "1.25" makes 256 + 32 + 8 + 4 = 300 bytes.
    for (int i = 0; i < values.size(); ++i)
        bytes += 32 + values.getAllKeys()[i].getNumBytesAsUTF8() + values.getAllValues()[i].getNumBytesAsUTF8();
    settingsSaveFailure = vurn::bounce::fileFailureReason (vurn::bounce::probeWriteError (settings->getFile(), bytes));
    juce::Logger::writeToLog ("[SETTINGS] Could not save " + settings->getFile().getFullPathName() + ": " + settingsSaveFailure);
    return false;
}

//==============================================================================
juce::String RI909Processor::getThemePreferencesJson() const
{
    // These literals repeat defaultPrimary and defaultAccent and must change together with them.
    // As in getThemePreferences, uiScale is left out while no settings are loaded.
    if (settings == nullptr)
        return "{\"primaryColor\":\"#1a1a2e\",\"accentColor\":\"#fec700\"}";
    return juce::JSON::toString (getThemePreferences(), false, 15);
}

juce::var RI909Processor::getThemePreferences() const
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference at once, so the object is freed even if a later line
    // throws.
    juce::var result (object);
    object->setProperty ("primaryColor", settings != nullptr ? settings->getValue ("theme_primary_color", defaultPrimary) : defaultPrimary);
    object->setProperty ("accentColor", settings != nullptr ? settings->getValue ("theme_accent_color", defaultAccent) : defaultAccent);
    if (settings != nullptr)
        object->setProperty ("uiScale", getUiScale());
    return result;
}

double RI909Processor::getUiScale() const
{
    if (settings == nullptr)
        return 1.0;
    const double v = settings->getDoubleValue ("ui_scale", 1.0);
    // A stored scale out of range falls back to 1.0 and is not clamped: 2.5 in the file reads as
    // 1.0, while setUiScale (2.5) stores 2.0.
    return (! std::isfinite (v) || v < 0.5 || v > 2.0) ? 1.0 : v;
}

float RI909Processor::getSamplePreviewVolume() const
{
    return settings != nullptr ? (float) settings->getDoubleValue ("sample_preview_volume", 0.85) : 0.85f;
}

int RI909Processor::getMidiBaseNote() const
{
    // Reads the stored setting; the drum notes themselves use the midiBaseNote atomic, which
    // setMidiBaseNote updates alongside it.
    return settings != nullptr ? settings->getIntValue ("midi_base_note", 36) : 36;
}

juce::String RI909Processor::getIgnoredUpdateVersion() const
{
    return settings != nullptr ? settings->getValue ("ignored_update_version") : juce::String();
}

//==============================================================================
// Every setter re-reads the file first: another instance may have written
// newer values since this one loaded, and a save must not undo them.
bool RI909Processor::setThemeColours (const juce::String& primary, const juce::String& accent)
{
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    // One refused colour makes the result false, yet the other is still stored and saved. An empty
    // colour means "leave as it is" and is no failure.
    const bool storable = isStorableText (primary) && isStorableText (accent);
    if (primary.isNotEmpty() && isStorableText (primary))
        settings->setValue ("theme_primary_color", primary);
    if (accent.isNotEmpty() && isStorableText (accent))
        settings->setValue ("theme_accent_color", accent);
    return saveSettings() && storable;
}

bool RI909Processor::setUiScale (double scale)
{
    // Infinity and NaN are refused before the file is touched; finite values are clamped, so 3.0
    // is stored as 2.0.
    if (! std::isfinite (scale))
        return false;
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    settings->setValue ("ui_scale", juce::jlimit (0.5, 2.0, scale));
    return saveSettings();
}

void RI909Processor::setSamplePreviewVolume (float volume)
{
    // A volume that is no finite number becomes silence, not full level.
    const float clamped = std::isfinite (volume) ? juce::jlimit (0.0f, 1.0f, volume) : 0.0f;
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    settings->setValue ("sample_preview_volume", (double) clamped);
    saveSettings();
    // Applied whether or not the save succeeded, so the preview follows the user's control even on
    // a full disk.
    samplePreview.setVolume (clamped);
}

bool RI909Processor::setMidiBaseNote (int note)
{
    // With the highest base, 108, tracks 1 to 20 still get notes of their own: 108 + 20 - 1 = 127.
    const int clamped = juce::jlimit (0, 108, note);
    // Stored before the file work, so new notes use it even when the save fails; the result speaks
    // of the save alone.
    midiBaseNote.store (clamped);
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    settings->setValue ("midi_base_note", clamped);
    return saveSettings();
}

void RI909Processor::setDrumTrackMidiOutputEnabled (bool enabled)
{
    // Takes effect from the next drum note. Note-offs already owed are not dropped, since
    // sendPendingNoteOffs does not test this switch.
    drumTrackMidiOutput.store (enabled);
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    settings->setValue ("drum_track_midi_output", enabled);
    saveSettings();
}

bool RI909Processor::setAnalyticsEnabled (bool enabled)
{
    // The choice holds for this run even when false is returned; false means it may not survive a
    // restart.
    analyticsEnabled.store (enabled);
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    settings->setValue ("analytics_enabled", enabled);
    return saveSettings();
}

void RI909Processor::setIgnoredUpdateVersion (const juce::String& version)
{
    createSettingsObjectIfNeeded();
    reloadSettings (*settings);
    // A text that cannot be stored is dropped without notice and the earlier version stays.
    if (isStorableText (version))
        settings->setValue ("ignored_update_version", version);
    saveSettings();
}

//==============================================================================
bool RI909Processor::saveAudioDeviceSettings (const AudioDeviceSettings& s)
{
    auto folder = getAppDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();

    juce::XmlElement xml ("AudioDeviceSettings");
    xml.setAttribute ("deviceName", s.deviceName);
    xml.setAttribute ("sampleRate", s.sampleRate);
    xml.setAttribute ("bufferSize", s.bufferSize);
    xml.setAttribute ("midiInput", s.midiInput);
    xml.setAttribute ("midiOutput", s.midiOutput);

    if (! xml.writeTo (folder.getChildFile ("audio_device_settings.xml")))
        return false;
    // The copy in memory changes only after the file was written, so a failed save leaves the
    // previous settings in force.
    audioDeviceSettings = s;
    return true;
}

RI909Processor::AudioDeviceSettings RI909Processor::loadAudioDeviceSettings()
{
    const auto file = getAppDataFolder().getChildFile ("audio_device_settings.xml");
    // A file that is missing, of 1 MiB or more, unparsable or of another root tag changes nothing:
    // the settings already held are returned. The defaults below stand in only for single
    // attributes missing from an accepted file.
    if (file.existsAsFile() && file.getSize() < 1024 * 1024)
    {
        if (auto xml = WrappedXml::parseFile (file); xml != nullptr && xml->hasTagName ("AudioDeviceSettings"))
        {
            audioDeviceSettings.deviceName = xml->getStringAttribute ("deviceName", "Built-in Output");
            audioDeviceSettings.sampleRate = xml->getIntAttribute ("sampleRate", 48000);
            audioDeviceSettings.bufferSize = xml->getIntAttribute ("bufferSize", 512);
            audioDeviceSettings.midiInput = xml->getStringAttribute ("midiInput", "None");
            audioDeviceSettings.midiOutput = xml->getStringAttribute ("midiOutput", "None");
        }
    }
    return audioDeviceSettings;
}
