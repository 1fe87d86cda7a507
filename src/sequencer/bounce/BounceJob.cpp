/*
 * Renders one pattern of the engine offline into looping float WAV files, either a single mix or
 * one file per selected track. renderBounce checks the request, stages the outputs, then drives
 * the engine through a preroll with the transport stopped, a first pass that is not written, the
 * written pass and a short piece of a third. Samples around the pass borders are kept in small
 * windows, from which the loop point is judged and warnings are worded. Files get their final
 * names after the whole render has succeeded. The job class runs this on its own thread, stores
 * the result and then calls the completion.
 */
#include "BounceJob.h"

#include "../Sequencer.h"
#include "BounceFileName.h"
#include "FileFailureReason.h"
#include "StagedFileOutputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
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
constexpr int maxWindow = SeamMeasure::maxWindowLength;
constexpr size_t streamBufferBytes = 16384;

/** A number as text with a fixed count of decimals, whatever the locale. */
juce::String fixedText (double value, int decimals)
{
    char text[64];
    const auto r = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    return juce::String (text, (size_t) (r.ptr - text));
}

// Describes the file as a 4/4 loop that may be stretched: 2 bars are stored as 8 beats.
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
    // Declared after staged so that it is destroyed first: the stream it owns was built on the
    // staged file and must not outlive it.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    float startWindow[numChannels][maxWindow] {};
    float endWindow[numChannels][maxWindow] {};
    float beforeWindow[numChannels][maxWindow] {};
    float afterWindow[numChannels][maxWindow] {};
    int startCount = 0, endCount = 0, beforeCount = 0, afterCount = 0;
    bool failed = false;
};

/** Closes the writers and removes the temporaries and any take published
    already, as a failed or cancelled bounce leaves nothing. */
