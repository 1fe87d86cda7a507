/*
 * Synthesises a clap: three short noise bursts and a longer noise tail excite three tuned feedback
 * delay lines, and two filters shape the sum under an overall decay. parameterChanged() stores raw
 * values, updateTimings() turns the time settings into sample counts, and render() reads the
 * modulated block values and smooths them sample by sample. startHit() zeroes the counters that
 * burstStep(), tailStep() and render() count up, so these carry the position in a hit from one
 * block to the next. prepare() has to run before rendering, since it sizes the delay lines and
 * finds the parameter positions.
 */
#include "ResonantClap2Voice.h"

#include "PercussionCommon.h"

#include "parameters/catalogue/DefinitionRow.h"

#include "voices/dsp/AnchorRate.h"

using namespace ParameterRegistry;

namespace
{
// Feedback at full ring. It must stay below 1, or the delay lines would build up instead of dying
// away.
constexpr float maximumRingFeedback = 0.75f;

// A length in whole samples, rounded down; negative values give 0. The upper bound also leaves
// room for burstStep() to multiply the spacing by up to 3 within an int.
int truncatedSamples (float value) noexcept
{
    // Bounded in float first: a raw value far out of range must not overflow the int.
    return (int) juce::jlimit (0.0f, 1.0e8f, value);
}
} // namespace

std::vector<ParameterDefinition> ResonantClap2Voice::getStaticParameterDefinitions()
{
    // "voice_resoclap2_attack" is understood by the voice but has no definition.
    return makeDefinitions ({
        { "voice_resoclap2_volume", "Volume", 0, 1, 0.85, 0.01, "%", "%.2f", "Output level." },
        { "voice_resoclap2_decay", "Decay", 50, 600, 265.05, 1, "ms", "%.2f",
          "Overall decay time. Short for snappy, long for resonant." },
        { "voice_resoclap2_tone", "Tone", 0, 1, 1, 0.01, "%", "%.2f",
          "Noise color. 0% = dark/thick, 100% = bright/cutting." },
        { "voice_resoclap2_spread", "Spread", 0, 1, 0.22, 0.01, "%", "%.2f",
          "Burst spacing. 0% = tight rapid bursts, 100% = loose spaced bursts." },
        { "voice_resoclap2_ring", "Ring", 0, 1, 0.16, 0.01, "%", "%.2f",
          "Metallic ring amount. Adds pitched resonance character." },
        { "voice_resoclap2_bite", "Bite", 0, 1, 0.16, 0.01, "%", "%.2f",
          "High-frequency aggression. Adds presence and cut." },
    });
}

//==============================================================================
ResonantClap2Voice::ResonantClap2Voice()
{
    createParametersFromDefinitions (getStaticParameterDefinitions());
    // Zero fade times leave the attack to the burst and tail envelopes, which both start from 0.
    setDeclickFadeTimes (0.0f, 0.0f);
}

std::vector<ParameterDefinition> ResonantClap2Voice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

// The seeds differ by one so that burst and tail do not start from the same seed; at the largest
// seed the unsigned sum wraps to 0.
void ResonantClap2Voice::seedNoise (std::uint32_t seed) noexcept
{
    burstNoise.setSeed (seed);
    tailNoise.setSeed (seed + 1u);
}

