#pragma once

#include "voices/DrumVoice.h"
#include "voices/TrackBufferSource.h"

#include <array>
#include <atomic>
#include <map>
#include <vector>

/** The send-and-return bus (factory key "BusVoice"): a voice that makes no
    sound of its own but mixes the current block of other tracks, each by its
    send level, scaled by the bus's own volume.

    Owned by a bus track. The track code hands it the engine's track buffers
    (the Sequencer, as a TrackBufferSource) and calls
    refreshSourceTracks() whenever the track list changes (under the write
    side of the tracks lock). render() runs on the audio thread after every
    non-bus track has rendered its block; it reads those tracks' buffers by
    the slot list and its own send parameters by position, with no lookups.

    Send levels are kept per trackId, so they follow a track when the list is
    reordered; the numbered send parameters are the live copy of them. Every
    change of a send or of the volume glides over 5 ms, and so does a track's
    glide when it moves to another slot. The bus's own track reads as silent.
*/
class BusVoice : public DrumVoice
{
public:
    static constexpr int numSends = 16;

    BusVoice();
    ~BusVoice() override;

    /** A new list of the voice's 17 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();
    /** "voice_bus_track_" + slot + "_volume", slot 1..16. */
    static const juce::String& getSendParameterId (int slot);

    //==============================================================================
    void prepare (double newSampleRate) override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;
    juce::String getName() const override          { return "Send & Return Bus"; }
    juce::String getDescription() const override   { return "Routes audio from multiple tracks with individual volume controls."; }
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;

    /** Any thread. "voice_bus_volume" is kept as the level prepare() starts
        the volume glide from; the sends live in their own parameters. */
    void parameterChanged (const juce::String& id, float value) noexcept override;

    //==============================================================================
    /** Message thread. Not owned; may be null, and then the bus renders nothing. */
    void setTrackBufferSource (TrackBufferSource* newSource) noexcept   { source = newSource; }
    TrackBufferSource* getTrackBufferSource() const noexcept             { return source; }

    /** Message thread, with rendering excluded. Keeps the live send levels
        under the trackIds of the old slots, then rebuilds the slot list from
        the source's tracks 1..n that have a trackId (slot k is the k-th of
        them) and sets each numbered send to that track's level (a track new to
        the bus is added at 0); slots beyond the tracks read 0. No-op without
        a source. prepare() and setTrackVolumes() call it too. */
    void refreshSourceTracks();

    /** Message thread. The send level (0..100) per trackId, ids of tracks
        that are gone included; a track in a slot reads its live send, which
        the audio thread may have set since the last refresh. */
    std::map<juce::String, float> getTrackVolumes() const;
    /** Message thread. The send level of a track, 0 when it has none. */
    float getTrackVolume (const juce::String& trackId) const;

    /** Message thread, with rendering excluded. Sets one track's level and
        the live send of the slot holding it. */
    void setTrackVolume (const juce::String& trackId, float volume);

    /** Message thread, with rendering excluded. Replaces every send level
        with the given ones (a slot's track the map lacks sends nothing), then
        refreshes the slots when a source is set. */
    void setTrackVolumes (const std::map<juce::String, float>& volumes);

    /** Message thread. The level (0..100) the next prepare() starts the bus
        volume's glide from. */
    void setBusVolume (float volume) noexcept   { busVolume.store (volume, std::memory_order_relaxed); }

    /** Audio thread. The track index a slot (1..16) mixes, or -1. */
    int getSlotTrackIndex (int slot) const noexcept;

private:
    /** A level (0..100) moving linearly to its target over the ramp length,
        and landing on it once within a millionth, so float residue can't
        leave it a hair off (or below 0). The first target it gets it takes
        at once, so a source first heard has no fade-in. */
    struct Glide
    {
        static constexpr float closeEnough = 1.0e-6f;

        float current = 0.0f, target = 0.0f, step = 0.0f;
        int remaining = 0;
        bool started = false;

        void settleAt (float value) noexcept;
        void follow (float newTarget, int length) noexcept;
        float at (int sample) const noexcept;
        void advance (int numSamples) noexcept;
        bool isSilent() const noexcept         { return remaining == 0 && current <= 0.0f; }
    };

    void resolvePositions();
    void setSend (int slot, float volume);
    float getLiveSend (int slot) const;

    std::array<Glide, numSends> ramps {};
    Glide busRamp;
    int rampLength = 1;

    TrackBufferSource* source = nullptr;
    std::map<juce::String, float> trackVolumes;
    std::array<juce::String, numSends> slotTrackIds;
    std::array<std::atomic<int>, numSends> slotTrackIndexes {};
    std::array<int, numSends> sendPositions {};
    int volumePosition = -1;
    std::atomic<float> busVolume { 100.0f };
};
