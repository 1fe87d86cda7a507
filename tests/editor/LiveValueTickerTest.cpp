/*
 * Drives the ticker by hand, with no timer running, and checks what it sends and reports. Each
 * test changes the engine or a host parameter, renders a block where the change needs one, then
 * ticks. Live values for the page arrive in `sent`, track option changes in `metadataTracks`, and
 * other host changes through the state manager's listeners. Both vectors grow until a test clears
 * them, and the ticker remembers what it last sent, so the order and number of ticks within a test
 * matter.
 */
#include "editor/LiveValueTicker.h"

#include "editor/PageEvents.h"
#include "effects/CompressorProcessor.h"
#include "sequencer/SequencerTestHelpers.h"
#include "shell/ProcessorFixture.h"
#include "state/SequencerStateManager.h"

#include <algorithm>

namespace
{
void render (RI909Processor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Takes the value in the parameter's own units, such as Hz; setValueNotifyingHost expects 0..1,
// hence the conversion.
void setHost (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* p = state.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

struct SentEvent
{
    juce::String name;
    juce::var payload;
};
} // namespace

/** A processor with the master and three tracks; the test is the timer, calling tick() itself. */
class LiveValueTickerTest : public ProcessorTest
{
protected:
    // The base class goes first, as the rest works on its processor. The tracks are in place
    // before prepareToPlay, and one block is rendered so that the tests start from a running
    // engine.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        for (int t = 1; t <= 3; ++t)
            ASSERT_GT (quaro::test::addTrackWithVoice (processor->getSequencer(),
                                                       std::make_unique<quaro::test::RecordingVoice> ("ZibKick1Voice"),
                                                       "track" + juce::String (t), "ZibKick1Voice"), 0);
        processor->prepareToPlay (48000.0, 64);
        render (*processor);
        // Takes the marks left by the set-up and drops them, so that the first tick reports only
        // what a test itself changed.
        processor->getTrackOptionParameters().takeDirtyTrackMask();
        ticker = std::make_unique<LiveValueTicker> (*processor, [this] (int track) { metadataTracks.push_back (track); });
    }

    // A tick with a page listening. Tests that pass an empty function to tick() instead play the
    // case without a web view.
    void tickWithPage()
    {
        ticker->tick ([this] (const juce::Identifier& id, const juce::var& payload) { sent.push_back ({ id.toString(), payload }); });
    }

    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    int numTracks() { return processor->getSequencer().getNumTracks(); }

    std::unique_ptr<LiveValueTicker> ticker;
    std::vector<int> metadataTracks;
    std::vector<SentEvent> sent;
};

//==============================================================================
TEST_F (LiveValueTickerTest, ATickSendsTheLiveValuesThatChangedAndEveryOneOnceASecond)
{
    ASSERT_EQ (numTracks(), 4);
    const juce::String order[] = { PageEvents::lfoPositionUpdate.toString(), PageEvents::rmsMeterUpdate.toString(),
                                   PageEvents::compressorMeterUpdate.toString(), PageEvents::wtPositionUpdate.toString() };

    tickWithPage();
    ASSERT_EQ (sent.size(), 4u) << "the first tick sends everything";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (sent[i].name, order[i]);
    EXPECT_EQ (sent[0].payload["phases"].size(), LfoManager::numLfos);
    EXPECT_EQ (sent[0].payload["values"].size(), LfoManager::numLfos);
    EXPECT_EQ (sent[1].payload["levels"].size(), numTracks());
    EXPECT_EQ (sent[2].payload["levels"].size(), numTracks());
    EXPECT_EQ (sent[3].payload["positions"].size(), numTracks());

    // Nothing moves: nothing is sent, until a second has passed.
    sent.clear();
    // The first tick above counts towards the second: with it, this loop makes resendTicks - 1
    // ticks in all, and the one after it is the resend.
    for (int tick = 1; tick < LiveValueTicker::resendTicks - 1; ++tick)
        tickWithPage();
    // gtest evaluates the streamed text only on failure, so front() is not called on the empty
    // vector.
    EXPECT_TRUE (sent.empty()) << sent.size() << " events, the first " << sent.front().name;
    tickWithPage();
    ASSERT_EQ (sent.size(), 4u) << "every event once a second, for a page that has just loaded";

    // A track that sounds: its meter is sent, and nothing else.
    sent.clear();
    auto& seq = processor->getSequencer();
    quaro::test::recordingVoice (seq, 2)->burstLength = 0;
    // Only track 2's level moves; the other three events still equal what was last sent and stay
    // back. The master takes index 0, so index 2 of the payload is track 2.
    seq.triggerTrack (2, 0, 0);
    render (*processor);
    tickWithPage();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].name, order[1]);
    EXPECT_GT ((double) sent[0].payload["levels"][2]["mono"], 0.0);
}

