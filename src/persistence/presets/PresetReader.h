#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>
#include <vector>

/** Reads the text of song presets (".quaro") and voice presets
    (".quarotrack") from outside: files, the page, imports. Everything is
    parsed and checked here before anything reaches the engine, so a bad file
    changes nothing. The XML goes through WrappedXml's checks (well-formed
    UTF-8, bounded nesting, no document type declarations, only references
    the parser reads whole) before the framework's parser sees it.

    Stateless; any thread except the audio thread (it allocates).
*/
namespace PresetReader
{
/** The largest song preset read; songs carry their samples as text. */
inline constexpr juce::int64 maxSongPresetBytes = 256 * 1024 * 1024;
/** The largest voice preset read; it holds one track's values, no audio. */
inline constexpr juce::int64 maxVoicePresetBytes = 4 * 1024 * 1024;

/** The root element of a song preset: the processor's parameter state. */
inline const juce::Identifier songPresetRoot { "Parameters" };
inline const juce::Identifier voicePresetRoot { "VoicePreset" };
inline const juce::Identifier voiceType { "voiceType" };
inline const juce::Identifier trackName { "trackName" };

/** True when the text begins with the first line of a Git LFS pointer file. */
bool isGitLfsPointer (const char* text, size_t length) noexcept;

/** The "Sequencer" tree of a song preset: the first child of that name of a
    "Parameters" root. Nothing when the text is refused, does not parse, has
    another root or no such child. */
std::optional<juce::ValueTree> readSongPreset (const char* text, size_t length);

//==============================================================================
/** One parameter's step automation as a voice preset gives it: per step a
    value to set, a flag to clear, or nothing to leave the step as it is. */
struct VoicePresetAutomation
{
    enum class StepAction { keep, set, clear };

    juce::String parameterId;
    std::array<StepAction, 64> actions {};
    std::array<float, 64> values {};
};

struct VoicePreset
{
    juce::String voiceType, trackName;
    /** In file order; values that are no finite number are left out. */
    std::vector<std::pair<juce::String, float>> baseParameters;
    /** Steps the file does not mention hold nothing. */
    std::array<std::optional<bool>, 64> steps {};
    std::vector<VoicePresetAutomation> automation;
};

struct VoicePresetReading
{
    enum class Outcome { ok, invalidFormat, invalidState };

    Outcome outcome = Outcome::invalidFormat;
    /** Filled as far as the text allows: voiceType whenever it parses,
        whatever the root. */
    VoicePreset preset;
};

/** The voice preset in the text; invalidFormat when it is refused, does not
    parse or its root is not "VoicePreset". */
VoicePresetReading readVoicePreset (const char* text, size_t length);
} // namespace PresetReader
