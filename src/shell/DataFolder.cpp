/*
 * Locates the per-user data folder and, on first use, creates it, brings its layout to the current
 * version and clears out old temporaries. The version comes from "layout.json"; a folder still at
 * version 1 takes over entries from the legacy folders, and versions 1 and 2 both get the
 * "Bounces" folder. The new record is written last, so a run that stops earlier leaves the old
 * record in place. Entries already in the target win over legacy ones, which lets a move be
 * repeated without overwriting newer data.
 */
#include "DataFolder.h"

#include "../persistence/StrictJson.h"
#include "../persistence/presets/PresetFolder.h"
#include "../sequencer/bounce/FileFailureReason.h"
#include "../sequencer/bounce/StagedFile.h"

#include <optional>

namespace
{
const juce::String layoutFileName ("layout.json");

juce::String nowText()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

/** What "layout.json" holds: nothing when there is no such file, an empty
    value when it cannot be read as JSON (empty, cut short, huge), else the
    parsed value. */
std::optional<juce::var> parseLayoutFile (const juce::File& folder)
{
    const auto file = folder.getChildFile (layoutFileName);
    if (! file.existsAsFile())
        return std::nullopt;
    // A layout file has no reason to be large; a huge one is not ours.
    if (file.getSize() > 4 * 1024 * 1024)
        return juce::var();
    return vurn::StrictJson::parse (file.loadFileAsString());
}

/** Writes the whole text or leaves the old file; the reason when it fails. */
juce::Result writeLayoutFile (const juce::File& folder, const juce::String& text)
{
    const auto file = folder.getChildFile (layoutFileName);
    const auto crLf = PresetFolder::withCrLf (text);
    vurn::bounce::StagedFile staged (file);
    // The replace runs only after a complete write; if either fails, the staged file holds the
    // error for the message below.
    if (staged.write (crLf.toRawUTF8(), crLf.getNumBytesAsUTF8()) && staged.replace (file))
        return juce::Result::ok();
    return juce::Result::fail (vurn::bounce::fileFailureReason (staged.getError()));
}

// For a folder, copies the whole tree.
bool copyEntry (const juce::File& source, const juce::File& destination)
{
    return source.isDirectory() ? source.copyDirectoryTo (destination)
                                : source.copyFileTo (destination);
}
} // namespace

juce::File getAppDataFolderLocation()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Vurn Synthesizer")
        .getChildFile ("quaro");
}

juce::File getAppDataFolder()
{
    // The static runs this once, and other threads wait until it is done. Code called from here
    // must not ask for getAppDataFolder() again, as that would re-enter the initialisation; it
    // uses the folder passed to it or getAppDataFolderLocation().
    static const juce::File folder = []
    {
        auto f = getAppDataFolderLocation();
        f.createDirectory();
        migrateDataLayout (f, getLegacyDataFolders());
        removeAbandonedTemporaries (f);
        return f;
    }();
    return folder;
}

std::vector<LegacyDataFolder> getLegacyDataFolders()
{
    // The order matters: if both folders hold an entry of the same name, the first one listed
    // supplies it.
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { { appData.getChildFile ("Quaro"), false },
             { appData.getChildFile ("VurnSynthesizer").getChildFile ("Quaro"), false } };
}

// Falls back to 1, the oldest layout, when the file is missing, is not an object or has no usable
// number. Only an unreadable file makes the "Bounces" folder count as evidence.
int readLayoutVersion (const juce::File& folder)
{
    const auto parsedFile = parseLayoutFile (folder);
    if (! parsedFile.has_value())
        return 1;
    // A record that could not be written whole (a full disk) says nothing; the
    // folder then tells: once it has the latest layout's "Bounces", the
    // migration is not run again.
    if (parsedFile->isVoid())
        return folder.getChildFile (DataLayout::bouncesFolderName).isDirectory() ? DataLayout::currentVersion : 1;

    const auto& parsed = *parsedFile;
    if (! vurn::StrictJson::isObject (parsed))
        return 1;

    const auto version = parsed.getProperty ("layoutVersion", {});
    if (version.isInt() || version.isInt64() || version.isDouble())
    {
        // Going through double handles integers and fractions alike: 2.7 gives 2, 0.5 gives 1 and
        // 1e300 gives the largest int.
        const double v = (double) version;
        if (! std::isfinite (v) || v < 1.0)
            return 1;
        // Clamp before converting so a huge number cannot overflow.
        return (int) juce::jmin (v, (double) std::numeric_limits<int>::max());
    }
    return 1;
}

