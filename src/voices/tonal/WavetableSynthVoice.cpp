/*
 * Plays a wavetable note with FM, a pitch envelope, saturation and a delayed right channel, and
 * manages the sample its frames come from. An install builds the frames and preview under
 * installLock, publishes the source details under infoLock and hands the audio thread its own
 * heap-held reference through pendingFrames. render adopts that reference at the start of a block
 * and puts the old one in retiredFrames, which the installing side frees. Parameters reach the
 * sound in two ways: slots read once a block, and atomics stored by parameterChanged. prepare must
 * run before render, as it sets up the envelopes, smoothers and slots.
 */
#include "WavetableSynthVoice.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "parameters/catalogue/DefinitionRow.h"
#include "voices/dsp/AnchorRate.h"
#include "voices/dsp/DspGuards.h"
#include "voices/percussion/PercussionCommon.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> WavetableSynthVoice::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    // Six voice, four envelope and three FM rows.
    list.reserve (13);

    const auto addGroup = [&list] (int group, std::initializer_list<DefinitionRow> rows)
    {
        appendDefinitions (list, rows, ParameterGroup::Voice, group);
    };

    addGroup (ParameterGroup::Voice, {
        { "voice_wtsynth_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f", "Overall output level." },
        { "voice_wtsynth_pitch", "Pitch", 20, 2000, 110, 1, "Hz", "%.2f", "Carrier oscillator base frequency." },
        { "voice_wtsynth_wt_position", "WT Position", 0, 1, 0, 0.01, "%", "%.2f",
          "Wavetable start position. 0=first frame, 1=last frame." },
        { "voice_wtsynth_wt_scan", "WT Scan", 0, 1, 0, 0.01, "%", "%.2f",
          "Wavetable scan depth across frames during the note (driven by amp envelope)." },
        { "voice_wtsynth_saturation", "Saturation", 0, 1, 0, 0.01, "%", "%.2f",
          "Soft-clip saturation. Adds harmonic warmth at low values, crunch at high." },
        { "voice_wtsynth_width", "Width", 0, 1, 0, 0.01, "%", "%.2f",
          "Stereo width via Haas delay. 0=mono, 1=right channel 25ms behind left." },
    });
    addGroup (ParameterGroup::Envelope, {
        { "voice_wtsynth_attack", "Attack", 0, 500, 5, 1, "ms", "%.2f", "Amplitude envelope attack time." },
        { "voice_wtsynth_decay", "Decay", 0, 1, 0.78, 0.01, "%", "%.0f",
          "Amplitude envelope decay time (0-1, mapped to 0-1000ms via n^4 curve)." },
        { "voice_wtsynth_pitch_env_depth", "Pitch Env", 0, 1, 0.3, 0.01, "%", "%.2f",
          "Pitch envelope depth. Upward pitch sweep on trigger." },
        { "voice_wtsynth_pitch_env_decay", "Pitch Decay", 1, 500, 80, 1, "ms", "%.2f", "Pitch envelope decay time." },
    });
    addGroup (ParameterGroup::FM, {
        { "voice_wtsynth_fm_ratio", "FM Ratio", 0, 8, 1, 0.01, "x", "%.2f",
          "FM modulator frequency as a ratio of the carrier. 1=same freq, 2=octave up." },
        { "voice_wtsynth_fm_index", "FM Index", 0, 1, 0, 0.01, "%", "%.2f",
          "FM modulation depth. Controls how much the modulator phase-shifts the carrier." },
        { "voice_wtsynth_fm_decay", "FM Decay", 1, 1000, 200, 1, "ms", "%.2f", "FM envelope decay. FM index scales with this envelope." },
    });

    // These adjust entries by id, so they must follow the groups that add them.
    makeFrequencyPitch (definitionWithId (list, "voice_wtsynth_pitch"));
    definitionWithId (list, "voice_wtsynth_decay").scalingCurve = ScalingCurve::Exponential;
    definitionWithId (list, "voice_wtsynth_fm_decay").scalingCurve = ScalingCurve::Exponential;
    return list;
}

