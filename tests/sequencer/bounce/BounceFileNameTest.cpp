/*
 * Checks how free text becomes part of a file name and how the parts are joined into the name of a
 * bounced WAV. Both tests are tables of input and expected text, and the second relies on the
 * cleaning and cutting that the first pins down.
 */
#include "sequencer/bounce/BounceFileName.h"

#include <gtest/gtest.h>

using namespace vurn::bounce;

TEST (BounceFileName, SanitiserKeepsLettersAndDigitsAndJoinsTheRestIntoOneDash)
{
    struct Row
    {
        std::string text;
        int maxLength;
        const char* expected;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // written in one piece, the b after \xff would become part of the escape.
    const Row rows[] = {
        { "  Kick_Drum!! ", 32, "kick-drum" },
        { "My Groove", 48, "my-groove" },
        { "Snare 1", 32, "snare-1" },
        { "", 32, "" },
        { "!!!", 32, "" },
        { "ABC", 32, "abc" },
        { "caf\xc3\xa9 au lait", 32, "caf-au-lait" },       // é is not a-z
        { "a\xff" "b", 32, "a-b" },                         // an invalid byte is one other character
        { "a\xe2\x82", 32, "a" },                           // a cut sequence at the end
        { "\xc3\x81" "bc", 32, "bc" },                      // Á lower-cases to á, still not a-z
        { "abcdefgh", 4, "abcd" },
        { "abc def", 4, "abc-d" },                          // the dash before the last kept one may exceed
        { "abcd efgh", 4, "abcd" },                         // full before the blank: no trailing dash
        { "\xf0\x9f\xa5\x81 drum \xf0\x9f\xa5\x81", 32, "drum" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (sanitiseFileNamePart (row.text, row.maxLength), juce::String (row.expected));
    }
}

TEST (BounceFileName, NamesCarryExportTrackStampAndTake)
{
    struct Row
    {
        BounceFileNameParts parts;
        const char* expected;
    };
    // Empty parts vanish together with their underscore, but a track whose name cleans to nothing
    // is called track. The track number is padded to two digits, and takes 0 and 1 both give the
    // name without a take number.
    const Row rows[] = {
        { { "My Groove", 3, "Snare 1", "2611301542", 0 }, "quaro_my-groove_03-snare-1_2611301542_vurn.wav" },
        { { "", -1, "", "2611301542", 2 }, "quaro_2611301542_2_vurn.wav" },
        { { "", -1, "", "2611301542", 1 }, "quaro_2611301542_vurn.wav" },
        { { "!!", 12, "??", "2611301542", 999 }, "quaro_12-track_2611301542_999_vurn.wav" },
        { { "x", 7, "Hat", "2611301542", 0 }, "quaro_x_07-hat_2611301542_vurn.wav" },
        { { juce::String::repeatedString ("a", 60), 16, juce::String::repeatedString ("b", 40), "s", 0 },
          "quaro_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_16-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb_s_vurn.wav" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_EQ (buildBounceFileName (row.parts), juce::String (row.expected));
    }
}
