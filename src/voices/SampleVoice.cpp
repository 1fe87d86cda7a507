/*
 * Turns audio from files, memory, buffers or stored text into one installed sample, and keeps a
 * base64 text of its bytes for saving. The loaders all end in installSample, which swaps the slot
 * and raises the version while installLock is held; that version then goes to the encoding cache
 * and to any job queued. Jobs run on a pool shared by the process and reach the voice only through
 * shared objects, so they may outlive it. getEncodedData waits for a pending job and encodes on
 * the caller's thread if no text came of it. The read-only queries work on their own shared copy
 * of the sample.
 */
#include "SampleVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

#include <mutex>
#include <stdexcept>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> SampleVoice::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    // The blocks below add 4 + 3 + 3 + 4 + 4 = 18 rows. The figure only saves reallocations, but
    // should follow when rows are added.
    list.reserve (18);

    appendDefinitions (list, {
        { "voice_sample_attack", "Attack", 0.01, 1000, 2, 0.01, "ms", "%.2f",
          "Attack time in milliseconds. Controls how quickly the sample fades in." },
        { "voice_sample_hold", "Hold", 0.1, 10000, 1500, 1, "ms", "%.2f",
          "Hold time in milliseconds. Sample stays at full volume during hold phase. Supports very long holds up to 10 seconds." },
        { "voice_sample_decay", "Decay", 0.1, 5000, 1000, 0.1, "ms", "%.2f",
          "Decay time in milliseconds. Controls how quickly the sample fades out after the hold phase." },
        { "voice_sample_curve", "Envelope Curve", -0.99, 0.99, 0.1, 0.01, "", "%.2f",
          "Envelope curve shape. Negative values create exponential curves (fast start, slow end), zero is linear, positive values create logarithmic curves (slow start, fast end)." },
    }, ParameterGroup::Voice, ParameterGroup::Envelope);

    appendDefinitions (list, {
        { "voice_sample_volume", "Volume", 0, 1, 1, 0.01, "%", "%.2f",
          "Overall sample playback level. Turn up for louder samples, down for softer." },
        { "voice_sample_pitch", "Pitch", -24, 24, 0, 0.1, "st", "%.2f",
          "Playback pitch in semitones. Negative values lower the pitch, positive values raise it." },
        { "voice_sample_transpose", "Transpose", -24, 24, 0, 1, "st", "%.2f",
          "Global transpose in semitones. Shifts the pitch of the root and all poly voices together." },
    }, ParameterGroup::Voice, ParameterGroup::Voice);

    appendDefinitions (list, {
        { "voice_sample_poly1", "Poly 1", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 1 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
        { "voice_sample_poly2", "Poly 2", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 2 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
        { "voice_sample_poly3", "Poly 3", -24, 24, 0, 1, "st", "%.2f",
          "Polyphonic voice 3 pitch offset in semitones. When non-zero, plays an additional copy of the sample at this offset from the root." },
    }, ParameterGroup::Voice, ParameterGroup::Polyphony);

    appendDefinitions (list, {
        // A fraction of the sample, shown with three decimals beside "s".
        { "voice_sample_start", "Position", 0, 1, 0, 0.001, "s", "%.3f",
          "Sample playback start position. Move right to skip the beginning." },
        { "voice_sample_length", "Length", 0.01, 1, 1, 0.001, "%", "%.2f",
          "Sample playback length from start position. 100% plays the full remaining sample." },
        { "voice_sample_reverse", "Reverse", 0, 1, 0, 1, "", "",
          "Play the sample backwards. Creates reversed cymbal and crash effects." },
        { "voice_sample_loop", "Loop", 0, 1, 0, 1, "", "",
          "Loop the sample indefinitely. Enable for sustained textures and drones." },
    }, ParameterGroup::Voice, ParameterGroup::Voice);

    appendDefinitions (list, {
        { "voice_sample_granular", "Granular", 0, 1, 0, 1, "", "",
          "Enable granular playback mode. When OFF, samples play raw with perfect transient preservation. When ON, enables smooth position modulation but may soften transients." },
        { "voice_sample_grain_size", "Size", 0.001, 100, 10, 0.01, "ms", "%.2f",
          "Size of each grain when position is modulated. Smaller values create more textured, granular sounds. Larger values are smoother." },
        { "voice_sample_spray", "Spray", 0, 1, 0, 0.01, "%", "%.2f",
          "Random position jitter for each grain. Adds texture and movement, preventing sterile or ringing artifacts during position modulation." },
        { "voice_sample_grain_count", "Count", 1, 8, 4, 1, "", "%.2f",
          "Number of overlapping grains. More grains create smoother, denser textures but use more CPU. 4-6 is typically ideal for smooth modulation." },
    }, ParameterGroup::Voice, ParameterGroup::Granular);

    // The lookups by id work on the finished list, so they come after the rows are appended. These
    // times span several decades: on a linear scale the attack default of 2 ms in 0.01 to 1000
    // would sit at about 0.2 % of the range.
    for (auto* id : { "voice_sample_attack", "voice_sample_hold", "voice_sample_decay" })
        useLogarithmicCurve (definitionWithId (list, id));

    // An assignment, so it replaces whatever flags the row was given when it was appended.
    definitionWithId (list, "voice_sample_pitch").flags = ParameterFlags::ScaleLockEnabled;

    // Float switches that read as OFF/ON, not Boolean rows.
    for (auto* id : { "voice_sample_reverse", "voice_sample_loop", "voice_sample_granular" })
        definitionWithId (list, id).choiceLabels = offOnLabels();

    return list;
}

//==============================================================================
namespace
{
constexpr const char* poolName = "SampleVoice::EncodingThreadPool";
constexpr int poolThreads = 2;
constexpr int jobStopTimeoutMs = 5000;
// The wait gives up once the elapsed time is greater than this, so 4999 ends it at 5000 ms, level
// with the stop timeout above.
constexpr juce::uint32 encodingWaitMs = 4999;

// Guards the pool pointer and the registered flag together. The registrar is an atomic instead,
// because its setter does not take this mutex.
std::mutex poolMutex;
bool poolShutdownRegistered = false;
std::atomic<SampleVoice::PoolShutdownRegistrar> poolShutdownRegistrar { nullptr };

// Hands out the owning pointer itself, so that callers can create the pool or move it out. Hold
// poolMutex while using the reference.
std::unique_ptr<SleepingThreadPool>& encodingPool()
{
    // The framework's per-thread record is made first so that it outlives
    // this pool: a pool still alive at exit then joins threads that may only
    // be starting, instead of letting them meet a destroyed record.
    [[maybe_unused]] static const auto* const threadRecordFirst = juce::Thread::getCurrentThread();
    static std::unique_ptr<SleepingThreadPool> pool;
    return pool;
}

void shutdownEncodingPool()
{
    // Declared outside the locked block so that stopping the jobs and destroying the pool happen
    // after poolMutex is released. Otherwise another voice that wants to queue could be held up
    // for the whole stop timeout.
    std::unique_ptr<SleepingThreadPool> pool;

    {
        // Taken out first, so nothing queues into a pool that is going away;
        // the next use makes a new one and registers again.
        const std::lock_guard lock (poolMutex);
        pool = std::move (encodingPool());
        poolShutdownRegistered = false;
    }

    if (pool != nullptr)
        pool->removeAllJobs (true, jobStopTimeoutMs);
}

// The caller must hold poolMutex, since both the creation of the pool and its registration are
// check-then-act steps.
SleepingThreadPool& lockedEncodingPool()
{
    auto& pool = encodingPool();

    if (pool == nullptr)
        pool = std::make_unique<SleepingThreadPool> (poolThreads);

    // Before a registrar is installed the pool stays unregistered, so the
    // first use after the installation registers it.
    if (const auto registrar = poolShutdownRegistrar.load(); registrar != nullptr && ! poolShutdownRegistered)
    {
        // The registrar runs while poolMutex is held, so it must keep the function for later and
        // not call it at once: shutdownEncodingPool locks the same mutex, which is not recursive.
        poolShutdownRegistered = true;
        registrar (shutdownEncodingPool, poolName);
    }

    return *pool;
}

/** Encodes a private copy of one installed sample's bytes. */
class SampleEncodingJob : public juce::ThreadPoolJob
{
public:
    // Takes shared ownership of all it needs and no plain pointer to the voice. The version is
    // fixed here, when the job is made, and lets the cache judge the result at the end.
    SampleEncodingJob (std::shared_ptr<std::atomic<SampleVoice*>> token,
                       std::shared_ptr<SampleEncodingCache> targetCache,
                       std::shared_ptr<const juce::MemoryBlock> sampleBytes,
                       SampleEncodingCache::Version sampleVersion)
        : juce::ThreadPoolJob ("SampleEncoding"),
          aliveToken (std::move (token)), cache (std::move (targetCache)),
          bytes (std::move (sampleBytes)), version (sampleVersion)
    {
    }

    // A job removed before it ran still reports back, so the voice never
    // waits for it.
    ~SampleEncodingJob() override
    {
        if (! reported)
            cache->finishJob (version, nullptr);
    }

    JobStatus runJob() override
    {
        try
        {
            // The token is only compared with null, never followed to the voice. It is tested
            // before the encoding to save the work and again afterwards, because the voice may
            // have gone meanwhile.
            if (aliveToken->load() != nullptr && ! shouldExit())
            {
                const auto text = bytes->toBase64Encoding();

                if (aliveToken->load() != nullptr)
                {
                    reported = true;
                    cache->finishJob (version, &text);
                    return jobHasFinished;
                }
            }
        }
        catch (...)
        {
        }

        // A dead voice, a request to stop and an exception all end here. The report without text
        // clears the pending state but leaves the cache dirty, so a later getEncodedData makes the
        // text itself.
        reported = true;
        cache->finishJob (version, nullptr);
        return jobHasFinished;
    }

private:
    std::shared_ptr<std::atomic<SampleVoice*>> aliveToken;
    std::shared_ptr<SampleEncodingCache> cache;
    std::shared_ptr<const juce::MemoryBlock> bytes;
    SampleEncodingCache::Version version;
    bool reported = false;
};

void setError (juce::String* errorText, const juce::String& message)
{
    if (errorText != nullptr)
        *errorText = message;
}

} // namespace

//==============================================================================
SampleVoice::SampleVoice()
    : sampleSlot (std::make_unique<SampleSlot>()),
      encodingCache (std::make_shared<SampleEncodingCache>()),
      aliveToken (std::make_shared<std::atomic<SampleVoice*>> (this))
{
    setDeclickFadeTimes (0.001f, 0.0005f);
}

SampleVoice::~SampleVoice()
{
    // Cleared before the wait, so a job that has not begun encoding gives up quickly and the wait
    // is short. Should the wait time out, the job still owns the cache, token and bytes it uses.
    aliveToken->store (nullptr);
    encodingCache->waitWhileEncoding (encodingWaitMs);
    drainRetiredSamples();
}

SleepingThreadPool& SampleVoice::getEncodingThreadPool()
{
    const std::lock_guard lock (poolMutex);
    return lockedEncodingPool();
}

void SampleVoice::setPoolShutdownRegistrar (PoolShutdownRegistrar registrar) noexcept
{
    poolShutdownRegistrar.store (registrar);
}

//==============================================================================
SampleEncodingCache::Version SampleVoice::installSample (Sample sample)
{
    // The lock is re-entrant: setSample and the other callers already hold it, and
    // drainRetiredSamples takes it again. Callers that tell the cache about the version must hold
    // it across both steps.
    const juce::ScopedLock sl (installLock);
    drainRetiredSamples();

    auto old = sampleSlot->exchange (std::move (sample));
    old.reset(); // freed here, outside the spin lock

    // fetch_add returns the value before the addition, so with the counter at 4 this install gets
    // version 5.
    return sampleVersion.fetch_add (1) + 1;
}

void SampleVoice::drainRetiredSamples()
{
    // The fifo allows one reader at a time, which this lock ensures. The read scope gives the
    // slots back when it ends, after the pointers in them have been reset, so the writer cannot
    // refill a slot that is still being emptied.
    const juce::ScopedLock sl (installLock);
    const auto scope = retiredFifo.read (retiredFifo.getNumReady());
    scope.forEach ([this] (int index) { retiredSamples[(size_t) index].reset(); });
}

// Takes over the sample only when it returns true; a null or empty one is refused and left with
// the caller, and the installed sample stays.
bool SampleVoice::setSample (std::unique_ptr<AudioSampleImporter::ImportedSample>& sample)
{
    if (sample == nullptr || sample->numSamples == 0)
        return false;

    // Held across install and queueing, so the version a job carries is the
    // version of the very sample whose bytes it copies.
    const juce::ScopedLock sl (installLock);
    const auto version = installSample (Sample (std::move (sample)));
    // Must come before the queueing: queueAsyncEncoding does nothing while the cache is clean, so
    // after a sample whose text was ready the new one would get no job.
    encodingCache->invalidate (version);
    queueAsyncEncoding (getInstalledSample(), version);
    return true;
}

bool SampleVoice::installSharedSample (const Sample& sample, const juce::String& encodedText, TextEncoding encoding)
{
    if (sample == nullptr || sample->numSamples == 0)
        return false;

    const juce::ScopedLock sl (installLock);
    const auto version = installSample (sample);
    // A text handed in is trusted to match the sample and is stored as it is, which makes a job
    // needless. Without one the cache is marked dirty, and the encoding argument decides between a
    // job now and the work being left to getEncodedData.
    if (encodedText.isNotEmpty())
    {
        encodingCache->setReady (version, encodedText);
        return true;
    }
    encodingCache->invalidate (version);
    if (encoding == TextEncoding::inBackground)
        queueAsyncEncoding (sample, version);
    return true;
}

void SampleVoice::queueAsyncEncoding (const Sample& sample, SampleEncodingCache::Version version)
{
    if (sample == nullptr || sample->data.isEmpty() || sample->numSamples == 0 || ! encodingCache->isDirty())
        return;

    // The job gets its own copy of the bytes, not a share of the sample, so it never delays the
    // freeing of a replaced sample.
    auto bytes = std::make_shared<const juce::MemoryBlock> (sample->data);
    // Announced before the job enters the pool. A fast job could otherwise finish first, and the
    // in-progress flag set after it would have nothing left to clear it.
    encodingCache->beginJob (version);
    auto job = std::make_unique<SampleEncodingJob> (aliveToken, encodingCache, std::move (bytes), version);

    // poolMutex is taken inside installLock here. Keep that order: code that holds poolMutex must
    // not ask for installLock.
    const std::lock_guard lock (poolMutex);
    lockedEncodingPool().addJob (job.release(), true);
}

bool SampleVoice::loadFromFile (const juce::File& file, juce::String* errorText)
{
    auto sample = AudioSampleImporter::importFromFile (file, errorText);
    return sample != nullptr && setSample (sample);
}

bool SampleVoice::loadFromMemory (const void* data, size_t size, const juce::String& name, juce::String* errorText)
{
    auto sample = AudioSampleImporter::importFromMemory (data, size, name, errorText);
    return sample != nullptr && setSample (sample);
}

bool SampleVoice::loadFromBuffer (std::unique_ptr<juce::AudioBuffer<float>>& buffer, const juce::String& name,
                                  double bufferSampleRate, juce::String* errorText)
{
    if (buffer == nullptr || buffer->getNumSamples() == 0)
    {
        setError (errorText, "Invalid sample data");
        return false;
    }

    auto sample = AudioSampleImporter::toImportedSample (buffer, name, bufferSampleRate);
    // The caller's buffer is gone once a conversion has been tried, whether or not it worked. Only
    // the early return above leaves it in place.
    buffer.reset();

    if (sample == nullptr)
    {
        // The conversion is not given errorText, so a general message is filled in, but only if
        // the caller's string is still empty.
        if (errorText != nullptr && errorText->isEmpty())
            *errorText = "Failed to import sample";

        return false;
    }

    return setSample (sample);
}

// Accepts two layouts of interleaved values, 16-bit integers or 32-bit floats, and tells them
// apart by size alone. The channel and frame counts must therefore be exact.
bool SampleVoice::loadFromEncodedData (const juce::String& encodedText, int numChannels, int numFrames,
                                       const juce::String& name, double storedSampleRate)
{
    if (numFrames < 1 || numFrames > AudioSampleImporter::maxFrames || numChannels < 1 || encodedText.isEmpty())
        return false;

    // Multiplied in 64 bits so that large counts cannot overflow an int. With 2 channels and 48000
    // frames there are 96000 values, so the text must hold either 192000 bytes of integers or
    // 384000 of floats.
    const auto values = (juce::int64) numChannels * (juce::int64) numFrames;
    const auto pcmBytes = values * 2;
    const auto floatBytes = values * 4;
    // The size is taken from the text before it is decoded, so a mismatched or oversized one is
    // refused without allocating its buffer.
    const auto announced = AudioSampleImporter::getAnnouncedByteCount (encodedText);

    if (! announced.has_value() || (*announced != pcmBytes && *announced != floatBytes)
        || *announced > AudioSampleImporter::maxBufferBytes)
        return false;

    juce::MemoryBlock decoded;

    if (! decoded.fromBase64Encoding (encodedText))
        return false;

    if ((juce::int64) decoded.getSize() == pcmBytes)
    {
        auto sample = AudioSampleImporter::fromPcm16 (std::move (decoded), numChannels, numFrames, storedSampleRate, name);

        // A sample that kept fewer channels than the text holds needs a text of its own.
        if (sample->numChannels != numChannels)
            return installSharedSample (Sample (std::move (sample)), {});

        // The text already describes these bytes and is kept instead of being encoded again. The
        // lock spans both calls, or another install could come between them and have its version
        // overwritten in the cache by this older one.
        const juce::ScopedLock sl (installLock);
        encodingCache->setReady (installSample (Sample (std::move (sample))), encodedText);
        return true;
    }

    if ((juce::int64) decoded.getSize() == floatBytes)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (numChannels, numFrames);
        const auto* floats = static_cast<const float*> (decoded.getData());

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = buffer->getWritePointer (c);

            // Splits interleaved frames into channels: with 2 channels, frame 3 of channel 1 is
            // read from index 3 * 2 + 1 = 7.
            for (int f = 0; f < numFrames; ++f)
                out[f] = floats[(size_t) f * (size_t) numChannels + (size_t) c];
        }

        auto sample = AudioSampleImporter::toImportedSample (buffer, name, storedSampleRate);

        if (sample == nullptr || sample->numSamples == 0)
            return false;

        // The float text is not kept. setSample queues a new one made from the imported sample's
        // own data.
        return setSample (sample);
    }

    return false;
}

