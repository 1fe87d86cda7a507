/*
 * Runs a mono or stereo buffer in place through the reverb network, then a low and a high shelf,
 * and mixes the result with a dry copy taken beforehand. Setters store a raw value and retarget
 * its ramp; process() reads the modulated values once per block, and processSlice() glides the
 * ramps towards them sample by sample until they settle, then does the rest in bulk.
 * setSampleRate() has to come first, since without a dry buffer process() leaves the audio alone.
 * noteProcessedBlock(), isAtRest() and restFor() share peaks and a count of quiet writes that tell
 * when a tail has died and blocks can be skipped.
 */
#include "ReverbProcessor.h"

#include "voices/dsp/AnchorRate.h"

#include "BiquadDesign.h"

namespace
{
// Indexes positionIds, parameterPositions and each block's values array, so the order here must
// match positionIds. The ramps are indexed by Ramp instead; holdsSettingsAt() pairs the two.
enum Position { roomPos, dampingPos, widthPos, freezePos, decayPos, mixPos, lowPos, highPos };

constexpr std::array<const char*, 8> positionIds {
    "reverb_room_size", "reverb_damping", "reverb_width", "reverb_freeze_mode", "reverb_decay",
    "reverb_mix", "reverb_low_shelf_gain", "reverb_high_shelf_gain"
};
} // namespace

ReverbProcessor::ReverbProcessor()
{
    params.roomSize = 0.5f;
    params.damping = 0.5f;
    // The network gives the wet signal only; the dry part is added after the shelves in
    // processSlice().
    params.wetLevel = 1.0f;
    params.dryLevel = 0.0f;
    params.width = 0.5f;
    params.freezeMode = 0.0f;
    reverb.setParameters (params);
}

// Maps decay logarithmically to a factor for the room size: 0.1 gives 0, 1 gives 0.5 and 10 gives
// 1. A value that isn't finite counts as 2, about 0.65.
float ReverbProcessor::getDecayRoomScale (float decay) noexcept
{
    const auto d = std::isfinite (decay) ? juce::jlimit (0.1f, 10.0f, decay) : 2.0f;
    return juce::jlimit (0.0f, 1.0f, (std::log10 (d) + 1.0f) * 0.5f);
}

float ReverbProcessor::dampingAtRate (float setting) const noexcept
{
    // The network damps its combs by a pole per sample of 0.4 times the
    // setting, voiced at 48 kHz: above it, the setting that puts the pole
    // where the same cutoff lies at the prepared rate.
    constexpr float poleScale = 0.4f;

    if (anchor_rate::stepsPerSample (preparedSampleRate) == 1.0)
        return setting;

    // The setting is turned into its pole, moved to the prepared rate, then divided by the scale
    // again because the network multiplies by it: 0.5 goes in as a pole of 0.2.
    return anchor_rate::perSampleFactor (poleScale * setting, preparedSampleRate) / poleScale;
}

void ReverbProcessor::applyReverbParameters (float room, float decayValue, float dampingValue, float widthValue, float freezeValue) noexcept
{
    // Decay has no setting of its own in the network, so it shortens the tail through the room
    // size: room 0.8 at decay 1 becomes 0.4.
    params.roomSize = juce::jlimit (0.0f, 1.0f, room * getDecayRoomScale (decayValue));
    params.damping = dampingAtRate (dampingValue);
    params.width = widthValue;
    params.freezeMode = freezeValue;
    params.wetLevel = 1.0f;
    params.dryLevel = 0.0f;
    reverb.setParameters (params);
}

// Designs from the applied gains, not the ramps, so callers store those first. Both channels get
// the same coefficients.
void ReverbProcessor::updateShelfFilters() noexcept
{
    const auto low = BiquadDesign::lowShelf (preparedSampleRate, 200.0, 0.707, BiquadDesign::decibelsToGainFactor (appliedLowShelfDb));
    const auto high = BiquadDesign::highShelf (preparedSampleRate, 4000.0, 0.707, BiquadDesign::decibelsToGainFactor (appliedHighShelfDb));
    lowShelfLeft.setCoefficients (low);
    lowShelfRight.setCoefficients (low);
    highShelfLeft.setCoefficients (high);
    highShelfRight.setCoefficients (high);
}

void ReverbProcessor::setSampleRate (double rate)
{
    sampleRate = (float) rate;
    prepare ((float) rate);

    // The size doesn't depend on the rate, so a later rate change skips the allocation.
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maxBlockSize)
        dryBuffer.setSize (2, maxBlockSize, false, false, true);
}

