/*
 * Checks the sampler voice without audio loaded, first as the factory makes it and then beside the
 * dub siren. The factory test follows the voice from registry lookup to a rendered block, which
 * must be silent. The other compares the two parameter lists entry by entry, so their order
 * matters too.
 */
#include "voices/DubSirenVoice.h"
#include "voices/UserSamplerVoice.h"
#include "voices/VoiceFactory.h"

#include "parameters/ParameterDefinition.h"

#include <gtest/gtest.h>

TEST (UserSamplerVoice, IsMadeByItsKeyAndStartsSilentWithoutASample)
{
    const auto& factories = getVoiceFactories();
    const auto entry = factories.find ("UserSampler");
    ASSERT_NE (entry, factories.end());

    auto voice = entry->second();
    ASSERT_NE (dynamic_cast<UserSamplerVoice*> (voice.get()), nullptr);
    EXPECT_EQ (voice->getName(), "Sampler");
    EXPECT_EQ (voice->getDescription(), "Load your own audio files and play them with classic sample controls");
    // The cast is sound because the assertion on the dynamic_cast has already stopped the test for
    // another type.
    EXPECT_FALSE (static_cast<UserSamplerVoice&> (*voice).hasSample());

    voice->prepare (44100.0);
    voice->trigger();
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.setSample (0, 10, 1.0f); // stale content the voice must clear
    voice->render (buffer);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST (UserSamplerVoice, SharesTheEighteenSampleDefinitionsWithTheDubSiren)
{
    UserSamplerVoice sampler;
    DubSirenVoice siren;
    const auto a = sampler.getParameterDefinitions();
    const auto b = siren.getParameterDefinitions();

    // Both sizes are asserted first, since the loop indexes b by the length of a.
    ASSERT_EQ (a.size(), 18u);
    ASSERT_EQ (b.size(), 18u);
    for (size_t i = 0; i < a.size(); ++i)
    {
        SCOPED_TRACE (a[i].id.toStdString());
        EXPECT_EQ (a[i].id, b[i].id);
        EXPECT_TRUE (a[i].id.startsWith ("voice_sample_"));
        EXPECT_EQ (a[i].defaultValue, b[i].defaultValue);
        EXPECT_EQ (a[i].minValue, b[i].minValue);
        EXPECT_EQ (a[i].maxValue, b[i].maxValue);
    }
}
