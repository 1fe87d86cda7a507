/*
 * Turns the editor's native happenings into the objects the page receives: each builder takes an
 * event, a few plain values or a live object and returns a new var, with nothing kept between
 * calls. Most go straight through makeObject with a fixed set of keys. The LFO and macro builders
 * instead start from withIndexAndType and add keys chosen by the change type. The track metadata
 * and undo builders read a live object, so they report its state when called, not when the change
 * happened.
 */
#include "PageEvents.h"

#include "../sequencer/Sequencer.h"
#include "PageObject.h"

namespace
{
using PageObject::number;
// A plain function pointer whose parameter type is already fixed, so the nested brace lists below
// still convert to its list of name and value pairs.
constexpr auto makeObject = PageObject::make;

// The var must hold an object made by makeObject: getDynamicObject returns null for other kinds of
// var, and the result is used unchecked. A new name goes after those already set, so the order of
// the calls is the key order on the page.
void add (juce::var& object, const char* name, const juce::var& value)
{
    object.getDynamicObject()->setProperty (name, value);
}

// The two keys that lead LFO and macro payloads alike. An event whose change type matches no
// branch in its builder goes out with just these two.
juce::var withIndexAndType (const char* indexKey, int index, const juce::String& changeType)
{
    return makeObject ({ { indexKey, index }, { "changeType", changeType } });
}
} // namespace

// The text in quotes is what the page matches on, so changing it here means changing the page's
// listener too; the C++ names can change on their own.
const juce::Identifier PageEvents::parameterChanged ("parameterChanged"), PageEvents::trackParameterChanged ("trackParameterChanged"),
    PageEvents::trackTriggered ("trackTriggered"), PageEvents::trackMetadataUpdate ("trackMetadataUpdate"),
    PageEvents::lfoChanged ("lfoChanged"), PageEvents::macroChanged ("macroChanged"),
    PageEvents::stepParameterChanged ("stepParameterChanged"), PageEvents::stepToggled ("stepToggled"),
    PageEvents::sampleLoadingFailed ("sampleLoadingFailed"), PageEvents::sampleLoaded ("sampleLoaded"),
    PageEvents::samplePreviewReady ("samplePreviewReady"), PageEvents::samplePreviewFailed ("samplePreviewFailed"),
    PageEvents::standaloneQuitPrompt ("standaloneQuitPrompt"), PageEvents::sequencerUpdate ("sequencerUpdate"),
    PageEvents::currentStepChanged ("currentStepChanged"), PageEvents::lfoPositionUpdate ("lfoPositionUpdate"),
    PageEvents::rmsMeterUpdate ("rmsMeterUpdate"), PageEvents::compressorMeterUpdate ("compressorMeterUpdate"),
    PageEvents::wtPositionUpdate ("wtPositionUpdate"), PageEvents::nativeFileDrag ("nativeFileDrag"),
    PageEvents::sampleLoadingStarted ("sampleLoadingStarted"), PageEvents::stateReadFailed ("stateReadFailed"),
    PageEvents::undoHistoryChanged ("undoHistoryChanged");

// Floats pass through number, so 0.1f reaches the page as about 0.10000000149, not as 0.1.
juce::var PageEvents::buildParameterChanged (const SequencerStateManager::ParameterChangedEvent& e)
{
    return makeObject ({ { "trackIndex", e.trackIndex },
                         { "paramId", e.paramId },
                         { "value", number (e.value) },
                         { "modulatedValue", number (e.modulatedValue) },
                         { "category", e.category } });
}

juce::var PageEvents::buildTrackTriggered (const SequencerStateManager::TrackTriggeredEvent& e)
{
    return makeObject ({ { "trackIndex", e.trackIndex } });
}

// Takes only the index from the caller and asks the sequencer for the rest, so several quick
// changes to a track can each be answered with the same, latest values.
juce::var PageEvents::buildTrackMetadataUpdate (const Sequencer& s, int t)
{
    return makeObject ({ { "trackIndex", t },
                         { "length", s.getTrackLength (t) },
                         { "clockDivider", s.getTrackClockDivider (t) },
                         { "swing", number (s.getTrackSwing (t)) },
                         { "humanize", number (s.getTrackHumanize (t)) },
                         { "chokeGroup", s.getTrackChokeGroup (t) },
                         { "playbackMode", s.getTrackPlaybackMode (t) },
                         { "midiOutIdentifier", s.getTrackMidiOutIdentifier (t) },
                         { "midiOutName", s.getTrackMidiOutName (t) },
                         { "midiOutConnected", s.isTrackMidiOutputConnected (t) } });
}

