#pragma once

#include <cstdint>

/** The attack-hold-decay envelope of the sample voices, with a click guard.

    The click guard is a gain of its own in front of the stages: a restart of a
    sounding envelope first fades that gain out over 1 ms and then starts the
    attack again from level 0 with a 1.25 ms fade-in, so a retrigger never
    jumps. The shape bends the attack and decay by a curve in -0.99..0.99.

    Held by value in the voice that owns it; used only by the thread that
    renders the voice. Stage times are set by the owner (once per block);
    nothing here allocates.
*/
class AhdEnvelope
{
public:
    enum class Stage : std::int32_t { idle = 0, attack = 1, hold = 2, decay = 3 };

    AhdEnvelope() = default;

    //==============================================================================
    /** Fade steps for the rate (those of 44100 Hz when the rate is not above 0),
        then reset(). */
    void prepare (double sampleRate) noexcept;

    /** Idle at level 0 with the guard gain at 1; no fade or restart pending. */
    void reset() noexcept;

    /** Stage lengths in milliseconds and the curve, as given (the owner limits them). */
    void setStages (float attackMs, float holdMs, float decayMs, float curve) noexcept;

    /** Starts a note: a sounding envelope (level x gain above 0.01) fades out
        first and restarts at the end of that fade; otherwise the attack starts
        at once from level 0 with the guard fading in. */
    void trigger() noexcept;

    /** One step; returns level x gain. */
    float processSample() noexcept;

    /** How many of the next steps (at most limit) are a steady hold: the
        hold stage with the guard not fading, each step giving
        getSteadyOutput(); the last of them may be the one that moves on to
        the decay, which gives the same. 0 outside such a hold. */
    int getSteadyLength (int limit) const noexcept;
    /** level x gain of each step of a steady hold. */
    float getSteadyOutput() const noexcept  { return 1.0f * gain; }
    /** Takes numSteps steps of a steady hold at once, as processSample()
        would; numSteps is at most what getSteadyLength() gave. */
    void skipSteady (int numSteps) noexcept;

    //==============================================================================
    /** True when the stages are idle and the guard is not fading. */
    bool isFinished() const noexcept        { return stage == Stage::idle && ! fadingIn && ! fadingOut; }
    Stage getStage() const noexcept         { return stage; }
    float getLevel() const noexcept         { return level; }
    float getGain() const noexcept          { return gain; }

private:
    float shape (float x) const noexcept;
    /** Steps of the hold still to come before the one that leaves it. */
    std::int64_t remainingHold (float length) const noexcept;
    static constexpr float maxSteadyHold = 16777216.0f; // 2^24: counts up to it are exact floats
    float stageLength (float milliseconds) const noexcept  { return 0.001f * milliseconds * sampleRate; }

    float sampleRate = 44100.0f;
    float level = 0.0f;
    Stage stage = Stage::idle;
    std::uint32_t stageSamples = 0;
    float gain = 1.0f;
    float fadeInStep = 0.0f;
    float fadeOutStep = 0.0f;
    bool fadingIn = false;
    bool fadingOut = false;
    bool restartPending = false;
    float attackMs = 2.0f;
    float holdMs = 1500.0f;
    float decayMs = 1000.0f;
    float curve = 0.1f;
};
