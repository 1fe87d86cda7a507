// Save and restore cost of the host's state container, for a 16-track song
// document alone and with 16 stereo samples of 10 s each.

#include "persistence/StateChunk.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr int numTracks = 16;
constexpr int numPatterns = 8;
constexpr int numBaseParameters = 90;
constexpr double sampleRate = 44100.0;
constexpr int sampleSeconds = 10;
constexpr unsigned seed = 909;

// Sets each of 64 steps with a chance of one in four. The generator is shared by reference, so
// each call continues the sequence, and adding or moving a call changes everything generated after
// it.
juce::ValueTree makeStepsElement (std::mt19937& random)
{
    juce::ValueTree steps ("Steps");
    for (int s = 0; s < 64; ++s)
        steps.setProperty ("step" + juce::String (s), random() % 4 == 0, nullptr);
    return steps;
}

// Flags and values are two comma-separated lists of 64 entries that match by position. Steps 0, 8,
// 16 up to 56 carry 0.5 and the rest are marked as unset.
juce::ValueTree makeAutomationElement()
{
    juce::ValueTree automation ("StepAutomation");
    juce::StringArray flags, values;
    for (int s = 0; s < 64; ++s)
    {
        flags.add (s % 8 == 0 ? "1" : "0");
        values.add (s % 8 == 0 ? "0.5" : "0");
    }
    automation.appendChild (juce::ValueTree ("Parameter", { { "id", "filter_frequency" },
                                                            { "hasSteps", flags.joinIntoString (",") },
                                                            { "values", values.joinIntoString (",") } }), nullptr);
    return automation;
}

// A document of the size a full song has: master plus 16 tracks, every
// parameter stored, and the bank of 8 patterns.
juce::ValueTree makeSongDocument()
{
    std::mt19937 random (seed);
    juce::ValueTree document ("Parameters");
    juce::ValueTree sequencer ("Sequencer", { { "stateVersion", 8 }, { "tempo", 124.0 }, { "currentPatternIndex", 0 } });

    // Inclusive bound: index 0 is the master and 1 to 16 are the tracks, 17 in all, which makes
    // 1530 stored parameters.
    for (int t = 0; t <= numTracks; ++t)
    {
        juce::ValueTree track ("Track", { { "trackId", juce::String::toHexString ((juce::int64) random()) + juce::String::toHexString ((juce::int64) random()) },
                                          { "isMaster", t == 0 }, { "processorName", t == 0 ? "MasterFX" : "UserSampler" },
                                          { "swing", (double) 50.0f }, { "mixerVolume", (double) 0.707f },
                                          { "effectOrder", "Filter,Delay,Reverb,Distortion,Amplifier,Compressor" } });
        track.appendChild (makeStepsElement (random), nullptr);
        track.appendChild (makeAutomationElement(), nullptr);
        juce::ValueTree base ("BaseParameters");
        for (int p = 0; p < numBaseParameters; ++p)
            base.setProperty ("param_" + juce::String (p), (double) (float) std::uniform_real_distribution<double> (0.0, 1.0) (random), nullptr);
        track.appendChild (base, nullptr);
        sequencer.appendChild (track, nullptr);
    }

    // 8 patterns of 17 track patterns add 136 step sets to the 17 in the tracks themselves, 9792
    // step properties altogether.
    juce::ValueTree patterns ("Patterns");
    for (int i = 0; i < numPatterns; ++i)
    {
        juce::ValueTree pattern ("Pattern", { { "index", i }, { "name", "" } });
        for (int t = 0; t <= numTracks; ++t)
        {
            juce::ValueTree trackPattern ("TrackPattern", { { "trackIndex", t } });
            trackPattern.appendChild (makeStepsElement (random), nullptr);
            trackPattern.appendChild (makeAutomationElement(), nullptr);
            pattern.appendChild (trackPattern, nullptr);
        }
        patterns.appendChild (pattern, nullptr);
    }

    sequencer.appendChild (patterns, nullptr);
    document.appendChild (sequencer, nullptr);
    return document;
}