void ReverbProcessor::prepare (float rate)
{
    preparedSampleRate = rate;

    if (rate > 0.0f)
        reverb.setSampleRate ((double) rate);
    else if (reverb.getLongestLine() == 0)
        reverb.setSampleRate (44100.0);   // the lines a network starts with, which processing needs

    const auto length = rampLengthFor (0.005, (double) rate);
    // One start value per ramp, in the order of the ramps' own indices, which differs from that of
    // Position.
    const std::array<float, 8> seats { rawRoomSize, rawDamping, rawMix, rawWidth, rawFreezeMode, rawDecay, rawLowShelfDb, rawHighShelfDb };

    for (std::size_t k = 0; k < ramps.size(); ++k)
        ramps[k].reseat (seats[k], length);

    appliedLowShelfDb = rawLowShelfDb;
    appliedHighShelfDb = rawHighShelfDb;
    updateShelfFilters();

    updateFromModulation();
    // Settings from 0 to 1 lie further than 0.001 from -1, so holdsSettingsAt() fails as well and
    // the next slice can't take the held path before they are applied.
    appliedSettings.fill (-1.0f);   // the damping follows the rate: applied again at the next block

    const auto infos = getParameterInfos();
    resolvePositions (infos, positionIds, parameterPositions);
    buildParameterCache (infos);
}

// Retargets the network's five settings only; mix and shelf gains get their modulated values in
// processSlice().
void ReverbProcessor::updateFromModulation() noexcept
{
    ramps[roomSize].retarget (readParameter (parameterPositions[roomPos]));
    ramps[decay].retarget (readParameter (parameterPositions[decayPos]));
    ramps[damping].retarget (readParameter (parameterPositions[dampingPos]));
    ramps[width].retarget (readParameter (parameterPositions[widthPos]));
    ramps[freeze].retarget (readParameter (parameterPositions[freezePos]));
}

// Each setter keeps the raw value, from which prepare() seats the ramp, and lets the running ramp
// glide to it.
void ReverbProcessor::setRoomSize (float v) noexcept       { rawRoomSize = v; ramps[roomSize].retarget (v); }
void ReverbProcessor::setDamping (float v) noexcept        { rawDamping = v; ramps[damping].retarget (v); }
void ReverbProcessor::setMix (float v) noexcept            { rawMix = v; ramps[mix].retarget (v); }
void ReverbProcessor::setWidth (float v) noexcept          { rawWidth = v; ramps[width].retarget (v); }
void ReverbProcessor::setFreezeMode (float v) noexcept     { rawFreezeMode = v; ramps[freeze].retarget (v); }
void ReverbProcessor::setLowShelfGain (float v) noexcept   { rawLowShelfDb = v; ramps[lowShelf].retarget (v); }
void ReverbProcessor::setHighShelfGain (float v) noexcept  { rawHighShelfDb = v; ramps[highShelf].retarget (v); }
void ReverbProcessor::setDecay (float v) noexcept          { rawDecay = v; ramps[decay].retarget (v); }

void ReverbProcessor::parameterChanged (const juce::String& id, float v) noexcept
{
    // A NaN or infinity would spread through the ramps into the feedback lines, so the previous
    // value stays.
    if (! std::isfinite (v))
        return;

    if (id == "reverb_room_size")             setRoomSize (v);
    else if (id == "reverb_damping")          setDamping (v);
    else if (id == "reverb_mix")              setMix (v);
    else if (id == "reverb_width")            setWidth (v);
    else if (id == "reverb_freeze_mode")      setFreezeMode (v);
    else if (id == "reverb_enabled")          setEnabled (v);
    else if (id == "reverb_low_shelf_gain")   setLowShelfGain (v);
    else if (id == "reverb_high_shelf_gain")  setHighShelfGain (v);
    else if (id == "reverb_decay")            setDecay (v);
}

// Clears the audio memories only; ramps, applied settings and the count of quiet writes stay.
void ReverbProcessor::clearState() noexcept
{
    reverb.reset();
    lowShelfLeft.reset();
    lowShelfRight.reset();
    highShelfLeft.reset();
    highShelfRight.reset();
}

void ReverbProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();

    if (! enabled || buffer.getNumChannels() < 1 || dryBuffer.getNumSamples() == 0)
    {
        // The control-rate count moves on even when the audio is left alone.
        advanceSamples (n);
        return;
    }

    std::array<float, 8> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    // Measured before the slices, which overwrite the buffer in place.
    inputPeakSinceNote = juce::jmax (inputPeakSinceNote, buffer.getMagnitude (0, n));

    // The dry buffer holds maxBlockSize samples, so longer blocks are cut up. All slices share one
    // reading of the values.
    for (int start = 0; start < n; start += maxBlockSize)
        processSlice (buffer, start, juce::jmin (maxBlockSize, n - start), values);

    // With loud input the block can't count as quiet anyway, so the second scan is spared.
    if (inputPeakSinceNote < restLevel)
        outputPeakSinceNote = juce::jmax (outputPeakSinceNote, buffer.getMagnitude (0, n));
    processedSinceNote = true;
}

