/*
 * Crossfades decaying impulse samples into an excitation, rings it through comb filters beside an
 * aux feedback delay, and high-passes the mix. A voice calls prepareVoice() before renderVoice(),
 * and startHit() for each hit. renderActive() reads the block's parameter values and works through
 * short runs, stage by stage; processSample() does the same work one sample at a time. Most values
 * glide through smoothers, while decay goes straight to the envelopes. Within a run the excitation
 * comes first and notes where hits fall, so that the later stages can restart at those samples.
 */
#include "ModalHiHatCore.h"

#include "PercussionCommon.h"

#include "voices/dsp/AnchorRate.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// Converts to seconds, so 10 ms becomes 0.01. The limits hold the result between 0.1 ms and 10 s,
// which rules out a zero or negative decay time.
float decaySeconds (float ms) noexcept
{
    return juce::jlimit (0.0001f, 10.0f, ms / 1000.0f);
}
} // namespace

ModalHiHatCore::ModalHiHatCore (const Config& c)
    : config (c),
      impulses (ImpulseLibrary::getDecodedSet (c.set))
{
    jassert (config.numImpulses > 0 && config.numImpulses <= maxImpulses);
    std::copy (std::begin (config.defaults), std::end (config.defaults), std::begin (raw));
    lastCutoff = raw[tone];

    // The views point straight into the decoded set, which the impulses member keeps alive. A null
    // entry leaves its view at the defaults, so the slots stay in table order.
    for (int i = 0; i < maxImpulses && i < (int) impulses->impulses.size(); ++i)
    {
        if (const auto* sample = impulses->impulses[(size_t) i].get())
        {
            auto& view = views[i];
            // An impulse that is present can take part in the crossfade, but its PCM is only read
            // if it is also readable; otherwise it adds silence.
            view.present = sample->numSamples != 0;
            view.readable = sample->numSamples > 0 && sample->numChannels >= 1 && sample->data.getSize() != 0;
            view.pcm = static_cast<const std::int16_t*> (sample->data.getData());
            view.frames = sample->numSamples;
            // Stepping by the channel count picks the first channel out of interleaved frames.
            view.stride = (size_t) juce::jmax (1, sample->numChannels);
            view.sampleRate = sample->sampleRate;
        }
    }
}

// Interpolates linearly: position 3.25 gives three quarters of frame 3 and one quarter of frame 4.
// The last frame has no successor and is held. Callers check readable first, because the clamp
// needs at least one frame.
float ModalHiHatCore::ImpulseView::sampleAt (double position) const noexcept
{
    position = juce::jlimit (0.0, (double) (frames - 1), position);
    const auto j = (int) position;
    const auto a = (float) pcm[(size_t) j * stride] / 32768.0f;
    const auto b = j + 1 < frames ? (float) pcm[(size_t) (j + 1) * stride] / 32768.0f : a;
    return (float) (position - j) * (b - a) + a;
}

//==============================================================================
void ModalHiHatCore::prepare (double rate)
{
    // A zero, negative or non-finite rate falls back to 44100, since the steps below divide by it.
    sampleRate = rate > 0.0 && std::isfinite (rate) ? (float) rate : 44100.0f;
    const juce::dsp::ProcessSpec spec { (double) sampleRate, 512, 1 };

    // Source frames per output sample at pitch 0: a 44100 Hz file played at 48000 Hz moves on by
    // 0.91875 frames.
    for (auto& view : views)
        view.step = view.sampleRate / (double) sampleRate;

    for (auto& envelope : envelopes)
    {
        envelope.prepare (spec);
        envelope.setAttackTime (0.001f);
        envelope.setDecayTime (decaySeconds (raw[decay]));
    }

    for (int i = 0; i < numResonators; ++i)
    {
        combs[i].prepare (spec, 40.0f);
        combs[i].setFrequency (config.combFrequencies[i]);
        combs[i].setFeedback (config.combFeedback);
    }

    toneFilter.prepare (spec);
    toneFilter.setFrequency (raw[tone]);
    toneFilter.setResonance (0.707f);
    // Audio runs through StateVariableStage with this tuning and toneState, not through toneFilter
    // itself. Each change of toneFilter's frequency or resonance must therefore be followed by a
    // new Tuning::of().
    toneTuning = StateVariableStage::Tuning::of (toneFilter);
    toneState = {};

    // The aux bus's times were set in samples at 48 kHz: 0.4 s at most.
    auxDelayScale = (float) (1.0 / anchor_rate::stepsPerSample (sampleRate));
    auxBus.setDelayTime (auxDelayAtAnchor * auxDelayScale);   // where prepare() seats its glide
    auxBus.prepare (spec, (std::size_t) std::ceil (anchor_rate::samples (19200.0, sampleRate)));
    std::fill (std::begin (auxTargetsFor), std::end (auxTargetsFor), NAN);
    auxBus.setModulationRate (3.0f);
    auxBus.setModulationDepth (0.3f);
    auxBus.setResonance (0.5f);

    // Seated within the ranges: a raw value far outside would ramp from there.
    seatSmoothers (percussion::smootherRampLength ((double) sampleRate), false);
}

