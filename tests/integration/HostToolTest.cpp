#include "HostStateFile.h"
#include "parameters/TrackHostParameterSpecs.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "persistence/StateChunk.h"
#include "shell/RI909Processor.h"
#include "support/TestEnvironment.h"
#include "support/WrappedText.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
struct Run
{
    int exitCode = -1;
    juce::var json;
    juce::String output;
};

/** The tool's exit code and all it printed. */
Run runHostForText (const juce::StringArray& arguments)
{
    juce::StringArray command { QUARO_HOST_TOOL };
    command.addArray (arguments);
    juce::ChildProcess child;
    Run run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (600000 * quaro::test::timeBoundScale);
    run.exitCode = (int) child.getExitCode();
    return run;
}

Run runHost (const juce::StringArray& arguments)
{
    auto run = runHostForText (arguments);
    // The answer is the one JSON line; the plug-in's diagnostics share the pipe.
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.startsWithChar ('{'))
            run.json = juce::JSON::parse (line);
    // A tool that a signal ended reads as exit code 0 here; it gave no answer.
    if (run.exitCode == 0 && ! run.json.isObject())
        run.exitCode = -1;
    return run;
}

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("quaro-it-" + juce::String ((int) getpid()) + "-" + name);
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return audio;
}

/** One track of a song: its voice, the steps it plays, parameter values, a
    name of its own, if any, and its length in steps. */
struct SongTrack
{
    const char* voice;
    std::vector<int> steps;
    std::vector<std::pair<const char*, float>> parameters;
    const char* customName = nullptr;
    int length = 16;
};

/** Writes, as a host stores it, the state of a song at 120 BPM whose tracks
    1, 2 ... play the given steps of pattern 0; the tracks' names as the
    engine gives them go to trackNames when asked for. */
bool writeSongState (const juce::File& file, const std::vector<SongTrack>& tracks, juce::StringArray* trackNames = nullptr)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    RI909Processor processor;
    auto& seq = processor.getSequencer();
    seq.setTempo (120.0);
    for (const auto& track : tracks)
    {
        const int index = seq.addTrack (track.voice);
        if (index != seq.getNumTracks() - 1 || index < 1)
            return false;
        for (const auto& [id, value] : track.parameters)
            seq.setTrackParameter (index, id, value);
        seq.setTrackLength (index, track.length, false);
        for (const int step : track.steps)
            seq.setPatternStep (index, step, 0, true);
        if (track.customName != nullptr)
            seq.setTrackCustomName (index, track.customName);
        if (trackNames != nullptr)
            trackNames->add (seq.getTrackName (index));
    }
    return writeHostStateFile (processor, file);
}

/** The id a VST3 host knows a parameter by: JUCE's wrapper hashes the
    plug-in's own id and clears the sign bit. */
juce::String hostId (const juce::String& pluginId)
{
    return juce::String (pluginId.hashCode() & 0x7fffffff);
}

/** Host id to name of every parameter, listed by the tool after it restored
    the state (none: a new instance). */
std::map<juce::String, juce::String> hostParameterNames (const juce::File& state = {})
{
    juce::StringArray arguments { "params", QUARO_VST3_BUNDLE };
    if (state != juce::File())
        arguments.addArray ({ "--state-in", state.getFullPathName() });
    const auto run = runHost (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    std::map<juce::String, juce::String> names;
    if (const auto* list = run.json["parameters"].getArray())
        for (const auto& p : *list)
            names[p["id"].toString()] = p["name"].toString();
    return names;
}

/** RMS of the main output's left channel from one time to another, in seconds at 48 kHz. */
float levelBetween (const juce::AudioBuffer<float>& audio, double from, double to)
{
    const int start = (int) (from * 48000.0), end = juce::jmin (audio.getNumSamples(), (int) (to * 48000.0));
    return end > start ? audio.getRMSLevel (0, start, end - start) : -1.0f;
}

/** The "sample bytes" lines of a --midi-log render, in the order logged,
    with the samples moved back by shift and only those before end. */
juce::StringArray midiLines (const juce::var& json, juce::int64 shift, juce::int64 end)
{
    juce::StringArray lines;
    if (const auto* events = json["midiOut"].getArray())
        for (const auto& e : *events)
            if (const auto at = (juce::int64) e["sample"] - shift; at < end)
                lines.add (juce::String (at) + " " + e["bytes"].toString());
    return lines;
}
} // namespace

TEST (HostTool, ReportsTheIdentityBusesAndLatency)
{
    const auto run = runHost ({ "info", QUARO_VST3_BUNDLE });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto& info = run.json;

    const auto factory = info["factory"];
    EXPECT_EQ (factory["vendor"].toString(), "Vurn Synthesizer");
    EXPECT_TRUE ((bool) factory["exportsModuleEntry"] && (bool) factory["exportsModuleExit"]);
    const auto* classes = factory["classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_EQ (classes->size(), 2);
    const char* categories[] = { "Audio Module Class", "Component Controller Class" };
    for (int i = 0; i < 2; ++i)
    {
        const auto& c = (*classes)[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (c["category"].toString(), categories[i]);
        EXPECT_EQ (c["name"].toString(), "Quaro Drum Machine");
        EXPECT_EQ (c["subCategories"].toString(), "Instrument|Synth");
        EXPECT_EQ (c["version"].toString(), "2026.11.020");
        EXPECT_EQ (c["sdkVersion"].toString(), "VST 3.8.0");
        EXPECT_EQ (c["cidTail"].toString(), "VurnQro0");
    }

    EXPECT_EQ (info["name"].toString(), "Quaro Drum Machine");
    EXPECT_EQ (info["manufacturer"].toString(), "Vurn Synthesizer");
    EXPECT_TRUE ((bool) info["isInstrument"]);
    EXPECT_EQ (info["inputs"].size(), 0);

    const auto* outputs = info["outputs"].getArray();
    ASSERT_NE (outputs, nullptr);
    ASSERT_EQ (outputs->size(), 17);
    EXPECT_EQ ((*outputs)[0]["name"].toString(), "Main");
    EXPECT_TRUE ((bool) (*outputs)[0]["enabled"]);
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ ((int) (*outputs)[i]["channels"], 2);
        if (i > 0)
        {
            EXPECT_EQ ((*outputs)[i]["name"].toString(), "Track " + juce::String (i));
            EXPECT_FALSE ((bool) (*outputs)[i]["enabled"]);
        }
    }
    EXPECT_TRUE ((bool) info["acceptsMidi"] && (bool) info["producesMidi"]);

    juce::dsp::Oversampling<float> reference (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    reference.initProcessing (512);
    EXPECT_EQ ((int) info["latency"], 128 + (int) reference.getLatencyInSamples());
}

TEST (HostTool, RendersFiniteAudioAtEveryRateAndBlockSize)
{
    const auto script = scratch ("script.json");
    script.replaceWithText (R"({ "tempo": 124, "playing": true, "loop": { "startPpq": 0, "endPpq": 8 },
        "transport": [ { "at": 2.0, "play": false }, { "at": 3.0, "play": true, "positionPpq": 4 },
                       { "at": 5.0, "tempo": 90 } ],
        "midi": [ { "at": 0.25, "note": 36 }, { "at": 1.0, "note": 62 }, { "at": 4.0, "note": 37, "velocity": 30 } ] })");

    for (const char* rate : { "44100", "48000", "96000" })
        for (const char* block : { "1", "31", "512", "2048" })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + block);
            const auto out = scratch (juce::String (rate) + "-" + block + ".wav");
            const auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "10",
                                        "--rate", rate, "--block", block, "--script", script.getFullPathName(),
                                        "--track-buses" });
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE ((bool) run.json["finite"]);
            EXPECT_EQ ((juce::int64) run.json["samples"], (juce::int64) (10 * juce::String (rate).getIntValue()));
            EXPECT_TRUE (out.getSize() > 44);
            out.deleteFile();
        }
    script.deleteFile();
}

