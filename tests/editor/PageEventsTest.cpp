/*
 * Pins the JSON text of the events sent to the page. Each row builds a payload, from a plain
 * event, from the LFO or macro helper or from a real sequencer, and compares its serialised form
 * with the expected text. As whole strings are compared, the order of the keys and the form of
 * each number count as much as the values, so any change to a payload must be made here too.
 */
#include "editor/PageEvents.h"
#include "persistence/StrictJson.h"
#include "sequencer/SequencerTestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using quaro::test::makeSequencer;

TEST (PageEvents, PayloadsCarryTheirKeysInOrderWithTheirTypes)
{
    using SM = SequencerStateManager;
    // Declared before the sequencer and so destroyed after it, which keeps JUCE's message manager
    // alive for as long as the sequencer exists.
    const juce::ScopedJuceInitialiser_GUI juce;
    auto sequencer = makeSequencer (1); // the master and track 1, neither with a MIDI output
    // Length, swing and choke group are moved off the values that the row for the missing track 9
    // expects (16, 50 and -1), so that a payload filled with defaults would fail for track 1.
    sequencer->setTrackLength (1, 12, false);
    sequencer->setTrackSwing (1, 62.5f, false);
    sequencer->setTrackChokeGroup (1, 3, false);

    // Fills in every field whatever the type, so the rows show which ones the builder picks for
    // each changeType: "removeMapping" keeps the two ids but drops depth and bipolar, and
    // "clearMappings" keeps none. The type is matched by case, so "Waveform" gets only the index
    // and the type.
    const auto lfo = [] (const char* type)
    {
        SM::LfoChangedEvent e;
        e.lfoIndex = 2;
        e.changeType = type;
        e.waveform = 8;
        e.syncMode = 1;
        e.freeRate = 0.3f;
        e.division = 7;
        e.phase = 0.25f;
        e.color = "#ff0000";
        e.trackId = "track1";
        e.paramId = "filter_cutoff";
        e.depth = -0.5f;
        e.bipolar = true;
        return PageEvents::buildLfoChanged (e);
    };
    // The same for macros: all fields are set, and the changeType alone decides which of them
    // appear.
    const auto macro = [] (const char* type)
    {
        SM::MacroChangedEvent e;
        e.macroIndex = 7;
        e.changeType = type;
        // A whole number, yet expected as 1.0 in the text: a float must not turn into an integer
        // on its way to the page.
        e.value = 1.0f;
        e.name = "Drive";
        e.color = "#00ff00";
        e.trackId = "track1";
        e.paramId = "drive";
        e.range = 0.75f;
        return PageEvents::buildMacroChanged (e);
    };

    // The expected text is a raw string, so its backslashes are those of the JSON itself: a single
    // backslash in a path appears there as two.
    struct Row
    {
        juce::var payload;
        const char* json;
    };
    // An unknown track still gets a full payload of defaults. Its midiOutConnected is false, while
    // track 1, which has no output chosen either, reports true; the page can tell the two apart by
    // that key.
    const Row rows[] = {
        { PageEvents::buildParameterChanged ({ -1, "masterVolume", 1.0f, 1.0f, "Core" }),
          R"({"trackIndex":-1,"paramId":"masterVolume","value":1.0,"modulatedValue":1.0,"category":"Core"})" },
        // A float reaches the page as itself, not as the decimal it was typed as.
        { PageEvents::buildParameterChanged ({ 2, "gain", 0.3f, 0.5f, "" }),
          R"({"trackIndex":2,"paramId":"gain","value":0.30000001192092896,"modulatedValue":0.5,"category":""})" },
        { PageEvents::buildTrackTriggered ({ 5 }), R"({"trackIndex":5})" },
        { PageEvents::buildTrackMetadataUpdate (*sequencer, 1),
          R"({"trackIndex":1,"length":12,"clockDivider":1,"swing":62.5,"humanize":0.0,"chokeGroup":3,"playbackMode":0,)"
          R"("midiOutIdentifier":"","midiOutName":"","midiOutConnected":true})" },
        { PageEvents::buildTrackMetadataUpdate (*sequencer, 9), // no such track
          R"({"trackIndex":9,"length":16,"clockDivider":1,"swing":50.0,"humanize":0.0,"chokeGroup":-1,"playbackMode":0,)"
          R"("midiOutIdentifier":"","midiOutName":"","midiOutConnected":false})" },
        { lfo ("waveform"), R"({"lfoIndex":2,"changeType":"waveform","waveform":8})" },
        { lfo ("syncMode"), R"({"lfoIndex":2,"changeType":"syncMode","syncMode":1})" },
        { lfo ("freeRate"), R"({"lfoIndex":2,"changeType":"freeRate","freeRate":0.30000001192092896})" },
        { lfo ("division"), R"({"lfoIndex":2,"changeType":"division","division":7})" },
        { lfo ("phase"), R"({"lfoIndex":2,"changeType":"phase","phase":0.25})" },
        { lfo ("color"), R"({"lfoIndex":2,"changeType":"color","color":"#ff0000"})" },
        { lfo ("addMapping"), R"({"lfoIndex":2,"changeType":"addMapping","trackId":"track1","paramId":"filter_cutoff","depth":-0.5,"bipolar":true})" },
        { lfo ("setMappingDepth"), R"({"lfoIndex":2,"changeType":"setMappingDepth","trackId":"track1","paramId":"filter_cutoff","depth":-0.5,"bipolar":true})" },
        { lfo ("setMappingBipolar"), R"({"lfoIndex":2,"changeType":"setMappingBipolar","trackId":"track1","paramId":"filter_cutoff","depth":-0.5,"bipolar":true})" },
        { lfo ("removeMapping"), R"({"lfoIndex":2,"changeType":"removeMapping","trackId":"track1","paramId":"filter_cutoff"})" },
        { lfo ("clearMappings"), R"({"lfoIndex":2,"changeType":"clearMappings"})" },
        { lfo ("Waveform"), R"({"lfoIndex":2,"changeType":"Waveform"})" },
        { macro ("value"), R"({"macroIndex":7,"changeType":"value","value":1.0})" },
        { macro ("name"), R"({"macroIndex":7,"changeType":"name","name":"Drive"})" },
        { macro ("color"), R"({"macroIndex":7,"changeType":"color","color":"#00ff00"})" },
        { macro ("addMapping"), R"({"macroIndex":7,"changeType":"addMapping","trackId":"track1","paramId":"drive","range":0.75})" },
        { macro ("removeMapping"), R"({"macroIndex":7,"changeType":"removeMapping","trackId":"track1","paramId":"drive"})" },
        { macro ("clearMappings"), R"({"macroIndex":7,"changeType":"clearMappings"})" },
        { PageEvents::buildStepParameterChanged ({ 3, 63, "decay", 0.0f, false }),
          R"({"trackIndex":3,"stepIndex":63,"paramId":"decay","value":0.0,"hasAutomation":false})" },
        { PageEvents::buildStepToggled ({ 1, 4, true }), R"({"trackIndex":1,"stepIndex":4,"active":true})" },
        { PageEvents::buildSampleLoadingFailed (4, "Failed to load sample"), R"({"trackIndex":4,"error":"Failed to load sample"})" },
        { PageEvents::buildSampleLoaded (4, "kick \"1\".wav"), R"({"trackIndex":4,"filename":"kick \"1\".wav"})" },
        { PageEvents::buildSampleLoadingStarted (4, "kick.wav"), R"({"trackIndex":4,"filename":"kick.wav"})" },
        { PageEvents::buildSamplePreviewReady ("/x/a\\kick.wav", "a\\kick.wav", 1.5),
          R"({"filePath":"/x/a\\kick.wav","filename":"a\\kick.wav","duration":1.5})" },
        { PageEvents::buildSamplePreviewFailed ("C:\\s\\k.wav", "Could not read audio file"),
          R"({"filePath":"C:\\s\\k.wav","error":"Could not read audio file"})" },
        { PageEvents::buildStandaloneQuitPrompt ("My Song"), R"({"presetName":"My Song"})" },
    };

    for (const auto& row : rows)
    {
        // The JSON names the failing row, as the rows carry no title of their own.
        SCOPED_TRACE (row.json);
        EXPECT_EQ (vurn::StrictJson::toString (row.payload), row.json);
    }
}
