#include "Sequencer.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/BufferSilence.h"
#include "../effects/CompressorProcessor.h"
#include "../effects/DCBlockerProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/EffectMath.h"
#include "../effects/EQProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"
#include "../voices/DrumVoice.h"
#include "../voices/dsp/ParameterSmoother.h"
#include "SequencerHost.h"

#include <cmath>
#include <optional>

namespace
{
/** The reading of a channel of n samples whose squares summed to sum. */
float rmsOfSum (double sum, int n) noexcept
{
    return (float) std::sqrt (sum / (double) n);
}

float rms (const float* data, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];
    return rmsOfSum (sum, n);
}

/** rms of both channels of several tracks in one pass: each sum in its own
    order, the channels' and tracks' adds no longer waiting on each other's. */
template <int numTracks>
void rmsOfPairs (const float* const* lefts, const float* const* rights, int n, float* leftRms, float* rightRms) noexcept
{
    constexpr auto size = (size_t) numTracks;
    double sumLeft[size] {}, sumRight[size] {};
    for (int i = 0; i < n; ++i)
    {
        for (size_t t = 0; t < size; ++t)
        {
            sumLeft[t] += (double) lefts[t][i] * (double) lefts[t][i];
            sumRight[t] += (double) rights[t][i] * (double) rights[t][i];
        }
    }

    for (size_t t = 0; t < size; ++t)
    {
        leftRms[t] = rmsOfSum (sumLeft[t], n);
        rightRms[t] = rmsOfSum (sumRight[t], n);
    }
}

/** destination[i] += sources[t][i] * gains[t] for each track t in turn: the
    sums one track at a time gives, with the bus read and written once. */
void addScaledInOrder (float* destination, const float* const* sources, const float* gains, int numTracks, int n) noexcept
{
    int i = 0;

   #if JUCE_USE_SSE_INTRINSICS
    for (; i + 8 <= n; i += 8)
    {
        auto low = _mm_loadu_ps (destination + i), high = _mm_loadu_ps (destination + i + 4);
        for (int t = 0; t < numTracks; ++t)
        {
            const auto gain = _mm_set1_ps (gains[t]);
            low = _mm_add_ps (low, _mm_mul_ps (_mm_loadu_ps (sources[t] + i), gain));
            high = _mm_add_ps (high, _mm_mul_ps (_mm_loadu_ps (sources[t] + i + 4), gain));
        }
        _mm_storeu_ps (destination + i, low);
        _mm_storeu_ps (destination + i + 4, high);
    }
   #endif

    for (; i < n; ++i)
    {
        auto sum = destination[i];
        for (int t = 0; t < numTracks; ++t)
            sum += sources[t][i] * gains[t];
        destination[i] = sum;
    }
}

/** Whether every sample of the buffer's first numSamples is a finite number:
    a peak of the bit patterns, in which an infinity or a NaN is the largest. */
bool holdsOnlyFiniteSamples (const juce::AudioBuffer<float>& b, int numSamples) noexcept
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (! std::isfinite (BufferSilence::peakMagnitude (b.getReadPointer (c), numSamples)))
            return false;
    return true;
}

/** A view of the first numChannels channels of a buffer, numSamples long, from offset. */
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& b, int numChannels, int offset, int numSamples) noexcept
{
    return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), numChannels, offset, numSamples);
}

/** viewOf(), but leaving the buffer's mark of being clear as it is (taking
    its pointers to write marks it written): for a caller that marks it
    itself once something is written. */
juce::AudioBuffer<float> quietViewOf (juce::AudioBuffer<float>& b, int numChannels, int offset, int numSamples) noexcept
{
    return juce::AudioBuffer<float> (const_cast<float* const*> (b.getArrayOfReadPointers()), numChannels, offset, numSamples);
}

/** Marks a buffer as written, as taking its pointers to write does. */
void markWritten (juce::AudioBuffer<float>& b) noexcept
{
    b.getArrayOfWritePointers();
}

/** destination += source x the smoother's next numSamples steps, in its first
    numChannels channels; ramp holds the steps while it moves. */
