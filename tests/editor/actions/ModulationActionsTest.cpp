/*
 * Checks the macro actions (codes 23 to 28 and 130) and the LFO actions (120 to 129 and 131) by
 * their replies, by the engine state they leave and by the change events they raise. freshSong()
 * rebuilds a known song and hooks up the event recorders, then runRows() sends one payload per row
 * and hands the fixture to that row's check. The checks are built by small factory functions, so a
 * table row can state its expected events and values in place. Two further tests cover the mapping
 * limit shared by macros and LFOs, and the full states sent while a macro mapping changes.
 */
#include "ProcessorActionFamilyFixture.h"

#include <functional>

namespace
{
/** One drum track; macro 1 and LFO 1 each map the track's level ("pre"),
    and every macro and LFO event is recorded. */
class ModulationActionsTest : public quaro::test::ProcessorActionFamilyTest
{
public:
    // Builds the starting point that the checks assume: macro 1 with one mapping of range 0.3 and
    // LFO 1 with one bipolar mapping of depth 0.4. Changing these numbers means changing
    // nothingChanged, the lfoMappingIs() rows and the limit test as well.
    void freshSong()
    {
        buildSong (1);
        sequencer().macroManager.addMapping (0, "pre", "level", 0.3f);
        sequencer().lfoManager.addMapping (0, "pre", "level", true, 0.4f);
        macroEvents.clear();
        lfoEvents.clear();
        // The recorders are added after the song and its mappings are in place, so setup is not
        // recorded. The checks count exact numbers of events, so each song must end up with one
        // recorder of each kind.
        manager().addMacroChangedListener ([this] (const auto& e) { macroEvents.push_back (e); });
        manager().addLfoChangedListener ([this] (const auto& e) { lfoEvents.push_back (e); });
        // Reset last, so that light updates caused by building the song do not count towards a
        // row.
        lightUpdates = 0;
    }

    std::vector<vurn::MacroManager::MacroMapping> macroMappings (int index) { return sequencer().macroManager.getMappings (index); }
    vurn::LfoState lfo (int index) { return sequencer().lfoManager.getLfoState (index); }

    /** Adds plain mappings until the macros hold macroCount and the LFOs lfoCount. */
    void fillMappings (int macroCount, int lfoCount)
    {
        // Starts from macro 1's own count, which equals the total only straight after freshSong().
        // For macroCount 100, i runs from 1 to 99 and adds 99 mappings to the one present. They
        // are spread over the eight macros by i % 8, and the number in each parameter name keeps
        // them distinct, so no add replaces another.
        for (int i = (int) macroMappings (0).size(); i < macroCount; ++i)
            sequencer().macroManager.addMapping (i % 8, "fill", "p" + juce::String (i), 0.5f);
        for (int i = (int) lfo (0).mappings.size(); i < lfoCount; ++i)
            sequencer().lfoManager.addMapping (i % 8, "fill", "p" + juce::String (i), false, 0.5f);
        // Confirms that the fill reached the requested totals, since the limit rows mean nothing
        // at any other count. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ (sequencer().macroManager.getTotalMappingCount(), macroCount);
        ASSERT_EQ (sequencer().lfoManager.getTotalMappingCount(), lfoCount);
    }

    // Public, like the helpers above, because the checks are free functions and lambdas that work
    // on the fixture from outside.
    std::vector<SequencerStateManager::MacroChangedEvent> macroEvents;
    std::vector<SequencerStateManager::LfoChangedEvent> lfoEvents;
};

using Check = std::function<void (ModulationActionsTest&)>;

// One action call and what must follow from it. The check runs after the call and sees the song as
// the action left it.
struct Row
{
    int code;
    const char* payload;
    const char* reply;
    Check check;
};

// Runs each row on a song of its own, so rows can be added or reordered without affecting one
// another.
void runRows (ModulationActionsTest& t, std::initializer_list<Row> rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        t.freshSong();
        // A wrong reply does not stop the row: the check still runs, so one failure shows both the
        // reply and the state.
        EXPECT_EQ (t.callText (row.code, row.payload), row.reply);
        row.check (t);
    }
}