TEST_F (LiveValueTickerTest, OnlyTheValuesThePageShowsAreSentAndOneShownAgainGoesOutAtOnce)
{
    // Hands over the names sent since the last call and empties `sent`, so that each check below
    // sees only its own ticks.
    const auto names = [this]
    {
        std::vector<juce::String> result;
        for (const auto& event : sent)
            result.push_back (event.name);
        sent.clear();
        return result;
    };
    const auto lfo = PageEvents::lfoPositionUpdate.toString(), meters = PageEvents::rmsMeterUpdate.toString(),
               compressor = PageEvents::compressorMeterUpdate.toString(), wavetable = PageEvents::wtPositionUpdate.toString();

    tickWithPage();
    EXPECT_EQ (names(), (std::vector<juce::String> { lfo, meters, compressor, wavetable })) << "all, until the page says";

    // The resend of every event once a second leaves the hidden ones out too.
    ticker->showOnly ({ "meters", "no such value" });
    // As many ticks as a resend period hold exactly one resend, so the unchanged meters appear
    // once.
    for (int tick = 0; tick < LiveValueTicker::resendTicks; ++tick)
        tickWithPage();
    EXPECT_EQ (names(), (std::vector<juce::String> { meters }));

    // Shown again, unchanged values go out at the next tick; still shown, they wait for the resend.
    ticker->showOnly ({ "meters", "compressor", "wavetable", "lfo" });
    tickWithPage();
    EXPECT_EQ (names(), (std::vector<juce::String> { lfo, compressor, wavetable }));
    // The same list again shows nothing anew, so it must not set off another send.
    ticker->showOnly ({ "meters", "compressor", "wavetable", "lfo" });
    tickWithPage();
    EXPECT_TRUE (names().empty());

    // An empty list hides everything, unlike a ticker that was never told, which sends all four.
    ticker->showOnly ({});
    for (int tick = 0; tick < LiveValueTicker::resendTicks; ++tick)
        tickWithPage();
    EXPECT_TRUE (names().empty());
}

TEST_F (LiveValueTickerTest, ALevelBelowEveryMeterReadsAsSilence)
{
    // A tail at -86 dBFS moves no meter: it is not worth a tick.
    auto& seq = processor->getSequencer();
    auto* voice = quaro::test::recordingVoice (seq, 2);
    voice->burstLength = 0;
    voice->level = 5.0e-5f;
    seq.triggerTrack (2, 0, 0);
    // Twenty blocks of 64 samples, 1280 in all, give the averaged level time to rise into the
    // range asserted next.
    for (int block = 0; block < 20; ++block)
        render (*processor);
    // Between -100 and -80 dBFS: the engine's meter is not at zero, so the zeros expected below
    // come from the ticker and not from a silent track.
    ASSERT_GT (seq.getMeter (2).average, 1.0e-5f);
    ASSERT_LT (seq.getMeter (2).average, 1.0e-4f);
    tickWithPage();
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ ((double) sent[1].payload["levels"][2]["mono"], 0.0);
    EXPECT_EQ ((double) sent[1].payload["levels"][2]["left"], 0.0);
}

