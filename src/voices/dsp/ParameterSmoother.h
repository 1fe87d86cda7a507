#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

/** The linear parameter ramp that voices and effect processors share.

    It follows juce::SmoothedValue<float> with linear steps (current value,
    target, countdown, step, ramp length) and adds three fields: the last output,
    the last input and whether the ramp still moves. Fed once per sample (or
    once per block) with a parameter's block value, it glides to each new value
    over the ramp length and, once it has arrived, costs one comparison per call.

    A plain value type held by its owner; used only by the thread that renders
    the owner. Non-finite inputs and targets are ignored, so a bad value reaching
    a hook can never turn the ramp into NaN.
*/
class ParameterSmoother
{
public:
    ParameterSmoother() = default;

    //==============================================================================
    /** Sits at the value with no ramp running: current, target and last output
        become the value, the countdown 0, the ramp length the given number of
        samples, and the ramp inactive. The last input is kept. */
    void reseat (float value, int rampLengthSamples) noexcept
    {
        if (! std::isfinite (value))
            value = 0.0f;

        current = target = lastOutput = value;
        countdown = 0;
        rampLength = rampLengthSamples > 0 ? rampLengthSamples : 0;
        active = false;
    }

    /** reseat(), and the last input forgotten, as in a ramp made new: the
        next advance (x) goes to x from the value, whatever came in before. */
    void reseatAfresh (float value, int rampLengthSamples) noexcept
    {
        reseat (value, rampLengthSamples);
        lastInput = std::numeric_limits<float>::quiet_NaN();
    }

    /** Sets a new target as juce::SmoothedValue::setTargetValue does (a target
        equal to the current one, within float tolerance, changes nothing; with a
        ramp length of 0 the value jumps) and marks the ramp active. The last
        input is not touched, so the next advance() whose input differs from it
        takes the ramp back to that input. */
    void retarget (float value) noexcept
    {
        if (! std::isfinite (value))
            return;

        setTargetValue (value);
        active = true;
    }

    /** One step with the block value x of the parameter; returns the output. */
    float advance (float x) noexcept
    {
        // A ramp at rest fed its last input (so not NaN): what the steps
        // would give, in a test small enough to inline at every call.
        if (restsAt (x))
            return lastOutput;

        return advanceMoving (x);
    }

    /** True when advance (x) would give the last output and change nothing;
        so it stays until something else than advance (x) moves the ramp. */
    bool restsAt (float x) const noexcept   { return ! active && lastInput == x; }

    /** advance (x) for a ramp that moves only by advance() and reseat():
        once it has arrived at x, the last output without the bookkeeping,
        which advance (x) would only repeat from then on. */
    float advanceSettling (float x) noexcept   { return isSettledAt (x) ? lastOutput : advance (x); }

    /** Jumps to the target and stops. */
    void snapToTarget() noexcept
    {
        current = target;
        countdown = 0;
        lastOutput = target;
        active = false;
    }

    /** One plain step of juce::SmoothedValue::getNextValue, without the input
        bookkeeping of advance(). */
    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    //==============================================================================
    float getCurrentValue() const noexcept   { return countdown > 0 ? current : target; }
    float getTargetValue() const noexcept    { return target; }
    float getLastOutput() const noexcept     { return lastOutput; }
    float getLastInput() const noexcept      { return lastInput; }
    int getRampLength() const noexcept       { return rampLength; }
    bool isActive() const noexcept           { return active; }
    bool isRamping() const noexcept          { return countdown > 0; }

    /** True when advance (x) would give the last output again and change
        nothing that matters, so a caller that moves the ramp only through
        advance() and reseat() may keep that output instead. (A ramp whose
        target lies within rounding of x stays active, but repeats its target.) */
    bool isSettledAt (float x) const noexcept    { return countdown <= 0 && lastInput == x; }

    /** True when advance (x) and advanceSettling (x) would both give the last
        output and change nothing: settled, or at rest at x with its countdown
        left standing (a ramp whose output came within 1e-6 of x before the
        countdown ran out stops there). A caller that moves the ramp only
        through advance() and reseat() may keep that output instead. */
    bool holdsAt (float x) const noexcept        { return isSettledAt (x) || restsAt (x); }

    //==============================================================================
    /** While one lives on a thread, each ramp that thread advances takes its
        input at once instead of gliding to it: for the block that starts a
        restored song, whose values are the song's own and not a change. */
    struct ScopedJump
    {
        ScopedJump() noexcept : outer (jumping)   { jumping = true; }
        ~ScopedJump() noexcept                    { jumping = outer; }
        ScopedJump (const ScopedJump&) = delete;
        ScopedJump& operator= (const ScopedJump&) = delete;

    private:
        bool outer;
    };

private:
    static inline thread_local bool jumping = false;

    /** advance() off its settled path. */
    float advanceMoving (float x) noexcept
    {
        if (! std::isfinite (x))
            x = std::isnan (lastInput) ? current : lastInput;

        if (jumping)
        {
            // Where a ramp to x ends: a target within rounding of x stays.
            if (! approximatelyEqual (x, target))
                target = x;
            current = lastOutput = target;
            lastInput = x;
            countdown = 0;
            active = false;
            return target;
        }

        if (std::isnan (lastInput) || x != lastInput)
        {
            setTargetValue (x);
            lastInput = x;
            active = true;
        }
        else if (! active)
        {
            return lastOutput;
        }

        const auto output = getNextValue();
        lastOutput = output;

        if (std::abs (output - x) < 1.0e-6f)
            active = false;

        return output;
    }

    static bool approximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    void setTargetValue (float value) noexcept
    {
        if (approximatelyEqual (value, target))
            return;

        if (rampLength <= 0)
        {
            current = target = value;
            countdown = 0;
            return;
        }

        target = value;
        countdown = rampLength;
        step = (target - current) / (float) countdown;
    }

    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int rampLength = 0;
    float lastOutput = 0.0f;
    float lastInput = std::numeric_limits<float>::quiet_NaN();
    bool active = true;
};
