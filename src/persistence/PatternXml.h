#pragma once

#include <juce_core/juce_core.h>

class Sequencer;

/** One stored pattern of the sequencer as the text of a "Pattern" element,
    by track position: what undo keeps of a pattern before a copy overwrites
    it. Works through the sequencer's pattern operations. Message thread.
*/
namespace PatternXml
{
/** The stored pattern as XML text; "" for a bad index. */
juce::String getPatternXml (Sequencer& sequencer, int patternIndex);

/** Replaces the stored pattern with the text's content, track by position
    (the text's trackIds are not used). A bad index or text that is not a
    pattern's XML changes nothing. */
void setPatternFromXml (Sequencer& sequencer, int patternIndex, const juce::String& xmlText);
} // namespace PatternXml
