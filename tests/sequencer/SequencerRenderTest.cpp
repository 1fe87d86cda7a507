#include "SequencerTestHelpers.h"
#include "voices/tonal/BusVoice.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quaro::test;

namespace
{
constexpr int block = 32;

/** Renders one block into a stereo buffer and returns it. */
juce::AudioBuffer<float> renderOne (Sequencer& seq, int n = block)
{
    juce::AudioBuffer<float> out (2, n);
    seq.processBlock (out);
    return out;
}

float sampleOf (const Sequencer& seq, int track, int i)
{
    const auto* b = seq.getTrackBuffer (track);
    return b != nullptr ? b->getSample (0, i) : std::nanf ("");
}

/** Renders numSamples as the processor does under a host whose blocks hold
    hostBlock samples: in sub-blocks of 32 on the sequencer's timeline, a
    sub-block that a host block ends inside in parts. After each part,
    afterPart (samples rendered, whether the part ended its sub-block). */
template <typename AfterPart>
juce::AudioBuffer<float> renderUnderHostBlocks (Sequencer& seq, int numSamples, int hostBlock, AfterPart&& afterPart)
{
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();
    for (int done = 0; done < numSamples;)
    {
        const int phase = done % block;
        const int n = juce::jmin (block - phase, hostBlock - done % hostBlock, numSamples - done);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, done, n);
        if (n == block)
            seq.processBlock (view);
        else
            seq.processSubBlockPart (view, phase, block);
        done += n;
        afterPart (done, (phase + n) % block == 0);
    }
    return out;
}

juce::AudioBuffer<float> renderUnderHostBlocks (Sequencer& seq, int numSamples, int hostBlock)
{
    return renderUnderHostBlocks (seq, numSamples, hostBlock, [] (int, bool) {});
}
} // namespace

