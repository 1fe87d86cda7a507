/*
 * Checks the stereo filter from outside, by the level of sines sent through it, and its channels
 * from inside, by their cutoff limits and their output sample by sample. The tests on the whole
 * processor start from a filter that has already run over silence, so that parameter ramps are
 * over before anything is measured. The filter keeps its state between measurements, which makes
 * their order matter where an envelope is triggered. The last test drives bare channels and needs
 * exact equality between paired and separate processing.
 */
#include "EffectTestSupport.h"
#include "effects/FilterProcessorStereo.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Runs 20 ms of silence through the filter, 960 samples at 48 kHz, so that the settings have been
// reached when a test takes over. The ramp test below expects a new cutoff to arrive within 220
// samples at 44.1 kHz.
std::unique_ptr<FilterProcessorStereo> makeFilter (double rate, std::initializer_list<std::pair<const char*, float>> settings)
{
    auto filter = effects_test::makeWithDefaults<FilterProcessorStereo> (rate, settings);
    auto silence = effects_test::makeConstant (0.0f, (int) (rate * 0.02));
    effects_test::processInBlocks (*filter, silence);
    return filter;
}

double gainDb (FilterProcessorStereo& filter, double rate, double frequency)
{
    const auto n = (int) (rate * 0.5);
    auto signal = effects_test::makeSine (frequency, rate, n);
    effects_test::processInBlocks (filter, signal);
    return effects_test::toDb (effects_test::rms (signal, 0, n / 2, n / 2) / (0.5 / std::sqrt (2.0)));
}
} // namespace

TEST (FilterProcessorStereo, ModesShapeTheSpectrumAroundTheCutoff)
{
    struct Row { int mode; double frequency; double minDb, maxDb; };
    const Row rows[] {
        { 0, 100.0, -1.0, 1.0 },    { 0, 8000.0, -200.0, -20.0 },  // low-pass at 1 kHz
        { 1, 100.0, -200.0, -20.0 }, { 1, 8000.0, -1.0, 1.0 },      // high-pass
        { 2, 1000.0, -7.0, 12.0 },  { 2, 100.0, -200.0, -15.0 },   // band-pass: 0.5 at resonance 0
        { 3, 1000.0, -200.0, -15.0 }, { 3, 100.0, -1.0, 1.0 },     // notch
        { 5, 8000.0, -200.0, -20.0 }, { -1, 8000.0, -200.0, -20.0 }, // unknown modes low-pass
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.mode) + " " + juce::String (row.frequency));
        auto filter = makeFilter (48000.0, { { "filter_type", (float) row.mode }, { "filter_frequency", 1000 },
                                             { "filter_resonance", 0 } });
        const auto db = gainDb (*filter, 48000.0, row.frequency);
        // The band-pass factor of 0.5 is about -6.02 dB, just above its bound of -7. A fully
        // silent output would be minus infinity and fail even the bound of -200.
        EXPECT_GT (db, row.minDb);
        EXPECT_LT (db, row.maxDb);
    }
}

TEST (FilterProcessorStereo, CutoffLimitsTable)
{
    // The expected ceiling outside mode 4 is a third of the rate, 44100 / 3 = 14700, but stays at
    // 16000 above 48 kHz. The floor is 20, and NaN must land there too. Mode 4 has its own range,
    // with 40 and 8000 as its ends here.
    struct Row { int mode; float rate; float target; float expected; };
    const Row rows[] {
        { 0, 44100, 128000, 14700 }, { 0, 44100, 7.8125f, 20 }, { 4, 44100, 7.8125f, 40 },
        { 4, 44100, 10000, 8000 }, { 0, 48000, 50000, 16000 }, { 0, 192000, 50000, 16000 },   // no higher than at 48 kHz
        { 0, 192000, 12000, 12000 }, { 0, 48000, std::nanf (""), 20 },
    };

    for (const auto& row : rows)
    {
        FilterChannel channel;
        channel.sampleRate = row.rate;
        channel.mode = row.mode;
        EXPECT_FLOAT_EQ (channel.limitCutoff (row.target), row.expected) << row.mode << " " << row.target;
    }
}

TEST (FilterProcessorStereo, EnvelopeSweepsTheCutoffUpOnTrigger)
{
    auto filter = makeFilter (48000.0, { { "filter_frequency", 200 }, { "filter_envelope_amount", 1 },
                                         { "filter_attack_time", 1 }, { "filter_decay_time", 200 }, { "filter_resonance", 0 } });
    // Has to be measured before the trigger, while the 200 Hz cutoff still holds back the 5 kHz
    // sine.
    const auto closed = gainDb (*filter, 48000.0, 5000.0);

    filter->triggerEnvelope();
    auto signal = effects_test::makeSine (5000.0, 48000.0, 480);
    effects_test::processInBlocks (*filter, signal);
    // Samples 96 to 335 skip the onset and lie early in the sweep. At 9.6 samples a cycle they
    // hold 25 whole cycles, so the RMS is not skewed by a partial one.
    const auto open = effects_test::toDb (effects_test::rms (signal, 0, 96, 240) / (0.5 / std::sqrt (2.0)));
    EXPECT_GT (open, closed + 20.0);
}

TEST (FilterProcessorStereo, CombRingsAtItsFrequency)
{
    // The type 4.9 must be cut to 4, not rounded to 5, which would be an unknown mode and act as a
    // low-pass.
    auto filter = makeFilter (48000.0, { { "filter_type", 4.9f }, { "filter_frequency", 480 }, { "filter_resonance", 1 } });
    EXPECT_EQ (filter->getLeftChannel().mode, 4);

    juce::AudioBuffer<float> impulse (1, 400);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    filter->process (impulse);
    // One period of 480 Hz at 48 kHz is 48000 / 480 = 100 samples, so the click at sample 0
    // returns at sample 100.
    EXPECT_NEAR (impulse.getSample (0, 100), 0.99f, 0.02f); // one period later, fed back by 0.99
}

