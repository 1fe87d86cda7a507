// Every effect through the shared framework: parameter ranges, real-time
// safety after preparation and bounded parameter steps.
#include "EffectTestSupport.h"
#include "effects/AmplifierProcessor.h"
#include "effects/CompressorProcessor.h"
#include "effects/DCBlockerProcessor.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/EQProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"
#include "support/RealtimeGuard.h"
#include "voices/dsp/PseudoRandom.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** One effect behind plain callables, so a table can hold all eight. */
struct AnyEffect
{
    const char* name;
    std::function<void (double)> setSampleRate;
    std::function<void (const juce::String&, float)> setParameter;
    std::function<void (juce::AudioBuffer<float>&)> process;
    std::function<std::vector<ParameterInfo>()> infos;
    std::function<void()> trigger;
    // The callables hold only a raw pointer, so this shared pointer is what keeps the processor
    // alive. Copies of an AnyEffect share one processor and its state; they are not independent
    // effects.
    std::shared_ptr<void> owner;
};

template <typename Processor>
AnyEffect wrap (const char* name)
{
    auto processor = std::make_shared<Processor>();
    auto* p = processor.get();
    AnyEffect effect { name,
                       [p] (double rate) { p->setSampleRate (rate); },
                       [p] (const juce::String& id, float value) { p->setParameter (id, value); },
                       [p] (juce::AudioBuffer<float>& buffer) { p->process (buffer); },
                       [p] { return p->getParameterInfos(); },
                       [] {},
                       processor };

    // A discarded if constexpr branch is not instantiated, so the other processors need no
    // triggerEnvelope member to compile here.
    if constexpr (std::is_same_v<Processor, AmplifierProcessor> || std::is_same_v<Processor, FilterProcessorStereo>)
        effect.trigger = [p] { p->triggerEnvelope(); };

    if constexpr (std::is_same_v<Processor, ReverbProcessor>)
        p->setParameter ("reverb_enabled", 1.0f);

    return effect;
}

std::vector<AnyEffect> allEffects()
{
    // Each call builds new processors, so no state or parameter value carries over from one rate
    // or test into the next.
    return { wrap<AmplifierProcessor> ("amplifier"), wrap<CompressorProcessor> ("compressor"),
             wrap<DistortionProcessor> ("distortion"), wrap<DCBlockerProcessor> ("dc blocker"),
             wrap<DelayProcessor> ("delay"), wrap<EQProcessor> ("eq"),
             wrap<FilterProcessorStereo> ("filter"), wrap<ReverbProcessor> ("reverb") };
}

/** Seeded noise with hits, one 32-sample block per call. */
void fillNoise (juce::AudioBuffer<float>& block, PseudoRandom& random, float amplitude)
{
    // A unit value of 0.75 at amplitude 0.5 becomes 0.5 * (1.5 - 1) = 0.25.
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, amplitude * (random.nextUnit() * 2.0f - 1.0f));
}

/** Renders 0.25 s and returns the largest magnitude, or infinity for a non-finite sample. */
float renderPeak (AnyEffect& effect, PseudoRandom& random, int channels)
{
    juce::AudioBuffer<float> block (channels, 32);
    float peak = 0.0f;

    // The length is fixed in samples, not time: 375 * 32 = 12000, which is 0.25 s at 48 kHz, about
    // 0.27 s at 44.1 kHz and 0.0625 s at 192 kHz.
    for (int b = 0; b < 375; ++b)
    {
        if (b % 100 == 0)
            effect.trigger();

        fillNoise (block, random, 1.0f);
        effect.process (block);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 32; ++i)
            {
                const auto x = block.getSample (c, i);
                // juce::jmax would drop a NaN, because comparisons with it are false and the old
                // peak stays. Returning infinity makes the caller's upper bound fail instead.
                if (! std::isfinite (x))
                    return std::numeric_limits<float>::infinity();
                peak = juce::jmax (peak, std::abs (x));
            }
    }

    return peak;
}
} // namespace

