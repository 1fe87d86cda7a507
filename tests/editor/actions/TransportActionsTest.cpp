/*
 * Checks the start, stop, record, tempo, master volume and track trigger actions in the two
 * settings a processor can run in. Without an application object it counts as a plug-in, so start
 * and stop are refused; with StandaloneApplication alive it runs its own transport. Tempo is
 * followed through the sequencer, the state snapshot and the value shared with the audio callback,
 * and triggers are counted by rendering a block. The last test gives the processor a play head and
 * moves its tempo between blocks.
 */
#include "ProcessorActionFamilyFixture.h"

#include <functional>

using quaro::test::ProcessorActionFamilyTest;

namespace
{
using TransportActionsTest = ProcessorActionFamilyTest;

/** While one lives, the framework takes the process for a standalone app, so
    a processor made then runs its own transport. */
struct StandaloneApplication : juce::JUCEApplicationBase
{
    // The base class leaves these functions pure virtual; the test needs only the object to exist,
    // so the bodies do as little as they can.
    const juce::String getApplicationName() override { return "Test"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override {}
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};
} // namespace

// A processor in a plug-in host (the test process has no application).
TEST_F (TransportActionsTest, AnswersEachActionAndChangesTheEngine)
{
    constexpr auto hostOwns = "Transport controlled by host DAW - use DAW transport controls";
    struct Row
    {
        int code;
        const char* payload;
        const char* reply;
        // Needed in every row here, as the loop calls it without testing for an empty one.
        std::function<void (TransportActionsTest&)> check;
    };

    const auto tempoIs = [] (double bpm)
    {
        // bpm is captured by value because the returned check runs after tempoIs has returned.
        return [bpm] (TransportActionsTest& t)
        {
            EXPECT_DOUBLE_EQ (t.sequencer().getTempo(), bpm);
            EXPECT_FLOAT_EQ (t.manager().getStateSnapshot().tempo, (float) bpm);
            EXPECT_FLOAT_EQ (t.processor->getSharedTempo(), (float) bpm) << "the audio callback must not put the old tempo back";
        };
    };
    const auto masterVolumeIs = [] (float volume)
    {
        return [volume] (TransportActionsTest& t)
        {
            EXPECT_FLOAT_EQ (t.sequencer().getTrackVolume (0), volume);
            EXPECT_NEAR (t.hostVolume (0), volume, 0.002f);
        };
    };
    const auto stopped = [] (TransportActionsTest& t) { EXPECT_FALSE (t.sequencer().isPlaying()); };
    const auto recording = [] (bool on) { return [on] (TransportActionsTest& t) { EXPECT_EQ (t.sequencer().isRecording(), on); }; };

    // The limits themselves, 20 and 200, are accepted. A recording value of 1 is not a boolean and
    // counts as false. A missing tempo gives 120 and a missing volume 0.75. The tempo passes
    // through a float, hence the cast on 133.3333. Volumes below zero and the tiny 0.009 become 0,
    // but 1.01 is refused rather than cut to 1.
    const Row rows[] {
        { 0, "{}", hostOwns, stopped },
        { 81, "{}", hostOwns, stopped },
        { 1, "{}", hostOwns, stopped },
        { 82, "{}", hostOwns, stopped },

        { 2, R"({"recording": true})", "Recording state set to true", recording (true) },
        { 2, R"({"recording": 1})", "Recording state set to false", recording (false) },

        { 3, R"({"tempo": 20})", "Tempo set to 20", tempoIs (20.0) },
        { 3, R"({"tempo": 200})", "Tempo set to 200", tempoIs (200.0) },
        { 3, R"({"tempo": 19.99})", "ERROR: Tempo must be between 20 and 200 BPM", tempoIs (140.0) },
        { 3, R"({"tempo": 200.01})", "ERROR: Tempo must be between 20 and 200 BPM", tempoIs (140.0) },
        { 3, "{}", "Tempo set to 120", tempoIs (120.0) },
        { 3, R"({"tempo": 62.5})", "Tempo set to 62.5", tempoIs (62.5) },
        { 3, R"({"tempo": 133.3333})", "Tempo set to 133.333", tempoIs ((double) 133.3333f) },

        { 78, R"({"volume": -3})", "Master volume set to 0", masterVolumeIs (0.0f) },
        { 4, R"({"volume": 0.009})", "Master volume set to 0", masterVolumeIs (0.0f) },
        { 4, R"({"volume": 1.0})", "Master volume set to 1", masterVolumeIs (1.0f) },
        { 78, R"({"volume": 0.25})", "Master volume set to 0.25", masterVolumeIs (0.25f) },
        { 4, R"({"volume": 1.01})", "ERROR: Volume must be between 0.0 and 1.0", masterVolumeIs (0.5f) },
        { 78, "{}", "Master volume set to 0.75", masterVolumeIs (0.75f) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        buildSong (1);
        // 140 and the volume of 0.5 below differ from the defaults of 120 and 0.75, so a refused
        // call, which must leave them, cannot be mistaken for one that fell back.
        sequencer().setTempo (140.0);
        // The shared tempo has to match, since the refused rows expect 140 there as well.
        processor->exchangeSharedTempo (140.0f);
        manager().setMasterVolume (0.5f);

        EXPECT_EQ (callText (row.code, row.payload), row.reply);
        row.check (*this);
    }
}

TEST_F (TransportActionsTest, StartsAndStopsTheTransportOfAStandaloneApp)
{
    // Has to exist before buildSong makes the processor, because the processor's mode depends on
    // it at that moment.
    const StandaloneApplication application;
    buildSong (1);
    ASSERT_FALSE (processor->isPluginMode());

    for (int start : { 0, 81 })
    {
        EXPECT_EQ (callText (start), "Transport started");
        EXPECT_TRUE (sequencer().isPlaying());
        EXPECT_TRUE (manager().getStateSnapshot().isPlaying);
        manager().setRecording (true);

        EXPECT_EQ (callText (start == 0 ? 1 : 82), "Transport stopped");
        EXPECT_FALSE (sequencer().isPlaying());
        EXPECT_FALSE (sequencer().isRecording()) << "stopping ends recording";
    }
    // The fixture owns the processor and would destroy it after the local application is gone, so
    // it is released first.
    processor.reset();
}

// Song: the master and one recording voice; a block renders what was asked.
TEST_F (TransportActionsTest, TriggersOnlyAPlayableTrackWhateverTheVelocity)
{
    struct Row
    {
        int code;
        const char* payload;
        int triggers;
    };

    const Row rows[] {
        { 119, R"({"trackIndex": 1, "velocity": 1})", 1 },
        { 119, R"({"trackIndex": 1, "velocity": 127})", 1 },
        { 119, R"({"trackIndex": 0})", 0 },
        { 119, "{}", 0 },
        { 119, R"({"trackIndex": 2})", 0 },
        { 191, R"({"trackIndex": 1, "stepIndex": 3})", 1 },
        { 191, R"({"stepIndex": 3})", 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.code) + " " + row.payload);
        buildSong (0);
        processor->prepareToPlay (48000.0, 512);
        quaro::test::addTrackWithVoice (sequencer(), std::make_unique<quaro::test::RecordingVoice>(), "recorded");
        // The voice went straight into the sequencer, so the state manager has to read the song
        // again to know track 1.
        manager().refreshStateFromSequencer();

        // The reply is ok for unplayable tracks too, so only the voice's count below tells the
        // rows apart.
        EXPECT_EQ (callText (row.code, row.payload), "ok");

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        EXPECT_EQ (quaro::test::recordingVoice (sequencer(), 1)->getNumTriggers(), row.triggers);
    }
}

// A plug-in host whose transport gives the tempo: the song's own tempo does not
// apply, so a typed one is refused, and the state follows the host's tempo
// and says who sets it, with the page told when either changes.
TEST_F (TransportActionsTest, LeavesTheTempoToAHostThatGivesOne)
{
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    } head;
    head.info.setIsPlaying (true);
    head.info.setTimeInSamples (0);
    head.info.setBpm (120.0);

