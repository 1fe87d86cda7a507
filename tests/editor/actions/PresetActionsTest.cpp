/*
 * Sends preset requests through the dispatcher as numbered calls with JSON payloads, compares the
 * reply texts with fixed ones, and then looks at what each call did to the tempo, the files or the
 * count of full updates. SetUp builds the folders and saves the song once; freshSong puts files
 * and song back before the calls, because some rows delete or create files. The folders are known
 * only at run time, so payloads and replies carry placeholders that expand fills in. The last case
 * follows one voice preset load through undo and redo.
 */
#include "ProcessorActionFamilyFixture.h"
#include "persistence/presets/Presets.h"

#include <functional>

namespace
{
/** The master and a snare at 120 BPM; in a fresh preset tree, "User" holds
    "song.quaro" (the song at 90 BPM), "notes.txt" and a voice preset of the
    snare, and a song preset also lies outside the tree. Every path in a row
    may name those folders as $USER, $VOICES and $OUT. */
class PresetActionsTest : public quaro::test::ProcessorActionFamilyTest
{
public:
    void SetUp() override
    {
        // Called in place of the base SetUp, which would add three drum tracks: here index 0 is
        // the master and index 1 the snare, and the rows rely on both.
        buildSong (1);
        presets = std::make_unique<Presets> (processor->getPresetHost());
        // The first Presets serves only to find the base folder; the second is made once that
        // folder is gone, so that no preset of an earlier case is left in the lists.
        presets->getBaseFolder().deleteRecursively();
        presets = std::make_unique<Presets> (processor->getPresetHost());
        outside.deleteRecursively();
        ASSERT_TRUE (outside.createDirectory());

        // Set before the file and the text are taken, as both must carry 90 BPM: a row that ends
        // at 90 has loaded the song, one that ends at 120 has not.
        sequencer().setTempo (90.0);
        ASSERT_TRUE (presets->savePresetToFile (outside.getChildFile ("song.quaro")).startsWith ("Preset saved"));
        songAt90 = presets->getStateXmlText();
        ASSERT_TRUE (presets->saveVoicePreset (1, "kit", "SnareVoice").startsWith ("Voice preset saved"));
        ASSERT_TRUE (voices().getChildFile ("kit.quarotrack").copyFileTo (outside.getChildFile ("kit.quarotrack")));
        ASSERT_TRUE (user().getChildFile ("notes.txt").replaceWithText ("notes"));
    }

    /** The files and the song as SetUp left them, at 120 BPM. */
    void freshSong()
    {
        // The row that deletes song.quaro would leave nothing for later rows, so the file is
        // copied again from the one outside the tree, which the rows expect to stay untouched.
        ASSERT_TRUE (outside.getChildFile ("song.quaro").copyFileTo (user().getChildFile ("song.quaro")));
        voices().getChildFile ("new.quarotrack").deleteFile();
        sequencer().setTempo (120.0);
        processor->getPresetHost().setCurrentPresetPath ({});
        manager().refreshStateFromSequencer();
        // Comes last, so that a full update sent by the refresh above is not counted for the row.
        fullUpdates = 0;
    }

    juce::File user() { return presets->getUserPresetFolder(); }
    juce::File voices() { return presets->getBaseFolder().getChildFile ("VoicePresets/SnareVoice"); }

    // Leaves text without a placeholder as it is, so a relative path such as "User/song.quaro"
    // reaches the action unchanged. "$SONG" is not handled here but in the row loop.
    juce::String expand (juce::String text)
    {
        return text.replace ("$USER", user().getFullPathName())
            .replace ("$VOICES", voices().getFullPathName())
            .replace ("$OUT", outside.getFullPathName());
    }

    std::unique_ptr<Presets> presets;
    const juce::File outside = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("outside");
    juce::String songAt90;
};

using Check = std::function<void (PresetActionsTest&)>;

// Builds a check that runs after the call. The lambda copies both values, since the parameters are
// gone by then. Only whether a full update was sent is compared, not how many.
Check tempoIs (double bpm, bool broadcast)
{
    return [=] (PresetActionsTest& t)
    {
        EXPECT_DOUBLE_EQ (t.sequencer().getTempo(), bpm);
        EXPECT_EQ (t.fullUpdates > 0, broadcast) << "a full update sent to the page";
    };
}

// The path is expanded when the check runs, because the folders come from the fixture. Only the
// pointer is kept, so pass a string literal.
Check stillThere (const char* path)
{
    return [=] (PresetActionsTest& t) { EXPECT_TRUE (juce::File (t.expand (path)).existsAsFile()); };
}
} // namespace

