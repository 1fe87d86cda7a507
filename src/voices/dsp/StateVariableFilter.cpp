#include "StateVariableFilter.h"

#include "AnchorRate.h"
#include "DspGuards.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
float svfDamping (float coefficient, float resonanceRoot) noexcept
{
    // Below 0.8 the coefficient's own bound, 2 / c - c / 2, lies above 2.1,
    // so the division a swept cutoff would pay on every sample is skipped.
    const auto coefficientBound = coefficient < 0.8f ? 2.0f : juce::jmin (2.0f, 2.0f / coefficient - coefficient * 0.5f);
    return juce::jmin (2.0f * (1.0f - resonanceRoot), coefficientBound);
}

float svfCoefficient (float relative) noexcept
{
    return 2.0f * std::sin (3.1415927f * juce::jmin (0.25f, relative));
}
} // namespace

void StateVariableFilter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    cutoff = 200.0f;
    resonance = 0.5f;
    resonanceRoot = std::pow (resonance, 0.25f);
    driveScale = (float) anchor_rate::stepsPerSample (sampleRate);
    drive = 0.5f * driveScale;
    coefficient = 0.25f;
    tuned = false;
    damping = 0.0f;
    preDrive = 0.5f;
    maximumCutoff = sampleRate / 3.0f;
    updateBandLimit();
    reset();
}

void StateVariableFilter::reset() noexcept
{
    notch = low = high = band = 0.0f;
    lowOutput = highOutput = bandOutput = peakOutput = notchOutput = 0.0f;
}

void StateVariableFilter::setFrequency (float hz) noexcept
{
    auto fc = hz > 0.000001f ? hz : 0.000001f;
    fc = juce::jmin (fc, maximumCutoff);

    // Owners retune per sample, mostly to the cutoff they already have.
    if (tuned && fc == cutoff)
        return;

    cutoff = fc;
    tuned = true;

    coefficient = svfCoefficient (fc / (sampleRate + sampleRate));
    updateDamping();
}

void StateVariableFilter::setResonance (float newResonance) noexcept
{
    const auto r = newResonance > 0.0f ? juce::jmin (newResonance, 1.0f) : 0.0f;

    // Once tuned, the damping already follows the resonance held.
    if (r != resonance)
    {
        resonance = r;
        resonanceRoot = std::pow (resonance, 0.25f);
        updateDamping();
    }
    else if (! tuned)
    {
        updateDamping();
    }

    if (const auto newDrive = resonance * preDrive * driveScale; newDrive != drive)
    {
        drive = newDrive;
        updateBandLimit();
    }
}

void StateVariableFilter::setDrive (float newDrive) noexcept
{
    const auto scaled = newDrive * 0.1f;
    preDrive = scaled > 0.0f ? juce::jmin (scaled, 1.0f) : 0.0f;

    // The band limit is a root of the drive alone.
    if (const auto scaledDrive = preDrive * resonance * driveScale; scaledDrive != drive)
    {
        drive = scaledDrive;
        updateBandLimit();
    }
}

void StateVariableFilter::setMatchesAnchorRate (bool shouldMatch) noexcept
{
    if (shouldMatch == matchesAnchor)
        return;

    matchesAnchor = shouldMatch;

    if (tuned)
    {
        coefficient = svfCoefficient (cutoff / (sampleRate + sampleRate));
        updateDamping();
    }
}

void StateVariableFilter::updateDamping() noexcept
{
    damping = svfDamping (coefficient, resonanceRoot);

    if (matchesAnchor && tuned && sampleRate > (float) anchor_rate::rate)
        matchAnchorPoles();
}