//==============================================================================
void ResonantClap2Voice::updateTimings() noexcept
{
    // The burst's shape was set in samples at 48 kHz: the same times at the rate.
    const auto attackAtAnchor = juce::jlimit (2, 24, 24 - (int) (juce::jlimit (-1.0f, 2.0f, attack) * 22.0f));
    // Attack 0 gives 24 samples at 48 kHz and attack 1 gives 2. At least 1 here, and a window at
    // least one longer, keep both divisors in burstStep() above zero.
    burstAttack = juce::jmax (1, (int) std::lround (anchor_rate::samples (attackAtAnchor, sampleRate)));
    burstWindow = juce::jmax (burstAttack + 1, (int) std::lround (anchor_rate::samples (burstWindowAtAnchor, sampleRate)));
    // From 3 ms at spread 0 to 25 ms at spread 1; the default 0.22 gives 7.84 ms, about 376
    // samples at 48 kHz.
    burstSpacing = truncatedSamples ((22.0f * spread + 3.0f) * 0.001f * sampleRate);
    decayLength = truncatedSamples (decay * 0.001f * sampleRate);
    // The tail stops at 85% of the decay, before the voice itself ends: 100 ms at 48 kHz gives
    // about 4080 of 4800 samples.
    tailLength = truncatedSamples (decay * 0.85f * 0.001f * sampleRate);
    ringFeedback = maximumRingFeedback * juce::jlimit (0.0f, 1.0f, ring);
}

void ResonantClap2Voice::setUpFilters() noexcept
{
    const juce::dsp::ProcessSpec spec { (double) sampleRate, 512, 1 };
    biteFilter.prepare (spec);
    biteFilter.setFrequency (800.0f);
    biteFilter.setResonance (0.6f);
    bodyFilter.prepare (spec);
    bodyFilter.setFrequency (1500.0f);
    bodyFilter.setResonance (0.5f);
    // These must name the cutoffs just set, because render() retunes a filter only when its target
    // differs from them by more than 0.1 Hz.
    biteCutoff = 800.0f;
    bodyCutoff = 1500.0f;
}

void ResonantClap2Voice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    sampleRate = (float) (newSampleRate > 0.0 ? newSampleRate : 44100.0);

    burstNoise.prepare (sampleRate);
    tailNoise.prepare (sampleRate);

    for (auto& line : lines)
    {
        line.prepare ({ (double) sampleRate, 512, 1 });
        line.setMaximumDelayInSamples (2400);
        line.reset();
    }

    setUpFilters();
    createModulatedParameters();

    const auto rampLength = percussion::smootherRampLength (getSampleRate());
    // Seated within the ranges: a raw value far outside would ramp from there.
    volumeSmoother.reseat (juce::jlimit (0.0f, 1.0f, volume), rampLength);
    toneSmoother.reseat (juce::jlimit (0.0f, 1.0f, tone), rampLength);
    spreadSmoother.reseat (juce::jlimit (0.0f, 1.0f, spread), rampLength);
    ringSmoother.reseat (juce::jlimit (0.0f, 1.0f, ring), rampLength);
    biteSmoother.reseat (juce::jlimit (0.0f, 1.0f, bite), rampLength);

    percussion::lookUpPosition (*this, "voice_resoclap2_volume", volumePosition);
    percussion::lookUpPosition (*this, "voice_resoclap2_tone", tonePosition);
    percussion::lookUpPosition (*this, "voice_resoclap2_spread", spreadPosition);
    percussion::lookUpPosition (*this, "voice_resoclap2_ring", ringPosition);
    percussion::lookUpPosition (*this, "voice_resoclap2_bite", bitePosition);

    buildParameterCache();
    pushParameterValues();
    updateTimings();
}

void ResonantClap2Voice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A NaN or infinite value is dropped and the previous one stays in force.
    if (! std::isfinite (value))
        return;

    if (id == "voice_resoclap2_volume")       volume = value;
    else if (id == "voice_resoclap2_tone")    tone = value;
    else if (id == "voice_resoclap2_bite")    bite = value;
    else if (id == "voice_resoclap2_ring")
    {
        ring = value;
        // Takes effect at once, without a ramp; only the level of the ring in the mix is smoothed.
        ringFeedback = maximumRingFeedback * juce::jlimit (0.0f, 1.0f, value);
    }
    else if (id == "voice_resoclap2_decay" || id == "voice_resoclap2_attack" || id == "voice_resoclap2_spread")
    {
        if (id == "voice_resoclap2_decay")        decay = value;
        else if (id == "voice_resoclap2_attack")  attack = value;
        else                                      spread = value;

        // The counters go on, so a hit already sounding is retimed. If decayCounter has reached a
        // shortened decayLength, the next rendered sample ends the voice.
        updateTimings();
    }
}

