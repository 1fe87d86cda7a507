// What a host restore brings back and what it costs: samples of every
// width, a song's samples within their budget, and the mix at the song's
// volumes from the first sample.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/RealtimeGuard.h"
#include "support/TestEnvironment.h"

#include "persistence/StateChunk.h"
#include "persistence/StateTreeCodec.h"
#include "persistence/WrappedXml.h"
#include "state/SequencerStateManager.h"
#include "voices/SampleVoice.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock save (RI909Processor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

SampleVoice* samplerOf (RI909Processor& processor, int track)
{
    const auto* t = processor.getSequencer().getTrack (track);
    return t != nullptr ? dynamic_cast<SampleVoice*> (t->voice.get()) : nullptr;
}

/** One stored sample of a container: its id, its counts and its zlib data. */
struct StoredEntry
{
    juce::String id;
    int channels = 0, frames = 0;
    juce::MemoryBlock compressed;
};

/** A container of the document and the entries, written as the plug-in writes version 3. */
juce::MemoryBlock containerOfEntries (const juce::ValueTree& document, const std::vector<StoredEntry>& entries)
{
    juce::MemoryBlock xml;
    WrappedXml::write (*StateTreeCodec::createXml (document), xml);

    juce::MemoryOutputStream out;
    const auto text = [&out] (const juce::String& t)
    {
        out.writeInt ((int) t.toUTF8().sizeInBytes());
        out.write (t.toRawUTF8(), t.toUTF8().sizeInBytes());
    };
    out.write ("QUAR", 4);
    out.writeInt (3);
    out.writeInt ((int) xml.getSize());
    out << xml;
    out.writeInt ((int) entries.size());
    for (const auto& entry : entries)
    {
        text (entry.id);
        text (entry.id + ".wav");
        out.writeDouble (44100.0);
        out.writeInt (entry.channels);
        out.writeInt (entry.frames);
        out.writeInt ((int) entry.compressed.getSize());
        out << entry.compressed;
    }
    return out.getMemoryBlock();
}

/** A container of the document and one stored sample per id, all of them
    the same compressed audio. */
juce::MemoryBlock containerOf (const juce::ValueTree& document, const juce::StringArray& ids,
                               const juce::MemoryBlock& compressed, int channels, int frames)
{
    std::vector<StoredEntry> entries;
    for (const auto& id : ids)
        entries.push_back ({ id, channels, frames, compressed });
    return containerOfEntries (document, entries);
}

/** A zlib stream of channels x frames 16-bit values, channel after channel:
    short ramps, so that it inflates to its whole size from little. */
juce::MemoryBlock compressedRamps (int channels, int frames)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 1);
        std::vector<juce::int16> values ((size_t) frames);
        for (int c = 0; c < channels; ++c)
        {
            for (int f = 0; f < frames; ++f)
                values[(size_t) f] = (juce::int16) juce::ByteOrder::swapIfBigEndian ((juce::uint16) ((f % 100) * 100 + c));
            zlib.write (values.data(), values.size() * sizeof (juce::int16));
        }
    }
    return compressed.getMemoryBlock();
}

class ProcessorRestoreTest : public ProcessorTest
{
protected:
    /** Prepares the processor at 48 kHz under a host transport playing from 0 at 120 BPM. */
    static void startPlaying (RI909Processor& p, FixedPlayHead& head)
    {
        head.info.setBpm (120.0);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 512);
    }
};
} // namespace