namespace
{
// prepare resolves slotIds[slot] into slots[slot], so the order here must follow the Slot
// enumerators. Width and the envelope times are absent because they reach render through atomics
// stored by parameterChanged.
constexpr const char* const slotIds[] { "voice_wtsynth_volume", "voice_wtsynth_pitch", "voice_wtsynth_wt_position",
                                        "voice_wtsynth_wt_scan", "voice_wtsynth_fm_ratio", "voice_wtsynth_fm_index",
                                        "voice_wtsynth_pitch_env_depth", "voice_wtsynth_saturation" };
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;
// Wraps delay line indices with a bitwise and, which works only while widthDelaySize is a power of
// two.
constexpr int delayMask = WavetableSynthVoice::widthDelaySize - 1;

/** Into [0, 2 pi): within two turns one subtraction, as fmod gives it; a
    phase that is not finite restarts at 0. */
double wrapCarrier (double phase) noexcept
{
    // The float value of 2 pi widened to double, the same constant the phase steps are computed
    // with.
    constexpr double cycle = (double) juce::MathConstants<float>::twoPi;

    if (! std::isfinite (phase))
        return 0.0;

    // 7.0 becomes about 0.717 by one subtraction. A negative phase, which strong modulation can
    // cause by running the carrier backwards, goes through fmod and is lifted by one cycle at the
    // end: -1 becomes about 5.283.
    if (phase >= 0.0 && phase < 2.0 * cycle)
        phase = phase >= cycle ? phase - cycle : phase;
    else
        phase = std::fmod (phase, cycle);

    return phase < 0.0 ? phase + cycle : phase;
}

/** The sample with more than two channels mixed to one, rounded back to 16 bits. */
std::unique_ptr<AudioSampleImporter::ImportedSample> mixedDownIfWide (std::unique_ptr<AudioSampleImporter::ImportedSample> sample)
{
    const auto channels = sample->numChannels;
    const auto samples = sample->numSamples;

    // A block too small for its stated size is returned as it is, since the loop below would read
    // past its end.
    if (channels <= 2 || samples <= 0 || sample->data.getSize() < (size_t) channels * (size_t) samples * 2)
        return sample;

    juce::MemoryBlock mono ((size_t) samples * 2);
    const auto* in = static_cast<const juce::int16*> (sample->data.getData());
    auto* out = static_cast<juce::int16*> (mono.getData());

    for (int n = 0; n < samples; ++n)
    {
        // Summed in int, as two 16-bit samples can already exceed the 16-bit range. The mean
        // always fits again: 100, 101 and 101 give 302 / 3, rounded to 101.
        int sum = 0;

        for (int c = 0; c < channels; ++c)
            sum += juce::ByteOrder::swapIfBigEndian (in[(size_t) n * (size_t) channels + (size_t) c]);

        out[n] = juce::ByteOrder::swapIfBigEndian ((juce::int16) std::lround ((double) sum / channels));
    }

    sample->data = std::move (mono);
    sample->numChannels = 1;
    return sample;
}
} // namespace

// Catches an id added or removed, but not a change of order.
static_assert (std::size (slotIds) == 8);

WavetableSynthVoice::WavetableSynthVoice()
{
    ensureBuiltInParameterDefinitions();
    createParametersFromDefinitions (getStaticParameterDefinitions());
    setDeclickFadeTimes (0.00125f, 0.001f);

    // The page can draw the built-in frames before anything is installed.
    framePreviewJson = buildWavetableFrameJson (*createDefaultWavetableFrames(), {}, previewPointsPerFrame);
}

WavetableSynthVoice::~WavetableSynthVoice()
{
    // A track is freed off the audio thread, so a set may be freed here.
    delete retiredFrames.exchange (nullptr);
    // Each of the three slots owns a heap-allocated reference, not the set itself; a set that is
    // shared elsewhere outlives these deletes.
    delete pendingFrames.exchange (nullptr);
    delete activeFrames;
}

std::vector<ParameterDefinition> WavetableSynthVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

