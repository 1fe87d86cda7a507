/*
 * Decides from constant tables what an incoming action number means: whether it may be called at
 * all, which name stands for it in messages, and which follow-up work it causes. Nearly all valid
 * codes sit in one table of named rows; a short list holds codes that pass the validity check but
 * cannot be given a handler, so the dispatcher answers them as unsupported. Two further lists cut
 * across the families and are asked separately, for the track metadata event and for marking the
 * song as changed. The lookups are linear scans without shared state, so the tables need neither
 * sorting nor set-up.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

/** The action codes of the page's native function "D": each named code, the
    family of actions it belongs to, and the set of valid codes.

    The codes and names are the page protocol's and never change. Constant
    data; any thread.
*/
namespace ActionCodes
{
/** The families of actions, each registered by its own function (ActionFamilies.h). */
enum class Family
{
    // The enumerators follow the order of the calls in registerAllActions, one for each
    // registration function. The family does not decide what an action sets off, as that comes
    // from the separate code lists: SET_TEMPO is in transport and LOAD_VOICE_PRESET in presets,
    // yet both count as song edits.
    fileDialog, undoAndState, dispatcherOwn, bounce, tracks, trackSettings, steps, parameters, mixer, presets,
    audioDevice, transport, samples, preferences, parameterConfiguration, patterns, modulation, randomSamples,
    midiExport
};

// One row of the table, a plain aggregate of a number, a view and an enumerator. That lets the
// whole table be built at compile time and lets find hand out cheap copies.
struct Action
{
    // Must be unique in the table and absent from the unsupported list. find stops at the first
    // match, so a second row with the same number could not be reached.
    int code;
    // Views a string literal, so it stays valid for the whole run, also in a copied row. A view
    // does not promise a terminator, so code that makes a juce::String from it passes both data
    // and size.
    std::string_view name;
    // Matches the group the row stands in. The dispatcher finds handlers by code alone and does
    // not consult it.
    Family family;
};

using F = Family;

// The size must match the rows. One row too many does not compile; one too few leaves a zeroed row
// at the end, with code 0 and an empty name, which find would not reach because PLAY already holds
// 0. Rows are grouped by family, so a search cannot assume ascending numbers. A new action needs a
// row here before setHandler accepts its handler, and an entry in the lists below if it edits the
// song or changes track metadata.
inline constexpr std::array<Action, 155> named {{
    { 50, "SAVE_STATE", F::fileDialog }, { 51, "LOAD_STATE", F::fileDialog }, { 98, "LOAD_SAMPLE_FOR_TRACK", F::fileDialog },
    { 99, "LOAD_SAMPLE_FROM_DATA", F::fileDialog }, { 118, "BROWSE_SAMPLE_TO_PREVIEW", F::fileDialog },
    { 178, "BEGIN_EXTERNAL_FILE_DRAG", F::fileDialog }, { 181, "LOAD_SAMPLE_FROM_PATH", F::fileDialog },

    { 40, "CLEAR_ALL", F::undoAndState }, { 41, "RANDOMIZE_PATTERN", F::undoAndState },
    { 42, "RANDOMIZE_STEP_PARAMETERS", F::undoAndState }, { 43, "RANDOMIZE_TRACK_PARAMETERS", F::undoAndState },
    { 47, "CLEAR_ALL_TRIGGERS", F::undoAndState }, { 60, "GET_SEQUENCER_STATE", F::undoAndState },
    { 84, "RANDOMIZE_PARAMETERS_WITH_RANGES", F::undoAndState }, { 85, "UNDO", F::undoAndState }, { 86, "REDO", F::undoAndState },
    { 87, "COMMIT_PARAMETER_CHANGE", F::undoAndState }, { 88, "CAN_UNDO", F::undoAndState }, { 89, "CAN_REDO", F::undoAndState },
    { 90, "BEGIN_PARAMETER_CHANGE", F::undoAndState }, { 93, "RECORD_UNDO_STATE", F::undoAndState },
    { 94, "GET_UNDO_STATE", F::undoAndState }, { 95, "RECORD_MINIMAL_UNDO", F::undoAndState },
    { 234, "GET_UNDO_HISTORY", F::undoAndState },

    { 61, "GET_CURRENT_MODE", F::dispatcherOwn }, { 62, "IS_PLAYING", F::dispatcherOwn }, { 69, "LIST_PRESETS", F::dispatcherOwn },
    { 73, "GET_CURRENT_PRESET_PATH", F::dispatcherOwn }, { 75, "IS_PRESET_MODIFIED", F::dispatcherOwn },
    { 77, "SET_PATTERN", F::dispatcherOwn }, { 107, "STOP_AUDIO_PREVIEW", F::dispatcherOwn },
    { 109, "CREATE_SAMPLER_WITH_PREVIEW", F::dispatcherOwn }, { 112, "LOAD_PREVIEW_SAMPLE_TO_TRACK", F::dispatcherOwn },
    { 113, "GET_THEME_PREFERENCES", F::dispatcherOwn }, { 140, "RELEASE_KEYBOARD_FOCUS", F::dispatcherOwn },
    { 146, "CHECK_FOR_UPDATES", F::dispatcherOwn }, { 152, "GET_INTERNAL_BLOCK_SIZE", F::dispatcherOwn },
    { 171, "GET_CURRENT_PATTERN", F::dispatcherOwn }, { 217, "SET_TEXT_INPUT_FOCUSED", F::dispatcherOwn },
    { 218, "FORWARD_SPACE_KEY_TO_HOST", F::dispatcherOwn }, { 233, "RESOLVE_QUIT_PROMPT", F::dispatcherOwn },
    { 236, "SET_LIVE_VALUES_SHOWN", F::dispatcherOwn },

    { 230, "START_AUDIO_BOUNCE", F::bounce }, { 231, "CANCEL_AUDIO_BOUNCE", F::bounce }, { 232, "GET_AUDIO_BOUNCE_STATUS", F::bounce },

    { 10, "ADD_MACHINE", F::tracks }, { 11, "REMOVE_TRACK", F::tracks }, { 16, "SWITCH_TRACK_VOICE", F::tracks },
    { 17, "DUPLICATE_TRACK", F::tracks }, { 33, "TOGGLE_TRACK_LOCK", F::tracks }, { 52, "NEW_STATE", F::tracks },
    { 56, "SET_TRACK_NAME", F::tracks }, { 83, "REORDER_TRACKS", F::tracks },
    { 97, "RESET_MASTER_TRACK_TO_DEFAULTS", F::tracks }, { 100, "SET_SELECTED_TRACK_INDEX", F::tracks },

    { 13, "SET_TRACK_LENGTH", F::trackSettings }, { 14, "SET_TRACK_STEP_POSITION", F::trackSettings },
    { 15, "SET_TRACK_CLOCK_DIVIDER", F::trackSettings }, { 18, "SET_TRACK_SWING", F::trackSettings },
    { 19, "SET_TRACK_HUMANIZE", F::trackSettings }, { 190, "SET_TRACK_CHOKE_GROUP", F::trackSettings },
    { 223, "SET_TRACK_MIDI_OUTPUT", F::trackSettings }, { 227, "SET_TRACK_PLAYBACK_MODE", F::trackSettings },

    { 12, "SET_STEP", F::steps }, { 22, "SET_STEP_PARAMETER", F::steps }, { 44, "RANDOMIZE_PATTERN_FOR_TRACK", F::steps },
    { 48, "CLEAR_TRACK_PARAMETER_AUTOMATION", F::steps }, { 53, "CLEAR_STEP_PARAMETER", F::steps },
    { 54, "CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK", F::steps },
    { 76, "RANDOMIZE_STEP_PARAMETERS_FOR_TRACK_PARAMETER", F::steps }, { 144, "APPLY_BATCH_STEP_CHANGES", F::steps },

    { 20, "SET_TRACK_PARAMETER", F::parameters }, { 55, "TOGGLE_PARAMETER_LOCK", F::parameters },
    { 65, "GET_TRACK_EFFECT_ORDER", F::parameters }, { 67, "SET_TRACK_EFFECT_ORDER", F::parameters },
    { 96, "GET_TRACK_STATE_XML", F::parameters }, { 224, "SET_PARAMETER_LOCKS", F::parameters },

    { 30, "SET_TRACK_VOLUME", F::mixer }, { 31, "SET_TRACK_MUTE", F::mixer }, { 32, "SET_TRACK_SOLO", F::mixer },

    { 70, "LOAD_PRESET_DIRECT", F::presets }, { 74, "DELETE_PRESET", F::presets }, { 141, "SAVE_VOICE_PRESET", F::presets },
    { 142, "LIST_VOICE_PRESETS", F::presets }, { 143, "LOAD_VOICE_PRESET", F::presets },
    { 180, "LOAD_PRESET_FROM_DATA", F::presets },

    { 150, "UPDATE_AUDIO_CONFIG", F::audioDevice },

    { 0, "PLAY", F::transport }, { 1, "STOP", F::transport }, { 2, "SET_RECORDING", F::transport },
    { 3, "SET_TEMPO", F::transport }, { 4, "SET_MASTER_VOLUME", F::transport }, { 78, "SET_VOLUME", F::transport },
    { 81, "START_TRANSPORT", F::transport }, { 82, "STOP_TRANSPORT", F::transport }, { 119, "TRIGGER_TRACK", F::transport },
    { 191, "PREVIEW_STEP", F::transport },

    { 101, "GET_SAMPLE_WAVEFORM_DATA", F::samples }, { 102, "GET_SAMPLE_FILENAME", F::samples },
    { 103, "GET_SAMPLE_DURATION", F::samples }, { 104, "LIST_SAMPLE_DIRECTORY", F::samples },
    { 106, "PREVIEW_AUDIO_SAMPLE", F::samples }, { 108, "LOAD_SAMPLE_TO_PREVIEW", F::samples },
    { 110, "PRELOAD_SAMPLES_BATCH", F::samples }, { 111, "PRELOAD_NEIGHBORING_SAMPLES", F::samples },
    { 115, "PRELOAD_SAMPLE_IMMEDIATE", F::samples }, { 160, "REVEAL_SAMPLES_FOLDER", F::samples },
    { 179, "EXTERNAL_FILE_DRAG_FINISHED", F::samples }, { 200, "BROWSE_SAMPLE_FOLDER", F::samples },
    { 201, "TOGGLE_SAMPLE_FAVOURITE", F::samples }, { 202, "GET_SAMPLE_FAVOURITES", F::samples },
    { 203, "ADD_SAMPLE_DIRECTORY", F::samples }, { 204, "REMOVE_SAMPLE_DIRECTORY", F::samples },
    { 205, "SEARCH_SAMPLES", F::samples }, { 210, "GET_SAMPLE_PREVIEW_VOLUME", F::samples },
    { 211, "SET_SAMPLE_PREVIEW_VOLUME", F::samples }, { 216, "GET_WAVETABLE_FRAME_DATA", F::samples },

    { 66, "GET_MINIMAL_STATE", F::preferences }, { 79, "OPEN_URL", F::preferences },
    { 114, "SET_THEME_PREFERENCES", F::preferences }, { 116, "GET_UPDATE_PREFERENCES", F::preferences },
    { 117, "SET_IGNORED_VERSION", F::preferences }, { 151, "SET_INTERNAL_BLOCK_SIZE", F::preferences },
    { 212, "GET_MIDI_BASE_NOTE", F::preferences }, { 213, "SET_MIDI_BASE_NOTE", F::preferences },
    { 214, "SET_PRIVACY_SETTINGS", F::preferences }, { 215, "GET_PRIVACY_SETTINGS", F::preferences },
    { 222, "GET_MIDI_OUTPUT_DEVICES", F::preferences }, { 225, "GET_DRUM_TRACK_MIDI_OUTPUT", F::preferences },
    { 226, "SET_DRUM_TRACK_MIDI_OUTPUT", F::preferences },

    { 63, "GET_PARAMETER_CONFIGURATION_JSON", F::parameterConfiguration },
    { 64, "GET_PROCESSOR_PARAMETER_CONFIGURATION", F::parameterConfiguration },

    { 170, "SET_CURRENT_PATTERN", F::patterns }, { 172, "COPY_PATTERN", F::patterns }, { 173, "CLEAR_PATTERN_DATA", F::patterns },

    { 23, "SET_MACRO_VALUE", F::modulation }, { 24, "ADD_MACRO_MAPPING", F::modulation },
    { 25, "REMOVE_MACRO_MAPPING", F::modulation }, { 26, "CLEAR_MACRO_MAPPINGS", F::modulation },
    { 27, "SET_MACRO_NAME", F::modulation }, { 28, "SELECT_MACRO_PARAMETER", F::modulation },
    { 120, "SET_LFO_WAVEFORM", F::modulation }, { 121, "SET_LFO_SYNC_MODE", F::modulation },
    { 122, "SET_LFO_FREE_RATE", F::modulation }, { 123, "SET_LFO_DIVISION", F::modulation },
    { 124, "SET_LFO_PHASE", F::modulation }, { 125, "SET_LFO_MAPPING_BIPOLAR", F::modulation },
    { 126, "ADD_LFO_MAPPING", F::modulation }, { 127, "REMOVE_LFO_MAPPING", F::modulation },
    { 128, "SET_LFO_MAPPING_DEPTH", F::modulation }, { 129, "CLEAR_LFO_MAPPINGS", F::modulation },
    { 130, "SET_MACRO_COLOR", F::modulation }, { 131, "SET_LFO_COLOR", F::modulation },

    { 105, "GET_RANDOM_SAMPLES", F::randomSamples },

    { 175, "EXPORT_MIDI", F::midiExport },
}};

/** Valid codes that carry no name and no action. */
inline constexpr std::array<int, 4> unsupported { 45, 46, 91, 92 };

/** Track-setting actions after which the page gets the track's "trackMetadataUpdate". */
inline constexpr std::array<int, 7> sendTrackMetadata { 13, 15, 18, 19, 190, 223, 227 };

/** Actions that edit the song: one answered without a refusal leaves the song
    changed since its last save or load, whichever family handled it. */
inline constexpr std::array<int, 68> songEdits {
    10, 11, 16, 17, 33, 56, 83, 97,                          // tracks
    13, 14, 15, 18, 19, 190, 223, 227,                       // track settings
    12, 22, 44, 48, 53, 54, 76, 144,                         // steps and their values
    20, 55, 67, 224,                                         // parameters, locks, effect order
    30, 31, 32, 3, 4, 78,                                    // mixer, tempo, master volume
    172, 173,                                                // patterns
    23, 24, 25, 26, 27, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, // macros and LFOs
    40, 41, 42, 43, 47, 84, 85, 86, 87,                      // clearing, randomising, undo and redo
    98, 99, 181, 109, 112, 143                               // samples into tracks, voice presets
};

// Returns a copy of the row with this code, or nothing when the code has no name. 150 gives the
// row of UPDATE_AUDIO_CONFIG; 45 gives nothing although isValid accepts it, so an empty result
// alone does not make a code invalid.
constexpr std::optional<Action> find (int code) noexcept
{
    // The code is compared and not used as an index, so negative or very large numbers from the
    // page need no range check first.
    for (const auto& action : named)
        if (action.code == code)
            return action;
    // Callers have to handle this case: setHandler drops the handler, and notAvailableReply puts
    // the number where the name would go.
    return std::nullopt;
}

// A template because each std::array size is a type of its own and the lists differ in length. An
// array declared longer than its initialisers is filled up with zeros, and 0 is PLAY, so a list
// size left too large would make this return true for PLAY.
constexpr bool contains (const auto& codes, int code) noexcept
{
    for (auto c : codes)
        if (c == code)
            return true;
    return false;
}

// True for named and unsupported codes alike, which gives the page two different errors. 45 passes
// here and then fails the handler lookup as an unsupported action type, while 5 is in neither
// table and is refused at once as invalid.
constexpr bool isValid (int code) noexcept { return find (code).has_value() || contains (unsupported, code); }
} // namespace ActionCodes
