/*
 * Answers the page's folder requests from the database first and from disk where it must. browse()
 * sends the stored rows at once, then, if the folder is stale, starts a worker that rescans it and
 * posts the fresh rows back to the message thread. state->mutex guards the main database
 * connection; threadsMutex guards the worker list and the two sets that keep a folder to one scan
 * at a time. postedListings and indexState belong to the message thread alone and have no lock.
 * Posted messages test the stop signal before they touch the manager.
 */
#include "SampleBrowserManager.h"

#include "SampleBrowserEvents.h"
#include "SampleFolderScan.h"

#include "parameters/UnreadableFile.h"

#include <algorithm>

namespace
{
constexpr const char* factoryRootLabel = "Quaro Factory";
constexpr const char* bouncesRootLabel = "Quaro Bounces";

/** Moves the file aside with its journal and log, which would otherwise be
    read into the fresh file that takes its place. */
bool moveAsideWithCompanions (const std::string& databasePath)
{
    const juce::File file (juce::String::fromUTF8 (databasePath.data(), (int) databasePath.size()));
    const auto aside = UnreadableFile::moveAside (file);
    if (! aside.has_value())
        return false;

    // The move stands left of &&, so a companion that fails does not keep the later ones from
    // being tried. If "-wal" fails and "-shm" succeeds, both were attempted and the result is
    // false.
    bool moved = true;
    for (const auto* suffix : { "-wal", "-shm", "-journal" })
        if (const auto companion = file.getSiblingFile (file.getFileName() + suffix); companion.exists())
            moved = companion.moveFileTo (aside->getSiblingFile (aside->getFileName() + suffix)) && moved;
    return moved;
}

// A ready index gives null, which leaves the notice out of the root listing.
const char* indexNoticeOf (SampleBrowserManager::IndexState state)
{
    switch (state)
    {
        case SampleBrowserManager::IndexState::rebuilt:     return SampleBrowserEvents::indexRebuilt;
        case SampleBrowserManager::IndexState::unavailable: return SampleBrowserEvents::indexUnavailable;
        case SampleBrowserManager::IndexState::ready:       break;
    }
    return nullptr;
}

void sortByName (std::vector<vurn::SampleBrowserDB::FolderRow>& folders, std::vector<vurn::SampleBrowserDB::FileRow>& files)
{
    // Compares bytes, so upper case comes first: "Zebra" sorts before "apple".
    const auto byName = [] (const auto& a, const auto& b) { return a.name < b.name; };
    std::sort (folders.begin(), folders.end(), byName);
    std::sort (files.begin(), files.end(), byName);
}
/** Tells two listings of a folder apart without keeping either: every
    field the page shows, FNV-1a over their bytes. */
std::uint64_t fingerprintOf (const vurn::SampleBrowserDB::FolderContents& contents)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash] (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    const auto addText = [&add] (const std::string& text)
    {
        // The extra byte is the terminating zero, which ends each text in the hash: without it
        // "ab" then "c" would hash like "a" then "bc".
        add (text.data(), text.size() + 1);
    };
    for (const auto& folder : contents.folders)
    {
        addText (folder.path);
        addText (folder.name);
        add (&folder.isFavourite, sizeof (folder.isFavourite));
    }
    // Marks where the folders end and the files begin.
    const char between = 0;
    add (&between, 1);
    for (const auto& file : contents.files)
    {
        addText (file.path);
        addText (file.name);
        addText (file.ext);
        // Widening the numbers into one array leaves no padding bytes, whose values would be
        // arbitrary, in the hash. The modification time counts although the payload does not carry
        // it, so a file rewritten at the same size still changes the fingerprint.
        const std::int64_t numbers[] = { file.isFavourite ? 1 : 0, file.sizeBytes, file.mtime, file.durationMs, file.sampleRate };
        add (numbers, sizeof (numbers));
    }
    return hash;
}
} // namespace

SampleBrowserManager::SampleBrowserManager (SampleBrowserEventSink& eventSink, std::filesystem::path folder)
    : sink (eventSink),
      dataFolder (std::move (folder)),
      state (std::make_shared<SampleBrowserState>()),
      shuttingDown (std::make_shared<StopSignal>())
{
    // Done before any worker can run, since rescanFolder hands this manager to writeFiles on a
    // worker thread.
    formatManager.registerBasicFormats();
    scanner = std::make_unique<SampleBackgroundScanner> (state, sink);
}

SampleBrowserManager::~SampleBrowserManager()
{
    // Set first, so that workers leave their loops and pauses early and messages still in the
    // queue return without using this object.
    shuttingDown->set();

    // Workers go first: an on-demand scan hands its subfolders to the scanner.
    {
        // No worker body takes threadsMutex, so holding it through the joins cannot deadlock; a
        // body that came to lock it would hang here.
        const std::scoped_lock lock (threadsMutex);
        for (auto& thread : workerThreads)
            if (thread.joinable())
                thread.join();
        workerThreads.clear();
    }
    scanner.reset();
}

