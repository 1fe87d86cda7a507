/*
 * Converts a stored pattern to XML text and back, with a StateTree::PatternRecord as the step
 * between the sequencer's entries and the element. Tracks are matched by their place in the list,
 * so both directions must keep the order of the entries. Writing back hands over newly built
 * snapshots and leaves the old ones unedited.
 */
#include "PatternXml.h"

#include "../sequencer/Sequencer.h"
#include "StateTreeCodec.h"
#include "StateTreeFormat.h"

juce::String PatternXml::getPatternXml (Sequencer& sequencer, int patternIndex)
{
    if (! juce::isPositiveAndBelow (patternIndex, PatternBank::numPatterns))
        return {};

    StateTree::PatternRecord record;
    record.index = patternIndex;

    for (const auto& entry : sequencer.getPatternEntriesByPosition (patternIndex))
    {
        // Only steps and automation are filled in, since position identifies the track. A flag row
        // without a value row is skipped.
        StateTree::TrackPatternRecord trackRecord;
        trackRecord.steps = entry.steps;
        const auto& data = entry.getStepAutomation();
        for (const auto& [id, flags] : data.flags)
            if (const auto* values = vurn::findStepAutomationValueRow (data, id))
                trackRecord.automations.push_back ({ id, flags, *values });
        record.tracks.push_back (std::move (trackRecord));
    }

    return StateTree::writePatternElement (record).toXmlString();
}

void PatternXml::setPatternFromXml (Sequencer& sequencer, int patternIndex, const juce::String& xmlText)
{
    if (! juce::isPositiveAndBelow (patternIndex, PatternBank::numPatterns))
        return;

    const auto tree = StateTreeCodec::readXmlText (xmlText);
    if (! tree.isValid())
        return;

    const auto record = StateTree::readPatternElement (tree);

    // Snapshots are built before the bank is taken; only flagged steps carry a value.
    std::vector<PatternTrackEntry> entries;
    for (const auto& trackRecord : record.tracks)
    {
        auto data = std::make_shared<vurn::StepAutomationData>();
        for (const auto& a : trackRecord.automations)
            for (size_t s = 0; s < a.hasSteps.size(); ++s)
                if (a.hasSteps[s])
                {
                    // operator[] creates a row at its first flagged step, so a row with no flagged
                    // step is dropped; flags at steps 0 and 4 make one row with two values.
                    data->flags[a.parameterId][s] = true;
                    data->values[a.parameterId][s] = a.values[s];
                }
        entries.push_back ({ trackRecord.steps, std::move (data) });
    }

    sequencer.setPatternEntriesByPosition (patternIndex, std::move (entries));
}
