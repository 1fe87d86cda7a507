// The audio-thread half of SampleVoice: parameters, triggers and rendering.
#include "SampleVoice.h"
#include "effects/ProcessorFeatures.h"

#include <atomic>
#include <cmath>

#if JUCE_USE_SSE_INTRINSICS && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 // The per-function target attribute used below is GCC and Clang syntax; it lets single functions
 // use AVX2 without building the whole file for it, so the processor has to be checked at run time
 // before they are called.
 #define QUARO_STEADY_EIGHT_AT_A_TIME 1
#endif

namespace
{
// Each value doubles as an index into blockIds and parameterPositions, so the order here must
// match the strings below exactly. A name added to one list only would make a voice read the wrong
// parameter without any error.
enum BlockId
{
    volumeId, pitchId, startId, lengthId, grainSizeId, sprayId, grainCountId, transposeId, poly1Id, poly2Id, poly3Id
};

// prepare() looks up each of these once and keeps its position, so that rendering never has to
// compare strings.
constexpr const char* blockIds[] = {
    "voice_sample_volume", "voice_sample_pitch", "voice_sample_start", "voice_sample_length",
    "voice_sample_grain_size", "voice_sample_spray", "voice_sample_grain_count", "voice_sample_transpose",
    "voice_sample_poly1", "voice_sample_poly2", "voice_sample_poly3"
};

// Both comparisons are false for NaN, so NaN passes through unchanged. Otherwise limit (30, -24,
// 24) gives 24.
float limit (float value, float low, float high) noexcept
{
    return value < low ? low : (value > high ? high : value);
}

#if QUARO_STEADY_EIGHT_AT_A_TIME
// While this is set, playOneLayer() skips the eight-at-a-time path and runs its plain loop for
// every sample.
std::atomic<bool> steadyOneAtATime { false };

/** Where a single forward layer reads, as playOneLayer() takes it. */
struct ForwardRead
{
    // Interleaved 16-bit samples, as playbackPcm holds them.
    const juce::int16* pcm = nullptr;
    // All in frames: regionStart is added to the playing position to get the read position,
    // lastPosition is the index of the final frame, and rate is how far the position moves for
    // each output sample.
    double regionStart = 0.0, regionLength = 0.0, lastPosition = 0.0, rate = 0.0;
    float gain = 0.0f;
    const float* gains = nullptr; // each sample's, in place of gain
};

// The 16-bit values of each 32-bit lane, its low half and its high half, as floats.
__attribute__ ((target ("avx2"))) inline __m256 lowHalvesOf (__m256i v) noexcept
{
    // Shifting the low half up and then arithmetically back down copies its sign bit through the
    // lane. For a lane of 0x0001FFFF the first shift leaves 0xFFFF0000 and the second gives -1,
    // where a mask would give 65535.
    return _mm256_cvtepi32_ps (_mm256_srai_epi32 (_mm256_slli_epi32 (v, 16), 16));
}

__attribute__ ((target ("avx2"))) inline __m256 highHalvesOf (__m256i v) noexcept
{
    // The arithmetic shift drops the low half and keeps the sign of the high one, so no first
    // shift is needed here.
    return _mm256_cvtepi32_ps (_mm256_srai_epi32 (v, 16));
}

/** readSample()'s step from a to b by f, in PCM units, added to a sum of zero. */
__attribute__ ((target ("avx2"))) inline __m256 readBetween (__m256 a, __m256 b, __m256 f, __m256 toFloat) noexcept
{
    // Both values are scaled before they are subtracted, in the order readSample() uses. Scaling
    // the result instead would save a multiplication but could round differently from the
    // one-at-a-time loop.
    const auto x = _mm256_mul_ps (a, toFloat), y = _mm256_mul_ps (b, toFloat);
    return _mm256_add_ps (_mm256_setzero_ps(), _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (y, x), f), x));
}

/** playOneLayer()'s forward steps eight at a time on processors with AVX2,
    for as long as eight reads lie inside the sample short of its last frame
    and the region goes on past them: there every step does the one-at-a-time
    loop's operations, so it gives its numbers to the bit. The positions still
    move on one add at a time, as theirs do. Returns how many it played;
    position is moved on past them. right may be null. */
