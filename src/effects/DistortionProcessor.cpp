/*
 * Runs stereo audio through five stages in a fixed order (quantiser, sample-and-hold, wavefolder,
 * tanh clipper, hard clipper) and blends the result with the dry input. process() reads the
 * parameters once a block and feeds them to the ramps, whose outputs setField() copies into both
 * channels. While a ramp glides it works sample by sample through processSample(), then hands the
 * rest of the block to processBlock(), so the two must agree in output and hold state. isAtRest()
 * tells whether silence in would give silence out, and restFor() moves the hold counts on without
 * rendering.
 */
#include "DistortionProcessor.h"

#include "voices/dsp/AnchorRate.h"

#include "BufferSilence.h"
#include "EffectMath.h"

namespace
{
// In processing order, which is also the ramps' order.
constexpr std::array<const char*, 11> rampIds {
    "distortion_mix", "distortion_bits", "distortion_bitcrush_mix",
    "distortion_sample_rate_reduction", "distortion_sample_rate_reduce_mix",
    "distortion_wavefold_gain", "distortion_wavefold_offset", "distortion_wavefold_symmetry",
    "distortion_wavefold_mix", "distortion_soft_clip_drive", "distortion_hard_clip_gain"
};

using Channel = DistortionProcessor::DistortionChannel;

// Entry k here, rampIds[k], ramps[k] and parameterPositions[k] all mean the same setting, so a new
// or moved setting must change in step in every one of them.
constexpr std::array<float Channel::*, 11> fields {
    &Channel::mix, &Channel::bits, &Channel::bitcrushMix, &Channel::downsampleFactor, &Channel::downsampleMix,
    &Channel::foldGain, &Channel::foldOffset, &Channel::foldSymmetry, &Channel::foldMix,
    &Channel::softClipDrive, &Channel::hardClipGain
};

// Must stay the place of the bits entry in fields, since setField() uses it to know when levels
// needs recomputing.
constexpr std::size_t bitsIndex = 1;

// Steps per unit of amplitude: 16 bits give 2^15 = 32768 and 3 bits give 4. Fractional bits are
// fine, so a gliding setting moves smoothly.
float levelsFor (float bits) noexcept   { return std::exp2 (bits - 1.0f); }

// Reflects the gained distance from the offset between 1 and -1 as a triangle. With gain 3.5 and
// no offset or symmetry, x = 0.5 gives y = 1.75, m = 1 and r = 0.75; m is odd, so the result is 1
// - 0.75 = 0.25. For x = 1, y = 3.5, m = 2 and r = 0.5, giving 0.5 - 1 = -0.5.
inline float fold (float x, float gain, float offset, float symmetry) noexcept
{
    // Selects instead of branches, so that a block of folds vectorises.
    const auto u = x - offset;
    const auto s = u < 0.0f ? -1.0f : 1.0f;
    // Positive symmetry raises the gain above the offset, negative symmetry below it: gain 3.5
    // with symmetry 0.5 folds the upper side at 5.25 and leaves the lower at 3.5.
    const auto boosted = ((u >= 0.0f) & (symmetry > 0.0f)) | ((u < 0.0f) & (symmetry < 0.0f));
    const auto g = boosted ? gain * (1.0f + std::abs (symmetry)) : gain;
    const auto y = g * std::abs (u);
    // y - y is NaN when y is infinite or NaN, so the comparison fails and the fold returns 0
    // instead of passing it on.
    const auto finite = y - y == 0.0f;

    const auto m = EffectMath::floor ((y + 1.0f) * 0.5f);
    const auto r = y - (2.0f * m - 1.0f);
    // m is a whole number, so halving, flooring and doubling are exact: the parity without fmod.
    const auto odd = m != 2.0f * EffectMath::floor (m * 0.5f);
    const auto folded = s * (odd ? 1.0f - r : r - 1.0f);

    return ! finite ? 0.0f : (y > 1.0f ? folded : s * y);
}
} // namespace

float Channel::wavefold (float x, float gain, float offset, float symmetry) noexcept
{
    return fold (x, gain, offset, symmetry);
}

