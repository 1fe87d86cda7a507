#include "Sequencer.h"

#include "../state/SequencerStateManager.h"

Sequencer::Sequencer()
{
    auto master = std::make_unique<SequencerTrack>();
    master->trackId = "master";
    master->isMaster = true;
    tracks.push_back (std::move (master));

    for (auto& m : macroValues)
        m.store (0.0f);

    trackBuffers.resize ((size_t) maxTracks);
}

Sequencer::~Sequencer() = default;

void Sequencer::prepareToPlay (int samplesPerBlock, double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const int size = juce::jmax (1, samplesPerBlock);

    for (auto& b : trackBuffers)
    {
        b.setSize (2, size, false, true, true);
        b.clear();
    }

    prepared.store (true);
}

void Sequencer::processBlock (juce::AudioBuffer<float>& view) noexcept
{
    view.clear();

    const int n = view.getNumSamples();
    for (auto& b : trackBuffers)
    {
        // A host may hand a longer sub-block than prepared for; the shell then
        // treats the track buffer as missing rather than reading past it.
        if (b.getNumSamples() >= n)
            b.clear (0, n);
    }

    if (renderHook)
        renderHook (view, trackBuffers);
}

const juce::AudioBuffer<float>* Sequencer::getTrackBuffer (int trackIndex) const noexcept
{
    if (trackIndex < 0 || trackIndex >= (int) trackBuffers.size() || trackIndex >= getNumTracks())
        return nullptr;
    return &trackBuffers[(size_t) trackIndex];
}

void Sequencer::setTempo (double bpm) noexcept
{
    if (bpm > 0.0 && bpm != tempo.load())
        tempo.store (bpm);
}

void Sequencer::start() noexcept { playing.store (true); }

void Sequencer::stop() noexcept
{
    playing.store (false);
    lastHostPosition.store (-1);
}

void Sequencer::syncToHostPosition (juce::int64 timeInSamples, double) noexcept
{
    lastHostPosition.store (timeInSamples);
    trace.hostSyncs.fetch_add (1);
}

void Sequencer::setCurrentPattern (int index) noexcept
{
    currentPattern.store (juce::jlimit (0, 7, index));
}

void Sequencer::resyncStepCursor() noexcept {}

void Sequencer::triggerTrack (int trackIndex, int sampleOffset, int, float velocity) noexcept
{
    trace.triggers.fetch_add (1);
    trace.lastTriggerTrack.store (trackIndex);
    trace.lastTriggerOffset.store (sampleOffset);
    trace.lastTriggerVelocity.store (velocity);
}

void Sequencer::setMacroValue (int index, float value) noexcept
{
    if (juce::isPositiveAndBelow (index, (int) macroValues.size()))
        macroValues[(size_t) index].store (juce::jlimit (0.0f, 1.0f, value));
}

float Sequencer::getMacroValue (int index) const noexcept
{
    if (juce::isPositiveAndBelow (index, (int) macroValues.size()))
        return macroValues[(size_t) index].load();
    return 0.0f;
}

void Sequencer::releaseAllHeldNotes()
{
    const juce::ScopedWriteLock sl (tracksLock);
}

void Sequencer::syncMidiOutSlots() {}

void Sequencer::notifyStateManagerForUIUpdate()
{
    if (auto* sm = stateManager.load())
        sm->refreshAndBroadcast();
}
