/*
 * Hands the preset reader literal texts and checks what it takes, what it refuses and which values
 * it passes on. Song texts go through readSong, which yields a state tree or nothing; voice texts
 * go through readVoice, which yields an outcome together with whatever preset fields were read. No
 * test touches a file or shares changing state, so they can run in any order. Most refusals are
 * rows of a table, where each text is meant to fail for one reason.
 */
#include "persistence/presets/PresetReader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::optional<juce::ValueTree> readSong (const std::string& text)
{
    return PresetReader::readSongPreset (text.data(), text.size());
}

PresetReader::VoicePresetReading readVoice (const std::string& text)
{
    return PresetReader::readVoicePreset (text.data(), text.size());
}

// The two Sequencer elements differ in tempo, so a test can tell which one the reader took.
const std::string songText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                             "<Parameters>\r\n  <PARAM id=\"a\" value=\"1.0\"/>\r\n"
                             "  <Sequencer stateVersion=\"8\" tempo=\"120.0\"/>\r\n"
                             "  <Sequencer stateVersion=\"8\" tempo=\"90.0\"/>\r\n</Parameters>\r\n";

// The Sequencer sits directly under the root, ahead of the nesting, so a refusal can come only
// from the depth. A depth of 2 gives the root, the Sequencer and then <a><a></a></a>.
std::string nested (int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<a>";
        close = "</a>" + close;
    }
    return "<Parameters><Sequencer stateVersion=\"8\"/>" + open + close + "</Parameters>";
}
} // namespace

TEST (PresetReader, TakesTheFirstSequencerOfAParametersRoot)
{
    const auto state = readSong (songText);
    ASSERT_TRUE (state.has_value());
    EXPECT_TRUE (state->hasType ("Sequencer"));
    EXPECT_EQ (state->getProperty ("tempo").toString(), "120.0");
}

