#pragma once

#include "samples/database/SampleBrowserDB.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Names and payloads of the sample browser's page events, each defined once. */
namespace SampleBrowserEvents
{
inline constexpr const char* folderScanning = "sampleFolderScanning";
inline constexpr const char* folderContents = "sampleFolderContents";
inline constexpr const char* folderScanDone = "sampleFolderScanDone";
inline constexpr const char* searchResults = "sampleSearchResults";
inline constexpr const char* favouriteToggled = "sampleFavouriteToggled";
inline constexpr const char* favourites = "sampleFavourites";

juce::var makeFolderScanning (const std::string& path, const std::string& name);
/** The values of a listing's "index" key: the database was rebuilt, or there is none. */
inline constexpr const char* indexRebuilt = "rebuilt";
inline constexpr const char* indexUnavailable = "unavailable";

/** With an index state (one of the above), the listing carries it under "index". */
juce::var makeFolderContents (const std::string& path, const vurn::SampleBrowserDB::FolderContents& contents,
                              const char* indexState = nullptr);
/** An empty error text means the scan went through. */
juce::var makeFolderScanDone (const std::string& path, const std::string& error);
juce::var makeSearchResults (const std::string& query, const std::vector<vurn::SampleBrowserDB::FileRow>& rows);
/** Without a new state the write failed: the favourite is as it was. */
juce::var makeFavouriteToggled (const std::string& path, bool isFolder, bool isFavourite, bool written);
juce::var makeFavourites (const std::vector<vurn::SampleBrowserDB::FavouriteRow>& rows);
} // namespace SampleBrowserEvents
