#pragma once

#include "AnchorTickSequence.h"
#include "DcBlocker.h"
#include "PseudoRandom.h"

#include <cstdint>

namespace juce::dsp { struct ProcessSpec; }

/** A plucked-string model: a delay line of up to 1020 samples (above 48 kHz
    as many more as the rate needs, up to 192 kHz) whose output is
    DC-blocked, low-pass filtered and fed back, excited by whatever the caller
    adds each sample.

    The loop is tuned and passive: the string reads sooner by exactly the lag
    of its low-pass at the fundamental, its DC blocker's corner sits far below
    any partial (so it pulls none of them sharp) and never lifts a frequency,
    and the excitation has its DC taken out before it enters. Every partial
    decays: the fundamental rings (to -60 dB) for at most 2^e / 10 seconds,
    e being the low-pass's octaves above the fundamental (1 to 7, up with
    damping and brightness), so repeated hits never pile up.

    A non-linearity amount bends the tuning with an all-pass stretch and, above
    0.75, with slow random delay jitter (dispersion), drawn and followed at the
    steps the string takes at 48 kHz, so any rate hears the draws 48 kHz does. Below rate / 1020 Hz (above
    48 kHz: 48000 / 1020 Hz) the
    string runs slower than the output and the output slides between its two
    last values. Held by value by the Karplus string voice; used only by its
    render thread. The tuning and filter coefficients are worked out again only
    after a setting moves. The jitter comes from a generator owned by the
    string: setSeed() makes a render reproducible.
*/
class KarplusStrongString
{
public:
    KarplusStrongString() = default;

    //==============================================================================
    /** Clears both delay lines and every state; 440 Hz, non-linearity 0.1,
        brightness 0.5, damping 0.8. The only reset of the string. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** As prepare() at the same rate, keeping the settings. */
    void reset() noexcept;

    //==============================================================================
    /** Stored in cycles per sample, limited to 0..0.25. */
    void setFrequency (float hz) noexcept;
    void setNonLinearity (float amount) noexcept;
    void setBrightness (float amount) noexcept;
    void setDamping (float amount) noexcept;
    void setSeed (std::uint32_t seed) noexcept      { random.setSeed (seed); }

    //==============================================================================
    /** Adds the excitation sample and returns one output sample. */
    float processSample (float excitation) noexcept;
    void process (float* samples, int numSamples) noexcept;

    float getFrequency() const noexcept             { return frequency; }

private:
    template <int size>
    struct RingBuffer
    {
        float samples[(std::size_t) size] {};
        int writePosition = 0;

        void clear() noexcept;
        void write (float x) noexcept;
        float at (int delay) const noexcept           { return samples[(std::size_t) ((writePosition + delay) & (size - 1))]; }
        float readHermite (float delay) const noexcept;
        float readLinear (float delay) const noexcept;
        float readHermiteOnGrid (float delay, float span, float inverseSpan) const noexcept;
        float readLinearOnGrid (float delay, float span, float inverseSpan) const noexcept;
        float allpass (int delay, float gain, float input) noexcept;
    };

    void updateCoefficients() noexcept;

    // Above 48 kHz the loop is read between the points it would have had at
    // 48 kHz (and the all-pass held to their whole count), so that the
    // interpolation damps the partials per second as it does there. Below
    // 48 kHz the all-pass's length follows the whole count it has at 48 kHz:
    // a jittered delay flips it from one count to the next, and each flip
    // knocks partials loose that ring on, so it flips when it flips there.
    [[gnu::noinline]] float readOnGrid (float delay, bool linear) const noexcept;
    int allpassLength (float samples) const noexcept;

    RingBuffer<4096> stringLine;
    RingBuffer<1024> stretchLine;
    float frequency = 440.0f / 44100.0f;
    float nonLinearity = 0.1f;
    float brightness = 0.5f;
    float damping = 0.8f;
    float sampleRate = 44100.0f;
    float longestDelay = 1020.0f;          // the string's longest loop at the rate
    float gridSpan = 1.0f, inverseGridSpan = 1.0f;   // samples per 48 kHz sample, above 48 kHz
    bool readsOnGrid = false;
    bool readsBelowAnchor = false;
    float anchorStepsPerSample = 1.0f;     // 48 kHz samples per sample, below 48 kHz
    float dampingCoefficient = 0.0f, dampingGain = 1.0f, dampingState = 0.0f;
    DcBlocker inputBlocker, loopBlocker;
    float dispersionNoise = 0.0f;
    // The jitter is drawn and followed as at 48 kHz, at the string's steps there.
    AnchorTickSequence jitterTicks;
    float resamplePhase = 0.0f;
    float outputs[2] {};
    PseudoRandom random;

    // From updateCoefficients(), stale after any setting moves.
    bool coefficientsAreStale = true;
    bool stepHoldsPhase = false;              // the string runs at the output rate or faster
    float delay = 4.0f, step = 1.0f, compensatedDelay = 4.0f;
    float dispersionFollow = 0.0f, stretch = 0.0f, jitter = 0.0f, correction = 1.0f;
    float allpassShare = 0.0f, allpassGain = 0.0f;
    float loopGain = 1.0f;                    // the loss the low-pass leaves short of the longest ring
};
