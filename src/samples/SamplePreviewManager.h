#pragma once

#include "../parameters/SleepingThreadPool.h"
#include "PreviewSlotPlayer.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

/** Auditions sample files through the processor's output.

    Two halves in one class. The cache keeps decoded samples (float buffers at
    the decoder's rate) within a byte budget, evicting the least recently used,
    and decodes on a pool of two threads, reporting each result through the
    ready and failed callbacks. The player has two slots that alternate, each a
    PreviewSlotPlayer, and mixes the active one into the main output's two
    channels after the output fade.

    Owned by the processor for its whole life. Requests, lookups and deferred
    calls run on the message thread and never wait for a decode or the cache
    lock (ensureSampleCached excepted: it decodes on the caller's thread).
    Decode jobs run on the pool and call the callbacks there. renderNextBlock
    runs on the audio thread and takes no lock and allocates nothing: its
    scratch buffer is sized in prepareToPlay, and a slot's buffer is handed
    over through an atomic pointer and freed only once the audio thread can no
    longer be reading it.

    Decoding is handed in by the owner as a Decoder, so this class needs no
    knowledge of how samples are imported.
*/
class SamplePreviewManager
{
public:
    /** Interleaved signed 16-bit PCM, as the program's importer produces it. */
    struct DecodedSample
    {
        juce::MemoryBlock pcm16;
        int numChannels = 0;
        int numSamples = 0;
        double sampleRate = 0.0;
    };

    /** Any thread but the audio thread. Reads a whole existing file; null when
        it cannot be read. */
    using Decoder = std::function<std::unique_ptr<DecodedSample> (const juce::File&)>;

    struct CachedSample
    {
        juce::String filePath;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
        double durationSeconds = 0.0;
        juce::String fileName;
        juce::int64 lastAccessMs = 0;
        size_t sizeBytes = 0;
    };

    struct CachedSampleInfo
    {
        juce::String fileName;
        double durationSeconds = 0.0;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
    };

    using ReadyCallback = std::function<void (const juce::String& filePath, const juce::String& fileName, double durationSeconds)>;
    using FailedCallback = std::function<void (const juce::String& filePath, const juce::String& error)>;

    static constexpr size_t defaultMaxCacheBytes = 209715200; // 200 MiB
    static constexpr int maxBatchDecodes = 10;
    static constexpr const char* loadFailedText = "Could not read audio file - unsupported format or corrupted file";
    static constexpr const char* immediateFailedText = "Could not read audio file";
    static constexpr const char* conversionFailedText = "Could not process audio file";

    explicit SamplePreviewManager (Decoder decoder, size_t maxCacheBytes = defaultMaxCacheBytes);
    ~SamplePreviewManager();

    //==============================================================================
    /** Message thread, with the audio callback stopped. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate);

    /** Audio thread. Adds the playing preview into channels 0 and 1 of output
        (the main output) at the preview volume; other channels are left alone. */
    void renderNextBlock (juce::AudioBuffer<float>& output) noexcept;

    /** Any thread, lock-free. Clamped to 0..1. */
    void setVolume (float volume) noexcept;
    float getVolume() const noexcept { return volume.load(); }

    /** The gain of a volume: 20 v - 20 dB, so 1 is unity, 0.85 is -3 dB and only 0 mutes. */
    static float gainForVolume (float volume) noexcept;

    //==============================================================================
    /** Message thread. Starts the file (decoding it first when needed) and
        returns the JSON reply {"filename":...,"duration":...}; a duration of 0
        means "wait for the ready or failed callback". */
    juce::String loadSampleToPreview (const juce::File& file, bool autoplay);

    /** Message thread. Plays the current file again; false when it cannot start now. */
    bool startPreview();

    /** Message thread. Silent from the next audio block. */
    void stopPreview();

    bool isPlaying() const noexcept;

    /** Message thread. Empty when unknown or the cache lock is busy. */
    juce::String getCurrentFilePath();

    //==============================================================================
    /** Any thread. Replacing a callback waits for a running one to finish. */
    void setOnPreviewReady (ReadyCallback callback);
    void setOnPreviewFailed (FailedCallback callback);