void ModalHiHatCore::reset() noexcept
{
    for (int i = 0; i < maxImpulses; ++i)
    {
        positions[i] = 0.0;
        impulseActive[i] = false;
        envelopes[i].reset();
    }
    numActiveImpulses = 0;
    stagedSample = -1;
    numStagedHits = 0;
    excitationHolds = false;
    initResonators();
    initFilter();
    // Far from the tone range of either voice, so the next processFilter() call retunes the filter
    // to the smoothed tone.
    lastCutoff = 0.0f;
    auxBus.restart();
    std::fill (std::begin (auxTargetsFor), std::end (auxTargetsFor), NAN);
    // The aux bus's glides would start from what played last: the first
    // block's targets are where they sit instead.
    auxSeatPending = true;
    // The ramps sit at the values given, as a prepare seats them, and the
    // first block glides from there to its values whatever blocks came before.
    seatSmoothers (volumeSmoother.getRampLength(), true);
}

// Puts the smoothers on the raw values, clamped to their configured ranges. prepare() reseats them
// with a new ramp length; reset() restarts them with the length they already have.
void ModalHiHatCore::seatSmoothers (int rampLength, bool afresh) noexcept
{
    const auto seat = [this, rampLength, afresh] (ParameterSmoother& smoother, Parameter parameter)
    {
        const auto value = juce::jlimit (config.minimums[parameter], config.maximums[parameter], raw[parameter]);
        if (afresh)
            smoother.restart (value, rampLength);
        else
            smoother.reseat (value, rampLength);
    };
    seat (volumeSmoother, volume);
    seat (pitchSmoother, pitch);
    seat (toneSmoother, tone);
    seat (colorSmoother, color);
    seat (impulseSmoother, impulse);
    seat (auxSmoother, aux);
    // getResonatorGain() reads this copy, so it has to match the seated smoother before the first
    // excitation sample.
    smoothedColor = colorSmoother.getLastOutput();
}

// A non-finite value is dropped and the previous one stays. Decay reaches all envelopes at once.
// The tone filter is retuned here only while the voice is idle, since during a hit processFilter()
// moves it along the smoother and a direct change would jump. The other values wait in raw until
// the smoothers are next seated.
void ModalHiHatCore::setRawValue (Parameter parameter, float value, bool voiceActive) noexcept
{
    if (! std::isfinite (value))
        return;

    raw[parameter] = value;

    if (parameter == decay)
        for (auto& envelope : envelopes)
            envelope.setDecayTime (decaySeconds (value));
    else if (parameter == tone && ! voiceActive)
    {
        toneFilter.setFrequency (value);
        toneTuning = StateVariableStage::Tuning::of (toneFilter);
    }
}

// An id that matches none of the configured ones is ignored.
void ModalHiHatCore::setRawValueById (const juce::String& id, float value, bool voiceActive) noexcept
{
    for (int k = 0; k < numParameters; ++k)
    {
        if (config.ids[k] != nullptr && id == config.ids[k])
        {
            setRawValue ((Parameter) k, value, voiceActive);
            return;
        }
    }
}

//==============================================================================
std::array<float, ModalHiHatCore::maxImpulses> ModalHiHatCore::computeImpulseWeights (float position, int numImpulses) noexcept
{
    std::array<float, maxImpulses> w {};
    numImpulses = juce::jlimit (1, maxImpulses, numImpulses);

    if (! std::isfinite (position))
        position = 0.0f;

    // Spreads the range 0 to 1 over the gaps between impulses. With 5 impulses, 0.3 gives y = 1.2,
    // so index 1 gets 0.8 and index 2 gets 0.2. The weights sum to 1, and positions outside the
    // range give the first or last impulse alone. The clamp also keeps the cast to int within
    // bounds.
    const auto y = juce::jlimit (-1.0f, (float) numImpulses, position * (float) (numImpulses - 1));
    const auto f = std::floor (y);
    const auto k = (int) f;

    if (k >= numImpulses - 1)
        w[(size_t) (numImpulses - 1)] = 1.0f;
    else if (k >= 0)
    {
        w[(size_t) k] = 1.0f - (y - f);
        w[(size_t) k + 1] = y - f;
    }
    else
        w[0] = 1.0f;

    return w;
}

