#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <variant>
#include <vector>

class SequencerStateManager;

/** One change already made, recorded for undo by what it takes to make it
    again and to take it back: 27 kinds, from a step toggle to the move of an
    LFO mapping, one of which carries two whole-model snapshots as XML text.

    It enters the history applied: the history's first perform only clears
    alreadyApplied. Later performs and undos go through the state manager's
    operations, which guard indexes, rebuild and notify as a direct edit does.

    A track is named by its index when recorded and kept by its trackId, so
    an undo after tracks moved reaches the track that was edited. When that
    track is gone the action does nothing, logs it and still reports success,
    so the rest of the history stays usable. A snapshot that is not a song
    reports failure (the history then clears itself), as does an operation
    that throws. A removed track comes back only under its own id while no
    track of the song has it, and the redo takes away only a track that its
    undo put back. Each action counts one unit of the history; none merge.
    Message thread.
*/
class UndoableMinimalAction : public juce::UndoableAction
{
public:
    /** The kinds, numbered as the variant below orders them. */
    enum class MinimalChangeType
    {
        StepToggle, ParameterChange, BatchStepToggle, BatchStepParameter, BatchParameterChange,
        AddTrack, RemoveTrack, EffectReorder, TrackMixer, MasterVolume, TrackMetadata, StateSnapshot,
        MacroMappingAdd, MacroMappingRemove, MacroMappingsClear, MacroMappingMoveSource,
        MacroMappingMoveDestination, MacroValueChange, MacroNameChange,
        LfoMappingAdd, LfoMappingRemove, LfoMappingDepth, LfoMappingBipolar, LfoMappingsClear,
        LfoMappingMoveSource, LfoMappingMoveDestination, CopyPattern
    };

    static constexpr int numChangeTypes = 27;

    //==============================================================================
    // Element records. A pattern index below 0 means the track's live pattern.

    struct StepToggleChange
    {
        int trackIndex = -1, stepIndex = -1, patternIndex = -1;
        bool oldValue = false, newValue = false;
    };

    /** NaN stands for no automation value at that step. */
    struct StepParameterChange
    {
        int stepIndex = -1;
        float oldValue = 0.0f, newValue = 0.0f;
    };

    struct ParameterValueChange
    {
        juce::String paramId;
        float oldValue = 0.0f, newValue = 0.0f;
    };

    struct MacroMappingEntry
    {
        juce::String trackId, paramId;
        float range = 0.0f;
    };

    struct LfoMappingEntry
    {
        juce::String trackId, paramId;
        float depth = 0.0f;
        bool bipolar = false;
    };

    //==============================================================================
    // One record per kind, in kind order.

    struct TrackParameterChange { int trackIndex = -1; juce::String paramId; float oldValue = 0.0f, newValue = 0.0f; };
    struct BatchStepToggleChange { int trackIndex = -1, patternIndex = -1; std::vector<StepToggleChange> changes; };
    struct BatchStepParameterChange { int trackIndex = -1, patternIndex = -1; juce::String paramId; std::vector<StepParameterChange> changes; };
    struct BatchParameterChange { int trackIndex = -1; std::vector<ParameterValueChange> changes; };
    struct AddTrackChange { int trackIndex = -1; juce::String processorName; };
    struct RemoveTrackChange { int trackIndex = -1; juce::String trackStateXml; };
    struct EffectReorderChange { int trackIndex = -1; juce::StringArray oldOrder, newOrder; };

    enum class TrackMixerProperty { volume, mute, solo, lock };
    struct TrackMixerChange
    {
        int trackIndex = -1;
        TrackMixerProperty property = TrackMixerProperty::volume;
        float oldVolume = 0.0f;
        bool oldFlag = false;
        float newVolume = 0.0f;
        bool newFlag = false;
        bool exclusive = true;
    };

    struct MasterVolumeChange { float oldValue = 0.0f, newValue = 0.0f; };

    enum class TrackMetadataProperty { length, stepPosition, clockDivider, name, swing, humanize, chokeGroup, playbackMode };
    /** The name uses the texts, swing and humanize the floats, the others the integers. */
    struct TrackMetadataChange
    {
        int trackIndex = -1;
        TrackMetadataProperty property = TrackMetadataProperty::length;
        int oldInt = 0;
        juce::String oldName;
        int newInt = 0;
        juce::String newName;
        float oldFloat = 0.0f, newFloat = 0.0f;
    };