// The check for refused calls: no event was raised, and macro 1 and LFO 1 still have the values of
// a fresh song. It reads only those two slots, so for a refused index such as 8 the empty event
// lists carry the proof.
const Check nothingChanged = [] (ModulationActionsTest& t)
{
    EXPECT_TRUE (t.macroEvents.empty());
    EXPECT_TRUE (t.lfoEvents.empty());
    EXPECT_EQ (t.macroMappings (0).size(), 1u);
    EXPECT_EQ (t.lfo (0).mappings.size(), 1u);
    EXPECT_EQ (t.lfo (0).waveform, 0);
    EXPECT_EQ (t.lfo (0).syncMode, 0);
    EXPECT_EQ (t.lfo (0).division, 4);
    EXPECT_FLOAT_EQ (t.lfo (0).freeRate, 1.0f);
};

// Expects one "value" event and the same number in the engine and in that event. The expected
// value is the one after limiting, so a payload of 1.5 is checked as 1.0 and one of -0.5 as 0.0.
Check macroValueIs (int index, float value)
{
    // Captures by copy, because the check is called after this function has returned and its
    // parameters are gone.
    return [=] (ModulationActionsTest& t)
    {
        EXPECT_FLOAT_EQ (t.sequencer().getMacroValue (index), value);
        ASSERT_EQ (t.macroEvents.size(), 1u);
        EXPECT_EQ (t.macroEvents[0].changeType, "value");
        EXPECT_FLOAT_EQ (t.macroEvents[0].value, value) << "the event carries the value the macro holds";
    };
}

// Expects exactly one macro event of the given type, then runs any extra check. The type is kept
// as a bare pointer, so pass a string literal or something else that outlives the check.
Check macroEvent (const char* type, std::function<void (ModulationActionsTest&)> more = {})
{
    return [=] (ModulationActionsTest& t)
    {
        ASSERT_EQ (t.macroEvents.size(), 1u);
        EXPECT_EQ (t.macroEvents[0].changeType, type);
        // Reached only when there is exactly one event, so the extra check may read
        // macroEvents[0]. An empty function means there is nothing more to check.
        if (more)
            more (t);
    };
}

// Expects the LFO events to match the list in number and order. An action may raise more than one:
// adding an LFO mapping that already exists reports the depth first and then the bipolar flag.
Check lfoEventsAre (std::vector<juce::String> types, std::function<void (ModulationActionsTest&)> more = {})
{
    return [=] (ModulationActionsTest& t)
    {
        // Must be an ASSERT, as the loop below indexes lfoEvents by the length of the expected
        // list.
        ASSERT_EQ (t.lfoEvents.size(), types.size());
        for (size_t i = 0; i < types.size(); ++i)
            EXPECT_EQ (t.lfoEvents[i].changeType, types[i]);
        if (more)
            more (t);
    };
}

// Expects LFO 1 to hold a single mapping with these values. The fresh one is depth 0.4 and
// bipolar, so (0.4, false) shows that only the flag moved and (0.625, true) that only the depth
// did.
Check lfoMappingIs (float depth, bool bipolar)
{
    return [=] (ModulationActionsTest& t)
    {
        const auto mappings = t.lfo (0).mappings;
        ASSERT_EQ (mappings.size(), 1u);
        EXPECT_FLOAT_EQ (mappings[0].depth, depth);
        EXPECT_EQ (mappings[0].bipolar, bipolar);
    };
}
} // namespace

