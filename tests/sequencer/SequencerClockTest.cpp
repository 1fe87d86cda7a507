/*
 * Tests the sequencer's step clock: which step plays, on which sample it fires, and how the
 * position follows tempo changes, seeks, host syncs and a held tracks lock. The static step
 * arithmetic is checked directly; most other tests build a sequencer, set tempo and steps, start
 * it, render samples, then compare the trigger samples noted by a recording voice with figures
 * worked out by hand. Step times come from one relation, samples per step = rate * 15 / BPM, so
 * 120 BPM at 48 kHz gives 6000. The final test runs itself in a child process to read what
 * destruction prints.
 */
#include "SequencerTestHelpers.h"
#include "support/RealtimeGuard.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace quaro::test;

namespace
{
/** The tempo that gives the wanted samples per step at a rate. */
double tempoFor (double samplesPerStep, double rate)
{
    // Four steps make a beat, so a step lasts 60 / 4 = 15 seconds divided by the BPM. Ten samples
    // per step at 48 kHz therefore asks for 72000 BPM.
    return rate * 15.0 / samplesPerStep;
}

/** Takes the write side of a tracks lock on its own thread when asked and
    keeps it until told to let go, as a structural edit does; both calls
    return once the holder has done it. The asking thread only spins on
    atomics, so it can be a thread marked as real-time. */
class WriteSideHolder
{
public:
    // The thread starts inside this initialiser and reads the other members at once, so it must
    // stay the last member declared.
    explicit WriteSideHolder (const TracksLock& l) : lock (l), thread ([this] { run(); }) {}

    // Exit is stored directly instead of through moveTo(), because the thread returns without ever
    // setting now to exit and the wait would not end. The thread also leaves without unlocking, so
    // each hold() needs its release() before destruction.
    ~WriteSideHolder()
    {
        want.store (State::exit);
        thread.join();
    }

    void hold() { moveTo (State::held); }
    void release() { moveTo (State::released); }

private:
    enum class State { released, held, exit };

    // Posts the wish, then yields until the thread reports the same state. Asking for the state
    // already reached returns at once. A hold() waits as long as enterWrite() does.
    void moveTo (State s)
    {
        want.store (s);
        while (now.load() != s)
            std::this_thread::yield();
    }

    // Polls for a wish that differs from the present state. Both lock calls happen here, so the
    // thread that takes the write side is also the one that gives it back.
    void run()
    {
        for (;;)
        {
            const auto s = want.load();
            if (s == State::exit)
                return;
            if (s == State::held && now.load() == State::released)
            {
                lock.enterWrite();
                // Stored only after the lock is taken, so hold() cannot return early. The release
                // branch likewise unlocks before it reports.
                now.store (State::held);
            }
            else if (s == State::released && now.load() == State::held)
            {
                lock.exitWrite();
                now.store (State::released);
            }
            std::this_thread::yield();
        }
    }

    const TracksLock& lock;
    std::atomic<State> want { State::released }, now { State::released };
    std::thread thread;
};
} // namespace