TEST_F (LiveValueTickerTest, LiveValuesAreTheEnginesOfTheMoment)
{
    auto& sequencer = processor->getSequencer();
    auto& compressor = *sequencer.getTrack (2)->compressorProcessor;
    tickWithPage();
    ASSERT_EQ (sent.size(), 4u);

    // Nothing is rendered between the tick and these reads, so the engine still holds the values
    // that were sent. A float widens to double without loss, which is why exact equality works
    // here and for the meters.
    const auto compressorEntry = sent[2].payload["levels"][2];
    EXPECT_EQ ((double) compressorEntry["gr"], (double) compressor.getGainReductionDb());
    EXPECT_EQ ((double) compressorEntry["in"], (double) compressor.getInputLevelDb());
    EXPECT_EQ ((double) compressorEntry["out"], (double) compressor.getOutputLevelDb());
    EXPECT_EQ ((double) compressorEntry["in"], LiveValueTicker::meterFloorDb) << "a silent track reads the floor";

    const auto meter = sequencer.getMeter (1);
    const auto rmsEntry = sent[1].payload["levels"][1];
    EXPECT_EQ ((double) rmsEntry["left"], (double) meter.left);
    EXPECT_EQ ((double) rmsEntry["mono"], (double) meter.average);
    EXPECT_EQ ((double) sent[3].payload["positions"][1], 0.0) << "not a wavetable voice";
}

TEST_F (LiveValueTickerTest, HostChangesAreDrainedIntoTheStateManagerOnEveryTickPageOrNot)
{
    std::vector<SequencerStateManager::TrackParameterChangedEvent> trackChanges;
    std::vector<SequencerStateManager::LfoChangedEvent> lfoChanges;
    auto& manager = *processor->getStateManager();
    // The listeners write into this test's local vectors; the keys are kept to remove them at the
    // end, as the processor outlives the test body.
    const auto trackKey = manager.addTrackParameterChangedListener ([&] (const auto& e) { trackChanges.push_back (e); });
    const auto lfoKey = manager.addLfoChangedListener ([&] (const auto& e) { lfoChanges.push_back (e); });

    // The host changes must be reported in both rows; only the number of live events depends on
    // the page. It is four in the first row because that is this ticker's first send.
    struct Row
    {
        const char* name;
        bool withPage;
        size_t liveEvents;
    };

    for (const auto& row : { Row { "page", true, 4 }, Row { "no web view", false, 0 } })
    {
        SCOPED_TRACE (row.name);
        trackChanges.clear();
        lfoChanges.clear();
        metadataTracks.clear();
        sent.clear();

        // The host moves track 2's swing five times and a filter and an LFO setting once, all before one tick.
        for (int move = 0; move < 5; ++move)
        {
            // The values differ between the rows, 50 to 54 and then 70 to 66, so the second row
            // makes real changes too. Each move gets its own block, so the single report covers
            // changes spread over several blocks.
            setHost (state(), "t2_opt_swing", row.withPage ? 50.0f + (float) move : 70.0f - (float) move);
            render (*processor);
        }
        setHost (state(), "t3_filter_frequency", row.withPage ? 1000.0f : 2000.0f);
        setHost (state(), "lfo1_phase", row.withPage ? 0.25f : 0.5f);
        render (*processor);

        if (row.withPage)
            tickWithPage();
        else
            ticker->tick ({});

        // The braces make a list holding the one track number 2, not a vector of two elements.
        // Swing is a track option and arrives here, while the filter arrives as a track parameter
        // change.
        EXPECT_EQ (metadataTracks, std::vector<int> { 2 }) << "five moves of one track, one report";
        ASSERT_EQ (trackChanges.size(), 1u);
        EXPECT_EQ (trackChanges[0].trackIndex, 3);
        EXPECT_EQ (trackChanges[0].paramId, "filter_frequency");
        ASSERT_EQ (lfoChanges.size(), 1u);
        EXPECT_EQ (lfoChanges[0].changeType, "phase");
        EXPECT_EQ (sent.size(), row.liveEvents);

        // Drained: the next tick has nothing left to report.
        metadataTracks.clear();
        trackChanges.clear();
        ticker->tick ({});
        EXPECT_TRUE (metadataTracks.empty());
        EXPECT_TRUE (trackChanges.empty());
    }

    manager.removeTrackParameterChangedListener (trackKey);
    manager.removeLfoChangedListener (lfoKey);
}

