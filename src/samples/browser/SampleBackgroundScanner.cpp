/*
 * Walks folder trees on a worker thread, brings their database records up to date and passes the
 * contents to the event sink. Requests enter a queue; the worker takes one, scans that folder and
 * appends its subfolders, so the queue itself carries the walk. Finished contents gather in a map
 * that the message thread's timer empties. queueMutex guards the queue and the scanning flag,
 * resultsMutex the finished map, and the shared state's own mutex the database.
 */
#include "SampleBackgroundScanner.h"

#include "SampleBrowserEvents.h"
#include "SampleFolderScan.h"

namespace
{
constexpr int reportIntervalMs = 1000;
constexpr auto pauseBetweenFolders = std::chrono::milliseconds (25);

std::string canonicalOf (const std::string& path)
{
    // The overload with an error code does not throw. A path that cannot be resolved, such as a
    // folder deleted meanwhile, stands for itself.
    std::error_code error;
    const auto canonical = std::filesystem::canonical (path, error);
    return error ? path : canonical.string();
}
} // namespace

SampleBackgroundScanner::SampleBackgroundScanner (std::weak_ptr<SampleBrowserState> s, SampleBrowserEventSink& eventSink)
    : state (std::move (s)), sink (eventSink)
{
    formatManager.registerBasicFormats();
    startTimer (reportIntervalMs);
    // Started last, when every member is built and the formats are registered, because the worker
    // uses them at once.
    worker = std::thread ([this] { workerLoop(); });
}

SampleBackgroundScanner::~SampleBackgroundScanner()
{
    stopTimer();
    {
        // Set under the mutex although it is atomic: otherwise the worker could test the flag,
        // miss the notification and then sleep on, and join would not return.
        const std::scoped_lock lock (queueMutex);
        shouldStop = true;
    }
    queueCondition.notify_all();
    if (worker.joinable())
        worker.join();
}

void SampleBackgroundScanner::requestScan (const std::vector<std::string>& folders)
{
    std::vector<FolderScanRequest> requests;
    // Each root has its own visited set, so with /a and /a/b both given, /a/b is visited by both
    // walks.
    for (const auto& folder : folders)
        requests.push_back ({ folder, {}, std::make_shared<std::set<std::string>>() });
    enqueue (std::move (requests));
}

void SampleBackgroundScanner::requestSubfolderScan (const std::string& folder, const std::vector<std::string>& subfolders)
{
    const FolderScanRequest parent { folder, {}, std::make_shared<std::set<std::string>>() };
    // Marked as visited up front, so a link below that leads back to this folder is not followed.
    // After queuing, only the worker touches the set, which therefore needs no lock.
    parent.visited->insert (canonicalOf (folder));
    enqueue (subfolderRequests (parent, subfolders));
}

void SampleBackgroundScanner::enqueue (std::vector<FolderScanRequest> requests)
{
    {
        const std::scoped_lock lock (queueMutex);
        for (auto& request : requests)
            pendingRequests.push_back (std::move (request));
    }
    queueCondition.notify_one();
}

bool SampleBackgroundScanner::hasPendingWork()
{
    const std::scoped_lock lock (queueMutex);
    // The flag covers the time when a request has left the queue but its subfolders are not in it
    // yet.
    return scanning || ! pendingRequests.empty();
}

//==============================================================================
void SampleBackgroundScanner::workerLoop()
{
    for (;;)
    {
        FolderScanRequest request;
        {
            std::unique_lock lock (queueMutex);
            // The predicate also catches a stop or a request that came before the wait began. A
            // stop wins over queued requests, which are dropped.
            queueCondition.wait (lock, [this] { return shouldStop || ! pendingRequests.empty(); });
            if (shouldStop)
                return;
            request = std::move (pendingRequests.front());
            pendingRequests.pop_front();
            scanning = true;
        }

        // Stays empty when the scan throws, so a failing folder loses only its own subtree and the
        // loop goes on. An exception that left the thread function would end the program.
        std::vector<FolderScanRequest> next;
        try
        {
            next = scanFolder (request);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Sample scan of " + juce::String (request.path) + " failed: " + e.what());
        }
        catch (...)
        {
            juce::Logger::writeToLog ("Sample scan of " + juce::String (request.path) + " failed");
        }

        // Subfolders are queued and the flag cleared under one lock, so hasPendingWork cannot
        // report an idle scanner in the middle of a walk. Appending at the back gives the
        // breadth-first order: b and c, the children of a, both come before b's child d.
        std::unique_lock lock (queueMutex);
        for (auto& r : next)
            pendingRequests.push_back (std::move (r));
        scanning = false;

        // The pause between folders ends at once when the scanner stops.
        queueCondition.wait_for (lock, pauseBetweenFolders, [this] { return shouldStop.load(); });
    }
}

