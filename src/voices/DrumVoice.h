#pragma once

#include "CallbackEveryNSamples.h"
#include "ParameterInfo.h"
#include "ParameterMap.h"
#include "parameters/ParameterDefinition.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** The base of every sound source of a track.

    The sequencer owns one voice per track, prepares it for the sample rate,
    triggers it when a step fires, lets it add its sound into the track's
    buffer block by block and feeds it parameter changes. The base gives every
    voice:
    - the declick: a gain ramp the voice multiplies its output by, faded in when
      a sound starts and faded out before a sounding voice restarts, the restart
      being deferred to the end of that fade-out;
    - the voice's parameter store (id -> vurn::ModulatedParameter), the routine
      that sets a parameter from outside, and a positional cache over the store
      so the audio thread reads values by list position, never by id;
    - the standard order a voice's prepare follows.

    A concrete voice supplies render(), getName(), getDescription() and
    getParameterDefinitions(), and normally prepare(), reset(), onTrigger(),
    onDeferredTrigger() and parameterChanged(), and sets its fade times.

    Threads: prepare(), the parameter-list functions, setParameter() and
    createModulatedParameters() run on the message thread (or while the track
    is being built) and never while the same voice renders. trigger(),
    beginFadeOut(), render(), reset(), the MIDI hooks and setParameterAt() run
    on the audio thread: they do not allocate, lock or look anything up by id.
    parameterChanged() runs on whichever thread set the value, so a voice's
    hook must not allocate either.
*/
class DrumVoice : public CallbackEveryNSamples
{
public:
    /** The name of a track that has neither a name of its own nor a voice. */
    static constexpr const char* defaultVoiceName = "[UNNAMED DRUM VOICE]";

    DrumVoice() = default;
    ~DrumVoice() override = default;

    //==============================================================================
    /** Message thread. Stores the rate and recomputes the declick steps (for
        44100 Hz when the rate is not positive); clears the fades, gain 1.
        Voices call it first in their own prepare, then createModulatedParameters(),
        then find their positions, then buildParameterCache() and
        pushParameterValues(). */
    virtual void prepare (double newSampleRate);

    /** Audio thread. Restarts the sound: at once when the voice is silent (or
        has no declick), otherwise after a fade-out (see beginFadeOut()). A
        resting voice (see rest()) counts as sounding. */
    virtual void trigger() noexcept;

    /** Audio thread. Stops the sound at once: inactive, not resting, declick
        steady at gain 1, its noise from the seed it was given again. A voice
        clears with it every state its sound goes on from (phases, filters,
        envelopes, delay lines, glides, which sit at the values given), so
        that what it plays next does not hang on what it played before. */
    virtual void reset() noexcept;

    /** Audio thread. Adds the voice into the track's buffer for one sub-block.
        While active, call processDeclick() once per output sample and multiply
        the sample by getDeclickGain(); clear the active flag when the sound ends. */
    virtual void render (juce::AudioBuffer<float>& buffer) noexcept = 0;

    /** Audio thread. Fades a sounding (or resting) voice out ahead of an
        upcoming trigger; the fade-out always ends in a deferred restart. A
        voice without a fade-out time is left alone: its trigger restarts it
        at once. The argument, the samples from the block's start to that
        trigger, is not used here. */
    virtual void beginFadeOut (int samplesUntilTrigger) noexcept;

    //==============================================================================
    // MIDI hooks: only voices that send MIDI override them.
    virtual bool producesMidi() const noexcept                              { return false; }
    virtual void setTempo (double /*bpm*/) noexcept                         {}
    virtual void renderMidi (juce::MidiBuffer* /*output*/, int /*sampleOffset*/, int /*numSamples*/, bool /*flag*/) noexcept {}

    /** Writes held notes (note number in the low byte, channel 1..16 in the
        high byte) into the array and returns how many it wrote. */
    virtual int getHeldNotes (std::uint16_t* /*notes*/, int /*capacity*/) const noexcept  { return 0; }
    /** As getHeldNotes(), then forgets them. */
    virtual int takeHeldNotes (std::uint16_t* /*notes*/, int /*capacity*/) noexcept      { return 0; }