TEST_F (ModulationActionsTest, MacroActionsAnswerAndChangeTheEngine)
{
    // A missing macroIndex means macro 1. The refusal rows also pin the order of the argument
    // checks: index, then parameter, then track. So "{}" for code 24 reports the parameter
    // although the track is missing too, and index 9 without a track reports the index.
    // Out-of-range values are limited rather than refused, but out-of-range indices are refused.
    runRows (*this, {
        { 23, R"({"macroIndex": 1, "value": 0.25})", "Macro 2 set to 0.25", macroValueIs (1, 0.25f) },
        { 23, R"({"macroIndex": 2, "value": 1.5})", "Macro 3 set to 1", macroValueIs (2, 1.0f) },
        { 23, R"({"macroIndex": 2, "value": -0.5})", "Macro 3 set to 0", macroValueIs (2, 0.0f) },
        { 23, R"({"macroIndex": -1, "value": 0.5})", "ERROR: Invalid macro index -1", nothingChanged },
        { 23, R"({"macroIndex": 8})", "ERROR: Invalid macro index 8", nothingChanged },

        { 24, R"({"trackId": "t1", "paramId": "tune", "range": 0.5})", "Macro 1 mapped to tune",
          macroEvent ("addMapping", [] (auto& t)
          {
              // The new mapping comes after the song's own, so it is found at position 1.
              ASSERT_EQ (t.macroMappings (0).size(), 2u);
              EXPECT_FLOAT_EQ (t.macroMappings (0)[1].range, 0.5f);
          }) },
        { 24, R"({"macroIndex": 0, "trackId": "pre", "paramId": "level", "range": 1.5})", "Macro 1 mapped to level",
          macroEvent ("addMapping", [] (auto& t)
          {
              ASSERT_EQ (t.macroMappings (0).size(), 1u) << "an add of a mapped parameter replaces its range";
              // The requested 1.5 is limited to 1.0 before it is stored, and the event must carry
              // the limited number too.
              EXPECT_FLOAT_EQ (t.macroMappings (0)[0].range, 1.0f);
              EXPECT_FLOAT_EQ (t.macroEvents[0].range, 1.0f) << "the event carries the range the mapping holds";
          }) },
        { 24, R"({"trackId": "t1", "paramId": ""})", "ERROR: Empty parameter ID", nothingChanged },
        { 24, R"({"paramId": "tune"})", "ERROR: Empty track ID", nothingChanged },
        { 24, "{}", "ERROR: Empty parameter ID", nothingChanged },
        { 24, R"({"macroIndex": 9, "paramId": "tune"})", "ERROR: Invalid macro index 9", nothingChanged },

        { 25, R"({"trackId": "pre", "paramId": "level"})", "Macro 1 unmapped from level",
          macroEvent ("removeMapping", [] (auto& t) { EXPECT_TRUE (t.macroMappings (0).empty()); }) },
        { 25, R"({"trackId": "pre"})", "ERROR: Empty parameter ID", nothingChanged },
        { 26, "{}", "All mappings cleared for Macro 1",
          macroEvent ("clearMappings", [] (auto& t) { EXPECT_TRUE (t.macroMappings (0).empty()); }) },
        { 26, R"({"macroIndex": 5})", "All mappings cleared for Macro 6", macroEvent ("clearMappings") },
        { 26, R"({"macroIndex": -1})", "ERROR: Invalid macro index -1", nothingChanged },

        { 27, R"({"macroIndex": 3, "name": "Bass"})", "Macro 4 renamed to Bass", [] (auto& t)
          {
              // The name is checked in the engine and in the manager's snapshot, because a rename
              // raises no macro event that would show it.
              EXPECT_EQ (t.sequencer().macroManager.getMacroName (3), "Bass");
              EXPECT_EQ (t.manager().getStateSnapshot().macroNames[3], "Bass");
              EXPECT_TRUE (t.macroEvents.empty()) << "the name reaches the page in the light update";
              EXPECT_GT (t.lightUpdates, 0);
          } },
        { 27, R"({"macroIndex": 3})", "ERROR: Empty macro name", nothingChanged },
        { 28, R"({"macroIndex": 3})", "Selected macro 4 parameter", [] (auto& t) { EXPECT_TRUE (t.macroEvents.empty()); } },
        { 28, R"({"macroIndex": 8})", "ERROR: Invalid macro index 8", nothingChanged },
        { 130, R"({"macroIndex": 1, "color": "#ff8800"})", "Macro 2 color set to #ff8800",
          macroEvent ("color", [] (auto& t) { EXPECT_EQ (t.sequencer().macroManager.getMacroColor (1), "#ff8800"); }) },
        { 130, R"({"macroIndex": 1})", "ERROR: Empty color value", nothingChanged },
    });
}

