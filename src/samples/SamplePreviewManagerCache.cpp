/*
 * Turns audio files into cached float buffers and runs the pool jobs that fill the cache. A
 * preload request looks in the cache, then among the pending decodes, and otherwise queues
 * runDecodeJob, which decodes with no lock held, inserts the result, sends the notice and drops
 * the pending entry. previewLock guards the cache and its byte count, pendingLock the pending
 * decodes and callbackLock the two callbacks. An immediate request raises requestCounter, so that
 * older batch and immediate jobs can drop out, unless another request has joined their decode.
 */
#include "SamplePreviewManager.h"

// The cache half: decoding, the byte budget and the decode jobs.

namespace
{
/** 16-bit PCM to floats; null when the data is missing or cannot be allocated. */
std::shared_ptr<juce::AudioBuffer<float>> toFloatBuffer (const SamplePreviewManager::DecodedSample& decoded)
{
    const int channels = decoded.numChannels, samples = decoded.numSamples;
    // The casts to size_t come before the multiplication, so a long file cannot overflow int. The
    // size test also guarantees that the loops below stay inside pcm16.
    if (channels <= 0 || samples <= 0
        || decoded.pcm16.getSize() < (size_t) channels * (size_t) samples * sizeof (juce::int16))
        return {};

    try
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
        const auto* pcm = static_cast<const char*> (decoded.pcm16.getData());
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer->getWritePointer (c);
            for (int j = 0; j < samples; ++j)
            {
                // Byte offset of channel c in frame j: with 2 channels, frame 3 of channel 1
                // starts at (3 * 2 + 1) * 2 = 14.
                const auto at = ((size_t) j * (size_t) channels + (size_t) c) * sizeof (juce::int16);
                // The read is assembled from bytes, so neither alignment nor the host's byte order
                // matters. The cast to int16 restores the sign: 0x8000 becomes -32768 and then
                // -1.0, while 32767 ends just below 1.0.
                out[j] = (float) (juce::int16) juce::ByteOrder::littleEndianShort (pcm + at) * (1.0f / 32768.0f);
            }
        }
        return buffer;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace

//==============================================================================
SamplePreviewManager::DecodeResult SamplePreviewManager::decodePreviewFile (const juce::File& file) const
{
    // The outcome starts as unreadable, so the early returns below report a missing file, an
    // absent decoder and an empty decode alike.
    DecodeResult result;
    if (! file.existsAsFile() || decoder == nullptr)
        return result;

    std::unique_ptr<DecodedSample> decoded;
    try
    {
        // An exception from the decoder leaves decoded null and so counts as an unreadable file.
        decoded = decoder (file);
    }
    catch (...)
    {
    }
    if (decoded == nullptr || decoded->numSamples <= 0 || decoded->numChannels <= 0)
        return result;

    auto& s = result.sample;
    s.filePath = file.getFullPathName();
    s.fileName = file.getFileName();
    s.sampleRate = decoded->sampleRate;
    // numSamples counts frames per channel: 88200 at 44100 Hz last 2 seconds, whatever the channel
    // count. A rate of 0 gives a duration of 0 instead of a division by zero.
    s.durationSeconds = decoded->sampleRate > 0.0 ? decoded->numSamples / decoded->sampleRate : 0.0;

    s.buffer = toFloatBuffer (*decoded);
    if (s.buffer == nullptr)
    {
        result.outcome = DecodeResult::Outcome::conversionFailed;
        return result;
    }

    // Counts the float data, which is what stays in memory: 88200 stereo frames take 88200 * 2 * 4
    // = 705600 bytes.
    s.sizeBytes = (size_t) decoded->numSamples * (size_t) decoded->numChannels * sizeof (float);
    result.outcome = DecodeResult::Outcome::decoded;
    return result;
}

void SamplePreviewManager::insertDecoded (CachedSample sample)
{
    // The lock is re-entrant, which lets decodeIntoCacheLocked call this while it already holds
    // it.
    const juce::ScopedLock sl (previewLock);
    evictForSize (sample.sizeBytes);
    sample.lastAccessMs = juce::Time::currentTimeMillis();

    // The same file can be decoded twice at once, for example by a pool job and by
    // ensureSampleCached. The older entry must go first, with its bytes, because emplace leaves an
    // existing key untouched. The search follows evictForSize, which may already have erased that
    // entry.
    if (auto it = cache.find (sample.filePath); it != cache.end())
    {
        cacheBytes -= it->second.sizeBytes;
        cache.erase (it);
    }
    cacheBytes += sample.sizeBytes;
    // Copied out first, since the sample that holds the path is moved away in the next call.
    auto key = sample.filePath;
    cache.emplace (std::move (key), std::move (sample));
}

bool SamplePreviewManager::decodeIntoCacheLocked (const juce::File& file)
{
    // Held through the whole decode, so until it ends getCachedSample on another thread returns
    // empty and pool jobs wait to insert.
    const juce::ScopedLock sl (previewLock);
    auto result = decodePreviewFile (file);
    if (result.outcome != DecodeResult::Outcome::decoded)
        return false;

    insertDecoded (std::move (result.sample));
    return true;
}

void SamplePreviewManager::evictForSize (size_t bytesNeeded)
{
    // Call with previewLock held. With a budget of 200, 180 in use and 50 needed, entries go until
    // at most 150 remain. A sample larger than the whole budget empties the cache, and the loop
    // ends there.
    while (! cache.empty() && maxCacheBytes < cacheBytes + bytesNeeded)
    {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->second.lastAccessMs < oldest->second.lastAccessMs)
                oldest = it;

        // A slot or a track load that shares the buffer keeps it alive.
        cacheBytes -= oldest->second.sizeBytes;
        cache.erase (oldest);
    }
}

