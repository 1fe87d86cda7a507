#include "BounceJob.h"

#include "../Sequencer.h"
#include "BounceFileName.h"
#include "FileFailureReason.h"
#include "StagedFileOutputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>

namespace vurn::bounce
{
namespace
{
constexpr int numChannels = 2;
constexpr int window = SeamMeasure::windowLength;
constexpr size_t streamBufferBytes = 16384;

/** A number as text with a fixed count of decimals, whatever the locale. */
juce::String fixedText (double value, int decimals)
{
    char text[64];
    const auto r = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return juce::String (text, (size_t) (r.ptr - text));
}

juce::StringPairArray acidMetadata (int numBars, double tempo)
{
    juce::StringPairArray m;
    m.set (juce::WavAudioFormat::acidOneShot, "0");
    m.set (juce::WavAudioFormat::acidRootSet, "0");
    m.set (juce::WavAudioFormat::acidStretch, "1");
    m.set (juce::WavAudioFormat::acidDiskBased, "0");
    m.set (juce::WavAudioFormat::acidizerFlag, "0");
    m.set (juce::WavAudioFormat::acidBeats, juce::String (numBars * 4));
    m.set (juce::WavAudioFormat::acidNumerator, "4");
    m.set (juce::WavAudioFormat::acidDenominator, "4");
    m.set (juce::WavAudioFormat::acidTempo, fixedText (tempo, 3));
    return m;
}

/** One file being rendered: written into a staged temporary, which gets its
    take's name only once the whole loop is in it. */
struct BounceOutput
{
    int trackIndex = -1;
    juce::String trackName;
    std::function<juce::String (int take)> nameOfTake;
    std::unique_ptr<StagedFile> staged;
    juce::File file;                          // the published take; none before
    StagedFileOutputStream* stream = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    float headWindow[numChannels][window] {};
    float tailWindow[numChannels][window] {};
    int headCount = 0, tailCount = 0;
    float endPeak = 0.0f; // the largest |sample| of the loop's last window
    bool failed = false;
};

/** Closes the writers and removes the temporaries and any take published
    already, as a failed or cancelled bounce leaves nothing. */
void discardOutputs (std::vector<std::unique_ptr<BounceOutput>>& outputs)
{
    for (auto& o : outputs)
    {
        o->writer.reset();
        o->staged.reset();
        if (o->file != juce::File())
            o->file.deleteFile();
    }
    outputs.clear();
}

/** The first take name nothing holds yet, without making it. */
std::optional<juce::File> firstFreeTake (const juce::File& folder, const std::function<juce::String (int)>& nameOfTake)
{
    return createFirstFreeTake (folder, nameOfTake, [] (const juce::File&) { return true; });
}

/** Stages the file of a take (the plain name, then takes _2 to _999, chosen
    when it is published) and a float WAV writer on it. Null when no take is
    free now or the file or its writer cannot be made, with the error text;
    no file is left then. */
std::unique_ptr<BounceOutput> openBounceOutput (const Request& request, int trackIndex, const juce::String& trackName,
                                                double sampleRate, const juce::StringPairArray& metadata,
                                                juce::String& error)
{
    auto output = std::make_unique<BounceOutput>();
    output->trackIndex = trackIndex;
    output->trackName = trackName;
    output->nameOfTake = [request, trackIndex, trackName] (int take)
    {
        return buildBounceFileName ({ request.exportName, trackIndex, trackName, request.takeStamp, take });
    };

    const auto cannotCreate = "Could not create the WAV file in " + request.outputDir.getFullPathName();
    if (! firstFreeTake (request.outputDir, output->nameOfTake).has_value())
    {
        error = cannotCreate;
        return nullptr;
    }

    output->staged = std::make_unique<StagedFile> (request.outputDir.getChildFile (output->nameOfTake (0)));
    auto stream = std::make_unique<StagedFileOutputStream> (*output->staged, streamBufferBytes);
    if (! stream->openedOk())
    {
        error = cannotCreate + ": " + fileFailureReason (output->staged->getError());
        return nullptr;
    }

    output->stream = stream.get();
    juce::WavAudioFormat wav;
    output->writer.reset (wav.createWriterFor (stream.get(), sampleRate, numChannels, 32, metadata, 0));
    if (output->writer == nullptr)
    {
        const auto reason = output->staged->getError();
        error = cannotCreate + (reason != 0 ? ": " + fileFailureReason (reason) : juce::String());
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return output;
}

/** Gives every staged file the first free name of its take; the first
    failure's text, or empty when all are published. */
juce::String publishOutputs (const Request& request, std::vector<std::unique_ptr<BounceOutput>>& outputs)
{
    for (auto& o : outputs)
    {
        auto& staged = *o->staged;
        const auto made = createFirstFreeTake (request.outputDir, o->nameOfTake,
                                               [&staged] (const juce::File& take) { return staged.publishAsNew (take); });
        if (! made.has_value())
            return staged.getError() != 0 ? "Writing the WAV file failed: " + fileFailureReason (staged.getError())
                                          : "Could not create the WAV file in " + request.outputDir.getFullPathName();
        o->file = *made;
    }
    return {};
}

/** Copies the part of a block at [blockStart, blockStart + n) that lies in
    [windowStart, windowStart + 256) into the window. */
void captureSeamWindow (float (&target)[numChannels][window], int& count, const juce::AudioBuffer<float>& source,
                        juce::int64 blockStart, int n, juce::int64 windowStart)
{
    const auto from = juce::jmax (blockStart, windowStart);
    const auto to = juce::jmin (blockStart + n, windowStart + window);
    if (from >= to)
        return;
    for (int c = 0; c < numChannels; ++c)
        for (auto p = from; p < to; ++p)
            target[c][p - windowStart] = source.getSample (c, (int) (p - blockStart));
    count = juce::jmax (count, (int) (to - windowStart));
}

/** The largest |sample| of the part of a block at [blockStart, blockStart + n)
    that lies in [from, to), or 0. */
float peakWithin (const juce::AudioBuffer<float>& source, juce::int64 blockStart, int n, juce::int64 from, juce::int64 to)
{
    const auto first = juce::jmax (blockStart, from);
    const auto last = juce::jmin (blockStart + n, to);
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (auto p = first; p < last; ++p)
            peak = juce::jmax (peak, std::abs (source.getSample (c, (int) (p - blockStart))));
    return peak;
}

juce::String renderFailureText (const std::exception* e)
{
    return e != nullptr ? juce::String ("Render failed: ") + e->what() : juce::String ("Render failed");
}

/** The engine as it was before the bounce, whatever way the render ends. */
struct EngineRestorer
{
    ~EngineRestorer()
    {
        engine.stop();
        engine.resetAudioState();
        engine.setCurrentPattern (pattern);
        engine.resyncStepCursor();
        engine.endOfflineRender();
    }

    Sequencer& engine;
    int pattern;
};
} // namespace

//==============================================================================
SeamMeasure measureSeam (const float* const* head, const float* const* tail, int headCount, int tailCount,
                         float loopEndPeak) noexcept
{
    SeamMeasure m;
    if (headCount < window || tailCount < window)
        return m;

    // The samples at the loop point itself: a difference there is a jump when the loop wraps.
    constexpr int seamSamples = 2;
    float step = 0.0f, drift = 0.0f, atSeam = 0.0f;
    double headEnergy = 0.0, tailEnergy = 0.0, differenceEnergy = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        float previous = 0.0f;
        for (int i = 0; i < window; ++i)
        {
            const float d = head[c][i] - tail[c][i];
            step = juce::jmax (step, std::abs (d - previous));
            drift = juce::jmax (drift, std::abs (d));
            if (i < seamSamples)
                atSeam = juce::jmax (atSeam, std::abs (d));
            headEnergy += (double) head[c][i] * head[c][i];
            tailEnergy += (double) tail[c][i] * tail[c][i];
            differenceEnergy += (double) d * d;
            previous = d;
        }
    }
    m.peakDb = 20.0f * std::log10 (juce::jmax (1.0e-10f, step));
    m.driftDb = 20.0f * std::log10 (juce::jmax (1.0e-10f, drift));

