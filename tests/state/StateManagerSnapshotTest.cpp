/*
 * Checks the snapshot that the state manager builds from the engine and the host. buildSong()
 * fills an engine with telling values, and dumpState() turns the resulting snapshot into lines of
 * text. One test compares those lines with a stored file, another uses changedKeys() to compare
 * them before and after single edits. The other tests cover which copies share track entries, what
 * survives a rebuild, an engine without tracks, and how readers and listeners get to see a change.
 * Tests that edit the engine behind a living manager call refreshStateFromSequencer() or
 * refreshAndNotify() before they read the result.
 */
#include "StateManagerFixture.h"

#include "sequencer/StepAutomationHolder.h"
#include "support/TestEnvironment.h"

#include <charconv>
#include <map>
#include <set>

using namespace quaro::test;

namespace
{
using Manager = SequencerStateManager;
using State = Manager::SequencerState;

/** A voice with one parameter the registry has never heard of, as a voice
    made by a newer build of a preset would list it. */
class UnregisteredParameterVoice : public RecordingVoice
{
public:
    // buildSong() erases the modulated parameter by this id and the golden test looks it up again,
    // so all of them share the one constant.
    static constexpr const char* unknownId = "probe_unregistered";

    // Returns a list of one and does not add the base voice's definitions, so this is the only
    // parameter the voice itself declares.
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override
    {
        ParameterRegistry::ParameterDefinition d;
        d.id = unknownId;
        d.name = "Unregistered";
        d.minValue = -2.0f;
        d.maxValue = 2.0f;
        d.defaultValue = 0.5f;
        d.unit = "zz"; // the snapshot takes units from the registry only
        return { d };
    }
};

// Formats a number as the shortest text that reads back as the same float, whatever the locale.
// The cast matters: 0.65f widened to double would print as 0.6499999761581421, while as a float it
// prints as 0.65.
juce::String num (double v)
{
    char buffer[32];
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), (float) v).ptr;
    // std::to_chars writes no terminating zero, so the length has to be passed along.
    return juce::String (buffer, (size_t) (end - buffer));
}

juce::String flag (bool b) { return b ? "1" : "0"; }

// The quotes make an empty text, or one with spaces at its ends, visible in the dump.
juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

// Writes the scaling curve, the range and the inputs that are not zero, each with its slot number.
// Skipping zeros keeps the line short, but it also means that an input set to 0 looks the same as
// one never set.
juce::String dumpValue (const vurn::ModulatedParameter& p)
{
    auto text = "curve " + juce::String ((int) p.getScalingCurve()) + " [" + num (p.getMinValue()) + ","
                + num (p.getMaxValue()) + "] in";
    for (int slot = 0; slot < p.getNumInputs(); ++slot)
        if (const auto v = p.getInputValue (slot); v != 0.0f)
            text << " " << slot << "=" << num (v);
    return text;
}

// Writes the flags and the values of the steps as two separate lists, because they can disagree.
// For probability on track 1 the flags are 2,5 and the values 2=25,5=75, and the stale 50 at step
// 9 must appear in neither. A flagged step whose value is 0 shows among the flags only.
juce::String dumpParameter (const vurn::UIParameter& p)
{
    juce::String has, values;
    for (size_t s = 0; s < (size_t) vurn::UIParameter::numSteps; ++s)
    {
        if (p.stepHasValue[s])
            has << (has.isEmpty() ? "" : ",") << (int) s;
        if (p.stepValues[s] != 0.0f)
            values << (values.isEmpty() ? "" : ",") << (int) s << "=" << num (p.stepValues[s]);
    }
    return "name " + quoted (p.name) + " category " + quoted (p.category) + " range [" + num (p.minValue) + ","
           + num (p.maxValue) + "] step " + num (p.step) + " value {" + dumpValue (p.value) + "} unit "
           + quoted (p.unit) + " locked " + flag (p.locked) + " has {" + has + "} values {" + values + "}";
}

juce::String dumpSteps (const std::array<bool, vurn::UITrack::numSteps>& steps)
{
    juce::String s;
    for (auto on : steps)
        s << (on ? "x" : ".");
    return s;
}

/** The snapshot as "key value" lines, one per field (one per parameter of a
    track). The master's random track id shows as <master>. */