bool SampleVoice::loadFromPcm16 (juce::MemoryBlock pcm, int numChannels, int numFrames,
                                 const juce::String& name, double storedSampleRate)
{
    // The byte count must match exactly: 2 channels of 1000 frames need 4000 bytes. The
    // multiplication is done in 64 bits, as the counts come from the caller.
    if (numFrames < 1 || numFrames > AudioSampleImporter::maxFrames || numChannels < 1
        || (juce::int64) pcm.getSize() != (juce::int64) numChannels * (juce::int64) numFrames * 2
        || (juce::int64) pcm.getSize() > AudioSampleImporter::maxBufferBytes)
        return false;

    const Sample sample (AudioSampleImporter::fromPcm16 (std::move (pcm), numChannels, numFrames, storedSampleRate, name));
    // No job is queued; the text is made when getEncodedData first asks for it.
    return installSharedSample (sample, {}, TextEncoding::whenAsked);
}

juce::String SampleVoice::getEncodedData()
{
    // May block the caller for about five seconds. The result is not needed: after a timeout the
    // cache simply has no text ready and the encoding is done below.
    encodingCache->waitWhileEncoding (encodingWaitMs);

    if (auto ready = encodingCache->getIfReady())
        return *ready;

    Sample sample;
    SampleEncodingCache::Version version = 0;

    {
        // Sample and version are read as a pair. installSample swaps the slot first and raises the
        // counter afterwards, so an unlocked read between the two would match the new sample with
        // the old version.
        const juce::ScopedLock sl (installLock);
        sample = getInstalledSample();
        version = sampleVersion.load();
    }

    if (sample == nullptr || sample->data.isEmpty() || sample->numSamples == 0)
        return {};

    auto text = sample->data.toBase64Encoding();
    // The encoding ran without the lock, so an install may have happened meanwhile. The cache then
    // refuses the text, while the caller still gets the one for the sample read above.
    encodingCache->storeIfCurrent (version, text);
    return text;
}

