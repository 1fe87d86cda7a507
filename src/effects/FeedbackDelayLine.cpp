#include "FeedbackDelayLine.h"

#include "voices/dsp/AnchorRate.h"

#include "BufferSilence.h"
#include "parameters/catalogue/DelayParameterDefinitionsClass.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

FeedbackDelayLine::FeedbackDelayLine()
    : highPassTuning (StateVariableStage::Tuning::of (highPassStage)),
      lowPassTuning (StateVariableStage::Tuning::of (lowPassStage))
{
    clear();
}

void FeedbackDelayLine::prepare (float rate) noexcept
{
    sampleRate = rate;
    clear();

    // 4 s at any rate, up to what the store holds; never less than at 48 kHz.
    reach = rate > 0.0f ? juce::jlimit (bufferSize, storeSize, (int) std::ceil (4.0 * (double) rate)) : bufferSize;
    ringSize = reach > bufferSize ? storeSize : bufferSize;

    const juce::dsp::ProcessSpec spec { (double) rate, 512, 1 };
    // The band's stages are linear and undamped by resonance: only their cutoffs ever change.
    for (auto* stage : { &highPassStage, &lowPassStage })
    {
        stage->prepare (spec);
        stage->setResonance (0.0f);
        stage->setDrive (0.0f);
    }

    motion.highPassState = motion.lowPassState = {};

    motion.crossfadeRemaining = 0;
    crossfadeLength = (int) (0.03f * rate);
    designedFrequency = designedWidth = std::numeric_limits<float>::quiet_NaN();
    smoothingCoefficient = rate > 0.0f ? 1.0f - std::exp (-1.0f / (0.005f * rate)) : 1.0f;

    updateDelay();
    updateFilter();

    motion.currentDelay = targetDelay = motion.fadeOutDelay = juce::jlimit (1.0f, longestDelay(), timeSeconds * rate);
}

void FeedbackDelayLine::clear() noexcept
{
    silenceStore();
    motion.writeIndex = 0;
}

void FeedbackDelayLine::restart() noexcept
{
    clear();
    motion.highPassState = motion.lowPassState = {};
    motion.crossfadeRemaining = 0;
    motion.currentDelay = motion.fadeOutDelay = targetDelay;
}

void FeedbackDelayLine::silenceStore() noexcept
{
    // The write index steps down, so the writes since the store was last all
    // zeros sit just above it, wrapping at the end; the rest still holds zeros.
    const auto first = (int) ((motion.writeIndex + 1) % (std::uint64_t) ringSize);
    const auto toEnd = juce::jmin (unsilencedWrites, ringSize - first);
    std::fill_n (buffer.data() + first, toEnd, 0.0f);
    std::fill_n (buffer.data(), unsilencedWrites - toEnd, 0.0f);
    unsilencedWrites = 0;
}

void FeedbackDelayLine::setTempo (float beatsPerMinute) noexcept
{
    tempo = beatsPerMinute;
    updateDelay();
}

void FeedbackDelayLine::updateDelay() noexcept
{
    if (synced && tempo > 0.0f)
    {
        const auto secondsPerBeat = 60.0 / (double) tempo;
        const auto& divisions = DelayParameterDefinitionsClass::getSyncDivisions();
        const auto* best = &divisions[4]; // "1/4"
        auto bestDistance = (double) std::numeric_limits<float>::max();

        for (const auto& candidate : divisions)
        {
            const auto distance = std::abs ((double) timeSeconds - secondsPerBeat * candidate.beats);

            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = &candidate;
            }
        }

        division = best->name;
        timeSeconds = (float) (best->beats * secondsPerBeat);
    }

    auto d = timeSeconds * sampleRate + offsetMs * 0.001f * sampleRate;
    d = std::isfinite (d) ? juce::jlimit (1.0f, longestDelay(), d) : 1.0f;

    if (std::abs (d - motion.currentDelay) > 0.01f * sampleRate && motion.crossfadeRemaining == 0)
    {
        motion.fadeOutDelay = motion.currentDelay;
        motion.crossfadeRemaining = crossfadeLength;
    }

    targetDelay = d;
}

