/*
 * Mixes other tracks' current blocks into the bus's buffer, each scaled by its own send and by the
 * bus volume. Levels live in two places: trackVolumes keeps them by track id, and the numbered
 * send parameters hold the live values render() reads. refreshSourceTracks() reconciles the two,
 * saving the live sends under the old slots' ids before it assigns the slots again. Public slot
 * numbers run from 1 to 16, while the slot arrays start at 0. render() follows each level through
 * a Glide, which is read per sample and advanced once per block.
 */
#include "BusVoice.h"

#include "parameters/ParameterRegistry.h"
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "parameters/catalogue/DefinitionRow.h"

#include <cmath>

using namespace ParameterRegistry;

std::vector<ParameterDefinition> BusVoice::getStaticParameterDefinitions()
{
    auto list = makeDefinitions ({
        { "voice_bus_volume", "Volume", 0, 100, 100, 1, "%", "%.0f", "Main bus output volume" },
    });

    // One send per drum track; the master track (0) has none.
    for (int track = 1; track <= 16; ++track)
    {
        const auto number = juce::String (track);
        // The id, name and description depend on the track number, so the row leaves them blank
        // and they are filled in below.
        auto send = makeDefinition ({ "", "", 0, 100, 0, 1, "%", "%.0f", "" });
        send.id = "voice_bus_track_" + number + "_volume";
        send.name = "Track " + number + " Volume";
        send.description = "Volume for track " + number;
        list.push_back (std::move (send));
    }

    return list;
}

const juce::String& BusVoice::getSendParameterId (int slot)
{
    // Built once on first use, so later calls return a reference without assembling a string.
    static const auto ids = []
    {
        std::array<juce::String, numSends + 1> list; // [0] stays empty
        for (int k = 1; k <= numSends; ++k)
            list[(size_t) k] = "voice_bus_track_" + juce::String (k) + "_volume";
        return list;
    }();

    return ids[(size_t) (juce::isPositiveAndNotGreaterThan (slot, numSends) ? slot : 0)];
}

// The slot must be 1 to 16, as it is not checked here. Before the positions and cache exist, the
// send is set by id instead.
void BusVoice::setSend (int slot, float volume)
{
    // Positional once prepared: a refresh runs inside the structural edit's lock.
    const auto position = sendPositions[(size_t) slot - 1];

    if (position >= 0 && ! getParameterCache().empty())
        setParameterAt (position, volume);
    else
        setParameter (getSendParameterId (slot), volume);
}

//==============================================================================
BusVoice::BusVoice()
{
    ensureBuiltInParameterDefinitions();

    // -1 marks an empty slot. The default of 0 would read as a real track index, and likewise as a
    // real position in sendPositions below.
    for (auto& index : slotTrackIndexes)
        index.store (-1);

    sendPositions.fill (-1);
    createModulatedParameters();
}

BusVoice::~BusVoice() = default;

std::vector<ParameterDefinition> BusVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

void BusVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    // 48000 Hz gives 240 samples and 44100 Hz gives 220. The minimum of 1 keeps follow() from
    // dividing by zero.
    rampLength = juce::jmax (1, (int) std::floor (0.005 * newSampleRate)); // 5 ms
    // Wherever the volume was gliding, it starts again from the last level it was given.
    busRamp.settleAt (busVolume.load (std::memory_order_relaxed));

    // Positions and cache come before the refresh, so that its setSend() calls can go by position.
    resolvePositions();
    buildParameterCache();
    refreshSourceTracks();
    pushParameterValues();
}

void BusVoice::parameterChanged (const juce::String& id, float value) noexcept
{
    // The sends need nothing here: their parameters are the live levels.
    if (id == "voice_bus_volume")
        busVolume.store (juce::jlimit (0.0f, 100.0f, value), std::memory_order_relaxed);
}

void BusVoice::resolvePositions()
{
    volumePosition = findParameterPosition ("voice_bus_volume");

    for (int slot = 1; slot <= numSends; ++slot)
        sendPositions[(size_t) slot - 1] = findParameterPosition (getSendParameterId (slot));
}

void BusVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    if (source == nullptr)
        return;

    // The block's mix is added to whatever the buffer already holds.
    busRamp.follow (getParameterValueAt (volumePosition, 100.0f), rampLength);
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    for (int slot = 0; slot < numSends; ++slot)
    {
        const auto index = slotTrackIndexes[(size_t) slot].load (std::memory_order_relaxed);
        auto& ramp = ramps[(size_t) slot];

        if (index < 0)
            continue;

        // Every later change, a drop to 0 too, glides.
        ramp.follow (getParameterValueAt (sendPositions[(size_t) slot], 0.0f), rampLength);

        // follow() has already run, so a send just raised from 0 no longer counts as silent here.
        // The ramp still advances, to keep its glide in time while the bus volume is at 0.
        if (ramp.isSilent() || busRamp.isSilent())
        {
            ramp.advance (numSamples);
            continue;
        }

        const auto* input = source->getSourceTrackBuffer (index);

        // The bus's own buffer is what it is writing: reading it would feed the mix back.
        const auto usable = input != nullptr && input != &buffer && input->getNumSamples() >= numSamples
                            && input->getNumChannels() > 0;

        for (int ch = 0; usable && ch < numChannels; ++ch)
        {
            // A source with fewer channels repeats its last one, so a mono track feeds both sides
            // of a stereo bus.
            const auto* in = input->getReadPointer (juce::jmin (ch, input->getNumChannels() - 1));
            auto* out = buffer.getWritePointer (ch);

            // Both levels are percentages: a bus at 100 and a send at 50 give a gain of 0.5.
            for (int j = 0; j < numSamples; ++j)
                out[j] += in[j] * (busRamp.at (j) * 0.01f) * (ramp.at (j) * 0.01f);
        }

        ramp.advance (numSamples);
    }

    // Advanced after the slot loop because the slots share this ramp; moving it inside would put
    // later slots ahead in the glide.
    busRamp.advance (numSamples);
}

void BusVoice::Glide::settleAt (float value) noexcept
{
    current = target = value;
    step = 0.0f;
    remaining = 0;
    started = true;
}

// Called every block, so an unchanged target must leave a running glide alone. A new target starts
// a full-length glide from the present level: 0 to 100 over 240 samples steps by about 0.417.
void BusVoice::Glide::follow (float newTarget, int length) noexcept
{
    if (! started || std::abs (newTarget - current) <= closeEnough)
    {
        settleAt (newTarget);
    }
    else if (newTarget != target)
    {
        target = newTarget;
        remaining = length;
        step = (target - current) / (float) length;
    }
}

float BusVoice::Glide::at (int sample) const noexcept
{
    if (sample >= remaining)
        return target;

    // The first sample is already one step along, so the glide's last sample lands on the target.
    // With 240 remaining, sample 239 has taken 240 steps.
    const auto value = current + step * (float) (sample + 1);
    return std::abs (value - target) <= closeEnough ? target : value;
}

void BusVoice::Glide::advance (int numSamples) noexcept
{
    // A glide longer than the block carries its remainder over: 240 less a block of 64 leaves 176.
    if (remaining > numSamples)
    {
        current += step * (float) numSamples;
        remaining -= numSamples;

        if (std::abs (current - target) <= closeEnough)
            settleAt (target);
    }
    else
    {
        settleAt (target);
    }
}

//==============================================================================
float BusVoice::getLiveSend (int slot) const
{
    const auto& own = getParameters();
    const auto entry = own.find (getSendParameterId (slot));
    return entry != own.end() ? entry->second.getValue() : 0.0f;
}

std::map<juce::String, float> BusVoice::getTrackVolumes() const
{
    // Sends edited since the last refresh are in the slots' parameters.
    auto volumes = trackVolumes;

    // The live values go into the copy, leaving trackVolumes as it was.
    for (int slot = 0; slot < numSends; ++slot)
        if (const auto& id = slotTrackIds[(size_t) slot]; id.isNotEmpty())
            volumes[id] = getLiveSend (slot + 1);

    return volumes;
}

