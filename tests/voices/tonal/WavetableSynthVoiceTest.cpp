/*
 * Follows the wavetable voice from the arrival of a sample to the sound it makes: installing,
 * saving, restoring and sharing a source, then the stereo delay, the note's length and installs
 * during rendering. A source takes effect in two steps: the install hands it over, and the next
 * prepare() or render() makes it the carrier, so the tests call one of these before they expect
 * the new shape. Frames are compared through carrierShape() and shapeOf(), which read the voice
 * and a plain frame set on the same grid.
 */
#include "support/RealtimeGuard.h"
#include "voices/PercussionVoiceTestSupport.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using Sample = AudioSampleImporter::ImportedSample;

/** A sample of a few sine cycles per channel, each channel at its own
    harmonic, so that a wrong mix or a lost channel changes the frames. */
std::unique_ptr<Sample> makeSample (int numChannels, int numSamples, const char* name)
{
    auto sample = std::make_unique<Sample>();
    sample->numChannels = numChannels;
    sample->numSamples = numSamples;
    sample->name = name;
    sample->data.setSize ((size_t) numChannels * (size_t) numSamples * 2);
    auto* pcm = static_cast<juce::int16*> (sample->data.getData());

    // The channel number sets both the frequency and the starting phase: sample 0 is 0 in channel
    // 0 but 12000 x sin (1), or 10098, in channel 1.
    for (int n = 0; n < numSamples; ++n)
        for (int c = 0; c < numChannels; ++c)
            pcm[(size_t) n * (size_t) numChannels + (size_t) c]
                = (juce::int16) std::lround (12000.0 * std::sin (0.0031 * (c + 1) * n + c));

    return sample;
}

/** The carrier the voice reads now, sampled over phases and positions. */
std::vector<float> carrierShape (const WavetableSynthVoice& voice)
{
    std::vector<float> values;

    // A step of 0.0981 is just under 2 pi / 64, so the 64 phases cover one cycle and end at about
    // 6.18. With eleven positions from 0 to 1 this gives 704 values.
    for (int p = 0; p <= 10; ++p)
        for (int k = 0; k < 64; ++k)
            values.push_back (voice.readWavetable ((float) k * 0.0981f, (float) p / 10.0f, 0.0f, 0.0f));

    return values;
}

std::vector<float> shapeOf (const WavetableFrameSet& set)
{
    std::vector<float> values;

    // This grid has to match the one in carrierShape(), because the tests compare the two vectors
    // for exact equality.
    for (int p = 0; p <= 10; ++p)
        for (int k = 0; k < 64; ++k)
            values.push_back (set.read ((float) k * 0.0981f, (float) p / 10.0f));

    return values;
}

std::unique_ptr<WavetableSynthVoice> makeVoice()
{
    ensureBuiltInParameterDefinitions();
    return std::make_unique<WavetableSynthVoice>();
}

void renderOnce (DrumVoice& voice)
{
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    voice.render (buffer);
}
} // namespace

TEST (WavetableSynthVoice, PlaysASineUntilItHasFramesAndTheBuiltInFramesAfterPrepare)
{
    auto voice = makeVoice();
    // Before prepare() the voice has no frames, so the read gives the sine of the phase even at
    // position 0.5.
    EXPECT_FLOAT_EQ (voice->readWavetable (1.0f, 0.5f, 0.0f, 0.0f), std::sin (1.0f));

    voice->prepare (48000.0);
    EXPECT_EQ (carrierShape (*voice), shapeOf (*createDefaultWavetableFrames()));

    const auto preview = juce::JSON::parse (voice->getFramePreviewJson());
    EXPECT_EQ ((int) preview["numFrames"], 8);
}

TEST (WavetableSynthVoice, AdoptsAnInstalledSetAtPrepareOrAtTheNextRender)
{
    auto early = makeVoice();
    auto sample = makeSample (1, 8192, "early.wav");
    // The shape is worked out before the install, because setImportedSample() takes the sample and
    // leaves the caller's pointer null.
    const auto expected = shapeOf (*createWavetableFramesFromSample (*sample));
    early->setImportedSample (sample);
    EXPECT_EQ (sample, nullptr);
    early->prepare (48000.0);
    EXPECT_EQ (carrierShape (*early), expected);

    auto running = makeVoice();
    running->prepare (48000.0);
    renderOnce (*running);
    auto later = makeSample (2, 12288, "later.wav");
    const auto laterShape = shapeOf (*createWavetableFramesFromSample (*later));
    running->setImportedSample (later);
    // The install alone must not change the carrier: the old set stays in use until render() picks
    // up the new one.
    EXPECT_EQ (carrierShape (*running), shapeOf (*createDefaultWavetableFrames()));
    renderOnce (*running);
    EXPECT_EQ (carrierShape (*running), laterShape);
    EXPECT_EQ (running->getSampleFileName(), "later.wav");
    EXPECT_NE (running->getFramePreviewJson().indexOf ("\"filename\":\"later.wav\""), -1);

    // An empty pointer changes nothing.
    std::unique_ptr<Sample> none;
    running->setImportedSample (none);
    EXPECT_EQ (running->getSampleFileName(), "later.wav");
}

