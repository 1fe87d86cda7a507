// An effect sounds the same at every host rate: fed the same sound at 44.1,
// 96 and 192 kHz, each keeps what it does at 48 kHz, within the audible band:
// its echoes' times and levels, its reverb's level and decay, its
// compressor's reduction, attack and release, its filters' cutoffs, drive and
// sweep, its rate reducer's steps and its envelope's times.
#include "EffectTestSupport.h"
#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"
#include "support/RateComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;
using quaro::test::anchorRate;
using quaro::test::comparedRates;

/** An effect at the rate with its defaults and the settings, its glides run out on silence. */
template <typename Effect>
std::unique_ptr<Effect> makeAt (double rate, const Settings& settings)
{
    auto effect = effects_test::makeWithDefaults<Effect> (rate, settings);
    auto silence = effects_test::makeConstant (0.0f, (int) (0.3 * rate));
    effects_test::processInBlocks (*effect, silence);
    return effect;
}

/** The same sound at any rate: partials every 500 Hz up to 15 kHz, falling
    by 3 dB an octave, under a Hann window of the given length, then silence. */
juce::AudioBuffer<float> brightBurst (double rate, double burstSeconds, double totalSeconds, float level = 0.3f)
{
    const auto n = (int) std::lround (totalSeconds * rate);
    const auto burst = (int) std::lround (burstSeconds * rate);
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();

    for (int i = 0; i < burst; ++i)
    {
        const auto t = i / rate;
        const auto window = 0.5 - 0.5 * std::cos (effects_test::twoPi * i / burst);
        double s = 0.0;

        for (int k = 1; k <= 30; ++k)
            s += std::sin (effects_test::twoPi * 500.0 * k * t + k * k) / std::sqrt ((double) k);

        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, (float) (level * 0.25 * window * s));
    }

    return buffer;
}

/** The audible level of the buffer over [from, to) seconds, in dB. */
double levelDb (const juce::AudioBuffer<float>& buffer, double rate, double from, double to)
{
    return quaro::test::decibels (quaro::test::audibleRms (buffer, rate, from, to));
}

/** The steady gain of a sine through the effect at the rate, in dB. */
template <typename Effect>
double sineGainDb (double rate, const Settings& settings, double hz, float amplitude)
{
    auto effect = makeAt<Effect> (rate, settings);
    auto signal = effects_test::makeSine (hz, rate, (int) (0.3 * rate), 2, amplitude);
    effects_test::processInBlocks (*effect, signal);
    const auto from = (int) (0.2 * rate), length = (int) (0.1 * rate);
    return effects_test::toDb (effects_test::rms (signal, 0, from, length) / (amplitude / std::sqrt (2.0)));
}

/** Runs the check at every rate against what it gives at 48 kHz. */
void compareAtRates (const std::function<std::vector<double> (double rate)>& measure,
                     const std::vector<double>& tolerances, const std::vector<const char*>& names)
{
    const auto anchor = measure (anchorRate);
    juce::String line;

    for (const auto rate : comparedRates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto values = measure (rate);
        ASSERT_EQ (values.size(), anchor.size());
        line << (line.isEmpty() ? "" : " |");

        for (size_t k = 0; k < values.size(); ++k)
        {
            EXPECT_NEAR (values[k], anchor[k], tolerances[k]) << names[k] << " (at 48 kHz " << anchor[k] << ")";
            line << " " << juce::String (values[k], 3);
        }
    }

    // Each figure at 44.1, 48, 96 and 192 kHz.
    std::printf ("%s\n", line.toRawUTF8());
}
} // namespace

