/*
 * Turns triggers into MIDI notes and setting changes into controller messages, while the audio it
 * renders is silent. onTrigger queues note-offs and note-ons stamped with blockOffset, which each
 * render call moves forward; renderMidi then empties the queue, ends notes whose time is up, sends
 * changed controllers and sets the offset back to 0. It therefore has to run once per block, after
 * that block's render calls and triggers. The held notes keep the pitch and channel they were
 * started with, so their note-offs still match after the settings have moved.
 */
#include "MidiMachineVoice.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "parameters/catalogue/DefinitionRow.h"
#include "parameters/catalogue/TriggerParameterDefinitions.h"

#include <cmath>
#include <iterator>
#include <limits>

using namespace ParameterRegistry;

namespace
{
// The step is fixed at 1 and the unit left empty, since every row here holds whole numbers or
// choices. Callers add labels, unit or flags to the returned definition.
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
    // Off by default, so with untouched settings a trigger plays the first note alone.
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
    // The default of 64 sends nothing by itself, because the matching controller number starts at
    // OFF.
    return makeRow (id, name, ParameterType::Integer, ParameterGroup::CC, 0, 127, 64, "%.0f", description);
}

// The parameter stores the label's index, 0 to 15, so label "1" belongs to value 0;
// currentChannelSetting adds the 1 back.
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
    // One row per slot, in the same order as slotIds, though the voice finds its rows by id and
    // not by place.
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

    // The value is an index into the tempo division table. noteLengthSamples looks up the same
    // index, so names, lengths and the range 0 to 23 have to stay in step.
    auto length = makeRow ("voice_midi_machine_length", "Length", ParameterType::Choice, ParameterGroup::Voice,
                           0, 23, 6, "", "Tempo-synced note length (T=triplet, .=dotted). A new trigger cuts the previous notes.");
    length.choiceLabels = getTempoSyncDivisionNames();
    length.tempoDivisions = getTempoSyncDivisionLengths();
    length.displayFlag = true;
    list.push_back (std::move (length));

    list.push_back (makeRow ("voice_midi_machine_mod_wheel", "Mod", ParameterType::Integer, ParameterGroup::Voice,
                             0, 127, 0, "%.0f",
                             "Mod wheel (CC1). Sent whenever the value changes (knob, step automation, DAW, macro, LFO), not on every trigger."));

    // With the first note at 60, the defaults 64, 67 and 72 make a C major chord with the octave
    // on top.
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

//==============================================================================
namespace
{
// In the order of the voice's slots.
constexpr const char* slotIds[] {
    "voice_midi_machine_note", "voice_midi_machine_transpose", "voice_midi_machine_velocity",
    "voice_midi_machine_length", "voice_midi_machine_mod_wheel",
    "voice_midi_machine_note2", "voice_midi_machine_note2_on", "voice_midi_machine_note3",
    "voice_midi_machine_note3_on", "voice_midi_machine_note4", "voice_midi_machine_note4_on",
    "voice_midi_machine_cc1_number", "voice_midi_machine_cc1_value", "voice_midi_machine_cc2_number",
    "voice_midi_machine_cc2_value", "voice_midi_machine_cc3_number", "voice_midi_machine_cc3_value",
    "voice_midi_machine_cc4_number", "voice_midi_machine_cc4_value", "voice_midi_machine_channel"
};

// Halves away from zero; what cannot be read counts as 0.
int roundValue (float value) noexcept
{
    // Limited before the cast, because converting a float outside the range of int is undefined.
    // 0.5 gives 1, -0.5 gives -1, and NaN or infinity gives 0.
    return std::isfinite (value) ? (int) std::round (juce::jlimit (-1.0e6f, 1.0e6f, value)) : 0;
}

void addMessage (juce::MidiBuffer& output, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int position) noexcept
{
    // Data bytes must keep their top bit clear, or a receiver would take them for a status byte.
    const std::uint8_t bytes[] { status, (std::uint8_t) (data1 & 0x7f), (std::uint8_t) (data2 & 0x7f) };
    output.addEvent (bytes, 3, position);
}

void addNoteOn (juce::MidiBuffer& output, int channel, int noteNumber, int velocity, int position) noexcept
{
    // Channels are 1 to 16 in this class but 0 to 15 in the status byte: channel 10 gives 0x99. A
    // channel outside 1 to 16 would spill into the message type.
    addMessage (output, (std::uint8_t) (0x90 | (channel - 1)), (std::uint8_t) noteNumber, (std::uint8_t) velocity, position);
}

void addNoteOff (juce::MidiBuffer& output, int channel, int noteNumber, int position) noexcept
{
    addMessage (output, (std::uint8_t) (0x80 | (channel - 1)), (std::uint8_t) noteNumber, 0, position);
}

void addControlChange (juce::MidiBuffer& output, int channel, int controller, int value, int position) noexcept
{
    addMessage (output, (std::uint8_t) (0xb0 | (channel - 1)), (std::uint8_t) controller, (std::uint8_t) value, position);
}
} // namespace

