#pragma once

#include "CymbalSynthEngine.h"
#include "ModalHiHatCore.h"
#include "voices/DrumVoice.h"

#include <vector>

/** The bright modal hi-hat (factory key "ModalHiHat1", shown as "Vuzor"):
    five generated impulses through four combs at 800, 540, 370 and 304 Hz,
    an aux feedback bus and a high-pass tone filter. Mono, first channel copied
    to the second.

    Once hit, the voice renders until reset, also after its ring-down has died
    away (see ModalHiHatCore::renderVoice()). Threads as DrumVoice; the
    impulses are decoded once per process and shared.
*/
class ModalHiHat1Voice : public DrumVoice,
                         public CymbalSynthEngine
{
public:
    ModalHiHat1Voice();
    ~ModalHiHat1Voice() override = default;

    /** A new list of the voice's 7 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The voice's constants: set 1, comb tuning and feedback, aux mapping, defaults. */
    static ModalHiHatCore::Config makeConfig();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override   { return "Vuzor"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    void parameterChanged (const juce::String& id, float value) noexcept override;
    void seedNoise (std::uint32_t seed) noexcept override   { core.setSeed (seed); }

    //==============================================================================
    float renderExcitation() noexcept override                        { return core.renderExcitation(); }
    void triggerExcitation() noexcept override                        { core.triggerExcitation(); }
    int getNumResonators() const noexcept override                    { return ModalHiHatCore::numResonators; }
    float processResonator (int index, float offset, float input) noexcept override { return core.processResonator (index, offset, input); }
    float getResonatorGain (int index) const noexcept override        { return core.getResonatorGain (index); }
    void initResonators() noexcept override                           { core.initResonators(); }
    float processFilter (float input) noexcept override               { return core.processFilter (input); }
    void initFilter() noexcept override                               { core.initFilter(); }
    std::vector<int> getIndexList() const override                    { return { 1 }; }

    const ModalHiHatCore& getCore() const noexcept                    { return core; }

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    ModalHiHatCore core;
    int positions[ModalHiHatCore::numParameters] { 0, 1, 2, 3, 4, 5, 6 };
};