template <bool stereoSample>
__attribute__ ((target ("avx2")))
int playForwardEightAtATime (const ForwardRead& read, double& position, float* left, float* right, int numSamples) noexcept
{
    constexpr float pcmToFloat = 1.0f / 32768.0f;
    const auto regionStart = _mm256_set1_pd (read.regionStart);
    const auto toFloat = _mm256_set1_ps (pcmToFloat);
    const auto oneGain = _mm256_set1_ps (read.gain);
    // Four bytes are fetched per lane, which is one stereo frame or two neighbouring mono frames.
    // The scale given to the gather below, 4 or 2 bytes, turns a frame index into the matching
    // address.
    const auto* frames = reinterpret_cast<const int*> (read.pcm);
    const auto rate = read.rate;
    auto p = position;
    auto played = 0;

    for (; played + 8 <= numSamples; played += 8)
    {
        // Repeated adds round differently from p0 + k * rate, so the chain has to stay a chain. p8
        // is not read from in this round: it is where the next eight begin, and it tells whether
        // the last step would reach the region's end.
        const auto p0 = p, p1 = p0 + rate, p2 = p1 + rate, p3 = p2 + rate, p4 = p3 + rate, p5 = p4 + rate,
                   p6 = p5 + rate, p7 = p6 + rate, p8 = p7 + rate;

        // The positions rise, because the caller only comes here with a rate above zero, so
        // testing the first and last read covers those between. With 1000 frames lastPosition is
        // 999: a last read at 998.5 may use frames 998 and 999, while one at 999.0 has no next
        // frame and is left to the plain loop. The negated form also stops on NaN.
        if (! (p8 < read.regionLength && p0 + read.regionStart >= 0.0 && p7 + read.regionStart < read.lastPosition))
            break;

        const auto q03 = _mm256_add_pd (_mm256_setr_pd (p0, p1, p2, p3), regionStart);
        const auto q47 = _mm256_add_pd (_mm256_setr_pd (p4, p5, p6, p7), regionStart);
        // Truncation equals floor here since the reads are known not to be negative. The fraction
        // is taken in double and only then narrowed to float, as the plain loop does.
        const auto i03 = _mm256_cvttpd_epi32 (q03), i47 = _mm256_cvttpd_epi32 (q47);
        const auto f = _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (q47, _mm256_cvtepi32_pd (i47))),
                                        _mm256_cvtpd_ps (_mm256_sub_pd (q03, _mm256_cvtepi32_pd (i03))));
        const auto index = _mm256_set_m128i (i47, i03);
        const auto gain = read.gains != nullptr ? _mm256_loadu_ps (read.gains + played) : oneGain;
        __m256 sumLeft, sumRight;

        if constexpr (stereoSample)
        {
            // A 32-bit lane holds a frame's two channels.
            const auto here = _mm256_i32gather_epi32 (frames, index, 4);
            // Moving the base on by one int moves every lane on by one stereo frame.
            const auto next = _mm256_i32gather_epi32 (frames + 1, index, 4);
            sumLeft = readBetween (lowHalvesOf (here), lowHalvesOf (next), f, toFloat);
            sumRight = readBetween (highHalvesOf (here), highHalvesOf (next), f, toFloat);
        }
        else
        {
            // A 32-bit lane holds a frame and the next.
            const auto both = _mm256_i32gather_epi32 (frames, index, 2);
            sumLeft = sumRight = readBetween (lowHalvesOf (both), highHalvesOf (both), f, toFloat);
        }

        _mm256_storeu_ps (left + played, _mm256_add_ps (_mm256_loadu_ps (left + played), _mm256_mul_ps (sumLeft, gain)));
        if (right != nullptr)
            _mm256_storeu_ps (right + played, _mm256_add_ps (_mm256_loadu_ps (right + played), _mm256_mul_ps (sumRight, gain)));

        p = p8;
    }

    // When the loop broke off early this is the first position not yet played, so the caller can
    // go on from it without a gap or a repeat.
    position = p;
    return played;
}
#endif
} // namespace

//==============================================================================
void SampleVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // Ids outside this voice's prefix leave here before the chain of comparisons. An id with the
    // prefix but without a branch below changes nothing.
    if (! id.startsWith ("voice_sample_"))
        return;

    // These fields seed the smoothers, feed the envelope and hold the switches. Once a block is
    // rendering, the values for pitch, volume, region and grains come from the parameter cache
    // through readBlockValues() instead.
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