void StateVariableFilter::matchAnchorPoles() noexcept
{
    // One pass takes the state s to A s with A = [[1, c], [-c, 1 - c d - c^2]]: its poles
    // have the sum 2 - c d - c^2 and the product 1 - c d. A pole z of a pass
    // at 48 kHz (two passes a sample) is z^(48000 / rate) at this rate; the
    // coefficient and damping follow back from the sum and product of those.
    const auto c = (double) svfCoefficient (juce::jmin (cutoff, (float) anchor_rate::rate / 3.0f) / (float) (2.0 * anchor_rate::rate));
    const auto d = (double) svfDamping ((float) c, resonanceRoot);
    const auto sum = 2.0 - c * d - c * c, product = 1.0 - c * d;
    const auto power = anchor_rate::rate / (double) sampleRate;
    const auto discriminant = sum * sum - 4.0 * product;
    double mappedSum = 0.0, mappedProduct = 0.0;

    if (discriminant < 0.0)
    {
        const auto radius = std::sqrt (product);
        const auto angle = std::acos (juce::jlimit (-1.0, 1.0, sum / (2.0 * radius))) * power;
        const auto mappedRadius = std::pow (radius, power);
        mappedSum = 2.0 * mappedRadius * std::cos (angle);
        mappedProduct = mappedRadius * mappedRadius;
    }
    else
    {
        const auto root = std::sqrt (discriminant);
        const auto a = 0.5 * (sum + root), b = 0.5 * (sum - root);

        // A pole on the negative axis has no such power: the tuning stays the rate's own.
        if (! (a > 0.0 && b > 0.0))
            return;

        mappedSum = std::pow (a, power) + std::pow (b, power);
        mappedProduct = std::pow (a, power) * std::pow (b, power);
    }

    const auto mappedCoefficient = std::sqrt (std::max (0.0, 1.0 + mappedProduct - mappedSum));

    if (! (mappedCoefficient > 0.0) || ! std::isfinite (mappedCoefficient))
        return;

    coefficient = (float) mappedCoefficient;
    damping = (float) ((1.0 - mappedProduct) / mappedCoefficient);
}

void StateVariableFilter::updateBandLimit() noexcept
{
    // Beyond sqrt (3 / drive) the cubic term more than doubles the band state
    // with the opposite sign on every pass, which only ever diverges; there the
    // state is held instead. Without drive the filter is linear and stable.
    bandLimit = std::sqrt (3.0f / juce::jmax (drive, 3.0e-6f));
}

float StateVariableFilter::getOutput (Output output) const noexcept
{
    switch (output)
    {
        case Output::low:   return lowOutput;
        case Output::high:  return highOutput;
        case Output::band:  return bandOutput;
        case Output::peak:  return peakOutput;
        case Output::notch: return notchOutput;
    }

    return lowOutput;
}

std::complex<double> StateVariableFilter::responseAt (double hz, Output output) const noexcept
{
    // A pass takes the state s = (low, band) to A s + B x and gives C s + D x;
    // a sample is two passes, its output their mean.
    using Complex = std::complex<double>;
    const auto c = (double) coefficient, d = (double) damping;
    const double a[2][2] { { 1.0, c }, { -c, 1.0 - c * d - c * c } };
    const double b[2] { 0.0, c };
    double row[2] {}, direct = 0.0;

    switch (output)
    {
        case Output::low:   row[0] = 1.0; row[1] = c; break;
        case Output::high:  row[0] = -1.0; row[1] = -(d + c); direct = 1.0; break;
        case Output::band:  row[0] = -c; row[1] = 1.0 - c * d - c * c; direct = c; break;
        case Output::peak:  row[0] = 2.0; row[1] = c + d + c; direct = -1.0; break;
        case Output::notch: row[0] = 0.0; row[1] = -d; direct = 1.0; break;
    }

    const double aa[2][2] { { a[0][0] * a[0][0] + a[0][1] * a[1][0], a[0][0] * a[0][1] + a[0][1] * a[1][1] },
                            { a[1][0] * a[0][0] + a[1][1] * a[1][0], a[1][0] * a[0][1] + a[1][1] * a[1][1] } };
    const double feed[2] { a[0][0] * b[0] + a[0][1] * b[1] + b[0], a[1][0] * b[0] + a[1][1] * b[1] + b[1] };
    const auto z = std::polar (1.0, 2.0 * 3.14159265358979323846 * hz / (double) sampleRate);

    // The state at a sample's start: (z I - A^2)^-1 (A B + B) per unit of input.
    const Complex m00 = z - aa[0][0], m01 = -aa[0][1], m10 = -aa[1][0], m11 = z - aa[1][1];
    const auto determinant = m00 * m11 - m01 * m10;
    const Complex s0 = (m11 * feed[0] - m01 * feed[1]) / determinant;
    const Complex s1 = (m00 * feed[1] - m10 * feed[0]) / determinant;

    // The mean of the passes: C (I + A) s + C B + 2 D, halved.
    const Complex t0 = s0 + a[0][0] * s0 + a[0][1] * s1;
    const Complex t1 = s1 + a[1][0] * s0 + a[1][1] * s1;
    return 0.5 * (row[0] * t0 + row[1] * t1 + row[0] * b[0] + row[1] * b[1] + 2.0 * direct);
}

void StateVariableFilter::process (float* samples, int numSamples, Output output) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        processSample (samples[i]);
        samples[i] = getOutput (output);
    }
}
