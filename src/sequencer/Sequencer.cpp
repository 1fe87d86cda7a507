#include "Sequencer.h"

#include "../state/SequencerStateManager.h"

namespace
{
constexpr const char* unnamedTrack = "[UNNAMED DRUM VOICE]";

constexpr SequencerTrack::Effect clearedEffects[] = { SequencerTrack::Effect::Filter, SequencerTrack::Effect::Delay,
                                                      SequencerTrack::Effect::Reverb, SequencerTrack::Effect::Distortion,
                                                      SequencerTrack::Effect::Amplifier };

template <typename Fill>
void postLfoEvent (Sequencer& s, int index, const char* changeType, Fill&& fill)
{
    if (auto* sm = s.stateManager.load())
    {
        SequencerStateManager::LfoChangedEvent e;
        e.lfoIndex = index;
        e.changeType = changeType;
        fill (e);
        sm->notifyLfoChanged (e);
    }
}

template <typename Fill>
void postMacroEvent (Sequencer& s, int index, const char* changeType, Fill&& fill)
{
    if (auto* sm = s.stateManager.load())
    {
        SequencerStateManager::MacroChangedEvent e;
        e.macroIndex = index;
        e.changeType = changeType;
        fill (e);
        sm->notifyMacroChanged (e);
    }
}

void callLfoChanged (Sequencer& s, int index, int setting, float value)
{
    if (s.lfoChangedCallback)
        s.lfoChangedCallback (index, setting, value);
}
} // namespace

Sequencer::Sequencer()
{
    // The list never grows past its reserve, so the audio thread's view of
    // it is never reallocated under it.
    tracks.reserve ((size_t) maxTracks);
    tracks.push_back (SequencerTrack::create ("master", {}, true));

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

    lfoManager.setSampleRate (sampleRate);
    prepared.store (true);
}

void Sequencer::processBlock (juce::AudioBuffer<float>& view) noexcept
{
    view.clear();

    const int n = view.getNumSamples();

    applyMacros();
    // The stand-in transport: the host's position when synced, else a count
    // of rendered samples while playing.
    const auto hostPosition = lastHostPosition.load();
    const double position = hostPosition >= 0 ? (double) hostPosition : samplePosition.load();
    lfoManager.process (isPlaying() || runsAsPlugin.load() ? n : 0, tracks, tempo.load(), position);
    if (isPlaying())
        samplePosition.store (samplePosition.load() + n);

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

//==============================================================================
void Sequencer::setMacroValue (int index, float value) noexcept
{
    macroManager.setMacroValue (index, value);
}

float Sequencer::getMacroValue (int index) const noexcept
{
    return macroManager.getMacroValue (index);
}

std::vector<vurn::MacroManager::MacroMapping> Sequencer::getMacroInfo (int index) const
{
    return macroManager.getMappings (index);
}

void Sequencer::addMacroMapping (int index, const juce::String& trackId, const juce::String& paramId, float range)
{
    macroManager.addMapping (index, trackId, paramId, range);
    postMacroEvent (*this, index, "addMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.range = range; });
}

void Sequencer::clearMacroMappings (int index)
{
    macroManager.clearMappings (index);
    postMacroEvent (*this, index, "clearMappings", [] (auto&) {});
}

void Sequencer::setMacroColor (int index, const juce::String& colour)
{
    macroManager.setMacroColor (index, colour);
    postMacroEvent (*this, index, "color", [&] (auto& e) { e.color = colour; });
}

void Sequencer::removeMacroMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    macroManager.removeMapping (index, trackId, paramId);
    clearModulationInput (trackId, paramId, vurn::ModulatedParameter::firstMacroSlot + index);
    postMacroEvent (*this, index, "removeMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; });
}

void Sequencer::applyMacros() noexcept
{
    for (const auto& t : tracks)
        if (t != nullptr)
            macroManager.applyToTrack (*t);
}

void Sequencer::clearModulationInput (const juce::String& trackId, const juce::String& paramId, int input) noexcept
{
    if (input < 0 || input >= vurn::ModulatedParameter::numInputSlots)
        return;

    for (const auto& t : tracks)
    {
        if (t == nullptr || t->trackId != trackId)
            continue;

        if (auto* p = t->findVoiceParameter (paramId))
            p->clearInput (input);
        for (const auto effect : clearedEffects)
            if (auto* p = t->findEffectParameter (effect, paramId))
                p->clearInput (input);
        return;
    }
}

//==============================================================================
void Sequencer::setLfoWaveform (int index, int waveform)
{
    lfoManager.setWaveform (index, waveform);
    callLfoChanged (*this, index, 0, (float) waveform);
    postLfoEvent (*this, index, "waveform", [&] (auto& e) { e.waveform = waveform; });
}

void Sequencer::setLfoSyncMode (int index, int mode)
{
    lfoManager.setSyncMode (index, mode);
    callLfoChanged (*this, index, 1, (float) mode);
    postLfoEvent (*this, index, "syncMode", [&] (auto& e) { e.syncMode = mode; });
}

void Sequencer::setLfoFreeRate (int index, float hz)
{
    lfoManager.setFreeRate (index, hz);
    callLfoChanged (*this, index, 2, hz);
    postLfoEvent (*this, index, "freeRate", [&] (auto& e) { e.freeRate = hz; });
}

void Sequencer::setLfoDivision (int index, int division)
{
    lfoManager.setDivision (index, division);
    callLfoChanged (*this, index, 3, (float) division);
    postLfoEvent (*this, index, "division", [&] (auto& e) { e.division = division; });
}

void Sequencer::setLfoPhase (int index, float phase)
{
    lfoManager.setPhase (index, phase);
    callLfoChanged (*this, index, 4, phase);
    postLfoEvent (*this, index, "phase", [&] (auto& e) { e.phase = phase; });
}

void Sequencer::setLfoColor (int index, const juce::String& colour)
{
    lfoManager.setColor (index, colour);
    postLfoEvent (*this, index, "color", [&] (auto& e) { e.color = colour; });
}

void Sequencer::addLfoMapping (int index, const juce::String& trackId, const juce::String& paramId, float depth, bool bipolar)
{
    lfoManager.addMapping (index, trackId, paramId, bipolar, depth);
    postLfoEvent (*this, index, "addMapping", [&] (auto& e)
    {
        e.trackId = trackId;
        e.paramId = paramId;
        e.depth = depth;
        e.bipolar = bipolar;
    });
}

void Sequencer::setLfoMappingDepth (int index, const juce::String& trackId, const juce::String& paramId, float depth)
{
    lfoManager.setMappingDepth (index, trackId, paramId, depth);
    postLfoEvent (*this, index, "setMappingDepth", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.depth = depth; });
}

void Sequencer::setLfoMappingBipolar (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar)
{
    lfoManager.setMappingBipolar (index, trackId, paramId, bipolar);
    postLfoEvent (*this, index, "setMappingBipolar", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.bipolar = bipolar; });
}