//==============================================================================
TEST_F (ProcessorRestoreTest, ASampleOfEveryWidthComesBackAfterSaveAndReloadSoundingTheSame)
{
    // A sampler plays the first two channels of what it holds; a wider
    // source keeps its first eight, so what it plays is what it played.
    for (const int channels : { 1, 2, 8, 9, 16 })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        RI909Processor source;
        auto& seq = source.getSequencer();
        const int track = seq.addTrack ("UserSampler");
        ASSERT_GT (track, 0);
        seq.setStep (track, 0, true);

        auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, 4000);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                buffer->setSample (c, i, 0.5f * std::sin (0.01f * (float) ((c + 1) * i)));
        const auto first = buffer->getSample (0, 99), second = buffer->getSample (juce::jmin (1, channels - 1), 99);
        ASSERT_TRUE (samplerOf (source, track)->loadFromBuffer (buffer, "wide.wav", 44100.0));

        const auto kept = juce::jmin (channels, 8);
        EXPECT_EQ (samplerOf (source, track)->getNumChannels(), kept) << "what is held is what saved state keeps";

        RI909Processor restored;
        const auto blob = save (source);
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (restored.takeStateReadNotice(), "");

        auto* sampler = samplerOf (restored, track);
        ASSERT_NE (sampler, nullptr);
        ASSERT_TRUE (sampler->hasSample()) << "the sample came back";
        EXPECT_EQ (sampler->getNumChannels(), kept);
        EXPECT_EQ (sampler->getNumSamples(), 4000);
        const auto* held = sampler->getFloatBuffer();
        ASSERT_NE (held, nullptr);
        EXPECT_NEAR (held->getSample (0, 99), first, 1.0e-4f);
        EXPECT_NEAR (held->getSample (juce::jmin (1, kept - 1), 99), second, 1.0e-4f);

        // Both instances play the hit alike.
        std::vector<juce::AudioBuffer<float>> heard;
        for (auto* p : { &source, &restored })
        {
            FixedPlayHead head;
            startPlaying (*p, head);
            heard.push_back (playFromHead (*p, head.info, 8));
            p->setPlayHead (nullptr);
        }
        ASSERT_GT (heard[0].getMagnitude (0, 0, heard[0].getNumSamples()), 0.01f) << "the sample plays";
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < heard[0].getNumSamples(); ++i)
                ASSERT_EQ (heard[0].getSample (c, i), heard[1].getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

TEST_F (ProcessorRestoreTest, ARestoreKeepsTheSamplesWithinTheirBudgetAndNamesTheTracksLeftOut)
{
    // 15 sampler tracks and a container of 64 samples of 8 channels x
    // 2,880,000 frames (46 MB each once read): the first 15 for the tracks,
    // the rest for none. Five fit the 256 MB budget.
    constexpr int channels = 8, frames = 2880000;
    RI909Processor source;
    juce::StringArray ids;
    for (int t = 0; t < 15; ++t)
    {
        const int track = source.getSequencer().addTrack ("UserSampler");
        ASSERT_GT (track, 0);
        source.getSequencer().setTrackCustomName (track, "Loop " + juce::String (track));
        ids.add (source.getSequencer().getTrack (track)->trackId);
    }
    for (int n = (int) ids.size(); n < 64; ++n)
        ids.add ("no-track-" + juce::String (n));

    const auto blob = save (source);
    const auto document = readStateChunk (blob.getData(), (int) blob.getSize()).document;
    const auto heavy = containerOf (document, ids, compressedRamps (channels, frames), channels, frames);

    std::int64_t peak = 0;
    {
        const quaro::test::ScopedHeapPeak measuring;
        processor->setStateInformation (heavy.getData(), (int) heavy.getSize());
        peak = measuring.peakBytes();
    }

    const auto sampleBytes = (std::int64_t) channels * frames * 2;
    const auto fitting = (int) (StateChunk::maxTotalPcmBytes / sampleBytes);
    ASSERT_EQ (fitting, 5);
    const auto notice = processor->takeStateReadNotice();
    for (int track = 1; track <= 15; ++track)
    {
        SCOPED_TRACE ("track " + juce::String (track));
        auto* sampler = samplerOf (*processor, track);
        ASSERT_NE (sampler, nullptr);
        const bool kept = track <= fitting;
        EXPECT_EQ (sampler->hasSample(), kept);
        if (kept)
        {
            EXPECT_EQ (sampler->getNumSamples(), frames);
        }
        EXPECT_EQ (notice.contains ("track " + juce::String (track) + " (Loop " + juce::String (track) + ")"), ! kept) << notice;
    }

    // What the samples hold, and room for the song and the container's reading.
    std::cout << "[ memory ] the restore's heap at its peak: " << peak / 1000000 << " MB" << std::endl;
    if (quaro::test::ScopedHeapPeak::isActive())
    {
        EXPECT_LT (peak, fitting * sampleBytes + ((std::int64_t) 48 << 20));
    }
}

TEST_F (ProcessorRestoreTest, EverySampleARestoreLeavesOutIsNamedWithWhy)
{
    // Samplers "Pad" (1) and "Loop" (2) and a string voice "Bell" (3) that
    // holds no sample. Each row is a container of the song whose samples are
    // damaged one way; the notice names every sampler left silent, with why.
    // Samples keyed to the Bell are neither read nor counted: six of 46 MB
    // there leave the budget whole for the Pad's.
    constexpr int frames = 1000, bigChannels = 8, bigFrames = 2880000;
    RI909Processor source;
    auto& seq = source.getSequencer();
    for (const auto* voice : { "UserSampler", "UserSampler", "KarplusString" })
        ASSERT_GT (seq.addTrack (voice), 0);
    seq.setTrackCustomName (1, "Pad");
    seq.setTrackCustomName (2, "Loop");
    seq.setTrackCustomName (3, "Bell");
    const auto pad = seq.getTrack (1)->trackId, loop = seq.getTrack (2)->trackId, bell = seq.getTrack (3)->trackId;
    const auto blob = save (source);
    const auto document = readStateChunk (blob.getData(), (int) blob.getSize()).document;

    const auto mono = compressedRamps (1, frames);
    juce::MemoryBlock notZlib ("junk", 4);
    const auto big = compressedRamps (bigChannels, bigFrames);
    std::vector<StoredEntry> bellsThenPad (6, StoredEntry { bell, bigChannels, bigFrames, big });
    bellsThenPad.push_back ({ pad, bigChannels, bigFrames, big });
    const auto whole = containerOfEntries (document, { { pad, 1, frames, mono }, { loop, 1, frames, mono } });

    const struct
    {
        const char* name;
        juce::MemoryBlock container;
        bool padPlays, loopPlays;
        const char* notice;
    } rows[] = {
        { "whole", whole, true, true, "" },
        { "data that is not zlib", containerOfEntries (document, { { pad, 1, frames, notZlib }, { loop, 1, frames, mono } }), false, true,
          "The samples of track 1 (Pad) were left out: their audio is damaged or does not match their channel and frame counts." },
        { "more frames than a sample holds", containerOfEntries (document, { { pad, 1, frames, mono }, { loop, 1, 2880001, mono } }), true, false,
          "The samples of track 2 (Loop) were left out: their channel or frame counts are more than a sample may hold." },
        { "a channel count its data does not fill", containerOfEntries (document, { { pad, 2, frames, mono }, { loop, 2, frames, mono } }), false, false,
          "The samples of track 1 (Pad), track 2 (Loop) were left out: their audio is damaged or does not match their channel and frame counts." },
        { "cut off in the second sample", juce::MemoryBlock (whole.getData(), whole.getSize() - 10), true, false,
          "The state ends before 1 of its samples, the first of them that of track 2 (Loop); they were left out." },
        { "six large samples keyed to the Bell", containerOfEntries (document, bellsThenPad), true, false, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor = std::make_unique<RI909Processor>();
        processor->setStateInformation (row.container.getData(), (int) row.container.getSize());
        ASSERT_NE (samplerOf (*processor, 2), nullptr);
        EXPECT_EQ (samplerOf (*processor, 1)->hasSample(), row.padPlays);
        EXPECT_EQ (samplerOf (*processor, 2)->hasSample(), row.loopPlays);
        EXPECT_EQ (processor->takeStateReadNotice(), row.notice);
    }
}

TEST_F (ProcessorRestoreTest, ARestoreMixesAtTheSongsVolumesFromItsFirstSample)
{
    // A loud song plays a hit on every step; a state of the same song that
    // silences it is loaded while it plays, just before a step. Once the
    // output delay has passed on what was already rendered, nothing of the
    // song at its old levels is heard: not that step's hit either.
    struct Row
    {
        const char* name;
        std::function<void (SequencerStateManager&, int numTracks)> silence;
    };
    const Row rows[] {
        { "every track at 0", [] (SequencerStateManager& m, int n) { for (int t = 1; t < n; ++t) m.setTrackVolume (t, 0.0f); } },
        { "the master at 0", [] (SequencerStateManager& m, int) { m.setMasterVolume (0.0f); } },
        { "every amplifier at no gain", [] (SequencerStateManager& m, int n) { for (int t = 1; t < n; ++t) m.setTrackParameter (t, "amplifier_gain", 0.0f); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        RI909Processor p;
        auto& manager = *p.getStateManager();
        for (const auto* voice : { "FMKick", "SnareVoice", "HiHatVoice", "ClapVoice" })
        {
            const int track = p.getSequencer().addTrack (voice);
            ASSERT_GT (track, 0);
            for (int step = 0; step < 16; ++step)
                manager.setStep (track, step, true);
            manager.setTrackVolume (track, 1.5f);
            manager.setTrackParameter (track, "amplifier_enabled", 1.0f);
            manager.setTrackParameter (track, "amplifier_gain", 2.0f);
        }
        const auto loud = save (p);
        row.silence (manager, p.getSequencer().getNumTracks());
        const auto silent = save (p);
        p.setStateInformation (loud.getData(), (int) loud.getSize());

        // At 120 BPM a step lasts 6000 samples: the restore comes 112 samples
        // before the second step.
        FixedPlayHead head;
        startPlaying (p, head);
        const auto before = playFromHead (p, head.info, 46, 128);
        ASSERT_GT (before.getMagnitude (0, 0, before.getNumSamples()), 0.05f) << "the loud song plays";

        p.setStateInformation (silent.getData(), (int) silent.getSize());
        const auto after = playFromHead (p, head.info, 16, 128);
        const int delayed = p.getLatencySamples();
        ASSERT_LT (delayed, 512);
        EXPECT_EQ (after.getMagnitude (0, delayed, after.getNumSamples() - delayed), 0.0f)
            << "peak " << after.getMagnitude (0, delayed, after.getNumSamples() - delayed);
        p.setPlayHead (nullptr);
    }
}

TEST_F (ProcessorRestoreTest, ARestoreWhileTheHostPlaysFadesTheOldSongOutAndTheNewOneInAroundOneBlock)
{
    // The demo song plays on a host's audio thread, block after block at the
    // pace of a sound card, and the host restores it from its message thread
    // again and again. The old song fades out, the restore hands over, and
    // the new song fades in as it sounds: no silence longer than the
    // hand-over beyond the new song's own wait for its next step (a restore
    // starts every voice afresh, and something plays on every step), and at
    // either end of the gap, in the fade's last and first 32 samples, no step
    // between samples above a quarter of the largest the song makes before.
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    ASSERT_FALSE (blob.isEmpty());
    constexpr double rate = 48000.0, bpm = 124.0;
    // A sanitizer build restores several times slower: the restores are
    // spaced so that each still falls in the middle of the render.
    constexpr int block = 512, restores = 8, blocksBetween = quaro::test::sanitizerBuild ? 40 * 4 : 40;
    constexpr int totalBlocks = (restores + 1) * blocksBetween + blocksBetween / 2;
    const double stepSamples = rate * 60.0 / bpm / 4.0;

    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    FixedPlayHead head;
    prepareWithHostPlayingFromZero (head, bpm, block, rate);

    juce::AudioBuffer<float> heard (2, totalBlocks * block);
    std::atomic<int> rendered { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
        auto due = std::chrono::steady_clock::now();

        for (int b = 0; b < totalBlocks; ++b)
        {
            buffer.clear();
            midi.clear();
            head.info.setTimeInSamples ((juce::int64) b * block);
            head.info.setPpqPosition ((double) b * block / (4.0 * stepSamples));
            processor->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                heard.copyFrom (ch, b * block, buffer, ch, 0, block);
            rendered.store (b + 1);
            rendered.notify_all();
            due += period;
            std::this_thread::sleep_until (due);
        }
    });

    std::vector<int> restoredAt;
    constexpr int edge = 32;
    for (int r = 1; r <= restores; ++r)
    {
        for (auto now = rendered.load(); now < r * blocksBetween; now = rendered.load())
            rendered.wait (now);
        restoredAt.push_back (rendered.load() * block);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    }
    audio.join();
    ASSERT_LE (restoredAt.back() + blocksBetween * block, heard.getNumSamples()) << "the restores fell behind the render";

    const auto quiet = [&heard] (int i) { return std::abs (heard.getSample (0, i)) < 1.0e-5f && std::abs (heard.getSample (1, i)) < 1.0e-5f; };
    const auto largestStep = [&heard] (int from, int to)
    {
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = juce::jmax (1, from); i < to; ++i)
                largest = juce::jmax (largest, std::abs (heard.getSample (ch, i) - heard.getSample (ch, i - 1)));
        return largest;
    };

    for (size_t r = 0; r < restoredAt.size(); ++r)
    {
        SCOPED_TRACE ("restore " + juce::String ((int) r + 1));
        const int from = restoredAt[r], to = from + (blocksBetween - 4) * block;
        int longest = 0, end = from;
        for (int i = from, run = 0; i < to; ++i)
        {
            run = quiet (i) ? run + 1 : 0;
            if (run > longest)
            {
                longest = run;
                end = i + 1;
            }
        }

        const int start = end - longest;
        const auto nextStep = (int) std::ceil (std::ceil ((double) start / stepSamples) * stepSamples);
        const auto ownWait = juce::jmax (0, nextStep - start);
        const auto normal = largestStep (block, restoredAt.front());
        const auto into = largestStep (start - edge, start + 1);
        const auto outOf = largestStep (end, end + edge);
        std::printf ("restore %d: silent for %.1f ms (the next step %.1f ms after its start); the largest step %.3f into it, "
                     "%.3f out of it, %.3f before\n",
                     (int) r + 1, 1000.0 * longest / rate, 1000.0 * ownWait / rate, into, outOf, normal);
        // The swap under the tracks' lock takes 6 to 12 ms here: it silences
        // the block it falls in, or two where it meets their boundary. A
        // sanitizer build swaps several times slower, by as much again as the
        // machine is loaded: there only the clicks are checked.
        if (! quaro::test::sanitizerBuild)
        {
            EXPECT_LE (longest, ownWait + 2 * block) << "a gap of " << 1000.0 * longest / rate << " ms";
        }
        EXPECT_LE (into, 0.25f * normal) << "the old song stops with a click";
        EXPECT_LE (outOf, 0.25f * normal) << "the new song comes back with a click";
    }
}

TEST_F (ProcessorRestoreTest, ADubSirenLeftWithItsOwnRecordingCountsInTheBudgetSoASaveHoldsNoMoreThanARestoreKeeps)
{
    // A dub siren (track 1) whose stored copy is damaged, and six samplers
    // whose samples fill the 256 MB budget to the byte: five of 46 MB and one
    // of the rest. The new siren keeps its own recording, which a save
    // stores; it takes its room, so the last sampler is left out, and the
    // restored song saves what a restore of it keeps, all of it.
    constexpr int channels = 8, frames = 2880000;
    RI909Processor source;
    auto& seq = source.getSequencer();
    ASSERT_EQ (seq.addTrack ("DubSiren"), 1);
    for (int t = 2; t <= 7; ++t)
        ASSERT_EQ (seq.addTrack ("UserSampler"), t);
    const auto blob = save (source);
    const auto document = readStateChunk (blob.getData(), (int) blob.getSize()).document;
    const auto sirenBytes = Sequencer::getHeldSampleBytes (*seq.getTrack (1));
    ASSERT_GT (sirenBytes, 0);

    const auto big = compressedRamps (channels, frames);
    const auto lastFrames = (int) ((StateChunk::maxTotalPcmBytes - 5 * (juce::int64) channels * frames * 2) / (channels * 2));
    std::vector<StoredEntry> entries { { seq.getTrack (1)->trackId, 2, 38360, juce::MemoryBlock ("junk", 4) } };
    for (int t = 2; t <= 6; ++t)
        entries.push_back ({ seq.getTrack (t)->trackId, channels, frames, big });
    entries.push_back ({ seq.getTrack (7)->trackId, channels, lastFrames, compressedRamps (channels, lastFrames) });
    const auto state = containerOfEntries (document, entries);

    processor->setStateInformation (state.getData(), (int) state.getSize());
    auto& restored = processor->getSequencer();
    ASSERT_EQ (restored.getNumTracks(), 8);
    EXPECT_EQ (Sequencer::getHeldSampleBytes (*restored.getTrack (1)), sirenBytes) << "the siren plays its recording";
    EXPECT_EQ (samplerOf (*processor, 6)->getNumSamples(), frames);
    EXPECT_FALSE (samplerOf (*processor, 7)->hasSample());
    EXPECT_LE (restored.getSampleBytesHeldExcept ({}), StateChunk::maxTotalPcmBytes);
    EXPECT_TRUE (processor->takeStateReadNotice().contains ("track 7 (")) << "the sampler left out is named";

    const auto again = save (*processor);
    RI909Processor reloaded;
    reloaded.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (reloaded.takeStateReadNotice(), "");
    for (int t = 1; t <= 7; ++t)
        EXPECT_EQ (Sequencer::getHeldSampleBytes (*reloaded.getSequencer().getTrack (t)), Sequencer::getHeldSampleBytes (*restored.getTrack (t)))
            << "track " << t;
}
