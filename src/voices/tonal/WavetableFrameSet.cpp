/*
 * Builds sets of single-cycle frames, reads interpolated samples from them and writes a JSON
 * preview of their shapes. A set comes either from eight formulas or from 16-bit PCM that is mixed
 * to mono, sliced and resampled; PCM too short for its stated size falls back to the formulas.
 * Both paths peak-normalise each frame before storing it. Reading mixes two neighbouring frames,
 * and wraps its indices with a mask that needs frameSize to be a power of two.
 */
#include "WavetableFrameSet.h"

#include "voices/dsp/HermiteInterpolation.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr int frameMask = WavetableFrameSet::frameSize - 1;

void normalisePeak (std::vector<float>& frame)
{
    float peak = 0.0f;

    for (const auto x : frame)
        peak = std::max (peak, std::abs (x));

    // A silent frame stays silent instead of blowing up its noise.
    if (peak > 0.001f)
        for (auto& x : frame)
            x /= peak;
}

// Calls shape with the point index and with t = i / 2048, so t runs from 0 up to but not including
// 1 and the cycle joins its own start.
template <typename Shape>
std::vector<float> makeFrame (Shape shape)
{
    std::vector<float> frame ((size_t) WavetableFrameSet::frameSize);

    for (int i = 0; i < WavetableFrameSet::frameSize; ++i)
        frame[(size_t) i] = shape (i, (float) i / (float) WavetableFrameSet::frameSize);

    normalisePeak (frame);
    return frame;
}

// Sums sines weighted by 1/h. A stride of 1 takes each harmonic, a stride of 2 from 1 takes the
// odd ones.
float harmonicSum (float t, int first, int last, int stride)
{
    float sum = 0.0f;

    for (int h = first; h <= last; h += stride)
        sum += std::sin (twoPi * (float) h * t) / (float) h;

    return sum;
}

float hermite (const float* frame, int i, float t) noexcept
{
    // The neighbours wrap round the cycle: at i = 0 the point before is 2047, and at i = 2047 the
    // next two are 0 and 1. frame[i] itself is not masked, so i must already lie in 0..2047.
    return dsp_interpolation::hermite (frame[(i - 1) & frameMask], frame[i], frame[(i + 1) & frameMask],
                                       frame[(i + 2) & frameMask], t);
}

float readFrame (const std::vector<float>& frame, int i, float t) noexcept
{
    return frame.size() == (size_t) WavetableFrameSet::frameSize ? hermite (frame.data(), i, t) : 0.0f;
}

/** A JSON string body: quotes, backslashes and control characters escaped,
    everything else as UTF-8. */
void appendEscaped (std::string& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";

    for (const auto c : text.toStdString())
    {
        // char may be signed, which would make UTF-8 bytes from 0x80 up negative and send them
        // down the control character branch.
        const auto u = (unsigned char) c;

        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (u < 0x20)
        {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
        else
        {
            out += c;
        }
    }
}
} // namespace

//==============================================================================
float WavetableFrameSet::read (float phase, float framePosition) const noexcept
{
    const auto count = std::min (numFrames, (int) frames.size());

    if (count <= 0)
        return std::sin (phase);

    // With 8 frames a position of 0.5 gives x = 3.5: frames 3 and 4, mixed half and half.
    const auto x = framePosition * (float) (count - 1);
    int lower = 0;
    float fraction = 0.0f;

    // A NaN position fails both comparisons and so reads frame 0, without reaching the cast to
    // int.
    if (x > (float) (count - 1))
    {
        lower = count - 1;
    }
    else if (x >= 0.0f)
    {
        lower = (int) x;
        fraction = x - (float) lower;
    }

    const auto upper = std::min (lower + 1, count - 1);
    const auto ph = phase / twoPi * (float) frameSize;

    // Tested before the cast below, since converting a non-finite float to int is undefined.
    if (! std::isfinite (ph))
        return 0.0f;

    // A phase of exactly 2 pi gives ph = 2048, which the mask takes back to point 0.
    const auto i = ((int) ph) & frameMask;
    const auto t = ph - std::floor (ph);
    const auto lo = readFrame (frames[(size_t) lower], i, t);
    const auto hi = readFrame (frames[(size_t) upper], i, t);
    return lo + (hi - lo) * fraction;
}

