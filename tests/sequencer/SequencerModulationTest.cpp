#include "SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"
#include "support/ReferenceRender.h"
#include "support/SampleHash.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

using namespace quaro::test;

namespace
{
SequencerTrack* trackWithId (Sequencer& seq, const juce::String& id)
{
    for (int i = 0; i < seq.getNumTracks(); ++i)
        if (seq.getTrack (i)->trackId == id)
            return seq.getTrack (i);
    return nullptr;
}

int indexOf (Sequencer& seq, const juce::String& id)
{
    for (int i = 0; i < seq.getNumTracks(); ++i)
        if (seq.getTrack (i)->trackId == id)
            return i;
    return -1;
}

/** Renders blocks on its own thread, marked real-time, until destroyed, and
    counts what that thread allocated, freed or waited for. */
class RenderThread
{
public:
    explicit RenderThread (Sequencer& s) : seq (s), thread ([this] { run(); }) {}

    ~RenderThread()
    {
        stop.store (true);
        if (thread.joinable())
            thread.join();
    }

    /** Returns once two whole blocks have rendered after the call. */
    void waitForBlocks() const
    {
        const auto target = blocks.load() + 3;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    RealtimeCounts stopAndCount()
    {
        stop.store (true);
        thread.join();
        return counted;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 32);
        for (int i = 0; i < 200; ++i) // warm-up, outside the counted scope
            seq.processBlock (buffer);

        const ScopedRealtimeThread realtime;
        while (! stop.load())
        {
            seq.processBlock (buffer);
            blocks.fetch_add (1);
        }
        counted = realtime.counts();
    }

    Sequencer& seq;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    RealtimeCounts counted;
    std::thread thread; // last: it starts rendering at construction
};
} // namespace

// Tracks A, B, C. Macro 0 moves B's mixer volume and C's reverb mix; LFO 0
// (square, standing at +1 while the transport is stopped, or saw up at -1)
// moves a parameter of B's voice, C's filter cutoff and the same parameter of
// C's voice. Each row edits the engine while a real-time thread renders, then
// changes the sources' output, so only destinations resolved for the edited
// engine show the new values.
TEST (SequencerModulation, MacrosAndLfosFollowEditsMadeWhileRenderingWithoutAllocating)
{
    auto seq = makeSequencer (0, 48000.0, 32);
    for (const auto* id : { "A", "B", "C" })
        addTrackWithVoice (*seq, std::make_unique<RecordingVoice>(), id);

    enum class Source { macro, lfo };
    enum class Entry { track, filter, reverb, trackAndVoice };
    struct Mapping
    {
        const char* trackId;
        const char* paramId;
        Source source;
        Entry entry;
        float depth;
    };
    Mapping mappings[] = {
        { "B", "mixer_volume", Source::macro, Entry::track, -0.6f },
        { "B", "trigger_probability", Source::lfo, Entry::trackAndVoice, 0.3f },
        { "C", "reverb_mix", Source::macro, Entry::reverb, 0.4f },
        { "C", "filter_frequency", Source::lfo, Entry::filter, -0.7f },
        { "C", "trigger_probability", Source::lfo, Entry::trackAndVoice, 0.5f },
    };
    for (const auto& m : mappings)
    {
        if (m.source == Source::macro)
            seq->addMacroMapping (0, m.trackId, m.paramId, m.depth);
        else
            seq->addLfoMapping (0, m.trackId, m.paramId, m.depth, true);
    }
    seq->setLfoWaveform (0, vurn::LfoState::Square);

    struct Row
    {
        const char* edit;
        std::function<void()> apply;
        float macroValue;
        int waveform;
        float lfoOutput;
    };
    const Row rows[] = {
        { "nothing", [] {}, 0.5f, vurn::LfoState::Square, 1.0f },
        { "a depth changes", [&] { mappings[2].depth = -0.9f; seq->addMacroMapping (0, "C", "reverb_mix", -0.9f); },
          0.25f, vurn::LfoState::SawUp, -1.0f },
        { "B switches its voice", [&] { ASSERT_TRUE (seq->switchTrackVoice (indexOf (*seq, "B"), "ZibKick1Voice")); },
          0.75f, vurn::LfoState::Square, 1.0f },
        { "A is removed", [&] { seq->removeTrack (indexOf (*seq, "A")); }, 0.125f, vurn::LfoState::SawUp, -1.0f },
        { "C moves before B", [&] { seq->moveTrack (indexOf (*seq, "C"), indexOf (*seq, "B")); },
          0.625f, vurn::LfoState::Square, 1.0f },
        { "a track is added", [&] { ASSERT_GE (seq->addTrack ("ZibKick1Voice"), 0); }, 0.375f, vurn::LfoState::SawUp, -1.0f },
        { "B is removed", [&] { seq->removeTrack (indexOf (*seq, "B")); }, 1.0f, vurn::LfoState::Square, 1.0f },
    };

    RenderThread render (*seq);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.edit);
        row.apply();
        seq->setMacroValue (0, row.macroValue);
        seq->lfoManager.setWaveform (0, row.waveform);
        render.waitForBlocks();

        for (const auto& m : mappings)
        {
            SCOPED_TRACE (juce::String (m.trackId) + " " + m.paramId);
            auto* track = trackWithId (*seq, m.trackId);
            if (track == nullptr)
            {
                EXPECT_STREQ (m.trackId, "B") << "only B is removed";
                continue;
            }

            const juce::String id (m.paramId);
            auto* entry = m.entry == Entry::filter   ? track->findEffectParameter (SequencerTrack::Effect::Filter, id)
                        : m.entry == Entry::reverb   ? track->findEffectParameter (SequencerTrack::Effect::Reverb, id)
                                                     : track->findParameter (id);
            ASSERT_NE (entry, nullptr);

            const bool macro = m.source == Source::macro;
            const auto slot = macro ? vurn::ModulatedParameter::firstMacroSlot : vurn::ModulatedParameter::firstLfoSlot;
            EXPECT_FLOAT_EQ (entry->getInputValue (slot), (macro ? row.macroValue : row.lfoOutput) * m.depth);

            if (m.entry == Entry::trackAndVoice)
            {
                const auto* voiceEntry = track->findVoiceParameter (id);
                ASSERT_NE (voiceEntry, nullptr);
                EXPECT_FLOAT_EQ (voiceEntry->getBaseValue(), entry->getValue()) << "the voice hears the modulated value";
            }
        }
    }

    const auto counts = render.stopAndCount();
    if (ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (counts, RealtimeCounts {});
    }
}

