#pragma once

#include "DspGuards.h"

#include <algorithm>
#include <complex>

namespace juce::dsp { struct ProcessSpec; }

/** The resonant filter shared by the voices, the drum models and the filter
    and delay effects: a Chamberlin state-variable filter run twice per input
    sample (two-times oversampling by repetition), with a cubic drive term that
    limits the band-pass state.

    Every call produces low-pass, high-pass, band-pass, peak and notch outputs
    at once; the caller reads the one it needs. Cutoff is in Hz (limited to a
    third of the rate), resonance 0..1, drive 0..10. A new cutoff costs a sine,
    a new resonance a power function; setting the value already held costs
    neither, so owners may retune per sample.

    Until the first setFrequency() the filter runs with coefficient 0.25 and
    damping 0, not at its stored 200 Hz, so owners set the frequency after
    prepare(). Held by value; used only by the thread that renders its owner.
    The band state is kept within the range in which the cubic term still
    pulls it back, so an overdriven filter saturates instead of diverging.
    The cubic term acts once a pass; above 48 kHz it is scaled by 48000 / rate
    so that it pulls as hard per second, and a driven filter saturates, as
    there.
*/
class StateVariableFilter
{
public:
    enum class Output { low, high, band, peak, notch };

    StateVariableFilter() = default;

    //==============================================================================
    /** Defaults for the prepared rate; clears all state and outputs. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Clears the states and outputs; the tuning stays. */
    void reset() noexcept;

    //==============================================================================
    void setFrequency (float hz) noexcept;
    void setResonance (float resonance) noexcept;
    void setDrive (float drive) noexcept;

    /** Off by default. When on, above 48 kHz the coefficient and damping are
        those whose poles lie, in hertz and in decay per second, where the
        filter's poles lie at 48 kHz for the same cutoff and resonance (48
        kHz's bound on the cutoff included): a resonant filter high up, whose
        peak the double pass pulls off its cutoff by an amount that moves with
        the rate, rings at the same pitch and for as long at every rate. At 48
        kHz and below it changes nothing. A retune costs a few powers and
        cosines more. Kept by prepare(). */
    void setMatchesAnchorRate (bool shouldMatch) noexcept;

    //==============================================================================
    /** Runs both passes on one input sample and updates the five outputs. */
    void processSample (float x) noexcept;

    /** Filters in place, writing the chosen output. */
    void process (float* samples, int numSamples, Output output) noexcept;

    //==============================================================================
    float getLow() const noexcept     { return lowOutput; }
    float getHigh() const noexcept    { return highOutput; }
    float getBand() const noexcept    { return bandOutput; }
    float getPeak() const noexcept    { return peakOutput; }
    float getNotch() const noexcept   { return notchOutput; }
    float getOutput (Output output) const noexcept;

    /** The response of an output to a sinusoid at hz, as the filter is tuned
        now, without drive (where the cubic term rests). */
    std::complex<double> responseAt (double hz, Output output) const noexcept;

    float getCutoff() const noexcept                 { return cutoff; }
    float getResonance() const noexcept              { return resonance; }
    float getFrequencyCoefficient() const noexcept   { return coefficient; }
    float getDamping() const noexcept                { return damping; }
    float getDrive() const noexcept                  { return drive; }
    /** Where the band state is held for the drive (see updateBandLimit()). */
    float getBandLimit() const noexcept              { return bandLimit; }

private:
    void updateDamping() noexcept;
    void updateBandLimit() noexcept;
    void matchAnchorPoles() noexcept;

    float sampleRate = 44100.0f;
    float cutoff = 200.0f;
    float resonance = 0.5f;
    float resonanceRoot = 0.8408964f; // resonance^0.25, kept with it
    bool tuned = false;               // the coefficient follows the cutoff (not so after prepare)
    bool matchesAnchor = false;       // see setMatchesAnchorRate()
    float drive = 0.5f;
    float coefficient = 0.25f;
    float damping = 0.0f;
    float notch = 0.0f, low = 0.0f, high = 0.0f, band = 0.0f;
    float lowOutput = 0.0f, highOutput = 0.0f, bandOutput = 0.0f, peakOutput = 0.0f, notchOutput = 0.0f;
    float preDrive = 0.5f;
    float driveScale = 1.0f;   // 48000 / rate above 48 kHz, else 1
    float maximumCutoff = 44100.0f / 3.0f;
    float bandLimit = 2.4494898f;
};

// Inline: the drum models run several of these per sample.
inline void StateVariableFilter::processSample (float x) noexcept
{
    x = dsp_guards::finiteInput (x);

    notch = x - damping * band;
    low = low + coefficient * band;
    high = notch - low;
    band = coefficient * high + band - ((band * drive) * band) * band;
    band = std::clamp (band, -bandLimit, bandLimit);

    const auto low1 = low, high1 = high, band1 = band, notch1 = notch;

    notch = x - damping * band;
    low = low + coefficient * band;
    high = notch - low;
    band = coefficient * high + band - ((band * drive) * band) * band;
    band = std::clamp (band, -bandLimit, bandLimit);

    lowOutput = 0.5f * low1 + 0.5f * low;
    highOutput = 0.5f * high1 + 0.5f * high;
    bandOutput = 0.5f * band1 + 0.5f * band;
    peakOutput = 0.5f * (low1 - high1) + 0.5f * (low - high);
    notchOutput = 0.5f * notch1 + 0.5f * notch;
}