TEST (SequencerClock, StepPositionForEveryPlaybackMode)
{
    // Each row walks the global step up from 0. The divider holds every track step for that many
    // global steps: in reverse with divider 2 and length 16, global step 4 gives 4 / 2 = 2, and 15
    // - 2 = 13.
    struct Row
    {
        const char* name;
        int divider, length;
        std::uint32_t mode;
        std::vector<int> expected; // track steps for global steps 0, 1, 2 ...
    };

    // The even and odd rows wrap after the last position of their kind, so length 7 repeats after
    // 6. An odd walk over length 1 has no odd position and stays on 0. The pendulum does not
    // repeat its end points: length 8 has a period of 14, so global step 14 is back at 0. With
    // length 2 that period is 2, the same as forward.
    const Row rows[] = {
        { "forward", 1, 4, 0, { 0, 1, 2, 3, 0, 1 } },
        { "forward, divider 2", 2, 16, 0, { 0, 0, 1, 1, 2, 2 } },
        { "reverse, divider 2", 2, 16, 1, { 15, 15, 14, 14, 13 } },
        { "even", 1, 7, 2, { 0, 2, 4, 6, 0 } },
        { "odd", 1, 6, 3, { 1, 3, 5, 1 } },
        { "odd, length 1", 1, 1, 3, { 0, 0, 0 } },
        { "pendulum, length 8", 1, 8, 5, { 0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1 } },
        { "pendulum, length 2 plays forward", 1, 2, 5, { 0, 1, 0, 1 } },
        { "unknown mode plays forward", 1, 3, 9, { 0, 1, 2, 0 } },
        { "length 0 counts as 1", 1, 0, 0, { 0, 0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        for (size_t k = 0; k < row.expected.size(); ++k)
            EXPECT_EQ (Sequencer::stepPositionForMode ((juce::int64) k, row.divider, row.length, row.mode, 0), row.expected[k])
                << "global step " << k;
    }
}

// A draw depends only on its arguments: equal seeds must give equal sequences, and another seed
// must change at least one of the 64 values.
TEST (SequencerClock, RandomModeStaysInRangeAndFollowsTheSeed)
{
    std::vector<int> a, b, c;
    for (juce::int64 k = 0; k < 64; ++k)
    {
        a.push_back (Sequencer::stepPositionForMode (k, 1, 16, 4, 1234));
        b.push_back (Sequencer::stepPositionForMode (k, 1, 16, 4, 1234));
        c.push_back (Sequencer::stepPositionForMode (k, 1, 16, 4, 99));
        EXPECT_GE (a.back(), 0);
        EXPECT_LT (a.back(), 16);
    }
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
    // Not a disguised forward walk.
    EXPECT_NE (a, (std::vector<int> (a.size(), a.front())));
}

TEST (SequencerClock, CollectsStepsInAWindowShiftedHalfASample)
{
    auto seq = makeSequencer (0, 48000.0);
    seq->setTempo (tempoFor (10.0, 48000.0));
    ASSERT_DOUBLE_EQ (seq->getSamplesPerStep(), 10.0);

    struct Row
    {
        double start, end;
        std::vector<juce::int64> expected;
    };
    // A step counts when its time is at or after start - 0.5 and before end - 0.5. The first row
    // covers 99.1 up to 120.0, so 100 and 110 are in, while 120 falls on the excluded end. The row
    // from -30 shows that no step before 0 is reported, and an empty window gives none.
    const Row rows[] = {
        { 99.6, 120.5, { 10, 11 } },
        { 99.4, 100.0, {} },  // 100 is not before 100 - 0.5
        { 99.4, 100.6, { 10 } },
        { 100.6, 110.4, {} },
        { -30.0, 5.0, { 0 } },
        { 50.0, 50.0, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.start) + ".." + juce::String (row.end));
        std::array<Sequencer::StepInfo, 16> out {};
        const int n = seq->collectStepsInWindow (row.start, row.end, out.data(), (int) out.size());
        std::vector<juce::int64> got;
        for (int i = 0; i < n; ++i)
        {
            got.push_back (out[(size_t) i].globalStep);
            // The reported time stays the step's own unshifted time; the half sample only decides
            // which window owns it.
            EXPECT_DOUBLE_EQ (out[(size_t) i].timeSamples, (double) out[(size_t) i].globalStep * 10.0);
        }
        EXPECT_EQ (got, row.expected);
    }
}

TEST (SequencerClock, ATriggerLandsOnTheExactSampleOfItsStep)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double tempos[] = { 60.0, 97.0, 140.0, 174.0, 300.0 };

    for (const double rate : rates)
    {
        for (const double bpm : tempos)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (bpm) + " BPM");
            auto seq = makeSequencer (1, rate);
            seq->setTempo (bpm);
            for (int s = 0; s < 16; ++s)
                seq->setStep (1, s, true);

            seq->start();
            const double sps = seq->getSamplesPerStep();
            const int steps = 20;
            // Stops half a step after step 19 begins, so 20 triggers fit and step 20 is not
            // reached. Running past the 16 steps set also covers the wrap to the pattern's start.
            renderSamples (*seq, (int) std::ceil (sps * (steps - 0.5)));

            auto* voice = recordingVoice (*seq, 1);
            ASSERT_EQ (voice->getNumTriggers(), steps);
            // The product is rounded down, not a running sum of rounded steps. At 44.1 kHz and 97
            // BPM a step is about 6819.59 samples, so step 2 belongs on 13639, whereas adding 6819
            // twice would give 13638.
            for (int k = 0; k < steps; ++k)
                EXPECT_EQ (voice->getTriggerSample (k), (juce::int64) std::floor (k * sps)) << "step " << k;
        }
    }
}

