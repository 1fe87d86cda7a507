/*
 * Turns macro positions into parameter offsets, with the mapping work done ahead of time on the
 * writer's side. Each edit of a name, colour or mapping goes through publish(), which builds a
 * changed copy of the current snapshot and swaps it in; mapping edits also pass through resolve(),
 * which looks up the tracks and destinations. apply() then takes one mapping snapshot, multiplies
 * each macro's current value by the mapping's range and hands the product to the track. Tracks
 * must be given through setTargets() before apply() does anything, and resolved again whenever
 * they change. The ValueTree methods save and restore through the same snapshots and setters.
 */
#include "MacroManager.h"

#include <cmath>

namespace vurn
{
namespace
{
namespace ids
{
// These strings are the saved format: fromValueTree() matches and reads by them, so data stored
// under a changed string is no longer found.
const juce::Identifier macros ("Macros"), macro ("Macro"), mapping ("Mapping"), id ("id"), value ("value"),
    name ("name"), color ("color"), trackId ("trackId"), paramId ("paramId"), range ("range");
}

} // namespace

MacroManager::MacroManager()
{
    // Both snapshots must exist from here on, because the getters and publish() dereference them
    // without a null check.
    for (auto& v : values)
        v.store (0.0f);

    auto s = std::make_shared<MacroStringsData>();
    for (int i = 0; i < numMacros; ++i)
        s->names[(size_t) i] = getDefaultName (i);
    strings = std::move (s);
    mappings = std::make_shared<const MacroMappingData>();
}

MacroManager::~MacroManager() = default;

juce::String MacroManager::getDefaultName (int index)
{
    // Indices count from 0 and names from 1, so index 0 gives "Macro 1".
    return "Macro " + juce::String (index + 1);
}

//==============================================================================
void MacroManager::setMacroValue (int index, float value) noexcept
{
    // The finite test is needed because jlimit lets NaN through. A refused value leaves the old
    // one in place, while 1.5 is stored as 1.
    if (isValidIndex (index) && std::isfinite (value))
        values[(size_t) index].store (juce::jlimit (0.0f, 1.0f, value), std::memory_order_relaxed);
}

float MacroManager::getMacroValue (int index) const noexcept
{
    return isValidIndex (index) ? values[(size_t) index].load (std::memory_order_relaxed) : 0.0f;
}

//==============================================================================
std::shared_ptr<const MacroManager::MacroStringsData> MacroManager::getStrings() const noexcept
{
    // The lock covers only the pointer copy. The returned reference keeps that snapshot alive even
    // if a writer replaces it straight afterwards.
    const juce::SpinLock::ScopedLockType sl (stringsLock);
    return strings;
}

std::shared_ptr<const MacroManager::MacroMappingData> MacroManager::getMappingData() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (mappingsLock);
    return mappings;
}

// Copy, change, swap, retire. The change runs with writeLock held, and that mutex is not
// recursive, so it must not call a setter that publishes again.
template <typename Data, typename Change>
void MacroManager::publish (std::shared_ptr<const Data>& current, juce::SpinLock& lock,
                            RetiredSnapshots<Data>& retired, Change&& change)
{
    // Held from the copy to the swap. Otherwise two writers could start from the same snapshot and
    // the second would drop the first one's change.
    const std::lock_guard writer (writeLock);
    std::shared_ptr<const Data> old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = current;
    }
    // Copying and changing allocate memory, so they happen outside the spin lock and readers wait
    // only for a pointer swap.
    auto next = std::make_shared<Data> (*old);
    change (*next);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // The local old still holds a reference, so this assignment cannot destroy the replaced
        // snapshot while the spin lock is held.
        current = std::move (next);
    }
    retired.retire (std::move (old));
}

