/*
 * Checks that values travel between the host's parameters and the engine in both directions
 * without echoing back. A host move takes effect in the next rendered block, and the listeners on
 * the state manager hear of it when the matching queue is drained, so most tests go move, render,
 * drain, compare. A page edit goes the other way: the engine is set, the host parameter follows
 * inside one gesture, and a further block must neither apply nor report it. The later tests add a
 * held tracks lock, display names and a count of allocations and lock waits in the audio callback.
 */
#include "shell/ProcessorFixture.h"

#include "parameters/ParameterRegistry.h"
#include "parameters/TrackHostParameterSpecs.h"
#include "sequencer/SequencerTestHelpers.h"
#include "state/SequencerStateManager.h"
#include "support/RealtimeGuard.h"
#include "support/TestEnvironment.h"

#include <thread>

namespace
{
/** Counts the gestures and value changes a host would see on one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction through a plain reference, so the parameter must
    // outlive the counter. Moves made before the counter exists are not counted.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    // The flag picks which counter goes up, so one complete gesture leaves begins and ends both
    // one higher.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// Runs one block on the calling thread with no MIDI. Host moves are applied inside processBlock,
// so a test has to call this between a move and its check on the engine.
void render (RI909Processor& p, int numSamples = 64)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** A sequencer track with a voice whose parameters have host parameters. */
constexpr const char* voiceType = "ZibKick1Voice";

// Takes whichever parameter the registry lists first for the voice type, so the tests don't depend
// on a particular id. The type must have at least one definition, since front() on an empty list
// is undefined.
juce::String firstVoiceParameter()
{
    return ParameterRegistry::Registry::getInstance().getDefinitionsForType (voiceType).front().id;
}

/** What a slot's parameter of the id reads after the track's name. */
juce::String hostLabelOf (const juce::String& id)
{
    // Slot 1 stands in for the others: the tests put this label behind the name of track 2, so the
    // text must not depend on the slot. An id without a spec gives an empty string.
    for (const auto& spec : buildTrackHostParameterSpecs())
        if (spec.trackIndex == 1 && spec.paramId == id)
            return spec.name;
    return {};
}

// Callers assert a result above 0, because index 0 belongs to the master track and an added track
// comes after it.
int addCatalogueTrack (Sequencer& sequencer, const juce::String& trackId)
{
    return quaro::test::addTrackWithVoice (sequencer, std::make_unique<quaro::test::RecordingVoice> (voiceType), trackId, voiceType);
}

// Takes the value in the parameter's own units and normalises it, as a host sends 0 to 1. A choke
// group of 3 is passed as 3.0f, for example. The id must exist, because the pointer is used
// unchecked.
void setHost (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* p = state.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace

class HostParameterBridges : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        auto& seq = processor->getSequencer();
        // With the master at index 0, the three tracks land at 1 to 3, which lines up with the
        // "t1_" to "t3_" prefixes of the host ids. Tests that need slots 4 and 5 add them on their
        // own.
        for (int t = 1; t <= 3; ++t)
            ASSERT_GT (addCatalogueTrack (seq, "track" + juce::String (t)), 0);
        processor->prepareToPlay (48000.0, 64);
        render (*processor);
    }

    juce::AudioProcessorValueTreeState& state() { return processor->getParameterState(); }
    Sequencer& sequencer() { return processor->getSequencer(); }
};