//==============================================================================
void SamplePreviewManager::setOnPreviewReady (ReadyCallback callback)
{
    const juce::ScopedLock sl (callbackLock);
    onPreviewReady = std::move (callback);
}

void SamplePreviewManager::setOnPreviewFailed (FailedCallback callback)
{
    const juce::ScopedLock sl (callbackLock);
    onPreviewFailed = std::move (callback);
}

void SamplePreviewManager::notifyReady (const juce::String& path, const juce::String& name, double duration)
{
    // The callback runs under callbackLock, so ready and failed notices from different threads do
    // not overlap. It must not wait for a thread that is itself sending a notice or replacing a
    // callback.
    const juce::ScopedLock sl (callbackLock);
    if (onPreviewReady)
        onPreviewReady (path, name, duration);
}

void SamplePreviewManager::notifyFailed (const juce::String& path, const juce::String& error)
{
    const juce::ScopedLock sl (callbackLock);
    if (onPreviewFailed)
        onPreviewFailed (path, error);
}

//==============================================================================
std::optional<SamplePreviewManager::CachedSampleInfo> SamplePreviewManager::getCachedSample (const juce::String& path)
{
    const juce::ScopedTryLock sl (previewLock);
    if (! sl.isLocked())
        return {};

    // The keys are full path names as juce::File gives them, so path must have that form. A lookup
    // does not refresh lastAccessMs and so does not protect the entry from eviction.
    const auto it = cache.find (path);
    if (it == cache.end())
        return {};

    const auto& e = it->second;
    // The buffer is shared, so the caller's copy stays valid after the entry is evicted.
    return CachedSampleInfo { e.fileName, e.durationSeconds, e.buffer, e.sampleRate };
}

bool SamplePreviewManager::ensureSampleCached (const juce::File& file)
{
    {
        const juce::ScopedLock sl (previewLock);
        if (cache.count (file.getFullPathName()) != 0)
            return true;
    }
    return decodeIntoCacheLocked (file);
}

size_t SamplePreviewManager::getCacheBytes()
{
    const juce::ScopedLock sl (previewLock);
    return cacheBytes;
}

bool SamplePreviewManager::isCached (const juce::String& path)
{
    const juce::ScopedLock sl (previewLock);
    return cache.count (path) != 0;
}

bool SamplePreviewManager::isPending (const juce::String& path)
{
    const juce::ScopedLock sl (pendingLock);
    return pendingDecodes.count (path) != 0;
}

//==============================================================================
void SamplePreviewManager::markJoined (const juce::String& key, const char* failureText)
{
    // Called with pendingLock held. The first request to join decides the text.
    auto& p = pendingDecodes[key];
    if (p.joinedFailureText.isEmpty())
        p.joinedFailureText = failureText;
}

juce::String SamplePreviewManager::joinedFailureText (const juce::String& key)
{
    const juce::ScopedLock sl (pendingLock);
    const auto it = pendingDecodes.find (key);
    // Empty both when the key is not pending and when nobody has joined its decode.
    return it != pendingDecodes.end() ? it->second.joinedFailureText : juce::String();
}

void SamplePreviewManager::removePending (const juce::String& key)
{
    const juce::ScopedLock sl (pendingLock);
    pendingDecodes.erase (key);
}

void SamplePreviewManager::preloadSamplesBatch (const std::vector<juce::String>& paths)
{
    // Reads the counter without raising it, so a batch supersedes nothing. If it is 7 here and an
    // immediate request makes it 8, the jobs of this batch that have not started yet drop out,
    // except for joined ones.
    const auto id = requestCounter.load();
    int queued = 0;

    for (const auto& path : paths)
    {
        const juce::File file (path);
        const auto key = file.getFullPathName();

        {
            // If the lock is busy the path is treated as not cached; the job looks again before it
            // decodes.
            const juce::ScopedTryLock sl (previewLock);
            if (sl.isLocked())
                if (auto it = cache.find (key); it != cache.end())
                {
                    it->second.lastAccessMs = juce::Time::currentTimeMillis();
                    continue;
                }
        }
        {
            const juce::ScopedTryLock sl (pendingLock);
            if (sl.isLocked())
            {
                if (pendingDecodes.count (key) != 0)
                    continue;
                pendingDecodes.emplace (key, PendingDecode {});
            }
        }

        decodePool->addJob ([this, file, key, id] { runDecodeJob (JobKind::batch, file, key, id, -1, false); });
        // Paths skipped above do not count towards the limit.
        if (++queued == maxBatchDecodes)
            break;
    }
}

