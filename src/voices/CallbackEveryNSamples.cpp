#include "CallbackEveryNSamples.h"

void CallbackEveryNSamples::advanceSamples (int numSamples) noexcept
{
    auto remaining = numSamples;

    // The interval is read again after each callback, which may change it.
    while (remaining > 0 && callbackInterval > 0)
    {
        const auto untilCallback = juce::jmax (1, callbackInterval - sampleCounter);

        if (remaining < untilCallback)
        {
            sampleCounter += remaining;
            return;
        }

        remaining -= untilCallback;
        sampleCounter = 0;
        everyNSamplesCallback();
    }
}
