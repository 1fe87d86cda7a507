/*
 * Gets audio into a track's voice, from a file, a memory buffer or an already imported sample, and
 * answers questions about what the voices hold. A load that still has to decode passes through
 * loadSampleIntoTrack, which checks the track, decodes without the tracks lock and hands over to
 * installIntoSampleTrack, where the track is looked up again and the song's sample budget is
 * applied. The async calls wrap the same path in a pool job and report back on the message thread.
 * Tracks are followed by trackId between these stages, because an index can come to mean another
 * track while decoding runs.
 */
#include "Sequencer.h"

#include "../voices/SampleVoice.h"
#include "../voices/tonal/WavetableSynthVoice.h"

#include <juce_events/juce_events.h>

namespace
{
struct EnvelopeDefault
{
    const char* id;
    float value;
};

// A null errorText means the caller wants no message, so failure paths can call this without
// checking first.
void setError (juce::String* errorText, const juce::String& text)
{
    if (errorText != nullptr)
        *errorText = text;
}

std::unique_ptr<AudioSampleImporter::ImportedSample> decodeFile (const juce::File& file, juce::String* errorText)
{
    return AudioSampleImporter::importFromFile (file, errorText);
}

std::unique_ptr<AudioSampleImporter::ImportedSample> decodeBuffer (std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                                   const juce::String& name, double rate,
                                                                   juce::String* errorText)
{
    // Null and zero-length buffers are turned away before the importer sees them, with a message
    // that differs from a failed import.
    if (buffer == nullptr || buffer->getNumSamples() == 0)
    {
        setError (errorText, "Invalid sample data");
        return {};
    }

    auto sample = AudioSampleImporter::toImportedSample (buffer, name, rate);

    if (sample == nullptr)
        setError (errorText, "Failed to import sample");

    return sample;
}

/** The attack, decay and hold a freshly installed sample of that length starts with. */
std::array<EnvelopeDefault, 3> envelopeDefaultsFor (double durationSeconds)
{
    // Attack, decay and hold together span the sample: 2 s gives 2000 ms, a decay of 300 and a
    // hold of 2000 - 1 - 300 = 1699, the 1 being the attack. The limits matter at both ends. For 1
    // ms the hold would come out at -0.15 and is raised to 0.1; for 20 s the decay is 3000 and the
    // hold of 16999 is cut to 10000.
    const double ms = durationSeconds * 1000.0;
    const auto decay = juce::jlimit (0.1f, 5000.0f, (float) ((double) 0.15f * ms));
    const auto hold = juce::jlimit (0.1f, 10000.0f, (float) (ms - 1.0 - (double) decay));

    return { { { "voice_sample_attack", 1.0f },
               { "voice_sample_decay", decay },
               { "voice_sample_hold", hold } } };
}

void applyEnvelopeDefaults (SequencerTrack& track, SampleVoice& voice)
{
    // Each default goes to the track's parameter entry and to the voice, so the two agree after a
    // load. Without an entry for the id, the voice still gets its value.
    for (const auto& d : envelopeDefaultsFor (voice.getDurationSeconds()))
    {
        const juce::String id (d.id);

        if (auto* entry = track.findParameter (id))
            entry->setInput (vurn::ModulatedParameter::baseSlot, d.value);

        voice.setParameter (id, d.value);
    }
}

SampleVoice* sampleVoiceOf (const SequencerTrack* track) noexcept
{
    // A null track, the master track, a track without a voice and a voice of another type all come
    // back as null, so callers need just one check.
    return track != nullptr && ! track->isMaster ? dynamic_cast<SampleVoice*> (track->voice.get()) : nullptr;
}

WavetableSynthVoice* wavetableVoiceOf (const SequencerTrack* track) noexcept
{
    return track != nullptr && ! track->isMaster ? dynamic_cast<WavetableSynthVoice*> (track->voice.get()) : nullptr;
}

/** The bytes of the sample the track's voice holds, as a save stores them. */
juce::int64 heldSampleBytes (const SequencerTrack& track)
{
    // Stays null for a track whose voice is neither kind, which then counts as 0 bytes.
    SampleSlot::Sample held;
    if (const auto* wavetable = wavetableVoiceOf (&track))
        held = wavetable->getSharedSource().sample;
    else if (const auto* voice = sampleVoiceOf (&track))
        held = voice->getSharedSample();
    return held != nullptr ? (juce::int64) held->data.getSize() : 0;
}

/** The bytes the voice keeps of an imported sample: a wavetable mixes a
    sample of more than two channels to one. */
juce::int64 keptSampleBytes (const SequencerTrack& track, const AudioSampleImporter::ImportedSample& sample)
{
    // With more than two channels the size is that of one 16-bit channel: 48000 samples count as
    // 96000 bytes however many channels came in. This has to match what the voice ends up keeping,
    // or the budget check would judge a different size from the one later counted as held.
    if (wavetableVoiceOf (&track) != nullptr && sample.numChannels > 2)
        return (juce::int64) sample.numSamples * (juce::int64) sizeof (juce::int16);
    return (juce::int64) sample.data.getSize();
}

/** Whole megabytes rounded up, so a size just past the budget never reads as it. */
juce::String megabytesOf (juce::int64 bytes)
{
    // Adding one less than a megabyte before the shift rounds up: 1048576 bytes read as 1 MB,
    // 1048577 as 2 MB, and 0 stays 0.
    return juce::String ((bytes + (1 << 20) - 1) >> 20) + " MB";
}
} // namespace

