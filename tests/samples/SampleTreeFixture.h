/*
 * Helpers that build sample folders on disk, record what the sample browser sends to its page, and
 * run the message loop while a test waits. A test lays out its files, lets the browser report into
 * a RecordingSink, waits with dispatchUntil() for the events it expects, and then compares names()
 * and pathsIn() with the expected lists.
 */
#pragma once

#include "SampleDatabaseFixture.h"
#include "samples/browser/SampleBrowserEventSink.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quaro::test
{
/** Writes a mono 16-bit WAV file of the given rate and length. */
inline void writeWav (const std::filesystem::path& path, double sampleRate, int samples)
{
    std::filesystem::create_directories (path.parent_path());
    juce::File file (path.string());
    // FileOutputStream appends to a file that already exists, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created successfully. Until that is checked
    // the unique_ptr keeps ownership, so a failure frees the stream once, and release() afterwards
    // prevents a second delete.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    // One sample is allocated even for length 0, but the count written stays 0, which gives a WAV
    // without audio.
    juce::AudioBuffer<float> buffer (1, std::max (1, samples));
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
}

// The default text makes a file that is not empty but is no audio either, enough where just the
// name and place matter.
inline void writeText (const std::filesystem::path& path, const std::string& text = "x")
{
    std::filesystem::create_directories (path.parent_path());
    juce::File (path.string()).replaceWithText (text);
}

/** Sets a file's or folder's modification time to whole seconds since 1970. */
inline void setMtimeSeconds (const std::filesystem::path& path, int64_t seconds)
{
    using namespace std::chrono;
    // last_write_time() expects the file clock, whose epoch may differ from 1970, hence the
    // conversion. Creating a file in a folder updates that folder's time, so set folder times
    // after filling them.
    std::filesystem::last_write_time (path, file_clock::from_sys (sys_seconds (std::chrono::seconds (seconds))));
}

/** Writes count audio files named <prefix><index>.wav; as WAV data when a rate is given, else as text. */
inline void writeNumberedFiles (const std::filesystem::path& folder, const char* prefix, int count, double sampleRate = 0)
{
    // Numbers start at 0 without padding: prefix "a" and count 3 give a0.wav, a1.wav and a2.wav.
    // From eleven files on, a10.wav sorts before a2.wav in plain text order.
    for (int i = 0; i < count; ++i)
    {
        const auto path = folder / (juce::String (prefix) + juce::String (i) + ".wav").toStdString();
        if (sampleRate > 0)
            writeWav (path, sampleRate, 64);
        else
            writeText (path);
    }
}

/** Records every page event with its name, in the order of arrival. */
struct RecordingSink : SampleBrowserEventSink
{
    struct Event
    {
        std::string name;
        juce::var payload;
    };

    void sampleFolderScanning (const juce::var& p) override { events.push_back ({ "sampleFolderScanning", p }); }
    void sampleFolderContents (const juce::var& p) override { events.push_back ({ "sampleFolderContents", p }); }
    void sampleFolderScanDone (const juce::var& p) override { events.push_back ({ "sampleFolderScanDone", p }); }
    void sampleSearchResults (const juce::var& p) override { events.push_back ({ "sampleSearchResults", p }); }
    void sampleFavouriteToggled (const juce::var& p) override { events.push_back ({ "sampleFavouriteToggled", p }); }
    void sampleFavourites (const juce::var& p) override { events.push_back ({ "sampleFavourites", p }); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& e : events)
            result.push_back (e.name);
        return result;
    }

    // There is no lock, so events must arrive on the thread that reads them. A payload that holds
    // an object shares it with the sender, since copying a juce::var does not clone it.
    std::vector<Event> events;
};

/** Runs the message loop until the condition holds or the deadline passes. */
template <typename Condition>
bool dispatchUntil (Condition condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before the first dispatch, so one that already holds returns at once
    // without running any messages.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Anything that is not an array gives an empty list.
inline std::vector<std::string> pathsIn (const juce::var& array)
{
    std::vector<std::string> paths;
    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            paths.push_back (item["path"].toString().toStdString());
    return paths;
}
} // namespace quaro::test
