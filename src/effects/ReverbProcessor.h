#pragma once

#include "BaseProcessorStereo.h"
#include "BiquadSection.h"
#include "ReverbNetwork.h"
#include "parameters/catalogue/ReverbParameterDefinitionsClass.h"

/** The reverb of every track and of the master track: a Freeverb network
    (juce::Reverb's, see ReverbNetwork) run wet-only, its room size scaled by a decay control, with
    shelves at 200 Hz and 4 kHz on the wet signal and the processor's own
    dry/wet crossfade. Every continuous setting glides over 5 ms.

    Owned by its track. setSampleRate() allocates (the network's lines and a
    2 x 4096 dry copy); process() runs on the rendering thread and handles
    longer blocks in slices of the dry copy's size.
*/
class ReverbProcessor : public BaseProcessorStereo<ReverbParameterDefinitionsClass>
{
public:
    static constexpr int maxBlockSize = 4096;

    ReverbProcessor();

    //==============================================================================
    void everyNSamplesCallback() noexcept override   { updateFromModulation(); }
    void reset() noexcept override                   { clearState(); }
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    /** At rest once every sample of the network's lines is below the level
        of its rounding cycles, which noteProcessedBlock() follows through the
        writes of silent blocks. */
    bool isAtRest (int numSamples) const noexcept override;
    /** Audio thread, after the process() calls of one block of the engine
        (numSamples in all, however they were cut): notes whether the block
        came in and went out quiet and left quiet writes in the lines. */
    void noteProcessedBlock (int numSamples) noexcept;
    void settleAtRest() noexcept override   { clearState(); }
    void restFor (int numSamples) noexcept override;

    void prepare (float rate);
    /** Cuts the tail: network and shelf memories are cleared; settings stay. */
    void clearState() noexcept;

    void setRoomSize (float v) noexcept;
    void setDamping (float v) noexcept;
    void setMix (float v) noexcept;
    void setWidth (float v) noexcept;
    void setFreezeMode (float v) noexcept;
    void setEnabled (float v) noexcept   { enabled = v >= 0.5f; }
    void setLowShelfGain (float v) noexcept;
    void setHighShelfGain (float v) noexcept;
    void setDecay (float v) noexcept;

    static float getDecayRoomScale (float decay) noexcept;

    const juce::Reverb::Parameters& getNetworkParameters() const noexcept   { return params; }
    bool isEnabled() const noexcept                                         { return enabled; }

private:
    enum Ramp { roomSize, damping, mix, width, freeze, decay, lowShelf, highShelf };

    void updateFromModulation() noexcept;
    /** Whether every ramp rests at its value and the network and shelves already have what they give. */
    bool holdsSettingsAt (const std::array<float, 8>& values) const noexcept;
    void applyReverbParameters (float room, float decayValue, float dampingValue, float widthValue, float freezeValue) noexcept;
    float dampingAtRate (float setting) const noexcept;
    void updateShelfFilters() noexcept;
    void processSlice (juce::AudioBuffer<float>& buffer, int start, int numSamples, const std::array<float, 8>& values) noexcept;

    // Its lines come with the first rate: process() waits for the dry copy that setSampleRate() makes too.
    ReverbNetwork reverb { ReverbNetwork::Lines::fromFirstRate };
    juce::Reverb::Parameters params;
    float preparedSampleRate = 44100.0f;
    float rawRoomSize = 0.5f, rawDamping = 0.5f, rawMix = 0.33f, rawWidth = 1.0f, rawFreezeMode = 0.0f, rawDecay = 2.0f;
    bool enabled = false;
    BiquadSection lowShelfLeft, lowShelfRight, highShelfLeft, highShelfRight;
    float rawLowShelfDb = 0.0f, rawHighShelfDb = 0.0f;
    float appliedLowShelfDb = 0.0f, appliedHighShelfDb = 0.0f;
    juce::AudioBuffer<float> dryBuffer;
    std::array<ParameterRamp, 8> ramps;
    std::array<float, 5> appliedSettings { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    // room size, damping, width, freeze, decay, mix, low shelf, high shelf
    std::array<std::size_t, 8> parameterPositions { 0, 1, 2, 3, 4, 5, 6, 7 };
    // Samples written to the lines since the last one at or above the network's resting level, capped at the longest line.
    int quietWrites = 0;
    // The loudest input and output of channel 0 since the last note (the
    // output is only looked at while the input is quiet), and whether anything was processed.
    float inputPeakSinceNote = 0.0f, outputPeakSinceNote = 0.0f;
    bool processedSinceNote = false;
};