TEST (BaseProcessorStereo, EveryEffectStaysFiniteAndBoundedOverItsParameterRanges)
{
    PseudoRandom random (1234);

    for (const auto rate : { 44100.0, 192000.0 })
    {
        for (auto& effect : allEffects())
        {
            effect.setSampleRate (rate);

            for (const auto& info : effect.infos())
            {
                // Nothing is reset between values, so each render starts with the state the
                // previous value left and also covers the jump between them.
                for (const auto value : { info.minValue, info.maxValue, info.defaultValue })
                {
                    SCOPED_TRACE (juce::String (effect.name) + " " + info.id + " = " + juce::String (value) + " at " + juce::String (rate));
                    effect.setParameter (info.id, value);
                    // Gains of 2 x makeup 30 dB x resonance can exceed 1; anything past 100 is a fault.
                    EXPECT_LT (renderPeak (effect, random, 2), 100.0f);
                }

                effect.setParameter (info.id, info.defaultValue);
            }

            SCOPED_TRACE (effect.name);
            EXPECT_LT (renderPeak (effect, random, 1), 100.0f); // mono buffers too
        }
    }
}

TEST (BaseProcessorStereo, ProcessAllocatesAndLocksNothingAfterPreparation)
{
    // Without counting, the comparison at the end could not detect anything, so the test skips
    // rather than passes.
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    PseudoRandom random (99);

    for (auto& effect : allEffects())
    {
        SCOPED_TRACE (effect.name);
        effect.setSampleRate (48000.0);
        const auto infos = effect.infos();
        std::vector<juce::String> ids;
        for (const auto& info : infos)
            ids.push_back (info.id);

        // This first block runs before the guard, so one-time work in process is not counted. The
        // buffer is reused afterwards to keep the test itself from allocating.
        juce::AudioBuffer<float> block (2, 32);
        fillNoise (block, random, 0.5f);
        effect.process (block);

        quaro::test::ScopedRealtimeThread guard;

        for (int b = 0; b < 200; ++b)
        {
            // Per-step values reach processors on the audio thread.
            if (! ids.empty() && b % 10 == 0)
            {
                // b / 10 counts the changes, 0 to 19, and wraps over the parameters, while even
                // changes send the maximum and odd ones the minimum. With three parameters, b = 40
                // is change 4, so parameter 1 goes to its maximum.
                const auto& info = infos[(size_t) b / 10 % infos.size()];
                effect.setParameter (ids[(size_t) b / 10 % ids.size()], b % 20 == 0 ? info.maxValue : info.minValue);
            }

            if (b % 50 == 0)
                effect.trigger();

            fillNoise (block, random, 0.5f);
            effect.process (block);
        }

        EXPECT_EQ (guard.counts(), quaro::test::RealtimeCounts {});
    }
}

TEST (BaseProcessorStereo, ParameterStepsGlideWithinTheRamp)
{
    // Constant input; a full-range step may move the output by at most
    // range / ramp length per sample (plus rounding).
    struct Row { const char* effect; const char* id; float from, to; int rampSamples; float outputScale; };
    // outputScale is the output change per unit of parameter at an input of 0.5. Gain multiplies
    // the input, giving 0.5; the mix moves from the dry 0.5 to the clipped 1, again 0.5.
    const Row rows[] {
        { "amplifier", "amplifier_gain", 0.0f, 2.0f, 240, 0.5f },
        { "distortion", "distortion_mix", 0.0f, 1.0f, 9600, 0.5f }, // hard clip turns 0.5 into 1
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto effect = juce::String (row.effect) == "amplifier" ? wrap<AmplifierProcessor> ("amplifier")
                                                              : wrap<DistortionProcessor> ("distortion");
        effect.setSampleRate (48000.0);
        effect.setParameter ("amplifier_level", 1.0f);
        effect.setParameter (row.id, row.from);

        // 12000 samples outlast the longer ramp of 9600, so the output rests at the start value
        // before the measured step begins.
        auto settle = effects_test::makeConstant (0.5f, 12000);
        effects_test::processInBlocks (effect, settle);

        effect.setParameter (row.id, row.to);
        auto signal = effects_test::makeConstant (0.5f, 12000);
        effects_test::processInBlocks (effect, signal);

        float largestStep = 0.0f;
        for (int i = 1; i < 12000; ++i)
            largestStep = juce::jmax (largestStep, std::abs (signal.getSample (0, i) - signal.getSample (0, i - 1)));

        // For the gain this is 2 * 0.5 / 240, about 0.00417 per sample; for the mix it is 1 * 0.5
        // / 9600, about 0.000052.
        const auto allowed = (row.to - row.from) * row.outputScale / (float) row.rampSamples;
        // A parameter that never moved the output would meet the upper bound, so some movement is
        // required as well.
        EXPECT_GT (largestStep, 0.0f);
        EXPECT_LE (largestStep, allowed * 1.01f);
    }
}
