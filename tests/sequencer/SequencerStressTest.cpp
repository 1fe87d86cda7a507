#include "SequencerTestHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace quaro::test;

namespace
{
/** Every structural and step edit a page can make, picked by a seeded generator. */
void editOnce (Sequencer& seq, std::mt19937& random, int& nextId)
{
    const int numTracks = seq.getNumTracks();
    auto anyTrack = [&] { return numTracks > 1 ? 1 + (int) (random() % (unsigned) (numTracks - 1)) : 1; };

    switch (random() % 9)
    {
        case 0:
            if (numTracks < Sequencer::maxTracks)
                addTrackWithVoice (seq, std::make_unique<RecordingVoice>(), "stress" + juce::String (nextId++));
            break;
        case 1:
            if (numTracks > 2)
                seq.removeTrack (anyTrack());
            break;
        case 2:
            seq.moveTrack (anyTrack(), anyTrack());
            break;
        case 3:
            seq.switchTrackVoice (anyTrack(), "BusVoice");
            break;
        case 4:
            if (numTracks < Sequencer::maxTracks)
                seq.duplicateTrack (anyTrack());
            break;
        case 5:
            seq.setStepParameter (anyTrack(), (int) (random() % 16), "filter_frequency", 400.0f + (float) (random() % 4000));
            break;
        case 6:
            seq.setCurrentPattern ((int) (random() % 8));
            break;
        case 7:
            seq.triggerTrack (anyTrack(), (int) (random() % 32), -2);
            break;
        default:
            for (int i = 0; i < 4; ++i)
            {
                const int t = anyTrack(), s = (int) (random() % 16);
                seq.setStep (t, s, ! seq.getStep (t, s));
            }
            break;
    }
}
} // namespace

/** A message thread edits the track list and the steps while an audio thread
    renders 32-sample blocks with every track playing 16th notes. Run it under
    ThreadSanitizer (build-tsan) to see races; here it also checks that the
    engine keeps rendering and stays consistent. */
TEST (SequencerStress, StructuralEditsWhileTheAudioThreadRenders)
{
    auto seq = makeSequencer (8, 48000.0, 32);
    seq->setTempo (174.0);
    for (int t = 1; t < seq->getNumTracks(); ++t)
        for (int s = 0; s < 16; ++s)
            seq->setStep (t, s, true);
    seq->start();

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> badSample { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        while (! done.load())
        {
            seq->processBlock (buffer);
            if (! std::isfinite (buffer.getSample (0, 0)) || std::abs (buffer.getSample (0, 0)) > 1.0f)
                badSample.store (true);
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (20261215);
    int nextId = 0;
    constexpr int edits = 400;
    for (int i = 0; i < edits; ++i)
    {
        editOnce (*seq, random, nextId);
        // Let the audio thread render at least one block per edit, so edits
        // meet blocks in every phase (a handshake, not a sleep).
        const int seen = blocks.load();
        while (blocks.load() == seen)
            std::this_thread::yield();
    }

    done.store (true);
    audio.join();

    EXPECT_FALSE (badSample.load());
    EXPECT_GE (blocks.load(), edits);
    ASSERT_GE (seq->getNumTracks(), 2);
    EXPECT_TRUE (seq->getTrack (0)->isMaster);
    // Every track is whole after the edits: ready, with processors and an id.
    for (int t = 1; t < seq->getNumTracks(); ++t)
    {
        SCOPED_TRACE (t);
        const auto* track = seq->getTrack (t);
        EXPECT_TRUE (track->prepared.load());
        EXPECT_NE (track->delayProcessor, nullptr);
        EXPECT_TRUE (track->trackId.isNotEmpty());
    }
}

/** The page's play, stop and seek and a pattern switch come from a thread that
    does not render; what they reset (voices, pending events, positions) must
    never change under a block being rendered. */
TEST (SequencerStress, TransportCallsFromBesideTheRendererNeverMeetABlock)
{
    auto seq = makeSequencer (4, 48000.0, 32);
    std::vector<RecordingVoice*> voices;
    for (int t = 1; t < seq->getNumTracks(); ++t)
    {
        voices.push_back (dynamic_cast<RecordingVoice*> (seq->getTrack (t)->voice.get()));
        ASSERT_NE (voices.back(), nullptr);
        voices.back()->burstLength = 1 << 30;
        for (int s = 0; s < 16; ++s)
            seq->setStep (t, s, true);
    }
    seq->setTempo (174.0);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        while (! done.load())
        {
            seq->processBlock (buffer);
            blocks.fetch_add (1);
        }
    });

    // A thread of its own: the test's thread may have rendered in an earlier test.
    std::thread page ([&]
    {
        for (int i = 0; i < 1200; ++i)
        {
            switch (i % 4)
            {
                case 0: seq->start(); break;
                case 1: seq->seekToSample (48000 * (i % 7)); break;
                case 2: seq->setCurrentPattern (i % 3); break;
                default: seq->stop(); break;
            }
            const int seen = blocks.load();
            while (blocks.load() == seen && ! done.load())
                std::this_thread::yield();
        }
    });
    page.join();
    done.store (true);
    audio.join();

    int resets = 0, resetsDuringRender = 0;
    for (const auto* v : voices)
    {
        resets += v->resets.load();
        resetsDuringRender += v->resetsDuringRender.load();
    }
    EXPECT_GE (resets, 300 * (int) voices.size()) << "every stop resets the voices";
    EXPECT_EQ (resetsDuringRender, 0);
    EXPECT_FALSE (seq->isPlaying());
}
