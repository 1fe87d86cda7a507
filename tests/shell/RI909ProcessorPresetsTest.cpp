/*
 * Saves, spoils and reloads songs through a Presets object tied to a running processor, and checks
 * what the host would then see and hear. The fixture sets up one known song, a sixteen-step kick
 * on track 1 at volume 0.5, so a load can be judged by those values. Tests take a good copy first,
 * as a preset file, as text or as host state, then change the live song and load the copy back.
 * The undo and name tests run one table of four load roads, and each row starts from the song the
 * row before it loaded.
 */
#include "ProcessorFixture.h"

#include "persistence/SequencerStateWriter.h"
#include "persistence/presets/Presets.h"
#include "shell/DataFolder.h"
#include "state/SequencerStateManager.h"

#include <functional>
#include <map>

namespace
{
/** The processor playing a kick on every step of track 1, with presets in a
    fresh "Presets" folder of the test's data folder. */
class ProcessorPresetsTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        // The folder is emptied before Presets is built, so files an earlier test wrote there
        // cannot be picked up.
        getAppDataFolder().getChildFile ("Presets").deleteRecursively();
        presets = std::make_unique<Presets> (processor->getPresetHost());

        processor->prepareToPlay (48000.0, block);
        auto& seq = processor->getSequencer();
        // The first added track must get index 1, since the tests address the kick by that number
        // and by parameter ids such as trackVolume_1.
        ASSERT_EQ (seq.addTrack ("ZibKick1Voice"), 1);
        for (int k = 0; k < 16; ++k)
            seq.setStep (1, k, true);
        seq.setTrackVolume (1, 0.5f);
        seq.start();
    }

    void TearDown() override
    {
        // Presets was built on the processor's preset host, so it goes before the base fixture
        // tears down.
        presets.reset();
        ProcessorTest::TearDown();
    }

    /** The main output's peak over that many blocks. */
    float renderPeak (int blocks)
    {
        // The buffer has room for every output channel, though only channel 0 is measured. At 48
        // kHz the usual 24 blocks are 12288 samples, or 256 ms.
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, block));
        }
        return peak;
    }

    juce::String songText()
    {
        // Samples are left out of the text; two calls can be compared to see whether a load
        // changed the song.
        return StateWriter::writeSequencerStateTree (processor->getSequencer(), StateWriter::IncludeSamples::no).toXmlString();
    }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        const auto file = presets->getUserPresetFolder().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    static constexpr int block = 512;
    std::unique_ptr<Presets> presets;
};
} // namespace