TEST (EffectSampleRate, DelayEchoesComeBackAtTheirTimesAndLevels)
{
    // The siren's band (1.5 kHz, half wide) darkens each echo as at 48 kHz;
    // a 1.5 s echo fits the line at every rate.
    struct Row { const char* name; Settings settings; double delaySeconds; int echoes; };
    const Row rows[] {
        { "band", { { "delay_sync", 0 }, { "delay_time", 300 }, { "delay_mix", 1 }, { "delay_feedback", 0.55f },
                    { "delay_stereoize", 0 }, { "delay_filter_frequency", 1500 }, { "delay_filter_width", 50 } }, 0.3, 3 },
        { "long", { { "delay_sync", 0 }, { "delay_time", 1500 }, { "delay_mix", 1 }, { "delay_feedback", 0 },
                    { "delay_stereoize", 0 } }, 1.5, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<const char*> names;
        std::vector<double> tolerances;

        for (int e = 0; e < row.echoes; ++e)
        {
            names.insert (names.end(), { "arrival", "level" });
            tolerances.insert (tolerances.end(), { 0.001, 0.5 });
        }

        compareAtRates ([&] (double rate)
        {
            auto delay = makeAt<DelayProcessor> (rate, row.settings);
            auto signal = brightBurst (rate, 0.005, row.delaySeconds * (row.echoes + 0.5));
            effects_test::processInBlocks (*delay, signal);
            const auto powers = quaro::test::windowPowers (signal, rate);
            std::vector<double> values;

            for (int e = 1; e <= row.echoes; ++e)
            {
                // The loudest window within 20 ms of where the echo is due.
                const auto due = e * row.delaySeconds;
                auto loudest = (size_t) std::lround ((due - 0.02) / quaro::test::windowSeconds);

                for (auto w = loudest; w < powers.size() && w * quaro::test::windowSeconds < due + 0.02; ++w)
                    if (powers[w] > powers[loudest])
                        loudest = w;

                values.push_back ((double) loudest * quaro::test::windowSeconds);
                values.push_back (levelDb (signal, rate, due - 0.01, due + 0.02));
            }

            return values;
        }, tolerances, names);
    }
}

TEST (EffectSampleRate, ReverbKeepsItsLevelAndDecay)
{
    // The demo song's chords' reverb and a darker, longer one, fully wet.
    const Settings rows[] {
        { { "reverb_enabled", 1.0f }, { "reverb_mix", 1.0f }, { "reverb_decay", 3.2f }, { "reverb_width", 1.0f } },
        { { "reverb_enabled", 1.0f }, { "reverb_mix", 1.0f }, { "reverb_decay", 8.0f }, { "reverb_damping", 0.9f },
          { "reverb_room_size", 0.8f } },
    };

    for (const auto& settings : rows)
    {
        SCOPED_TRACE (settings[2].second);
        compareAtRates ([&] (double rate)
        {
            auto reverb = makeAt<ReverbProcessor> (rate, settings);
            auto signal = brightBurst (rate, 0.02, 4.0);
            effects_test::processInBlocks (*reverb, signal);
            const auto decay = quaro::test::measureDecay (quaro::test::windowPowers (signal, rate));
            return std::vector<double> { levelDb (signal, rate, 0.0, 0.5), levelDb (signal, rate, 0.5, 2.0),
                                         decay.to20dB, decay.to40dB };
        }, { 0.5, 0.5, 0.05, 0.1 }, { "first half second", "tail", "to -20 dB", "to -40 dB" });
    }
}

TEST (EffectSampleRate, CompressorKeepsItsReductionAttackAndRelease)
{
    // A 60 Hz tone: the detector's high-pass at its lowest must let it through
    // alike. Then a 1 kHz tone that jumps by 30 dB and back: the reduction
    // deepens over the attack and recovers over the release.
    const Settings settings { { "compressor_threshold", -24 }, { "compressor_ratio", 4 }, { "compressor_knee", 0 },
                              { "compressor_attack", 10 }, { "compressor_release", 100 } };

    compareAtRates ([&] (double rate)
    {
        return std::vector<double> { sineGainDb<CompressorProcessor> (rate, settings, 60.0, 0.5f) };
    }, { 0.3 }, { "60 Hz reduction" });

    compareAtRates ([&] (double rate)
    {
        auto compressor = makeAt<CompressorProcessor> (rate, settings);
        const auto n = (int) (0.8 * rate), loudFrom = (int) (0.2 * rate), loudTo = (int) (0.5 * rate);
        juce::AudioBuffer<float> signal (2, n), input (2, n);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, i, (i >= loudFrom && i < loudTo ? 0.5f : 0.016f) * (float) std::sin (effects_test::twoPi * 1000.0 * i / rate));

        signal.makeCopyOf (input);
        effects_test::processInBlocks (*compressor, signal);

        // The gain in 1 ms windows; the times it takes to go 90 % of the way.
        const auto gainAt = [&] (double seconds)
        {
            const auto from = (int) (seconds * rate), length = (int) (0.001 * rate);
            return effects_test::toDb (effects_test::rms (signal, 0, from, length) / effects_test::rms (input, 0, from, length));
        };
        const auto settledLoud = gainAt (0.49), settledQuiet = gainAt (0.79);
        double attack = 0.0, release = 0.0;

        for (double t = 0.2; t < 0.49; t += 0.001)
            if (gainAt (t) > settledLoud + 0.1 * (gainAt (0.19) - settledLoud))
                attack = t - 0.2;

        for (double t = 0.5; t < 0.79; t += 0.001)
            if (gainAt (t) < settledQuiet - 0.1 * (settledQuiet - settledLoud))
                release = t - 0.5;

        return std::vector<double> { settledLoud, attack, release };
    }, { 0.3, 0.002, 0.01 }, { "reduction", "attack", "release" });
}