TEST (HostTool, EveryCommandAnswersHelpWithItsUsageAndDoesNothingElse)
{
    // The tool runs in an empty folder of its own, where a render would
    // leave render.wav and a save its file.
    const auto folder = scratch ("help");
    folder.createDirectory();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();

    const juce::StringArray commands { "info", "render", "state", "params", "editor" };
    for (const auto& command : commands)
        for (const auto& arguments : { juce::StringArray { command, "--help" }, juce::StringArray { command, "-h" },
                                       juce::StringArray { command, QUARO_VST3_BUNDLE, "--help" },
                                       juce::StringArray { command, QUARO_VST3_BUNDLE, "--seconds", "1", "--save", "saved.bin", "-h" } })
        {
            SCOPED_TRACE (arguments.joinIntoString (" "));
            const auto run = runHostForText (arguments);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.startsWith ("quaro-host " + command + " ")) << run.output;
            EXPECT_FALSE (run.output.contains ("{")) << "no answer of a command that ran";
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }

    for (const char* help : { "--help", "-h" })
    {
        const auto run = runHostForText ({ help });
        EXPECT_EQ (run.exitCode, 0);
        for (const auto& command : commands)
            EXPECT_TRUE (run.output.contains ("quaro-host " + command + " ")) << help << ": " << run.output;
    }

    const auto unknown = runHostForText ({ "mix", "--help" });
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.output.contains ("unknown command mix")) << unknown.output;

    previous.setAsCurrentWorkingDirectory();
    folder.deleteRecursively();
}

// The render is written as it renders: holding it would take the tool 8 bytes
// a frame, 58 MB more for 150 s than for 5 s. Each test runs in a process of
// its own, so the children's largest resident size is this test's tools.
TEST (HostTool, ALongRenderTakesTheMemoryOfAShortOneAndIsWrittenWhole)
{
    const auto largestChildKiB = []
    {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return (juce::int64) usage.ru_maxrss;
    };
    const auto render = [] (const juce::File& out, const char* seconds)
    {
        return runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", seconds, "--rate", "48000",
                          "--state-in", QUARO_DEMO_SONG });
    };

    const auto shortWav = scratch ("short.wav"), longWav = scratch ("long.wav");
    ASSERT_EQ (render (shortWav, "5").exitCode, 0);
    const auto afterShort = largestChildKiB();
    const auto run = render (longWav, "150");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_LT (largestChildKiB() - afterShort, 16 * 1024) << "KiB more for 150 s than for 5 s";

    // The header counts every frame, and the file holds the level the tool printed.
    const auto audio = readWav (longWav);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 150 * 48000);
    double sumSquares = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (const auto sample : std::span (audio.getReadPointer (ch), (size_t) audio.getNumSamples()))
            sumSquares += (double) sample * sample;
    EXPECT_GT ((double) run.json["peak"], 0.1);
    EXPECT_NEAR (juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()), audio.getMagnitude (1, 0, audio.getNumSamples())),
                 (double) run.json["peak"], 1.0e-6);
    EXPECT_NEAR (std::sqrt (sumSquares / (2.0 * audio.getNumSamples())), (double) run.json["rms"], 1.0e-6);

    shortWav.deleteFile();
    longWav.deleteFile();
}

TEST (HostTool, RestoresSavedStateIntoANewInstance)
{
    const auto state = scratch ("state.bin");
    auto saved = runHost ({ "state", QUARO_VST3_BUNDLE, "--save", state.getFullPathName() });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    EXPECT_GT ((int) saved.json["bytes"], 3);

    auto restored = runHost ({ "state", QUARO_VST3_BUNDLE, "--restore", state.getFullPathName() });
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    EXPECT_EQ ((int) restored.json["bytesAfterRestore"], (int) saved.json["bytes"]);

    // Garbage from a host must not take the plug-in down: it keeps its song
    // and says so. A file that is no host state at all the tool refuses.
    const juce::String garbage ("QUAR garbage that is no state");
    ASSERT_TRUE (writeHostStateFile (juce::MemoryBlock (garbage.toRawUTF8(), (size_t) garbage.getNumBytesAsUTF8()), state));
    const auto fromHost = runHost ({ "state", QUARO_VST3_BUNDLE, "--restore", state.getFullPathName() });
    EXPECT_EQ (fromHost.exitCode, 0) << fromHost.output;
    EXPECT_TRUE (fromHost.output.contains ("could not be read")) << fromHost.output;

    state.replaceWithText (garbage);
    const auto notAState = runHost ({ "state", QUARO_VST3_BUNDLE, "--restore", state.getFullPathName() });
    EXPECT_EQ (notAState.exitCode, 1);
    EXPECT_TRUE (notAState.output.contains ("refused the state")) << notAState.output;
    state.deleteFile();
}

TEST (HostTool, TheDemoSongPlaysAndSurvivesASaveIntoANewInstance)
{
    const auto script = scratch ("demo-script.json");
    script.replaceWithText (R"({ "tempo": 124, "playing": true, "loop": { "startPpq": 0, "endPpq": 16 } })");
    const auto render = [&] (const juce::File& stateIn, const juce::File& out, const juce::File& stateOut)
    {
        return runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "4", "--rate", "48000",
                          "--script", script.getFullPathName(), "--state-in", stateIn.getFullPathName(),
                          "--state-out", stateOut.getFullPathName() });
    };

    const auto firstWav = scratch ("demo-1.wav"), secondWav = scratch ("demo-2.wav");
    const auto saved = scratch ("demo-saved.state"), savedAgain = scratch ("demo-saved-again.state");

    const auto first = render (juce::File (QUARO_DEMO_SONG), firstWav, saved);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE ((bool) first.json["finite"]);
    EXPECT_GT ((double) first.json["peak"], 0.05) << "the restored kit plays its patterns";
    EXPECT_LT ((double) first.json["peak"], juce::Decibels::decibelsToGain (-0.3)) << "the song leaves headroom";

    // A new instance restored from what the first one saved plays the same song.
    const auto second = render (saved, secondWav, savedAgain);
    ASSERT_EQ (second.exitCode, 0) << second.output;
    juce::MemoryBlock a, b;
    ASSERT_TRUE (firstWav.loadFileAsData (a) && secondWav.loadFileAsData (b));
    EXPECT_TRUE (a == b) << "the same samples, bit for bit";

    for (const auto& f : { script, firstWav, secondWav, saved, savedAgain })
        f.deleteFile();
}

