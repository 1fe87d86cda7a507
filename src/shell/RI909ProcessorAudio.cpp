#include "RI909Processor.h"

#include "../effects/BufferSilence.h"
#include "../state/SequencerStateManager.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace
{
void clearAll (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
}

/** Silences each channel of the block that holds a sample that is no finite
    number: nothing of the kind may reach the host, nor the output stage's
    filters, whose state it would poison for good. One pass over the block. */
void clearNonFiniteChannels (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < juce::jmin (numChannels, buffer.getNumChannels()); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        // An infinity or a NaN has every exponent bit set. Integer tests,
        // unlike float ones, may be reordered, so the loop vectorises.
        std::uint32_t bad = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, data + i, sizeof (bits));
            bad |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
        }
        if (bad != 0)
            buffer.clear (ch, 0, n);
    }
}

/** The host's position in samples, negative during a pre-roll. JUCE's VST3
    wrapper reports a negative position as 0; the host's own position, where
    the VST3 entry handed it on, is the exact one. Without it the musical
    position keeps the sign, so it gives the pre-roll's samples, as far as
    the host's rounding of it allows. */
juce::int64 hostSamplePosition (juce::int64 reported, std::optional<juce::int64> hostsOwn,
                                const juce::Optional<double>& ppq, double samplesPerQuarter) noexcept
{
    if (hostsOwn.has_value() && juce::jmax ((juce::int64) 0, *hostsOwn) == reported)
        return *hostsOwn;
    if (reported <= 0 && ppq.hasValue() && *ppq < 0.0)
        return (juce::int64) std::llround (*ppq * samplesPerQuarter);
    return reported;
}
} // namespace

void RI909Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Transport calls from here never wait for a structural edit.
    Sequencer::markRenderThread();
    const auto hostsOwnPosition = std::exchange (hostSamplePositionOfBlock, std::nullopt);

    if (destroying.load())
    {
        clearAll (buffer);
        return;
    }

    if (bounceRunning.load())
    {
        clearAll (buffer);
        midi.clear();
        return;
    }

    // The input copy reuses storage reserved in prepareToPlay.
    localMidiInput.clear();
    localMidiInput.addEvents (midi, 0, -1, 0);
    midi.clear();
    engineMidi.clear();
    hostMidiBuffer = &engineMidi;
    currentHostBlockSize = buffer.getNumSamples();
    if (currentHostBlockSize > 0)
        sendPendingNoteOffs (engineMidi);

    midiOutputRouter->beginBlock (buffer.getNumSamples());

    followPatternParameter();
    followHostTransport (hostsOwnPosition);
    if (preRollDue > 0)
    {
        (void) takeHostChanges();
        renderPreRoll();
    }
    handleMidiInput (localMidiInput);

    (void) takeHostChanges();

    try
    {
        renderSubBlocks (buffer);
    }
    catch (...)
    {
        buffer.clear();
    }

    applyOutputFade (buffer);
    samplePreview.renderNextBlock (buffer);
    applyOutputDelay (buffer);
    clearNonFiniteChannels (buffer, buffer.getNumChannels());

    hostMidiBuffer = nullptr;
    subBlockStart = 0;
    // The host hears this block's audio the latency later: its MIDI as well.
    hostMidiDelay.process (engineMidi, midi, buffer.getNumSamples(), getLatencySamples());
}

//==============================================================================
void RI909Processor::switchPattern (int pattern) noexcept
{
    sequencer->setCurrentPattern (pattern);
    sequencer->resyncStepCursor();
}

void RI909Processor::followPatternParameter() noexcept
{
    if (currentPatternValue == nullptr)
        return;

    const int p = (int) currentPatternValue->load();
    if (! takeHostPatternMove (p) && p != sequencer->getCurrentPattern())
    {
        // The host parameter is the authority on the current pattern.
        switchPattern (p);
        patternChanged.store (false);
    }
}

bool RI909Processor::takeHostPatternMove (int hostPattern) noexcept
{
    if (hostPattern == lastHostPattern)
        return false;

    if (hostPattern != sequencer->getCurrentPattern())
    {
        switchPattern (hostPattern);
        patternChanged.store (true);
        if (stateManager != nullptr)
            stateManager->ensureMacroTimerRunning();
    }
    lastHostPattern = hostPattern;
    return true;
}