// Only the number of ids is checked; their order has to follow the Slot enum by hand.
static_assert (std::size (slotIds) == 20);

//==============================================================================
MidiMachineVoice::MidiMachineVoice()
{
    ensureBuiltInParameterDefinitions();
    createParametersFromDefinitions (getStaticParameterDefinitions());
    positions.fill (-1);
    // -1 lies outside the MIDI range 0 to 127, so it matches no real value until prepare records
    // the current ones.
    lastCcValue.fill (-1);
    lastCcNumber.fill (-1);
    lastCcNumberBase.fill (-1);
}

MidiMachineVoice::~MidiMachineVoice() = default;

juce::String MidiMachineVoice::getDescription() const
{
    return "Silent voice that sends MIDI notes, chords, mod wheel and CCs to an external device.";
}

std::vector<ParameterDefinition> MidiMachineVoice::getParameterDefinitions() const
{
    return getStaticParameterDefinitions();
}

int MidiMachineVoice::noteLengthSamples (int lengthIndex, double bpm, double sampleRate) noexcept
{
    // Written as negated comparisons so that NaN is caught along with zero and negative values.
    if (! (bpm > 0.0) || ! (sampleRate > 0.0))
        return 1;

    // Samples per beat times the division's fraction: 48000 Hz at 120 bpm gives 24000 per beat, so
    // a fraction of 0.5 lasts 12000 samples.
    const auto samples = std::round (sampleRate * 60.0 / bpm * getTempoSyncDivisionFraction (lengthIndex));
    // At least one sample, and at most half of what an int holds, which leaves onTrigger room to
    // add the block offset without overflow.
    return (int) juce::jlimit (1.0, (double) std::numeric_limits<int>::max() / 2, samples);
}

//==============================================================================
void MidiMachineVoice::prepare (double newSampleRate)
{
    DrumVoice::prepare (newSampleRate);
    createModulatedParameters();

    // The ids are constant, so the lookup is done on the first prepare and reused by later ones.
    if (! positionsResolved)
    {
        for (int slot = 0; slot < numSlots; ++slot)
            positions[(size_t) slot] = findParameterPosition (slotIds[slot]);
        positionsResolved = true;
    }

    buildParameterCache();

    // What the knobs hold now counts as sent: a prepare alone sends nothing.
    currentChannel = currentChannelSetting();
    lastModWheel = readRounded (modWheel);
    recordSentControllers();
}

void MidiMachineVoice::recordSentControllers() noexcept
{
    for (int i = 0; i < numControllerSlots; ++i)
    {
        // Number and value slots alternate, so the value sits right after its number: for i = 2
        // these are the third controller's number and value. renderMidi relies on the same layout.
        const auto number = (Slot) (cc1Number + 2 * i);
        lastCcValue[(size_t) i] = readRounded ((Slot) (number + 1));
        lastCcNumber[(size_t) i] = readRounded (number);
        lastCcNumberBase[(size_t) i] = readBaseRounded (number);
    }
}

void MidiMachineVoice::reset() noexcept
{
    DrumVoice::reset();
    // There is no MIDI buffer to write to here, so the note-offs are left to the next renderMidi,
    // which takes the request and clears it.
    releaseAllRequested.store (true);
}