// Called on prepare and again for each block that has a sounding note, so a changed envelope time
// is heard from the next block and not in the middle of one.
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

    // A sample installed before the voice was prepared is taken up here, ahead of the first block.
    if (sampleVersion.load (std::memory_order_acquire) != playbackVersion)
        acquireInstalledSample();

    createModulatedParameters();

    // The ramps last 5 ms in whole samples: 240 at 48000 Hz, and 220 at 44100 Hz, where 220.5 is
    // rounded down. Without a usable rate the length is 0.
    seatSmoothers (newSampleRate > 0.0 ? (int) std::floor (0.005 * newSampleRate) : 0, false);

    for (size_t k = 0; k < parameterPositions.size(); ++k)
    {
        const auto position = findParameterPosition (blockIds[k]);

        // An id that is not found keeps the position it had before, so a failed lookup does not
        // overwrite an earlier good one.
        if (position >= 0)
            parameterPositions[k] = position;
    }

    buildParameterCache();
    pushParameterValues();

    envelope.prepare (newSampleRate);
    pushEnvelopeSettings();

    for (auto& layer : layers)
        layer = {};

    // Layer 0 is the note itself. render() switches only the layers from 1 up, by their poly
    // values, and treats layer 0 as playing whatever this flag says.
    layers[0].active = true;
}

void SampleVoice::reset() noexcept
{
    DrumVoice::reset();
    resetPlaybackState();
    grainSpawnCounters.fill (0);

    // The ramps sit at the values given, as a prepare seats them.
    seatSmoothers (volumeSmoother.getRampLength(), true);
}

void SampleVoice::seatSmoothers (int ramp, bool afresh) noexcept
{
    // Each smoother is paired with the value last given to parameterChanged(). A new smoothed
    // parameter has to be added here as well, or a prepare and a reset would leave its ramp where
    // it was.
    const std::pair<ParameterSmoother*, float> seats[] { { &volumeSmoother, volume }, { &pitchSmoother, pitch },
                                                         { &startSmoother, start }, { &lengthSmoother, length },
                                                         { &grainSizeSmoother, grainSizeMs }, { &spraySmoother, spray },
                                                         { &grainCountSmoother, grainCount } };
    for (const auto& [smoother, value] : seats)
    {
        if (afresh)
            smoother->restart (value, ramp);
        else
            smoother->reseat (value, ramp);
    }
}

void SampleVoice::onTrigger() noexcept
{
    // While a fade-out runs or a retrigger is already waiting, starting now would cut the old
    // sound off with a click. The start is left to onDeferredTrigger().
    if (isFadingOut() || isRetriggerPending())
        return;

    onDeferredTrigger();
}

void SampleVoice::onDeferredTrigger() noexcept
{
    // Every layer starts again from the region's beginning, the silent ones too.
    for (auto& layer : layers)
        layer.position = 0.0;

    envelope.trigger();
    startDeclickFadeIn();

    // A retrigger whose fade-out ends mid-chunk cuts the sounding grains off
    // there: what they played up to it is still to be rendered.
    for (size_t i = 0; i < (size_t) numLayers; ++i)
        for (auto& grain : grainBanks[i])
        {
            // The run covers what is left of the grain, at least one sample, but no more than has
            // passed in this chunk since the grain's offset. With 80 samples left, an offset of 12
            // and the chunk at 20, 8 samples are queued.
            if (grain.active && (i == 0 || layers[i].active))
                queueGrainRun (grain, juce::jmin (juce::jmax (grain.lengthSamples - grain.age, 1),
                                                  chunkPosition - grain.chunkOffset));

            grain.active = false;
            grain.chunkOffset = 0;
        }

    // With the counters at zero the new note's grain timing does not depend on where the previous
    // note's stood.
    grainSpawnCounters.fill (0);
}

