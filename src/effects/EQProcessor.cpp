/*
 * Filters stereo audio through four biquad bands in series, each with its own type, frequency,
 * gain and Q. For each block process() reads the settings, moves the ramps on by the block's
 * length and redesigns a band only if its type or a ramp's output changed; then the audio runs
 * through all bands. setSampleRate() must come first, since updateBand() designs nothing without a
 * rate and the parameter positions are resolved there. isAtRest() and settleAtRest() deal with the
 * filters' remaining state once the input is silent.
 */
#include "EQProcessor.h"

#include "BiquadDesign.h"

namespace
{
// Only carries on a ramp that is already running: an idle one is left alone even if input differs,
// so the caller makes the first advance() itself. It stops on arrival, so settled ramps cost
// nothing however long the block is.
void advanceRampBy (ParameterSmoother& ramp, float input, int steps) noexcept
{
    // The same arithmetic as advancing sample by sample, done in one jump.
    for (int k = 0; k < steps && ramp.isActive(); ++k)
        ramp.advance (input);
}

// On this scale equal steps are equal ratios, so halfway between 100 and 10000 Hz lies 1000 Hz.
// Values of 1 or below, and NaN, give 0, the logarithm of 1 Hz.
float logFrequency (float frequency) noexcept
{
    return frequency > 1.0f ? std::log (frequency) : 0.0f;
}

// Each band's type, freq, gain and q ids, in that order.
constexpr std::array<std::array<const char*, 4>, EQProcessor::numBands> bandIds { {
    { "eq_band1_type", "eq_band1_freq", "eq_band1_gain", "eq_band1_q" },
    { "eq_band2_type", "eq_band2_freq", "eq_band2_gain", "eq_band2_q" },
    { "eq_band3_type", "eq_band3_freq", "eq_band3_gain", "eq_band3_q" },
    { "eq_band4_type", "eq_band4_freq", "eq_band4_gain", "eq_band4_q" },
} };
} // namespace

// These types and frequencies are what setSampleRate() designs for until the first process() reads
// the parameters.
EQProcessor::EQProcessor()
{
    constexpr std::array<int, numBands> types { lowShelf, bell, bell, highShelf };
    constexpr std::array<float, numBands> frequencies { 100.0f, 500.0f, 2000.0f, 8000.0f };

    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        bands[b].type = types[b];
        bands[b].frequency = frequencies[b];
    }
}

// The same choice means different types in different bands: 1 selects a high pass in the first
// band, a notch in the middle ones and a low pass in the last. Choices past the end take the last
// entry, so 2 in a middle band is still a notch.
int EQProcessor::typeCodeFor (int bandIndex, float typeValue) noexcept
{
    static constexpr int firstBand[] { lowShelf, highPass, notch };
    static constexpr int middleBand[] { bell, notch };
    static constexpr int lastBand[] { highShelf, lowPass, notch };

    // Limited before the cast, because converting a float that does not fit an int is undefined
    // behaviour. NaN and infinities take the first choice.
    const auto index = std::isfinite (typeValue) ? (int) std::round (juce::jlimit (-1000.0f, 1000.0f, typeValue)) : 0;

    if (bandIndex == 0)
        return firstBand[juce::jlimit (0, 2, index)];

    if (bandIndex == numBands - 1)
        return lastBand[juce::jlimit (0, 2, index)];

    return middleBand[juce::jlimit (0, 1, index)];
}