void Sequencer::clearLfoMappings (int index)
{
    lfoManager.clearMappings (index);
    postLfoEvent (*this, index, "clearMappings", [] (auto&) {});
}

void Sequencer::removeLfoMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    lfoManager.removeMapping (index, trackId, paramId);
    clearModulationInput (trackId, paramId, vurn::ModulatedParameter::firstLfoSlot + index);
    postLfoEvent (*this, index, "removeMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; });
}

//==============================================================================
SequencerTrack* Sequencer::trackAt (int index) const noexcept
{
    return index >= 0 && index < getNumTracks() ? tracks[(size_t) index].get() : nullptr;
}

int Sequencer::getTrackLength (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->length.load() : 16;
}

int Sequencer::getTrackClockDivider (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->clockDivider.load() : 1;
}

float Sequencer::getTrackSwing (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->swing.load() : 50.0f;
}

float Sequencer::getTrackHumanize (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->humanize.load() : 0.0f;
}

int Sequencer::getTrackChokeGroup (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->chokeGroup.load() : -1;
}

int Sequencer::getTrackPlaybackMode (int track) const noexcept
{
    const auto* t = trackAt (track);
    return t != nullptr ? t->playbackMode.load() : 0;
}

// The state-change callback that notify asks for arrives with the engine;
// the stand-in has none to call.
void Sequencer::setTrackLength (int track, int steps, bool) noexcept
{
    if (auto* t = trackAt (track))
        t->length.store (juce::jlimit (1, 64, steps));
}

void Sequencer::setTrackClockDivider (int track, int divider, bool) noexcept
{
    if (auto* t = trackAt (track))
        t->clockDivider.store (juce::jlimit (1, 8, divider));
}

void Sequencer::setTrackSwing (int track, float swing, bool) noexcept
{
    if (auto* t = trackAt (track); t != nullptr && std::isfinite (swing))
        t->swing.store (juce::jlimit (50.0f, 75.0f, swing));
}

void Sequencer::setTrackHumanize (int track, float ms, bool) noexcept
{
    if (auto* t = trackAt (track); t != nullptr && std::isfinite (ms))
        t->humanize.store (juce::jlimit (0.0f, 50.0f, ms));
}

void Sequencer::setTrackChokeGroup (int track, int group, bool) noexcept
{
    if (auto* t = trackAt (track))
        t->chokeGroup.store (juce::jlimit (-1, 7, group));
}

void Sequencer::setTrackPlaybackMode (int track, int mode, bool) noexcept
{
    if (auto* t = trackAt (track))
        t->playbackMode.store (juce::jlimit (0, 5, mode));
}

//==============================================================================
juce::String Sequencer::getTrackName (int track) const
{
    const auto* t = trackAt (track);
    if (t == nullptr)
        return unnamedTrack;
    if (t->customName.isNotEmpty())
        return t->customName;
    if (t->voiceName.isNotEmpty())
        return t->voiceName;
    return unnamedTrack;
}

juce::String Sequencer::tryGetTrackName (int track) const
{
    const juce::ScopedTryReadLock sl (tracksLock);
    if (sl.isLocked())
        return getTrackName (track);
    return track == 0 ? juce::String ("Master") : "Track " + juce::String (track);
}

void Sequencer::applyHostTrackParameter (int trackIndex, const juce::String& paramId, float value) noexcept
{
    auto* t = trackAt (trackIndex);
    if (t == nullptr)
        return;

    if (auto* p = t->findParameter (paramId))
    {
        p->setInput (vurn::ModulatedParameter::baseSlot, value);
        t->applyParameter (paramId, value);
    }
}

bool Sequencer::addTrack (const juce::String& trackId, const juce::String& voiceType)
{
    auto track = SequencerTrack::create (trackId, voiceType, false);
    const juce::ScopedWriteLock sl (tracksLock);
    if (getNumTracks() >= maxTracks)
        return false;
    tracks.push_back (std::move (track));
    return true;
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
