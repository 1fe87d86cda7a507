/*
 * Turns a JSON script into a simulated host transport that advances block by block. After loading,
 * prepare sets the starting position; then each block runs beginBlock, which applies due events
 * and emits MIDI, and endBlock, which moves the position on, with getPosition reporting the state
 * in between. Two clocks run side by side: rendered samples time the script's events and notes,
 * while the host position in samples and quarter notes stops, jumps and loops. Whenever the
 * position jumps, the sample count is worked out again from the quarter notes so that the two
 * agree.
 */
#include "ScriptedPlayHead.h"

#include <cmath>
#include <limits>

namespace
{
// Accepts JSON numbers only: a missing key, a string such as "120" or a boolean gives nothing,
// which lets callers choose between a default and an error.
std::optional<double> number (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (key, {});
    if (v.isInt() || v.isInt64() || v.isDouble())
        return (double) v;
    return std::nullopt;
}
} // namespace

juce::Result ScriptedPlayHead::loadScript (const juce::String& json)
{
    juce::var root;
    if (auto r = juce::JSON::parse (json, root); r.failed())
        return juce::Result::fail ("script is not JSON: " + r.getErrorMessage());
    if (! root.isObject())
        return juce::Result::fail ("script must be a JSON object");

    tempo = number (root, "tempo").value_or (tempo);
    if (tempo <= 0.0)
        return juce::Result::fail ("tempo must be positive");
    if (root.hasProperty ("playing"))
        playing = (bool) root["playing"];
    const double start = number (root, "startSample").value_or (0.0);
    // The limit keeps the value where a double holds whole numbers exactly, so the cast below
    // loses nothing. Writing the test negated makes a NaN fail too.
    if (! (std::abs (start) <= 1.0e12) || start != std::floor (start))
        return juce::Result::fail ("startSample must be a whole number of samples");
    startSample = (juce::int64) start;
    ticksPerQuarter = number (root, "ticksPerQuarter").value_or (0.0);
    if (! (ticksPerQuarter >= 0.0 && ticksPerQuarter <= 1.0e6) || ticksPerQuarter != std::floor (ticksPerQuarter))
        return juce::Result::fail ("ticksPerQuarter must be a whole number from 0 to 1000000");

    if (const auto l = root["loop"]; l.isObject())
    {
        const auto start = number (l, "startPpq"), end = number (l, "endPpq");
        if (! start || ! end || *end <= *start)
            return juce::Result::fail ("loop needs startPpq < endPpq");
        loop = std::make_pair (*start, *end);
    }

    if (const auto* list = root["tempoMap"].getArray())
    {
        // The script's tempo becomes the entry at 0. Changes must lie above 0, so this one stays
        // first after the sort, and samplesAtPpq can add up segments from it.
        tempoMap.push_back ({ 0.0, tempo });
        for (const auto& e : *list)
        {
            const auto at = number (e, "ppq"), bpm = number (e, "tempo");
            if (! at || ! bpm || ! (*at > 0.0 && *at < 1.0e7) || ! (*bpm > 0.0 && *bpm < 1000.0))
                return juce::Result::fail ("a tempo change needs a ppq above 0 and a tempo from 0 to 1000 BPM");
            tempoMap.push_back ({ *at, *bpm });
        }
        // Stable, so of two changes at the same ppq the one written later stays last and wins in
        // tempoAtPpq; the earlier one spans no length in samplesAtPpq.
        std::stable_sort (tempoMap.begin(), tempoMap.end(), [] (auto& a, auto& b) { return a.ppq < b.ppq; });
    }

    if (const auto* list = root["transport"].getArray())
        for (const auto& e : *list)
        {
            TransportEvent event;
            event.at = number (e, "at").value_or (0.0);
            if (e.hasProperty ("play"))
                event.play = (bool) e["play"];
            event.positionPpq = number (e, "positionPpq");
            event.tempo = number (e, "tempo");
            transport.push_back (event);
        }
    // beginBlock walks this list with a cursor and stops at the first event that is not yet due,
    // so it has to be in time order.
    std::sort (transport.begin(), transport.end(), [] (auto& a, auto& b) { return a.at < b.at; });

    if (const auto* list = root["midi"].getArray())
        for (const auto& e : *list)
        {
            Note n;
            n.at = number (e, "at").value_or (0.0);
            n.length = number (e, "length").value_or (0.1);
            n.note = juce::jlimit (0, 127, (int) number (e, "note").value_or (60));
            // The minimum is 1 because MIDI reads a note-on with velocity 0 as a note-off.
            n.velocity = juce::jlimit (1, 127, (int) number (e, "velocity").value_or (100));
            n.channel = juce::jlimit (1, 16, (int) number (e, "channel").value_or (1));
            notes.push_back (n);
        }

    if (const auto* list = root["parameters"].getArray())
        for (const auto& e : *list)
        {
            ParameterChange change;
            change.at = number (e, "at").value_or (0.0);
            change.id = e["id"].toString();
            const auto value = number (e, "value");
            if (change.id.isEmpty() || ! value || ! (*value >= 0.0 && *value <= 1.0) || ! (change.at >= 0.0))
                return juce::Result::fail ("a parameter change needs an id, a value from 0 to 1 and a time from 0 on");
            change.value = (float) *value;
            parameterChanges.push_back (change);
        }
    std::stable_sort (parameterChanges.begin(), parameterChanges.end(), [] (auto& a, auto& b) { return a.at < b.at; });
    return juce::Result::ok();
}

