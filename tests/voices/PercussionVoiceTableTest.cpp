// Checks every percussion voice must pass, run over the list of factory keys.

#include "voices/VoiceFactory.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
static const char* const kPercussionKeys[] = {
    "FMKick", "ClapVoice", "BurstClapVoice", "ResonantClap2Voice", "ModalHiHat1", "ModalHiHat2",
};

/** Where each voice's sound ends with its default parameters at 44.1 kHz:
    still active after activeAfter samples, inactive after idleAfter. */
struct EndOfSound
{
    const char* key;
    int activeAfter;
    int idleAfter;
};

static const EndOfSound kEndsOfSound[] = {
    { "FMKick", 18500, 19000 },               // 1 ms attack + 409.6 ms decay (from 1 + 1/44)
    { "ClapVoice", 9900, 9950 },              // 225 ms excitation
    { "BurstClapVoice", 7937, 7938 },         // 3 bursts of 2646 samples
    { "ResonantClap2Voice", 11688, 11689 },   // 265.05 ms decay envelope
    { "ModalHiHat1", 2205, 44100 },           // 10 ms impulses, then the ring-down
    { "ModalHiHat2", 2205, 44100 },
};

constexpr double kRate = 44100.0;
constexpr float kBound = 8.0f;

std::unique_ptr<DrumVoice> makeVoice (const char* key, double rate = kRate)
{
    ensureBuiltInParameterDefinitions();
    const auto& factories = getVoiceFactories();
    const auto found = factories.find (key);

    if (found == factories.end())
        return {};

    auto voice = found->second();
    voice->setRandomSeed (20261215u);
    voice->prepare (rate);
    return voice;
}

/** Renders n samples in chunks of the given size into a stereo buffer. */
std::vector<float> renderChunks (DrumVoice& voice, int n, int chunk, juce::AudioBuffer<float>& scratch)
{
    std::vector<float> out;
    out.reserve ((size_t) n);

    for (int start = 0; start < n; start += chunk)
    {
        const auto len = std::min (chunk, n - start);
        juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, len);
        view.clear();
        voice.render (view);
        out.insert (out.end(), view.getReadPointer (0), view.getReadPointer (0) + len);
    }

    return out;
}

class PercussionVoiceTable : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        voice = makeVoice (GetParam());
        ASSERT_NE (voice, nullptr) << "no factory for " << GetParam();
    }

    std::unique_ptr<DrumVoice> voice;
    juce::AudioBuffer<float> buffer { 3, 512 };
};
} // namespace

TEST_P (PercussionVoiceTable, IsSilentAndInactiveBeforeTheFirstTrigger)
{
    buffer.clear();
    buffer.setSample (0, 3, 0.5f); // not marked clear: the voice must zero it

    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 512);
        voice->render (view);
        EXPECT_EQ (view.getMagnitude (0, 512), 0.0f);
    }

    EXPECT_FALSE (voice->isActive());
}

TEST_P (PercussionVoiceTable, StaysFiniteAndBoundedUnderWildParameterChanges)
{
    std::mt19937 random (8u);
    const auto& infos = voice->getCachedParameterInfos();
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 0.0f };

    for (int block = 0; block < 400; ++block)
    {
        if (block % 25 == 0)
            voice->trigger();

        for (int change = 0; change < 3; ++change)
        {
            const auto position = (int) (random() % infos.size());
            const auto& info = infos[(size_t) position];
            const auto pick = random() % 10;
            const auto span = info.maxValue - info.minValue;
            const auto value = pick < 2 ? specials[random() % std::size (specials)]
                             : pick < 4 ? info.maxValue + span * (float) (random() % 100)
                             : pick < 5 ? info.minValue - span * (float) (random() % 100)
                                        : info.minValue + span * std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
            voice->setParameterAt (position, value);
        }

        const auto len = 1 + (int) (random() % 512);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, len);
        view.clear();
        voice->render (view);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < len; ++i)
            {
                const auto x = view.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (x)) << "block " << block << " sample " << i;
                ASSERT_LE (std::abs (x), kBound) << "block " << block << " sample " << i;
            }
    }
}

