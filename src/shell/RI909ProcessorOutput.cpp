/*
 * Gets the processor ready to play and shapes what leaves it: the oversampled main bus, the drum
 * tracks' MIDI notes and the standalone's mirrored default MIDI output. prepareToPlay fixes the
 * oversampling choice first, because the delay lines, the pre-roll buffer and the reported latency
 * are all sized from it. A drum note whose note-off does not fit in its block is counted in
 * pendingNoteOffs, and sendPendingNoteOffs pays that debt at the start of a later buffer. The
 * mirror output is one slot of the MIDI router, swapped whenever the default device's identifier
 * changes.
 */
#include "RI909Processor.h"

#include "CrashReporting.h"
#include "../effects/BufferSilence.h"

#include <juce_audio_utils/juce_audio_utils.h>
// The standalone window of the framework's wrapper, for its device manager.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cmath>

void RI909Processor::buildOversampler()
{
    oversampler = std::make_unique<OutputOversampler> (oversamplingFactor);
}

void RI909Processor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // An exception ends the preparation at the step that threw and does not reach the caller.
    try
    {
        cancelBounceAndWait (true);

        // Switch and factor are read once into plain members, so everything below is sized from
        // one pair of values. With the switch off the factor is 1, and that 1 is also written back
        // to the setting.
        oversamplingOn = oversamplingSwitch.load();
        oversamplingFactor = oversamplingOn ? oversamplingFactorSetting.load() : 1;
        oversamplingSwitch.store (oversamplingOn);
        oversamplingFactorSetting.store (oversamplingFactor);

        sequencer->prepareToPlay (samplesPerBlock, sampleRate);
        // 5 ms plus the length of four blocks: 512 samples at 48000 Hz give about 47.7 ms. The
        // test keeps a zero rate out of the division.
        if (sampleRate > 0.0 && samplesPerBlock > 0)
            fadeStallMs.store (5.0 + 4000.0 * samplesPerBlock / sampleRate);
        sequencer->setTempo (tempo.load());
        midiOutputRouter->setSampleRate (sampleRate);
        connectStandaloneDevices();

        if (! isMessageManagerMissing())
            sequencer->notifyStateManagerForUIUpdate();

        // Room for a dense MIDI block, so the audio thread never grows it.
        localMidiInput.ensureSize (4096);
        engineMidi.ensureSize (4096);

        if (oversamplingOn)
        {
            if (oversampler != nullptr)
                oversampler->reset();

            // The filters run at the host's rate, not the oversampled one. At 48000 Hz their
            // frequencies are 19200 and 21600 Hz, both below half the rate.
            const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), 2 };
            preFilter.prepare (spec, 0.4f * (float) sampleRate, 0.7071f);
            postFilter.prepare (spec, 0.45f * (float) sampleRate, 0.5f);
        }

        // A line that already has the right shape keeps its memory; only another shape is
        // allocated again.
        if (delayLine.getNumChannels() == 2 && delayLine.getNumSamples() == outputDelaySamples)
            delayLine.clear();
        else
            delayLine.setSize (2, outputDelaySamples, false, true, false);
        delayLine.clear();
        delayActive = true;
        delayWritePos = delayReadPos = 0;
        // The line was just zeroed and the gains are set to one, so both run counters start at the
        // full length.
        silentInDelayLine = outputDelaySamples;
        trackFadeGains.fill (1.0f);
        trackFadeGainPos = 0;
        unityTrackFadeGains = outputDelaySamples;

        int latency = outputDelaySamples;
        if (oversamplingOn && oversampler != nullptr)
            latency += (int) oversampler->getLatencyInSamples();

        // The track buses wait for the whole latency, oversampler included, with two channels for
        // each bus.
        trackDelayLength = latency;
        trackDelayLine.setSize (2 * maxTrackBuses, trackDelayLength, false, true, false);
        trackDelayLine.clear();
        trackDelayPos = 0;
        preRollBuffer.setSize (juce::jmax (2, getTotalNumOutputChannels()), latency, false, true, false);
        preRollMidi.ensureSize (4096);
        preRollDue = 0;

        setLatencySamples (latency);
        // setLatencySamples tells the host only of a changed value; this call tells it on every
        // prepare.
        updateHostDisplay (ChangeDetails().withLatencyChanged (true));

        // The framework has no application object when the code runs as a plug-in inside a host.
        pluginMode = juce::JUCEApplicationBase::getInstance() == nullptr;
        if (pluginMode)
        {
            const juce::PluginHostType host;
            sequencer->hostIsBitwig.store (host.type == juce::PluginHostType::BitwigStudio);
            hostName = host.getHostDescription();
            setCrashReportHostContext (true, hostName, getHostDawName (host.type), getPluginFormatName());
            sequencer->hostSyncMode.store (true);
        }
        else
        {
            setCrashReportHostContext (false, "Standalone", "Standalone", "Standalone");
            sequencer->hostSyncMode.store (false);
            sequencer->setTempo (tempo.load());
        }

        samplePreview.prepareToPlay (samplesPerBlock, sampleRate);
    }
    catch (...)
    {
    }
}

void RI909Processor::releaseResources()
{
    cancelBounceAndWait (true);
    sequencer->stop();
}

// A size outside validBlockSizes is ignored without notice and the current one stays.
void RI909Processor::setInternalBlockSize (int size)
{
    if (std::find (validBlockSizes.begin(), validBlockSizes.end(), size) == validBlockSizes.end())
        return;
    if (size != internalBlockSize.load())
    {
        internalBlockSize.store (size);
        internalBlockSizeSetting.store (size);
    }
}

