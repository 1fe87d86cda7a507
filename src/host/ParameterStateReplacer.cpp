#include "ParameterStateReplacer.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

namespace
{
// The tree's own names for a parameter's child and its properties.
const juce::Identifier paramType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

float defaultOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

bool sortsBefore (const juce::String& a, const juce::String& b)
{
    // The tree's map compares code points, which for UTF-8 text is the order of its bytes.
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
}

/** The tree's flush of moved values into their children, without the copy of
    the whole state that copyState(), its only public way in, makes of it. */
void flushIntoChildren (juce::AudioProcessorValueTreeState& tree)
{
    const auto current = tree.state;
    tree.state = juce::ValueTree (current.getType());
    tree.copyState();
    tree.state = current;
}

/** Takes the tree's listener off its state while the children are moved, and
    puts it back however the move ends. */
struct DetachedListener
{
    DetachedListener (juce::ValueTree& s, juce::ValueTree::Listener& l) : state (s), listener (l) { state.removeListener (&listener); }
    ~DetachedListener() { state.addListener (&listener); }
    juce::ValueTree& state;
    juce::ValueTree::Listener& listener;
};
} // namespace

size_t ParameterStateReplacer::IdHash::operator() (const juce::String& id) const noexcept
{
    return std::hash<std::string_view>() (id.toRawUTF8());
}

ParameterStateReplacer::ParameterStateReplacer (juce::AudioProcessorValueTreeState& s)
    : state (s),
      // The tree listens to its state through a private base; the moves here tell it themselves.
      stateListener ((juce::ValueTree::Listener&) s)
{
}

void ParameterStateReplacer::replace (const juce::ValueTree& newState)
{
    if (! newState.isValid() || newState == state.state || ! indexParameters() || ! findBoundChildren()
        || ! markNamedParameters (newState))
    {
        state.replaceState (newState);
        return;
    }

    const DetachedListener detached (state.state, stateListener);
    readTreeValues();
    moveInto (newState);
    flushValues();
}

bool ParameterStateReplacer::indexParameters()
{
    if (std::exchange (indexed, true))
        return ! entries.empty();

    const auto& all = state.processor.getParameters();
    entries.reserve ((size_t) all.size());
    indexOf.reserve ((size_t) all.size());
    for (auto* parameter : all)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || ! indexOf.emplace (ranged->paramID, entries.size()).second)
        {
            entries.clear();
            return false;
        }
        auto& e = entries.emplace_back();
        e.parameter = ranged;
    }

    // A tree that has only bound its parameters holds their children in its
    // map's order, which the appends follow; otherwise that order is sorted out.
    const auto& current = state.state;
    if (current.getNumChildren() == (int) entries.size())
    {
        for (const auto& child : current)
        {
            const auto found = indexOf.find (child.getProperty (idProperty).toString());
            if (found == indexOf.end()
                || (! mapOrder.empty() && ! sortsBefore (entries[mapOrder.back()].parameter->paramID, found->first)))
                break;
            mapOrder.push_back (found->second);
        }
    }

    if (mapOrder.size() != entries.size())
    {
        mapOrder.resize (entries.size());
        std::iota (mapOrder.begin(), mapOrder.end(), size_t { 0 });
        std::sort (mapOrder.begin(), mapOrder.end(), [this] (size_t a, size_t b)
                   { return sortsBefore (entries[a].parameter->paramID, entries[b].parameter->paramID); });
    }
    return ! entries.empty();
}

bool ParameterStateReplacer::findBoundChildren()
{
    for (auto& e : entries)
        e.child = {};

    // The tree binds each parameter to the last child of its id.
    for (const auto& child : state.state)
        if (const auto found = indexOf.find (child.getProperty (idProperty).toString()); found != indexOf.end())
            entries[found->second].child = child;

    return std::all_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.child.hasType (paramType); });
}

bool ParameterStateReplacer::markNamedParameters (const juce::ValueTree& newState)
{
    for (auto& e : entries)
        e.named = false;

    for (const auto& child : newState)
    {
        const auto found = indexOf.find (child.getProperty (idProperty).toString());
        if (found == indexOf.end())
            continue;

        // Two children of one id, or one of another type, are left to the tree's own binding.
        auto& e = entries[found->second];
        if (e.named || ! child.hasType (paramType))
            return false;
        e.named = true;
    }
    return true;
}

void ParameterStateReplacer::readTreeValues()
{
    // The tree compares a child's value with its own copy of the parameter's,
    // which is the value it last wrote into the child, or the default the
    // child was bound with when it wrote none. A parameter moved since then
    // is written now, into a child without a value, and so shows itself.
    for (auto& e : entries)
    {
        if (const auto* value = e.child.getPropertyPointer (valueProperty))
        {
            e.value = (float) *value;
            e.child.removeProperty (valueProperty, nullptr);
        }
        else
        {
            e.value = defaultOf (*e.parameter);
        }
    }

    flushIntoChildren (state);

    for (auto& e : entries)
    {
        const auto* written = e.child.getPropertyPointer (valueProperty);
        e.unflushed = written != nullptr;
        if (written != nullptr)
            e.value = (float) *written;
    }
}

void ParameterStateReplacer::moveInto (const juce::ValueTree& newState)
{
    auto previous = state.state;
    state.state = newState; // no listener: nothing is unbound
    previous.removeAllChildren (nullptr);

    // First the new state's children in their order, each bound by the tree itself.
    for (auto child : newState)
    {
        const auto found = indexOf.find (child.getProperty (idProperty).toString());
        if (found == indexOf.end())
            continue;

        entries[found->second].child = child;
        stateListener.valueTreeChildAdded (state.state, child);
    }

    // Then a child for each parameter the state does not name, in the map's
    // order, as the tree appends one: the id alone, the parameter at its default.
    for (const auto index : mapOrder)
    {
        auto& e = entries[index];
        if (e.named)
            continue;

        auto child = e.child;
        if (child.getNumProperties() != 1 || child.getPropertyName (0) != idProperty)
        {
            child.removeAllProperties (nullptr);
            child.setProperty (idProperty, e.parameter->paramID, nullptr);
        }
        child.removeAllChildren (nullptr);
        state.state.appendChild (child, nullptr);

        if (const auto target = defaultOf (*e.parameter); target != e.value)
            e.parameter->setValueNotifyingHost (e.parameter->convertTo0to1 (target));
    }
}

void ParameterStateReplacer::flushValues()
{
    // The values written out of turn above were still to be written by the
    // tree's flush after it bound the new children; the flush writes the rest.
    for (const auto index : mapOrder)
    {
        auto& e = entries[index];
        if (! e.unflushed)
            continue;

        const auto value = state.getRawParameterValue (e.parameter->paramID)->load();
        if (const auto* held = e.child.getPropertyPointer (valueProperty); held == nullptr || (float) *held != value)
            e.child.setProperty (valueProperty, value, nullptr);
    }

    flushIntoChildren (state);
}