//==============================================================================
TEST_F (HostParameterBridges, HostAutomationOfATrackParameterReachesTheTrackOnceAndOnlyWhenTheTrackExists)
{
    const auto id = juce::String ("filter_frequency");
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    ASSERT_NE (d, nullptr);
    // A quarter of the way up the range, so it sits on neither end. The checks compare with the
    // raw host value instead of this one, since the trip through 0 to 1 and back may round it.
    const float target = d->minValue + (d->maxValue - d->minValue) * 0.25f;

    int notices = 0;
    processor->getStateManager()->addTrackParameterChangedListener ([&] (const auto& e)
    {
        ++notices;
        EXPECT_EQ (e.paramId, id);
    });

    // Track 5 does not exist yet (master plus three tracks).
    setHost (state(), "t5_" + id, target);
    setHost (state(), "t2_" + id, target);
    render (*processor);
    // The second block has no new move. If it applied the first one again, the drain below would
    // deliver two notices instead of one.
    render (*processor);
    const float applied = sequencer().tracks[2]->findParameter (id)->getBaseValue();
    EXPECT_NEAR (applied, state().getRawParameterValue ("t2_" + id)->load(), 1e-4f);
    EXPECT_NEAR (sequencer().tracks[2]->findEffectParameter (SequencerTrack::Effect::Filter, id)->getBaseValue(), applied, 0.5f);

    // Notices wait in the table until this call. The move for missing track 5 must add none, so
    // the count stays at the one for track 2.
    processor->getParameterRouteTable().drainToStateManager (*processor->getStateManager());
    EXPECT_EQ (notices, 1);

    // Once track 5 exists its pending host value arrives.
    ASSERT_GT (addCatalogueTrack (sequencer(), "track4"), 0);
    ASSERT_GT (addCatalogueTrack (sequencer(), "track5"), 0);
    // The host doesn't move the parameter again here: the value set before the track existed has
    // to be kept and applied by this block.
    render (*processor);
    EXPECT_NEAR (sequencer().tracks[5]->findParameter (id)->getBaseValue(),
                 state().getRawParameterValue ("t5_" + id)->load(), 1e-4f);
}

TEST_F (HostParameterBridges, PageEditOfATrackParameterIsOneGestureAndNotAppliedBack)
{
    const auto id = firstVoiceParameter();
    auto* parameter = state().getParameter ("t1_" + id);
    GestureCounter counter (*parameter);
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    const float value = d->minValue + (d->maxValue - d->minValue) * 0.75f;

    // The page's edit sets the model first, then the host follows.
    sequencer().tracks[1]->findParameter (id)->setInput (0, 0.123f);
    processor->getParameterRouteTable().pushToHost (1, id, value);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);

    render (*processor);
    EXPECT_FLOAT_EQ (sequencer().tracks[1]->findParameter (id)->getBaseValue(), 0.123f) << "echoed back";

    // The same value again, an unknown id and track 17: no host traffic.
    processor->getParameterRouteTable().pushToHost (1, id, value);
    processor->getParameterRouteTable().pushToHost (1, "no_such_parameter", value);
    processor->getParameterRouteTable().pushToHost (17, id, value);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.changes, 1);
}

// The engine must receive every move even when the notices overflow: of 300 moves in one block,
// 255 are reported to the listeners and the remaining 45 change the engine without a notice.
TEST_F (HostParameterBridges, ThreeHundredMovesInOneBlockAreAllAppliedAndTheFirst255Queued)
{
    int notices = 0;
    processor->getStateManager()->addTrackParameterChangedListener ([&] (const auto&) { ++notices; });

    // Routes of tracks 0..5 in host order, each moved once.
    ASSERT_GT (addCatalogueTrack (sequencer(), "track4"), 0);
    ASSERT_GT (addCatalogueTrack (sequencer(), "track5"), 0);
    int moved = 0;
    std::vector<std::pair<int, juce::String>> movedRoutes;
    for (auto* p : processor->getParameters())
    {
        // Parameters of another class give a null pointer and so an empty id, which the prefix
        // test below drops. The digit test drops ids such as "trackVolume_2", and "_opt_" marks
        // track options, which take another route. Once 300 are moved, the rest of the list is
        // skipped here too.
        auto* track = dynamic_cast<juce::AudioParameterFloat*> (p);
        const auto id = track != nullptr ? track->getParameterID() : juce::String();
        if (moved == 300 || ! id.startsWith ("t") || ! juce::CharacterFunctions::isDigit (id[1]) || id.contains ("_opt_"))
            continue;
        // For "t2_filter_frequency" the number is read from "2_filter_frequency" and stops at the
        // underscore, giving 2. The text after the first underscore, "filter_frequency", is the id
        // the track knows.
        const int index = id.substring (1).getIntValue();
        const auto paramId = id.fromFirstOccurrenceOf ("_", false, false);
        // Only parameters the track has: the list also holds other voice types'.
        if (index > 5 || sequencer().tracks[(size_t) index]->findParameter (paramId) == nullptr)
            continue;
        // Jumps to the far end of the range, 0.3 to 1 or 0.7 to 0, so that each move is a real
        // change. The cast is needed because getValue() is private in AudioParameterFloat but
        // public in its base.
        track->setValueNotifyingHost (static_cast<juce::AudioProcessorParameter*> (track)->getValue() < 0.5f ? 1.0f : 0.0f);
        movedRoutes.emplace_back (index, paramId);
        ++moved;
    }
    ASSERT_EQ (moved, 300);

    render (*processor);
    for (const auto& [track, id] : movedRoutes)
    {
        SCOPED_TRACE (id);
        EXPECT_NEAR (sequencer().tracks[(size_t) track]->findParameter (id)->getBaseValue(),
                     state().getRawParameterValue ("t" + juce::String (track) + "_" + id)->load(), 1e-4f);
    }

    processor->getParameterRouteTable().drainToStateManager (*processor->getStateManager());
    EXPECT_EQ (notices, 255);
}