TEST (SequencerClock, RefusesATempoThatIsNotAPositiveFiniteNumber)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // NaN needs its own row because every ordered comparison with it is false, so a check for
    // values at or below zero alone would not catch it.
    const double refused[] = { 0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), infinity, -infinity };

    for (const double bpm : refused)
    {
        SCOPED_TRACE (bpm);
        auto seq = makeSequencer (1);
        seq->setTempo (120.0); // 6000 samples per step
        seq->setStep (1, 0, true);
        seq->setStep (1, 1, true);
        seq->start();

        // Sent while playing, so a refused value must leave both the old tempo and the step length
        // derived from it in place.
        seq->setTempo (bpm);
        EXPECT_EQ (seq->getTempo(), 120.0);
        EXPECT_EQ (seq->getSamplesPerStep(), 6000.0);

        // The clock goes on counting steps.
        renderSamples (*seq, 6000 + 32);
        auto* voice = recordingVoice (*seq, 1);
        ASSERT_EQ (voice->getNumTriggers(), 2);
        EXPECT_EQ (voice->getTriggerSample (1), 6000);
    }
}

TEST (SequencerClock, SlowingDownReevaluatesFromTheCurrentStep)
{
    // At 300 BPM a step is 2400 samples; the renderer evaluates steps up to
    // 0.75 step ahead. Slowing to 60 BPM puts the position back in step 0.
    struct Row
    {
        int rendered;
        juce::int64 cursorBefore, cursorAfter;
    };
    // After 4000 samples the look-ahead reaches 4000 / 2400 + 0.75 = 2.42, so step 2 is already
    // evaluated. At 60 BPM a step is 12000 samples and the position is in step 0; the cursor drops
    // to -1 so that step 0 comes next. After 2496 samples the reach is 1.79, and a cursor one step
    // ahead is kept.
    const Row rows[] = {
        { 4000, 2, -1 }, // two steps ahead of step 0: evaluated again from step 0
        { 2496, 1, 1 },  // one step ahead: stays
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rendered);
        auto seq = makeSequencer (0);
        seq->setTempo (300.0);
        seq->start();
        renderSamples (*seq, row.rendered);
        ASSERT_EQ (seq->getLastEvaluatedStep(), row.cursorBefore);

        seq->setTempo (60.0);
        EXPECT_EQ (seq->getLastEvaluatedStep(), row.cursorAfter);

        // The same tempo again changes nothing.
        seq->setTempo (60.0);
        EXPECT_EQ (seq->getLastEvaluatedStep(), row.cursorAfter);
    }
}

// start() is not called here, yet the position must move by each rendered sample. A cursor of -1
// means that no step has been evaluated.
TEST (SequencerClock, PositionAdvancesWhileStoppedButNoStepIsEvaluated)
{
    auto seq = makeSequencer (1);
    seq->setStep (1, 0, true);
    renderSamples (*seq, 640);
    EXPECT_DOUBLE_EQ (seq->getPositionSamples(), 640.0);
    EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), 0);
    EXPECT_EQ (seq->getLastEvaluatedStep(), -1);
}

TEST (SequencerClock, SeekPlaysTheStepItLandsInOnce)
{
    auto seq = makeSequencer (1);
    seq->setTempo (120.0); // 6000 samples per step at 48 kHz
    for (int s = 0; s < 16; ++s)
        seq->setStep (1, s, true);
    seq->start();
    renderSamples (*seq, 64);
    auto* voice = recordingVoice (*seq, 1);
    // Drops the trigger of step 0, so the counts below cover only what follows the seek.
    voice->clearRecord();

    // Lands on sample 30100, 100 samples into step 5. The later request for 30900 is still in step
    // 5 and must leave the position at 30100.
    seq->seekToSample (6000 * 5 + 100);
    EXPECT_EQ (seq->getPublishedStep(), 5);
    EXPECT_EQ (seq->getCurrentStep(), 5);
    // Inside the published step a second seek does nothing.
    seq->seekToSample (6000 * 5 + 900);
    EXPECT_DOUBLE_EQ (seq->getPositionSamples(), 6000.0 * 5 + 100);

    renderSamples (*seq, 6000);
    // Step 5 fires at once (its time has passed), step 6 on its sample.
    ASSERT_EQ (voice->getNumTriggers(), 2);
    // Step 6 is due at 36000, which is 5900 samples after the seek position. Comparing the two
    // triggers with each other avoids relying on where the voice began counting.
    EXPECT_EQ (voice->getTriggerSample (1) - voice->getTriggerSample (0), 6000 - 100);
}

