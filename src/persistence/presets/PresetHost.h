#pragma once

#include <juce_core/juce_core.h>

class Sequencer;

/** What the preset files need of the plug-in that owns the engine: the
    engine itself, the state document, the structural-edit output fade, the
    current preset and the data folder. The processor implements it, so the
    preset code builds without the shell; tests may hand in a fake.

    Message thread, except where a member says otherwise.
*/
class PresetHost
{
public:
    virtual ~PresetHost() = default;

    /** The engine; it outlives every Presets object. */
    virtual Sequencer& getSequencer() noexcept = 0;

    /** The program's per-user data folder; "Presets" lives in it. */
    virtual juce::File getDataFolder() = 0;

    /** The preset document (host parameters and the song with its samples)
        in the framework's binary XML wrapping; left empty on failure. */
    virtual void getStateAsXmlText (juce::MemoryBlock& destData) = 0;

    /** The output fade around a structural edit. A fade-in also ends a
        fade-out that has not reached silence. Lock-free. */
    virtual void beginOutputFadeOut() noexcept = 0;
    virtual void beginOutputFadeIn() noexcept = 0;
    virtual bool isOutputSilent() const noexcept = 0;

    /** After a song was restored into the engine: takes its tempo, brings
        every host parameter and the macro names to the song, clears the undo
        history (no undo may mix two songs) and has the page's snapshot rebuilt. */
    virtual void songStateRestored() = 0;

    /** The song preset last saved or loaded from a file, and whether the song
        has changed since. Any thread. */
    virtual juce::String getCurrentPresetPath() = 0;
    virtual void setCurrentPresetPath (const juce::String& path) = 0;
    virtual bool isPresetModified() const noexcept = 0;
    virtual void setPresetModified (bool modified) noexcept = 0;
};
