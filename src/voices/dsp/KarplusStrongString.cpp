/*
 * Simulates a plucked string as a recirculating delay. The setters only store values and mark the
 * coefficients stale; the next processSample() derives them all at once, then advances the string
 * when the resampling phase passes 1. Such a step reads the string line, through the stretch
 * all-pass if there is room, adds the excitation, removes DC, low-passes, applies the loop loss
 * and writes the result back. The output is interpolated between the last two results.
 */
#include "KarplusStrongString.h"

#include "AnchorRate.h"
#include "DspGuards.h"
#include "HermiteInterpolation.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// The excitation's DC goes before the loop, where a corner near the old
// in-loop one shapes only the first pass; inside the loop the corner sits far
// below the lowest string, so it neither pulls a partial sharp nor damps one.
constexpr double inputBlockerHz = 70.0;
constexpr double loopBlockerHz = 0.25;

// The fundamental rings (to -60 dB) for at most this many seconds per 2^e.
constexpr float longestRingPerOctaveStep = 0.1f;
// This is ln (1000): a decay by this many nepers leaves 1/1000 of the amplitude, which is -60 dB.
constexpr float nepersTo60Decibels = 6.9077553f;

float limitUnit (float x) noexcept
{
    return x > 0.0f ? juce::jmin (x, 1.0f) : 0.0f;
}
} // namespace

template <int size>
void KarplusStrongString::RingBuffer<size>::clear() noexcept
{
    std::fill (std::begin (samples), std::end (samples), 0.0f);
    writePosition = 0;
}

