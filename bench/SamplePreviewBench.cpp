// The preview cache: decode time of a 60 s stereo file and the cache's memory
// per minute of audio.
#include "samples/SamplePreviewManager.h"
#include "shell/PreviewSampleDecoding.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double fileRate = 48000.0;
constexpr double fileSeconds = 60.0;

/** A 60 s stereo 16-bit WAV of seeded noise, written once by sox (argument vector). */
juce::File sixtySecondFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quaro-preview-bench.wav");
        juce::ChildProcess sox;
        const juce::StringArray args { "sox", "-R", "-n", "-r", juce::String (fileRate, 0), "-c", "2", "-b", "16",
                                       f.getFullPathName(), "synth", juce::String (fileSeconds, 0), "whitenoise", "vol", "0.5" };
        if (! sox.start (args) || ! sox.waitForProcessToFinish (60000) || sox.getExitCode() != 0)
            f = juce::File();
        return f;
    }();
    return file;
}

/** Decodes the file into an empty cache (the blocking path) per iteration and
    reports the time as a share of the audio's own length, and the cache's
    bytes per minute of audio. */
void decodeSixtySecondsStereo (benchmark::State& state)
{
    const auto file = sixtySecondFile();
    if (file == juce::File())
    {
        state.SkipWithError ("sox could not write the file");
        return;
    }

    size_t bytes = 0;
    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    for (auto _ : state)
    {
        state.PauseTiming();
        auto manager = std::make_unique<SamplePreviewManager> (&decodePreviewSample);
        state.ResumeTiming();

        benchmark::DoNotOptimize (manager->ensureSampleCached (file));

        state.PauseTiming();
        bytes = manager->getCacheBytes();
        manager.reset();
        state.ResumeTiming();
    }

    state.counters["audio_s"] = fileSeconds;
    state.counters["cache_MiB_per_min"] = (double) bytes / (1024.0 * 1024.0) * (60.0 / fileSeconds);
    state.counters["minutes_in_200MiB"] = bytes > 0 ? (double) SamplePreviewManager::defaultMaxCacheBytes / (double) bytes * (fileSeconds / 60.0) : 0.0;
    state.counters["realtime_x"] = benchmark::Counter (fileSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (decodeSixtySecondsStereo)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

BENCHMARK_MAIN();