void MidiMachineVoice::setTempo (double bpm) noexcept
{
    // Zero, negative and NaN tempos are ignored and the last usable one stays in force.
    if (bpm > 0.0)
        tempo = bpm;
}

void MidiMachineVoice::render (juce::AudioBuffer<float>& buffer) noexcept
{
    advance (buffer);

    if (! buffer.hasBeenCleared())
        buffer.clear();

    // Marks where a trigger arriving between two render calls belongs: after calls of 128 and 64
    // samples it is stamped 192.
    blockOffset += buffer.getNumSamples();
}

//==============================================================================
int MidiMachineVoice::readRounded (Slot slot) const noexcept
{
    return roundValue (getParameterValueAt (positions[(size_t) slot], 0.0f));
}

// Reads the parameter's base value instead of its current one. renderMidi needs both to tell a
// turned knob from a step value or modulation.
int MidiMachineVoice::readBaseRounded (Slot slot) const noexcept
{
    const auto position = positions[(size_t) slot];
    const auto& cache = getParameterCache();

    // Also covers a position of -1, which is what the slots hold before prepare or when an id is
    // not found.
    if (! juce::isPositiveAndBelow (position, (int) cache.size()) || cache[(size_t) position].parameter == nullptr)
        return 0;

    return roundValue (cache[(size_t) position].parameter->getBaseValue());
}

int MidiMachineVoice::currentChannelSetting() const noexcept
{
    // The stored index 0 to 15 becomes channel 1 to 16; the limit keeps the status byte built from
    // it valid.
    return juce::jlimit (1, 16, readRounded (channel) + 1);
}

void MidiMachineVoice::appendEvent (const PendingMidiEvent& event) noexcept
{
    // A full queue drops the event: a lost note-on just never sounds.
    if (pendingCount < maxPendingEvents)
        pendingEvents[(size_t) pendingCount++] = event;
}

void MidiMachineVoice::onTrigger() noexcept
{
    // All settings are read at the moment of the trigger, so changes later in the block do not
    // alter notes already queued.
    const int offset = blockOffset;
    const int triggerChannel = currentChannelSetting();
    // Never 0, because MIDI reads a note-on with velocity 0 as a note-off.
    const int noteVelocity = juce::jlimit (1, 127, readRounded (velocity));
    const int lengthSamples = noteLengthSamples (readRounded (length), tempo, getSampleRate());

    // Has to come before the new notes are queued: at the same offset the old note-off then goes
    // out first, and a repeated pitch is not cut by it.
    cutHeldNotes (offset);
    // Taken over at once, so renderMidi does not see this channel as a change and end the notes
    // just triggered. The old notes' note-offs carry their own channel.
    currentChannel = triggerChannel;

    const int shift = juce::jlimit (-24, 24, readRounded (transpose));
    const Slot noteSlots[chordSize] { note, note2, note3, note4 };
    // The first entry only fills the place: note 0 of the chord has no switch, and the k == 0 test
    // below keeps it from being read as one.
    const Slot switchSlots[chordSize] { note, note2On, note3On, note4On };
    std::array<int, chordSize> notes {};
    std::array<bool, chordSize> enabled {};

    for (int k = 0; k < chordSize; ++k)
    {
        // Shifted first, then limited, so different notes can end up equal: 120 and 125 shifted by
        // 12 both become 127.
        notes[(size_t) k] = juce::jlimit (0, 127, readRounded (noteSlots[k]) + shift);
        enabled[(size_t) k] = k == 0 || readRounded (switchSlots[k]) != 0;
    }

    for (int k = 0; k < chordSize; ++k)
    {
        if (! enabled[(size_t) k])
            continue;

        // A pitch that an enabled earlier chord note already plays is skipped. Sent twice, it
        // would also get two note-offs, and the first could end both.
        bool doubled = false;
        for (int j = 0; j < k; ++j)
            doubled = doubled || (enabled[(size_t) j] && notes[(size_t) j] == notes[(size_t) k]);

        if (doubled)
            continue;

        // The time left is counted from the start of this block, hence the added offset: offset
        // 100 and length 12000 give 12100, which blocks of 512 use up 324 samples into the 24th.
        // The note is active and queued, but not yet sent.
        heldNotes[(size_t) k] = { (std::uint8_t) notes[(size_t) k], (std::uint8_t) triggerChannel,
                                  offset + lengthSamples, true, false, true };
        appendEvent ({ offset, EventKind::noteOn, (std::uint8_t) triggerChannel, (std::uint8_t) notes[(size_t) k],
                       (std::uint8_t) noteVelocity, (std::uint8_t) k, false });
    }
}

