/*
 * Filters a stereo or mono block while its settings glide. Parameter values are read once per
 * block and fed to four ramps, whose outputs go into the same fields of both channels; the left
 * channel's envelope then sweeps the cutoff for both. Two state-variable filters run as a pair,
 * while comb mode and mono buffers go sample by sample. prepare() must come before process(),
 * since it seats the ramps and finds which parameter drives each.
 */
#include "FilterProcessorStereo.h"

namespace
{
// Index k means the same setting here, in fields, in ramps and in parameterPositions, so all four
// must keep one order.
constexpr std::array<const char*, 4> rampIds {
    "filter_frequency", "filter_resonance", "filter_drive", "filter_envelope_amount"
};

constexpr std::array<float FilterChannel::*, 4> fields {
    &FilterChannel::cutoff, &FilterChannel::resonance, &FilterChannel::drive, &FilterChannel::envelopeAmount
};

// Envelope times below this would give segments shorter than a sample.
constexpr float minimumEnvelopeSeconds = 1.0e-5f;
} // namespace

FilterProcessorStereo::FilterProcessorStereo() = default;

void FilterProcessorStereo::setSampleRate (double rate)
{
    const auto r = (float) rate;

    // prepare() clears the filters' memories and reseats the ramps, so a repeated call with the
    // same rate must not reach it.
    if (std::abs (sampleRate - r) > 0.1f)
    {
        sampleRate = r;
        prepare (r);
    }
}

void FilterProcessorStereo::prepare (float rate)
{
    sampleRate = rate;
    left.prepare (rate);
    right.prepare (rate);

    const auto length = rampLengthFor (0.005, (double) rate);

    for (std::size_t k = 0; k < numRamps; ++k)
        ramps[k].reseat (left.*fields[k], length);

    // Only the first call searches. A ramp whose id is not found keeps an empty position and moves
    // only through parameterChanged().
    if (! positionsResolved)
    {
        positionsResolved = true;
        const auto infos = getParameterInfos();

        for (std::size_t j = 0; j < infos.size(); ++j)
            for (std::size_t k = 0; k < numRamps; ++k)
                if (infos[j].id == rampIds[k])
                    parameterPositions[k] = j;

        buildParameterCache (infos);
    }
}

void FilterProcessorStereo::parameterChanged (const juce::String& id, float value) noexcept
{
    if (! std::isfinite (value))
        return;

    for (std::size_t k = 0; k < numRamps; ++k)
    {
        if (id == rampIds[k])
        {
            // The field takes the value at once, which a direct processSample() hears; in
            // process() the first sample overwrites it with the ramp's output, so there it glides.
            left.*fields[k] = right.*fields[k] = value;
            ramps[k].retarget (value);
            return;
        }
    }

    if (id == "filter_type")
    {
        // The limit keeps the cast to int defined for huge values. The cast drops the fraction, so
        // 2.9 selects mode 2, and a mode outside 1 to 4 gives low-pass.
        left.mode = right.mode = (int) juce::jlimit (-1000.0f, 1000.0f, value);
    }
    else if (id == "filter_attack_time")
    {
        // Milliseconds become seconds: 2 gives 0.002, while 0 is raised to the minimum.
        left.envelope.setAttackTime (juce::jmax (minimumEnvelopeSeconds, value / 1000.0f));
        right.envelope.setAttackTime (juce::jmax (minimumEnvelopeSeconds, value / 1000.0f));
    }
    else if (id == "filter_decay_time")
    {
        left.envelope.setDecayTime (juce::jmax (minimumEnvelopeSeconds, value / 1000.0f));
        right.envelope.setDecayTime (juce::jmax (minimumEnvelopeSeconds, value / 1000.0f));
    }
    else if (id == "filter_curve")
    {
        left.envelope.setCurve (value);
        right.envelope.setCurve (value);
    }
}

void FilterProcessorStereo::triggerEnvelope() noexcept
{
    left.envelope.trigger();
    right.envelope.trigger();
}

void FilterProcessorStereo::reset() noexcept
{
    left.reset();
    right.reset();

    // The next block then starts at the targets instead of gliding to them from before the reset.
    for (auto& ramp : ramps)
        ramp.snapToTarget();
}

FilterProcessorStereo::StereoSample FilterProcessorStereo::processSample (float l, float r) noexcept
{
    // The channels share every setting and trigger, so their envelopes would
    // run in step: the left one sweeps both.
    const auto frequency = left.nextFrequency();
    const auto outL = left.processAt (l, frequency);
    return { outL, right.processAt (r, frequency) };
}