void FeedbackDelayLine::updateFilters (FeedbackDelayLine& left, FeedbackDelayLine& right) noexcept
{
    left.updateFilter();

    if (right.sampleRate != left.sampleRate || right.filterFrequency != left.filterFrequency || right.filterWidth != left.filterWidth)
    {
        right.updateFilter();
        return;
    }

    if (right.designedFrequency == left.designedFrequency && right.designedWidth == left.designedWidth)
        return;

    // The stages stay: with no resonance or drive, a stage's tuning follows
    // from its last cutoff alone, so a later design of the right line's own
    // gives what it would have given after a copy.
    right.designedFrequency = left.designedFrequency;
    right.designedWidth = left.designedWidth;
    right.highPassTuning = left.highPassTuning;
    right.lowPassTuning = left.lowPassTuning;
}

void FeedbackDelayLine::updateFilter() noexcept
{
    // The design costs a sine per stage; the owner asks for it every sample.
    if (filterFrequency == designedFrequency && filterWidth == designedWidth)
        return;

    designedFrequency = filterFrequency;
    designedWidth = filterWidth;

    const auto width = (filterWidth / 100.0f) * (filterWidth / 100.0f);
    // A wide band darkens the echoes alike at any rate.
    const auto top = anchor_rate::highestCutoff (sampleRate);
    const auto limit = [top] (float hz) { return hz < 20.0f ? 20.0f : juce::jmin (hz, top); };

    const auto highPassCutoff = limit (20.0f + (filterFrequency - 20.0f) * (1.0f - width));
    const auto lowPassCutoff = limit (filterFrequency + (top - filterFrequency) * width);

    highPassStage.setFrequency (highPassCutoff);
    lowPassStage.setFrequency (lowPassCutoff);

    highPassTuning = StateVariableStage::Tuning::of (highPassStage);
    lowPassTuning = StateVariableStage::Tuning::of (lowPassStage);
}

float FeedbackDelayLine::processSample (float x) noexcept
{
    return ringSize == bufferSize ? processSampleIn<bufferSize> (x) : processSampleIn<storeSize> (x);
}

template <int ring>
float FeedbackDelayLine::processSampleIn (float x) noexcept
{
    const auto h = held();
    auto highPass = StateVariableStage::single (h.highPass, motion.highPassState);
    auto lowPass = StateVariableStage::single (h.lowPass, motion.lowPassState);

    noteWrites (1);
    const auto plan = planTaps<ring> (motion, h);
    const auto high = highPass.process (readPlanned<ring> (buffer.data(), plan)).high;
    const auto w = lowPass.process (high).low;
    motion.highPassState = StateVariableStage::stateOf (highPass);
    motion.lowPassState = StateVariableStage::stateOf (lowPass);

    auto writeIndex = plan.writeIndex;
    return finishSample<ring> (writeIndex, h.feedback, h.mix, buffer.data(), x, w);
}

//==============================================================================
float FeedbackDelayLine::peakOfLatestWrites (int numSamples) const noexcept
{
    // The write index steps down, so the latest writes sit just above it.
    const auto count = juce::jlimit (0, ringSize, numSamples);
    const auto first = (int) ((motion.writeIndex + 1) % (std::uint64_t) ringSize);
    return BufferSilence::peakOfRing (buffer.data(), ringSize, first, count);
}

bool FeedbackDelayLine::isAtRest (float level) const noexcept
{
    // The band's stages fall into a rounding cycle at the top of the band, a
    // few 1e-7 in their memories that the mean of their two passes all but
    // cancels (the writes stay near 1e-15): the memories get a hundred times the level.
    const auto quiet = [level] (const StateVariableStage::State& s) { return std::abs (s.low) < 100.0f * level && std::abs (s.band) < 100.0f * level; };
    const auto glided = motion.currentDelay + (targetDelay - motion.currentDelay) * smoothingCoefficient;

    return motion.crossfadeRemaining == 0 && glided == motion.currentDelay
        && quiet (motion.highPassState) && quiet (motion.lowPassState);
}

void FeedbackDelayLine::settleAtRest (Store store) noexcept
{
    if (store == Store::holdsSound)
        silenceStore();

    motion.highPassState = motion.lowPassState = {};
}
