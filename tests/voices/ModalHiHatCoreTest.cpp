#include "voices/percussion/ModalHiHatCore.h"
#include "voices/percussion/ModalHiHat1Voice.h"
#include "voices/percussion/ModalHiHat2Voice.h"

#include "PercussionVoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
ModalHiHatCore::Config configFor (ImpulseLibrary::Set set)
{
    return set == ImpulseLibrary::Set::bright ? ModalHiHat1Voice::makeConfig() : ModalHiHat2Voice::makeConfig();
}

struct HatCase
{
    const char* key;
    const char* auxId;
};

// The aux bus is turned well up: its modulation is where the voices draw random numbers.
const HatCase hatCases[] { { "ModalHiHat1", "voice_modalhihat1_aux" }, { "ModalHiHat2", "voice_modalhihat2_aux" } };

constexpr int hatBlock = 32;
constexpr int hatBlocks = 400;
constexpr int hatRetriggerBlock = 180;

/** A voice as a track builds it, seeded only when a seed is given. */
std::unique_ptr<DrumVoice> makeHat (const HatCase& c, std::optional<std::uint32_t> seed)
{
    ensureBuiltInParameterDefinitions();
    auto voice = getVoiceFactories().at (c.key)();

    if (seed.has_value())
        voice->setRandomSeed (*seed);

    voice->setParameter (c.auxId, 0.8f);
    voice->prepare (48000.0);
    return voice;
}

/** Renders the voices side by side, block by block, as tracks of one song do:
    each is hit at the start and again later; returns each voice's first channel. */
std::vector<std::vector<float>> renderTogether (const std::vector<DrumVoice*>& voices)
{
    std::vector<std::vector<float>> outputs (voices.size());
    juce::AudioBuffer<float> buffer (2, hatBlock);

    for (int block = 0; block < hatBlocks; ++block)
    {
        for (size_t v = 0; v < voices.size(); ++v)
        {
            if (block == 0 || block == hatRetriggerBlock)
                voices[v]->trigger();

            buffer.clear();
            voices[v]->render (buffer);
            outputs[v].insert (outputs[v].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hatBlock);
        }
    }

    return outputs;
}

