#pragma once

#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"
#include "voices/dsp/RateMatchedNoise.h"

#include <array>
#include <cmath>
#include <vector>

/** The plainest clap (factory key "ClapVoice"): white noise under a short
    linear envelope, fed into a recirculating buffer of up to 1024 cells
    (above 48 kHz as many more as the rate needs for the same time) whose
    length sets the pitch of a buzzing echo. Mono, written to both channels.

    Echoes are cut when the excitation envelope ends; the voice then rests
    (DrumVoice::rest()), so an ended clap costs one smoother step per sample.
    Threads as DrumVoice. Noise comes from the voice's own generator, seeded
    per instance.
*/
class ClapVoice : public DrumVoice
{
public:
    /** The longest echo at 48 kHz, and the cells that hold it at 192 kHz. */
    static constexpr int longestEcho = 1024;
    static constexpr int echoBufferSize = 4 * longestEcho;

    ClapVoice();
    ~ClapVoice() override = default;

    /** A new list of the voice's 4 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The echo length in samples at the rate for a feedback pitch in percent:
        above 48 kHz the same time as at 48 kHz, within the buffer. */
    static int echoLengthForPitch (float pitchPercent, double sampleRate = 48000.0) noexcept;

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Basic Clap"; }
    juce::String getDescription() const override   { return "Noise-based clap with burst-like echo via simple feedback and envelope."; }
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override   { random.setSeed (seed); }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    void startHit() noexcept;
    float nextNoise() noexcept   { return (float) random.nextInt() * 4.656612873077393e-10f - 0.5f; }

    std::array<float, echoBufferSize> echoBuffer {};
    int echoPosition = 0;
    int echoCells = longestEcho;   // the longest echo at the prepared rate
    float echoLengthPitch = NAN;   // the pitch echoLength was worked out for
    int echoLength = longestEcho;
    RateMatchedNoise noiseBand;
    float volume = 85.0f, decay = 45.0f, feedback = 15.0f, feedbackPitch = 68.0f;
    float envelope = 0.0f;
    float envelopeStep = 0.0f;
    ParameterSmoother volumeSmoother, feedbackSmoother, pitchSmoother;
    int volumePosition = 0, feedbackPosition = 2, pitchPosition = 3;
    PseudoRandom random;
};