//==============================================================================
/** One queued load. It addresses its track by trackId, runs on a pool thread,
    and posts exactly one completion once it has run; a job that only starts
    while the Sequencer is being destroyed does nothing and posts nothing. */
class Sequencer::SampleLoadingJob : public juce::ThreadPoolJob
{
public:
    // The index is turned into a trackId here, when the load is queued, so moving tracks before
    // the job runs does not redirect it. An index without a track gives an empty id, which the
    // load later rejects as invalid.
    SampleLoadingJob (Sequencer& s, int index, juce::File fileToLoad, std::unique_ptr<juce::AudioBuffer<float>> audio,
                      double rate, juce::String sampleName, SampleLoadCompletion onDone, bool loadsFile)
        : juce::ThreadPoolJob ("SampleLoading"),
          sequencer (s),
          trackIndex (index),
          file (std::move (fileToLoad)),
          buffer (std::move (audio)),
          bufferSampleRate (rate),
          name (std::move (sampleName)),
          completion (std::move (onDone)),
          isFileJob (loadsFile),
          trackId (s.getTrackIdForSampleLoad (index)),
          alive (s.aliveFlag)
    {
    }

    JobStatus runJob() override
    {
        if (! alive->load())
            return jobHasFinished;

        bool success = false;
        // Starts as the requested index and is overwritten by the load with the position where the
        // track is found at install time.
        int reportedIndex = trackIndex;
        juce::String message, errorText;

        // Exceptions are turned into a failure message here, so the completion below is still
        // posted when decoding or installing throws.
        try
        {
            if (isFileJob)
            {
                success = sequencer.loadSampleIntoTrack (trackId, [this] (juce::String* e) { return decodeFile (file, e); },
                                                         &errorText, &reportedIndex);
                if (success)
                    message = "Sample loaded: " + file.getFileName();
            }
            else
            {
                success = sequencer.loadSampleIntoTrack (trackId,
                                                         [this] (juce::String* e) { return decodeBuffer (std::move (buffer), name, bufferSampleRate, e); },
                                                         &errorText, &reportedIndex);
                // If the track is refused, the decoder never runs and the audio is still here;
                // this frees it without waiting for the job to be deleted.
                buffer.reset();
                if (success)
                    message = "Sample loaded: " + name;
            }

            // Some failures leave no text, such as a voice that declines the sample, so a general
            // message stands in.
            if (! success)
                message = errorText.isNotEmpty() ? errorText : juce::String ("Failed to load sample");
        }
        catch (const std::exception& e)
        {
            success = false;
            message = "Error: " + juce::String (e.what());
        }
        catch (...)
        {
            success = false;
            message = "Failed to load sample";
        }

        // The track search writes the index before it checks whether the track takes samples, so a
        // failed load may have changed it. The caller gets back the index it asked for.
        if (! success)
            reportedIndex = trackIndex;

        // The page hears of the new sample from the message thread, and only
        // while the Sequencer lives; the caller's completion runs regardless.
        juce::MessageManager::callAsync ([done = completion, owner = &sequencer, flag = alive,
                                          reportedIndex, success, message]
        {
            if (success && flag->load())
                owner->notifyStateManagerForUIUpdate();

            if (done)
                done (reportedIndex, success, message);
        });

        // The pool deletes the job after this returns, which is why the posted lambda carries
        // copies and does not capture this.
        return jobHasFinished;
    }

private:
    Sequencer& sequencer;
    const int trackIndex;
    const juce::File file;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    const double bufferSampleRate;
    const juce::String name;
    const SampleLoadCompletion completion;
    const bool isFileJob;
    const juce::String trackId;
    // Shared ownership keeps the flag readable after the Sequencer is gone; both runJob and the
    // posted message test it before touching the sequencer.
    const std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE (SampleLoadingJob)
};

