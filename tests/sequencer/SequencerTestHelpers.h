#pragma once

#include "effects/DelayProcessor.h"
#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "sequencer/SequencerHost.h"
#include "voices/DrumVoice.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quaro::test
{
/** The least voice that shows when the engine triggered it: it keeps the
    sample (counted over everything it rendered) of each trigger, and while
    active writes +level, -level, +level ... into every channel for
    burstLength samples (0 = until reset), starting at the trigger's sample.
    No declick, so its onset is exact; no DC, so the DC blockers leave it be.

    Given a catalogue type name it lists that type's registered definitions
    and takes its name, so host-parameter code sees a voice of that type.

    Audio thread: trigger(), render(), reset() allocate nothing.
*/
class RecordingVoice : public DrumVoice
{
public:
    static constexpr int maxRecorded = 1024;

    explicit RecordingVoice (juce::String catalogueType = {})
        : displayName (catalogueType.isNotEmpty() ? catalogueType : juce::String ("Recording")),
          type (std::move (catalogueType))
    {
        ensureBuiltInParameterDefinitions();
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override
    {
        if (type.isEmpty())
            return {};
        return ParameterRegistry::Registry::getInstance().getDefinitionsForType (type);
    }

    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        pushParameterValues();
    }

    void trigger() noexcept override
    {
        const int n = numTriggers.load();
        if (n < maxRecorded)
            triggerSamples[(size_t) n] = rendered;
        numTriggers.store (n + 1);
        sinceTrigger = 0;
        setActive (true);
    }

    void beginFadeOut (int) noexcept override { fadeOutCalls.fetch_add (1); }

    void reset() noexcept override
    {
        DrumVoice::reset();
        resets.fetch_add (1);
        if (rendering.load())
            resetsDuringRender.fetch_add (1);
    }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        rendering.store (true);
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            if (isActive())
            {
                const float v = (sinceTrigger & 1) == 0 ? level : -level;
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.addSample (ch, i, v);
                if (++sinceTrigger >= burstLength && burstLength > 0)
                    setActive (false);
            }
        }
        rendered += n;
        rendering.store (false);
    }

    juce::String getName() const override { return displayName; }
    juce::String getDescription() const override { return "Test voice"; }

    /** Message thread, between renders. */
    void clearRecord() noexcept { numTriggers.store (0); }
    int getNumTriggers() const noexcept { return numTriggers.load(); }
    juce::int64 getTriggerSample (int i) const noexcept { return triggerSamples[(size_t) i]; }

    juce::String displayName; // message thread
    float level = 0.5f;
    int burstLength = 0;
    std::atomic<int> fadeOutCalls { 0 }, resets { 0 };
    std::atomic<int> resetsDuringRender { 0 };
    std::atomic<bool> rendering { false };

private:
    juce::String type;
    std::array<juce::int64, maxRecorded> triggerSamples {};
    std::atomic<int> numTriggers { 0 };
    juce::int64 rendered = 0;
    int sinceTrigger = 0;
};

/** Once triggered, signal (channel, t) into every channel for ever, t
    counting the samples it has played. No declick.

    Audio thread: trigger(), render() allocate nothing.
*/
class SignalVoice : public DrumVoice
{
public:
    using Signal = float (*) (int channel, juce::int64 t);
    explicit SignalVoice (Signal s) : signal (s) {}

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override { return {}; }
    juce::String getName() const override { return "Signal"; }
    juce::String getDescription() const override { return "Test voice"; }

    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        pushParameterValues();
    }

    void trigger() noexcept override { setActive (true); }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int i = 0; isActive() && i < buffer.getNumSamples(); ++i, ++played)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, signal (ch, played));
    }

private:
    Signal signal;
    juce::int64 played = 0;
};

/** A voice with a declick like the engine's own (a kick's: 1.25 ms in,
    1 ms out), so that a hit on it while it sounds fades it out and starts
    it again at the fade's end. Once hit it writes level times the declick
    gain into every channel for ever. It keeps the sample (counted over
    everything it rendered) of each trigger and of each start of its sound:
    at the trigger when silent, where the fade-out ends when sounding.

    Audio thread: trigger(), render(), reset() allocate nothing.
*/
class DeclickingVoice : public DrumVoice
{
public:
    static constexpr int maxRecorded = 1024;

    DeclickingVoice()
    {
        ensureBuiltInParameterDefinitions();
        setDeclickFadeTimes (0.00125f, 0.001f);
    }

    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override { return {}; }

    void prepare (double rate) override
    {
        DrumVoice::prepare (rate);
        createModulatedParameters();
        buildParameterCache();
        pushParameterValues();
    }

    void trigger() noexcept override
    {
        triggers.record (rendered);
        DrumVoice::trigger();
    }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++rendered)
        {
            if (! isActive())
                continue;
            processDeclick();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, level * getDeclickGain());
        }
    }

    juce::String getName() const override        { return "Declicking"; }
    juce::String getDescription() const override { return "Test voice"; }

    struct Record
    {
        std::array<juce::int64, maxRecorded> samples {};
        int count = 0;

        void record (juce::int64 sample) noexcept
        {
            if (count < maxRecorded)
                samples[(size_t) count++] = sample;
        }
        std::vector<juce::int64> list() const { return { samples.begin(), samples.begin() + count }; }
    };

    /** Message thread, between renders. */
    std::vector<juce::int64> getTriggers() const { return triggers.list(); }
    std::vector<juce::int64> getStarts() const   { return starts.list(); }

    float level = 0.5f;

