/*
 * Moves files between the editor, the page and the desktop. Paths of temporary files wait in one
 * list until the page releases them, which hands them to a timer object that no longer needs the
 * editor, or until the whole list is deleted at once. Drags come in through JUCE's callbacks or
 * through the relay, and both routes end in the same page event. The search for the web-engine
 * bundle depends only on its arguments and the disk.
 */
#include "WebEditorNew.h"

#include "NativeFileDrag.h"
#include "PageEvents.h"

namespace
{
/** A missing file counts as deleted; a folder goes only when empty; failures are ignored. */
void deleteTempFile (const juce::String& path)
{
    juce::File (path).deleteFile();
}

/** Outlives the editor that started it and deletes itself once it has run.
    One still waiting when the plug-in shuts its framework down deletes its
    files then: nothing is left behind, in the temporary folder or in memory. */
class DeferredFileDeletion : private juce::Timer,
                             public juce::DeletedAtShutdown
{
public:
    DeferredFileDeletion (juce::StringArray filesToDelete, int delayMs) : paths (std::move (filesToDelete))
    {
        startTimer (delayMs);
    }

    // Both ways out, the timer firing and the framework shutting down, pass through here, so the
    // files are deleted in this one place.
    ~DeferredFileDeletion() override
    {
        stopTimer();
        for (const auto& path : paths)
            deleteTempFile (path);
    }

private:
    void timerCallback() override
    {
        delete this;
    }

    // Its own copy of the paths, because the editor and its list may be gone when the timer fires.
    juce::StringArray paths;
};
} // namespace

//==============================================================================
void WebEditorNew::addOwnedTempFile (const juce::String& path)
{
    ownedTempFiles.addIfNotAlreadyThere (path);
}

void WebEditorNew::releaseOwnedTempFiles (const juce::StringArray& paths)
{
    juce::StringArray released;
    // A path that is not listed is skipped, so the page can only release files the editor has
    // registered. A path given twice counts once, since its first pass takes it off the list.
    for (const auto& path : paths)
        if (const auto index = ownedTempFiles.indexOf (path); index >= 0)
        {
            ownedTempFiles.remove (index);
            released.add (path);
        }

    // The page may still be handing the file to another application: give it time.
    if (! released.isEmpty())
        deleteFilesLater (released, releasedFileLifetimeMs);
}

// Released files have already left the list, so they are not touched here and keep their delay.
void WebEditorNew::deleteOwnedTempFiles()
{
    for (const auto& path : ownedTempFiles)
        deleteTempFile (path);
    ownedTempFiles.clear();
}

void WebEditorNew::deleteFilesLater (const juce::StringArray& paths, int delayMs)
{
    new DeferredFileDeletion (paths, delayMs);
}

juce::File WebEditorNew::findWebKitBundleDirectory()
{
    // In a host, currentExecutableFile is the plug-in's own shared library and not the host's
    // program, so the bundle is looked for beside the plug-in.
    return findWebKitBundleDirectory (juce::SystemStats::getEnvironmentVariable ("VURN_WEBKIT_BUNDLE_DIR", {}),
                                      juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
                                      juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

juce::File WebEditorNew::findWebKitBundleDirectory (const juce::String& environmentValue, const juce::File& moduleFolder,
                                                    const juce::File& homeFolder)
{
    // A relative value would depend on the host's working folder: ignored.
    if (environmentValue.startsWith ("/") || environmentValue.startsWith ("~"))
    {
        // With the home folder /home/u, "~/wk" loses its "~" and then its slash and becomes
        // /home/u/wk. The slash has to go because getChildFile takes a path that starts with one
        // as absolute and would ignore the home folder.
        const auto named = environmentValue.startsWith ("~") ? homeFolder.getChildFile (environmentValue.substring (1).trimCharactersAtStart ("/"))
                                                             : juce::File (environmentValue);
        // A value that names no existing folder is not an error: the search goes on with the two
        // usual places.
        if (named.isDirectory())
            return named;
    }

    // An empty File means the folder is not known, and that place is passed over.
    if (const auto besideModule = moduleFolder.getChildFile ("webkit-bundle"); moduleFolder != juce::File() && besideModule.isDirectory())
        return besideModule;

    if (const auto inHome = homeFolder.getChildFile (".local/share/VurnSynthesizer/webkit-bundle"); homeFolder != juce::File() && inHome.isDirectory())
        return inHome;

    return {};
}


//==============================================================================
bool WebEditorNew::isInterestedInFileDrag (const juce::StringArray& files)
{
    // JUCE calls the drag methods below only for a drag this accepts.
    return NativeFileDrag::hasAcceptedFile (files);
}

void WebEditorNew::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::enter), x, y, files);
}

void WebEditorNew::fileDragMove (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::move), x, y, files);
}

void WebEditorNew::fileDragExit (const juce::StringArray& files)
{
    // JUCE gives no position when a drag leaves, so the event carries 0, 0.
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::leave), 0, 0, files);
}

void WebEditorNew::filesDropped (const juce::StringArray& files, int x, int y)
{
    emitNativeFileDrag (NativeFileDrag::phaseName (NativeFileDrag::Phase::drop), x, y, files);
}

void WebEditorNew::emitNativeFileDrag (const juce::String& phase, int x, int y, const juce::StringArray& files)
{
    emitToPage (PageEvents::nativeFileDrag, NativeFileDrag::buildPayload (phase, x, y, files));
}

void WebEditorNew::relayFileDrag (int relayPhase, int x, int y, const juce::StringArray& files)
{
    const auto* peer = getPeer();
    // JUCE's own callbacks already give logical positions, but the relay's are physical and must
    // be converted first. Without a peer the scale counts as 1.
    const auto position = NativeFileDrag::toLogicalPosition ({ x, y }, peer != nullptr ? peer->getPlatformScaleFactor() : 1.0);
    emitNativeFileDrag (NativeFileDrag::phaseName (relayPhase), position.x, position.y, files);
}
