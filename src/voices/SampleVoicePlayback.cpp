// The audio-thread half of SampleVoice: parameters, triggers and rendering.
#include "SampleVoice.h"

#include <cmath>

namespace
{
enum BlockId
{
    volumeId, pitchId, startId, lengthId, grainSizeId, sprayId, grainCountId, transposeId, poly1Id, poly2Id, poly3Id
};

constexpr const char* blockIds[] = {
    "voice_sample_volume", "voice_sample_pitch", "voice_sample_start", "voice_sample_length",
    "voice_sample_grain_size", "voice_sample_spray", "voice_sample_grain_count", "voice_sample_transpose",
    "voice_sample_poly1", "voice_sample_poly2", "voice_sample_poly3"
};

float limit (float value, float low, float high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}
} // namespace

//==============================================================================
void SampleVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    if (! id.startsWith ("voice_sample_"))
        return;

    if (id == "voice_sample_pitch")             pitch = limit (value, -24.0f, 24.0f);
    else if (id == "voice_sample_start")        start = limit (value, 0.0f, 1.0f);
    else if (id == "voice_sample_length")       length = value < 0.01f ? 0.01f : juce::jmin (value, 1.0f);
    else if (id == "voice_sample_reverse")      reverse = value > 0.5f;
    else if (id == "voice_sample_loop")         loop = value > 0.5f;
    else if (id == "voice_sample_volume")       volume = limit (value, 0.0f, 1.0f);
    else if (id == "voice_sample_attack")       attackMs = limit (value, 0.01f, 1000.0f);
    else if (id == "voice_sample_hold")         holdMs = limit (value, 0.1f, 10000.0f);
    else if (id == "voice_sample_decay")        decayMs = limit (value, 0.1f, 5000.0f);
    else if (id == "voice_sample_curve")        curve = limit (value, -0.99f, 0.99f);
    else if (id == "voice_sample_grain_size")   grainSizeMs = limit (value, 0.001f, 100.0f);
    else if (id == "voice_sample_spray")        spray = limit (value, 0.0f, 1.0f);
    else if (id == "voice_sample_grain_count")  grainCount = limit (value, 1.0f, 8.0f);
    else if (id == "voice_sample_granular")     granular = value > 0.5f;
}

void SampleVoice::pushEnvelopeSettings() noexcept
{
    // The envelope never runs an attack or decay shorter than 0.1 ms.
    envelope.setStages (juce::jmax (attackMs.load (std::memory_order_relaxed), 0.1f),
                        juce::jmax (holdMs.load (std::memory_order_relaxed), 0.0f),
                        juce::jmax (decayMs.load (std::memory_order_relaxed), 0.1f),
                        limit (curve.load (std::memory_order_relaxed), -0.99f, 0.99f));
}

//==============================================================================
void SampleVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);

    if (sampleVersion.load (std::memory_order_acquire) != playbackVersion)
        acquireInstalledSample();

    createModulatedParameters();

    const auto ramp = newSampleRate > 0.0 ? (int) std::floor (0.005 * newSampleRate) : 0;
    volumeSmoother.reseat (volume, ramp);
    pitchSmoother.reseat (pitch, ramp);
    startSmoother.reseat (start, ramp);
    lengthSmoother.reseat (length, ramp);
    grainSizeSmoother.reseat (grainSizeMs, ramp);
    spraySmoother.reseat (spray, ramp);
    grainCountSmoother.reseat (grainCount, ramp);

    for (size_t k = 0; k < parameterPositions.size(); ++k)
    {
        const auto position = findParameterPosition (blockIds[k]);

        if (position >= 0)
            parameterPositions[k] = position;
    }

    buildParameterCache();
    pushParameterValues();

    envelope.prepare (newSampleRate);
    pushEnvelopeSettings();

    for (auto& layer : layers)
        layer = {};

    layers[0].active = true;
}

void SampleVoice::reset() noexcept
{
    DrumVoice::reset();
    resetPlaybackState();
    grainSpawnCounters.fill (0);
}

void SampleVoice::onTrigger() noexcept
{
    if (isFadingOut() || isRetriggerPending())
        return;

    onDeferredTrigger();
}