juce::StringArray dumpState (const State& state, const juce::String& masterId)
{
    juce::StringArray lines;
    // A key must not contain a space, because changedKeys() takes everything up to the first space
    // of a line as the key.
    auto add = [&] (const juce::String& key, const juce::String& value) { lines.add (key + " " + value); };

    add ("currentStep", juce::String (state.currentStep));
    add ("isPlaying", flag (state.isPlaying));
    add ("isRecording", flag (state.isRecording));
    add ("tempo", num (state.tempo));
    add ("isStandaloneMode", flag (state.isStandaloneMode));
    add ("isHostMode", flag (state.isHostMode));
    add ("isHostSyncEnabled", flag (state.isHostSyncEnabled));
    add ("hostName", quoted (state.hostName));
    add ("selectedTrackIndex", juce::String (state.selectedTrackIndex));
    add ("currentPatternIndex", juce::String (state.currentPatternIndex));
    for (size_t m = 0; m < (size_t) Manager::numMacros; ++m)
    {
        const auto key = "macro" + juce::String ((int) m) + ".";
        add (key + "value", num (state.macroValues[m]));
        add (key + "name", quoted (state.macroNames[m]));
        add (key + "automated", flag (state.macroAutomated[m]));
        add (key + "color", quoted (state.macroColors[m]));
    }
    // Only macros with an entry in the map get a line, so a first mapping makes a new key appear.
    // Mappings are joined in their stored order, which means that reordering them counts as a
    // change.
    for (const auto& [macro, mappings] : state.macroMappings)
    {
        juce::String list;
        for (const auto& m : mappings)
            list << (list.isEmpty() ? "" : "; ") << m.trackId << "/" << m.paramId << " " << num (m.range);
        add ("macroMappings." + juce::String (macro), list);
    }

    add ("tracks", juce::String ((int) state.tracks.size()));
    for (size_t i = 0; i < state.tracks.size(); ++i)
    {
        const auto& t = *state.tracks[i];
        const auto key = "t" + juce::String ((int) i) + ".";
        // A random id would make the dump differ from run to run. The test for an empty id keeps
        // an engine without a master id from turning every track with an empty id into the master.
        add (key + "trackId", t.trackId.isNotEmpty() && t.trackId == masterId ? juce::String ("<master>") : t.trackId);
        add (key + "name", quoted (t.name));
        add (key + "type", juce::String (t.type));
        add (key + "processorName", quoted (t.processorName));
        add (key + "locked", flag (t.locked));
        add (key + "isMaster", flag (t.isMaster));
        add (key + "steps", dumpSteps (t.steps));
        add (key + "length", juce::String (t.length));
        add (key + "stepPosition", juce::String (t.stepPosition));
        add (key + "clockDivider", juce::String (t.clockDivider));
        add (key + "swing", num (t.swing));
        add (key + "humanize", num (t.humanize));
        add (key + "chokeGroup", juce::String (t.chokeGroup));
        add (key + "playbackMode", juce::String (t.playbackMode));
        add (key + "midiOutIdentifier", quoted (t.midiOutIdentifier));
        add (key + "midiOutName", quoted (t.midiOutName));
        add (key + "midiOutConnected", flag (t.midiOutConnected));
        add (key + "volume", num (t.volume));
        add (key + "pan", num (t.pan));
        add (key + "mute", flag (t.mute));
        add (key + "solo", flag (t.solo));
        add (key + "parameters", juce::String ((int) t.parameters.size()));
        // The lines follow the order of the entry's parameter list, so the golden file pins that
        // order as well.
        for (const auto& p : t.parameters)
            add (key + "p." + p.id, dumpParameter (p));
    }
    return lines;
}

/** Keys whose value differs between two dumps, or that one of them lacks. */
std::set<juce::String> changedKeys (const juce::StringArray& before, const juce::StringArray& after)
{
    // Cuts a line such as "t2.steps .x.x" at its first space into the key t2.steps and the
    // remaining text, which may contain more spaces. Two lines with the same key would collapse
    // into the later one, so keys have to be unique within a dump.
    auto toMap = [] (const juce::StringArray& lines)
    {
        std::map<juce::String, juce::String> m;
        for (const auto& line : lines)
            m[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false);
        return m;
    };
    const auto a = toMap (before), b = toMap (after);
    std::set<juce::String> keys;
    for (const auto& [k, v] : a)
        if (auto it = b.find (k); it == b.end() || it->second != v)
            keys.insert (k);
    // The loop above finds values that changed and keys that vanished, but not keys that are new.
    // A first mapping on macro 0, for instance, adds macroMappings.0, which only this loop can
    // see.
    for (const auto& [k, v] : b)
        if (a.count (k) == 0)
            keys.insert (k);
    return keys;
}