// Waits up to 10 seconds for running jobs. The request to interrupt does not cut a load short,
// since runJob never polls shouldExit(). A queued job that is dropped never calls its completion.
void Sequencer::SampleLoadingPoolDeleter::operator() (SleepingThreadPool* pool) const
{
    // Queued loads are dropped unrun; running ones finish their load.
    pool->removeAllJobs (true, 10000);
    delete pool;
}

//==============================================================================
std::vector<float> Sequencer::getTrackSampleWaveform (int trackIndex, int numPoints) const
{
    const auto* voice = sampleVoiceOf (getTrack (trackIndex));

    if (voice == nullptr || numPoints <= 0)
        return {};

    return voice->getWaveformRms (numPoints);
}

juce::String Sequencer::getTrackSampleFileName (int trackIndex) const
{
    const auto* voice = sampleVoiceOf (getTrack (trackIndex));
    return voice != nullptr ? voice->getSampleName() : juce::String();
}

double Sequencer::getTrackSampleDuration (int trackIndex) const
{
    const auto* voice = sampleVoiceOf (getTrack (trackIndex));
    return voice != nullptr ? voice->getDurationSeconds() : 0.0;
}

// Failures come back in the same string as the JSON, so a caller must look for the "ERROR: "
// prefix before parsing.
juce::String Sequencer::getWavetableFrameData (int trackIndex) const
{
    const auto* track = getTrack (trackIndex);

    if (track == nullptr)
        return "ERROR: Invalid track index";

    if (const auto* voice = wavetableVoiceOf (track))
        return voice->getFramePreviewJson();

    return "ERROR: Track is not a WavetableSynth";
}

float Sequencer::getWavetablePosition (int trackIndex) const noexcept
{
    const auto* voice = wavetableVoiceOf (getTrack (trackIndex));
    return voice != nullptr ? voice->getDisplayPosition() : 0.0f;
}

//==============================================================================
void Sequencer::loadSampleFromFileAsync (int trackIndex, const juce::File& file, SampleLoadCompletion completion)
{
    // The final true hands ownership of the job to the pool. The null buffer and the rate of 0 are
    // placeholders that a file job does not read.
    sampleLoadingPool->addJob (new SampleLoadingJob (*this, trackIndex, file, nullptr, 0.0, {},
                                                     std::move (completion), true),
                               true);
}

void Sequencer::loadSampleFromBufferAsync (int trackIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                           const juce::String& sampleName, SampleLoadCompletion completion,
                                           double bufferSampleRate)
{
    sampleLoadingPool->addJob (new SampleLoadingJob (*this, trackIndex, {}, std::move (buffer), bufferSampleRate,
                                                     sampleName, std::move (completion), false),
                               true);
}

// Skips decoding and installs straight away. The sample is passed by reference: when the track or
// the budget refuses it, the caller still owns it. A null sample fails without an error text.
bool Sequencer::installImportedSample (int trackIndex, std::unique_ptr<AudioSampleImporter::ImportedSample>& sample,
                                      juce::String* errorText)
{
    if (! installIntoSampleTrack (getTrackIdForSampleLoad (trackIndex), sample, errorText, nullptr))
        return false;

    // Runs after the install has released its locks, so the notification is sent while neither is
    // held.
    notifyStateManagerForUIUpdate();
    return true;
}

bool Sequencer::loadSampleFromFile (int trackIndex, const juce::File& file, juce::String* errorText)
{
    if (! loadSampleIntoTrack (getTrackIdForSampleLoad (trackIndex),
                               [&file] (juce::String* e) { return decodeFile (file, e); }, errorText, nullptr))
        return false;

    notifyStateManagerForUIUpdate();
    return true;
}

bool Sequencer::loadSampleFromBuffer (int trackIndex, std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                      const juce::String& sampleName, juce::String* errorText, double bufferSampleRate)
{
    const bool loaded = loadSampleIntoTrack (getTrackIdForSampleLoad (trackIndex),
                                             [&] (juce::String* e) { return decodeBuffer (std::move (buffer), sampleName, bufferSampleRate, e); },
                                             errorText, nullptr);
    // Frees the audio before the notification, including when the track was refused and the
    // decoder never took it.
    buffer.reset();

    if (loaded)
        notifyStateManagerForUIUpdate();

    return loaded;
}

//==============================================================================
juce::int64 Sequencer::getHeldSampleBytes (const SequencerTrack& track)
{
    return heldSampleBytes (track);
}

// Leaves out the track being loaded, because its present sample is about to be replaced. With
// tracks holding 10, 20 and 30 MB, a load into the second counts 40. It takes no lock itself;
// installIntoSampleTrack calls it with tracksLock held.
juce::int64 Sequencer::getSampleBytesHeldExcept (const juce::String& trackId) const
{
    juce::int64 total = 0;
    for (const auto& track : tracks)
        if (track->trackId != trackId)
            total += heldSampleBytes (*track);
    return total;
}