void EQProcessor::updateBand (EQBand& band, float frequency, float gainDb, float q) noexcept
{
    if (designSampleRate <= 0.0f)
        return;

    const auto r = (double) designSampleRate;
    // The upper bound is the lower of 20 kHz and 1 Hz below Nyquist: 20000 Hz at a rate of 48 kHz,
    // but 15999 Hz at 32 kHz. Anything under 20 Hz or not finite becomes 20 Hz.
    const auto f = ! std::isfinite (frequency) || frequency < 20.0f ? 20.0 : juce::jmin (r / 2.0 - 1.0, 20000.0, (double) frequency);
    const auto quality = std::isfinite (q) ? juce::jlimit (0.1, 10.0, (double) q) : 0.707;
    const auto gain = BiquadDesign::decibelsToGainFactor (std::isfinite (gainDb) ? gainDb : 0.0f);

    juce::IIRCoefficients c;

    // Shelves ignore the Q setting and use a fixed 0.707, while the pass filters and the notch
    // ignore the gain. Turning such a setting still moves its ramp and so causes a redesign with
    // the same result.
    switch (band.type)
    {
        case lowShelf:  c = BiquadDesign::lowShelf (r, f, 0.707, gain); break;
        case highShelf: c = BiquadDesign::highShelf (r, f, 0.707, gain); break;
        case highPass:  c = BiquadDesign::highPass (r, f, quality); break;
        case lowPass:   c = BiquadDesign::lowPass (r, f, quality); break;
        case notch:     c = BiquadDesign::notch (r, f, quality); break;
        default:        c = BiquadDesign::peak (r, f, quality, gain); break;
    }

    band.leftFilter.setCoefficients (c);
    band.rightFilter.setCoefficients (c);
}

void EQProcessor::setSampleRate (double rate)
{
    sampleRate = designSampleRate = (float) rate;

    for (auto& band : bands)
    {
        band.leftFilter.reset();
        band.rightFilter.reset();
        // The frequency ramp holds logarithms, so it is seated with one. The floor of 1 matches
        // logFrequency(), which process() uses for the ramp's input.
        band.frequencyRamp.reseat (std::log (juce::jmax (band.frequency, 1.0f)), rampLengthFor (0.03, rate));
        band.gainRamp.reseat (band.gainDb, rampLengthFor (0.005, rate));
        band.qRamp.reseat (band.q, rampLengthFor (0.005, rate));
    }

    // The ids are looked up on the first call only; later rate changes keep the positions found
    // then.
    if (! positionsResolved)
    {
        positionsResolved = true;
        const auto infos = getParameterInfos();

        for (std::size_t b = 0; b < bands.size(); ++b)
        {
            auto& band = bands[b];
            std::array<std::size_t, 4> positions { band.typePosition, band.frequencyPosition, band.gainPosition, band.qPosition };
            resolvePositions (infos, bandIds[b], positions);
            band.typePosition = positions[0];
            band.frequencyPosition = positions[1];
            band.gainPosition = positions[2];
            band.qPosition = positions[3];
        }

        buildParameterCache (infos);
    }

    // Needed because process() redesigns only when a type or a ramp's output changes. With settled
    // ramps the bands would otherwise go on using coefficients made for the previous rate.
    for (auto& band : bands)
        updateBand (band, band.frequency, band.gainDb, band.q);
}

// Ends any glide by seating each ramp at the setting last read. The rate is unchanged, so the
// ramps keep their lengths.
void EQProcessor::reset() noexcept
{
    for (auto& band : bands)
    {
        band.leftFilter.reset();
        band.rightFilter.reset();
        band.frequencyRamp.reseat (std::log (juce::jmax (band.frequency, 1.0f)), band.frequencyRamp.getRampLength());
        band.gainRamp.reseat (band.gainDb, band.gainRamp.getRampLength());
        band.qRamp.reseat (band.q, band.qRamp.getRampLength());
    }
}

void EQProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto k = buffer.getNumChannels();

    if (n < 1 || k < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = rightChannelOf (buffer);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.frequency = readParameter (band.frequencyPosition);
        band.gainDb = readParameter (band.gainPosition);
        band.q = readParameter (band.qPosition);

        const auto code = typeCodeFor (b, readParameter (band.typePosition));
        const auto typeChanged = code != band.type;
        band.type = code;

        // Taken before the ramps move, so that the comparison below can tell whether this block
        // changed anything.
        const auto designedFrequency = band.frequencyRamp.getLastOutput();
        const auto designedGain = band.gainRamp.getLastOutput();
        const auto designedQ = band.qRamp.getLastOutput();

        const auto frequencyInput = logFrequency (band.frequency);
        // The first step's outputs are kept for the design while a glide runs. The remaining n - 1
        // steps follow below, so a glide lasts the same time whatever the block size.
        const auto lf = band.frequencyRamp.advance (frequencyInput);
        const auto lg = band.gainRamp.advance (band.gainDb);
        const auto lq = band.qRamp.advance (band.q);

        if (n > 1)
        {
            advanceRampBy (band.frequencyRamp, frequencyInput, n - 1);
            advanceRampBy (band.gainRamp, band.gainDb, n - 1);
            advanceRampBy (band.qRamp, band.q, n - 1);
        }

        // A ramp can start and arrive within one block, so compare with what
        // the band was designed for rather than asking whether one runs.
        const auto needsDesign = typeChanged
                              || band.frequencyRamp.getLastOutput() != designedFrequency
                              || band.gainRamp.getLastOutput() != designedGain
                              || band.qRamp.getLastOutput() != designedQ;

        // At 48 kHz a 30 ms glide takes about 1440 steps. In blocks of 512 the first design is for
        // step 1 and the second for step 513; in the third block the ramp arrives, so that design
        // uses the final value instead of the one at step 1025.
        if (band.frequencyRamp.isActive() || band.gainRamp.isActive() || band.qRamp.isActive())
            updateBand (band, std::exp (lf), lg, lq);
        else if (needsDesign)
            // The ramps arrived within this block: design for where they
            // arrived, or the band would settle short of its settings.
            updateBand (band, std::exp (band.frequencyRamp.getLastOutput()),
                        band.gainRamp.getLastOutput(), band.qRamp.getLastOutput());
    }

    // The designs do not depend on the signal, so all bands run after them.
    const std::array<BiquadSection*, numBands> leftChain { &bands[0].leftFilter, &bands[1].leftFilter, &bands[2].leftFilter, &bands[3].leftFilter };
    const std::array<BiquadSection*, numBands> rightChain { &bands[0].rightFilter, &bands[1].rightFilter, &bands[2].rightFilter, &bands[3].rightFilter };

    // A mono buffer runs the left sections only, and the right ones keep their state.
    if (right != nullptr)
        BiquadSection::processPairedSeries (leftChain, rightChain, left, right, n, BiquadSection::Snap::atEnd);
    else
        BiquadSection::processSeries (leftChain, left, n);

    advanceSamples (n);
}

//==============================================================================
bool EQProcessor::isAtRest (int) const noexcept
{
    const auto quiet = [] (const BiquadSection& s) { return isBelowRestLevel (s.v1) && isBelowRestLevel (s.v2); };

    // Compares exactly, since any difference from what the last process() took would start a glide
    // or a redesign in the next block. A NaN frequency, gain or Q is unequal even to itself, so
    // such a band does not count as at rest.
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        const auto frequency = readParameter (band.frequencyPosition);
        const auto gainDb = readParameter (band.gainPosition);
        const auto q = readParameter (band.qPosition);

        // Settled ramps leave the design as it is, unless the type moved.
        if (typeCodeFor (b, readParameter (band.typePosition)) != band.type
            || frequency != band.frequency || gainDb != band.gainDb || q != band.q
            || ! isSettledAt (band.frequencyRamp, logFrequency (frequency))
            || ! isSettledAt (band.gainRamp, gainDb) || ! isSettledAt (band.qRamp, q)
            || ! quiet (band.leftFilter) || ! quiet (band.rightFilter))
            return false;
    }

    return true;
}

// Once isAtRest() has returned true, all this drops is filter state already below the rest level.
// Settings and ramps stay as they are.
void EQProcessor::settleAtRest() noexcept
{
    for (auto& band : bands)
    {
        band.leftFilter.reset();
        band.rightFilter.reset();
    }
}