TEST_F (PresetActionsTest, AnswersEachActionAndKeepsPathsInThePresetTree)
{
    struct Row
    {
        int code;
        const char* payload;
        // Goes through expand before it is compared, so a relative path in the payload can be
        // matched with the full path in the reply.
        const char* reply;
        Check check;
    };

    // Refused calls are paired with a check that nothing was loaded, deleted or written. A refused
    // load by path (70) still sends a full update, while a refused load from text (180) sends
    // none. Replies to a refused delete (74) start with "Error:" without the "ERROR: " that the
    // others put in front. For the voice presets (141, 143) track 0, the master, is refused, and a
    // missing trackIndex gets the same answer when saving.
    const Row rows[] {
        { 70, R"({"filePath": "$USER/song.quaro"})", "Preset loaded from: $USER/song.quaro", [] (auto& t)
          {
              // tempoIs only returns a check; the second pair of parentheses runs it at once on
              // this fixture.
              tempoIs (90.0, true) (t);
              EXPECT_EQ (t.processor->getPresetHost().getCurrentPresetPath(), t.expand ("$USER/song.quaro"));
          } },
        { 70, R"({"filePath": "User/song.quaro"})", "Preset loaded from: $USER/song.quaro", tempoIs (90.0, true) },
        { 70, R"({"filePath": "$USER/none.quaro"})", "ERROR: Error: Preset file does not exist", tempoIs (120.0, true) },
        { 70, "{}", "ERROR: Error: Preset path is outside the preset folder", tempoIs (120.0, true) },
        { 70, R"({"filePath": "$USER/notes.txt"})", "ERROR: Error: File must have .quaro extension", tempoIs (120.0, true) },
        { 70, R"({"filePath": "$OUT/song.quaro"})", "ERROR: Error: Preset path is outside the preset folder", tempoIs (120.0, true) },
        { 70, R"({"filePath": "User/../../outside/song.quaro"})", "ERROR: Error: Preset path must not contain \"..\"", tempoIs (120.0, true) },

        { 180, "{}", "ERROR: No preset data provided", tempoIs (120.0, false) },
        { 180, R"({"xmlContent": "<not a preset"})", "ERROR: Error: Failed to parse preset data", tempoIs (120.0, false) },
        { 180, R"({"xmlContent": "$SONG"})", "Preset loaded: Imported Preset", tempoIs (90.0, true) },
        { 180, R"({"xmlContent": "$SONG", "fileName": "Dropped"})", "Preset loaded: Dropped", tempoIs (90.0, true) },

        { 74, R"({"filePath": "$USER/none.quaro"})", "Error: Preset file does not exist", tempoIs (120.0, false) },
        { 74, R"({"filePath": "$OUT/song.quaro"})", "Error: Preset path is outside the preset folder", stillThere ("$OUT/song.quaro") },
        { 74, R"({"filePath": "User/../../outside/song.quaro"})", "Error: Preset path must not contain \"..\"", stillThere ("$OUT/song.quaro") },
        { 74, R"({"filePath": "$USER/notes.txt"})", "Error: File must have .quaro extension", stillThere ("$USER/notes.txt") },
        { 74, R"({"filePath": "$USER/song.quaro"})", "Preset deleted: $USER/song.quaro", [] (auto& t)
          {
              EXPECT_FALSE (t.user().getChildFile ("song.quaro").exists());
          } },

        { 141, "{}", "ERROR: Filename is required", tempoIs (120.0, false) },
        { 141, R"({"trackIndex": 1, "filename": "new"})", "ERROR: Voice type is required", tempoIs (120.0, false) },
        { 141, R"({"trackIndex": 0, "filename": "new", "voiceType": "SnareVoice"})", "ERROR: Error: Invalid track index", tempoIs (120.0, false) },
        { 141, R"({"filename": "new", "voiceType": "SnareVoice"})", "ERROR: Error: Invalid track index", tempoIs (120.0, false) },
        { 141, R"({"trackIndex": 1, "filename": "new", "voiceType": "KickVoice"})", "ERROR: Error: Track does not match voice type",
          tempoIs (120.0, false) },
        { 141, R"({"trackIndex": 1, "filename": "../../../outside/evil", "voiceType": "SnareVoice"})",
          "ERROR: Error: Invalid voice preset name", [] (auto& t) { EXPECT_FALSE (t.outside.getChildFile ("evil.quarotrack").exists()); } },
        { 141, R"({"trackIndex": 1, "filename": "new", "voiceType": "SnareVoice"})", "Voice preset saved to: $VOICES/new.quarotrack",
          stillThere ("$VOICES/new.quarotrack") },

        { 143, R"({"trackIndex": 1})", "ERROR: File path is required", tempoIs (120.0, false) },
        { 143, R"({"filePath": "$OUT/kit.quarotrack", "trackIndex": 1})", "ERROR: Error: Preset path is outside the preset folder", tempoIs (120.0, false) },
        { 143, R"({"filePath": "VoicePresets/../../outside/kit.quarotrack", "trackIndex": 1})",
          "ERROR: Error: Preset path must not contain \"..\"", tempoIs (120.0, false) },
        { 143, R"({"filePath": "$VOICES/kit.quarotrack", "trackIndex": 0})", "ERROR: Error: Invalid track index", tempoIs (120.0, false) },
        { 143, R"({"filePath": "$VOICES/kit.quarotrack", "trackIndex": 1})", "Voice preset loaded from: $VOICES/kit.quarotrack",
          tempoIs (120.0, true) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        freshSong();
        auto payload = expand (row.payload);
        if (payload.contains ("$SONG"))
        {
            // The song's XML holds quotes, which would break the JSON if pasted in as text.
            // Setting it as a property and writing the object out again escapes them.
            auto object = juce::JSON::parse (payload);
            object.getDynamicObject()->setProperty ("xmlContent", songAt90);
            payload = juce::JSON::toString (object);
        }
        // The call must come before the check, which reads the state that the call leaves behind.
        EXPECT_EQ (callText (row.code, payload), expand (row.reply));
        row.check (*this);
    }
}

// Only a missing voice type is an error. A type without saved presets and names that climb with
// ".." are both answered with an empty array.
TEST_F (PresetActionsTest, ListsTheVoicePresetsOfOneVoiceType)
{
    freshSong();
    EXPECT_EQ (callText (142, "{}"), "ERROR: Voice type is required");

    for (const auto* voiceType : { "KickVoice", "..", "../SnareVoice" })
    {
        SCOPED_TRACE (voiceType);
        const auto reply = call (142, "{\"voiceType\": \"" + juce::String (voiceType) + "\"}");
        ASSERT_TRUE (reply.isArray());
        EXPECT_EQ (reply.size(), 0);
    }

    const auto reply = call (142, R"({"voiceType": "SnareVoice"})");
    ASSERT_TRUE (reply.isArray());
    ASSERT_EQ (reply.size(), 1);
    EXPECT_EQ (reply[0]["name"].toString(), "kit");
    EXPECT_EQ (reply[0]["filename"].toString(), "kit.quarotrack");
    EXPECT_EQ (reply[0]["fullPath"].toString(), voices().getChildFile ("kit.quarotrack").getFullPathName());
    EXPECT_EQ (reply[0]["relativePath"].toString(), "VoicePresets/SnareVoice");
}

// The preset is saved with 500 and "Tone", then the track is moved to 2500 and "Plain", so each
// step shows in both the value and the name whether the preset or the earlier state is in force.
TEST_F (PresetActionsTest, AVoicePresetLoadIsOneUndoStepThatTheHostFollows)
{
    freshSong();
    const juce::String id { "filter_frequency" };
    sequencer().setTrackParameter (1, id, 500.0f);
    manager().setTrackName (1, "Tone");
    ASSERT_TRUE (presets->saveVoicePreset (1, "tone", "SnareVoice").startsWith ("Voice preset saved"));
    sequencer().setTrackParameter (1, id, 2500.0f);
    manager().setTrackName (1, "Plain");
    // The edits above may have left undo steps; without this the final canUndo check could not
    // tell them from steps of the load.
    manager().getUndoManager().clearUndoHistory();

    EXPECT_EQ (callText (143, expand (R"({"filePath": "$VOICES/tone.quarotrack", "trackIndex": 1})")),
               expand ("Voice preset loaded from: $VOICES/tone.quarotrack"));

    auto* host = processor->getParameterState().getParameter ("t1_" + id);
    ASSERT_NE (host, nullptr);
    // The host keeps the value in the range 0 to 1, so it is converted back before it is compared,
    // with a wider tolerance than the track's own value.
    const auto heard = [&] { return host->convertFrom0to1 (host->getValue()); };
    // The order matters: each row acts on the state that the row before it left.
    const struct
    {
        const char* step;
        std::function<bool()> act;
        float value;
        const char* name;
    } rows[] = {
        { "loaded", [] { return true; }, 500.0f, "Tone" },
        { "undone", [&] { return manager().undo(); }, 2500.0f, "Plain" },
        { "redone", [&] { return manager().redo(); }, 500.0f, "Tone" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.step);
        ASSERT_TRUE (row.act());
        EXPECT_NEAR (sequencer().getTrackParameterValue (1, id), row.value, 0.01f);
        EXPECT_NEAR (heard(), row.value, 1.0f) << "the host reads what the track holds";
        EXPECT_EQ (sequencer().getTrackName (1), row.name);
        EXPECT_TRUE (host->getName (128).startsWith (juce::String (row.name) + " - ")) << host->getName (128);
        EXPECT_EQ (processor->getParameterState().getParameter ("trackVolume_1")->getName (128), juce::String (row.name) + " Volume");
    }
    // The last row left the load redone, so a single undo must empty the history. Had the value
    // and the name been separate steps, one would remain.
    ASSERT_TRUE (manager().undo());
    EXPECT_FALSE (manager().canUndo()) << "the load was one step";
}