void FilterProcessorStereo::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 1)
        return;

    std::array<float, numRamps> values {}, written {};

    for (std::size_t k = 0; k < numRamps; ++k)
        if (parameterPositions[k].has_value())
            values[k] = readParameter (*parameterPositions[k]);

    auto* leftSamples = buffer.getWritePointer (0);
    auto* rightSamples = rightChannelOf (buffer);

    const auto n = buffer.getNumSamples();
    auto first = true;

    // A ramp at rest (fed its last input, where it has one) gives its last
    // output all block long: after the first sample, its step would set what
    // it set already and find it settled.
    std::array<bool, numRamps> holds {};

    for (std::size_t k = 0; k < numRamps; ++k)
        holds[k] = parameterPositions[k].has_value() ? ramps[k].restsAt (values[k]) : ! ramps[k].isActive();

    // One sample's step of the ramps; whether any of them still glides.
    const auto moveSettings = [&] () noexcept
    {
        auto settled = true;

        for (std::size_t k = 0; k < numRamps; ++k)
        {
            // A held ramp still runs on the first sample, because that step writes its output into
            // both channels.
            if (holds[k] && ! first)
                continue;

            auto& ramp = ramps[k];
            float output;

            if (parameterPositions[k].has_value())
                output = ramp.advance (values[k]);
            else
                output = ramp.isActive() ? ramp.getNextValue() : ramp.getLastOutput();

            settled = settled && ! isGliding (ramp);

            // The comparison is with the value last written, not the last output, so small steps
            // add up: at 0.0004 a sample, the third one is written.
            if (first || std::abs (output - written[k]) > 0.001f)
            {
                left.*fields[k] = right.*fields[k] = output;
                written[k] = output;
            }
        }

        first = false;
        return ! settled;
    };

    // Once every ramp has arrived the settings hold for the rest of the block.
    if (rightSamples != nullptr && left.mode != FilterChannel::combMode && right.mode != FilterChannel::combMode)
    {
        // If the last ramp settles at sample 240 of 512, moved is 240 and processPair() filters
        // the other 272 with fixed settings.
        const auto moved = FilterChannel::processPairWhileMoving (left, right, leftSamples, rightSamples, n, moveSettings);

        if (moved < n)
            FilterChannel::processPair (left, right, leftSamples + moved, rightSamples + moved, n - moved);
    }
    else
    {
        const auto processOne = [&] (int i) noexcept
        {
            const auto l = leftSamples[i];
            // In mono the right filter is fed the same input and its output is dropped.
            const auto [outL, outR] = FilterProcessorStereo::processSample (l, rightSamples != nullptr ? rightSamples[i] : l);
            leftSamples[i] = outL;

            if (rightSamples != nullptr)
                rightSamples[i] = outR;
        };

        auto moving = true;

        for (int i = 0; i < n; ++i)
        {
            if (moving)
                moving = moveSettings();

            processOne (i);
        }
    }

    advanceSamples (n);
}

//==============================================================================
bool FilterProcessorStereo::isAtRest (int) const noexcept
{
    // The left envelope sweeps both channels; the right one is never stepped.
    if (left.envelope.isActive())
        return false;

    for (std::size_t k = 0; k < numRamps; ++k)
    {
        const auto& ramp = ramps[k];
        float output;

        if (parameterPositions[k].has_value())
        {
            output = ramp.getTargetValue();

            // A parameter that has moved since the last block would start a glide, so its present
            // value counts, not only the ramp.
            if (! isSettledAt (ramp, readParameter (*parameterPositions[k])))
                return false;
        }
        else
        {
            if (ramp.isRamping())
                return false;

            output = ramp.isActive() ? ramp.getTargetValue() : ramp.getLastOutput();
        }

        // The block's first sample writes the ramp's output into both channels.
        if (left.*fields[k] != output || right.*fields[k] != output)
            return false;
    }

    // An idle envelope sweeps by nothing: the cutoff is the channel's own.
    const auto frequency = left.limitCutoff (left.cutoff);
    return left.isAtRest (frequency, restLevel) && right.isAtRest (frequency, restLevel);
}

// Drops the remainders below restLevel that isAtRest() accepted; ramps, envelopes and comb lines
// stay as they are.
void FilterProcessorStereo::settleAtRest() noexcept
{
    left.settleAtRest();
    right.settleAtRest();
}
