#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The transport a render follows: tempo, play state, position jumps and a
    loop, changed by timed script events at block boundaries, plus the MIDI
    input notes of the script. Loaded from JSON:

    { "tempo": 120, "playing": true, "startSample": -768, "loop": { "startPpq": 0, "endPpq": 16 },
      "transport": [ { "at": 2.0, "play": false }, { "at": 3.0, "positionPpq": 8 },
                     { "at": 4.0, "tempo": 140 } ],
      "midi": [ { "at": 0.5, "note": 36, "velocity": 100, "length": 0.1 } ],
      "parameters": [ { "at": 1.5, "id": "1234567", "value": 0.0 } ] }

    A tempo map instead places tempo changes in the music, as a DAW's does:
    "tempoMap": [ { "ppq": 8, "tempo": 100 } ] changes to 100 BPM at quarter
    note 8, inside a block if it falls there; each block reports the tempo at
    its start, and positions, jumps and loops go through the map.

    Times are seconds of rendered audio. "startSample" is the host position at
    the render's first sample (default 0); a negative one is a pre-roll, as a
    DAW rolls through its latency compensation before its timeline reaches 0.
    "ticksPerQuarter" rounds the musical position the host reports to whole
    ticks, as a DAW that counts in them does (Ardour: 1920); 0, the default,
    leaves it unrounded.
    "parameters" are host automation: the host's parameter id (as the `params`
    command lists it) and a normalised value, set by the render thread.
*/
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    struct TransportEvent
    {
        double at = 0.0;
        std::optional<bool> play;
        std::optional<double> positionPpq, tempo;
    };

    struct Note
    {
        double at = 0.0, length = 0.1;
        int note = 60, velocity = 100, channel = 1;
    };

    struct ParameterChange
    {
        double at = 0.0;
        juce::String id;
        float value = 0.0f;
    };

    /** Fails with a message for malformed scripts. */
    juce::Result loadScript (const juce::String& json);

    void prepare (double sampleRate);

    /** Applies the events due by the block's start and collects its MIDI. */
    void beginBlock (int numSamples, juce::MidiBuffer& midiOut);
    /** Moves the transport past the block. */
    void endBlock (int numSamples);

    juce::Optional<PositionInfo> getPosition() const override;

    /** The host sample of a quarter-note position, through the tempo map. */
    double samplesAtPpq (double quarterNotes) const noexcept;

    /** The script's parameter changes, in time order. */
    const std::vector<ParameterChange>& getParameterChanges() const noexcept { return parameterChanges; }

    double tempo = 120.0;
    bool playing = true;

private:
    double sampleRate = 44100.0;
    juce::int64 startSample = 0;
    juce::int64 renderedSamples = 0;  // wall clock of the render
    juce::int64 timeInSamples = 0;    // host position
    double ticksPerQuarter = 0.0;     // the musical position rounded to these, as a DAW's ticks; 0: unrounded
    double ppq = 0.0;
    std::optional<std::pair<double, double>> loop;
    struct TempoChange
    {
        double ppq = 0.0, tempo = 120.0;
    };
    std::vector<TempoChange> tempoMap; // from ppq 0, ascending; empty without a map
    double tempoAtPpq (double quarterNotes) const noexcept;
    void advancePpq (double numSamples) noexcept;
    std::vector<TransportEvent> transport;
    std::vector<Note> notes;
    std::vector<ParameterChange> parameterChanges;
    size_t nextTransport = 0;
};