TEST (SequencerRender, MasterStageSoftClipsTheScaledSumAndAppliesTheMasterVolume)
{
    struct Row
    {
        const char* name;
        float level, trackVolume, masterVolume;
    };
    const Row rows[] = {
        { "quiet", 0.1f, 0.5f, 0.8f },
        { "hot sum", 1.0f, 2.0f, 0.8f },
        { "master turned down", 0.5f, 1.0f, 0.3f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        FakeSequencerHost host;
        host.hostVolumes[0] = row.masterVolume;
        host.hostVolumes[1] = row.trackVolume;
        auto seq = makeSequencer (1);
        recordingVoice (*seq, 1)->level = row.level;
        seq->host.store (&host);

        // Let the volume ramps settle in silence first.
        renderSamples (*seq, 1024);
        seq->triggerTrack (1, 5, -1);
        const auto out = renderOne (*seq);

        EXPECT_EQ (out.getSample (0, 4), 0.0f);
        // The first sample of a sound passes the DC blockers unchanged.
        const float track = sampleOf (*seq, 1, 5);
        EXPECT_NEAR (track, row.level, 1.0e-3f * row.level);
        const float expected = std::tanh (0.8f * track * row.trackVolume) * row.masterVolume;
        EXPECT_NEAR (out.getSample (0, 5), expected, 1.0e-3f * expected);
        seq->host.store (nullptr);
    }
}

TEST (SequencerRender, MuteKeepsTheTrackBufferAndSoloSilencesTheOthers)
{
    struct Row
    {
        const char* name;
        bool mute1, solo2;
        bool track1Triggered, track1BufferSounds, outputSounds;
    };
    const Row rows[] = {
        { "plain", false, false, true, true, true },
        { "muted: rendered and copied, not mixed", true, false, true, true, false },
        { "another soloed: fired silently", false, true, false, false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeSequencer (2);
        seq->setTempo (120.0);
        seq->setStep (1, 0, true);
        seq->setTrackMuted (1, row.mute1);
        seq->setTrackSolo (2, row.solo2, false);
        seq->start();
        const auto out = renderOne (*seq);

        EXPECT_EQ (recordingVoice (*seq, 1)->getNumTriggers() == 1, row.track1Triggered);
        EXPECT_EQ (seq->getTrackBuffer (1)->getMagnitude (0, block) > 0.1f, row.track1BufferSounds);
        EXPECT_EQ (out.getMagnitude (0, block) > 0.01f, row.outputSounds);
        // A fired-silently event is consumed, not left pending.
        EXPECT_EQ (seq->getTrack (1)->pendingEvents.size(), 0);
    }
}

TEST (SequencerRender, AChokeFadesLaterTracksFromTheEventAndEarlierOnesFromTheNextBlock)
{
    // Tracks 1 and 3 sound; then all three join group 0 and track 2 fires
    // at sample 10 of a block.
    auto seq = makeSequencer (3);
    seq->triggerTrack (1, 0, -1);
    seq->triggerTrack (3, 0, -1);
    renderSamples (*seq, 256);
    for (int t = 1; t <= 3; ++t)
        seq->setTrackChokeGroup (t, 0, false);
    auto* v1 = recordingVoice (*seq, 1);
    auto* v3 = recordingVoice (*seq, 3);
    const int resets1 = v1->resets.load(), resets3 = v3->resets.load();
    ASSERT_GT (seq->getTrackBuffer (3)->getMagnitude (0, block), 0.1f);

    seq->triggerTrack (2, 10, -1);
    renderOne (*seq);

    // Track 3 (rendered after the choking track) fades from sample 10 within
    // 1 ms (48 samples).
    const auto* b3 = seq->getTrackBuffer (3);
    EXPECT_NEAR (b3->getMagnitude (0, 0, 10), 0.5f, 0.01f);
    EXPECT_LT (b3->getMagnitude (0, 28, 4), 0.5f * 0.7f);
    EXPECT_GT (b3->getMagnitude (0, 28, 4), 0.5f * 0.4f);
    // Track 1 (already rendered) is untouched in this block.
    EXPECT_GT (std::abs (sampleOf (*seq, 1, block - 1)), 0.1f);

    renderOne (*seq);
    renderOne (*seq);
    // Track 1 fades in the next block and both reach silence.
    EXPECT_LT (seq->getTrackBuffer (1)->getMagnitude (0, block - 8, 8), 0.01f);
    EXPECT_LT (seq->getTrackBuffer (3)->getMagnitude (0, block - 8, 8), 0.01f);
    EXPECT_EQ (v1->resets.load(), resets1 + 1);
    EXPECT_EQ (v3->resets.load(), resets3 + 1);
    EXPECT_FALSE (seq->getTrack (1)->chokeFading);
}

TEST (SequencerRender, VoicesRenderAroundEachDueEventAndOneWithoutAFadeOutIsNotFadedAhead)
{
    // Offsets around the 0.5 ms after the block's end where fades once began.
    for (const int offset : { 40, block + 23, block + 24, 100, block })
    {
        SCOPED_TRACE (offset);
        auto seq = makeSequencer (1);
        seq->triggerTrack (1, offset, -1);
        renderOne (*seq);
        auto* v = recordingVoice (*seq, 1);
        EXPECT_EQ (v->getNumTriggers(), 0);
        renderSamples (*seq, 128);
        ASSERT_EQ (v->getNumTriggers(), 1);
        EXPECT_EQ (v->getTriggerSample (0), offset);
        EXPECT_EQ (v->fadeOutCalls.load(), 0);
    }
}

namespace
{
/** A voice with the hats' declick (3 ms in, 2 ms out) that sounds at a steady
    level until reset and keeps the sample of every start of its sound: a start
    at once or the restart a fade-out ends in. */
class DeclickedVoice : public DrumVoice
{
public:
    DeclickedVoice() { setDeclickFadeTimes (0.003f, 0.002f); }

    juce::String getName() const override          { return "Declicked"; }
    juce::String getDescription() const override   { return {}; }

    void render (juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++rendered)
            if (isActive())
            {
                processDeclick();
                buffer.addSample (0, i, 0.5f * getDeclickGain());
            }
    }

    std::vector<juce::int64> starts;
    juce::int64 rendered = 0;

protected:
    void onTrigger() noexcept override
    {
        if (! isFadingOut() && ! isRetriggerPending())
            onDeferredTrigger();
    }

    void onDeferredTrigger() noexcept override
    {
        if (starts.size() < starts.capacity())
            starts.push_back (rendered);
        startDeclickFadeIn();
    }
};

struct Declicked
{
    std::unique_ptr<Sequencer> seq;
    DeclickedVoice* voice = nullptr;
};

/** A sequencer at the rate with one DeclickedVoice track, sounding since a hit
    at its first sample and rendered to sample 1024. */
Declicked soundingDeclickedVoice (double rate)
{
    Declicked d { makeSequencer (0, rate), nullptr };
    auto owned = std::make_unique<DeclickedVoice>();
    owned->starts.reserve (16);
    d.voice = owned.get();
    addTrackWithVoice (*d.seq, std::move (owned), "hat");
    d.seq->triggerTrack (1, 0, -1);
    renderSamples (*d.seq, 1024);
    return d;
}
} // namespace

TEST (SequencerRender, AHitOnASoundingVoiceLandsAtItsOwnSampleAtEveryRateAndGridPosition)
{
    // The fade-out ahead of the hit starts its length before it, so its
    // restart lands on the hit's sample, not up to a sub-block and a fade later.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int inGrid : { 0, 1, 9, 17, 31 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, sample " + juce::String (inGrid) + " of a sub-block");
            auto d = soundingDeclickedVoice (rate);
            const int offset = 20 * block + inGrid;
            d.seq->triggerTrack (1, offset, -1);
            renderSamples (*d.seq, 2048);
            EXPECT_EQ (d.voice->starts, (std::vector<juce::int64> { 0, 1024 + offset }));
        }
}