void RI909Processor::followHostTransport (std::optional<juce::int64> hostsOwnPosition) noexcept
{
    if (! pluginMode)
    {
        if (std::abs ((float) sequencer->getTempo() - tempo.load()) > 0.1f)
            sequencer->setTempo (tempo.load());
        return;
    }

    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (! position.hasValue())
    {
        tempoFromHost.store (false);
        return;
    }

    const auto bpm = position->getBpm();
    tempoFromHost.store (bpm.hasValue() && *bpm > 0.0);
    if (bpm.hasValue() && *bpm > 0.0)
    {
        const auto hostTempo = (float) *bpm;
        if (std::abs ((float) sequencer->getTempo() - hostTempo) > 0.1f)
        {
            sequencer->setTempo (hostTempo);
            tempo.store (hostTempo);
        }
    }

    if (position->getIsPlaying())
    {
        const bool starting = ! sequencer->isPlaying();
        if (starting)
        {
            sequencer->start();
            startedByHost = true;
            resetOutputStage();
        }
        if (const auto reported = position->getTimeInSamples(); reported.hasValue())
        {
            // A negative position is the host's pre-roll, which the sequencer
            // follows too, so that step 0 lands where the timeline reaches 0.
            const auto ppq = position->getPpqPosition();
            const double samplesPerQuarter = sequencer->getSampleRate() * 60.0 / (bpm.hasValue() && *bpm > 0.0 ? *bpm : sequencer->getTempo());

            // The host hears this block the reported latency later and
            // compensates it: the clock runs that far ahead of the host's
            // position, so the steps sound on the host's grid.
            const int ahead = getLatencySamples();
            const auto samples = hostSamplePosition (*reported, hostsOwnPosition, ppq, samplesPerQuarter) + ahead;
            std::optional<double> musical;
            if (ppq.hasValue() && std::isfinite (*ppq))
                musical = *ppq + (double) ahead / samplesPerQuarter;
            // (The sequencer takes a host tempo that moved by less than 0.1
            // BPM as the one it has; within a float's rounding it is ours.)
            const bool hostTempoIsOurs = bpm.hasValue() && std::abs (*bpm - sequencer->getTempo()) <= 1.0e-7 * *bpm;

            // A forward jump of more than 1024 samples relocates the clock
            // and plays the step it lands in at once.
            if (expectedHostSample >= 0 && samples > expectedHostSample + 1024)
                sequencer->seekToSample (samples, musical, hostTempoIsOurs);

            // A start plays the step its clock lands in at once, a latency
            // late, a different time at every rate. Where the host's position
            // lies in that same step, the clock begins there instead and the
            // latency is rendered first (renderPreRoll): the step sounds on
            // its own sample. A start just before a step (which the clock
            // lands in) or within a host's own pre-roll starts as it did.
            const auto stepOf = [&] (double quarters) { return std::floor (4.0 * quarters); };
            const auto hostStep = stepOf (musical.has_value() ? *ppq : (double) (samples - ahead) / samplesPerQuarter);
            const auto clockStep = stepOf (musical.has_value() ? *musical : (double) samples / samplesPerQuarter);
            if (starting && ahead > 0 && hostStep >= 0.0 && hostStep == clockStep && preRollBuffer.getNumSamples() == ahead
                && preRollBuffer.getNumChannels() >= getTotalNumOutputChannels())
            {
                preRollDue = ahead;
                afterPreRoll = { samples, musical, hostTempoIsOurs };
                sequencer->syncToHostPosition (samples - ahead, musical.has_value() ? std::optional<double> (*ppq) : std::nullopt,
                                               hostTempoIsOurs);
            }
            else
            {
                sequencer->syncToHostPosition (samples, musical, hostTempoIsOurs);
            }
            expectedHostSample = samples + currentHostBlockSize;
        }
    }
    else if (expectedHostSample = -1; startedByHost && sequencer->isPlaying())
    {
        sequencer->stop();
        sequencer->setRecording (false);
        startedByHost = false;
        if (stateManager != nullptr)
            stateManager->notifyRecordingStateChangedAsync (false);
    }
}

bool RI909Processor::takeHostChanges() noexcept
{
    // The macros' last values and the bridges' queues to the editor have one
    // writer at a time: whoever holds the turn.
    if (takingHostChanges.exchange (true, std::memory_order_acquire))
        return false;

    drainMacroQueue();
    if (stateManager != nullptr)
        stateManager->retryHostTrackVolumes();
    routeTable.pullFromHost (*sequencer);
    lfoHostParameters.pullFromHost (*sequencer);
    trackOptionParameters.pullFromHost (*sequencer);
    applyMacroAutomation();

    takingHostChanges.store (false, std::memory_order_release);
    return true;
}