// Relative to the source directory, so that a rewrite lands in the source tree itself.
constexpr const char* goldenPath = "tests/state/data/snapshot_golden.txt";

/** The fixture song: the master and three tracks.
      track1  RecordingVoice, steps 0 4 8 12, probability 60 with step values
              at steps 2 and 5 (and a stale value without its flag at 9), ratchets locked, muted, panned, length 12
      track2  UnregisteredParameterVoice, custom name, steps 1 3, soloed, a
              MIDI output, swing, humanize, choke group, playback mode
      track3  RecordingVoice, locked, clock divider 2, no steps
    Pattern 5 of 8 is current; macros 1 and 4 have names, colours and
    mappings (macro 1 two, in order), macro 2 is flagged by the host; the
    LFOs have settings and a mapping, which the snapshot must not show.
    The master track has steps, pan and mute in the engine, which its entry
    must not show either. */
class StateManagerSnapshotTest : public StateManagerTest
{
protected:
    // Leaves out the base class's set-up, since buildSong() makes the sequencer, the host and the
    // manager itself.
    void SetUp() override { buildSong(); }

    // Starts over completely each time, so a test can call it again for every row. The old manager
    // goes before the host it was constructed on is replaced, and the new one comes last, so that
    // its first snapshot already sees the finished song.
    void buildSong()
    {
        manager.reset();
        // Starts with no tracks apart from the master at index 0, so the three tracks added below
        // get the indices 1, 2 and 3.
        host = std::make_unique<FakeStateManagerHost> (makeSequencer (0));
        auto& seq = sequencer();
        seq.setCurrentPattern (5); // before the steps: switching loads the pattern's steps
        addTrackWithVoice (seq, std::make_unique<RecordingVoice>(), "track1");
        addTrackWithVoice (seq, std::make_unique<UnregisteredParameterVoice>(), "track2", "ProbeVoice");
        addTrackWithVoice (seq, std::make_unique<RecordingVoice>(), "track3");

        for (int s : { 0, 4, 8, 12 })
            seq.setStep (1, s, true);
        seq.setTrackParameter (1, "trigger_probability", 60.0f);
        seq.setStepParameter (1, 2, "trigger_probability", 25.0f);
        seq.setStepParameter (1, 5, "trigger_probability", 75.0f);
        // A value behind a cleared flag, as a restored song may hold one: the page must see 0.
        seq.getTrack (1)->stepAutomation->edit ([] (vurn::StepAutomationData& d) { d.values["trigger_probability"][9] = 50.0f; });
        seq.setParameterLock (1, "trigger_ratchets", true);
        seq.setTrackMuted (1, true);
        seq.setTrackPan (1, -0.5f);
        seq.setTrackLength (1, 12, false);
        seq.setTrackStepPosition (1, 3);

        seq.setTrackCustomName (2, "Probe");
        seq.setStep (2, 1, true);
        seq.setStep (2, 3, true);
        seq.setTrackSolo (2, true, false);
        seq.setTrackMidiOutput (2, "device-7", "Seven", false);
        seq.setTrackSwing (2, 62.0f, false);
        seq.setTrackHumanize (2, 7.5f, false);
        seq.setTrackChokeGroup (2, 3, false);
        seq.setTrackPlaybackMode (2, 2, false);

        // Without a modulated parameter of its own the entry is made from the stored value.
        seq.getTrack (2)->parameters.erase (UnregisteredParameterVoice::unknownId);
        // The erase goes straight to the track's map and not through a call of the sequencer, so
        // the routes have to be rebuilt by hand.
        seq.getTrack (2)->rebuildRoutes();
        // A macro input on a track's own parameter: the entry copies every input.
        seq.findTrackParameter (3, "amplifier_gain")->setInput (vurn::ModulatedParameter::firstMacroSlot + 4, 0.125f);

        seq.setTrackLocked (3, true);
        seq.setTrackClockDivider (3, 2, false);

        seq.getTrack (0)->steps[6].store (true); // setStep refuses the master; a restored song may not
        seq.setTrackPan (0, 0.75f);
        seq.setTrackMuted (0, true);
        // The snapshot's volumes follow these host values, indexed by track with the master at 0.
        // The 1.25 of track 1 is expected again by the test on copies, so the two have to change
        // together.
        host->rawVolumes[0]->store (0.65f);
        host->rawVolumes[1]->store (1.25f);

        seq.setTempo (128.0);
        seq.setCurrentStep (9);
        seq.setRecording (true);
        seq.hostSyncMode.store (true);
        seq.macroManager.setMacroName (1, "Drive");
        seq.macroManager.setMacroColor (1, "#ff8800");
        seq.macroManager.setMacroName (4, "Space");
        seq.macroManager.setMacroColor (4, "#0088ff");
        seq.addMacroMapping (1, "track1", "trigger_probability", 0.5f);
        seq.addMacroMapping (1, "track2", "trigger_ratchets", -0.25f);
        seq.addMacroMapping (4, "track3", "trigger_probability", 1.0f);
        seq.setMacroValue (1, 0.25f);
        seq.setMacroValue (4, 0.75f);
        host->macroFlags[2].store (true);

        seq.setLfoFreeRate (0, 3.5f);
        seq.setLfoWaveform (1, 2);
        seq.addLfoMapping (0, "track1", "trigger_probability", 0.4f, true);

        manager = std::make_unique<Manager> (*host);
    }

