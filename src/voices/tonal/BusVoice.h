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

    //==============================================================================
    /** Message thread. Not owned; may be null. */
    void setTrackBufferSource (TrackBufferSource* newSource) noexcept   { source = newSource; }
    TrackBufferSource* getTrackBufferSource() const noexcept             { return source; }

    /** Message thread, with rendering excluded. Keeps the live send levels
        under the trackIds of the old slots, then rebuilds the slot list from
        the source's tracks 1..n that have a trackId (slot k is the k-th of
        them) and sets each numbered send to that track's level (0 when none
        is known); slots beyond the tracks read 0. No-op without a source. */
    void refreshSourceTracks();

    /** Message thread, with rendering excluded. The send level (0..100) per
        trackId; setting one also sets the live send of the slot holding it. */
    const std::map<juce::String, float>& getTrackVolumes() const noexcept   { return trackVolumes; }
    void setTrackVolume (const juce::String& trackId, float volume);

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

    std::array<Glide, numSends> ramps {};
    Glide busRamp;
    int rampLength = 1;

    TrackBufferSource* source = nullptr;
    std::map<juce::String, float> trackVolumes;
    std::array<juce::String, numSends> slotTrackIds;
    std::array<std::atomic<int>, numSends> slotTrackIndexes {};
    std::array<int, numSends> sendPositions {};
    int volumePosition = -1;
};
