/*
 * Previews audio files through two player slots fed from a cache of decoded buffers. A request
 * looks in the cache under previewLock: a hit uses the cached buffer, a miss goes to the decode
 * pool. loadIntoSource, run on the pool, does not touch a slot itself but posts to the message
 * thread, where install and startSlot do. The audio thread takes no lock; it reads activeSlot and
 * counts its blocks in audioSequence, which decides when a replaced buffer may be released.
 */
#include "SamplePreviewManager.h"

#include <charconv>
#include <cmath>

// The player half: slots, the audio-thread mix, requests and lifecycle.

SamplePreviewManager::SamplePreviewManager (Decoder d, size_t maxBytes)
    : decoder (std::move (d)),
      maxCacheBytes (maxBytes),
      decodePool (std::make_unique<SleepingThreadPool> (2)),
      aliveToken (std::make_shared<std::atomic<SamplePreviewManager*>> (this))
{
}

SamplePreviewManager::~SamplePreviewManager()
{
    // Done first, so that calls already queued by post find a null manager and do nothing.
    aliveToken->exchange (nullptr);

    // The jobs capture this, so the pool has to go while the slots, the cache and the locks still
    // exist.
    if (decodePool != nullptr)
    {
        const bool hadJobs = decodePool->getNumJobs() > 0;
        decodePool->removeAllJobs (true, 5000);
        decodePool.reset();
        // A job that was cut short may still have a callback's receiver busy.
        if (hadJobs)
            juce::Thread::sleep (100);
    }

    activeSlot.store (-1);
    const juce::ScopedLock sl (previewLock);
    for (auto& slot : slots)
    {
        slot.player.stop();
        slot.player.setSource (nullptr, 0.0);
    }
}

//==============================================================================
void SamplePreviewManager::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // The lock does not hold back renderNextBlock, which takes none. The audio callback has to be
    // stopped around this call, as the players' prepare demands.
    const juce::ScopedLock sl (previewLock);
    // At least 1, so scratch is not empty and the mixing loop can advance.
    const int block = juce::jmax (1, samplesPerBlockExpected);
    for (auto& slot : slots)
        slot.player.prepare (block, sampleRate);
    scratch.setSize (PreviewSlotPlayer::numChannels, block, false, true, false);
}

float SamplePreviewManager::gainForVolume (float v) noexcept
{
    // Written as a negated comparison so that NaN gives silence as well.
    if (! (v > 0.0f))
        return 0.0f;

    // The volume is linear in decibels: 1 gives 0 dB (gain 1), 0.5 gives -10 dB (about 0.316), and
    // values just above 0 give nearly -20 dB (0.1). Only 0 itself is silent, so there is a step at
    // the bottom.
    const float level = 20.0f * v - 20.0f;
    return level > -100.0f ? std::pow (10.0f, level / 20.0f) : 0.0f;
}

void SamplePreviewManager::renderNextBlock (juce::AudioBuffer<float>& output) noexcept
{
    audioSequence.fetch_add (1); // odd: slot buffers may be read from here on

    const int s = activeSlot.load();
    if ((s == 0 || s == 1) && slots[(size_t) s].player.isPlaying() && scratch.getNumSamples() > 0)
    {
        auto& player = slots[(size_t) s].player;
        const float gain = gainForVolume (volume.load());
        const int channels = juce::jmin (output.getNumChannels(), PreviewSlotPlayer::numChannels);

        // The scratch buffer was sized in prepareToPlay; a larger host block is mixed in pieces.
        for (int start = 0; start < output.getNumSamples();)
        {
            const int n = juce::jmin (output.getNumSamples() - start, scratch.getNumSamples());
            // False once the sample has ended or been stopped, perhaps between two pieces of the
            // same block. The pieces mixed so far stay in the output.
            if (! player.render (scratch, n))
                break;

            for (int c = 0; c < channels; ++c)
                output.addFrom (c, start, scratch, c, 0, n, gain);
            start += n;
        }
    }

    // Reached on every path, which keeps the count odd only while a block runs. An early return
    // above would reverse the parity that freeRetiredBuffers relies on.
    audioSequence.fetch_add (1);
}

void SamplePreviewManager::setVolume (float v) noexcept
{
    // A clamp alone would let NaN through, so anything not finite becomes 0.
    volume.store (std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f);
}

