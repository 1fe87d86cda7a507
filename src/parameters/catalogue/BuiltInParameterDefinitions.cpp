/*
 * Fills the process-wide registry with the built-in definitions, once.
 * ensureBuiltInParameterDefinitions() is the guarded way in: it runs the registration, which
 * enters the effects, envelope, mixer, trigger and voices, then the master track's list, and
 * finally checks the result. The master list has no rows of its own; it is picked by id from the
 * effects' lists. Lookups take no lock, so the filling must be over before other threads read.
 */
#include "BuiltInParameterDefinitions.h"

#include "AmplifierParameterDefinitionsClass.h"
#include "CompressorParameterDefinitionsClass.h"
#include "DelayParameterDefinitionsClass.h"
#include "DistortionParameterDefinitionsClass.h"
#include "EQParameterDefinitionsClass.h"
#include "EnvelopeParameterDefinitions.h"
#include "FilterParameterDefinitionsClass.h"
#include "MixerParameterDefinitions.h"
#include "ReverbParameterDefinitionsClass.h"
#include "TriggerParameterDefinitions.h"
#include "VoiceCatalogue.h"
#include "parameters/ParameterRegistry.h"

#include <mutex>

using ParameterRegistry::ParameterDefinition;
using ParameterRegistry::Registry;

namespace
{
// Copies the definitions whose id is in the set: a source of a, b, c with the set { c, a } gives
// a, c. An id the source lacks is skipped without a message, so a misspelt one just leaves the
// list shorter.
void appendSelected (std::vector<ParameterDefinition>& list,
                     const std::vector<ParameterDefinition>& source,
                     std::initializer_list<const char*> ids)
{
    // The source list's order wins over the order of the id set.
    for (const auto& definition : source)
        for (const auto* id : ids)
            if (definition.id == id)
                list.push_back (definition);
}
} // namespace

std::vector<ParameterDefinition> getMasterFxParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    // The picks below come to 8 + 4 + 17 + 12 + 6 + 11 = 58.
    list.reserve (58);

    // The order of these blocks is the order of track 0's host parameters. Being picked is not
    // enough to reach the host: buildTrackHostParameterSpecs() still drops definitions with
    // trackScope 2 or automationCategory 1 or 2.
    appendSelected (list, DelayParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "delay_enabled", "delay_mix", "delay_sync", "delay_time", "delay_feedback",
                      "delay_filter_frequency", "delay_filter_width", "delay_stereoize" });

    appendSelected (list, FilterParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "filter_enabled", "filter_type", "filter_frequency", "filter_resonance" });

    appendSelected (list, EQParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "eq_enabled",
                      "eq_band1_type", "eq_band1_freq", "eq_band1_gain", "eq_band1_q",
                      "eq_band2_type", "eq_band2_freq", "eq_band2_gain", "eq_band2_q",
                      "eq_band3_type", "eq_band3_freq", "eq_band3_gain", "eq_band3_q",
                      "eq_band4_type", "eq_band4_freq", "eq_band4_gain", "eq_band4_q" });

    appendSelected (list, DistortionParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "distortion_enabled", "distortion_mix", "distortion_bits", "distortion_bitcrush_mix",
                      "distortion_sample_rate_reduction", "distortion_sample_rate_reduce_mix",
                      "distortion_wavefold_gain", "distortion_wavefold_offset", "distortion_wavefold_symmetry",
                      "distortion_wavefold_mix", "distortion_hard_clip_gain", "distortion_soft_clip_drive" });

    appendSelected (list, ReverbParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "reverb_mix", "reverb_room_size", "reverb_width", "reverb_damping",
                      "reverb_freeze_mode", "reverb_enabled" });

    appendSelected (list, CompressorParameterDefinitionsClass::getStaticParameterDefinitions(),
                    { "compressor_enabled", "compressor_threshold", "compressor_ratio", "compressor_attack",
                      "compressor_release", "compressor_knee", "compressor_makeup_gain", "compressor_mix",
                      "compressor_character", "compressor_sidechain_hpf", "compressor_sidechain_source" });

    return list;
}

// Empty means valid, which is what the caller tests. Otherwise a heading is followed by one
// indented line per problem, so two problems give three lines.
juce::String composeValidationReport (const Registry& registry)
{
    if (registry.isValid())
        return {};

    juce::String report ("Parameter validation failed:\n");

    for (const auto& problem : registry.validate())
        report << "  - " << problem << "\n";

    return report;
}

void registerBuiltInParameterDefinitions()
{
    // This must be the process-wide instance: the trigger definitions below register themselves
    // and are not handed a registry.
    auto& registry = Registry::getInstance();

    registry.registerDefinitions (DistortionParameterDefinitionsClass::getProcessorName(),
                                  DistortionParameterDefinitionsClass::getParameterDefinitions());
    registry.registerDefinitions ("DelayProcessor", DelayParameterDefinitionsClass::getStaticParameterDefinitions());
    registry.registerDefinitions ("ReverbProcessor", ReverbParameterDefinitionsClass::getStaticParameterDefinitions());
    registry.registerDefinitions (AmplifierParameterDefinitionsClass::getProcessorName(),
                                  AmplifierParameterDefinitionsClass::getParameterDefinitions());
    registry.registerDefinitions (CompressorParameterDefinitionsClass::getProcessorName(),
                                  CompressorParameterDefinitionsClass::getParameterDefinitions());
    registry.registerDefinitions ("EnvelopeProcessor", getEnvelopeParameterDefinitions());
    registry.registerDefinitions ("FilterProcessor", FilterParameterDefinitionsClass::getStaticParameterDefinitions());
    registry.registerDefinitions ("EQProcessor", EQParameterDefinitionsClass::getStaticParameterDefinitions());
    registry.registerDefinitions ("MixerProcessor", getMixerParameterDefinitions());
    getTriggerParameterDefinitions(); // registers itself under "DrumVoice"
    registerVoiceCatalogue (registry);
    // The delay, filter, EQ and reverb picks come from the same lists as registered above, so
    // their ids are stored a second time. What this call adds is the ordered list under
    // "MasterFX", which the host's track 0 is built from.
    registry.registerDefinitions ("MasterFX", getMasterFxParameterDefinitions());

    // A broken table is a programming error: the tests fail on it, and a
    // debug build stops here. Registration stands either way.
    const auto report = composeValidationReport (registry);
    // Both statements inside do nothing in a release build, where a failed check therefore passes
    // without a message.
    if (report.isNotEmpty())
    {
        DBG (report);
        jassertfalse;
    }
}

void ensureBuiltInParameterDefinitions()
{
    // Callers that arrive during the first registration block until it ends, so on return the
    // registry is filled whichever thread did the work. If registration throws, the flag stays
    // unset and the next call tries again. Calling registerBuiltInParameterDefinitions() directly
    // bypasses this and would write to the registry while others may be reading it.
    static std::once_flag once;
    std::call_once (once, [] { registerBuiltInParameterDefinitions(); });
}