void addThroughGain (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, int numChannels,
                     int numSamples, juce::SmoothedValue<float>& gain, float* ramp) noexcept
{
    const auto addWith = [&] (auto gainAt) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto* src = source.getReadPointer (c);
            auto* dst = destination.getWritePointer (c);
            for (int i = 0; i < numSamples; ++i)
                dst[i] += src[i] * gainAt (i);
        }
    };

    if (! gain.isSmoothing())
    {
        // A settled gain: every step of the ramp would be the target.
        const float target = gain.getTargetValue();
        addWith ([target] (int) noexcept { return target; });
        return;
    }

    for (int i = 0; i < numSamples; ++i)
        ramp[i] = gain.getNextValue();
    addWith ([ramp] (int i) noexcept { return ramp[i]; });
}
} // namespace

//==============================================================================
void Sequencer::processBlock (juce::AudioBuffer<float>& output) noexcept
{
    markRenderThread();

    const int total = output.getNumSamples();
    if (total <= maxBlockSize)
    {
        renderBlock (output, SubBlockPart::whole (total));
        return;
    }

    // A block never exceeds the mixer's ramps; longer views go in pieces.
    for (int done = 0; done < total; done += maxBlockSize)
    {
        auto piece = viewOf (output, output.getNumChannels(), done, juce::jmin (maxBlockSize, total - done));
        renderBlock (piece, SubBlockPart::whole (piece.getNumSamples()));
    }
}

void Sequencer::processSubBlockPart (juce::AudioBuffer<float>& output, int offset, int subBlockLength) noexcept
{
    markRenderThread();
    jassert (offset >= 0 && offset + output.getNumSamples() <= subBlockLength && subBlockLength <= maxBlockSize);
    renderBlock (output, { offset, subBlockLength });
}

void Sequencer::renderBlock (juce::AudioBuffer<float>& output, SubBlockPart part) noexcept
{
    if (! output.hasBeenCleared())
        output.clear();

    const int n = output.getNumSamples();
    const TracksLock::ScopedTryRead sl (tracksLock);
    if (! sl.isLocked())
    {
        // A structural edit holds the list: this block stays silent, but the
        // clock keeps the host's time; the next block that renders fires the
        // steps it passed.
        positionSamples.fetch_add ((double) n);
        renderClock += n;
        heldSamples += n;
        return;
    }
    if (tracks.empty() || ! prepared.load())
        return;

    runDeferredCalls();
    for (auto& t : tracks)
        t->deliverPendingValues();
    drainManualTriggers();
    if (delayTempoPending.exchange (false))
        pushTempoToDelays();
    if (mixVolumesJumpPending.exchange (false))
        settleVolumeSmoothers();
    // The jump lasts the whole sub-block it began in, in every part the host
    // cuts it into, so a restore sounds the same at every block size.
    if (trackValuesJumpPending.exchange (false))
        jumpingThroughSubBlock = true;
    std::optional<ParameterSmoother::ScopedJump> jumping;
    if (jumpingThroughSubBlock)
        jumping.emplace();

    const int numChannels = juce::jlimit (1, 2, output.getNumChannels());
    const double pos = positionSamples.load();
    const double rate = sampleRate.load();

    // A part that does not go on from the last one rendered (the clock moved,
    // playback began off the grid, a held block took the sub-block's start)
    // does the sub-block's work itself, as a sub-block to the grid's next edge.
    // The parts after it go on in that shorter sub-block, not in the grid's:
    // what they gather for the keyed compressors lands behind its samples.
    if (part.starts() || pos != renderedUpTo)
        partShift = part.offset;
    part = { part.offset - partShift, part.length - partShift };

    if (playing.load() && ! wasPlaying.load())
        for (auto& t : tracks)
            t->pendingEvents.removeIf ([pos, rate] (const TriggerEvent& e) { return std::abs (e.timeSamples - pos) > 2.0 * rate; });
    wasPlaying.store (playing.load());

    // Modulation moves once a sub-block, for the whole of it.
    if (part.starts())
    {
        applyMacros();
        // While stopped the LFOs, free or synced, hold where a start puts
        // them, and what they modulate waits there: however long the host
        // ran the plug-in stopped, and however often it prepared it, a start
        // finds the same values.
        const bool moving = playing.load() && pos >= 0.0;
        lfoManager.process (moving ? part.length : 0, tempo.load(), moving ? pos : 0.0);
    }

    scheduleSteps (pos, n, (double) heldSamples, part);
    heldSamples = 0;

    // The sub-block that ended with the last block becomes the previous one
    // by an exchange of the buffers' parts, not a copy; a part that starts
    // anew drops a gathered one.
    for (auto& set : blockBuffers)
    {
        if (lastSubBlockEnd == SubBlockEnd::inTrackBuffers)
            std::swap (set.current, set.previous);
        else if (lastSubBlockEnd == SubBlockEnd::inPartBuffers)
            std::swap (set.part, set.previous);
        auto& buffer = set.buffers[set.current];
        buffer.setSize (numChannels, n, false, false, true);
        buffer.clear();
    }
    lastSubBlockEnd = SubBlockEnd::none;
    renderingPartOffset = part.offset;
    mixBuffer.setSize (numChannels, n, false, false, true);
    mixBuffer.clear();

    bool anySolo = false;
    for (size_t k = 1; k < tracks.size(); ++k)
        anySolo = anySolo || tracks[k]->mixerSolo.load();
    flushPendingNoteOffs();

    numFinishingTracks = 0;
    for (size_t k = 1; k < tracks.size(); ++k)
        renderTrack (k, pos, n, part, anySolo, numChannels);
    finishTracks (n, numChannels);

    for (size_t k = 1; k < tracks.size(); ++k)
        if (tracks[k]->isBusTrack())
            renderBusTrack (k, n, part, anySolo);

    runMasterStage (output, n, part);
    keepSubBlockForSidechains (n, part);
    positionSamples.store (pos + n);
    renderedUpTo = pos + n;
    renderClock += n;
    if (part.ends (n))
    {
        jumpingThroughSubBlock = false;
        partShift = 0;
    }
}