TEST (SequencerRender, EachHitOnASoundingVoiceStartsItOnce)
{
    // A hit just after a sub-block's end once had its fade begun at the start
    // of that sub-block; its trigger then queued a second restart a sample on.
    auto d = soundingDeclickedVoice (48000.0);
    const std::vector<int> offsets { 10 * block + 5, 20 * block, 24 * block + 31 };
    std::vector<juce::int64> expected { 0 };
    for (const int offset : offsets)
    {
        d.seq->triggerTrack (1, offset, -1);
        renderSamples (*d.seq, 32 * block);
        expected.push_back (1024 + (juce::int64) (expected.size() - 1) * 32 * block + offset);
    }
    EXPECT_EQ (d.voice->starts, expected);
}

TEST (SequencerRender, KeepsThePreviousBlocksBufferAndTheMeters)
{
    auto seq = makeSequencer (1);
    recordingVoice (*seq, 1)->burstLength = 40;
    seq->setTrackVolume (1, 1.0f);
    seq->triggerTrack (1, 0, -1);
    renderOne (*seq);
    const float first = sampleOf (*seq, 1, 0);
    EXPECT_GT (first, 0.1f);
    const auto meter = seq->getMeter (1);
    EXPECT_GT (meter.left, 0.1f);
    EXPECT_FLOAT_EQ (meter.average, (meter.left + meter.right) * 0.5f);

    renderOne (*seq);
    EXPECT_FLOAT_EQ (seq->getPreviousTrackBuffer (1)->getSample (0, 0), first);
    // The burst ended at sample 40: 8 samples into this block.
    EXPECT_GT (std::abs (sampleOf (*seq, 1, 7)), 0.1f);
    EXPECT_LT (seq->getTrackBuffer (1)->getMagnitude (0, 8, block - 8), 0.01f);
    EXPECT_EQ (seq->getTrackBuffer (5), nullptr);
    EXPECT_EQ (seq->getTrackBuffer (-1), nullptr);
}