    // Looked up on every call, because buildSong() makes a new master track and its id changes
    // with it.
    juce::String masterId() { return sequencer().getTrack (0)->trackId; }
    juce::StringArray dump() { return dumpState (manager->getStateSnapshot(), masterId()); }
};
} // namespace

// Compares the whole dump with the stored file and stops at the first line that differs. The
// asserts before it guard against an empty success: if the engine did not hold step 6, the pan of
// 0.75 and the mute for the master, their absence from the dump would prove nothing.
TEST_F (StateManagerSnapshotTest, MapsTheSongFieldByFieldAsTheGoldenDumpShows)
{
    // What the golden must not show: the engine holds these for the master.
    auto& seq = sequencer();
    ASSERT_TRUE (seq.getStep (0, 6));
    ASSERT_EQ (seq.getTrackPan (0), 0.75f);
    ASSERT_TRUE (seq.isTrackMuted (0));
    ASSERT_EQ (seq.findTrackParameter (2, UnregisteredParameterVoice::unknownId), nullptr);

    const auto lines = dump();
    const auto file = sourceDirectory().getChildFile (goldenPath);

    // QUARO_WRITE_GOLDEN=1 rewrites the file; review every changed line before committing it.
    if (juce::SystemStats::getEnvironmentVariable ("QUARO_WRITE_GOLDEN", {}) == "1")
    {
        // The comparison below still runs, now against the file just written, so a rewriting run
        // passes without saying anything about whether the new content is right.
        ASSERT_TRUE (file.replaceWithText (lines.joinIntoString ("\n") + "\n"));
    }

    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    juce::StringArray golden;
    // The file ends with a newline, which is trimmed here so that it cannot count as an extra
    // empty line.
    golden.addLines (file.loadFileAsString().trimEnd());

    // Runs to the longer of the two lists. A StringArray gives an empty string for an index past
    // its end, so a missing or extra line fails with its own line number and not with an invalid
    // access.
    for (int i = 0; i < juce::jmax (lines.size(), golden.size()); ++i)
        ASSERT_EQ (lines[i], golden[i]) << "line " << (i + 1) << " of " << goldenPath;
}