//==============================================================================
void SampleVoice::acquireInstalledSample() noexcept
{
    // The version is noted before the slot is read. If it moves on after this load, the next
    // comparison in render() differs and the slot is read again; noting it afterwards could mark a
    // newer sample as taken while an older one is playing.
    playbackVersion = sampleVersion.load (std::memory_order_acquire);

    if (playbackSample != nullptr)
        retirePlaybackSample();

    playbackSample = sampleSlot->get();
    playbackPcm = playbackSample != nullptr ? static_cast<const juce::int16*> (playbackSample->data.getData()) : nullptr;
    // Missing data or a channel count of zero leaves no frames, and render() turns away before any
    // read. readSample() relies on this, as it indexes with playbackFrames - 1 and
    // playbackChannels - 1.
    playbackFrames = playbackSample != nullptr && playbackPcm != nullptr ? playbackSample->numSamples : 0;
    playbackChannels = playbackSample != nullptr ? playbackSample->numChannels : 0;

    if (playbackChannels <= 0)
        playbackFrames = 0;

    // The positions and grains refer to the former sample, so a sounding note is stopped and not
    // carried over into the new one.
    resetPlaybackState();
}

void SampleVoice::retirePlaybackSample() noexcept
{
    // The scope commits the slot when it is destroyed at the end of the function, so the sample
    // has been moved in before a reader of the FIFO can see the slot as filled.
    const auto scope = retiredFifo.write (1);

    if (scope.blockSize1 > 0)
        retiredSamples[(size_t) scope.startIndex1] = std::move (playbackSample);
    else
        playbackSample.reset(); // the FIFO is full: the only case that frees here

    // The raw pointer led into the sample just given away, so it must not outlive this call.
    playbackPcm = nullptr;
    playbackFrames = playbackChannels = 0;
}

void SampleVoice::resetPlaybackState() noexcept
{
    // Shared by a reset and a change of sample. Unlike stopNote(), it also resets the envelope and
    // drops the grains.
    setActive (false);

    for (auto& layer : layers)
        layer.position = 0.0;

    envelope.reset();

    for (auto& bank : grainBanks)
        for (auto& grain : bank)
            grain.active = false;
}

//==============================================================================
SampleVoice::BlockValues SampleVoice::readBlockValues (bool forGrains) const noexcept
{
    // getParameterValueAt()'s numbers, with the cache's size read once: the
    // values' atomic loads would have it read again for each.
    const auto& cache = getParameterCache();
    const auto size = (int) cache.size();
    const auto value = [this, &cache, size] (int id)
    {
        const auto position = parameterPositions[(size_t) id];
        // A negative position, or one past the end of the cache, gives no parameter, and the value
        // then reads as 0.
        const auto* parameter = position >= 0 && position < size ? cache[(size_t) position].parameter : nullptr;
        return parameter != nullptr ? parameter->getValue() : 0.0f;
    };

    BlockValues v;
    v.volume = value (volumeId);
    v.pitch = value (pitchId);
    v.start = value (startId);
    v.length = value (lengthId);
    // Only the granular path uses these three, so a direct block saves the loads and leaves them
    // at their defaults.
    if (forGrains)
    {
        v.grainSize = value (grainSizeId);
        v.spray = value (sprayId);
        v.grainCount = value (grainCountId);
    }
    v.transpose = value (transposeId);
    v.poly = { value (poly1Id), value (poly2Id), value (poly3Id) };
    return v;
}

