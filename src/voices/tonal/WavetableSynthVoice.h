#pragma once

#include "WavetableFrameSet.h"
#include "voices/AudioSampleImporter.h"
#include "voices/DrumVoice.h"
#include "voices/SampleSlot.h"
#include "voices/dsp/AttackDecayEnvelope.h"
#include "voices/dsp/ParameterSmoother.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The wavetable synthesiser (factory key "WavetableSynth"): one carrier
    reading a wavetable, its phase pushed by a sine modulator, under an
    amplitude envelope, a modulation envelope and an upward pitch envelope,
    with a scan across the frames that follows the amplitude envelope, soft
    clipping and a Haas delay on the right channel for width.

    Owned by a track. render() and the trigger hooks run on the audio thread
    (see DrumVoice). The frames come from an installed sample, cut into a
    frame set on the installing thread (message thread or a sample-loading
    thread). The sample and its set are immutable and shared: another voice
    or the undo history may hold them too, so a track that comes back plays
    them again without decoding or cutting. Each set reaches the audio thread
    as a reference of its own on the heap, which moves pending -> active ->
    retired through atomic exchanges. The audio thread adopts a pending one
    only while the retired slot is empty, so it never frees and never
    overwrites one, and no reference to a set or sample is ever dropped
    there; installs collect the retired one and delete it. Installs are
    serialised with a lock that the audio thread never takes; the preview
    text, the file name, the source sample, its set and its saved text are
    swapped under a second one, for readers off the audio thread.
    parameterChanged() may come from any thread: it stores atomics that
    render() takes over once per block.
*/
namespace percussion { class OutputChannels; }

class WavetableSynthVoice : public DrumVoice
{
public:
    /** The cells of the width's delay, which reaches 25 ms: 4800 samples at 192 kHz. */
    static constexpr int widthDelaySize = 8192;

    static constexpr int previewPointsPerFrame = 64;
    static constexpr int maxRestoredSamples = 2880000;

    WavetableSynthVoice();
    ~WavetableSynthVoice() override;

    /** A new list of the voice's 13 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    void reset() noexcept override;

    juce::String getName() const override          { return "Wavetable"; }
    juce::String getDescription() const override
    {
        return "Wavetable synthesizer: loads audio files as wavetable frames with FM phase modulation, wavetable scan, and stereo width.";
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;
    void parameterChanged (const juce::String& id, float value) noexcept override;

    using Sample = SampleSlot::Sample;
    using Frames = std::shared_ptr<const WavetableFrameSet>;

    /** What the voice plays from a loaded sample, as it is held: the sample,
        the frames cut from it and its saved text when that was made already. */
    struct SharedSource
    {
        Sample sample;
        Frames frames;
        juce::String encodedText;
    };

    //==============================================================================
    /** Message thread or a sample-loading thread. Takes the sample over (an
        empty pointer changes nothing), cuts it into frames and hands them to
        the audio thread. A sample of more than two channels is first mixed to
        one, so that what is saved makes the same frames again. */
    void setImportedSample (std::unique_ptr<AudioSampleImporter::ImportedSample>& sample);

    /** Message thread. Installs a sample stored as 16-bit PCM in the
        memory-block base-64 form; false, changing nothing, when the text, the
        channel count (1 or 2), the sample count (1..2,880,000) or the decoded
        size does not fit. */
    bool restoreSampleFromState (const juce::String& data, int numChannels, int numSamples,
                                 const juce::String& fileName, double storedRate);

    /** Message thread or a sample-loading thread. Installs a source another
        voice held, shared, not copied: its frames when given, else cut here,
        and its saved text when given, else made when first asked for. An
        empty sample or one of 0 frames is refused. */
    bool installSharedSource (const SharedSource& source);

    /** Any thread but the audio thread. The installed source, read at once;
        all empty without a sample. Cheap: references only. */
    SharedSource getSharedSource() const;

    /** Any thread but the audio thread. The installed sample's PCM in the
        memory-block base-64 form, made once per sample; empty without one. */
    juce::String getSampleDataBase64() const;