TEST_F (ModulationActionsTest, LfoActionsAnswerAndChangeTheEngine)
{
    // A missing lfoIndex means LFO 1, a missing division 4, and a missing rate 1 Hz. Waveform,
    // sync mode and division are choices, so a value outside the range is refused: division 15 is
    // accepted and 16 is not. Rate, phase and depth are amounts and are limited instead, except
    // that a rate of 0 or below is refused.
    runRows (*this, {
        { 120, R"({"lfoIndex": 1, "waveform": 2})", "LFO 2 waveform set",
          lfoEventsAre ({ "waveform" }, [] (auto& t) { EXPECT_EQ (t.lfo (1).waveform, 2); }) },
        { 120, R"({"waveform": 12})", "ERROR: Invalid LFO waveform 12", nothingChanged },
        { 120, R"({"waveform": -1})", "ERROR: Invalid LFO waveform -1", nothingChanged },
        { 120, R"({"lfoIndex": 8, "waveform": 1})", "ERROR: Invalid LFO index 8", nothingChanged },
        { 121, R"({"syncMode": 1})", "LFO 1 sync mode set", lfoEventsAre ({ "syncMode" }, [] (auto& t) { EXPECT_EQ (t.lfo (0).syncMode, 1); }) },
        { 121, R"({"syncMode": 2})", "ERROR: Invalid LFO sync mode 2", nothingChanged },
        { 123, R"({"lfoIndex": 2})", "LFO 3 division set", lfoEventsAre ({ "division" }, [] (auto& t) { EXPECT_EQ (t.lfo (2).division, 4); }) },
        { 123, R"({"division": 15})", "LFO 1 division set", lfoEventsAre ({ "division" }, [] (auto& t) { EXPECT_EQ (t.lfo (0).division, 15); }) },
        { 123, R"({"division": 16})", "ERROR: Invalid LFO division 16", nothingChanged },

        { 122, R"({"lfoIndex": 1})", "LFO 2 rate set to 1 Hz", lfoEventsAre ({ "freeRate" }) },
        { 122, R"({"rate": 2.5})", "LFO 1 rate set to 2.5 Hz", lfoEventsAre ({ "freeRate" }, [] (auto& t) { EXPECT_FLOAT_EQ (t.lfo (0).freeRate, 2.5f); }) },
        { 122, R"({"rate": 500})", "LFO 1 rate set to 100 Hz", lfoEventsAre ({ "freeRate" }, [] (auto& t)
          {
              // 500 Hz is limited to 100 Hz, and the reply, the LFO and the event must all agree
              // on the limited rate.
              EXPECT_FLOAT_EQ (t.lfo (0).freeRate, 100.0f);
              EXPECT_FLOAT_EQ (t.lfoEvents[0].freeRate, 100.0f) << "the event carries the rate the LFO runs at";
          }) },
        { 122, R"({"rate": 0})", "ERROR: LFO rate must be above 0 Hz", nothingChanged },
        { 122, R"({"rate": -3})", "ERROR: LFO rate must be above 0 Hz", nothingChanged },
        { 124, R"({"phase": 1.7})", "LFO 1 phase set to 1", lfoEventsAre ({ "phase" }, [] (auto& t)
          {
              // 1.7 is held at the upper end and not wrapped round to 0.7.
              EXPECT_FLOAT_EQ (t.lfo (0).phase, 1.0f);
              EXPECT_FLOAT_EQ (t.lfoEvents[0].phase, 1.0f);
          }) },
        { 124, R"({"phase": 0.25})", "LFO 1 phase set to 0.25", lfoEventsAre ({ "phase" }) },

        { 125, R"({"trackId": "pre", "paramId": "level"})", "LFO 1 mapping bipolar set to false",
          lfoEventsAre ({ "setMappingBipolar" }, lfoMappingIs (0.4f, false)) },
        { 125, R"({"paramId": "level"})", "ERROR: Empty track ID", nothingChanged },
        { 126, R"({"trackId": "t1", "paramId": "tune", "depth": -2, "bipolar": true})", "LFO 1 mapped to tune",
          lfoEventsAre ({ "addMapping" }, [] (auto& t)
          {
              const auto mappings = t.lfo (0).mappings;
              ASSERT_EQ (mappings.size(), 2u);
              // Depth may be negative, so -2 is limited to -1 and not to 0. A mapping for a new
              // parameter raises one "addMapping" event, whereas adding the mapped "pre" level
              // again changes its depth and resets the flag to false when the payload leaves it
              // out.
              EXPECT_FLOAT_EQ (mappings[1].depth, -1.0f);
              EXPECT_TRUE (mappings[1].bipolar);
              EXPECT_FLOAT_EQ (t.lfoEvents[0].depth, -1.0f);
          }) },
        { 126, R"({"trackId": "pre", "paramId": "level", "depth": 0.8})", "LFO 1 mapped to level",
          lfoEventsAre ({ "setMappingDepth", "setMappingBipolar" }, lfoMappingIs (0.8f, false)) },
        { 126, R"({"lfoIndex": -1, "trackId": "t1", "paramId": "tune"})", "ERROR: Invalid LFO index -1", nothingChanged },
        { 127, R"({"trackId": "pre", "paramId": "level"})", "LFO 1 unmapped from level",
          lfoEventsAre ({ "removeMapping" }, [] (auto& t) { EXPECT_TRUE (t.lfo (0).mappings.empty()); }) },
        { 127, R"({"trackId": "pre"})", "ERROR: Empty parameter ID", nothingChanged },
        { 128, R"({"trackId": "pre", "paramId": "level", "depth": 1.5})", "LFO 1 depth set to 1",
          lfoEventsAre ({ "setMappingDepth" }, lfoMappingIs (1.0f, true)) },
        { 128, R"({"trackId": "pre", "paramId": "level", "depth": 0.625})", "LFO 1 depth set to 0.625",
          lfoEventsAre ({ "setMappingDepth" }, lfoMappingIs (0.625f, true)) },
        { 129, "{}", "All mappings cleared for LFO 1",
          lfoEventsAre ({ "clearMappings" }, [] (auto& t) { EXPECT_TRUE (t.lfo (0).mappings.empty()); }) },
        { 131, R"({"lfoIndex": 7, "color": "#00ff00"})", "LFO 8 color set to #00ff00",
          lfoEventsAre ({ "color" }, [] (auto& t) { EXPECT_EQ (t.lfo (7).color, "#00ff00"); }) },
        { 131, R"({"lfoIndex": 7, "color": ""})", "ERROR: Empty color value", nothingChanged },
    });
}

