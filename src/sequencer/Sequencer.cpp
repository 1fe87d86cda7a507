/*
 * Sets up the sequencer's tracks, buffers and modulation, answers queries about tracks, volumes
 * and meters, and sends pattern and transport calls to a moment when they may run. tracksLock
 * guards the track list: preparing and structural changes take its write side, while a call made
 * on the render thread only tries for the read side. If that try fails, the call is queued with
 * the render clock, and runDeferredCalls replays the queue in order.
 */
#include "Sequencer.h"

#include "SequencerListener.h"
#include "../voices/DrumVoice.h"
#include "SequencerHost.h"

#include <cstdio>
#include <random>
#include <thread>

namespace
{
// Joins two 32-bit draws, the first as the upper half, since a single draw would fill only half of
// the seed.
std::uint64_t makeRandomSeed()
{
    std::random_device device;
    return ((std::uint64_t) device() << 32) ^ (std::uint64_t) device();
}
} // namespace

//==============================================================================
MemberSentinel::~MemberSentinel()
{
    // Members are destroyed in reverse order of declaration, so this line appears once the member
    // declared after the sentinel is gone. The flush gets it out before the next destructor runs.
    std::fprintf (stderr, "[Sequencer] Sentinel: %s - previous member destroyed\n", label);
    std::fflush (stderr);
}

//==============================================================================
Sequencer::Sequencer()
{
    // Tracks never move: the list never grows past its reserve, so the audio
    // thread's view of it is never reallocated under it.
    tracks.reserve ((size_t) maxTracks);
    randomState.store (makeRandomSeed());
    randomiserRandom.setSeed ((std::uint32_t) juce::Time::getHighResolutionTicks());

    // Both vectors get the same size, one place per possible track, because getPreviousTrackBuffer
    // checks its index against blockBuffers only and then uses it for both.
    blockBuffers.resize ((size_t) maxTracks);
    previousTrackViews.resize ((size_t) maxTracks);

    // The master is added first and so is track 0, whose volume smoother prepareToPlay starts at
    // the same 0.8. Its id is set before patternBank.addTrack, which keys the entries by it.
    auto master = std::make_unique<SequencerTrack>();
    master->trackId = juce::Uuid().toString();
    master->isMaster = true;
    master->setProcessorName ("MasterFX");
    master->customName = "Main FX";
    master->mixerVolume.store (0.8f);
    master->createProcessors (this, SequencerTrack::WithAmplifier::no);
    master->setEffectOrder (SequencerTrack::getDefaultMasterEffectOrder());
    patternBank.addTrack (master->trackId);
    master->setListLock (&tracksLock);
    tracks.push_back (std::move (master));

    macroManager.setTargets (this);
    lfoManager.setTargets (this);
    setupMasterEffects();
}

Sequencer::~Sequencer()
{
    // The callback, listener and host are detached before the teardown, so a late callStateChange
    // finds nobody to tell.
    aliveFlag->store (false);
    stateChangeCallback = nullptr;
    listener.store (nullptr);
    host.store (nullptr);

    {
        const TracksLock::ScopedWrite sl (tracksLock);
        tracks.clear();
        blockBuffers.clear();
        patternBank.clear();
    }

    for (int i = 0; i < 8; ++i)
        lfoManager.clearMappings (i);
    for (int i = 0; i < 8; ++i)
        macroManager.clearMappings (i);
}

void Sequencer::markRenderThread() noexcept { TracksLock::markRenderThread(); }
bool Sequencer::isRenderThread() noexcept { return TracksLock::isRenderThread(); }