//==============================================================================
void ResonantClap2Voice::onTrigger() noexcept
{
    // The base class starts a held hit through onDeferredTrigger() once the fade-out has ended, so
    // starting it here would cut the fade short.
    if (isFadingOut() || isRetriggerPending())
        return;

    startHit();
}

void ResonantClap2Voice::onDeferredTrigger() noexcept
{
    startHit();
}

void ResonantClap2Voice::reset() noexcept
{
    DrumVoice::reset();
    burstNoise.reset();
    tailNoise.reset();
    burstIndex = burstSample = totalSample = decayCounter = tailCounter = 0;

    for (auto& line : lines)
        line.reset();

    setUpFilters();
    // The ramps sit at the values given, as a prepare seats them.
    const auto rampLength = volumeSmoother.getRampLength();
    volumeSmoother.restart (juce::jlimit (0.0f, 1.0f, volume), rampLength);
    toneSmoother.restart (juce::jlimit (0.0f, 1.0f, tone), rampLength);
    spreadSmoother.restart (juce::jlimit (0.0f, 1.0f, spread), rampLength);
    ringSmoother.restart (juce::jlimit (0.0f, 1.0f, ring), rampLength);
    biteSmoother.restart (juce::jlimit (0.0f, 1.0f, bite), rampLength);
}

// Restarts the envelopes, delay lines and filters, but unlike reset() leaves the noise sources and
// the parameter ramps where they are.
void ResonantClap2Voice::startHit() noexcept
{
    burstIndex = burstSample = totalSample = decayCounter = tailCounter = 0;

    for (auto& line : lines)
        line.reset();

    setUpFilters();
    updateTimings();
    startDeclickFadeIn();
}

float ResonantClap2Voice::burstStep (float toneValue) noexcept
{
    // Drawn even where the envelope is 0, so the noise advances by one step per call whatever the
    // burst's shape.
    const auto noise = burstNoise.next (toneValue);
    const auto n = burstSample;
    auto envelope = 0.0f;

    if (n < burstAttack)
        envelope = std::sqrt ((float) n / (float) burstAttack);
    else if (n < burstWindow)
        envelope = std::exp (-6.0f * (float) (n - burstAttack) / (float) (burstWindow - burstAttack));

    ++burstSample;
    ++totalSample;

    // totalSample runs on across the bursts while burstSample restarts. With a spacing of 144
    // samples, bursts end at 144, 288 and 432; a spacing shorter than the window cuts each burst
    // off. After the third, burstIndex is 3 and render() stops calling this.
    if (totalSample >= burstSpacing * (burstIndex + 1))
    {
        ++burstIndex;
        burstSample = 0;
    }

    return envelope * noise;
}

float ResonantClap2Voice::tailStep (float toneValue) noexcept
{
    const auto noise = tailNoise.next (0.3f + 0.7f * toneValue);
    const auto a = (int) (0.002f * sampleRate);
    const auto n = tailCounter++;
    // A linear rise over 2 ms, then an exponential fall to about 0.05 at tailLength. The divisor
    // is held to at least 1 for decays so short that the tail ends within the rise.
    const auto envelope = n < a ? (float) n / (float) a
                                : std::exp (-3.0f * (float) (n - a) / (float) juce::jmax (1, tailLength - a));
    return envelope * noise;
}

