#include "Sequencer.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/CompressorProcessor.h"
#include "../effects/DCBlockerProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/EQProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"
#include "../output/MidiOutputRouter.h"
#include "../voices/DrumVoice.h"

namespace
{
// How far apart, in quarter notes, the host's musical positions of one grid
// may lie while the tempo stays: a host may give them in ticks, rounded
// (Ardour: 1920 to the quarter, 12 samples at 124 BPM), while its samples are
// exact. The grid then sits in the middle of the places they give, which
// comes to the host's own; a stray beyond it places the grid again.
constexpr double musicalRoundingQuarters = 1.0 / 480.0;
// A move of the musical position by more than this (and than a tempo change
// since the last block explains) is a jump, as the forward jump of the host's
// samples is.
constexpr double musicalJumpSamples = 1024.0;

/** Where the host's musical 0 lies, at our tempo, from where the musical
    position of a start puts it: on the timeline's step boundary nearest to
    it, when that is within the host's rounding of its positions (or our own
    arithmetic's). A grid placed from the rounded positions of any start, a
    few samples either way, then lies in the same place. */
double snappedOrigin (double origin, double samplesPerStep) noexcept
{
    const double boundary = std::round (origin / samplesPerStep) * samplesPerStep;
    return std::abs (origin - boundary) <= 2.0 * samplesPerStep * musicalRoundingQuarters ? boundary : origin;
}

int modulo64 (juce::int64 k) noexcept
{
    // The remainder with the sign of k.
    return (int) (k % 64);
}
} // namespace

//==============================================================================
void Sequencer::setTempo (double bpm) noexcept
{
    // Refused as well as 0: a tempo that is not a number or infinite would
    // leave the clock without steps.
    if (! std::isfinite (bpm) || bpm <= 0.0 || bpm == tempo.load())
        return;

    tempo.store (bpm);
    updateSamplesPerStep();

    if (const double sps = samplesPerStep.load(); sps > 0.0)
    {
        // On the host's bars a step keeps its number: the grid is placed
        // again at the next host position, with the steps already due.
        if (! followingMusicalPosition.load())
        {
            const auto s = stepAt (positionSamples.load());
            if (lastEvaluatedStep.load() - 1 > s)
                lastEvaluatedStep.store (s - 1);
        }
        if (hostIsBitwig.load())
            tempoRealignPending.store (true);
    }

    // On the audio thread the delays hear of it at the next block, which
    // holds the list; the message thread, the list's only writer, tells them now.
    if (isRenderThread())
        delayTempoPending.store (true);
    else
        pushTempoToDelays();
}

void Sequencer::pushTempoToDelays() noexcept
{
    const auto bpm = (float) tempo.load();
    for (auto& t : tracks)
        if (t->delayProcessor != nullptr)
            t->delayProcessor->setTempo (bpm);
}

//==============================================================================
void Sequencer::start() noexcept
{
    if (playing.load())
        return;

    DeferredCall call;
    call.op = DeferredOp::start;
    runOrDefer (call);
}

void Sequencer::startLocked() noexcept
{
    if (playing.load())
        return;

    playing.store (true);
    const bool offline = offlineRendering.load();
    const bool followsHost = ! offline && followsHostTransport();
    followingMusicalPosition.store (false);
    stepOrigin.store (0.0);

    if (followsHost)
    {
        // What a host did before it played (how often it activated the
        // plug-in, how long it ran it stopped, which outputs it enabled)
        // leaves nothing behind: the random draws, the LFOs and the mixer's
        // gains start as at any start, and free LFOs run on freely from here.
        randomState.store (0, std::memory_order_relaxed);
        // The voices, their noise and the effect chains too, so that a range
        // played or exported twice sounds the same both times. They reset on
        // the song's values and tempo: those another thread set since the
        // last block (a restore just before the host plays) reach them first,
        // and the first block takes every value at once, as a restore's does,
        // rather than gliding from wherever the last pass left a ramp.
        for (auto& t : tracks)
            t->deliverPendingValues();
        if (delayTempoPending.exchange (false))
            pushTempoToDelays();
        clearAudioState();
        settleVolumeSmoothers();
        jumpToTrackValues();
    }

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const float u = offline ? splitMix64Unit ((std::uint32_t) i, 0, 0, 3) : randomUnitFloat();
        // The largest single-precision value below 2^32.
        const double scaled = (double) u * 4294967040.0;
        tracks[i]->randomSeed.store ((std::uint32_t) (std::uint64_t) scaled);
    }

    if (followsHost)
    {
        stepStartSample.store (positionSamples.load());
        waitingForHostStart.store (true);
        for (auto& t : tracks)
            t->pendingEvents.clear();
        return;
    }

    stepStartSample.store (0.0);
    positionSamples.store (0.0);
    lfoManager.resetPhases();
    evaluateStepAt (0);
    lastEvaluatedStep.store (0);
}