    /** Message thread. Empty when not cached or the cache lock is busy. */
    std::optional<CachedSampleInfo> getCachedSample (const juce::String& path);

    /** Message thread. Decodes on this thread when the file is not cached. */
    bool ensureSampleCached (const juce::File& file);

    /** Message thread. Queues decodes of up to 10 paths neither cached nor pending. */
    void preloadSamplesBatch (const std::vector<juce::String>& paths);

    /** Message thread. A new request that decodes one path at once. */
    void preloadSampleImmediate (const juce::String& path);

    /** Neighbour preloading is not wanted; the page's request ends here. */
    void emptyPreloadHook (const juce::String&, const std::vector<juce::String>&) {}

    /** Pool thread. Hands the cached buffer of path to slot s (0 or 1). */
    void loadIntoSource (int slot, const juce::String& path);

    //==============================================================================
    /** For tests: the cache's size and its keys. Message thread, waits for the lock. */
    size_t getCacheBytes();
    bool isCached (const juce::String& path);
    bool isPending (const juce::String& path);
    int getNumQueuedJobs() const { return decodePool != nullptr ? decodePool->getNumJobs() : 0; }

private:
    enum class JobKind { load, batch, immediate };

    struct PreviewSlot
    {
        PreviewSlotPlayer player;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        juce::String filePath;
    };

    /** A buffer that left a slot while the audio thread may still be reading it. */
    struct RetiredBuffer
    {
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        std::uint64_t audioSequence = 0;
    };

    /** Why a decode is running: the failure text owed to a request that joined
        it, empty when no request waits for its notice. */
    struct PendingDecode
    {
        juce::String joinedFailureText;
    };

    using AliveToken = std::shared_ptr<std::atomic<SamplePreviewManager*>>;

    //==============================================================================
    // Cache (cache half).
    struct DecodeResult
    {
        enum class Outcome { unreadable, conversionFailed, decoded } outcome = Outcome::unreadable;
        CachedSample sample;
    };
    DecodeResult decodePreviewFile (const juce::File& file) const;
    void insertDecoded (CachedSample sample);
    bool decodeIntoCacheLocked (const juce::File& file);
    void evictForSize (size_t bytesNeeded);
    void runDecodeJob (JobKind kind, const juce::File& file, const juce::String& key, juce::int64 id, int slot, bool autoplay);
    void notifyReady (const juce::String& path, const juce::String& name, double duration);
    void notifyFailed (const juce::String& path, const juce::String& error);
    void markJoined (const juce::String& key, const char* failureText);
    juce::String joinedFailureText (const juce::String& key);
    void removePending (const juce::String& key);

    // Player (player half).
    void post (std::function<void (SamplePreviewManager&)> call);
    void install (int slot, const juce::String& path, std::shared_ptr<juce::AudioBuffer<float>> buffer, double rate);
    void startSlot (int slot);
    void startSlotIfLoaded (int slot, const juce::String& path);
    void freeRetiredBuffers();
    static juce::String makeReply (const juce::String& fileName, std::optional<double> duration);

    //==============================================================================
    const Decoder decoder;
    std::unordered_map<juce::String, CachedSample> cache;
    const size_t maxCacheBytes;
    size_t cacheBytes = 0;
    juce::String currentFilePath;
    std::array<PreviewSlot, 2> slots;
    std::atomic<int> activeSlot { -1 };
    int nextSlot = 0;
    std::atomic<juce::int64> requestCounter { 0 };
    juce::CriticalSection previewLock;
    std::unique_ptr<SleepingThreadPool> decodePool;
    std::unordered_map<juce::String, PendingDecode> pendingDecodes;
    juce::CriticalSection pendingLock;
    std::atomic<float> volume { 0.85f };
    ReadyCallback onPreviewReady;
    FailedCallback onPreviewFailed;
    juce::CriticalSection callbackLock;
    AliveToken aliveToken;

    // Audio thread: the scratch buffer, and a count that is odd while renderNextBlock runs.
    juce::AudioBuffer<float> scratch;
    std::atomic<std::uint64_t> audioSequence { 0 };
    std::vector<RetiredBuffer> retiredBuffers; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePreviewManager)
};