// A track buffer says whether it holds anything: a silent sub-block then
// costs no clearing, exchanging or mixing. Whatever writes into it marks it,
// the chain's echo too, which comes back while the voice is silent.
TEST (SequencerRender, ATrackBufferThatHoldsSoundNeverReadsAsClear)
{
    struct Row
    {
        const char* name;
        float delayMix;
    };
    const Row rows[] = {
        { "a burst and its echo, the voice silent between", 0.5f },
        { "a burst without effects", 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeSequencer (1);
        recordingVoice (*seq, 1)->burstLength = 32;
        for (const auto& [id, value] : { std::pair { "delay_enabled", row.delayMix > 0.0f ? 1.0f : 0.0f },
                                         { "delay_sync", 0.0f }, { "delay_time", 10.0f }, { "delay_feedback", 0.0f },
                                         { "delay_mix", row.delayMix } })
            seq->setTrackParameter (1, id, value);
        seq->triggerTrack (1, 0, -1);

        int soundingBlocks = 0, clearBlocks = 0;
        // Five seconds: the delay rests once its whole line has heard silence.
        for (int start = 0; start < 5 * 48000; start += block)
        {
            renderOne (*seq);
            const auto& buffer = *seq->getTrackBuffer (1);
            const auto sounds = buffer.getMagnitude (0, block) > 0.0f || buffer.getMagnitude (1, 0, block) > 0.0f;
            ASSERT_FALSE (sounds && buffer.hasBeenCleared()) << "at " << start;
            soundingBlocks += sounds ? 1 : 0;
            clearBlocks += buffer.hasBeenCleared() ? 1 : 0;
        }

        // The echo rings on for many blocks after the burst; without it the
        // DC blocker's tail does, shorter. Then the chain rests, and the
        // buffer stays clear.
        EXPECT_GT (soundingBlocks, row.delayMix > 0.0f ? 20 : 2);
        EXPECT_GT (clearBlocks, 1000);
    }
}

TEST (SequencerRender, BusTracksMixTheirSourcesAfterEveryOtherTrack)
{
    struct Row
    {
        const char* name;
        bool muteSource, muteBus;
        bool busSounds;
    };
    const Row rows[] = {
        { "the bus carries its source", false, false, true },
        { "a muted source still feeds the bus", true, false, true },
        { "a muted bus is not rendered", false, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto seq = makeSequencer (1);
        ASSERT_GE (seq->addTrack ("BusVoice"), 1);
        // Bus tracks are kept first in the list.
        const int bus = seq->getTrack (1)->processorName == "BusVoice" ? 1 : 2;
        const int source = 3 - bus;
        auto* busVoice = dynamic_cast<BusVoice*> (seq->getTrack (bus)->voice.get());
        ASSERT_NE (busVoice, nullptr);
        seq->connectBusVoices();
        int slot = 1;
        while (slot <= BusVoice::numSends && busVoice->getSlotTrackIndex (slot) != source)
            ++slot;
        ASSERT_LE (slot, BusVoice::numSends);
        seq->setTrackParameter (bus, BusVoice::getSendParameterId (slot), 100.0f);
        seq->setTrackMuted (source, row.muteSource);
        seq->setTrackMuted (bus, row.muteBus);

        seq->setTempo (120.0);
        seq->setStep (source, 0, true);
        seq->start();
        renderOne (*seq);

        const float sourceSample = sampleOf (*seq, source, 0);
        ASSERT_GT (sourceSample, 0.1f);
        if (row.busSounds)
            EXPECT_NEAR (sampleOf (*seq, bus, 0), sourceSample, 1.0e-3f);
        else
            EXPECT_EQ (seq->getTrackBuffer (bus)->getMagnitude (0, block), 0.0f);
    }
}

// What the engine does once a block (fade a voice out ahead of the next hit,
// rest a silent chain, let it wake) it does once a sub-block, however the
// host cut it: the parts give the samples of the whole.
TEST (SequencerRender, ASubBlockRenderedInPartsGivesTheSamplesOfTheWholeOne)
{
    constexpr int length = 8 * 7423;
    const auto render = [] (int hostBlock)
    {
        auto seq = makeSequencer (0);
        seq->setTempo (97.0); // 7422.7 samples a step
        addTrackWithVoice (*seq, std::make_unique<DeclickingVoice>(), "declicking");
        auto bursts = std::make_unique<RecordingVoice>();
        bursts->burstLength = 1500;
        addTrackWithVoice (*seq, std::move (bursts), "bursts");
        for (int s = 0; s < 8; ++s)
            seq->setStep (1, s, true);
        for (const int s : { 0, 6 })
            seq->setStep (2, s, true);
        seq->setTrackParameter (2, "filter_enabled", 1.0f);
        seq->start();

        struct Heard
        {
            juce::AudioBuffer<float> output;
            std::uint64_t rested;
        };
        auto output = renderUnderHostBlocks (*seq, length, hostBlock);
        return Heard { std::move (output), seq->getTrack (2)->getRestedBlockCount() };
    };

    const auto whole = render (block);
    ASSERT_GT (whole.output.getMagnitude (0, length), 0.1f);
    ASSERT_GT (whole.rested, 0u) << "the bursts' chain rests between them";

    for (const int hostBlock : { 1, 7, 31, 333 })
    {
        SCOPED_TRACE ("host blocks of " + juce::String (hostBlock));
        const auto parted = render (hostBlock);
        int firstDifference = -1;
        for (int i = 0; i < length && firstDifference < 0; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (parted.output.getSample (ch, i) != whole.output.getSample (ch, i))
                    firstDifference = i;
        EXPECT_EQ (firstDifference, -1);
    }
}

// Modulation and step values move at a sub-block's first sample, for the
// whole sub-block: a part that continues it finds them where the first left them.
TEST (SequencerRender, ModulationAndStepValuesMoveOnceASubBlockWhereverItIsCut)
{
    const juce::String frequency ("filter_frequency");
    const auto render = [&] (int hostBlock)
    {
        auto seq = makeSequencer (1);
        seq->setTempo (97.0); // step 2, without a hit, begins at 14845.4: in the sub-block from 14816
        seq->setLfoWaveform (0, vurn::LfoState::Sine);
        seq->setLfoFreeRate (0, 3.0f);
        seq->addLfoMapping (0, "track1", frequency, 0.5f, true);
        seq->setStepParameter (1, 2, frequency, 300.0f);
        seq->start();

        // The value at the end of each sub-block, and whether it moved after a sub-block's first part.
        std::vector<float> values;
        std::optional<float> first;
        bool moved = false;
        renderUnderHostBlocks (*seq, 3 * 7423, hostBlock, [&] (int, bool endsSubBlock)
        {
            const float value = seq->findTrackParameter (1, frequency)->getValue();
            moved = moved || (first.has_value() && *first != value);
            if (! first.has_value())
                first = value;
            if (endsSubBlock)
            {
                values.push_back (value);
                first.reset();
            }
        });
        return std::make_pair (values, moved);
    };

    const auto whole = render (block);
    ASSERT_EQ (whole.first.size(), (size_t) (3 * 7423 / block));
    for (const int hostBlock : { 1, 20, 333 })
    {
        SCOPED_TRACE ("host blocks of " + juce::String (hostBlock));
        const auto parted = render (hostBlock);
        EXPECT_FALSE (parted.second);
        EXPECT_EQ (parted.first, whole.first);
    }
}

TEST (SequencerRender, APreviousSubBlockRenderedInPartsReadsAsTheWholeOne)
{
    // What a keyed compressor hears of its key, the sub-block before the one
    // it renders, as each sub-block's first part begins: the same samples
    // whether the host cut the sub-blocks or not.
    const auto render = [] (int hostBlock)
    {
        auto seq = makeSequencer (0);
        // A ramp that never repeats a value.
        addTrackWithVoice (*seq, std::make_unique<SignalVoice> ([] (int, juce::int64 t) { return (float) t / 1048576.0f; }), "ramp");
        seq->triggerTrack (1, 0, -1);

        std::vector<float> heard;
        bool startsSubBlock = true;
        renderUnderHostBlocks (*seq, 40 * block, hostBlock, [&] (int done, bool endsSubBlock)
        {
            if (startsSubBlock && done > block)
            {
                const auto* previous = seq->getPreviousTrackBuffer (1);
                EXPECT_EQ (previous->getNumSamples(), block);
                for (int i = 0; i < previous->getNumSamples(); ++i)
                    heard.push_back (previous->getSample (0, i));
            }
            startsSubBlock = endsSubBlock;
        });
        return heard;
    };

    const auto whole = render (block);
    ASSERT_EQ (whole.size(), (size_t) (39 * block));
    EXPECT_GT (whole.back(), whole.front());
    for (const int hostBlock : { 1, 7, 45 })
    {
        SCOPED_TRACE ("host blocks of " + juce::String (hostBlock));
        EXPECT_EQ (render (hostBlock), whole);
    }
}
