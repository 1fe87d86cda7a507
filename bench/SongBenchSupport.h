#pragma once

// The song the state benchmarks work on: a master and 16 tracks with steps
// and step automation on all 8 patterns, optionally a 10 s stereo sample on
// every track (UserSampler tracks). Seeded, so every run builds the same song.
#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "sequencer/Sequencer.h"
#include "voices/SampleVoice.h"

#include <cmath>
#include <memory>
#include <random>

namespace quaro::bench
{
/** Track k's sample: 10 s of stereo sines at 44100 Hz. */
inline std::unique_ptr<juce::AudioBuffer<float>> makeTake (int k)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 441000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample (c, i, 0.5f * (float) std::sin (0.001 * i * (k + c)));
    return buffer;
}

inline std::unique_ptr<Sequencer> makeSong (bool withSamples)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (512, 48000.0);

    const char* const kit[] = { "FMKick", "DaisySPSnare", "ClapVoice", "HiHatVoice" };
    std::minstd_rand random (7);

    for (int k = 1; k <= 16; ++k)
    {
        const auto index = seq->addTrack (withSamples ? "UserSampler" : kit[k % 4]);

        for (int p = 0; p < 8; ++p)
            for (int s = 0; s < 16; ++s)
            {
                seq->setPatternStep (index, (int) (random() % 64), p, true);
                seq->setPatternStepParameter (index, (int) (random() % 64), p, "filter_frequency", 100.0f + (float) (random() % 8000));
            }

        if (withSamples)
            if (auto* sampler = dynamic_cast<SampleVoice*> (seq->getTrack (index)->voice.get()))
            {
                auto buffer = makeTake (k);
                sampler->loadFromBuffer (buffer, "take" + juce::String (k) + ".wav", 44100.0);
            }
    }

    return seq;
}
} // namespace quaro::bench