// A drum-like stereo hit train: decaying tones with a little seeded noise that
// decays with them, so the compressor sees audio rather than silence or noise.
StateSampleSnapshot makeSample (int index)
{
    // Each index has its own seed, so the 16 samples differ from each other but are the same on
    // every run.
    std::mt19937 random (seed + (unsigned) index);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const int frames = (int) sampleRate * sampleSeconds;

    StateSampleSnapshot sample;
    sample.id = "track" + juce::String (index);
    sample.fileName = sample.id + ".wav";
    sample.numChannels = 2;
    sample.numSamples = frames;
    // Two channels of two bytes per frame: 441000 frames take 1764000 bytes, and 16 samples about
    // 27 MB. The new memory is not cleared; the loop below fills all of it.
    sample.pcm16.setSize ((size_t) frames * 4);
    auto* pcm = static_cast<juce::int16*> (sample.pcm16.getData());

    for (int f = 0; f < frames; ++f)
    {
        // Time restarts every 22050 frames, so a new hit begins each half second, 20 in all. By
        // then the envelope has fallen to exp(-4), about 0.018.
        const auto t = (float) (f % 22050) / (float) sampleRate;
        const auto envelope = std::exp (-t * 8.0f);
        // The pitch rises with the index, from 60 Hz for sample 0 to 360 Hz for sample 15.
        const auto tone = std::sin (2.0f * juce::MathConstants<float>::pi * (60.0f + 20.0f * (float) index) * t);

        // Noise is drawn anew for each channel, so left and right are not identical. The peak is
        // at most 0.85 of full scale, about 27852, which fits 16 bits without clipping. Samples
        // are stored little-endian whatever the machine.
        for (int c = 0; c < 2; ++c)
            pcm[f * 2 + c] = (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) (juce::int16) ((tone * 0.8f + noise (random)) * envelope * 32767.0f));
    }

    return sample;
}

// Without samples the list stays empty and only the song document is stored.
StateChunkContents makeContents (bool withSamples)
{
    StateChunkContents contents;
    contents.document = makeSongDocument();

    if (withSamples)
        for (int i = 0; i < numTracks; ++i)
            contents.samples.push_back (makeSample (i));

    return contents;
}

void saveContainer (benchmark::State& state)
{
    // Built before the loop, so generating the song and audio is not timed.
    const auto contents = makeContents (state.range (0) != 0);
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        writeStateChunk (contents, block);
        benchmark::DoNotOptimize (block.getData());
    }

    state.counters["container_kB"] = (double) block.getSize() / 1024.0;
    // One byte from the middle of the container serves as a cheap fingerprint; the size check
    // avoids indexing an empty block.
    state.counters["checksum"] = (double) (block.getSize() > 0 ? static_cast<const juce::uint8*> (block.getData())[block.getSize() / 2] : 0);
}

void restoreContainer (benchmark::State& state)
{
    juce::MemoryBlock block;
    // The container is written once, untimed, and each iteration reads the same bytes.
    writeStateChunk (makeContents (state.range (0) != 0), block);
    size_t samples = 0;

    for (auto _ : state)
    {
        // The restored contents are destroyed at the end of each iteration, so freeing them is
        // part of the measured time.
        auto contents = readStateChunk (block.getData(), (int) block.getSize());
        samples = contents.samples.size();
        benchmark::DoNotOptimize (contents.document.getNumChildren());
    }

    state.counters["container_kB"] = (double) block.getSize() / 1024.0;
    // Shows how many samples came back from the last read, to compare with the 16 that went in.
    state.counters["samples"] = (double) samples;
}
} // namespace

// Argument 0 stores the document alone, 1 adds the samples.
BENCHMARK (saveContainer)->ArgName ("samples")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (restoreContainer)->ArgName ("samples")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