//==============================================================================
void Sequencer::scheduleSteps (double pos, int n, double heldBefore, const SubBlockPart& part) noexcept
{
    const double sps = samplesPerStep.load();
    if (! playing.load() || sps <= 0.0)
        return;

    // The steps of blocks that met a structural edit are due now, at this
    // block's first sample; a second of them at most, as the tracks keep
    // unfired events no longer than that. Steps are looked ahead of, and
    // their values applied, for the whole sub-block, wherever the host cut it.
    const double passedFrom = pos - juce::jmin (heldBefore, sampleRate.load());
    const double subBlockStart = pos - part.offset, subBlockEnd = subBlockStart + part.length;
    const int found = collectStepsInWindow (juce::jmax (juce::jmin (pos - 0.75 * sps, passedFrom), stepTime (0)), subBlockEnd + 0.75 * sps,
                                            stepScratch.data(), (int) stepScratch.size());
    bool anyInBlock = false;

    for (int i = 0; i < found; ++i)
    {
        const auto& step = stepScratch[(size_t) i];
        if (step.globalStep == publishedStep.load())
            continue;

        const bool inBlock = pos <= step.timeSamples && step.timeSamples < pos + n;
        if (lastEvaluatedStep.load() < step.globalStep)
        {
            evaluateTriggers (step, subBlockStart <= step.timeSamples && step.timeSamples < subBlockEnd);
            lastEvaluatedStep.store (step.globalStep);
        }
        if (part.starts() || heldBefore > 0.0)
            applyStepAutomation (step, passedFrom, subBlockEnd);

        if (inBlock || (passedFrom <= step.timeSamples && step.timeSamples < pos))
        {
            setAllStepPositions (step.globalStep);
            currentStep.store ((int) (step.globalStep % 64));
            stepStartSample.store (step.timeSamples);
            anyInBlock = true;
        }
    }

    if (anyInBlock && ! offlineRendering.load())
        callStateChange();
}

