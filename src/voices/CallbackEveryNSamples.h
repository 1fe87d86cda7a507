#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A control-rate tick shared by voices and effect processors: a virtual
    callback that runs once every N rendered samples, counted across blocks.

    N of 0 or less means never; every voice is built with 0. The owner calls
    advance() from its render or process, on the audio thread; the counter
    belongs to that thread alone.
*/
class CallbackEveryNSamples
{
public:
    explicit CallbackEveryNSamples (int interval = 0) noexcept : callbackInterval (interval) {}
    virtual ~CallbackEveryNSamples() = default;

    /** Audio thread. Runs once per N samples; does nothing in the base. */
    virtual void everyNSamplesCallback() noexcept {}

    /** Audio thread. Counts the buffer's samples, calling back at every N-th. */
    void advance (const juce::AudioBuffer<float>& buffer) noexcept   { advanceSamples (buffer.getNumSamples()); }

    /** Audio thread. Counts n samples, as n single-sample steps would. */
    void advanceSamples (int numSamples) noexcept;

    void setCallbackInterval (int interval) noexcept   { callbackInterval = interval; }
    int getCallbackInterval() const noexcept           { return callbackInterval; }
    int getSampleCounter() const noexcept              { return sampleCounter; }
    /** Audio thread. Counts from 0 again, as after construction. */
    void restartSampleCounter() noexcept               { sampleCounter = 0; }

protected:
    int callbackInterval = 0;
    int sampleCounter = 0;
};