std::vector<SampleBackgroundScanner::FolderScanRequest> SampleBackgroundScanner::subfolderRequests (
    const FolderScanRequest& request, const std::vector<std::string>& paths) const
{
    std::vector<FolderScanRequest> requests;
    for (const auto& path : paths)
        requests.push_back ({ path, request.path, request.visited });
    return requests;
}

std::vector<SampleBackgroundScanner::FolderScanRequest> SampleBackgroundScanner::scanFolder (const FolderScanRequest& request)
{
    const auto stopped = [this] { return shouldStop.load(); };
    if (stopped())
        return {};

    // Holds the state alive until this folder is done.
    const auto shared = state.lock();
    if (shared == nullptr || ! isDirectoryPath (request.path))
        return {};

    // A folder reached again through a link is not walked again: loops end.
    if (request.visited != nullptr && ! request.visited->insert (canonicalOf (request.path)).second)
        return {};

    const auto mtime = getModificationTimeMs (request.path);
    {
        std::unique_lock lock (shared->mutex);
        if (! shared->db.isOpen())
            return {};

        // Unchanged means scanned at or after the last modification: with a time of 5000, a scan
        // at 5000 is current and one at 4999 is not. A time of 0 or less is not trusted and leads
        // to a new listing.
        if (mtime > 0 && shared->db.getScannedAt (request.path) >= mtime)
        {
            auto contents = shared->db.getFolderContents (request.path);
            lock.unlock();
            std::vector<std::string> paths;
            // The paths are copied before contents is moved into the results.
            for (const auto& folder : contents.folders)
                paths.push_back (folder.path);
            storeResult (request.path, std::move (contents));
            // The walk goes on below an unchanged folder, because a change deeper down does not
            // alter this folder's modification time.
            return subfolderRequests (request, paths);
        }
    }

    // Listed without the database mutex, so other threads can use the database meanwhile.
    const auto listing = SampleFolderScan::listFolder (request.path, stopped);
    if (! listing.has_value())
        return {};
    if (! listing->error.empty())
    {
        juce::Logger::writeToLog ("Sample scan of " + juce::String (request.path) + " stopped: " + listing->error);
        // Nothing of an incomplete listing is written, and its subfolders are not queued.
        return {};
    }

    if (! SampleFolderScan::writeFolder (*shared, request.path, request.parent, SampleFolderScan::nameOf (request.path),
                                         mtime, *listing)
        || ! SampleFolderScan::writeFiles (*shared, formatManager, request.path, listing->files, stopped))
        return {};

    vurn::SampleBrowserDB::FolderContents contents;
    {
        const std::scoped_lock lock (shared->mutex);
        // Tested again, since the mutex was free in between and the database may have been closed.
        if (shared->db.isOpen())
            contents = shared->db.getFolderContents (request.path);
    }
    storeResult (request.path, std::move (contents));

    std::vector<std::string> paths;
    for (const auto& folder : listing->subfolders)
        paths.push_back (folder.path);
    return subfolderRequests (request, paths);
}

void SampleBackgroundScanner::storeResult (const std::string& path, vurn::SampleBrowserDB::FolderContents contents)
{
    const std::scoped_lock lock (resultsMutex);
    // A folder finished twice between two reports is sent once, with the newer contents.
    finishedFolders[path] = std::move (contents);
}

void SampleBackgroundScanner::reportFinishedFolders()
{
    if (shouldStop || state.expired())
        return;

    std::unordered_map<std::string, vurn::SampleBrowserDB::FolderContents> finished;
    {
        const std::scoped_lock lock (resultsMutex);
        // Swapped out under the lock and sent after it, so the worker does not wait for the sink.
        // The map has no order, so folders may be reported in a different order from the walk.
        finished.swap (finishedFolders);
    }

    for (const auto& [path, contents] : finished)
        sink.sampleFolderContents (SampleBrowserEvents::makeFolderContents (path, contents));
}