TEST_P (PercussionVoiceTable, RendersTheSameInAnyChunkSize)
{
    // Triggers land at samples 0 and 7168, a multiple of every chunk size.
    constexpr int total = 3584 * 6;
    constexpr int retriggerAt = 7168;
    const int chunks[] { 1, 7, 32, 512 };
    std::vector<float> reference;

    for (const auto chunk : chunks)
    {
        SCOPED_TRACE ("chunk " + std::to_string (chunk));
        auto v = makeVoice (GetParam());
        v->trigger();
        auto first = renderChunks (*v, retriggerAt, chunk, buffer);
        v->trigger();
        const auto second = renderChunks (*v, total - retriggerAt, chunk, buffer);
        first.insert (first.end(), second.begin(), second.end());

        ASSERT_GT (*std::max_element (first.begin(), first.end()), 0.001f);

        if (reference.empty())
            reference = first;
        else
            for (size_t i = 0; i < reference.size(); ++i)
                ASSERT_EQ (first[i], reference[i]) << "sample " << i;
    }
}

TEST_P (PercussionVoiceTable, UsesOnlyTheChannelsItShould)
{
    struct Row { int channels; };
    const Row rows[] { { 1 }, { 2 }, { 3 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("channels " + std::to_string (row.channels));
        auto v = makeVoice (GetParam());
        juce::AudioBuffer<float> b (row.channels, 256);
        v->trigger();
        float peak = 0.0f;

        for (int block = 0; block < 8; ++block)
        {
            b.clear();
            if (row.channels > 2)
                juce::FloatVectorOperations::fill (b.getWritePointer (2), 0.25f, 256);

            v->render (b);
            peak = std::max (peak, b.getMagnitude (0, 0, 256));

            if (row.channels >= 2)
            {
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (b.getSample (1, i), b.getSample (0, i)) << "sample " << i;
            }

            if (row.channels > 2 && v->isActive())
            {
                EXPECT_EQ (b.getSample (2, 17), 0.25f);
            }
        }

        EXPECT_GT (peak, 0.001f);
    }
}

TEST_P (PercussionVoiceTable, GoesIdleWhereItsSoundEnds)
{
    const auto* row = std::find_if (std::begin (kEndsOfSound), std::end (kEndsOfSound),
                                    [] (const EndOfSound& e) { return juce::String (e.key) == GetParam(); });
    ASSERT_NE (row, std::end (kEndsOfSound)) << "no end-of-sound row for " << GetParam();

    voice->trigger();
    renderChunks (*voice, row->activeAfter, 64, buffer);
    EXPECT_TRUE (voice->isActive());
    renderChunks (*voice, row->idleAfter - row->activeAfter, 64, buffer);
    EXPECT_FALSE (voice->isActive());

    // Once idle it costs nothing and writes nothing into a cleared buffer.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 512);
    view.clear();
    voice->render (view);
    EXPECT_TRUE (view.hasBeenCleared());
}

TEST_P (PercussionVoiceTable, RendersWithoutAllocatingOrLocking)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is not available in this build";

    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 32);
    voice->trigger();
    view.clear();
    voice->render (view);

    quaro::test::ScopedRealtimeThread realtime;

    for (int block = 0; block < 400; ++block)
    {
        if (block % 100 == 50)
            voice->trigger();

        voice->setParameterAt (block % (int) voice->getParameterCache().size(), 0.5f);
        view.clear();
        voice->render (view);
    }

    voice->reset();
    EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
}

INSTANTIATE_TEST_SUITE_P (Percussion, PercussionVoiceTable, testing::ValuesIn (kPercussionKeys),
                          [] (const testing::TestParamInfo<const char*>& key) { return std::string (key.param); });
