// A short song through the whole processor, compared with a recording of
// it: a change that is meant to leave the sound alone may move it only far
// below the sound, over the whole song, through its fading tails and at its
// loudest error. The same holds for the tracks' chains resting through
// silence.
//
// Remake the recording (only when a change of sound is meant, and with
// recordedHash set to the new render's first):
//   QUARO_WRITE_RENDER_REFERENCES=1 build/tests/quaro_shell_tests --gtest_filter='SongRenderTest.RendersTheSong*'
#include "ProcessorFixture.h"
#include "support/ReferenceRender.h"
#include "support/SampleHash.h"
#include "support/TestEnvironment.h"

#include "voices/DrumVoice.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
constexpr int blockSize = 512;
constexpr int quietFrom = 200 * blockSize, quietTo = 480 * blockSize; // the tails die away
constexpr double requiredDecibelsBelowSignal = 100.0;

// The recording keeps every 9th frame of both channels: about 260 kB, and
// as 9 shares no factor with the block sizes, every position in a block.
constexpr int keptStride = 9;
// Of every sample of the render the recording was made from.
constexpr std::uint64_t recordedHash = 0x47dbe37c88817ba0ull;

using quaro::test::RenderError;
using quaro::test::SampleHash;

juce::File recordingFile()
{
    return quaro::test::sourceDirectory().getChildFile ("tests/data/shell/SongRender.f32");
}

/** Compares renders kept as every stride-th frame, channel after channel,
    over the whole song, over its quiet stretch and at the largest error. */
void expectWithinTheBound (const std::vector<float>& reference, const std::vector<float>& actual,
                           int numChannels, int stride, const char* what)
{
    ASSERT_EQ (actual.size(), reference.size());
    ASSERT_GT (numChannels, 0);
    const auto keptPerChannel = reference.size() / (size_t) numChannels;
    RenderError whole, quiet;

    for (size_t k = 0; k < reference.size(); ++k)
    {
        const auto frame = (int) (k % keptPerChannel) * stride;
        whole.add (reference[k], actual[k]);
        if (frame >= quietFrom && frame < quietTo)
            quiet.add (reference[k], actual[k]);
    }

    std::cout << "[ reference ] " << what << ": error " << whole.decibelsBelowSignal() << " dB below the signal, "
              << quiet.decibelsBelow (whole.signal) << " dB in the quiet stretch, peak "
              << whole.peakDecibelsBelowSignal() << " dB\n";
    ASSERT_GT (whole.signal, 0.0);
    EXPECT_GE (whole.decibelsBelowSignal(), requiredDecibelsBelowSignal);
    EXPECT_GE (quiet.decibelsBelow (whole.signal), requiredDecibelsBelowSignal);
    EXPECT_GE (whole.peakDecibelsBelowSignal(), requiredDecibelsBelowSignal);
}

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
            // Seeded, or the noise would follow the fresh track ids.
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

TEST_F (SongRenderTest, RendersTheSongAsRecordedWithin100Decibels)
{
    const auto song = renderSong (Rests::never);

    // The song starts from silence, plays, fades out and plays again...
    EXPECT_EQ (song.idlePeak, 0.0f);
    EXPECT_GT (song.firstPeak, 0.05f);
    EXPECT_LT (song.quietPeak, 1.0e-3f);
    EXPECT_GT (song.secondPeak, 0.05f);

    const auto kept = quaro::test::everyNthFrame (song.samples, keptStride);

    if (std::getenv ("QUARO_WRITE_RENDER_REFERENCES") != nullptr)
    {
        // Only the render the hash was taken of is ever recorded.
        ASSERT_EQ (song.hash, recordedHash) << std::hex << song.hash;
        ASSERT_TRUE (quaro::test::writeRecording (recordingFile(), kept));
        GTEST_SKIP() << "wrote " << recordingFile().getFullPathName();
    }

    // ... to the samples of the recording, or close below them.
    const auto recording = quaro::test::readRecording (recordingFile());
    ASSERT_TRUE (recording.has_value()) << recordingFile().getFullPathName();
    std::cout << "[ reference ] song: " << (song.hash == recordedHash ? "bit for bit" : "differs") << "\n";
    expectWithinTheBound (*recording, kept, song.samples.getNumChannels(), keptStride, "song");
}

TEST_F (SongRenderTest, ChainsThatRestThroughSilenceKeepTheSongWithin100dB)
{
    const auto running = renderSong (Rests::never);
    processor = std::make_unique<RI909Processor>();
    const auto resting = renderSong (Rests::whenSilent);

    // Over the whole song, and over the stretch where the tails die away.
    expectWithinTheBound (quaro::test::everyNthFrame (running.samples, 1),
                          quaro::test::everyNthFrame (resting.samples, 1),
                          running.samples.getNumChannels(), 1, "resting chains");
    EXPECT_EQ (running.restedBlocks, 0u);
    EXPECT_GT (resting.restedBlocks, 0u);
}
