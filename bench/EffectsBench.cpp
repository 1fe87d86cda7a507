// Cost of each effect per sample at the engine's rate and sub-block size, at
// demanding settings (every stage on, envelopes retriggered twice a second), of
// a filter and a delay whose settings an LFO moves every block and of a
// compressor keyed from another track, of one track's full chain, and of 16
// such tracks in 512-sample host blocks (typical and worst block). Every run
// flushes denormals to zero, as the audio callback does.
#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"
#include "voices/dsp/PseudoRandom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 32;

using Settings = std::initializer_list<std::pair<const char*, float>>;

// Sets the sample rate, then every parameter to its default, then the caller's settings. The
// overrides must come last, or the defaults would wipe them out.
template <typename Processor>
std::unique_ptr<Processor> makePrepared (Settings settings)
{
    auto processor = std::make_unique<Processor>();
    processor->setSampleRate (sampleRate);

    for (const auto& info : processor->getParameterInfos())
        processor->setParameter (info.id, info.defaultValue);

    for (const auto& [id, value] : settings)
        processor->setParameter (id, value);

    return processor;
}

/** 64 blocks of seeded noise, made before timing; copying one in is part of the cost. */
struct Input
{
    explicit Input (std::uint32_t seed = 7)
    {
        // One generator fills both channels in turn, so the right channel continues the sequence
        // where the left ended and the two differ. Subtracting 0.5 shifts the values down around
        // zero.
        PseudoRandom random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, random.nextUnit() - 0.5f);
    }

    void fill (juce::AudioBuffer<float>& block) noexcept
    {
        // The noise repeats after 64 blocks, 2048 samples: call 65 sees next at 64 and reads from
        // sample 0 again.
        const auto start = (next++ % 64) * blockSize;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise, c, start, blockSize);
    }

    juce::AudioBuffer<float> noise { 2, 64 * blockSize };
    int next = 0;
};

void report (benchmark::State& state, double checksum)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    // A rate divides by the run's time and the inversion turns that over, giving seconds per
    // sample: 1000 iterations are 32000 samples, and in 1.6 ms they give 5e-8, which the console
    // prints as 50n.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The value is the seconds of audio rendered, over 100, so the inverted rate is a percentage:
    // 1000 iterations are 0.667 s of audio, and 1.6 ms of work gives 0.0016 / 0.00667 = 0.24.
    state.counters["pct_of_one_core"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate / 100.0,
                                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The sum takes in one sample per block, so it depends on the iteration count; compare it only
    // between runs with equal counts.
    state.counters["checksum"] = checksum;
}

template <typename Processor>
void runEffect (benchmark::State& state, Settings settings, bool retrigger = false)
{
    juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    auto processor = makePrepared<Processor> (settings);
    Input input;
    juce::AudioBuffer<float> block (2, blockSize);
    double checksum = 0.0;
    long blocks = 0;

    for (auto _ : state)
    {
        input.fill (block);

        // Effects without triggerEnvelope() compile without this branch. 750 blocks of 32 samples
        // are 24000 samples, half a second; the count is raised before the test, so the first
        // trigger comes on the 750th block.
        if constexpr (requires { processor->triggerEnvelope(); })
            if (retrigger && ++blocks % 750 == 0)
                processor->triggerEnvelope();

        processor->process (block);
        checksum += block.getSample (0, blockSize - 1);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    report (state, checksum);
}
} // namespace

/** An effect whose settings an LFO moves before every block: triangles of
    0.5 Hz between each setting's two values, written into the parameters'
    LFO inputs as the sequencer's modulation does. */
struct Movement
{
    const char* id;
    // The setting is at from when the triangle is 0 and at to when it peaks.
    float from, to;
};

