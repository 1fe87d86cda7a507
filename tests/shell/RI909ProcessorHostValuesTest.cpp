#include "ProcessorFixture.h"

#include "host/DynamicTrackParameter.h"
#include "host/UnheldHostValues.h"
#include "parameters/TrackHostParameterSpecs.h"
#include "persistence/SequencerStateWriter.h"
#include "persistence/StateChunk.h"
#include "persistence/StateTreeFormat.h"
#include "persistence/presets/Presets.h"
#include "shell/DataFolder.h"
#include "state/SequencerStateManager.h"
#include "state/UndoableMinimalAction.h"
#include "voices/ParameterInfo.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

namespace
{
/** The processor with the master and three tracks (kick, snare, hi-hat)
    added through its state manager, prepared, with presets in a fresh folder
    of the test's data folder. */
class ProcessorHostValuesTest : public ProcessorTest
{
public:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        build (*processor);
        getAppDataFolder().getChildFile ("Presets").deleteRecursively();
    }

    static void build (RI909Processor& p)
    {
        p.prepareToPlay (48000.0, block);
        for (const auto* voice : { "FMKick", "SnareVoice", "HiHatVoice" })
            ASSERT_GT (p.getStateManager()->addTrack (voice), 0);
        p.getStateManager()->forgetHistory();
    }

    SequencerStateManager& manager() { return *processor->getStateManager(); }
    Sequencer& sequencer() { return processor->getSequencer(); }

    static void renderBlock (RI909Processor& p)
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    static float hostValue (RI909Processor& p, const juce::String& id)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        return parameter == nullptr ? -1.0f : parameter->convertFrom0to1 (parameter->getValue());
    }

    /** As a host moves a parameter: from a thread of its own, outside a gesture. */
    static void moveFromHostThread (RI909Processor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr);
        std::thread host ([&] { parameter->setValueNotifyingHost (parameter->convertTo0to1 (value)); });
        host.join();
    }

    /** One page gesture around an edit, as the page records a structural edit. */
    void asGesture (const juce::String& name, const std::function<void()>& edit)
    {
        manager().beginUndoTransaction (name);
        edit();
        manager().endUndoTransaction();
    }

    /** The track's volume where it plays (the host's raw value), where the
        host reads it, in the engine and in the saved song agree; returns it. */
    static float volumeOf (RI909Processor& p, const juce::String& trackId)
    {
        const auto index = p.getStateManager()->findTrackIndex (trackId);
        if (index < 0)
        {
            ADD_FAILURE() << "no track " << trackId;
            return -1.0f;
        }
        const auto id = "trackVolume_" + juce::String (index);
        const auto engine = p.getSequencer().getTrackVolume (index);
        const auto saved = StateWriter::writeSequencerStateTree (p.getSequencer(), StateWriter::IncludeSamples::no)
                               .getChildWithProperty (StateTree::ids::trackId, trackId);
        EXPECT_NEAR (p.getParameterState().getRawParameterValue (id)->load(), engine, 0.0006f) << id << " plays what the engine holds";
        EXPECT_NEAR (hostValue (p, id), engine, 0.0006f) << id << " shows the host what the engine holds";
        EXPECT_NEAR ((float) (double) saved[StateTree::ids::mixerVolume], engine, 1.0e-6f) << "the song saves it";
        return engine;
    }

    /** The tracks' ids in engine order, the master first. */
    std::vector<juce::String> trackIds()
    {
        std::vector<juce::String> ids;
        for (int t = 0; t < sequencer().getNumTracks(); ++t)
            ids.push_back (manager().getTrackId (t));
        return ids;
    }

    static constexpr int block = 512;
    using ProcessorTest::processor;
};

constexpr float moved = 0.3f; // the kick's volume as its last writer sets it

juce::MemoryBlock save (RI909Processor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}
} // namespace