//==============================================================================
TEST_F (HostParameterBridges, TrackOptionsConvertTheChokeGroupBothWays)
{
    // The host counts choke groups from 1 and uses 0 for none, while the sequencer counts from 0
    // and uses -1 for none. Host 3 is therefore sequencer 2.
    struct Row { float host; int sequencer; };
    for (const auto row : { Row { 0.0f, -1 }, Row { 3.0f, 2 }, Row { 8.0f, 7 } })
    {
        SCOPED_TRACE (row.host);
        setHost (state(), "t2_opt_choke_group", row.host);
        render (*processor);
        EXPECT_EQ (sequencer().getTrackChokeGroup (2), row.sequencer);
    }

    auto& options = processor->getTrackOptionParameters();
    // The mask has one bit per track, so the three choke changes above leave just bit 2 set, the
    // value 4. Reading it also clears it, which is why the second call gives 0.
    EXPECT_EQ (options.takeDirtyTrackMask(), 1u << 2);
    EXPECT_EQ (options.takeDirtyTrackMask(), 0u);

    GestureCounter counter (*state().getParameter ("t2_opt_choke_group"));
    sequencer().setTrackChokeGroup (2, 4, false);
    // The sequencer's group 4 must show up as 5 on the host side, the reverse of the conversion
    // tested above.
    options.pushToHost (2, 4, 4.0f);
    EXPECT_FLOAT_EQ (state().getRawParameterValue ("t2_opt_choke_group")->load(), 5.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    render (*processor);
    EXPECT_EQ (options.takeDirtyTrackMask(), 0u) << "the page's change came back as a host change";

    // Two options of one track in one block mark it once; missing tracks stay untouched.
    setHost (state(), "t3_opt_length", 32.0f);
    setHost (state(), "t3_opt_swing", 60.0f);
    setHost (state(), "t9_opt_length", 8.0f);
    render (*processor);
    // Length and swing of track 3 share bit 3, the value 8. Track 9 doesn't exist, so its move
    // must not set a bit.
    EXPECT_EQ (options.takeDirtyTrackMask(), 1u << 3);
    EXPECT_EQ (sequencer().getTrackLength (3), 32);
    EXPECT_FLOAT_EQ (sequencer().getTrackSwing (3), 60.0f);
}

/** Holds the write side of the tracks lock on another thread, as a
    structural edit on the message thread does, until release() (or, when
    given, that many milliseconds have passed). */
class ScopedStructuralEdit
{
public:
    // Returns once the other thread really holds the lock, so a test can rely on it from the next
    // line on. The default of -1 makes the wait endless, and then only release() ends the hold.
    // The lock is kept by reference and must outlive this object.
    explicit ScopedStructuralEdit (const TracksLock& l, int releaseAfterMs = -1) : lock (l)
    {
        holder = std::thread ([this, releaseAfterMs]
        {
            const TracksLock::ScopedWrite sl (lock);
            held.signal();
            done.wait (releaseAfterMs);
        });
        held.wait();
    }

    ~ScopedStructuralEdit() { release(); }

    // Signals before joining, as the holder would otherwise never leave an endless wait. A second
    // call does nothing more, since the thread is no longer joinable; that lets the destructor
    // call it after a test already has.
    void release()
    {
        done.signal();
        if (holder.joinable())
            holder.join();
    }

private:
    const TracksLock& lock;
    // The first event tells the constructor that the lock is taken, the second tells the holder to
    // let go.
    juce::WaitableEvent held, done;
    std::thread holder;
};

TEST_F (HostParameterBridges, HostMovesMadeDuringAStructuralEditReachTheEngineOnceItEnds)
{
    const auto id = juce::String ("filter_frequency");
    const auto* d = ParameterRegistry::Registry::getInstance().findDefinition (id);
    ASSERT_NE (d, nullptr);
    const float target = d->minValue + (d->maxValue - d->minValue) * 0.25f;
    auto* filter = sequencer().tracks[2]->findParameter (id);
    const float before = filter->getBaseValue();
    auto& options = processor->getTrackOptionParameters();
    // Empties the mask so that what is read later comes from this test's moves alone.
    options.takeDirtyTrackMask();

    std::vector<float> notices;
    processor->getStateManager()->addTrackParameterChangedListener ([&] (const auto& e) { notices.push_back (e.value); });
    auto drainNotices = [&] { processor->getParameterRouteTable().drainToStateManager (*processor->getStateManager()); };

    // Scenario: the host moves a per-track parameter and two track options
    // while an edit holds the tracks; the blocks meanwhile cannot reach them.
    ScopedStructuralEdit edit (sequencer().tracksLock);
    setHost (state(), "t2_" + id, target);
    setHost (state(), "t3_opt_length", 32.0f);
    setHost (state(), "t1_opt_choke_group", 3.0f);
    // The edit has no time limit and is released by this same thread, so a block that waited for
    // the lock would hang the test here. The block has to go on without the tracks and keep the
    // moves for later.
    render (*processor);
    render (*processor);

    drainNotices();
    EXPECT_TRUE (notices.empty()) << "the page was told a value the engine does not have";
    EXPECT_EQ (options.takeDirtyTrackMask(), 0u);
    EXPECT_FLOAT_EQ (filter->getBaseValue(), before);
    EXPECT_EQ (sequencer().tracks[3]->length.load(), 16);
    // The host asked for 3, but -1, no choke group, must still stand while the edit lasts.
    EXPECT_EQ (sequencer().tracks[1]->chokeGroup.load(), -1);

    edit.release();
    render (*processor);
    const float hostValue = state().getRawParameterValue ("t2_" + id)->load();
    EXPECT_NEAR (filter->getBaseValue(), hostValue, 1e-4f);
    EXPECT_EQ (sequencer().getTrackLength (3), 32);
    EXPECT_EQ (sequencer().getTrackChokeGroup (1), 2);
    // Bits 1 and 3 together make 10: the choke change on track 1 and the length change on track 3
    // are both reported, late but not lost.
    EXPECT_EQ (options.takeDirtyTrackMask(), (1u << 1) | (1u << 3));

    // Taken once: the next block neither applies nor reports it again.
    render (*processor);
    drainNotices();
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_FLOAT_EQ (notices[0], hostValue);
    EXPECT_EQ (options.takeDirtyTrackMask(), 0u);
}

//==============================================================================
TEST_F (HostParameterBridges, LfoSettingsTravelBothWaysWithoutEcho)
{
    std::vector<SequencerStateManager::LfoChangedEvent> events;
    processor->getStateManager()->addLfoChangedListener ([&] (const auto& e) { events.push_back (e); });

    // LFO ids count from 0, so "lfo3" is LFO state 3. The macro ids further down count from 1
    // instead.
    setHost (state(), "lfo0_phase", 0.25f);
    setHost (state(), "lfo3_waveform", 8.0f);
    setHost (state(), "lfo1_free_rate", 0.01f);
    render (*processor);
    EXPECT_FLOAT_EQ (sequencer().lfoManager.getLfoState (0).phase, 0.25f);
    EXPECT_EQ (sequencer().lfoManager.getLfoState (3).waveform, 8);
    EXPECT_FLOAT_EQ (sequencer().lfoManager.getLfoState (1).freeRate, 0.01f);

    // Setting the values from this thread already produced events. Dropping them leaves only what
    // the audio side queued, which is what the count of three checks.
    events.clear();
    processor->getLfoHostParameters().drainToStateManager (*processor->getStateManager());
    ASSERT_EQ (events.size(), 3u); // the message thread's own events were cleared above
    const auto phase = std::find_if (events.begin(), events.end(), [] (const auto& e) { return e.changeType == "phase"; });
    ASSERT_NE (phase, events.end());
    EXPECT_EQ (phase->lfoIndex, 0);
    EXPECT_FLOAT_EQ (phase->phase, 0.25f);
    EXPECT_FLOAT_EQ (phase->freeRate, 1.0f) << "other fields keep the event's defaults";
    EXPECT_EQ (phase->division, 4);

    // A page change through the sequencer: one gesture, nothing applied back or queued.
    GestureCounter counter (*state().getParameter ("lfo2_division"));
    sequencer().setLfoDivision (2, 7);
    // The host value follows at once, before a block has run. The block and the drain after it
    // then show that the change doesn't return as an event.
    EXPECT_FLOAT_EQ (state().getRawParameterValue ("lfo2_division")->load(), 7.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    render (*processor);
    events.clear();
    processor->getLfoHostParameters().drainToStateManager (*processor->getStateManager());
    EXPECT_TRUE (events.empty());

    processor->getLfoHostParameters().pushToHost (8, 0, 1.0f); // out of range: nothing
    EXPECT_EQ (counter.begins, 1);
}

TEST_F (HostParameterBridges, SeventyLfoMovesAreAllAppliedAndSixtyThreeNoticesArrive)
{
    int notices = 0;
    processor->getStateManager()->addLfoChangedListener ([&] (const auto&) { ++notices; });

    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 8; ++i)
            for (const auto* s : { "waveform", "division", "phase", "free_rate", "sync_mode" })
            {
                // Leaves the inner loop only, so LFOs 6 and 7 pass without a move in the second
                // round. That gives 8 x 5 = 40 moves first and 6 x 5 = 30 after.
                if (round == 1 && i >= 6)
                    break;
                auto* p = state().getParameter ("lfo" + juce::String (i) + "_" + s);
                // The rounds use different values, so the second one counts as a change again
                // instead of being ignored as the same value.
                p->setValueNotifyingHost (round == 0 ? 0.6f : 0.3f);
            }
        render (*processor); // 40 moves, then 30
    }
    EXPECT_FLOAT_EQ (sequencer().lfoManager.getLfoState (0).phase, state().getRawParameterValue ("lfo0_phase")->load());

    // The queue isn't drained between the blocks, so the 70 moves share it: 63 notices arrive and
    // 7 are dropped, while the engine still gets the values.
    processor->getLfoHostParameters().drainToStateManager (*processor->getStateManager());
    EXPECT_EQ (notices, 63);
}