//==============================================================================
bool SampleBrowserManager::open (const std::string& databasePath)
{
    std::vector<std::string> roots;
    {
        // The lock ends with this block because startFtsBackfillIfNeeded takes the same mutex
        // itself.
        const std::scoped_lock lock (state->mutex);
        if (! openDatabase (databasePath))
            return false;

        roots = { getSamplesFolderPath(), getBouncesFolderPath() };
        for (const auto& row : state->db.getUserDirectories())
            roots.push_back (row.path);
    }

    // Searches get their own connection so that they need not wait for state->mutex. The result is
    // not checked: while searchDb is closed, searchSamples uses the main connection, which is also
    // how an in-memory database is searched.
    if (databasePath != inMemoryDatabase)
    {
        const std::scoped_lock lock (searchMutex);
        searchDb.open (databasePath);
    }

    startFtsBackfillIfNeeded (databasePath);
    scanner->requestScan (roots);
    return true;
}

bool SampleBrowserManager::openDatabase (const std::string& databasePath)
{
    using Failure = vurn::SampleBrowserDB::OpenFailure;
    // The caller holds state->mutex. Starting from unavailable means that each early false return
    // already leaves the right state behind.
    indexState = IndexState::unavailable;
    if (state->db.open (databasePath) && state->db.checkReadable())
    {
        indexState = IndexState::ready;
        return true;
    }

    // Only a file that cannot be read is replaced; a locked, read-only or newer
    // one is still good to whoever holds it, and the folders are read from disk.
    if (state->db.getOpenFailure() != Failure::unreadable || databasePath == inMemoryDatabase
        || ! moveAsideWithCompanions (databasePath) || ! state->db.open (databasePath))
        return false;

    indexState = IndexState::rebuilt;
    return true;
}

void SampleBrowserManager::startFtsBackfillIfNeeded (const std::string& databasePath)
{
    {
        const std::scoped_lock lock (state->mutex);
        if (! state->db.isOpen() || state->db.isFtsReady())
            return;

        // A second connection to an in-memory name would see another, empty database.
        if (databasePath == inMemoryDatabase)
        {
            state->db.runFtsBackfill();
            return;
        }
    }

    // The backfill runs on its own connection and so does not hold state->mutex while the page
    // browses. The body captures only the path and the signal, and posts no reapWorker: its thread
    // stays in workerThreads until the destructor joins it.
    startWorker ([path = databasePath, stop = shuttingDown]
    {
        if (stop->isSet())
            return;

        vurn::SampleBrowserDB db;
        if (! db.open (path))
            return;

        // The pause doubles after each failed attempt: 1000, 2000, then 4000 ms. After the third
        // the worker gives up.
        for (int attempt = 0; attempt < backfillAttempts; ++attempt)
        {
            if (stop->isSet() || db.runFtsBackfill())
                return;

            // The pause ends at once when the manager is destroyed.
            if (stop->waitFor (std::chrono::milliseconds (1000 << attempt)))
                return;
        }
    });
}

// Keeps the thread in workerThreads, where the destructor finds it. To be released sooner, a body
// must post reapWorker with its own thread id as its last step.
void SampleBrowserManager::startWorker (std::function<void()> body)
{
    const std::scoped_lock lock (threadsMutex);
    workerThreads.emplace_back ([body = std::move (body)]
    {
        // An exception that left the thread function would end the whole program through
        // std::terminate.
        try
        {
            body();
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String ("Sample browser worker failed: ") + e.what());
        }
        catch (...)
        {
            juce::Logger::writeToLog ("Sample browser worker failed");
        }
    });
}

// Runs on the message thread, posted as a worker's last act, so the join waits only for that
// thread to return. A search passes an empty folder, since it has no scan to clear.
void SampleBrowserManager::reapWorker (std::thread::id id, const std::string& scannedFolder)
{
    std::unique_lock lock (threadsMutex);
    // Must come before the refresh below: while the folder is still marked, browse() would only
    // note another refresh and start no scan.
    if (! scannedFolder.empty())
        scansInFlight.erase (scannedFolder);
    const bool refresh = refreshAfterScan.erase (scannedFolder) > 0;

    const auto found = std::find_if (workerThreads.begin(), workerThreads.end(),
                                     [id] (const std::thread& t) { return t.get_id() == id; });
    if (found != workerThreads.end())
    {
        found->join();
        workerThreads.erase (found);
    }
    // refreshFolder may lock threadsMutex again through browse(), and a std::mutex cannot be
    // locked twice by one thread.
    lock.unlock();
    if (refresh)
        refreshFolder (scannedFolder);
}

