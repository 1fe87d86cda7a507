#pragma once

#include "BaseProcessorStereo.h"
#include "FilterChannel.h"
#include "parameters/catalogue/FilterParameterDefinitionsClass.h"

#include <optional>

/** The filter effect of every track and of the master track: a stereo
    resonant filter in five modes (low-pass, high-pass, band-pass, notch,
    comb), its cutoff swept by an attack-decay envelope that every step
    trigger restarts.

    Owned by its track. process() and triggerEnvelope() run on the rendering
    thread. Cutoff, resonance, envelope amount (and the hook-only drive) glide
    over 5 ms.
*/
class FilterProcessorStereo : public BaseProcessorStereo<FilterParameterDefinitionsClass>
{
public:
    FilterProcessorStereo();

    //==============================================================================
    void reset() noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    StereoSample processSample (float left, float right) noexcept override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override;

    void prepare (float rate);
    /** Audio thread. Both envelopes restart their attack at the next sample. */
    void triggerEnvelope() noexcept;

    const FilterChannel& getLeftChannel() const noexcept   { return left; }

private:
    static constexpr std::size_t numRamps = 4;

    FilterChannel left, right;
    std::array<ParameterRamp, numRamps> ramps; // frequency, resonance, drive, envelope amount
    std::array<std::optional<std::size_t>, numRamps> parameterPositions {};
    bool positionsResolved = false;
};