void RI909Processor::takePendingHostValues()
{
    // A bounce renders the song as it was when it began: no block takes
    // host values meanwhile, and neither does a save.
    if (destroying.load() || bounceRunning.load())
        return;

    // The pattern first, if the host moved it: a switch from this thread
    // excludes the renderer, which it could not do under the read side taken
    // below. (Where the engine's pattern differs from a host value that did
    // not move, the next block puts the host's back.)
    if (currentPatternValue != nullptr)
        (void) takeHostPatternMove ((int) currentPatternValue->load());

    // Held here, the list's read side lets every track value in, where the
    // bridges' own try could leave one for a block that may never come.
    const TracksLock::ScopedRead read (sequencer->tracksLock);
    while (! takeHostChanges())
        std::this_thread::yield();
}

void RI909Processor::resetOutputStage() noexcept
{
    // What played before the start rings on in none of the output's filters
    // and delay lines: the song starts from silence there too.
    if (oversampler != nullptr)
        oversampler->reset();
    preFilter.reset();
    postFilter.reset();
    delayLine.clear();
    silentInDelayLine = outputDelaySamples;
    trackDelayLine.clear();
}

void RI909Processor::drainMacroQueue() noexcept
{
    for (auto& fromEditor : macroSetFromEditor)
        fromEditor = false;

    const auto scope = macroFifo.read (macroFifo.getNumReady());
    auto take = [this] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& entry = macroQueue[(size_t) i];
            macroLastValue[(size_t) entry.index] = entry.value;
            macroSetFromEditor[(size_t) entry.index] = true;
        }
    };
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
}

void RI909Processor::applyMacroAutomation() noexcept
{
    for (int m = 0; m < 8; ++m)
    {
        auto* raw = macroValues[(size_t) m];
        if (raw == nullptr)
            continue;

        const float value = raw->load();
        const float last = macroLastValue[(size_t) m];
        if (value == last && ! std::isnan (value))
            continue;

        if (! macroSetFromEditor[(size_t) m])
        {
            sequencer->setMacroValue (m, value);
            macroChangedByHost[(size_t) m].store (true);
            markPresetModified(); // the song keeps its macros
            if (stateManager != nullptr)
                stateManager->ensureMacroTimerRunning();
        }
        macroLastValue[(size_t) m] = value;
    }
}

//==============================================================================
void RI909Processor::handleMidiInput (const juce::MidiBuffer& localMidi) noexcept
{
    const int base = midiBaseNote.load();
    const int k0 = getMostRecentHeldPatternKey();

    std::array<int, 8> group {};
    int groupSize = 0;
    int groupTime = 0;

    auto flush = [&]
    {
        // Insertion sort: at most eight keys.
        for (int i = 1; i < groupSize; ++i)
            for (int j = i; j > 0 && group[(size_t) j - 1] > group[(size_t) j]; --j)
                std::swap (group[(size_t) j - 1], group[(size_t) j]);
        for (int i = 0; i < groupSize; ++i)
            addHeldPatternKey (group[(size_t) i]);
        groupSize = 0;
    };

    auto isPatternNote = [base] (int note) { return note >= base + 24 && note <= base + 31; };

    for (const auto metadata : localMidi)
    {
        const auto message = metadata.getMessage();
        if (message.isAllNotesOff() || message.isAllSoundOff())
        {
            flush();
            clearHeldPatternKeys();
        }
        else if (message.isNoteOn() && isPatternNote (message.getNoteNumber()))
        {
            if (groupSize > 0 && groupTime != metadata.samplePosition)
                flush();
            if (groupSize < (int) group.size())
                group[(size_t) groupSize++] = message.getNoteNumber() - base - 24;
            groupTime = metadata.samplePosition;
        }
        else if (message.isNoteOff() && isPatternNote (message.getNoteNumber()))
        {
            flush();
            removeHeldPatternKey (message.getNoteNumber() - base - 24);
        }
    }
    flush();

    const int k = getMostRecentHeldPatternKey();
    if (k >= 0 && k != k0 && k != sequencer->getCurrentPattern())
    {
        switchPattern (k);
        patternChanged.store (true);
        if (currentPatternValue != nullptr)
            currentPatternValue->store ((float) k);
        lastHostPattern = k;
        if (stateManager != nullptr)
            stateManager->ensureMacroTimerRunning();
    }

    // The track list may be changing on the message thread: a note for a
    // track that does not exist is queued and refused where the queue is
    // drained, under the read side of the tracks lock.
    for (const auto metadata : localMidi)
    {
        const auto message = metadata.getMessage();
        if (! message.isNoteOn() || isPatternNote (message.getNoteNumber()))
            continue;

        const int t = message.getNoteNumber() - base;
        if (t >= 0 && t < Sequencer::maxTracks - 1)
            sequencer->triggerTrack (t + 1, metadata.samplePosition, -2, message.getFloatVelocity() * 127.0f);
    }
}