//==============================================================================
std::string SampleBrowserManager::getSamplesFolderPath() const
{
    return toGenericPath (dataFolder / "Samples");
}

std::string SampleBrowserManager::getBouncesFolderPath() const
{
    const auto folder = dataFolder / "Bounces";
    std::error_code error;
    // A failure is not reported here; browseRoot leaves the folder out if it is not there.
    std::filesystem::create_directories (folder, error);
    return toGenericPath (folder);
}

void SampleBrowserManager::pageLoaded()
{
    // With no fingerprint to match, browse() cannot hold back a listing the new page has never
    // seen.
    postedListings.clear();
}

void SampleBrowserManager::browseRoot()
{
    vurn::SampleBrowserDB::FolderContents contents;
    if (const auto samples = getSamplesFolderPath(); isDirectoryPath (samples))
        contents.folders.push_back ({ samples, factoryRootLabel, false });
    if (const auto bounces = getBouncesFolderPath(); isDirectoryPath (bounces))
        contents.folders.push_back ({ bounces, bouncesRootLabel, false });

    // The rows are copied under the lock and checked on disk after it, so a slow drive does not
    // keep others waiting for the database. A user folder that is missing, say on an unplugged
    // drive, is hidden from the listing but stays stored.
    std::vector<vurn::SampleBrowserDB::UserDirectoryRow> userFolders;
    {
        const std::scoped_lock lock (state->mutex);
        if (state->db.isOpen())
            userFolders = state->db.getUserDirectories();
    }
    for (auto& row : userFolders)
        if (isDirectoryPath (row.path))
            contents.folders.push_back ({ std::move (row.path), std::move (row.name), false });

    sendFolderContents (rootFolderKey, contents, indexNoticeOf (indexState));
}

void SampleBrowserManager::browseFolder (const std::string& folderPath)
{
    browse (folderPath, Rescan::whenStale);
}

void SampleBrowserManager::refreshFolder (const std::string& folderPath)
{
    browse (folderPath, Rescan::always);
}

