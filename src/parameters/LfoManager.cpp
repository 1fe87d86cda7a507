/*
 * Runs a fixed set of LFOs, each giving one value per processed block, which is scaled and written
 * to the track parameters mapped to it. Plain settings such as waveform and rate are atomics that
 * the setters store and processSlot reads in the next block. Mappings, colour and the pointer to
 * the tracks form a set that is not edited in place: publish copies it, changes and resolves the
 * copy, then swaps it in, while process works on a snapshot. Nothing is driven until setTargets
 * has supplied the tracks, and resolveTargets must follow a change of the track list. The value
 * tree functions save and restore the settings and mappings, not the running phases.
 */
#include "LfoManager.h"

#include <array>
#include <cmath>

namespace
{
// Lengths are in beats, with a bar counted as four. The position in this table is the number
// setDivision stores and toValueTree saves, so reordering entries would change the meaning of
// saved settings; the 8 and 16 bar entries therefore stand at the end, out of order of length.
constexpr std::array<ParameterRegistry::TempoDivision, vurn::LfoState::numDivisions> divisions { {
    { "4 Bars", 16.0 }, { "2 Bars", 8.0 }, { "1 Bar", 4.0 }, { "1/2", 2.0 }, { "1/4", 1.0 }, { "1/8", 0.5 },
    { "1/16", 0.25 }, { "1/32", 0.125 }, { "1/2.", 3.0 }, { "1/4.", 1.5 }, { "1/8.", 0.75 },
    { "1/2T", 4.0 / 3.0 }, { "1/4T", 2.0 / 3.0 }, { "1/8T", 1.0 / 3.0 }, { "8 Bars", 32.0 }, { "16 Bars", 64.0 },
} };

namespace ids
{
const juce::Identifier manager ("LfoManager"), lfo ("Lfo"), bindings ("Bindings"), binding ("Binding"),
    waveform ("waveform"), syncMode ("syncMode"), freeRate ("freeRate"), division ("division"),
    phase ("phase"), color ("color"), index ("index"), trackId ("trackId"), paramId ("paramId"),
    depth ("depth"), bipolar ("bipolar");
}

bool isFinite (float v) noexcept { return std::isfinite (v); }

/** std::fmod (x, 1.0), without the library call for the phases a block
    gives (0 to 2): the difference is exact there, as fmod's is. */
double wrapped (double x) noexcept
{
    if (x >= 0.0 && x < 2.0)
        return x >= 1.0 ? x - 1.0 : x;
    // Takes larger sums, such as the free-running phase after a block longer than a whole cycle. A
    // negative x keeps its sign here, as with fmod: -0.25 stays -0.25.
    return std::fmod (x, 1.0);
}
float clampDepth (float d) noexcept { return juce::jlimit (-1.0f, 1.0f, d); }
} // namespace

LfoManager::LfoManager()
{
    for (int i = 0; i < numLfos; ++i)
    {
        // The set must exist from the start, because users of snapshot dereference it without a
        // null check.
        slots[(size_t) i].bindings = std::make_shared<const Bindings>();
        // Each LFO draws its sample-and-hold values from its own fixed sequence.
        slots[(size_t) i].random.setSeed (randomSeedFor (i));
    }
}

LfoManager::~LfoManager() = default;

//==============================================================================
double LfoManager::getDivisionBeats (int division) noexcept
{
    // An unknown division counts as one beat, so the period in processSlot still has a usable
    // length.
    return division >= 0 && division < vurn::LfoState::numDivisions ? divisions[(size_t) division].beats : 1.0;
}

const std::array<ParameterRegistry::TempoDivision, vurn::LfoState::numDivisions>& LfoManager::getDivisions() noexcept
{
    return divisions;
}