bool SamplePreviewManager::isPlaying() const noexcept
{
    // Read once, so that the range test and the index use the same value.
    const int s = activeSlot.load();
    return (s == 0 || s == 1) && slots[(size_t) s].player.isPlaying();
}

//==============================================================================
void SamplePreviewManager::post (std::function<void (SamplePreviewManager&)> call)
{
    // Each queued call holds its own share of the token, so the null test still works after the
    // manager has been destroyed. Exceptions end here and do not reach the message loop.
    juce::MessageManager::callAsync ([token = aliveToken, call = std::move (call)]
                                     {
                                         try
                                         {
                                             if (auto* m = token->load())
                                                 call (*m);
                                         }
                                         catch (...)
                                         {
                                         }
                                     });
}

void SamplePreviewManager::install (int s, const juce::String& path, std::shared_ptr<juce::AudioBuffer<float>> buffer, double rate)
{
    if (s != 0 && s != 1)
        return;

    auto& slot = slots[(size_t) s];
    if (activeSlot.load() == s)
        slot.player.stop();

    // The new pointer is set before audioSequence is read. An even count then means that no block
    // holds the old pointer, since a block that begins later loads the new one.
    slot.player.setSource (buffer.get(), rate);
    // The audio thread may still be inside a block that read the old pointer.
    retiredBuffers.push_back ({ std::move (slot.buffer), audioSequence.load() });
    // The player has only a raw pointer; this share keeps the samples alive until the next install
    // retires them.
    slot.buffer = std::move (buffer);
    slot.filePath = path;
    freeRetiredBuffers();
}

void SamplePreviewManager::freeRetiredBuffers()
{
    // A buffer retired at count 7 stays while the count is still 7 and goes once it reads 8; one
    // retired at 8 goes at once. Erasing drops this list's share only, so a buffer that is also in
    // the cache lives on.
    const auto now = audioSequence.load();
    // Safe once no block was running at retirement (even count) or that block has ended.
    retiredBuffers.erase (std::remove_if (retiredBuffers.begin(), retiredBuffers.end(),
                                          [now] (const RetiredBuffer& r)
                                          { return r.buffer == nullptr || (r.audioSequence & 1) == 0 || now != r.audioSequence; }),
                          retiredBuffers.end());
}

void SamplePreviewManager::startSlot (int s)
{
    // Started before it is made active, so the audio thread finds the playing bit and the new
    // start count as soon as it sees the slot. The index is not checked here.
    slots[(size_t) s].player.start();
    activeSlot.store (s);
}

void SamplePreviewManager::startSlotIfLoaded (int s, const juce::String& path)
{
    // The slot may have been given to another file, or the load may have failed, before this call
    // runs; the path test then keeps the wrong sample from starting.
    if ((s == 0 || s == 1) && slots[(size_t) s].filePath == path)
        startSlot (s);
}

//==============================================================================
juce::String SamplePreviewManager::makeReply (const juce::String& fileName, std::optional<double> duration)
{
    juce::String text ("0");
    if (duration.has_value())
    {
        char digits[64];
        // std::to_chars ignores the locale, so the decimal separator is the point that JSON
        // requires: 1.5 becomes 1.500000. An unknown duration stays 0.
        const auto r = std::to_chars (digits, digits + sizeof (digits), *duration, std::chars_format::fixed, 6);
        text = juce::String (digits, (size_t) (r.ptr - digits));
    }
    return "{\"filename\":" + juce::JSON::toString (juce::var (fileName)) + ",\"duration\":" + text + "}";
}

