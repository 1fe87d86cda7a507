#pragma once

namespace plaits
{
/** An organ-like stack of octave sawtooths and squares, all taken from one
    phase running from 0 to 8 (the way a divide-down organ derives its
    octaves), band-limited by halving the phase speed for high notes and by
    polynomial corrections at every step of the waveform.

    Part of the chord engine; used only by the thread that renders it. The
    output is one sample late.
*/
class DivideDownOscillator
{
public:
    static constexpr int registrationSize = 7;

    /** Adds size samples at frequency f (cycles per sample) into out. The
        registration holds the levels of the sawtooth and square at the
        fundamental, one and two octaves up, and the sawtooth three octaves up;
        levels and speed glide from the previous call's over the block. */
    void render (const float* registration, float* out, int size, float f, float gain) noexcept;

private:
    /** Per sample, over a call: the speed's and the levels' steps. */
    struct Steps
    {
        float increment, level1, level2, level4, level8;
    };

    /** The call's samples; `held` when the steps change nothing. */
    template <bool held>
    void renderRamped (const Steps& ramp, float* out, int size) noexcept;

    float phase = 0.0f;
    float nextSample = 0.0f;
    int segment = 0;
    float increment = 0.001f;
    float level1 = 0.0f;
    float level2 = 0.0f;
    float level4 = 0.0f;
    float level8 = 0.0f;
};
} // namespace plaits