TEST (FilterProcessorStereo, ZeroEnvelopeTimesStayFinite)
{
    auto filter = makeFilter (48000.0, { { "filter_envelope_amount", 1 }, { "filter_resonance", 1 } });
    filter->parameterChanged ("filter_attack_time", 0.0f);
    filter->parameterChanged ("filter_decay_time", -5.0f);
    filter->triggerEnvelope();
    auto signal = effects_test::makeSine (3000.0, 48000.0, 4800);
    effects_test::processInBlocks (*filter, signal);
    // One NaN or infinite sample makes the whole RMS non-finite, so this covers the entire signal;
    // the magnitude below then bounds the peaks.
    EXPECT_TRUE (std::isfinite (signal.getRMSLevel (0, 0, 4800)));
    EXPECT_LT (signal.getMagnitude (0, 0, 4800), 10.0f);
}

TEST (FilterProcessorStereo, RampLengthAndRatePreparation)
{
    auto filter = makeFilter (44100.0, { { "filter_frequency", 1000 } });
    filter->setParameter ("filter_frequency", 2000.0f);
    // 220 samples are just under 5 ms at 44.1 kHz, and the ramp from 1000 to 2000 Hz must end
    // within this one block.
    juce::AudioBuffer<float> block (2, 220);
    block.clear();
    filter->process (block);
    EXPECT_NEAR (filter->getLeftChannel().cutoff, 2000.0f, 0.01f);

    // A change of 0.05 Hz must be ignored and the old rate kept exactly, while one of 0.2 Hz must
    // be taken over.
    filter->setSampleRate (44100.05);
    EXPECT_EQ (filter->getSampleRate(), 44100.0f);
    filter->setSampleRate (44100.2);
    EXPECT_NEAR (filter->getSampleRate(), 44100.2f, 0.01f);
}

// The pair runs in the lanes of one register and hands the right channel the
// left one's tuning while their settings agree; whatever the settings do, each
// channel must give what it gives alone.
TEST (FilterChannel, PairRunsAsEachChannelAlone)
{
    struct Phase { int samples; float cutoffFrom, cutoffTo, leftResonance, rightResonance, rightDrive, envelopeAmount; };
    const Phase phases[] {
        { 300, 300.0f, 4000.0f, 0.6f, 0.6f, 0.3f, 0.5f },   // one tuning for both, swept
        { 200, 4000.0f, 4000.0f, 0.6f, 0.9f, 0.3f, 0.0f },  // the right one's resonance alone moves
        { 200, 4000.0f, 900.0f, 0.8f, 0.8f, 0.3f, 0.0f },   // agreeing again
        { 200, 900.0f, 900.0f, 0.8f, 0.8f, 0.7f, 0.0f },    // the right one's drive alone moves
        { 300, 900.0f, 2500.0f, 0.4f, 0.4f, 0.3f, 0.7f },
    };

    // These live across all phases and are not reset between them, so each phase also starts from
    // the filter state the previous one left behind.
    FilterChannel left, right, leftAlone, rightAlone;

    for (auto* channel : { &left, &right, &leftAlone, &rightAlone })
    {
        channel->prepare (48000.0f);
        channel->envelope.trigger();
    }

    PseudoRandom random (17);
    int compared = 0;

    for (const auto& phase : phases)
    {
        std::vector<float> l, r;

        for (int i = 0; i < phase.samples; ++i)
        {
            l.push_back (random.nextUnit() * 2.0f - 1.0f);
            r.push_back (random.nextUnit() * 2.0f - 1.0f);
        }

        // The cutoff moves in a line over the phase without reaching its end value: in the first
        // one, sample 150 gets 300 + 3700 * 0.5 = 2150. Pair and lone channels both take their
        // settings from here, so they cannot drift apart.
        const auto settingsAt = [&phase] (int i, FilterChannel& a, FilterChannel& b)
        {
            a.cutoff = b.cutoff = phase.cutoffFrom + (phase.cutoffTo - phase.cutoffFrom) * (float) i / (float) phase.samples;
            a.envelopeAmount = b.envelopeAmount = phase.envelopeAmount;
            a.resonance = phase.leftResonance;
            b.resonance = phase.rightResonance;
            a.drive = 0.3f;
            b.drive = phase.rightDrive;
        };

        // The pair works in place on copies, as the lone channels still need the untouched input
        // afterwards.
        auto pairLeft = l, pairRight = r;
        int next = 0;
        // The callback sets one sample's values per call and always asks to go on, so the run must
        // cover the whole phase.
        const auto done = FilterChannel::processPairWhileMoving (left, right, pairLeft.data(), pairRight.data(), phase.samples,
                                                                 [&] () noexcept { settingsAt (next++, left, right); return true; });
        ASSERT_EQ (done, phase.samples);

        for (int i = 0; i < phase.samples; ++i)
        {
            settingsAt (i, leftAlone, rightAlone);
            // Both lone channels run at the frequency the left one gives. It is taken once per
            // sample, after the settings, since it depends on them and moves on with each call.
            const auto frequency = leftAlone.nextFrequency();
            ASSERT_EQ (pairLeft[(size_t) i], leftAlone.processAt (l[(size_t) i], frequency)) << "sample " << compared + i;
            ASSERT_EQ (pairRight[(size_t) i], rightAlone.processAt (r[(size_t) i], frequency)) << "sample " << compared + i;
        }

        compared += phase.samples;
    }
}