// The limit applies to macro and LFO mappings added together, not to each kind or each slot.
TEST_F (ModulationActionsTest, AnAddIsRefusedOnceTheMacrosAndLfosHold128Mappings)
{
    constexpr auto full = "ERROR: Maximum modulation slots reached (128). Remove existing mappings to add more.";
    struct LimitRow
    {
        int macroMappings, lfoMappings, code;
        const char* payload;
        const char* reply;
    };

    // 100 + 28 is already 128, so the add is refused, while 100 + 27 leaves room for one more.
    // With 1 + 126 either kind may take the last place. At 64 + 64 even an add for the mapped
    // "pre" level is refused, although it would only replace a range. The last two rows show that
    // a bad argument is reported ahead of the full limit.
    const LimitRow rows[] {
        { 100, 28, 126, R"({"lfoIndex": 3, "trackId": "t1", "paramId": "tune"})", full },
        { 100, 27, 126, R"({"lfoIndex": 3, "trackId": "t1", "paramId": "tune"})", "LFO 4 mapped to tune" },
        { 1, 126, 24, R"({"macroIndex": 2, "trackId": "t1", "paramId": "tune"})", "Macro 3 mapped to tune" },
        { 1, 126, 126, R"({"lfoIndex": 3, "trackId": "t1", "paramId": "tune"})", "LFO 4 mapped to tune" },
        { 64, 64, 24, R"({"trackId": "pre", "paramId": "level", "range": 0.9})", full },
        { 64, 64, 24, R"({"trackId": "pre"})", "ERROR: Empty parameter ID" },
        { 64, 64, 126, R"({"lfoIndex": 9, "trackId": "t1", "paramId": "tune"})", "ERROR: Invalid LFO index 9" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.macroMappings) + "+" + juce::String (row.lfoMappings) + " " + row.payload);
        freshSong();
        // Must follow freshSong(), since the fill counts on the single starting mapping of each
        // kind.
        fillMappings (row.macroMappings, row.lfoMappings);
        // Only events from the action itself may count in the sum at the end of the loop.
        macroEvents.clear();

        // The expected reply also decides the expected totals, so a row needs no separate flag for
        // success.
        const bool accepted = ! juce::String (row.reply).startsWith ("ERROR");
        EXPECT_EQ (callText (row.code, row.payload), row.reply);
        EXPECT_EQ (sequencer().macroManager.getTotalMappingCount() + sequencer().lfoManager.getTotalMappingCount(),
                   row.macroMappings + row.lfoMappings + (accepted ? 1 : 0));
        // Matters most in the row that sends range 0.9 for this same mapping: the old 0.3 must
        // survive the refusal.
        EXPECT_FLOAT_EQ (macroMappings (0)[0].range, 0.3f) << "a refused add replaces nothing";
        // The two lists are summed so that one check serves both macro and LFO rows. An accepted
        // add here is always for a new parameter and so raises one event.
        EXPECT_EQ (macroEvents.size() + lfoEvents.size(), accepted ? 1u : 0u);
    }
}

