#pragma once

#include "AnchorRate.h"

#include <cmath>
#include <numbers>

/** White noise that sounds at any rate as the same draws sound at 48 kHz.

    Drawn once a sample at a higher rate, white noise spreads its power over a
    wider band: the audible part of it falls by 10 log10 (rate / 48000) dB,
    and so does everything that filters it. process() scales each draw by
    anchor_rate::noiseGain(), so the power per hertz stays, and low-passes it
    at 24 kHz, where the 48 kHz noise ends, so that its whole power and the
    spread of its values (which a saturation after it hears) stay as well. At
    48 kHz and below it hands the draws back untouched.

    Held by value; prepare() on the message thread, process() on the thread
    that renders the owner. Above 48 kHz each sample costs two biquad sections.
    Header-only.
*/
class RateMatchedNoise
{
public:
    RateMatchedNoise() = default;

    /** Designs the gain and the low-pass for the rate; clears the state. */
    void prepare (double sampleRate) noexcept
    {
        gain = anchor_rate::noiseGain (sampleRate);
        limiting = gain > 1.0f;
        first = second = {};

        if (! limiting)
            return;

        // A fourth-order Butterworth at 24 kHz, where the noise of 48 kHz ends:
        // two sections of these qualities, bilinear, prewarped to the edge.
        constexpr double qualities[] { 0.54119610, 1.30656296 };
        const auto k = std::tan (std::numbers::pi * 0.5 * anchor_rate::rate / sampleRate);
        Section* sections[] { &first, &second };

        for (int i = 0; i < 2; ++i)
        {
            const auto q = qualities[i];
            const auto norm = 1.0 / (1.0 + k / q + k * k);
            auto& section = *sections[i];
            section.b0 = (float) (k * k * norm);
            section.b1 = (float) (2.0 * k * k * norm);
            section.b2 = section.b0;
            section.a1 = (float) (2.0 * (k * k - 1.0) * norm);
            section.a2 = (float) ((1.0 - k / q + k * k) * norm);
        }
    }

    /** Clears the low-pass; the design stays. */
    void reset() noexcept
    {
        first.s1 = first.s2 = second.s1 = second.s2 = 0.0f;
    }

    /** A centred draw (mean 0), shaped for the prepared rate. */
    float process (float draw) noexcept
    {
        return limiting ? limit (gain * draw) : draw;
    }

    /** The low-pass alone, for a signal whose level was already set for the
        rate (an impulse as tall as the rate is over 48 kHz, say). */
    float bandLimit (float x) noexcept
    {
        return limiting ? limit (x) : x;
    }

    /** The gain alone, for noise that is band-limited after it anyway. */
    float getGain() const noexcept     { return gain; }
    bool isLimiting() const noexcept   { return limiting; }

private:
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x) noexcept
        {
            const auto y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    float limit (float x) noexcept
    {
        return second.process (first.process (x));
    }

    Section first, second;
    float gain = 1.0f;
    bool limiting = false;
};
