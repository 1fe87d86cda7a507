#include "ProcessorFixture.h"

#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"
#include "persistence/StateChunk.h"
#include "voices/SampleVoice.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <random>

namespace
{
struct Song
{
    const char* name;
    juce::StringArray voices;
    int currentPattern;
    float macroValue;
};

/** Fills the processor's sequencer through the engine's API. */
void buildSong (RI909Processor& processor, const Song& song, std::uint32_t seed)
{
    auto& seq = processor.getSequencer();
    std::minstd_rand random (seed);
    seq.setTempo (101.0);

    for (const auto& v : song.voices)
        ASSERT_GT (seq.addTrack (v), 0) << v;

    for (int k = 1; k < seq.getNumTracks(); ++k)
    {
        seq.setTrackLength (k, 1 + (int) (random() % 64), false);
        seq.setTrackSwing (k, 50.0f + (float) (random() % 25), false);
        seq.setTrackVolume (k, 0.25f + 0.1f * (float) k);
        seq.setTrackParameter (k, "filter_frequency", 300.0f + (float) (random() % 4000));
        for (int p = 0; p < 8; ++p)
            seq.setPatternStep (k, (int) (random() % 64), p, true);

        if (auto* sampler = dynamic_cast<SampleVoice*> (seq.getTrack (k)->voice.get()))
        {
            auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 3001);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    buffer->setSample (c, i, (float) ((int) (random() % 65535) - 32767) / 32767.0f);
            ASSERT_TRUE (sampler->loadFromBuffer (buffer, "noise" + juce::String (k) + ".wav", 44100.0));
        }
    }

    if (seq.getNumTracks() > 1)
    {
        seq.addMacroMapping (1, seq.getTrack (1)->trackId, "filter_frequency", 0.4f);
        seq.addLfoMapping (2, seq.getTrack (1)->trackId, "filter_frequency", 0.3f, true);
    }
    processor.setMacroValue (1, false, song.macroValue);
    seq.setLfoFreeRate (2, 3.5f);
    seq.setLfoWaveform (2, 2);
    seq.setCurrentPattern (song.currentPattern);
}

juce::String songXml (RI909Processor& processor)
{
    return StateWriter::writeSequencerStateTree (processor.getSequencer(), StateWriter::IncludeSamples::yes).toXmlString();
}

/** The first line where two saved songs differ, for a readable failure. */
juce::String firstDifference (const juce::String& a, const juce::String& b)
{
    const auto la = juce::StringArray::fromLines (a), lb = juce::StringArray::fromLines (b);
    for (int i = 0; i < juce::jmax (la.size(), lb.size()); ++i)
        if (la[i] != lb[i])
            return "line " + juce::String (i) + ":\n  " + la[i].substring (0, 300) + "\n  " + lb[i].substring (0, 300);
    return {};
}

juce::String songWithoutSamples (RI909Processor& processor)
{
    return StateWriter::writeSequencerStateTree (processor.getSequencer(), StateWriter::IncludeSamples::no).toXmlString();
}

/** A restore rebuilds every parameter map (the master's lists the mixer too)
    and connects each bus to every track. Sources are compared in that form,
    so what differs is what the host's blob lost. It clears the macro values. */
void inRestoredForm (RI909Processor& processor)
{
    auto& seq = processor.getSequencer();
    StateRestore::restoreFromValueTree (seq, StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes));
    seq.resetAllTracksForLoad();
}

juce::MemoryBlock save (RI909Processor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

float hostValue (RI909Processor& processor, const juce::String& id)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    return parameter == nullptr ? -1.0f : parameter->convertFrom0to1 (parameter->getValue());
}

void renderOneBlock (RI909Processor& processor)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

class ProcessorStateTest : public ProcessorTest
{
};
} // namespace

