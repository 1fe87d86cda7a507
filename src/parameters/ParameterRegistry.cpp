/*
 * Stores parameter definitions by id, remembers for each type name the ordered list of its ids,
 * and exports the records as JSON. registerDefinitions fills three containers together: the
 * records, their ready-made JSON and the id lists; the lookups read from these. A record is held
 * once per id, so type lists resolve their ids through findDefinition and see the latest
 * registration. Registration takes no lock here, so it has to be finished before other threads
 * look anything up.
 */
#include "ParameterRegistry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace ParameterRegistry
{
namespace
{
// Indexed by group number, so the order is fixed: 0 gives Trigger, 2 gives Filter. A new name goes
// at the end with the size raised; too few names for the size would leave null entries.
constexpr std::array<const char*, 36> groupNames {
    "Trigger", "Voice", "Filter", "Amplifier", "Envelope", "Granular", "Polyphony", "Delay", "Reverb",
    "Distortion", "Compressor", "EQ", "Mixer", "Bits", "SRR", "Wavefolder", "Clipper", "Unison",
    "Filter + Stereo", "Click", "Aux Bus", "Vibrato", "Tone Generator", "Sample 1", "Sample 2", "Frequency",
    "Feedback", "Volume", "Comb 1", "Comb 2", "Comb 3", "Comb 4", "Output Filter", "FM", "Chord", "CC"
};

// Runs the checks of validate() in their order; stops at the first failure
// when no message list is given.
bool checkDefinition (const ParameterDefinition& d, juce::StringArray* problems)
{
    bool valid = true;

    // Used as condition && fail (...). Without a list fail returns true, which makes
    // checkDefinition return at once; with one it returns false, so the remaining checks still
    // run. The texts start with the quote that closes the id.
    const auto fail = [&] (const char* text)
    {
        valid = false;
        if (problems != nullptr)
            problems->add ("Parameter '" + d.id + text);
        return problems == nullptr;
    };

    // Comparisons with a NaN field are false, so a NaN fails no check.
    if (d.minValue >= d.maxValue && fail ("': minValue >= maxValue"))
        return false;
    if ((d.defaultValue < d.minValue || d.defaultValue > d.maxValue) && fail ("': defaultValue out of range"))
        return false;
    if (d.step <= 0.0f && fail ("': step must be positive"))
        return false;
    if ((d.coarseSensitivity <= 0.0f || d.fineSensitivity <= 0.0f) && fail ("': sensitivities must be positive"))
        return false;
    if (d.fineSensitivity >= d.coarseSensitivity && fail ("': fineSensitivity must be less than coarseSensitivity"))
        return false;
    if (d.type == ParameterType::Choice && d.choiceLabels.isEmpty() && fail ("': Choice type requires choiceLabels"))
        return false;
    if (d.validator && ! d.validator (d.defaultValue) && fail ("': custom validation failed for default value"))
        return false;

    return valid;
}

// The float's shortest decimal form as a double, so that 0.01f reaches the
// page as 0.01 rather than 0.009999999776482582.
double toJsonNumber (float value)
{
    // JSON has no inf or nan, so these become 0.
    if (! std::isfinite (value))
        return 0.0;

    std::array<char, 64> buffer {};
    const auto written = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value);
    double result = value;
    std::from_chars (buffer.data(), written.ptr, result);
    return result;
}
} // namespace

juce::String getGroupName (int group)
{
    // As unsigned, a negative group becomes a huge index, so -1 fails the same single bounds test
    // as 36 and gives Unknown.
    const auto index = static_cast<unsigned int> (group);
    return index < groupNames.size() ? juce::String (groupNames[index]) : juce::String ("Unknown");
}

//==============================================================================
Registry& Registry::getInstance()
{
    static Registry instance;
    return instance;
}

void Registry::registerDefinitions (const juce::String& typeName, const std::vector<ParameterDefinition>& list)
{
    // An id that is already known gets its record replaced for every type that lists it.
    // Registering a type name again replaces its id list, but records that only the old list named
    // stay in definitions and still appear in toJson.
    std::vector<juce::String> ids;
    ids.reserve (list.size());

    for (const auto& definition : list)
    {
        definitions.insert_or_assign (definition.id, definition);
        definitionJson.insert_or_assign (definition.id, definitionToJson (definition));
        ids.push_back (definition.id);
    }

    typeLists.insert_or_assign (typeName, std::move (ids));
}

// A copied var that holds an object shares that object, so the caller gets the stored tree itself
// and must not change it. An unknown id gives a void var.
juce::var Registry::findDefinitionJson (const juce::String& id) const noexcept
{
    const auto found = definitionJson.find (id);
    return found != definitionJson.end() ? found->second : juce::var();
}

const ParameterDefinition* Registry::findDefinition (const juce::String& id) const noexcept
{
    const auto found = definitions.find (id);
    return found != definitions.end() ? &found->second : nullptr;
}

