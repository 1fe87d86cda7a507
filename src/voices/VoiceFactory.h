#pragma once

#include "DrumVoice.h"

#include <functional>
#include <memory>
#include <unordered_map>

/** Creates one new voice of a fixed class and hands over its ownership. */
using VoiceFactory = std::function<std::unique_ptr<DrumVoice>()>;

/** Type key (a track's stored voice name, compared exactly) to factory. */
using VoiceFactoryMap = std::unordered_map<juce::String, VoiceFactory>;

/** The process-wide registry of voice types, filled on first use (concurrent
    first calls wait for one another) and never changed afterwards, so any
    thread may look keys up without a lock.

    Callers only look keys up: a key that is not found is no error of the
    registry; the caller decides whether to fall back or refuse. Creating a
    voice allocates, so factories are never called on the audio thread.
*/
const VoiceFactoryMap& getVoiceFactories();