void RI909Processor::addHeldPatternKey (int key) noexcept
{
    if (! juce::isPositiveAndBelow (key, 8))
        return;

    removeHeldPatternKey (key);
    if (numHeldPatternKeys < (int) heldPatternKeys.size())
        heldPatternKeys[(size_t) numHeldPatternKeys++] = key;
}

void RI909Processor::removeHeldPatternKey (int key) noexcept
{
    for (int i = 0; i < numHeldPatternKeys; ++i)
    {
        if (heldPatternKeys[(size_t) i] == key)
        {
            std::copy (heldPatternKeys.begin() + i + 1, heldPatternKeys.begin() + numHeldPatternKeys,
                       heldPatternKeys.begin() + i);
            --numHeldPatternKeys;
            return;
        }
    }
}

int RI909Processor::getMostRecentHeldPatternKey() const noexcept
{
    return numHeldPatternKeys > 0 ? heldPatternKeys[(size_t) numHeldPatternKeys - 1] : -1;
}

void RI909Processor::clearHeldPatternKeys() noexcept
{
    numHeldPatternKeys = 0;
}

bool RI909Processor::getHostTrackVolume (int trackIndex, float& volume) const noexcept
{
    if (! juce::isPositiveAndBelow (trackIndex, (int) trackVolumeValues.size()))
        return false;
    const auto* raw = trackVolumeValues[(size_t) trackIndex];
    if (raw == nullptr)
        return false;
    volume = raw->load();
    return true;
}

//==============================================================================
int RI909Processor::getMainOutputChannels (const juce::AudioBuffer<float>& buffer) const noexcept
{
    return getBusCount (false) > 0 ? juce::jmin (getChannelCountOfBus (false, 0), buffer.getNumChannels()) : 0;
}

void RI909Processor::renderSubBlocks (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numOutputBuses = getBusCount (false);
    const int mainChannels = getMainOutputChannels (buffer);

    // The sub-blocks lie on one grid of the sequencer's timeline, not of the
    // host's blocks: a host block that ends inside a sub-block leaves the
    // rest of it to the next one. The engine and the output stage do their
    // once-a-sub-block work at the same places of the timeline, so a hit
    // lands on the same sample whatever the host's block size.
    const int size = internalBlockSize.load();
    const auto timeline = (juce::int64) std::floor (sequencer->getPositionSamples());
    const int phaseAtStart = (int) (((timeline % size) + size) % size);
    int phase = phaseAtStart;

    for (int pos = 0; pos < numSamples;)
    {
        const int len = juce::jmin (size - phase, numSamples - pos);
        subBlockStart = pos;

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), mainChannels, pos, len);
        if (len == size)
            sequencer->processBlock (view);
        else
            sequencer->processSubBlockPart (view, phase, size);
        phase = (phase + len) % size;

        const int lastBus = juce::jmin (numOutputBuses - 1, maxTrackBuses);
        for (int m = 1; m <= lastBus; ++m)
        {
            if (getChannelCountOfBus (false, m) < 2)
                continue;

            const int first = getChannelIndexInProcessBlockBuffer (false, m, 0);
            if (first + 1 >= buffer.getNumChannels())
                continue;

            const auto* track = sequencer->getTrackBuffer (m);
            if (track != nullptr && track->getNumSamples() >= len && track->getNumChannels() >= 2)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    if (track->hasBeenCleared())
                        buffer.clear (first + ch, pos, len);
                    else
                        buffer.copyFrom (first + ch, pos, *track, ch, 0, len);
                }
            }
            else if (pos == 0)
            {
                buffer.clear (first, 0, numSamples);
                buffer.clear (first + 1, 0, numSamples);
            }
        }

        pos += len;
    }

    clearNonFiniteChannels (buffer, buffer.getNumChannels());

    if (oversamplingOn)
    {
        juce::AudioBuffer<float> mainView (buffer.getArrayOfWritePointers(), mainChannels, 0, numSamples);
        applyOversampling (mainView, { size, size - phaseAtStart });
    }

    delayTrackOutputs (buffer);
}

