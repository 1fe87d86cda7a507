/*
 * Answers the page's two configuration requests with JSON. The first describes every voice type
 * the catalogue names, joining its display name with the description and categories kept in the
 * table here, and adds a reason for voices the host rules out. The second echoes a processor name
 * with an empty parameter list. Both build their objects under unique_ptr, pass them to juce::var,
 * and turn an exception into an "ERROR:" reply so that the page still gets an answer.
 */
#include "ParameterConfigurationActions.h"

#include "../../parameters/TrackHostParameterSpecs.h"
#include "../../parameters/catalogue/VoiceCatalogue.h"
#include "../../persistence/StrictJson.h"
#include "../../shell/RI909Processor.h"
#include "ActionFamilies.h"
#include "PayloadFields.h"

#include <exception>

namespace ParameterConfigurationActions
{
namespace
{
/** What the voice browser shows of one voice type; the categories are the
    browser's codes (see getVoiceCategoryNames). */
struct VoiceRow
{
    // Has to equal the catalogue's voice type name, including case; otherwise findRow misses the
    // row and the voice is sent without description or categories.
    const char* key;
    // A voice can belong to several: "ResonantClap2Voice" is listed under both claps and noise.
    std::vector<int> categories;
    const char* description;
};

// The numbers are passed to getVoiceCategoryNames, so they must keep their values, gaps included;
// renumbering would put voices under other names. The enum is unscoped so that its members convert
// to int in the rows.
enum Category { bassDrums = 0, snares = 1, hihatMetallic = 3, claps = 4, sampler = 6, synth = 7, effects = 8, noise = 9, utility = 10 };

// Built on the first call and kept until the program ends. It is never changed afterwards, so the
// row pointers that findRow returns stay valid.
const std::vector<VoiceRow>& voiceRows()
{
    static const std::vector<VoiceRow> rows {
        { "ZibKick1Voice", { bassDrums }, "Sine-based kick with pitch envelope and optional grit harmonics." },
        { "ZibNoiseMachine", { noise }, "A versatile noise generator with crossfading between white, pink, and square waves, plus AM modulation." },
        { "DaisySPAnalogKick", { bassDrums }, "Analog-modelled bass drum with tone, accent, sustain and FM options." },
        { "DaisySPSnare", { snares }, "Analog-modelled snare with frequency, tone, snappy and accent controls." },
        { "DaisySPSynthKick", { bassDrums }, "DaisySP synthetic kick with tone, dirtiness and FM envelope shaping." },
        { "DaisySPSynthSnare", { snares }, "Synthetic snare with two modulated oscillators and filtered noise. Uses 909-inspired coupling and envelope shapes." },
        { "UserSampler", { sampler }, "Load your own audio files and play them with classic sample controls" },
        { "RytmKick", { bassDrums }, "Analog RM inspired kick drum with pitch bend, FM, tone filtering, and analog distortion." },
        { "SnareVoice", { snares }, "Synthetic tonal snare voice." },
        { "ClapVoice", { claps }, "Noise-based clap with burst-like echo via simple feedback and envelope." },
        { "SimpleShapes", { synth }, "A versatile oscillator voice with smooth waveshape crossfading between sine, triangle, saw, and square waves. Features pitch envelope modulation, unison and stereo spread." },
        { "BurstClapVoice", { noise }, "A burst generator for a clap with noise and an envelope." },
        { "ResonantClap2Voice", { claps, noise }, "Very short. Very sharp, snap or digital cowbell sound." },
        { "DubSiren", { effects, sampler }, "The greatest sound ever recorded." },
        { "TB303", { synth }, "I don't think we really need to explain this one..." },
        { "DaisyFM", { synth }, "2-operator FM synthesis for metallic sounds. Great for cymbals, bells, and gongs." },
        { "FMKick", { bassDrums }, "2-operator FM kick drum. Sine modulator (Osc B) drives FM on a sine carrier (Osc A) with independent pitch and FM envelopes for punchy transient shaping." },
        { "KarplusString", { synth }, "Physical modeling string synthesis with multiple excitation types" },
        { "ModalHiHat1", { hihatMetallic }, "A friend to all. Bright, non threatening metallic hi-hat with fixed ratio resonator banks." },
        { "ModalHiHat2", { hihatMetallic }, "Mysterious fellow. Dark and gritty hi-hat with low heavy character and ill intent." },
        { "HiHatVoice", { hihatMetallic }, "Analog-modelled hi-hat with controls for decay, frequency, tone, and noise blend." },
        { "PlaitsChords", { synth }, "Chord synthesizer. Blends divide-down organ and wavetable synthesis with 17 chord types and voice inversions." },
        { "WavetableSynth", { synth }, "Wavetable synthesizer: loads audio files as wavetable frames with FM phase modulation, wavetable scan, and stereo width." },
        { "BusVoice", { utility }, "Routes audio from multiple tracks with individual volume controls." },
        { "MidiMachine", { utility }, "Silent voice that sends MIDI notes, chords, mod wheel and CCs to an external device." },
    };
    return rows;
}

// A null result is a normal case: the type has no row here, and voiceMeta copes with it.
const VoiceRow* findRow (const juce::String& key)
{
    for (const auto& row : voiceRows())
        if (key == row.key)
            return &row;
    return nullptr;
}

juce::var voiceMeta (const juce::String& key, const juce::StringPairArray& unavailableVoices)
{
    const auto* row = findRow (key);
    // Held by unique_ptr while it is filled, so an exception halfway through does not leak it.
    auto meta = std::make_unique<juce::DynamicObject>();
    meta->setProperty ("displayName", getVoiceDisplayName (key));
    // The description is read explicitly as UTF-8, because juce::String's plain char constructor
    // expects ASCII. Without a row the property is still present, as an empty text.
    meta->setProperty ("description", row != nullptr ? juce::String (juce::CharPointer_UTF8 (row->description)) : juce::String());
    meta->setProperty ("category", "Voice");
    // Set only for a ruled-out voice, so the presence of the property is itself the sign; the
    // voice stays in the list.
    if (unavailableVoices.containsKey (key))
        meta->setProperty ("unavailableReason", unavailableVoices[key]);
    if (row != nullptr && ! row->categories.empty())
    {
        juce::Array<juce::var> names;
        for (const auto& name : getVoiceCategoryNames (row->categories))
            names.add (name);
        meta->setProperty ("voiceCategories", names);
    }
    // The object is reference counted: release gives up the unique_ptr's hold, and the returned
    // var takes over ownership.
    return meta.release();
}

// A var holding an array with no elements, which is written to JSON as an empty list; a default
// var would be void instead.
juce::var emptyArray() { return juce::Array<juce::var> {}; }
} // namespace

void handleGetParameterConfigurationJson (const juce::var&, const BridgeReply& reply, const juce::StringPairArray& unavailableVoices)
{
    try
    {
        auto processorsMeta = std::make_unique<juce::DynamicObject>();
        // The catalogue's names drive the loop, not the table: a row whose key the catalogue does
        // not name is never sent.
        for (const auto& key : getVoiceTypeNames())
            processorsMeta->setProperty (key, voiceMeta (key, unavailableVoices));

        auto root = std::make_unique<juce::DynamicObject>();
        // These two properties are always empty, one an array and the other an object; the voice
        // data travels in "processorsMeta".
        root->setProperty ("parameters", emptyArray());
        root->setProperty ("processors", new juce::DynamicObject());
        root->setProperty ("processorsMeta", processorsMeta.release());
        reply (vurn::StrictJson::toString (root.release()));
    }
    catch (const std::exception& e)
    {
        reply ("ERROR: Failed to export parameter configuration - " + juce::String (e.what()));
    }
    catch (...)
    {
        reply ("ERROR: Unknown error in parameter configuration export");
    }
}

void handleGetProcessorParameterConfiguration (const juce::var& payload, const BridgeReply& reply)
{
    try
    {
        // The name is only required to be non-empty. It is not looked up, so an unknown processor
        // gets the same form of answer as a known one.
        const auto name = PayloadFields::readStringField (payload, "processorName", {});
        if (name.isEmpty())
            return reply ("ERROR: Missing processorName parameter");

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("processorName", name);
        object->setProperty ("parameters", emptyArray());
        reply (vurn::StrictJson::toString (object.release()));
    }
    catch (const std::exception& e)
    {
        reply ("ERROR: Failed to export processor parameter configuration - " + juce::String (e.what()));
    }
    catch (...)
    {
        reply ("ERROR: Unknown error in processor parameter configuration export");
    }
}
} // namespace ParameterConfigurationActions

//==============================================================================
void ActionFamilies::registerParameterConfigurationActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace ParameterConfigurationActions;
    // GET_PARAMETER_CONFIGURATION_JSON: a host that rules out routing rules out the MIDI voice.
    d.setHandler (63, [processor = c.processor] (const juce::var& payload, const BridgeReply& reply)
    {
        // The true makes key lookups ignore case, unlike the exact comparison in findRow.
        juce::StringPairArray unavailable (true);
        // The router is asked on every request, not once at registration, so the answer follows
        // the restriction in force at that moment. Without a processor no voice is ruled out. The
        // restriction text itself becomes the "unavailableReason" of the voice, whose key here has
        // to match its type name.
        if (processor != nullptr)
            if (auto host = processor->getMidiOutputRouter().getHostRestriction(); host.isNotEmpty())
                unavailable.set ("MidiMachine", host);
        handleGetParameterConfigurationJson (payload, reply, unavailable);
    });
    // GET_PROCESSOR_PARAMETER_CONFIGURATION
    d.setHandler (64, handleGetProcessorParameterConfiguration);
}