// Builds a new song for each row, makes one edit, rebuilds and compares the set of changed keys.
// Because the sets must be equal, an edit that does not reach the snapshot fails just as one that
// disturbs another field does.
TEST_F (StateManagerSnapshotTest, ARebuildAfterAnEditChangesExactlyTheLinesOfWhatWasEdited)
{
    struct Row
    {
        const char* edit;
        std::function<void (Sequencer&, FakeStateManagerHost&)> apply;
        std::set<juce::String> changed;
    };

    // Returns the edit as a second lambda that holds the index by value, so it stays valid after
    // this call has returned.
    const auto pattern = [] (int index) { return [index] (Sequencer& s, FakeStateManagerHost&) { s.setCurrentPattern (index); }; };

    // An edit has to differ from what buildSong() set, or no key changes: the master is unmuted
    // here because the song mutes it. An empty set is a claim of its own, that the snapshot does
    // not show the edit, as for the LFOs and for the master's pan, mute and solo. The first row is
    // the control and shows that a rebuild alone changes nothing.
    const std::vector<Row> rows {
        { "nothing", [] (Sequencer&, FakeStateManagerHost&) {}, {} },
        { "a step", [] (Sequencer& s, FakeStateManagerHost&) { s.setStep (2, 9, true); }, { "t2.steps" } },
        { "a track parameter", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackParameter (1, "amplifier_gain", 1.5f); },
          { "t1.p.amplifier_gain" } },
        { "a step value", [] (Sequencer& s, FakeStateManagerHost&) { s.setStepParameter (2, 7, "filter_frequency", 800.0f); },
          { "t2.p.filter_frequency" } },
        { "a step value cleared", [] (Sequencer& s, FakeStateManagerHost&) { s.clearStepParameter (1, 5, "trigger_probability"); },
          { "t1.p.trigger_probability" } },
        { "a parameter lock", [] (Sequencer& s, FakeStateManagerHost&) { s.setParameterLock (2, "trigger_latch", true); },
          { "t2.p.trigger_latch" } },
        { "a track lock", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackLocked (1, true); }, { "t1.locked" } },
        { "a track name", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackCustomName (1, "Kick"); }, { "t1.name" } },
        { "the mixer", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackPan (2, 0.25f); s.setTrackMuted (2, true); },
          { "t2.pan", "t2.mute" } },
        { "a host track volume", [] (Sequencer&, FakeStateManagerHost& h) { h.rawVolumes[2]->store (0.5f); }, { "t2.volume" } },
        { "the host master volume", [] (Sequencer&, FakeStateManagerHost& h) { h.rawVolumes[0]->store (0.3f); }, { "t0.volume" } },
        { "the master's pan, mute and solo", [] (Sequencer& s, FakeStateManagerHost&)
          { s.setTrackPan (0, -1.0f); s.setTrackMuted (0, false); s.setTrackSolo (0, true, false); }, {} },
        { "the master's options", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackSwing (0, 70.0f, false); }, { "t0.swing" } },
        { "track options", [] (Sequencer& s, FakeStateManagerHost&)
          { s.setTrackLength (2, 32, false); s.setTrackClockDivider (1, 4, false); s.setTrackStepPosition (3, 5); },
          { "t2.length", "t1.clockDivider", "t3.stepPosition" } },
        { "a MIDI output", [] (Sequencer& s, FakeStateManagerHost&) { s.setTrackMidiOutput (1, "device-2", "Two", false); },
          { "t1.midiOutIdentifier", "t1.midiOutName", "t1.midiOutConnected" } },
        { "the transport", [] (Sequencer& s, FakeStateManagerHost&) { s.setTempo (90.0); s.setRecording (false); s.setCurrentStep (12); },
          { "tempo", "isRecording", "currentStep" } },
        { "the session", [] (Sequencer& s, FakeStateManagerHost& h) { h.hostName = "Other"; h.pluginMode = false; s.hostSyncMode.store (false); },
          { "hostName", "isStandaloneMode", "isHostMode", "isHostSyncEnabled" } },
        { "a macro value", [] (Sequencer& s, FakeStateManagerHost&) { s.setMacroValue (0, 0.5f); }, { "macro0.value" } },
        { "a macro name and colour", [] (Sequencer& s, FakeStateManagerHost&)
          { s.macroManager.setMacroName (3, "Tone"); s.macroManager.setMacroColor (3, "#00ff00"); },
          { "macro3.name", "macro3.color" } },
        { "a host macro flag", [] (Sequencer&, FakeStateManagerHost& h) { h.macroFlags[2].store (false); }, { "macro2.automated" } },
        { "a first mapping", [] (Sequencer& s, FakeStateManagerHost&) { s.addMacroMapping (0, "track3", "amplifier_gain", 0.5f); },
          { "macroMappings.0" } },
        { "a last mapping removed", [] (Sequencer& s, FakeStateManagerHost&) { s.removeMacroMapping (4, "track3", "trigger_probability"); },
          { "macroMappings.4" } },
        { "the LFOs", [] (Sequencer& s, FakeStateManagerHost&)
          { s.setLfoPhase (0, 0.5f); s.setLfoColor (1, "#123456"); s.addLfoMapping (2, "track2", "filter_frequency", 0.3f, false); }, {} },
        // Pattern 2 is empty: the live steps and step values of pattern 5 leave with it.
        { "a pattern switch", pattern (2), { "currentPatternIndex", "t1.steps", "t2.steps", "t1.p.trigger_probability" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.edit);
        buildSong();
        const auto before = dump();
        row.apply (sequencer(), *host);
        // The edits go straight to the engine and the fake host, so the manager has to be told
        // before the second dump is taken.
        manager->refreshStateFromSequencer();
        EXPECT_EQ (changedKeys (before, dump()), row.changed);
    }
}

