/*
 * Runs a stereo delay as two feedback lines, one per channel, that share every setting except the
 * sign of their time offset. Each block reads the settings once; the delay time then moves at most
 * one ramp step per block, the others sample by sample until their ramps arrive. After a block,
 * noteProcessedBlock() counts how long the lines have written near-silence, which isAtRest() and
 * settleAtRest() build on. prepare() has to come first, since it resolves the positions that
 * parameters are read through. Relaxed atomic flags carry the request to back the lines' memory,
 * and its completion, between threads.
 */
#include "DelayProcessor.h"

namespace
{
// Indexes positionIds, parameterPositions and the per-block values alike, so its order must match
// the id list below. delay_sync has no slot: parameterChanged() takes it.
enum Position { timePos, feedbackPos, mixPos, stereoizePos, frequencyPos, widthPos };

constexpr std::array<const char*, 6> positionIds {
    "delay_time", "delay_feedback", "delay_mix", "delay_stereoize", "delay_filter_frequency", "delay_filter_width"
};
} // namespace

DelayProcessor::DelayProcessor()
{
    setCallbackInterval (1000);
}

void DelayProcessor::setSampleRate (double rate)
{
    const auto r = (float) rate;

    // Rates within 0.1 Hz count as unchanged, so a repeated call does not prepare the lines and
    // reseat the ramps again.
    if (std::abs (r - sampleRate) > 0.1f)
    {
        sampleRate = r;
        prepare (r);
    }
}

void DelayProcessor::prepare (float rate)
{
    sampleRate = rate;
    leftLine.prepare (rate);
    rightLine.prepare (rate);

    // A higher rate's ring runs over more of the stores than may be resident.
    ringSamples.store (leftLine.getRingSize(), std::memory_order_relaxed);
    // With the flag cleared, the next process() raises storeRequested again.
    if (leftLine.getRingSize() > residentSamples.load (std::memory_order_relaxed))
        storeResident.store (false, std::memory_order_relaxed);

    const auto length = rampLengthFor (0.005, (double) rate);
    // Time and spread reseat on the values held now, the other four on fixed starting values, from
    // which process() moves them to the parameters' own.
    timeRamp.reseat (timeMs, length);
    stereoizeRamp.reseat (stereoize, length);
    feedbackRamp.reseat (0.3f, length);
    mixRamp.reseat (0.5f, length);
    filterFrequencyRamp.reseat (20.0f, length);
    filterWidthRamp.reseat (100.0f, length);

    updateStereo();

    const auto infos = getParameterInfos();
    resolvePositions (infos, positionIds, parameterPositions);
    buildParameterCache (infos);
}

void DelayProcessor::setTempo (float beatsPerMinute) noexcept
{
    leftLine.setTempo (beatsPerMinute);
    rightLine.setTempo (beatsPerMinute);
    updateStereo();
}

// Backs only the part of the stores that the current ring uses, and sets storeResident last, once
// both lines are done.
void DelayProcessor::makeStoreResident() noexcept
{
    if (storeResident.load (std::memory_order_relaxed))
        return;

    const auto samples = ringSamples.load (std::memory_order_relaxed);
    leftLine.makeStoreResident (samples);
    rightLine.makeStoreResident (samples);
    // Keeps the largest size backed so far: going to a lower rate and back to the earlier one then
    // needs no second pass.
    residentSamples.store (juce::jmax (samples, residentSamples.load (std::memory_order_relaxed)), std::memory_order_relaxed);
    storeResident.store (true, std::memory_order_relaxed);
}