// Gives the shape's value, within -1 to 1, for a phase x from 0 up to 1. The starting points
// differ: the sine starts at 0 and the triangle at -1, reaching 1 at x = 0.5. Sample-and-hold has
// no formula and would give 0 here; processSlot works it out from the slot's own state instead.
float LfoManager::evaluateShape (int waveform, double x) noexcept
{
    switch (waveform)
    {
        case vurn::LfoState::Sine:         return (float) std::sin (juce::MathConstants<double>::twoPi * x);
        case vurn::LfoState::Triangle:     return (float) (x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x);
        case vurn::LfoState::Square:       return x < 0.5 ? 1.0f : -1.0f;
        case vurn::LfoState::SawUp:
        case vurn::LfoState::RampUp:       return (float) (2.0 * x - 1.0);
        case vurn::LfoState::SawDown:
        case vurn::LfoState::RampDown:     return (float) (1.0 - 2.0 * x);
        case vurn::LfoState::Exponential:  return (float) (2.0 * std::exp (-juce::MathConstants<double>::twoPi * x) - 1.0);
        default:                           return 0.0f;
    }
}

//==============================================================================
std::shared_ptr<const LfoManager::Bindings> LfoManager::snapshot (const Slot& slot) const noexcept
{
    // The lock covers just the copy of the pointer. The copy shares ownership, so the caller's set
    // stays alive and unchanged even if publish swaps in another one meanwhile.
    const juce::SpinLock::ScopedLockType sl (slot.stateLock);
    return slot.bindings;
}

// Applies a change to a private copy of the slot's set, so that no reader sees it half made. The
// change returns false to abandon the copy and leave the current set in place. After a change the
// mappings are resolved again, because the resolved entries hold their own copies of depth and
// polarity.
template <typename Change>
void LfoManager::publish (Slot& slot, Change&& change)
{
    // Held from the copy to the swap: two writers starting from the same set would otherwise lose
    // one of the two changes.
    const std::lock_guard writer (slot.writeLock);
    auto next = std::make_shared<Bindings> (*snapshot (slot));
    if (! change (*next))
        return;
    resolve (*next);

    const auto drives = next->targets != nullptr && ! next->resolved.empty();
    std::shared_ptr<const Bindings> old (std::move (next));
    {
        // Swapping leaves the old set in the local pointer, so it is not released while the spin
        // lock is held; it goes to the retired list afterwards.
        const juce::SpinLock::ScopedLockType sl (slot.stateLock);
        std::swap (slot.bindings, old);
    }
    // Stored after the swap, so a block that sees true also finds the set that made it true. A
    // block that still sees true after the last mapping has gone just loops over an empty list.
    slot.drives.store (drives, std::memory_order_release);
    slot.retired.retire (std::move (old));
}

// Looks up each mapping's track and parameter ahead of time, so that processSlot needs no string
// comparison. A mapping whose track is not found gets no resolved entry but stays in the mappings,
// so a later resolve can connect it.
void LfoManager::resolve (Bindings& bindings)
{
    bindings.resolved.clear();
    auto* targets = bindings.targets;
    if (targets == nullptr)
        return;

    const int numTracks = targets->getNumModulationTargets();
    for (const auto& mapping : bindings.mappings)
    {
        for (int k = 0; k < numTracks; ++k)
        {
            auto* track = targets->getModulationTarget (k);
            if (track == nullptr || track->getTrackId() != mapping.trackId)
                continue;

            bindings.resolved.push_back ({ track, k, mapping.depth, mapping.bipolar,
                                           track->findDestination (mapping.paramId, vurn::ModulationTarget::MixerEntries::searched) });
            break;
        }
    }
}

// Keeps a plain pointer without owning it, so the tracks must stay alive while a set refers to
// them. Null leaves the resolved list empty, and with it the LFOs drive nothing.
void LfoManager::setTargets (vurn::ModulationTargets* tracks)
{
    for (auto& s : slots)
        publish (s, [tracks] (Bindings& b) { b.targets = tracks; return true; });
}

void LfoManager::resolveTargets()
{
    // The change itself does nothing; returning true is what makes publish resolve the mappings
    // against the present track list.
    for (auto& s : slots)
        publish (s, [] (Bindings&) { return true; });
}

//==============================================================================
void LfoManager::process (int numSamples, double bpm, double positionInSamples) noexcept
{
    for (int i = 0; i < numLfos; ++i)
        processSlot (i, slots[(size_t) i], numSamples, bpm, positionInSamples);
}