template <typename Change>
void MacroManager::publishMappings (Change&& change)
{
    publish (mappings, mappingsLock, retiredMappings, [&] (MacroMappingData& d)
    {
        change (d);
        // Runs after the change and before the swap, so a published snapshot's resolved entries
        // match its own mappings and targets.
        resolve (d);
    });
}

// Rebuilds the resolved list from nothing, since the copied snapshot still carries the previous
// one. A mapping whose track is not found gets no entry but stays in the mappings, so it takes
// effect if a later resolve finds the track. Several tracks with the same id would each get an
// entry.
void MacroManager::resolve (MacroMappingData& data)
{
    data.resolved.clear();
    auto* targets = data.targets;
    if (targets == nullptr)
        return;

    for (int k = 0; k < targets->getNumModulationTargets(); ++k)
    {
        auto* track = targets->getModulationTarget (k);
        if (track == nullptr)
            continue;

        for (int i = 0; i < numMacros; ++i)
            for (const auto& mapping : data.mappings[(size_t) i])
                if (mapping.trackId == track->getTrackId())
                    data.resolved.push_back ({ track, k, i, mapping.range,
                                               track->findDestination (mapping.paramId, ModulationTarget::MixerEntries::own) });
    }
}

void MacroManager::setTargets (ModulationTargets* tracks)
{
    publishMappings ([tracks] (MacroMappingData& d) { d.targets = tracks; });
}

void MacroManager::resolveTargets()
{
    // The change is empty on purpose: publishing is what triggers the new lookup.
    publishMappings ([] (MacroMappingData&) {});
}

//==============================================================================
void MacroManager::apply() const noexcept
{
    // One snapshot serves the whole pass, so the targets and the resolved entries belong together
    // even if a writer publishes meanwhile.
    const auto data = getMappingData();
    if (data->targets == nullptr)
        return;

    for (const auto& r : data->resolved)
    {
        // A track that moved or left is skipped until the mappings are resolved again.
        if (data->targets->getModulationTarget (r.trackIndex) != r.track)
            continue;

        // A macro at 0.5 with a range of -0.4 writes -0.2. The slot depends on the macro, so two
        // macros mapped to one parameter write to different inputs.
        const float v = values[(size_t) r.macro].load (std::memory_order_relaxed);
        r.track->writeModulation (r.destination, ModulatedParameter::firstMacroSlot + r.macro, v * r.range);
    }
}

//==============================================================================
juce::String MacroManager::getMacroName (int index) const
{
    // The temporary snapshot lives until the end of the statement, long enough for the text to be
    // copied out.
    return isValidIndex (index) ? getStrings()->names[(size_t) index] : juce::String();
}

juce::String MacroManager::getMacroColor (int index) const
{
    return isValidIndex (index) ? getStrings()->colors[(size_t) index] : juce::String();
}

void MacroManager::setMacroName (int index, const juce::String& name)
{
    if (isValidIndex (index))
        publish (strings, stringsLock, retiredStrings, [&] (MacroStringsData& s) { s.names[(size_t) index] = name; });
}

void MacroManager::setMacroColor (int index, const juce::String& colour)
{
    if (isValidIndex (index))
        publish (strings, stringsLock, retiredStrings, [&] (MacroStringsData& s) { s.colors[(size_t) index] = colour; });
}

std::vector<MacroManager::MacroMapping> MacroManager::getMappings (int index) const
{
    return isValidIndex (index) ? getMappingData()->mappings[(size_t) index] : std::vector<MacroMapping> {};
}

void MacroManager::addMapping (int index, const juce::String& trackId, const juce::String& paramId, float depth)
{
    if (! isValidIndex (index) || ! std::isfinite (depth))
        return;

    const float range = juce::jlimit (-1.0f, 1.0f, depth);
    publishMappings ([&] (MacroMappingData& d)
    {
        auto& list = d.mappings[(size_t) index];
        for (auto& m : list)
            if (m.trackId == trackId && m.paramId == paramId)
            {
                m.range = range;
                // Leaves only the lambda; the mappings are still resolved and published with the
                // new depth.
                return;
            }
        list.push_back ({ trackId, paramId, range });
    });
}