TEST (WavetableSynthVoice, RestoresWhatItSavesWithTheSameFrames)
{
    // A wide file is mixed to one channel on install, so its saved form
    // (one or two channels only) makes the same frames again.
    for (const auto channels : { 1, 2, 4 })
    {
        SCOPED_TRACE (channels);
        auto voice = makeVoice();
        voice->prepare (44100.0);
        auto sample = makeSample (channels, 10000, "source.wav");
        voice->setImportedSample (sample);
        renderOnce (*voice);

        const auto info = voice->getSampleInfo();
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->numChannels, channels > 2 ? 1 : channels);
        const auto data = voice->getSampleDataBase64();
        ASSERT_TRUE (data.isNotEmpty());

        auto restored = makeVoice();
        restored->prepare (44100.0);
        // The channel count comes from the saved info and not from the loop variable: the
        // 4-channel file is stored as its mono mix, so the info says 1, and 4 would not match the
        // stored data.
        ASSERT_TRUE (restored->restoreSampleFromState (data, info->numChannels, info->numSamples, info->name, info->sampleRate));
        renderOnce (*restored);
        EXPECT_EQ (carrierShape (*restored), carrierShape (*voice));
        EXPECT_EQ (restored->getSampleDataBase64(), data);
        EXPECT_EQ (restored->getFramePreviewJson(), voice->getFramePreviewJson());
    }
}

TEST (WavetableSynthVoice, InstallsAnotherVoicesSourceSharedAndPlaysItAlike)
{
    auto source = makeVoice();
    source->prepare (48000.0);
    auto sample = makeSample (2, 9000, "shared.wav");
    source->setImportedSample (sample);
    renderOnce (*source);
    EXPECT_TRUE (source->getSharedSource().encodedText.isEmpty()) << "no text is made before it is asked for";
    const auto text = source->getSampleDataBase64();
    // Fetched after getSampleDataBase64(), since the encoded text is empty until that call makes
    // it and the rows below need a source that carries all three parts.
    const auto held = source->getSharedSource();
    ASSERT_NE (held.sample, nullptr);
    ASSERT_NE (held.frames, nullptr);
    EXPECT_EQ (held.encodedText, text) << "the text is made once, then held with the sample";

    // Given its frames and text, nothing is cut or encoded again; without
    // them the voice makes its own, alike.
    struct Row
    {
        const char* name;
        WavetableSynthVoice::SharedSource given;
        bool sharesFrames;
    };
    const Row rows[] = {
        { "whole", held, true },
        { "without frames", { held.sample, nullptr, held.encodedText }, false },
        { "without text", { held.sample, held.frames, {} }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto voice = makeVoice();
        voice->prepare (48000.0);
        ASSERT_TRUE (voice->installSharedSource (row.given));
        renderOnce (*voice);

        const auto installed = voice->getSharedSource();
        EXPECT_EQ (installed.sample, held.sample) << "the same buffer, not a copy";
        // Compares pointers, not contents: in the "without frames" row the voice cuts its own set
        // from the shared sample, so the pointers differ while the shapes compared next are still
        // equal.
        EXPECT_EQ (installed.frames == held.frames, row.sharesFrames);
        EXPECT_EQ (carrierShape (*voice), carrierShape (*source));
        EXPECT_EQ (voice->getFramePreviewJson(), source->getFramePreviewJson());
        EXPECT_EQ (voice->getSampleFileName(), "shared.wav");
        EXPECT_EQ (voice->getSampleDataBase64(), text);
    }

    // Nothing to play is refused and changes nothing.
    auto empty = std::make_shared<const Sample>();
    auto voice = makeVoice();
    EXPECT_FALSE (voice->installSharedSource ({}));
    // The frames given here are usable, yet the install is refused because the sample itself holds
    // nothing.
    EXPECT_FALSE (voice->installSharedSource ({ empty, held.frames, {} }));
    EXPECT_FALSE (voice->getSampleInfo().has_value());
}

TEST (WavetableSynthVoice, TheAudioThreadNeverDropsAReferenceToASet)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in this build";

    // The set the audio thread plays has no owner but the voice once a
    // second source is installed; adopting that source retires the first
    // without freeing it, and the next install frees it off the audio thread.
    auto voice = makeVoice();
    voice->prepare (48000.0);
    auto first = makeSample (1, 8192, "first.wav");
    voice->setImportedSample (first);
    renderOnce (*voice);

    auto donor = makeVoice();
    auto second = makeSample (1, 12288, "second.wav");
    const auto secondShape = shapeOf (*createWavetableFramesFromSample (*second));
    donor->setImportedSample (second);
    ASSERT_TRUE (voice->installSharedSource (donor->getSharedSource()));
    // With the donor gone, no other voice holds the second source, so the voice under test cannot
    // lean on a reference kept elsewhere.
    donor.reset();

    // The buffer is allocated and the note triggered before the guarded scope opens, because the
    // counts taken inside it must stay at zero.
    juce::AudioBuffer<float> buffer (2, 32);
    voice->trigger();
    {
        const quaro::test::ScopedRealtimeThread rt;
        // The first block adopts the second set and the other three play it. The shape is read
        // after the scope closes, since carrierShape() allocates a vector.
        for (int block = 0; block < 4; ++block)
            voice->render (buffer);
        EXPECT_EQ (rt.counts(), quaro::test::RealtimeCounts {});
    }
    EXPECT_EQ (carrierShape (*voice), secondShape);

    auto third = makeSample (1, 4096, "third.wav");
    voice->setImportedSample (third);
    renderOnce (*voice);
    EXPECT_EQ (voice->getSampleFileName(), "third.wav");
}

