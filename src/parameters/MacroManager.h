#pragma once

#include "ModulationTarget.h"
#include "RetiredSnapshots.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vurn
{
/** The eight macros: a value 0..1 each, a name, a colour and a list of
    mappings to track parameters, and the per-sub-block step that writes
    value × depth into each mapped parameter's macro input.

    Owned by the Sequencer as its macroManager. The values are atomics that
    both the message thread and the audio thread write; names, colours and
    mappings are immutable snapshots that writers (message thread) copy,
    change and publish under a short spin lock. The mapping snapshot also
    holds each mapping resolved against the tracks (setTargets()), so apply()
    (audio thread) copies the pointer and writes through resolved pointers
    without comparing a single string. Replaced snapshots are freed by a later
    writer once no reader holds them, never by the audio thread.

    An index outside 0..7 is ignored by setters and reads as 0, empty text or
    an empty list.
*/
class MacroManager
{
public:
    static constexpr int numMacros = 8;

    struct MacroMapping
    {
        juce::String trackId;
        juce::String paramId;
        float range = 1.0f; // depth, -1..1

        bool operator== (const MacroMapping&) const = default;
    };

    struct MacroStringsData
    {
        std::array<juce::String, numMacros> names;
        std::array<juce::String, numMacros> colors;
    };

    /** A mapping found on a track: where the track stood and where its value goes. */
    struct ResolvedMapping
    {
        ModulationTarget* track = nullptr;
        int trackIndex = 0;
        int macro = 0;
        float range = 1.0f;
        ModulationTarget::Destination destination;
    };

    struct MacroMappingData
    {
        std::array<std::vector<MacroMapping>, numMacros> mappings;
        // In the tracks' order, then the macros', then the mappings'.
        std::vector<ResolvedMapping> resolved;
        ModulationTargets* targets = nullptr;
    };

    MacroManager();
    ~MacroManager();

    /** "Macro " and the number, the name a macro has until it is renamed. */
    static juce::String getDefaultName (int index);

    //==============================================================================
    // Any thread, lock-free.
    void setMacroValue (int index, float value) noexcept;
    float getMacroValue (int index) const noexcept;

    //==============================================================================
    // Audio thread.

    /** Writes every macro into the parameters it is mapped to, track by
        track in the list's order. Call under the read side of the targets'
        lock. */
    void apply() const noexcept;

    //==============================================================================
    // Message thread.

    /** The tracks the mappings are resolved against (null: none); the
        owner's, set before rendering starts. */
    void setTargets (ModulationTargets* tracks);
    /** Resolves every mapping again; call after any change of the tracks,
        their parameter maps or their voices, before the audio thread can
        render the change. */
    void resolveTargets();

    juce::String getMacroName (int index) const;
    juce::String getMacroColor (int index) const;
    void setMacroName (int index, const juce::String& name);
    void setMacroColor (int index, const juce::String& colour);

    std::vector<MacroMapping> getMappings (int index) const;
    /** Replaces the depth when the macro already maps (trackId, paramId). */
    void addMapping (int index, const juce::String& trackId, const juce::String& paramId, float depth);
    void removeMapping (int index, const juce::String& trackId, const juce::String& paramId);
    void clearMappings (int index);
    void removeMappingsForTrack (const juce::String& trackId);
    int getTotalMappingCount() const;

    /** The "Macros" tree. Values are stored as 0: they live in the host parameters. */
    juce::ValueTree toValueTree() const;
    void fromValueTree (const juce::ValueTree& tree);

private:
    static bool isValidIndex (int index) noexcept { return index >= 0 && index < numMacros; }
    std::shared_ptr<const MacroStringsData> getStrings() const noexcept;
    std::shared_ptr<const MacroMappingData> getMappingData() const noexcept;
    template <typename Data, typename Change>
    void publish (std::shared_ptr<const Data>& current, juce::SpinLock& lock,
                  RetiredSnapshots<Data>& retired, Change&& change);
    template <typename Change>
    void publishMappings (Change&& change);
    static void resolve (MacroMappingData& data);

    std::array<std::atomic<float>, numMacros> values {};

    mutable juce::SpinLock stringsLock, mappingsLock;
    std::shared_ptr<const MacroStringsData> strings;
    std::shared_ptr<const MacroMappingData> mappings;

    std::mutex writeLock; // serialises writers; never taken on the audio thread
    RetiredSnapshots<MacroStringsData> retiredStrings;
    RetiredSnapshots<MacroMappingData> retiredMappings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroManager)
};
} // namespace vurn