void Sequencer::evaluateStepAt (juce::int64 k) noexcept
{
    StepInfo step;
    step.globalStep = k;
    step.timeSamples = stepTime (k);
    step.stepInPattern = (int) (k & 63);
    applyStepAutomation (step, 0.0, 0.0);
    evaluateTriggers (step, true);
}

void Sequencer::setAllStepPositions (juce::int64 globalStep) noexcept
{
    for (auto& t : tracks)
        t->stepPosition.store (stepPositionForMode (globalStep, t->clockDivider.load(), t->length.load(),
                                                    (std::uint32_t) t->playbackMode.load(), t->randomSeed.load()));
}

//==============================================================================
void Sequencer::stop() noexcept
{
    playing.store (false);
    DeferredCall call;
    call.op = DeferredOp::stop;
    runOrDefer (call);
}

void Sequencer::stopLocked() noexcept
{
    playing.store (false);
    currentStep.store (0);
    waitingForHostStart.store (false);
    publishedStep.store (-1);
    lastHostSample.store (0);
    lastNotifiedStep.store (-1);
    wasPlaying.store (false);
    lastEvaluatedStep.store (-1);
    followingMusicalPosition.store (false);
    stepOrigin.store (0.0);

    for (auto& t : tracks)
    {
        t->stepPosition.store (0);
        t->pendingEvents.clear();
        t->latched = false;
        t->conditionCounters.fill (0);
        t->conditionValues.fill (0);
        t->clearStepOverrides (-1);
    }

    positionSamples.store (0.0);

    for (auto& t : tracks)
        if (! t->isMaster && t->voice != nullptr)
            t->voice->reset();

    lfoManager.resetPhases();

    callStateChange();
}

//==============================================================================
void Sequencer::seekToSample (juce::int64 samplePosition, std::optional<double> ppqPosition, bool hostTempoIsOurs) noexcept
{
    if (samplesPerStep.load() <= 0.0)
        return;

    DeferredCall call;
    call.op = DeferredOp::seek;
    call.sample = samplePosition;
    call.ppq = ppqPosition;
    call.hostTempoIsOurs = hostTempoIsOurs;
    runOrDefer (call);
}

juce::int64 Sequencer::stepAt (double samples) const noexcept
{
    // A sample a rounding below a step's first belongs to that step.
    return (juce::int64) std::floor ((samples - stepOrigin.load()) / samplesPerStep.load() + 1.0e-9);
}

void Sequencer::seekLocked (const DeferredCall& call, juce::int64 samplesSince) noexcept
{
    const double sps = samplesPerStep.load();
    if (sps <= 0.0)
        return;

    const auto samplePosition = call.sample;
    if (call.ppq.has_value())
        followMusicalPosition (samplePosition, *call.ppq, call.hostTempoIsOurs);

    const auto k = stepAt ((double) samplePosition);
    if (k == publishedStep.load())
        return;

    currentStep.store (modulo64 (k));
    stepStartSample.store (stepTime (k));
    positionSamples.store ((double) (samplePosition + samplesSince));
    setAllStepPositions (k);
    evaluateStepAt (k);
    lastEvaluatedStep.store (k);
    publishedStep.store (k);
    callStateChange();
}

void Sequencer::syncToHostPosition (juce::int64 hostSamplePosition, std::optional<double> ppqPosition, bool hostTempoIsOurs) noexcept
{
    if (samplesPerStep.load() <= 0.0)
        return;

    DeferredCall call;
    call.op = DeferredOp::sync;
    call.sample = hostSamplePosition;
    call.ppq = ppqPosition;
    call.hostTempoIsOurs = hostTempoIsOurs;
    runOrDefer (call);
}