// An empty result means the sample fits; otherwise it is the message to show, opening with the
// words in refused. An exact fit is accepted: with a budget of 100 MB and 70 held elsewhere, 30
// passes and one byte more does not.
juce::String Sequencer::refusalOverSampleBudget (const juce::String& trackId, juce::int64 addedBytes,
                                                const char* refused) const
{
    const auto budget = getSampleBudgetBytes();
    const auto others = getSampleBytesHeldExcept (trackId);
    if (addedBytes <= budget - others)
        return {};

    return juce::String (refused) + ": the sample takes " + megabytesOf (addedBytes) + " and the song's other samples "
         + megabytesOf (others) + "; together they would pass the " + megabytesOf (budget)
         + " a song's samples may use, and a saved song brings back no more.";
}

juce::String Sequencer::getTrackIdForSampleLoad (int trackIndex) const
{
    const TracksLock::ScopedRead sl (tracksLock);
    const auto* track = getTrack (trackIndex);
    return track != nullptr ? track->trackId : juce::String();
}

// The returned pointer is good only while the caller holds tracksLock, so it must not be kept
// across the decode.
SequencerTrack* Sequencer::findSampleTrack (const juce::String& trackId, juce::String* errorText, int* trackIndex) const
{
    // An empty id skips the search and ends in the "Invalid track index" error, as does a track
    // removed while its sample was decoding.
    for (size_t i = 0; trackId.isNotEmpty() && i < tracks.size(); ++i)
    {
        auto& track = *tracks[i];

        if (track.trackId != trackId)
            continue;

        if (trackIndex != nullptr)
            *trackIndex = (int) i;

        if (track.isMaster)
            setError (errorText, "Cannot load sample to master track");
        else if (track.voice == nullptr)
            setError (errorText, "Track has no voice");
        else if (sampleVoiceOf (&track) == nullptr && wavetableVoiceOf (&track) == nullptr)
            setError (errorText, "Track does not support samples");
        else
            return &track;

        return nullptr;
    }

    setError (errorText, "Invalid track index");
    return nullptr;
}

bool Sequencer::loadSampleIntoTrack (const juce::String& trackId, const SampleDecoder& decode,
                                     juce::String* errorText, int* installedIndex)
{
    {
        // An early check that spares the decode for a track that could not take the result. The
        // inner scope releases the lock before decoding starts.
        const TracksLock::ScopedRead sl (tracksLock);
        if (findSampleTrack (trackId, errorText, installedIndex) == nullptr)
            return false;
    }

    // Decoding and resampling run unlocked, so a long file never holds up a
    // structural edit; the install looks the track up again.
    auto sample = decode (errorText);

    if (sample == nullptr)
        return false;

    return installIntoSampleTrack (trackId, sample, errorText, installedIndex);
}

bool Sequencer::installIntoSampleTrack (const juce::String& trackId,
                                        std::unique_ptr<AudioSampleImporter::ImportedSample>& sample,
                                        juce::String* errorText, int* installedIndex)
{
    // Held across both the budget check and the install. Otherwise two 30 MB loads could each see
    // the same 40 MB free and both go in. The order is this mutex first, then tracksLock; taking
    // them the other way round elsewhere could deadlock.
    const std::lock_guard<std::mutex> budget (sampleBudgetMutex);
    const TracksLock::ScopedRead sl (tracksLock);
    auto* track = findSampleTrack (trackId, errorText, installedIndex);

    if (track == nullptr || sample == nullptr)
        return false;

    // Refused here rather than left out of a reopen later: what a song holds
    // is what its saved state brings back.
    if (const auto refusal = refusalOverSampleBudget (trackId, keptSampleBytes (*track, *sample), "Sample not loaded"); refusal.isNotEmpty())
    {
        setError (errorText, refusal);
        return false;
    }

    // A wavetable cuts any sample into frames; it takes every one it is given.
    if (auto* wavetable = wavetableVoiceOf (track))
    {
        wavetable->setImportedSample (sample);
        return true;
    }

    // Not null here: findSampleTrack accepts just the two voice kinds, and the wavetable case has
    // already returned.
    auto& voice = *sampleVoiceOf (track);
    const bool installed = voice.setSample (sample);
    sample.reset();

    // Must follow setSample, since the defaults are worked out from the duration of the sample the
    // voice now holds. A failed install leaves the envelope as it was.
    if (installed)
        applyEnvelopeDefaults (*track, voice);

    return installed;
}