void DelayProcessor::reset() noexcept
{
    // The lines as a prepare leaves them, on the time and spread the settings
    // hold now, as a voice's ramps restart on its values: lines restarted
    // halfway through a glide would slide from there to their time.
    const auto time = readParameter (parameterPositions[timePos]);
    const auto spread = readParameter (parameterPositions[stereoizePos]);
    // (Before a prepare resolves them there are no settings to read.)
    if (getParameterCacheSize() > 0 && std::isfinite (time) && std::isfinite (spread))
    {
        timeRamp.restart (time, timeRamp.getRampLength());
        stereoizeRamp.restart (spread, stereoizeRamp.getRampLength());
        // Setting the applied values along with the ramps keeps the next process() from seeing a
        // difference and recomputing the delays.
        timeMs = appliedTimeMs = time;
        stereoize = appliedStereoize = spread;
        if (! syncApplied || syncEnabled != appliedSync)
            applySyncState();
        else
            updateStereo();
    }
    leftLine.restart();
    rightLine.restart();
    restartSampleCounter();
    // Restarted lines count as quiet over a whole store's length, so isAtRest() need not wait for
    // blocks of silence to add up.
    quietWrites = FeedbackDelayLine::storeSize;
    linesSilent = true;
    notedWriteIndex = leftLine.getWriteIndex();
}

void DelayProcessor::clearDelayLines() noexcept
{
    leftLine.clear();
    rightLine.clear();
}

// Turns time and spread into each line's delay. The spread follows an exponential curve up to 150
// ms: at 50, (10^0.5 - 1) / 9 * 150 gives about 36 ms, so the left line gets -36 and the right
// +36; at -50 the signs swap.
void DelayProcessor::updateStereo() noexcept
{
    float offset = 0.0f;

    // Beyond 100 either way the offset stays at the 150 ms that the curve reaches at exactly 100.
    // Amounts up to 0.1, and NaN, leave it at zero.
    if (stereoize < -100.0f)
        offset = -150.0f;
    else if (stereoize > 100.0f)
        offset = 150.0f;
    else if (const auto amount = std::abs (stereoize / 100.0f); amount > 0.001f)
        offset = (stereoize < 0.0f ? -1.0f : 1.0f) * (std::pow (10.0f, amount) - 1.0f) / 9.0f * 150.0f;

    // Times under 10 ms, and NaN, which fails both comparisons, end up at 10 ms.
    float seconds = 0.01f;

    if (timeMs > 2000.0f)
        seconds = 2.0f;
    else if (timeMs >= 10.0f)
        seconds = juce::jlimit (0.001f, 2.0f, timeMs / 1000.0f);

    leftLine.timeSeconds = seconds;
    leftLine.updateDelay();
    rightLine.timeSeconds = seconds;
    rightLine.updateDelay();
    leftLine.offsetMs = -offset;
    leftLine.updateDelay();
    rightLine.offsetMs = offset;
    rightLine.updateDelay();
}

// Sets the lines at once and retargets the matching ramp; the next process() then writes the
// lines' settings from the ramps again.
void DelayProcessor::parameterChanged (const juce::String& id, float value) noexcept
{
    // A NaN or an infinity is dropped before it can reach the lines or the ramps.
    if (! std::isfinite (value))
        return;

    if (id == "delay_time")
    {
        timeMs = value;
        updateStereo();
        timeRamp.retarget (value);
    }
    else if (id == "delay_stereoize")
    {
        stereoize = value;
        updateStereo();
        stereoizeRamp.retarget (value);
    }
    else if (id == "delay_filter_frequency")
    {
        leftLine.filterFrequency = rightLine.filterFrequency = value;
        FeedbackDelayLine::updateFilters (leftLine, rightLine);
        filterFrequencyRamp.retarget (value);
    }
    else if (id == "delay_filter_width")
    {
        leftLine.filterWidth = rightLine.filterWidth = value;
        FeedbackDelayLine::updateFilters (leftLine, rightLine);
        filterWidthRamp.retarget (value);
    }
    else if (id == "delay_feedback")
    {
        leftLine.feedback = rightLine.feedback = value;
        feedbackRamp.retarget (value);
    }
    else if (id == "delay_mix")
    {
        leftLine.mix = rightLine.mix = value;
        mixRamp.retarget (value);
    }
    else if (id == "delay_sync")
    {
        const auto synced = value > 0.5f;
        leftLine.synced = synced;
        leftLine.updateDelay();
        rightLine.synced = synced;
        rightLine.updateDelay();
        updateStereo();
        // appliedSync stays as it was, so after a change the next process() runs applySyncState()
        // as well.
        syncEnabled = synced;
    }
}

