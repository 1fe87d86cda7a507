#pragma once

#include "../parameters/SleepingThreadPool.h"
#include "AudioSampleImporter.h"
#include "DrumVoice.h"
#include "SampleEncodingCache.h"
#include "SampleSlot.h"
#include "dsp/AhdEnvelope.h"
#include "dsp/ParameterSmoother.h"
#include "dsp/PseudoRandom.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The voice that plays one imported sample: the base of the user sampler and
    the dub siren.

    Storage. The installed sample (immutable 16-bit PCM, shared) sits in a
    spin-locked slot with a version counter. Writers (the message thread, the
    sample-loading threads) install under installLock; the audio thread copies
    the pointer once per install and hands the sample it gives up to a small
    FIFO that the next install drains, so sample memory is freed on the writing
    side, not on the audio thread. The saved text of the sample (JUCE's
    MemoryBlock base-64) is cached and filled in the background by a pool of two
    threads shared by all sample voices; each job carries the version of the
    sample it encodes, so the cache never ends up describing an older sample
    than the installed one.

    Playback. One note at a time, with up to four copies of the sample (the
    root and three poly layers at semitone offsets), a start/length region read
    forwards or backwards, once or looped, directly or through a granular
    engine of eight grains per layer, shaped by an attack-hold-decay envelope.

    Threads: the loaders, getEncodedData() and the queries run on any thread but
    the audio thread (getFloatBuffer() on one thread at a time); render(),
    reset() and the trigger hooks on the audio thread; parameterChanged() on
    either, through atomics.
*/
class SampleVoice : public DrumVoice
{
public:
    using Sample = SampleSlot::Sample;

    SampleVoice();
    ~SampleVoice() override;

    /** A new list of the voice's 18 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    // Installing and loading; any thread but the audio thread. Each returns
    // true when a sample was installed.

    /** Installs the sample and queues its encoding. An empty pointer or a
        sample of 0 frames is refused and stays with the caller. */
    bool setSample (std::unique_ptr<AudioSampleImporter::ImportedSample>& sample);

    bool loadFromFile (const juce::File& file, juce::String* errorText = nullptr);

    /** Reads encoded audio-file bytes in place; they must outlive the call. */
    bool loadFromMemory (const void* data, size_t size, const juce::String& name, juce::String* errorText = nullptr);

    /** Converts a float buffer. Refused when empty (the caller keeps it);
        otherwise the voice frees whatever the pointer still holds. */
    bool loadFromBuffer (std::unique_ptr<juce::AudioBuffer<float>>& buffer, const juce::String& name,
                         double bufferSampleRate, juce::String* errorText = nullptr);

    /** Restores a sample from its saved text: 16-bit values as they are (the
        text becomes the cache), or the older 32-bit float form (converted and
        re-encoded). Bad counts, an empty or undecodable text or a size of
        neither form are refused and change nothing. */
    bool loadFromEncodedData (const juce::String& encodedText, int numChannels, int numFrames,
                              const juce::String& name, double sampleRate);

    /** Installs 16-bit values as they are: numChannels x numFrames of them,
        interleaved as the voices hold them. The saved text is made when first
        asked for. Bad counts or a size that does not match are refused. */
    bool loadFromPcm16 (juce::MemoryBlock pcm, int numChannels, int numFrames,
                        const juce::String& name, double sampleRate);

    /** The saved text of the installed sample; empty when there is none. Waits
        (up to 5 s) for a pending background encoding, else encodes here. */
    juce::String getEncodedData();

    /** The installed sample itself, shared: another voice can install it
        without a copy. Empty without a sample. */
    Sample getSharedSample() const noexcept       { return getInstalledSample(); }

    /** The saved text of the installed sample when it is already made; no wait. */
    std::optional<juce::String> getReadyEncodedData() const  { return encodingCache->getIfReady(); }

    /** Installs a sample another voice holds, shared, not copied; with its
        saved text when given, else the text is made in the background (or,
        told so, when first asked for). An empty sample or one of 0 frames is
        refused. */
    enum class TextEncoding { inBackground, whenAsked };
    bool installSharedSample (const Sample& sample, const juce::String& encodedText,
                              TextEncoding encoding = TextEncoding::inBackground);

    //==============================================================================
    // Queries; any thread.
    bool hasSample() const;
    int getNumSamples() const;
    int getNumChannels() const;
    /** The sample's rate; 44100 when there is none. */
    double getSampleRate() const;
    juce::String getSampleName() const;
    double getDurationSeconds() const;

    /** A loudness overview of n points, normalised to the loudest; empty
        without a sample. A negative n throws std::length_error. */
    std::vector<float> getWaveformRms (int numPoints) const;