//==============================================================================
void Sequencer::prepareToPlay (int samplesPerBlock, double newSampleRate)
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize.store (samplesPerBlock);
    sampleRate.store (rate);

    {
        // Re-preparing replaces the voices' and processors' buffers, so the
        // audio thread must not render meanwhile.
        const TracksLock::ScopedWrite sl (tracksLock);

        for (auto& set : blockBuffers)
            for (auto& b : set.buffers)
            {
                // The size is maxBlockSize, not samplesPerBlock. setSize leaves the samples alone
                // when the dimensions are unchanged, so a repeated prepare has to clear
                // explicitly; the buffer at set.current is left out of that.
                b.setSize (2, maxBlockSize, false, true, false);
                if (&b != &set.buffers[set.current])
                    b.clear();
            }
        lastSubBlockEnd = SubBlockEnd::none;
        jumpingThroughSubBlock = false;
        partShift = 0;
        mixBuffer.setSize (2, maxBlockSize, false, true, false);
        masterBuffer.setSize (2, maxBlockSize, false, true, false);
        midiScratch.ensureSize ((size_t) midiScratchBytes);

        for (auto& t : tracks)
        {
            t->setSampleRate (rate);
            if (t->voice == nullptr)
                continue;

            // Only parameters the track lacks are created from the voice's defaults, so values
            // already set survive a repeated prepare. A new default goes to the map, the voice's
            // stored value and parameterChanged, which keeps them in step.
            for (const auto& info : t->voice->getCachedParameterInfos())
            {
                if (t->parameters.count (info.id) != 0)
                    continue;

                vurn::ModulatedParameter p (0, info.maxValue, info.minValue);
                p.setInput (vurn::ModulatedParameter::baseSlot, info.defaultValue);
                t->parameters.emplace (info.id, p);
                storeVoiceParameterValue (*t->voice, info.id, info.defaultValue);
                t->voice->parameterChanged (info.id, info.defaultValue);
            }
        }
    }

    // These calls wait until the lock above is released because resetAllTracks takes the write
    // side itself.
    lfoManager.setSampleRate (rate);
    updateSamplesPerStep();
    resetAllTracks();

    // A ramp of 5 ms in whole samples: 220.5 at 44100 Hz is rounded down to 220.
    const int rampLength = (int) std::floor (0.005 * rate);
    for (size_t i = 0; i < volumeSmoothers.size(); ++i)
    {
        volumeSmoothers[i].reset (rampLength);
        volumeSmoothers[i].setCurrentAndTargetValue (i == 0 ? 0.8f : 0.5f);
    }

    prepared.store (true);
}

void Sequencer::updateSamplesPerStep() noexcept
{
    // Four steps per beat: 120 bpm at 44100 Hz gives 44100 / (2 * 4) = 5512.5 samples. The
    // fraction is kept, as rounding would let the steps drift from the tempo. A tempo of zero or
    // less gives 0 instead of a division by zero.
    const double bpm = tempo.load();
    samplesPerStep.store (bpm > 0.0 ? sampleRate.load() / (bpm / 60.0 * 4.0) : 0.0);
}

//==============================================================================
SequencerTrack* Sequencer::getTrack (int index) const noexcept
{
    return index >= 0 && index < getNumTracks() ? tracks[(size_t) index].get() : nullptr;
}

const juce::AudioBuffer<float>* Sequencer::getTrackBuffer (int trackIndex) const noexcept
{
    if (trackIndex < 0 || trackIndex >= getNumTracks() || trackIndex >= (int) blockBuffers.size())
        return nullptr;
    return &trackBuffer ((size_t) trackIndex);
}

juce::String Sequencer::getSourceTrackId (int trackIndex) const
{
    // No lock: the bus voices ask while the caller holds the track list still.
    const auto* track = getTrack (trackIndex);
    return track != nullptr ? track->trackId : juce::String();
}

vurn::ModulationTarget* Sequencer::getModulationTarget (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) tracks.size()) ? tracks[(size_t) index].get() : nullptr;
}

void Sequencer::resolveModulationTargets()
{
    macroManager.resolveTargets();
    lfoManager.resolveTargets();
}