// Queues a note-off for each held note. One that already sounds gets it unconditionally; one whose
// note-on still waits in the queue gets it marked, so that renderMidi sends it only if that
// note-on went out.
void MidiMachineVoice::cutHeldNotes (int offset) noexcept
{
    for (int k = 0; k < chordSize; ++k)
    {
        auto& held = heldNotes[(size_t) k];
        if (! held.active)
            continue;

        // A note-on still waiting in this block's queue is cut only if it goes out.
        if (held.sent || held.queuedThisBlock)
            appendEvent ({ offset, EventKind::noteOff, held.channel, held.note, 0, (std::uint8_t) k, ! held.sent });

        // Freed at once so that onTrigger can refill the entry. The queued event has its own copy
        // of channel and pitch.
        held.active = held.sent = held.queuedThisBlock = false;
    }
}

void MidiMachineVoice::clearHeldNotes() noexcept
{
    // Only forgets the notes and writes no note-offs; those have to go out before this, or be left
    // to the caller.
    for (auto& held : heldNotes)
        held.active = held.sent = held.queuedThisBlock = false;
}

void MidiMachineVoice::endSoundingNotes (juce::MidiBuffer* output, int position) noexcept
{
    // Without an output the notes are still forgotten, just without note-offs.
    if (output != nullptr)
        for (const auto& held : heldNotes)
            if (held.active && held.sent)
                addNoteOff (*output, held.channel, held.note, position);

    clearHeldNotes();
}

