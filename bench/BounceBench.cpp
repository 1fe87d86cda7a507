#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "sequencer/bounce/BounceJob.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>

// An offline bounce of 16 tracks of the percussion kit, one voice per track
// with the effects a new track has, 16th notes, 4 bars at 128 BPM and 48 kHz
// in the page's 32-sample blocks: as one mix and as 16 stems. Reported as a
// multiple of real time on one core: the loop's length in seconds over the
// thread's CPU time for the whole bounce (pre-roll, two passes, seam check,
// file writing), and all the audio it rendered over the same time, with the
// files' total size beside them.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
constexpr int numTracks = 16;
constexpr int numBars = 4;
constexpr double tempo = 128.0;

const char* const percussionKit[] = { "FMKick", "DaisySPAnalogKick", "DaisySPSnare", "DaisySPSynthKick",
                                      "DaisySPSynthSnare", "SnareVoice", "ClapVoice", "BurstClapVoice",
                                      "ResonantClap2Voice", "HiHatVoice", "ModalHiHat1", "ModalHiHat2",
                                      "DaisyFM", "ZibKick1Voice", "ZibNoiseMachine", "RytmKick" };

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

void runBounce (benchmark::State& state, bool stems)
{
    ensureBuiltInParameterDefinitions();
    Sequencer seq;
    seq.prepareToPlay (hostBlock, sampleRate);
    seq.setTempo (tempo);
    for (int i = 1; i <= numTracks; ++i)
    {
        seq.addTrack (percussionKit[i - 1]);
        for (int s = 0; s < 16; ++s)
            seq.setStep (i, s, true);
    }

    const auto folder = juce::File::createTempFile ("quaro-bounce-bench");
    folder.createDirectory();
    vurn::bounce::Request request;
    request.stems = stems;
    request.trackIndices.resize (numTracks);
    std::iota (request.trackIndices.begin(), request.trackIndices.end(), 1);
    request.numBars = numBars;
    request.outputDir = folder;
    request.takeStamp = "bench";
    request.renderSeed = 1;

    double cpu = 0.0;
    juce::int64 bytes = 0, loopSamples = 0;
    int runs = 0;
    for (auto _ : state)
    {
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> cancel { false };
        const auto t0 = threadSeconds();
        const auto result = vurn::bounce::renderBounce (seq, request, progress, cancel);
        cpu += threadSeconds() - t0;

        state.PauseTiming();
        if (! result.success)
        {
            state.SkipWithError (result.error.toRawUTF8());
            break;
        }
        loopSamples = result.numSamples;
        bytes = 0;
        for (const auto& f : result.files)
            bytes += juce::File (f.filePath).getSize();
        folder.deleteRecursively();
        folder.createDirectory();
        ++runs;
        state.ResumeTiming();
    }
    folder.deleteRecursively();

    if (runs > 0)
    {
        const double perRun = cpu / runs;
        const double rendered = std::ceil (sampleRate / 32.0) * 32.0 + 2.0 * (double) loopSamples + 256.0;
        state.counters["loop_times_real_time"] = ((double) loopSamples / sampleRate) / perRun;
        state.counters["rendered_times_real_time"] = (rendered / sampleRate) / perRun;
        state.counters["megabytes_written"] = (double) bytes / 1.0e6;
    }
}

void BM_Bounce16TracksFourBarsMix (benchmark::State& state) { runBounce (state, false); }
BENCHMARK (BM_Bounce16TracksFourBarsMix)->Unit (benchmark::kMillisecond)->Iterations (3);
void BM_Bounce16TracksFourBarsStems (benchmark::State& state) { runBounce (state, true); }
BENCHMARK (BM_Bounce16TracksFourBarsStems)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

BENCHMARK_MAIN();
