/*
 * Draws random audio files and describes each by its length and a scaled level curve. A request
 * becomes a job on a one-thread pool: it walks the folder, draws paths, takes each analysis from
 * the cache or decodes the file, and posts the JSON text back to the message thread. The generator
 * and the cache carry state from one request to the next without a lock, which holds only while a
 * single worker uses them.
 */
#include "RandomSampleActions.h"

#include "../../persistence/StrictJson.h"
#include "../../shell/DataFolder.h"
#include "../PageObject.h"
#include "ActionServices.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <filesystem>
#include <set>

namespace RandomSampleActions
{
namespace
{
/** The folder's real path, so two ways to the same folder compare equal. */
std::string realPathOf (const juce::File& folder)
{
    // With an error code, canonical does not throw for a path it cannot resolve. Such a folder
    // gives an empty string, which makes walk skip it.
    std::error_code error;
    const auto real = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    return error ? std::string() : real.string();
}

void walk (const juce::File& folder, std::set<std::string>& entered, juce::StringArray& found,
           const std::function<bool()>& shouldStop)
{
    const auto real = realPathOf (folder);
    // insert answers false for a path already entered. If /s/loop links to /s, it resolves to /s
    // again and the descent ends here.
    if (real.empty() || ! entered.insert (real).second)
        return;

    auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes);
    // The file system promises no order of its own. Sorting makes the list repeatable, and with it
    // the picks that a given seed draws.
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFileName().compare (b.getFileName()) < 0;
    });

    for (const auto& child : children)
    {
        if (shouldStop && shouldStop())
            return;
        if (child.isDirectory())
            walk (child, entered, found, shouldStop);
        else if (child.existsAsFile() && isAcceptedAudioExtension (child))
            found.add (child.getFullPathName());
    }
}

float pcmSample (const juce::MemoryBlock& data, size_t index)
{
    // The index counts 16-bit samples, low byte first, and the caller keeps it in range. Bytes 00
    // 80 give -32768, so -1.0; bytes FF 7F give 32767, just under 1.
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData()) + index * 2;
    const auto value = (std::int16_t) (std::uint16_t) (bytes[0] | (bytes[1] << 8));
    return (float) value / 32768.0f;
}
} // namespace

bool isAcceptedAudioExtension (const juce::File& file)
{
    static const juce::StringArray accepted { ".wav", ".mp3", ".flac", ".ogg" };
    return accepted.contains (file.getFileExtension().toLowerCase());
}

juce::StringArray findAcceptedFiles (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    juce::StringArray found;
    std::set<std::string> entered;
    if (folder.isDirectory())
        walk (folder, entered, found, shouldStop);
    return found;
}

Bars computeWaveformBars (const AudioSampleImporter::ImportedSample& sample)
{
    Bars bars {};
    const auto channels = (size_t) juce::jmax (0, sample.numChannels);
    const auto frames = (size_t) juce::jmax (0, sample.numSamples);
    // Each frame takes two bytes per channel, so 100 stereo frames need 400. With less data the
    // reads below would run past the block.
    if (sample.data.getSize() < channels * frames * 2)
        return bars;

    // Integer division drops the remainder: 1000 frames give chunks of 14, so the bars cover
    // frames 0 to 979 and the last 20 are left out.
    const auto chunk = frames / (size_t) numBars;
    for (size_t k = 0; k < (size_t) numBars; ++k)
    {
        double sum = 0.0;
        size_t count = 0;
        for (auto frame = k * chunk; frame < juce::jmin ((k + 1) * chunk, frames); ++frame)
            for (size_t c = 0; c < channels; ++c, ++count)
            {
                const auto s = (double) pcmSample (sample.data, frame * channels + c);
                sum += s * s;
            }
        bars[k] = count > 0 ? (float) std::sqrt (sum / (double) count) : 0.0f;
    }

    // Bars peaking at 0.4 turn a 0.1 into 0.25. Silence is left alone, as dividing by zero would
    // give NaN.
    if (const auto largest = *std::max_element (bars.begin(), bars.end()); largest > 0.0f)
        for (auto& bar : bars)
            bar /= largest;
    return bars;
}

//==============================================================================
std::int64_t Cache::entrySize (const juce::String& path)
{
    // Depends on the path alone, so erase takes off exactly what insert added for the same key.
    return (std::int64_t) (sizeof (Bars) + sizeof (double) + path.getNumBytesAsUTF8());
}

std::optional<Analysis> Cache::find (const juce::String& path)
{
    const auto found = entries.find (path);
    if (found == entries.end())
        return std::nullopt;
    // splice moves the node without invalidating iterators, so the entry's useOrder stays right.
    uses.splice (uses.end(), uses, found->second.useOrder);
    return found->second.analysis;
}

void Cache::insert (const juce::String& path, const Analysis& analysis)
{
    erase (path);
    const auto size = entrySize (path);
    // With a budget of 1000 and a new entry of 300, entries go until the total is 700 or less. The
    // empty test ends the loop for an entry that can never fit.
    while (! uses.empty() && total + size > budget)
        erase (uses.front());

    uses.push_back (path);
    entries[path] = { analysis, std::prev (uses.end()) };
    total += size;
}