// Works in three steps: find the phase x for this block, turn it into a value, and write that
// value to each resolved target. The free-running phase is advanced before use, whereas the synced
// one is derived from the song position passed in.
void LfoManager::processSlot (int index, Slot& slot, int numSamples, double bpm, double positionInSamples) noexcept
{
    const double rate = slot.sampleRate.load (std::memory_order_relaxed);
    const double offset = slot.phase.load (std::memory_order_relaxed);
    double x = 0.0;

    if (slot.syncMode.load (std::memory_order_relaxed) == 0)
    {
        // Period is in samples: at 48000 Hz and a rate of 2 Hz it is 24000, so a block of 480
        // samples advances the phase by 0.02.
        const double period = rate / (double) slot.freeRate.load (std::memory_order_relaxed);
        const double increment = period > 0.0 ? (double) numSamples / period : 0.0;
        const auto running = (float) wrapped ((double) slot.currentPhase.load (std::memory_order_relaxed) + increment);
        // Stored without the phase offset, which is added to x alone; otherwise the offset would
        // accumulate block after block.
        slot.currentPhase.store (running, std::memory_order_relaxed);
        x = wrapped (offset + (double) running);
    }
    else
    {
        // At 48000 Hz and 120 bpm a beat is 24000 samples, so a 1/4T division has a period of
        // 16000. Without a tempo the period is 0 and g stays 0, leaving the phase to the
        // correction alone.
        const double samplesPerBeat = bpm > 0.0 ? rate / (bpm / 60.0) : 0.0;
        const double period = samplesPerBeat * getDivisionBeats (slot.division.load (std::memory_order_relaxed));
        const double g = period > 0.0 ? std::fmod (positionInSamples, period) / period : 0.0;
        const double lastPeriod = slot.lastPeriod.load (std::memory_order_relaxed);

        // A new tempo, division or rate keeps the phase where the old period had it.
        if (lastPeriod > 0.0 && std::abs (period - lastPeriod) > 0.001)
        {
            // The phase the old period gives at this position, with the correction so far. At
            // position 36000, going from a period of 24000 to 16000, old is 0.5 and g is 0.25. The
            // correction becomes 0.25, and the phase p stays at 0.5.
            const double old = std::fmod (std::fmod (positionInSamples, lastPeriod) / lastPeriod
                                              + slot.phaseCorrection.load (std::memory_order_relaxed) + 1.0,
                                          1.0);
            double d = old - g;
            // Takes the shorter way round the cycle: old 0.9 and g 0.1 give 0.8, which becomes
            // -0.2. The correction thus stays within half a cycle either way, and with g at 0 or
            // above the 1.0 added below keeps the sum positive.
            if (d > 0.5)
                d -= 1.0;
            if (d < -0.5)
                d += 1.0;
            slot.phaseCorrection.store (d, std::memory_order_relaxed);
        }
        slot.lastPeriod.store (period, std::memory_order_relaxed);

        const double p = wrapped (slot.phaseCorrection.load (std::memory_order_relaxed) + g + 1.0);
        slot.currentPhase.store ((float) p, std::memory_order_relaxed);
        x = wrapped (p + offset);
    }

    const int waveform = slot.waveform.load (std::memory_order_relaxed);
    const bool drives = slot.drives.load (std::memory_order_acquire);
    float v = 0.0f;

    // The plain read comes first so that an ordinary block avoids the costlier exchange. Reseeding
    // here leaves the generator to the processing thread, while resetPhases merely raises the
    // flag.
    if (slot.restartRandom.load (std::memory_order_relaxed) && slot.restartRandom.exchange (false, std::memory_order_acq_rel))
        slot.random.setSeed (randomSeedFor (index));

    if (waveform == vurn::LfoState::SampleAndHold)
    {
        // A phase lower than the last one means a new cycle: 0.98 to 0.03 draws a value, 0.40 to
        // 0.45 holds the old one. A jump backwards in the song can draw one too. This runs even
        // with nothing mapped, so the sequence advances regardless of the mappings.
        if (x < slot.lastShapePhase.load (std::memory_order_relaxed))
            slot.heldValue.store (slot.random.nextFloat() * 2.0f - 1.0f, std::memory_order_relaxed);
        slot.lastShapePhase.store (x, std::memory_order_relaxed);
        v = slot.heldValue.load (std::memory_order_relaxed);
    }
    else if (! drives)
    {
        // Nothing listens here: the shape waits for a reader of the values.
        slot.shapePhase.store (x, std::memory_order_relaxed);
        slot.shapeWaveform.store (waveform, std::memory_order_relaxed);
        // Stored last with release order, so that getValues, on reading false, also sees the phase
        // and waveform written just before.
        slot.valueWorkedOut.store (false, std::memory_order_release);
        return;
    }
    else
    {
        v = evaluateShape (waveform, x);
    }
    slot.currentValue.store (v, std::memory_order_relaxed);
    slot.valueWorkedOut.store (true, std::memory_order_release);

    if (! drives)
        return;

    // Held for the whole loop, so the resolved entries stay valid if another thread publishes a
    // new set meanwhile.
    const auto bindings = snapshot (slot);
    const int input = vurn::ModulatedParameter::firstLfoSlot + index;
    auto* targets = bindings->targets;
    if (targets == nullptr)
        return;

    for (const auto& r : bindings->resolved)
    {
        // A track that moved or left is skipped until the mappings are resolved again.
        if (targets->getModulationTarget (r.trackIndex) != r.track)
            continue;

        // Bipolar swings to both sides of zero, unipolar runs from zero to depth. With a depth of
        // 0.5, v = -1 gives -0.5 or 0, v = 0 gives 0 or 0.25, and v = 1 gives 0.5 in both cases. A
        // negative depth turns the movement over.
        const float m = r.bipolar ? v * r.depth : ((1.0f + v) * 0.5f) * r.depth;
        r.track->writeModulation (r.destination, input, m);
    }
}