bool Sequencer::followMusicalPosition (juce::int64 hostSample, double ppq, bool hostTempoIsOurs) noexcept
{
    const double sps = samplesPerStep.load();
    const double origin = (double) hostSample - 4.0 * ppq * sps;
    const double placedOrigin = stepOrigin.load();
    const bool wasFollowing = followingMusicalPosition.exchange (true);
    const double placedSps = wasFollowing && gridSamplesPerStep > 0.0 ? gridSamplesPerStep : sps;
    const auto since = (double) (hostSample - gridPlacedAt);
    gridPlacedAt = hostSample;

    // The steps due keep their places in the bars of the grid placed anew.
    const auto moveDueSteps = [this, placedOrigin] (double newOrigin, double scale)
    {
        for (auto& t : tracks)
            for (auto& e : t->pendingEvents)
                if (e.onGrid && ! e.fired)
                    e.timeSamples = newOrigin + (e.timeSamples - placedOrigin) * scale;
    };

    // How far, in samples, the host's musical position lies from where the
    // grid as placed has this sample.
    const double offBy = (4.0 * ppq - ((double) hostSample - placedOrigin) / placedSps) * sps;
    if (wasFollowing && placedSps == sps && hostTempoIsOurs)
    {
        const double low = juce::jmin (gridOriginLow, origin), high = juce::jmax (gridOriginHigh, origin);
        if (high - low <= 4.0 * sps * musicalRoundingQuarters)
        {
            gridOriginLow = low;
            gridOriginHigh = high;
            // A grid placed where play started or jumped to stays there: the
            // host gives that place alike at every block size and in every
            // pass, while the places of later blocks hang on where they
            // start. One placed after a change of tempo has only those.
            if (gridPlacedByStart)
                return false;
            // (Half a sample keeps a grid placed from exact positions where
            // it is, whatever their last bits.)
            const double middle = 0.5 * (low + high);
            if (std::abs (middle - placedOrigin) >= 0.5)
            {
                stepOrigin.store (middle);
                moveDueSteps (middle, 1.0);
            }
            return false;
        }
    }

    const bool jumped = std::abs (offBy) > musicalJumpSamples + std::abs (since * (sps / placedSps - 1.0));
    gridPlacedByStart = ! wasFollowing || jumped;
    const double placed = gridPlacedByStart && hostTempoIsOurs ? snappedOrigin (origin, sps) : origin;
    stepOrigin.store (placed);
    gridOriginLow = gridOriginHigh = origin;
    gridSamplesPerStep = sps;

    if (jumped)
    {
        // The steps due belong to the place the host left.
        for (auto& t : tracks)
            t->pendingEvents.removeIf ([] (const TriggerEvent& e) { return e.onGrid && ! e.fired; });
        return true;
    }

    moveDueSteps (placed, sps / placedSps);
    return false;
}

void Sequencer::syncLocked (const DeferredCall& call, juce::int64 samplesSince) noexcept
{
    const double sps = samplesPerStep.load();
    if (sps <= 0.0)
        return;

    const auto hostSample = call.sample;
    const auto& ppq = call.ppq;

    // A host that stops giving its musical position leaves the grid where it
    // was, at the current tempo.
    auto musical = ppq;
    if (! musical.has_value() && followingMusicalPosition.load() && gridSamplesPerStep > 0.0)
        musical = ((double) hostSample - stepOrigin.load()) / (4.0 * gridSamplesPerStep);
    const bool jumped = musical.has_value() && followMusicalPosition (hostSample, *musical, call.hostTempoIsOurs);

    const auto k = stepAt ((double) hostSample);
    const double stepStart = stepTime (k);
    const auto previous = lastHostSample.load();
    lastHostSample.store (hostSample);
    positionSamples.store ((double) (hostSample + samplesSince));
    const int m = modulo64 (k);

    if (tempoRealignPending.load() && ppq.has_value() && *ppq >= 0.0)
    {
        tempoRealignPending.store (false);
        const double boundary = (1.0 - std::fmod (4.0 * *ppq, 1.0)) * sps + (double) hostSample;
        for (auto& t : tracks)
            t->pendingEvents.removeIf ([boundary] (const TriggerEvent& e) { return e.timeSamples >= boundary; });
    }

    if (k < 0)
    {
        // The host's pre-roll: its clock runs toward the timeline's 0 and the
        // block renderer schedules step 0 ahead of that sample, as it does
        // any step. A start or a move back into the pre-roll puts the cursor
        // before step 0.
        if (waitingForHostStart.load() || hostSample < previous || jumped)
        {
            for (auto& t : tracks)
                t->pendingEvents.removeIf ([] (const TriggerEvent& e) { return ! e.fired; });
            stepStartSample.store (stepTime (0));
            setAllStepPositions (0);
            currentStep.store (0);
            lastEvaluatedStep.store (-1);
            publishedStep.store (-1);
            waitingForHostStart.store (false);
            callStateChange();
        }
        return;
    }

    if (waitingForHostStart.load())
    {
        if (hostIsBitwig.load() && hostSample >= previous && (double) hostSample - stepStart > (double) blockSize.load())
        {
            // The host started more than a block after the step began: the
            // step is not played.
            currentStep.store (m);
            stepStartSample.store (stepStart);
            setAllStepPositions (k);
            lastEvaluatedStep.store (k);
            publishedStep.store (k);
            waitingForHostStart.store (false);
            callStateChange();
            return;
        }
    }
    else if (hostSample >= previous && ! jumped)
    {
        currentStep.store (m);
        stepStartSample.store (stepStart);
        if (m != lastNotifiedStep.load())
        {
            lastNotifiedStep.store (m);
            callStateChange();
        }
        return;
    }

    // The first position after a host start, or the host moved backwards.
    stepStartSample.store (stepStart);
    setAllStepPositions (k);
    currentStep.store (m);
    evaluateStepAt (k);
    lastEvaluatedStep.store (k);
    publishedStep.store (k);
    waitingForHostStart.store (false);
    callStateChange();
}

