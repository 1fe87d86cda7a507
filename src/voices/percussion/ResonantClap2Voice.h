#pragma once

#include "ClapNoiseSource.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/StateVariableFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The resonant snap clap (factory key "ResonantClap2Voice"): three close
    noise bursts and a noise tail excite three tuned feedback delays (the ring)
    and two state-variable filters, under an exponential amplitude envelope.
    Mono, written to both channels; inactive once the decay envelope ends.

    The ring's feedback is limited to 0.75 whatever raw value arrives, so the
    delay lines cannot run away. The delay lines are sized in prepare, which is
    the only place that allocates. Threads as DrumVoice.
*/
class ResonantClap2Voice : public DrumVoice
{
public:
    ResonantClap2Voice();
    ~ResonantClap2Voice() override = default;

    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "ZizIzuved9000"; }
    juce::String getDescription() const override   { return "Very short. Very sharp, snap or digital cowbell sound."; }
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override;

    //==============================================================================
    int getBurstSpacing() const noexcept   { return burstSpacing; }
    int getDecayLength() const noexcept    { return decayLength; }
    int getTailLength() const noexcept     { return tailLength; }
    int getBurstAttack() const noexcept    { return burstAttack; }
    float getRingFeedback() const noexcept { return ringFeedback; }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    using DelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    void startHit() noexcept;
    void updateTimings() noexcept;
    void setUpFilters() noexcept;
    float burstStep (float toneValue) noexcept;
    float tailStep (float toneValue) noexcept;
    float resonatorStep (float x) noexcept;

    float sampleRate = 44100.0f;
    ClapNoiseSource burstNoise, tailNoise;
    float volume = 0.85f, decay = 265.05f, tone = 1.0f, attack = 1.0f, spread = 0.22f, ring = 0.16f, bite = 0.16f;
    int burstSpacing = 0, burstIndex = 0, burstSample = 0, totalSample = 0, burstAttack = 4;
    int burstWindow = 120;   // the samples a burst lasts
    static constexpr int burstWindowAtAnchor = 120;
    int decayLength = 0, decayCounter = 0, tailCounter = 0, tailLength = 0;
    DelayLine lines[3] { DelayLine (1), DelayLine (1), DelayLine (1) };
    float ringFeedback = 0.0f;
    StateVariableFilter biteFilter, bodyFilter;
    float biteCutoff = 800.0f, bodyCutoff = 1500.0f;
    ParameterSmoother volumeSmoother, toneSmoother, spreadSmoother, ringSmoother, biteSmoother;
    float blockSpread = 0.0f;
    int volumePosition = 0, tonePosition = 2, spreadPosition = 4, ringPosition = 5, bitePosition = 6;
};
