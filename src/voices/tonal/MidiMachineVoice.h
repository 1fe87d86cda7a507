#pragma once

#include "voices/DrumVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace ParameterRegistry { struct ParameterDefinition; }

/** The silent voice that sends MIDI notes, chords and controllers (factory key "MidiMachine").

    Each trigger makes one note, or a chord of up to four, with a tempo-synced
    length; a new trigger, a channel change or a reset ends what still sounds.
    The mod wheel and four controller slots send a control change when their
    value moves. Where the messages go is the sequencer's business: after each
    block it collects them with renderMidi().

    Threads: setTempo(), render(), trigger() and renderMidi() run on the audio
    thread in that order within a block, so the trigger's position is the
    samples rendered so far. reset() may come from any thread: it only raises
    a flag that the next renderMidi() consumes. getHeldNotes() and
    takeHeldNotes() run while the sequencer keeps the audio thread away.
    Nothing allocates after prepare(); a block holds at most 64 note events
    and further ones are dropped.
*/
class MidiMachineVoice : public DrumVoice
{
public:
    static constexpr int maxPendingEvents = 64;
    static constexpr int chordSize = 4;
    static constexpr int numControllerSlots = 4;

    MidiMachineVoice();
    ~MidiMachineVoice() override;

    /** A new list of the voice's 20 parameter definitions on every call. */
    static std::vector<ParameterRegistry::ParameterDefinition> getStaticParameterDefinitions();

    /** The note length in samples for a length choice (0..23) at a tempo and
        rate: at least 1, and 1 when the tempo or the rate is not above 0. */
    static int noteLengthSamples (int lengthIndex, double bpm, double sampleRate) noexcept;

    //==============================================================================
    void prepare (double newSampleRate) override;
    void reset() noexcept override;
    void render (juce::AudioBuffer<float>& buffer) noexcept override;

    bool producesMidi() const noexcept override     { return true; }
    void setTempo (double bpm) noexcept override;
    void renderMidi (juce::MidiBuffer* output, int startSample, int numSamples, bool mayEmit) noexcept override;
    int getHeldNotes (std::uint16_t* notes, int capacity) const noexcept override;
    int takeHeldNotes (std::uint16_t* notes, int capacity) noexcept override;

    juce::String getName() const override           { return "MIDI Machine"; }
    juce::String getDescription() const override;
    std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const override;


protected:
    void onTrigger() noexcept override;

private:
    enum class EventKind : std::uint8_t { noteOn, noteOff };

    struct PendingMidiEvent
    {
        int offset = 0;
        EventKind kind = EventKind::noteOn;
        std::uint8_t channel = 1;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        std::uint8_t heldIndex = 0;
        bool onlyIfSentThisBlock = false;
    };

    struct HeldMidiNote
    {
        std::uint8_t note = 0;
        std::uint8_t channel = 1;
        int samplesLeft = 0;
        bool active = false;
        bool sent = false;
        bool queuedThisBlock = false;
    };

    enum Slot
    {
        note, transpose, velocity, length, modWheel,
        note2, note2On, note3, note3On, note4, note4On,
        cc1Number, cc1Value, cc2Number, cc2Value, cc3Number, cc3Value, cc4Number, cc4Value,
        channel, numSlots
    };

    int readRounded (Slot slot) const noexcept;
    int readBaseRounded (Slot slot) const noexcept;
    int currentChannelSetting() const noexcept;
    void cutHeldNotes (int offset) noexcept;
    void appendEvent (const PendingMidiEvent& event) noexcept;
    void endSoundingNotes (juce::MidiBuffer* output, int position) noexcept;
    void clearHeldNotes() noexcept;
    void recordSentControllers() noexcept;

    std::array<int, numSlots> positions {};
    bool positionsResolved = false;

    std::array<PendingMidiEvent, maxPendingEvents> pendingEvents {};
    int pendingCount = 0;
    std::array<HeldMidiNote, chordSize> heldNotes {};
    int blockOffset = 0;
    std::atomic<bool> releaseAllRequested { false };
    double tempo = 120.0;
    int currentChannel = -1;

    int lastModWheel = -1;
    std::array<int, numControllerSlots> lastCcValue {}, lastCcNumber {}, lastCcNumberBase {};
};