void SampleVoice::onDeferredTrigger() noexcept
{
    for (auto& layer : layers)
        layer.position = 0.0;

    envelope.trigger();
    startDeclickFadeIn();

    // A retrigger whose fade-out ends mid-chunk cuts the sounding grains off
    // there: what they played up to it is still to be rendered.
    for (size_t i = 0; i < (size_t) numLayers; ++i)
        for (auto& grain : grainBanks[i])
        {
            if (grain.active && (i == 0 || layers[i].active))
                queueGrainRun (grain, juce::jmin (juce::jmax (grain.lengthSamples - grain.age, 1),
                                                  chunkPosition - grain.chunkOffset));

            grain.active = false;
            grain.chunkOffset = 0;
        }

    grainSpawnCounters.fill (0);
}

//==============================================================================
void SampleVoice::acquireInstalledSample() noexcept
{
    playbackVersion = sampleVersion.load (std::memory_order_acquire);

    if (playbackSample != nullptr)
        retirePlaybackSample();

    playbackSample = sampleSlot->get();
    playbackPcm = playbackSample != nullptr ? static_cast<const juce::int16*> (playbackSample->data.getData()) : nullptr;
    playbackFrames = playbackSample != nullptr && playbackPcm != nullptr ? playbackSample->numSamples : 0;
    playbackChannels = playbackSample != nullptr ? playbackSample->numChannels : 0;

    if (playbackChannels <= 0)
        playbackFrames = 0;

    resetPlaybackState();
}

void SampleVoice::retirePlaybackSample() noexcept
{
    const auto scope = retiredFifo.write (1);

    if (scope.blockSize1 > 0)
        retiredSamples[(size_t) scope.startIndex1] = std::move (playbackSample);
    else
        playbackSample.reset(); // the FIFO is full: the only case that frees here

    playbackPcm = nullptr;
    playbackFrames = playbackChannels = 0;
}

void SampleVoice::resetPlaybackState() noexcept
{
    setActive (false);

    for (auto& layer : layers)
        layer.position = 0.0;

    envelope.reset();

    for (auto& bank : grainBanks)
        for (auto& grain : bank)
            grain.active = false;
}

//==============================================================================
SampleVoice::BlockValues SampleVoice::readBlockValues() const noexcept
{
    const auto value = [this] (int id) { return getParameterValueAt (parameterPositions[(size_t) id], 0.0f); };

    BlockValues v;
    v.volume = value (volumeId);
    v.pitch = value (pitchId);
    v.start = value (startId);
    v.length = value (lengthId);
    v.grainSize = value (grainSizeId);
    v.spray = value (sprayId);
    v.grainCount = value (grainCountId);
    v.transpose = value (transposeId);
    v.poly = { value (poly1Id), value (poly2Id), value (poly3Id) };
    return v;
}