//==============================================================================
namespace
{
// The samples from the start of a fade-out at full gain to the sample where
// its deferred restart runs, 0 without a fade-out: counted step by step as the
// voice takes its gain down, whose rounding makes it a step more or less than
// the length's quotient at some rates. Counted again only when the step moves.
int fadeOutLead (SequencerTrack& track, const DrumVoice& voice) noexcept
{
    const float step = voice.getDeclickFadeOutStep();
    if (step != track.fadeLeadStep)
    {
        track.fadeLeadStep = step;
        int steps = 0;
        for (float g = 1.0f; step > 0.0f && g > 0.0f && steps < (1 << 20); g -= step)
            ++steps;
        track.fadeLeadSamples = juce::jmax (0, steps - 1);
    }
    return track.fadeLeadSamples;
}
} // namespace

void Sequencer::renderTrack (size_t k, double pos, int n, const SubBlockPart& part, bool anySolo, int numChannels) noexcept
{
    auto& t = *tracks[k];
    auto* voice = t.voice.get();
    const double rate = sampleRate.load();
    const bool ready = t.prepared.load();

    if (t.isBusTrack())
    {
        if (! t.pendingEvents.isEmpty())
            t.fireDueEventsSilently (n, pos);
        return;
    }

    if (! ready || voice == nullptr)
        return;

    if (anySolo && ! t.mixerSolo.load())
    {
        t.fireDueEventsSilently (n, pos);
        // A silenced MIDI voice still ends its notes.
        if (voice->producesMidi())
            renderTrackMidi (k, n, false);
        return;
    }

    const bool offline = offlineRendering.load();
    const bool audible = ! t.mixerMute.load() && (! offline || (k <= 16 && offlineTrackMask[k].load()));

    const bool makesMidi = voice->producesMidi();
    if (makesMidi)
    {
        voice->setTempo (tempo.load());
        // Offline renders leave MIDI voices out; their step locks still move.
        if (offline)
        {
            t.fireDueEventsSilently (n, pos);
            return;
        }
    }

    auto& buffer = trackBuffer (k);
    int rendered = 0;
    auto* h = host.load();

    // A sounding voice is faded out ahead of each trigger, from the fade's
    // length before it, so that the fade's deferred restart is the hit, at the
    // trigger's own sample (just after its step's values) at every rate and
    // wherever the step falls among the sub-blocks. The steps are known that
    // far ahead. A fade that could not start in time leaves the trigger to
    // the voice.
    const int lead = fadeOutLead (t, *voice);
    const double blockEnd = pos + n;

    for (;;)
    {
        TriggerEvent* next = nullptr;
        double nextAt = blockEnd;
        bool fadeFirst = false;

        for (auto& e : t.pendingEvents)
        {
            if (e.fired)
                continue;
            const double fadeAt = e.timeSamples - lead;
            if (lead > 0 && ! e.fadeTried && pos <= fadeAt && fadeAt < nextAt && fadeAt < e.timeSamples)
            {
                next = &e;
                nextAt = fadeAt;
                fadeFirst = true;
            }
            if (e.timeSamples < nextAt)
            {
                next = &e;
                nextAt = e.timeSamples;
                fadeFirst = false;
            }
        }

        if (next == nullptr)
            break;

        auto& e = *next;
        const int offset = juce::jlimit (0, n, (int) (nextAt - pos));
        if (offset > rendered)
        {
            auto piece = viewOf (buffer, numChannels, rendered, offset - rendered);
            voice->render (piece);
            rendered = offset;
        }

        if (fadeFirst)
        {
            // Only a fade this call starts restarts the sound for this trigger.
            const bool wasPending = voice->isRetriggerPending();
            voice->beginFadeOut ((int) (e.timeSamples - pos));
            e.fadeTried = true;
            e.fadedAhead = ! wasPending && voice->isRetriggerPending();
            continue;
        }

        e.fired = true;
        t.applyStepParameters (e.step);
        t.clearStepOverrides (e.step);

        if (t.chokeGroup.load() >= 0)
            startChoke (k, offset);

        t.triggerEnvelopes();
        // The fade begun ahead restarts the sound itself; a second trigger
        // would queue another restart, one sample later.
        if (! (e.fadedAhead && voice->isActive()))
            voice->trigger();

        if (h != nullptr && ! makesMidi)
            h->emitDrumTrackMidiNote ((int) k, juce::jlimit (0, n - 1, offset), 100.0f);
    }

    if (rendered == 0 && buffer.getNumSamples() == n && buffer.getNumChannels() == numChannels)
    {
        // The whole block: the buffer itself, which knows whether it is
        // still clear (and so does a voice that has nothing to add).
        voice->render (buffer);
    }
    else if (rendered < n)
    {
        auto rest = viewOf (buffer, numChannels, rendered, n - rendered);
        voice->render (rest);
    }

    t.pruneOldEvents (pos, rate);
    applyChokeFade (k, buffer, n);

    // A voice that gave a value that is no finite number starts again, and
    // its chain hears silence instead: the rest of the song plays on.
    if (! buffer.hasBeenCleared() && ! holdsOnlyFiniteSamples (buffer, n))
    {
        voice->reset();
        buffer.clear();
        nonFiniteVoices.fetch_or (1u << k, std::memory_order_relaxed);
    }

    DCBlockerProcessor* dcBlocker = nullptr;
    bool rested = false;
    if (makesMidi)
    {
        renderTrackMidi (k, n, audible);
    }
    else if (n > 0)
    {
        // The block buffers are sized for the largest block: the chain sees only this block's samples.
        // A chain that rests (or passes silence unchanged) writes nothing:
        // the buffer keeps its mark, and a clear one needs no clearing next time.
        auto view = quietViewOf (buffer, buffer.getNumChannels(), 0, n);
        dcBlocker = t.processEffectsBeforeDCBlocker (view, part);
        rested = dcBlocker == nullptr && t.dcBlockerProcessor != nullptr;
        if (! rested)
            markWritten (buffer);
    }

    jassert (numFinishingTracks < (int) finishingTracks.size());
    finishingTracks[(size_t) numFinishingTracks++] = { k, dcBlocker, audible, rested };
}

