#pragma once

#include "BaseProcessorCommon.h"

/** The stereo layer of the effect framework: an effect processor derives from
    this over its definitions class. It adds nothing to the common base but the
    stereo defaults, which the common base already gives (processSample passes
    the pair through; reset and the hook do nothing); it exists so that every
    effect names the same base, and so that stereo-only helpers have a home.
*/
template <typename Defs>
class BaseProcessorStereo : public BaseProcessorCommon<Defs>
{
public:
    BaseProcessorStereo() = default;
    ~BaseProcessorStereo() override = default;

protected:
    /** The right channel's samples, or null for a mono buffer. */
    static float* rightChannelOf (juce::AudioBuffer<float>& buffer) noexcept
    {
        return buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    }
};