TEST (HostTool, TheShippedDemoSongIsWhatItsToolMakes)
{
    const auto made = scratch ("made-demo.state");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { QUARO_MAKE_DEMO_SONG, made.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    juce::MemoryBlock shipped, fresh;
    ASSERT_TRUE (juce::File (QUARO_DEMO_SONG).loadFileAsData (shipped) && made.loadFileAsData (fresh));
    EXPECT_TRUE (shipped == fresh) << "remake tools/demo-song/demo-song.state with the command in its README";
    made.deleteFile();
}

TEST (HostTool, TheDemoSongShowsTheInstrumentWithItsEffectsWhereAMixNeedsThem)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    RI909Processor processor;
    const auto blob = readHostStateFile (juce::File (QUARO_DEMO_SONG));
    ASSERT_FALSE (blob.isEmpty());
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto& seq = processor.getSequencer();
    ASSERT_EQ (seq.getNumTracks(), 17) << "the master and 16 tracks";

    const auto effectIsOn = [&seq] (int track, const juce::String& effect)
    { return seq.getTrackParameterValue (track, effect + "_enabled") > 0.5f; };
    // A modulated parameter is heard when it belongs to the voice or to an effect that is on.
    const auto heard = [&] (const juce::String& trackId, const juce::String& paramId)
    {
        for (int t = 0; t < seq.getNumTracks(); ++t)
            if (seq.getTrack (t)->getTrackId() == trackId)
                return paramId.startsWith ("voice_") || effectIsOn (t, paramId.upToFirstOccurrenceOf ("_", false, false));
        return false;
    };

    std::set<juce::String> voices;
    std::map<juce::String, int> tracksWith;
    bool sirenPlays = false, left = false, right = false;
    for (int t = 1; t < seq.getNumTracks(); ++t)
    {
        const auto& voice = seq.getTrack (t)->processorName;
        voices.insert (voice);
        for (const char* effect : { "filter", "distortion", "compressor", "delay", "reverb" })
            tracksWith[effect] += effectIsOn (t, effect) ? 1 : 0;
        for (int s = 0; s < 64; ++s)
            sirenPlays = sirenPlays || (voice == "DubSiren" && seq.getStep (t, s));
        left = left || seq.getTrackPan (t) < -0.1f;
        right = right || seq.getTrackPan (t) > 0.1f;
    }

    EXPECT_GE (voices.size(), 12u) << "many voice types";
    EXPECT_TRUE (sirenPlays) << "the siren has steps in the pattern that plays";
    EXPECT_TRUE (left && right) << "tracks panned across the field";
    for (const char* effect : { "filter", "distortion", "compressor", "delay", "reverb" })
        EXPECT_GE (tracksWith[effect], 1) << effect << " on a track";
    EXPECT_TRUE (effectIsOn (0, "compressor") && effectIsOn (0, "filter")) << "the master has its own effects";
    // Echoes and reverbs where the arrangement needs them, not on every track.
    EXPECT_LE (tracksWith["delay"], 3);
    EXPECT_LE (tracksWith["reverb"] + (effectIsOn (0, "reverb") ? 1 : 0), 3);

    const auto macro = seq.getMacroInfo (0);
    ASSERT_FALSE (macro.empty()) << "the song has a macro";
    for (const auto& mapping : macro)
        EXPECT_TRUE (heard (mapping.trackId, mapping.paramId)) << "macro 1 moves " << mapping.paramId << ", which is off";
    for (int lfo = 0; lfo < 3; ++lfo)
        for (const auto& mapping : seq.lfoManager.getMappings (lfo))
            EXPECT_TRUE (heard (mapping.trackId, mapping.paramId)) << "LFO " << lfo + 1 << " moves " << mapping.paramId << ", which is off";
}

TEST (HostTool, MidiMachineNotesReachTheHostAtTheirSamples)
{
    // Two MIDI-only tracks at 120 BPM: 6000 samples a step at 48 kHz.
    const auto state = scratch ("midi-song.state");
    ASSERT_TRUE (writeSongState (state, { { "MidiMachine", { 0, 8 }, { { "voice_midi_machine_note", 36.0f } } },
                                          { "MidiMachine", { 2, 6, 10, 14 },
                                            { { "voice_midi_machine_note", 42.0f },
                                              { "voice_midi_machine_channel", 9.0f },
                                              { "voice_midi_machine_length", 9.0f } } } })); // "1/8": 3000 samples

    // The steps run the plug-in's latency ahead of their host samples and
    // their notes go out as late as their audio does, so both reach the
    // host's grid once it compensates that latency; step 0 as well, as the
    // start renders the latency before it first.
    const auto latency = (int) runHost ({ "info", QUARO_VST3_BUNDLE }).json["latency"];
    ASSERT_GT (latency, 0);
    const auto at = [] (int step) { return step * 6000; };
    juce::StringArray expected;
    for (int step : { 0, 8 })
        expected.add (juce::String (at (step)) + " 90 24 64"), expected.add (juce::String (at (step) + 1500) + " 80 24 00");
    for (int step : { 2, 6, 10, 14 })
        expected.add (juce::String (at (step)) + " 99 2a 64"), expected.add (juce::String (at (step) + 3000) + " 89 2a 00");

    const auto script = scratch ("midi-script.json");
    script.replaceWithText (R"({ "tempo": 120, "playing": true })");

    for (const char* block : { "31", "512", "2048" })
    {
        SCOPED_TRACE (juce::String ("block ") + block);
        const auto out = scratch (juce::String ("midi-") + block + ".wav");
        const auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "2", "--rate", "48000",
                                    "--block", block, "--script", script.getFullPathName(), "--state-in", state.getFullPathName(),
                                    "--midi-log" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // What the steps of the two seconds send.
        const auto seen = midiLines (run.json, 0, 2 * 48000);

        auto sortedExpected = expected;
        sortedExpected.sortNatural();
        auto sortedSeen = seen;
        sortedSeen.sortNatural();
        EXPECT_EQ (sortedSeen.joinIntoString (", "), sortedExpected.joinIntoString (", "));
        EXPECT_EQ (seen.joinIntoString (", "), sortedSeen.joinIntoString (", ")) << "in time order";
        EXPECT_EQ ((double) run.json["peak"], 0.0) << "the MIDI machine makes no sound";
        out.deleteFile();
    }
    script.deleteFile();
    state.deleteFile();
}