void SampleBrowserManager::browse (const std::string& folderPath, Rescan rescan)
{
    if (folderPath.empty() || folderPath == rootFolderKey)
        return browseRoot();

    // The page still gets an answer for the path it asked about: an empty listing, with no scan.
    if (! isDirectoryPath (folderPath))
        return sendFolderContents (folderPath, {});

    const auto parentPath = toGenericPath (std::filesystem::path (folderPath).parent_path());
    int64_t mtime = 0;
    bool stale = false;
    vurn::SampleBrowserDB::FolderContents contents;
    {
        std::unique_lock lock (state->mutex);
        if (! state->db.isOpen())
        {
            // Reading the disk needs no database, so the lock is given up first. Nothing is
            // recorded on this path and no scan starts.
            lock.unlock();
            return sendFolderContents (folderPath, listFolderDirect (folderPath));
        }

        // Read before the walk and later handed to writeFolder: a change made during the walk then
        // carries a later time than the one recorded with the listing.
        mtime = getModificationTimeMs (folderPath);
        // With a stored time of 5000, a folder time of 5000 is current and 5001 is stale. A time
        // of zero or less cannot be compared, so it counts as stale.
        stale = rescan == Rescan::always || mtime <= 0 || mtime > state->db.getScannedAt (folderPath);
        contents = state->db.getFolderContents (folderPath);
    }

    // A folder whose listing the page already has is not sent again; one
    // whose rows changed since (a walk of the library refilled them after the
    // page was sent them half written) is.
    if (const auto posted = postedListings.find (folderPath);
        ! stale && posted != postedListings.end() && posted->second == fingerprintOf (contents))
        return;

    // Stale rows go out too, so the page has something to show until the worker sends the fresh
    // ones.
    sendFolderContents (folderPath, contents);
    if (! stale)
        return;

    {
        const std::scoped_lock lock (threadsMutex);
        // A second scan of the same folder is not started; the page gets its rows when the running
        // one ends. A forced refresh is remembered instead, and reapWorker starts it then.
        if (! scansInFlight.insert (folderPath).second)
        {
            // The scan under way may have listed the folder before what was just written.
            if (rescan == Rescan::always)
                refreshAfterScan.insert (folderPath);
            return;
        }
    }

    const auto name = SampleFolderScan::nameOf (folderPath);
    // Queued before the worker starts, so the page hears of the scan ahead of its results.
    juce::MessageManager::callAsync ([this, stop = shuttingDown, folderPath, name]
    {
        if (! stop->isSet())
            sink.sampleFolderScanning (SampleBrowserEvents::makeFolderScanning (folderPath, name));
    });

    // The worker may use this because the destructor joins it before any member goes.
    startWorker ([this, folderPath, parentPath, mtime, stop = shuttingDown, shared = state]
    {
        std::string error;
        // An exception becomes the error text, so the messages below are still posted. Without the
        // last one the folder would stay in scansInFlight and never be scanned again.
        try
        {
            error = rescanFolder (folderPath, parentPath, mtime, *shared);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        if (! error.empty())
            juce::Logger::writeToLog ("Sample scan of " + juce::String (folderPath) + " failed: " + juce::String (error));

        // Read back whatever the outcome: after a failed scan the page gets the rows the database
        // still holds.
        vurn::SampleBrowserDB::FolderContents fresh;
        {
            const std::scoped_lock lock (shared->mutex);
            if (shared->db.isOpen())
                fresh = shared->db.getFolderContents (folderPath);
        }

        // The rows go before the done event, so the page has the final listing when it learns that
        // the scan is over.
        juce::MessageManager::callAsync ([this, stop, folderPath, fresh = std::move (fresh), error]
        {
            if (stop->isSet())
                return;
            sendFolderContents (folderPath, fresh);
            sink.sampleFolderScanDone (SampleBrowserEvents::makeFolderScanDone (folderPath, error));
        });
        // A message of its own, because a thread cannot join itself. The id is taken here, on the
        // worker, not when the message runs.
        juce::MessageManager::callAsync ([this, stop, folderPath, id = std::this_thread::get_id()]
        {
            if (! stop->isSet())
                reapWorker (id, folderPath);
        });
    });
}

vurn::SampleBrowserDB::FolderContents SampleBrowserManager::listFolderDirect (const std::string& folderPath)
{
    namespace fs = std::filesystem;
    vurn::SampleBrowserDB::FolderContents contents;
    std::error_code error;
    fs::directory_iterator it (fs::path (folderPath), error), end;

    // A step that fails part-way ends the listing with what was read so far.
    for (; ! error && it != end; it.increment (error))
    {
        const auto& path = it->path();
        const auto status = fs::status (path, error);
        // The loop condition tests this same variable, so clearing it lets one entry that cannot
        // be queried be skipped without ending the listing.
        if (error)
        {
            error.clear();
            continue;
        }

        // The status follows links, so a link to a folder is listed as a folder. Without a
        // database the favourite flags are false, and size, times and sample rate stay 0.
        if (fs::is_directory (status))
            contents.folders.push_back ({ toGenericPath (path), path.filename().string(), false });
        else if (fs::is_regular_file (status))
            if (const auto ext = lowerCaseExtension (path); isBrowsableAudioExtension (ext))
                contents.files.push_back ({ toGenericPath (path), path.filename().string(), ext, false, 0, 0, 0, 0 });
    }

    // A directory iterator gives entries in no set order.
    sortByName (contents.folders, contents.files);
    return contents;
}

void SampleBrowserManager::sendFolderContents (const std::string& folderPath,
                                               const vurn::SampleBrowserDB::FolderContents& contents,
                                               const char* indexStateName)
{
    // Every listing is sent through here, which keeps the fingerprints in step with what the page
    // holds. Workers must post to the message thread to call it, as the map has no lock.
    postedListings[folderPath] = fingerprintOf (contents);
    sink.sampleFolderContents (SampleBrowserEvents::makeFolderContents (folderPath, contents, indexStateName));
}

std::string SampleBrowserManager::rescanFolder (const std::string& folderPath, const std::string& parentPath,
                                                int64_t folderMtimeMs, SampleBrowserState& sharedState)
{
    // A stop returns an empty text just as success does; the caller's messages do nothing by then,
    // so nobody sees the difference.
    const auto stopped = [stop = shuttingDown] { return stop->isSet(); };
    if (stopped())
        return {};

    const auto listing = SampleFolderScan::listFolder (folderPath, stopped);
    if (! listing.has_value())
        return {};

    // A listing cut short would forget the files it did not reach.
    if (! listing->error.empty())
        return listing->error;

    if (! SampleFolderScan::writeFolder (sharedState, folderPath, parentPath, SampleFolderScan::nameOf (folderPath),
                                         folderMtimeMs, *listing))
        return {};

    // The folder transaction forgot everything below the folder: walk it again,
    // so deeper files stay searchable without the page opening each folder.
    std::vector<std::string> subfolders;
    for (const auto& entry : listing->subfolders)
        subfolders.push_back (entry.path);
    // Has to follow writeFolder, which would otherwise wipe what the scanner had stored for these
    // folders. It comes before the files are read so that the subfolders need not wait for them.
    if (! subfolders.empty())
        scanner->requestSubfolderScan (folderPath, subfolders);

    SampleFolderScan::writeFiles (sharedState, formatManager, folderPath, listing->files, stopped);
    return {};
}