//==============================================================================
/*  Writers × what follows: the kick's volume set to 0.3 by one side, then a
    save and reload, a structural edit, a song preset saved and loaded back,
    or an unrelated undo. After each, the kick plays, shows, holds and saves
    0.3 on whatever index it has.
*/
TEST_F (ProcessorHostValuesTest, ATrackVolumeKeepsItsLastWritersValueThroughWhatFollows)
{
    struct Writer
    {
        const char* name;
        std::function<void (ProcessorHostValuesTest&)> write;
    };
    const Writer writers[] = {
        { "host automation", [] (ProcessorHostValuesTest& t) { moveFromHostThread (*t.processor, "trackVolume_1", moved); } },
        { "the page", [] (ProcessorHostValuesTest& t) { t.manager().setTrackVolume (1, moved); } },
        { "an undo", [] (ProcessorHostValuesTest& t)
          {
              using A = UndoableMinimalAction;
              for (const auto& [from, to] : { std::pair { 0.5f, moved }, std::pair { moved, 1.7f } })
              {
                  t.manager().setTrackVolume (1, to);
                  t.manager().recordUndoAction ("Volume", std::make_unique<A> (
                      A::TrackMixerChange { 1, A::TrackMixerProperty::volume, from, false, to, false }, t.manager(), "Volume"));
              }
              ASSERT_TRUE (t.manager().undo());
          } },
        { "a host restore", [] (ProcessorHostValuesTest& t)
          {
              // A song made on the engine, as the demo-song tool makes one.
              RI909Processor source;
              build (source);
              source.getSequencer().setTrackVolume (1, moved);
              const auto blob = save (source);
              t.processor->setStateInformation (blob.getData(), (int) blob.getSize());
          } },
    };

    struct Follower
    {
        const char* name;
        std::function<void (ProcessorHostValuesTest&, const juce::String& kick)> follow;
    };
    const Follower followers[] = {
        { "save and reload", [] (ProcessorHostValuesTest& t, const juce::String& kick)
          {
              const auto blob = save (*t.processor);
              RI909Processor reloaded;
              reloaded.prepareToPlay (48000.0, block);
              reloaded.setStateInformation (blob.getData(), (int) blob.getSize());
              renderBlock (reloaded);
              EXPECT_NEAR (volumeOf (reloaded, kick), moved, 0.0006f) << "in the reloaded song";
          } },
        { "structural edits", [] (ProcessorHostValuesTest& t, const juce::String&)
          {
              // Kick, snare, hi-hat, clap; then hi-hat, kick, clap; then the hi-hat twice.
              ASSERT_GT (t.manager().addTrack ("ClapVoice"), 0);
              t.manager().moveTrack (0, 2);
              t.manager().removeTrack (1);
              ASSERT_GT (t.manager().duplicateTrack (1), 0);
          } },
        { "a song preset saved and loaded", [] (ProcessorHostValuesTest& t, const juce::String&)
          {
              Presets presets (t.processor->getPresetHost());
              const auto saved = presets.savePresetToFile (presets.getUserPresetFolder().getChildFile ("song"));
              ASSERT_TRUE (saved.startsWith ("Preset saved to: ")) << saved;
              t.manager().setTrackVolume (1, 1.9f);
              const auto loaded = presets.loadPresetFromFile (saved.fromFirstOccurrenceOf ("Preset saved to: ", false, false));
              ASSERT_TRUE (loaded.startsWith ("Preset loaded")) << loaded;
          } },
        { "an unrelated undo", [] (ProcessorHostValuesTest& t, const juce::String&)
          {
              t.asGesture ("Add Track", [&] { t.manager().addTrack ("ClapVoice"); });
              ASSERT_TRUE (t.manager().undo());
          } },
    };

    for (const auto& writer : writers)
        for (const auto& follower : followers)
        {
            SCOPED_TRACE (juce::String (writer.name) + ", then " + follower.name);
            processor = std::make_unique<RI909Processor>();
            build (*processor);
            writer.write (*this);
            renderBlock (*processor);
            const auto kick = manager().getTrackId (1);
            ASSERT_NEAR (volumeOf (*processor, kick), moved, 0.0006f) << "after the write";

            follower.follow (*this, kick);
            renderBlock (*processor);
            EXPECT_NEAR (volumeOf (*processor, kick), moved, 0.0006f);
        }
}

