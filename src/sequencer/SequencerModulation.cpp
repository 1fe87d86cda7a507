/*
 * Forwards macro and LFO edits to their managers and then announces them. An edit reaches the
 * manager first; the numeric LFO settings then go to lfoChangedCallback, and the edits that are
 * announced end in a listener event whose changeType names them. An event carries only the fields
 * its edit touched, the rest keep their defaults, so a receiver has to go by changeType. Removing
 * a single mapping also clears the modulation input it fed, so the parameter does not stay at its
 * last modulated value.
 */
#include "Sequencer.h"

#include "../effects/AmplifierProcessor.h"
#include "../effects/DelayProcessor.h"
#include "../effects/DistortionProcessor.h"
#include "../effects/FilterProcessorStereo.h"
#include "../effects/ReverbProcessor.h"
#include "SequencerListener.h"
#include "../voices/DrumVoice.h"

namespace
{
// Builds the event only when a listener is set, lets fill write the fields that belong to this
// edit, and delivers it synchronously on the calling thread. Callers must therefore be on the
// message thread, as the listener requires.
template <typename Fill>
void postLfoEvent (Sequencer& s, int index, const char* changeType, Fill&& fill)
{
    if (auto* l = s.listener.load())
    {
        SequencerListener::LfoChangedEvent e;
        e.lfoIndex = index;
        e.changeType = changeType;
        fill (e);
        l->notifyLfoChanged (e);
    }
}

template <typename Fill>
void postMacroEvent (Sequencer& s, int index, const char* changeType, Fill&& fill)
{
    if (auto* l = s.listener.load())
    {
        SequencerListener::MacroChangedEvent e;
        e.macroIndex = index;
        e.changeType = changeType;
        fill (e);
        l->notifyMacroChanged (e);
    }
}

// The callback knows settings by number: 0 waveform, 1 sync mode, 2 free rate, 3 division, 4
// phase. Integers travel as float, so waveform 2 arrives as 2.0f.
void callLfoChanged (Sequencer& s, int index, int setting, float value)
{
    if (s.lfoChangedCallback)
        s.lfoChangedCallback (index, setting, value);
}

// Does nothing for a missing processor or an id it does not have, so a caller can offer the same
// id to each effect in turn.
template <typename Processor>
void clearInputIn (Processor* processor, const juce::String& paramId, int input) noexcept
{
    if (processor == nullptr)
        return;
    if (auto* p = processor->getParameter (paramId))
        p->clearInput (input);
}
} // namespace

//==============================================================================
void Sequencer::setMacroValue (int index, float value) noexcept
{
    // Posts no event, unlike the mapping and colour edits below.
    macroManager.setMacroValue (index, value);
}

float Sequencer::getMacroValue (int index) const noexcept
{
    return macroManager.getMacroValue (index);
}

std::vector<vurn::MacroManager::MacroMapping> Sequencer::getMacroInfo (int index) const
{
    return macroManager.getMappings (index);
}

