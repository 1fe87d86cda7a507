#include "CompressorProcessor.h"

#include "BufferSilence.h"
#include "EffectMath.h"
#include "ProcessorFeatures.h"
#include "StereoLanes.h"

#include "voices/dsp/AnchorRate.h"

#if JUCE_USE_SSE_INTRINSICS && (JUCE_GCC || JUCE_CLANG) && ! defined (__AVX2__)
 #define QUARO_COMPRESSOR_EIGHT_LANES 1
#endif

namespace
{
enum Position { thresholdPos, ratioPos, attackPos, releasePos, kneePos, makeupPos, mixPos, characterPos, hpfPos, sourcePos };

constexpr std::array<const char*, 10> positionIds {
    "compressor_threshold", "compressor_ratio", "compressor_attack", "compressor_release", "compressor_knee",
    "compressor_makeup_gain", "compressor_mix", "compressor_character", "compressor_sidechain_hpf",
    "compressor_sidechain_source"
};

constexpr float lnTenOverTwenty = 0.115129255f;
constexpr float log2TenOverTwenty = 0.166096405f;   // dB to a power of two
constexpr float decibelsPerOctave = 6.02059991f;   // 20 log10 (2)

float toDecibels (float magnitude) noexcept
{
    return magnitude > 1.0e-10f ? 20.0f * std::log10 (magnitude) : -100.0f;
}

/** toDecibels without the library call, for the per-sample detector. */
float toDecibelsInline (float magnitude) noexcept
{
    return magnitude > 1.0e-10f ? decibelsPerOctave * EffectMath::log2 (magnitude) : -100.0f;
}

/** Both lanes of a pair into two floats, in one store where the lanes are SSE's. */
void storePair (float* destination, StereoLanes::Register lanes) noexcept
{
   #if JUCE_USE_SSE_INTRINSICS
    _mm_storel_pi (reinterpret_cast<__m64*> (destination), lanes.value);
   #else
    destination[0] = StereoLanes::left (lanes);
    destination[1] = StereoLanes::right (lanes);
   #endif
}

constexpr std::uint32_t allBits = 0xffffffff, magnitudeBits = 0x7fffffff;   // the latter clears the sign

/** The largest of largest and n values with only the mask's bits kept. NaN is
    passed over as juce::jmax passes over it, so the lanes give what a scalar
    loop of juce::jmax would. */
[[gnu::always_inline]] inline float largestOf (const float* values, int n, float largest, std::uint32_t mask) noexcept
{
    int k = 0;

   #if JUCE_USE_SSE_INTRINSICS
    const auto maskLanes = _mm_castsi128_ps (_mm_set1_epi32 ((int) mask));
    auto lanes = _mm_set1_ps (largest);

    // maxps hands back its second operand where either is NaN.
    for (; k + 4 <= n; k += 4)
        lanes = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (values + k), maskLanes), lanes);

    alignas (16) float four[4];
    _mm_store_ps (four, lanes);
    largest = juce::jmax (juce::jmax (four[0], four[1]), juce::jmax (four[2], four[3]));
   #endif

    for (; k < n; ++k)
        largest = juce::jmax (largest, std::bit_cast<float> (std::bit_cast<std::uint32_t> (values[k]) & mask));

    return largest;
}

#if QUARO_COMPRESSOR_EIGHT_LANES
std::atomic<bool> compressorFourLanesOnly { false };
#endif

constexpr float lowestSidechainHz = 48.0f;

float onePoleCoefficient (float milliseconds, float rate) noexcept
{
    const auto samples = milliseconds * rate * 0.001f;
    return samples > 0.0f ? std::exp (-1.0f / samples) : 0.0f;
}
} // namespace

CompressorProcessor::CompressorProcessor() = default;

void CompressorProcessor::parameterChanged (const juce::String& id, float value) noexcept
{
    if (id == "compressor_sidechain_source" && std::isfinite (value))
        sidechainSource = (int) std::round (value);
}