    /** A float copy of the installed sample, owned by the voice and rebuilt
        only after an install; null without a sample. One thread at a time. */
    const juce::AudioBuffer<float>* getFloatBuffer();

    //==============================================================================
    /** The process-wide pool of two threads that encodes samples. It lives until
        the shutdown registry stops it, and is made again on the next use. */
    static SleepingThreadPool& getEncodingThreadPool();

    /** Hands a process-wide pool's stop function, under a name of static
        lifetime, to whatever stops such pools when the last processor goes. */
    using PoolShutdownRegistrar = void (*) (std::function<void()> stop, const char* name);

    /** Any thread. The shell installs its shutdown registry here when a
        processor is made; each pool made from then on registers its stop
        with it. Without one (the engine alone) a pool lives until the
        process ends. */
    static void setPoolShutdownRegistrar (PoolShutdownRegistrar registrar) noexcept;

    //==============================================================================
    void prepare (double newSampleRate) override;
    void reset() noexcept override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

    /** Any thread. Keeps every voice's grains to four samples per vector step
        even where the processor could take eight; the two give the same sums
        bit for bit, which tests check. */
    static void limitGrainVectorsToFourLanes (bool shouldLimit) noexcept;

    /** Any thread. Keeps every voice's single forward layer to one sample
        per step even where the processor could take eight at a time; the
        two give the same numbers bit for bit, which tests check. */
    static void playSteadyRunsOneSampleAtATime (bool shouldLimit) noexcept;

    /** Restarts the spray generator; for reproducible renders. */
    void seedNoise (std::uint32_t seed) noexcept override   { random.setSeed (seed); }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    //==============================================================================
    struct PlaybackLayer
    {
        double position = 0.0;
        float semitoneOffset = 0.0f;
        bool active = false;
        bool wasActive = false;
    };

    struct Grain
    {
        double position = 0.0;
        double increment = 0.0;
        int age = 0;
        int lengthSamples = 0;
        bool active = false;
        // Where its part not yet rendered begins in the current chunk.
        int chunkOffset = 0;
        float halfStep = 0.0f; // of its window's phase, π / (2 × length)
    };

    /** A stretch of one grain to render into the current chunk, with the
        grain as it stands at the stretch's first sample. */
    struct GrainRun
    {
        double position = 0.0, increment = 0.0;
        int age = 0, lengthSamples = 0;
        int chunkOffset = 0, numSamples = 0;
        float halfStep = 0.0f;
    };

    /** The region of the sample a note plays, in frames. */
    struct Region
    {
        double start = 0.0, end = 0.0, length = 1.0;
    };

    /** Block values read once per render; the grains' only for grains. */
    struct BlockValues
    {
        float volume = 0.0f, pitch = 0.0f, start = 0.0f, length = 0.0f;
        float grainSize = 0.0f, spray = 0.0f, grainCount = 0.0f;
        float transpose = 0.0f;
        std::array<float, 3> poly {};
    };

    static constexpr int numLayers = 4;
    static constexpr int grainsPerLayer = 8;
    static constexpr int retiredCapacity = 8;
    static constexpr float pcmToFloat = 1.0f / 32768.0f;
    // Grains are rendered run by run over chunks of this many samples. A chunk
    // holds at most one ended run per spawn (one per layer per sample) plus the
    // runs of the grains still sounding at its end.
    static constexpr int grainChunk = 64;
    static constexpr int maxGrainRuns = numLayers * (grainChunk + grainsPerLayer);

    /** What a steady stretch of direct playback plays with, taken at its
        first sample: nothing moves in it but the envelope and the layers'
        positions. */
    struct SteadyRun
    {
        // Left uncleared: the render fills what it reads, and clearing costs
        // a string store in every block.
        Region region;
        std::array<double, numLayers> rates;
        std::array<size_t, numLayers> layerIndices; // the first numLayersPlaying: the layers that play
        int numLayersPlaying = 0;
        float volume = 0.0f, declickGain = 1.0f;
        bool reverse = false, looping = false;
    };

    //==============================================================================
    // Writing side.
    SampleEncodingCache::Version installSample (Sample sample);
    void drainRetiredSamples();
    void queueAsyncEncoding (const Sample& sample, SampleEncodingCache::Version version);
    Sample getInstalledSample() const noexcept    { return sampleSlot->get(); }