void SampleVoice::clearIfNeeded (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

void SampleVoice::stopNote() noexcept
{
    setActive (false);

    for (auto& layer : layers)
        layer.position = 0.0;
}

float SampleVoice::readSample (double position, int channel) const noexcept
{
    const auto sampleChannel = (size_t) juce::jmin (channel, playbackChannels - 1);
    const auto last = playbackFrames - 1;
    const auto p = position < 0.0 ? 0.0 : (position > (double) last ? (double) last : position);
    const auto i = (int) p;
    const auto f = (float) (p - (double) i);
    const auto stride = (size_t) playbackChannels;
    const auto a = (float) playbackPcm[(size_t) i * stride + sampleChannel] * pcmToFloat;
    const auto b = i < last ? (float) playbackPcm[(size_t) (i + 1) * stride + sampleChannel] * pcmToFloat : a;
    return (b - a) * f + a;
}

//==============================================================================
void SampleVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();

    if (sampleVersion.load (std::memory_order_acquire) != playbackVersion)
        acquireInstalledSample();

    if (playbackSample == nullptr)
    {
        if (isActive())
            for (int s = 0; s < n; ++s)
                processDeclick();

        clearIfNeeded (buffer);
        return;
    }

    if (! isActive())
    {
        const auto v = getParameterValueAt (parameterPositions[volumeId], 0.0f);

        for (int s = 0; s < n; ++s)
            volumeSmoother.advance (v);

        clearIfNeeded (buffer);
        return;
    }

    if (playbackFrames <= 0)
    {
        clearIfNeeded (buffer);
        return;
    }

    const auto values = readBlockValues();

    for (size_t i = 1; i < (size_t) numLayers; ++i)
    {
        auto& layer = layers[i];
        const auto offset = values.poly[i - 1];
        const auto on = offset != 0.0f; // NaN counts as on

        if (on && ! layer.wasActive)
            layer.position = layers[0].position;

        layer.active = layer.wasActive = on;
        layer.semitoneOffset = offset;
    }

    if (n <= 0)
        return;

    pushEnvelopeSettings();

    const auto frames = (double) playbackFrames;
    const auto voiceRate = DrumVoice::getSampleRate();
    // A voice prepared without a usable rate plays as if at 44100 Hz rather
    // than at an infinite speed.
    const auto rateRatio = playbackSample->sampleRate / (voiceRate > 0.0 ? voiceRate : 44100.0);
    const auto isReverse = reverse.load (std::memory_order_relaxed);
    const auto isLooping = loop.load (std::memory_order_relaxed);
    const auto isGranular = granular.load (std::memory_order_relaxed);
    auto chunkStart = 0;

    const auto endNote = [&] (int end)
    {
        if (isGranular)
            renderGrainChunk (buffer, chunkStart, end - chunkStart);

        stopNote();
    };

    for (int s = 0; s < n; ++s)
    {
        if (isGranular)
        {
            if (s - chunkStart == grainChunk)
            {
                renderGrainChunk (buffer, chunkStart, grainChunk);
                chunkStart = s;
            }

            // Grains played directly stay where they are; a retrigger then has
            // nothing of theirs to render.
            chunkPosition = s - chunkStart;
        }

        processDeclick();

        const auto smoothedVolume = volumeSmoother.advance (values.volume);
        const auto smoothedPitch = pitchSmoother.advance (values.pitch);
        const auto smoothedStart = startSmoother.advance (values.start);
        const auto smoothedLength = lengthSmoother.advance (values.length);

        Region region;
        region.length = juce::jmax ((double) smoothedLength * frames, 1.0);

        if (! isReverse)
        {
            region.start = (double) smoothedStart * frames;
            region.end = region.start + region.length;
        }
        else
        {
            region.end = (1.0 - (double) smoothedStart) * frames;
            region.start = juce::jmax (region.end - region.length, 0.0);
        }

        const auto env = envelope.processSample();

        std::array<double, numLayers> rates {};

        for (size_t i = 0; i < (size_t) numLayers; ++i)
            if (i == 0 || layers[i].active)
            {
                const float semitones = values.transpose + smoothedPitch + layers[i].semitoneOffset;

                if (semitones != lastSemitones[i]) // NaN never matches: taken afresh
                {
                    lastSemitones[i] = semitones;
                    lastPitchFactors[i] = std::pow (2.0, (double) semitones / 12.0);
                }

                rates[i] = lastPitchFactors[i] * rateRatio;
            }

        const auto gain = env * smoothedVolume * getDeclickGain();

        if (isGranular)
        {
            chunkGains[(size_t) (s - chunkStart)] = gain;
            scheduleGrains (s - chunkStart, region, rates, values);
        }
        else
        {
            renderDirect (buffer, s, region, rates, gain);
        }

        if (layers[0].position >= region.length)
        {
            if (! isLooping)
            {
                endNote (s + 1);
                return;
            }

            for (size_t i = 0; i < (size_t) numLayers; ++i)
                if (i == 0 || layers[i].active)
                    layers[i].position = std::fmod (layers[i].position, region.length);
        }

        if (envelope.isFinished())
        {
            endNote (s + 1);
            return;
        }
    }

    if (isGranular)
        renderGrainChunk (buffer, chunkStart, n - chunkStart);
}

void SampleVoice::renderDirect (juce::AudioBuffer<float>& buffer, int s, const Region& region,
                                const std::array<double, numLayers>& rates, float gain) noexcept
{
    const auto frames = (double) playbackFrames;
    const auto isReverse = reverse.load (std::memory_order_relaxed);
    std::array<double, numLayers> readPositions {};
    std::array<bool, numLayers> audible {};

    for (size_t i = 0; i < (size_t) numLayers; ++i)
    {
        if (i != 0 && ! layers[i].active)
            continue;

        readPositions[i] = isReverse ? region.end - layers[i].position : layers[i].position + region.start;
        audible[i] = readPositions[i] >= 0.0 && readPositions[i] < frames;
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto sum = 0.0f;

        for (size_t i = 0; i < (size_t) numLayers; ++i)
            if (audible[i])
                sum += readSample (readPositions[i], c);

        buffer.getWritePointer (c)[s] += sum * gain;
    }

    for (size_t i = 0; i < (size_t) numLayers; ++i)
        if (i == 0 || layers[i].active)
            layers[i].position += rates[i];
}
