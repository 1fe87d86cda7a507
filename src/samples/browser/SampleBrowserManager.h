#pragma once

#include "SampleBackgroundScanner.h"
#include "SampleBrowserEventSink.h"
#include "SampleBrowserState.h"
#include "StopSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <unordered_map>

/** The sample browser's controller on the editor side: lists folders, starts
    on-demand scans of out-of-date folders, searches, keeps favourites and user
    folders, and answers every request with a page event through the sink.

    Owned by the editor, which hands in the sink and the program's data folder
    (for the factory samples and bounces folders). Every public function runs on
    the message thread and never waits for a scan, a search or a pause: those run
    on worker threads, whose results come back as posted messages that carry the
    shared stop signal and do nothing once it is set. The destructor sets it and
    joins every worker; each stops within one entry, one file reader or one
    transaction.
*/
class SampleBrowserManager
{
public:
    static constexpr const char* rootFolderKey = "__root__";
    static constexpr const char* inMemoryDatabase = ":memory:";
    static constexpr int searchResultLimit = 500;
    static constexpr int backfillAttempts = 3;

    /** What the last open left the browser with. */
    enum class IndexState
    {
        ready,
        /** The file could not be read: it was moved aside and a fresh one is filled by the scans. */
        rebuilt,
        /** No usable file: folders are listed straight from disk, nothing is remembered. */
        unavailable
    };

    SampleBrowserManager (SampleBrowserEventSink& sink, std::filesystem::path dataFolder);
    ~SampleBrowserManager();

    //==============================================================================
    /** Opens the database (true when the main connection opened), starts the
        full-text backfill when needed and queues the root folders for scanning.
        A file that cannot be read is moved aside and made anew; one that is
        locked, read-only or of a newer schema is left alone, and the folders
        are then listed from disk. The root listing tells the page which. */
    bool open (const std::string& databasePath);
    IndexState getIndexState() const noexcept { return indexState; }

    /** Posts the root ("" or rootFolderKey) or the folder's contents; starts a
        scan when the database is behind the folder. */
    void browseFolder (const std::string& folderPath);

    /** Posts the folder's contents and scans it again, however recent the
        database's listing: for a folder the program itself has just written
        to, whose time the file system keeps only to the second. */
    void refreshFolder (const std::string& folderPath);

    /** The page (re)loaded and holds no listing: each folder it asks for is posted again. */
    void pageLoaded();

    void searchSamples (const std::string& query);
    void toggleFavourite (const std::string& path, bool isFolder);
    void sendFavourites();
    /** Opens the folder dialog; onDone (may be empty) runs when it has closed. */
    void addUserDirectory (std::function<void()> onDone);
    /** The folder the dialog chose: stored, shown in the root and scanned. */
    void userDirectoryChosen (const std::filesystem::path& folder);
    void removeUserDirectory (const std::string& path);

    /** Any thread. Whether the background scanner has folders queued or in hand. */
    bool hasBackgroundWork() const { return scanner->hasPendingWork(); }

    /** Message thread. Builds and sends "sampleFolderContents", with the index
        state when one is given (SampleBrowserEvents::makeFolderContents). */
    void sendFolderContents (const std::string& folderPath, const vurn::SampleBrowserDB::FolderContents& contents,
                             const char* indexStateName = nullptr);

    std::string getSamplesFolderPath() const;
    /** Creates the folder when it is missing. */
    std::string getBouncesFolderPath() const;

    /** The folder's subfolders and audio files straight from disk, sorted by name. Never throws. */
    static vurn::SampleBrowserDB::FolderContents listFolderDirect (const std::string& folderPath);

private:
    /** Worker thread. Lists the folder and records it; an error text when the walk failed. */
    std::string rescanFolder (const std::string& folderPath, const std::string& parentPath, int64_t folderMtimeMs,
                              SampleBrowserState& sharedState);
    void startFtsBackfillIfNeeded (const std::string& databasePath);
    void startWorker (std::function<void()> body);
    void reapWorker (std::thread::id id, const std::string& scannedFolder);
    void browseRoot();
    bool openDatabase (const std::string& databasePath);
    enum class Rescan
    {
        whenStale,
        always
    };
    void browse (const std::string& folderPath, Rescan rescan);

    SampleBrowserEventSink& sink;
    const std::filesystem::path dataFolder;
    std::shared_ptr<SampleBrowserState> state;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::shared_ptr<StopSignal> shuttingDown;
    std::atomic<int> searchGeneration { 0 };
    std::vector<std::thread> workerThreads;
    std::set<std::string> scansInFlight;
    std::set<std::string> refreshAfterScan; // folders written to while their scan ran
    std::mutex threadsMutex;
    // What the page was last sent of each folder, as fingerprintOf() gives it.
    std::unordered_map<std::string, std::uint64_t> postedListings;
    IndexState indexState = IndexState::unavailable;
    vurn::SampleBrowserDB searchDb;
    std::mutex searchMutex;
    std::unique_ptr<SampleBackgroundScanner> scanner;

    JUCE_DECLARE_NON_COPYABLE (SampleBrowserManager)
};