void RI909Processor::renderPreRoll() noexcept
{
    const int n = std::exchange (preRollDue, 0);
    if (n <= 0 || n != preRollBuffer.getNumSamples())
        return;

    // The engine renders the n samples before this block's clock; they go
    // into the output delay, out of which comes only the silence a start
    // leaves there. Their MIDI is due on the host's samples from this
    // block's start, where their audio comes out. (The buffer is the
    // latency long: a view of its many channels could allocate.)
    auto& view = preRollBuffer;
    view.clear();
    preRollMidi.clear();
    auto* const blockMidi = std::exchange (hostMidiBuffer, &preRollMidi);
    const int blockSize = std::exchange (currentHostBlockSize, n);

    try
    {
        renderSubBlocks (view);
    }
    catch (...)
    {
        view.clear();
    }

    applyOutputFade (view);
    applyOutputDelay (view);
    subBlockStart = 0;
    hostMidiBuffer = blockMidi;
    currentHostBlockSize = blockSize;
    hostMidiDelay.process (preRollMidi, engineMidi, 0, 0);
    sequencer->syncToHostPosition (afterPreRoll.sample, afterPreRoll.musical, afterPreRoll.tempoIsOurs);
}

float RI909Processor::nextOutputFadeGain() noexcept
{
    switch ((OutputFadeState) fadeState.load())
    {
        case OutputFadeState::Silent:
            return 0.0f;
        case OutputFadeState::FadingOut:
        {
            const float g = 1.0f - (float) fadeCounter.load() / (float) fadeLengthSamples;
            if (fadeCounter.fetch_add (1) + 1 <= fadeLengthSamples - 1)
                return g;
            // A fade-in may have turned the fade around meanwhile; it wins.
            if (auto expected = (int) OutputFadeState::FadingOut;
                ! fadeState.compare_exchange_strong (expected, (int) OutputFadeState::Silent))
                return g;
            fadeCounter.store (0);
            return 0.0f;
        }
        case OutputFadeState::FadingIn:
        {
            const float g = (float) fadeCounter.load() / (float) fadeLengthSamples;
            if (fadeCounter.fetch_add (1) + 1 <= fadeLengthSamples - 1)
                return g;
            fadeState.store ((int) OutputFadeState::Idle);
            fadeActive.store (false);
            fadeCounter.store (0);
            return 1.0f;
        }
        case OutputFadeState::Idle:
            break;
    }
    return 1.0f;
}

void RI909Processor::applyOutputFade (juce::AudioBuffer<float>& buffer) noexcept
{
    // The main output is faded before its delay, the track outputs after
    // theirs; the tracks therefore get each gain as many samples later as
    // the main output's delay, so both change on the same output sample.
    const bool delayedGains = delayActive;
    if (! fadeActive.load() && (! delayedGains || unityTrackFadeGains >= outputDelaySamples))
        return;

    const int channels = buffer.getNumChannels();
    const int mainChannels = getMainOutputChannels (buffer);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        if (fadeInOnSound.load (std::memory_order_relaxed) && getOutputFadeState() == OutputFadeState::Silent)
        {
            // Above -100 dB: the output stage's filters leave traces far below
            // that. The main output, whose samples here are the ones it plays.
            bool sounds = false;
            for (int ch = 0; ch < mainChannels; ++ch)
                sounds = sounds || std::abs (buffer.getReadPointer (ch)[i]) > 1.0e-5f;
            if (sounds)
            {
                fadeCounter.store (0);
                fadeState.store ((int) OutputFadeState::FadingIn);
                fadeInOnSound.store (false);
            }
        }

        const float g = fadeActive.load() ? nextOutputFadeGain() : 1.0f;
        float trackGain = g;
        if (delayedGains)
        {
            trackGain = trackFadeGains[(size_t) trackFadeGainPos];
            trackFadeGains[(size_t) trackFadeGainPos] = g;
            trackFadeGainPos = (trackFadeGainPos + 1) % outputDelaySamples;
            unityTrackFadeGains = g == 1.0f ? juce::jmin (unityTrackFadeGains + 1, outputDelaySamples) : 0;
        }

        for (int ch = 0; ch < channels; ++ch)
            buffer.getWritePointer (ch)[i] *= ch < mainChannels ? g : trackGain;
        fadeGain = g;
    }
}

