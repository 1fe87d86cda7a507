/*
 * Turns a sample rate, frequency, Q and gain into the coefficients of one second-order filter
 * section. Each design first passes its inputs through the helpers at the top, which replace
 * values the formulas cannot take, then hands six terms to juce::IIRCoefficients, which divides by
 * the fourth and keeps the other five. The shelves share one routine and the bell uses the same
 * square-rooted gain, while the cuts and the notch start from a tangent.
 */
#include "BiquadDesign.h"

#include <cmath>
#include <complex>

namespace
{
constexpr double minimumGainFactor = 1.0e-15;

double usableRate (double rate) noexcept
{
    // NaN fails the comparison, so it falls back to 44100 just as zero, negative and infinite
    // rates do.
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

/** The frequency kept between 2 Hz and just below Nyquist. */
double usableFrequency (double frequency, double rate) noexcept
{
    if (! std::isfinite (frequency))
        frequency = 1000.0;

    return juce::jlimit (2.0, rate * 0.499, frequency);
}

double usableQ (double q) noexcept
{
    // The floor keeps the divisions by Q finite; NaN and infinity land on it too.
    return std::isfinite (q) && q > 0.01 ? q : 0.01;
}

double shelfAmplitude (float gainFactor) noexcept
{
    const auto g = std::isfinite (gainFactor) ? (double) gainFactor : 1.0;
    // The curves reach A squared, hence the root: a factor of 4 gives A = 2. A factor of 0 is
    // floored to an A of about 3.2e-8, so that peak() can still divide by it.
    return std::sqrt (juce::jmax (g, minimumGainFactor));
}

juce::IIRCoefficients shelf (double sampleRate, double frequency, double q, float gainFactor, bool high) noexcept
{
    const auto rate = usableRate (sampleRate);
    const auto A = shelfAmplitude (gainFactor);
    const auto omega = juce::MathConstants<double>::twoPi * usableFrequency (frequency, rate) / rate;
    const auto cosW = std::cos (omega);
    const auto beta = std::sqrt (A) * std::sin (omega) / usableQ (q);
    const auto aPlus = A + 1.0, aMinus = A - 1.0;

    // The low shelf mirrored in frequency: the cosine changes sign throughout, and so do both
    // middle terms.
    if (high)
        return { A * (aPlus + aMinus * cosW + beta), -2.0 * A * (aMinus + aPlus * cosW), A * (aPlus + aMinus * cosW - beta),
                 aPlus - aMinus * cosW + beta, 2.0 * (aMinus - aPlus * cosW), aPlus - aMinus * cosW - beta };

    // At 0 Hz these terms reduce to A * A, the gain factor, and at Nyquist to 1.
    return { A * (aPlus - aMinus * cosW + beta), 2.0 * A * (aMinus - aPlus * cosW), A * (aPlus - aMinus * cosW - beta),
             aPlus + aMinus * cosW + beta, -2.0 * (aMinus + aPlus * cosW), aPlus + aMinus * cosW - beta };
}
} // namespace

juce::IIRCoefficients BiquadDesign::lowShelf (double sampleRate, double frequency, double q, float gainFactor) noexcept
{
    return shelf (sampleRate, frequency, q, gainFactor, false);
}

juce::IIRCoefficients BiquadDesign::highShelf (double sampleRate, double frequency, double q, float gainFactor) noexcept
{
    return shelf (sampleRate, frequency, q, gainFactor, true);
}

juce::IIRCoefficients BiquadDesign::peak (double sampleRate, double frequency, double q, float gainFactor) noexcept
{
    const auto rate = usableRate (sampleRate);
    const auto A = shelfAmplitude (gainFactor);
    const auto omega = juce::MathConstants<double>::twoPi * usableFrequency (frequency, rate) / rate;
    const auto alpha = std::sin (omega) / (2.0 * usableQ (q));
    const auto c2 = -2.0 * std::cos (omega);
    const auto alphaTimesA = alpha * A, alphaOverA = alpha / A;

    // At the centre frequency the response is alphaTimesA / alphaOverA = A * A; a gain factor of 1
    // makes both halves equal and the section flat.
    return { 1.0 + alphaTimesA, c2, 1.0 - alphaTimesA, 1.0 + alphaOverA, c2, 1.0 - alphaOverA };
}

juce::IIRCoefficients BiquadDesign::highPass (double sampleRate, double frequency, double q) noexcept
{
    const auto rate = usableRate (sampleRate);
    const auto n = std::tan (juce::MathConstants<double>::pi * usableFrequency (frequency, rate) / rate);
    const auto nSquared = n * n;
    const auto invQ = 1.0 / usableQ (q);
    const auto c1 = 1.0 / (1.0 + invQ * n + nSquared);

    // c1 has already normalised the terms, so the fourth is 1. At a quarter of the rate with Q =
    // 0.7071, n is 1 and c1 about 0.293, giving 0.293, -0.586, 0.293, 0 and 0.172.
    return { c1, c1 * -2.0, c1, 1.0, c1 * 2.0 * (nSquared - 1.0), c1 * (1.0 - invQ * n + nSquared) };
}

juce::IIRCoefficients BiquadDesign::lowPass (double sampleRate, double frequency, double q) noexcept
{
    const auto rate = usableRate (sampleRate);
    // The reciprocal of highPass()'s tangent; the 2 Hz floor on the frequency keeps it finite.
    const auto n = 1.0 / std::tan (juce::MathConstants<double>::pi * usableFrequency (frequency, rate) / rate);
    const auto nSquared = n * n;
    const auto invQ = 1.0 / usableQ (q);
    const auto c1 = 1.0 / (1.0 + invQ * n + nSquared);

    return { c1, c1 * 2.0, c1, 1.0, c1 * 2.0 * (1.0 - nSquared), c1 * (1.0 - invQ * n + nSquared) };
}

juce::IIRCoefficients BiquadDesign::notch (double sampleRate, double frequency, double q) noexcept
{
    const auto rate = usableRate (sampleRate);
    const auto n = 1.0 / std::tan (juce::MathConstants<double>::pi * usableFrequency (frequency, rate) / rate);
    const auto nSquared = n * n;
    const auto invQ = 1.0 / usableQ (q);
    const auto c1 = 1.0 / (1.0 + n * invQ + nSquared);

    // The first and third terms match and the second equals the fifth, which puts the zeros on the
    // unit circle at the notch frequency and leaves unity gain at 0 Hz and Nyquist.
    return { c1 * (1.0 + nSquared), 2.0 * c1 * (1.0 - nSquared), c1 * (1.0 + nSquared),
             1.0, c1 * 2.0 * (1.0 - nSquared), c1 * (1.0 - n * invQ + nSquared) };
}

float BiquadDesign::decibelsToGainFactor (float decibels) noexcept
{
    // 20 dB gives 10. NaN fails the comparison and gives 0.
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

double BiquadDesign::magnitudeAt (const juce::IIRCoefficients& c, double sampleRate, double frequency) noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    // Order: three feedforward terms, then two feedback terms, the leading feedback term being an
    // implied 1. They are the stored floats, so the result includes their rounding.
    const auto* k = c.coefficients;
    const auto numerator = (double) k[0] + (double) k[1] * z1 + (double) k[2] * z2;
    const auto denominator = 1.0 + (double) k[3] * z1 + (double) k[4] * z2;
    return std::abs (numerator / denominator);
}