template <int size>
void KarplusStrongString::RingBuffer<size>::write (float x) noexcept
{
    samples[(std::size_t) writePosition] = x;
    // Positions fall, so at (1) is the newest sample and at (0) the oldest, the slot written next.
    // The mask wraps -1 to size - 1 and needs a power-of-two size.
    writePosition = (writePosition - 1) & (size - 1);
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readHermite (float delay) const noexcept
{
    const auto n = (int) delay;
    const auto p = delay - (float) n;
    return dsp_interpolation::hermite (at (n - 1), at (n), at (n + 1), at (n + 2), p);
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readLinear (float delay) const noexcept
{
    const auto n = (int) delay;
    const auto p = delay - (float) n;
    const auto x0 = at (n), x1 = at (n + 1);
    return x0 + (x1 - x0) * p;
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readHermiteOnGrid (float delay, float span, float inverseSpan) const noexcept
{
    // With a span of 2, a delay of 101 is 50.5 cells: the Hermite points lie at 98, 100, 102 and
    // 104, and p is 0.5.
    const auto cells = delay * inverseSpan;
    const auto n = (float) (int) cells;
    const auto p = cells - n;
    return dsp_interpolation::hermite (readLinear ((n - 1.0f) * span), readLinear (n * span),
                                       readLinear ((n + 1.0f) * span), readLinear ((n + 2.0f) * span), p);
}

template <int size>
float KarplusStrongString::RingBuffer<size>::readLinearOnGrid (float delay, float span, float inverseSpan) const noexcept
{
    const auto cells = delay * inverseSpan;
    const auto n = (float) (int) cells;
    const auto p = cells - n;
    const auto x0 = readLinear (n * span), x1 = readLinear ((n + 1.0f) * span);
    return x0 + (x1 - x0) * p;
}

template <int size>
float KarplusStrongString::RingBuffer<size>::allpass (int delay, float gain, float input) noexcept
{
    // Read before writing, at (delay) is the value stored that many calls ago; after write() every
    // offset would have moved by one.
    const auto r = at (delay);
    const auto q = input + gain * r;
    write (q);
    return r - gain * q;
}

void KarplusStrongString::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = dsp_guards::usableSampleRate (spec.sampleRate);
    // The cap of 4092 keeps the Hermite read's furthest point, two past the whole delay, inside
    // the 4096-sample ring.
    longestDelay = (float) juce::jmin (4092.0, anchor_rate::samples (1020.0, sampleRate));
    const auto span = 1.0 / anchor_rate::stepsPerSample (sampleRate);
    gridSpan = span > 1.0 ? (float) span : 1.0f;
    inverseGridSpan = 1.0f / gridSpan;
    readsOnGrid = gridSpan > 1.0f;
    readsBelowAnchor = sampleRate < (float) anchor_rate::rate;
    anchorStepsPerSample = (float) anchor_rate::stepsPerSample (sampleRate, anchor_rate::Scope::everyRate);
    inputBlocker.setCutoff (inputBlockerHz, sampleRate);
    loopBlocker.setCutoff (loopBlockerHz, sampleRate);
    reset();
    setFrequency (440.0f);
    nonLinearity = 0.1f;
    brightness = 0.5f;
    damping = 0.8f;
    coefficientsAreStale = true;
}

// The random generator is not rewound, so a repeatable render needs setSeed() as well.
void KarplusStrongString::reset() noexcept
{
    stringLine.clear();
    stretchLine.clear();
    dampingState = 0.0f;
    inputBlocker.reset();
    loopBlocker.reset();
    dispersionNoise = 0.0f;
    jitterTicks.reset();
    resamplePhase = 0.0f;
    outputs[0] = outputs[1] = 0.0f;
}

void KarplusStrongString::setFrequency (float hz) noexcept
{
    const auto f = hz / sampleRate;
    // The 0.25 ceiling matches the shortest loop of 4 samples. NaN, zero and negative input become
    // 0, which makes step 0 and leaves the string standing still.
    frequency = f > 0.0f ? juce::jmin (f, 0.25f) : 0.0f;
    coefficientsAreStale = true;
}

void KarplusStrongString::setNonLinearity (float amount) noexcept   { nonLinearity = limitUnit (amount); coefficientsAreStale = true; }
void KarplusStrongString::setBrightness (float amount) noexcept     { brightness = limitUnit (amount); coefficientsAreStale = true; }
void KarplusStrongString::setDamping (float amount) noexcept        { damping = limitUnit (amount); coefficientsAreStale = true; }

void KarplusStrongString::updateCoefficients() noexcept
{
    coefficientsAreStale = false;

    delay = 1.0f / frequency > 4.0f ? juce::jmin (1.0f / frequency, longestDelay) : 4.0f;
    // While the period fits, this is 1. At 48 kHz a 24 Hz string wants 2000 samples but gets 1020,
    // so it advances by 0.51 per output sample.
    step = delay * frequency;
    // The tolerance absorbs rounding in delay * frequency, which would otherwise make the phase
    // skip a string step now and then.
    stepHoldsPhase = step >= 0.9999f;

    if (stepHoldsPhase)
        step = 1.0f;

    // The low-pass sits 1 to 7 octaves above the fundamental, higher with
    // damping and brightness.
    const auto exponent = juce::jmin (12.0f + 60.0f * damping * damping + 24.0f * brightness, 84.0f) / 12.0f;
    // Damping 0.8 and brightness 0.5 give 5.2 octaves, about 36.8 times the fundamental: at 440 Hz
    // and 48 kHz, 0.337 cycles per sample. The cap stays below 0.5, where the tangent has its
    // pole.
    const auto dampingFrequency = juce::jmin (std::exp2 (exponent) * frequency, 0.499f);

    if (dampingFrequency < 0.497f)
    {
        dampingCoefficient = std::tan (juce::MathConstants<float>::pi * dampingFrequency);
        dampingGain = 1.0f / (1.0f + dampingCoefficient);
    }
    else
    {
        // These are the values the formulas above give at 0.497, so the filter stays continuous
        // where the tangent grows steep.
        dampingCoefficient = 106.100334f;
        dampingGain = 0.009337039f;
    }

    // The low-pass lags the fundamental by atan (tan (w0 / 2) / g); reading
    // that much sooner puts the fundamental where it was asked for.
    const auto w0 = juce::MathConstants<float>::twoPi / delay;
    const auto t = std::tan (0.5f * w0) / dampingCoefficient;
    // Dividing the phase lag by w0 turns it into samples: about 0.28 for the 440 Hz example.
    compensatedDelay = delay - std::atan (t) / w0;

    // The low-pass alone hardly damps the fundamental once it opens: a flat
    // loss makes up what it leaves short of the longest ring.
    const auto hz = frequency * sampleRate;
    // The fundamental makes hz passes a second, so the total decay is spread over ring time times
    // hz. At 5.2 octaves and 440 Hz that is 3.68 s, about 1617 passes and 0.0043 nepers each.
    const auto wantedPerPass = hz > 0.0f ? nepersTo60Decibels / (longestRingPerOctaveStep * std::exp2 (exponent) * hz) : 0.0f;
    // The low-pass's gain at the fundamental is 1 / sqrt (1 + t^2); this is its loss in nepers.
    const auto filterPerPass = 0.5f * std::log1p (t * t);
    // The floor of 0 keeps the gain at 1 or below when the low-pass already damps more than
    // wanted.
    loopGain = std::exp (-juce::jmax (0.0f, wantedPerPass - filterPerPass));

    const auto a = nonLinearity;
    stretch = a * (2.0f - a) * 0.225f;
    dispersionFollow = 0.94f * brightness * brightness + 0.06f;

    // The string steps delay * hz times a second; at 48 kHz it steps (and
    // draws its jitter) min (48000, 1020 hz) times.
    const auto stepsAtAnchor = juce::jmin (anchor_rate::rate, 1020.0 * (double) hz);
    const auto stepsHere = (double) delay * (double) hz;
    // A 440 Hz string at 96 kHz steps 96000 times a second against 48000, giving 0.5 ticks per
    // step. At 0 Hz the fallback avoids dividing by zero.
    jitterTicks.setTicksPerSample (stepsHere > 0.0 ? stepsAtAnchor / stepsHere : 1.0);

    // Squaring makes the jitter start smoothly: 0 at 0.75, 0.025 at 0.875 and 0.1 at 1.
    const auto jitterBase = 4.0f * (a - 0.75f);
    jitter = a > 0.75f ? 0.1f * jitterBase * jitterBase : 0.0f;

    // For an uncapped loop this is 160 / hz: 1.6 at 100 Hz, 1 from 160 Hz up, and 2.1 below about
    // 76 Hz.
    correction = delay * 160.0f / sampleRate;
    correction = correction > 1.0f ? juce::jmin (correction, 2.1f) : 1.0f;

    allpassShare = 0.408f - 0.308f * stretch;
    // The magnitude stays under 0.54 for amounts up to 1, which keeps the all-pass's own feedback
    // stable.
    allpassGain = -0.618f * a / (std::abs (a) + 0.15f);
}

float KarplusStrongString::readOnGrid (float at, bool linear) const noexcept
{
    // Below two spans the grid's nearest Hermite point would fall on offset 0, the oldest sample
    // in the ring, so the read uses neighbouring samples instead.
    if (at < 2.0f * gridSpan)
        return linear ? stringLine.readLinear (at) : stringLine.readHermite (at);

    return linear ? stringLine.readLinearOnGrid (at, gridSpan, inverseGridSpan)
                  : stringLine.readHermiteOnGrid (at, gridSpan, inverseGridSpan);
}

int KarplusStrongString::allpassLength (float samples) const noexcept
{
    if (readsBelowAnchor)
        return (int) std::lround ((float) (int) (samples * anchorStepsPerSample) / anchorStepsPerSample);

    if (! readsOnGrid)
        return (int) samples;

    // At 96 kHz, 21.5 samples are 10.75 grid cells, cut to 10 and returned as 20.
    return (int) ((float) (int) (samples * inverseGridSpan) * gridSpan);
}

float KarplusStrongString::processSample (float excitation) noexcept
{
    if (coefficientsAreStale)
        updateCoefficients();

    // Starting from 1 and adding a step of 1 forces a string step on every call and leaves the
    // phase at 1, so the output is exactly the newest result.
    if (stepHoldsPhase)
        resamplePhase = 1.0f;

    resamplePhase += step;

    // Since step is at most 1, one string step per call is enough. Excitation arriving on a call
    // without a step does not enter the loop.
    if (resamplePhase > 1.0f)
    {
        resamplePhase -= 1.0f;

        float s;

        if (nonLinearity == 0.0f)
        {
            s = readsOnGrid ? readOnGrid (compensatedDelay, false) : stringLine.readHermite (compensatedDelay);
        }
        else
        {
            const auto wander = jitterTicks.next ([this]
            {
                const auto noise = random.nextUnit() - 0.5f;
                dispersionNoise += (noise - dispersionNoise) * dispersionFollow;
                return dispersionNoise;
            });

            const auto total = compensatedDelay * (1.0f + wander * jitter);
            const auto allpassDelay = stretch * total;
            const auto mainDelay = total - correction * allpassDelay * allpassShare;

            // Both parts need at least 4 samples. At the default amount of 0.1 the all-pass gets
            // about 4.3% of the loop: 4.65 samples at 440 Hz and 48 kHz, but too few an octave
            // higher, where one plain read takes the whole delay.
            if (allpassDelay >= 4.0f && mainDelay >= 4.0f)
                s = stretchLine.allpass (allpassLength (allpassDelay), allpassGain,
                                         readsOnGrid ? readOnGrid (mainDelay, true) : stringLine.readLinear (mainDelay));
            else
                s = readsOnGrid ? readOnGrid (total, false) : stringLine.readHermite (total);
        }

        s = juce::jlimit (-20.0f, 20.0f, s + inputBlocker.processSample (dsp_guards::finiteInput (excitation)));
        s = loopBlocker.processSample (s);

        const auto lp = (s * dampingCoefficient + dampingState) * dampingGain;
        // The state must be updated from this step's lp; with a steady input it settles at s, so
        // the filter passes DC unchanged.
        dampingState = dampingCoefficient * (s - lp) + lp;

        const auto y = lp * loopGain;
        stringLine.write (y);
        outputs[1] = outputs[0];
        outputs[0] = y;
    }

    // A phase of 0.25 gives three quarters of the previous result and one quarter of the newest.
    return (1.0f - resamplePhase) * outputs[1] + resamplePhase * outputs[0];
}

void KarplusStrongString::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