TEST (WavetableSynthVoice, RefusesStoredSamplesThatDoNotFit)
{
    auto source = makeVoice();
    auto sample = makeSample (2, 100, "s.wav");
    source->setImportedSample (sample);
    // The text is the size in bytes, a dot, then the encoded data. Here the size is 2 channels x
    // 100 samples x 2 bytes = 400.
    const auto data = source->getSampleDataBase64();

    struct Row
    {
        juce::String data;
        int channels, samples;
    };

    // The stated shape must match the stored size exactly: 1 x 100 needs 200 bytes and 2 x 99
    // needs 396, and neither is 400. The last three rows drop the size prefix, claim a huge size,
    // or put an x where the dot belongs.
    const Row rows[] {
        { {}, 2, 100 },  { data, 0, 100 }, { data, 3, 100 }, { data, 2, 0 }, { data, 2, 2880001 },
        { data, 1, 100 }, { data, 2, 99 },  { data.fromFirstOccurrenceOf (".", false, false), 2, 100 },
        // A forged size is refused before anything is decoded.
        { "99999999999999." + data.fromFirstOccurrenceOf (".", false, false), 2, 100 },
        { "400x" + data.fromFirstOccurrenceOf (".", false, false), 2, 100 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.data.length() << " " << row.channels << " " << row.samples);
        auto voice = makeVoice();
        EXPECT_FALSE (voice->restoreSampleFromState (row.data, row.channels, row.samples, "x.wav", 44100.0));
        EXPECT_FALSE (voice->getSampleInfo().has_value());
        EXPECT_TRUE (voice->getSampleDataBase64().isEmpty());
    }

    // The unchanged text with its true shape is accepted, even by a voice that was never prepared,
    // so the refusals above come from the altered values.
    auto voice = makeVoice();
    EXPECT_TRUE (voice->restoreSampleFromState (data, 2, 100, "x.wav", 44100.0));
    EXPECT_EQ (voice->getSampleDataBase64(), data);
}

TEST (WavetableSynthVoice, DelaysTheRightChannelForWidth)
{
    struct Row
    {
        double rate;
        float width;
        int delay;
    };

    // 25 ms at full width, at any rate.
    const Row rows[] { { 44100.0, 1.0f, 1102 }, { 96000.0, 1.0f, 2400 }, { 192000.0, 1.0f, 4800 }, { 48000.0, 0.5f, 600 },
                       { 48000.0, 0.0f, 0 }, { 48000.0, 0.0005f, 0 } };

    // The delay is width x 0.025 x rate, cut to whole samples: 44100 x 0.025 = 1102.5 gives 1102,
    // 48000 x 0.5 x 0.025 gives 600, and a width of 0.0005 gives 0.6, which is no delay at all.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.rate << " " << row.width);
        auto voice = percussion_test::makePrepared ("WavetableSynth", { { "voice_wtsynth_width", row.width },
                                                                        { "voice_wtsynth_decay", 1.0f } }, row.rate);
        ASSERT_NE (voice, nullptr);
        // Start after the width ramp has settled, and compare past the delay.
        juce::AudioBuffer<float> idle (2, 4800);
        voice->render (idle);
        const auto out = percussion_test::render (*voice, 8192, 256);

        // Starting no earlier than the delay keeps n - row.delay from going below zero: a delay of
        // 4800 starts at left sample 0, while a delay of 600 starts at right sample 2648.
        for (int n = juce::jmax (2048 + 600, row.delay); n < 8192; ++n)
            ASSERT_FLOAT_EQ (out.right[(size_t) n], out.left[(size_t) (n - row.delay)]) << n;
    }
}