TEST_F (ProcessorStateTest, FixtureSongsRestoreIntoANewProcessor)
{
    const Song songs[] = {
        { "empty", {}, 0, 0.0f },
        { "drums", { "FMKick", "DaisySPSnare", "ClapVoice", "HiHatVoice" }, 5, 0.75f },
        { "sampler", { "UserSampler", "FMKick", "UserSampler" }, 2, 0.2f },
        { "bus", { "BusVoice", "ModalHiHat1", "DubSiren" }, 7, 1.0f },
    };

    std::uint32_t seed = 11;
    for (const auto& song : songs)
    {
        SCOPED_TRACE (song.name);
        RI909Processor source;
        buildSong (source, song, seed++);
        inRestoredForm (source);
        source.setMacroValue (1, false, song.macroValue);
        const auto blob = save (source);
        ASSERT_TRUE (stateChunkHasMagic (blob.getData(), (int) blob.getSize()));

        RI909Processor restored;
        restored.prepareToPlay (48000.0, 512);
        restored.setStateInformation (blob.getData(), (int) blob.getSize());

        auto& seq = restored.getSequencer();
        EXPECT_EQ (firstDifference (songXml (restored), songXml (source)), "") << "tracks, voices, parameters, steps, patterns, macros, LFOs and samples";
        EXPECT_EQ (seq.getNumTracks(), source.getSequencer().getNumTracks());
        EXPECT_DOUBLE_EQ (seq.getTempo(), 101.0);

        for (int k = 1; k < seq.getNumTracks(); ++k)
        {
            SCOPED_TRACE (k);
            EXPECT_EQ (seq.getTrackProcessorName (k), source.getSequencer().getTrackProcessorName (k));
            EXPECT_FLOAT_EQ (hostValue (restored, "trackVolume_" + juce::String (k)), 0.25f + 0.1f * (float) k);
            EXPECT_FLOAT_EQ (hostValue (restored, "t" + juce::String (k) + "_opt_length"), (float) seq.getTrackLength (k));

            auto* before = dynamic_cast<SampleVoice*> (source.getSequencer().getTrack (k)->voice.get());
            auto* after = dynamic_cast<SampleVoice*> (seq.getTrack (k)->voice.get());
            ASSERT_EQ (before != nullptr, after != nullptr);
            if (before != nullptr)
            {
                EXPECT_EQ (after->getEncodedData(), before->getEncodedData()) << "the 16-bit sample, bit for bit";
                EXPECT_EQ (after->getSampleName(), before->getSampleName());
            }
        }

        EXPECT_FLOAT_EQ (hostValue (restored, "macro2"), song.macroValue);
        EXPECT_FLOAT_EQ (seq.getMacroValue (1), song.macroValue);

        // The host's pattern parameter agrees, so the next block keeps the pattern.
        EXPECT_EQ ((int) hostValue (restored, "currentPattern"), song.currentPattern);
        renderOneBlock (restored);
        EXPECT_EQ (seq.getCurrentPattern(), song.currentPattern);
        EXPECT_FLOAT_EQ (seq.getMacroValue (1), song.macroValue);

        // Saving the restored song stores the same bytes again.
        EXPECT_TRUE (save (restored) == blob);
    }
}

TEST_F (ProcessorStateTest, TheDocumentHoldsBoundsPresetAndSongInOrder)
{
    const auto childTypes = [this]
    {
        const auto blob = save (*processor);
        const auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (contents.document.hasType ("Parameters"));
        juce::StringArray types;
        for (const auto& child : contents.document)
            types.add (child.getType().toString());
        return types.joinIntoString (",");
    };

    EXPECT_EQ (childTypes(), "Preset,Sequencer,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM");

    processor->setSavedEditorBounds ({ 10, 20, 800, 600 });
    processor->setCurrentPresetPath ("/songs/a.quaro");
    processor->setPresetModified (true);
    EXPECT_EQ (childTypes(), "EditorBounds,Preset,Sequencer,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM");

    const auto blob = save (*processor);
    RI909Processor restored;
    restored.setSavedEditorBounds ({ 1, 2, 3, 4 });
    restored.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::Rectangle<int> bounds;
    ASSERT_TRUE (restored.getSavedEditorBounds (bounds));
    EXPECT_EQ (bounds, juce::Rectangle<int> (10, 20, 800, 600));
    EXPECT_EQ (restored.getCurrentPresetPath(), "/songs/a.quaro");
    EXPECT_TRUE (restored.isPresetModified());

    // Bounds of no width keep the ones saved before.
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    contents.document.getChildWithName ("EditorBounds").setProperty ("w", 0, nullptr);
    juce::MemoryBlock zeroWidth;
    writeStateChunk (contents, zeroWidth);
    restored.setSavedEditorBounds ({ 5, 6, 70, 80 });
    restored.setStateInformation (zeroWidth.getData(), (int) zeroWidth.getSize());
    ASSERT_TRUE (restored.getSavedEditorBounds (bounds));
    EXPECT_EQ (bounds, juce::Rectangle<int> (5, 6, 70, 80));
}