//==============================================================================
void LfoManager::setSampleRate (double rate) noexcept
{
    for (auto& s : slots)
        s.sampleRate.store (rate, std::memory_order_relaxed);
}

// Puts each LFO back at the start of its cycle; waveforms, rates and mappings stay as they are.
void LfoManager::resetPhases() noexcept
{
    for (auto& s : slots)
    {
        s.currentPhase.store (0.0f, std::memory_order_relaxed);
        s.currentValue.store (0.0f, std::memory_order_relaxed);
        // Makes getValues return the 0 stored above instead of a shape worked out from the phase
        // before the reset.
        s.valueWorkedOut.store (true, std::memory_order_release);
        s.heldValue.store (0.0f, std::memory_order_relaxed);
        s.lastShapePhase.store (0.0, std::memory_order_relaxed);
        s.phaseCorrection.store (0.0, std::memory_order_relaxed);
        // Zero means there is no earlier period, so the next synced block takes its phase from the
        // song position without working out a correction.
        s.lastPeriod.store (0.0, std::memory_order_relaxed);
        s.restartRandom.store (true, std::memory_order_release);
    }
}

// The caller provides room for numLfos floats. The phases come without each LFO's phase offset.
void LfoManager::getPhases (float* out) const noexcept
{
    for (int i = 0; i < numLfos; ++i)
        out[i] = slots[(size_t) i].currentPhase.load (std::memory_order_relaxed);
}

void LfoManager::getValues (float* out) const noexcept
{
    for (int i = 0; i < numLfos; ++i)
    {
        const auto& slot = slots[(size_t) i];
        // When processSlot left the shape unevaluated because nothing is mapped, it is worked out
        // here on the reader's thread.
        out[i] = slot.valueWorkedOut.load (std::memory_order_acquire)
                   ? slot.currentValue.load (std::memory_order_relaxed)
                   : evaluateShape (slot.shapeWaveform.load (std::memory_order_relaxed),
                                    slot.shapePhase.load (std::memory_order_relaxed));
    }
}

void LfoManager::setWaveform (int index, int waveform) noexcept
{
    // Invalid values are ignored, leaving the previous setting in place; fromValueTree relies on
    // this.
    if (isValidIndex (index) && waveform >= 0 && waveform < vurn::LfoState::numWaveforms)
        slots[(size_t) index].waveform.store (waveform);
}

void LfoManager::setSyncMode (int index, int mode) noexcept
{
    if (isValidIndex (index) && (mode == 0 || mode == 1))
        slots[(size_t) index].syncMode.store (mode);
}

void LfoManager::setFreeRate (int index, float hz) noexcept
{
    // The finite check is needed besides the clamp, since a NaN would pass through jlimit and then
    // spoil the running phase.
    if (isValidIndex (index) && isFinite (hz))
        slots[(size_t) index].freeRate.store (juce::jlimit (vurn::LfoState::minFreeRate, vurn::LfoState::maxFreeRate, hz));
}

