/*
 * Checks the siren voice and the recording built into the program. A new voice comes with the
 * recording already loaded and shares the decoded sample with other sirens, while its text
 * encoding is made only on request. A restored sample takes the recording's place and must survive
 * later prepares. The embedded bytes are also compared with the source file, and Python reads that
 * file as an independent check.
 */
#include "voices/DubSirenVoice.h"
#include "voices/VoiceFactory.h"

#include "parameters/catalogue/BuiltInParameterDefinitions.h"
#include "resources/dubsiren/SampleFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::File sirenFile()
{
    return quaro::test::sourceDirectory().getChildFile ("src/resources/dubsiren/dubsiren.wav");
}
} // namespace

TEST (DubSirenVoice, InstallsTheEmbeddedRecordingWhenMade)
{
    ensureBuiltInParameterDefinitions();
    const auto& factories = getVoiceFactories();
    const auto entry = factories.find ("DubSiren");
    ASSERT_NE (entry, factories.end());

    auto made = entry->second();
    auto* voice = dynamic_cast<DubSirenVoice*> (made.get());
    ASSERT_NE (voice, nullptr);

    EXPECT_EQ (voice->getName(), "Dub Siren");
    EXPECT_EQ (voice->getDescription(), "The greatest sound ever recorded.");
    EXPECT_TRUE (voice->isEmbeddedLoaded());
    EXPECT_EQ (voice->getSampleName(), juce::String());
    EXPECT_EQ (voice->getNumChannels(), 2);
    EXPECT_EQ (voice->getNumSamples(), 38360);
    EXPECT_EQ (voice->getSampleRate(), 44100.0);
    // 38360 frames at 44100 per second last 0.8698 s.
    EXPECT_NEAR (voice->getDurationSeconds(), 0.8698, 1.0e-4);

    // It sounds: a trigger renders a loud siren, not silence.
    voice->prepare (48000.0);
    voice->trigger();
    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    voice->render (buffer);
    EXPECT_GT (buffer.getRMSLevel (0, 0, 4800), 0.1f);
    EXPECT_GT (buffer.getRMSLevel (1, 0, 4800), 0.1f);
}

TEST (DubSirenVoice, EverySirenPlaysOneDecodedRecordingAndEncodesItOnlyWhenAsked)
{
    DubSirenVoice first, second;
    ASSERT_NE (first.getSharedSample(), nullptr);
    EXPECT_EQ (first.getSharedSample(), second.getSharedSample()) << "decoded once, shared";

    // A siren made for a song whose saved sample replaces the recording at
    // once never encodes the recording; a save that asks gets its text.
    EXPECT_FALSE (first.getReadyEncodedData().has_value());
    // This call has to come after the check above, because it is the one that produces the encoded
    // text.
    EXPECT_EQ (first.getEncodedData(), first.getSharedSample()->data.toBase64Encoding());
}

TEST (DubSirenVoice, PrepareKeepsARestoredSampleInPlaceOfTheEmbeddedOne)
{
    DubSirenVoice voice;
    // Two channels of two bytes each for 100 frames make 400 zeroed bytes.
    juce::MemoryBlock restored (2 * 2 * 100, true);
    ASSERT_TRUE (voice.loadFromEncodedData (restored.toBase64Encoding(), 2, 100, "saved", 44100.0));

    // Prepares twice at different rates, as neither the first call nor a change of rate may bring
    // the embedded recording back.
    voice.prepare (44100.0);
    voice.prepare (48000.0);
    EXPECT_EQ (voice.getNumSamples(), 100);
    EXPECT_EQ (voice.getSampleName(), "saved");
}

TEST (DubSirenVoice, EmbeddedBytesAreTheCommittedFile)
{
    juce::MemoryBlock file;
    ASSERT_TRUE (sirenFile().loadFileAsData (file));
    // Equal sizes are required first, since the comparison below reads that many bytes from both
    // sides.
    ASSERT_EQ ((int) file.getSize(), sample_files::dubsiren_wavSize);
    EXPECT_EQ (std::memcmp (file.getData(), sample_files::dubsiren_wav, file.getSize()), 0);
    EXPECT_EQ (sample_files::dubsiren_wavSize, 153518);
}

// An independent reader: Python's wave module, started with an argument vector.
TEST (DubSirenVoice, RecordingReadsBackWithPythonsWaveModule)
{
    const auto python = juce::File ("/usr/bin/python3");
    if (! python.existsAsFile())
        GTEST_SKIP() << "python3 is not installed";

    // The path is an argument of its own and not part of the script text, so spaces or quotes in
    // it need no escaping.
    const juce::StringArray arguments { python.getFullPathName(), "-c",
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnframes(), w.getnchannels(), w.getsampwidth() * 8, w.getframerate())\n",
        sirenFile().getFullPathName() };

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (arguments));
    // Reads the output before waiting, so the child cannot block on a full pipe.
    const auto output = child.readAllProcessOutput().trim();
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_EQ (output, "38360 2 16 44100");
}