void Sequencer::addMacroMapping (int index, const juce::String& trackId, const juce::String& paramId, float range)
{
    // The manager changes before the event goes out, so a listener that reads the mappings back
    // finds the new one.
    macroManager.addMapping (index, trackId, paramId, range);
    postMacroEvent (*this, index, "addMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.range = range; });
}

void Sequencer::clearMacroMappings (int index)
{
    macroManager.clearMappings (index);
    postMacroEvent (*this, index, "clearMappings", [] (auto&) {});
}

void Sequencer::setMacroColor (int index, const juce::String& colour)
{
    macroManager.setMacroColor (index, colour);
    postMacroEvent (*this, index, "color", [&] (auto& e) { e.color = colour; });
}

void Sequencer::removeMacroMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    // The mapping goes first; otherwise the next applyMacros could fill the input again right
    // after it was cleared. Macro 2 clears input firstMacroSlot + 2.
    macroManager.removeMapping (index, trackId, paramId);
    clearModulationInput (trackId, paramId, vurn::ModulatedParameter::firstMacroSlot + index);
    postMacroEvent (*this, index, "removeMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; });
}

void Sequencer::applyMacros() noexcept
{
    macroManager.apply();
}

void Sequencer::clearModulationInput (const juce::String& trackId, const juce::String& paramId, int input) noexcept
{
    // Keeps a slot computed from a bad macro or LFO index away from the parameters' inputs.
    if (input < 0 || input >= vurn::ModulatedParameter::numInputSlots)
        return;

    for (const auto& t : tracks)
    {
        if (t->trackId != trackId)
            continue;

        // The appliers write a voice parameter's modulation into the track's
        // own entry and route the result to the voice, so that is the input
        // to clear, and the voice gets the unmodulated value back at once.
        if (t->findVoiceParameter (paramId) != nullptr)
        {
            if (auto* own = t->findParameter (paramId))
            {
                // Cleared before getValue is read, so the voice gets the value without this input
                // while the other inputs still count.
                own->clearInput (input);
                t->applyParameter (paramId, own->getValue());
            }
        }
        // The id alone does not tell which effect owns it, so all five are asked; those without it
        // ignore the call.
        clearInputIn (t->filterProcessor.get(), paramId, input);
        clearInputIn (t->delayProcessor.get(), paramId, input);
        clearInputIn (t->reverbProcessor.get(), paramId, input);
        clearInputIn (t->distortionProcessor.get(), paramId, input);
        clearInputIn (t->amplifierProcessor.get(), paramId, input);
        // The first track with this id ends the search; an unknown id changes nothing.
        return;
    }
}

//==============================================================================
void Sequencer::setLfoWaveform (int index, int waveform)
{
    // The numeric setters share this order: manager, callback with its setting number, listener
    // event.
    lfoManager.setWaveform (index, waveform);
    callLfoChanged (*this, index, 0, (float) waveform);
    postLfoEvent (*this, index, "waveform", [&] (auto& e) { e.waveform = waveform; });
}

void Sequencer::setLfoSyncMode (int index, int mode)
{
    lfoManager.setSyncMode (index, mode);
    callLfoChanged (*this, index, 1, (float) mode);
    postLfoEvent (*this, index, "syncMode", [&] (auto& e) { e.syncMode = mode; });
}

void Sequencer::setLfoFreeRate (int index, float hz)
{
    lfoManager.setFreeRate (index, hz);
    callLfoChanged (*this, index, 2, hz);
    // The event carries the rate as it was passed in, not as read back from the manager.
    postLfoEvent (*this, index, "freeRate", [&] (auto& e) { e.freeRate = hz; });
}

void Sequencer::setLfoDivision (int index, int division)
{
    lfoManager.setDivision (index, division);
    callLfoChanged (*this, index, 3, (float) division);
    postLfoEvent (*this, index, "division", [&] (auto& e) { e.division = division; });
}

void Sequencer::setLfoPhase (int index, float phase)
{
    lfoManager.setPhase (index, phase);
    callLfoChanged (*this, index, 4, phase);
    postLfoEvent (*this, index, "phase", [&] (auto& e) { e.phase = phase; });
}

void Sequencer::setLfoColor (int index, const juce::String& colour)
{
    // Colour has no setting number, so it goes to the listener only and skips lfoChangedCallback.
    lfoManager.setColor (index, colour);
    postLfoEvent (*this, index, "color", [&] (auto& e) { e.color = colour; });
}

void Sequencer::addLfoMapping (int index, const juce::String& trackId, const juce::String& paramId, float depth, bool bipolar)
{
    // The manager takes bipolar before depth, the reverse of this method's order. Swapped
    // arguments would still compile, since bool and float convert into each other.
    lfoManager.addMapping (index, trackId, paramId, bipolar, depth);
    postLfoEvent (*this, index, "addMapping", [&] (auto& e)
    {
        e.trackId = trackId;
        e.paramId = paramId;
        e.depth = depth;
        e.bipolar = bipolar;
    });
}

void Sequencer::setLfoMappingDepth (int index, const juce::String& trackId, const juce::String& paramId, float depth)
{
    lfoManager.setMappingDepth (index, trackId, paramId, depth);
    // The event's bipolar stays at its default false here and says nothing about the mapping.
    postLfoEvent (*this, index, "setMappingDepth", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.depth = depth; });
}

void Sequencer::setLfoMappingBipolar (int index, const juce::String& trackId, const juce::String& paramId, bool bipolar)
{
    lfoManager.setMappingBipolar (index, trackId, paramId, bipolar);
    // Likewise depth is the default 1.0 here, not the mapping's depth.
    postLfoEvent (*this, index, "setMappingBipolar", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; e.bipolar = bipolar; });
}

void Sequencer::clearLfoMappings (int index)
{
    lfoManager.clearMappings (index);
    // Only the index and changeType are set; empty ids stand for the whole LFO, not one mapping.
    postLfoEvent (*this, index, "clearMappings", [] (auto&) {});
}

void Sequencer::removeLfoMapping (int index, const juce::String& trackId, const juce::String& paramId)
{
    // Same order as removeMacroMapping. LFOs and macros feed separate inputs of a parameter, so a
    // macro mapped to the same one keeps its effect.
    lfoManager.removeMapping (index, trackId, paramId);
    clearModulationInput (trackId, paramId, vurn::ModulatedParameter::firstLfoSlot + index);
    postLfoEvent (*this, index, "removeMapping", [&] (auto& e) { e.trackId = trackId; e.paramId = paramId; });
}

