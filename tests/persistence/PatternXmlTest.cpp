/*
 * Turns pattern 2 of a two-track sequencer into XML, clears the pattern and loads the text back,
 * expecting the step and the automation value to return. The XML holds no track ids, so entries
 * find their tracks by position.
 */
#include "persistence/PatternXml.h"

#include "sequencer/SequencerTestHelpers.h"
#include "support/ScopedWatchdog.h"

#include <gtest/gtest.h>

using quaro::test::makeSequencer;

namespace
{
const juce::String cutoff = "filter_frequency";
}

TEST (PatternXml, RoundTripsByPosition)
{
    auto seq = makeSequencer (2);
    seq->setPatternStep (1, 4, 2, true);
    seq->setPatternStepParameter (2, 6, 2, cutoff, 300.0f);

    const auto xml = PatternXml::getPatternXml (*seq, 2);
    EXPECT_TRUE (PatternXml::getPatternXml (*seq, 8).isEmpty());
    EXPECT_FALSE (xml.contains ("trackId"));

    seq->clearPattern (2);
    EXPECT_FALSE (seq->getPatternTrackEntry (2, seq->getTrack (1)->trackId).steps[4]);

    PatternXml::setPatternFromXml (*seq, 2, xml);
    EXPECT_TRUE (seq->getPatternTrackEntry (2, seq->getTrack (1)->trackId).steps[4]);
    EXPECT_FLOAT_EQ (seq->getPatternTrackEntry (2, seq->getTrack (2)->trackId).getStepAutomation().values.at (cutoff)[6], 300.0f);

    // Text that does not parse must leave step 4 set. The second literal is split so that its
    // question marks and bracket form no trigraph.
    for (const auto* text : { "<not xml", "<Pattern><TrackPattern y=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></Pattern>" })
    {
        SCOPED_TRACE (text);
        const quaro::test::ScopedWatchdog watchdog (text);
        PatternXml::setPatternFromXml (*seq, 2, text);
        EXPECT_TRUE (seq->getPatternTrackEntry (2, seq->getTrack (1)->trackId).steps[4]);
    }
}