TEST (SequencerClock, HostFollowWaitsForTheFirstHostPosition)
{
    // The sequencer is given only the address of this host, so the host is declared first and
    // outlives it.
    FakeSequencerHost host;
    host.followsHost = true;
    auto seq = makeSequencer (1);
    seq->host.store (&host);
    seq->setTempo (120.0);
    seq->setStep (1, 2, true);

    seq->start();
    EXPECT_TRUE (seq->isWaitingForHostStart());
    // Sample 12000 is the exact start of step 2, the one step that is set, so the first sync both
    // ends the wait and makes that step fire.
    seq->syncToHostPosition (6000 * 2, std::nullopt);
    EXPECT_FALSE (seq->isWaitingForHostStart());
    EXPECT_EQ (seq->getPublishedStep(), 2);
    renderSamples (*seq, 64);
    EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), 1);

    // The same position again counts as moving forward: nothing re-evaluated.
    seq->syncToHostPosition (6000 * 2 + 64, std::nullopt);
    renderSamples (*seq, 64);
    EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), 1);
    seq->host.store (nullptr);
}

TEST (SequencerClock, BitwigStartLateInAStepSkipsIt)
{
    struct Row
    {
        int samplesIntoStep;
        int expectedTriggers;
    };
    // Step 3 starts at 18000. Joining at 18600 must not play it, while joining at 18400 still
    // does; the two offsets lie on either side of the 512-sample block. Step 4, at 24000, is
    // beyond the rendered block, so only step 3 can be counted.
    const Row rows[] = { { 600, 0 }, { 400, 1 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.samplesIntoStep);
        FakeSequencerHost host;
        host.followsHost = true;
        auto seq = makeSequencer (1, 48000.0, 512);
        seq->host.store (&host);
        seq->hostIsBitwig.store (true);
        seq->setTempo (120.0);
        seq->setStep (1, 3, true);
        seq->start();
        seq->syncToHostPosition (6000 * 3 + row.samplesIntoStep, std::nullopt);
        renderSamples (*seq, 512, 512);
        EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers(), row.expectedTriggers);
        seq->host.store (nullptr);
    }
}