    // Audio-thread side.
    void acquireInstalledSample() noexcept;
    void retirePlaybackSample() noexcept;
    void resetPlaybackState() noexcept;
    /** Every ramp at the value given, over ramp samples from now on; afresh,
        each also forgets the inputs it took, as at a reset. */
    void seatSmoothers (int ramp, bool afresh) noexcept;
    /** The grains' values only when forGrains. */
    BlockValues readBlockValues (bool forGrains) const noexcept;
    void clearIfNeeded (juce::AudioBuffer<float>& buffer) const noexcept;
    void stopNote() noexcept;
    float readSample (double position, int channel) const noexcept;
    void renderDirect (juce::AudioBuffer<float>& buffer, int s, const Region& region,
                       const std::array<double, numLayers>& rates, float gain) noexcept;
    /** Renders from sample s on while nothing but the envelope and the
        positions moves; returns the sample after the last it played, which
        is short of the block's end when the note ended. */
    int renderSteadyRun (juce::AudioBuffer<float>& buffer, int s, const SteadyRun& run) noexcept;
    /** numSamples of a steady run at one gain from sample s: renderDirect()'s
        numbers, sample for sample. Returns how many it played: fewer when the
        region ended the note, which it then says in ended. */
    template <bool monoSample>
    int playSteady (juce::AudioBuffer<float>& buffer, int s, int numSamples, float gain, const SteadyRun& run,
                    bool& ended) noexcept;
    /** playSteady() of a single layer of a mono or stereo sample into the
        left and (when not null) right channel; each sample at its own gain
        from gains when that is not null. */
    template <bool stereoSample, bool reversed>
    int playOneLayer (float* left, float* right, int s, int numSamples, float gain, const float* gains,
                      const SteadyRun& run, bool& ended) noexcept;
    /** Spawns the grains due at sample t of the chunk and moves the layers on
        by one sample. */
    void scheduleGrains (int t, const Region& region, const std::array<double, numLayers>& rates,
                         const BlockValues& values) noexcept;
    /** Renders the chunk of numSamples that begins at the buffer's sample
        chunkStart and moves the grains on past it. */
    void renderGrainChunk (juce::AudioBuffer<float>& buffer, int chunkStart, int numSamples) noexcept;
    void queueGrainRun (const Grain& grain, int numSamples) noexcept;
    void pushEnvelopeSettings() noexcept;

    //==============================================================================
    std::unique_ptr<SampleSlot> sampleSlot;
    std::atomic<int> sampleVersion { 0 };
    Sample playbackSample;
    int playbackVersion = 0;
    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<Sample, retiredCapacity> retiredSamples;
    juce::CriticalSection installLock;
    std::shared_ptr<SampleEncodingCache> encodingCache;
    std::shared_ptr<std::atomic<SampleVoice*>> aliveToken;

    // Playback.
    std::array<PlaybackLayer, numLayers> layers;
    std::atomic<bool> reverse { false }, loop { false }, granular { false };
    std::array<std::array<Grain, grainsPerLayer>, numLayers> grainBanks;
    std::array<int, numLayers> grainSpawnCounters {};
    int intervalLength = -1, intervalCount = -1, spawnInterval = 1; // samples between spawns, for a length and count
    std::array<GrainRun, maxGrainRuns> grainRuns;
    int numGrainRuns = 0;
    int chunkPosition = 0; // the sample of the chunk being scheduled; 0 between renders
    // Per chunk: each sample's gain, and the grains' sums for two channels in
    // PCM units, with room for a run of eight samples that starts at the last.
    std::array<float, grainChunk> chunkGains {};
    std::array<float, grainChunk + 7> chunkLeft {}, chunkRight {};
    // The last pitch of each layer in semitones and its speed factor, so the
    // power is taken only while the pitch moves.
    std::array<float, numLayers> lastSemitones {};
    std::array<double, numLayers> lastPitchFactors { 1.0, 1.0, 1.0, 1.0 };
    PseudoRandom random;

    std::atomic<float> grainSizeMs { 10.0f }, spray { 0.0f }, grainCount { 4.0f }, pitch { 0.0f },
                       start { 0.0f }, length { 1.0f }, volume { 1.0f },
                       attackMs { 2.0f }, holdMs { 1500.0f }, decayMs { 1000.0f }, curve { 0.1f };

    ParameterSmoother volumeSmoother, pitchSmoother, startSmoother, lengthSmoother,
                      grainSizeSmoother, spraySmoother, grainCountSmoother;
    AhdEnvelope envelope;
    std::array<int, 11> parameterPositions {};

    // Reader's view of the sample being played, taken with playbackSample.
    const juce::int16* playbackPcm = nullptr;
    int playbackFrames = 0;
    int playbackChannels = 0;

    std::unique_ptr<juce::AudioBuffer<float>> floatBuffer;
    // Identity of the sample floatBuffer was built from; weak, so a new sample
    // allocated at a freed one's address is never taken for it.
    std::weak_ptr<const AudioSampleImporter::ImportedSample> floatBufferSource;

    JUCE_DECLARE_NON_COPYABLE (SampleVoice)
};