    /** Message thread, while the voice does not render. Restarts the voice's
        own noise generators from the seed (each from its own share of it),
        and reset() restarts them from it again; voices without noise ignore
        it. The sequencer seeds every voice from its track's id, so a song
        renders the same noise wherever it plays. */
    void setRandomSeed (std::uint32_t seed) noexcept   { noiseSeed = seed; seeded = true; seedNoise (seed); }

    //==============================================================================
    virtual juce::String getName() const = 0;
    virtual juce::String getDescription() const = 0;

    /** The voice's own definitions; the common trigger definitions come first
        in getParameterInfos(). */
    virtual std::vector<ParameterRegistry::ParameterDefinition> getParameterDefinitions() const  { return {}; }

    /** Message thread. The "DrumVoice" definitions of the registry, then the
        voice's own, as ParameterInfo entries. Builds a new list each call. */
    std::vector<ParameterInfo> getParameterInfos() const;

    /** Message thread. getParameterInfos() taken once and kept for the voice's life. */
    const std::vector<ParameterInfo>& getCachedParameterInfos();

    /** Message thread. The position of the id in getCachedParameterInfos(), or -1. */
    int findParameterPosition (const juce::String& id);

    //==============================================================================
    /** Message thread. Clamps the value to the registered range, snaps it to
        the step and stores it as the base value of the id's entry (creating the
        entry for a registered id the voice lacks); "trigger_probability" is
        taken over limited to 0..100; then parameterChanged() gets the value as
        given. An id the registry does not know stores nothing. */
    void setParameter (const juce::String& id, float value);

    /** Audio thread. setParameter() for the id listed at the cache position,
        with the clamp and step read from the cache: no lookup, no allocation,
        no lock. A position outside the cache does nothing; a slot the voice
        holds no entry for stores nothing but still reaches the hook. */
    void setParameterAt (int position, float value) noexcept;

    /** Any thread. What setParameterAt() stores, without calling the hook:
        for a thread that leaves the hook to the one rendering the voice. */
    void storeParameterAt (int position, float value) noexcept;

    /** Message thread. Adds an entry, from its registered definition with the
        default as base value, for every listed id the voice does not hold. */
    void createModulatedParameters();

    /** Message thread. Builds the positional cache, once in the voice's life. */
    void buildParameterCache();

    /** Message thread. Sends every listed parameter's current value (its
        default when the voice holds none, 0 when unregistered) through
        parameterChanged(). */
    void pushParameterValues();

    /** Any thread. The current value of the parameter at the cache position,
        or the fallback when the position is outside the cache or its slot is empty. */
    float getParameterValueAt (int position, float fallback) const noexcept
    {
        // Inline: voices read a dozen of these every block.
        if (position < 0 || position >= (int) parameterCache.size())
            return fallback;

        const auto* parameter = parameterCache[(size_t) position].parameter;
        return parameter != nullptr ? parameter->getValue() : fallback;
    }

    const ParameterMap& getParameters() const noexcept                      { return parameters; }
    const std::vector<ParameterCacheEntry>& getParameterCache() const noexcept { return parameterCache; }

    //==============================================================================
    /** Audio thread. One declick step; true when a deferred trigger ran at
        this sample. */
    bool processDeclick() noexcept
    {
        // Inline for the common case, no fade, which every sounding sample of every voice asks about.
        return fadingIn || fadingOut ? stepDeclickFade() : false;
    }

    /** Audio thread. Starts the fade-in from gain 0; returns whether the voice
        was audible (active with gain above 0.01) before the call. */
    bool startDeclickFadeIn() noexcept;

    /** Audio thread. Gain 1, no fade, nothing pending or queued. */
    void resetDeclick() noexcept;