// A compressor that worked hard, then was switched off: it runs no more
// blocks, so its meters hold the last reduction; the page is told it is off.
TEST_F (LiveValueTickerTest, ACompressorSwitchedOffReportsNoReduction)
{
    auto& sequencer = processor->getSequencer();
    auto& compressor = *sequencer.getTrack (2)->compressorProcessor;
    juce::AudioBuffer<float> loud (2, 4096);
    // A square wave of 24 samples up and 24 down, just under full scale and so about 40 dB above
    // the threshold set below.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            loud.setSample (ch, i, (i / 24) % 2 == 0 ? 0.99f : -0.99f);

    // On comes before off, so that the second tick has a change of the switch to send.
    const struct
    {
        float switchValue;
        bool on;
    } rows[] { { 1.0f, true }, { 0.0f, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.switchValue);
        sequencer.setTrackParameter (2, "compressor_enabled", row.switchValue);
        sequencer.setTrackParameter (2, "compressor_threshold", -40.0f);
        // Called directly, so the compressor measures a reduction even in the row where its switch
        // is off; that is the stale reading the page must not get.
        compressor.process (loud);
        ASSERT_LT (compressor.getGainReductionDb(), -1.0f) << "the compressor reduced the level";

        sent.clear();
        tickWithPage();
        // Looked up by name, since the first tick sends the other live events as well.
        const auto message = std::find_if (sent.begin(), sent.end(), [] (const SentEvent& e)
                                           { return e.name == PageEvents::compressorMeterUpdate.toString(); });
        ASSERT_NE (message, sent.end()) << "the switch changed what the meter shows";
        const auto entry = message->payload["levels"][2];
        EXPECT_EQ ((bool) entry["on"], row.on);
        // The assertion above has shown a reduction of more than 1 dB, so the 0 for the
        // switched-off row can only come from the ticker looking at the switch.
        if (row.on)
            EXPECT_EQ ((double) entry["gr"], (double) compressor.getGainReductionDb());
        else
            EXPECT_EQ ((double) entry["gr"], 0.0);
    }
}

// The song is unchanged since its load; the host moves one of its values.
TEST_F (LiveValueTickerTest, AHostEditLeavesTheSongChangedAndAQuietTickDoesNot)
{
    // One host parameter of each kind: a track parameter, an LFO setting, a track option, a track
    // volume and a macro.
    const struct
    {
        const char* hostId;
        float value;
    } rows[] { { "t3_filter_frequency", 1200.0f }, { "lfo1_phase", 0.3f }, { "t2_opt_swing", 61.0f }, { "trackVolume_1", 0.3f }, { "macro2", 0.7f } };
    render (*processor);
    ticker->tick ({});
    EXPECT_FALSE (processor->isPresetModified()) << "a song nobody touched stays unchanged as it plays";
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.hostId);
        // Lets anything left from the row before drain first; otherwise it could mark the song
        // changed after the flag is cleared.
        render (*processor);
        ticker->tick ({});
        processor->setPresetModified (false);
        render (*processor);
        ticker->tick ({});
        EXPECT_FALSE (processor->isPresetModified()) << "a tick without a host change changes nothing";

        // No page takes part in this test: the edit must mark the song even when tick() has nobody
        // to send to.
        setHost (state(), row.hostId, row.value);
        render (*processor);
        ticker->tick ({});
        EXPECT_TRUE (processor->isPresetModified());
    }
}
