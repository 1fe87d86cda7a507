#include "FeedbackDelayLine.h"

#include "StereoLanes.h"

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

FeedbackDelayLine::FeedbackDelayLine() = default;

void FeedbackDelayLine::prepare (float rate) noexcept
{
    sampleRate = rate;
    clear();

    const juce::dsp::ProcessSpec spec { (double) rate, 512, 1 };
    highPassStage.prepare (spec);
    lowPassStage.prepare (spec);
    motion.band = {};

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

    const auto tuningOf = [] (const StateVariableFilter& f) noexcept
    {
        // The filter's band limit for its drive (see StateVariableFilter::updateBandLimit).
        return StageTuning { f.getFrequencyCoefficient(), f.getDamping(), f.getDrive(),
                             std::sqrt (3.0f / juce::jmax (f.getDrive(), 3.0e-6f)) };
    };
    highPassTuning = tuningOf (highPassStage);
    lowPassTuning = tuningOf (lowPassStage);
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


using Lanes = StereoLanes::Register;

float finiteOrZero (float x) noexcept   { return std::isfinite (x) ? x : 0.0f; }
float clampBand (float band, float limit) noexcept   { return std::clamp (band, -limit, limit); }

Lanes finiteOrZero (Lanes x) noexcept
{
    return x & Lanes::lessThan (Lanes::abs (x), Lanes::expand (std::numeric_limits<float>::infinity()));
}

/** As std::clamp, NaN included: the vector min and max hand back their second operand then. */
Lanes clampBand (Lanes band, Lanes limit) noexcept
{
    return Lanes::min (limit, Lanes::max (Lanes::expand (0.0f) - limit, band));
}


/** One stage of StateVariableFilter::processSample, its two passes and the
    mean of their low and high outputs, in float or in lanes of a register. */
template <typename T>
struct Stage
{
    T coefficient, damping, drive, limit, low, band;

    forcedinline void process (T x, T& lowOutput, T& highOutput) noexcept
    {
        x = finiteOrZero (x);

        auto notch = x - damping * band;
        low = low + coefficient * band;
        auto high = notch - low;
        band = clampBand (coefficient * high + band - ((band * drive) * band) * band, limit);

        const auto low1 = low, high1 = high;

        notch = x - damping * band;
        low = low + coefficient * band;
        high = notch - low;
        band = clampBand (coefficient * high + band - ((band * drive) * band) * band, limit);

        lowOutput = low1 * 0.5f + low * 0.5f;
        highOutput = high1 * 0.5f + high * 0.5f;
    }
};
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
    auto& b = motion.band;
    Stage<float> highPass { h.highPass.coefficient, h.highPass.damping, h.highPass.drive, h.highPass.limit, b.highPassLow, b.highPassBand };
    Stage<float> lowPass { h.lowPass.coefficient, h.lowPass.damping, h.lowPass.drive, h.lowPass.limit, b.lowPassLow, b.lowPassBand };
    float low, high, w, unused;

    highPass.process (readDelayed (motion, h, buffer.data()), low, high);
    lowPass.process (high, w, unused);
    b = { highPass.low, highPass.band, lowPass.low, lowPass.band };

    return finishSample (motion, h, buffer.data(), x, w);
}

void FeedbackDelayLine::processPair (FeedbackDelayLine& left, FeedbackDelayLine& right,
                                     float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    auto leftMotion = left.motion, rightMotion = right.motion;
    const auto leftHeld = left.held(), rightHeld = right.held();
    auto* leftStore = left.buffer.data();
    auto* rightStore = right.buffer.data();

    const auto stageOf = [&] (StageTuning Held::* tuning, float BandState::* low, float BandState::* band) noexcept
    {
        const auto& l = leftHeld.*tuning;
        const auto& r = rightHeld.*tuning;
        return Stage<Lanes> { StereoLanes::of (l.coefficient, r.coefficient), StereoLanes::of (l.damping, r.damping),
                              StereoLanes::of (l.drive, r.drive), StereoLanes::of (l.limit, r.limit),
                              StereoLanes::of (leftMotion.band.*low, rightMotion.band.*low),
                              StereoLanes::of (leftMotion.band.*band, rightMotion.band.*band) };
    };

    auto highPass = stageOf (&Held::highPass, &BandState::highPassLow, &BandState::highPassBand);
    auto lowPass = stageOf (&Held::lowPass, &BandState::lowPassLow, &BandState::lowPassBand);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto delayedLeft = readDelayed (leftMotion, leftHeld, leftStore);
        const auto delayedRight = readDelayed (rightMotion, rightHeld, rightStore);
        Lanes low, high, w, unused;
        highPass.process (StereoLanes::of (delayedLeft, delayedRight), low, high);
        lowPass.process (high, w, unused);

        leftSamples[i] = finishSample (leftMotion, leftHeld, leftStore, leftSamples[i], StereoLanes::left (w));
        rightSamples[i] = finishSample (rightMotion, rightHeld, rightStore, rightSamples[i], StereoLanes::right (w));
    }

    leftMotion.band = { StereoLanes::left (highPass.low), StereoLanes::left (highPass.band),
                        StereoLanes::left (lowPass.low), StereoLanes::left (lowPass.band) };
    rightMotion.band = { StereoLanes::right (highPass.low), StereoLanes::right (highPass.band),
                         StereoLanes::right (lowPass.low), StereoLanes::right (lowPass.band) };
    left.motion = leftMotion;
    right.motion = rightMotion;
}