// Copying a snapshot copies pointers to the track entries and not the entries. A rebuild puts new
// entries in place and leaves older copies as they were, whereas an in-place edit shows through in
// each copy that still shares the entry.
TEST_F (StateManagerSnapshotTest, ACopyKeepsTheEntriesOfItsTimeUntilTheyAreEditedInPlace)
{
    const auto beforeRebuild = manager->getStateSnapshot();
    sequencer().setStep (1, 20, true);
    manager->refreshStateFromSequencer();

    const auto after = manager->getStateSnapshot();
    // Compares the pointers and not the contents, so it would fail if the rebuild had reused the
    // entry, even with the right steps in it.
    EXPECT_NE (after.tracks[1], beforeRebuild.tracks[1]) << "a rebuild makes new entries";
    EXPECT_FALSE (beforeRebuild.tracks[1]->steps[20]);
    EXPECT_TRUE (after.tracks[1]->steps[20]);

    // An in-place edit writes the current entries, which the later copy shares.
    manager->setTrackVolume (1, 0.4f);
    // The later copy follows the edit to 0.4 although it was taken before it. The copy from before
    // the rebuild keeps the 1.25 that buildSong() gave the host.
    EXPECT_EQ (after.tracks[1]->volume, 0.4f);
    EXPECT_EQ (beforeRebuild.tracks[1]->volume, 1.25f);
}

// Each rebuild has to carry the selection over from the snapshot it replaces. In updateState() the
// callback sets the tempo to 1, selects track 2 and clears the tracks; afterwards the tempo is the
// engine's 128 again and the master and three tracks are back, while the selection stays at 2.
TEST_F (StateManagerSnapshotTest, TheSelectedTrackSurvivesEveryRebuild)
{
    manager->setSelectedTrackIndex (3);
    manager->refreshStateFromSequencer();
    manager->refreshStateFromSequencer();
    manager->refreshAndNotify();
    // updateState's own writes are rebuilt over, all but the selection.
    manager->updateState ([] (State& s) { s.tempo = 1.0f; s.selectedTrackIndex = 2; s.tracks.clear(); });

    const auto state = manager->getStateSnapshot();
    EXPECT_EQ (state.selectedTrackIndex, 2);
    EXPECT_EQ (state.tempo, 128.0f);
    EXPECT_EQ (state.tracks.size(), 4u);

    manager->refreshStateFromSequencer();
    EXPECT_EQ (manager->getStateSnapshot().selectedTrackIndex, 2);
}

// Even with an empty track list the snapshot keeps an entry at index 0, marked as master, with an
// empty id and type -1, so code that reads the first entry still finds one. The tracks are swapped
// out and not destroyed, which lets the test put them back at the end.
TEST_F (StateManagerTest, AnEngineWithoutTracksGivesOnlyTheMasterEntry)
{
    // Not even the master track: the engine's list is public, so the test empties it.
    manager.reset();
    host = std::make_unique<FakeStateManagerHost> (makeSequencer (0));
    std::vector<std::unique_ptr<SequencerTrack>> removed;
    {
        // The inner block limits the write lock to the swap. It is released before the engine and
        // the manager are used again.
        const TracksLock::ScopedWrite sl (sequencer().tracksLock);
        removed.swap (sequencer().tracks);
    }
    ASSERT_EQ (sequencer().getNumTracks(), 0);
    manager = std::make_unique<Manager> (*host);

    const auto state = manager->getStateSnapshot();
    ASSERT_EQ (state.tracks.size(), 1u);
    const auto& master = *state.tracks[0];
    EXPECT_TRUE (master.trackId.isEmpty());
    EXPECT_TRUE (master.isMaster);
    EXPECT_EQ (master.type, -1);
    EXPECT_EQ (master.processorName, "MasterFX");
    EXPECT_EQ (master.volume, 0.8f);
    EXPECT_TRUE (master.parameters.empty());
    EXPECT_TRUE (master.midiOutConnected);

    // The manager goes first, so it is no longer there when the list is exchanged. The lock is
    // declared after removed and is therefore released before that vector is destroyed.
    manager.reset();
    const TracksLock::ScopedWrite sl (sequencer().tracksLock);
    removed.swap (sequencer().tracks);
}