TEST_F (ProcessorPresetsTest, ABadSongFileLeavesTheSongUnchangedAndPlaying)
{
    ASSERT_GT (renderPeak (24), 0.01f);
    const auto good = presets->getStateXmlText();
    // Makes sure the text really holds a song, as the truncated row is cut from it.
    ASSERT_TRUE (good.contains ("<Sequencer"));

    // Only the wrong-root row is well-formed XML, so it gets past parsing and must be refused for
    // its content. The others break off or never were markup: 50000 elements left open, or an
    // attribute of four million digits with no closing quote.
    const struct
    {
        const char* name;
        juce::String text;
    } rows[] = {
        { "truncated", good.substring (0, good.length() / 2) },
        { "not XML", "no markup at all" },
        { "wrong root", "<VoicePreset voiceType=\"ZibKick1Voice\"/>" },
        { "deep nesting", "<Parameters>" + juce::String::repeatedString ("<a>", 50000) },
        { "huge attribute", "<Parameters><Sequencer tempo=\"" + juce::String::repeatedString ("9", 4000000) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = write (juce::String (row.name).replace (" ", "-") + ".quaro", row.text);
        // Taken anew for each row, right before the load, so a failure points at the row that
        // changed the song.
        const auto before = songText();
        EXPECT_EQ (presets->loadPresetFromFile (file.getFullPathName()), "Error: Failed to load preset state");
        EXPECT_EQ (songText(), before);
        EXPECT_TRUE (processor->getSequencer().isPlaying());
        // A refused load must not leave the output faded down, which the text comparison above
        // could not show.
        EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
        EXPECT_GT (renderPeak (24), 0.01f);
    }
}

TEST_F (ProcessorPresetsTest, ALoadedSongPlaysWithItsValuesAtTheHost)
{
    const auto saved = presets->savePresetToFile (presets->getUserPresetFolder().getChildFile ("song"));
    ASSERT_TRUE (saved.startsWith ("Preset saved to: ")) << saved;
    // The path is read from the reply rather than built here, because the name passed in has no
    // extension and the reply tells where the file went.
    const auto path = saved.fromFirstOccurrenceOf ("Preset saved to: ", false, false);

    auto& seq = processor->getSequencer();
    const double tempo = seq.getTempo();
    // Tempo, volume and the modified flag are all moved away from what was saved, so the checks
    // after the load cannot pass on leftovers: the volume, for one, has to go from 0.9 back to
    // 0.5.
    seq.setTempo (tempo + 20.0);
    seq.setTrackVolume (1, 0.9f);
    processor->setPresetModified (true);

    // Nothing renders while the song loads: its fade-out cannot finish, and the
    // fade-in must still bring the output back.
    EXPECT_EQ (presets->loadPresetFromFile (path), "Preset loaded from: " + path);
    EXPECT_EQ (processor->getCurrentPresetPath(), path);
    EXPECT_FALSE (processor->isPresetModified());
    EXPECT_DOUBLE_EQ (seq.getTempo(), tempo);
    // Reads the parameter the host sees, not the sequencer, so the load must have reached both.
    EXPECT_NEAR (processor->getParameterState().getRawParameterValue ("trackVolume_1")->load(), 0.5f, 1.0e-6f);

    seq.start();
    EXPECT_GT (renderPeak (24), 0.01f);
    EXPECT_EQ (processor->getOutputFadeState(), OutputFadeState::Idle);
}

/*  A song loads over edits the history holds, one of them a page gesture
    still open: after the load nothing is left to undo, so no undo brings back
    part of the song before (with its sampler empty) over the loaded one.
*/
TEST_F (ProcessorPresetsTest, ASongLoadLeavesNothingToUndo)
{
    auto& manager = *processor->getStateManager();
    const auto saved = presets->savePresetToFile (presets->getUserPresetFolder().getChildFile ("song"));
    ASSERT_TRUE (saved.startsWith ("Preset saved to: ")) << saved;
    const auto path = saved.fromFirstOccurrenceOf ("Preset saved to: ", false, false);
    juce::MemoryBlock blob;
    // Taken before any edit, so the host restore row brings back the same song as the file does.
    processor->getStateInformation (blob);

    struct Row
    {
        const char* name;
        std::function<juce::String()> load; // the reply, or "" where there is none
        const char* replyStart;
    };
    const Row rows[] = {
        { "a preset file", [&] { return presets->loadPresetFromFile (path); }, "Preset loaded from" },
        { "preset text", [&] { return presets->loadPresetFromData (juce::File (path).loadFileAsString(), "song"); }, "Preset loaded" },
        { "an import", [&] { return presets->importPresetFile (juce::File (path)); }, "LOADED:" },
        { "a host restore", [&] { processor->setStateInformation (blob.getData(), (int) blob.getSize()); return juce::String(); }, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Leaves one finished transaction, a volume edit and one transaction still open, so the
        // load meets both kinds of history. The sampler makes three tracks with the master and the
        // kick; the count of 2 below shows it is gone.
        manager.beginUndoTransaction ("Add Track");
        ASSERT_GT (manager.addTrack ("UserSampler"), 0);
        manager.endUndoTransaction();
        manager.setTrackVolume (1, 1.2f);
        manager.beginUndoTransaction ("Parameter Change");
        ASSERT_TRUE (manager.canUndo());

        EXPECT_TRUE (row.load().startsWith (row.replyStart));
        // The gesture's end arrives only after the load, as it would from a page. It must not put
        // a step from the old song into the fresh history.
        manager.endUndoTransaction();
        EXPECT_FALSE (manager.canUndo());
        EXPECT_FALSE (manager.undo());
        EXPECT_EQ (processor->getSequencer().getNumTracks(), 2) << "the loaded song: the master and the kick";
        EXPECT_FLOAT_EQ (processor->getSequencer().getTrackVolume (1), 0.5f);
    }
}

/*  A host that reads the parameters' names only when it is told they changed
    (as most hosts keep them): after a song comes in by any road, the names it
    reads then are the song's tracks' and macros'.
*/
TEST_F (ProcessorPresetsTest, ALoadedSongTellsTheHostItsParameterNames)
{
    auto& manager = *processor->getStateManager();
    // The names are set before saving, so the file and the host state both carry them.
    manager.setTrackName (1, "Thunder");
    manager.setMacroName (0, "Dub");
    const auto saved = presets->savePresetToFile (presets->getUserPresetFolder().getChildFile ("song"));
    ASSERT_TRUE (saved.startsWith ("Preset saved to: ")) << saved;
    const auto path = saved.fromFirstOccurrenceOf ("Preset saved to: ", false, false);
    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    struct NameReader : juce::AudioProcessorListener
    {
        explicit NameReader (juce::AudioProcessor& p) : processor (p) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Other change notices are ignored, so the map stays as it was unless the processor
            // says that parameter info changed.
            if (! details.parameterInfoChanged)
                return;
            names.clear();
            for (auto* parameter : processor.getParameters())
                if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    names[p->paramID] = p->getName (128);
        }

        juce::AudioProcessor& processor;
        std::map<juce::String, juce::String> names;
    } host (*processor);
    processor->addListener (&host);

    struct Row
    {
        const char* name;
        std::function<void()> load;
    };
    const Row rows[] = {
        { "a preset file", [&] { presets->loadPresetFromFile (path); } },
        { "preset text", [&] { presets->loadPresetFromData (juce::File (path).loadFileAsString(), "song"); } },
        { "an import", [&] { presets->importPresetFile (juce::File (path)); } },
        { "a host restore", [&] { processor->setStateInformation (blob.getData(), (int) blob.getSize()); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        manager.setTrackName (1, "Other");
        manager.setMacroName (0, "Else");
        // Proves that a rename reaches the listener at all. The map is then emptied, so the names
        // found after the load can only come from a notice sent during it; without one, the
        // lookups give empty strings and fail.
        ASSERT_EQ (host.names["trackVolume_1"], "Other Volume");
        host.names.clear();

        row.load();
        EXPECT_EQ (host.names["trackVolume_1"], "Thunder Volume");
        // The song has no second track, so that slot keeps its numbered name.
        EXPECT_EQ (host.names["trackVolume_2"], "Track 2 Volume");
        EXPECT_EQ (host.names["macro1"], "Dub");
        // Counts the names of track 1's own parameters, which start with the track name and a
        // dash. Requiring more than zero keeps the check from passing when no id matches the
        // prefix.
        int thunder = 0, other = 0;
        for (const auto& [id, name] : host.names)
            if (id.startsWith ("t1_"))
            {
                thunder += name.startsWith ("Thunder - ") ? 1 : 0;
                other += name.startsWith ("Other") ? 1 : 0;
            }
        EXPECT_GT (thunder, 0);
        EXPECT_EQ (other, 0);
    }
    processor->removeListener (&host);
}