//==============================================================================
bool SampleVoice::hasSample() const
{
    return getInstalledSample() != nullptr;
}

int SampleVoice::getNumSamples() const
{
    // The local shared copy keeps the sample alive during the read even if a loading thread
    // replaces it. Separate queries may still see different samples.
    const auto sample = getInstalledSample();
    return sample != nullptr ? sample->numSamples : 0;
}

int SampleVoice::getNumChannels() const
{
    const auto sample = getInstalledSample();
    return sample != nullptr ? sample->numChannels : 0;
}

double SampleVoice::getSampleRate() const
{
    const auto sample = getInstalledSample();
    // With no sample installed the importer's target rate is reported, not 0, so callers can
    // divide by it.
    return sample != nullptr ? sample->sampleRate : AudioSampleImporter::targetSampleRate;
}

juce::String SampleVoice::getSampleName() const
{
    const auto sample = getInstalledSample();
    return sample != nullptr ? sample->name : juce::String();
}

double SampleVoice::getDurationSeconds() const
{
    const auto sample = getInstalledSample();

    // Written as a negated comparison so that a NaN rate is caught along with zero and negative
    // ones. 24000 frames at 48000 Hz give 0.5 s.
    if (sample == nullptr || sample->numSamples == 0 || ! (sample->sampleRate > 0.0))
        return 0.0;

    return (double) sample->numSamples / sample->sampleRate;
}

