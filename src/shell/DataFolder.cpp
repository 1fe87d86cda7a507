#include "DataFolder.h"

#include "../persistence/StrictJson.h"

namespace
{
const juce::String layoutFileName ("layout.json");

juce::String nowText()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

juce::var parseLayoutFile (const juce::File& folder)
{
    const auto file = folder.getChildFile (layoutFileName);
    if (! file.existsAsFile())
        return {};
    // A layout file has no reason to be large; a huge one is not ours.
    if (file.getSize() > 4 * 1024 * 1024)
        return {};
    return vurn::StrictJson::parse (file.loadFileAsString());
}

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
    static const juce::File folder = []
    {
        auto f = getAppDataFolderLocation();
        f.createDirectory();
        migrateDataLayout (f, getLegacyDataFolders());
        return f;
    }();
    return folder;
}

std::vector<LegacyDataFolder> getLegacyDataFolders()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return { { appData.getChildFile ("Quaro"), false },
             { appData.getChildFile ("VurnSynthesizer").getChildFile ("Quaro"), false } };
}

int readLayoutVersion (const juce::File& folder)
{
    const auto parsed = parseLayoutFile (folder);
    if (! vurn::StrictJson::isObject (parsed))
        return 1;

    const auto version = parsed.getProperty ("layoutVersion", {});
    if (version.isInt() || version.isInt64() || version.isDouble())
    {
        const double v = (double) version;
        if (! std::isfinite (v) || v < 1.0)
            return 1;
        // Clamp before converting so a huge number cannot overflow.
        return (int) juce::jmin (v, (double) std::numeric_limits<int>::max());
    }
    return 1;
}

bool moveLegacyFolderContents (const juce::File& source, const juce::File& target, bool keepSubFoldersInPlace)
{
    if (! source.isDirectory() || source == target || target.isAChildOf (source))
        return false;

    target.createDirectory();

    bool movedAny = false;
    for (const auto& entry : juce::RangedDirectoryIterator (source, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto child = entry.getFile();
        const auto name = child.getFileName();
        if (name.startsWithChar ('.'))
            continue;
        if (keepSubFoldersInPlace && child.isDirectory())
            continue;

        const auto destination = target.getChildFile (name);
        if (destination.exists())
            continue;

        if (child.moveFileTo (destination) || copyEntry (child, destination))
            movedAny = true;
    }
    return movedAny;
}

juce::Array<juce::File> moveLegacyData (const std::vector<LegacyDataFolder>& legacy, const juce::File& target)
{
    juce::Array<juce::File> moved;
    for (const auto& entry : legacy)
        if (moveLegacyFolderContents (entry.folder, target, entry.keepSubFoldersInPlace))
            moved.add (entry.folder);
    return moved;
}

bool ensureBouncesFolder (const juce::File& folder)
{
    const auto bounces = folder.getChildFile ("Bounces");
    if (bounces.isDirectory())
        return true;
    return bounces.createDirectory().wasOk();
}

void appendMigrationRecord (juce::Array<juce::var>& migrations, int from, int to, const juce::Array<juce::File>& movedFrom)
{
    juce::Array<juce::var> paths;
    for (const auto& f : movedFrom)
        paths.add (f.getFullPathName());

    auto* record = new juce::DynamicObject();
    record->setProperty ("from", from);
    record->setProperty ("to", to);
    record->setProperty ("at", nowText());
    record->setProperty ("pluginVersion", DataLayout::pluginVersion);
    record->setProperty ("movedFrom", paths);
    migrations.add (juce::var (record));
}

int migrateDataLayout (const juce::File& folder, const std::vector<LegacyDataFolder>& legacy)
{
    const int version = readLayoutVersion (folder);
    if (version > 2)
        return version;

    juce::Array<juce::var> migrations;
    const auto existing = parseLayoutFile (folder);
    if (vurn::StrictJson::isObject (existing))
        if (const auto* list = existing.getProperty ("migrations", {}).getArray())
            migrations = *list;

    if (version != 2)
        appendMigrationRecord (migrations, 1, 2, moveLegacyData (legacy, folder));

    ensureBouncesFolder (folder);
    appendMigrationRecord (migrations, 2, 3, {});

    auto* layout = new juce::DynamicObject();
    layout->setProperty ("layoutVersion", DataLayout::currentVersion);
    layout->setProperty ("pluginVersion", DataLayout::pluginVersion);
    layout->setProperty ("updatedAt", nowText());
    layout->setProperty ("migrations", migrations);

    folder.createDirectory();
    const auto text = juce::JSON::toString (juce::var (layout), false, 15);
    // Written beside and renamed over, so a crash mid-write keeps the old file.
    const auto file = folder.getChildFile (layoutFileName);
    juce::TemporaryFile temp (file);
    if (temp.getFile().replaceWithText (text, false, false, "\r\n"))
        temp.overwriteTargetFileWithTemporary();

    juce::Logger::writeToLog ("[LAYOUT MIGRATION] Data layout now v" + juce::String (DataLayout::currentVersion)
                              + " at " + folder.getFullPathName());
    return DataLayout::currentVersion;
}