// A destination points into a track's map and routes. Once they are replaced
// it must write nothing (the old entry lives on in the install, so a write
// into it shows), while one resolved afterwards reaches the new entry.
TEST (SequencerModulation, DestinationResolvedBeforeTheTrackChangedWritesNothing)
{
    const juce::String volume ("mixer_volume"), voiceId ("trigger_probability");
    struct Row
    {
        const char* change;
        const juce::String& id;
        bool replacesEntries;
    };
    for (const auto& row : { Row { "voice installed", volume, true }, Row { "voice installed", voiceId, true },
                             Row { "routes rebuilt", voiceId, false }, Row { "sample rate changed", volume, false } })
    {
        SCOPED_TRACE (juce::String (row.change) + " " + row.id);
        auto seq = makeSequencer (0, 48000.0, 32);
        addTrackWithVoice (*seq, std::make_unique<RecordingVoice>(), "A");
        auto& track = *seq->getTrack (1);

        const auto stale = track.findDestination (row.id, vurn::ModulationTarget::MixerEntries::own);
        ASSERT_NE (stale.entry, nullptr);

        SequencerTrack::VoiceInstall install;
        const juce::String change (row.change);
        if (change == "voice installed")
        {
            install.voice = std::make_unique<RecordingVoice>();
            install.voice->prepare (48000.0);
            install.parameters = track.parameters;
            track.prepareVoiceInstall (install);
            track.installVoice (install);
        }
        else if (change == "routes rebuilt")
        {
            track.rebuildRoutes();
        }
        else
        {
            track.setSampleRate (44100.0);
        }

        track.writeModulation (stale, vurn::ModulatedParameter::firstMacroSlot, 0.5f);
        EXPECT_EQ (stale.entry->getInputValue (vurn::ModulatedParameter::firstMacroSlot), 0.0f);
        EXPECT_EQ (track.findParameter (row.id) == stale.entry, ! row.replacesEntries);

        const auto fresh = track.findDestination (row.id, vurn::ModulationTarget::MixerEntries::own);
        track.writeModulation (fresh, vurn::ModulatedParameter::firstMacroSlot, 0.5f);
        EXPECT_EQ (track.findParameter (row.id)->getInputValue (vurn::ModulatedParameter::firstMacroSlot), 0.5f);
    }
}

