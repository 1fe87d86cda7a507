// Sample browser: search latency on a 100,000-file database per query shape
// (goal: under 10 ms for three or more characters with the index ready),
// folder scan speed in files per second, and database bytes per file.

#include "samples/browser/SampleFolderScan.h"
#include "samples/database/SampleBrowserDB.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

namespace
{
constexpr int libraryFiles = 100000;
constexpr int scanFiles = 1000;
constexpr int resultLimit = 500;

const char* const words[] = { "kick", "snare", "hihat", "clap", "tom", "crash", "ride", "perc", "bass", "pad",
                              "vox", "fx", "loop", "shaker", "rim", "sub", "acoustic", "vinyl", "dusty", "tape" };

/** One generated library for every benchmark of the process, built once. */
struct Library
{
    Library()
    {
        folder.createDirectory();
        // A fixed seed keeps the library, and so the row counts, comparable between runs.
        std::mt19937 random (20261120);
        std::uniform_int_distribution<size_t> pick (0, std::size (words) - 1);
        std::uniform_int_distribution<int> number (1, 999);

        vurn::SampleBrowserDB db;
        db.open (file());
        // One transaction spans all 100,000 rows, so they are not committed one at a time.
        db.beginTransaction();
        for (int i = 0; i < libraryFiles; ++i)
        {
            // The pack number changes every 500 files, giving 0 to 199, but the word before it is
            // drawn for each file. One number can therefore spread over up to 20 folders.
            const auto dir = "/home/user/Samples/" + std::string (words[pick (random)]) + " Pack " + std::to_string (i / 500);
            const auto name = std::string (words[pick (random)]) + "_" + words[pick (random)] + " "
                            + std::to_string (number (random)) + ".wav";
            // The index in the path keeps every path unique even when two files draw the same
            // name.
            db.upsertFile (dir + "/" + std::to_string (i) + name, dir, name, ".wav", 100000, 1700000000000, 500, 44100);
        }
        db.commitTransaction();
        // Closed before its size on disk is read.
        db.close();
        bytesPerFile = (double) juce::File (file()).getSize() / libraryFiles;
    }

    ~Library() { folder.deleteRecursively(); }

    std::string file() const { return folder.getChildFile ("bench.db").getFullPathName().toStdString(); }

    // Initialised before the constructor body runs, which needs the path. This only picks a name;
    // the constructor creates the directory.
    juce::File folder = juce::File::createTempFile ("samplebench");
    double bytesPerFile = 0;
};

// Built on first use, so a run filtered to the folder scan does not pay for it. The searches call
// it before their loops, which keeps the building out of their times.
Library& library()
{
    static Library instance;
    return instance;
}

void search (benchmark::State& state, const char* query, bool ready)
{
    vurn::SampleBrowserDB db;
    db.open (library().file());
    // The state is written to the database that all searches share, so it has to be set back to
    // ready after the loop, or later benchmarks would start from pending.
    if (! ready)
        db.setMeta ("fts_state", "pending");

    size_t rows = 0;
    for (auto _ : state)
        rows = db.searchFiles (query, resultLimit).size();

    if (! ready)
        db.setMeta ("fts_state", "ready");
    // Rows from the last search, requested with a limit of 500.
    state.counters["rows"] = (double) rows;
    state.counters["bytes_per_file"] = library().bytesPerFile;
}

void scanFolder (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("samplescan");
    folder.createDirectory();
    juce::WavAudioFormat wav;
    for (int i = 0; i < scanFiles; ++i)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile ("k" + juce::String (i) + ".wav"));
        if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), 44100, 1, 16, {}, 0) })
        {
            // On success the writer owns the stream, so the pointer must let go of it to avoid a
            // double delete. If no writer is made, the pointer still frees the stream.
            stream.release();
            // A tenth of a second of silence per file.
            juce::AudioBuffer<float> buffer (1, 4410);
            buffer.clear();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto path = folder.getFullPathName().toStdString();
    // Asked by the scan whether to stop; it answers no, so each pass runs to the end.
    const auto never = [] { return false; };
    for (auto _ : state)
    {
        // A fresh in-memory database for each pass, so no pass finds files stored by an earlier
        // one.
        SampleBrowserState shared;
        shared.db.open (":memory:");
        const auto listing = SampleFolderScan::listFolder (path, never);
        SampleFolderScan::writeFolder (shared, path, "", "scan", 0, *listing);
        SampleFolderScan::writeFiles (shared, formats, path, listing->files, never);
        // The rate below assumes 1000 files per pass, so a short listing must fail the benchmark.
        if (listing->files.size() != (size_t) scanFiles)
            state.SkipWithError ("the folder did not list every file");
    }
    state.counters["files_per_second"] = benchmark::Counter ((double) scanFiles * (double) state.iterations(),
                                                             benchmark::Counter::kIsRate);
    folder.deleteRecursively();
}
} // namespace

BENCHMARK_CAPTURE (search, one_letter_ready, "k", true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, two_letters_ready, "ki", true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, one_word_ready, "kick", true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, two_words_ready, "kick dusty", true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, rare_word_ready, "shaker_rim 12", true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, one_word_pending, "kick", false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (search, two_words_pending, "kick dusty", false)->Unit (benchmark::kMillisecond);
// Three passes at 1000 files each, 3000 files behind the reported rate.
BENCHMARK (scanFolder)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