void Channel::processBlock (float* samples, int numSamples) noexcept
{
    // A fully dry channel leaves before the hold stage, so its count stands still. advanceHold()
    // tests the same conditions and must change along with this.
    if (mix <= 0.0f)
        return;

    // Stage by stage over short runs: each stage but the sample-and-hold is
    // the same arithmetic as processSample(), sample by sample, and vectorises.
    constexpr int run = 64;
    // The caller's samples are overwritten in place, so dry keeps the input for the final blend
    // while e carries the signal from stage to stage.
    float dry[run], e[run];

    for (int start = 0; start < numSamples; start += run)
    {
        const auto n = std::min (run, numSamples - start);
        auto* x = samples + start;

        for (int i = 0; i < n; ++i)
            dry[i] = e[i] = x[i];

        // First stage, so it can read dry directly. With 3 bits, 0.3 scales to 1.2, rounds to 1
        // and comes out as 0.25.
        if (bitcrushMix > 0.0f && bits < 16.0f)
            for (int i = 0; i < n; ++i)
                e[i] = (1.0f - bitcrushMix) * dry[i] + (EffectMath::round (levels * dry[i]) / levels) * bitcrushMix;

        // This stage carries state from sample to sample, so it runs strictly in order. At factor
        // 4 and scale 1 the count goes 1, 2, 3, then reaches 4, where it restarts at 0 and takes a
        // new sample; a factor of 2.5 takes one every third sample.
        if (downsampleMix > 0.0f && downsampleFactor > 1.0f)
        {
            for (int i = 0; i < n; ++i)
            {
                holdCounter += 1.0f;

                if (holdCounter >= downsampleFactor * holdScale)
                {
                    holdCounter = 0.0f;
                    heldSample = e[i];
                }

                e[i] = downsampleMix * heldSample + (1.0f - downsampleMix) * e[i];
            }
        }

        if (foldMix > 0.0f)
            for (int i = 0; i < n; ++i)
                e[i] = foldMix * fold (e[i], foldGain, foldOffset, foldSymmetry) + (1.0f - foldMix) * e[i];

        if (softClipDrive > 1.0f)
            for (int i = 0; i < n; ++i)
                e[i] = juce::jlimit (-1.0f, 1.0f, EffectMath::tanh (softClipDrive * e[i]));

        if (hardClipGain > 1.0f)
            for (int i = 0; i < n; ++i)
                e[i] = juce::jlimit (-1.0f, 1.0f, hardClipGain * e[i]);

        for (int i = 0; i < n; ++i)
            x[i] = (1.0f - mix) * dry[i] + mix * e[i];
    }
}

// Any change to the arithmetic or to a stage's condition belongs in processBlock() too, or the
// sound would jump where process() switches from one to the other.
float Channel::processSample (float x) noexcept
{
    if (mix <= 0.0f)
        return x;

    auto e = x;

    if (bitcrushMix > 0.0f && bits < 16.0f)
    {
        const auto q = EffectMath::round (levels * x) / levels;
        e = (1.0f - bitcrushMix) * x + q * bitcrushMix;
    }

    if (downsampleMix > 0.0f && downsampleFactor > 1.0f)
    {
        holdCounter += 1.0f;

        if (holdCounter >= downsampleFactor * holdScale)
        {
            holdCounter = 0.0f;
            heldSample = e;
        }

        e = downsampleMix * heldSample + (1.0f - downsampleMix) * e;
    }

    if (foldMix > 0.0f)
        e = foldMix * fold (e, foldGain, foldOffset, foldSymmetry) + (1.0f - foldMix) * e;

    if (softClipDrive > 1.0f)
        e = juce::jlimit (-1.0f, 1.0f, EffectMath::tanh (softClipDrive * e));

    const auto w = hardClipGain > 1.0f ? juce::jlimit (-1.0f, 1.0f, hardClipGain * e) : e;
    return (1.0f - mix) * x + mix * w;
}

DistortionProcessor::DistortionProcessor()
{
    setCallbackInterval (1000);
}

// Leaves settings and ramps alone. With the count at 0, the hold stage puts out the zeroed held
// sample until the count first reaches the hold length.
void DistortionProcessor::clearState() noexcept
{
    for (auto* channel : { &leftChannel, &rightChannel })
        channel->holdCounter = channel->heldSample = 0.0f;
}

void DistortionProcessor::reset() noexcept
{
    clearState();
    restartSampleCounter();
}

// Writes both channels, which keeps their settings equal; setSampleRate() relies on that when it
// seats the ramps from the left one. levels is derived from bits and has to follow it.
void DistortionProcessor::setField (std::size_t index, float value) noexcept
{
    for (auto* channel : { &leftChannel, &rightChannel })
    {
        channel->*fields[index] = value;

        if (index == bitsIndex)
            channel->levels = levelsFor (value);
    }
}

// The field takes the value at once, but the first sample of the next process() overwrites it with
// the ramp's output. An id that is not in rampIds is ignored.
void DistortionProcessor::parameterChanged (const juce::String& id, float value) noexcept
{
    for (std::size_t k = 0; k < rampIds.size(); ++k)
    {
        if (id == rampIds[k])
        {
            setField (k, value);
            ramps[k].retarget (value);
            return;
        }
    }
}

void DistortionProcessor::setSampleRate (double rate)
{
    sampleRate = (float) rate;

    for (auto* channel : { &leftChannel, &rightChannel })
    {
        channel->levels = levelsFor (channel->bits);
        // The old count was measured against the old holdScale, so the hold starts afresh at the
        // new rate.
        channel->holdCounter = channel->heldSample = 0.0f;
        channel->holdScale = (float) (1.0 / anchor_rate::stepsPerSample (rate));
    }

    const auto length = rampLengthFor (0.2, rate);

    for (std::size_t k = 0; k < ramps.size(); ++k)
        ramps[k].reseat (leftChannel.*fields[k], length);

    const auto infos = getParameterInfos();
    resolvePositions (infos, rampIds, parameterPositions);
    buildParameterCache (infos);
}