float ResonantClap2Voice::resonatorStep (float x) noexcept
{
    const auto s = spreadSmoother.advance (blockSpread);
    // The first line's period: 2000 Hz at spread 0 and 800 Hz at spread 1, which is 24 and 60
    // samples at 48 kHz. The longer delays of the other two lines tune them lower.
    const auto base = sampleRate / (2000.0f - 1200.0f * s);
    const float delays[] { base, 1.189f * base, 1.498f * base };
    const float feedbacks[] { ringFeedback, ringFeedback * 0.9f, ringFeedback * 0.8f };
    const float mix[] { 0.5f, 0.35f, 0.25f };
    auto result = 0.0f;

    for (int k = 0; k < 3; ++k)
    {
        // Read before the push, since the output feeds back into the same line. The upper limit
        // stays inside the 2400 samples set in prepare().
        const auto y = lines[k].popSample (0, juce::jlimit (1.0f, 2399.0f, delays[k]));
        lines[k].pushSample (0, y * feedbacks[k] + x);
        result += mix[k] * y;
    }

    return result;
}

void ResonantClap2Voice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    // The control tick comes first, so that the block values read below are those of this block.
    advance (buffer);
    const auto numSamples = buffer.getNumSamples();
    const auto blockVolume = getParameterValueAt (volumePosition, 0.0f);

    if (! percussion::beginActiveBlock (*this, buffer, volumeSmoother, blockVolume))
        return;

    percussion::OutputChannels outputs (buffer);
    const auto blockTone = getParameterValueAt (tonePosition, 0.0f);
    const auto blockRing = getParameterValueAt (ringPosition, 0.0f);
    const auto blockBite = getParameterValueAt (bitePosition, 0.0f);
    // Kept in a member because resonatorStep() reads it as well; it must be set before the loop.
    blockSpread = getParameterValueAt (spreadPosition, 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        processDeclick();
        const auto g = getDeclickGain();
        const auto v = volumeSmoother.advance (blockVolume);
        const auto rg = ringSmoother.advance (blockRing);
        const auto b = biteSmoother.advance (blockBite);
        const auto t = toneSmoother.advance (blockTone);
        const auto sp = spreadSmoother.advance (blockSpread);

        const auto burst = burstIndex <= 2 ? burstStep (t) : 0.0f;
        const auto tail = tailCounter < tailLength ? 0.9f * tailStep (t) : 0.0f;
        const auto x = 1.3f * burst + tail;
        const auto r = resonatorStep (x);

        const auto c1 = 2000.0f * b + 400.0f;
        if (std::abs (c1 - biteCutoff) > 0.1f)
        {
            biteCutoff = c1;
            biteFilter.setFrequency (c1);
        }

        // Ring scales both the resonators here and the body band below, so at ring 0 only the
        // high-passed bursts and tail remain.
        const auto x2 = r * rg * 0.8f + x;
        biteFilter.processSample (x2);
        const auto hp = biteFilter.getHigh();

        const auto c2 = 2500.0f - 1500.0f * sp;
        if (std::abs (c2 - bodyCutoff) > 0.1f)
        {
            bodyCutoff = c2;
            bodyFilter.setFrequency (c2);
        }

        bodyFilter.processSample (x2);
        const auto bp = bodyFilter.getBand();
        auto m = 0.3f * bp * rg + 0.7f * hp;

        if (decayCounter < decayLength)
        {
            const auto p = (float) decayCounter / (float) decayLength;
            // Full level for the first 3% of the decay, then an exponential fall to about 0.02 at
            // its end.
            if (p >= 0.03f)
                m *= std::exp (-4.0f * (p - 0.03f) / 0.97f);
            ++decayCounter;
        }
        else
        {
            // decayCounter stays at its limit, so the rest of the block is written as zeros; later
            // blocks take the silent path. A decayLength of 0 lands here at once, without the
            // division above.
            setActive (false);
            m = 0.0f;
        }

        auto out = v * m * g * 1.5f;

        if (! std::isfinite (out))
        {
            // Filters and delay lines feed on their own past output, so one non-finite sample left
            // in them would spoil those that follow.
            out = 0.0f;
            biteFilter.reset();
            bodyFilter.reset();
            for (auto& line : lines)
                line.reset();
        }

        outputs.write (i, out);
    }
}