// Works in place on the first two channels. Silent input alone is no reason to skip: while the
// filters or the oversampler still hold a tail, zeros in give sound out.
void RI909Processor::applyOversampling (juce::AudioBuffer<float>& mainView, OutputOversampler::SnapGrid grid) noexcept
{
    // The main bus is always stereo.
    if (oversampler == nullptr || mainView.getNumChannels() < 2)
        return;

    // Zeros into a chain whose states are all zeros, as a fresh one's are
    // and a tail's become once it dies away: zeros out, bit for bit.
    if (BufferSilence::holdsOnlyPositiveZeros (mainView) && oversampler->holdsOnlyZeros (preFilter, postFilter))
        return;

    oversampler->process (mainView.getWritePointer (0), mainView.getWritePointer (1), mainView.getNumSamples(),
                          preFilter, postFilter, grid);
}

//==============================================================================
void RI909Processor::emitDrumTrackMidiNote (int trackIndex, int sampleOffset, float velocity) noexcept
{
    if (! drumTrackMidiOutput.load() || hostMidiBuffer == nullptr)
        return;

    // The offset counts from the current sub-block, while the buffer covers the host's whole
    // block: offset 10 in a sub-block starting at 128 lands at 138.
    const int carried = writeDrumTrackMidiNote (*hostMidiBuffer, midiBaseNote.load(), trackIndex,
                                                juce::jmax (sampleOffset, 0) + subBlockStart,
                                                currentHostBlockSize, velocity);
    if (carried >= 0)
    {
        auto& count = pendingNoteOffs[(size_t) carried];
        // One note-off is owed for each note-on, hence a count and not a flag. It stops at 255,
        // since wrapping to 0 would forget them all.
        count = (juce::uint8) juce::jmin (255, count + 1);
        hasPendingNoteOffs = true;
    }
}

// Returns the note whose note-off the caller must send later, or -1 when nothing is owed. Track 0
// sends no notes.
int RI909Processor::writeDrumTrackMidiNote (juce::MidiBuffer& buffer, int baseNote, int trackIndex,
                                            int position, int blockLength, float velocity) noexcept
{
    if (trackIndex == 0)
        return -1;

    // Track 1 plays the base note itself: with base 36, track 5 plays 40. Tracks that would pass
    // 127 share note 127.
    const int note = juce::jlimit (0, 127, baseNote + trackIndex - 1);
    // Velocity is on the MIDI scale, not 0 to 1. The floor is 1 because a note-on of velocity 0
    // means note-off, and NaN is caught first because clamping would let it through to the
    // rounding.
    const float limited = std::isnan (velocity) ? 1.0f : juce::jlimit (1.0f, 127.0f, velocity);
    const auto v = (juce::uint8) std::lround (limited);

    // In a block of 512, a note at 510 gets its note-off at 511, while one at 511 is returned as
    // owed.
    buffer.addEvent (juce::MidiMessage::noteOn (1, note, v), position);
    // A host may drop an event past the block's end and leave the note hung.
    if (position + 1 >= blockLength)
        return note;
    buffer.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), position + 1);
    return -1;
}

void RI909Processor::sendPendingNoteOffs (juce::MidiBuffer& buffer) noexcept
{
    if (! hasPendingNoteOffs)
        return;

    // The buffer keeps events of equal position in the order they were added, so these must go in
    // before the block's own notes: added later, they would end a new note at position 0.
    for (int note = 0; note < (int) pendingNoteOffs.size(); ++note)
        for (; pendingNoteOffs[(size_t) note] > 0; --pendingNoteOffs[(size_t) note])
            buffer.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), 0);
    hasPendingNoteOffs = false;
}

//==============================================================================
void RI909Processor::connectStandaloneDevices()
{
    // Runs once, on the message thread. When no holder exists yet, the pointer stays null and the
    // next prepare tries again.
    if (standaloneDeviceManager != nullptr || pluginMode
        || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return;

    standaloneDeviceManager = &holder->deviceManager;
    standaloneDeviceManager->addChangeListener (this);
    // The listener hears only of later changes, so the present default is taken over here.
    updateDefaultMidiMirror();
}

void RI909Processor::updateDefaultMidiMirror()
{
    if (standaloneDeviceManager != nullptr)
        setDefaultMidiMirrorDevice (standaloneDeviceManager->getDefaultMidiOutputIdentifier());
}

void RI909Processor::setDefaultMidiMirrorDevice (const juce::String& identifier)
{
    if (identifier == defaultMirrorIdentifier)
        return;

    juce::String name;
    for (const auto& device : midiOutputRouter->getAvailableDevices())
        if (device.identifier == identifier)
            name = device.name;

    // The new slot is acquired before the switch and the old one released after it, so
    // defaultMirrorSlot does not point at a slot already given up. An empty identifier means no
    // mirror, slot -1.
    const int newSlot = identifier.isNotEmpty() ? midiOutputRouter->acquireSlot (identifier, name) : -1;
    const int oldSlot = defaultMirrorSlot.load();

    // Under the tracks lock: no block runs between the old output's
    // note-offs and the switch.
    sequencer->releaseDefaultOutputNotes ([this, newSlot] { defaultMirrorSlot.store (newSlot); });

    defaultMirrorIdentifier = identifier;
    if (oldSlot >= 0)
        midiOutputRouter->releaseSlot (oldSlot);
}
