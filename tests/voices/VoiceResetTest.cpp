// A reset voice, its noise seeded again, plays the same whatever it played
// before: nothing is left in its phases, noise, filters, envelopes or glides,
// so a song played twice sounds the same both times.
#include "PercussionVoiceTestSupport.h"

#include "parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::uint32_t seed = 4321;

/** The settings of the voice that take a range of numbers, stepped or not
    (most knobs step by 0.01 or 1; a value off the step reaches the voice
    as given, and stored on the step), but for the trigger parameters. */
std::vector<ParameterInfo> soundSettings (DrumVoice& voice)
{
    const auto& registry = ParameterRegistry::Registry::getInstance();
    std::vector<ParameterInfo> settings;
    for (const auto& info : voice.getCachedParameterInfos())
        if (const auto* definition = registry.findDefinition (info.id);
            definition != nullptr && ! definition->isDiscrete && definition->choiceLabels.isEmpty()
            && (definition->type == ParameterRegistry::ParameterType::Float || definition->type == ParameterRegistry::ParameterType::FrequencyPitch)
            && ! info.id.startsWith ("trigger_") && info.maxValue > info.minValue)
            settings.push_back (info);
    return settings;
}

int firstDifference (const percussion_test::Rendered& a, const percussion_test::Rendered& b)
{
    for (size_t i = 0; i < a.left.size(); ++i)
        if (std::memcmp (&a.left[i], &b.left[i], sizeof (float)) != 0 || std::memcmp (&a.right[i], &b.right[i], sizeof (float)) != 0)
            return (int) i;
    return -1;
}
} // namespace

TEST (DrumVoiceReset, AResetVoicePlaysAsIfItHadPlayedNothingBefore)
{
    for (const auto& [key, factory] : getVoiceFactories())
    {
        SCOPED_TRACE (key);
        auto fresh = percussion_test::makePrepared (key, {}, sampleRate, seed);
        auto used = percussion_test::makePrepared (key, {}, sampleRate, seed);
        ASSERT_NE (fresh, nullptr);

        // The song's settings: a third of the way from each default to its top.
        const auto settings = soundSettings (*used);
        const auto songValue = [] (const ParameterInfo& s) { return s.defaultValue + (s.maxValue - s.defaultValue) / 3.0f; };
        for (const auto& s : settings)
            fresh->setParameter (s.id, songValue (s));

        // Something else played first, its settings moved and moved to the
        // song's while it sounded, one last hit still ringing.
        percussion_test::render (*used, 6000, 32, 2, { 0, 1500, 2900 });
        for (const auto& s : settings)
            used->setParameter (s.id, s.maxValue);
        percussion_test::render (*used, 3000, 32, 2, { 0, 700 });
        for (const auto& s : settings)
            used->setParameter (s.id, songValue (s));
        percussion_test::render (*used, 333, 32, 2, { 0 });

        // The transport stops, the settings go back to the song's own (here
        // their tops), a start resets the voice, and the first step sets them
        // again to what played last before the stop.
        for (auto* voice : { fresh.get(), used.get() })
        {
            for (const auto& s : settings)
                voice->setParameter (s.id, s.maxValue);

            voice->reset();
            voice->setRandomSeed (seed);

            for (const auto& s : settings)
                voice->setParameter (s.id, songValue (s));
        }

        const auto expected = percussion_test::render (*fresh, 24000, 32, 2, { 0, 5000, 5017, 12000 });
        const auto got = percussion_test::render (*used, 24000, 32, 2, { 0, 5000, 5017, 12000 });
        EXPECT_EQ (firstDifference (got, expected), -1);
    }
}