std::unique_ptr<WavetableFrameSet> createDefaultWavetableFrames()
{
    auto set = std::make_unique<WavetableFrameSet>();
    auto& frames = set->frames;
    frames.reserve ((size_t) WavetableFrameSet::numBuiltInFrames);

    // The order of these frames is what a position selects: frame k sits at k / 7.
    frames.push_back (makeFrame ([] (int, float t) { return std::sin (twoPi * t); }));
    frames.push_back (makeFrame ([] (int, float t) { return t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t; }));
    // The factors here and in the next frame cancel out in makeFrame, which divides by the peak.
    frames.push_back (makeFrame ([] (int, float t) { return harmonicSum (t, 1, 8, 1) * 0.63661975f; }));
    frames.push_back (makeFrame ([] (int, float t) { return harmonicSum (t, 1, 15, 2) * 1.2732395f; }));
    frames.push_back (makeFrame ([] (int, float t) { return std::sin (twoPi * t) + 0.5f * std::sin (2.0f * twoPi * t); }));
    frames.push_back (makeFrame ([] (int i, float) { return i < WavetableFrameSet::frameSize / 4 ? 1.0f : -1.0f; }));
    frames.push_back (makeFrame ([] (int, float t) { return std::sin (twoPi * t) + 0.3f * std::sin (3.0f * twoPi * t); }));
    frames.push_back (makeFrame ([] (int, float t) { return 2.0f * std::abs (std::sin (twoPi * t)) - 1.0f; }));

    set->numFrames = (int) frames.size();
    return set;
}

std::unique_ptr<WavetableFrameSet> createWavetableFramesFromSample (const AudioSampleImporter::ImportedSample& sample)
{
    const auto channels = sample.numChannels;
    const auto samples = sample.numSamples;

    // At least two samples are needed because the resampling below reads pairs. The products are
    // formed in size_t so that large counts do not overflow int.
    if (channels <= 0 || samples <= 1 || sample.data.getSize() < (size_t) channels * (size_t) samples * 2)
        return createDefaultWavetableFrames();

    std::vector<float> mono ((size_t) samples);
    const auto* pcm = static_cast<const juce::int16*> (sample.data.getData());

    for (int n = 0; n < samples; ++n)
    {
        float sum = 0.0f;

        for (int c = 0; c < channels; ++c)
            sum += (float) juce::ByteOrder::swapIfBigEndian (pcm[(size_t) n * (size_t) channels + (size_t) c]) / 32768.0f;

        mono[(size_t) n] = sum / (float) channels;
    }

    int count;
    float length;

    // Below 6144 samples the sample is halved, so 1000 samples give two frames of 500 stretched to
    // 2048 points. From there on, 6144 give three frames of 2048, and 600000 are capped at 256
    // frames of 2343.75 samples.
    if (samples < 3 * WavetableFrameSet::frameSize)
    {
        count = WavetableFrameSet::minFramesFromSample;
        length = (float) samples * 0.5f;
    }
    else
    {
        count = std::min (samples / WavetableFrameSet::frameSize, WavetableFrameSet::maxFramesFromSample);
        length = (float) samples / (float) count;
    }

    auto set = std::make_unique<WavetableFrameSet>();
    set->frames.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        std::vector<float> frame ((size_t) WavetableFrameSet::frameSize);

        for (int j = 0; j < WavetableFrameSet::frameSize; ++j)
        {
            const auto p = ((float) j / (float) WavetableFrameSet::frameSize) * length + (float) i * length;
            // Keeps g + 1 inside mono. With 2 samples, p = 1.5 gives g = 0 and f = 1.5, so the
            // point is 1.5 times the second sample minus half the first.
            const auto g = std::min ((int) p, samples - 2);
            // Past the last pair the line through them is extended.
            const auto f = p - (float) g;
            frame[(size_t) j] = (1.0f - f) * mono[(size_t) g] + f * mono[(size_t) g + 1];
        }

        // Each frame is scaled by its own peak, so level differences between slices of the sample
        // are lost.
        normalisePeak (frame);
        set->frames.push_back (std::move (frame));
    }

    set->numFrames = count;
    return set;
}

std::string buildWavetableFrameJson (const WavetableFrameSet& set, const juce::String& fileName, int pointsPerFrame)
{
    const auto count = std::max (0, std::min (set.numFrames, (int) set.frames.size()));
    const auto points = std::max (0, pointsPerFrame);

    std::string text;
    text.reserve ((size_t) points * (size_t) count * 10 + 256);
    text += "{\"numFrames\":" + std::to_string (count);
    text += ",\"pointsPerFrame\":" + std::to_string (points);
    text += ",\"filename\":\"";
    appendEscaped (text, fileName);
    text += "\",\"data\":[";

    // Carried across frames, because data is one flat array; a comma is written only once a number
    // precedes it, so skipped points leave no gap.
    bool first = true;

    for (int f = 0; f < count; ++f)
    {
        const auto& frame = set.frames[(size_t) f];
        const auto size = (int) frame.size();

        if (size == 0)
            continue;

        // With 2048 points and 4 segments, segment 0 spans 0 to 512 and gives index 256, and
        // segment 3 gives 1792.
        for (int k = 0; k < points; ++k)
        {
            // The middle of segment k.
            const auto index = (k * size / points + std::min (size, (k + 1) * size / points)) / 2;
            char buffer[32];
            // to_chars ignores the locale, so the decimal separator is a point as JSON requires. A
            // number too long for the buffer is skipped.
            const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), frame[(size_t) std::min (index, size - 1)],
                                                     std::chars_format::fixed, 4);

            if (error != std::errc() || end == buffer)
                continue;

            if (! first)
                text += ',';

            text.append (buffer, end);
            first = false;
        }
    }

    text += "]}";
    return text;
}
