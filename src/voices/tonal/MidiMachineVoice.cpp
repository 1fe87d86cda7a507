#include "MidiMachineVoice.h"

#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/TriggerParameterDefinitions.h"

using namespace ParameterRegistry;

namespace
{
ParameterDefinition makeRow (const char* id, const char* name, ParameterType type, int group,
                             float min, float max, float defaultValue, const char* format, const char* description)
{
    auto definition = makeDefinition ({ id, name, min, max, defaultValue, 1, "", format, description },
                                      ParameterGroup::Voice, group);
    definition.type = type;
    return definition;
}

ParameterDefinition makeNoteRow (const char* id, const char* name, int group, float defaultValue, const char* description)
{
    auto note = makeRow (id, name, ParameterType::Integer, group, 0, 127, defaultValue, "%.0f", description);
    note.flags = ParameterFlags::ScaleLockEnabled | ParameterFlags::MidiNote;
    return note;
}

ParameterDefinition makeChordSwitchRow (const char* id, const char* name, const char* description)
{
    auto toggle = makeRow (id, name, ParameterType::Boolean, ParameterGroup::Chord, 0, 1, 0, "", description);
    toggle.choiceLabels = offOnLabels();
    return toggle;
}

ParameterDefinition makeControllerNumberRow (const char* id, const char* name, const char* description)
{
    // Controller 0 means "send nothing" and reads as OFF.
    auto number = makeRow (id, name, ParameterType::Integer, ParameterGroup::CC, 0, 127, 0, "%.0f", description);
    number.minValueLabel = "OFF";
    return number;
}

ParameterDefinition makeControllerValueRow (const char* id, const char* name, const char* description)
{
    return makeRow (id, name, ParameterType::Integer, ParameterGroup::CC, 0, 127, 64, "%.0f", description);
}

juce::StringArray makeChannelLabels()
{
    juce::StringArray labels;

    for (int channel = 1; channel <= 16; ++channel)
        labels.add (juce::String (channel));

    return labels;
}
} // namespace

std::vector<ParameterDefinition> MidiMachineVoice::getStaticParameterDefinitions()
{
    std::vector<ParameterDefinition> list;
    list.reserve (20);

    list.push_back (makeNoteRow ("voice_midi_machine_note", "Note", ParameterGroup::Voice, 60,
                                 "MIDI note sent on every trigger."));

    auto transpose = makeRow ("voice_midi_machine_transpose", "Transpose", ParameterType::Integer, ParameterGroup::Voice,
                              -24, 24, 0, "%.0f",
                              "Shifts every note in the trigger by this many semitones (-24 to +24). Notes are clamped to the MIDI range 0-127.");
    transpose.unit = "st";
    list.push_back (std::move (transpose));

    list.push_back (makeRow ("voice_midi_machine_velocity", "Vel", ParameterType::Integer, ParameterGroup::Voice,
                             1, 127, 100, "%.0f", "Note-on velocity for all notes in the trigger."));

    auto length = makeRow ("voice_midi_machine_length", "Length", ParameterType::Choice, ParameterGroup::Voice,
                           0, 23, 6, "", "Tempo-synced note length (T=triplet, .=dotted). A new trigger cuts the previous notes.");
    length.choiceLabels = getTempoSyncDivisionNames();
    length.displayFlag = true;
    list.push_back (std::move (length));

    list.push_back (makeRow ("voice_midi_machine_mod_wheel", "Mod", ParameterType::Integer, ParameterGroup::Voice,
                             0, 127, 0, "%.0f",
                             "Mod wheel (CC1). Sent whenever the value changes (knob, step automation, DAW, macro, LFO), not on every trigger."));

    list.push_back (makeNoteRow ("voice_midi_machine_note2", "Note 2", ParameterGroup::Chord, 64,
                                 "Second chord note. Only sent when ON 2 is enabled."));
    list.push_back (makeChordSwitchRow ("voice_midi_machine_note2_on", "On 2", "Enable the second chord note."));
    list.push_back (makeNoteRow ("voice_midi_machine_note3", "Note 3", ParameterGroup::Chord, 67,
                                 "Third chord note. Only sent when ON 3 is enabled."));
    list.push_back (makeChordSwitchRow ("voice_midi_machine_note3_on", "On 3", "Enable the third chord note."));
    list.push_back (makeNoteRow ("voice_midi_machine_note4", "Note 4", ParameterGroup::Chord, 72,
                                 "Fourth chord note. Only sent when ON 4 is enabled."));
    list.push_back (makeChordSwitchRow ("voice_midi_machine_note4_on", "On 4", "Enable the fourth chord note."));

    list.push_back (makeControllerNumberRow ("voice_midi_machine_cc1_number", "CC# 1",
                                             "Controller number for CC slot 1. OFF (the default) sends nothing."));
    list.push_back (makeControllerValueRow ("voice_midi_machine_cc1_value", "Value 1",
                                            "Value for CC slot 1. Sent only when it changes (knob, step automation, DAW, macro, LFO) and CC# is not OFF."));
    list.push_back (makeControllerNumberRow ("voice_midi_machine_cc2_number", "CC# 2",
                                             "Controller number for CC slot 2. OFF (the default) sends nothing."));
    list.push_back (makeControllerValueRow ("voice_midi_machine_cc2_value", "Value 2",
                                            "Value for CC slot 2. Sent only when it changes (knob, step automation, DAW, macro, LFO) and CC# is not OFF."));
    list.push_back (makeControllerNumberRow ("voice_midi_machine_cc3_number", "CC# 3",
                                             "Controller number for CC slot 3. OFF (the default) sends nothing."));
    list.push_back (makeControllerValueRow ("voice_midi_machine_cc3_value", "Value 3",
                                            "Value for CC slot 3. Sent only when it changes (knob, step automation, DAW, macro, LFO) and CC# is not OFF."));
    list.push_back (makeControllerNumberRow ("voice_midi_machine_cc4_number", "CC# 4",
                                             "Controller number for CC slot 4. OFF (the default) sends nothing."));
    list.push_back (makeControllerValueRow ("voice_midi_machine_cc4_value", "Value 4",
                                            "Value for CC slot 4. Sent only when it changes (knob, step automation, DAW, macro, LFO) and CC# is not OFF."));

    // Hidden from the voice panel and from host automation: the track's MIDI routing owns it.
    auto channel = makeRow ("voice_midi_machine_channel", "Channel", ParameterType::Choice, ParameterGroup::Voice,
                            0, 15, 0, "", "MIDI output channel (1-16).");
    channel.choiceLabels = makeChannelLabels();
    channel.flags = ParameterFlags::HiddenFromUI;
    channel.automationCategory = 2;
    list.push_back (std::move (channel));

    return list;
}