    constexpr float audibleStep = 0.001f; // -60 dBFS
    if (! (step > audibleStep))
        m.kind = SeamKind::seamless;
    else if (loopEndPeak >= audibleStep && tailEnergy >= 1.25 * headEnergy
             && tailEnergy - headEnergy >= 0.5 * differenceEnergy)
        m.kind = SeamKind::cutTail; // sound at the end, and the continuation clearly louder by most of the difference
    else if (atSeam >= audibleStep)
        m.kind = SeamKind::jump;
    else
        m.kind = SeamKind::drift;
    return m;
}

int trackCycleSteps (int length, int clockDivider, int playbackMode) noexcept
{
    const int steps = juce::jmax (1, length);
    int walk = steps;
    if (playbackMode == 2)
        walk = (steps + 1) / 2;
    else if (playbackMode == 3)
        walk = juce::jmax (1, steps / 2);
    else if (playbackMode == 5 && steps > 2)
        walk = 2 * steps - 2;
    return walk * juce::jmax (1, clockDivider);
}

int repeatBars (const std::vector<int>& cycleSteps) noexcept
{
    constexpr juce::int64 stepsPerBar = 16, maxBars = 64;
    juce::int64 steps = stepsPerBar;
    for (const int cycle : cycleSteps)
    {
        steps = std::lcm (steps, (juce::int64) juce::jmax (1, cycle));
        if (steps > maxBars * stepsPerBar)
            return 0;
    }
    return (int) (steps / stepsPerBar);
}

juce::String seamWarning (const juce::String& label, const SeamMeasure& seam, int numBars, int repeatBars, bool together)
{
    const auto stepText = fixedText (seam.peakDb, 1) + " dBFS";
    juce::String what;
    switch (seam.kind)
    {
        case SeamKind::seamless:
            return {};
        case SeamKind::cutTail:
            what = "a sound still ringing at the loop end is cut off at the loop point (a " + stepText + " step)";
            break;
        case SeamKind::jump:
            what = "the loop point has a " + stepText + " jump that continuous playback would not have";
            break;
        case SeamKind::drift:
            what = "the loop's start differs from what continuous playback plays there (a " + stepText + " step)";
            break;
    }

    const auto bars = [] (int n) { return juce::String (n) + (n == 1 ? " bar" : " bars"); };
    juce::String cause;
    const juce::String whose = together ? "the patterns repeat together" : "its pattern repeats";
    if (repeatBars == 0)
        cause = together ? "the patterns do not repeat together within 64 bars" : "its pattern does not repeat within 64 bars";
    else if (numBars % repeatBars != 0)
        cause = whose + " every " + bars (repeatBars) + ", not within " + bars (numBars) + ": bounce "
                + bars (repeatBars);
    else if (seam.kind == SeamKind::cutTail)
        cause = "a sound longer than the loop, or a trig condition or probability that differs between passes?";
    else
        cause = "noise, a free-running oscillator or LFO, or a trig condition or modulation that does not repeat?";
    return label + ": " + what + " (" + cause + ")";
}

Result renderBounce (Sequencer& engine, const Request& request,
                     std::atomic<float>& progress, const std::atomic<bool>& cancelRequested)
{
    progress.store (0.0f);
    Result result;
    auto fail = [&result] (juce::String text)
    {
        result.error = std::move (text);
        return result;
    };

    if (! engine.isPrepared())
        return fail ("The audio engine is not ready yet");

    const double tempo = engine.getTempo();
    const double sampleRate = engine.getSampleRate();
    if (! (tempo > 0.0 && sampleRate > 0.0))
        return fail ("Invalid sample rate or tempo");
    if ((unsigned) request.patternIndex > 7u)
        return fail ("Invalid pattern");
    if (request.numBars < 1 || request.numBars > 64)
        return fail ("Invalid bar count");
    if (! request.outputDir.isDirectory() && ! request.outputDir.createDirectory().wasOk())
        return fail ("Could not create the bounces folder");

    std::vector<int> selected;
    const int numTracks = juce::jmin (engine.getNumTracks(), Sequencer::maxTracks);
    for (const int t : request.trackIndices)
        if (t >= 1 && t < numTracks && ! engine.trackProducesMidi (t)
            && std::find (selected.begin(), selected.end(), t) == selected.end())
            selected.push_back (t);
    if (selected.empty())
        return fail ("Select at least one track");

    const auto length = (juce::int64) std::llround (request.numBars * 4 * 60.0 * sampleRate / tempo);
    result.numSamples = length;
    result.sampleRate = sampleRate;
    result.tempo = tempo;

    const auto metadata = acidMetadata (request.numBars, tempo);
    std::vector<std::unique_ptr<BounceOutput>> outputs;
    juce::String openError;
    auto openOutput = [&] (int trackIndex, const juce::String& name)
    {
        auto output = openBounceOutput (request, trackIndex, name, sampleRate, metadata, openError);
        if (output == nullptr)
            return false;
        outputs.push_back (std::move (output));
        return true;
    };

    bool opened = true;
    if (request.stems)
        for (const int t : selected)
            opened = opened && openOutput (t, engine.getTrackName (t));
    else
        opened = openOutput (-1, {});
    if (! opened)
    {
        discardOutputs (outputs);
        return fail (openError);
    }

    Sequencer::OfflineRenderOptions options;
    options.seed = (std::uint32_t) request.renderSeed;
    options.loopSteps = request.numBars * 16;
    options.includeTrack[0] = true;
    for (size_t k = 1; k < options.includeTrack.size(); ++k)
        options.includeTrack[k] = request.stems;
    if (! request.stems)
        for (const int t : selected)
            options.includeTrack[(size_t) t] = true;

    // The render thread's transport calls never wait for a structural edit.
    Sequencer::markRenderThread();
    const EngineRestorer restorer { engine, engine.getCurrentPattern() };
    engine.beginOfflineRender (options);
    engine.stop();
    engine.resetAudioState();
    engine.storeCurrentPattern();
    engine.setCurrentPattern (request.patternIndex);
    engine.resyncStepCursor();

    const int block = juce::jlimit (1, 2048, request.blockSize);
    const auto roundedRate = (juce::int64) std::llround (sampleRate);
    const juce::int64 preroll = block * ((roundedRate + block - 1) / block);
    const juce::int64 writeStart = preroll + length;
    const juce::int64 writeEnd = preroll + 2 * length;
    const juce::int64 renderEnd = writeEnd + window;

    bool started = false, completed = false;
    try
    {
        juce::AudioBuffer<float> mainBuffer (numChannels, block), stemBuffer (numChannels, block);

        for (juce::int64 pos = 0; pos < renderEnd;)
        {
            if (cancelRequested.load())
            {
                discardOutputs (outputs);
                result.cancelled = true;
                result.error = "Cancelled";
                break;
            }

            if (! started && pos >= preroll)
            {
                engine.start();
                started = true;
            }

            juce::int64 boundary = renderEnd;
            for (const auto b : { preroll, writeStart, writeEnd })
                if (b > pos)
                    boundary = juce::jmin (boundary, b);
            const int n = (int) juce::jmin ((juce::int64) block, boundary - pos);

            juce::AudioBuffer<float> mainView (mainBuffer.getArrayOfWritePointers(), numChannels, 0, n);
            engine.processBlock (mainView);

            for (auto& o : outputs)
            {
                const juce::AudioBuffer<float>* source = &mainView;
                juce::AudioBuffer<float> stemView (stemBuffer.getArrayOfWritePointers(), numChannels, 0, n);
                if (o->trackIndex >= 0)
                {
                    stemView.clear();
                    const auto* track = engine.getTrackBuffer (o->trackIndex);
                    if (track != nullptr && track->getNumSamples() >= n && track->getNumChannels() >= numChannels)
                    {
                        const float gain = engine.getEffectiveTrackVolume (o->trackIndex);
                        for (int c = 0; c < numChannels; ++c)
                            stemView.copyFrom (c, 0, track->getReadPointer (c), n, gain);
                    }
                    source = &stemView;
                }

                const auto from = juce::jmax (pos, writeStart);
                const auto to = juce::jmin (pos + n, writeEnd);
                if (! o->failed && from < to
                    && ! o->writer->writeFromAudioSampleBuffer (*source, (int) (from - pos), (int) (to - from)))
                    o->failed = true;

                captureSeamWindow (o->headWindow, o->headCount, *source, pos, n, writeStart);
                captureSeamWindow (o->tailWindow, o->tailCount, *source, pos, n, writeEnd);
                o->endPeak = juce::jmax (o->endPeak, peakWithin (*source, pos, n, writeEnd - window, writeEnd));
            }

            pos += n;
            progress.store ((float) ((double) pos / (double) renderEnd) * 0.98f);
            completed = pos >= renderEnd;
        }
    }
    catch (const std::exception& e)
    {
        discardOutputs (outputs);
        result.error = renderFailureText (&e);
        completed = false;
    }
    catch (...)
    {
        discardOutputs (outputs);
        result.error = renderFailureText (nullptr);
        completed = false;
    }

    if (! completed)
        return result;

    int writeError = 0;
    bool anyFailed = false;
    for (auto& o : outputs)
    {
        // The writer's flush writes the final header; a failure there is a failed file too.
        o->writer->flush();
        anyFailed = anyFailed || o->failed || o->stream->hasFailed();
        o->writer.reset();
        if (writeError == 0)
            writeError = o->staged->getError();
    }
    if (anyFailed || writeError != 0)
    {
        discardOutputs (outputs);
        result.error = "Writing the WAV file failed: " + fileFailureReason (writeError);
        return result;
    }
    if (const auto publishError = publishOutputs (request, outputs); publishError.isNotEmpty())
    {
        discardOutputs (outputs);
        result.error = publishError;
        return result;
    }

    for (auto& o : outputs)
    {
        const float* head[] = { o->headWindow[0], o->headWindow[1] };
        const float* tail[] = { o->tailWindow[0], o->tailWindow[1] };
        const auto seam = measureSeam (head, tail, o->headCount, o->tailCount, o->endPeak);
        result.files.push_back ({ o->trackIndex, o->trackName, o->file.getFullPathName(), seam.peakDb, seam.driftDb });
        std::vector<int> cycles;
        for (const int t : selected)
            if (o->trackIndex < 0 || o->trackIndex == t)
                cycles.push_back (trackCycleSteps (engine.getTrackLength (t), engine.getTrackClockDivider (t),
                                                   engine.getTrackPlaybackMode (t)));
        const bool mix = o->trackIndex < 0;
        const auto warning = seamWarning (mix ? juce::String ("Mix") : o->trackName, seam, request.numBars,
                                          repeatBars (cycles), mix && cycles.size() > 1);
        if (warning.isNotEmpty())
            result.warnings.add (warning);
    }
    progress.store (1.0f);
    result.success = true;
    return result;
}

//==============================================================================
BounceJob::BounceJob (Sequencer& e, Request r, std::function<void()> completion)
    : juce::Thread ("Quaro Bounce"), engine (e), request (std::move (r)), onComplete (std::move (completion))
{
}

BounceJob::~BounceJob()
{
    cancelRequested.store (true);
    stopThread (-1);
}

void BounceJob::run()
{
    try
    {
        result = renderBounce (engine, request, progress, cancelRequested);
    }
    catch (const std::exception& e)
    {
        result = {};
        result.error = renderFailureText (&e);
    }
    catch (...)
    {
        result = {};
        result.error = renderFailureText (nullptr);
    }

    try
    {
        if (onComplete)
            onComplete();
    }
    catch (...)
    {
        // Nothing may escape the thread; without the notice the owner ends the
        // bounce at its next cancelBounceAndWait.
    }
}
} // namespace vurn::bounce
