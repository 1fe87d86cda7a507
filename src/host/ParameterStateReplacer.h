#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_map>
#include <vector>

/** Hands a parameter tree a new state the way its replaceState() does, and
    leaves the same tree, the same values and the same notifications behind.

    replaceState() unbinds every parameter from its "PARAM" child and finds
    each one again by its id in the tree's map, once for each child the new
    state holds and once more for every child it appends; with thousands of
    host parameters those look-ups are most of its cost. This keeps the child
    each parameter is bound to and moves it into the new state, so only the
    parameters the new state names are looked up.

    Owned beside the tree it serves, which must outlive it. Message thread,
    as a restore. The catch: it relies on how JUCE 7.0.5's tree binds its
    parameters (one child per id, the value written back when the parameter
    moved, the default for a child without one), and on the parameters being
    the processor's; whatever it does not expect goes to replaceState() itself.
*/
class ParameterStateReplacer
{
public:
    explicit ParameterStateReplacer (juce::AudioProcessorValueTreeState& state);

    /** Message thread. What state.replaceState (newState) does. */
    void replace (const juce::ValueTree& newState);

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        juce::ValueTree child;        // the child the parameter is bound to now
        float value = 0.0f;           // the tree's copy of the parameter's value
        bool named = false;           // the new state holds a child with its id
        bool unflushed = false;       // moved since the tree last copied it
    };

    bool indexParameters();
    bool findBoundChildren();
    bool markNamedParameters (const juce::ValueTree& newState);
    void readTreeValues();
    void moveInto (const juce::ValueTree& newState);
    void flushValues();

    juce::AudioProcessorValueTreeState& state;
    juce::ValueTree::Listener& stateListener;
    std::vector<Entry> entries;                       // in the processor's order
    std::vector<size_t> mapOrder;                     // the entries in the order of the tree's map
    /** Hashes an id's bytes: the framework's own hash of a string walks it
        character by character, and a restore hashes every id twice. */
    struct IdHash
    {
        size_t operator() (const juce::String& id) const noexcept;
    };

    std::unordered_map<juce::String, size_t, IdHash> indexOf; // entry of each parameter id
    bool indexed = false;

    JUCE_DECLARE_NON_COPYABLE (ParameterStateReplacer)
};
