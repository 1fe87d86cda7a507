#pragma once

#include "LfoState.h"
#include "ModulationTarget.h"
#include "ParameterTypes.h"
#include "RetiredSnapshots.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The eight LFOs: their settings, their mappings, and the per-block step that
    advances them and writes their output into the mapped parameters.

    Owned by the Sequencer as its lfoManager. The audio thread runs process()
    and, through the LFO host parameters, the five setting setters; everything
    else runs on the message thread, or where the host saves and restores.

    The five settings are single atomics, so a setter never allocates, locks or
    frees, whichever thread calls it. The colour and the mapping list form an
    immutable snapshot per LFO, which also holds the mappings resolved against
    the tracks (setTargets()): writers copy, change, resolve and publish it
    under a short spin lock; process() only copies the pointer and writes
    through the resolved pointers, without comparing a string. Replaced snapshots are
    kept until no reader holds them and are freed by a later writer, so the
    audio thread never frees one.

    Values outside their ranges are refused (waveform, sync mode, division,
    non-finite numbers) or clamped (rate, phase, depth); nothing out of range
    is stored.
*/
class LfoManager
{
public:
    static constexpr int numLfos = 8;
    static constexpr int numSettings = 5; // waveform, sync mode, free rate, division, phase

    LfoManager();
    ~LfoManager();

    //==============================================================================
    /** Beats per period of a division index; one beat outside 0..15. */
    static double getDivisionBeats (int division) noexcept;
    /** The 16 divisions by index: the name the page shows and the beats of a period. */
    static const std::array<ParameterRegistry::TempoDivision, vurn::LfoState::numDivisions>& getDivisions() noexcept;
    /** The output of a waveform at phase x in [0, 1); 0 for an unknown waveform
        and for sample-and-hold, which needs an LFO's own state. */
    static float evaluateShape (int waveform, double x) noexcept;

    //==============================================================================
    // Audio thread.

    /** Advances all eight LFOs by numSamples and writes their outputs into
        input 11 + index of every mapped parameter. Call under the read side
        of the targets' lock. */
    void process (int numSamples, double bpm, double positionInSamples) noexcept;

    //==============================================================================
    // Any thread, lock-free.
    void setSampleRate (double rate) noexcept;
    /** Puts every LFO where a start puts it: phases at 0, no held value, the
        sample-and-hold sequences from their first value. */
    void resetPhases() noexcept;
    void getPhases (float* out) const noexcept;
    /** The outputs the last process() gave; those of LFOs mapped to nothing
        are worked out here, from the phase and waveform it left. */
    void getValues (float* out) const noexcept;

    void setWaveform (int index, int waveform) noexcept;
    void setSyncMode (int index, int mode) noexcept;
    void setFreeRate (int index, float hz) noexcept;
    void setDivision (int index, int division) noexcept;
    void setPhase (int index, float phase) noexcept;

    //==============================================================================
    // Message thread.

    /** The tracks the mappings are resolved against (null: none); the
        owner's, set before rendering starts. */
    void setTargets (vurn::ModulationTargets* tracks);
    /** Resolves every mapping again; call after any change of the tracks,
        their parameter maps or their voices, before the audio thread can
        render the change. */
    void resolveTargets();

    vurn::LfoState getLfoState (int index) const;
    std::vector<vurn::LfoMapping> getMappings (int index) const;
    int getTotalMappingCount() const;

    void setColor (int index, const juce::String& colour);
    void addMapping (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar, float depth);
    void setMappingDepth (int index, const juce::String& trackId, const juce::String& paramId, float depth);
    void setMappingBipolar (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar);
    void removeMapping (int index, const juce::String& trackId, const juce::String& paramId);
    void clearMappings (int index);
    void removeMappingsForTrack (const juce::String& trackId);

    juce::ValueTree toValueTree() const;
    void fromValueTree (const juce::ValueTree& tree);

private:
    /** The part of an LFO's settings that lives in a snapshot. */
    struct Bindings
    {
        /** A mapping found on the first track of its id. */
        struct Resolved
        {
            vurn::ModulationTarget* track = nullptr;
            int trackIndex = 0;
            float depth = 1.0f;
            bool bipolar = true;
            vurn::ModulationTarget::Destination destination;
        };

        juce::String color;
        std::vector<vurn::LfoMapping> mappings;
        std::vector<Resolved> resolved; // in the mappings' order; unfound tracks left out
        vurn::ModulationTargets* targets = nullptr;
    };

    struct Slot
    {
        std::atomic<double> sampleRate { 44100.0 };
        std::atomic<float> currentPhase { 0.0f }, currentValue { 0.0f };

        std::atomic<int> waveform { 0 }, syncMode { 0 }, division { 4 };
        std::atomic<float> freeRate { 1.0f }, phase { 0.0f };

        juce::SpinLock stateLock;
        std::shared_ptr<const Bindings> bindings;
        // Whether the bindings resolve a mapping: without one, process()
        // takes no snapshot and works out no output.
        std::atomic<bool> drives { false };
        // The shape's phase and waveform of the last process(), and whether it
        // left its output in currentValue.
        std::atomic<double> shapePhase { 0.0 };
        std::atomic<int> shapeWaveform { 0 };
        std::atomic<bool> valueWorkedOut { true };
        std::mutex writeLock;
        vurn::RetiredSnapshots<Bindings> retired;

        // Continuity of the running phase; written by process() and resetPhases().
        std::atomic<float> heldValue { 0.0f };
        std::atomic<double> lastShapePhase { 0.0 }, phaseCorrection { 0.0 }, lastPeriod { 0.0 };
        // The sample-and-hold sequence, which process() alone draws from and
        // starts again when resetPhases() asks it to.
        juce::Random random;
        std::atomic<bool> restartRandom { false };
    };

    static bool isValidIndex (int index) noexcept { return index >= 0 && index < numLfos; }
    std::shared_ptr<const Bindings> snapshot (const Slot& slot) const noexcept;
    template <typename Change>
    void publish (Slot& slot, Change&& change);
    static void resolve (Bindings& bindings);
    void processSlot (int index, Slot& slot, int numSamples, double bpm, double positionInSamples) noexcept;
    static juce::int64 randomSeedFor (int index) noexcept { return 0x4c464f00 + index; }

    std::array<Slot, numLfos> slots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoManager)
};