void Sequencer::finishTracks (int n, int numChannels) noexcept
{
    if (numFinishingTracks == 0)
        return;

    // The blockers sum their output's squares for the meters as they write it.
    // (Nothing here is cleared first: each entry is written before it is read.)
    const bool measuresPairs = numChannels > 1 && n > 0;
    std::array<DCBlockerProcessor::Job, maxTracks> jobs;
    std::array<std::array<double, 2>, maxTracks> squares;
    int numJobs = 0;

    for (int f = 0; f < numFinishingTracks; ++f)
    {
        const auto& finishing = finishingTracks[(size_t) f];
        if (finishing.dcBlocker == nullptr)
            continue;

        auto& buffer = trackBuffer (finishing.index);
        jobs[(size_t) numJobs++] = { finishing.dcBlocker, buffer.getWritePointer (0),
                                     numChannels > 1 ? buffer.getWritePointer (1) : nullptr,
                                     measuresPairs ? squares[(size_t) f].data() : nullptr };
    }

    DCBlockerProcessor::processTogether (jobs.data(), numJobs, n);

    // The meters' readings: a chain that rested left zeros, whose readings are
    // zeros; the other stereo tracks without a blocker measured a few at a time.
    constexpr int maxMeasured = 4;
    std::array<float, maxTracks> leftRms, rightRms;
    const float* lefts[maxMeasured] {};
    const float* rights[maxMeasured] {};
    int firsts[maxMeasured] {};
    int measured = 0;

    const auto measureGathered = [&]
    {
        float l[maxMeasured] {}, r[maxMeasured] {};
        switch (measured)
        {
            case 1:  rmsOfPairs<1> (lefts, rights, n, l, r); break;
            case 2:  rmsOfPairs<2> (lefts, rights, n, l, r); break;
            case 3:  rmsOfPairs<3> (lefts, rights, n, l, r); break;
            case 4:  rmsOfPairs<4> (lefts, rights, n, l, r); break;
            default: break;
        }

        for (int m = 0; m < measured; ++m)
        {
            leftRms[(size_t) firsts[m]] = l[m];
            rightRms[(size_t) firsts[m]] = r[m];
        }
        measured = 0;
    };

    for (int f = 0; measuresPairs && f < numFinishingTracks; ++f)
    {
        const auto& finishing = finishingTracks[(size_t) f];
        if (finishing.rested)
        {
            leftRms[(size_t) f] = rightRms[(size_t) f] = 0.0f;
            continue;
        }

        if (finishing.dcBlocker != nullptr)
        {
            leftRms[(size_t) f] = rmsOfSum (squares[(size_t) f][0], n);
            rightRms[(size_t) f] = rmsOfSum (squares[(size_t) f][1], n);
            continue;
        }

        const auto& buffer = trackBuffer (finishing.index);
        lefts[measured] = buffer.getReadPointer (0);
        rights[measured] = buffer.getReadPointer (1);
        firsts[measured] = f;
        if (++measured == maxMeasured)
            measureGathered();
    }
    measureGathered();

    // Tracks at settled volumes go into the bus together; one still ramping
    // goes alone, in its place, so every sample's adds keep the track order.
    std::array<const juce::AudioBuffer<float>*, maxTracks> settled;
    std::array<float, maxTracks> settledGains;
    int numSettled = 0;

    const auto mixSettled = [&]
    {
        if (numSettled == 0)
            return;

        for (int c = 0; c < juce::jmin (numChannels, mixBuffer.getNumChannels()); ++c)
        {
            std::array<const float*, maxTracks> sources;
            for (int m = 0; m < numSettled; ++m)
                sources[(size_t) m] = settled[(size_t) m]->getReadPointer (c);
            addScaledInOrder (mixBuffer.getWritePointer (c), sources.data(), settledGains.data(), numSettled, n);
        }
        numSettled = 0;
    };

    for (int f = 0; f < numFinishingTracks; ++f)
    {
        const auto& finishing = finishingTracks[(size_t) f];
        auto& buffer = trackBuffer (finishing.index);

        // A value that is no finite number shows in the squares the readings
        // are made of, at no cost.
        if (measuresPairs ? ! (std::isfinite (leftRms[(size_t) f]) && std::isfinite (rightRms[(size_t) f]))
                          : ! holdsOnlyFiniteSamples (buffer, n))
        {
            clearNonFiniteChain (finishing.index, buffer);
            leftRms[(size_t) f] = rightRms[(size_t) f] = 0.0f;
        }

        const float volume = getMixVolume (finishing.index);
        if (measuresPairs)
            storeTrackMeter (finishing.index, leftRms[(size_t) f], rightRms[(size_t) f], volume);
        else
            updateTrackMeter (finishing.index, buffer, n, volume);

        if (! finishing.audible)
            continue;

        auto& smoother = volumeSmoothers[juce::jmin (finishing.index, volumeSmoothers.size() - 1)];
        smoother.setTargetValue (volume);
        if (smoother.isSmoothing() || buffer.getNumChannels() != numChannels)
        {
            mixSettled();
            mixTrackIntoBus (finishing.index, buffer, mixBuffer, volume, n);
            continue;
        }

        // A clear track adds zeros at a settled, finite volume: nothing.
        if (buffer.hasBeenCleared() && std::isfinite (smoother.getTargetValue()))
            continue;

        settled[(size_t) numSettled] = &buffer;
        settledGains[(size_t) numSettled++] = smoother.getTargetValue();
    }
    mixSettled();

    numFinishingTracks = 0;
}