//==============================================================================
void WavetableSynthVoice::setImportedSample (std::unique_ptr<AudioSampleImporter::ImportedSample>& sample)
{
    // A null pointer leaves the installed source untouched.
    if (sample == nullptr)
        return;

    // Ownership is taken from the caller, whose pointer is null afterwards. The mix to one channel
    // keeps the sample within the one or two channels that restoreSampleFromState accepts. No
    // frames and no text are passed, so install builds the frames and getSampleDataBase64 encodes
    // the text when it is first asked for.
    install (mixedDownIfWide (std::move (sample)), nullptr, {});
}

// Takes a source in the form getSharedSource returns. Frames and text that come with it are
// reused, so neither is computed again; a source without frames has them built in install.
bool WavetableSynthVoice::installSharedSource (const SharedSource& source)
{
    if (source.sample == nullptr || source.sample->numSamples == 0)
        return false;

    install (source.sample, source.frames, source.encodedText);
    return true;
}

void WavetableSynthVoice::install (Sample sample, Frames frames, const juce::String& encodedText)
{
    // Held for the whole install, so that two installs cannot leave the details of one sample
    // beside the pending frames of another. infoLock is taken inside it, never the other way
    // round.
    const std::lock_guard<std::mutex> serialised (installLock);
    collectRetiredFrames();

    if (frames == nullptr)
        frames = createWavetableFramesFromSample (*sample);

    // Made before infoLock is taken, so the getters wait only for a few assignments and swaps and
    // not for the formatting.
    const juce::String preview (buildWavetableFrameJson (*frames, sample->name, previewPointsPerFrame));
    // A second reference to the same set: one stays in sourceFrames for sharing, the other travels
    // to the audio thread. The set is freed when the last holder lets go.
    auto handed = std::make_unique<Frames> (frames);
    // A copy, because the swap below needs a string it can write to.
    auto text = encodedText;

    {
        // Swapped, so what was installed before is released outside the lock.
        const std::lock_guard<std::mutex> swap (infoLock);
        sampleFileName = sample->name;
        framePreviewJson = preview;
        std::swap (sourceSample, sample);
        std::swap (sourceFrames, frames);
        std::swap (sourceText, text);
    }

    // A reference the audio thread never adopted is ours to drop.
    delete pendingFrames.exchange (handed.release(), std::memory_order_acq_rel);

    // The audio thread may have retired one meanwhile.
    collectRetiredFrames();
}

// The exchange takes ownership before the delete, so no reference is freed twice. Emptying the
// slot also lets render adopt the next set, as it adopts nothing while a retired reference is
// waiting.
void WavetableSynthVoice::collectRetiredFrames() noexcept
{
    delete retiredFrames.exchange (nullptr, std::memory_order_acq_rel);
}

bool WavetableSynthVoice::restoreSampleFromState (const juce::String& data, int numChannels, int numSamples,
                                                  const juce::String& fileName, double storedRate)
{
    // Each check that fails returns before install, so a bad state leaves the present source
    // playing.
    if (data.isEmpty() || (numChannels != 1 && numChannels != 2) || numSamples < 1 || numSamples > maxRestoredSamples)
        return false;

    // The size is checked before decoding, so a forged one allocates nothing.
    const auto bytes = (juce::int64) numChannels * (juce::int64) numSamples * 2;

    if (AudioSampleImporter::getAnnouncedByteCount (data) != bytes)
        return false;

    juce::MemoryBlock decoded;

    // The announced size is only a claim by the text, so the decoded size is compared as well.
    if (! decoded.fromBase64Encoding (data) || (juce::int64) decoded.getSize() != bytes)
        return false;

    // The text it came from is its saved text.
    install (AudioSampleImporter::fromPcm16 (std::move (decoded), numChannels, numSamples, storedRate, fileName), nullptr, data);
    return true;
}

// All three are copied under one lock and so belong to the same install. The text may be empty if
// it has not been encoded yet.
WavetableSynthVoice::SharedSource WavetableSynthVoice::getSharedSource() const
{
    const std::lock_guard<std::mutex> reading (infoLock);
    return { sourceSample, sourceFrames, sourceText };
}