void CompressorProcessor::updateSidechainFilter() noexcept
{
    const auto fs = sampleRate;

    if (! (fs > 0.0f))
        return;

    // The detector's high-pass sits no lower than a thousandth of the rate, and
    // above 48 kHz no lower than there (48 Hz), so that it hears the same lows.
    const auto above = fs > (float) anchor_rate::rate;
    const auto a = sidechainHpfHz / fs;
    float g, c;

    if (a < 0.001f && ! above) { g = 0.0031416032f; c = 0.9968682f; }
    else if (a >= 0.497f)      { g = 106.100334f; c = 0.009337039f; }
    else
    {
        g = std::tan (juce::MathConstants<float>::pi * (above ? juce::jmax (a, lowestSidechainHz / fs) : a));
        c = 1.0f / (g + 1.0f);
    }

    for (auto& filter : sidechainFilters)
    {
        filter.design (g, c);
        filter.outputMode = 1;
    }
}

void CompressorProcessor::setSampleRate (double rate)
{
    sampleRate = (float) rate;

    for (auto& filter : sidechainFilters)
        filter.state = 0.0f, filter.outputMode = 0;

    updateSidechainFilter();

    if (sampleRate > 0.0f)
    {
        attackCoefficient = onePoleCoefficient (attackMs, sampleRate);
        releaseCoefficient = onePoleCoefficient (releaseMs, sampleRate);
    }

    envelopeDb = 0.0f;

    const auto length = rampLengthFor (0.05, rate);
    thresholdRamp.reseat (thresholdDb, length);
    ratioRamp.reseat (ratio, length);
    attackRamp.reseat (attackMs, length);
    releaseRamp.reseat (releaseMs, length);
    kneeRamp.reseat (kneeDb, length);
    makeupRamp.reseat (makeupDb, length);
    mixRamp.reseat (mix, length);
    characterRamp.reseat (character, length);
    sidechainHpfRamp.reseat (sidechainHpfHz, length);

    const auto infos = getParameterInfos();
    resolvePositions (infos, positionIds, parameterPositions);
    buildParameterCache (infos);
}

void CompressorProcessor::reset() noexcept
{
    envelopeDb = 0.0f;

    for (auto& filter : sidechainFilters)
        filter.state = 0.0f, filter.outputMode = 0;

    updateSidechainFilter();
}

float CompressorProcessor::computeGainReduction (float levelDb) const noexcept
{
    return gainReductionFor (levelDb, thresholdDb, ratio, kneeDb);
}

float CompressorProcessor::gainReductionFor (float levelDb, float threshold, float slopeRatio, float knee) noexcept
{
    // Selections rather than branches, so that a run of levels vectorises;
    // the unselected forms may be infinite or NaN and are never used.
    const auto over = levelDb - threshold;

    // 101 is the limiter; the log curve may hand back 100.99999 for it.
    const auto limited = over > 0.0f ? -over : 0.0f;

    // A ratio that never reached the processor (0) must not divide by zero.
    const auto slope = slopeRatio > 0.0f ? 1.0f / slopeRatio - 1.0f : 0.0f;
    const auto h = knee * 0.5f;
    const auto inKnee = (knee > 0.0f) & (-h < over) & (over < h);
    const auto curved = slope * (over + h) * (over + h) / (2.0f * knee);
    const auto straight = over >= h ? slope * over : 0.0f;
    const auto compressed = inKnee ? curved : straight;

    return slopeRatio > 100.995f ? limited : compressed;
}

float CompressorProcessor::saturate (float x, float amount) noexcept
{
    const auto k = 2.0f * amount + 1.0f;
    // (1 - 0.15 a) is exactly (1 + (-0.15) a): one expression for both signs.
    const auto drive = (1.0f + (x >= 0.0f ? 0.15f : -0.15f) * amount) * k;
    const auto y = EffectMath::tanh (drive * x);
    return amount <= 0.0f ? x : y;
}

void CompressorProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
   #if QUARO_COMPRESSOR_EIGHT_LANES
    if (ProcessorFeatures::hasAvx2 && ! compressorFourLanesOnly.load (std::memory_order_relaxed))
    {
        processInEightLanes (buffer);
        return;
    }
   #endif

    processBlock (buffer);
}

#if QUARO_COMPRESSOR_EIGHT_LANES
// The passes that need nothing from the sample before in eight lanes, each
// doing what one of four does (AVX2 brings no fused multiply-add), so the same numbers.
__attribute__ ((target ("avx2"))) void CompressorProcessor::processInEightLanes (juce::AudioBuffer<float>& buffer) noexcept
{
    processBlock (buffer);
}
#endif

void CompressorProcessor::limitToFourLanes (bool shouldLimit) noexcept
{
   #if QUARO_COMPRESSOR_EIGHT_LANES
    compressorFourLanesOnly = shouldLimit;
   #else
    juce::ignoreUnused (shouldLimit);
   #endif
}

// Built into each of the two above, for the lanes of its target.
[[gnu::always_inline]] inline void CompressorProcessor::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();

    // A block without samples meters as one with no reduction and no level.
    if (n <= 0)
    {
        meterSilence();
        return;
    }

    if (buffer.getNumChannels() < 1)
        return;

    std::array<float, 10> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    sidechainSource = parameterPositions[sourcePos] < parameterCache.size() ? (int) std::round (values[sourcePos]) : 0;

    auto* left = buffer.getWritePointer (0);
    auto* right = rightChannelOf (buffer);

    const float* keyLeft = nullptr;
    const float* keyRight = nullptr;
    int keySamples = 0;

    if (sidechainSource >= 0 && sequencer != nullptr)
    {
        if (const auto* key = sequencer->getPreviousTrackBuffer (sidechainSource);
            key != nullptr && key->getNumSamples() > 0 && key->getNumChannels() > 0)
        {
            keyLeft = key->getReadPointer (0);
            keyRight = key->getNumChannels() > 1 ? key->getReadPointer (1) : keyLeft;
            keySamples = juce::jmin (n, key->getNumSamples());
        }
    }

    auto inMax = -100.0f, outPeak = 0.0f;
    const auto fs = sampleRate;
    // Settings that rest skip the sample-by-sample glide from the block's start.
    auto settled = holdsSettingsAt (values);

    // Passes over short runs: the settings, the detector and the gain smoothing
    // depend on the sample before; the levels' logarithms, the gain computer
    // and the gain, saturation and mix only on their own sample, and so vectorise.
    constexpr int run = 64;
    // The detector's two magnitudes a frame, the louder taken with the logarithms.
    std::array<float, 2 * run> detectorPairs;
    std::array<float, run> levelRun, targetRun, thresholdRun, ratioRun, kneeRun, attackRun, releaseRun;
    std::array<float, run> envelopeRun, makeupRun, mixRun, characterRun, monoRight;
    auto& [leftFilter, rightFilter] = sidechainFilters;

    // The detector's magnitudes at a frame of the block into slot j of the run,
    // from the key while it lasts, in any filter mode.
    const auto detectAt = [&] (int i, int j) noexcept __attribute__ ((always_inline))
    {
        const auto xL = left[i];
        const auto xR = right != nullptr ? right[i] : xL;
        const auto dL = i < keySamples ? keyLeft[i] : xL;
        const auto dR = i < keySamples ? keyRight[i] : xR;
        detectorPairs[(size_t) (2 * j)] = leftFilter.processMagnitude (dL);
        detectorPairs[(size_t) (2 * j + 1)] = rightFilter.processMagnitude (dR);
    };

    int start = 0, length = 0;

    // The passes after the detector, over the run at start, with each setting read through at().
    const auto applyRun = [&] (auto at, bool anySaturation) noexcept __attribute__ ((always_inline))
    {
        // The logarithms and the static curve need nothing from the sample before.
        for (int k = 0; k < length; ++k)
            levelRun[(size_t) k] = toDecibelsInline (juce::jmax (detectorPairs[(size_t) (2 * k)], detectorPairs[(size_t) (2 * k + 1)]));

        for (int k = 0; k < length; ++k)
            targetRun[(size_t) k] = gainReductionFor (levelRun[(size_t) k], at (thresholdRun, k), at (ratioRun, k), at (kneeRun, k));

        inMax = largestOf (levelRun.data(), length, inMax, allBits);

        // Attack while the reduction deepens, release while it recovers.
        auto envelope = envelopeDb;

        for (int k = 0; k < length; ++k)
        {
            const auto target = targetRun[(size_t) k];
            const auto release = at (releaseRun, k);
            const auto distance = envelope - target;
            // Release, and what attack adds where the reduction deepens: no branch, which the
            // level would flip every half wave, and a short chain from one sample to the next.
            const auto deepening = EffectMath::positivePart (distance);
            envelope = (target + distance * release) + deepening * (at (attackRun, k) - release);
            envelopeRun[(size_t) k] = envelope;
        }

        envelopeDb = envelope;

        // A mono buffer's right channel is its left one, computed into a scratch run.
        auto* runLeft = left + start;
        auto* runRight = right != nullptr ? right + start : monoRight.data();

        if (right == nullptr)
            std::copy (runLeft, runLeft + length, monoRight.begin());

        if (anySaturation)
        {
            for (int k = 0; k < length; ++k)
            {
                const auto xL = runLeft[k];
                const auto xR = runRight[k];
                const auto gain = EffectMath::exp2 (log2TenOverTwenty * envelopeRun[(size_t) k]) * at (makeupRun, k);
                const auto m = at (mixRun, k);
                const auto amount = at (characterRun, k);
                const auto wetL = xL * gain;
                const auto wetR = xR * gain;
                const auto saturating = amount > 0.001f;
                const auto saturatedL = saturate (wetL, amount);
                const auto saturatedR = saturate (wetR, amount);
                runLeft[k] = xL * (1.0f - m) + (saturating ? saturatedL : wetL) * m;
                runRight[k] = (saturating ? saturatedR : wetR) * m + (1.0f - m) * xR;
            }
        }
        else
        {
            for (int k = 0; k < length; ++k)
            {
                const auto xL = runLeft[k];
                const auto xR = runRight[k];
                const auto gain = EffectMath::exp2 (log2TenOverTwenty * envelopeRun[(size_t) k]) * at (makeupRun, k);
                const auto m = at (mixRun, k);
                runLeft[k] = xL * (1.0f - m) + xL * gain * m;
                runRight[k] = xR * gain * m + (1.0f - m) * xR;
            }
        }

        // The decibels of the peak are the peak of the decibels: one logarithm a block.
        outPeak = largestOf (runRight, length, largestOf (runLeft, length, outPeak, magnitudeBits), magnitudeBits);
    };

    for (start = 0; start < n; start += run)
    {
        length = juce::jmin (run, n - start);
        const auto* detectLeft = start < keySamples ? keyLeft + start : left + start;
        const auto* detectRight = start < keySamples ? keyRight + start : (right != nullptr ? right + start : left + start);
        const auto fromKey = juce::jlimit (0, length, keySamples - start);   // the key covers the run up to here
        int j = 0;

        // Sample by sample while a setting glides.
        for (; j < length && ! settled; ++j)
        {
            thresholdDb = thresholdRamp.advance (values[thresholdPos]);
            ratio = ratioRamp.advance (values[ratioPos]);
            kneeDb = kneeRamp.advance (values[kneePos]);
            makeupDb = makeupRamp.advance (values[makeupPos]);
            mix = mixRamp.advance (values[mixPos]);
            character = characterRamp.advance (values[characterPos]);

            if (const auto a = attackRamp.advance (values[attackPos]); std::abs (a - attackMs) > 0.001f)
            {
                attackMs = a;
                attackCoefficient = onePoleCoefficient (attackMs, fs);
            }

            if (const auto r = releaseRamp.advance (values[releasePos]); std::abs (r - releaseMs) > 0.01f)
            {
                releaseMs = r;
                releaseCoefficient = onePoleCoefficient (releaseMs, fs);
            }

            if (const auto h = sidechainHpfRamp.advance (values[hpfPos]); std::abs (h - sidechainHpfHz) > 0.1f)
            {
                sidechainHpfHz = h;
                updateSidechainFilter();
            }

            if (makeupDb != appliedMakeupDb)
            {
                appliedMakeupDb = makeupDb;
                makeupGain = std::exp (lnTenOverTwenty * makeupDb);
            }

            settled = ! (isGliding (thresholdRamp) || isGliding (ratioRamp) || isGliding (kneeRamp) || isGliding (makeupRamp)
                         || isGliding (mixRamp) || isGliding (characterRamp) || isGliding (attackRamp)
                         || isGliding (releaseRamp) || isGliding (sidechainHpfRamp));

            detectAt (start + j, j);
            thresholdRun[(size_t) j] = thresholdDb;
            ratioRun[(size_t) j] = ratio;
            kneeRun[(size_t) j] = kneeDb;
            attackRun[(size_t) j] = attackCoefficient;
            releaseRun[(size_t) j] = releaseCoefficient;
            makeupRun[(size_t) j] = makeupGain;
            mixRun[(size_t) j] = mix;
            characterRun[(size_t) j] = character;
        }

        // A run held from its first sample reads its settings from the runs' first slots alone.
        const auto held = j == 0;

        // Held settings for the rest of the run: the detector's recursion alone.
        if (j < length)
        {
            const auto rest = (size_t) j;
            const auto filled = held ? 1 : length;
            std::fill (thresholdRun.begin() + rest, thresholdRun.begin() + filled, thresholdDb);
            std::fill (ratioRun.begin() + rest, ratioRun.begin() + filled, ratio);
            std::fill (kneeRun.begin() + rest, kneeRun.begin() + filled, kneeDb);
            std::fill (attackRun.begin() + rest, attackRun.begin() + filled, attackCoefficient);
            std::fill (releaseRun.begin() + rest, releaseRun.begin() + filled, releaseCoefficient);
            std::fill (makeupRun.begin() + rest, makeupRun.begin() + filled, makeupGain);
            std::fill (mixRun.begin() + rest, mixRun.begin() + filled, mix);
            std::fill (characterRun.begin() + rest, characterRun.begin() + filled, character);

            if (leftFilter.outputMode == 1 && rightFilter.outputMode == 1)
            {
                // Both channels' filters in the lanes of one register, held there for the run.
                using Lanes = StereoLanes::Register;
                const auto magnitudeMask = Lanes::vMaskType::expand (0x7fffffffu);   // clears the sign bits
                const auto lowFromInput = StereoLanes::of (leftFilter.lowFromInput, rightFilter.lowFromInput);
                const auto lowFromState = StereoLanes::of (leftFilter.c, rightFilter.c);
                const auto fromInput = StereoLanes::of (leftFilter.input, rightFilter.input);
                const auto fromState = StereoLanes::of (leftFilter.feedback, rightFilter.feedback);
                auto state = StereoLanes::of (leftFilter.state, rightFilter.state);

                // The key's samples, then the run's own for what the key lacks.
                for (int part = 0; part < 2; ++part)
                {
                    const auto* sourceL = part == 0 ? detectLeft : left + start;
                    const auto* sourceR = part == 0 ? detectRight : (right != nullptr ? right + start : left + start);
                    const auto end = part == 0 ? juce::jmax (j, fromKey) : length;

                    for (; j < end; ++j)
                    {
                        // lowOf() and step() of each channel's filter.
                        const auto x = StereoLanes::of (sourceL[j], sourceR[j]);
                        const auto high = x - (lowFromInput * x + lowFromState * state);
                        state = fromInput * x + fromState * state;
                        storePair (detectorPairs.data() + 2 * j, high & magnitudeMask);
                    }
                }

                leftFilter.state = StereoLanes::left (state);
                rightFilter.state = StereoLanes::right (state);
            }
            else
            {
                for (; j < length; ++j)
                    detectAt (start + j, j);
            }
        }

        // A held run's settings stay in registers; a gliding one's are read sample by sample.
        const auto anySaturation = std::any_of (characterRun.begin(), characterRun.begin() + (held ? 1 : length),
                                                [] (float amount) { return amount > 0.001f; });

        if (held)
            applyRun ([] (const auto& settings, int) noexcept { return settings[0]; }, anySaturation);
        else
            applyRun ([] (const auto& settings, int k) noexcept { return settings[(size_t) k]; }, anySaturation);
    }

    gainReductionDb.store (envelopeDb, std::memory_order_relaxed);
    inputLevelDb.store (inMax, std::memory_order_relaxed);
    outputLevelDb.store (juce::jmax (-100.0f, toDecibels (outPeak)), std::memory_order_relaxed);
}

