#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The second-order sections of the effects (shelves, bells, cuts, notch),
    in the textbook form of JUCE's IIRCoefficients factories, with the guards
    those lack: the gain factor is floored at 1e-15 (-300 dB), the frequency at
    2 Hz and below Nyquist, Q at a small positive value and the rate at a
    positive one, so no setting can produce NaN or infinite coefficients.

    Stateless; any thread. Computed in double, stored as float, a0 normalised.
*/
struct BiquadDesign
{
    static juce::IIRCoefficients lowShelf (double sampleRate, double frequency, double q, float gainFactor) noexcept;
    static juce::IIRCoefficients highShelf (double sampleRate, double frequency, double q, float gainFactor) noexcept;
    static juce::IIRCoefficients peak (double sampleRate, double frequency, double q, float gainFactor) noexcept;
    static juce::IIRCoefficients highPass (double sampleRate, double frequency, double q) noexcept;
    static juce::IIRCoefficients lowPass (double sampleRate, double frequency, double q) noexcept;
    static juce::IIRCoefficients notch (double sampleRate, double frequency, double q) noexcept;

    /** 10^(dB/20) above -100 dB, else 0. */
    static float decibelsToGainFactor (float decibels) noexcept;

    /** |H(e^jw)| of a section at a frequency; for tests and meters. */
    static double magnitudeAt (const juce::IIRCoefficients& coefficients, double sampleRate, double frequency) noexcept;
};