juce::String WavetableSynthVoice::getSampleDataBase64() const
{
    Sample sample;
    {
        const std::lock_guard<std::mutex> reading (infoLock);

        // Returns the cached text, or an empty string when there is no sample.
        if (sourceText.isNotEmpty() || sourceSample == nullptr)
            return sourceText;

        // This reference keeps the sample alive while it is encoded without the lock, even if an
        // install replaces it meanwhile.
        sample = sourceSample;
    }

    if (sample->data.isEmpty() || sample->numSamples <= 0)
        return {};

    // Encoded outside the lock, and kept only for the sample it describes.
    auto text = sample->data.toBase64Encoding();
    const std::lock_guard<std::mutex> caching (infoLock);

    // If another sample was installed during the encoding, the caller still gets the text of the
    // one it asked about, but that text is not stored beside the new sample.
    if (sourceSample == sample)
        sourceText = text;

    return text;
}

std::optional<WavetableSynthVoice::SampleInfo> WavetableSynthVoice::getSampleInfo() const
{
    const std::lock_guard<std::mutex> reading (infoLock);

    // The built-in frames have no source sample, so there is nothing to describe until one is
    // installed.
    if (sourceSample == nullptr)
        return std::nullopt;

    return SampleInfo { sourceSample->name, sourceSample->numChannels, sourceSample->numSamples, sourceSample->sampleRate };
}

juce::String WavetableSynthVoice::getFramePreviewJson() const
{
    const std::lock_guard<std::mutex> reading (infoLock);
    return framePreviewJson;
}

juce::String WavetableSynthVoice::getSampleFileName() const
{
    const std::lock_guard<std::mutex> reading (infoLock);
    return sampleFileName;
}

//==============================================================================
void WavetableSynthVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    const auto rate = dsp_guards::usableSampleRate (newSampleRate);

    amplitudeEnvelope.prepare ({ (double) rate, 512, 1 });
    modulationEnvelope.prepare ({ (double) rate, 512, 1 });
    // Forces applyTimes below to recompute, since the pitch envelope coefficient depends on the
    // rate even if no time was changed.
    timesChanged.store (true);

    // Only the first prepare fills this: a set installed earlier is used at once, otherwise the
    // built-in one is allocated here so that render need not. A later prepare keeps the active
    // set, and render picks up whatever is pending.
    if (activeFrames == nullptr)
    {
        activeFrames = pendingFrames.exchange (nullptr, std::memory_order_acq_rel);

        if (activeFrames == nullptr)
            activeFrames = new Frames (createDefaultWavetableFrames());
    }

    createModulatedParameters();

    const auto ramp = percussion::smootherRampLength (newSampleRate);
    volumeSmoother.reseat (baseVolume.load(), ramp);
    pitchSmoother.reseat (basePitch.load(), ramp);
    widthSmoother.reseat (baseWidth.load(), ramp);
    ratioSmoother.reseat (1.0f, ramp);

    for (auto* smoother : { &positionSmoother, &scanSmoother, &indexSmoother, &saturationSmoother })
        smoother->reseat (0.0f, ramp);

    // One-pole smoothing for the FM amount with the same time constant at any rate, 1 / 942.48 s
    // or about 1.06 ms. At 48 kHz the coefficient is about 0.0194.
    modulationCoefficient = 1.0f - std::exp (-942.47784f / rate);
    modulationPushScale = (float) anchor_rate::stepsPerSample (rate, anchor_rate::Scope::everyRate);

    // The ids are looked up once here, so the audio thread reads parameters by position without
    // comparing strings.
    for (int slot = 0; slot < numSlots; ++slot)
        slots[slot] = findParameterPosition (slotIds[slot]);

    buildParameterCache();
    pushParameterValues();
    // Comes after the parameter values are pushed, so the envelopes have their times for this rate
    // before the first block.
    applyTimes();

    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    delayWriteIndex = 0;
}