float ModalHiHatCore::sampleImpulseAt (int index, double position) const noexcept
{
    if (index < 0 || index >= maxImpulses || ! views[index].readable)
        return 0.0f;

    return views[index].sampleAt (position);
}

float ModalHiHatCore::renderExcitation() noexcept
{
    // The smoothers move only by advance() and reseat(); arrived at the
    // block's values, they give their last outputs until the block ends.
    const auto v = excitationHolds ? volumeSmoother.getLastOutput() : volumeSmoother.advanceSettling (block[volume]);
    const auto p = excitationHolds ? pitchSmoother.getLastOutput() : pitchSmoother.advanceSettling (block[pitch]);
    const auto position = excitationHolds ? impulseSmoother.getLastOutput() : impulseSmoother.advanceSettling (block[impulse]);
    smoothedColor = excitationHolds ? colorSmoother.getLastOutput() : colorSmoother.advanceSettling (block[color]);

    // The return comes after the smoothers have moved, so color and the other values keep gliding
    // while only the combs and aux bus still ring.
    if (numActiveImpulses == 0)
        return 0.0f;

    // The power is only recomputed while the pitch moves.
    if (p != ratioPitch)
    {
        ratioPitch = p;
        // Twelve semitones double the playback speed: +12 gives 2 and -12 gives 0.5.
        ratio = std::pow (2.0, (double) p / 12.0);
    }

    // The weights, and which impulses they let sound, only while the crossfade moves.
    if (! (position == weightsPosition))
    {
        weightsPosition = position;
        // Only impulses with some weight are listed. One that is left out advances neither its
        // position nor its envelope, so it keeps its place until the crossfade reaches it.
        weights = computeImpulseWeights (position, config.numImpulses);
        numWeighted = 0;

        for (int i = 0; i < config.numImpulses; ++i)
            if (! (weights[(size_t) i] <= 0.0f) && views[i].present)
                weighted[numWeighted++] = i;
    }

    const auto& w = weights;
    auto sum = 0.0f;

    for (int k = 0; k < numWeighted; ++k)
    {
        const auto i = weighted[k];
        const auto& view = views[i];

        if (! impulseActive[i])
            continue;

        const auto s = view.readable ? view.sampleAt (positions[i]) : 0.0f;
        const auto e = envelopes[i].processSample();
        positions[i] += view.step * ratio;

        // Past its last frame an impulse stops. The count lets the early return above skip this
        // loop once no impulse is active.
        if (positions[i] >= (double) view.frames)
        {
            impulseActive[i] = false;
            --numActiveImpulses;
            positions[i] = 0.0;
        }

        sum += e * s * w[(size_t) i];
    }

    return sum * v;
}

// Starts every configured impulse, including those the crossfade currently mutes, so that moving
// the crossfade during the hit can bring them in.
void ModalHiHatCore::triggerExcitation() noexcept
{
    for (int i = 0; i < config.numImpulses; ++i)
    {
        positions[i] = 0.0;
        impulseActive[i] = true;
        envelopes[i].trigger();
    }

    numActiveImpulses = config.numImpulses;
}

float ModalHiHatCore::processResonator (int index, float offset, float input) noexcept
{
    if (index < 0 || index >= numResonators)
        return 0.0f;

    return combs[index].processSample (input) + offset;
}

float ModalHiHatCore::getResonatorGain (int index) const noexcept
{
    if (index < 0 || index >= numResonators)
        return 0.0f;

    // Color 0 gives 0.075 and color 1 gives 0.25, so some ring remains even at zero. The index is
    // only checked for range.
    return (0.7f * smoothedColor + 0.3f) * 0.25f;
}

void ModalHiHatCore::initResonators() noexcept
{
    for (int i = 0; i < numResonators; ++i)
    {
        combs[i].reset();
        combs[i].setFrequency (config.combFrequencies[i]);
        combs[i].setFeedback (config.combFeedback);
    }
}

float ModalHiHatCore::processFilter (float input) noexcept
{
    const auto t = toneSmoother.advanceSettling (block[tone]);

    // Saves recomputing the tuning for tiny moves. lastCutoff stays put until a retune, so small
    // steps add up and are not lost.
    if (std::abs (t - lastCutoff) > 0.1f)
    {
        lastCutoff = t;
        toneFilter.setFrequency (t);
        toneTuning = StateVariableStage::Tuning::of (toneFilter);
    }

    return StateVariableStage::step (toneTuning, toneState, input).high;
}

