#pragma once

#include "StateVariableStage.h"

#include <array>
#include <cstdint>

/** One channel of the delay effect: a circular store of 192000 samples held
    inline (no heap), read at a smoothed fractional delay, with an equal-power
    crossfade on jumps of more than 10 ms and, in the feedback path, a
    high-pass-then-low-pass band, the feedback gain and a soft clipper.

    Owned by value by DelayProcessor (about 750 kB each), which is why tracks
    hold their processors through pointers. Used only by the rendering thread
    once prepared.
*/
class FeedbackDelayLine
{
public:
    static constexpr int bufferSize = 192000;
    static constexpr float maximumDelaySamples = (float) (bufferSize - 1);

    struct Division
    {
        const char* name;
        double beats;
    };

    /** The 23 candidates of tempo sync, in the order snapping walks them. */
    static const std::array<Division, 23>& getDivisions() noexcept;

    FeedbackDelayLine();

    //==============================================================================
    void prepare (float rate) noexcept;
    /** Silences the store; glide, crossfade and filters keep their state. */
    void clear() noexcept;
    float processSample (float x) noexcept;
    /** processSample() of each line over its own channel, the two worked
        side by side with their state held in registers; the same numbers. */
    static void processPair (FeedbackDelayLine& left, FeedbackDelayLine& right,
                             float* leftSamples, float* rightSamples, int numSamples) noexcept;

    /** The largest magnitude among the latest numSamples samples written to the store. */
    float peakOfLatestWrites (int numSamples) const noexcept;
    /** Whether a silent sample would change nothing but the store: the band's
        memories quiet, no crossfade, the glide arrived. */
    bool isAtRest (float level) const noexcept;
    /** Silences the store (unless told it is silent) and the band's memories. */
    enum class Store { holdsSound, isSilent };
    void settleAtRest (Store store) noexcept;

    void updateDelay() noexcept;
    void updateFilter() noexcept;
    void setTempo (float beatsPerMinute) noexcept;

    //==============================================================================
    float timeSeconds = 0.3f;
    float feedback = 0.3f;
    float mix = 0.5f;
    float filterFrequency = 20.0f;
    float filterWidth = 100.0f;
    bool synced = false;
    float tempo = 140.0f;
    const char* division = "1/4";
    float offsetMs = 0.0f;

    float getCurrentDelay() const noexcept     { return motion.currentDelay; }
    float getTargetDelay() const noexcept      { return targetDelay; }
    int getCrossfadeRemaining() const noexcept { return motion.crossfadeRemaining; }
    float getSampleRate() const noexcept       { return sampleRate; }
    std::uint64_t getWriteIndex() const noexcept { return motion.writeIndex; }

private:
    /** What a sample changes besides the store: a block loop keeps a copy of
        it in registers, which the store's writes cannot disturb. */
    struct Motion
    {
        std::uint64_t writeIndex = 0;
        float currentDelay = 0.0f;
        float fadeOutDelay = 0.0f;
        int crossfadeRemaining = 0;
        StateVariableStage::State highPassState, lowPassState;
    };

    /** What holds from one sample to the next while no setting moves. */
    struct Held
    {
        float targetDelay, smoothingCoefficient, feedback, mix;
        int crossfadeLength;
        StateVariableStage::Tuning highPass, lowPass;
    };

    Held held() const noexcept;
    static float readDelayed (Motion& m, const Held& h, const float* store) noexcept;
    static float finishSample (Motion& m, const Held& h, float* store, float x, float w) noexcept;

    std::array<float, bufferSize> buffer {};
    Motion motion;
    // They design the band's stages, whose state lives in motion, so
    // that two lines can run theirs side by side in the lanes of a register.
    StateVariableFilter highPassStage, lowPassStage;
    StateVariableStage::Tuning highPassTuning, lowPassTuning;
    float sampleRate = 0.0f;
    float targetDelay = 0.0f;
    float smoothingCoefficient = 0.0f;
    int crossfadeLength = 0;
    float designedFrequency = 0.0f, designedWidth = 0.0f;   // what the stages are tuned for
};
