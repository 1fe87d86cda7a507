/*
 * Upgrades an old state tree in place: migrateState reads the tree's version, runs the steps that
 * version still lacks, oldest first, and stamps the current version at the end. The steps share
 * nothing but the tree and trackIds, which lists tracks by their position before any reordering.
 * So their order matters: the pattern bank is numbered while the tracks still stand in that old
 * order, and only then are they moved. Tree handles refer to shared nodes, so an edit made through
 * a child handle reaches root.
 */
#include "StateMigration.h"

#include "StateTreeCodec.h"
#include "StateTreeIds.h"

namespace StateMigration
{
namespace
{
    namespace ids = StateTreeIds;

    bool isMasterTrack (const juce::ValueTree& track)
    {
        return (bool) track.getProperty (ids::isMaster, false);
    }

    bool hasNonEmptyTrackId (const juce::ValueTree& tree)
    {
        return tree.getProperty (ids::trackId).toString().isNotEmpty();
    }

    // Replaces a legacy "trackIndex" by the trackId it names; an index that
    // names no track keeps its legacy form.
    void keyByTrackId (juce::ValueTree& entry, const juce::StringArray& trackIds)
    {
        if (! entry.hasProperty (ids::trackIndex) || entry.hasProperty (ids::trackId))
            return;

        const auto i = StateTreeCodec::readIntProperty (entry, ids::trackIndex, -1);

        // With four trackIds, index 3 is replaced and index 4 stays as it is.
        if (i < 0 || i >= trackIds.size())
            return;

        entry.setProperty (ids::trackId, trackIds[i], nullptr);
        entry.removeProperty (ids::trackIndex, nullptr);
    }

    // Moves the track's element of the given type into the track pattern, or
    // gives the track pattern a fresh one when the track has none.
    void moveChildOrAddFresh (juce::ValueTree& track, juce::ValueTree& trackPattern,
                              const juce::Identifier& type, const juce::ValueTree& fresh)
    {
        auto child = track.getChildWithName (type);

        if (child.isValid())
        {
            // A node can have one parent only, and the child still belongs to the track here, so
            // the pattern gets a copy and the original is then removed.
            trackPattern.appendChild (child.createCopy(), nullptr);
            track.removeChild (child, nullptr);
        }
        else
        {
            trackPattern.appendChild (fresh, nullptr);
        }
    }

    // Builds the layout buildPatternBankFromTracks gives a track that has neither element: the
    // index, a steps element with every step off, and an empty automation element.
    juce::ValueTree makeEmptyTrackPattern (int trackIndex)
    {
        juce::ValueTree trackPattern (ids::trackPattern);
        trackPattern.setProperty (ids::trackIndex, trackIndex, nullptr);
        trackPattern.appendChild (StateTreeCodec::writeStepsElement ({}), nullptr);
        trackPattern.appendChild (juce::ValueTree (ids::stepAutomation), nullptr);
        return trackPattern;
    }

