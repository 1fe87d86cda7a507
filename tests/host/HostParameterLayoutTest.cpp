/*
 * Checks the parameter list a host sees: its ids, their order and the per-track specs at its end.
 * A layout is built from a Sequencer, handed to a processor and read back as ids, which are then
 * held against a golden file, against fixed positions and against the list of a sequencer with all
 * its tracks. The last test checks the specs alone against the registry's definitions.
 */
#include "host/HostParameterLayout.h"

#include "parameters/LfoManager.h"
#include "parameters/MacroManager.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/TrackHostParameterSpecs.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/SequencerTestHelpers.h"
#include "support/ParameterOwnerProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray layoutIds (Sequencer& sequencer)
{
    ensureBuiltInParameterDefinitions();
    auto layout = createStaticParameterLayout (sequencer.macroManager, sequencer);

    // The tree's constructor moves the layout's parameters into holder, so the ids are read back
    // from holder in the order a host would index them.
    ParameterOwnerProcessor holder;
    juce::AudioProcessorValueTreeState state (holder, nullptr, "Parameters", std::move (layout));

    juce::StringArray ids;
    for (auto* p : holder.getParameters())
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);
    return ids;
}
} // namespace

// The golden list is what hosts have saved automation against. It was
// written from this layout with QUARO_WRITE_HOST_PARAMETER_GOLDEN=1 and may
// only change with a migration.
TEST (HostParameterLayout, IdsAndOrderMatchTheGoldenList)
{
    Sequencer sequencer;
    const auto ids = layoutIds (sequencer);
    const auto golden = quaro::test::sourceDirectory().getChildFile ("tests/data/parameters/host_parameter_ids.golden");
    // The write comes before the read below, so a run with the variable set compares the list with
    // what it has just written.
    if (juce::SystemStats::getEnvironmentVariable ("QUARO_WRITE_HOST_PARAMETER_GOLDEN", {}) == "1")
        golden.replaceWithText (ids.joinIntoString ("\n") + "\n");

    ASSERT_TRUE (golden.existsAsFile()) << golden.getFullPathName();
    juce::StringArray expected;
    // Without trimEnd() the file's closing newline would add an empty last line and the sizes
    // would differ by one.
    expected.addLines (golden.loadFileAsString().trimEnd());
    ASSERT_EQ (ids.size(), expected.size());
    for (int i = 0; i < ids.size(); ++i)
        ASSERT_EQ (ids[i], expected[i]) << "at host index " << i;
}

TEST (HostParameterLayout, GroupsComeInTheirFixedOrderWhateverTheTrackCount)
{
    Sequencer small;
    const auto ids = layoutIds (small);

    Sequencer full;
    // A new Sequencer already has track 0, so the added tracks must take 1 up to maxTracks - 1.
    for (int t = 1; t < Sequencer::maxTracks; ++t)
        ASSERT_EQ (quaro::test::addTrackWithVoice (full, std::make_unique<quaro::test::RecordingVoice>(), "t" + juce::String (t)), t);
    EXPECT_EQ (layoutIds (full), ids);

    const auto specs = buildTrackHostParameterSpecs();
    // Macros lie at 0 to 7, track volumes at 8 to 24, the pattern at 25, the LFOs' 40 entries at
    // 26 to 65 and the 102 track options at 66 to 167, so the specs start at 168.
    ASSERT_EQ (ids.size(), 8 + 17 + 1 + 40 + 102 + (int) specs.size());
    EXPECT_EQ (ids[0], "macro1");
    EXPECT_EQ (ids[7], "macro8");
    EXPECT_EQ (ids[8], "trackVolume_0");
    EXPECT_EQ (ids[24], "trackVolume_16");
    EXPECT_EQ (ids[25], "currentPattern");
    EXPECT_EQ (ids[26], "lfo0_waveform");
    EXPECT_EQ (ids[65], "lfo7_phase");
    EXPECT_EQ (ids[66], "t0_opt_length");
    EXPECT_EQ (ids[167], "t16_opt_playback_mode");
    EXPECT_EQ (ids[168], specs.front().hostId);
    EXPECT_TRUE (ids[168].startsWith ("t0_"));
    EXPECT_TRUE (ids[ids.size() - 1].startsWith ("t16_"));
}

TEST (HostParameterLayout, SpecsHonourScopesCategoriesAndSharedIds)
{
    ensureBuiltInParameterDefinitions();
    const auto& registry = ParameterRegistry::Registry::getInstance();
    const auto specs = buildTrackHostParameterSpecs();

    std::map<int, std::set<juce::String>> perTrack;
    for (const auto& spec : specs)
    {
        SCOPED_TRACE (spec.hostId);
        EXPECT_TRUE (perTrack[spec.trackIndex].insert (spec.paramId).second) << "listed twice";
        EXPECT_EQ (spec.hostId, "t" + juce::String (spec.trackIndex) + "_" + spec.paramId);
        const auto* d = registry.findDefinition (spec.paramId);
        ASSERT_NE (d, nullptr);
        EXPECT_TRUE (d->automationCategory != 1 && d->automationCategory != 2);
        // Scope 2 may not appear on track 0, nor scope 1 on any other track; other scopes pass on
        // both.
        EXPECT_NE (d->trackScope, spec.trackIndex == 0 ? 2 : 1);
    }
    // Checked before the lookups below, because operator[] would add an empty set for a track that
    // is missing.
    ASSERT_EQ (perTrack.size(), 17u);
    for (int n = 2; n <= 16; ++n)
        EXPECT_EQ (perTrack[n], perTrack[1]);
    EXPECT_EQ (perTrack[1].count ("filter_envelope_amount"), 1u);
    EXPECT_EQ (perTrack[0].count ("filter_envelope_amount"), 0u);
}