    struct SampleInfo
    {
        juce::String name;
        int numChannels = 0;
        int numSamples = 0;
        double sampleRate = 0.0;
    };

    /** Any thread but the audio thread. What the state stores beside the data;
        empty without a sample. */
    std::optional<SampleInfo> getSampleInfo() const;

    /** Any thread but the audio thread. The preview of the latest set. */
    juce::String getFramePreviewJson() const;
    juce::String getSampleFileName() const;

    /** Any thread, lock-free. The frame position being played, 0..1. */
    float getDisplayPosition() const noexcept      { return displayPosition.load (std::memory_order_relaxed); }

    /** Audio thread. One carrier sample from the active set (a sine without one). */
    float readWavetable (float phase, float position, float scan, float envelope) const noexcept;

protected:
    void onTrigger() noexcept override;
    void onDeferredTrigger() noexcept override;

private:
    enum Slot { volumeSlot, pitchSlot, positionSlot, scanSlot, ratioSlot, indexSlot, depthSlot, saturationSlot, numSlots };

    void install (Sample sample, Frames frames, const juce::String& encodedText);
    void collectRetiredFrames() noexcept;
    void applyTimes() noexcept;
    void startNote() noexcept;
    void playWidthTail (percussion::OutputChannels& out, int first, int numSamples, ParameterSmoother* volume, float blockVolume) noexcept;
    float read (Slot slot) const noexcept;

    //==============================================================================
    // References the audio thread moves but never deletes.
    Frames* activeFrames = nullptr;
    std::atomic<Frames*> pendingFrames { nullptr };
    std::atomic<Frames*> retiredFrames { nullptr };

    std::mutex installLock;
    mutable std::mutex infoLock;
    Sample sourceSample;
    Frames sourceFrames;
    mutable juce::String sourceText; // the saved text of sourceSample once made
    juce::String framePreviewJson, sampleFileName;
    std::atomic<float> displayPosition { 0.0f };

    //==============================================================================
    bool triggerPending = false;
    // The carrier carries its phase from note to note, summed in double
    // precision: in float the rounding of a note's steps moves it otherwise
    // at each rate, and with it how the next note's modulation meets it.
    double carrierPhase = 0.0;
    float modulatorPhase = 0.0f;
    AttackDecayEnvelope amplitudeEnvelope, modulationEnvelope;
    float pitchEnvelopeLevel = 0.0f, pitchEnvelopeCoefficient = 0.9999f;
    std::vector<float> delayLine = std::vector<float> ((size_t) widthDelaySize, 0.0f);
    int delayWriteIndex = 0;
    // After a wide note: the samples of its right channel's copy still to
    // play, and the delay they play at.
    int widthTailSamples = 0, widthTailDelay = 0;

    // Delivered by parameterChanged() from any thread; taken over per block.
    std::atomic<float> baseVolume { 0.8f }, basePitch { 110.0f }, baseWidth { 0.0f };
    std::atomic<float> decayMs { 370.15048f }, attackMs { 5.0f }, pitchDecayMs { 80.0f }, modulationDecayMs { 200.0f };
    std::atomic<bool> timesChanged { true };

    ParameterSmoother volumeSmoother, pitchSmoother, positionSmoother, scanSmoother,
                      ratioSmoother, indexSmoother, saturationSmoother, widthSmoother;
    float modulationAmount = 0.0f, modulationCoefficient = 0.0f;
    float modulationPushScale = 1.0f;   // 48000 / rate above 48 kHz, else 1

    // Powers of the last index and drive, kept while those hold.
    float indexDepthFor = std::numeric_limits<float>::quiet_NaN(), indexDepth = 0.0f;
    float driveNormaliserFor = std::numeric_limits<float>::quiet_NaN(), driveNormaliser = 1.0f;
    int slots[numSlots] { -1, -1, -1, -1, -1, -1, -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (WavetableSynthVoice)
};
