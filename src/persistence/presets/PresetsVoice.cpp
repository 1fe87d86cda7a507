/*
 * Turns one track's sound and step pattern into a voice preset file and back, and lists the
 * presets found on disk. Saving checks the track and the names, then buildVoicePreset gathers the
 * state into a value tree that is written out as XML. Loading finishes its checks and the parse
 * before applyVoicePreset touches the track, so a refused file changes nothing. Both answer with a
 * text that begins with "Error: " on refusal. The track state itself lives in the host's
 * sequencer; nothing is kept here between calls.
 */
#include "Presets.h"

#include "../../parameters/ParameterRegistry.h"
#include "../../sequencer/Sequencer.h"
#include "../../voices/ParameterInfo.h"
#include "../StateTreeCodec.h"
#include "../StateTreeFormat.h"

namespace
{
// With 4 tracks the indices 1 to 3 pass, while 0, 4 and negative numbers are refused.
bool isTrackIndexValid (Sequencer& sequencer, int trackIndex)
{
    // The master track, index 0, has no voice presets.
    return trackIndex > 0 && trackIndex < sequencer.getNumTracks();
}

/** The value the track keeps when nothing moves it: a macro, an LFO or a
    step lock playing at the moment of saving is not part of the sound. */
float baseValueOf (Sequencer& sequencer, int trackIndex, const juce::String& id)
{
    if (const auto* parameter = sequencer.findTrackParameter (trackIndex, id))
        return parameter->getBaseValue();

    // Without a parameter object there is no base value to ask for, so the sequencer's own reading
    // is stored instead.
    return sequencer.getTrackParameterValueAlt (trackIndex, id);
}

/** As Sequencer::setTrackParameter, but never recorded as step automation
    when the transport records: a preset sets the sound, not the pattern. */
void setTrackParameterUnrecorded (Sequencer& sequencer, int trackIndex, const juce::String& id, float value)
{
    auto* track = sequencer.getTrack (trackIndex);
    // A locked track or parameter keeps its value without any report, so a preset can end up
    // applied in part.
    if (track != nullptr && ! track->locked.load() && ! track->isParameterLocked (id))
        track->setParameterValue (id, value);
}
} // namespace

//==============================================================================
juce::ValueTree Presets::buildVoicePreset (int trackIndex, const juce::String& voiceType)
{
    // The index goes to the sequencer unchecked here; saveVoicePreset tests it before calling.
    auto& sequencer = host.getSequencer();

    juce::ValueTree root (PresetReader::voicePresetRoot);
    root.setProperty (PresetReader::voiceType, voiceType, nullptr);
    root.setProperty (PresetReader::trackName, sequencer.getTrackName (trackIndex), nullptr);

    juce::ValueTree base (StateTree::ids::baseParameters);
    std::vector<StateTree::StepAutomationRecord> automation;

    for (const auto& info : sequencer.getTrackParameterInfos (trackIndex))
    {
        base.setProperty (info.id, (double) baseValueOf (sequencer, trackIndex, info.id), nullptr);

        StateTree::StepAutomationRecord record;
        record.parameterId = info.id;
        // A parameter without any step value gets no record, and if no parameter has one, the
        // automation element is left out of the preset altogether.
        bool anySet = false;

        for (int k = 0; k < StateTree::numSteps; ++k)
        {
            if (sequencer.hasStepParameter (trackIndex, k, info.id))
            {
                // The flag is stored beside the value because a step value of 0 is not the same as
                // a step without a value.
                record.hasSteps[(size_t) k] = true;
                record.values[(size_t) k] = sequencer.getStepParameter (trackIndex, k, info.id);
                anySet = true;
            }
        }

        if (anySet)
            automation.push_back (std::move (record));
    }

    StateTree::StepFlags steps {};
    for (int k = 0; k < StateTree::numSteps; ++k)
        steps[(size_t) k] = sequencer.getStep (trackIndex, k);

    root.appendChild (base, nullptr);
    root.appendChild (StateTree::writeStepsElement (steps), nullptr);
    if (! automation.empty())
        root.appendChild (StateTree::writeStepAutomationElement (automation), nullptr);

    return root;
}

juce::String Presets::saveVoicePreset (int trackIndex, const juce::String& name, const juce::String& voiceType)
{
    return replyOf ("Error: ", "Failed to write voice preset file", [&]() -> juce::String
    {
        auto& sequencer = host.getSequencer();

        if (! isTrackIndexValid (sequencer, trackIndex))
            return "Error: Invalid track index";
        // The folder is chosen by voiceType but the contents come from the track. If the two
        // differed, the preset would be filed under a voice it does not belong to.
        if (sequencer.getTrackProcessorName (trackIndex) != voiceType)
            return "Error: Track does not match voice type";

        // A name that already carries the extension is used as it is, so the extension is not
        // doubled. Both forms are checked before a path is built from them.
        const auto fileName = name.endsWith (voiceExtension) ? name : name + voiceExtension;
        if (! PresetFolder::isSafeName (name) || ! PresetFolder::isSafeName (fileName))
            return "Error: Invalid voice preset name";

        const auto relative = juce::String (voicePresetsFolderName) + "/" + voiceType;
        // The voice type becomes a folder name. The name test stands first so that, through
        // short-circuiting, a refused type never gets a folder created for it.
        if (! PresetFolder::isSafeName (voiceType) || ! ensureFolder (relative))
            return "Error: Failed to create voice preset directory";

        // The XML is complete in memory before the file is touched, so a failed conversion leaves
        // an existing preset of the same name as it was.
        const auto xml = StateTreeCodec::createXml (buildVoicePreset (trackIndex, voiceType));
        if (xml == nullptr)
            return "Error: Failed to convert voice preset to XML";

        const auto file = getBaseFolder().getChildFile (relative).getChildFile (fileName);
        if (const auto written = PresetFolder::writeAtomically (file, xml->toString()); written.failed())
            return "Error: Failed to write voice preset file: " + written.getErrorMessage();

        return "Voice preset saved to: " + file.getFullPathName();
    });
}

