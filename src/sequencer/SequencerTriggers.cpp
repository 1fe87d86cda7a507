/*
 * Schedules drum hits: maps global steps to pattern positions, decides whether a track fires there
 * and queues the hits as timed events. collectStepsInWindow finds the steps in a span of samples;
 * evaluateTriggers gates such a step per track and fills pendingEvents, while applyStepAutomation
 * sets or releases parameter overrides, leaving a track alone when a pending event will do so.
 * Manual hits go from triggerTrack through a FIFO to drainManualTriggers and
 * scheduleManualTrigger, which adds to the same pendingEvents.
 */
#include "Sequencer.h"

#include "../parameters/ParameterRegistry.h"
#include "../parameters/catalogue/TriggerParameterDefinitions.h"
#include "SequencerListener.h"
#include "../voices/DrumVoice.h"

namespace
{
using TP = SequencerTrack::TriggerParameter;

// In the order of SequencerTrack::TriggerParameter.
const std::array<juce::String, SequencerTrack::numTriggerParameters>& triggerIds()
{
    // evaluateTriggers casts an index into this array to TriggerParameter, so a reordered id would
    // drive the wrong parameter.
    static const std::array<juce::String, SequencerTrack::numTriggerParameters> ids {
        "trigger_condition", "trigger_probability", "trigger_latch",
        "trigger_ratchets", "trigger_ratchet_length", "trigger_step_offset"
    };
    return ids;
}

// The SplitMix64 finaliser scatters neighbouring keys. It maps 0 to 0, so callers mix in a
// constant first.
std::uint64_t mix64 (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int roundHalfAway (float v) noexcept
{
    return (int) std::round (v);
}

float valueOr (const vurn::ModulatedParameter* p, float fallback) noexcept
{
    return p != nullptr ? p->getValue() : fallback;
}

double stepOffsetSamples (const SequencerTrack& t, double samplesPerStep) noexcept
{
    const auto* p = t.findTriggerParameter (TP::stepOffset);
    if (p == nullptr)
        return 0.0;
    // A percentage of a step, held to three quarters either way: at 6000 samples per step, -25
    // gives -1500 and 100 gives 4500.
    return (double) juce::jlimit (-0.75f, 0.75f, p->getValue() / 100.0f) * samplesPerStep;
}

double ratchetSpacing (const vurn::ModulatedParameter* lengthParameter, double samplesPerStep) noexcept
{
    const int index = lengthParameter != nullptr ? roundHalfAway (lengthParameter->getValue()) : 6;
    return 4.0 * samplesPerStep * Sequencer::ratchetLengthValue (index);
}
} // namespace

//==============================================================================
int Sequencer::stepPositionForMode (juce::int64 globalStep, int clockDivider, int length,
                                    std::uint32_t playbackMode, std::uint32_t seed) noexcept
{
    // The divider holds each position for that many global steps. globalStep must not be negative,
    // or the remainders below could become negative array indices.
    const juce::int64 a = globalStep / juce::jmax (1, clockDivider);
    const juce::int64 L = juce::jmax (1, length);

    switch (playbackMode)
    {
        case 1:
            return (int) (L - 1 - (a % L));
        case 2:
            return (int) ((a % ((L + 1) / 2)) * 2);
        case 3:
            // Odd positions only: length 5 cycles 1, 3. Length 1 has none, so it answers 0 and
            // avoids a modulo by zero.
            return L / 2 == 0 ? 0 : (int) ((a % (L / 2)) * 2 + 1);
        case 4:
        {
            // Hashing the step with the seed keeps the choice repeatable, so applyStepAutomation
            // can recompute the previous step's position without stored history.
            const auto z = mix64 ((std::uint64_t) a ^ ((std::uint64_t) seed << 32) ^ 0x9E3779B97F4A7C15ULL);
            return (int) (z % (std::uint64_t) L);
        }
        case 5:
            if (length > 2)
            {
                // Up and back without repeating the ends: length 4 has period 6 and plays 0, 1, 2,
                // 3, 2, 1. The length test also rules out a period of 0 at length 1.
                const juce::int64 P = 2 * L - 2;
                const juce::int64 m = a % P;
                return (int) (m < L ? m : P - m);
            }
            return (int) (a % L);
        default:
            return (int) (a % L);
    }
}

double Sequencer::swingOffsetSamples (std::uint32_t trackStep, float swing, double sps) noexcept
{
    // Only odd positions move: swing 50 leaves them in place, 75 delays them by half a step.
    return (trackStep & 1u) != 0 ? ((double) swing / 100.0 * 2.0 - 1.0) * sps : 0.0;
}

double Sequencer::ratchetLengthValue (int index) noexcept
{
    return getTempoSyncDivisionFraction (index);
}

std::pair<int, int> Sequencer::decodeCondition (int n) noexcept
{
    // Conditions are numbered in groups, x of 2, then x of 3 and so on; the loop strips whole
    // groups. So 2 gives {2, 2}, and 6 passes the groups of 2 and 3 to give {1, 4}. n must be at
    // least 1.
    int r = n - 1, y = 2;
    while (r >= y)
    {
        r -= y;
        ++y;
    }
    return { r + 1, y };
}

float Sequencer::getTrackSwingForTiming (size_t i) const noexcept
{
    if (i >= tracks.size())
        return 50.0f;
    const float swing = tracks[i]->swing.load();
    if (i > 0 && std::abs (swing - 50.0f) <= 0.01f)
        return tracks.front()->swing.load();
    return swing;
}

float Sequencer::randomUnitFloat() noexcept
{
    // A SplitMix64 stream on an atomic counter: lock-free from every thread.
    const auto z = mix64 (randomState.fetch_add (0x9E3779B97F4A7C15ULL, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ULL);
    return (float) (z >> 40) * (1.0f / 16777216.0f);
}

float Sequencer::splitMix64Unit (std::uint32_t i, juce::int64 k, std::uint32_t r, std::uint32_t salt) const noexcept
{
    const juce::int64 loop = juce::jmax (1, offlineLoopSteps.load());
    // Taking the step modulo the loop makes each pass of an offline loop draw the same numbers.
    const auto stepTerm = (std::uint64_t) (k % loop);
    const std::uint64_t key = ((std::uint64_t) i << 32) ^ ((std::uint64_t) r << 8) ^ (std::uint64_t) salt
                              ^ (std::uint64_t) offlineSeed.load() ^ (stepTerm << 16);
    const auto z = mix64 (key + 0x9E3779B97F4A7C15ULL);
    return (float) (z >> 40) * (1.0f / 16777216.0f);
}

//==============================================================================
int Sequencer::collectStepsInWindow (double start, double end, StepInfo* out, int capacity) const noexcept
{
    const double sps = samplesPerStep.load();
    if (sps <= 0.0 || start >= end)
        return 0;

    int count = 0;
    const double origin = stepOrigin.load();
    for (auto k = juce::jmax ((juce::int64) 0, (juce::int64) std::ceil ((start - 0.5 - origin) / sps)); count < capacity; ++k)
    {
        const double t = origin + (double) k * sps;
        // Both window ends are shifted back half a sample, so adjoining windows take a step near
        // their seam just once: with the seam at 6000.4, a step at 6000 falls to the later window.
        if (t >= end - 0.5)
            break;
        if (start - 0.5 <= t)
            out[count++] = { k, t, (int) (k & 63) };
    }
    return count;
}

//==============================================================================
void Sequencer::evaluateTriggers (const StepInfo& step, bool clearPending) noexcept
{
    const double sps = samplesPerStep.load();
    const double rate = sampleRate.load();
    const bool offline = offlineRendering.load();
    const auto& ids = triggerIds();

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& t = *tracks[i];
        const int pos = stepPositionForMode (step.globalStep, t.clockDivider.load(), t.length.load(),
                                             (std::uint32_t) t.playbackMode.load(), t.randomSeed.load());

        {
            std::uint64_t version = 0;
            const auto snapshot = t.stepAutomation->read (version);
            auto& rows = t.triggerRows;
            // The maps are searched only when the snapshot changes. The cached rows point into the
            // snapshot, and versions are never reused, so an equal version means the pointers
            // belong to the snapshot held here.
            if (rows.snapshotVersion != version)
            {
                for (size_t p = 0; p < ids.size(); ++p)
                {
                    rows.flags[p] = vurn::findStepAutomationFlags (*snapshot, ids[p]);
                    rows.values[p] = vurn::findStepAutomationValueRow (*snapshot, ids[p]);
                }
                rows.snapshotVersion = version;
            }

            // Overrides change before the gates below because those read the resulting condition,
            // probability and ratchet values. This happens even where the track's step is off.
            for (size_t p = 0; p < ids.size(); ++p)
            {
                auto* entry = t.findTriggerParameter ((TP) p);
                if (entry == nullptr)
                    continue;

                const auto* flags = rows.flags[p];
                const auto* values = rows.values[p];
                if (flags != nullptr && (*flags)[(size_t) pos] && values != nullptr)
                {
                    t.noteStepOverrideSet();
                    entry->setOverride ((*values)[(size_t) pos]);
                }
                else if ((flags == nullptr || ! (*flags)[(size_t) pos]) && entry->isOverrideActive())
                    entry->clearOverride();
            }
        }

        // With a divider of 2, global steps 0 and 1 share position 0; firing only on multiples of
        // the divider keeps it from sounding twice.
        if (t.voice == nullptr || step.globalStep % juce::jmax (1, t.clockDivider.load()) != 0
            || ! t.steps[(size_t) pos].load())
            continue;

        if (const auto* condition = t.findTriggerParameter (TP::condition))
        {
            const int n = roundHalfAway (condition->getValue());
            if (t.conditionValues[(size_t) pos] != n)
            {
                t.conditionCounters[(size_t) pos] = 0;
                t.conditionValues[(size_t) pos] = n;
            }
            if (n > 0)
            {
                const auto [x, y] = decodeCondition (n);
                // The counter advances even if the probability draw later fails. For n = 2,
                // decoded as 2 of 2, count 0 is skipped, count 1 fires and count 2 is skipped.
                const auto c = t.conditionCounters[(size_t) pos]++;
                if ((int) (c % (std::uint32_t) y) != x - 1)
                    continue;
            }
        }
        else if (t.conditionValues[(size_t) pos] != 0)
        {
            t.conditionValues[(size_t) pos] = 0;
            t.conditionCounters[(size_t) pos] = 0;
        }

        // A strict test, so that probability 0 never fires (a draw of exactly 0
        // would pass "p >= u * 100").
        const float p = valueOr (t.findTriggerParameter (TP::probability), 100.0f);
        // The offline draw depends on track, step and seed, so a render can be repeated. Both
        // draws stay below 1, so probability 100 always passes.
        const float u = offline ? splitMix64Unit ((std::uint32_t) i, step.globalStep, 0, 1) : randomUnitFloat();
        if (! (u * 100.0f < p))
            continue;

        t.latched = valueOr (t.findTriggerParameter (TP::latch), 0.0f) >= 0.5f;
        const auto* ratchets = t.findTriggerParameter (TP::ratchets);
        const int count = ratchets != nullptr ? (int) ratchets->getValue() : 1;
        const double spacing = ratchetSpacing (t.findTriggerParameter (TP::ratchetLength), sps);

        // Reached only after every gate, so a step that does not fire leaves earlier repeats
        // pending.
        if (clearPending)
            t.pendingEvents.clear();

        const double swing = swingOffsetSamples ((std::uint32_t) pos, getTrackSwingForTiming (i), sps);
        const double offset = stepOffsetSamples (t, sps);
        const float humanize = t.humanize.load();

        for (int r = 0; r < count; ++r)
        {
            double h = 0.0;
            if (humanize > 0.0f)
            {
                const float hu = offline ? splitMix64Unit ((std::uint32_t) i, step.globalStep, (std::uint32_t) r, 2)
                                         : randomUnitFloat();
                // Maps the draw to -1..1 and milliseconds to samples: humanize 10 at 48000 Hz
                // shifts each repeat by up to 480 samples either way.
                h = (2.0 * (double) hu - 1.0) * (double) (humanize / 1000.0f) * rate;
            }

            // At 6000 samples per step, an odd position at 12000 with swing 75, offset -25 and
            // spacing 1500 gives 12000 + 3000 - 1500 = 13500, then 15000 for the next repeat,
            // before humanize.
            const double time = step.timeSamples + swing + offset + h + r * spacing;
            // Events under one sample apart count as one hit, including repeats pushed earlier in
            // this loop, so zero spacing without humanize yields a single hit.
            const bool duplicate = std::any_of (t.pendingEvents.begin(), t.pendingEvents.end(),
                                                [time] (const TriggerEvent& e) { return std::abs (e.timeSamples - time) < 1.0; });
            if (! duplicate)
                t.pendingEvents.push ({ (int) i, time, false, pos, true });
        }

        if (auto* l = listener.load())
            l->notifyTrackTriggered ((int) i);
    }
}

void Sequencer::applyStepAutomation (const StepInfo& step, double windowStart, double windowEnd) noexcept
{
    const double sps = samplesPerStep.load();
    const bool windowed = windowStart < windowEnd && sps > 0.0;

    for (auto& tp : tracks)
    {
        auto& t = *tp;
        // Most tracks' step lies outside the window: that is known before
        // the step's position in the pattern is worked out.
        if (windowed)
        {
            const double time = step.timeSamples + stepOffsetSamples (t, sps);
            if (time < windowStart || time >= windowEnd)
                continue;
        }

        const auto mode = (std::uint32_t) t.playbackMode.load();
        const int divider = t.clockDivider.load(), length = t.length.load();
        const auto seed = t.randomSeed.load();
        const int pos = stepPositionForMode (step.globalStep, divider, length, mode, seed);

        if (windowed)
        {
            // An unfired event of this step in the window applies the step's
            // parameters itself when it fires.
            const bool eventWillApply = std::any_of (t.pendingEvents.begin(), t.pendingEvents.end(), [&] (const TriggerEvent& e)
            {
                return ! e.fired && e.step == pos && windowStart <= e.timeSamples && e.timeSamples < windowEnd;
            });
            if (eventWillApply)
                continue;
        }

        // At step 0 the previous step is step 0 itself, so nothing is released. While a divider
        // holds the position, both positions are equal too, and an override stays until the
        // position moves on.
        const int prev = stepPositionForMode (juce::jmax ((juce::int64) 0, step.globalStep - 1), divider, length, mode, seed);
        t.forEachAutomatedRoute ([&] (const SequencerTrack::ParameterRoute& route, const auto& flags, const auto* values)
        {
            if (route.trackEntry == nullptr)
                return;

            auto& entry = *route.trackEntry;
            if (flags[(size_t) pos])
            {
                if (values != nullptr)
                {
                    t.noteStepOverrideSet();
                    entry.setOverride ((*values)[(size_t) pos]);
                    t.applyRoute (route, entry.getValue());
                }
            }
            else if (flags[(size_t) prev])
            {
                if (t.holdsStepValue (route))
                    return;
                entry.clearOverride();
                t.applyRoute (route, entry.getValue());
            }
        });
    }
}

//==============================================================================
void Sequencer::triggerTrack (int trackIndex, int sampleOffset, int step, float) noexcept
{
    // The FIFO supports one writer at a time; the lock makes callers on several threads act as
    // one. scope is destroyed first, so the write is completed before the lock opens.
    const juce::SpinLock::ScopedLockType sl (triggerWriteLock);
    const auto scope = triggerFifo.write (1);
    if (scope.blockSize1 > 0)
        triggerQueue[(size_t) scope.startIndex1] = { trackIndex, sampleOffset, step };
    // A full queue drops the trigger.
}

void Sequencer::drainManualTriggers() noexcept
{
    // A read that wraps round the end of the queue comes as two blocks; taking them in turn keeps
    // the triggers in order.
    const auto scope = triggerFifo.read (triggerFifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        scheduleManualTrigger (triggerQueue[(size_t) (scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        scheduleManualTrigger (triggerQueue[(size_t) (scope.startIndex2 + i)]);
}

void Sequencer::scheduleManualTrigger (const ManualTrigger& trigger) noexcept
{
    const int index = trigger.trackIndex;
    if (index <= 0 || index >= getNumTracks())
        return;

    auto& t = *tracks[(size_t) index];
    if (t.voice == nullptr || ! t.prepared.load() || ! trackCanTrigger (index))
        return;

    const double sps = samplesPerStep.load();
    const double when = (double) trigger.sampleOffset + positionSamples.load();
    int step = trigger.step;

    // A step inside the pattern applies its own parameters, -2 during playback picks the step at
    // the hit's time, and the rest become -1 with step overrides cleared.
    if (step >= 0 && step < t.length.load())
    {
        t.applyStepParameters (step);
    }
    else if (step == -2 && playing.load() && sps > 0.0)
    {
        step = stepPositionForMode (stepAt (when), t.clockDivider.load(), t.length.load(),
                                    (std::uint32_t) t.playbackMode.load(), t.randomSeed.load());
        if (step >= 0)
            t.applyStepParameters (step);
    }
    else
    {
        step = -1;
        t.clearStepOverrides (-1);
    }

    // Manual triggers read the voice's own values of the trigger parameters.
    const float p = t.getVoiceTriggerValue (TP::probability, 0.0f);
    if (! (randomUnitFloat() * 100.0f < p))
        return;

    t.latched = t.getVoiceTriggerValue (TP::latch, 0.0f) >= 0.5f;
    const int count = (int) t.getVoiceTriggerValue (TP::ratchets, 0.0f);
    const int lengthIndex = roundHalfAway (t.getVoiceTriggerValue (TP::ratchetLength, 0.0f));
    const double spacing = 4.0 * sps * ratchetLengthValue (lengthIndex);
    const float humanize = t.humanize.load();

    // The hit starts its own repeats over; the pattern's hits still due stay.
    t.pendingEvents.removeIf ([] (const TriggerEvent& e) { return ! e.onGrid; });
    // Repeats start at the hit's own time, without the pattern's swing or step offset: a hit at
    // 10000 with count 3 and spacing 1500 queues 10000, 11500 and 13000, before humanize.
    for (int r = 0; r < count; ++r)
    {
        double h = 0.0;
        if (humanize > 0.0f)
            h = (2.0 * (double) randomUnitFloat() - 1.0) * (double) (humanize / 1000.0f) * sampleRate.load();
        t.pendingEvents.push ({ index, h + when + r * spacing, false, step });
    }

    if (auto* l = listener.load())
        l->notifyTrackTriggered (index);
}
