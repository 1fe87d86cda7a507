/*
 * Carries the LFO settings between the sequencer's LfoManager and the host in both directions.
 * pullFromHost() applies host moves on the audio thread and queues a notice for each, which
 * drainToStateManager() later turns into events on the message thread. Edits in the sequencer go
 * the other way through pushToHost(), and both directions share each entry's link and its last
 * value, so neither echoes the other. Pull and push do nothing before bind() has finished or while
 * suppressed.
 */
#include "LfoHostParameters.h"

#include "../sequencer/Sequencer.h"
#include "../state/SequencerStateManager.h"

#include <cmath>

namespace
{
// Indexed by setting number, in the same order as settingsOf() and the switches below; LFO 2 with
// setting 3 gives the host id "lfo2_division".
constexpr const char* settingIds[] = { "waveform", "sync_mode", "free_rate", "division", "phase" };
constexpr const char* changeTypes[] = { "waveform", "syncMode", "freeRate", "division", "phase" };

// Host values halfway between two integers go to the even one.
int nearest (float v) noexcept { return (int) std::nearbyint (v); }
} // namespace

namespace
{
/** The LFO's five settings as the host holds them, in setting order. */
std::array<float, LfoHostParameters::numSettings> settingsOf (const Sequencer& sequencer, int lfoIndex)
{
    const auto lfo = sequencer.lfoManager.getLfoState (lfoIndex);
    return { (float) lfo.waveform, (float) lfo.syncMode, lfo.freeRate, (float) lfo.division, lfo.phase };
}
} // namespace

void LfoHostParameters::bind (juce::AudioProcessorValueTreeState& state, Sequencer& sequencer)
{
    changes.prepare ((int) entries.size());
    for (int i = 0; i < numLfos; ++i)
    {
        const auto seeds = settingsOf (sequencer, i);
        for (int s = 0; s < numSettings; ++s)
        {
            // The entries lie LFO by LFO, so LFO 2's division is 2 * 5 + 3 = 13, the same index
            // the change list reports back in pullFromHost().
            auto& e = entries[(size_t) (i * numSettings + s)];
            e.lfoIndex = i;
            e.setting = s;
            e.link.bind (state, "lfo" + juce::String (i) + "_" + settingIds[s], seeds[(size_t) s]);
            changes.watch (e.link.getParameter(), i * numSettings + s);
        }
    }
    // Set last, so the audio thread skips the table until each entry is linked.
    bound.store (true);
}

void LfoHostParameters::pullFromHost (Sequencer& sequencer) noexcept
{
    if (! bound.load() || suppressed.load())
        return;

    auto& lfos = sequencer.lfoManager;
    changes.takeMarked ([&] (int index)
    {
        auto& e = entries[(size_t) index];
        // The manager's own setters: no callback and no event follow. They
        // take no lock, so a value is never left for a later block.
        return e.link.takeHostChange ([&] (float v)
        {
            switch (e.setting)
            {
                case 0: lfos.setWaveform (e.lfoIndex, nearest (v)); break;
                case 1: lfos.setSyncMode (e.lfoIndex, nearest (v)); break;
                case 2: lfos.setFreeRate (e.lfoIndex, v); break;
                case 3: lfos.setDivision (e.lfoIndex, nearest (v)); break;
                case 4: lfos.setPhase (e.lfoIndex, v); break;
                default: break;
            }
            // With no refusal possible, a setting is offered again only while its raw value lags
            // behind the parameter.
            return true;
        },
        [&] (float applied)
        {
            // One item never wraps, so the first block is enough; it is empty when the queue is
            // full, and then just the notice is lost.
            const auto scope = changeFifo.write (1);
            if (scope.blockSize1 > 0)
                changeQueue[(size_t) scope.startIndex1] = { e.lfoIndex, e.setting, applied };
        });
    });
}

void LfoHostParameters::pushToHost (int lfoIndex, int setting, float value)
{
    if (! bound.load() || suppressed.load())
        return;
    // An unchecked setting of 5 on LFO 0 would land on entry 5, which is LFO 1's waveform.
    if (lfoIndex < 0 || lfoIndex >= numLfos || setting < 0 || setting >= numSettings)
        return;

    entries[(size_t) (lfoIndex * numSettings + setting)].link.push (value);
}

void LfoHostParameters::pushAllFromSequencer (const Sequencer& sequencer)
{
    for (int i = 0; i < numLfos; ++i)
    {
        const auto values = settingsOf (sequencer, i);
        for (int s = 0; s < numSettings; ++s)
            pushToHost (i, s, values[(size_t) s]);
    }
}

int LfoHostParameters::drainToStateManager (SequencerStateManager& stateManager)
{
    // The slots are released when scope ends, after the events are sent. A read that wraps comes
    // in two blocks: four notices from slot 62 are 62 and 63, then 0 and 1.
    const auto scope = changeFifo.read (changeFifo.getNumReady());
    auto drain = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& change = changeQueue[(size_t) i];
            SequencerStateManager::LfoChangedEvent event;
            event.lfoIndex = change.lfoIndex;
            event.changeType = changeTypes[change.setting];
            switch (change.setting)
            {
                case 0: event.waveform = nearest (change.value); break;
                case 1: event.syncMode = nearest (change.value); break;
                case 2: event.freeRate = change.value; break;
                case 3: event.division = nearest (change.value); break;
                case 4: event.phase = change.value; break;
                default: break;
            }
            stateManager.notifyLfoChanged (event);
        }
    };
    drain (scope.startIndex1, scope.blockSize1);
    drain (scope.startIndex2, scope.blockSize2);
    return scope.blockSize1 + scope.blockSize2;
}

void LfoHostParameters::markParametersTheSongHolds (std::vector<bool>& byParameterIndex) const
{
    for (const auto& e : entries)
        e.link.markIn (byParameterIndex);
}

void LfoHostParameters::resyncLastValues() noexcept
{
    for (auto& e : entries)
        e.link.resync();
}