TEST (PresetReader, RefusesWhatIsNoSongPreset)
{
    // Several rows do hold a Sequencer in the right place, so that only the named defect can cause
    // the refusal. The truncated row ends inside the first Sequencer tag. In the malformed row,
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one.
    const struct
    {
        const char* name;
        std::string text;
    } rows[] = {
        { "empty", "" },
        { "truncated", songText.substr (0, songText.size() / 2) },
        { "not XML", "just some words" },
        { "wrong root", "<VoicePreset voiceType=\"x\"><Sequencer stateVersion=\"8\"/></VoicePreset>" },
        { "no Sequencer", "<Parameters><PARAM id=\"a\" value=\"1\"/></Parameters>" },
        { "Sequencer only below another child", "<Parameters><X><Sequencer/></X></Parameters>" },
        { "deep nesting", nested (5000) },
        { "document type", "<!DOCTYPE a [<!ENTITY e \"eeeeeeeeee\">]><Parameters><Sequencer/></Parameters>" },
        { "malformed UTF-8", "<Parameters name=\"\xc3\x28\"><Sequencer/></Parameters>" },
        { "unclosed huge attribute", "<Parameters><Sequencer a=\"" + std::string (3'000'000, 'x') },
        { "Git LFS pointer", "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 12\n" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_FALSE (readSong (row.text).has_value());
    }
}

TEST (PresetReader, ReadsNestingUpToItsBoundOnly)
{
    // With the root counted, these texts are 21 and 41 elements deep. The bound lies somewhere
    // between; its exact value is not fixed here.
    EXPECT_TRUE (readSong (nested (20)).has_value());
    EXPECT_FALSE (readSong (nested (40)).has_value());
}

TEST (PresetReader, TellsAGitLfsPointerByItsFirstLine)
{
    // The match needs the slash after the host name and nothing beyond it, as the second and third
    // rows show. It is case-sensitive and starts at the first byte, so a leading space is enough
    // to fail.
    const struct
    {
        std::string text;
        bool pointer;
    } rows[] = {
        { "version https://git-lfs.github.com/spec/v1\n", true },
        { "version https://git-lfs.github.com/", true },
        { "version https://git-lfs.github.com", false },
        { "Version https://git-lfs.github.com/spec/v1\n", false },
        { " version https://git-lfs.github.com/spec/v1\n", false },
        { songText, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (PresetReader::isGitLfsPointer (row.text.data(), row.text.size()), row.pointer);
    }
}

TEST (PresetReader, ReadsAVoicePresetAsTheFileGivesIt)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<VoicePreset voiceType=\"ZibKick1Voice\" trackName=\"Deep\">\r\n"
                             "  <BaseParameters filter_frequency=\"440.0\" voice_decay=\"garbage\" mixer_pan=\"nan\" x=\"-0.25\"/>\r\n"
                             "  <Steps step0=\"1\" step3=\"0\" step63=\"1\"/>\r\n"
                             "  <StepAutomation>\r\n"
                             "    <Parameter id=\"filter_frequency\" hasSteps=\"1,0, 1,1,x,1,1,1,1,1\" values=\"5,6,7,oops,9,1e3,1,1,1,1,1,1\"/>\r\n"
                             "    <Parameter id=\"\" hasSteps=\"1\" values=\"1\"/>\r\n"
                             "    <Parameter id=\"voice_decay\" hasSteps=\"1\" values=\"\"/>\r\n"
                             "  </StepAutomation>\r\n</VoicePreset>\r\n";

    const auto reading = readVoice (text);
    ASSERT_EQ (reading.outcome, PresetReader::VoicePresetReading::Outcome::ok);
    const auto& preset = reading.preset;
    EXPECT_EQ (preset.voiceType, "ZibKick1Voice");
    EXPECT_EQ (preset.trackName, "Deep");

    // Values that are no finite number are left out, not read as 0.
    const std::vector<std::pair<juce::String, float>> base { { "filter_frequency", 440.0f }, { "x", -0.25f } };
    // Comparing whole vectors checks order and count too: two of the four attributes remain, in
    // file order.
    EXPECT_EQ (preset.baseParameters, base);

    // Each step has three states: on, off, or not named in the file. Step 3 is written as 0 and
    // reads as false, while step 1 is absent and reads as empty.
    EXPECT_EQ (preset.steps[0], std::optional<bool> (true));
    EXPECT_EQ (preset.steps[3], std::optional<bool> (false));
    EXPECT_EQ (preset.steps[63], std::optional<bool> (true));
    EXPECT_FALSE (preset.steps[1].has_value());

    // Only the rows with an id and both lists; ten flags limit it to ten steps.
    ASSERT_EQ (preset.automation.size(), 1u);
    using Action = PresetReader::VoicePresetAutomation::StepAction;
    const auto& row = preset.automation[0];
    // Step 2's flag is " 1", so blanks are ignored. Step 3 has a flag of 1 but the value "oops",
    // so it is kept; step 4's flag "x" counts as clear. Step 10 has a value but no flag, so it is
    // kept as well.
    const Action expected[] = { Action::set, Action::clear, Action::set, Action::keep, Action::clear,
                                Action::set, Action::set, Action::set, Action::set, Action::set, Action::keep };
    for (int k = 0; k < 11; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (row.actions[(size_t) k], expected[k]);
    }
    // Values stay at the index of their step: the unreadable one at step 3 does not shift 1e3 away
    // from step 5.
    EXPECT_FLOAT_EQ (row.values[0], 5.0f);
    EXPECT_FLOAT_EQ (row.values[2], 7.0f);
    EXPECT_FLOAT_EQ (row.values[5], 1000.0f);
}

TEST (PresetReader, SortsOutVoicePresetsOfTheWrongShape)
{
    using Outcome = PresetReader::VoicePresetReading::Outcome;
    const struct
    {
        const char* name;
        std::string text;
        Outcome outcome;
        // The type can be filled in even when the outcome is invalidFormat: the song root parses,
        // so its attribute is reported, while the truncated text yields none. A bare VoicePreset
        // is ok with an empty type.
        const char* voiceType;
    } rows[] = {
        { "not XML", "<<<", Outcome::invalidFormat, "" },
        { "song root", "<Sequencer voiceType=\"ZibKick1Voice\"/>", Outcome::invalidFormat, "ZibKick1Voice" },
        { "truncated", "<VoicePreset voiceType=\"A\"><Steps step0=\"1\"/>", Outcome::invalidFormat, "" },
        { "bare", "<VoicePreset/>", Outcome::ok, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto reading = readVoice (row.text);
        EXPECT_EQ (reading.outcome, row.outcome);
        EXPECT_EQ (reading.preset.voiceType, row.voiceType);
    }
}