/*  Three tracks at 0.2, 1.0 and 1.6; a structural edit recorded as the page
    records it, then undone and redone twice: each track plays, shows and
    saves its own volume on the index it has after every step.
*/
TEST_F (ProcessorHostValuesTest, UndoAndRedoOfStructuralEditsKeepEachTracksVolumeOnItsTrack)
{
    struct Row
    {
        const char* name;
        std::function<void (SequencerStateManager&)> edit;
    };
    const Row rows[] = {
        { "Move Track", [] (SequencerStateManager& m) { m.moveTrack (0, 2); } },
        { "Remove Track", [] (SequencerStateManager& m) { m.removeTrack (1); } },
        { "Add Track", [] (SequencerStateManager& m) { m.addTrack ("ClapVoice"); } },
        { "Duplicate Track", [] (SequencerStateManager& m) { m.duplicateTrack (3); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor = std::make_unique<RI909Processor>();
        build (*processor);
        std::map<juce::String, float> volumes;
        for (const auto& [t, v] : { std::pair { 1, 0.2f }, std::pair { 2, 1.0f }, std::pair { 3, 1.6f } })
        {
            manager().setTrackVolume (t, v);
            volumes[manager().getTrackId (t)] = v;
        }

        asGesture (row.name, [&] { row.edit (manager()); });
        for (int pass = 0; pass < 2; ++pass)
            for (const bool back : { true, false })
            {
                SCOPED_TRACE (back ? "undo" : "redo");
                ASSERT_TRUE (back ? manager().undo() : manager().redo());
                renderBlock (*processor);
                for (const auto& id : trackIds())
                    if (const auto known = volumes.find (id); known != volumes.end())
                        EXPECT_NEAR (volumeOf (*processor, id), known->second, 0.0006f) << "track " << id;
                    else
                        volumeOf (*processor, id);
            }
    }
}

//==============================================================================
namespace
{
/** Every parameter of every track at its own value away from the default,
    set on the engine as a song file holds them, not through the host. */
void setEveryTrackParameter (Sequencer& seq)
{
    juce::Random random (29);
    for (int t = 0; t < seq.getNumTracks(); ++t)
        for (const auto& info : seq.getTrackParameterInfos (t))
            seq.setTrackParameter (t, info.id, info.minValue + (0.1f + 0.8f * random.nextFloat()) * (info.maxValue - info.minValue));
    seq.setLfoFreeRate (3, 7.25f);
    seq.setLfoWaveform (3, 4);
}

/** What a host reads of each per-track and LFO host parameter, against what the song holds. */
struct HostReading
{
    juce::String id;
    float host = 0.0f, song = 0.0f, grid = 0.0f;
};

std::vector<HostReading> readHostValues (RI909Processor& p)
{
    auto& seq = p.getSequencer();
    std::vector<HostReading> readings;
    for (const auto& spec : buildTrackHostParameterSpecs())
    {
        const auto* own = spec.trackIndex < seq.getNumTracks() ? seq.findTrackParameter (spec.trackIndex, spec.paramId) : nullptr;
        auto* parameter = p.getParameterState().getParameter (spec.hostId);
        if (own == nullptr || parameter == nullptr)
            continue;
        readings.push_back ({ spec.hostId, parameter->convertFrom0to1 (parameter->getValue()), own->getBaseValue(),
                              juce::jmax (spec.interval, 1.0e-4f * (spec.maxValue - spec.minValue)) });
    }
    const auto lfo = seq.lfoManager.getLfoState (3);
    for (const auto& [id, song] : { std::pair { "lfo3_free_rate", lfo.freeRate }, std::pair { "lfo3_waveform", (float) lfo.waveform } })
    {
        auto* parameter = p.getParameterState().getParameter (id);
        readings.push_back ({ id, parameter->convertFrom0to1 (parameter->getValue()), song, 0.001f });
    }
    return readings;
}
} // namespace

/*  However a song arrives (a host restore, a song preset, an undo), every
    per-track and LFO host parameter reads the value the song holds; so a
    host that moves every parameter and back leaves the song as it was.
*/
TEST_F (ProcessorHostValuesTest, AfterEveryRestoreTheHostReadsTheSongsValues)
{
    const auto songBlob = [this]
    {
        RI909Processor source;
        build (source);
        setEveryTrackParameter (source.getSequencer());
        return std::pair { save (source), Presets (source.getPresetHost()).getStateXmlText() };
    };

    struct Row
    {
        const char* name;
        std::function<void (ProcessorHostValuesTest&)> arrive;
    };
    const Row rows[] = {
        { "a host restore", [&] (ProcessorHostValuesTest& t)
          {
              const auto blob = songBlob().first;
              t.processor->setStateInformation (blob.getData(), (int) blob.getSize());
          } },
        { "a song preset", [&] (ProcessorHostValuesTest& t)
          {
              const auto loaded = Presets (t.processor->getPresetHost()).loadPresetFromData (songBlob().second, "song");
              ASSERT_TRUE (loaded.startsWith ("Preset loaded")) << loaded;
          } },
        { "an undo of a track move", [] (ProcessorHostValuesTest& t)
          {
              setEveryTrackParameter (t.sequencer());
              t.asGesture ("Move Track", [&] { t.manager().moveTrack (0, 2); });
              ASSERT_TRUE (t.manager().undo());
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor = std::make_unique<RI909Processor>();
        build (*processor);
        row.arrive (*this);
        renderBlock (*processor);

        const auto before = readHostValues (*processor);
        ASSERT_GT (before.size(), 100u);
        int misread = 0;
        juce::String example;
        for (const auto& r : before)
            if (std::abs (r.host - r.song) > r.grid && misread++ == 0)
                example = r.id + " reads " + juce::String (r.host) + " for " + juce::String (r.song);
        EXPECT_EQ (misread, 0) << "of " << before.size() << " host parameters, e.g. " << example;

        // A host moves each parameter away and back to what it reads.
        std::vector<std::pair<juce::RangedAudioParameter*, float>> read;
        for (const auto& r : before)
        {
            auto* parameter = processor->getParameterState().getParameter (r.id);
            read.emplace_back (parameter, parameter->getValue());
            parameter->setValueNotifyingHost (std::fmod (parameter->getValue() + 0.5f, 1.0f));
        }
        renderBlock (*processor);
        for (const auto& [parameter, value] : read)
            parameter->setValueNotifyingHost (value);
        renderBlock (*processor);

        const auto after = readHostValues (*processor);
        ASSERT_EQ (after.size(), before.size());
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i)
            if (std::abs (after[i].song - before[i].song) > before[i].grid)
                ++changed;
        EXPECT_EQ (changed, 0) << "song values the host's round trip changed";
    }
}

/*  A host moves one parameter of each family from its controller side (a
    generic editor, automation while the engine is stopped) and saves at
    once, before any block: the host's state and the editor's song preset
    each hold the moved values, and a new instance that loads them plays
    them.
*/
TEST_F (ProcessorHostValuesTest, AHostEditReachesTheSavedSongWithoutABlockBetween)
{
    const auto trackValue = [] (int track, juce::String id)
    {
        return [track, id] (RI909Processor& p)
        {
            const auto* own = p.getSequencer().findTrackParameter (track, id);
            return own != nullptr ? own->getBaseValue() : std::numeric_limits<float>::quiet_NaN();
        };
    };
    // Track 1 is the kick: one of its voice's own ids, and one of its effects'.
    juce::String voiceId;
    for (const auto& info : sequencer().getTrack (1)->voice->getCachedParameterInfos())
        if (processor->getParameterState().getParameter ("t1_" + info.id) != nullptr)
        {
            voiceId = info.id;
            break;
        }
    juce::String masterId;
    for (const auto& spec : buildTrackHostParameterSpecs())
        if (spec.trackIndex == 0 && sequencer().findTrackParameter (0, spec.paramId) != nullptr)
        {
            masterId = spec.paramId;
            break;
        }
    ASSERT_TRUE (voiceId.isNotEmpty() && masterId.isNotEmpty());

    enum class Carried { always, byTheHostsStateAlone };
    struct Family
    {
        const char* name;
        juce::String hostId;
        std::function<float (RI909Processor&)> song;
        Carried carried = Carried::always;
    };
    const Family families[] = {
        // A song preset leaves the macros at the loading host's values.
        { "a macro", "macro3", [] (RI909Processor& p) { return p.getSequencer().getMacroValue (2); }, Carried::byTheHostsStateAlone },
        { "an LFO setting", "lfo5_free_rate", [] (RI909Processor& p) { return p.getSequencer().lfoManager.getLfoState (5).freeRate; } },
        { "the pattern", "currentPattern", [] (RI909Processor& p) { return (float) p.getSequencer().getCurrentPattern(); } },
        { "a track option", "t2_opt_swing", [] (RI909Processor& p) { return p.getSequencer().getTrackSwing (2); } },
        { "a master effect value", "t0_" + masterId, trackValue (0, masterId) },
        { "a voice parameter", "t1_" + voiceId, trackValue (1, voiceId) },
        { "an effect parameter", "t3_delay_mix", trackValue (3, "delay_mix") },
        { "a track volume", "trackVolume_2", [] (RI909Processor& p) { return p.getSequencer().getTrackVolume (2); } },
        { "the master volume", "trackVolume_0", [] (RI909Processor& p) { return p.getSequencer().getTrackVolume (0); } },
    };

    struct Save
    {
        const char* name;
        std::function<void (RI909Processor& from, RI909Processor& to)> carry;
        bool carriesEverything;
    };
    const Save saves[] = {
        { "the host's state", [] (RI909Processor& from, RI909Processor& to)
          {
              const auto blob = save (from);
              to.setStateInformation (blob.getData(), (int) blob.getSize());
          }, true },
        { "a song preset", [] (RI909Processor& from, RI909Processor& to)
          {
              const auto text = Presets (from.getPresetHost()).getStateXmlText();
              const auto loaded = Presets (to.getPresetHost()).loadPresetFromData (text, "song");
              ASSERT_TRUE (loaded.startsWith ("Preset loaded")) << loaded;
          }, false },
    };

    for (const auto& saved : saves)
    {
        SCOPED_TRACE (saved.name);
        processor = std::make_unique<RI909Processor>();
        build (*processor);
        renderBlock (*processor);

        std::vector<float> moved;
        for (const auto& family : families)
        {
            auto* parameter = processor->getParameterState().getParameter (family.hostId);
            ASSERT_NE (parameter, nullptr) << family.hostId;
            const auto before = family.song (*processor);
            parameter->setValueNotifyingHost (std::fmod (parameter->getValue() + 0.5f, 1.0f));
            moved.push_back (parameter->convertFrom0to1 (parameter->getValue()));
            ASSERT_GT (std::abs (moved.back() - before), 0.01f) << family.name << " moves away from the song's value";
        }

        RI909Processor loaded;
        build (loaded);
        saved.carry (*processor, loaded);
        renderBlock (loaded);

        for (size_t f = 0; f < std::size (families); ++f)
        {
            const auto& range = processor->getParameterState().getParameter (families[f].hostId)->getNormalisableRange();
            const auto grid = juce::jmax (range.interval, 1.0e-4f * (range.end - range.start));
            EXPECT_NEAR (families[f].song (*processor), moved[f], grid) << families[f].name << " in the song that was saved";
            if (saved.carriesEverything || families[f].carried == Carried::always)
            {
                EXPECT_NEAR (families[f].song (loaded), moved[f], grid) << families[f].name << " in the song loaded from it";
            }
        }
    }
}

//==============================================================================
namespace
{
std::vector<juce::AudioProcessorParameter*> automatableParameters (RI909Processor& p)
{
    std::vector<juce::AudioProcessorParameter*> found;
    for (auto* parameter : p.getParameters())
        if (parameter->isAutomatable())
            found.push_back (parameter);
    return found;
}

/** Every automatable parameter set to a random position from the host's
    side, as a validator does; what each then reads. */
std::vector<float> setAtRandom (RI909Processor& p, juce::Random& random)
{
    std::vector<float> read;
    for (auto* parameter : automatableParameters (p))
        parameter->setValueNotifyingHost (random.nextFloat());
    for (auto* parameter : automatableParameters (p))
        read.push_back (parameter->getValue());
    return read;
}
} // namespace

/*  Seeds × where the state goes: every automatable parameter at a random
    position, a save, then either other random positions in the same instance
    or a new instance, and a restore. Each parameter reads back the position
    it was saved at, whether the song holds it (a track's own parameter) or
    not (a slot without a track, a parameter the slot's voice does not use).
*/
TEST_F (ProcessorHostValuesTest, EveryAutomatableParameterReadsBackWhatWasSaved)
{
    enum class Into { theSameInstance, aNewInstance };
    for (const auto seed : { 0x189f239, 0x407eec5, 0x5eed })
        for (const auto into : { Into::theSameInstance, Into::aNewInstance })
        {
            SCOPED_TRACE ("seed " + juce::String::toHexString (seed)
                          + (into == Into::theSameInstance ? ", the same instance" : ", a new instance"));
            processor = std::make_unique<RI909Processor>();
            build (*processor);
            juce::Random random (seed);
            const auto saved = setAtRandom (*processor, random);
            const auto blob = save (*processor);

            std::unique_ptr<RI909Processor> fresh;
            if (into == Into::aNewInstance)
            {
                fresh = std::make_unique<RI909Processor>();
                fresh->prepareToPlay (48000.0, block);
            }
            auto& target = fresh != nullptr ? *fresh : *processor;
            if (into == Into::theSameInstance)
                setAtRandom (target, random);
            target.setStateInformation (blob.getData(), (int) blob.getSize());

            const auto parameters = automatableParameters (target);
            ASSERT_EQ (parameters.size(), saved.size());
            int misread = 0;
            juce::StringArray examples;
            for (size_t i = 0; i < parameters.size(); ++i)
            {
                const auto value = parameters[i]->getValue();
                if (std::abs (value - saved[i]) > 1.0e-4f && misread++ < 5)
                    examples.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i])->paramID + " reads "
                                  + juce::String (value) + " for " + juce::String (saved[i]));
            }
            EXPECT_EQ (misread, 0) << "of " << parameters.size() << " parameters, e.g. " << examples.joinIntoString ("; ");
        }
}

