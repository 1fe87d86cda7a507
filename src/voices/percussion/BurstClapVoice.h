#pragma once

#include "ClapNoiseSource.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"

#include <vector>

/** The noise-burst clap (factory key "BurstClapVoice"): a train of
    back-to-back noise bursts, each under its own saw-shaped ramp, plus a second
    noise tail, all under an overall linear decay. Mono, added to both channels.

    The sound lasts exactly burst count x burst length samples; the voice then
    goes inactive. Burst count and length are taken at each hit through the
    parameter cache (never by id on the audio thread). Threads as DrumVoice.
*/
class BurstClapVoice : public DrumVoice
{
public:
    BurstClapVoice();
    ~BurstClapVoice() override = default;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The samples the ramps rise over at 48 kHz (a third of a millisecond). */
    static constexpr int rampSamplesAtAnchor = 16;

    /** The saw-shaped ramp of a counter n over a length: up over the attack's
        samples, then down to 0 at the length. */
    static float rampEnvelope (int n, int length, int attack = rampSamplesAtAnchor) noexcept;

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Noise Burst"; }
    juce::String getDescription() const override   { return "A burst generator for a clap with noise and an envelope."; }
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Slot { volumeSlot, countSlot, lengthSlot, toneSlot, noiseDecaySlot, noiseVolumeSlot, decaySlot, numSlots };

    void startHit() noexcept;
    int samplesFor (float ms) const noexcept;
    float burstStep() noexcept;

    float sampleRate = 44100.0f;
    int rampSamples = rampSamplesAtAnchor;   // the ramps' rise at the rate
    ClapNoiseSource burstNoise, tailNoise;
    int burstCount = 3, burstsDone = 0, burstLength = 2646, burstSample = 0;
    float volume = 0.8f, tone = 0.4f, noiseVolume = 0.4f;
    float noiseDecay = 250.0f;
    int noiseDecayLength = 11025, noiseCounter = 0;
    bool noiseActive = false;
    float decay = 600.0f;
    int decayLength = 26460, decayCounter = 0;
    ParameterSmoother volumeSmoother, toneSmoother, noiseVolumeSmoother;
    float blockTone = 0.4f, blockNoiseVolume = 0.4f;
    int positions[numSlots] { 0, 1, 2, 3, 4, 5, 6 };
};