    // Calls function for tracks that have base parameters; a track without them is passed over,
    // not given an element.
    template <typename Function>
    void forEachBaseParameters (juce::ValueTree& root, Function&& function)
    {
        for (auto track : root)
        {
            if (! track.hasType (ids::track))
                continue;

            auto base = track.getChildWithName (ids::baseParameters);

            if (base.isValid())
                function (track, base);
        }
    }
}

//==============================================================================
int migrateState (juce::ValueTree& root, const juce::StringArray& trackIds)
{
    if (! root.isValid())
        return 0;

    const auto version = juce::jmax (1, StateTreeCodec::readIntProperty (root, ids::stateVersion, 1));

    if (version > 7)
        return version;

    // The thresholds add up: a version 3 tree skips this block and the next and runs everything
    // from the trigger latch on, while a version 1 tree runs every step.
    if (version <= 1)
    {
        auto macros = root.getChildWithName (ids::macros);

        if (macros.isValid())
            migrateMacroMappingsToTrackIds (macros, trackIds);

        auto lfos = root.getChildWithName (ids::lfoManager);

        if (lfos.isValid())
            migrateLfoBindingsToTrackIds (lfos, trackIds);
    }

    // Must precede the reordering: it numbers track patterns by current track position, which has
    // to match the order of trackIds when addTrackPatternTrackIds looks those numbers up.
    if (version <= 2)
        buildPatternBankFromTracks (root);

    if (version <= 4)
        addTriggerLatchDefaults (root);

    if (version <= 5)
        orderTracksMasterBusFirst (root, trackIds);

    // The reordering leaves trackIndex in the patterns alone, so it still holds the old position,
    // the one trackIds is ordered by.
    if (version <= 6)
        addTrackPatternTrackIds (root, trackIds);

    // Needs no version test, as a tree that gets this far is version 7 or below.
    addEqAndFilterDefaults (root);

    root.setProperty (ids::stateVersion, ids::currentStateVersion, nullptr);
    return ids::currentStateVersion;
}

//==============================================================================
void migrateMacroMappingsToTrackIds (juce::ValueTree& macros, const juce::StringArray& trackIds)
{
    for (auto macro : macros)
    {
        if (! macro.hasType (ids::macro))
            continue;

        for (auto mapping : macro)
            if (mapping.hasType (ids::mapping))
                keyByTrackId (mapping, trackIds);
    }
}

void migrateLfoBindingsToTrackIds (juce::ValueTree& lfoManager, const juce::StringArray& trackIds)
{
    for (auto lfo : lfoManager)
    {
        if (! lfo.hasType (ids::lfo))
            continue;

        for (auto binding : lfo.getChildWithName (ids::bindings))
            if (binding.hasType (ids::binding))
                keyByTrackId (binding, trackIds);
    }
}

// Does not look for an existing bank and appends a new one, so it is meant for trees that have
// none.
void buildPatternBankFromTracks (juce::ValueTree& root)
{
    root.setProperty (ids::currentPatternIndex, 0, nullptr);

    juce::ValueTree patterns (ids::patterns);

    for (int i = 0; i < ids::numPatterns; ++i)
    {
        juce::ValueTree pattern (ids::pattern);
        pattern.setProperty (ids::index, i, nullptr);
        pattern.setProperty (ids::name, juce::String(), nullptr);
        patterns.appendChild (pattern, nullptr);
    }

    auto firstPattern = patterns.getChild (0);
    int numTracks = 0;

    for (auto track : root)
    {
        if (! track.hasType (ids::track))
            continue;

        juce::ValueTree trackPattern (ids::trackPattern);
        // Counts tracks only, so children of other types in between don't shift the index: a
        // track, a macros element and a second track give 0 and 1.
        trackPattern.setProperty (ids::trackIndex, numTracks, nullptr);
        moveChildOrAddFresh (track, trackPattern, ids::steps, StateTreeCodec::writeStepsElement ({}));
        moveChildOrAddFresh (track, trackPattern, ids::stepAutomation, juce::ValueTree (ids::stepAutomation));
        firstPattern.appendChild (trackPattern, nullptr);
        ++numTracks;
    }

    for (int i = 1; i < ids::numPatterns; ++i)
    {
        auto pattern = patterns.getChild (i);

        for (int t = 0; t < numTracks; ++t)
            pattern.appendChild (makeEmptyTrackPattern (t), nullptr);
    }

    // Joins root after the loop over root's children has ended, so that loop doesn't run over a
    // changing list.
    root.appendChild (patterns, nullptr);
}

void addTriggerLatchDefaults (juce::ValueTree& root)
{
    forEachBaseParameters (root, [] (const juce::ValueTree& track, juce::ValueTree& base)
    {
        if (! isMasterTrack (track) && ! base.hasProperty (ids::triggerLatch))
            base.setProperty (ids::triggerLatch, 0.0, nullptr);
    });
}

void orderTracksMasterBusFirst (juce::ValueTree& root, const juce::StringArray& trackIds)
{
    struct Entry
    {
        juce::ValueTree track;
        int group;
    };

    std::vector<Entry> current;
    int firstPosition = -1;

    for (int position = 0; position < root.getNumChildren(); ++position)
    {
        auto child = root.getChild (position);

        if (! child.hasType (ids::track))
            continue;

        if (firstPosition < 0)
            firstPosition = position;

        const bool isBus = child.getProperty (ids::processorName).toString() == ids::busVoiceName;
        // The master flag is tested before the bus name, so a master lands in group 0 whatever its
        // processor. Tracks in the order synth, bus, master get groups 2, 1, 0 and end up as
        // master, bus, synth.
        current.push_back ({ child, isMasterTrack (child) ? 0 : (isBus ? 1 : 2) });
    }

    auto ordered = current;
    std::stable_sort (ordered.begin(), ordered.end(), [] (const Entry& a, const Entry& b) { return a.group < b.group; });

    bool unchanged = true;

    // Trees compare by node, not by content, so two tracks with equal properties still count as
    // different. Without tracks the result stays true, and the return below comes before
    // firstPosition, still -1, is used.
    for (size_t i = 0; i < current.size(); ++i)
        unchanged = unchanged && current[i].track == ordered[i].track;

    if (unchanged)
        return;

    // The restore names tracks by their position before this move; a track
    // without an id would lose that link once it has moved.
    for (size_t i = 0; i < current.size() && (int) i < trackIds.size(); ++i)
        if (! hasNonEmptyTrackId (current[i].track) && trackIds[(int) i].isNotEmpty())
            current[i].track.setProperty (ids::trackId, trackIds[(int) i], nullptr);

    std::vector<juce::ValueTree> copies;
    copies.reserve (ordered.size());

    // Taken after the ids are filled in, so the copies carry them.
    for (const auto& entry : ordered)
        copies.push_back (entry.track.createCopy());

    for (auto it = current.rbegin(); it != current.rend(); ++it)
        root.removeChild (it->track, nullptr);

    // No track stands before firstPosition, so removing the tracks did not shift that position.
    // They come back as one unbroken run from there, and children of other types that stood
    // between them follow it.
    for (size_t i = 0; i < copies.size(); ++i)
        root.addChild (copies[i], firstPosition + (int) i, nullptr);
}

void addTrackPatternTrackIds (juce::ValueTree& root, const juce::StringArray& trackIds)
{
    for (auto pattern : root.getChildWithName (ids::patterns))
    {
        if (! pattern.hasType (ids::pattern))
            continue;

        for (int position = 0; position < pattern.getNumChildren(); ++position)
        {
            auto trackPattern = pattern.getChild (position);

            if (! trackPattern.hasType (ids::trackPattern) || trackPattern.hasProperty (ids::trackId))
                continue;

            const auto t = StateTreeCodec::readIntProperty (trackPattern, ids::trackIndex, position);

            if (t >= 0 && t < trackIds.size())
                trackPattern.setProperty (ids::trackId, trackIds[t], nullptr);
        }
    }
}

void addEqAndFilterDefaults (juce::ValueTree& root)
{
    forEachBaseParameters (root, [] (const juce::ValueTree&, juce::ValueTree& base)
    {
        for (const auto& row : kEqMigrationDefaults)
        {
            const juce::Identifier id (row.parameterId);

            // A value already in the tree wins. A missing one is widened from float, so 0.707f is
            // stored as 0.7070000171661377, not as 0.707.
            if (! base.hasProperty (id))
                base.setProperty (id, (double) row.value, nullptr);
        }

        if (! base.hasProperty (ids::filterEnabled))
            base.setProperty (ids::filterEnabled, 1.0, nullptr);
    });
}
}
