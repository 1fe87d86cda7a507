#pragma once

#include "chord/BufferAllocator.h"
#include "chord/ChordEngine.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/percussion/PercussionCommon.h"

#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The chord machine (factory key "PlaitsChords"): each trigger plays a
    sustained four-note chord from the chord engine under a 1 ms attack and
    a linear decay.

    Owned by a track; rendered on the audio thread (see DrumVoice). The engine
    runs at its own internal rate in chunks of 24 samples, rendered whenever
    the linear resampler needs the next internal sample, so the output does
    not depend on how the host splits its blocks. Volume, chord, morph and
    inversion glide over 5 ms ramps stepped once per output sample; the pitch
    is used as read once per block, the decay only as delivered to
    parameterChanged(), so modulation does not reach it. Once triggered the
    voice keeps running (the envelope rests at 0) until it is reset. A render
    call writes at most 2048 samples and leaves the rest of a longer buffer
    alone. Nothing allocates after prepare(): the engine's tables live in the
    voice's own 4 KiB buffer.
*/
class PlaitsChordVoice : public DrumVoice
{
public:
    static constexpr int maxBlockSize = 2048;
    static constexpr int engineChunkSize = 24;

    PlaitsChordVoice();
    ~PlaitsChordVoice() override;

    /** A new list of the voice's 6 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Chord Machine"; }
    juce::String getDescription() const override
    {
        return "Chord synthesizer. Blends divide-down organ and wavetable synthesis with 17 chord types and voice inversions.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Parameter { volumeValue, pitchValue, decayValue, chordValue, morphValue, inversionValue, numParameters };

    float nextInternalSample (const plaits::EngineParameters& engineParameters) noexcept;

    alignas (16) unsigned char engineMemory[4096] {};
    plaits::BufferAllocator allocator;
    AttackDecayEnvelope envelope;

    float resampleRatio = 1.0f;
    float resamplePosition = 0.0f;
    float previousSample = 0.0f;
    float nextSample = 0.0f;

    float engineOut[engineChunkSize] {};
    float engineAux[engineChunkSize] {};
    int engineRead = engineChunkSize;

    float delivered[numParameters] { 0.7f, 220.0f, 1500.0f, 1.0f, 0.15f, 0.0f };
    percussion::ValueRange ranges[numParameters];
    ParameterSmoother volumeSmoother, chordSmoother, morphSmoother, inversionSmoother;
    int positions[numParameters] { 0, 1, 2, 3, 4, 5 };

    plaits::ChordEngine engine;

    JUCE_DECLARE_NON_COPYABLE (PlaitsChordVoice)
};