// Works on the top level of the source; a subfolder goes across as one entry. Returns true once at
// least one entry has arrived, so false can mean an empty source as well as one where nothing
// could be moved.
bool moveLegacyFolderContents (const juce::File& source, const juce::File& target, bool keepSubFoldersInPlace)
{
    // A target inside the source is refused, because the loop would otherwise try to move the
    // target into itself.
    if (! source.isDirectory() || source == target || target.isAChildOf (source))
        return false;

    target.createDirectory();

    bool movedAny = false;
    for (const auto& entry : juce::RangedDirectoryIterator (source, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto child = entry.getFile();
        const auto name = child.getFileName();
        // Hidden entries stay in the old folder.
        if (name.startsWithChar ('.'))
            continue;
        if (keepSubFoldersInPlace && child.isDirectory())
            continue;

        const auto destination = target.getChildFile (name);
        // An existing entry is neither replaced nor merged, even if it is a folder; the legacy one
        // stays where it was.
        if (destination.exists())
            continue;

        // When the move fails, a copy is tried, and the original then remains in the source.
        if (child.moveFileTo (destination) || copyEntry (child, destination))
            movedAny = true;
    }
    return movedAny;
}

// Returns just the folders that gave up at least one entry; these become "movedFrom" in the
// migration record.
juce::Array<juce::File> moveLegacyData (const std::vector<LegacyDataFolder>& legacy, const juce::File& target)
{
    juce::Array<juce::File> moved;
    for (const auto& entry : legacy)
        if (moveLegacyFolderContents (entry.folder, target, entry.keepSubFoldersInPlace))
            moved.add (entry.folder);
    return moved;
}

// True if the folder exists after the call, whether it was found or made.
bool ensureBouncesFolder (const juce::File& folder)
{
    const auto bounces = folder.getChildFile (DataLayout::bouncesFolderName);
    if (bounces.isDirectory())
        return true;
    return bounces.createDirectory().wasOk();
}

void appendMigrationRecord (juce::Array<juce::var>& migrations, int from, int to, const juce::Array<juce::File>& movedFrom)
{
    juce::Array<juce::var> paths;
    for (const auto& f : movedFrom)
        paths.add (f.getFullPathName());

    // The var added to the list below takes over this reference-counted object.
    auto* record = new juce::DynamicObject();
    record->setProperty ("from", from);
    record->setProperty ("to", to);
    record->setProperty ("at", nowText());
    record->setProperty ("pluginVersion", DataLayout::pluginVersion);
    record->setProperty ("movedFrom", paths);
    migrations.add (juce::var (record));
}

// A folder at version 1 goes through both steps and gains two records, 1 to 2 and 2 to 3; one at
// version 2 gains only the second.
int migrateDataLayout (const juce::File& folder, const std::vector<LegacyDataFolder>& legacy)
{
    const int version = readLayoutVersion (folder);
    // Also covers versions above the current one: a folder at 4 is left untouched and 4 is
    // returned.
    if (version > 2)
        return version;

    juce::Array<juce::var> migrations;
    const auto existing = parseLayoutFile (folder).value_or (juce::var());
    // Earlier records are carried over, since the file is written anew as a whole. An unreadable
    // file starts an empty list.
    if (vurn::StrictJson::isObject (existing))
        if (const auto* list = existing.getProperty ("migrations", {}).getArray())
            migrations = *list;

    // The legacy folders are looked at only from version 1, so a folder at version 2 does not pull
    // old files in again.
    if (version != 2)
        appendMigrationRecord (migrations, 1, 2, moveLegacyData (legacy, folder));

    ensureBouncesFolder (folder);
    appendMigrationRecord (migrations, 2, 3, {});

    // Owned by the var that is made from it for the JSON text.
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("layoutVersion", DataLayout::currentVersion);
    layout->setProperty ("pluginVersion", DataLayout::pluginVersion);
    layout->setProperty ("updatedAt", nowText());
    layout->setProperty ("migrations", migrations);

    folder.createDirectory();
    // Written beside and renamed over, so a crash or a full disk keeps the old file.
    const auto written = writeLayoutFile (folder, juce::JSON::toString (juce::var (layout), false, 15));
    if (written.failed())
    {
        // Read again from disk, so the caller gets the version the folder really shows, not the
        // one this run aimed for. Entries already moved stay moved, and a later run skips their
        // names.
        const int recorded = readLayoutVersion (folder);
        juce::Logger::writeToLog ("[LAYOUT MIGRATION] Could not write " + layoutFileName + " in " + folder.getFullPathName()
                                  + ": " + written.getErrorMessage() + "; the data layout stays v" + juce::String (recorded));
        return recorded;
    }

    juce::Logger::writeToLog ("[LAYOUT MIGRATION] Data layout now v" + juce::String (DataLayout::currentVersion)
                              + " at " + folder.getFullPathName());
    return DataLayout::currentVersion;
}

int removeAbandonedTemporaries (const juce::File& folder)
{
    // Where this program stages files: the layout record, the bounces, the
    // MIDI export and the preset tree. A temporary younger than this may
    // belong to another instance that is writing it right now.
    const auto minimumAge = juce::RelativeTime::minutes (5);
    using vurn::bounce::StagedFile;
    // The preset tree is searched down to PresetFolder::maxDepth, while the other three folders
    // are given a depth of 0.
    const int removed = StagedFile::removeAbandoned (folder, 0, minimumAge)
                      + StagedFile::removeAbandoned (folder.getChildFile (DataLayout::bouncesFolderName), 0, minimumAge)
                      + StagedFile::removeAbandoned (folder.getChildFile (DataLayout::midiFolderName), 0, minimumAge)
                      + StagedFile::removeAbandoned (folder.getChildFile (DataLayout::presetsFolderName),
                                                     PresetFolder::maxDepth, minimumAge);
    if (removed > 0)
        juce::Logger::writeToLog ("[DATA FOLDER] Removed " + juce::String (removed)
                                  + " temporary files that an interrupted write left in " + folder.getFullPathName());
    return removed;
}