void Sequencer::resyncStepCursor() noexcept
{
    DeferredCall call;
    call.op = DeferredOp::resync;
    runOrDefer (call);
}

void Sequencer::resyncLocked() noexcept
{
    for (auto& t : tracks)
        t->pendingEvents.removeIf ([] (const TriggerEvent& e) { return ! e.fired; });

    lastEvaluatedStep.store (samplesPerStep.load() > 0.0 ? stepAt (positionSamples.load()) - 1 : -1);
}

//==============================================================================
void Sequencer::beginOfflineRender (const OfflineRenderOptions& options) noexcept
{
    offlineRendering.store (true);
    offlineSeed.store (options.seed);
    offlineLoopSteps.store (options.loopSteps > 0 ? options.loopSteps : 1);
    for (size_t i = 0; i < offlineTrackMask.size(); ++i)
        offlineTrackMask[i].store (options.includeTrack[i]);
}

void Sequencer::endOfflineRender() noexcept
{
    offlineRendering.store (false);
    for (auto& m : offlineTrackMask)
        m.store (false);
}

void Sequencer::resetAudioState() noexcept
{
    const TracksLock::ScopedRead sl (tracksLock);
    clearAudioState();
}

void Sequencer::clearAudioState() noexcept
{
    for (auto& t : tracks)
    {
        if (t->voice != nullptr)
            t->voice->reset();
        t->resetEffectChain();
        t->pendingEvents.clear();
        t->chokeFading = false;
        t->chokeGain = 1.0f;
    }

    lfoManager.resetPhases();

    for (auto& set : blockBuffers)
    {
        set.buffers[set.current].clear();
        set.buffers[set.previous].clear();
    }
    lastSubBlockEnd = SubBlockEnd::none;
    for (auto& s : volumeSmoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());
}

void Sequencer::resetAllVoices() noexcept
{
    for (auto& t : tracks)
        if (! t->isMaster && t->voice != nullptr)
            t->voice->reset();
}

void Sequencer::clearToEmptyState()
{
    {
        const TracksLock::ScopedWrite sl (tracksLock);

        for (auto& t : tracks)
        {
            if (t->voice != nullptr)
            {
                releaseHeldNotes (*t, t->midiOutSlot.load());
                t->voice->reset();
            }
            if (auto* router = getMidiOutputRouter(); router != nullptr && t->midiOutSlot.load() >= 0)
                router->releaseSlot (t->midiOutSlot.load());
            t->midiOutSlot.store (-1);
        }

        patternBank.clear();
        patternBank.addTrack (tracks.front()->trackId);

        lastEvaluatedStep.store (-1);
        publishedStep.store (-1);
        lastHostSample.store (0);
        lastNotifiedStep.store (-1);
        wasPlaying.store (false);
        waitingForHostStart.store (false);
        playing.store (false);
        currentStep.store (0);
        stepStartSample.store (0.0);
        positionSamples.store (0.0);
        followingMusicalPosition.store (false);
        stepOrigin.store (0.0);
    }

    for (int i = 0; i < 8; ++i)
    {
        macroManager.clearMappings (i);
        macroManager.setMacroValue (i, 0.0f);
        macroManager.setMacroName (i, "Macro " + juce::String (i + 1));
        macroManager.setMacroColor (i, {});
    }

    for (int i = 0; i < 8; ++i)
        clearLfoMappings (i);
    lfoManager.resetPhases();

    for (int i = getNumTracks() - 1; i >= 1; --i)
    {
        const auto id = tracks[(size_t) i]->trackId;
        std::unique_ptr<SequencerTrack> removed;
        {
            const TracksLock::ScopedWrite sl (tracksLock);
            removed = std::move (tracks[(size_t) i]);
            tracks.erase (tracks.begin() + i);
        }
        lfoManager.removeMappingsForTrack (id);
        // The track is destroyed here, outside the lock.
    }

    if (tracks.empty())
        return;

    const TracksLock::ScopedWrite sl (tracksLock);
    auto& master = *tracks.front();
    master.isMaster = true;
    master.setProcessorName ("MasterFX");
    for (auto& s : master.steps)
        s.store (false);
    master.stepAutomation->publish (vurn::StepAutomationData::empty());
    master.parameters.clear();
    master.rebuildRoutes();
    resolveModulationTargets();
    master.latched = false;
    master.pendingEvents.clear();
    master.locked.store (false);
}

void Sequencer::resetTrackParametersToDefaults (int trackIndex)
{
    if (getTrack (trackIndex) == nullptr)
        return;

    for (const auto& info : getTrackParameterInfos (trackIndex))
        setTrackParameter (trackIndex, info.id, info.defaultValue);
}