void LfoManager::setDivision (int index, int division) noexcept
{
    if (isValidIndex (index) && division >= 0 && division < vurn::LfoState::numDivisions)
        slots[(size_t) index].division.store (division);
}

void LfoManager::setPhase (int index, float phase) noexcept
{
    // A fraction of a cycle. The upper limit 1.0 acts like 0, because processSlot wraps the sum:
    // 1.0 + 0.3 gives 0.3.
    if (isValidIndex (index) && isFinite (phase))
        slots[(size_t) index].phase.store (juce::jlimit (0.0f, 1.0f, phase));
}

//==============================================================================
vurn::LfoState LfoManager::getLfoState (int index) const
{
    if (! isValidIndex (index))
        return {};

    const auto& slot = slots[(size_t) index];
    // Colour and mappings come from one snapshot and so belong together. The other settings are
    // read one by one, so a setter running at the same time may show in some of them.
    const auto bindings = snapshot (slot);
    vurn::LfoState state;
    state.waveform = slot.waveform.load();
    state.syncMode = slot.syncMode.load();
    state.freeRate = slot.freeRate.load();
    state.division = slot.division.load();
    state.phase = slot.phase.load();
    state.color = bindings->color;
    state.mappings = bindings->mappings;
    return state;
}

std::vector<vurn::LfoMapping> LfoManager::getMappings (int index) const
{
    return isValidIndex (index) ? snapshot (slots[(size_t) index])->mappings : std::vector<vurn::LfoMapping> {};
}

int LfoManager::getTotalMappingCount() const
{
    int total = 0;
    for (const auto& s : slots)
        total += (int) snapshot (s)->mappings.size();
    return total;
}

void LfoManager::setColor (int index, const juce::String& colour)
{
    if (isValidIndex (index))
        publish (slots[(size_t) index], [&] (Bindings& b) { b.color = colour; return true; });
}

// Track and parameter together identify a mapping. Adding a pair that is already there changes
// nothing, not even its depth or polarity. The track need not exist yet.
void LfoManager::addMapping (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar, float depth)
{
    if (! isValidIndex (index) || ! isFinite (depth))
        return;

    publish (slots[(size_t) index], [&] (Bindings& b)
    {
        for (const auto& m : b.mappings)
            if (m.trackId == trackId && m.paramId == paramId)
                return false;
        b.mappings.push_back ({ trackId, paramId, clampDepth (depth), bipolar });
        return true;
    });
}

// Changes the first mapping for this pair; if there is none, an unchanged copy is published.
void LfoManager::setMappingDepth (int index, const juce::String& trackId, const juce::String& paramId, float depth)
{
    if (! isValidIndex (index) || ! isFinite (depth))
        return;

    publish (slots[(size_t) index], [&] (Bindings& b)
    {
        for (auto& m : b.mappings)
            if (m.trackId == trackId && m.paramId == paramId)
            {
                m.depth = clampDepth (depth);
                break;
            }
        return true;
    });
}

void LfoManager::setMappingBipolar (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar)
{
    if (! isValidIndex (index))
        return;

    publish (slots[(size_t) index], [&] (Bindings& b)
    {
        for (auto& m : b.mappings)
            if (m.trackId == trackId && m.paramId == paramId)
            {
                m.bipolar = bipolar;
                break;
            }
        return true;
    });
}

void LfoManager::removeMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    if (! isValidIndex (index))
        return;

    publish (slots[(size_t) index], [&] (Bindings& b)
    {
        std::erase_if (b.mappings, [&] (const auto& m) { return m.trackId == trackId && m.paramId == paramId; });
        return true;
    });
}

void LfoManager::clearMappings (int index)
{
    if (isValidIndex (index))
        publish (slots[(size_t) index], [] (Bindings& b) { b.mappings.clear(); return true; });
}

// Goes through every LFO, as a track may be mapped from several. An LFO left with no resolved
// mapping stops evaluating its shape in process, apart from sample-and-hold.
void LfoManager::removeMappingsForTrack (const juce::String& trackId)
{
    for (auto& s : slots)
        publish (s, [&] (Bindings& b)
        {
            std::erase_if (b.mappings, [&] (const auto& m) { return m.trackId == trackId; });
            return true;
        });
}