protected:
    void onTrigger() noexcept override
    {
        starts.record (rendered);
        startDeclickFadeIn();
    }

    void onDeferredTrigger() noexcept override
    {
        starts.record (rendered);
        startDeclickFadeIn();
    }

private:
    Record triggers, starts;
    juce::int64 rendered = 0;
};

/** A SequencerHost that records what the engine asked of it. */
class FakeSequencerHost : public SequencerHost
{
public:
    juce::MidiBuffer* getHostMidiBuffer() noexcept override { return nullptr; }
    int getSubBlockStart() const noexcept override { return 0; }
    int getForcedHostMidiChannel() const noexcept override { return 0; }
    void emitDrumTrackMidiNote (int, int, float) noexcept override { midiNotes.fetch_add (1); }
    bool followsHostTransport() const noexcept override { return followsHost; }
    bool getHostTrackVolume (int index, float& volume) const noexcept override
    {
        if (index < 0 || index >= (int) hostVolumes.size() || hostVolumes[(size_t) index] < 0.0f)
            return false;
        volume = hostVolumes[(size_t) index];
        return true;
    }
    void beginOutputFadeOut() noexcept override { fadeOuts.fetch_add (1); }
    void beginOutputFadeIn() noexcept override { fadeIns.fetch_add (1); }
    bool isOutputSilent() const noexcept override { return true; }

    bool followsHost = false;
    std::array<float, 17> hostVolumes { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                        -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    std::atomic<int> midiNotes { 0 }, fadeOuts { 0 }, fadeIns { 0 };
};

/** Message thread. Appends a track that plays the given voice, built the way
    the engine builds its tracks (processors, prepared at the sequencer's
    rate, parameter map), and returns its index, or -1 when the list is full. */
inline int addTrackWithVoice (Sequencer& sequencer, std::unique_ptr<DrumVoice> voice,
                              const juce::String& trackId, const juce::String& processorName = "TestVoice")
{
    auto track = std::make_unique<SequencerTrack>();
    track->trackId = trackId;
    track->setProcessorName (processorName);
    track->voice = std::move (voice);
    track->createProcessors (&sequencer, SequencerTrack::WithAmplifier::yes);
    track->setEffectOrder (SequencerTrack::getDefaultEffectOrder());
    track->setSampleRate (sequencer.getSampleRate());
    track->rebuildParameterMap();

    sequencer.addTrackToPatterns (*track);
    const TracksLock::ScopedWrite sl (sequencer.tracksLock);
    if (sequencer.getNumTracks() >= Sequencer::maxTracks)
        return -1;
    sequencer.insertTrack (sequencer.tracks.size(), std::move (track));
    sequencer.resolveModulationTargets();
    return sequencer.getNumTracks() - 1;
}

inline RecordingVoice* recordingVoice (Sequencer& sequencer, int track)
{
    auto* t = sequencer.getTrack (track);
    return t != nullptr ? dynamic_cast<RecordingVoice*> (t->voice.get()) : nullptr;
}

/** The samples at which a RecordingVoice track was triggered, in order. */
inline std::vector<juce::int64> recordedTriggers (Sequencer& sequencer, int track)
{
    std::vector<juce::int64> out;
    if (auto* v = recordingVoice (sequencer, track))
        for (int i = 0; i < v->getNumTriggers(); ++i)
            out.push_back (v->getTriggerSample (i));
    return out;
}

/** A prepared sequencer with the master track and numTracks RecordingVoice
    tracks ("track1" ...), at the rate and block size given. */
inline std::unique_ptr<Sequencer> makeSequencer (int numTracks, double sampleRate = 48000.0, int blockSize = 32)
{
    auto sequencer = std::make_unique<Sequencer>();
    sequencer->prepareToPlay (blockSize, sampleRate);
    for (int i = 1; i <= numTracks; ++i)
        addTrackWithVoice (*sequencer, std::make_unique<RecordingVoice>(), "track" + juce::String (i));
    return sequencer;
}

/** The pages of the track's delay stores that the system backs now, and of how
    many the lines run over at the rate they were prepared for. */
inline int residentDelayPages (const SequencerTrack& track)
{
    return track.delayProcessor->getLeftLine().getStore().countResidentPages()
         + track.delayProcessor->getRightLine().getStore().countResidentPages();
}

inline int delayPages (const SequencerTrack& track)
{
    return DelayLineStore::pagesOf (track.delayProcessor->getLeftLine().getRingSize())
         + DelayLineStore::pagesOf (track.delayProcessor->getRightLine().getRingSize());
}

/** Audio-thread style loop: renders numSamples in blocks of blockSize into a stereo scratch buffer. */
inline void renderSamples (Sequencer& sequencer, int numSamples, int blockSize = 32)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const int n = juce::jmin (blockSize, numSamples - done);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        sequencer.processBlock (view);
    }
}
} // namespace quaro::test