TEST (SequencerClock, BlocksThatMeetAStructuralEditKeepTheHostsTimeline)
{
    // A host at 120 BPM (6000 samples a step at 48 kHz) plays 512-sample
    // blocks, each rendered as 16 sub-blocks of 32 after one host sync. While
    // another thread holds the write side, the sub-blocks [from, to) cannot
    // render: they stay silent, the steps they pass fire at the first sample
    // that renders after them, and every later step lands on its host sample.
    constexpr int sub = 32, subsPerHostBlock = 16, numSubs = 1200;
    constexpr double sps = 6000.0;
    struct Row
    {
        const char* name;
        int from, to;
    };
    // In samples the held ranges are 5888 to 6080, 11680 to 12064, 12800 to 23680 and 11520 to
    // 11904. In the third, step 3 at 18000 is more than 0.75 step (4500 samples) from either end.
    // The -1 row never matches a sub-block index, so nothing is held.
    const Row rows[] = {
        { "nothing held (the warm-up: first uses are not counted)", -1, -1 },
        { "across step 1, inside one host block", 184, 190 },
        { "across a host sync and step 2", 365, 377 },
        { "across step 3, further from both ends than the renderer looks", 400, 740 },
        { "ending inside a host block, just before step 2", 360, 372 },
    };

    RealtimeCounts counts;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        FakeSequencerHost host;
        host.followsHost = true;
        auto seq = makeSequencer (1);
        seq->host.store (&host);
        seq->setTempo (120.0);
        for (int s = 0; s < 16; ++s)
            seq->setStep (1, s, true);
        seq->start();

        // Built before the real-time scope so that starting the thread is not counted, and after
        // the sequencer so that it is joined before the lock it refers to goes away.
        WriteSideHolder holder (seq->tracksLock);
        juce::AudioBuffer<float> buffer (2, sub);
        {
            const ScopedRealtimeThread realtime;
            for (int i = 0; i < numSubs; ++i)
            {
                // The lock changes hands before the sync and the render, so sub-block from is the
                // first silent one and sub-block to the first that renders again.
                if (i == row.from)
                    holder.hold();
                if (i == row.to)
                    holder.release();
                // One sync per 512 samples, also while the write side is held. The second argument
                // is the same position in beats: four steps of 6000 samples make 24000 per beat.
                if (i % subsPerHostBlock == 0)
                    seq->syncToHostPosition ((juce::int64) i * sub, (double) i * sub / (4.0 * sps));
                seq->processBlock (buffer);
            }
            // Copied out while the guard still exists; the checks run after the scope has closed.
            counts = realtime.counts();
        }
        if (ScopedRealtimeThread::isActive() && &row != &rows[0])
        {
            EXPECT_EQ (counts, RealtimeCounts {});
        }

        // The voice counts the samples it rendered: host time less the held ones.
        const juce::int64 heldFrom = (juce::int64) row.from * sub, heldTo = (juce::int64) row.to * sub;
        std::vector<juce::int64> expected;
        for (int k = 0; (double) k * sps < numSubs * sub; ++k)
        {
            const auto at = (juce::int64) ((double) k * sps);
            // Steps before the hold keep their sample. Later ones move to the end of the hold if
            // they fell inside it, then lose its length. For 5888 to 6080, step 1 gives max(6000,
            // 6080) - 192 = 5888 and step 2 gives 12000 - 192 = 11808.
            if (at < heldFrom)
                expected.push_back (at);
            else
                expected.push_back (juce::jmax (at, heldTo) - (heldTo - heldFrom));
        }
        EXPECT_EQ (recordedTriggers (*seq, 1), expected);
        // The position covers all 38400 samples, including those that stayed silent.
        EXPECT_DOUBLE_EQ (seq->getPositionSamples(), (double) numSubs * sub);
        seq->host.store (nullptr);
    }
}

TEST (SequencerClock, OfflineOptionsKeepALoopOfAtLeastOneStep)
{
    auto seq = makeSequencer (0);
    Sequencer::OfflineRenderOptions options;
    options.seed = 7;
    // Zero must be raised to one step. Step 5 then wraps to step 0, which is why the two draws
    // below have to be equal.
    options.loopSteps = 0;
    seq->beginOfflineRender (options);
    EXPECT_TRUE (seq->isOfflineRendering());
    // With a loop of one step every step draws the same numbers.
    EXPECT_EQ (seq->splitMix64Unit (1, 0, 0, 1), seq->splitMix64Unit (1, 5, 0, 1));
    seq->endOfflineRender();
    EXPECT_FALSE (seq->isOfflineRendering());
}

TEST (Sequencer, ReportsEachMemberGroupAsItIsDestroyed)
{
    // The parent runs this same test in a child process and reads its output; the child skips this
    // branch and only builds and destroys a sequencer.
    if (! quaro::test::isChildProcess())
    {
        const auto result = quaro::test::runTestInChild ("Sequencer.ReportsEachMemberGroupAsItIsDestroyed");
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const char* const expected[] = { "sampleLoadingPool destroyed - THIS IS FIRST", "stateChangeCallback destroyed",
                                         "trackBuffers destroyed", "volumeSmoothers destroyed", "rmsMeterData destroyed",
                                         "lfoManager destroyed", "macroManager destroyed", "patternBank destroyed",
                                         "tracksLock destroyed", "tracks destroyed",
                                         "FINAL - all members destroyed successfully" };
        int from = 0;
        for (const auto* label : expected)
        {
            // Matching the whole line with its prefix keeps "tracks destroyed" distinct from the
            // other labels.
            const auto line = juce::String ("[Sequencer] Sentinel: ") + label + " - previous member destroyed\n";
            const auto at = result.output.indexOf (from, line);
            EXPECT_GE (at, 0) << "missing or out of order: " << label;
            // Each search starts where the last match was found, which enforces the order. A
            // missing label gives -1, and the maximum then keeps the old place so that the
            // remaining labels are still checked.
            from = juce::jmax (from, at);
        }
        return;
    }

    auto sequencer = quaro::test::makeSequencer (2);
    sequencer.reset();
}