TEST_F (ProcessorStateTest, BadBlobsNeverCrashNorHalfRestore)
{
    RI909Processor source;
    buildSong (source, { "source", { "UserSampler", "FMKick" }, 4, 0.5f }, 3);
    inRestoredForm (source);
    const auto good = save (source);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    buildSong (*processor, { "current", { "ClapVoice", "HiHatVoice", "FMKick" }, 1, 0.1f }, 5);
    processor->prepareToPlay (48000.0, 512);
    renderOneBlock (*processor);
    const auto before = songXml (*processor);
    const auto currentBlob = save (*processor);

    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock hugeCount (good);
    for (size_t i = 8; i < juce::jmin<size_t> (hugeCount.getSize(), 24); ++i)
        static_cast<char*> (hugeCount.getData())[i] = (char) 0xff;
    juce::MemoryBlock garbageXml;
    garbageXml.append ("QUAR\x03\0\0\0VC2!\x10\0\0\0<Parameters <<>>", 28);
    std::mt19937 random (17);
    juce::MemoryBlock noise;
    for (int i = 0; i < 4096; ++i)
        noise.append (std::array<char, 1> { (char) random() }.data(), 1);

    struct Bad
    {
        const char* name;
        juce::MemoryBlock data;
    };
    const Bad bads[] = {
        { "empty", {} },
        { "three bytes", juce::MemoryBlock (goodBytes, 3) },
        { "magic only", juce::MemoryBlock (goodBytes, 4) },
        { "header only", juce::MemoryBlock (goodBytes, 8) },
        { "cut in the document", juce::MemoryBlock (goodBytes, 40) },
        { "cut before the end", juce::MemoryBlock (goodBytes, good.getSize() - 1) },
        { "cut in half", juce::MemoryBlock (goodBytes, good.getSize() / 2) },
        { "wrong magic", wrongMagic },
        { "huge counts", hugeCount },
        { "garbage XML", garbageXml },
        { "noise", noise },
    };

    for (const auto& bad : bads)
    {
        SCOPED_TRACE (bad.name);
        processor->setStateInformation (bad.data.getData(), (int) bad.data.getSize());
        renderOneBlock (*processor);

        // Either nothing changed or a whole song was read before the damage.
        if (songXml (*processor) != before)
        {
            EXPECT_EQ (firstDifference (songWithoutSamples (*processor), songWithoutSamples (source)), "");
            processor->setStateInformation (currentBlob.getData(), (int) currentBlob.getSize());
            EXPECT_EQ (songXml (*processor), before);
        }
    }
}

TEST_F (ProcessorStateTest, OlderWrappedXmlRestoresHostValuesAndConvertsTheDelayFilter)
{
    struct Row
    {
        const char* name;
        std::optional<float> hp, lp;
        std::optional<float> frequency, width;
    };
    const Row rows[] = {
        { "default cuts", 20.0f, 16000.0f, 565.685f, 89.709f },
        { "widest", 20.0f, 20000.0f, 632.456f, 100.0f },
        { "crossed cuts clamp", 1000.0f, 500.0f, 707.107f, 0.0f },
        { "high cut alone stays", 20.0f, std::nullopt, std::nullopt, std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto state = processor->getParameterState().copyState();
        state.appendChild (juce::ValueTree ("Preset", { { "path", "/old.quaro" }, { "modified", false } }), nullptr);
        for (auto& [id, value] : { std::pair { "delay_high_pass", row.hp }, std::pair { "delay_low_pass", row.lp } })
            if (value)
                state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", *value } }), nullptr);
        state.getChildWithProperty ("id", "macro3").setProperty ("value", 0.6f, nullptr);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), blob);

        RI909Processor restored;
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto after = restored.getParameterState().copyState();

        EXPECT_NEAR (hostValue (restored, "macro3"), 0.6f, 1.0e-6f);
        EXPECT_EQ (restored.getCurrentPresetPath(), "/old.quaro");

        const auto param = [&] (const char* id) { return after.getChildWithProperty ("id", id); };
        EXPECT_EQ (param ("delay_filter_frequency").isValid(), row.frequency.has_value());
        if (row.frequency)
        {
            EXPECT_NEAR ((float) param ("delay_filter_frequency")["value"], *row.frequency, 1.0e-3f);
            EXPECT_NEAR ((float) param ("delay_filter_width")["value"], *row.width, 1.0e-3f);
            EXPECT_FALSE (param ("delay_high_pass").isValid());
        }
        else
        {
            EXPECT_TRUE (param ("delay_high_pass").isValid());
        }
    }
}

