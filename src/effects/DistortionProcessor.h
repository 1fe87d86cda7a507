#pragma once

#include "BaseProcessorStereo.h"
#include "parameters/catalogue/DistortionParameterDefinitionsClass.h"

/** The multi-stage distortion of every track and of the master track: per
    channel a bit crusher, a sample-and-hold rate reducer (each held value
    lasting, at any rate, about as long as its factor's samples at 48 kHz), a
    triangle wavefolder, a tanh soft clipper and a hard clipper, blended with
    the dry input. Every setting glides over 200 ms.

    Owned by its track; process() runs on the rendering thread.
*/
class DistortionProcessor : public BaseProcessorStereo<DistortionParameterDefinitionsClass>
{
public:
    /** The settings and hold state of one channel's chain. */
    struct DistortionChannel
    {
        float levels = 32768.0f;
        float holdCounter = 0.0f;
        float heldSample = 0.0f;
        float mix = 0.25f;
        float bits = 16.0f;
        float bitcrushMix = 1.0f;
        float downsampleFactor = 1.0f;
        float downsampleMix = 1.0f;
        float holdScale = 1.0f;   // samples at the rate per sample at 48 kHz: a held step lasts as long at any rate
        float foldGain = 3.5f;
        float foldOffset = 0.0f;
        float foldSymmetry = 0.0f;
        float foldMix = 0.3f;
        float softClipDrive = 1.0f;
        float hardClipGain = 3.0f;

        float processSample (float x) noexcept;
        /** processSample() over a block, in place. */
        void processBlock (float* samples, int numSamples) noexcept;
        static float wavefold (float x, float gain, float offset, float symmetry) noexcept;
        /** Moves the sample-and-hold's count on as numSamples samples would. */
        void advanceHold (int numSamples) noexcept;
    };

    DistortionProcessor();

    //==============================================================================
    void everyNSamplesCallback() noexcept override {}
    void reset() noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    StereoSample processSample (float left, float right) noexcept override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override   { leftChannel.heldSample = rightChannel.heldSample = 0.0f; }
    void restFor (int numSamples) noexcept override;

    /** Clears the hold state of both channels. */
    void clearState() noexcept;

    const DistortionChannel& getLeftChannel() const noexcept   { return leftChannel; }

private:
    static constexpr std::size_t numRamps = 11;

    void setField (std::size_t index, float value) noexcept;

    DistortionChannel leftChannel, rightChannel;
    std::array<ParameterRamp, numRamps> ramps;
    std::array<std::size_t, numRamps> parameterPositions { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
};