void DelayProcessor::applySyncState() noexcept
{
    leftLine.synced = syncEnabled;
    leftLine.updateDelay();
    rightLine.synced = syncEnabled;
    rightLine.updateDelay();
    appliedSync = syncEnabled;
    syncApplied = true;
    updateStereo();
}

// Runs the lines on the settings they hold: no ramp moves, and neither the sample counter nor the
// quiet count advances.
DelayProcessor::StereoSample DelayProcessor::processSample (float left, float right) noexcept
{
    return { leftLine.processSample (left), rightLine.processSample (right) };
}

void DelayProcessor::process (juce::AudioBuffer<float>& buffer, TimeStep timeStep) noexcept
{
    if (buffer.getNumChannels() < 1)
        return;

    // Until the message thread, told here, makes the stores resident, the
    // lines fault their pages in as they reach them.
    if (! storeResident.load (std::memory_order_relaxed))
        storeRequested.store (true, std::memory_order_relaxed);

    std::array<float, 6> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    const auto syncPending = ! syncApplied || syncEnabled != appliedSync;
    // Without TimeStep::take the time ramp stands still and the block uses its last output.
    const auto h = timeStep == TimeStep::take ? timeRamp.advance (values[timePos]) : timeRamp.getLastOutput();

    // NaN marks a time never applied and needs its own test, as comparing with NaN is false. The
    // difference is taken from the last applied time, so slow glides add up: from 300 ms, 300.06
    // is passed over and 300.12 applied.
    if (std::isnan (appliedTimeMs) || std::abs (h - appliedTimeMs) > 0.1f)
    {
        timeMs = appliedTimeMs = h;

        // applySyncState() ends in updateStereo(), so either branch picks up the new time.
        if (syncPending)
            applySyncState();
        else
            updateStereo();
    }
    else if (syncPending)
    {
        applySyncState();
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = rightChannelOf (buffer);

    const auto n = buffer.getNumSamples();

    // A ramp at rest fed its last input gives its last output all block long:
    // after the first sample, its step would set what it set already.
    const auto atRest = [&values] (const ParameterRamp& ramp, Position position) noexcept
    {
        return ramp.restsAt (values[position]);
    };
    const auto feedbackHolds = atRest (feedbackRamp, feedbackPos), mixHolds = atRest (mixRamp, mixPos);
    const auto stereoizeHolds = atRest (stereoizeRamp, stereoizePos);
    // Frequency and width share one flag because updateFilters() works from both.
    const auto bandHolds = atRest (filterFrequencyRamp, frequencyPos) && atRest (filterWidthRamp, widthPos);
    auto firstSample = true;

    // One sample's step of the ramps; whether any of them still glides.
    // Inlined into both rings' loops: called each sample while they glide.
    const auto moveSettings = [&] () noexcept __attribute__ ((always_inline))
    {
        // The first sample steps even resting ramps, since parameterChanged() may have written the
        // lines' settings directly.
        const auto all = firstSample;
        firstSample = false;

        if (all || ! feedbackHolds)
            leftLine.feedback = rightLine.feedback = feedbackRamp.advance (values[feedbackPos]);

        if (all || ! mixHolds)
            leftLine.mix = rightLine.mix = mixRamp.advance (values[mixPos]);

        if (all || ! stereoizeHolds)
        {
            if (const auto z = stereoizeRamp.advance (values[stereoizePos]);
                std::isnan (appliedStereoize) || std::abs (z - appliedStereoize) > 0.1f)
            {
                stereoize = appliedStereoize = z;
                updateStereo();
            }
        }

        if (all || ! bandHolds)
        {
            leftLine.filterFrequency = rightLine.filterFrequency = filterFrequencyRamp.advance (values[frequencyPos]);
            leftLine.filterWidth = rightLine.filterWidth = filterWidthRamp.advance (values[widthPos]);
            FeedbackDelayLine::updateFilters (leftLine, rightLine);
        }

        // The time ramp is left out: it has already had its step for this block.
        return isGliding (feedbackRamp) || isGliding (mixRamp) || isGliding (stereoizeRamp)
            || isGliding (filterFrequencyRamp) || isGliding (filterWidthRamp);
    };

    // Sample by sample while a setting glides; once every ramp has arrived the
    // lines' settings hold for the rest of the block.
    if (right != nullptr)
    {
        // If the glides end after 240 of 512 samples, the remaining 272 run from sample 240 on
        // with fixed settings.
        const auto moved = FeedbackDelayLine::processPairWhileMoving (leftLine, rightLine, left, right, n, moveSettings);

        if (moved < n)
            FeedbackDelayLine::processPair (leftLine, rightLine, left + moved, right + moved, n - moved);
    }
    else
    {
        auto moving = true;

        for (int i = 0; i < n; ++i)
        {
            if (moving)
                moving = moveSettings();

            const auto x = left[i];
            left[i] = leftLine.processSample (x);
            // The right line hears the mono input too and its output is dropped, which keeps its
            // contents and write position moving along with the left's.
            rightLine.processSample (x);
        }
    }

    advanceSamples (n);
}

//==============================================================================
void DelayProcessor::noteProcessedBlock (int numSamples, Input input) noexcept
{
    // Call it after process(), as it looks at the latest writes. Sounding input skips that scan
    // and counts as loud. Otherwise quiet blocks add up to the reach: with a reach of 48000 and
    // blocks of 512, the 94th completes it.
    const auto peak = input == Input::sounding ? restLevel
                                               : juce::jmax (leftLine.peakOfLatestWrites (numSamples), rightLine.peakOfLatestWrites (numSamples));
    quietWrites = peak < restLevel ? juce::jmin (leftLine.getReach(), quietWrites + numSamples) : 0;
    // One block with a nonzero peak clears this until reset() or settleAtRest(), even if the peak
    // was below restLevel.
    linesSilent = linesSilent && peak == 0.0f;
    notedWriteIndex = leftLine.getWriteIndex();
}

bool DelayProcessor::isAtRest (int) const noexcept
{
    // A write index other than the noted one means that samples ran without being noted, so the
    // quiet count no longer describes the lines.
    if (quietWrites < leftLine.getReach() || leftLine.getWriteIndex() != notedWriteIndex || ! leftLine.isAtRest (restLevel) || ! rightLine.isAtRest (restLevel))
        return false;

    std::array<float, 6> values {};

    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readParameter (parameterPositions[k]);

    // The settings as the block's first sample would leave them.
    if (! syncApplied || syncEnabled != appliedSync || std::isnan (appliedTimeMs) || std::isnan (appliedStereoize)
        || ! isSettledAt (timeRamp, values[timePos]) || std::abs (timeRamp.getLastOutput() - appliedTimeMs) > 0.1f
        || ! isSettledAt (stereoizeRamp, values[stereoizePos]) || std::abs (stereoizeRamp.getLastOutput() - appliedStereoize) > 0.1f)
        return false;

    // Compared exactly: if a line's setting differs from its ramp's output, the next block's first
    // sample would still change it.
    const std::array<std::pair<const ParameterRamp*, float>, 4> held {
        { { &feedbackRamp, leftLine.feedback }, { &mixRamp, leftLine.mix },
          { &filterFrequencyRamp, leftLine.filterFrequency }, { &filterWidthRamp, leftLine.filterWidth } }
    };
    const std::array<Position, 4> heldPositions { feedbackPos, mixPos, frequencyPos, widthPos };

    for (std::size_t k = 0; k < held.size(); ++k)
        if (! isSettledAt (*held[k].first, values[heldPositions[k]]) || held[k].second != held[k].first->getLastOutput())
            return false;

    // Only the left line was held against the ramps, so the right has to match it.
    return rightLine.feedback == leftLine.feedback && rightLine.mix == leftLine.mix
        && rightLine.filterFrequency == leftLine.filterFrequency && rightLine.filterWidth == leftLine.filterWidth;
}

void DelayProcessor::settleAtRest() noexcept
{
    // Read before linesSilent is set below: it tells the lines whether sound under restLevel may
    // remain in their stores.
    const auto store = linesSilent ? FeedbackDelayLine::Store::isSilent : FeedbackDelayLine::Store::holdsSound;
    leftLine.settleAtRest (store);
    rightLine.settleAtRest (store);
    linesSilent = true;
}