TEST (HostTool, AHostPreRollStartsTheSongWhereTheTimelineReachesZero)
{
    // A kick on steps 0 and 4 and a MIDI machine note on steps 0 and 8, at
    // 120 BPM: 6000 samples a step at 48 kHz.
    const auto state = scratch ("preroll-song.state");
    ASSERT_TRUE (writeSongState (state, { { "FMKick", { 0, 4 }, {} },
                                          { "MidiMachine", { 0, 8 }, { { "voice_midi_machine_note", 36.0f } } } }));

    const auto render = [&] (const char* block, juce::int64 startSample, const juce::File& out, int ticksPerQuarter = 0)
    {
        const auto script = scratch ("preroll-script.json");
        script.replaceWithText (R"({ "tempo": 120, "playing": true, "startSample": )" + juce::String (startSample)
                                + R"(, "ticksPerQuarter": )" + juce::String (ticksPerQuarter) + " }");
        auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "1.5",
                              "--rate", "48000", "--block", block, "--script", script.getFullPathName(),
                              "--state-in", state.getFullPathName(), "--midi-log" });
        script.deleteFile();
        return run;
    };

    for (const char* block : { "31", "512", "2048" })
    {
        SCOPED_TRACE (juce::String ("block ") + block);

        // Started at 0 with no pre-roll of the host's, the song's first step
        // lies behind the clock (its steps run the latency ahead of the
        // host): the start renders that latency first, and the step plays on
        // its own sample, its note too.
        const auto fromZeroWav = scratch ("preroll-zero.wav");
        const auto fromZero = render (block, 0, fromZeroWav);
        ASSERT_EQ (fromZero.exitCode, 0) << fromZero.output;
        const auto latency = (int) fromZero.json["latency"];
        ASSERT_GT (latency, 0);
        const auto zeroAudio = readWav (fromZeroWav);
        ASSERT_GE (midiLines (fromZero.json, 0, zeroAudio.getNumSamples()).size(), 4);
        EXPECT_TRUE (midiLines (fromZero.json, 0, zeroAudio.getNumSamples())[0].startsWith ("0 90 24"));
        EXPECT_GT (zeroAudio.getMagnitude (0, 64), 0.0f);
        // (The output filters spread a hit over a few samples about its place.)
        constexpr int spread = 16;

        // A DAW rolls through the latency first: then step 0 sounds where the
        // timeline reaches 0, as every later step does.
        const auto referenceWav = scratch ("preroll-ref.wav");
        const auto compensated = render (block, -latency, referenceWav);
        ASSERT_EQ (compensated.exitCode, 0) << compensated.output;
        const auto reference = readWav (referenceWav);
        const auto total = (juce::int64) reference.getNumSamples();
        ASSERT_GE (midiLines (compensated.json, 0, total).size(), 4);
        EXPECT_TRUE (midiLines (compensated.json, 0, total)[0].startsWith (juce::String (latency) + " 90 24"));
        EXPECT_EQ (reference.getMagnitude (0, latency - spread), 0.0f);
        ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.05f);

        // The largest difference of a render from the reference, its sample i
        // + shift held against the reference's i, and where it lies: the
        // sub-blocks may fall elsewhere, which may move the float render's
        // last bits, up to two steps of the 24-bit file.
        const auto worstAgainstReference = [&reference] (const juce::AudioBuffer<float>& audio, int shift)
        {
            std::pair<float, int> worst { 0.0f, -1 };
            for (int ch = 0; ch < 2; ++ch)
                for (int i = juce::jmax (0, -shift); i + shift < audio.getNumSamples() && i < reference.getNumSamples(); ++i)
                    if (const float d = std::abs (audio.getSample (ch, i + shift) - reference.getSample (ch, i)); d > worst.first)
                        worst = { d, i };
            return worst;
        };
        constexpr float twoSteps = 2.0f / 8388608.0f;

        // From the timeline's 0 on, the start at 0 is the render whose
        // pre-roll was the latency, its notes too.
        const auto [zeroWorst, zeroWorstAt] = worstAgainstReference (zeroAudio, -latency);
        EXPECT_LE (zeroWorst, twoSteps) << "at sample " << zeroWorstAt << " (two steps of the 24-bit file)";
        EXPECT_EQ (midiLines (fromZero.json, 0, total - latency).joinIntoString (", "),
                   midiLines (compensated.json, latency, total - latency).joinIntoString (", "));

        // A DAW that counts in ticks rounds the musical position of each
        // block (Ardour, 1920 to the quarter): the pre-roll's steps still
        // fall where the host's own sample positions put them.
        for (const auto& [preRoll, ticks] : { std::pair<juce::int64, int> { 768, 0 }, { 1500, 0 }, { 768, 1920 }, { 1500, 1920 } })
        {
            SCOPED_TRACE ("pre-roll of " + juce::String (preRoll) + " samples" + (ticks > 0 ? ", in ticks" : ""));
            const auto wav = scratch ("preroll.wav");
            const auto run = render (block, -preRoll, wav, ticks);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto audio = readWav (wav);
            ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());

            // Nothing sounds before the timeline reaches 0; from there the
            // render is the one whose pre-roll was the latency, sample for
            // sample.
            const int p = (int) preRoll, shift = (int) preRoll - latency;
            EXPECT_EQ (audio.getMagnitude (0, p - spread), 0.0f);
            const auto [worst, worstAt] = worstAgainstReference (audio, shift);
            EXPECT_LE (worst, twoSteps) << "at sample " << worstAt << " (two steps of the 24-bit file)";

            // The MIDI notes keep the host's timeline too, over the part of
            // it both renders cover.
            EXPECT_EQ (midiLines (run.json, shift, total - shift).joinIntoString (", "),
                       midiLines (compensated.json, 0, total - shift).joinIntoString (", "));
            wav.deleteFile();
        }
        fromZeroWav.deleteFile();
        referenceWav.deleteFile();
    }
    state.deleteFile();
}

TEST (HostTool, ARestoredSongNamesTheHostParametersAfterItsTracks)
{
    // Track 1 has a name of its own, track 2 its voice's; slot 3 is empty.
    const auto state = scratch ("named-song.state");
    juce::StringArray trackNames;
    ASSERT_TRUE (writeSongState (state, { { "FMKick", { 0 }, {}, "Thunder" }, { "DaisySPSnare", { 4 }, {} } }, &trackNames));
    ASSERT_EQ (trackNames.size(), 2);
    ASSERT_EQ (trackNames[0], "Thunder");
    const auto& voiceName = trackNames[1];
    ASSERT_TRUE (voiceName.isNotEmpty());

    const auto fresh = hostParameterNames();
    const auto restored = hostParameterNames (state);
    ASSERT_EQ (fresh.size(), restored.size()) << "the same parameters, renamed";

    struct Row
    {
        juce::String pluginId, freshName, restoredName;
    };
    std::vector<Row> rows {
        { "trackVolume_1", "Track 1 Volume", "Thunder Volume" },
        { "trackVolume_2", "Track 2 Volume", voiceName + " Volume" },
        { "trackVolume_3", "Track 3 Volume", "Track 3 Volume" },
        { "trackVolume_0", "Master Volume", "Master Volume" },
    };
    ensureBuiltInParameterDefinitions();
    for (const auto& spec : buildTrackHostParameterSpecs())
        if (spec.trackIndex == 1 || spec.trackIndex == 2)
            rows.push_back ({ spec.hostId, "Track " + juce::String (spec.trackIndex) + " - " + spec.name,
                              (spec.trackIndex == 1 ? juce::String ("Thunder") : voiceName) + " - " + spec.name });
    ASSERT_GT (rows.size(), 10u);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pluginId);
        const auto id = hostId (row.pluginId);
        ASSERT_EQ (fresh.count (id), 1u) << "the host lists it";
        EXPECT_EQ (fresh.at (id), row.freshName);
        EXPECT_EQ (restored.at (id), row.restoredName);
    }
    state.deleteFile();
}

