#pragma once

#include "voices/AudioSampleImporter.h"

#include <memory>
#include <string>
#include <vector>

/** The frames a wavetable voice plays: single cycles of 2048 points each,
    every one peak-normalised, with the functions that build a set (the eight
    built-in frames, or a sample cut into frames), read one sample from it and
    write the preview text the page draws.

    A set is immutable once built. It is built off the audio thread, handed to
    the voice through an atomic exchange and read there with read(), which
    allocates nothing and takes no lock; freeing it is the installing thread's
    business (see WavetableSynthVoice).
*/
struct WavetableFrameSet
{
    static constexpr int frameSize = 2048;
    static constexpr int numBuiltInFrames = 8;
    static constexpr int minFramesFromSample = 2;
    static constexpr int maxFramesFromSample = 256;

    /** One output sample: the frames either side of framePosition (0..1 across
        the set, held to its ends) are each read at the phase (radians, 0..2pi)
        by 4-point Hermite interpolation and mixed linearly. A set without
        frames gives sin (phase); a frame that is not frameSize long gives 0.
        Audio thread. */
    float read (float phase, float framePosition) const noexcept;

    std::vector<std::vector<float>> frames;
    int numFrames = 0;
};

/** A new set of the eight built-in frames: sine, triangle, saw, square,
    sine with its second harmonic, quarter-duty pulse, sine with its third
    harmonic, rectified sine. */
std::unique_ptr<WavetableFrameSet> createDefaultWavetableFrames();

/** The sample mixed to mono and cut into 2 to 256 frames of equal length,
    each resampled linearly to 2048 points. A sample without PCM, channels or
    more than one sample per channel gives the built-in set. */
std::unique_ptr<WavetableFrameSet> createWavetableFramesFromSample (const AudioSampleImporter::ImportedSample& sample);

/** The preview the page draws: frame count, points per frame, the file name
    and the middle point of each of pointsPerFrame segments of every frame,
    with four decimals, as one line of JSON. */
std::string buildWavetableFrameJson (const WavetableFrameSet& set, const juce::String& fileName, int pointsPerFrame);