std::vector<ParameterDefinition> Registry::getDefinitionsForType (const juce::String& typeName) const
{
    std::vector<ParameterDefinition> result;
    const auto type = typeLists.find (typeName);

    if (type == typeLists.end())
        return result;

    result.reserve (type->second.size());

    for (const auto& id : type->second)
        if (const auto* definition = findDefinition (id))
            result.push_back (*definition);

    return result;
}

juce::StringArray Registry::getTypeNames() const
{
    juce::StringArray names;

    for (const auto& entry : typeLists)
        names.add (entry.first);

    names.sort (false);
    return names;
}

juce::StringArray Registry::validate() const
{
    juce::StringArray problems;

    for (const auto& entry : definitions)
        checkDefinition (entry.second, &problems);

    return problems;
}

// Passing no list lets a definition stop at its first failure, and all_of stops at the first bad
// definition; an empty registry counts as valid.
bool Registry::isValid() const
{
    return std::all_of (definitions.begin(), definitions.end(),
                        [] (const auto& entry) { return checkDefinition (entry.second, nullptr); });
}

//==============================================================================
juce::var Registry::definitionToJson (const ParameterDefinition& d)
{
    // A unique_ptr holds each object while it is being filled; release() then hands it to a var,
    // which keeps it alive by reference counting.
    auto constraints = std::make_unique<juce::DynamicObject>();
    constraints->setProperty ("minValue", toJsonNumber (d.minValue));
    constraints->setProperty ("maxValue", toJsonNumber (d.maxValue));
    constraints->setProperty ("step", toJsonNumber (d.step));
    constraints->setProperty ("skewFactor", toJsonNumber (d.skewFactor));
    constraints->setProperty ("isDiscrete", d.isDiscrete);

    auto ui = std::make_unique<juce::DynamicObject>();
    ui->setProperty ("scalingCurve", static_cast<int> (d.scalingCurve));
    ui->setProperty ("coarseSensitivity", toJsonNumber (d.coarseSensitivity));
    ui->setProperty ("fineSensitivity", toJsonNumber (d.fineSensitivity));
    ui->setProperty ("unit", d.unit);
    ui->setProperty ("format", d.format);

    // Optional entries are left out when empty, so a reader has to test for choiceLabels,
    // minValueLabel and tempoSync before using them.
    if (! d.choiceLabels.isEmpty())
    {
        juce::Array<juce::var> labels;
        for (const auto& label : d.choiceLabels)
            labels.add (label);
        ui->setProperty ("choiceLabels", labels);
    }

    if (d.minValueLabel.isNotEmpty())
        ui->setProperty ("minValueLabel", d.minValueLabel);

    if (! d.tempoDivisions.empty())
    {
        juce::Array<juce::var> divisions;
        for (const auto& division : d.tempoDivisions)
        {
            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("name", juce::String (division.name));
            entry->setProperty ("beats", division.beats);
            divisions.add (entry.release());
        }

        auto sync = std::make_unique<juce::DynamicObject>();
        sync->setProperty ("switchId", d.tempoSyncSwitch);
        sync->setProperty ("divisions", divisions);
        ui->setProperty ("tempoSync", sync.release());
    }

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("id", d.id);
    object->setProperty ("name", d.name);
    object->setProperty ("description", d.description);
    // Type, flags and scaling curve are exported as their enum numbers, so renumbering those enums
    // changes the data; the two groups are exported as names.
    object->setProperty ("type", static_cast<int> (d.type));
    object->setProperty ("category", getGroupName (d.category));
    object->setProperty ("subcategory", getGroupName (d.subcategory));
    object->setProperty ("automationCategory", d.automationCategory);
    object->setProperty ("flags", static_cast<int> (d.flags));
    object->setProperty ("constraints", constraints.release());
    object->setProperty ("ui", ui.release());
    object->setProperty ("defaultValue", toJsonNumber (d.defaultValue));
    return object.release();
}

juce::var Registry::toJson() const
{
    // Sorting pointers avoids copying the records, and ordering by id makes the output independent
    // of the order in which the container yields them.
    std::vector<const ParameterDefinition*> sorted;
    sorted.reserve (definitions.size());

    for (const auto& entry : definitions)
        sorted.push_back (&entry.second);

    std::sort (sorted.begin(), sorted.end(), [] (const auto* a, const auto* b) { return a->id < b->id; });

    juce::Array<juce::var> list;
    for (const auto* definition : sorted)
        list.add (definitionToJson (*definition));

    return list;
}

juce::var Registry::toJsonForType (const juce::String& typeName) const
{
    // Unlike toJson this keeps the registration order; an unknown type gives an empty array rather
    // than a void var.
    juce::Array<juce::var> list;

    for (const auto& definition : getDefinitionsForType (typeName))
        list.add (definitionToJson (definition));

    return list;
}
} // namespace ParameterRegistry