    /** Two undo snapshots of the whole model as XML text. */
    struct StateSnapshotChange { juce::String beforeStateXml, afterStateXml; };

    struct MacroMappingAddChange { int macroIndex = -1; juce::String trackId, paramId; float range = 0.0f, oldRange = 0.0f; };
    struct MacroMappingRemoveChange { int macroIndex = -1; juce::String trackId, paramId; float oldRange = 0.0f; };
    struct MacroMappingsClearChange { int macroIndex = -1; std::vector<MacroMappingEntry> oldMappings; };
    struct MacroMappingMoveSourceChange { int oldMacroIndex = -1, newMacroIndex = -1; juce::String trackId, paramId; float range = 0.5f; };
    struct MacroMappingMoveDestinationChange { int macroIndex = -1; juce::String oldTrackId, oldParamId, newTrackId, newParamId; float range = 0.5f; };
    struct MacroValueChange { int macroIndex = -1; float oldValue = 0.0f, newValue = 0.0f; };
    struct MacroNameChange { int macroIndex = -1; juce::String oldName, newName; };
    struct LfoMappingAddChange { int lfoIndex = -1; juce::String trackId, paramId; float depth = 1.0f; bool bipolar = false; float oldDepth = 0.0f; bool oldBipolar = false; };
    struct LfoMappingRemoveChange { int lfoIndex = -1; juce::String trackId, paramId; float oldDepth = 1.0f; bool oldBipolar = false; };
    struct LfoMappingDepthChange { int lfoIndex = -1; juce::String trackId, paramId; float oldDepth = 0.0f, newDepth = 0.0f; };
    struct LfoMappingBipolarChange { int lfoIndex = -1; juce::String trackId, paramId; bool oldBipolar = false, newBipolar = false; };
    struct LfoMappingsClearChange { int lfoIndex = -1; std::vector<LfoMappingEntry> oldMappings; };
    struct LfoMappingMoveSourceChange { int oldLfoIndex = -1, newLfoIndex = -1; juce::String trackId, paramId; float depth = 1.0f; bool bipolar = false; };
    struct LfoMappingMoveDestinationChange { int lfoIndex = -1; juce::String oldTrackId, oldParamId, newTrackId, newParamId; float depth = 1.0f; bool bipolar = false; };
    /** The destination's stored content before the copy, as pattern XML. */
    struct CopyPatternChange { int sourcePatternIndex = -1, destinationPatternIndex = -1; juce::String destinationPatternXml; };

    using Change = std::variant<StepToggleChange, TrackParameterChange, BatchStepToggleChange, BatchStepParameterChange,
                                BatchParameterChange, AddTrackChange, RemoveTrackChange, EffectReorderChange,
                                TrackMixerChange, MasterVolumeChange, TrackMetadataChange, StateSnapshotChange,
                                MacroMappingAddChange, MacroMappingRemoveChange, MacroMappingsClearChange,
                                MacroMappingMoveSourceChange, MacroMappingMoveDestinationChange, MacroValueChange,
                                MacroNameChange, LfoMappingAddChange, LfoMappingRemoveChange, LfoMappingDepthChange,
                                LfoMappingBipolarChange, LfoMappingsClearChange, LfoMappingMoveSourceChange,
                                LfoMappingMoveDestinationChange, CopyPatternChange>;

    static_assert (std::variant_size_v<Change> == numChangeTypes);

    /** Records a change that has been made; a track index names the track as it is now. */
    UndoableMinimalAction (Change change, SequencerStateManager& manager, juce::String description);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

    MinimalChangeType getChangeType() const noexcept { return (MinimalChangeType) change.index(); }
    const juce::String& getDescription() const noexcept { return description; }
    const Change& getChange() const noexcept { return change; }

private:
    enum class Direction { redo, undo };

    bool run (Direction direction);
    bool apply (Direction direction);
    /** The recorded track's index now, or -1 (logged) when it is gone. */
    int resolveTrack() const;
    bool restoreSnapshot (const juce::String& xml);

    Change change;
    SequencerStateManager& stateManager;
    juce::String description;
    juce::String trackId;         // the track the change names, when it names one
    juce::String removedTrackXml; // an added track taken away by undo, for its redo
    bool removedTrackPutBack = false; // a removed track that undo put back, which only redo takes away again
    bool alreadyApplied = true;
};
