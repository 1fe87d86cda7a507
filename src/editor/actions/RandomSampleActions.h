#pragma once

#include "../../parameters/SleepingThreadPool.h"
#include "../../voices/AudioSampleImporter.h"
#include "BridgeReply.h"

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

/** The page's random sample picks: up to 8 audio files drawn from the user's
    "Samples" folder, each with its length and a small waveform picture.

    The folder is walked and the files decoded on a worker thread; the reply
    goes out on the message thread when the picks are ready. What a decode
    yields (the duration and the bars) is kept in a cache that lives as long
    as the editor, so a file that comes up again is not decoded again; the
    decoded audio itself is dropped at once.
*/
namespace RandomSampleActions
{
static constexpr int numBars = 70;
/** The bars the page gets of each file. */
static constexpr int numReplyBars = 40;
static constexpr int maxPicks = 8;

using Bars = std::array<float, numBars>;

/** What one decode of a file gave. */
struct Analysis
{
    double duration = 0.0;
    Bars bars {};
};

/** ".wav", ".mp3", ".flac" or ".ogg", in any case. */
bool isAcceptedAudioExtension (const juce::File& file);

/** Every file with an accepted extension below the folder, following
    symbolic links but entering each real folder once, so a link back up the
    tree ends the walk instead of looping. Names in each folder in byte order.
    Stops early (with what it has) when shouldStop answers true. */
juce::StringArray findAcceptedFiles (const juce::File& folder, const std::function<bool()>& shouldStop = {});

/** The RMS of 70 equal chunks of the frames over every channel, scaled so the
    largest is 1 (all zeros when the sample is silent or shorter than 70 frames). */
Bars computeWaveformBars (const AudioSampleImporter::ImportedSample& sample);

//==============================================================================
/** The analyses of decoded files by path, within a byte budget, dropping the
    least recently used first. An entry counts the bytes it keeps (its bars,
    its duration and its key). One thread at a time. */
class Cache
{
public:
    static constexpr std::int64_t defaultBudgetBytes = 524288000;

    explicit Cache (std::int64_t budgetBytes = defaultBudgetBytes) : budget (budgetBytes) {}

    /** The analysis, now the most recently used; nothing on a miss. */
    std::optional<Analysis> find (const juce::String& path);
    /** Adds or replaces the entry, first dropping the least recently used ones
        while it would not fit; an entry larger than the budget is still kept, alone. */
    void insert (const juce::String& path, const Analysis& analysis);

    bool contains (const juce::String& path) const { return entries.count (path) != 0; }
    std::int64_t getTotalBytes() const noexcept { return total; }
    static std::int64_t entrySize (const juce::String& path);

private:
    struct Entry
    {
        Analysis analysis;
        std::list<juce::String>::iterator useOrder;
    };

    void erase (const juce::String& path);

    std::int64_t budget, total = 0;
    std::unordered_map<juce::String, Entry> entries;
    /** Least recently used first. */
    std::list<juce::String> uses;
};

//==============================================================================
/** Answers the picks, one request at a time on its own worker thread, which
    alone touches the cache and the generator. Owned by the registration of
    the family, so it lives and dies with the editor's dispatcher; a request
    still running then stops decoding and answers with the files it drew. */
class Picker
{
public:
    /** A folder that is missing when a request runs is answered "[]". */
    Picker (juce::File samplesFolder, juce::int64 seed, std::int64_t cacheBudgetBytes = Cache::defaultBudgetBytes);
    ~Picker();

    /** Message thread. Starts a request; the reply comes later on the message thread. */
    void pick (const BridgeReply& reply);

    /** Worker thread (or a test's). The reply text of one request. */
    juce::String pickNow (const std::function<bool()>& shouldStop);

private:
    class Job;

    juce::var buildItem (const juce::String& path, bool decode);
    std::optional<Analysis> analyse (const juce::String& path);

    const juce::File folder;
    juce::Random random;
    Cache cache;
    juce::AudioFormatManager formats;
    SleepingThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE (Picker)
};
} // namespace RandomSampleActions
