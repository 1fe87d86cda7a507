#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The per-user data folder and the migration of older layouts of it.

    Every file the program keeps per user lives below getAppDataFolder().
    "layout.json" in it records the layout version and every migration step;
    a record that cannot be written is logged with the reason. Message thread
    or the first caller's thread.
*/
struct LegacyDataFolder
{
    juce::File folder;
    bool keepSubFoldersInPlace = false;
};

/** The data folder, built, created and migrated on the first call in a process. */
juce::File getAppDataFolder();

/** The folder getAppDataFolder() returns, without creating or migrating it. */
juce::File getAppDataFolderLocation();

std::vector<LegacyDataFolder> getLegacyDataFolders();

/** Brings the folder's layout up to the current version; returns the version after the call. */
int migrateDataLayout (const juce::File& folder, const std::vector<LegacyDataFolder>& legacy);

int readLayoutVersion (const juce::File& folder);
bool moveLegacyFolderContents (const juce::File& source, const juce::File& target, bool keepSubFoldersInPlace);
juce::Array<juce::File> moveLegacyData (const std::vector<LegacyDataFolder>& legacy, const juce::File& target);
bool ensureBouncesFolder (const juce::File& folder);
void appendMigrationRecord (juce::Array<juce::var>& migrations, int from, int to, const juce::Array<juce::File>& movedFrom);

/** Removes the temporaries that an interrupted write of this program left in
    the data folder, its "Bounces", "MIDI" and the preset tree; none that
    another process may still be writing. The number removed. */
int removeAbandonedTemporaries (const juce::File& folder);

namespace DataLayout
{
constexpr int currentVersion = 3;
constexpr const char* pluginVersion = "2026.11.020";
constexpr const char* bouncesFolderName = "Bounces";
constexpr const char* midiFolderName = "MIDI";
constexpr const char* presetsFolderName = "Presets";
} // namespace DataLayout