    //==============================================================================
    float getDeclickGain() const noexcept           { return declickGain; }
    bool isFadingIn() const noexcept                { return fadingIn; }
    bool isFadingOut() const noexcept               { return fadingOut; }
    bool isRetriggerPending() const noexcept        { return retriggerPending; }
    int getQueuedRetriggers() const noexcept        { return queuedRetriggers; }
    /** The gain a fade-out takes away per declick step; 0 for a voice without one. */
    float getDeclickFadeOutStep() const noexcept    { return declickFadeOutStep; }
    bool isActive() const noexcept                  { return active; }
    /** Inactive since rest(): the next hit takes it for a sounding voice. */
    bool isResting() const noexcept                 { return resting; }
    double getSampleRate() const noexcept           { return sampleRate; }

    /** Any thread. The voice's copy of "trigger_probability", 0..100. */
    float getTriggerProbability() const noexcept    { return triggerProbability.load (std::memory_order_relaxed); }

    /** React to the ids the voice knows; ignore the others. Runs on whichever
        thread set the value, so it must not allocate; the id is passed by
        reference and never copied. */
    virtual void parameterChanged (const juce::String& /*id*/, float /*value*/) noexcept {}

    /** The voice's part of setRandomSeed() and reset(): its generators from the seed. */
    virtual void seedNoise (std::uint32_t /*seed*/) noexcept {}

protected:
    /** Start the sound unless fading out or a retrigger is pending, and call
        startDeclickFadeIn(). */
    virtual void onTrigger() noexcept {}

    /** Start the sound and call startDeclickFadeIn(). */
    virtual void onDeferredTrigger() noexcept {}

    void setDeclickFadeTimes (float fadeInSeconds, float fadeOutSeconds) noexcept;

    /** Constructor only. For voices that hold their parameters from the start:
        one Linear-curve entry per definition, with the default as base value,
        whatever curve the definition names; an id already held keeps its entry. */
    void createParametersFromDefinitions (const std::vector<ParameterRegistry::ParameterDefinition>& definitions);
    void setActive (bool shouldBeActive) noexcept   { active = shouldBeActive; resting = false; }

    /** Audio thread. For a voice that, once hit, keeps sounding (silently)
        until reset: its sound has ended, so it stops rendering its sound and
        reports itself inactive with a steady declick, yet the next trigger()
        or beginFadeOut() takes it for a voice sounding at full gain. That hit is then faded out and restarted
        exactly as one that finds it sounding, so skipping the silent render
        does not change how a later hit starts. Call it only while the voice
        is neither fading out nor holding a retrigger; while it rests, the
        voice's render must still carry on whatever a later hit picks up as it
        stands (parameter ramps, free-running oscillators). */
    void rest() noexcept;

    /** Audio thread: the noise from the seed given last, when one was. */
    void restartNoise() noexcept   { if (seeded) seedNoise (noiseSeed); }

private:
    std::uint32_t noiseSeed = 0;
    bool seeded = false;

    struct CachedLimits
    {
        float minimum = 0.0f, maximum = 0.0f, step = 0.0f;
        bool registered = false;
        bool isTriggerProbability = false;
    };

    bool stepDeclickFade() noexcept;
    void finishDeferredTrigger() noexcept;
    void wakeFromRest() noexcept;
    void setTriggerProbability (float value) noexcept;

    float declickGain = 1.0f;
    float declickFadeInStep = 0.0f;
    float declickFadeOutStep = 0.0f;
    bool fadingIn = false;
    bool fadingOut = false;
    bool retriggerPending = false;
    float declickFadeInSeconds = 0.0f;
    float declickFadeOutSeconds = 0.0f;
    int queuedRetriggers = 0;
    std::vector<ParameterInfo> cachedParameterInfos;
    bool parameterInfosCached = false;
    ParameterMap parameters;
    std::vector<ParameterCacheEntry> parameterCache;
    std::vector<CachedLimits> cachedLimits;
    std::vector<juce::String> cachedIds;
    bool parameterCacheBuilt = false;
    std::atomic<float> triggerProbability { 100.0f };
    double sampleRate = 44100.0;
    bool active = false;
    bool resting = false;

    JUCE_DECLARE_NON_COPYABLE (DrumVoice)
};