//==============================================================================
juce::ValueTree LfoManager::toValueTree() const
{
    juce::ValueTree tree (ids::manager);
    for (int i = 0; i < numLfos; ++i)
    {
        const auto state = getLfoState (i);
        juce::ValueTree lfo (ids::lfo);
        lfo.setProperty (ids::waveform, state.waveform, nullptr);
        lfo.setProperty (ids::syncMode, state.syncMode, nullptr);
        lfo.setProperty (ids::freeRate, (double) state.freeRate, nullptr);
        lfo.setProperty (ids::division, state.division, nullptr);
        lfo.setProperty (ids::phase, (double) state.phase, nullptr);
        if (state.color.isNotEmpty())
            lfo.setProperty (ids::color, state.color, nullptr);
        // Lets fromValueTree assign the settings to the right LFO whatever the order of the
        // children.
        lfo.setProperty (ids::index, i, nullptr);

        juce::ValueTree bindings (ids::bindings);
        for (const auto& m : state.mappings)
        {
            juce::ValueTree b (ids::binding);
            b.setProperty (ids::trackId, m.trackId, nullptr);
            b.setProperty (ids::paramId, m.paramId, nullptr);
            b.setProperty (ids::depth, (double) m.depth, nullptr);
            b.setProperty (ids::bipolar, m.bipolar, nullptr);
            bindings.appendChild (b, nullptr);
        }
        lfo.appendChild (bindings, nullptr);
        tree.appendChild (lfo, nullptr);
    }
    return tree;
}

// Replaces the settings of those LFOs the tree contains; the others keep theirs. A tree of another
// type changes nothing.
void LfoManager::fromValueTree (const juce::ValueTree& tree)
{
    if (! tree.hasType (ids::manager))
        return;

    for (int position = 0; position < tree.getNumChildren(); ++position)
    {
        const auto child = tree.getChild (position);
        const int index = child.hasProperty (ids::index) ? (int) child[ids::index] : position;
        if (! isValidIndex (index) || ! child.hasType (ids::lfo))
            continue;

        // Saved settings are outside input: out-of-range values fall back to
        // the defaults (or are clamped) rather than being stored.
        auto& slot = slots[(size_t) index];
        const vurn::LfoState defaults;
        // The defaults go in first because the setters ignore invalid values: a saved waveform of
        // -1 then leaves the default, not the waveform in use before loading.
        slot.waveform.store (defaults.waveform);
        slot.syncMode.store (defaults.syncMode);
        slot.freeRate.store (defaults.freeRate);
        slot.division.store (defaults.division);
        slot.phase.store (defaults.phase);
        setWaveform (index, (int) child.getProperty (ids::waveform, defaults.waveform));
        setSyncMode (index, (int) child.getProperty (ids::syncMode, defaults.syncMode));
        setFreeRate (index, (float) (double) child.getProperty (ids::freeRate, (double) defaults.freeRate));
        setDivision (index, (int) child.getProperty (ids::division, defaults.division));
        setPhase (index, (float) (double) child.getProperty (ids::phase, (double) defaults.phase));

        Bindings next;
        next.color = child.getProperty (ids::color, juce::String()).toString();
        for (const auto& b : child.getChildWithName (ids::bindings))
        {
            const auto trackId = b.getProperty (ids::trackId, juce::String()).toString();
            const auto depth = (float) (double) b.getProperty (ids::depth, 1.0);
            // A mapping without a track id or with a non-finite depth is dropped, and the rest
            // still load. A missing depth counts as 1.0 and a missing polarity as bipolar.
            if (trackId.isEmpty() || ! isFinite (depth))
                continue;
            next.mappings.push_back ({ trackId, b.getProperty (ids::paramId, juce::String()).toString(),
                                       clampDepth (depth), (bool) b.getProperty (ids::bipolar, true) });
        }
        // Moves in just the colour and mappings, so the copy keeps its pointer to the tracks and
        // publish can resolve the loaded mappings at once. Building the whole list beforehand
        // means process goes from the old mappings to the new in one step.
        publish (slot, [&] (Bindings& b)
        {
            b.color = std::move (next.color);
            b.mappings = std::move (next.mappings);
            return true;
        });
    }
}