void WavetableSynthVoice::reset() noexcept
{
    DrumVoice::reset();
    // Drops a start that no rendered sample has picked up yet. The frame slots are left alone, so
    // the installed sample survives a reset.
    triggerPending = false;
    carrierPhase = 0.0;
    modulatorPhase = pitchEnvelopeLevel = modulationAmount = 0.0f;
    amplitudeEnvelope.reset();
    modulationEnvelope.reset();
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    delayWriteIndex = 0;
    // With the line emptied there is no right-channel remainder left to play.
    widthTailSamples = 0;
    // The ramps start where a prepare seats them.
    const auto ramp = volumeSmoother.getRampLength();
    volumeSmoother.restart (baseVolume.load(), ramp);
    pitchSmoother.restart (basePitch.load(), ramp);
    widthSmoother.restart (baseWidth.load(), ramp);
    ratioSmoother.restart (read (ratioSlot), ramp);
    positionSmoother.restart (read (positionSlot), ramp);
    scanSmoother.restart (read (scanSlot), ramp);
    indexSmoother.restart (read (indexSlot), ramp);
    saturationSmoother.restart (read (saturationSlot), ramp);
}

void WavetableSynthVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // A NaN or infinity is ignored and the last finite value stays in force.
    if (! std::isfinite (value))
        return;

    if (id == "voice_wtsynth_volume")               baseVolume.store (value);
    else if (id == "voice_wtsynth_pitch")           basePitch.store (value);
    else if (id == "voice_wtsynth_width")           baseWidth.store (value);
    else if (id == "voice_wtsynth_decay")           decayMs.store (value * value * value * value * 1000.0f);
    else if (id == "voice_wtsynth_attack")          attackMs.store (value);
    else if (id == "voice_wtsynth_fm_decay")        modulationDecayMs.store (value);
    else if (id == "voice_wtsynth_pitch_env_decay") pitchDecayMs.store (value);
    else return;

    // Set after the value is stored, and paired with the exchange in applyTimes, so whoever sees
    // the flag also sees the value. Volume, pitch and width raise it too, which costs only a
    // recomputation.
    timesChanged.store (true, std::memory_order_release);
}

void WavetableSynthVoice::applyTimes() noexcept
{
    // The flag is cleared before the times are read. A change that arrives during the update
    // raises it again and is handled by the next call.
    if (! timesChanged.exchange (false, std::memory_order_acq_rel))
        return;

    const auto rate = (float) getSampleRate();
    // Milliseconds to seconds, with the attack held to at least 0.1 ms because the parameter goes
    // down to 0.
    amplitudeEnvelope.setAttackTime (std::max (attackMs.load(), 0.1f) / 1000.0f);
    amplitudeEnvelope.setDecayTime (decayMs.load() / 1000.0f);
    modulationEnvelope.setAttackTime (0.001f);
    modulationEnvelope.setDecayTime (modulationDecayMs.load() / 1000.0f);

    // The factor per sample that brings the level to a thousandth after the decay time: 80 ms at
    // 48 kHz is 3840 samples, a factor of about 0.9982. Without a rate the earlier coefficient
    // stays, which avoids a division by zero.
    if (rate > 0.0f)
        pitchEnvelopeCoefficient = std::pow (0.001f, 1.0f / (std::max (1.0f, pitchDecayMs.load()) * rate / 1000.0f));
}

//==============================================================================
void WavetableSynthVoice::startNote() noexcept
{
    // Only raises a flag; render triggers the envelopes at the next sample it processes. The
    // modulator restarts at 0, while the carrier phase carries on from where it was.
    triggerPending = true;
    pitchEnvelopeLevel = 1.0f;
    modulatorPhase = 0.0f;
    startDeclickFadeIn();
}

void WavetableSynthVoice::onTrigger() noexcept
{
    // When a hit may not start yet nothing happens here; render starts it through
    // onDeferredTrigger once processDeclick reports it.
    if (percussion::mayStartHit (*this))
        startNote();
}

void WavetableSynthVoice::onDeferredTrigger() noexcept
{
    startNote();
}

float WavetableSynthVoice::read (Slot slot) const noexcept
{
    return getParameterValueAt (slots[slot], 0.0f);
}

float WavetableSynthVoice::readWavetable (float phase, float position, float scan, float envelope) const noexcept
{
    // Before the first prepare there is no set, so a plain sine stands in.
    if (activeFrames == nullptr)
        return std::sin (phase);

    jassert (*activeFrames != nullptr);
    // The sum may pass 1 and is then held to the last frame by the set's own read: position 0.7
    // with scan 0.6 at full envelope gives 1.3.
    return (*activeFrames)->read (phase, scan * envelope + position);
}