// Besides retuning from the raw tone, this clears the filter's memory, so nothing of the previous
// hit carries over.
void ModalHiHatCore::initFilter() noexcept
{
    toneFilter.prepare ({ (double) sampleRate, 512, 1 });
    toneFilter.setFrequency (raw[tone]);
    toneFilter.setResonance (0.707f);
    toneTuning = StateVariableStage::Tuning::of (toneFilter);
    toneState = {};
}

//==============================================================================
void ModalHiHatCore::startHit() noexcept
{
    triggerExcitation();

    // Inside a staged run the later stages restart at the hit's sample themselves.
    if (stagedSample >= 0)
    {
        // The excitation runs ahead of the other stages, which still have earlier samples of this
        // run to process. Clearing them now would cut those samples off, so renderActive() does it
        // on reaching the noted sample.
        stagedHits[numStagedHits++] = stagedSample;
        return;
    }

    initResonators();
    initFilter();
    auxBus.reset();
}

void ModalHiHatCore::updateAuxTargets() noexcept
{
    // The targets follow block values: resent only when one of them moved.
    if (block[pitch] == auxTargetsFor[0] && block[tone] == auxTargetsFor[1] && block[color] == auxTargetsFor[2])
        return;

    // prepare() and reset() fill these with NaN, which equals nothing, so the first call after
    // either always sends the targets.
    auxTargetsFor[0] = block[pitch];
    auxTargetsFor[1] = block[tone];
    auxTargetsFor[2] = block[color];
    // Higher pitch means a shorter delay: -24 gives 1000 samples, 0 gives 550 and +24 gives 100,
    // before scaling to the actual rate.
    auxDelayAtAnchor = 1000.0f - (24.0f + block[pitch]) / 48.0f * 900.0f;
    auxBus.setDelayTime (auxDelayAtAnchor * auxDelayScale);
    auxBus.setCutoff ((block[tone] - config.auxToneMinimum) / config.auxToneSpan * config.auxCutoffSpan + config.auxCutoffBase);
    auxBus.setFeedback (config.auxFeedbackPerColor * block[color]);

    if (auxSeatPending)
    {
        // Has to follow the setters above, because the glides are seated on the targets just sent.
        auxSeatPending = false;
        auxBus.seatGlides();
    }
}

float ModalHiHatCore::processSample() noexcept
{
    // Comes first because it also updates smoothedColor, which the resonator gain below depends
    // on.
    const auto e = renderExcitation();
    updateAuxTargets();
    const auto a = auxBus.processSample (e);

    // Every resonator has the same gain.
    const auto gain = getResonatorGain (0);
    // Taking the excitation off each comb's output leaves only what the comb adds, so the dry
    // signal is not summed once per comb.
    auto r = 0.0f;

    for (auto& comb : combs)
        r += (comb.processSample (e) - e) * gain;

    // At 0 only the combs are heard and at 1 only the aux bus; the tone filter acts on the mix of
    // both.
    const auto m = auxSmoother.advanceSettling (block[aux]);
    auto y = processFilter ((1.0f - m) * r + m * a);

    if (! std::isfinite (y))
    {
        // A NaN or infinity would keep circulating in the feedback paths, so the sample is muted
        // and the stages that hold state are cleared.
        y = 0.0f;
        initResonators();
        initFilter();
        auxBus.reset();
    }

    return y;
}

static_assert (ModalHiHatCore::stageRun <= AuxFeedbackDelay::runLength, "a stage run is staged on the aux bus in one go");