void SampleVoice::clearIfNeeded (juce::AudioBuffer<float>& buffer) const noexcept
{
    // JUCE buffers remember having been cleared until someone asks for write access, so a silent
    // voice need not write the same zeros again.
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

void SampleVoice::stopNote() noexcept
{
    // The envelope is left as it stands, since the next trigger restarts it. Grains still marked
    // active are dropped by that trigger too.
    setActive (false);

    for (auto& layer : layers)
        layer.position = 0.0;
}

// Reads between two frames in a straight line: at position 10.25 with 0.5 in frame 10 and 0.7 in
// frame 11 the result is 0.2 * 0.25 + 0.5 = 0.55. It needs at least one frame and one channel.
float SampleVoice::readSample (double position, int channel) const noexcept
{
    // An output channel beyond the sample's last one repeats that last one, so a mono sample
    // sounds in every output channel.
    const auto sampleChannel = (size_t) juce::jmin (channel, playbackChannels - 1);
    const auto last = playbackFrames - 1;
    const auto p = position < 0.0 ? 0.0 : (position > (double) last ? (double) last : position);
    const auto i = (int) p;
    const auto f = (float) (p - (double) i);
    const auto stride = (size_t) playbackChannels;
    const auto a = (float) playbackPcm[(size_t) i * stride + sampleChannel] * pcmToFloat;
    // The last frame has no successor, so it is held instead of reading past the data.
    const auto b = i < last ? (float) playbackPcm[(size_t) (i + 1) * stride + sampleChannel] * pcmToFloat : a;
    return (b - a) * f + a;
}

//==============================================================================
void SampleVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();

    // This comes before anything touches the sample. Taking up a new one also makes the voice
    // inactive, so such a block ends in the silent branch for idle voices or the one for a missing
    // sample.
    if (sampleVersion.load (std::memory_order_acquire) != playbackVersion)
        acquireInstalledSample();

    if (playbackSample == nullptr)
    {
        // A voice without a sample still takes its declick steps, so its fade state moves on by
        // the length of the block.
        if (isActive())
            for (int s = 0; s < n; ++s)
                processDeclick();

        clearIfNeeded (buffer);
        return;
    }

    if (! isActive())
    {
        // An idle voice lets its volume ramp follow the parameter, so that the next note does not
        // begin with a glide from an old level.
        const auto v = getParameterValueAt (parameterPositions[volumeId], 0.0f);

        // Once the ramp has arrived, further steps only settle its flag,
        // which one more step does.
        for (int s = 0; s < n; ++s)
            if (volumeSmoother.advance (v); volumeSmoother.isSettledAt (v))
            {
                if (s + 1 < n)
                    volumeSmoother.advance (v);
                break;
            }

        clearIfNeeded (buffer);
        return;
    }

    if (playbackFrames <= 0)
    {
        clearIfNeeded (buffer);
        return;
    }

    // Read once, so that a switch flipped during the block cannot leave half of it scheduled as
    // grains and the rest played directly.
    const auto isGranular = granular.load (std::memory_order_relaxed);
    const auto values = readBlockValues (isGranular);

    for (size_t i = 1; i < (size_t) numLayers; ++i)
    {
        auto& layer = layers[i];
        const auto offset = values.poly[i - 1];
        const auto on = offset != 0.0f; // NaN counts as on

        // A layer that has just been switched on joins at the main layer's position, not at one
        // left from its last use. An offset of exactly 0 means off.
        if (on && ! layer.wasActive)
            layer.position = layers[0].position;

        layer.active = layer.wasActive = on;
        layer.semitoneOffset = offset;
    }

    // An empty block has still updated the layer switches above, but steps neither the envelope
    // nor the ramps.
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
    auto chunkStart = 0;

    // The end is exclusive and callers pass s + 1, so the sample on which the note ended is
    // included. The grains have to be rendered before stopNote() changes the state they play from.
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
            // Checked before the sample is handled, so the offset s - chunkStart used below stays
            // under grainChunk.
            if (s - chunkStart == grainChunk)
            {
                renderGrainChunk (buffer, chunkStart, grainChunk);
                chunkStart = s;
            }

            // Grains played directly stay where they are; a retrigger then has
            // nothing of theirs to render.
            chunkPosition = s - chunkStart;
        }

        // Without a fade the declick step changes nothing, here or later in the block.
        const auto declickSteady = ! isFadingIn() && ! isFadingOut();
        // The flag above is taken before this step, so the sample on which a fade finishes still
        // goes through the sample-by-sample path, and a steady run can begin with the next one at
        // the earliest.
        processDeclick();

        const auto smoothedVolume = volumeSmoother.advance (values.volume);
        const auto smoothedPitch = pitchSmoother.advance (values.pitch);
        const auto smoothedStart = startSmoother.advance (values.start);
        const auto smoothedLength = lengthSmoother.advance (values.length);

        Region region;
        // At least one frame, which keeps the divisor of the fmod below away from zero when a loop
        // wraps.
        region.length = juce::jmax ((double) smoothedLength * frames, 1.0);

        if (! isReverse)
        {
            region.start = (double) smoothedStart * frames;
            region.end = region.start + region.length;
        }
        else
        {
            // In reverse the start is measured from the sample's end. With 1000 frames, start 0.1
            // and length 0.5, forward playing covers 100 to 600, while reverse runs from 900 down
            // to 400.
            region.end = (1.0 - (double) smoothedStart) * frames;
            region.start = juce::jmax (region.end - region.length, 0.0);
        }

        std::array<double, numLayers> rates {};

        for (size_t i = 0; i < (size_t) numLayers; ++i)
            if (i == 0 || layers[i].active)
            {
                const float semitones = values.transpose + smoothedPitch + layers[i].semitoneOffset;

                if (semitones != lastSemitones[i]) // NaN never matches: taken afresh
                {
                    lastSemitones[i] = semitones;
                    // An octave up gives 2.0 and one down 0.5. The power is worked out again only
                    // when the semitones change, as it would be costly for every layer and sample.
                    lastPitchFactors[i] = std::pow (2.0, (double) semitones / 12.0);
                }

                rates[i] = lastPitchFactors[i] * rateRatio;
            }

        // Ramps that have arrived give the same values for the rest of the
        // block: from here the region, the speeds and the level stand still.
        if (! isGranular && declickSteady && volumeSmoother.isSettledAt (values.volume)
            && pitchSmoother.isSettledAt (values.pitch) && startSmoother.isSettledAt (values.start)
            && lengthSmoother.isSettledAt (values.length))
        {
            // Gathers what stands still for the rest of the block. The current sample s has had
            // its ramp and declick steps but not its envelope step, which the run takes itself.
            SteadyRun run;
            run.region = region;
            run.rates = rates;
            for (size_t i = 0; i < (size_t) numLayers; ++i)
                if (i == 0 || layers[i].active)
                    run.layerIndices[(size_t) run.numLayersPlaying++] = i;
            run.volume = smoothedVolume;
            run.declickGain = getDeclickGain();
            run.reverse = isReverse;
            run.looping = isLooping;

            // The ramps' flags as further steps would have left them: one
            // more step settles them as any number more would.
            if (renderSteadyRun (buffer, s, run) - s > 1)
            {
                // The run began on a sample whose ramp step was already taken, so this is needed
                // only when it played more than that one sample.
                volumeSmoother.advance (values.volume);
                pitchSmoother.advance (values.pitch);
                startSmoother.advance (values.start);
                lengthSmoother.advance (values.length);
            }
            return;
        }

        const auto env = envelope.processSample();
        const auto gain = env * smoothedVolume * getDeclickGain();

        if (isGranular)
        {
            // Grains are rendered a chunk at a time, so the gain of each sample is kept at its
            // offset in the chunk.
            chunkGains[(size_t) (s - chunkStart)] = gain;
            scheduleGrains (s - chunkStart, region, rates, values);
        }
        else
        {
            renderDirect (buffer, s, region, rates, gain);
        }

        // Layer 0 alone decides when the region is over. A layer pitched higher may already be
        // past the end by then and runs on until this moment.
        if (layers[0].position >= region.length)
        {
            if (! isLooping)
            {
                endNote (s + 1);
                return;
            }

            // All layers wrap together and keep what they overshot by: with a length of 500, a
            // position of 500.25 becomes 0.25. Setting it to 0 would shift the pitch slightly on
            // each pass.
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

    // The last chunk is usually shorter than grainChunk and has to be played before the block is
    // handed back.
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
        // A region may reach past either end of the sample. Such reads are left silent, as
        // readSample() would otherwise hold the value of the edge frame.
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

    // The positions move on even for layers that were inaudible, so they stay in time, and only
    // after every channel has read from the same place.
    for (size_t i = 0; i < (size_t) numLayers; ++i)
        if (i == 0 || layers[i].active)
            layers[i].position += rates[i];
}

