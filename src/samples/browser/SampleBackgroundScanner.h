#pragma once

#include "SampleBrowserEventSink.h"
#include "SampleBrowserState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

/** Keeps the sample database current without the page asking: walks the trees
    below the folders it is given, breadth first and one folder at a time on its
    own thread, rescans each folder whose modification time is newer than its
    recorded scan, and reports every visited folder's contents to the page at
    most once a second.

    Owned by the SampleBrowserManager, which must destroy it before the state's
    connection closes. The constructor, destructor and timer run on the message
    thread; requestScan may be called from any thread. Each walk remembers the
    canonical folders it has visited, so symbolic links that lead back up the
    tree are walked once. The destructor returns within one listed entry, one
    file reader or one transaction.
*/
class SampleBackgroundScanner : private juce::Timer
{
public:
    struct FolderScanRequest
    {
        std::string path;
        /** Recorded as the folder's parent: empty for folders given to requestScan. */
        std::string parent;
        /** Canonical folders this walk has visited; shared by the requests of one walk. */
        std::shared_ptr<std::set<std::string>> visited;
    };

    SampleBackgroundScanner (std::weak_ptr<SampleBrowserState> state, SampleBrowserEventSink& sink);
    ~SampleBackgroundScanner() override;

    /** Any thread. Queues each folder as the root of a walk of its own. */
    void requestScan (const std::vector<std::string>& folders);

    /** Any thread. Queues the subfolders of a folder that was just rescanned, so
        what the rescan forgot below it is recorded again. */
    void requestSubfolderScan (const std::string& folder, const std::vector<std::string>& subfolders);

    /** Any thread. Whether folders are queued or one is being scanned. */
    bool hasPendingWork();

    /** Message thread. Reports the folders finished since the last call (the timer calls it each second). */
    void reportFinishedFolders();

private:
    void timerCallback() override { reportFinishedFolders(); }
    void enqueue (std::vector<FolderScanRequest> requests);
    void workerLoop();
    std::vector<FolderScanRequest> scanFolder (const FolderScanRequest& request);
    void storeResult (const std::string& path, vurn::SampleBrowserDB::FolderContents contents);
    std::vector<FolderScanRequest> subfolderRequests (const FolderScanRequest& request,
                                                      const std::vector<std::string>& paths) const;

    std::weak_ptr<SampleBrowserState> state;
    SampleBrowserEventSink& sink;
    juce::AudioFormatManager formatManager;
    std::atomic<bool> shouldStop { false };
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<FolderScanRequest> pendingRequests;
    bool scanning = false; // guarded by queueMutex
    std::thread worker;
    std::mutex resultsMutex;
    std::unordered_map<std::string, vurn::SampleBrowserDB::FolderContents> finishedFolders;

    JUCE_DECLARE_NON_COPYABLE (SampleBackgroundScanner)
};