template <typename Processor>
void runMovingEffect (benchmark::State& state, Settings settings, std::initializer_list<Movement> movements,
                      const SidechainSource* key = nullptr)
{
    juce::ScopedNoDenormals noDenormals;
    auto processor = makePrepared<Processor> (settings);

    // Only a processor that takes a sidechain source gets the key, which is null unless the caller
    // passes one. The processor is given a bare pointer, so the source has to outlive the run.
    if constexpr (requires { processor->setSidechainSource (key); })
        processor->setSidechainSource (key);

    struct Moved
    {
        // Points into the processor, which owns the parameter, so it is valid only while the
        // processor lives.
        vurn::ModulatedParameter* parameter;
        float from, to;
    };

    std::vector<Moved> moved;
    // The lookup by id happens once, outside the timed loop. An id the processor does not know is
    // dropped without an error, and that setting then stays still.
    for (const auto& movement : movements)
        if (auto* parameter = processor->getParameter (movement.id); parameter != nullptr)
            moved.push_back ({ parameter, movement.from, movement.to });

    Input input;
    juce::AudioBuffer<float> block (2, blockSize);
    // 2 s * 48000 / 32 = 3000 blocks for one cycle, which is 0.5 Hz.
    constexpr long blocksPerCycle = (long) (2.0 * sampleRate / blockSize);
    double checksum = 0.0;
    long blocks = 0;

    for (auto _ : state)
    {
        input.fill (block);
        const auto phase = (float) (blocks++ % blocksPerCycle) / (float) blocksPerCycle;
        // Phase 0 gives 0, 0.5 gives 1 and 0.75 gives 0.5.
        const auto triangle = 1.0f - std::abs (2.0f * phase - 1.0f);

        // The value is interpolated in plain units and only then normalised: halfway from 300 to
        // 3000 it is 1650. The input is the distance from the normalised from, so it is 0 at the
        // start of a cycle; callers therefore set the parameter itself to the same value as from.
        for (const auto& m : moved)
            m.parameter->setInput (vurn::ModulatedParameter::firstLfoSlot,
                                   m.parameter->normalise (m.from + (m.to - m.from) * triangle) - m.parameter->normalise (m.from));

        processor->process (block);
        checksum += block.getSample (0, blockSize - 1);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    report (state, checksum);
}

/** The block before as another track made it: a kick every half second. */
struct KickTrack final : SidechainSource
{
    KickTrack()
    {
        // Filled once, the same in both channels: the curve climbs from 0 to 0.8 * sin (0.62),
        // about 0.46, at the last sample.
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                kick.setSample (c, i, 0.8f * (float) std::sin (0.02 * i));
    }

    const juce::AudioBuffer<float>* getPreviousTrackBuffer (int index) const noexcept override
    {
        // Index 1 is the one BM_CompressorKeyed selects with compressor_sidechain_source; other
        // indices have no buffer.
        return index == 1 ? &kick : nullptr;
    }

    juce::AudioBuffer<float> kick { 2, blockSize };
};

static void BM_Amplifier (benchmark::State& s)   { runEffect<AmplifierProcessor> (s, { { "amplifier_curve", 0.5f }, { "amplifier_decay_time", 2000 } }, true); }
static void BM_Compressor (benchmark::State& s)  { runEffect<CompressorProcessor> (s, { { "compressor_character", 1 }, { "compressor_threshold", -40 } }); }
static void BM_Distortion (benchmark::State& s)  { runEffect<DistortionProcessor> (s, { { "distortion_mix", 1 }, { "distortion_bits", 8 }, { "distortion_sample_rate_reduction", 4 }, { "distortion_soft_clip_drive", 5 } }); }
static void BM_DCBlocker (benchmark::State& s)   { runEffect<DCBlockerProcessor> (s, {}); }
static void BM_Delay (benchmark::State& s)       { runEffect<DelayProcessor> (s, { { "delay_mix", 1 }, { "delay_feedback", 0.9f }, { "delay_filter_width", 30 }, { "delay_stereoize", 50 } }); }
static void BM_EQ (benchmark::State& s)          { runEffect<EQProcessor> (s, { { "eq_band2_gain", 6 }, { "eq_band3_gain", -6 } }); }
static void BM_Filter (benchmark::State& s)      { runEffect<FilterProcessorStereo> (s, { { "filter_envelope_amount", 1 }, { "filter_resonance", 0.8f }, { "filter_frequency", 500 } }, true); }
static void BM_FilterMoving (benchmark::State& s)
{
    // The base frequency of 300 equals the movement's from, as runMovingEffect's offsets need.
    runMovingEffect<FilterProcessorStereo> (s, { { "filter_resonance", 0.8f }, { "filter_frequency", 300 } },
                                            { { "filter_frequency", 300, 3000 } });
}
static void BM_DelayMoving (benchmark::State& s)
{
    runMovingEffect<DelayProcessor> (s, { { "delay_mix", 0.5f }, { "delay_feedback", 0.5f }, { "delay_filter_width", 50 }, { "delay_filter_frequency", 500 } },
                                     { { "delay_filter_frequency", 500, 4000 }, { "delay_feedback", 0.5f, 0.8f } });
}
static void BM_CompressorKeyed (benchmark::State& s)
{
    // Built on the first call and kept until exit, so it outlives the processor that points to it.
    // The empty movement list leaves the settings still; runMovingEffect is used here for its key.
    static const KickTrack kick;
    runMovingEffect<CompressorProcessor> (s, { { "compressor_sidechain_source", 1 }, { "compressor_threshold", -24 }, { "compressor_release", 140 } },
                                          {}, &kick);
}
static void BM_Reverb (benchmark::State& s)      { runEffect<ReverbProcessor> (s, { { "reverb_enabled", 1 }, { "reverb_mix", 0.5f }, { "reverb_low_shelf_gain", 3 } }); }

/** One track's chain with every effect on, as a track runs it. */
struct TrackChain
{
    // phase is the starting block count, so chains given different phases retrigger their
    // envelopes on different blocks.
    explicit TrackChain (std::uint32_t seed, long phase) : input (seed), blocks (phase) {}

    void process (juce::AudioBuffer<float>& block) noexcept
    {
        input.fill (block);

        // Tested before the count is raised, so a chain with phase 0 triggers on its first block,
        // and one with phase 47 after 703 blocks.
        if (blocks++ % 750 == 0)
        {
            filter->triggerEnvelope();
            amplifier->triggerEnvelope();
        }

        // Each effect works in place on the output of the one before, so reordering these calls
        // changes both the sound and the checksum.
        filter->process (block);
        eq->process (block);
        delay->process (block);
        reverb->process (block);
        distortion->process (block);
        amplifier->process (block);
        compressor->process (block);
        blocker->processBlock (block);
    }

    std::unique_ptr<FilterProcessorStereo> filter = makePrepared<FilterProcessorStereo> ({ { "filter_envelope_amount", 1 }, { "filter_resonance", 0.8f } });
    std::unique_ptr<EQProcessor> eq = makePrepared<EQProcessor> ({ { "eq_band2_gain", 6 } });
    std::unique_ptr<DelayProcessor> delay = makePrepared<DelayProcessor> ({ { "delay_mix", 0.5f }, { "delay_feedback", 0.6f } });
    std::unique_ptr<ReverbProcessor> reverb = makePrepared<ReverbProcessor> ({ { "reverb_enabled", 1 } });
    std::unique_ptr<DistortionProcessor> distortion = makePrepared<DistortionProcessor> ({ { "distortion_mix", 0.5f }, { "distortion_soft_clip_drive", 3 } });
    std::unique_ptr<AmplifierProcessor> amplifier = makePrepared<AmplifierProcessor> ({});
    std::unique_ptr<CompressorProcessor> compressor = makePrepared<CompressorProcessor> ({ { "compressor_character", 0.5f } });
    std::unique_ptr<DCBlockerProcessor> blocker = makePrepared<DCBlockerProcessor> ({});
    Input input;
    long blocks;
};

static void BM_FullTrackChain (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    TrackChain chain (7, 0);
    juce::AudioBuffer<float> block (2, blockSize);
    double checksum = 0.0;

    for (auto _ : state)
    {
        chain.process (block);
        // Reporting the checksum also keeps the chain's output in use.
        checksum += block.getSample (0, blockSize - 1);
    }

    report (state, checksum);
}

/** The thread's CPU time in ns: what the work costs, without the time a
    shared machine gives to other processes. */
static double threadCpuNs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e9 + (double) now.tv_nsec;
}

