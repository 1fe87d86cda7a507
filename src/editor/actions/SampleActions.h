#pragma once

#include "ActionFamilies.h"

#include <functional>
#include <optional>

/** The page's actions about samples: what a track holds (its waveform
    overview, name, length and wavetable frames), the preview player
    (loading, playing, warming its cache, its volume), the background load of
    a file into a track, the sample browser (listing, search, favourites,
    user folders) and the files the page is done with.

    Message thread, called by the dispatcher. Each handler answers at once;
    decoding runs on the sequencer's loading pool and the preview player's
    worker, whose outcomes reach the page as events. A background load may
    end after the editor has gone: its completion then only drops its result.
*/
namespace SampleActions
{
/** "Loading sample in background..." or a refusal; the load's outcome comes
    as "sampleLoaded" or "sampleLoadingFailed". An index out of range is left
    to the load, which reports it. */
void startSampleLoadFromFile (int trackIndex, const juce::File& file, const ActionHandlerContext& context,
                              const BridgeReply& reply);

/** The completion of a background load into a track: it reports the
    outcome as "sampleLoaded" or "sampleLoadingFailed" under the name (the
    editor's emitter drops it once the editor has gone). The clean-up (may be
    empty) runs first, whether or not the editor is still there. */
std::function<void (int trackIndex, bool success, const juce::String& message)>
    reportLoadOutcome (std::function<void (const juce::Identifier&, const juce::var&)> emitEvent, const juce::String& name,
                       std::function<void()> cleanUp = {});

/** The absolute file a path from the page names, exactly as written; none
    for a relative path (it would name a file in the host's working folder)
    or a home-relative one. */
std::optional<juce::File> fileFromPagePath (const juce::String& path);

/** Waveform overviews are computed on demand; the page draws a few hundred bars. */
inline constexpr int maxWaveformBars = 65536;
} // namespace SampleActions