//==============================================================================
int SampleVoice::renderSteadyRun (juce::AudioBuffer<float>& buffer, int s, const SteadyRun& run) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto mono = playbackChannels == 1;
    auto ended = false;

    // One layer into one or two channels, as a sample player plays: its own loop.
    float* left = nullptr;
    float* right = nullptr;
    // playOneLayer() handles one or two channels on either side. More layers or channels go
    // through playSteady(), and left staying null is what marks that case from here on.
    if (run.numLayersPlaying == 1 && buffer.getNumChannels() >= 1 && buffer.getNumChannels() <= 2
        && playbackChannels <= 2)
    {
        left = buffer.getWritePointer (0);
        right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    }

    const auto playLayer = [&] (int numSamples, float gain, const float* gains)
    {
        // Choosing the template here keeps the tests for channels and direction out of the
        // per-sample loop. s is captured by reference, so each call starts at the current sample.
        if (mono)
            return run.reverse ? playOneLayer<false, true> (left, right, s, numSamples, gain, gains, run, ended)
                               : playOneLayer<false, false> (left, right, s, numSamples, gain, gains, run, ended);
        return run.reverse ? playOneLayer<true, true> (left, right, s, numSamples, gain, gains, run, ended)
                           : playOneLayer<true, false> (left, right, s, numSamples, gain, gains, run, ended);
    };

    const auto play = [&] (int numSamples, float gain)
    {
        if (left != nullptr)
            return playLayer (numSamples, gain, nullptr);
        return mono ? playSteady<true> (buffer, s, numSamples, gain, run, ended)
                    : playSteady<false> (buffer, s, numSamples, gain, run, ended);
    };

    while (s < n && ! ended)
    {
        // A hold gives one level for its length: no step of the envelope
        // each sample, and it never ends the note.
        if (const auto holding = envelope.getSteadyLength (n - s); holding > 0)
        {
            // The region can run out before the hold does, so the envelope is moved on only by the
            // samples that were really played.
            const auto played = play (holding, envelope.getSteadyOutput() * run.volume * run.declickGain);
            envelope.skipSteady (played);
            s += played;
            continue;
        }

        if (left != nullptr)
        {
            // Through an attack or a decay the level moves every sample: a
            // stretch's gains first, up to the hold (whose steady steps give
            // what these would) or the envelope's end, then the stretch in
            // one go. A note the region ends sooner
            // leaves the envelope where one step a sample would have.
            constexpr int stretch = 64;
            std::array<float, stretch> gains;
            const auto before = envelope;
            const auto limit = juce::jmin (n - s, stretch);
            auto count = 0;
            auto finished = false;

            // The count == 0 test lets one step through even in the hold stage, for when no steady
            // length was reported. Without it the stretch could be empty and the outer loop would
            // never move on.
            while (count < limit && ! finished && (count == 0 || envelope.getStage() != AhdEnvelope::Stage::hold))
            {
                const auto env = envelope.processSample();
                gains[(size_t) count++] = env * run.volume * run.declickGain;
                finished = envelope.isFinished();
            }

            // The single gain is ignored when an array is given, so its value here does not
            // matter.
            const auto played = playLayer (count, 0.0f, gains.data());
            if (played < count)
            {
                // If 64 gains were prepared but the region ended after 20, the envelope is put
                // back and stepped 20 times.
                envelope = before;
                for (int k = 0; k < played; ++k)
                    envelope.processSample();
            }
            s += played;
            // With the whole stretch played, the envelope may still have finished on its last
            // sample, which ends the note just as the region would.
            ended = ended || finished;
            continue;
        }

        // With several layers or more channels the moving envelope is followed one sample at a
        // time, through the same loop that plays the holds.
        const auto env = envelope.processSample();
        s += play (1, env * run.volume * run.declickGain);
        ended = ended || envelope.isFinished();
    }

    // Done only after the loop, because the play functions write their positions back on return
    // and would otherwise undo the reset to 0.
    if (ended)
        stopNote();

    return s;
}