juce::String SamplePreviewManager::loadSampleToPreview (const juce::File& file, bool autoplay)
{
    // Comes before anything else, so that the stop it posts is queued ahead of this request's
    // start and does not end the new preview.
    stopPreview();
    const auto path = file.getFullPathName();
    // Jobs and posted calls carry this number and compare it before starting, so that a slow,
    // older request cannot start over a newer one.
    const auto id = ++requestCounter;

    // Does not wait: if the lock is taken, the request goes on as though the file were not cached.
    if (previewLock.tryEnter())
    {
        currentFilePath = path;
        if (auto it = cache.find (path); it != cache.end())
        {
            it->second.lastAccessMs = juce::Time::currentTimeMillis();
            const auto reply = makeReply (it->second.fileName, it->second.durationSeconds);
            const int installed = slots[0].filePath == path ? 0 : slots[1].filePath == path ? 1 : -1;
            int s = installed;
            if (installed < 0)
            {
                // nextSlot alternates between 0 and 1 and moves on only when a slot is given out;
                // a file that already sits in a slot reuses it.
                s = nextSlot;
                nextSlot = (s + 1) % 2;
            }
            previewLock.exit();

            if (installed >= 0)
            {
                if (autoplay)
                    post ([s, id] (SamplePreviewManager& m)
                          {
                              if (m.requestCounter.load() == id)
                                  m.startSlot (s);
                          });
            }
            else
            {
                decodePool->addJob ([this, s, path, autoplay, id]
                                    {
                                        try
                                        {
                                            loadIntoSource (s, path);
                                            // Posted after loadIntoSource has posted the install,
                                            // so the slot is filled by the time the start runs.
                                            // The number is tested again there, because another
                                            // request may arrive in between.
                                            if (autoplay && requestCounter.load() == id)
                                                post ([s, path, id] (SamplePreviewManager& m)
                                                      {
                                                          if (m.requestCounter.load() == id)
                                                              m.startSlotIfLoaded (s, path);
                                                      });
                                        }
                                        catch (...)
                                        {
                                        }
                                    });
            }
            return reply;
        }
        previewLock.exit();
    }

    const auto reply = makeReply (file.getFileName(), std::nullopt);
    if (pendingLock.tryEnter())
    {
        // A path that is already being decoded is joined instead of decoded twice. If pendingLock
        // is taken, this test is skipped and a job is added anyway.
        const bool pending = pendingDecodes.count (path) != 0;
        if (pending)
            markJoined (path, loadFailedText);
        else
            pendingDecodes.emplace (path, PendingDecode {});
        pendingLock.exit();
        if (pending)
            return reply;
    }

    const int s = nextSlot;
    nextSlot = (s + 1) % 2;
    decodePool->addJob ([this, file, path, id, s, autoplay] { runDecodeJob (JobKind::load, file, path, id, s, autoplay); });
    return reply;
}

bool SamplePreviewManager::startPreview()
{
    // Returns true only if a slot already holds the file. A cached file without a slot is loaded
    // into one but not started, and the answer is false, so a later call is needed to hear it.
    const auto path = currentFilePath;
    if (path.isEmpty() || ! previewLock.tryEnter())
        return false;

    const auto it = cache.find (path);
    if (it == cache.end())
    {
        previewLock.exit();
        return false;
    }
    it->second.lastAccessMs = juce::Time::currentTimeMillis();

    for (int s = 0; s < 2; ++s)
        if (slots[(size_t) s].filePath == path)
        {
            previewLock.exit();
            post ([s] (SamplePreviewManager& m) { m.startSlot (s); });
            return true;
        }

    const int s = nextSlot;
    nextSlot = (s + 1) % 2;
    previewLock.exit();
    decodePool->addJob ([this, s, path] { loadIntoSource (s, path); });
    return false;
}

void SamplePreviewManager::stopPreview()
{
    // Makes the following blocks skip the players at once, without waiting for the message thread
    // to run the call below.
    activeSlot.store (-1);
    post ([] (SamplePreviewManager& m)
          {
              const juce::ScopedTryLock sl (m.previewLock);
              if (sl.isLocked())
                  for (auto& slot : m.slots)
                      slot.player.stop();
              // Runs even when the lock was busy, so retired buffers need not wait for the next
              // install.
              m.freeRetiredBuffers();
          });
}

juce::String SamplePreviewManager::getCurrentFilePath()
{
    // Never waits, so an empty result means either that no file is set or that another thread
    // holds the lock.
    const juce::ScopedTryLock sl (previewLock);
    return sl.isLocked() ? currentFilePath : juce::String();
}

void SamplePreviewManager::loadIntoSource (int s, const juce::String& path)
{
    if (s != 0 && s != 1)
        return;

    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double rate = 0.0;
    {
        const juce::ScopedLock sl (previewLock);
        const auto it = cache.find (path);
        if (it == cache.end())
            return;
        // Taking a share under the lock keeps the samples alive even if the cache entry is dropped
        // before the install runs.
        buffer = it->second.buffer;
        rate = it->second.sampleRate;
    }
    // With nothing to play, the slot keeps the sample it already has.
    if (buffer == nullptr || buffer->getNumSamples() == 0)
        return;

    post ([s, path, buffer, rate] (SamplePreviewManager& m) { m.install (s, path, buffer, rate); });
}
