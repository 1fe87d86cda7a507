#include "FeedbackDelayLine.h"

#include "BufferSilence.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

const std::array<FeedbackDelayLine::Division, 23>& FeedbackDelayLine::getDivisions() noexcept
{
    static const std::array<Division, 23> divisions { {
        { "1/64", 0.0625 }, { "1/32", 0.125 }, { "1/16", 0.25 }, { "1/8", 0.5 }, { "1/4", 1.0 }, { "1/2", 2.0 },
        { "1", 4.0 }, { "2", 8.0 },
        { "1/64.", 0.09375 }, { "1/32.", 0.1875 }, { "1/16.", 0.375 }, { "1/8.", 0.75 }, { "1/4.", 1.5 },
        { "1/2.", 3.0 }, { "1.", 6.0 },
        { "1/64T", 1.0 / 24.0 }, { "1/32T", 1.0 / 12.0 }, { "1/16T", 1.0 / 6.0 }, { "1/8T", 1.0 / 3.0 },
        { "1/4T", 2.0 / 3.0 }, { "1/2T", 4.0 / 3.0 }, { "1T", 8.0 / 3.0 }, { "2T", 16.0 / 3.0 },
    } };

    return divisions;
}

FeedbackDelayLine::FeedbackDelayLine()
    : highPassTuning (StateVariableStage::Tuning::of (highPassStage)),
      lowPassTuning (StateVariableStage::Tuning::of (lowPassStage))
{
}

void FeedbackDelayLine::prepare (float rate) noexcept
{
    sampleRate = rate;
    clear();

    const juce::dsp::ProcessSpec spec { (double) rate, 512, 1 };
    highPassStage.prepare (spec);
    lowPassStage.prepare (spec);
    motion.highPassState = motion.lowPassState = {};

    motion.crossfadeRemaining = 0;
    crossfadeLength = (int) (0.03f * rate);
    designedFrequency = designedWidth = std::numeric_limits<float>::quiet_NaN();
    smoothingCoefficient = rate > 0.0f ? 1.0f - std::exp (-1.0f / (0.005f * rate)) : 1.0f;

    updateDelay();
    updateFilter();

    motion.currentDelay = targetDelay = motion.fadeOutDelay = juce::jlimit (1.0f, maximumDelaySamples, timeSeconds * rate);
}

void FeedbackDelayLine::clear() noexcept
{
    buffer.fill (0.0f);
    motion.writeIndex = 0;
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
        const auto& divisions = getDivisions();
        const Division* best = &divisions[4]; // "1/4"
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
    d = std::isfinite (d) ? juce::jlimit (1.0f, maximumDelaySamples, d) : 1.0f;

    if (std::abs (d - motion.currentDelay) > 0.01f * sampleRate && motion.crossfadeRemaining == 0)
    {
        motion.fadeOutDelay = motion.currentDelay;
        motion.crossfadeRemaining = crossfadeLength;
    }

    targetDelay = d;
}

void FeedbackDelayLine::updateFilter() noexcept
{
    // The design costs a sine and powers per stage; the owner asks for it every sample.
    if (filterFrequency == designedFrequency && filterWidth == designedWidth)
        return;

    designedFrequency = filterFrequency;
    designedWidth = filterWidth;

    const auto width = (filterWidth / 100.0f) * (filterWidth / 100.0f);
    const auto top = sampleRate / 3.0f;
    const auto limit = [top] (float hz) { return hz < 20.0f ? 20.0f : juce::jmin (hz, top); };

    const auto highPassCutoff = limit (20.0f + (filterFrequency - 20.0f) * (1.0f - width));
    const auto lowPassCutoff = limit (filterFrequency + (top - filterFrequency) * width);

    highPassStage.setFrequency (highPassCutoff);
    highPassStage.setResonance (0.0f);
    highPassStage.setDrive (0.0f);
    lowPassStage.setFrequency (lowPassCutoff);
    lowPassStage.setResonance (0.0f);
    lowPassStage.setDrive (0.0f);

    highPassTuning = StateVariableStage::Tuning::of (highPassStage);
    lowPassTuning = StateVariableStage::Tuning::of (lowPassStage);
}

FeedbackDelayLine::Held FeedbackDelayLine::held() const noexcept
{
    return { targetDelay, smoothingCoefficient, feedback, mix, crossfadeLength, highPassTuning, lowPassTuning };
}

namespace
{
float readTap (const float* store, std::uint64_t writeIndex, float delay) noexcept
{
    const auto whole = (std::uint64_t) delay;
    const auto fraction = delay - (float) whole;
    constexpr auto size = (std::uint64_t) FeedbackDelayLine::bufferSize;
    // A delay within the store needs one wrap at most; a division per tap is the dearer way.
    const auto wrap = [] (std::uint64_t index) noexcept
    {
        if (index >= size)
            index -= size;

        return index < size ? index : index % size;
    };
    const auto first = wrap (writeIndex + whole);
    const auto a = store[(size_t) first];
    const auto b = store[(size_t) (first + 1 < size ? first + 1 : wrap (first + 1))];
    return a + (b - a) * fraction;
}


} // namespace

