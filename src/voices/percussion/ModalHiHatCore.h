#pragma once

#include "ImpulseLibrary.h"
#include "effects/StateVariableStage.h"
#include "voices/DrumVoice.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/AuxFeedbackDelay.h"
#include "voices/dsp/CombFilter.h"
#include "voices/dsp/ParameterSmoother.h"
#include "voices/dsp/StateVariableFilter.h"

#include <array>
#include <memory>

/** The sound of the two modal hi-hats: a crossfade of recorded impulses under
    attack/decay envelopes excites four tuned comb resonators and a feedback
    delay bus; their mix is high-passed by a tone filter.

    Owned by value by ModalHiHat1Voice and ModalHiHat2Voice, which differ only
    in their Config. prepare() runs on the message thread; everything else on
    the thread that renders the owning voice. The decoded impulses are shared,
    read-only, by every instance of a set (ImpulseLibrary).
*/
class ModalHiHatCore
{
public:
    static constexpr int maxImpulses = 6;
    static constexpr int numResonators = 4;
    static constexpr int stageRun = 32;   // samples a render takes through each stage at a time

    /** The per-sample and per-block parameters, in the voices' list order. */
    enum Parameter { volume, decay, pitch, tone, color, impulse, aux, numParameters };

    struct Config
    {
        ImpulseLibrary::Set set = ImpulseLibrary::Set::bright;
        int numImpulses = 5;
        float combFrequencies[numResonators] { 800.0f, 540.0f, 370.0f, 304.0f };
        float combFeedback = 0.75f;
        float auxToneMinimum = 1000.0f, auxToneSpan = 11000.0f, auxCutoffSpan = 1250.0f, auxCutoffBase = 2250.0f;
        float auxFeedbackPerColor = 0.3f;
        float defaults[numParameters] { 1.0f, 10.0f, 0.0f, 2222.42f, 1.0f, 1.0f, 0.0f };
        float minimums[numParameters] { 0.0f, 1.0f, -24.0f, 1000.0f, 0.0f, 0.0f, 0.0f };
        float maximums[numParameters] { 1.0f, 500.0f, 24.0f, 12000.0f, 1.0f, 1.0f, 1.0f };
        const char* ids[numParameters] {};
    };

    explicit ModalHiHatCore (const Config& config);

    //==============================================================================
    /** Message thread. Envelopes idle, combs and tone filter cleared and tuned,
        the aux bus sized; then the smoothers sit at the stored raw values. */
    void prepare (double sampleRate);
    /** Audio thread: every state of the sound back to silence, the settings kept. */
    void reset() noexcept;

    /** Stores a raw value as the voice's parameterChanged delivers it. A tone
        change while the voice is silent retunes the filter at once. */
    void setRawValue (Parameter parameter, float value, bool voiceActive) noexcept;
    float getRawValue (Parameter parameter) const noexcept   { return raw[parameter]; }

    /** setRawValue() for the parameter with that id; other ids are ignored. */
    void setRawValueById (const juce::String& id, float value, bool voiceActive) noexcept;

    /** The modulated values read at the start of an active block. */
    void setBlockValue (Parameter parameter, float value) noexcept   { block[parameter] = value; }

    void setSeed (std::uint32_t seed) noexcept   { auxBus.setSeed (seed); }

    //==============================================================================
    /** The start of a hit: impulses, resonators, tone filter and aux bus restart. */
    void startHit() noexcept;

    /** One output sample of the chain, before the declick gain. */
    float processSample() noexcept;

    //==============================================================================
    /** Message thread. The owning voice's prepare after DrumVoice::prepare:
        the core, then the voice's parameters, the cache positions of the ids
        of Config, the parameter cache and the refresh of every value. */
    void prepareVoice (DrumVoice& voice, int* cachePositions);