void Sequencer::startChoke (size_t k, int offset) noexcept
{
    const int group = tracks[k]->chokeGroup.load();
    const double rate = sampleRate.load();

    for (size_t j = 1; j < tracks.size(); ++j)
    {
        auto& other = *tracks[j];
        if (j == k || other.voice == nullptr || other.chokeGroup.load() != group)
            continue;

        // A track rendered later in this block fades from the choking
        // event's sample; one already rendered fades from its next block.
        if (! other.chokeFading)
        {
            other.chokeGain = 1.0f;
            chokeStartOffset[j] = j > k ? offset : 0;
        }
        other.chokeFading = true;
        other.chokeFadeStep = rate > 0.0 ? (float) (1.0 / (rate * 0.001)) : 1.0f;
    }
}

void Sequencer::applyChokeFade (size_t k, juce::AudioBuffer<float>& buffer, int n) noexcept
{
    auto& t = *tracks[k];
    if (! t.chokeFading)
        return;

    const int first = juce::jlimit (0, n, chokeStartOffset[k]);
    chokeStartOffset[k] = 0;
    for (int i = first; i < n; ++i)
    {
        const float g = t.chokeGain > 0.0f ? t.chokeGain : 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.getWritePointer (ch)[i] *= g;
        if (t.chokeGain > 0.0f)
            t.chokeGain -= t.chokeFadeStep;
    }

    if (t.chokeGain <= 0.0f)
    {
        t.chokeGain = 1.0f;
        t.chokeFading = false;
        t.voice->reset();
    }
}