void MacroManager::removeMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    if (isValidIndex (index))
        publishMappings ([&] (MacroMappingData& d)
        {
            // If nothing matches, an unchanged copy is still resolved and published.
            std::erase_if (d.mappings[(size_t) index],
                           [&] (const auto& m) { return m.trackId == trackId && m.paramId == paramId; });
        });
}

void MacroManager::clearMappings (int index)
{
    if (isValidIndex (index))
        publishMappings ([&] (MacroMappingData& d) { d.mappings[(size_t) index].clear(); });
}

void MacroManager::removeMappingsForTrack (const juce::String& trackId)
{
    publishMappings ([&] (MacroMappingData& d)
    {
        for (auto& list : d.mappings)
            std::erase_if (list, [&] (const auto& m) { return m.trackId == trackId; });
    });
}

int MacroManager::getTotalMappingCount() const
{
    // Counts the stored mappings, including those whose track was not found.
    const auto data = getMappingData();
    int total = 0;
    for (const auto& list : data->mappings)
        total += (int) list.size();
    return total;
}

//==============================================================================
juce::ValueTree MacroManager::toValueTree() const
{
    const auto s = getStrings();
    const auto d = getMappingData();
    juce::ValueTree tree (ids::macros);

    for (int i = 0; i < numMacros; ++i)
    {
        const auto& list = d->mappings[(size_t) i];
        const auto& name = s->names[(size_t) i];
        const auto& colour = s->colors[(size_t) i];
        // An untouched macro is left out of the tree, and loading then leaves that macro as it is.
        if (list.empty() && name == getDefaultName (i) && colour.isEmpty())
            continue;

        juce::ValueTree macro (ids::macro);
        macro.setProperty (ids::id, i, nullptr);
        macro.setProperty (ids::value, 0.0, nullptr);
        macro.setProperty (ids::name, name, nullptr);
        if (colour.isNotEmpty())
            macro.setProperty (ids::color, colour, nullptr);

        for (const auto& m : list)
        {
            juce::ValueTree mapping (ids::mapping);
            mapping.setProperty (ids::trackId, m.trackId, nullptr);
            mapping.setProperty (ids::paramId, m.paramId, nullptr);
            mapping.setProperty (ids::range, (double) m.range, nullptr);
            macro.appendChild (mapping, nullptr);
        }
        tree.appendChild (macro, nullptr);
    }
    return tree;
}

// Merges into the present state without clearing it first: macros missing from the tree keep their
// name, colour and mappings. Each accepted item goes through its setter and so publishes a
// snapshot of its own.
void MacroManager::fromValueTree (const juce::ValueTree& tree)
{
    if (! tree.hasType (ids::macros))
        return;

    for (const auto& macro : tree)
    {
        if (! macro.hasType (ids::macro))
            continue;

        // A missing id reads as -1, which fails the index test and skips the macro.
        const int index = macro.getProperty (ids::id, -1);
        if (! isValidIndex (index))
            continue;

        if (const auto name = macro[ids::name].toString(); name.isNotEmpty())
            setMacroName (index, name);
        if (const auto colour = macro[ids::color].toString(); colour.isNotEmpty())
            setMacroColor (index, colour);

        for (const auto& mapping : macro)
        {
            if (! mapping.hasType (ids::mapping))
                continue;
            const auto trackId = mapping[ids::trackId].toString();
            const auto paramId = mapping[ids::paramId].toString();
            // A missing range means full depth, 1.0. addMapping() clamps the number, and a
            // repeated track and parameter pair ends with the last depth read.
            if (trackId.isNotEmpty() && paramId.isNotEmpty())
                addMapping (index, trackId, paramId, (float) (double) mapping.getProperty (ids::range, 1.0));
        }
    }
}
} // namespace vurn
