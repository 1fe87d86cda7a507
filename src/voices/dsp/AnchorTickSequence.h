#pragma once

#include "AnchorRate.h"
#include "HermiteInterpolation.h"

#include <cmath>

/** A sequence made at 48 kHz ticks (noise draws, say, or a follower of them)
    and read at any rate, so that a render at any rate hears the same values
    at the same times as one at 48 kHz. Drawn once a sample at the rate
    instead, the values would be others at every rate, and a sound that
    hangs on a few draws (a string that a burst of noise excites, whose
    partials keep the levels the draws gave them) would come out several dB
    apart in places, rate to rate.

    Between ticks the sequence is read by four-point Hermite interpolation,
    at the time of the sample itself (a sound that hangs on a few draws also
    hangs on when they come: read two ticks late, such a string's tail moved
    by 5 dB); at a rate of one tick a sample (48 kHz, or a
    caller's own tick rate met) each sample is the newest tick, untouched.
    Held by value; prepare() and reset() where the owner resets, next() on
    the owner's render thread. Header-only, allocation-free.
*/
class AnchorTickSequence
{
public:
    AnchorTickSequence() = default;

    //==============================================================================
    /** Ticks per sample (48000 / rate for one tick every 48 kHz sample); clears
        the history. */
    void prepare (double ticksPerSample) noexcept
    {
        setTicksPerSample (ticksPerSample);
        reset();
    }

    /** As prepare(), keeping the history: for a tick rate that follows a
        setting. Within a millionth of one, it is one. */
    void setTicksPerSample (double ticksPerSample) noexcept
    {
        const auto usable = ticksPerSample > 0.0 && std::abs (ticksPerSample - 1.0) > 1.0e-6;
        step = usable ? (float) ticksPerSample : 1.0f;
        everySample = step == 1.0f;
    }

    /** Ticks per sample at the rate for a sequence made at 48 kHz. */
    static double ticksAtAnchor (double sampleRate) noexcept
    {
        return anchor_rate::stepsPerSample (sampleRate, anchor_rate::Scope::everyRate);
    }

    /** Off by default. When on, read between ticks (not at 48 kHz, where
        each sample is a tick), the first sample also carries what the
        samples between the silent tick before the first one and the first
        would have read: a sum of the samples then weighs every tick as the
        ticks themselves do, so the little that a sequence's sum leaves at a
        low frequency (a string's fundamental that a burst excites little)
        comes out as at 48 kHz, and the first tick is still read at once.
        Kept by prepare() and reset(). */
    void setLeadsIn (bool shouldLeadIn) noexcept    { leadsIn = shouldLeadIn; }

    /** Forgets the ticks made: the sequence starts again from silence. */
    void reset() noexcept
    {
        points[0] = points[1] = points[2] = points[3] = 0.0f;
        phase = 0.0f;
        primed = false;
    }

    //==============================================================================
    /** The sequence at this sample's time; tick() makes each new value it
        needs, in order, up to two ticks ahead of the time read. */
    template <typename Tick>
    float next (Tick&& tick) noexcept
    {
        if (everySample)
            return tick();

        auto leadIn = 0.0f;

        if (! primed)
        {
            // Silence before the first tick; the first sample reads it exactly.
            primed = true;
            points[1] = tick();
            points[2] = tick();
            points[3] = tick();

            if (leadsIn)
                for (auto before = 1.0f - step; before > 0.0f; before -= step)
                    leadIn += dsp_interpolation::hermite (0.0f, 0.0f, points[1], points[2], before);
        }

        const auto y = dsp_interpolation::hermite (points[0], points[1], points[2], points[3], phase) + leadIn;
        phase += step;

        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            points[0] = points[1];
            points[1] = points[2];
            points[2] = points[3];
            points[3] = tick();
        }

        return y;
    }

private:
    float points[4] {};       // the ticks before, at, and two after the time read
    float step = 1.0f, phase = 0.0f;
    bool everySample = true, primed = false, leadsIn = false;
};