void RI909Processor::beginOutputFadeOut() noexcept
{
    fadeInOnSound.store (false);
    const auto state = getOutputFadeState();
    if (state == OutputFadeState::FadingOut || state == OutputFadeState::Silent)
        return;
    fadeCounter.store (0);
    fadeState.store ((int) OutputFadeState::FadingOut);
    fadeActive.store (true);
}

void RI909Processor::fadeOutputOutForHandOver()
{
    beginOutputFadeOut();

    // An audio thread that renders nothing of the fade for four blocks' time
    // (a host that restores with its audio stopped) leaves nothing to wait for.
    const auto stallMs = fadeStallMs.load();
    auto progress = fadeCounter.load();
    auto since = juce::Time::getMillisecondCounterHiRes();

    for (int ms = 0; ms < 100 && ! isOutputSilent(); ++ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (const auto reached = fadeCounter.load(); reached != progress)
        {
            progress = reached;
            since = now;
        }
        else if (now - since > stallMs)
        {
            break;
        }
    }
}

void RI909Processor::beginOutputFadeInOnSound() noexcept
{
    if (getOutputFadeState() == OutputFadeState::Silent)
        fadeInOnSound.store (true);
    else
        beginOutputFadeIn();
}

void RI909Processor::beginOutputFadeIn() noexcept
{
    fadeInOnSound.store (false);
    // A fade-out the audio thread has not finished (the host renders slowly,
    // or not at all) turns around from its current gain; waiting for silence
    // first would leave the output muted for good.
    auto expected = (int) OutputFadeState::FadingOut;
    const int reached = juce::jlimit (0, fadeLengthSamples, fadeCounter.load());
    if (fadeState.compare_exchange_strong (expected, (int) OutputFadeState::FadingIn))
    {
        fadeCounter.store (fadeLengthSamples - reached);
        return;
    }

    if (expected != (int) OutputFadeState::Silent)
        return;
    fadeCounter.store (0);
    fadeState.store ((int) OutputFadeState::FadingIn);
}

void RI909Processor::applyOutputDelay (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! delayActive)
        return;

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), 2);

    // Silence into a line that holds only silence: the block stays as it is.
    bool silent = true;
    for (int ch = 0; ch < channels; ++ch)
        silent = silent && BufferSilence::holdsOnlyPositiveZeros (buffer.getReadPointer (ch), n);
    if (silent && silentInDelayLine >= outputDelaySamples)
    {
        delayReadPos = delayWritePos = (delayWritePos + n) % outputDelaySamples;
        return;
    }

    // The read and write positions move together: each sample trades
    // places with the one the line held, a run at a time up to the line's end.
    jassert (delayReadPos == delayWritePos);
    for (int done = 0; done < n;)
    {
        const int run = juce::jmin (n - done, outputDelaySamples - delayWritePos);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* line = delayLine.getWritePointer (ch, delayWritePos);
            std::swap_ranges (line, line + run, buffer.getWritePointer (ch, done));
        }
        done += run;
        delayWritePos = (delayWritePos + run) % outputDelaySamples;
    }
    delayReadPos = delayWritePos;
    silentInDelayLine = silent ? juce::jmin (silentInDelayLine + n, outputDelaySamples) : 0;
}

void RI909Processor::delayTrackOutputs (juce::AudioBuffer<float>& buffer) noexcept
{
    if (trackDelayLength <= 0)
        return;

    const int lastBus = juce::jmin (getBusCount (false) - 1, maxTrackBuses);
    int pos = trackDelayPos;
    for (int m = 1; m <= lastBus; ++m)
    {
        if (getChannelCountOfBus (false, m) < 2)
            continue;
        const int first = getChannelIndexInProcessBlockBuffer (false, m, 0);
        if (first + 1 >= buffer.getNumChannels())
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* line = trackDelayLine.getWritePointer ((m - 1) * 2 + ch);
            auto* data = buffer.getWritePointer (first + ch);
            pos = trackDelayPos;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float out = line[pos];
                line[pos] = data[i];
                data[i] = out;
                if (++pos == trackDelayLength)
                    pos = 0;
            }
        }
    }
    trackDelayPos = (trackDelayPos + buffer.getNumSamples()) % trackDelayLength;
}