TEST_F (ProcessorStateTest, EmbeddedSamplesFindTheirTrackByIdOrOlderIndex)
{
    buildSong (*processor, { "samples", { "FMKick", "UserSampler", "UserSampler" }, 0, 0.0f }, 8);
    auto blob = save (*processor);
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (contents.samples.size(), 2u);

    struct Row
    {
        const char* name;
        juce::String id;
        int loadedTrack; // -1: dropped
    };
    const Row rows[] = {
        { "older index", "__legacy_index_3", 3 },
        { "trackId", processor->getSequencer().getTrack (2)->trackId, 2 },
        { "unknown id", "0123456789abcdef0123456789abcdef", -1 },
        { "master index", "__legacy_index_0", -1 },
        { "index past the tracks", "__legacy_index_9", -1 },
        { "index of a drum voice", "__legacy_index_1", -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        StateChunkContents edited;
        edited.document = contents.document.createCopy();
        StateSampleSnapshot sample;
        sample.id = row.id;
        sample.fileName = "moved.wav";
        sample.numChannels = contents.samples[0].numChannels;
        sample.numSamples = contents.samples[0].numSamples;
        sample.pcm16 = contents.samples[0].pcm16;
        edited.samples.push_back (std::move (sample));
        juce::MemoryBlock data;
        writeStateChunk (edited, data);

        RI909Processor restored;
        restored.setStateInformation (data.getData(), (int) data.getSize());
        for (int k = 1; k < restored.getSequencer().getNumTracks(); ++k)
        {
            if (auto* voice = dynamic_cast<SampleVoice*> (restored.getSequencer().getTrack (k)->voice.get()))
            {
                EXPECT_EQ (voice->getSampleName() == "moved.wav", k == row.loadedTrack) << k;
            }
        }
    }
}

TEST_F (ProcessorStateTest, ThePresetDocumentHoldsOneSongWithItsSamples)
{
    buildSong (*processor, { "preset", { "UserSampler" }, 0, 0.0f }, 21);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        juce::MemoryBlock text;
        processor->getStateAsXmlText (text);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (text.getData(), (int) text.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("Parameters"));

        int songs = 0;
        for (const auto* child : xml->getChildIterator())
            songs += child->hasTagName ("Sequencer") || child->hasTagName ("SequencerStateManager") ? 1 : 0;
        EXPECT_EQ (songs, 1);
        ASSERT_NE (xml->getChildByName ("Sequencer"), nullptr);
        EXPECT_NE (xml->getChildByName ("Sequencer")->toString().indexOf ("SampleData"), -1) << "samples inside the tree";

        // A state that already holds a song gets it replaced, not doubled.
        processor->getParameterState().replaceState (juce::ValueTree::fromXml (*xml));
    }
}

TEST_F (ProcessorStateTest, ASongSavedWithoutItsBankKeepsEditsOfThePatternsTheHostSwitchesTo)
{
    buildSong (*processor, { "drums", { "FMKick", "ClapVoice" }, 0, 0.0f }, 4);
    const auto blob = save (*processor);
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    auto song = contents.document.getChildWithName ("Sequencer");
    song.removeChild (song.getChildWithName ("Patterns"), nullptr);
    juce::MemoryBlock withoutBank;
    writeStateChunk (contents, withoutBank);

    RI909Processor restored;
    restored.prepareToPlay (48000.0, 512);
    restored.setStateInformation (withoutBank.getData(), (int) withoutBank.getSize());
    auto& seq = restored.getSequencer();
    ASSERT_EQ (seq.getNumTracks(), 3);

    const auto hostSwitch = [&] (int pattern)
    {
        auto* parameter = restored.getParameterState().getParameter ("currentPattern");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) pattern));
        renderOneBlock (restored);
        ASSERT_EQ (seq.getCurrentPattern(), pattern);
    };

    // Patterns 1 to 3 start empty; each gets one step on the kick, then the host goes on.
    for (int p = 1; p <= 3; ++p)
    {
        hostSwitch (p);
        seq.setStep (1, 40 + p, true);
    }
    hostSwitch (0);

    const auto saved = save (restored);
    RI909Processor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto kick = reloaded.getSequencer().getTrack (1)->trackId;
    for (int p = 1; p <= 3; ++p)
    {
        std::array<bool, 64> expected {};
        expected[(size_t) (40 + p)] = true;
        EXPECT_TRUE (reloaded.getSequencer().getPatternTrackEntry (p, kick).steps == expected) << "pattern " << p;
    }
}