void WavetableSynthVoice::playWidthTail (percussion::OutputChannels& out, int first, int numSamples,
                                         ParameterSmoother* volume, float blockVolume) noexcept
{
    for (int i = first; i < numSamples; ++i)
    {
        // Keeps the volume ramp moving while the voice rests. A null pointer leaves it alone for
        // the rest of the block in which a note ends.
        if (volume != nullptr)
            volume->advance (blockVolume);

        auto right = 0.0f;

        if (widthTailSamples > 0)
        {
            --widthTailSamples;
            right = delayLine[(size_t) ((delayWriteIndex - widthTailDelay + WavetableSynthVoice::widthDelaySize) & delayMask)];
            // Zeros are written as the tail is read, so the note does not come round again in the
            // circular line.
            delayLine[(size_t) delayWriteIndex] = 0.0f;
            delayWriteIndex = (delayWriteIndex + 1) & delayMask;
        }

        out.writeStereo (i, 0.0f, right);
    }
}

void WavetableSynthVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    // Adopt a new set only while the retired slot is empty: the audio thread
    // never drops a reference and never overwrites one it has retired.
    if (retiredFrames.load (std::memory_order_acquire) == nullptr)
    {
        // Taking the pointer out of the slot makes the audio thread its owner. This runs before
        // the activity check, so a resting voice adopts a new set too, and one block never mixes
        // two sets.
        if (auto* incoming = pendingFrames.exchange (nullptr, std::memory_order_acq_rel))
        {
            retiredFrames.store (activeFrames, std::memory_order_release);
            activeFrames = incoming;
        }
    }

    const auto numSamples = buffer.getNumSamples();
    // Read before the activity check because the resting branches also advance the volume ramp.
    const auto blockVolume = read (volumeSlot);

    if (! isActive())
    {
        if (widthTailSamples > 0)
        {
            percussion::OutputChannels tail (buffer);
            playWidthTail (tail, 0, numSamples, &volumeSmoother, blockVolume);
        }
        else
        {
            percussion::renderSilence (buffer, &volumeSmoother, blockVolume);
        }

        return;
    }

    // Reached only by an active voice; changes made while it rests wait in the flag.
    applyTimes();

    // Targets are read once a block and approached sample by sample by the smoothers. The pitch
    // envelope depth has no smoother and takes effect at the block boundary.
    const auto blockPitch = read (pitchSlot);
    const auto blockPosition = read (positionSlot);
    const auto blockScan = read (scanSlot);
    const auto blockRatio = read (ratioSlot);
    const auto blockIndex = read (indexSlot);
    const auto depth = read (depthSlot);
    const auto blockSaturation = read (saturationSlot);
    const auto blockWidth = baseWidth.load (std::memory_order_relaxed);
    const auto rate = (float) dsp_guards::usableSampleRate (getSampleRate());

    percussion::OutputChannels out (buffer);

    for (int i = 0; i < numSamples; ++i)
    {
        // A fade-out that ended with a retrigger pending: a second start
        // leaves the voice fading in, dropping retriggers queued meanwhile.
        if (processDeclick())
            onDeferredTrigger();

        // A start reaches the envelopes at its own sample, whatever the block
        // boundaries, so the output does not depend on how a block is split.
        if (triggerPending)
        {
            triggerPending = false;
            // Ends the separate tail. What remains in the delay line is read by the normal
            // right-channel path below if the width gives a delay.
            widthTailSamples = 0;
            amplitudeEnvelope.trigger();
            modulationEnvelope.trigger();
        }

        const auto gain = getDeclickGain();
        const auto a = amplitudeEnvelope.processSample();
        const auto e = modulationEnvelope.processSample();
        pitchEnvelopeLevel *= pitchEnvelopeCoefficient;

        const auto volume = volumeSmoother.advance (blockVolume);
        const auto pitch = pitchSmoother.advance (blockPitch);
        const auto position = positionSmoother.advance (blockPosition);
        const auto scan = scanSmoother.advance (blockScan);
        const auto ratio = ratioSmoother.advance (blockRatio);
        const auto index = indexSmoother.advance (blockIndex);
        const auto saturation = saturationSmoother.advance (blockSaturation);
        const auto width = widthSmoother.advance (blockWidth);

        // At 110 Hz with depth 0.3 the sweep starts near 143 Hz and falls back to 110.
        const auto f = pitch * (1.0f + pitchEnvelopeLevel * depth);
        modulatorPhase += ratio * f * twoPi / rate;

        // One subtraction is enough while the modulator stays below the sample rate, since the
        // step is then less than a turn.
        if (modulatorPhase >= twoPi)
            modulatorPhase -= twoPi;

        // Saves a pow per sample while the index is steady. The negated equality also recomputes
        // if either side is NaN. The curve keeps its ends: 0 gives 0, 0.5 about 0.24 and 1 gives
        // 1.
        if (! (index == indexDepthFor))
        {
            indexDepthFor = index;
            indexDepth = (std::pow (10.0f, index) - 1.0f) / 9.0f;
        }

        modulationAmount += (indexDepth * e - modulationAmount) * modulationCoefficient;
        // The modulation pushes the phase once a sample: as a deviation in
        // hertz it is kept at what it is at 48 kHz.
        const auto carrierStep = (double) (modulationAmount * std::sin (modulatorPhase) * pi * 0.5f * modulationPushScale + f * twoPi / rate);
        // The modulation is added to the running phase, so it accumulates and can make the step
        // negative.
        carrierPhase = wrapCarrier (carrierPhase + carrierStep);

        // Full width at 48 kHz is 1200 samples. Less than one whole sample counts as no delay, and
        // then right equals left.
        const auto exactDelay = (int) (width * 0.025f * rate);
        const auto delay = juce::jlimit (0, delayMask, exactDelay);
        // Relaxed order is enough for a lone value that nothing else is read alongside.
        displayPosition.store (juce::jlimit (0.0f, 1.0f, position + scan * a), std::memory_order_relaxed);

        // Envelope and volume are applied before the saturation, so a louder note is driven harder
        // and the colour fades with the decay.
        auto s = a * volume * gain * readWavetable ((float) carrierPhase, position, scan, a);

        if (saturation > 0.001f)
        {
            // Saturation 0.5 gives a drive of 5. Dividing by tanh (drive) keeps a sample of 1 at
            // 1, while quiet samples grow by about the drive.
            const auto drive = 1.0f + 8.0f * saturation;

            if (! (drive == driveNormaliserFor))
            {
                driveNormaliserFor = drive;
                driveNormaliser = std::tanh (drive);
            }

            s = std::tanh (s * drive) / driveNormaliser;
        }

        // Done before the sample enters the delay line, so the right channel later repeats exactly
        // what the left one played.
        s = percussion::finiteOrZero (s);
        delayLine[(size_t) delayWriteIndex] = s;
        // Adding the line's size keeps the index from going negative before the mask.
        const auto right = exactDelay >= 1 ? delayLine[(size_t) ((delayWriteIndex - delay + WavetableSynthVoice::widthDelaySize) & delayMask)] : s;
        delayWriteIndex = (delayWriteIndex + 1) & delayMask;
        out.writeStereo (i, s, right);

        // While mayStartHit refuses, the voice stays active beyond the end of its envelope,
        // because a deferred start can only come from processDeclick in this loop.
        if (! amplitudeEnvelope.isActive() && percussion::mayStartHit (*this))
        {
            // The carrier rests where the 48 kHz note leaves it, whatever
            // part of a sample this rate's note ends short of it.
            carrierPhase = wrapCarrier (carrierPhase + carrierStep * amplitudeEnvelope.getEndShortfall());
            resetDeclick();
            setActive (false);
            // The right channel plays its copy of the note out while the voice
            // rests, ready for the next note: cut where the left one ends, it
            // stepped from a third of the note's level to nothing.
            widthTailDelay = widthTailSamples = exactDelay >= 1 ? delay : 0;
            // Fills the rest of the block. If the note ends at sample 100 of 512 with a delay of
            // 1200, 411 tail samples play here and the remaining 789 in later blocks through the
            // resting branch.
            playWidthTail (out, i + 1, numSamples, nullptr, blockVolume);
            return;
        }
    }
}