TEST (HostTool, AHostTrackVolumeAutomatedToZeroSilencesThatTrack)
{
    // One kick on every step at 120 BPM; the host pulls its fader down at 2 s.
    const auto state = scratch ("fader-song.state");
    ASSERT_TRUE (writeSongState (state, { { "FMKick", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }, {} } }));
    ASSERT_EQ (hostParameterNames().count (hostId ("trackVolume_1")), 1u);

    struct Row
    {
        const char* what;
        juce::String parameters;
        bool silentAfter;
    };
    const Row rows[] = {
        { "fader down at 2 s", R"([ { "at": 2.0, "id": ")" + hostId ("trackVolume_1") + R"(", "value": 0.0 } ])", true },
        { "no automation", "[]", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto script = scratch ("fader-script.json");
        script.replaceWithText (R"({ "tempo": 120, "playing": true, "parameters": )" + row.parameters + " }");
        const auto wav = scratch ("fader.wav");
        const auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "4",
                                    "--rate", "48000", "--script", script.getFullPathName(),
                                    "--state-in", state.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (wav);

        const auto before = levelBetween (audio, 0.5, 2.0), after = levelBetween (audio, 2.25, 4.0);
        EXPECT_GT (before, 0.01f) << "the kick plays";
        if (row.silentAfter)
            EXPECT_LT (after, 1.0e-4f) << "before " << before;
        else
            EXPECT_GT (after, 0.5f * before);
        script.deleteFile();
        wav.deleteFile();
    }
    state.deleteFile();

    // A script that names no parameter of the plug-in is refused.
    const auto script = scratch ("bad-script.json");
    script.replaceWithText (R"({ "parameters": [ { "at": 1.0, "id": "no-such-id", "value": 0.5 } ] })");
    const auto wav = scratch ("bad.wav");
    EXPECT_NE (runHost ({ "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "1",
                          "--script", script.getFullPathName() }).exitCode, 0);
    script.deleteFile();
    wav.deleteFile();
}

//==============================================================================
namespace
{
/** The demo song's host state file with its text edited. */
juce::MemoryBlock editedDemoState (const std::function<juce::String (const juce::String&)>& edit)
{
    juce::MemoryBlock data;
    juce::File (QUARO_DEMO_SONG).loadFileAsData (data);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    return xml != nullptr ? quaro::test::wrappedText (edit (xml->toString (juce::XmlElement::TextFormat().singleLine()))) : juce::MemoryBlock();
}

/** The demo song's own blob, edited, in a host state. */
juce::MemoryBlock demoStateWithBlob (const std::function<juce::MemoryBlock (const juce::MemoryBlock&)>& edit)
{
    const auto file = scratch ("blob.state");
    juce::MemoryBlock data;
    if (writeHostStateFile (edit (readHostStateFile (juce::File (QUARO_DEMO_SONG))), file))
        file.loadFileAsData (data);
    file.deleteFile();
    return data;
}

juce::String nestedElements (int depth)
{
    juce::String open, close;
    for (int i = 0; i < depth; ++i)
        open << "<a>", close << "</a>";
    return open + close;
}
} // namespace

/*  Damaged copies of the demo song's host state, loaded as a DAW would hand
    them over. A state whose host layer is damaged (sizes, nesting) is refused
    by the tool's own checks, clearly and at once, where the framework's reader
    would abort, crash or allocate gigabytes; a damaged blob reaches the
    plug-in, which never crashes: it plays what it could read, or keeps its
    default song and says so. */
TEST (HostTool, DamagedCopiesOfTheDemoSongsStateAreRefusedOrPlayed)
{
    const auto componentSize = [] (const juce::String& text)
    { return text.fromFirstOccurrenceOf ("<IComponent>", false, false).upToFirstOccurrenceOf (".", false, false); };
    const auto withComponentSize = [&] (const char* size)
    {
        return editedDemoState ([&] (const juce::String& text)
                                { return text.replace ("<IComponent>" + componentSize (text) + ".", juce::String ("<IComponent>") + size + "."); });
    };
    const auto songWith = [] (std::function<void (juce::ValueTree&)> corrupt)
    {
        return demoStateWithBlob ([corrupt] (const juce::MemoryBlock& blob)
        {
            auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
            corrupt (contents.document);
            juce::MemoryBlock out;
            writeStateChunk (contents, out);
            return out;
        });
    };
    const auto masterTrack = [] (juce::ValueTree& document)
    { return document.getChildWithName ("Sequencer").getChildWithProperty ("isMaster", true); };

    enum class Outcome { refused, unreadSongSilent, plays };
    struct Row
    {
        const char* name;
        juce::MemoryBlock state;
        Outcome outcome;
    };
    const Row rows[] = {
        { "negative base-64 size", withComponentSize ("-5"), Outcome::refused },
        { "huge base-64 size", withComponentSize ("1999999999"), Outcome::refused },
        { "host XML nested 30000 deep",
          editedDemoState ([] (const juce::String& text) { return text.replace ("</VST3PluginState>", nestedElements (30000) + "</VST3PluginState>"); }),
          Outcome::refused },
        { "host XML with a document type",
          editedDemoState ([] (const juce::String& text) { return "<!DOCTYPE VST3PluginState [<!ENTITY a \"b\">]>" + text; }), Outcome::refused },
        { "older layout nested 30000 deep",
          demoStateWithBlob ([] (const juce::MemoryBlock&) { return quaro::test::wrappedText ("<Parameters>" + nestedElements (30000) + "</Parameters>"); }),
          Outcome::unreadSongSilent },
        { "NaN master volume", songWith ([&] (auto& d) { masterTrack (d).setProperty ("mixerVolume", std::nan (""), nullptr); }), Outcome::plays },
        { "NaN base parameters of the master", songWith ([&] (auto& d)
          {
              auto base = masterTrack (d).getChildWithName ("BaseParameters");
              for (int i = 0; i < base.getNumProperties(); ++i)
                  base.setProperty (base.getPropertyName (i), std::nan (""), nullptr);
          }), Outcome::plays },
        { "NaN host track volume", songWith ([] (auto& d)
          { d.appendChild (juce::ValueTree ("PARAM", { { "id", "trackVolume_1" }, { "value", std::nan ("") } }), nullptr); }),
          Outcome::plays },
    };

    const auto script = scratch ("damaged-script.json");
    script.replaceWithText (R"({ "tempo": 124, "playing": true })");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_FALSE (row.state.isEmpty());
        const auto state = scratch ("damaged.state"), wav = scratch ("damaged.wav");
        ASSERT_TRUE (state.replaceWithData (row.state.getData(), row.state.getSize()));

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "2", "--rate", "48000",
                                    "--script", script.getFullPathName(), "--state-in", state.getFullPathName() });
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        switch (row.outcome)
        {
            case Outcome::refused:
                EXPECT_EQ (run.exitCode, 1) << run.output;
                EXPECT_TRUE (run.output.contains ("refused the state")) << run.output;
                EXPECT_LT (seconds, 20.0) << "refused before anything is allocated or parsed";
                break;
            case Outcome::unreadSongSilent:
                EXPECT_EQ (run.exitCode, 0) << run.output;
                EXPECT_TRUE ((bool) run.json["finite"]);
                EXPECT_TRUE (run.output.contains ("could not be read")) << run.output;
                break;
            case Outcome::plays:
                EXPECT_EQ (run.exitCode, 0) << run.output;
                EXPECT_TRUE ((bool) run.json["finite"]);
                EXPECT_GT ((double) run.json["peak"], 0.05) << "the song plays";
                EXPECT_FALSE (run.output.contains ("could not be read")) << run.output;
                break;
        }
        state.deleteFile();
        wav.deleteFile();
    }
    script.deleteFile();
}

namespace
{
/** The bytes of a little-endian 64-bit number. */
juce::MemoryBlock littleEndian64 (juce::uint64 value)
{
    juce::MemoryOutputStream out;
    out.writeInt64 ((juce::int64) value);
    return out.getMemoryBlock();
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());
    return all;
}