//==============================================================================
bool CompressorProcessor::isAtRest (int numSamples) const noexcept
{
    // A gain reduction this small moves the output by about 1e-7 of itself.
    constexpr float restingGainDb = 1.0e-6f;

    std::array<float, 10> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    const auto source = parameterPositions[sourcePos] < parameterCache.size() ? (int) std::round (values[sourcePos]) : 0;

    if (source != sidechainSource || std::abs (envelopeDb) >= restingGainDb
        || ! isBelowRestLevel (sidechainFilters[0].state) || ! isBelowRestLevel (sidechainFilters[1].state))
        return false;

    if (! holdsSettingsAt (values))
        return false;

    // Silence must hold the gain where it is.
    if (gainReductionFor (-100.0f, thresholdDb, ratio, kneeDb) != 0.0f)
        return false;

    if (source >= 0 && sequencer != nullptr)
        if (const auto* key = sequencer->getPreviousTrackBuffer (source); key != nullptr && key->getNumSamples() > 0)
            return BufferSilence::holdsOnlyPositiveZeros (*key, juce::jmin (numSamples, key->getNumSamples()));

    return true;
}

bool CompressorProcessor::holdsSettingsAt (const std::array<float, 10>& values) const noexcept
{
    // The settings as the block's first sample would leave them.
    if (! (isSettledAt (thresholdRamp, values[thresholdPos]) && isSettledAt (ratioRamp, values[ratioPos])
           && isSettledAt (kneeRamp, values[kneePos]) && isSettledAt (makeupRamp, values[makeupPos])
           && isSettledAt (mixRamp, values[mixPos]) && isSettledAt (characterRamp, values[characterPos])
           && isSettledAt (attackRamp, values[attackPos]) && isSettledAt (releaseRamp, values[releasePos])
           && isSettledAt (sidechainHpfRamp, values[hpfPos])))
        return false;

    return ! (thresholdDb != thresholdRamp.getLastOutput() || ratio != ratioRamp.getLastOutput() || kneeDb != kneeRamp.getLastOutput()
              || makeupDb != makeupRamp.getLastOutput() || mix != mixRamp.getLastOutput() || character != characterRamp.getLastOutput()
              || makeupDb != appliedMakeupDb || std::abs (attackRamp.getLastOutput() - attackMs) > 0.001f
              || std::abs (releaseRamp.getLastOutput() - releaseMs) > 0.01f || std::abs (sidechainHpfRamp.getLastOutput() - sidechainHpfHz) > 0.1f);
}

void CompressorProcessor::settleAtRest() noexcept
{
    envelopeDb = 0.0f;

    for (auto& filter : sidechainFilters)
        filter.state = 0.0f;

    meterSilence();
}

void CompressorProcessor::meterSilence() noexcept
{
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
    inputLevelDb.store (-100.0f, std::memory_order_relaxed);
    outputLevelDb.store (-100.0f, std::memory_order_relaxed);
}