/*  A state whose host values were edited by hand: an entry for a value the
    song holds, unknown ids, values that are no normalised number, an id named
    twice and more entries than there are parameters. The song keeps its
    value, each bad entry is passed over, the first of the twice-named wins,
    and nothing past as many entries as there are parameters is read.
*/
TEST_F (ProcessorHostValuesTest, ARestoreTakesOnlyTheHostValuesTheSongDoesNotHoldWithinBounds)
{
    // Track 1 (the kick) holds its delay mix; slots 9 to 13 have no track.
    const auto songValue = 0.35f;
    manager().setTrackParameter (1, "delay_mix", songValue);
    auto& state = processor->getParameterState();
    const auto defaultOf = [&] (const char* id) { return state.getParameter (id)->getDefaultValue(); };
    state.getParameter ("t9_delay_mix")->setValueNotifyingHost (0.25f);
    const auto blob = save (*processor);

    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    auto unheld = contents.document.getChildWithName (UnheldHostValues::type);
    ASSERT_TRUE (unheld.isValid()) << "the slot without a track is carried";
    const auto add = [&unheld] (const juce::String& id, const juce::var& value)
    {
        unheld.appendChild (juce::ValueTree (UnheldHostValues::entryType, { { UnheldHostValues::idProperty, id },
                                                                          { UnheldHostValues::valueProperty, value } }),
                            nullptr);
    };
    add ("t1_delay_mix", 0.9);
    add ("no_such_parameter", 0.5);
    add ("t10_delay_mix", 1.5);
    add ("t11_delay_mix", "0.5x");
    add ("t12_delay_mix", "nan");
    add ("t9_delay_mix", 0.75);
    for (int i = unheld.getNumChildren(); i <= processor->getParameters().size(); ++i)
        add ("filler_" + juce::String (i), 0.5);
    add ("t13_delay_mix", 0.6);

    juce::MemoryBlock crafted;
    writeStateChunk (contents, crafted);
    RI909Processor restored;
    restored.prepareToPlay (48000.0, block);
    restored.setStateInformation (crafted.getData(), (int) crafted.getSize());
    renderBlock (restored);

    auto& into = restored.getParameterState();
    EXPECT_NEAR (restored.getSequencer().findTrackParameter (1, "delay_mix")->getBaseValue(), songValue, 1.0e-4f);
    EXPECT_NEAR (hostValue (restored, "t1_delay_mix"), songValue, 1.0e-3f) << "the song's value, not the entry's";
    EXPECT_FLOAT_EQ (into.getParameter ("t9_delay_mix")->getValue(), 0.25f) << "the first entry of an id";
    for (const auto* id : { "t10_delay_mix", "t11_delay_mix", "t12_delay_mix", "t13_delay_mix" })
        EXPECT_EQ (into.getParameter (id)->getValue(), defaultOf (id)) << id;
}