// The comparisons are exact and case-sensitive. A "freeRate" change of LFO 1 to 2.5 gives lfoIndex
// 1, changeType "freeRate" and freeRate 2.5, with no other setting in the payload.
juce::var PageEvents::buildLfoChanged (const SequencerStateManager::LfoChangedEvent& e)
{
    auto object = withIndexAndType ("lfoIndex", e.lfoIndex, e.changeType);
    const auto& type = e.changeType;

    if (type == "waveform")
        add (object, "waveform", e.waveform);
    else if (type == "syncMode")
        add (object, "syncMode", e.syncMode);
    else if (type == "freeRate")
        add (object, "freeRate", number (e.freeRate));
    else if (type == "division")
        add (object, "division", e.division);
    else if (type == "phase")
        add (object, "phase", number (e.phase));
    else if (type == "color")
        add (object, "color", e.color);
    else if (type == "addMapping" || type == "setMappingDepth" || type == "setMappingBipolar")
    {
        // The three mapping changes share one shape: a change of depth alone still carries
        // bipolar, and the reverse, so both event fields must be filled in for each of them.
        add (object, "trackId", e.trackId);
        add (object, "paramId", e.paramId);
        add (object, "depth", number (e.depth));
        add (object, "bipolar", e.bipolar);
    }
    else if (type == "removeMapping")
    {
        // A removal names the mapping by track and parameter; depth and bipolar are left out.
        add (object, "trackId", e.trackId);
        add (object, "paramId", e.paramId);
    }
    return object;
}

juce::var PageEvents::buildMacroChanged (const SequencerStateManager::MacroChangedEvent& e)
{
    auto object = withIndexAndType ("macroIndex", e.macroIndex, e.changeType);
    const auto& type = e.changeType;

    if (type == "value")
        add (object, "value", number (e.value));
    else if (type == "name")
        add (object, "name", e.name);
    else if (type == "color")
        add (object, "color", e.color);
    else if (type == "addMapping" || type == "removeMapping")
    {
        // Adding and removing share the pair that names the mapping; range follows only when one
        // is added, which keeps it the last key.
        add (object, "trackId", e.trackId);
        add (object, "paramId", e.paramId);
        if (type == "addMapping")
            add (object, "range", number (e.range));
    }
    return object;
}

juce::var PageEvents::buildStepParameterChanged (const SequencerStateManager::StepParameterChangedEvent& e)
{
    // The value is sent even when hasAutomation is false, so the flag and not the value tells
    // whether the step is automated.
    return makeObject ({ { "trackIndex", e.trackIndex },
                         { "stepIndex", e.stepIndex },
                         { "paramId", e.paramId },
                         { "value", number (e.value) },
                         { "hasAutomation", e.hasAutomation } });
}

juce::var PageEvents::buildStepToggled (const SequencerStateManager::StepToggledEvent& e)
{
    return makeObject ({ { "trackIndex", e.trackIndex }, { "stepIndex", e.stepIndex }, { "active", e.active } });
}

juce::var PageEvents::buildSampleLoadingFailed (int trackIndex, const juce::String& error)
{
    return makeObject ({ { "trackIndex", trackIndex }, { "error", error } });
}

juce::var PageEvents::buildSampleLoaded (int trackIndex, const juce::String& filename)
{
    return makeObject ({ { "trackIndex", trackIndex }, { "filename", filename } });
}

juce::var PageEvents::buildSampleLoadingStarted (int trackIndex, const juce::String& filename)
{
    return makeObject ({ { "trackIndex", trackIndex }, { "filename", filename } });
}

juce::var PageEvents::buildSamplePreviewReady (const juce::String& filePath, const juce::String& filename, double durationSeconds)
{
    // The duration is a double already and skips number, whose float parameter would narrow it.
    return makeObject ({ { "filePath", filePath }, { "filename", filename }, { "duration", durationSeconds } });
}

juce::var PageEvents::buildSamplePreviewFailed (const juce::String& filePath, const juce::String& error)
{
    return makeObject ({ { "filePath", filePath }, { "error", error } });
}

juce::var PageEvents::buildStandaloneQuitPrompt (const juce::String& presetName)
{
    return makeObject ({ { "presetName", presetName } });
}

juce::var PageEvents::buildStateReadFailed (const juce::String& error)
{
    return makeObject ({ { "error", error } });
}

juce::var PageEvents::buildUndoHistory (const juce::UndoManager& history)
{
    // Each flag is read once and also picks its description, so the two agree. After a single edit
    // named "Mute", canUndo is true with "Mute", and canRedo is false with an empty string.
    const bool canUndo = history.canUndo(), canRedo = history.canRedo();
    return makeObject ({ { "canUndo", canUndo },
                         { "canRedo", canRedo },
                         { "undoDescription", canUndo ? history.getUndoDescription() : juce::String() },
                         { "redoDescription", canRedo ? history.getRedoDescription() : juce::String() } });
}