TEST (WavetableSynthVoice, AWideNotesRightChannelPlaysItsWholeCopyOutBeforeTheVoiceRests)
{
    // The voice rested where the left channel's note ended, which cut the
    // right channel's copy a delay short: a step from a third of the note's
    // level to nothing, and a tail that moved with the rate.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto voice = percussion_test::makePrepared ("WavetableSynth", { { "voice_wtsynth_width", 0.7f },
                                                                        { "voice_wtsynth_decay", 0.42f } }, rate);
        ASSERT_NE (voice, nullptr);
        juce::AudioBuffer<float> idle (2, 4800);
        voice->render (idle);
        // At 44100 this is 771.75, cut to 771. A decay of 0.42 lasts 0.42 to the fourth power,
        // about 31 ms, so the note and its delayed copy both fit in the 0.2 s rendered.
        const auto delay = (int) (0.7f * 0.025f * (float) rate);
        const auto out = percussion_test::render (*voice, (int) (0.2 * rate), 256);
        const auto leftEnd = percussion_test::lastNonZero (out.left);
        // These two checks give the comparison its meaning: the note must outlast the delay, and
        // the delayed copy must end inside the rendered stretch.
        ASSERT_GT (leftEnd, (size_t) delay);
        ASSERT_LT (leftEnd + (size_t) delay, out.right.size());

        for (size_t n = (size_t) delay; n < out.right.size(); ++n)
            ASSERT_FLOAT_EQ (out.right[n], out.left[n - (size_t) delay]) << n;

        // Playing the right channel's copy out must not keep the voice running: it has to be idle
        // by the end of the 0.2 s.
        EXPECT_FALSE (voice->isActive());
    }
}

TEST (WavetableSynthVoice, DecaysOverTheFourthPowerOfItsDecay)
{
    for (const auto decay : { 0.5f, 0.78f })
    {
        SCOPED_TRACE (decay);
        auto voice = percussion_test::makePrepared ("WavetableSynth", { { "voice_wtsynth_decay", decay },
                                                                        { "voice_wtsynth_attack", 5.0f } }, 48000.0);
        const auto samples = percussion_test::samplesUntilIdle (*voice, 96000);
        // The 5 ms attack is 240 samples. A decay of 0.5 gives 0.0625 s, or 3000 samples, and 0.78
        // gives about 17767, both well under the 96000 passed to samplesUntilIdle().
        percussion_test::expectEnvelopeLength (samples, 0.005 * 48000.0, std::pow (decay, 4.0) * 48000.0);
    }
}

TEST (WavetableSynthVoice, InstallsFromAnotherThreadWhileRendering)
{
    // Installs on one thread, renders and triggers on another: every set
    // either plays or is freed once, never both (a sanitizer build checks).
    auto voice = makeVoice();
    voice->prepare (48000.0);
    std::atomic<bool> done { false };

    // Until it is joined, this thread alone triggers and renders. It shares just the voice and the
    // atomic flag with the installing thread; the buffer and block counter are its own.
    std::thread audio ([&voice, &done]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        int block = 0;

        while (! done.load())
        {
            if (block++ % 20 == 0)
                voice->trigger();

            buffer.clear();
            voice->render (buffer);
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        // Sources run from 1 to 4 channels and from 2048 to 5120 samples, so mixed-down files are
        // swapped in as well as mono and stereo ones.
        auto sample = makeSample (1 + i % 4, 2048 + 512 * (i % 7), "loop.wav");
        voice->setImportedSample (sample);
        EXPECT_TRUE (voice->getFramePreviewJson().startsWith ("{\"numFrames\":"));
    }

    done.store (true);
    // The join has to come before renderOnce(), or two threads would render the same voice at
    // once. That extra block adopts the last set if the audio thread stopped before picking it up.
    audio.join();

    // The last install is the one heard.
    renderOnce (*voice);
    auto reference = makeVoice();
    // Repeats the loop's formulas for its last pass, i = 59: 1 + 3 = 4 channels and 2048 + 512 x 3
    // = 3584 samples. If the loop count or formulas change, this line must follow.
    auto last = makeSample (1 + 59 % 4, 2048 + 512 * (59 % 7), "loop.wav");
    reference->setImportedSample (last);
    reference->prepare (48000.0);
    EXPECT_EQ (carrierShape (*voice), carrierShape (*reference));
}
