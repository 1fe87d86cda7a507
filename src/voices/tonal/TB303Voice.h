#pragma once

#include "AtomicParameterValues.h"

#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/TransistorLadderFilter.h"

#include <array>
#include <atomic>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The bass-line synthesiser (factory key "TB303").

    A monophonic saw or square oscillator (not band-limited) with an
    exponential glide, separate linear decay envelopes for the filter and the
    amplitude, the four-pole TransistorLadderFilter, and a tanh drive stage.
    A trigger while a note sounds fades it out and starts the next note gliding
    from the sounding pitch when slide is on; a trigger on a silent voice starts
    at its own pitch with a cleared filter, as its first note does. Mono,
    written to both channels. The voice goes idle by itself once both
    envelopes have died away.

    Threads as DrumVoice: render, trigger and reset on the audio thread; prepare
    on the message thread while the voice is not rendering. parameterChanged
    may run on any thread: the values it keeps are atomics, held to their
    definition ranges since the hook receives values unclamped.
*/
class TB303Voice : public DrumVoice
{
public:
    TB303Voice();
    ~TB303Voice() override;

    /** A new list of the voice's 9 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override            { return "303"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // The smoothed values come first, in the order of the smoothers.
    enum Slot { volume, cutoff, resonance, envDepth, pitch, filterDecay, ampDecay, slide, waveform, numSlots };
    static constexpr int numSmoothers = waveform;
    static constexpr int chunkLength = 64;

    enum class Glide { off, fromSoundingPitch };

    struct LadderSettings
    {
        float cutoff = 0.0f, resonance = 0.0f;
    };

    struct DecayEnvelope
    {
        float value = 0.0f;
        bool attacking = false;
    };

    /** What a sample's step takes from its ramps while all but the cutoff's
        rest at the block's values and no glide runs: each is the same every sample. */
    struct SteadySettings
    {
        float rise = 0.0f, filterFall = 0.0f, ampFall = 0.0f;
        float frequency = 0.0f, increment = 0.0f;
        float resonance = 0.0f, depth = 0.0f, volume = 0.0f;
    };

    void startNote (Glide glide) noexcept;
    float riseStep() const noexcept;
    float fallStep (float decaySeconds) const noexcept;
    float stepEnvelope (DecayEnvelope& envelope, Slot decaySlot) noexcept;
    static float stepEnvelope (DecayEnvelope& envelope, float rise, float fall) noexcept;
    float oscillatorSample() noexcept;
    /** The frequency the pitch ramp's output sets, or the last one where it sets none. */
    static float pitchFrom (float smoothed, float last) noexcept;
    float waveSample (float increment) noexcept;
    LadderSettings nextLadderSettings() noexcept;
    LadderSettings ladderSettingsFor (float rampedCutoff, float res, float depth) const noexcept;
    bool holdsSteady() const noexcept;
    SteadySettings steadySettings() const noexcept;
    float glideCoefficientFor (float slideSeconds) const noexcept;
    void jumpPitchSmoother (float hz) noexcept;

    float phase = 0.0f;
    float glideTarget = 65.41f;
    float frequency = 65.41f;
    DecayEnvelope filterEnvelope, ampEnvelope;
    bool gliding = false;
    std::atomic<float> glideCoefficient { 0.0f };
    float slideOfGlidePower = -1.0f, glidePower = 0.0f; // render thread: the last slide time's coefficient

    AtomicParameterValues<numSlots> cached;
    std::array<float, numSlots> blockValues {};
    std::array<int, numSlots> positions {};
    std::array<ParameterSmoother, numSmoothers> smoothers;

    TransistorLadderFilter filter;
    int startRamp = 0;
    int startRampLength = 32;   // samples at the rate
};