void Presets::applyVoicePreset (int trackIndex, const PresetReader::VoicePreset& preset)
{
    // Merges the preset into the track rather than resetting it: whatever the preset does not
    // mention keeps its present value. The index and the voice type are not tested again, so
    // callers must have done that, as loadVoicePreset does.
    auto& sequencer = host.getSequencer();
    const auto& registry = ParameterRegistry::Registry::getInstance();

    if (preset.trackName.isNotEmpty())
        sequencer.setTrackCustomName (trackIndex, preset.trackName);

    // Ids unknown to the registry are skipped one by one, and the rest of the preset still
    // applies.
    for (const auto& [id, value] : preset.baseParameters)
        if (registry.findDefinition (id) != nullptr)
            setTrackParameterUnrecorded (sequencer, trackIndex, id, value);

    // The condition asks whether the preset has an entry for this step, not whether the step is
    // on. An entry that holds false switches the step off; a missing entry leaves it alone.
    for (int k = 0; k < StateTree::numSteps; ++k)
        if (const auto on = preset.steps[(size_t) k])
            sequencer.setStep (trackIndex, k, *on);

    using Action = PresetReader::VoicePresetAutomation::StepAction;

    for (const auto& row : preset.automation)
    {
        for (int k = 0; k < StateTree::numSteps; ++k)
        {
            // An action that is neither set nor clear leaves the track's own step value in place.
            if (row.actions[(size_t) k] == Action::set)
                sequencer.setStepParameter (trackIndex, k, row.parameterId, row.values[(size_t) k]);
            else if (row.actions[(size_t) k] == Action::clear)
                sequencer.clearStepParameter (trackIndex, k, row.parameterId);
        }
    }
}

juce::String Presets::loadVoicePreset (const juce::String& path, int trackIndex)
{
    return replyOf ("Error: ", "Failed to parse voice preset state", [&]() -> juce::String
    {
        const auto [file, refusal] = findPresetFile (path, voiceExtension, "Error: Voice preset file does not exist");
        if (refusal.isNotEmpty())
            return refusal;

        // Tested before reading, so that an oversized file is not pulled into memory.
        if (file.getSize() > PresetReader::maxVoicePresetBytes)
            return "Error: Voice preset file is too large";

        juce::MemoryBlock bytes;
        // The size is tested again on the bytes actually read, because the file may have grown
        // since the first test. An empty file is refused here too.
        if (! file.loadFileAsData (bytes) || bytes.isEmpty() || (juce::int64) bytes.getSize() > PresetReader::maxVoicePresetBytes)
            return "Error: Failed to read voice preset file";

        const auto reading = PresetReader::readVoicePreset (static_cast<const char*> (bytes.getData()), bytes.getSize());
        using Outcome = PresetReader::VoicePresetReading::Outcome;
        if (reading.outcome == Outcome::invalidFormat)
            return "Error: Invalid voice preset format";

        auto& sequencer = host.getSequencer();
        if (! isTrackIndexValid (sequencer, trackIndex))
            return "Error: Invalid track index";
        if (sequencer.getTrackProcessorName (trackIndex) != reading.preset.voiceType)
            return "Error: Track voice type does not match preset voice type";
        // This outcome is reported only after the track checks, so a wrong track or voice type
        // takes precedence over a damaged state in the reply.
        if (reading.outcome == Outcome::invalidState)
            return "Error: Failed to parse voice preset state";

        applyVoicePreset (trackIndex, reading.preset);
        return "Voice preset loaded from: " + file.getFullPathName();
    });
}

//==============================================================================
juce::Array<juce::var> Presets::listPresets()
{
    // A missing base folder gives an empty list, not an error.
    juce::Array<juce::var> entries;
    if (getBaseFolder().isDirectory())
        scanPresetFolder (getBaseFolder(), {}, entries);
    return entries;
}

void Presets::scanPresetFolder (const juce::File& start, const juce::String& relativePath, juce::Array<juce::var>& entries)
{
    folder.scan (start, relativePath, PresetFolder::Walk::recursive,
                 [] (const juce::File& file)
                 {
                     // Voice presets have their own list, per voice type.
                     return file.hasFileExtension (songExtension) && ! file.getFullPathName().contains (voicePresetsFolderName);
                 },
                 entries);
}

juce::Array<juce::var> Presets::listVoicePresets (const juce::String& voiceType)
{
    juce::Array<juce::var> entries;
    // The voice type is about to become part of a path; a name that fails the test yields an empty
    // list.
    if (! PresetFolder::isSafeName (voiceType))
        return entries;

    // Must stay the same path as the one saveVoicePreset builds, or saved presets would not show
    // up in the list.
    const auto relative = juce::String (voicePresetsFolderName) + "/" + voiceType;
    folder.scan (getBaseFolder().getChildFile (relative), relative, PresetFolder::Walk::folderOnly,
                 [] (const juce::File& file) { return file.hasFileExtension (voiceExtension); }, entries);
    return entries;
}