juce::MemoryBlock bytes (const char* text, size_t size) { return { text, size }; }
} // namespace

/*  Component states whose end a host forged after the song: the tail the
    framework's VST3 wrapper adds on a save (zeros, its private data, that
    data's size, "JUCEPrivateData"). The wrapper trusts the size it finds
    there and reads the last bytes as UTF-8 before the plug-in's own reader
    runs; the plug-in's entry checks the state first, so a forged tail is
    refused (the song stays as it was, and the plug-in says so), and a state
    the framework saved, or one without its tail, still plays, also when the
    bytes after the song are no UTF-8. */
TEST (HostTool, ForgedFrameworkTailsOfTheComponentStateAreRefusedAndTheSongStays)
{
    // The demo song as the framework saves it, tail and all, and the song before the tail.
    const auto script = scratch ("tail-script.json"), saved = scratch ("tail-saved.state"), wav = scratch ("tail.wav");
    ASSERT_TRUE (script.replaceWithText (R"({ "tempo": 124, "playing": true })"));
    const auto render = [&] (const juce::File& stateIn, const juce::File& stateOut)
    {
        juce::StringArray arguments { "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "2",
                                      "--rate", "48000", "--script", script.getFullPathName() };
        if (stateIn != juce::File())
            arguments.addArray ({ "--state-in", stateIn.getFullPathName() });
        if (stateOut != juce::File())
            arguments.addArray ({ "--state-out", stateOut.getFullPathName() });
        return runHost (arguments);
    };
    const auto demo = render (juce::File (QUARO_DEMO_SONG), saved);
    ASSERT_EQ (demo.exitCode, 0) << demo.output;
    const auto fresh = render ({}, {});
    ASSERT_EQ (fresh.exitCode, 0) << fresh.output;
    ASSERT_NE ((double) fresh.json["rms"], (double) demo.json["rms"]) << "the demo song is not the default song";

    const auto framework = readHostStateFile (saved);
    const char name[] = "JUCEPrivateData";
    const size_t nameBytes = sizeof (name) - 1;
    ASSERT_GT (framework.getSize(), nameBytes + 16);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (framework.getData()) + framework.getSize() - nameBytes, name, nameBytes), 0)
        << "the framework ends its state with its tail";
    const auto privateBytes = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (framework.getData())
                                                                           + framework.getSize() - nameBytes - 8);
    const auto tailBytes = 8 + privateBytes + 8 + nameBytes;
    ASSERT_LT (tailBytes, framework.getSize());
    const juce::MemoryBlock song (framework.getData(), framework.getSize() - tailBytes);

    const auto magic = bytes (name, nameBytes), zeros = littleEndian64 (0);
    const auto tailClaiming = [&] (juce::uint64 privateSize) { return joined ({ song, zeros, littleEndian64 (privateSize), magic }); };
    const auto stateSize = song.getSize() + 31;

    enum class Outcome { plays, refused };
    struct Row
    {
        const char* name;
        juce::MemoryBlock state;
        Outcome outcome;
    };
    const Row rows[] = {
        { "as the framework saved it", framework, Outcome::plays },
        { "without the framework's tail", song, Outcome::plays },
        { "private data 4 GiB before the state", tailClaiming ((1ull << 32) + 64), Outcome::refused },
        { "a negative private data size", tailClaiming ((juce::uint64) -16), Outcome::refused },
        { "private data as long as the whole state", tailClaiming (stateSize - 23), Outcome::refused },
        { "private data longer than the whole state", tailClaiming (stateSize), Outcome::refused },
        { "private data that is not there", tailClaiming (100), Outcome::refused },
        { "private data that is not the framework's",
          joined ({ song, zeros, bytes ("JUCEPrivateData\0\x7f", 17), littleEndian64 (17), magic }), Outcome::refused },
        { "the framework's tail and no song", joined ({ zeros, littleEndian64 (0), magic }), Outcome::refused },
        { "a tail shorter than its own fields", joined ({ littleEndian64 (0), magic }), Outcome::refused },
        // The framework would decode these last bytes past the state's end;
        // the song's own reader stops where the song does.
        { "malformed UTF-8 in the tail's name", joined ({ song, zeros, littleEndian64 (0), bytes ("JUCEPrivateDat\xf0", 15) }),
          Outcome::plays },
        { "malformed UTF-8 at the end of the song", joined ({ song, bytes ("\xf0", 1) }), Outcome::plays },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto state = scratch ("tail.state");
        ASSERT_TRUE (writeHostStateFile (row.state, state));
        const auto run = render (state, {});
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE ((bool) run.json["finite"]);

        if (row.outcome == Outcome::plays)
        {
            EXPECT_FALSE (run.output.contains ("could not be read")) << run.output;
            EXPECT_EQ ((double) run.json["rms"], (double) demo.json["rms"]) << "the demo song plays";
        }
        else
        {
            EXPECT_TRUE (run.output.contains ("could not be read")) << run.output;
            EXPECT_EQ ((double) run.json["rms"], (double) fresh.json["rms"]) << "the song stays as it was";
        }
        state.deleteFile();
    }
    for (const auto& f : { script, saved, wav })
        f.deleteFile();
}

TEST (HostTool, AHostTrackVolumeMoveIsWhatTheSavedSongPlays)
{
    // One kick on every step; the host moves its fader at the start and saves.
    const auto state = scratch ("moved-fader-song.state");
    ASSERT_TRUE (writeSongState (state, { { "FMKick", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }, {} } }));
    const auto script = scratch ("moved-fader-script.json");
    ASSERT_TRUE (script.replaceWithText (R"({ "tempo": 120, "playing": true, "parameters": [ { "at": 0.0, "id": ")"
                                         + hostId ("trackVolume_1") + R"(", "value": 0.3 } ] })"));
    const auto plain = scratch ("plain-script.json");
    ASSERT_TRUE (plain.replaceWithText (R"({ "tempo": 120, "playing": true })"));

    const auto moved = scratch ("moved.wav"), reloaded = scratch ("reloaded.wav"), saved = scratch ("moved.state");
    const auto render = [] (const juce::File& scriptFile, const juce::File& stateIn, const juce::File& out, const juce::File& stateOut)
    {
        juce::StringArray arguments { "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "3",
                                      "--rate", "48000", "--script", scriptFile.getFullPathName(),
                                      "--state-in", stateIn.getFullPathName() };
        if (stateOut != juce::File())
            arguments.addArray ({ "--state-out", stateOut.getFullPathName() });
        return runHost (arguments);
    };

    const auto first = render (script, state, moved, saved);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    const auto second = render (plain, saved, reloaded, {});
    ASSERT_EQ (second.exitCode, 0) << second.output;

    const auto movedLevel = levelBetween (readWav (moved), 0.5, 3.0), reloadedLevel = levelBetween (readWav (reloaded), 0.5, 3.0);
    EXPECT_GT (movedLevel, 0.001f) << "the kick plays";
    EXPECT_NEAR (reloadedLevel, movedLevel, 0.02f * movedLevel) << "the saved song plays the host's fader";
    for (const auto& f : { state, script, plain, moved, reloaded, saved })
        f.deleteFile();
}