forcedinline float FeedbackDelayLine::readDelayed (Motion& m, const Held& h, const float* store) noexcept
{
    m.currentDelay += (h.targetDelay - m.currentDelay) * h.smoothingCoefficient;
    auto delayed = readTap (store, m.writeIndex, m.currentDelay);

    if (m.crossfadeRemaining > 0)
    {
        m.fadeOutDelay += (m.currentDelay - m.fadeOutDelay) * h.smoothingCoefficient * 0.5f;
        const auto oldTap = readTap (store, m.writeIndex, m.fadeOutDelay);
        const auto angle = (1.0f - (float) m.crossfadeRemaining / (float) h.crossfadeLength) * juce::MathConstants<float>::halfPi;
        delayed = oldTap * std::cos (angle) + delayed * std::sin (angle);
        --m.crossfadeRemaining;
    }

    return delayed;
}

forcedinline float FeedbackDelayLine::finishSample (Motion& m, const Held& h, float* store, float x, float w) noexcept
{
    const auto v = h.feedback * w;
    const auto clipped = v < -3.0f ? -1.0f : (v > 3.0f ? 1.0f : v * (v * v + 27.0f) / (9.0f * v * v + 27.0f));

    // A non-finite input must not poison the whole line.
    store[(size_t) m.writeIndex] = std::isfinite (x) ? clipped + x : clipped;
    m.writeIndex = m.writeIndex > 0 ? m.writeIndex - 1 : (std::uint64_t) (bufferSize - 1);

    return h.mix * w + (1.0f - h.mix) * x;
}

float FeedbackDelayLine::processSample (float x) noexcept
{
    const auto h = held();
    auto highPass = StateVariableStage::single (h.highPass, motion.highPassState);
    auto lowPass = StateVariableStage::single (h.lowPass, motion.lowPassState);

    const auto high = highPass.process (readDelayed (motion, h, buffer.data())).high;
    const auto w = lowPass.process (high).low;
    motion.highPassState = StateVariableStage::stateOf (highPass);
    motion.lowPassState = StateVariableStage::stateOf (lowPass);

    return finishSample (motion, h, buffer.data(), x, w);
}

void FeedbackDelayLine::processPair (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                     float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    auto leftMotion = left.motion, rightMotion = right.motion;
    const auto leftHeld = left.held(), rightHeld = right.held();
    auto* leftStore = left.buffer.data();
    auto* rightStore = right.buffer.data();

    auto highPass = StateVariableStage::pair (leftHeld.highPass, rightHeld.highPass, leftMotion.highPassState, rightMotion.highPassState);
    auto lowPass = StateVariableStage::pair (leftHeld.lowPass, rightHeld.lowPass, leftMotion.lowPassState, rightMotion.lowPassState);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto delayedLeft = readDelayed (leftMotion, leftHeld, leftStore);
        const auto delayedRight = readDelayed (rightMotion, rightHeld, rightStore);
        const auto high = highPass.process (StereoLanes::of (delayedLeft, delayedRight)).high;
        const auto w = lowPass.process (high).low;

        leftSamples[i] = finishSample (leftMotion, leftHeld, leftStore, leftSamples[i], StereoLanes::left (w));
        rightSamples[i] = finishSample (rightMotion, rightHeld, rightStore, rightSamples[i], StereoLanes::right (w));
    }

    leftMotion.highPassState = StateVariableStage::leftStateOf (highPass);
    leftMotion.lowPassState = StateVariableStage::leftStateOf (lowPass);
    rightMotion.highPassState = StateVariableStage::rightStateOf (highPass);
    rightMotion.lowPassState = StateVariableStage::rightStateOf (lowPass);
    left.motion = leftMotion;
    right.motion = rightMotion;
}

//==============================================================================
float FeedbackDelayLine::peakOfLatestWrites (int numSamples) const noexcept
{
    // The write index steps down, so the latest writes sit just above it.
    auto remaining = juce::jlimit (0, bufferSize, numSamples);
    auto first = (int) ((motion.writeIndex + 1) % (std::uint64_t) bufferSize);
    float peak = 0.0f;

    while (remaining > 0)
    {
        const auto span = juce::jmin (remaining, bufferSize - first);

        peak = juce::jmax (peak, BufferSilence::peakMagnitude (buffer.data() + first, span));

        remaining -= span;
        first = 0;
    }

    return peak;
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
        buffer.fill (0.0f);

    motion.highPassState = motion.lowPassState = {};
}