void MidiMachineVoice::renderMidi (juce::MidiBuffer* output, int startSample, int numSamples, bool mayEmit) noexcept
{
    // Note-ons and controllers need both an output and mayEmit, whereas note-offs need only the
    // output, so notes already sounding still end when emitting is turned off.
    const bool send = output != nullptr && mayEmit;
    // An empty block gives 0 instead of -1, which keeps the limits used by place in order.
    const int last = juce::jmax (0, numSamples - 1);
    // Keeps events inside the block: with startSample 256 and 512 samples, an offset of 600 lands
    // on 767.
    const auto place = [startSample, last] (int offset) { return startSample + juce::jlimit (0, last, offset); };
    // Tells, per chord position, whether a note-on went out in this flush, which is what the
    // conditional note-offs depend on.
    std::array<bool, chordSize> sentThisPass {};

    for (int i = 0; i < pendingCount; ++i)
    {
        const auto& event = pendingEvents[(size_t) i];
        // After a second trigger in the same block this entry may already describe the newer note,
        // or none, so channel and pitch are taken from the event.
        auto& held = heldNotes[event.heldIndex];

        if (event.kind == EventKind::noteOff)
        {
            if (! event.onlyIfSentThisBlock)
            {
                if (output != nullptr)
                    addNoteOff (*output, event.channel, event.data1, place (event.offset));
            }
            else if (sentThisPass[event.heldIndex])
            {
                if (output != nullptr)
                    addNoteOff (*output, event.channel, event.data1, place (event.offset));
                sentThisPass[event.heldIndex] = false;
                // The older note had set this on an entry that may now belong to a newer note,
                // whose own note-on comes later in the queue and may not be sent.
                held.sent = false;
            }
        }
        else if (send)
        {
            addNoteOn (*output, event.channel, event.data1, event.data2, place (event.offset));
            held.sent = true;
            sentThisPass[event.heldIndex] = true;
        }
        else
        {
            // Dropped: a note that never started has nothing to end.
            held.active = false;
        }
    }

    // Emptied even if nothing was sent, because the offsets mean nothing in the next block.
    pendingCount = 0;

    // A reset ends what sounded before it, at the block's last sample; the
    // notes triggered since (a start of play resets, then plays its first
    // step) still sound.
    if (releaseAllRequested.exchange (false))
    {
        // The exchange above reads and clears the request in one step, so a reset arriving from
        // here on is kept for the next block.
        for (auto& held : heldNotes)
        {
            if (! held.active || held.queuedThisBlock)
                continue;
            if (held.sent && output != nullptr)
                addNoteOff (*output, held.channel, held.note, startSample + last);
            held.active = held.sent = false;
        }
    }

    // Every queued note has now been sent or dropped. This has to follow the release above, which
    // uses the mark to spare new notes.
    for (auto& held : heldNotes)
        held.queuedThisBlock = false;

    const int c = currentChannelSetting();
    if (c != currentChannel)
    {
        // The old channel's notes end there, before anything on the new one.
        endSoundingNotes (output, startSample);
        currentChannel = c;
    }

    if (send)
    {
        // The remembered values are left alone while nothing may be sent, so a change made in that
        // time goes out in the first block that may emit.
        const int m = juce::jlimit (0, 127, readRounded (modWheel));
        if (m != lastModWheel)
        {
            addControlChange (*output, c, 1, m, startSample);
            lastModWheel = m;
        }

        for (int i = 0; i < numControllerSlots; ++i)
        {
            const auto numberSlot = (Slot) (cc1Number + 2 * i);
            // The unlimited reading decides whether the slot is on, since 0 means OFF; the limited
            // one is what gets sent and remembered.
            const int r = readRounded (numberSlot);
            const int n = juce::jlimit (0, 127, r);
            const int v = juce::jlimit (0, 127, readRounded ((Slot) (numberSlot + 1)));
            const int b = juce::jlimit (0, 127, readBaseRounded (numberSlot));
            const auto index = (size_t) i;

            // A number moved by its knob alone selects a controller; one moved by
            // a step value or modulation sends the current value to it.
            const bool numberModulated = n != lastCcNumber[index] && b == lastCcNumberBase[index];
            // Turning the knob from 0 to 74 moves number and base together, so nothing is sent
            // until the value changes. If modulation moves the number to 75 while the base stays
            // at 74, the current value goes to controller 75.
            if (r > 0 && (v != lastCcValue[index] || numberModulated))
                addControlChange (*output, c, n, v, startSample);

            // Recorded even when the slot is OFF. A value moved to 90 meanwhile is therefore not
            // sent when a controller is picked; the next change of value is.
            lastCcValue[index] = v;
            lastCcNumber[index] = n;
            lastCcNumberBase[index] = b;
        }
    }

    for (auto& held : heldNotes)
    {
        if (! held.active)
            continue;

        // Strictly less, because a note with exactly 512 samples left in a block of 512 ends on
        // the first sample of the next block, where its time left is 0.
        if (held.samplesLeft < numSamples)
        {
            if (held.sent && output != nullptr)
                addNoteOff (*output, held.channel, held.note, place (held.samplesLeft));
            held.active = held.sent = held.queuedThisBlock = false;
        }
        else
        {
            held.samplesLeft -= numSamples;
        }
    }

    // Triggers after this belong to the next block and count from its start. Without it their
    // offsets would keep growing and be pushed to the block's end.
    blockOffset = 0;
}

//==============================================================================
int MidiMachineVoice::getHeldNotes (std::uint16_t* notes, int capacity) const noexcept
{
    int count = 0;

    if (notes == nullptr)
        return 0;

    // Lists only notes whose note-on went out, with the pitch in the low byte and the channel, 1
    // to 16, in the high byte: note 60 on channel 10 gives 2620.
    for (const auto& held : heldNotes)
        if (held.active && held.sent && count < capacity)
            notes[count++] = (std::uint16_t) (held.note | (held.channel << 8));

    return count;
}

int MidiMachineVoice::takeHeldNotes (std::uint16_t* notes, int capacity) noexcept
{
    const int count = getHeldNotes (notes, capacity);
    // From here on the caller has to end the notes, as this voice will send no note-offs for them.
    // They are forgotten whether or not they fitted, so capacity should cover the whole chord.
    clearHeldNotes();
    return count;
}
