#pragma once

#include <juce_graphics/juce_graphics.h>

/** Files dragged from other applications onto the editor, as the page hears
    of them: the files that count (audio and song presets) and the
    "nativeFileDrag" payload of one phase. The page keeps the drag's state
    and decides what a drop loads.

    Stateless; any thread (the drag relay asks isAcceptedFile on its own).
*/
struct NativeFileDrag
{
    /** The phases of a drag, in the relay's numbering. */
    enum class Phase
    {
        enter = 0,
        move = 1,
        leave = 2,
        drop = 3
    };

    /** ".wav", ".aif", ".aiff", ".mp3", ".flac" or ".ogg", in any case. */
    static bool isSupportedAudioFileExtension (const juce::File& file);
    static bool isSongPresetFileExtension (const juce::File& file);
    static bool isAcceptedFile (const juce::File& file);
    /** True when one of the paths is an accepted file: whether the editor takes the drag. */
    static bool hasAcceptedFile (const juce::StringArray& paths);

    /** The relay's phase number as the page names it; an unknown one is "leave". */
    static juce::String phaseName (int relayPhase);
    static juce::String phaseName (Phase phase) { return phaseName ((int) phase); }

    /** The payload: phase, position and the accepted files' full paths in the order given. */
    static juce::var buildPayload (const juce::String& phase, int x, int y, const juce::StringArray& paths);

    /** A relay position in the window's physical pixels, in logical pixels
        (halves round to even); a factor that is not positive counts as 1. */
    static juce::Point<int> toLogicalPosition (juce::Point<int> physical, double scaleFactor);
};
