#pragma once

#include "AtomicParameterValues.h"

#include "voices/DrumVoice.h"
#include "voices/dsp/AnchorTickSequence.h"
#include "voices/dsp/KarplusStrongString.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/PseudoRandom.h"
#include "voices/dsp/RateMatchedNoise.h"
#include "voices/dsp/StateVariableFilter.h"
#include "voices/percussion/PercussionCommon.h"

#include <array>
#include <atomic>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The plucked string (factory key "KarplusString").

    Each trigger feeds a short excitation (a noise burst, a single impulse or
    band-passed noise) into a KarplusStrongString, which rings and decays under
    its own damping; a new trigger restarts the excitation
    (its tone filter cleared), not the string.
    Mono, written to both channels. Once the excitation has ended and the
    string has stayed below -100 dBFS for 25 ms the voice reports itself idle.

    The noise comes from two generators owned by the voice, so voices never
    share a sequence across instances or threads, and setRandomSeed() makes a
    render reproducible.

    Threads as DrumVoice: render, trigger and reset on the audio thread; prepare
    and setRandomSeed on the message thread while the voice is not rendering.
    parameterChanged may run on any thread: the values it keeps are atomics,
    held to their definition ranges since the hook receives values unclamped.
*/
class KarplusStringVoice : public DrumVoice
{
public:
    KarplusStringVoice();
    ~KarplusStringVoice() override;

    /** A new list of the voice's 8 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override;

    juce::String getName() const override            { return "Karplus String"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    // The smoothed values first, in the order of the smoothers; the string's
    // four settings are the ones from frequency to nonlinearity.
    enum Slot { volume, frequency, brightness, damping, nonlinearity, excitationTone,
                excitationType, excitationLength, numSlots };
    static constexpr int numSmoothed = excitationType;
    static constexpr int numStringSettings = 4;

    float nextExcitationSample() noexcept;
    float nextDraw (PseudoRandom& random) noexcept;
    void handToString (Slot slot, float value) noexcept;

    KarplusStrongString string;
    StateVariableFilter toneFilter;
    PseudoRandom burstNoise, filteredNoise;
    // Every excitation reaches the string as it would at 48 kHz: its noise
    // the same draws at the same times, the impulse carrying the same energy
    // (as tall as the rate is over 48 kHz) and, above 48 kHz, no higher than
    // 24 kHz.
    AnchorTickSequence excitationNoise;
    RateMatchedNoise excitationBand;
    float impulseHeight = 1.0f;
    percussion::SilenceDetector silence;

    bool triggerRequested = false;
    AtomicParameterValues<numSlots> cached;
    std::array<ParameterSmoother, numSmoothed> smoothers;
    std::array<float, numSmoothed> blockValues {};
    std::array<int, numSmoothed> positions {};
    std::array<float, numStringSettings> lastHanded {};

    int excitationLeft = 0;
    // The draws an excitation takes are as many as at 48 kHz, whatever the
    // rate, so the next one starts from the same draw there too.
    int excitationDrawsLeft = 0;
    float excitationPlayed = 0.0f;
};