void Sequencer::clearNonFiniteChain (size_t k, juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.clear();
    tracks[k]->clearEffectChain();
    nonFiniteChains.fetch_or (1u << k, std::memory_order_relaxed);
}

//==============================================================================
void Sequencer::renderBusTrack (size_t j, int n, const SubBlockPart& part, bool anySolo) noexcept
{
    auto& t = *tracks[j];
    if (! t.prepared.load() || t.voice == nullptr)
        return;
    if (anySolo ? ! t.mixerSolo.load() : t.mixerMute.load())
        return;
    if (offlineRendering.load() && (j > 16 || ! offlineTrackMask[j].load()))
        return;

    auto& buffer = trackBuffer (j);
    t.voice->render (buffer);
    processTrackEffects ((int) j, buffer, n, part);
    if (! holdsOnlyFiniteSamples (buffer, n))
        clearNonFiniteChain (j, buffer);
    const float volume = getMixVolume (j);
    updateTrackMeter (j, buffer, n, volume);
    mixTrackIntoBus (j, buffer, mixBuffer, volume, n);
}

void Sequencer::updateTrackMeter (size_t k, const juce::AudioBuffer<float>& buffer, int numSamples, float volume) noexcept
{
    if (k >= meterAverage.size())
        return;

    float left = 0.0f, right = 0.0f;
    if (buffer.getNumChannels() > 0 && numSamples > 0)
    {
        if (buffer.getNumChannels() > 1)
        {
            const float* const l[] { buffer.getReadPointer (0) };
            const float* const r[] { buffer.getReadPointer (1) };
            rmsOfPairs<1> (l, r, numSamples, &left, &right);
        }
        else
            left = right = rms (buffer.getReadPointer (0), numSamples);
    }

    storeTrackMeter (k, left, right, volume);
}

void Sequencer::storeTrackMeter (size_t k, float left, float right, float volume) noexcept
{
    if (k >= meterAverage.size())
        return;

    // Each reading stands alone and nothing else is published through it, so
    // plain stores: an ordered one costs a full fence on every block.
    meterLeft[k].store (left * volume, std::memory_order_relaxed);
    meterRight[k].store (right * volume, std::memory_order_relaxed);
    meterAverage[k].store ((left * volume + right * volume) * 0.5f, std::memory_order_relaxed);
}

void Sequencer::mixTrackIntoBus (size_t k, const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                                 float volume, int numSamples) noexcept
{
    auto& smoother = volumeSmoothers[juce::jmin (k, volumeSmoothers.size() - 1)];
    smoother.setTargetValue (volume);

    // A clear track adds zeros at a settled, finite volume: nothing. (The
    // bus starts at positive zeros, which sums never turn negative.)
    if (source.hasBeenCleared() && ! smoother.isSmoothing() && std::isfinite (smoother.getTargetValue()))
        return;

    addThroughGain (source, destination, juce::jmin (source.getNumChannels(), destination.getNumChannels()), numSamples,
                    smoother, gainRamp.data());
}

