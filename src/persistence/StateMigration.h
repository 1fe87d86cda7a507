#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>

/** Brings a "Sequencer" state tree written by an older version of the
    program (stateVersion 1 to 7) to the current layout, version 8, by one
    in-place edit per format change.

    Works on the tree alone plus the list of trackIds (one per "Track" child,
    in child order), so the restore can migrate before it reads any track.
    Stateless; message thread or the host's state thread, never the audio
    thread (it allocates). A tree above version 7 is left untouched, and a
    migrated tree is version 8, so migrating twice changes nothing.
*/
namespace StateMigration
{
    /** One EQ parameter that version 8 added, with the value old songs get. */
    struct EqDefault
    {
        const char* parameterId;
        float value;
    };

    /** The EQ values added to tracks of trees before version 8, stored as the
        double widened from the float. */
    inline constexpr std::array<EqDefault, 17> kEqMigrationDefaults {{
        { "eq_enabled", 0.0f },
        { "eq_band1_type", 0.0f }, { "eq_band1_freq", 100.0f },  { "eq_band1_gain", 0.0f }, { "eq_band1_q", 0.707f },
        { "eq_band2_type", 0.0f }, { "eq_band2_freq", 500.0f },  { "eq_band2_gain", 0.0f }, { "eq_band2_q", 0.707f },
        { "eq_band3_type", 0.0f }, { "eq_band3_freq", 2000.0f }, { "eq_band3_gain", 0.0f }, { "eq_band3_q", 0.707f },
        { "eq_band4_type", 0.0f }, { "eq_band4_freq", 8000.0f }, { "eq_band4_gain", 0.0f }, { "eq_band4_q", 0.707f },
    }};

    /** Upgrades root in place and returns the version it has afterwards:
        8, or the version read when it is above 7. A missing "stateVersion",
        or one of 0 or below, counts as 1. Never fails. */
    int migrateState (juce::ValueTree& root, const juce::StringArray& trackIds);

    //==============================================================================
    // The steps, in the order migrateState runs them.

    /** Version 1 keyed macro mappings by track position: each "Mapping"
        with a "trackIndex" naming one of trackIds and no "trackId" gets that
        trackId and loses "trackIndex". Others stay as they are. */
    void migrateMacroMappingsToTrackIds (juce::ValueTree& macros, const juce::StringArray& trackIds);

    /** The same for the "Binding" children of each LFO's first "Bindings". */
    void migrateLfoBindingsToTrackIds (juce::ValueTree& lfoManager, const juce::StringArray& trackIds);

    /** Versions 1 and 2 kept steps on the tracks: moves them into pattern 0
        of a new "Patterns" bank and fills patterns 1 to 7 with empty ones. */
    void buildPatternBankFromTracks (juce::ValueTree& root);

    /** Adds "trigger_latch" 0 to the base parameters of every regular track. */
    void addTriggerLatchDefaults (juce::ValueTree& root);

    /** Reorders the "Track" children as master, bus tracks, others, each
        group in document order; a tree already in that order is untouched.
        Before moving anything, every "Track" without a trackId takes its
        entry of trackIds, so that ids stay with their tracks after the move. */
    void orderTracksMasterBusFirst (juce::ValueTree& root, const juce::StringArray& trackIds);

    /** Gives each "TrackPattern" without "trackId" the trackId its
        "trackIndex" (default: its position) names, when it names one. */
    void addTrackPatternTrackIds (juce::ValueTree& root, const juce::StringArray& trackIds);

    /** Adds each missing EQ default and "filter_enabled" 1 to the base
        parameters of every track, the master included. */
    void addEqAndFilterDefaults (juce::ValueTree& root);
}