/** The first sample where the renders part, or -1 when they agree bit for bit. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto parted = std::mismatch (a.begin(), a.end(), b.begin(), b.end());
    return parted.first == a.end() && parted.second == b.end() ? -1L : (long) (parted.first - a.begin());
}
} // namespace

TEST (ModalHiHatCore, CrossfadeWeightsSoundAtMostTwoNeighbours)
{
    struct Row { float position; int impulses; std::array<float, 6> weights; };
    const Row rows[] {
        { 0.0f, 5, { 1, 0, 0, 0, 0, 0 } },
        { 1.0f, 5, { 0, 0, 0, 0, 1, 0 } },
        { 0.5f, 5, { 0, 0, 1, 0, 0, 0 } },
        { 0.125f, 5, { 0.5f, 0.5f, 0, 0, 0, 0 } },
        { -0.3f, 5, { 1, 0, 0, 0, 0, 0 } },
        { 1.7f, 5, { 0, 0, 0, 0, 1, 0 } },
        { 0.5f, 6, { 0, 0, 0.5f, 0.5f, 0, 0 } },
        { 0.2f, 6, { 0, 1, 0, 0, 0, 0 } },
        { 0.1f, 6, { 0.5f, 0.5f, 0, 0, 0, 0 } },
        { 1.0f, 6, { 0, 0, 0, 0, 0, 1 } },
        { std::numeric_limits<float>::quiet_NaN(), 6, { 1, 0, 0, 0, 0, 0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.position) + " of " + std::to_string (row.impulses));
        const auto w = ModalHiHatCore::computeImpulseWeights (row.position, row.impulses);

        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR (w[i], row.weights[i], 1.0e-6f) << "impulse " << i;
    }
}

TEST (ModalHiHatCore, ReadsTheFirstChannelWithLinearInterpolation)
{
    ModalHiHatCore core (configFor (ImpulseLibrary::Set::dark));
    const auto& sample = *core.getImpulses().impulses[1];
    const auto* pcm = static_cast<const std::int16_t*> (sample.data.getData());
    const auto left = [pcm] (int frame) { return (float) pcm[frame * 2] / 32768.0f; };

    struct Row { int index; double position; float expected; };
    const Row rows[] {
        { 1, 0.0, left (0) },
        { 1, 10.0, left (10) },
        { 1, 10.25, left (10) + 0.25f * (left (11) - left (10)) },
        { 1, -5.0, left (0) },
        { 1, 1.0e9, left (264599) },
        { 7, 3.0, 0.0f },
        { -1, 3.0, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.position);
        EXPECT_FLOAT_EQ (core.sampleImpulseAt (row.index, row.position), row.expected);
    }

    // The channels differ, so reading the right one would show.
    auto differs = false;
    for (int i = 0; i < 2000 && ! differs; ++i)
        differs = pcm[i * 2] != pcm[i * 2 + 1];
    EXPECT_TRUE (differs);
}

TEST (ModalHiHatCore, PlaybackRateFollowsPitchAndSampleRate)
{
    // The excitation is the impulse, read at position n x step, under its envelope.
    struct Row { float semitones; double rate; double step; };
    const Row rows[] { { 0.0f, 44100.0, 1.0 }, { 12.0f, 44100.0, 2.0 }, { 24.0f, 44100.0, 4.0 },
                       { -12.0f, 44100.0, 0.5 }, { 0.0f, 88200.0, 0.5 }, { 12.0f, 22050.0, 4.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.semitones) + " st at " + std::to_string (row.rate));
        ModalHiHatCore core (configFor (ImpulseLibrary::Set::bright));
        const std::pair<ModalHiHatCore::Parameter, float> values[] {
            { ModalHiHatCore::volume, 1.0f }, { ModalHiHatCore::pitch, row.semitones },
            { ModalHiHatCore::impulse, 0.0f }, { ModalHiHatCore::decay, 500.0f } };

        for (const auto& [parameter, value] : values)
        {
            core.setRawValue (parameter, value, false);
            core.setBlockValue (parameter, value);
        }

        core.prepare (row.rate);
        core.triggerExcitation();

        AttackDecayEnvelope envelope;
        envelope.prepare ({ row.rate, 512, 1 });
        envelope.setAttackTime (0.001f);
        envelope.setDecayTime (0.5f);
        envelope.trigger();

        for (int n = 0; n < 4000; ++n)
        {
            const auto expected = envelope.processSample() * core.sampleImpulseAt (0, (double) n * row.step);
            ASSERT_NEAR (core.renderExcitation(), expected, 1.0e-6f) << "sample " << n;
        }
    }
}

TEST (ModalHiHatCore, AnImpulseStopsAfterItsLastFrame)
{
    // +24 semitones plays a set 1 impulse in a quarter of its 170100 frames.
    ModalHiHatCore core (configFor (ImpulseLibrary::Set::bright));
    core.setRawValue (ModalHiHatCore::pitch, 24.0f, false);
    core.setBlockValue (ModalHiHatCore::pitch, 24.0f);
    core.setBlockValue (ModalHiHatCore::volume, 1.0f);
    core.setBlockValue (ModalHiHatCore::impulse, 0.0f);
    core.setRawValue (ModalHiHatCore::impulse, 0.0f, false);
    core.prepare (44100.0);
    core.triggerExcitation();

    for (int n = 0; n < 42525; ++n)
        core.renderExcitation();

    // The last frame was read; the next call finds nothing active and returns 0 at once.
    EXPECT_EQ (core.renderExcitation(), 0.0f);
}

TEST (ModalHiHatCore, AFreshVoiceSoundsTheSameAloneOrBesideOthers)
{
    for (const auto& c : hatCases)
    {
        SCOPED_TRACE (c.key);
        auto alone = makeHat (c, std::nullopt);
        const auto reference = renderTogether ({ alone.get() })[0];
        ASSERT_GT (percussion_test::peak (reference), 1.0e-3f);

        // Two more fresh voices of the same state, rendered interleaved like two tracks.
        auto first = makeHat (c, std::nullopt);
        auto second = makeHat (c, std::nullopt);
        const auto together = renderTogether ({ first.get(), second.get() });

        EXPECT_EQ (firstDifference (together[0], reference), -1L);
        EXPECT_EQ (firstDifference (together[1], reference), -1L);
    }
}

TEST (ModalHiHatCore, TheSeedAloneDecidesTheAuxBusModulation)
{
    for (const auto& c : hatCases)
    {
        SCOPED_TRACE (c.key);
        auto a = makeHat (c, 11u);
        auto b = makeHat (c, 11u);
        auto other = makeHat (c, 12u);
        const auto rendered = renderTogether ({ a.get(), b.get(), other.get() });

        EXPECT_EQ (firstDifference (rendered[0], rendered[1]), -1L);
        EXPECT_GE (firstDifference (rendered[0], rendered[2]), 0L); // so the random modulation is heard
    }
}