    buildSong (1);
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto block = [&]
    {
        processor->processBlock (buffer, midi);
        // The block takes the host's tempo in; this call then brings the snapshot in line and
        // tells the page of a change. Both are needed before looking at the state.
        manager().followPlayingTempo();
    };
    block();
    ASSERT_TRUE (processor->isTempoFromHost());
    EXPECT_TRUE (manager().getStateSnapshot().isTempoFromHost);
    EXPECT_FLOAT_EQ (manager().getStateSnapshot().tempo, 120.0f);

    EXPECT_EQ (callText (3, R"({"tempo": 130})"), "ERROR: The host sets the tempo");
    block();
    EXPECT_DOUBLE_EQ (sequencer().getTempo(), 120.0);
    EXPECT_FLOAT_EQ (manager().getStateSnapshot().tempo, 120.0f);

    // The host moves its tempo: the page hears of it without a full update.
    lightUpdates = 0;
    head.info.setBpm (96.0);
    block();
    EXPECT_FLOAT_EQ (manager().getStateSnapshot().tempo, 96.0f);
    EXPECT_EQ (lightUpdates, 1);
    block();
    EXPECT_EQ (lightUpdates, 1) << "nothing moved, nothing is told";

    // A host transport without a tempo leaves the song's own to the page.
    head.info.setBpm ({});
    block();
    EXPECT_FALSE (manager().getStateSnapshot().isTempoFromHost);
    // The count runs on from the 1 above: losing the host's tempo changes who sets it and sends
    // one more.
    EXPECT_EQ (lightUpdates, 2);
    EXPECT_EQ (callText (3, R"({"tempo": 130})"), "Tempo set to 130");
    block();
    // A further block must not put the host's 96 back over the typed 130.
    EXPECT_DOUBLE_EQ (sequencer().getTempo(), 130.0);
}