void Cache::erase (const juce::String& path)
{
    const auto found = entries.find (path);
    if (found == entries.end())
        return;
    // The path may be the list's own copy (an eviction passes uses.front()):
    // it is gone once its node is, so it is measured before.
    total -= entrySize (found->first);
    // The list node goes first because its iterator is stored in the entry. After this line path
    // may dangle, so the entry is erased by iterator, not by key.
    uses.erase (found->second.useOrder);
    entries.erase (found);
}

//==============================================================================
class Picker::Job : public juce::ThreadPoolJob
{
public:
    Job (Picker& p, BridgeReply r) : juce::ThreadPoolJob ("Random sample picks"), picker (p), reply (std::move (r)) {}

    JobStatus runJob() override
    {
        juce::var answer;
        try
        {
            answer = picker.pickNow ([this] { return shouldExit(); });
        }
        catch (const std::exception& e)
        {
            answer = "Error: " + juce::String (e.what());
        }
        catch (...)
        {
            answer = "Error: Unknown error occurred";
        }

        // The page's completion is answered on the message thread, like every other reply.
        juce::MessageManager::callAsync ([reply = reply, answer]
        {
            // This runs after the job has ended, so the lambda holds copies of the reply and the
            // answer and must not touch the job.
            try
            {
                reply (answer);
            }
            catch (...)
            {
                juce::Logger::writeToLog ("The reply of a random sample pick failed");
            }
        });
        return jobHasFinished;
    }

private:
    Picker& picker;
    BridgeReply reply;
};

Picker::Picker (juce::File samplesFolder, juce::int64 seed, std::int64_t cacheBudgetBytes)
    : folder (std::move (samplesFolder)), random (seed), cache (cacheBudgetBytes)
{
    formats.registerBasicFormats();
}

Picker::~Picker()
{
    // A running job still uses the picker's members, so it is asked to stop and given up to 10
    // seconds to end before they go.
    pool.removeAllJobs (true, 10000);
}

void Picker::pick (const BridgeReply& reply)
{
    pool.addJob (new Job (*this, reply), true);
}

juce::String Picker::pickNow (const std::function<bool()>& shouldStop)
{
    if (! folder.isDirectory())
        return "[]";

    auto paths = findAcceptedFiles (folder, shouldStop);
    const int count = juce::jmin (maxPicks, paths.size());

    juce::Array<juce::var> items;
    for (int i = 0; i < count; ++i)
    {
        // The list shrinks with each draw, so no path comes up twice: of 20 files, the second pick
        // is drawn from 19.
        const int index = random.nextInt (paths.size());
        const bool stopping = shouldStop && shouldStop();
        // After a stop request the remaining picks are still listed, with cached analyses where
        // there are some, but nothing more is decoded.
        items.add (buildItem (paths[index], ! stopping));
        paths.remove (index);
    }
    return vurn::StrictJson::toString (juce::var (std::move (items)));
}

juce::var Picker::buildItem (const juce::String& path, bool decode)
{
    // The path as the file system gave it: rewriting separators would name another file.
    const juce::File file (path);
    auto item = PageObject::make ({ { "filename", file.getFileName() }, { "path", path } });

    auto analysis = cache.find (path);
    if (! analysis.has_value() && decode)
        analysis = analyse (path);
    // A file without an analysis is still answered, with its name and path only, so the page must
    // take duration and waveform as optional.
    if (! analysis.has_value())
        return item;

    auto* object = item.getDynamicObject();
    object->setProperty ("duration", analysis->duration);
    // The scaling was done over all 70 bars, so the 40 sent here need not contain a 1.
    object->setProperty ("waveform", PageObject::makeArray (numReplyBars, [&] (int k) { return PageObject::number (analysis->bars[(size_t) k]); }));
    return item;
}

std::optional<Analysis> Picker::analyse (const juce::String& path)
{
    const juce::File file (path);
    if (! file.existsAsFile())
        return std::nullopt;

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nullopt;

    juce::String error;
    const auto sample = AudioSampleImporter::importFromReader (reader, file.getFileName(), &error);
    if (sample == nullptr)
        return std::nullopt;

    Analysis analysis;
    if (sample->numSamples > 0 && sample->sampleRate > 0.0)
        analysis.duration = (double) sample->numSamples / sample->sampleRate;
    analysis.bars = computeWaveformBars (*sample);

    // Only what was read is kept: the decoded audio goes with the sample.
    if (sample->numChannels > 0 && sample->numSamples > 0 && sample->data.getSize() > 0)
        cache.insert (path, analysis);
    // A sample without audio is answered but not cached, so it is decoded again when next drawn.
    return analysis;
}
} // namespace RandomSampleActions

//==============================================================================
void ActionFamilies::registerRandomSampleActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using RandomSampleActions::Picker;
    auto picker = std::make_shared<Picker> (getAppDataFolderLocation().getChildFile ("Samples"),
                                            juce::Random::getSystemRandom().nextInt64());
    setServiceHandler (d, 105, c, [picker] (const juce::var&, SequencerStateManager&, RI909Processor&, const BridgeReply& reply)
    {
        picker->pick (reply);
    });
}