TEST_F (ProcessorStateTest, WavetableTracksKeepTheirFramesThroughTheHostAndTheSongState)
{
    // A stereo and a four-channel file, written here, each channel its own
    // sine, on two wavetable tracks.
    const auto folder = juce::File::createTempFile ("wavetables");
    ASSERT_TRUE (folder.createDirectory());
    auto& seq = processor->getSequencer();
    const struct { int channels, frames; } files[] { { 2, 6000 }, { 4, 9000 } };

    for (const auto& file : files)
    {
        const auto path = folder.getChildFile (juce::String (file.channels) + "ch.wav");
        juce::AudioBuffer<float> audio (file.channels, file.frames);

        for (int c = 0; c < file.channels; ++c)
            for (int i = 0; i < file.frames; ++i)
                audio.setSample (c, i, 0.6f * std::sin (0.004f * (float) ((c + 1) * i) + (float) c));

        {
            std::unique_ptr<juce::OutputStream> stream (path.createOutputStream());
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                stream.get(), 44100.0, (unsigned int) file.channels, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, file.frames));
        }

        const auto track = seq.addTrack ("WavetableSynth");
        ASSERT_GT (track, 0);
        juce::String error;
        ASSERT_TRUE (seq.loadSampleFromFile (track, path, &error)) << error;
    }

    auto wavetableOf = [] (RI909Processor& p, int track)
    {
        return dynamic_cast<WavetableSynthVoice*> (p.getSequencer().getTrack (track)->voice.get());
    };

    const auto blob = save (*processor);
    const auto songTree = StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes);
    RI909Processor fromHost, fromSong;
    fromHost.setStateInformation (blob.getData(), (int) blob.getSize());
    StateRestore::restoreFromValueTree (fromSong.getSequencer(), songTree);

    for (int track = 1; track <= 2; ++track)
    {
        SCOPED_TRACE (track);
        auto* original = wavetableOf (*processor, track);
        ASSERT_NE (original, nullptr);
        ASSERT_TRUE (original->getSampleInfo().has_value());
        EXPECT_EQ (original->getSampleInfo()->numChannels, track == 1 ? 2 : 1);
        EXPECT_EQ (seq.getWavetableFrameData (track), original->getFramePreviewJson());

        for (auto* restoredProcessor : { &fromHost, &fromSong })
        {
            auto* restored = wavetableOf (*restoredProcessor, track);
            ASSERT_NE (restored, nullptr);
            ASSERT_TRUE (restored->getSampleInfo().has_value());
            EXPECT_EQ (restored->getSampleInfo()->name, original->getSampleInfo()->name);
            EXPECT_EQ (restored->getSampleDataBase64(), original->getSampleDataBase64());
            EXPECT_EQ (restored->getFramePreviewJson(), original->getFramePreviewJson());

            // The frames played: the carrier over phases and positions.
            original->prepare (44100.0);
            restored->prepare (44100.0);

            for (int k = 0; k < 200; ++k)
                ASSERT_EQ (restored->readWavetable (0.031f * (float) k, (float) (k % 11) / 10.0f, 0.0f, 0.0f),
                           original->readWavetable (0.031f * (float) k, (float) (k % 11) / 10.0f, 0.0f, 0.0f)) << k;
        }
    }

    folder.deleteRecursively();
}