template <bool stereoSample, bool reversed>
int SampleVoice::playOneLayer (float* left, float* right, int s, int numSamples, float gain, const float* gains,
                               const SteadyRun& run, bool& ended) noexcept
{
    // readSample()'s numbers, with what it looks up each time taken once.
    const auto* const pcm = playbackPcm;
    const auto stride = (size_t) playbackChannels;
    const auto last = playbackFrames - 1;
    const auto lastPosition = (double) last;
    const auto frames = (double) playbackFrames;
    const auto regionStart = run.region.start, regionEnd = run.region.end, regionLength = run.region.length;
    // Index 0 is right since this runs only when a single layer plays, and layer 0 always does.
    const auto rate = run.rates[0];
    auto position = layers[0].position;
    auto played = 0;

   #if QUARO_STEADY_EIGHT_AT_A_TIME
    // The vector path needs rising positions, hence forward playing and a rate above zero, and the
    // run-time check for AVX2 has to come before the call.
    if constexpr (! reversed)
        if (ProcessorFeatures::hasAvx2 && rate > 0.0 && ! steadyOneAtATime.load (std::memory_order_relaxed))
            played = playForwardEightAtATime<stereoSample> ({ pcm, regionStart, regionLength, lastPosition, rate, gain, gains }, position,
                                                            left + s, right != nullptr ? right + s : nullptr, numSamples);
   #endif

    // Takes over where the eight-at-a-time path stopped: fewer than eight samples left, the
    // sample's last frame, or the region's end. After a loop wraps it stays in charge until this
    // call returns.
    while (played < numSamples)
    {
        const auto t = s + played;
        const auto g = gains != nullptr ? gains[played] : gain;
        // Counted before the region test, so that a sample which ends the note is included in the
        // result.
        ++played;

        const auto p = reversed ? regionEnd - position : position + regionStart;
        auto sumLeft = 0.0f, sumRight = 0.0f;

        if (p >= 0.0 && p < frames)
        {
            // A read between the last frame and the end is pulled back: with 1000 frames, 999.5
            // becomes 999 with a fraction of 0, which gives the last frame's own value.
            const auto q = p > lastPosition ? lastPosition : p;
            const auto i = (int) q;
            const auto f = (float) (q - (double) i);
            const auto* frame = pcm + (size_t) i * stride;
            const auto hasNext = i < last;
            const auto a = (float) frame[0] * pcmToFloat;
            const auto b = hasNext ? (float) frame[stride] * pcmToFloat : a;
            sumLeft += (b - a) * f + a;

            if constexpr (stereoSample)
            {
                const auto c = (float) frame[1] * pcmToFloat;
                const auto d = hasNext ? (float) frame[stride + 1] * pcmToFloat : c;
                sumRight += (d - c) * f + c;
            }
        }

        left[t] += sumLeft * g;
        if (right != nullptr)
            right[t] += (stereoSample ? sumRight : sumLeft) * g;

        position += rate;

        if (position >= regionLength)
        {
            if (! run.looping)
            {
                ended = true;
                break;
            }

            position = std::fmod (position, regionLength);
        }
    }

    // Written once at the end, including when the loop was left early, so the next stretch
    // continues from here.
    layers[0].position = position;
    return played;
}