TEST (HostTool, TheHostReadsTheRestoredSongsValues)
{
    // What the demo song holds, per host parameter of a track that has it.
    std::map<juce::String, float> expected;
    {
        const juce::ScopedJuceInitialiser_GUI juceInit;
        RI909Processor song;
        const auto blob = readHostStateFile (juce::File (QUARO_DEMO_SONG));
        ASSERT_FALSE (blob.isEmpty());
        song.setStateInformation (blob.getData(), (int) blob.getSize());
        auto& seq = song.getSequencer();
        for (const auto& spec : buildTrackHostParameterSpecs())
            if (spec.trackIndex < seq.getNumTracks())
                if (const auto* own = seq.findTrackParameter (spec.trackIndex, spec.paramId))
                    if (auto* parameter = song.getParameterState().getParameter (spec.hostId))
                        expected[hostId (spec.hostId)] = parameter->convertTo0to1 (own->getBaseValue());
    }
    ASSERT_GT (expected.size(), 1000u);

    const auto run = runHost ({ "params", QUARO_VST3_BUNDLE, "--state-in", QUARO_DEMO_SONG });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    int misread = 0, read = 0;
    juce::String example;
    if (const auto* list = run.json["parameters"].getArray())
        for (const auto& p : *list)
            if (const auto found = expected.find (p["id"].toString()); found != expected.end())
            {
                ++read;
                if (std::abs ((float) (double) p["value"] - found->second) > 1.0e-4f)
                {
                    if (misread++ == 0)
                        example = p["name"].toString() + " reads " + p["value"].toString() + " for " + juce::String (found->second);
                }
            }
    EXPECT_EQ (read, (int) expected.size());
    EXPECT_EQ (misread, 0) << example;
}