//==============================================================================
TEST_F (HostParameterBridges, APageDragOfAMacroIsOneGestureAndWinsOverTheHostInItsBlock)
{
    GestureCounter counter (*state().getParameter ("macro3"));
    // The flag says that the drag is still going on. The first call opens the gesture, the next
    // two stay inside it, and the call with false below sets the last value and closes it. Index 2
    // is the host's "macro3".
    for (const float v : { 0.1f, 0.2f, 0.3f })
        processor->setMacroValue (2, true, v);
    processor->setMacroValue (2, false, 0.4f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    render (*processor);
    EXPECT_FLOAT_EQ (sequencer().getMacroValue (2), 0.4f);
    EXPECT_FALSE (processor->isMacroChangedByHost (2));

    // The host moves macro 6, then the page sets it before the block runs.
    setHost (state(), "macro6", 0.9f);
    // The page's value comes later in the same block and replaces the host's 0.9. It also has to
    // leave the macro unmarked as host-driven; the lone host move after it does mark it.
    processor->setMacroValue (5, false, 0.2f);
    render (*processor);
    EXPECT_FLOAT_EQ (sequencer().getMacroValue (5), 0.2f);
    EXPECT_FALSE (processor->isMacroChangedByHost (5));

    setHost (state(), "macro6", 0.7f);
    render (*processor);
    EXPECT_FLOAT_EQ (sequencer().getMacroValue (5), 0.7f);
    EXPECT_TRUE (processor->isMacroChangedByHost (5));

    GestureCounter select (*state().getParameter ("macro1"));
    processor->selectMacroParameter (0);
    processor->selectMacroParameter (8);
    EXPECT_EQ (select.begins, 1);
    EXPECT_EQ (select.ends, 1);
}

TEST_F (HostParameterBridges, MacroValuesSurviveSaveAndReloadWithoutCountingAsHostAutomation)
{
    processor->setMacroValue (1, false, 0.65f);
    sequencer().macroManager.addMapping (1, "track1", "filter_frequency", 0.5f);
    render (*processor);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    // The mappings are handed to the second processor through the macro manager's own tree,
    // separately from the saved state that the test restores the macro values with.
    const auto macros = sequencer().macroManager.toValueTree();

    auto other = std::make_unique<RI909Processor>();
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    other->getSequencer().macroManager.fromValueTree (macros);
    other->prepareToPlay (48000.0, 64);
    render (*other);

    EXPECT_FLOAT_EQ (other->getSequencer().getMacroValue (1), 0.65f);
    // Restoring moves the host parameter too, and the first block after it must not take that for
    // automation.
    EXPECT_FALSE (other->isMacroChangedByHost (1));
    EXPECT_EQ (other->getSequencer().macroManager.getMappings (1), sequencer().macroManager.getMappings (1));
}

//==============================================================================
TEST_F (HostParameterBridges, NamesFollowRenamedTracksAndMacrosAndTheHostIsTold)
{
    // Counts just the notifications that say parameter info changed, so other processor changes
    // don't disturb the total. It lives on the test's stack and has to be removed from the
    // processor before the test returns.
    struct HostDisplayCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { infoChanges += d.parameterInfoChanged ? 1 : 0; }
        int infoChanges = 0;
    } display;
    processor->addListener (&display);

    const auto id = firstVoiceParameter();
    const auto name = hostLabelOf (id);
    ASSERT_TRUE (name.contains (ParameterRegistry::Registry::getInstance().findDefinition (id)->name));
    auto* volume = state().getParameter ("trackVolume_2");
    auto* parameter = state().getParameter ("t2_" + id);
    auto* master = state().getParameter ("t0_" + ParameterRegistry::Registry::getInstance().getDefinitionsForType ("MasterFX").front().id);
    auto* macro = state().getParameter ("macro4");

    // Named at construction, before the tracks existed; only a refresh renames.
    EXPECT_EQ (volume->getName (0), "Track 2 Volume");
    processor->refreshTrackParameterNames();
    // (Every track of the fixture holds the same voice: the slot's number tells them apart.)
    EXPECT_EQ (volume->getName (0), juce::String (voiceType) + " (Track 2) Volume");
    EXPECT_TRUE (master->getName (0).startsWith ("Master - "));
    EXPECT_EQ (state().getParameter ("trackVolume_9")->getName (0), "Track 9 Volume");

    sequencer().tracks[2]->customName = "Snare Top";
    processor->refreshTrackParameterNames();
    EXPECT_EQ (volume->getName (0), "Snare Top Volume");
    EXPECT_EQ (parameter->getName (0), "Snare Top - " + name);

    // No name at all reads as an unnamed voice.
    sequencer().tracks[2]->customName = {};
    // With the custom name gone the voice's display name would be used, so it is cleared as well
    // to reach the numbered fallback. The cast to a reference throws if the voice is of another
    // class.
    dynamic_cast<quaro::test::RecordingVoice&> (*sequencer().tracks[2]->voice).displayName = {};
    processor->refreshTrackParameterNames();
    EXPECT_EQ (volume->getName (0), "Track 2 Volume");
    EXPECT_EQ (parameter->getName (0), "Track 2 - " + name);

    processor->getStateManager()->setMacroName (3, "Wobble");
    EXPECT_EQ (macro->getName (0), "Wobble");
    processor->getStateManager()->setMacroName (3, "");
    EXPECT_EQ (macro->getName (0), "Macro 4");
    // A positive length cuts the name, so 4 turns "Master Volume" into "Mast". Zero and negative
    // lengths give it whole.
    EXPECT_EQ (state().getParameter ("trackVolume_0")->getName (4), "Mast");
    EXPECT_EQ (state().getParameter ("trackVolume_0")->getName (-1), "Master Volume");

    // Three refreshes and two macro renames make five. Each refresh must tell the host once,
    // however many names it changes.
    EXPECT_EQ (display.infoChanges, 5);
    processor->removeListener (&display);
}