void ReverbProcessor::noteProcessedBlock (int numSamples) noexcept
{
    if (! processedSinceNote)
        return;

    // The writes of a block with sound in are taken as loud; those of a
    // quiet block are looked at, so a dying tail is seen to reach silence.
    // Only near the end of a tail is a look at the lines worth its cost.
    const auto quiet = inputPeakSinceNote < restLevel && outputPeakSinceNote < 1.0e-5f
                       && reverb.peakOfLatestWrites (numSamples) < ReverbNetwork::restingLevel;
    // Once the count reaches the longest line, every line has been overwritten with silence. If
    // that line held 1640 samples, blocks of 512 would count 512, 1024, 1536, 1640; one loud block
    // starts again from 0.
    quietWrites = quiet ? juce::jmin (reverb.getLongestLine(), quietWrites + numSamples) : 0;
    inputPeakSinceNote = outputPeakSinceNote = 0.0f;
    processedSinceNote = false;
}

// True when processing silence would change nothing audible: lines, damping memories and shelf
// memories are silent and no setting is about to move. A disabled or unprepared reverb rests at
// once, as process() skips it.
bool ReverbProcessor::isAtRest (int) const noexcept
{
    if (! enabled || dryBuffer.getNumSamples() == 0)
        return true;

    if (quietWrites < reverb.getLongestLine() || ! reverb.isAtRest (ReverbNetwork::restingLevel))
        return false;

    for (const auto* s : { &lowShelfLeft, &lowShelfRight, &highShelfLeft, &highShelfRight })
        if (! (isBelowRestLevel (s->v1) && isBelowRestLevel (s->v2)))
            return false;

    std::array<float, 8> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    return holdsSettingsAt (values);
}

bool ReverbProcessor::holdsSettingsAt (const std::array<float, 8>& values) const noexcept
{
    // The first five pairs must keep the order of appliedSettings, because the loop further down
    // uses the same index for both.
    const std::array<std::pair<Ramp, Position>, 8> pairs {
        { { roomSize, roomPos }, { decay, decayPos }, { damping, dampingPos }, { width, widthPos },
          { freeze, freezePos }, { mix, mixPos }, { lowShelf, lowPos }, { highShelf, highPos } }
    };

    for (const auto& [ramp, position] : pairs)
        if (! isSettledAt (ramps[(size_t) ramp], values[(size_t) position]))
            return false;

    // The first sample applies whatever moved by more than these.
    for (std::size_t k = 0; k < 5; ++k)
        if (! (std::abs (ramps[(size_t) pairs[k].first].getLastOutput() - appliedSettings[k]) <= 0.001f))
            return false;

    // These limits mirror the ones in processSlice(); if they drifted apart, a held slice could
    // skip an update the sample loop would make. Written as "not within", a NaN also counts as not
    // held.
    return std::abs (ramps[lowShelf].getLastOutput() - appliedLowShelfDb) <= 0.01f
        && std::abs (ramps[highShelf].getLastOutput() - appliedHighShelfDb) <= 0.01f;
}

// Moves the control-rate count as far as processing held slices would, one step per slice, rounded
// up: with a maxBlockSize of 512, 1000 samples give 2 steps.
void ReverbProcessor::restFor (int numSamples) noexcept
{
    // A steady slice counts its first sample only; an idle reverb counts them all.
    if (enabled && dryBuffer.getNumSamples() > 0)
        advanceSamples ((numSamples + maxBlockSize - 1) / maxBlockSize);
    else
        advanceSamples (numSamples);
}