std::vector<float> SampleVoice::getWaveformRms (int numPoints) const
{
    const auto sample = getInstalledSample();

    if (sample == nullptr || sample->numSamples <= 0)
        return {};

    // Reached only with a sample installed; without one even a negative count returns an empty
    // list. The test must precede the cast to size_t below, which would turn -1 into a huge size.
    if (numPoints < 0)
        throw std::length_error ("getWaveformRms: negative number of points");

    if (numPoints == 0 || sample->data.isEmpty())
        return {};

    const auto* pcm = static_cast<const juce::int16*> (sample->data.getData());
    const auto channels = (size_t) sample->numChannels;
    const auto frames = sample->numSamples;
    // Whole-number division: 1000 frames in 300 points give 3 frames a point, and the last 100
    // frames belong to none. With more points than frames the step is 0 and every point stays 0.
    const auto step = frames / numPoints;
    std::vector<float> points ((size_t) numPoints, 0.0f);

    for (int j = 0; j < numPoints; ++j)
    {
        const auto first = j * step;
        const auto last = juce::jmin ((j + 1) * step, frames);
        double sum = 0.0;

        for (int f = first; f < last; ++f)
            for (size_t c = 0; c < channels; ++c)
            {
                const auto v = (double) pcm[(size_t) f * channels + c] / 32768.0;
                sum += v * v;
            }

        // All channels go into one mean, so 3 frames of 2 channels count as 6 values. An empty
        // span has count 0 and yields 0 instead of a division by zero.
        const auto count = (double) (last - first) * (double) channels;
        points[(size_t) j] = count > 0.0 ? (float) std::sqrt (sum / count) : 0.0f;
    }

    auto loudest = 0.0f;
    for (auto p : points)
        loudest = juce::jmax (loudest, p);

    // Scales the loudest point to 1, so the curve shows shape and not level: 0.1 and 0.4 become
    // 0.25 and 1. Silence is left at zero.
    if (loudest > 0.0f)
        for (auto& p : points)
            p /= loudest;

    return points;
}

