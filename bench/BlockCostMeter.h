#pragma once

// What a render benchmark reports for its host blocks: the share of one core
// in the thread's CPU time (typical and worst block) and the output's peak,
// RMS and a checksum of its bits, its fingerprint.
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quaro::bench
{
class BlockCostMeter
{
public:
    static double threadSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
    }

    /** Times one block rendered by render() into buffer, then reads the buffer. */
    template <typename Render>
    void measure (const juce::AudioBuffer<float>& buffer, Render&& render)
    {
        const auto t0 = threadSeconds();
        render();
        const auto took = threadSeconds() - t0;
        total += took;
        worst = std::max (worst, took);
        ++blocks;

        const auto n = buffer.getNumSamples();
        peak = std::max (peak, (double) buffer.getMagnitude (0, n));
        for (int c = 0; c < 2; ++c)
        {
            squares += (double) buffer.getRMSLevel (c, 0, n) * buffer.getRMSLevel (c, 0, n);
            // FNV-1a over each sample's bits: a render that moved by one bit shows.
            const auto* samples = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                std::uint32_t bits = 0;
                std::memcpy (&bits, samples + i, sizeof (bits));
                checksum = (checksum ^ bits) * 16777619u;
            }
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    /** The thread's CPU time in every block measured so far. */
    double totalSeconds() const noexcept { return total; }

    void report (benchmark::State& state, double blockSeconds) const
    {
        const auto count = (double) std::max<std::int64_t> (1, blocks);
        state.counters["typical_percent_of_core"] = 100.0 * (total / count) / blockSeconds;
        state.counters["worst_percent_of_core"] = 100.0 * worst / blockSeconds;
        state.counters["output_peak"] = peak;
        state.counters["output_rms"] = std::sqrt (squares / (2.0 * count));
        state.counters["output_checksum"] = (double) checksum;
    }

private:
    double total = 0.0, worst = 0.0, peak = 0.0, squares = 0.0;
    std::int64_t blocks = 0;
    std::uint32_t checksum = 2166136261u;
};
} // namespace quaro::bench