// The page takes a full state as the whole truth: one sent with a macro's
// mappings as they were before the action would take the change off the page.
TEST_F (ModulationActionsTest, AMappingActionSendsNoFullStateThatLacksItsChange)
{
    // Covers the ways macro 1's list can change: a mapping added, one replaced with a new range,
    // one removed, and the list cleared.
    const std::pair<int, const char*> rows[] {
        { 24, R"({"trackId": "t1", "paramId": "tune", "range": 0.5})" },
        { 24, R"({"trackId": "pre", "paramId": "level", "range": -0.25})" },
        { 25, R"({"trackId": "pre", "paramId": "level"})" },
        { 26, "{}" },
    };
    for (const auto& [code, payload] : rows)
    {
        SCOPED_TRACE (juce::String (code) + " " + payload);
        freshSong();
        std::vector<std::vector<vurn::MacroManager::MacroMapping>> sent;
        const auto key = manager().addFullStateListener ([&] (const auto& state)
        {
            // A macro may be absent from the state's map. That is recorded as an empty list, which
            // is the right answer after the remove and clear rows.
            const auto it = state.macroMappings.find (0);
            sent.push_back (it == state.macroMappings.end() ? std::vector<vurn::MacroManager::MacroMapping> {} : it->second);
        });
        ASSERT_FALSE (callText (code, payload).startsWith ("ERROR"));
        // Read after the call, so this is the list with the change in it. Each full state sent
        // during the call is compared with it, and sending none at all also passes.
        const auto held = macroMappings (0);
        for (const auto& mappings : sent)
        {
            ASSERT_EQ (mappings.size(), held.size()) << "a full state with the macro's mappings of before";
            for (size_t i = 0; i < held.size(); ++i)
                EXPECT_TRUE (mappings[i].trackId == held[i].trackId && mappings[i].paramId == held[i].paramId && mappings[i].range == held[i].range);
        }
        // The listener refers to this pass's local list, so it must be gone before the list is
        // destroyed.
        manager().removeFullStateListener (key);
    }
}
