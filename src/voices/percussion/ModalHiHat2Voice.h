#pragma once

#include "ModalHiHatCore.h"
#include "voices/DrumVoice.h"

#include <vector>

/** The dark modal hi-hat (factory key "ModalHiHat2", shown as "Quarus"):
    six generated impulses through four combs at 622, 466, 349 and 261 Hz,
    an aux feedback bus and a high-pass tone filter. Mono, first channel copied
    to the second.

    Once hit, the voice renders until reset, also after its ring-down has died
    away (see ModalHiHatCore::renderVoice()). Threads as DrumVoice; the
    impulses are decoded once per process and shared.
*/
class ModalHiHat2Voice : public DrumVoice
{
public:
    ModalHiHat2Voice();
    ~ModalHiHat2Voice() override = default;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The voice's constants: set 2, comb tuning and feedback, aux mapping, defaults. */
    static ModalHiHatCore::Config makeConfig();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override   { return "Quarus"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override   { core.setSeed (seed); }

    //==============================================================================
    float renderExcitation() noexcept                                 { return core.renderExcitation(); }
    void triggerExcitation() noexcept                                 { core.triggerExcitation(); }
    float processResonator (int index, float offset, float input) noexcept { return core.processResonator (index, offset, input); }
    float getResonatorGain (int index) const noexcept                 { return core.getResonatorGain (index); }
    void initResonators() noexcept                                    { core.initResonators(); }
    float processFilter (float input) noexcept                        { return core.processFilter (input); }
    void initFilter() noexcept                                        { core.initFilter(); }

    const ModalHiHatCore& getCore() const noexcept                    { return core; }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    ModalHiHatCore core;
    int positions[ModalHiHatCore::numParameters] { 0, 1, 2, 3, 4, 5, 6 };
};