namespace
{
/** The first sample from `from` on where the left channel rises above the
    threshold, or -1. */
int onsetFrom (const juce::AudioBuffer<float>& audio, int from, float threshold = 1.0e-3f)
{
    for (int i = juce::jmax (0, from); i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > threshold)
            return i;
    return -1;
}

/** A render of a song through a script, read back, with the latency the plug-in reported. */
struct ScriptedRender
{
    juce::AudioBuffer<float> audio;
    int latency = 0;
};

ScriptedRender renderScript (const juce::File& state, const juce::String& scriptText, double seconds,
                             const char* block = "512", bool trackBuses = false)
{
    const auto script = scratch ("grid-script.json"), out = scratch ("grid.wav");
    script.replaceWithText (scriptText);
    juce::StringArray arguments { "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", juce::String (seconds),
                                  "--rate", "48000", "--block", block, "--script", script.getFullPathName(),
                                  "--state-in", state.getFullPathName() };
    if (trackBuses)
        arguments.add ("--track-buses");
    const auto run = runHost (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    ScriptedRender result { readWav (out), (int) run.json["latency"] };
    script.deleteFile();
    out.deleteFile();
    return result;
}
} // namespace

// The host compensates the latency the plug-in reports: the kick of a step
// sounds where a note at the same place in the host's song sounds once that
// latency is taken off (the tool sends notes on time, as a DAW sends them
// that much early), on the host's grid.
TEST (HostTool, TheKickOfBar3SoundsOnTheHostsGridWhereANoteThereSoundsAfterTheLatency)
{
    // Bar 3, step 1 at 124 BPM: quarter note 8, host sample 185806.45.
    const double barThree = 8.0 * 60.0 / 124.0 * 48000.0;
    const auto stepSong = scratch ("bar3-step.state"), noteSong = scratch ("bar3-note.state");
    ASSERT_TRUE (writeSongState (stepSong, { { "FMKick", { 32 }, { { "voice_fmkick_decay", 0.0f } }, nullptr, 64 } }));
    ASSERT_TRUE (writeSongState (noteSong, { { "FMKick", {}, { { "voice_fmkick_decay", 0.0f } }, nullptr, 64 } }));

    for (const char* block : { "512", "333", "64" })
    {
        SCOPED_TRACE (juce::String ("block ") + block);
        const auto step = renderScript (stepSong, R"({ "tempo": 124, "playing": true })", 4.5, block);
        const auto note = renderScript (noteSong, R"({ "tempo": 124, "playing": true, "midi": [ { "at": )"
                                                      + juce::String (8.0 * 60.0 / 124.0, 12) + R"(, "note": 36 } ] })", 4.5, block);
        ASSERT_GT (step.latency, 0);

        const int fromStep = onsetFrom (step.audio, 0), fromNote = onsetFrom (note.audio, 0);
        ASSERT_GT (fromStep, 0);
        ASSERT_GT (fromNote, 0);
        std::cout << "[ grid ] block " << block << ": step kick at " << fromStep << ", note kick at " << fromNote
                  << ", latency " << step.latency << "\n";
        EXPECT_NEAR (fromStep, fromNote - step.latency, 2.0);
        // The note came at the bar's sample, rounded: the kick's own attack aside, on the bar.
        const int attack = fromNote - step.latency - (int) std::llround (barThree);
        EXPECT_NEAR (fromStep - attack, barThree, 2.0);
    }
    stepSong.deleteFile();
    noteSong.deleteFile();
}

// A tempo change in the host's tempo map, inside a block: the steps follow
// the host's musical position, each beat's on a beat of the host's bars. A
// MIDI machine on the kick's steps shows the samples the steps fall on (its
// notes go out as late as the kick's sound, the latency after the steps);
// the kick's sound starts where a note there starts it.
TEST (HostTool, AfterATempoChangeEveryKickFallsOnABeatOfTheHostsBars)
{
    const auto song = scratch ("beats.state"), single = scratch ("single.state");
    ASSERT_TRUE (writeSongState (song, { { "FMKick", { 0, 4, 8, 12 }, { { "voice_fmkick_decay", 0.0f } } },
                                         { "MidiMachine", { 0, 4, 8, 12 }, { { "voice_midi_machine_note", 36.0f } } } }));
    ASSERT_TRUE (writeSongState (single, { { "FMKick", {}, { { "voice_fmkick_decay", 0.0f } } } }));

    // Where a note at a known sample sounds: the kick's own attack and the latency.
    const auto reference = renderScript (single, R"({ "tempo": 124, "playing": true, "midi": [ { "at": 0.5, "note": 36 } ] })", 1.0);
    const int attack = onsetFrom (reference.audio, 0) - 24000 - reference.latency;
    ASSERT_GE (attack, 0);

    for (const char* block : { "512", "1024", "97" })
    {
        SCOPED_TRACE (juce::String ("block ") + block);
        const auto script = scratch ("tempo-map.json"), out = scratch ("tempo-map.wav");
        script.replaceWithText (R"({ "tempo": 124, "playing": true, "tempoMap": [ { "ppq": 8, "tempo": 100 } ] })");
        const auto run = runHost ({ "render", QUARO_VST3_BUNDLE, "--out", out.getFullPathName(), "--seconds", "11", "--rate", "48000",
                                    "--block", block, "--script", script.getFullPathName(), "--state-in", song.getFullPathName(),
                                    "--midi-log" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (out);

        std::vector<juce::int64> notes;
        for (const auto& line : midiLines (run.json, 0, std::numeric_limits<juce::int64>::max()))
            if (line.fromFirstOccurrenceOf (" ", false, false).startsWith ("90"))
                notes.push_back (line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue());

        const double quarter124 = 60.0 / 124.0 * 48000.0, quarter100 = 60.0 / 100.0 * 48000.0;
        int beats = 0;
        for (int beat = 1;; ++beat)
        {
            const double host = beat <= 8 ? beat * quarter124 : 8.0 * quarter124 + (beat - 8) * quarter100;
            if (host + 2000.0 > 11.0 * 48000.0)
                break;
            SCOPED_TRACE ("beat " + juce::String (beat) + " at host sample " + juce::String (host, 1));
            ASSERT_LT ((size_t) beat, notes.size());
            EXPECT_NEAR ((double) notes[(size_t) beat], std::floor (host), 2.0);
            // The kick's attack rides on the tail of the one before: its
            // threshold comes a few samples sooner than a lone kick's does.
            EXPECT_NEAR (onsetFrom (audio, (int) host - 1000), std::floor (host) + attack, 12.0);
            ++beats;
        }
        EXPECT_EQ (beats, 19);
        EXPECT_EQ (notes.size(), (size_t) beats + 1) << "no step twice, none left out";
        script.deleteFile();
        out.deleteFile();
    }
    song.deleteFile();
    single.deleteFile();
}

// How the host sets the plug-in up (track outputs or not, how long it runs
// stopped first) leaves the main output from the start of play alone.
TEST (HostTool, TheMainOutputIsTheSameWithAndWithoutTheTrackOutputs)
{
    struct Row
    {
        const char* name;
        bool trackBuses;
        double stoppedSeconds;
    };
    const Row rows[] = { { "main output only", false, 0.32 }, { "track outputs on", true, 0.32 },
                         { "track outputs on, stopped longer", true, 1.6 }, { "main output only, stopped longer", false, 2.56 } };

    const juce::File demo (QUARO_DEMO_SONG);
    juce::AudioBuffer<float> first;
    int firstStart = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto render = renderScript (demo, R"({ "tempo": 124, "playing": false, "transport": [ { "at": )"
                                                    + juce::String (row.stoppedSeconds) + R"(, "play": true } ] })",
                                          row.stoppedSeconds + 6.0, "512", row.trackBuses);
        const int start = (int) std::llround (row.stoppedSeconds * 48000.0);
        EXPECT_EQ (render.audio.getMagnitude (0, start), 0.0f) << "silent while stopped";
        if (first.getNumSamples() == 0)
        {
            first = render.audio;
            firstStart = start;
            ASSERT_GT (first.getRMSLevel (0, firstStart, 48000 * 6), 0.05f);
            continue;
        }

        double signal = 0.0, error = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 48000 * 6; ++i)
            {
                const double a = first.getSample (ch, firstStart + i), b = render.audio.getSample (ch, start + i);
                signal += a * a;
                error += (a - b) * (a - b);
            }
        const double below = error > 0.0 ? 10.0 * std::log10 (signal / error) : std::numeric_limits<double>::infinity();
        std::cout << "[ set-up ] " << row.name << ": main output " << (error == 0.0 ? "bit for bit" : "differs")
                  << ", " << below << " dB below the signal\n";
        EXPECT_GE (below, 120.0);
    }
}

namespace
{
/** Starts the tool with the arguments and extra environment, not waiting for it. */
bool startHost (juce::ChildProcess& child, const juce::StringArray& environment, const juce::StringArray& arguments)
{
    juce::StringArray command { "env" };
    command.addArray (environment);
    command.add (QUARO_HOST_TOOL);
    command.addArray (arguments);
    return child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

/** The JSON line among what the tool printed. */
juce::var answerIn (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWithChar ('{'))
            return juce::JSON::parse (line);
    return {};
}

/** The frames the WAV's header counts, and whether they are all in the file. */
std::pair<juce::int64, bool> framesInHeader (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return { -1, false };
    const auto dataBytes = reader->lengthInSamples * (juce::int64) reader->numChannels * reader->bitsPerSample / 8;
    return { reader->lengthInSamples, dataBytes <= file.getSize() };
}
} // namespace

// A render needs no display: the X server named in DISPLAY may be missing,
// or go away while the render runs, and the render still completes.
TEST (HostTool, ARenderOutlivesTheXServerItsEnvironmentNames)
{
    // Xvfb picks a free display and prints its number once it takes clients.
    juce::ChildProcess server;
    ASSERT_TRUE (server.start ({ "Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp" }, juce::ChildProcess::wantStdOut));
    juce::String number;
    for (int i = 0; i < 1000 && ! number.endsWithChar ('\n') && server.isRunning(); ++i)
    {
        char c = 0;
        if (server.readProcessOutput (&c, 1) == 1)
            number += juce::String::charToString (c);
    }
    ASSERT_TRUE (number.trim().containsOnly ("0123456789") && number.trim().isNotEmpty()) << number;

    // Long enough at 192 kHz in blocks of 32 to be well under way when the server goes.
    const auto wav = scratch ("no-display.wav");
    juce::ChildProcess host;
    ASSERT_TRUE (startHost (host, { "DISPLAY=:" + number.trim() },
                            { "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "20", "--rate", "192000",
                              "--block", "32", "--state-in", QUARO_DEMO_SONG }));
    juce::Thread::sleep (3000);
    EXPECT_TRUE (host.isRunning()) << "the render ended before the server went; make it longer";
    server.kill();
    server.waitForProcessToFinish (5000);

    const auto output = host.readAllProcessOutput();
    ASSERT_TRUE (host.waitForProcessToFinish (600000 * quaro::test::timeBoundScale));
    EXPECT_EQ (host.getExitCode(), 0u) << output.getLastCharacters (2000);
    EXPECT_TRUE (answerIn (output).isObject()) << output.getLastCharacters (2000);
    EXPECT_EQ (framesInHeader (wav), std::make_pair ((juce::int64) 20 * 192000, true));

    // And with no server at all behind the name.
    const auto missing = runHost ({ "info", QUARO_VST3_BUNDLE });
    juce::ChildProcess info;
    ASSERT_TRUE (startHost (info, { "DISPLAY=:" + number.trim() }, { "info", QUARO_VST3_BUNDLE }));
    const auto infoOutput = info.readAllProcessOutput();
    ASSERT_TRUE (info.waitForProcessToFinish (60000 * quaro::test::timeBoundScale));
    EXPECT_EQ (info.getExitCode(), 0u) << infoOutput.getLastCharacters (2000);
    EXPECT_EQ (juce::JSON::toString (answerIn (infoOutput)), juce::JSON::toString (missing.json));
    wav.deleteFile();
}

// A render ended part way (here by SIGKILL, which nothing can catch) leaves
// a WAV whose header counts frames that are all in the file.
TEST (HostTool, ARenderEndedPartWayLeavesAValidWav)
{
    const auto wav = scratch ("ended.wav");
    juce::ChildProcess host;
    ASSERT_TRUE (startHost (host, {}, { "render", QUARO_VST3_BUNDLE, "--out", wav.getFullPathName(), "--seconds", "20", "--rate", "192000",
                                        "--block", "32", "--state-in", QUARO_DEMO_SONG }));
    // Until the render has written a second's worth.
    for (int i = 0; i < 3000 && wav.getSize() < 192000 * 6; ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (host.isRunning());
    host.kill();
    host.waitForProcessToFinish (5000);

    const auto [frames, whole] = framesInHeader (wav);
    EXPECT_GT (frames, 192000 / 2) << "the header counts what was rendered";
    EXPECT_LT (frames, 20 * 192000);
    EXPECT_TRUE (whole) << "every frame the header counts is in the file";
    wav.deleteFile();
}