float BusVoice::getTrackVolume (const juce::String& trackId) const
{
    // Unused slots have an empty id, so an empty trackId must not be allowed to match one.
    for (int slot = 0; slot < numSends; ++slot)
        if (trackId.isNotEmpty() && slotTrackIds[(size_t) slot] == trackId)
            return getLiveSend (slot + 1);

    const auto found = trackVolumes.find (trackId);
    return found != trackVolumes.end() ? found->second : 0.0f;
}

void BusVoice::setTrackVolumes (const std::map<juce::String, float>& volumes)
{
    if (&volumes != &trackVolumes)
        trackVolumes = volumes;

    // The slots' live sends take the new levels, so the refresh keeps them.
    for (int slot = 0; slot < numSends; ++slot)
    {
        if (const auto& id = slotTrackIds[(size_t) slot]; id.isNotEmpty())
        {
            const auto found = trackVolumes.find (id);
            // refreshSourceTracks() begins by saving the live sends into trackVolumes, so old
            // sends left here would overwrite the new levels.
            setSend (slot + 1, found != trackVolumes.end() ? found->second : 0.0f);
        }
    }

    refreshSourceTracks();
}

void BusVoice::setTrackVolume (const juce::String& trackId, float volume)
{
    const auto v = juce::jlimit (0.0f, 100.0f, volume);
    trackVolumes[trackId] = v;

    // The live send of the slot holding the track is the same value.
    for (int slot = 0; slot < numSends; ++slot)
        if (slotTrackIds[(size_t) slot] == trackId)
            setSend (slot + 1, v);
}

int BusVoice::getSlotTrackIndex (int slot) const noexcept
{
    // Slots outside 1 to 16 give -1, the same answer as an empty slot.
    return juce::isPositiveAndBelow (slot - 1, numSends) ? slotTrackIndexes[(size_t) slot - 1].load() : -1;
}

// The save has to come before the slots change. With A, B and C at 10, 20 and 30, removing B
// leaves A at 10 in slot 1, C at 30 in slot 2 and slot 3 at 0; B's 20 stays in trackVolumes for
// its return.
void BusVoice::refreshSourceTracks()
{
    if (source == nullptr)
        return;

    // Sends edited since the last refresh belong to the tracks then in the slots.
    for (int slot = 0; slot < numSends; ++slot)
    {
        const auto& id = slotTrackIds[(size_t) slot];

        if (id.isNotEmpty())
            trackVolumes[id] = getLiveSend (slot + 1);
    }

    // Each track's glide follows it to its new slot.
    const auto oldIds = slotTrackIds;
    const auto oldRamps = ramps;
    // A fresh Glide takes its first target at once, so a track new to the slots starts at its
    // level without a fade.
    ramps.fill ({});

    int slot = 0;

    // Track 0 is the master and gets no slot. Once 16 slots are filled, further tracks are not
    // mixed.
    for (int i = 1; i < source->getNumSourceTracks() && slot < numSends; ++i)
    {
        const auto trackId = source->getSourceTrackId (i);

        if (trackId.isEmpty())
            continue;

        // A track first given a slot is known from now on, silent until set.
        const auto found = trackVolumes.try_emplace (trackId, 0.0f).first;
        slotTrackIds[(size_t) slot] = trackId;
        slotTrackIndexes[(size_t) slot].store (i);

        for (size_t old = 0; old < oldIds.size(); ++old)
            if (oldIds[old] == trackId)
                ramps[(size_t) slot] = oldRamps[old];

        setSend (slot + 1, found->second);
        ++slot;
    }

    for (; slot < numSends; ++slot)
    {
        slotTrackIds[(size_t) slot] = {};
        // The index of -1 makes render() skip the slot, and the cleared id keeps the next refresh
        // from saving its 0 as some track's level.
        slotTrackIndexes[(size_t) slot].store (-1);
        setSend (slot + 1, 0.0f);
    }
}
