#pragma once

#include "AtomicParameterValues.h"

#include "voices/DrumVoice.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/ParameterSmoother.h"

#include <array>
#include <atomic>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The morphing-oscillator voice with unison (factory key "SimpleShapes").

    One monophonic note: a band-limited oscillator morphing from sine through
    triangle and saw to square (morphing_shapes), with a pitch envelope, a
    linear amplitude envelope, up to 8 unison copies with detune and stereo
    spread, a glide between notes, a soft clip and a volume. Stereo: channel 0
    left, channel 1 right; a one-channel buffer receives their sum.

    The voice reports itself idle once its amplitude envelope has ended. It
    keeps the pitch it last played, so every note after the first (until a
    reset) glides from it when slide is on, whether the voice was still
    sounding or already idle.

    Threads as DrumVoice: render, trigger and reset on the audio thread; prepare
    on the message thread while the voice is not rendering. parameterChanged
    may run on any thread: it only stores atomics, held to the definition
    ranges since the hook receives values unclamped, which the audio thread
    takes over (the envelope times at the start of each render). The scratch blocks
    are fixed arrays; longer buffers are rendered in pieces of their size.
*/
class SimpleShapesVoice : public DrumVoice
{
public:
    static constexpr int maxUnisonVoices = 8;
    static constexpr int scratchSize = 256;

    SimpleShapesVoice();
    ~SimpleShapesVoice() override;

    /** A new list of the voice's 11 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void reset() noexcept override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    juce::String getName() const override            { return "Simple Shapes"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // The smoothed parameters first, in the order of the smoothers.
    enum Slot { volume, waveshape, pitch, depth, softClip, unisonVoices, detune, spread, slide,
                decay, pitchDecay, numSlots };
    static constexpr int numSmoothed = decay;

    enum class Glide { off, fromLastPitch };

    void startNote (Glide glide) noexcept;
    void applyEnvelopeTimes() noexcept;
    void settleSmoothers() noexcept;
    float basePitch() const noexcept;
    int renderOscillators (int numSamples) noexcept;
    void layOutUnison (int count, bool spreadOut, float cents, float width) noexcept;

    /** Renders the copies first .. first + numLanes - 1 into the parts and advances their phases. */
    template <int numLanes>
    void runLanes (int first, float increment, float shape, float amplitude, float declick,
                   float* leftParts, float* rightParts) noexcept;
    void finishSamples (int numSamples) noexcept;

    float rate = 44100.0f;
    AttackDecayEnvelope ampEnvelope, pitchEnvelope;
    float appliedDecay = -1.0f, appliedPitchDecay = -1.0f;

    float glideTarget = 42.0f;
    float glideFrequency = 42.0f;
    bool gliding = false;
    float glideCoefficient = 0.0f;
    bool playedSinceReset = false;
    std::array<float, maxUnisonVoices> unisonPhases {};

    // Each copy's frequency ratio and pan gains, laid out again only when the
    // count, detune or spread they were made for moves.
    std::array<float, maxUnisonVoices> laneRatios {}, laneLeftGains {}, laneRightGains {};
    int laneCount = -1;
    bool lanesSpread = false;
    float laneCents = 0.0f, laneWidth = 0.0f;

    AtomicParameterValues<numSlots> baseValues;
    std::array<ParameterSmoother, numSmoothed> smoothers;
    std::array<float, numSmoothed> blockValues {};
    std::array<int, numSmoothed> positions {};
    float softClipDefault = 0.0f;

    std::array<float, scratchSize> left {}, right {};
};