DistortionProcessor::StereoSample DistortionProcessor::processSample (float left, float right) noexcept
{
    return { leftChannel.processSample (left), rightChannel.processSample (right) };
}

void DistortionProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 1)
        return;

    std::array<float, numRamps> values {}, copied {};

    for (std::size_t k = 0; k < numRamps; ++k)
        values[k] = readParameter (parameterPositions[k]);

    auto* left = buffer.getWritePointer (0);
    auto* right = rightChannelOf (buffer);

    const auto n = buffer.getNumSamples();
    int i = 0;

    // Sample by sample while a setting glides; once every ramp has arrived the
    // settings hold for the rest of the block, so only the channels run.
    for (; i < n; ++i)
    {
        auto gliding = false;

        for (std::size_t k = 0; k < numRamps; ++k)
        {
            const auto output = ramps[k].advance (values[k]);
            gliding = gliding || isGliding (ramps[k]);

            // The first sample writes every field, which also fills copied. Later moves of 0.0001
            // or less are skipped, so a field may trail its ramp slightly until the next block;
            // isAtRest() compares the two exactly and waits for that.
            if (i == 0 || std::abs (output - copied[k]) > 0.0001f)
            {
                setField (k, output);
                copied[k] = output;
            }
        }

        const auto xL = left[i];
        // The qualified name makes this a direct call instead of a virtual one for each sample. A
        // mono buffer feeds its one channel to both chains.
        const auto [yL, yR] = DistortionProcessor::processSample (xL, right != nullptr ? right[i] : xL);
        left[i] = yL;

        if (right != nullptr)
            right[i] = yR;

        if (! gliding)
        {
            // This sample is already processed, so the block run below has to start at the next
            // one.
            ++i;
            break;
        }
    }

    if (i < n)
    {
        // Has to come before the left channel's processBlock(), which overwrites the input this
        // loop reads.
        if (right == nullptr)
        {
            // The right channel's hold state follows the left input, as processSample (x, x) keeps it.
            for (int j = i; j < n; ++j)
                rightChannel.processSample (left[j]);
        }

        leftChannel.processBlock (left + i, n - i);

        if (right != nullptr)
            rightChannel.processBlock (right + i, n - i);
    }

    advanceSamples (n);
}

//==============================================================================
void Channel::advanceHold (int numSamples) noexcept
{
    if (numSamples < 1 || ! (mix > 0.0f && downsampleMix > 0.0f && downsampleFactor > 1.0f))
        return;

    // The count steps by whole numbers and starts over at the first one that
    // reaches the factor: a cycle of ceil (factor) counts.
    const auto holdLength = downsampleFactor * holdScale;
    // With a hold length of 4, a count of 2 and 5 samples, the count runs 3, 0, 1, 2, 3, and (2 +
    // 5) % 4 gives the same 3.
    const auto period = (std::int64_t) std::ceil (holdLength);
    const auto count = (std::int64_t) holdCounter;

    // Covers a count that a lowered factor has left beyond the hold length. From 6 with length 4,
    // three samples count 0, 1, 2, while the plain remainder (6 + 3) % 4 would give 1.
    if (holdCounter + 1.0f >= holdLength)
        holdCounter = (float) ((numSamples - 1) % period);
    else
        holdCounter = (float) ((count + numSamples) % period);
}

bool DistortionProcessor::isAtRest (int) const noexcept
{
    for (std::size_t k = 0; k < numRamps; ++k)
    {
        const auto value = readParameter (parameterPositions[k]);

        // The block's first sample writes each ramp's output into both channels.
        const auto output = ramps[k].getLastOutput();

        if (! isSettledAt (ramps[k], value) || leftChannel.*fields[k] != output || rightChannel.*fields[k] != output)
            return false;
    }

    // A wavefolder with an offset turns silence into a constant: run one zero
    // through a copy, its hold state as settleAtRest() leaves it.
    for (const auto* channel : { &leftChannel, &rightChannel })
    {
        if (! isBelowRestLevel (channel->heldSample))
            return false;

        // Works on a copy because processSample() moves the hold state, which a query must not do.
        auto probe = *channel;
        probe.heldSample = 0.0f;
        probe.holdCounter = 0.0f;

        if (const auto y = probe.processSample (0.0f); ! BufferSilence::holdsOnlyPositiveZeros (&y, 1))
            return false;
    }

    return true;
}

// Stands in for process() over a stretch at rest, so that the hold resumes in the phase it would
// have reached. The ramps are not advanced, which is right only while they are settled, as
// isAtRest() demands.
void DistortionProcessor::restFor (int numSamples) noexcept
{
    leftChannel.advanceHold (numSamples);
    rightChannel.advanceHold (numSamples);
    advanceSamples (numSamples);
}