//==============================================================================
void Sequencer::keepSubBlockForSidechains (int n, const SubBlockPart& part) noexcept
{
    if (part.starts() && part.ends (n))
    {
        lastSubBlockEnd = SubBlockEnd::inTrackBuffers;
        return;
    }

    // A part: gathered with the sub-block's others, so that a compressor keyed
    // by a track hears the same previous sub-block whatever the host's blocks.
    for (size_t i = 0; i < juce::jmin (tracks.size(), blockBuffers.size()); ++i)
    {
        const auto& source = trackBuffer (i);
        auto& gathered = partTrackBuffer (i);
        if (part.starts())
            gathered.setSize (source.getNumChannels(), part.length, false, false, true);
        for (int c = 0; c < juce::jmin (source.getNumChannels(), gathered.getNumChannels()); ++c)
            gathered.copyFrom (c, part.offset, source, c, 0, juce::jlimit (0, n, gathered.getNumSamples() - part.offset));
    }
    if (part.ends (n))
        lastSubBlockEnd = SubBlockEnd::inPartBuffers;
}

float Sequencer::getMasterGain() const noexcept
{
    if (auto* h = host.load())
        if (float v = 0.0f; h->getHostTrackVolume (0, v))
            return v;
    return 0.8f;
}

void Sequencer::settleVolumeSmoothers() noexcept
{
    volumeSmoothers[0].setCurrentAndTargetValue (getMasterGain());
    for (size_t k = 1; k < tracks.size() && k < volumeSmoothers.size(); ++k)
        volumeSmoothers[k].setCurrentAndTargetValue (getMixVolume (k));
}

void Sequencer::runMasterStage (juce::AudioBuffer<float>& output, int n, const SubBlockPart& part) noexcept
{
    // The soft clip, without a library call per sample; positive zeros would
    // stay positive zeros through it.
    const int channels = mixBuffer.getNumChannels();
    const bool silentMix = mixBuffer.hasBeenCleared() || BufferSilence::holdsOnlyPositiveZeros (mixBuffer, n);
    for (int c = 0; c < channels && ! silentMix; ++c)
        EffectMath::scaledTanh (mixBuffer.getWritePointer (c), n, 0.8f);

    const auto target = getMasterGain();
    volumeSmoothers[0].setTargetValue (target);

    masterBuffer.setSize (channels, n, false, false, true);
    for (int c = 0; c < channels; ++c)
        masterBuffer.copyFrom (c, 0, mixBuffer, c, 0, n);

    auto& master = *tracks.front();
    auto silentMaster = false;
    if (master.prepared.load())
    {
        auto* last = master.processEffectsBeforeDCBlocker (masterBuffer, part);

        // A chain that left silence alone leaves zeros, whose readings are zeros.
        silentMaster = silentMix && last == nullptr && master.dcBlockerProcessor != nullptr;
        if (silentMaster)
        {
            storeTrackMeter (0, 0.0f, 0.0f, target);
        }
        else if (last != nullptr && channels == 2 && n > 0)
        {
            // The blocker sums its output's squares for the meter as it writes it.
            std::array<double, 2> squares;
            const DCBlockerProcessor::Job job { last, masterBuffer.getWritePointer (0), masterBuffer.getWritePointer (1), squares.data() };
            DCBlockerProcessor::processTogether (&job, 1, n);
            auto left = rmsOfSum (squares[0], n), right = rmsOfSum (squares[1], n);
            if (! (std::isfinite (left) && std::isfinite (right)))
            {
                clearNonFiniteChain (0, masterBuffer);
                left = right = 0.0f;
            }
            storeTrackMeter (0, left, right, target);
        }
        else
        {
            if (last != nullptr)
                last->process (masterBuffer);
            if (! holdsOnlyFiniteSamples (masterBuffer, n))
                clearNonFiniteChain (0, masterBuffer);
            updateTrackMeter (0, masterBuffer, n, target);
        }
    }

    // Positive zeros at a settled, finite gain add nothing to the output,
    // which starts at positive zeros.
    auto& outputGain = volumeSmoothers[0];
    if (silentMaster && ! outputGain.isSmoothing() && std::isfinite (outputGain.getTargetValue()))
        return;

    addThroughGain (masterBuffer, output, juce::jmin (output.getNumChannels(), channels), n, outputGain, gainRamp.data());
}