void discardOutputs (std::vector<std::unique_ptr<BounceOutput>>& outputs)
{
    for (auto& o : outputs)
    {
        // The writer goes before the staged file, as its stream still refers to that file while it
        // closes.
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
    // The request and the name are captured by value, since the callback is kept in the output and
    // called again at publishing.
    output->nameOfTake = [request, trackIndex, trackName] (int take)
    {
        return buildBounceFileName ({ request.exportName, trackIndex, trackName, request.takeStamp, take });
    };

    const auto cannotCreate = "Could not create the WAV file in " + request.outputDir.getFullPathName();
    // Asked before anything is rendered, so that a folder with every take in use fails at once and
    // not after the whole render.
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
    // With 32 bits the JUCE WAV format writes float samples. When no writer is made the stream
    // still belongs to this function, and being declared after output it is destroyed before the
    // staged file.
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
    // Each output looks for its own free take, so the stems of one bounce can end up with
    // different take numbers. After a failure the files already published stay recorded in their
    // outputs, which is how discardOutputs finds and deletes them.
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
    [windowStart, windowStart + length) into the window. */
void captureSeamWindow (float (&target)[numChannels][maxWindow], int& count, const juce::AudioBuffer<float>& source,
                        juce::int64 blockStart, int n, juce::int64 windowStart, int length)
{
    // For a block of 256 at 1000 and a window starting at 1200, from is 1200 and to is 1256: block
    // samples 200 to 255 go to window positions 0 to 55 and count becomes 56. The count is the
    // furthest position reached, so it equals the samples captured as long as blocks arrive in
    // order and without gaps.
    const auto from = juce::jmax (blockStart, windowStart);
    const auto to = juce::jmin (blockStart + n, windowStart + length);
    if (from >= to)
        return;
    for (int c = 0; c < numChannels; ++c)
        for (auto p = from; p < to; ++p)
            target[c][p - windowStart] = source.getSample (c, (int) (p - blockStart));
    count = juce::jmax (count, (int) (to - windowStart));
}

float toDecibels (float level) noexcept
{
    // The floor keeps silence away from log10 (0); it reads as -200 dB.
    return 20.0f * std::log10 (juce::jmax (1.0e-10f, level));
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
        // The pattern is put back before the step cursor is resynced to it, and offline mode ends
        // last, so the whole restoration still happens inside it.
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
int SeamMeasure::windowLengthAt (double sampleRate) noexcept
{
    // The upper limit is the size of the fixed window arrays in BounceOutput, which the captures
    // rely on to stay in bounds.
    return juce::jlimit (16, maxWindowLength, (int) std::lround (windowSeconds * sampleRate));
}

SeamMeasure measureSeam (const SeamWindows& w, int captured) noexcept
{
    SeamMeasure m;
    const int length = w.length;
    // With fewer than two samples, or with a window that was not filled completely, nothing is
    // measured and the default values are returned.
    if (length < 2 || captured < length)
        return m;

    // A loop plays round cleanly when its last-to-first step is one the
    // music makes anyway: noise, a hit or a tone steps as much inside the
    // loop. Its start carries the ring of the pass before, so what it cuts
    // off is what its own end holds beyond that pass's end; the two are
    // compared by energy, since noise and varied hits never repeat sample
    // for sample, and at the ends, where new hits rarely mask a ring.
    float wrap = 0.0f, body = 0.0f, drift = 0.0f;
    double endEnergy = 0.0, beforeEnergy = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        // The step heard when the file wraps: from its last sample to its first, taken in the
        // louder channel. The body below is the largest step between neighbours inside the two
        // windows and serves as the yardstick for it.
        wrap = juce::jmax (wrap, std::abs (w.start[c][0] - w.end[c][length - 1]));
        for (int i = 0; i < length; ++i)
        {
            if (i > 0)
                body = juce::jmax (body, std::abs (w.end[c][i] - w.end[c][i - 1]),
                                   std::abs (w.start[c][i] - w.start[c][i - 1]));
            // Compares the start of the written pass with the start of the next one. Drift is
            // reported but takes no part in choosing the kind.
            drift = juce::jmax (drift, std::abs (w.start[c][i] - w.after[c][i]));
            endEnergy += (double) w.end[c][i] * w.end[c][i];
            beforeEnergy += (double) w.before[c][i] * w.before[c][i];
        }
    }
    // Turns an energy summed over both channels into an RMS level. End and before at RMS 0.010 and
    // 0.008 give a difference of 0.006, the root of 0.0001 minus 0.000064.
    const auto levelOf = [&] (double energy) { return (float) std::sqrt (energy / (double) (numChannels * length)); };
    const auto difference = levelOf (std::abs (endEnergy - beforeEnergy));
    m.peakDb = toDecibels (wrap);
    m.bodyDb = toDecibels (body);
    m.tailDb = toDecibels (difference);
    m.driftDb = toDecibels (drift);

    constexpr float audible = 0.001f; // -60 dBFS
    // Twice the energy: a pass of noise or a varied hit never differs that much from the last.
    if (difference > audible && endEnergy >= 2.0 * beforeEnergy)
        m.kind = SeamKind::cutTail;
    else if (difference > audible && beforeEnergy >= 2.0 * endEnergy)
        m.kind = SeamKind::extraHead;
    // Twice the largest step: one as large as the music's own largest in 20 ms is not heard as a click.
    else if (wrap > audible && wrap > 2.0f * body)
        m.kind = SeamKind::jump;
    return m;
}

// Counts the sequencer steps after which a track is back at its start. A length of 15 gives 8 in
// mode 2, 7 in mode 3 and 28 in mode 5; the clock divider then multiplies that, so mode 5 with a
// divider of 2 takes 56. Lengths and dividers below 1 count as 1, which keeps the result positive.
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

// The smallest number of whole bars after which all the cycles start together, or 0 when that is
// more than 64. Starting from 16 steps makes the result whole bars: a cycle of 12 gives lcm 48, so
// 3 bars, and cycles of 7 and 11 give 1232 steps, past the limit of 1024.
int repeatBars (const std::vector<int>& cycleSteps) noexcept
{
    constexpr juce::int64 stepsPerBar = 16, maxBars = 64;
    juce::int64 steps = stepsPerBar;
    for (const int cycle : cycleSteps)
    {
        steps = std::lcm (steps, (juce::int64) juce::jmax (1, cycle));
        // Checked after each cycle, so the running value is at most 1024 when the next multiple is
        // taken and cannot overflow.
        if (steps > maxBars * stepsPerBar)
            return 0;
    }
    return (int) (steps / stepsPerBar);
}

// Words the finding and its likely cause; a seamless loop gives an empty text. The repeatBars
// parameter hides the function of that name here and carries its result, including 0 for no repeat
// within the limit.
juce::String seamWarning (const juce::String& label, const SeamMeasure& seam, int numBars, int repeatBars, bool together)
{
    const auto dBFS = [] (float dB) { return fixedText (dB, 1) + " dBFS"; };
    juce::String what;
    switch (seam.kind)
    {
        case SeamKind::seamless:
            return {};
        case SeamKind::cutTail:
            what = "a sound still ringing at the loop end (" + dBFS (seam.tailDb) + ") is cut off at the loop point";
            break;
        case SeamKind::jump:
            what = "the loop point steps by " + dBFS (seam.peakDb) + ", more than the " + dBFS (seam.bodyDb)
                   + " the loop steps around it";
            break;
        case SeamKind::extraHead:
            what = "the loop's start holds a ring (" + dBFS (seam.tailDb) + ") that its own end does not leave";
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
    else if (seam.kind != SeamKind::jump)
        cause = "a sound longer than the loop, or a trig condition or probability that differs between passes?";
    else
        cause = "a note held across the loop point, a free-running oscillator or LFO, or modulation that does not repeat?";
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
    // Written as a negated test so that NaN is rejected too.
    if (! (tempo > 0.0 && sampleRate > 0.0))
        return fail ("Invalid sample rate or tempo");
    // The cast turns a negative index into a huge one, so a single comparison admits just 0 to 7.
    if ((unsigned) request.patternIndex > 7u)
        return fail ("Invalid pattern");
    if (request.numBars < 1 || request.numBars > 64)
        return fail ("Invalid bar count");
    if (! request.outputDir.isDirectory() && ! request.outputDir.createDirectory().wasOk())
        return fail ("Could not create the bounces folder");

    std::vector<int> selected;
    const int numTracks = juce::jmin (engine.getNumTracks(), Sequencer::maxTracks);
    // Keeps the order of the request while dropping duplicates, track 0, indices out of range and
    // tracks that produce MIDI. A duplicate would otherwise become a second stem of the same
    // track.
    for (const int t : request.trackIndices)
        if (t >= 1 && t < numTracks && ! engine.trackProducesMidi (t)
            && std::find (selected.begin(), selected.end(), t) == selected.end())
            selected.push_back (t);
    if (selected.empty())
        return fail ("Select at least one track");

    // Four beats a bar, rounded to the nearest sample: 1 bar at 130 BPM and 44100 Hz is 81415.38,
    // so 81415 samples.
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
    // For stems every track is included, since each file is taken from its own track's buffer. The
    // mix file is the engine's main output, so there only the selected tracks may be switched on.
    for (size_t k = 1; k < options.includeTrack.size(); ++k)
        options.includeTrack[k] = request.stems;
    if (! request.stems)
        for (const int t : selected)
            options.includeTrack[(size_t) t] = true;

    // The render thread's transport calls never wait for a structural edit.
    Sequencer::markRenderThread();
    // Reads the current pattern before it is changed below, and exists before offline mode begins,
    // so every exit from here on puts the engine back. The checks above return without having
    // touched the transport.
    const EngineRestorer restorer { engine, engine.getCurrentPattern() };
    engine.beginOfflineRender (options);
    engine.stop();
    engine.resetAudioState();
    engine.storeCurrentPattern();
    engine.setCurrentPattern (request.patternIndex);
    engine.resyncStepCursor();

    const int block = juce::jlimit (1, 2048, request.blockSize);
    const auto roundedRate = (juce::int64) std::llround (sampleRate);
    // At least one second, rounded up to whole blocks: 44100 samples in blocks of 512 become 87
    // blocks, or 44544 samples.
    const juce::int64 preroll = block * ((roundedRate + block - 1) / block);
    // The pass before this point is rendered but not written, so the written pass starts with the
    // ring of the one before it, just as the loop will when it repeats.
    const juce::int64 writeStart = preroll + length;
    const juce::int64 writeEnd = preroll + 2 * length;
    const int window = (int) juce::jmin ((juce::int64) SeamMeasure::windowLengthAt (sampleRate), length);
    // Goes on past the written pass for one window, to capture how the next pass begins.
    const juce::int64 renderEnd = writeEnd + window;

    bool started = false, completed = false;
    try
    {
        juce::AudioBuffer<float> mainBuffer (numChannels, block), stemBuffer (numChannels, block);

        for (juce::int64 pos = 0; pos < renderEnd;)
        {
            // Polled once per block, so a cancel takes effect before the next one. Leaving the
            // loop here keeps completed false.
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

            // A block ends at the next mark and never runs across one, so the transport starts
            // exactly at preroll and the passes split cleanly. With a pass of 81415 samples and
            // blocks of 512, the last block of the pass has 7 samples.
            juce::int64 boundary = renderEnd;
            for (const auto b : { preroll, writeStart, writeEnd })
                if (b > pos)
                    boundary = juce::jmin (boundary, b);
            const int n = (int) juce::jmin ((juce::int64) block, boundary - pos);

            // A view of the first n samples of memory allocated before the loop, so shorter blocks
            // need no buffer of their own.
            juce::AudioBuffer<float> mainView (mainBuffer.getArrayOfWritePointers(), numChannels, 0, n);
            engine.processBlock (mainView);

            for (auto& o : outputs)
            {
                const juce::AudioBuffer<float>* source = &mainView;
                juce::AudioBuffer<float> stemView (stemBuffer.getArrayOfWritePointers(), numChannels, 0, n);
                if (o->trackIndex >= 0)
                {
                    // Cleared first, so a track without a large enough stereo buffer gives silence
                    // and not the previous block or another track's samples.
                    stemView.clear();
                    const auto* track = engine.getTrackBuffer (o->trackIndex);
                    if (track != nullptr && track->getNumSamples() >= n && track->getNumChannels() >= numChannels)
                    {
                        // Applies the track's effective volume to the copy, with one value for the
                        // whole block.
                        const float gain = engine.getEffectiveTrackVolume (o->trackIndex);
                        for (int c = 0; c < numChannels; ++c)
                            stemView.copyFrom (c, 0, track->getReadPointer (c), n, gain);
                    }
                    source = &stemView;
                }

                // Because blocks break at the marks, this range is either the whole block or
                // empty. A failed write is only noted: later writes to that file are skipped and
                // the render goes on, with the failure reported after the loop.
                const auto from = juce::jmax (pos, writeStart);
                const auto to = juce::jmin (pos + n, writeEnd);
                if (! o->failed && from < to
                    && ! o->writer->writeFromAudioSampleBuffer (*source, (int) (from - pos), (int) (to - from)))
                    o->failed = true;

                // The four windows are the first and last samples of the written pass, the last of
                // the pass before and the first of the pass after. They are taken from the same
                // source as the file, so a stem is judged on its own sound.
                captureSeamWindow (o->startWindow, o->startCount, *source, pos, n, writeStart, window);
                captureSeamWindow (o->endWindow, o->endCount, *source, pos, n, writeEnd - window, window);
                captureSeamWindow (o->beforeWindow, o->beforeCount, *source, pos, n, writeStart - window, window);
                captureSeamWindow (o->afterWindow, o->afterCount, *source, pos, n, writeEnd, window);
            }

            pos += n;
            // Stops at 0.98 because closing and publishing the files still follow; 1.0 is set on
            // success.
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
        // The stream has to be asked before the writer is reset, since the writer owns it and the
        // pointer dangles afterwards. The staged file's error is read after the reset, so that it
        // also covers the closing of the stream.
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
    // Reached only when every file was written in full, so no final name appears for a bounce in
    // which another file failed to write.
    if (const auto publishError = publishOutputs (request, outputs); publishError.isNotEmpty())
    {
        discardOutputs (outputs);
        result.error = publishError;
        return result;
    }

    for (auto& o : outputs)
    {
        const float* start[] = { o->startWindow[0], o->startWindow[1] };
        const float* end[] = { o->endWindow[0], o->endWindow[1] };
        const float* before[] = { o->beforeWindow[0], o->beforeWindow[1] };
        const float* after[] = { o->afterWindow[0], o->afterWindow[1] };
        const auto seam = measureSeam ({ start, end, before, after, window },
                                       std::min ({ o->startCount, o->endCount, o->beforeCount, o->afterCount }));
        result.files.push_back ({ o->trackIndex, o->trackName, o->file.getFullPathName(), seam.peakDb, seam.driftDb });
        // A stem looks at its own track's cycle, the mix at those of all selected tracks. The
        // restorer has not run yet, so the bounced pattern is still the current one when the track
        // settings are read.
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
    // The render polls this flag and not the thread's own exit signal, so it must be set before
    // waiting. The wait has no timeout, and it has to end here because run() uses members that are
    // destroyed next.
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
        // Catches what is thrown outside the render loop, such as while files are opened or
        // published. The result is reset first, so no half-filled one is left beside the error.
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
        // Called on the bounce thread, after the result has been stored, so the callback can count
        // on it being there.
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
