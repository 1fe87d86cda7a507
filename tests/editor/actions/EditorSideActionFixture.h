#pragma once

#include "ProcessorActionFamilyFixture.h"
#include "editor/actions/FileDialogs.h"
#include "persistence/StrictJson.h"
#include "samples/SampleTreeFixture.h"
#include "samples/browser/SampleBrowserManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace quaro::test
{
/** The audio file formats the editor's sample actions take, each written by the framework. */
enum class AudioKind
{
    wav,
    aiff,
    flac,
    ogg
};

/** A mono sine of the given length at 44.1 kHz in the file's format. */
inline void writeTone (const juce::File& file, AudioKind kind, double seconds)
{
    constexpr double rate = 44100.0;
    std::unique_ptr<juce::AudioFormat> format;
    switch (kind)
    {
        case AudioKind::wav:  format = std::make_unique<juce::WavAudioFormat>(); break;
        case AudioKind::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case AudioKind::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case AudioKind::ogg:  format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
    }

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    const int quality = kind == AudioKind::ogg ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 1, 16, {}, quality));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    stream.release();

    const int samples = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, samples);
    for (int i = 0; i < samples; ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate));
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, samples));
}

/** A real processor behind the dispatcher, with the editor's side recorded:
    page events, the dialogs it opens (closed by the test), the temporary
    files it releases and the folders it reveals. Temporary sample files go
    below tempRoot; files the page names lie in files. The song is the
    master and three sample tracks. */
class EditorSideActionTest : public ProcessorActionFamilyTest
{
public:
    struct Event
    {
        juce::String name, json;
    };

    struct Dialog
    {
        FileDialogs::Settings settings;
        FileDialogs::Closed close;
        std::shared_ptr<bool> gone;
    };

    class FakeDialog : public FileDialogs::OpenDialog
    {
    public:
        explicit FakeDialog (std::shared_ptr<bool> goneFlag) : gone (std::move (goneFlag)) {}
        ~FakeDialog() override { *gone = true; }

    private:
        std::shared_ptr<bool> gone;
    };

    void SetUp() override
    {
        ASSERT_TRUE (tempRoot.createDirectory());
        ASSERT_TRUE (files.createDirectory());
        ASSERT_TRUE (temp.folder.getChildFile ("data/Samples").createDirectory());
        browser = std::make_unique<SampleBrowserManager> (browserEvents, temp.path ("data"));
        ASSERT_TRUE (browser->open (temp.path ("data/quaro.db")));
        buildSong (3, "UserSampler");
    }

    void TearDown() override
    {
        // A load may still report later, into a test that has gone.
        *editorAlive = false;
        dispatcher.reset();
        processor.reset();
        browser.reset();
    }

    void addEditorSide (ActionHandlerContext& context) override
    {
        context.emitEvent = [this, alive = editorAlive] (const juce::Identifier& id, const juce::var& payload)
        {
            if (*alive)
                events.push_back ({ id.toString(), vurn::StrictJson::toString (payload) });
        };
        context.isEditorAlive = [alive = editorAlive] { return *alive; };
        context.fileDialogs = &dialogs;
        context.sampleBrowser = browser.get();
        context.releaseOwnedTempFiles = [this] (const juce::StringArray& paths) { released.addArray (paths); };
        context.revealToUser = [this] (const juce::File& file) { revealed.add (file.getFullPathName()); };
        context.temporaryRoot = tempRoot;
    }

    /** One sample of each format, and one whose name holds a backslash. */
    void writeSampleFiles()
    {
        writeTone (files.getChildFile ("kick.wav"), AudioKind::wav, 0.25);
        writeTone (files.getChildFile ("snare.aiff"), AudioKind::aiff, 0.5);
        writeTone (files.getChildFile ("hat.flac"), AudioKind::flac, 0.125);
        writeTone (files.getChildFile ("tom.ogg"), AudioKind::ogg, 0.375);
        writeTone (files.getChildFile ("a\\b.wav"), AudioKind::wav, 0.5);
    }

    /** Sends the call; its replies, now or later, collect in replies. */
    void send (int code, const juce::String& payloadJson)
    {
        dispatcher->dispatch ({ code, juce::JSON::fromString (payloadJson) }, [this] (juce::var v)
        {
            replies.push_back (v.isString() ? v.toString() : vurn::StrictJson::toString (v));
            fullUpdatesAtReply.push_back (fullUpdates);
        });
    }

    std::vector<juce::String> eventNames() const
    {
        std::vector<juce::String> names;
        for (const auto& e : events)
            names.push_back (e.name);
        return names;
    }

    bool hasEvent (const juce::String& name) const
    {
        for (const auto& e : events)
            if (e.name == name)
                return true;
        return false;
    }

    /** Every file below the folder, recursively, as paths relative to it. */
    static juce::StringArray listing (const juce::File& folder)
    {
        juce::StringArray paths;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            paths.add (entry.getFile().getRelativePathFrom (folder));
        paths.sort (false);
        return paths;
    }

    TemporaryFolder temp;
    juce::File tempRoot = temp.folder.getChildFile ("tmp");
    juce::File files = temp.folder.getChildFile ("files");
    std::shared_ptr<bool> editorAlive = std::make_shared<bool> (true);
    std::vector<Event> events;
    std::vector<juce::String> replies;
    std::vector<int> fullUpdatesAtReply;
    std::vector<Dialog> launched;
    juce::StringArray released, revealed;
    RecordingSink browserEvents;
    std::unique_ptr<SampleBrowserManager> browser;
    FileDialogs dialogs { [this] (const FileDialogs::Settings& settings, FileDialogs::Closed close) -> std::unique_ptr<FileDialogs::OpenDialog>
    {
        auto gone = std::make_shared<bool> (false);
        launched.push_back ({ settings, std::move (close), gone });
        return std::make_unique<FakeDialog> (gone);
    } };
};
} // namespace quaro::test