//==============================================================================
TEST_F (HostParameterBridges, NamesRefreshedWhileAnotherThreadEditsTheTracksStillFollowThem)
{
    // The host's thread renames the parameters while a structural edit on
    // another thread holds the tracks: the rename waits for the edit (it lasts
    // a sub-block) instead of naming the slot by its number until the next.
    const auto id = firstVoiceParameter();
    const auto name = hostLabelOf (id);
    sequencer().tracks[2]->customName = "Snare Top";
    {
        // The hold ends by itself after 200 ms, because this thread is busy inside the refresh and
        // couldn't release it. The inner scope joins the holder before the names are checked.
        const ScopedStructuralEdit edit (sequencer().tracksLock, 200);
        processor->refreshTrackParameterNames();
    }
    EXPECT_EQ (state().getParameter ("trackVolume_2")->getName (0), juce::String ("Snare Top Volume"));
    EXPECT_EQ (state().getParameter ("t2_" + id)->getName (0), "Snare Top - " + name);
}

TEST_F (HostParameterBridges, AudioThreadNeitherAllocatesNorLocksWithEveryBridgeMoving)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // The mappings make macros and LFOs modulate track parameters during playback, so the measured
    // blocks cover that work along with the host moves.
    sequencer().macroManager.addMapping (0, "track1", "filter_frequency", 0.5f);
    sequencer().macroManager.addMapping (0, "track2", firstVoiceParameter(), -0.5f);
    sequencer().lfoManager.addMapping (0, "track1", firstVoiceParameter(), true, 1.0f);
    sequencer().lfoManager.addMapping (1, "track3", "filter_frequency", false, 0.5f);
    sequencer().lfoManager.setWaveform (1, 5);
    sequencer().start();

    const auto voiceId = "t1_" + firstVoiceParameter();
    int block = 0;
    auto moveEverything = [&]
    {
        // Alternates between 0.3 and 0.7 from call to call, so the parameters really change before
        // each block. These are normalised values, unlike those given to setHost.
        const float v = (block++ % 2) == 0 ? 0.3f : 0.7f;
        for (const auto* id : { "macro1", "lfo0_phase", "lfo1_free_rate", "t1_opt_swing", "t2_filter_frequency" })
            state().getParameter (id)->setValueNotifyingHost (v);
        state().getParameter (voiceId)->setValueNotifyingHost (v);
        processor->setMacroValue (2, false, v);
    };

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    moveEverything();
    // One block runs unmeasured first, so work done once at the start isn't counted. At 512
    // samples it is eight times the size given to prepareToPlay.
    processor->processBlock (buffer, midi);

    quaro::test::RealtimeCounts counts;
    for (int i = 0; i < 20; ++i)
    {
        moveEverything(); // message thread work, outside the measured scope
        // Starts after the moves and lasts to the end of the iteration, so the strings and
        // gestures of the message thread stay out of the counts.
        quaro::test::ScopedRealtimeThread rt;
        processor->processBlock (buffer, midi);
        counts += rt.counts();
    }
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.lockWaits, 0u);
    // Guards against an idle run: zero counts would prove little if nothing had ever been written
    // to this input of the mapped voice parameter.
    EXPECT_NE (sequencer().tracks[1]->findParameter (firstVoiceParameter())->getInputValue (11), 0.0f);
}