// Call after loadScript and before the first block. Without a map the position follows from one
// tempo: -768 samples at 48000 Hz and 120 BPM is -0.032 quarter notes. A positive start with a map
// is walked from 0 instead, through the changes on the way; a negative one lies before all of
// them.
void ScriptedPlayHead::prepare (double rate)
{
    sampleRate = rate;
    renderedSamples = 0;
    timeInSamples = startSample;
    ppq = (double) startSample / sampleRate * tempo / 60.0;
    if (! tempoMap.empty() && startSample > 0)
    {
        ppq = 0.0;
        advancePpq ((double) startSample);
    }
    nextTransport = 0;
}

double ScriptedPlayHead::tempoAtPpq (double quarterNotes) const noexcept
{
    double bpm = tempo;
    for (const auto& change : tempoMap)
        if (change.ppq <= quarterNotes)
            bpm = change.tempo;
    return bpm;
}

// Adds up the map's segments as far as the position. At 48000 Hz, with 120 BPM changing to 100 at
// quarter note 8, position 10 is 8 * 24000 + 2 * 28800 = 249600 samples. Positions at or before 0
// extend the first tempo backwards and come out negative or 0.
double ScriptedPlayHead::samplesAtPpq (double quarterNotes) const noexcept
{
    const auto samplesPerQuarter = [this] (double bpm) { return 60.0 / bpm * sampleRate; };
    if (tempoMap.empty() || quarterNotes <= 0.0)
        return quarterNotes * samplesPerQuarter (tempoMap.empty() ? tempo : tempoMap.front().tempo);

    double samples = 0.0;
    for (size_t i = 0; i < tempoMap.size() && tempoMap[i].ppq < quarterNotes; ++i)
    {
        const double end = i + 1 < tempoMap.size() ? juce::jmin (quarterNotes, tempoMap[i + 1].ppq) : quarterNotes;
        samples += (end - tempoMap[i].ppq) * samplesPerQuarter (tempoMap[i].tempo);
    }
    return samples;
}

void ScriptedPlayHead::advancePpq (double numSamples) noexcept
{
    if (tempoMap.empty())
    {
        ppq += numSamples / sampleRate * tempo / 60.0;
        return;
    }

    // Through each tempo change the span reaches.
    for (double left = numSamples; left > 0.0;)
    {
        const double bpm = tempoAtPpq (ppq);
        // Stays infinite after the last change, so toNext exceeds what is left and the loop ends
        // there.
        double next = std::numeric_limits<double>::infinity();
        for (const auto& change : tempoMap)
            if (change.ppq > ppq)
                next = juce::jmin (next, change.ppq);

        const double toNext = (next - ppq) * 60.0 / bpm * sampleRate;
        if (toNext > left)
        {
            ppq += left / sampleRate * bpm / 60.0;
            return;
        }
        // Landing exactly on the change makes the next pass use its tempo and look beyond it. At
        // 48000 Hz, with 120 BPM changing to 100 at 8, 48000 samples from 7 use 24000 to reach 8,
        // and the other 24000 add 0.833.
        ppq = next;
        left -= toNext;
    }
}

void ScriptedPlayHead::beginBlock (int numSamples, juce::MidiBuffer& midiOut)
{
    const double now = (double) renderedSamples / sampleRate;
    // An event inside a block waits for the next one: at 48000 Hz with blocks of 512, an event at
    // 2.0 s (sample 96000) takes effect at sample 96256. The cursor applies each event once.
    while (nextTransport < transport.size() && transport[nextTransport].at <= now)
    {
        const auto& e = transport[nextTransport++];
        if (e.play)
            playing = *e.play;
        if (e.tempo && *e.tempo > 0.0)
            tempo = *e.tempo;
        if (e.positionPpq)
        {
            ppq = *e.positionPpq;
            // Comes after the event's tempo, because without a map samplesAtPpq converts at the
            // current tempo.
            timeInSamples = (juce::int64) std::llround (samplesAtPpq (ppq));
        }
    }
    // With a map, its tempo at the block's start replaces one an event has just set.
    if (! tempoMap.empty())
        tempo = tempoAtPpq (ppq);

    const auto blockStart = renderedSamples, blockEnd = renderedSamples + numSamples;
    auto addIfInside = [&] (double seconds, const juce::MidiMessage& m)
    {
        const auto at = (juce::int64) std::llround (seconds * sampleRate);
        // The end is exclusive, so a message on a boundary falls in one block only. Notes follow
        // rendered time and sound even while the transport is stopped.
        if (at >= blockStart && at < blockEnd)
            midiOut.addEvent (m, (int) (at - blockStart));
    };
    for (const auto& n : notes)
    {
        addIfInside (n.at, juce::MidiMessage::noteOn (n.channel, n.note, (juce::uint8) n.velocity));
        addIfInside (n.at + n.length, juce::MidiMessage::noteOff (n.channel, n.note));
    }
}

void ScriptedPlayHead::endBlock (int numSamples)
{
    // Counts while stopped as well; otherwise a later "play" event would not come due.
    renderedSamples += numSamples;
    if (! playing)
        return;

    timeInSamples += numSamples;
    advancePpq ((double) numSamples);
    if (loop && ppq >= loop->second)
    {
        // Carries the overshoot into the loop: with a loop from 0 to 16, 16.02 becomes 0.02.
        ppq = loop->first + (ppq - loop->second);
        timeInSamples = (juce::int64) std::llround (samplesAtPpq (ppq));
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (tempo);
    info.setIsPlaying (playing);
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    // Rounds only the reported value, so the error does not build up in ppq. With 1920 ticks,
    // 1.0003 is 1920.576 ticks and is reported as 1921 / 1920.
    info.setPpqPosition (ticksPerQuarter > 0.0 ? std::round (ppq * ticksPerQuarter) / ticksPerQuarter : ppq);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsLooping (loop.has_value());
    if (loop)
        info.setLoopPoints (LoopPoints { loop->first, loop->second });
    return info;
}
