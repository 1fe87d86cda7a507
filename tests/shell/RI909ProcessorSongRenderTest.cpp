// A short song through the whole processor, hashed sample by sample: a
// change that is meant to leave the sound alone must keep every bit of it.
// With the tracks' chains resting through silence the song may differ from
// that only far below the sound.
#include "ProcessorFixture.h"
#include "support/SampleHash.h"

#include "voices/DrumVoice.h"

#include <cmath>
#include <cstdint>

namespace
{
constexpr int blockSize = 512;

using quaro::test::SampleHash;

struct SongRender
{
    std::uint64_t hash = 0;
    float idlePeak = 0.0f;   // before the host starts
    float firstPeak = 0.0f;  // the first bars, playing
    float quietPeak = 0.0f;  // from a second after the host stopped
    float secondPeak = 0.0f; // playing again after the silence
    juce::AudioBuffer<float> samples;
    std::uint64_t restedBlocks = 0; // over every track's chain
};

enum class Rests { whenSilent, never };

class SongRenderTest : public ProcessorTest
{
protected:
    SongRenderTest() { oversampling = true; }

    void setHostParameter (const juce::String& id, float value)
    {
        juce::RangedAudioParameter* found = nullptr;
        for (auto* candidate : processor->getParameters())
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (candidate); p != nullptr && p->paramID == id)
                found = p;
        ASSERT_NE (found, nullptr) << id;
        found->setValueNotifyingHost (found->convertTo0to1 (value));
    }

    /** Four voice types with a few effects: silence before the host starts,
        then played by the host, moved by host automation, stopped for the
        tails to fade and played again. */
    SongRender renderSong (Rests rests)
    {
        FixedPlayHead head;
        prepareWithHostPlayingFromZero (head, 124.0, blockSize);
        head.info.setIsPlaying (false);
        auto& seq = processor->getSequencer();
        const char* voices[] = { "FMKick", "SnareVoice", "HiHatVoice", "DaisyFM" };
        for (const auto* voice : voices)
        {
            // Seeded, or the noise would depend on the voices made before.
            const int t = seq.addTrack (voice);
            seq.getTrack (t)->voice->setRandomSeed (1000u + (std::uint32_t) t);
        }
        for (int s = 0; s < 16; ++s)
        {
            seq.setStep (1, s, s % 4 == 0);
            seq.setStep (2, s, s % 8 == 4);
            seq.setStep (3, s, s % 2 == 0);
            seq.setStep (4, s, s % 3 == 1);
        }
        seq.setTrackParameter (2, "delay_enabled", 1.0f);
        seq.setTrackParameter (3, "filter_enabled", 1.0f);
        seq.setTrackParameter (4, "reverb_enabled", 1.0f);
        for (int t = 0; t < seq.getNumTracks(); ++t)
            seq.getTrack (t)->restsWhenSilent = rests == Rests::whenSilent;

        SongRender result;
        SampleHash hash;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        result.samples.setSize (buffer.getNumChannels(), 570 * blockSize);
        int rendered = 0;
        auto play = [&] (int blocks, float& peak)
        {
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
                hash.add (buffer);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    result.samples.copyFrom (c, rendered, buffer, c, 0, blockSize);
                rendered += blockSize;
                peak = juce::jmax (peak, buffer.getMagnitude (0, blockSize));
                if (head.info.getIsPlaying())
                    head.info.setTimeInSamples (*head.info.getTimeInSamples() + blockSize);
            }
        };

        float moving = 0.0f;
        play (20, result.idlePeak);
        head.info.setIsPlaying (true);
        play (90, result.firstPeak);
        setHostParameter ("t3_filter_frequency", 900.0f);
        setHostParameter ("t1_opt_swing", 60.0f);
        play (90, moving);

        head.info.setIsPlaying (false);
        play (90, moving);                  // the tails die away
        play (190, result.quietPeak);

        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        setHostParameter ("lfo0_free_rate", 3.0f);
        play (90, result.secondPeak);

        EXPECT_EQ (rendered, result.samples.getNumSamples());
        for (int t = 0; t < seq.getNumTracks(); ++t)
            result.restedBlocks += seq.getTrack (t)->getRestedBlockCount();
        result.hash = hash.value;
        return result;
    }
};
} // namespace

TEST_F (SongRenderTest, RendersTheSongToTheSameSamples)
{
    const auto song = renderSong (Rests::never);

    // The song starts from silence, plays, fades out and plays again...
    EXPECT_EQ (song.idlePeak, 0.0f);
    EXPECT_GT (song.firstPeak, 0.05f);
    EXPECT_LT (song.quietPeak, 1.0e-3f);
    EXPECT_GT (song.secondPeak, 0.05f);
    // ... to the very samples it rendered when this hash was taken.
    EXPECT_EQ (song.hash, 0x42fcc72661158021ull) << std::hex << song.hash;
}

TEST_F (SongRenderTest, ChainsThatRestThroughSilenceKeepTheSongWithin100dB)
{
    const auto running = renderSong (Rests::never);
    processor = std::make_unique<RI909Processor>();
    const auto resting = renderSong (Rests::whenSilent);

    // Over the whole song, and over the stretch where the tails die away.
    const int quietFrom = 200 * blockSize, quietTo = 480 * blockSize;
    double signal = 0.0, error = 0.0, tailError = 0.0, signalPeak = 0.0, errorPeak = 0.0;
    for (int c = 0; c < running.samples.getNumChannels(); ++c)
        for (int i = 0; i < running.samples.getNumSamples(); ++i)
        {
            const auto x = (double) running.samples.getSample (c, i);
            const auto e = (double) resting.samples.getSample (c, i) - x;
            signal += x * x;
            error += e * e;
            if (i >= quietFrom && i < quietTo)
                tailError += e * e;
            signalPeak = std::max (signalPeak, std::abs (x));
            errorPeak = std::max (errorPeak, std::abs (e));
        }

    ASSERT_GT (signal, 0.0);
    EXPECT_LE (10.0 * std::log10 (std::max (error / signal, 1.0e-30)), -100.0);
    EXPECT_LE (10.0 * std::log10 (std::max (tailError / signal, 1.0e-30)), -100.0);
    EXPECT_LE (20.0 * std::log10 (std::max (errorPeak / signalPeak, 1.0e-30)), -100.0);
    EXPECT_EQ (running.restedBlocks, 0u);
    EXPECT_GT (resting.restedBlocks, 0u);
}