template <bool monoSample>
int SampleVoice::playSteady (juce::AudioBuffer<float>& buffer, int s, int numSamples, float gain, const SteadyRun& run,
                             bool& ended) noexcept
{
    const auto frames = (double) playbackFrames;
    const auto& region = run.region;
    const auto numChannels = buffer.getNumChannels();
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto layerCount = run.numLayersPlaying;

    // The layers' positions in locals for the stretch: the samples written
    // could alias them.
    std::array<double, numLayers> positions {}, reads {};
    std::array<bool, numLayers> audible {};
    for (int k = 0; k < layerCount; ++k)
        positions[(size_t) k] = layers[run.layerIndices[(size_t) k]].position;

    auto played = 0;

    while (played < numSamples)
    {
        const auto t = s + played;
        ++played;

        for (int k = 0; k < layerCount; ++k)
        {
            const auto position = positions[(size_t) k];
            reads[(size_t) k] = run.reverse ? region.end - position : position + region.start;
            audible[(size_t) k] = reads[(size_t) k] >= 0.0 && reads[(size_t) k] < frames;
        }

        // A mono sample reads the same numbers for every channel.
        auto value = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            if (! monoSample || c == 0)
            {
                auto sum = 0.0f;
                for (int k = 0; k < layerCount; ++k)
                    if (audible[(size_t) k])
                        sum += readSample (reads[(size_t) k], c);
                value = sum * gain;
            }

            out[c][t] += value;
        }

        for (int k = 0; k < layerCount; ++k)
            positions[(size_t) k] += run.rates[run.layerIndices[(size_t) k]];

        // The playing layers were collected in ascending order starting with layer 0, so entry 0
        // is the main layer, whose position rules the region's end as in render().
        if (positions[0] >= region.length)
        {
            if (! run.looping)
            {
                ended = true;
                break;
            }

            for (int k = 0; k < layerCount; ++k)
                positions[(size_t) k] = std::fmod (positions[(size_t) k], region.length);
        }
    }

    for (int k = 0; k < layerCount; ++k)
        layers[run.layerIndices[(size_t) k]].position = positions[(size_t) k];

    return played;
}

void SampleVoice::playSteadyRunsOneSampleAtATime (bool shouldLimit) noexcept
{
   #if QUARO_STEADY_EIGHT_AT_A_TIME
    // The flag is atomic, so it may be set while a voice renders. playOneLayer() looks at it once
    // per call, so a change takes effect from the next stretch.
    steadyOneAtATime = shouldLimit;
   #else
    // Without the AVX2 path every sample is already played one at a time, so there is nothing to
    // switch.
    juce::ignoreUnused (shouldLimit);
   #endif
}