// Four voices playing through filter, delay and reverb while every kind of
// mapping moves them: macros on voice parameters, the mixer and effects, LFOs
// of several shapes on voice parameters and effects; halfway through a macro
// moves, a mapping changes and a voice is switched. Compared with a recording,
// so a change meant to leave the sound alone may move it only far below it.
//
// Remake the recording (only when a change of sound is meant, and with
// recordedHash set to the new render's first):
//   QUARO_WRITE_RENDER_REFERENCES=1 build/tests/quaro_sequencer_tests --gtest_filter='SequencerModulation.RenderMoved*'
TEST (SequencerModulation, RenderMovedByMacrosAndLfosMatchesTheRecordingWithin100Decibels)
{
    constexpr int blockSize = 256, numBlocks = 400;
    // Every 5th frame of both channels is kept (160 kB); 5 shares no factor
    // with the block size, so every position in a block is compared.
    constexpr int keptStride = 5;
    // Of every sample of the render the recording was made from.
    constexpr std::uint64_t recordedHash = 0x80cbf73ccef3be43ull;
    const auto recordingFile = sourceDirectory().getChildFile ("tests/data/sequencer/ModulatedRender.f32");
    auto seq = makeSequencer (0, 48000.0, blockSize);
    seq->setTempo (124.0);
    for (const auto* voice : { "FMKick", "SnareVoice", "HiHatVoice", "DaisyFM" })
    {
        const int t = seq->addTrack (voice);
        ASSERT_GT (t, 0);
        seq->getTrack (t)->voice->setRandomSeed (1000u + (std::uint32_t) t);
    }
    for (int s = 0; s < 16; ++s)
    {
        seq->setStep (1, s, s % 4 == 0);
        seq->setStep (2, s, s % 8 == 4);
        seq->setStep (3, s, s % 2 == 0);
        seq->setStep (4, s, s % 3 == 1);
    }
    for (int t = 1; t <= 4; ++t)
    {
        seq->setTrackParameter (t, "filter_enabled", 1.0f);
        seq->setTrackParameter (t, "delay_enabled", t % 2 == 0 ? 1.0f : 0.0f);
        seq->setTrackParameter (t, "reverb_enabled", t % 2 == 1 ? 1.0f : 0.0f);
    }

    // The first two parameters each voice lists that are not trigger settings.
    const auto voiceParameter = [&] (int t, int which)
    {
        int seen = 0;
        for (const auto& info : seq->getTrack (t)->voice->getCachedParameterInfos())
            if (! info.id.startsWith ("trigger_") && seen++ == which)
                return info.id;
        return juce::String();
    };
    const auto id = [&] (int t) { return seq->getTrack (t)->trackId; };

    seq->addMacroMapping (0, id (1), voiceParameter (1, 0), 0.6f);
    seq->addMacroMapping (0, id (2), "filter_frequency", -0.5f);
    seq->addMacroMapping (1, id (3), "mixer_volume", -0.4f);
    seq->addMacroMapping (1, id (4), "reverb_mix", 0.7f);
    seq->addMacroMapping (2, id (4), voiceParameter (4, 1), -0.3f);
    seq->setMacroValue (0, 0.8f);
    seq->setMacroValue (1, 0.3f);
    seq->setMacroValue (2, 0.6f);

    seq->setLfoWaveform (0, vurn::LfoState::Sine);
    seq->setLfoFreeRate (0, 3.0f);
    seq->addLfoMapping (0, id (1), "filter_frequency", 0.5f, true);
    seq->addLfoMapping (0, id (3), voiceParameter (3, 0), 0.4f, false);
    seq->setLfoWaveform (1, vurn::LfoState::Triangle);
    seq->setLfoSyncMode (1, 1);
    seq->setLfoDivision (1, 5);
    seq->addLfoMapping (1, id (2), voiceParameter (2, 1), -0.6f, true);
    seq->addLfoMapping (1, id (4), "delay_feedback", 0.3f, true);
    seq->setLfoWaveform (2, vurn::LfoState::SampleAndHold);
    seq->setLfoFreeRate (2, 7.0f);
    seq->addLfoMapping (2, id (3), "filter_resonance", 0.8f, true);

    seq->start();
    juce::AudioBuffer<float> buffer (2, blockSize), render (2, numBlocks * blockSize);
    SampleHash hash;
    float peak = 0.0f;
    for (int block = 0; block < numBlocks; ++block)
    {
        if (block == 200)
        {
            seq->setMacroValue (0, 0.2f);
            seq->addLfoMapping (2, id (1), "filter_resonance", -0.5f, false);
            seq->setLfoMappingDepth (0, id (1), "filter_frequency", -0.25f);
            ASSERT_TRUE (seq->switchTrackVoice (2, "HiHatVoice"));
            seq->getTrack (2)->voice->setRandomSeed (2000u);
        }
        buffer.clear();
        seq->processBlock (buffer);
        hash.add (buffer);
        for (int c = 0; c < 2; ++c)
            render.copyFrom (c, block * blockSize, buffer, c, 0, blockSize);
        peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize));
    }

    EXPECT_GT (peak, 0.01f) << "it really played";
    const auto kept = everyNthFrame (render, keptStride);

    if (std::getenv ("QUARO_WRITE_RENDER_REFERENCES") != nullptr)
    {
        // Only the render the hash was taken of is ever recorded.
        ASSERT_EQ (hash.value, recordedHash) << std::hex << hash.value;
        ASSERT_TRUE (writeRecording (recordingFile, kept));
        GTEST_SKIP() << "wrote " << recordingFile.getFullPathName();
    }

    const auto recording = readRecording (recordingFile);
    ASSERT_TRUE (recording.has_value()) << recordingFile.getFullPathName();
    ASSERT_EQ (recording->size(), kept.size());
    RenderError error;
    for (size_t k = 0; k < kept.size(); ++k)
        error.add ((*recording)[k], kept[k]);

    std::cout << "[ reference ] modulated render: " << (hash.value == recordedHash ? "bit for bit" : "differs")
              << ", error " << error.decibelsBelowSignal() << " dB below the signal, peak "
              << error.peakDecibelsBelowSignal() << " dB\n";
    ASSERT_GT (error.signal, 0.0);
    EXPECT_GE (error.decibelsBelowSignal(), 100.0);
    EXPECT_GE (error.peakDecibelsBelowSignal(), 100.0);
}