const juce::AudioBuffer<float>* Sequencer::getPreviousTrackBuffer (int trackIndex) const noexcept
{
    if (trackIndex < 0 || trackIndex >= (int) blockBuffers.size())
        return nullptr;

    const auto& previous = previousTrackBuffer ((size_t) trackIndex);
    auto& view = previousTrackViews[(size_t) trackIndex];
    // The clamp keeps the view's length from going negative. With 512 samples and a part offset of
    // 128, the view starts at 128 and holds 384; an offset of 512 or more gives an empty one. Each
    // track has a single view, so the next call for that track re-points the one returned earlier.
    const int offset = juce::jmin (renderingPartOffset, previous.getNumSamples());
    // Fewer than 32 channels: the view keeps its pointers in its own storage.
    // It is handed out read-only.
    view.setDataToReferTo (const_cast<float* const*> (previous.getArrayOfReadPointers()), previous.getNumChannels(),
                           offset, previous.getNumSamples() - offset);
    return &view;
}

float Sequencer::getMixVolume (size_t trackIndex) const noexcept
{
    if (trackIndex >= tracks.size())
        return 1.0f;

    // Tracks 0 to 16 ask the host first. Without a host, or when it returns false, the track's own
    // mixerVolume applies.
    if (trackIndex <= 16)
        if (auto* h = host.load())
            if (float v = 0.0f; h->getHostTrackVolume ((int) trackIndex, v))
                return v;

    return tracks[trackIndex]->mixerVolume.load();
}

float Sequencer::getEffectiveTrackVolume (int trackIndex) const noexcept
{
    return trackIndex < 0 ? 1.0f : getMixVolume ((size_t) trackIndex);
}

bool Sequencer::trackProducesMidi (int trackIndex) const noexcept
{
    const auto* t = getTrack (trackIndex);
    return t != nullptr && t->voice != nullptr && t->voice->producesMidi();
}

Sequencer::RmsMeterData Sequencer::getMeter (int trackIndex) const noexcept
{
    if (! juce::isPositiveAndBelow (trackIndex, (int) meterAverage.size()))
        return {};
    const auto i = (size_t) trackIndex;
    return { meterAverage[i].load(), meterLeft[i].load(), meterRight[i].load() };
}

//==============================================================================
void Sequencer::notifyStateManagerForUIUpdate()
{
    if (auto* l = listener.load())
        l->refreshAndBroadcast();
}

void Sequencer::callStateChange() noexcept
{
    if (stateChangeCallback)
        stateChangeCallback();
    if (auto* l = listener.load())
        l->stepPositionsChanged (currentStep.load());
}

void Sequencer::notifyIfAsked (bool notify) noexcept
{
    if (notify)
        callStateChange();
}

bool Sequencer::followsHostTransport() const noexcept
{
    const auto* h = host.load();
    return h != nullptr && h->followsHostTransport();
}

