#include "UndoFixture.h"

#include "support/RealtimeGuard.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace quaro::test;

namespace
{
using A = UndoableMinimalAction;
} // namespace

/*  The audio thread renders the whole time while the message thread adds and
    removes tracks, records them and undoes and redoes them (minimal kinds and
    whole-song restores alike), a wavetable voice playing a loaded sample
    among them, so every new list hands the voices built for it the frames
    the history shares. It never waits, allocates or frees; it may render
    silence while a swap holds the track list. */
TEST_F (UndoTest, AudioKeepsRenderingThroughUndoAndRedoOfStructuralEdits)
{
    ASSERT_EQ (manager->addTrack ("WavetableSynth"), 4);
    auto source = std::make_unique<juce::AudioBuffer<float>> (1, 20000);
    for (int i = 0; i < source->getNumSamples(); ++i)
        source->setSample (0, i, 0.5f * std::sin (0.013f * (float) i));
    ASSERT_TRUE (sequencer().loadSampleFromBuffer (4, std::move (source), "table", nullptr, 44100.0));
    const auto wavetable = manager->getTrackId (4);

    for (int t = 1; t <= 4; ++t)
        for (int s = 0; s < 16; s += 2)
            manager->setStep (t, s, true);
    sequencer().start();

    std::atomic<bool> ready { false }, stop { false };
    std::atomic<int> blocks { 0 };
    RealtimeCounts counts;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        for (int i = 0; i < 200; ++i) // warm-up: first-use allocations happen here
            sequencer().processBlock (buffer);

        const ScopedRealtimeThread rt;
        ready.store (true);
        while (! stop.load())
        {
            sequencer().processBlock (buffer);
            blocks.fetch_add (1);
        }
        counts = rt.counts();
    });

    while (! ready.load())
        std::this_thread::yield();

    // Each edit must see the audio thread render at least one more block.
    const auto rendersOn = [&]
    {
        const int seen = blocks.load();
        while (blocks.load() < seen + 4)
            std::this_thread::yield();
    };

    const std::vector<std::function<void()>> edits {
        [&] { record (A::AddTrackChange { manager->addTrack ("ClapVoice"), "ClapVoice" }, "Add"); },
        [&] { manager->undo(); },
        [&] { manager->redo(); },
        [&]
        {
            const auto xml = manager->getTrackStateXml (2);
            manager->removeTrack (2);
            record (A::RemoveTrackChange { 2, xml }, "Remove");
        },
        [&] { manager->undo(); },
        [&] { manager->redo(); },
        [&]
        {
            const auto before = manager->createUndoSnapshotXml();
            manager->addTrack ("SnareVoice");
            record (A::StateSnapshotChange { before, manager->createUndoSnapshotXml() }, "Add");
        },
        [&] { manager->undo(); },
        [&] { manager->redo(); },
        [&]
        {
            manager->beginUndoTransaction ("Remove Track");
            manager->removeTrack (manager->findTrackIndex (wavetable));
            manager->endUndoTransaction();
        },
        [&] { manager->undo(); },
        [&] { manager->redo(); },
        [&] { manager->undo(); },
    };
    for (const auto& edit : edits)
    {
        edit();
        rendersOn();
    }

    stop.store (true);
    audio.join();

    EXPECT_EQ (sequencer().getNumTracks(), 6);
    EXPECT_GE (manager->findTrackIndex (wavetable), 1);
    if (ScopedRealtimeThread::isActive())
    {
        EXPECT_EQ (counts, RealtimeCounts {});
    }
}