/*  The host moves a track's fader or the master fader, from its own thread
    or the message thread, with a block after it or none: either way the song
    is marked modified, as it plays the new mix and saves it.
*/
TEST_F (ProcessorHostValuesTest, AHostMoveOfAFaderMarksTheSongModified)
{
    enum class From { aHostThread, theMessageThread };
    for (const auto* id : { "trackVolume_2", "trackVolume_0" })
        for (const auto from : { From::aHostThread, From::theMessageThread })
            for (const bool blockAfter : { false, true })
            {
                SCOPED_TRACE (juce::String (id) + (from == From::aHostThread ? " from a host thread" : " from the message thread")
                              + (blockAfter ? ", a block after" : ""));
                processor = std::make_unique<RI909Processor>();
                build (*processor);
                renderBlock (*processor);
                processor->setPresetModified (false);

                auto* parameter = processor->getParameterState().getParameter (id);
                const auto target = std::fmod (parameter->getValue() + 0.3f, 1.0f);
                if (from == From::aHostThread)
                    moveFromHostThread (*processor, id, parameter->convertFrom0to1 (target));
                else
                    parameter->setValueNotifyingHost (target);
                if (blockAfter)
                    renderBlock (*processor);

                EXPECT_TRUE (processor->isPresetModified());
            }
}
