#pragma once

#include "StereoLanes.h"
#include "voices/dsp/StateVariableFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

/** The arithmetic of StateVariableFilter::processSample, operation for
    operation, with the tuning read from a StateVariableFilter that designs it
    and the state kept by the caller: in float for one channel, or in the
    lanes of a StereoLanes register for two channels at once, where a block
    loop holds it in registers. The same numbers either way.

    Pure arithmetic on the caller's values; used by the thread that renders
    its owner.
*/
struct StateVariableStage
{
    using Lanes = StereoLanes::Register;

    /** What the designing filter was tuned to. */
    struct Tuning
    {
        float coefficient = 0.25f, damping = 0.0f, drive = 0.0f, limit = 1.0f;

        static Tuning of (const StateVariableFilter& filter) noexcept
        {
            return { filter.getFrequencyCoefficient(), filter.getDamping(), filter.getDrive(), filter.getBandLimit() };
        }
    };

    /** What carries from one sample to the next. */
    struct State
    {
        float low = 0.0f, band = 0.0f;
    };

    template <typename T>
    struct Outputs
    {
        T low, high, band, notch;
    };

    template <typename T>
    struct Run
    {
        T coefficient, damping, drive, limit, low, band;

        /** Both passes on one input sample; the means of the passes' outputs. */
        forcedinline Outputs<T> process (T x) noexcept
        {
            x = finiteOrZero (x);

            auto notch = x - damping * band;
            low = low + coefficient * band;
            auto high = notch - low;
            band = clampBand (coefficient * high + band - ((band * drive) * band) * band, limit);

            const auto low1 = low, high1 = high, band1 = band, notch1 = notch;

            notch = x - damping * band;
            low = low + coefficient * band;
            high = notch - low;
            band = clampBand (coefficient * high + band - ((band * drive) * band) * band, limit);

            return { low1 * 0.5f + low * 0.5f, high1 * 0.5f + high * 0.5f,
                     band1 * 0.5f + band * 0.5f, notch1 * 0.5f + notch * 0.5f };
        }
    };

    static Run<float> single (const Tuning& t, const State& s) noexcept
    {
        return { t.coefficient, t.damping, t.drive, t.limit, s.low, s.band };
    }

    static Run<Lanes> pair (const Tuning& l, const Tuning& r, const State& sl, const State& sr) noexcept
    {
        return { StereoLanes::of (l.coefficient, r.coefficient), StereoLanes::of (l.damping, r.damping),
                 StereoLanes::of (l.drive, r.drive), StereoLanes::of (l.limit, r.limit),
                 StereoLanes::of (sl.low, sr.low), StereoLanes::of (sl.band, sr.band) };
    }

    /** New tunings for a pair that runs on; its state stays. */
    static void retune (Run<Lanes>& run, const Tuning& l, const Tuning& r) noexcept
    {
        run.coefficient = StereoLanes::of (l.coefficient, r.coefficient);
        run.damping = StereoLanes::of (l.damping, r.damping);
        run.drive = StereoLanes::of (l.drive, r.drive);
        run.limit = StereoLanes::of (l.limit, r.limit);
    }

    static State stateOf (const Run<float>& run) noexcept   { return { run.low, run.band }; }

    /** One sample through a filter whose state the caller keeps between samples. */
    static Outputs<float> step (const Tuning& t, State& s, float x) noexcept
    {
        auto run = single (t, s);
        const auto outputs = run.process (x);
        s = stateOf (run);
        return outputs;
    }
    static State leftStateOf (const Run<Lanes>& run) noexcept    { return { StereoLanes::left (run.low), StereoLanes::left (run.band) }; }
    static State rightStateOf (const Run<Lanes>& run) noexcept   { return { StereoLanes::right (run.low), StereoLanes::right (run.band) }; }

private:
    static float finiteOrZero (float x) noexcept                { return std::isfinite (x) ? x : 0.0f; }
    static float clampBand (float band, float limit) noexcept   { return std::clamp (band, -limit, limit); }

    static Lanes finiteOrZero (Lanes x) noexcept
    {
        return x & Lanes::lessThan (Lanes::abs (x), Lanes::expand (std::numeric_limits<float>::infinity()));
    }

    /** As std::clamp, NaN included: the vector min and max hand back their second operand then. */
    static Lanes clampBand (Lanes band, Lanes limit) noexcept
    {
        return Lanes::min (limit, Lanes::max (Lanes::expand (0.0f) - limit, band));
    }
};