// Converts on the first call for a sample and returns the kept copy after that. The copy has no
// lock of its own, so calls must not overlap, and a returned pointer lasts only until a call
// converts another sample.
const juce::AudioBuffer<float>* SampleVoice::getFloatBuffer()
{
    const auto sample = getInstalledSample();

    if (sample == nullptr || sample->data.isEmpty())
        return nullptr;

    // The source is held weakly, so the cache does not keep a replaced sample alive. Locking it
    // also prevents a new sample at a reused address from passing for the old one.
    if (floatBuffer != nullptr && floatBufferSource.lock() == sample)
        return floatBuffer.get();

    if (sample->numChannels != 0 && sample->numSamples != 0)
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>> (sample->numChannels, sample->numSamples);
        const auto* pcm = static_cast<const juce::int16*> (sample->data.getData());
        const auto channels = (size_t) sample->numChannels;

        for (int c = 0; c < sample->numChannels; ++c)
        {
            auto* out = buffer->getWritePointer (c);

            // Dividing by 32768 maps the 16-bit range to -1 up to just below 1; 16384 becomes 0.5.
            for (int f = 0; f < sample->numSamples; ++f)
                out[f] = (float) pcm[(size_t) f * channels + (size_t) c] / 32768.0f;
        }

        floatBuffer = std::move (buffer);
    }
    else
    {
        floatBuffer.reset();
    }

    floatBufferSource = sample;
    return floatBuffer.get();
}