void ReverbProcessor::processSlice (juce::AudioBuffer<float>& buffer, int start, int numSamples, const std::array<float, 8>& values) noexcept
{
    const auto stereo = buffer.getNumChannels() > 1;
    const auto numChannels = stereo ? 2 : 1;

    for (int c = 0; c < numChannels; ++c)
    {
        // Asked before getWritePointer() below, which drops the buffer's cleared flag.
        if (buffer.hasBeenCleared())
            dryBuffer.clear (c, 0, numSamples);
        else
            dryBuffer.copyFrom (c, 0, buffer, c, start, numSamples);
    }

    auto* left = buffer.getWritePointer (0, start);
    auto* right = stereo ? buffer.getWritePointer (1, start) : nullptr;
    const auto* dryLeft = dryBuffer.getReadPointer (0);
    const auto* dryRight = dryBuffer.getReadPointer (1);

    int i = 0;

    // Held settings would send the first sample alone through the loop below
    // and change nothing; in one run with the rest, the network's combs keep
    // to whole quads of samples.
    const auto held = callbackInterval <= 0 && holdsSettingsAt (values);

    // Stands in for the one step the first sample would have made in the loop.
    if (held)
        advanceControlRate();

    // Sample by sample while a setting glides (the network's settings may change
    // between any two samples); once every ramp has arrived, the rest of the
    // slice runs through the network in one call and the shelves in one loop.
    for (; i < numSamples && ! held; ++i)
    {
        // This order is shared with appliedSettings and the arguments of applyReverbParameters().
        const std::array<float, 5> settings {
            ramps[roomSize].advance (values[roomPos]),
            ramps[decay].advance (values[decayPos]),
            ramps[damping].advance (values[dampingPos]),
            ramps[width].advance (values[widthPos]),
            ramps[freeze].advance (values[freezePos]),
        };

        for (std::size_t k = 0; k < settings.size(); ++k)
        {
            // Compared with the last applied value, not the last sample, so slow glides add up:
            // steps of 0.0004 are applied on the third sample. One call passes on all five
            // settings, hence the break.
            if (std::abs (settings[k] - appliedSettings[k]) > 0.001f)
            {
                appliedSettings = settings;
                applyReverbParameters (settings[0], settings[1], settings[2], settings[3], settings[4]);
                break;
            }
        }

        if (right != nullptr)
            reverb.processStereo (left + i, right + i, 1);
        else
            reverb.processMono (left + i, 1);

        const auto lo = ramps[lowShelf].advance (values[lowPos]);
        const auto hi = ramps[highShelf].advance (values[highPos]);

        // The same scheme in decibels, sparing a new filter design for each sample of a glide.
        if (std::abs (lo - appliedLowShelfDb) > 0.01f || std::abs (hi - appliedHighShelfDb) > 0.01f)
        {
            appliedLowShelfDb = lo;
            appliedHighShelfDb = hi;
            updateShelfFilters();
        }

        const auto wetLeft = highShelfLeft.processSample (lowShelfLeft.processSample (left[i]));
        const auto m = ramps[mix].advance (values[mixPos]);
        left[i] = dryLeft[i] * (1.0f - m) + wetLeft * m;

        if (right != nullptr)
        {
            const auto wetRight = highShelfRight.processSample (lowShelfRight.processSample (right[i]));
            right[i] = dryRight[i] * (1.0f - m) + wetRight * m;
        }

        advanceControlRate();

        const auto gliding = std::any_of (ramps.begin(), ramps.end(), [] (const ParameterRamp& ramp) { return isGliding (ramp); });

        // A control-rate callback may retarget the ramps between samples.
        if (! gliding && callbackInterval <= 0)
        {
            // The break skips the loop's own increment, and this sample is already done; without
            // it the bulk part would process it twice.
            ++i;
            break;
        }
    }

    // Reached with nothing left when a glide outlasts the slice or a control-rate callback keeps
    // the loop running to the end.
    if (i >= numSamples)
        return;

    const auto rest = numSamples - i;
    // Every ramp has settled by now, so one mix value serves the whole rest.
    const auto m = ramps[mix].getLastOutput();

    if (right != nullptr)
        reverb.processStereo (left + i, right + i, rest);
    else
        reverb.processMono (left + i, rest);

    if (right != nullptr)
    {
        // Both channels' shelves side by side, then the mix.
        BiquadSection::processPairedSeries<2> ({ &lowShelfLeft, &highShelfLeft }, { &lowShelfRight, &highShelfRight },
                                               left + i, right + i, rest, BiquadSection::Snap::everySample);

        for (int j = i; j < numSamples; ++j)
        {
            left[j] = dryLeft[j] * (1.0f - m) + left[j] * m;
            right[j] = dryRight[j] * (1.0f - m) + right[j] * m;
        }
    }
    else
    {
        for (int j = i; j < numSamples; ++j)
        {
            // The shelves run low then high, as in the sample loop, so their memories carry on
            // smoothly from one path to the other.
            const auto wetLeft = highShelfLeft.processSample (lowShelfLeft.processSample (left[j]));
            left[j] = dryLeft[j] * (1.0f - m) + wetLeft * m;
        }
    }
}