TEST (EffectSampleRate, FilterKeepsItsCutoffsDriveAndSweep)
{
    // A resonant low-pass around its cutoff; the same driven hard, where the
    // drive bends its peak; and a sweep that runs up to the filter's top.
    const Settings lowPass { { "filter_type", 0 }, { "filter_frequency", 1000 }, { "filter_resonance", 0.6f } };
    const Settings driven { { "filter_type", 0 }, { "filter_frequency", 1000 }, { "filter_resonance", 0.95f } };

    compareAtRates ([&] (double rate)
    {
        return std::vector<double> { sineGainDb<FilterProcessorStereo> (rate, lowPass, 500.0, 0.1f),
                                     sineGainDb<FilterProcessorStereo> (rate, lowPass, 1000.0, 0.1f),
                                     sineGainDb<FilterProcessorStereo> (rate, lowPass, 2000.0, 0.1f),
                                     sineGainDb<FilterProcessorStereo> (rate, driven, 1000.0, 1.0f) };
    }, { 0.2, 0.2, 0.3, 0.5 }, { "500 Hz", "1 kHz", "2 kHz", "driven at 1 kHz" });

    compareAtRates ([&] (double rate)
    {
        auto filter = makeAt<FilterProcessorStereo> (rate, { { "filter_type", 0 }, { "filter_frequency", 500 },
                                                              { "filter_resonance", 0.2f }, { "filter_envelope_amount", 1.0f },
                                                              { "filter_attack_time", 1 }, { "filter_decay_time", 300 } });
        filter->triggerEnvelope();
        auto signal = brightBurst (rate, 0.3, 0.3);
        effects_test::processInBlocks (*filter, signal);
        return std::vector<double> { levelDb (signal, rate, 0.0, 0.1), levelDb (signal, rate, 0.1, 0.3) };
    }, { 0.5, 0.5 }, { "sweep's top", "sweep's fall" });
}

TEST (EffectSampleRate, RateReducerHoldsForTheSameTime)
{
    // A factor of 8 holds each value for 8 samples at 48 kHz (and below),
    // 1/6000 s: as long at a higher rate.
    for (const auto rate : comparedRates)
    {
        SCOPED_TRACE (rate);
        auto distortion = makeAt<DistortionProcessor> (rate, { { "distortion_mix", 1 }, { "distortion_sample_rate_reduction", 8 },
                                                               { "distortion_wavefold_mix", 0 }, { "distortion_hard_clip_gain", 1 } });
        distortion->clearState();
        auto signal = effects_test::makeSine (100.0, rate, (int) rate, 2, 0.5f);
        effects_test::processInBlocks (*distortion, signal);
        int steps = 0;

        for (int i = 1; i < signal.getNumSamples(); ++i)
            steps += signal.getSample (0, i) != signal.getSample (0, i - 1) ? 1 : 0;

        EXPECT_NEAR (steps, rate / std::ceil (8.0 * std::max (1.0, rate / anchorRate)), 2.0);
    }
}

TEST (EffectSampleRate, EnvelopeAndEqualiserKeepTheirTimesAndBands)
{
    // The amplifier's envelope on a steady tone, and an equaliser's bell and shelf.
    compareAtRates ([] (double rate)
    {
        auto amplifier = makeAt<AmplifierProcessor> (rate, { { "amplifier_attack_time", 10 }, { "amplifier_hold_time", 50 },
                                                             { "amplifier_decay_time", 200 } });
        amplifier->triggerEnvelope();
        auto signal = effects_test::makeSine (1000.0, rate, (int) (0.5 * rate), 2, 0.5f);
        effects_test::processInBlocks (*amplifier, signal);
        const auto powers = quaro::test::windowPowers (signal, rate);
        const auto loudest = *std::max_element (powers.begin(), powers.end());
        const auto risen = std::find_if (powers.begin(), powers.end(), [loudest] (double p) { return p > 0.8 * loudest; });
        return std::vector<double> { (double) (risen - powers.begin()) * quaro::test::windowSeconds,
                                     quaro::test::measureDecay (powers).to20dB };
    }, { 0.003, 0.003 }, { "within 1 dB of the top", "to -20 dB" });

    const Settings bands { { "eq_enabled", 1 }, { "eq_band2_gain", 6 }, { "eq_band2_freq", 2000 }, { "eq_band2_q", 1 },
                           { "eq_band4_gain", 6 }, { "eq_band4_freq", 8000 } };

    compareAtRates ([&] (double rate)
    {
        return std::vector<double> { sineGainDb<EQProcessor> (rate, bands, 2000.0, 0.1f),
                                     sineGainDb<EQProcessor> (rate, bands, 12000.0, 0.1f) };
    }, { 0.2, 0.5 }, { "bell", "shelf" });
}