/** 16 tracks with every effect on, one 512-sample host block per iteration
    (16 sub-blocks per track), each block's CPU time taken on its own: the
    median block is the typical load, the slowest the worst. */
static void BM_SixteenTrackChains (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int numTracks = 16, hostBlock = 512;
    // 512 / 48000 s is about 10.67 million ns, the time one host block lasts.
    constexpr double budgetNs = hostBlock / sampleRate * 1.0e9;

    std::vector<std::unique_ptr<TrackChain>> tracks;
    // Phases run from 0 to 705 in steps of 47, so any two tracks trigger at least 45 sub-blocks
    // apart. A host block spans 16, so it never holds two tracks' triggers. Each track also has
    // its own noise seed, 11 to 26.
    for (int t = 0; t < numTracks; ++t)
        tracks.push_back (std::make_unique<TrackChain> ((std::uint32_t) (11 + t), 47L * t));

    // All tracks can share this block because each chain overwrites it with its own input before
    // processing.
    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<double> blockNs;
    blockNs.reserve (1 << 16);
    double checksum = 0.0;

    for (auto _ : state)
    {
        const auto start = threadCpuNs();

        for (auto& track : tracks)
        {
            // A track renders its whole host block before the next one starts.
            for (int sub = 0; sub < hostBlock / blockSize; ++sub)
            {
                track->process (block);
                checksum += block.getSample (0, blockSize - 1);
            }
        }

        const auto end = threadCpuNs();

        // Stops recording once the reserved space is full, so the vector never reallocates; later
        // blocks still run but do not count towards the median or the worst.
        if (blockNs.size() < blockNs.capacity())
            blockNs.push_back (end - start);
    }

    // The median and the maximum are read by position, so the times must be sorted first. With an
    // even count, size / 2 picks the upper of the two middle values: index 2 of 4.
    std::sort (blockNs.begin(), blockNs.end());
    // The empty check guards the index and back(), which need at least one element. A median of
    // 2.67 million ns reports as 25.
    state.counters["typical_block_pct"] = blockNs.empty() ? 0.0 : 100.0 * blockNs[blockNs.size() / 2] / budgetNs;
    state.counters["worst_block_pct"] = blockNs.empty() ? 0.0 : 100.0 * blockNs.back() / budgetNs;
    state.counters["checksum"] = checksum;
}

BENCHMARK (BM_Amplifier);
BENCHMARK (BM_Compressor);
BENCHMARK (BM_Distortion);
BENCHMARK (BM_DCBlocker);
BENCHMARK (BM_Delay);
BENCHMARK (BM_EQ);
BENCHMARK (BM_Filter);
BENCHMARK (BM_FilterMoving);
BENCHMARK (BM_DelayMoving);
BENCHMARK (BM_CompressorKeyed);
BENCHMARK (BM_Reverb);
BENCHMARK (BM_FullTrackChain);
// The longer minimum time gathers more host blocks for the median and the worst to rest on.
BENCHMARK (BM_SixteenTrackChains)->MinTime (2.0);

BENCHMARK_MAIN();