// Takes each reader through two rounds, because a snapshot that has been read once must go stale
// again at the next change. The swing follows from the length, 57 for 7 and 61 for 11, so the
// second round cannot pass on values left from the first.
TEST_F (StateManagerTest, ASnapshotNobodyListenedToIsBuiltFreshForEveryReader)
{
    // The engine changes behind the manager twice, each time told to it with
    // no page listening; every way of reading the snapshot then sees the
    // change, and a patch made first keeps it too.
    struct Reader
    {
        const char* name;
        std::function<Manager::SequencerState (Manager&)> read;
    };

    // Two rows change something through the manager before they read, the clock divider of track 2
    // or the transport. They show that such a patch neither hides the waiting engine change nor
    // gets lost when the snapshot is built.
    const Reader readers[] = {
        { "a copy", [] (Manager& m) { return m.getStateSnapshot(); } },
        { "a page that arrives", [] (Manager& m)
          {
              Manager::SequencerState heard;
              const auto key = m.addFullStateListener ([&heard] (const Manager::SequencerState& s) { heard = s; });
              m.notifyFullStateListeners();
              // The listener has to go again, or the next round would start with a page listening
              // and would no longer test the case without one. It also refers to the local heard,
              // which ends with this call.
              m.removeFullStateListener (key);
              return heard;
          } },
        { "a patch of another track first", [] (Manager& m)
          {
              m.setTrackClockDivider (2, 3);
              auto state = m.getStateSnapshot();
              EXPECT_EQ (state.tracks[2]->clockDivider, 3);
              return state;
          } },
        { "the transport patched first", [] (Manager& m)
          {
              m.startPlayback();
              auto state = m.getStateSnapshot();
              EXPECT_TRUE (state.isPlaying);
              // Stops the transport again so that the second round also begins at rest. The state
              // is then read a second time, after the patch that stopped it.
              m.stopPlayback();
              return m.getStateSnapshot();
          } },
        { "an update of the cache", [] (Manager& m)
          {
              m.updateState ([] (Manager::SequencerState& s) { s.selectedTrackIndex = 1; });
              return m.getStateSnapshot();
          } },
    };

    for (const auto& reader : readers)
    {
        SCOPED_TRACE (reader.name);
        build (3);
        (void) manager->getStateSnapshot(); // built once, as the page would have it

        for (const int length : { 7, 11 })
        {
            // Only tracks 1 and 3 are edited here, because one of the readers patches track 2 and
            // its change has to stay distinguishable from these.
            ASSERT_TRUE (sequencer().setTrackLength (1, length, false));
            ASSERT_TRUE (sequencer().setTrackSwing (3, 50.0f + (float) length, false));
            manager->refreshStateFromSequencer();

            const auto state = reader.read (*manager);
            ASSERT_EQ (state.tracks.size(), 4u);
            EXPECT_EQ (state.tracks[1]->length, length);
            EXPECT_EQ (state.tracks[3]->swing, 50.0f + (float) length);
        }
    }
}

// With a listener present each refresh must bring exactly one notice, and that notice must already
// carry the new length. Double notices would give 5, 5, 9, 9, and a notice sent before the rebuild
// would still show the old length.
TEST_F (StateManagerTest, APageThatListensHearsEachChangeOnce)
{
    std::vector<int> lengths;
    const auto key = manager->addFullStateListener ([&lengths] (const Manager::SequencerState& s) { lengths.push_back (s.tracks[2]->length); });

    for (const int length : { 5, 9 })
    {
        ASSERT_TRUE (sequencer().setTrackLength (2, length, false));
        manager->refreshAndNotify();
    }

    EXPECT_EQ (lengths, (std::vector<int> { 5, 9 }));
    // The listener writes to the local vector, so it is removed before the vector goes out of
    // scope.
    manager->removeFullStateListener (key);
}