void ModalHiHatCore::renderActive (DrumVoice& voice, const int* cachePositions, float* output, int numSamples) noexcept
{
    // Decay is left out because it has no smoother; it reaches the envelopes through
    // setRawValue().
    for (int k = 0; k < numParameters; ++k)
        if (k != decay)
            block[k] = voice.getParameterValueAt (cachePositions[k], 0.0f);

    // processSample() stage by stage over short runs. The stages share no state
    // but a hit (a deferred trigger of the declick), which each stage takes at
    // its sample, so every sample comes out as processSample() makes it. Only
    // after a non-finite output, which in-range values never give, does the aux
    // bus restart at the end of its run instead of at that sample.
    updateAuxTargets();
    // If all four smoothers already rest on the block's values, renderExcitation() reads their
    // last outputs and skips advancing them. One still gliding is enough to advance all four.
    excitationHolds = volumeSmoother.holdsAt (block[volume]) && pitchSmoother.holdsAt (block[pitch])
                   && impulseSmoother.holdsAt (block[impulse]) && colorSmoother.holdsAt (block[color]);

    for (int start = 0; start < numSamples; start += stageRun)
    {
        const auto n = juce::jmin (stageRun, numSamples - start);
        float declick[stageRun], excitation[stageRun], gains[stageRun], auxOutput[stageRun];
        numStagedHits = 0;

        for (int i = 0; i < n; ++i)
        {
            // Must be set before processDeclick(), which can start a deferred hit; startHit() then
            // notes this sample.
            stagedSample = i;
            voice.processDeclick();
            declick[i] = voice.getDeclickGain();
            excitation[i] = auxOutput[i] = renderExcitation();
            // Stored per sample because color may glide within the run, while the combs are mixed
            // only after this loop.
            gains[i] = getResonatorGain (0);
        }

        stagedSample = -1;

        // Without a hit in the run, the aux bus's feedback loop runs in the
        // loop below, side by side with the combs and the tone filter.
        const auto auxAlongside = numStagedHits == 0;

        if (auxAlongside)
            auxBus.stageRun (n);
        else
        {
            // With one hit at sample 5, the bus processes samples 0 to 4, resets, then processes 5
            // to n - 1. The extra pass, where h equals numStagedHits, covers the stretch after the
            // last hit.
            for (int h = 0, from = 0; h <= numStagedHits; ++h)
            {
                const auto to = h < numStagedHits ? stagedHits[h] : n;
                auxBus.process (auxOutput + from, to - from);

                if (h < numStagedHits)
                    auxBus.reset();

                from = to;
            }
        }

        auto restartAux = false;
        float resonated[stageRun];

        // The combs hear only the excitation: each runs over a stretch between
        // restarts on its own, and their sum follows in a loop of its own.
        const auto resonate = [&] (int from, int to) noexcept
        {
            // Indexed by position in the run, like excitation, so a stretch that starts later
            // leaves the earlier entries unwritten and unread.
            float ringing[numResonators][stageRun];

            for (int k = 0; k < numResonators; ++k)
                combs[k].processRun (excitation + from, ringing[k] + from, to - from);

            for (int i = from; i < to; ++i)
            {
                auto r = 0.0f;

                for (int k = 0; k < numResonators; ++k)
                    r += (ringing[k][i] - excitation[i]) * gains[i];

                resonated[i] = r;
            }
        };

        for (int from = 0, h = 0; from < n;)
        {
            // Clearing comes before the stretch that begins at the hit, so the hit's first sample
            // already meets empty combs and a cleared filter.
            for (; h < numStagedHits && stagedHits[h] == from; ++h)
            {
                initResonators();
                initFilter();
            }

            const auto to = h < numStagedHits ? stagedHits[h] : n;
            resonate (from, to);

            for (int i = from; i < to; ++i)
            {
                if (auxAlongside)
                    auxOutput[i] = auxBus.processStaged (i, excitation[i]);

                const auto m = auxSmoother.advanceSettling (block[aux]);
                auto y = processFilter ((1.0f - m) * resonated[i] + m * auxOutput[i]);

                if (! std::isfinite (y))
                {
                    // The combs have already run to the end of the stretch, carrying the bad state
                    // with them. Once cleared, they compute the samples after this one again.
                    y = 0.0f;
                    initResonators();
                    initFilter();
                    restartAux = true;
                    resonate (i + 1, to);
                }

                // Applied last, with the gain noted for this very sample, so the declick fade
                // covers the comb and aux tails as well as the excitation.
                output[start + i] = y * declick[i];
            }

            from = to;
        }

        if (restartAux)
            auxBus.reset();
    }

    // The shortcut holds only for this block's values; excitation rendered outside this method has
    // to advance the smoothers again.
    excitationHolds = false;
}

void ModalHiHatCore::prepareVoice (DrumVoice& voice, int* cachePositions)
{
    prepare (voice.getSampleRate());
    voice.createModulatedParameters();

    // Positions are stored in the core's parameter order, and renderActive() reads them by the
    // same index, so the voice must pass this same array to renderVoice().
    for (int k = 0; k < numParameters; ++k)
        percussion::lookUpPosition (voice, config.ids[k], cachePositions[k]);

    voice.buildParameterCache();
    voice.pushParameterValues();
}

void ModalHiHatCore::renderVoice (DrumVoice& voice, const int* cachePositions, juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    // On a false result the stages are skipped for this block, and the combs, filter and aux bus
    // do not advance.
    if (! percussion::beginActiveBlock (voice, buffer, volumeSmoother,
                                              voice.getParameterValueAt (cachePositions[volume], 0.0f)))
        return;

    auto* left = buffer.getWritePointer (0);
    renderActive (voice, cachePositions, left, numSamples);

    // The core renders one channel; the second gets a copy, and further channels are not written
    // here.
    if (buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, left, numSamples);
}