// Sleeps on the calling thread, so it does not belong on the render thread. It polls for silence
// about 100 times, 1 ms apart, waits 5 ms more and then runs the edit even if the host has not
// reported silence. Without a host the edit runs at once.
void Sequencer::runInsideOutputFade (const std::function<void()>& edit)
{
    auto* h = host.load();
    if (h == nullptr)
    {
        edit();
        return;
    }

    // The structural-edit protocol of the processor's output fade.
    h->beginOutputFadeOut();
    for (int i = 0; i < 100 && ! h->isOutputSilent(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    edit();
    h->beginOutputFadeIn();
}

//==============================================================================
void Sequencer::setStep (int trackIndex, int stepIndex, bool on) noexcept
{
    // Writes to the master, to a locked track or to a bad index are ignored without notice.
    auto* t = getTrack (trackIndex);
    if (t == nullptr || t->isMaster || t->locked.load() || ! juce::isPositiveAndBelow (stepIndex, numSteps))
        return;
    t->steps[(size_t) stepIndex].store (on);
}

bool Sequencer::getStep (int trackIndex, int stepIndex) const noexcept
{
    const auto* t = getTrack (trackIndex);
    return t != nullptr && juce::isPositiveAndBelow (stepIndex, numSteps) && t->steps[(size_t) stepIndex].load();
}

void Sequencer::clearAllSteps() noexcept
{
    for (auto& t : tracks)
        if (! t->isMaster && ! t->locked.load())
            for (auto& s : t->steps)
                s.store (false);
}

//==============================================================================
void Sequencer::setCurrentPattern (int index) noexcept
{
    // The index is carried as given and clamped in switchPatternLocked when the call runs, so 12
    // selects the last pattern, 7.
    DeferredCall call;
    call.op = DeferredOp::pattern;
    call.pattern = index;
    runOrDefer (call);
}

void Sequencer::switchPatternLocked (int index) noexcept
{
    // The bank's own exclusion and the store/load live with the pattern bank.
    switchPatternNow (juce::jlimit (0, PatternBank::numPatterns - 1, index));
}

void Sequencer::addTrackToPatterns (const SequencerTrack& track)
{
    const TracksLock::ScopedWrite sl (tracksLock);
    patternBank.addTrack (track.trackId);
}

void Sequencer::removeTrackFromPatterns (const juce::String& trackId)
{
    const TracksLock::ScopedWrite sl (tracksLock);
    patternBank.removeTrack (trackId);
}

// The parameter maps are rebuilt before the modulation targets are resolved, both under one write
// lock so that no reader sees one without the other. The listener is told after this lock is
// released.
void Sequencer::resetAllTracks()
{
    {
        const TracksLock::ScopedWrite sl (tracksLock);
        for (auto& t : tracks)
            t->rebuildParameterMap();
        resolveModulationTargets();
    }
    notifyStateManagerForUIUpdate();
}

//==============================================================================
void Sequencer::runCall (const DeferredCall& c, juce::int64 samplesSince) noexcept
{
    // The caller holds tracksLock. Only seek and sync use samplesSince, which is 0 for a call that
    // was not deferred.
    switch (c.op)
    {
        case DeferredOp::start:   startLocked(); break;
        case DeferredOp::stop:    stopLocked(); break;
        case DeferredOp::seek:    seekLocked (c, samplesSince); break;
        case DeferredOp::sync:    syncLocked (c, samplesSince); break;
        case DeferredOp::resync:  resyncLocked(); break;
        case DeferredOp::pattern: switchPatternLocked (c.pattern); break;
    }
}

// Other threads take the write side, or the read side again if they are already reading. The
// render thread must not wait, so it tries the read side and, if that fails, stores the call with
// the current clock. A call that finds the queue full is dropped.
void Sequencer::runOrDefer (const DeferredCall& call) noexcept
{
    if (! isRenderThread())
    {
        // The calls reset what the renderer works with (pending events,
        // voices, step positions): beside it they exclude it, as an edit
        // does. A thread that already reads would wait for itself there.
        if (tracksLock.isReadByThisThread())
        {
            const TracksLock::ScopedRead sl (tracksLock);
            runCall (call, 0);
            return;
        }

        const TracksLock::ScopedWrite sl (tracksLock);
        runCall (call, 0);
        return;
    }

    const TracksLock::ScopedTryRead sl (tracksLock);
    if (sl.isLocked())
    {
        runCall (call, 0);
        return;
    }

    // A structural edit holds the list: the next block that gets the read
    // side runs the call, in the order the calls came.
    if (numDeferredCalls < (int) deferredCalls.size())
    {
        auto& slot = deferredCalls[(size_t) numDeferredCalls++];
        slot = call;
        slot.clock = renderClock;
    }
}

// Takes no lock itself, so the caller has to hold the read side while the calls run. A call stored
// at clock 10240 and run at 11264 is given 1024 samples to catch up on. Resetting the count is
// what empties the queue; the slots are simply overwritten later.
void Sequencer::runDeferredCalls() noexcept
{
    // Each call acts as if made on time, then the clock catches up with the
    // blocks it waited through.
    for (int i = 0; i < numDeferredCalls; ++i)
        runCall (deferredCalls[(size_t) i], renderClock - deferredCalls[(size_t) i].clock);
    numDeferredCalls = 0;
}