TEST_F (ProcessorStateTest, ARestoreNamesTheHostParametersAfterTheRestoredTracks)
{
    RI909Processor named, empty;
    auto& seq = named.getSequencer();
    ASSERT_GT (seq.addTrack ("FMKick"), 0);
    ASSERT_GT (seq.addTrack ("DaisySPSnare"), 0);
    seq.setTrackCustomName (1, "Thunder");
    const auto voiceName = seq.getTrackName (2);
    const auto namedBlob = save (named), emptyBlob = save (empty);

    auto nameOf = [this] (const char* id) { return processor->getParameterState().getParameter (id)->getName (100); };
    struct Row
    {
        const char* id;
        juce::String afterNamedSong;
    };
    const Row rows[] = {
        { "trackVolume_1", "Thunder Volume" },
        { "t1_filter_frequency", "Thunder - Frequency" },
        { "trackVolume_2", voiceName + " Volume" },
        { "t2_filter_frequency", voiceName + " - Frequency" },
        { "trackVolume_3", "No Track" },
    };

    processor->setStateInformation (namedBlob.getData(), (int) namedBlob.getSize());
    for (const auto& row : rows)
        EXPECT_EQ (nameOf (row.id), row.afterNamedSong) << row.id;

    // And back: a song without those tracks takes their names away again.
    processor->setStateInformation (emptyBlob.getData(), (int) emptyBlob.getSize());
    EXPECT_EQ (nameOf ("trackVolume_1"), "No Track");
    EXPECT_EQ (nameOf ("t1_filter_frequency"), "Track 1 - Frequency");
}

TEST_F (ProcessorStateTest, OneStateRendersTheSameInEveryInstanceWhateverElseItMadeBefore)
{
    // Every voice type that draws noise, the modal hats among them, hit on
    // every other step. The instance that built the song loads its own
    // state back; a second one made other tracks first and loads it too.
    // Both play it to the bit, and again after the same voice switch.
    const char* noisy[] = { "KarplusString", "SnareVoice", "DaisySPSnare", "DaisySPSynthSnare", "DaisySPSynthKick",
                            "HiHatVoice", "ModalHiHat1", "ModalHiHat2", "ClapVoice", "BurstClapVoice",
                            "ResonantClap2Voice", "ZibNoiseMachine", "RytmKick" };
    RI909Processor first, second;
    auto& seq = first.getSequencer();
    seq.setTempo (132.0);

    for (const auto* voice : noisy)
    {
        const int t = seq.addTrack (voice);
        ASSERT_GT (t, 0) << voice;
        for (int step = t % 2; step < 16; step += 2)
            seq.setStep (t, step, true);
    }

    // The string's burst noise and its dispersion's jitter.
    seq.setTrackParameter (1, "voice_karplusstring_excitation_type", 0.0f);
    seq.setTrackParameter (1, "voice_karplusstring_nonlinearity", 1.0f);

    for (const auto* voice : { "ModalHiHat2", "KarplusString", "SnareVoice" })
        ASSERT_GT (second.getSequencer().addTrack (voice), 0);

    FixedPlayHead head;
    head.info.setBpm (132.0);
    head.info.setIsPlaying (true);

    auto play = [&] (RI909Processor& p, int blocks)
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512), out (p.getTotalNumOutputChannels(), blocks * 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            head.info.setTimeInSamples ((juce::int64) b * 512);
            buffer.clear();
            midi.clear();
            p.processBlock (buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                out.copyFrom (c, b * 512, buffer, c, 0, 512);
        }

        return out;
    };

    const auto blob = save (first);

    std::vector<juce::AudioBuffer<float>> renders;

    for (auto* p : { &first, &second })
    {
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        p->setPlayHead (&head);
        p->prepareToPlay (48000.0, 512);
        renders.push_back (play (*p, 200));
        ASSERT_TRUE (p->getSequencer().switchTrackVoice (3, "ZibNoiseMachine"));
        renders.push_back (play (*p, 100));
        p->setPlayHead (nullptr);
    }

    for (size_t part = 0; part < 2; ++part)
    {
        SCOPED_TRACE (part == 0 ? "as loaded" : "after the voice switch");
        const auto& a = renders[part];
        const auto& b = renders[part + 2];
        ASSERT_GT (a.getMagnitude (0, 0, a.getNumSamples()), 0.01f) << "the song plays";

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}