    /** Audio thread. The owning voice's render after its control tick: the
        silent path of an inactive voice, or the chain on channel 0 under the
        declick, copied to channel 1. Once hit, the chain runs until reset:
        impulses a crossfade has left at weight 0 stay primed, and would sound
        (and shape the next hit) as soon as the crossfade moves to them. */
    void renderVoice (DrumVoice& voice, const int* cachePositions, juce::AudioBuffer<float>& buffer) noexcept;

    //==============================================================================
    float renderExcitation() noexcept;
    void triggerExcitation() noexcept;
    float processResonator (int index, float offset, float input) noexcept;
    float getResonatorGain (int index) const noexcept;
    void initResonators() noexcept;
    float processFilter (float input) noexcept;
    void initFilter() noexcept;
    /** Every ramp at its given value (within the ranges), over rampLength
        samples from now on; afresh, each also forgets the inputs it took. */
    void seatSmoothers (int rampLength, bool afresh) noexcept;

    /** Crossfade weights over numImpulses for a position 0..1 (outside it, the end impulse alone). */
    static std::array<float, maxImpulses> computeImpulseWeights (float position, int numImpulses) noexcept;

    /** The first channel of impulse index at a fractional frame, as -1..1. */
    float sampleImpulseAt (int index, double position) const noexcept;

    const ImpulseLibrary::DecodedSet& getImpulses() const noexcept   { return *impulses; }

private:
    void updateAuxTargets() noexcept;
    void renderActive (DrumVoice& voice, const int* cachePositions, float* output, int numSamples) noexcept;

    /** What the render reads of one decoded impulse, taken once: the set never changes. */
    struct ImpulseView
    {
        bool present = false;    // held and not empty: it takes part in a hit
        bool readable = false;   // frames, channels and data to read
        const std::int16_t* pcm = nullptr;
        int frames = 0;
        size_t stride = 1;
        double sampleRate = 44100.0;
        double step = 1.0;       // frames per output sample at pitch 0

        float sampleAt (double position) const noexcept;
    };

    Config config;
    std::shared_ptr<const ImpulseLibrary::DecodedSet> impulses;
    ImpulseView views[maxImpulses];
    double positions[maxImpulses] {};
    bool impulseActive[maxImpulses] {};
    int numActiveImpulses = 0;
    AttackDecayEnvelope envelopes[maxImpulses];
    CombFilter combs[numResonators];
    // It designs the tone filter, whose state lives in toneState, so that a
    // sample's work keeps only the high-pass output and the state.
    StateVariableFilter toneFilter;
    StateVariableStage::Tuning toneTuning;
    StateVariableStage::State toneState;
    float lastCutoff = 0.0f;
    float sampleRate = 44100.0f;
    float raw[numParameters] {};   // as given: a hit's glides start from these
    float smoothedColor = 1.0f;     // the colour ramp's output, which sets the resonators' gain
    float block[numParameters] {};
    ParameterSmoother volumeSmoother, pitchSmoother, toneSmoother, colorSmoother, impulseSmoother, auxSmoother;
    AuxFeedbackDelay auxBus;
    float auxDelayScale = 1.0f;   // samples at the rate per sample at 48 kHz
    float auxDelayAtAnchor = 441.0f;   // the aux bus's delay setpoint in samples at 48 kHz (its own default at first)
    float auxTargetsFor[3] { NAN, NAN, NAN };
    bool auxSeatPending = false;   // after a reset, the next targets seat the aux bus's glides
    float ratioPitch = 0.0f;
    double ratio = 1.0;
    float weightsPosition = NAN;
    bool excitationHolds = false;   // within a render, the excitation's smoothers sit at the block's values
    int stagedSample = -1;                 // the sample of the staged run being excited, or -1
    int stagedHits[stageRun] {};           // the samples of the run at which hits started
    int numStagedHits = 0;
    std::array<float, maxImpulses> weights {};
    int weighted[maxImpulses] {};   // in order, the impulses the weights let sound
    int numWeighted = 0;
};
