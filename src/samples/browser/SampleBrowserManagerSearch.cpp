/*
 * Runs searches on worker threads and handles favourites and user folders directly on the message
 * thread. Each search takes a number from searchGeneration, and only the latest may send its
 * results, so a slow older search cannot overwrite a newer one. The favourite and folder functions
 * hold state->mutex just for their database calls and release it before they send an event or
 * browse, since browsing locks it again.
 */
#include "SampleBrowserManager.h"

#include "SampleBrowserEvents.h"

void SampleBrowserManager::searchSamples (const std::string& query)
{
    // If "ki" takes number 1 and "kick" number 2, the first worker finds 1 is no longer current:
    // it skips the query if it has not begun, and its message sends nothing.
    const auto generation = ++searchGeneration;
    startWorker ([this, query, generation, stop = shuttingDown, weakState = std::weak_ptr<SampleBrowserState> (state)]
    {
        std::vector<vurn::SampleBrowserDB::FileRow> rows;
        if (! stop->isSet() && searchGeneration == generation)
        {
            bool searched = false;
            {
                const std::scoped_lock lock (searchMutex);
                if (searchDb.isOpen())
                {
                    // Set even if the query is then skipped, so that an outdated search does not
                    // go on to the main connection. The number is tested again because a newer
                    // search may have arrived during the wait for searchMutex.
                    searched = true;
                    if (searchGeneration == generation)
                        rows = searchDb.searchFiles (query, searchResultLimit);
                }
            }
            // Without a search connection the main one answers.
            if (! searched)
                if (const auto shared = weakState.lock())
                {
                    // Here the search shares the mutex with scans and browsing, and waits its
                    // turn.
                    const std::scoped_lock lock (shared->mutex);
                    if (shared->db.isOpen())
                        rows = shared->db.searchFiles (query, searchResultLimit);
                }
        }

        juce::MessageManager::callAsync ([this, stop, query, generation, rows = std::move (rows)]
        {
            if (! stop->isSet() && searchGeneration == generation)
                sink.sampleSearchResults (SampleBrowserEvents::makeSearchResults (query, rows));
        });
        // Posted even for an outdated search, or its finished thread would stay in workerThreads
        // until the destructor.
        juce::MessageManager::callAsync ([this, stop, id = std::this_thread::get_id()]
        {
            if (! stop->isSet())
                reapWorker (id, {});
        });
    });
}

void SampleBrowserManager::toggleFavourite (const std::string& path, bool isFolder)
{
    std::optional<bool> result;
    bool wasFavourite = false;
    {
        const std::scoped_lock lock (state->mutex);
        // With no database there is nothing to toggle and the page gets no event.
        if (! state->db.isOpen())
            return;
        // Read under the same lock as the toggle, as the fallback for a failed write: a favourite
        // that could not be removed is reported with isFavourite true and ok false.
        wasFavourite = state->db.isFavourite (path);
        result = state->db.toggleFavourite (path, isFolder);
    }
    sink.sampleFavouriteToggled (SampleBrowserEvents::makeFavouriteToggled (path, isFolder, result.value_or (wasFavourite),
                                                                            result.has_value()));
}

void SampleBrowserManager::sendFavourites()
{
    std::vector<vurn::SampleBrowserDB::FavouriteRow> rows;
    {
        const std::scoped_lock lock (state->mutex);
        // A closed database gives an empty list, so the page is still answered.
        if (state->db.isOpen())
            rows = state->db.getAllFavourites();
    }
    sink.sampleFavourites (SampleBrowserEvents::makeFavourites (rows));
}

void SampleBrowserManager::addUserDirectory (std::function<void()> onDone)
{
    // A non-null chooser means a dialog is open. The second request opens none, but its onDone
    // still runs, so its caller is not left waiting.
    if (folderChooser != nullptr)
    {
        if (onDone)
            onDone();
        return;
    }

    folderChooser = std::make_unique<juce::FileChooser> ("Select Sample Folder",
                                                         juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                         juce::String(), true, false, nullptr);
    // Returns at once; the chooser is a member because it must live until the callback has run.
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [this, onDone = std::move (onDone), stop = shuttingDown] (const juce::FileChooser& chooser)
                                {
                                    if (stop->isSet())
                                        return;
                                    // A cancelled dialog gives an empty path, and nothing is
                                    // stored.
                                    const auto chosen = chooser.getResult();
                                    if (chosen.getFullPathName().isNotEmpty())
                                        userDirectoryChosen (chosen.getFullPathName().toStdString());
                                    // The chooser has handed this callback over before calling it.
                                    folderChooser.reset();
                                    // Comes after the reset, so onDone may ask for another folder.
                                    if (onDone)
                                        onDone();
                                });
}

void SampleBrowserManager::userDirectoryChosen (const std::filesystem::path& folder)
{
    const auto path = toGenericPath (folder);
    {
        const std::scoped_lock lock (state->mutex);
        if (state->db.isOpen())
            state->db.addUserDirectory (path, folder.filename().string());
    }
    // Sent before the scan is requested, so the new folder shows in the root without waiting for
    // it. If the database is closed, the folder was not stored and does not appear.
    browseFolder ({});
    scanner->requestScan ({ path });
}

void SampleBrowserManager::removeUserDirectory (const std::string& path)
{
    {
        const std::scoped_lock lock (state->mutex);
        if (state->db.isOpen())
        {
            // Both removals happen under one lock, so no other holder sees the folder gone from
            // the root while its rows remain.
            state->db.removeUserDirectory (path);
            state->db.removeFolderTree (path);
        }
    }
    browseFolder ({});
}