void SamplePreviewManager::preloadSampleImmediate (const juce::String& path)
{
    // Raised before the cache is searched, so even a hit supersedes the earlier requests.
    const auto id = ++requestCounter;
    const juce::File file (path);
    const auto key = file.getFullPathName();

    std::optional<std::pair<juce::String, double>> hit;
    if (previewLock.tryEnter())
    {
        if (auto it = cache.find (key); it != cache.end())
        {
            it->second.lastAccessMs = juce::Time::currentTimeMillis();
            hit.emplace (it->second.fileName, it->second.durationSeconds);
        }
        // Name and duration are copied so that the lock is released before the callback runs.
        previewLock.exit();
    }
    if (hit.has_value())
    {
        notifyReady (key, hit->first, hit->second);
        return;
    }
    {
        const juce::ScopedTryLock sl (pendingLock);
        if (sl.isLocked())
        {
            if (pendingDecodes.count (key) != 0)
            {
                // The running job sends its ready notice to whoever waits, so joining only has to
                // keep it from dropping out and to leave the text for a failure.
                markJoined (key, immediateFailedText);
                return;
            }
            pendingDecodes.emplace (key, PendingDecode {});
        }
    }

    decodePool->addJob ([this, file, key, id] { runDecodeJob (JobKind::immediate, file, key, id, -1, false); });
}

// Runs one decode from the last check to the notice. A load has no early exit: even when
// superseded it fills the cache and reports, and only its autoplay is skipped. Every way out must
// remove the pending entry, or later requests would take the path for one still being decoded.
void SamplePreviewManager::runDecodeJob (JobKind kind, const juce::File& file, const juce::String& key,
                                         juce::int64 id, int slot, bool autoplay)
{
    try
    {
        // A request that joined this decode is owed a notice whatever superseded it.
        const auto superseded = [&] { return requestCounter.load() != id && joinedFailureText (key).isEmpty(); };

        if (kind == JobKind::batch)
        {
            if (superseded())
                return removePending (key);

            // Released at the end of this branch, before the decode. removePending takes
            // pendingLock inside it, so code that holds pendingLock must not ask for previewLock.
            const juce::ScopedLock sl (previewLock);
            if (cache.count (key) != 0)
                return removePending (key);
        }
        else if (kind == JobKind::immediate)
        {
            if (superseded())
                return removePending (key);

            std::optional<std::pair<juce::String, double>> hit;
            {
                const juce::ScopedLock sl (previewLock);
                if (auto it = cache.find (key); it != cache.end())
                    hit.emplace (it->second.fileName, it->second.durationSeconds);
            }
            if (hit.has_value())
            {
                notifyReady (key, hit->first, hit->second);
                return removePending (key);
            }
        }

        auto result = decodePreviewFile (file);

        // A superseded immediate decode is discarded uncached, while a batch result is kept once
        // decoded.
        if (kind == JobKind::immediate && superseded())
            return removePending (key);

        if (result.outcome != DecodeResult::Outcome::decoded)
        {
            const bool unreadable = result.outcome == DecodeResult::Outcome::unreadable;
            juce::String text = unreadable ? juce::String (kind == JobKind::immediate ? immediateFailedText : loadFailedText)
                                           : juce::String (conversionFailedText);
            // A batch fails silently unless a request joined it. That request then gets its own
            // text for an unreadable file and the shared text for a failed conversion.
            if (kind == JobKind::batch)
            {
                const auto joined = joinedFailureText (key);
                text = joined.isEmpty() ? juce::String() : (unreadable ? joined : text);
            }
            if (text.isNotEmpty())
                notifyFailed (key, text);
            return removePending (key);
        }

        // Copied before the sample is moved into the cache. The shared buffer also survives an
        // eviction that happens before playback starts.
        const auto name = result.sample.fileName;
        const auto duration = result.sample.durationSeconds;
        const auto buffer = result.sample.buffer;
        const auto rate = result.sample.sampleRate;
        // This order matters: the ready callback can already find the sample in the cache, and
        // removing the pending entry before the insert would open a gap in which a new request
        // decodes the file again.
        insertDecoded (std::move (result.sample));
        notifyReady (key, name, duration);
        removePending (key);

        if (kind == JobKind::load && autoplay && requestCounter.load() == id)
            post ([slot, key, buffer, rate, id] (SamplePreviewManager& m)
                  {
                      // Tested a second time because a newer request may arrive between posting
                      // and running this call.
                      if (m.requestCounter.load() == id)
                      {
                          m.install (slot, key, buffer, rate);
                          m.startSlot (slot);
                      }
                  });
    }
    catch (...)
    {
        removePending (key);
    }
}
