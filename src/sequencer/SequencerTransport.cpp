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
juce::int64 floorStep (double samples, double samplesPerStep) noexcept
{
    return (juce::int64) std::floor (samples / samplesPerStep);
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
        const auto s = floorStep (positionSamples.load(), sps);
        if (lastEvaluatedStep.load() - 1 > s)
            lastEvaluatedStep.store (s - 1);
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

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const float u = offline ? splitMix64Unit ((std::uint32_t) i, 0, 0, 3) : randomUnitFloat();
        // The largest single-precision value below 2^32.
        const double scaled = (double) u * 4294967040.0;
        tracks[i]->randomSeed.store ((std::uint32_t) (std::uint64_t) scaled);
    }

    if (! offline && followsHostTransport())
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
    step.timeSamples = (double) k * samplesPerStep.load();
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

    if (offlineRendering.load() || ! followsHostTransport())
        lfoManager.resetPhases();

    callStateChange();
}

//==============================================================================
void Sequencer::seekToSample (juce::int64 samplePosition) noexcept
{
    if (samplesPerStep.load() <= 0.0)
        return;

    DeferredCall call;
    call.op = DeferredOp::seek;
    call.sample = samplePosition;
    runOrDefer (call);
}

void Sequencer::seekLocked (juce::int64 samplePosition, juce::int64 samplesSince) noexcept
{
    const double sps = samplesPerStep.load();
    if (sps <= 0.0)
        return;

    const auto k = floorStep ((double) samplePosition, sps);
    if (k == publishedStep.load())
        return;

    currentStep.store (modulo64 (k));
    stepStartSample.store ((double) k * sps);
    positionSamples.store ((double) (samplePosition + samplesSince));
    setAllStepPositions (k);
    evaluateStepAt (k);
    lastEvaluatedStep.store (k);
    publishedStep.store (k);
    callStateChange();
}

void Sequencer::syncToHostPosition (juce::int64 hostSamplePosition, double ppqPosition) noexcept
{
    if (samplesPerStep.load() <= 0.0)
        return;

    DeferredCall call;
    call.op = DeferredOp::sync;
    call.sample = hostSamplePosition;
    call.ppq = ppqPosition;
    runOrDefer (call);
}

void Sequencer::syncLocked (juce::int64 hostSample, double ppq, juce::int64 samplesSince) noexcept
{
    const double sps = samplesPerStep.load();
    if (sps <= 0.0)
        return;

    const auto k = floorStep ((double) hostSample, sps);
    const double stepStart = (double) k * sps;
    const auto previous = lastHostSample.load();
    lastHostSample.store (hostSample);
    positionSamples.store ((double) (hostSample + samplesSince));
    const int m = modulo64 (k);

    if (tempoRealignPending.load() && ppq >= 0.0)
    {
        tempoRealignPending.store (false);
        const double boundary = (1.0 - std::fmod (4.0 * ppq, 1.0)) * sps + (double) hostSample;
        for (auto& t : tracks)
            t->pendingEvents.removeIf ([boundary] (const TriggerEvent& e) { return e.timeSamples >= boundary; });
    }

    if (hostSample < 0)
    {
        // The host's pre-roll: its clock runs toward the timeline's 0 and the
        // block renderer schedules step 0 ahead of that sample, as it does
        // any step. A start or a move back into the pre-roll puts the cursor
        // before step 0.
        if (waitingForHostStart.load() || hostSample < previous)
        {
            for (auto& t : tracks)
                t->pendingEvents.removeIf ([] (const TriggerEvent& e) { return ! e.fired; });
            stepStartSample.store (0.0);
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
    else if (hostSample >= previous)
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

    const double sps = samplesPerStep.load();
    lastEvaluatedStep.store (sps > 0.0 ? floorStep (positionSamples.load(), sps) - 1 : -1);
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

    for (auto& t : tracks)
    {
        if (t->voice != nullptr)
            t->voice->reset();
        if (t->filterProcessor != nullptr) t->filterProcessor->reset();
        if (t->eqProcessor != nullptr) t->eqProcessor->reset();
        if (t->amplifierProcessor != nullptr) t->amplifierProcessor->reset();
        if (t->delayProcessor != nullptr) t->delayProcessor->reset();
        if (t->reverbProcessor != nullptr) t->reverbProcessor->reset();
        if (t->distortionProcessor != nullptr) t->distortionProcessor->reset();
        if (t->compressorProcessor != nullptr) t->compressorProcessor->reset();
        if (t->dcBlockerProcessor != nullptr) t->dcBlockerProcessor->reset();
        t->resetRepeatedStages();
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
