/*
 * Drives a MidiOutputRouter against recorded devices and a clock set by hand, and checks which
 * bytes reach which device, when and in what order. The usual path is to plug a device and acquire
 * its slot, call beginBlock so that the block takes its start from the clock, queue messages, move
 * the clock, and run a dispatch pass that sends what is due. The fixture shares the recording and
 * the clock with the router, so a test that replaces the recording must build a new router as
 * well. Slot tests follow the same pattern with device list changes and idle closes in place of
 * messages. The timer and threading tests start the router's own timer and sending thread, and
 * wait in real time for their effects.
 */
#include "RecordingMidiBackend.h"
#include "output/MidiOutputRouter.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

namespace
{
using Bytes = std::vector<juce::uint8>;

// Well above zero, so that a pass can also run at a time before the first event, as the FIFO test
// does with startTime - 1.
constexpr double startTime = 1000.0;

/** A router with start = false over recorded devices and a clock the test
    moves; the test plays the sending thread by calling dispatchDueEvents. */
class MidiOutputRouterTest : public ::testing::Test
{
protected:
    // The backend takes the recording that is current at this call, and the clock lambda holds its
    // own reference to the time, so the sending thread can read it for as long as the router
    // lives.
    std::unique_ptr<MidiOutputRouter> makeRouter (bool start = false)
    {
        return std::make_unique<MidiOutputRouter> (std::make_unique<RecordingMidiBackend> (recording),
                                                   [c = now] { return c->load(); }, start);
    }

    void SetUp() override { router = makeRouter(); }

    // Returns false if the router refuses the message. The offset is in samples from the start of
    // the block last begun, so beginBlock has to come first.
    bool schedule (const Bytes& bytes, int offset, int slot = 0)
    {
        return router->scheduleMessage (slot, bytes.data(), (int) bytes.size(), offset);
    }

    /** Runs one pass of the sending loop at the clock's time. */
    double dispatchNow() { return router->dispatchDueEvents (true, now->load()); }

    // Plugs before acquiring, so that the device is already listed when the slot is bound and
    // opens at once. Returns -1 when no slot is free.
    int plugAndAcquire (const juce::String& identifier, const juce::String& name)
    {
        recording->plug (identifier, name);
        return router->acquireSlot (identifier, name);
    }

    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>> (startTime);
    // Declared last and so destroyed first, while the recording and the clock members still exist.
    std::unique_ptr<MidiOutputRouter> router;
};

const Bytes noteOn60 { 0x90, 60, 100 };
const Bytes noteOff60 { 0x80, 60, 0 };

//==============================================================================
TEST_F (MidiOutputRouterTest, RefusesInvalidMessages)
{
    // Four bytes, so that the "length 4" row points at real memory and is refused for its length
    // alone.
    const juce::uint8 bytes[4] { 0x90, 60, 100, 0 };
    struct Row
    {
        const char* what;
        int slot;
        const juce::uint8* data;
        int length;
    };
    // Each row breaks one argument and keeps the others valid: slots run from 0 to 15 and lengths
    // from 1 to 3.
    const Row rows[] {
        { "slot 16", 16, bytes, 3 },   { "slot -1", -1, bytes, 3 },  { "null data", 0, nullptr, 3 },
        { "length 0", 0, bytes, 0 },   { "length 4", 0, bytes, 4 },
    };

    plugAndAcquire ("a", "A");
    router->beginBlock (0);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_FALSE (router->scheduleMessage (row.slot, row.data, row.length, 0));
        router->sendImmediate (row.slot, row.data, row.length);
    }

    // At an infinite time no finite due time can still lie ahead, and the returned infinity says
    // that no event is waiting.
    EXPECT_EQ (router->dispatchDueEvents (false, std::numeric_limits<double>::infinity()),
               std::numeric_limits<double>::infinity());
    EXPECT_EQ (recording->numMessages(), 0u);
}

TEST_F (MidiOutputRouterTest, StampsEventsOneBlockAfterTheirSample)
{
    struct Row
    {
        const char* what;
        double sampleRate; // 0 = left at the default
        int blockSize, offset;
        double expectedDelayMs;
    };
    // The delay is the offset plus one block, both in milliseconds. In the 48 kHz row, offset 48
    // gives 1 ms and 480 samples give 10 ms, so the event is due at 1011. The empty block row
    // shows that an offset past the block's end is not clamped: 441 samples still count as 10 ms.
    const Row rows[] {
        { "offset 441 of 512 at 44.1 kHz", 0.0, 512, 441, 10.0 + 512000.0 / 44100.0 },
        { "negative offset counts as 0", 0.0, 512, -20, 512000.0 / 44100.0 },
        { "empty block has no duration", 0.0, 0, 441, 10.0 },
        { "48 kHz", 48000.0, 480, 48, 1.0 + 10.0 },
        { "rate 0 is ignored", -1.0, 441, 0, 10.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A new router for each row, because the events are never sent here: one left over from an
        // earlier row could be the next due and hide this row's result.
        router = makeRouter();
        // Zero already means "do not call" in the table, so -1 stands for a call with rate 0. That
        // call must leave the 44.1 kHz default in force, where 441 samples last 10 ms.
        if (row.sampleRate != 0.0)
            router->setSampleRate (row.sampleRate < 0.0 ? 0.0 : row.sampleRate);

        router->beginBlock (row.blockSize);
        ASSERT_TRUE (schedule (noteOn60, row.offset));
        // Every expected delay is positive, so at startTime the event is still waiting and the
        // pass returns its due time, as an absolute clock time.
        EXPECT_NEAR (dispatchNow(), startTime + row.expectedDelayMs, 1e-9);
    }
}

TEST_F (MidiOutputRouterTest, ImmediateMessagesGoOutTwoBlocksFromNow)
{
    plugAndAcquire ("a", "A");
    router->beginBlock (441); // 10 ms blocks at 44.1 kHz
    *now = startTime + 3.0;
    router->sendImmediate (0, noteOn60.data(), 3);

    // The delay counts from the clock at the call, not from the start of the block: 1003 + 2 * 10
    // = 1023, where the block start would give 1020.
    EXPECT_NEAR (dispatchNow(), startTime + 3.0 + 20.0, 1e-9);
    *now = startTime + 22.9;
    dispatchNow();
    EXPECT_TRUE (recording->sentTo ("a").empty());
    *now = startTime + 23.0;
    dispatchNow();
    EXPECT_EQ (recording->sentTo ("a"), std::vector<Bytes> { noteOn60 });
}

TEST_F (MidiOutputRouterTest, FifoHolds4095EventsAndRefusesTheNext)
{
    router->beginBlock (0);
    // Slot 0 has no device here. Queuing does not depend on that; an unbound slot only matters
    // when the event is sent.
    for (int i = 0; i < MidiOutputRouter::fifoSize - 1; ++i)
        ASSERT_TRUE (schedule (noteOn60, 0)) << "event " << i;

    EXPECT_FALSE (schedule (noteOn60, 0));

    // Once the sending thread has drained it, there is room again.
    router->dispatchDueEvents (true, startTime - 1.0);
    // That pass ran at 999, before the events' due time of 1000. It still took them out of the
    // FIFO, so room comes back by draining, not by sending.
    EXPECT_TRUE (schedule (noteOn60, 0));
}

TEST_F (MidiOutputRouterTest, DropsLateEventsExceptNoteOffs)
{
    struct Row
    {
        const char* what;
        Bytes message;
        double lateMs;
        bool sent;
    };
    // The limit is inclusive: 100 ms late still goes out, 100.1 ms does not. Note-offs are exempt
    // in both forms, since a lost one would leave a note sounding; a note-on with velocity 0
    // counts as a note-off on any channel.
    const Row rows[] {
        { "note-on exactly 100 ms late", noteOn60, 100.0, true },
        { "note-on 100.1 ms late", noteOn60, 100.1, false },
        { "controller 100.1 ms late", { 0xB0, 7, 90 }, 100.1, false },
        { "program change 100.1 ms late", { 0xC3, 5 }, 100.1, false },
        { "note-off 0x8n much later", { 0x83, 60, 64 }, 5000.0, true },
        { "note-on with velocity 0 much later", { 0x95, 60, 0 }, 5000.0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Replaced before makeRouter, which hands the current recording to the new backend. In the
        // other order the router would write to the old one and every row would read as empty.
        recording = std::make_shared<Recording>();
        *now = startTime;
        router = makeRouter();
        plugAndAcquire ("a", "A");

        // An empty block and offset 0 make the event due exactly at startTime, so lateMs is its
        // true lateness.
        router->beginBlock (0);
        ASSERT_TRUE (schedule (row.message, 0));
        *now = startTime + row.lateMs;
        dispatchNow();
        EXPECT_EQ (recording->sentTo ("a").size(), row.sent ? 1u : 0u);
    }
}

TEST_F (MidiOutputRouterTest, EqualTimesLeaveInQueueOrder)
{
    plugAndAcquire ("a", "A");

    // Alternating note-offs and note-ons of one note, all at one offset:
    // any reordering would leave the note hanging or cut it.
    std::vector<Bytes> expected;
    router->beginBlock (512);
    for (int i = 0; i < 300; ++i)
    {
        // The velocity runs from 1 to 127 and never reaches 0, which would turn the note-on into a
        // note-off. Its changing value also makes a swap of neighbouring note-ons visible.
        const Bytes message = i % 2 == 0 ? Bytes { 0x80, 60, 0 } : Bytes { 0x90, 60, (juce::uint8) (1 + i % 127) };
        ASSERT_TRUE (schedule (message, 256));
        expected.push_back (message);
    }

    // Immediate messages with one due time (after those) also keep their order.
    *now = startTime + 20.0;
    // An empty block makes the two-block delay zero, so these messages are due at startTime + 20.
    // The scheduled ones are due at about 17.4 (5.8 for the offset plus 11.6 for the block), so
    // one pass sends both groups and none is late enough to drop.
    router->beginBlock (0);
    for (int i = 0; i < 50; ++i)
    {
        const Bytes message { 0xB0, 1, (juce::uint8) i };
        router->sendImmediate (0, message.data(), 3);
        expected.push_back (message);
    }

    dispatchNow();
    EXPECT_EQ (recording->sentTo ("a"), expected);
}

TEST_F (MidiOutputRouterTest, JitterBetweenBlocksNeverPutsANoteOffBeforeItsNoteOn)
{
    plugAndAcquire ("a", "A");

    // The host runs two 512-sample blocks back to back: the second begins
    // 0.5 ms after the first, so its offset 0 maps before the first's offset 500.
    router->beginBlock (512);
    ASSERT_TRUE (schedule (noteOn60, 500));
    *now = startTime + 0.5;
    router->beginBlock (512);
    ASSERT_TRUE (schedule (noteOff60, 0));

    *now = startTime + 50.0;
    dispatchNow();
    // Taken alone, the note-on would be due about 22.9 ms after startTime and the note-off about
    // 12.1 ms after it. Both are due in this one pass, so a plain sort by those times would send
    // the note-off first and leave the note sounding.
    EXPECT_EQ (recording->sentTo ("a"), (std::vector<Bytes> { noteOn60, noteOff60 }));
}

TEST_F (MidiOutputRouterTest, RoutesEachSlotToItsOwnDevice)
{
    const int a = plugAndAcquire ("a", "A");
    const int b = plugAndAcquire ("b", "B");
    // Slots are handed out from the lowest free number.
    ASSERT_EQ (a, 0);
    ASSERT_EQ (b, 1);

    router->beginBlock (0);
    ASSERT_TRUE (schedule ({ 0x91, 40, 1 }, 0, a));
    ASSERT_TRUE (schedule ({ 0x92, 41, 2 }, 0, b));
    ASSERT_TRUE (schedule ({ 0x93, 42, 3 }, 0, 7)); // nothing bound: skipped
    dispatchNow();

    EXPECT_EQ (recording->sentTo ("a"), std::vector<Bytes> { Bytes ({ 0x91, 40, 1 }) });
    EXPECT_EQ (recording->sentTo ("b"), std::vector<Bytes> { Bytes ({ 0x92, 41, 2 }) });
    // The two checks above look only at their own devices; the total shows that the message for
    // slot 7 went nowhere.
    EXPECT_EQ (recording->numMessages(), 2u);
}

//==============================================================================
TEST_F (MidiOutputRouterTest, TracksShareASlotAndItClosesAfterTheGracePeriod)
{
    recording->plug ("a", "A");
    const int first = router->acquireSlot ("a", "A");
    const int second = router->acquireSlot ("a", "A");
    ASSERT_EQ (first, second);
    // The last value counts the users. The second acquire raised it to 2 without opening the
    // device again.
    EXPECT_EQ (router->getSlotInfo (first), (MidiSlotInfo { "a", "A", true, 2 }));
    EXPECT_EQ (recording->opens.size(), 1u);

    // One user left: the device stays open however long it waits.
    router->releaseSlot (first);
    *now = startTime + 60000.0;
    router->closeIdleSlots();
    EXPECT_EQ (router->getSlotInfo (first), (MidiSlotInfo { "a", "A", true, 1 }));

    // Released and taken again within the grace period: same slot, same device.
    router->releaseSlot (first);
    *now = *now + 999.0;
    // Only 999 ms have passed since the count fell to 0, one short of the grace period, so this
    // call must leave the slot alone.
    router->closeIdleSlots();
    EXPECT_EQ (router->acquireSlot ("a", "A"), first);
    EXPECT_EQ (recording->opens.size(), 1u);
    EXPECT_TRUE (router->getSlotInfo (first).isOpen);

    router->releaseSlot (first);
    // The grace period starts afresh at this release. The 999 ms waited before the slot was taken
    // again do not count towards it, so the slot is still open at 999.9 and closes at exactly
    // 1000.
    const double released = now->load();
    *now = released + 999.9;
    router->closeIdleSlots();
    EXPECT_TRUE (router->getSlotInfo (first).isOpen);
    *now = released + 1000.0;
    router->closeIdleSlots();
    // A closed slot gives up its binding too and reads like one that was never used.
    EXPECT_EQ (router->getSlotInfo (first), MidiSlotInfo {});
    EXPECT_EQ (recording->numOpenSinks(), 0);
}

TEST_F (MidiOutputRouterTest, SeventeenthDeviceWaitsForAnIdleClose)
{
    // Fills all slots in order, so each device's slot number equals its loop index.
    for (int i = 0; i < MidiOutputRouter::numSlots; ++i)
        ASSERT_EQ (plugAndAcquire ("dev" + juce::String (i), "Device " + juce::String (i)), i);

    EXPECT_EQ (plugAndAcquire ("extra", "Extra"), -1);

    router->releaseSlot (5);
    EXPECT_EQ (router->acquireSlot ("extra", "Extra"), -1) << "a released slot stays bound until closed";

    *now = startTime + 1000.0;
    router->closeIdleSlots();
    // The freed number is handed out again, so a slot number names a device only while its user
    // holds it.
    EXPECT_EQ (router->acquireSlot ("extra", "Extra"), 5);
    EXPECT_EQ (router->getSlotInfo (5), (MidiSlotInfo { "extra", "Extra", true, 1 }));
}

TEST_F (MidiOutputRouterTest, BadSlotArgumentsChangeNothing)
{
    const int slot = plugAndAcquire ("a", "A");
    router->releaseSlot (slot);
    // The count must stop at 0. If it went to -1, the next acquire would bring it to 0 and the
    // slot would look idle while in use.
    router->releaseSlot (slot); // already at 0
    router->releaseSlot (-1);
    router->releaseSlot (16);

    // Still open with no users, because a release closes nothing by itself; that is left to
    // closeIdleSlots.
    EXPECT_EQ (router->getSlotInfo (slot), (MidiSlotInfo { "a", "A", true, 0 }));
    EXPECT_EQ (router->getSlotInfo (16), MidiSlotInfo {});
    EXPECT_EQ (router->getSlotInfo (-1), MidiSlotInfo {});
    EXPECT_EQ (router->acquireSlot ("", "A"), -1);
}

TEST_F (MidiOutputRouterTest, DeviceThatDoesNotOpenKeepsItsSlotUntilItIsListed)
{
    int slotChanges = 0;
    router->onSlotsChanged = [&] { ++slotChanges; };

    const int slot = router->acquireSlot ("later", "Later");
    ASSERT_EQ (slot, 0);
    // The slot is bound and counted although the device is absent, so its user keeps one number
    // whether or not the device is there.
    EXPECT_EQ (router->getSlotInfo (slot), (MidiSlotInfo { "later", "Later", false, 1 }));

    router->beginBlock (0);
    ASSERT_TRUE (schedule (noteOn60, 0, slot));
    // This pass consumes the event. It is not kept for the device's arrival, as the count is still
    // 0 after the plug below.
    dispatchNow();
    EXPECT_EQ (recording->numMessages(), 0u);

    recording->plug ("later", "Later");
    router->handleDeviceListChanged();
    EXPECT_TRUE (router->getSlotInfo (slot).isOpen);
    // The one call comes from the list change; binding the slot above raised none.
    EXPECT_EQ (slotChanges, 1);
    EXPECT_EQ (recording->numMessages(), 0u) << "no notes were sounding";
}

TEST_F (MidiOutputRouterTest, ReplugSendsNoteOffsOnlyOnChannelsThatSounded)
{
    int slotChanges = 0;
    router->onSlotsChanged = [&] { ++slotChanges; };
    const int slot = plugAndAcquire ("a", "Synth");

    router->beginBlock (0);
    ASSERT_TRUE (schedule ({ 0x92, 64, 90 }, 0, slot));
    ASSERT_TRUE (schedule ({ 0x92, 60, 90 }, 0, slot));
    ASSERT_TRUE (schedule ({ 0x95, 70, 90 }, 0, slot));
    ASSERT_TRUE (schedule ({ 0x85, 70, 0 }, 0, slot)); // ended before the unplug
    dispatchNow();

    recording->unplug ("a");
    router->handleDeviceListChanged();
    // The unplug closes the device but keeps the binding and its user, which is what lets the same
    // slot open again later.
    EXPECT_EQ (router->getSlotInfo (slot), (MidiSlotInfo { "a", "Synth", false, 1 }));
    EXPECT_EQ (recording->numOpenSinks(), 0);
    EXPECT_EQ (slotChanges, 1);

    // Cleared so that only what the reopening itself sends is compared below.
    recording->clearMessages();
    recording->plug ("a", "Synth");
    router->handleDeviceListChanged();
    EXPECT_EQ (slotChanges, 2);
    EXPECT_TRUE (router->getSlotInfo (slot).isOpen);
    // The router remembers sounding notes across the unplug. On the channel of 0x92 it sends a
    // note-off for each, lowest note first, then controller 123 (all notes off). The channel of
    // 0x95 gets nothing, since its only note had already ended.
    EXPECT_EQ (recording->sentTo ("a"), (std::vector<Bytes> { { 0x82, 60, 0 }, { 0x82, 64, 0 }, { 0xB2, 123, 0 } }));

    // Nothing left sounding: unchanged lists change nothing.
    router->handleDeviceListChanged();
    EXPECT_EQ (slotChanges, 2);
}

TEST_F (MidiOutputRouterTest, DeviceBackUnderANewIdentifierIsMatchedByName)
{
    struct Row
    {
        const char* what;
        bool unplugFirst;
    };
    // In the first row the handler sees the old identifier vanish and the new one appear in a
    // single list change, while the slot is still open. In the second the slot has already been
    // closed, so a closed slot must be matched by name too.
    const Row rows[] { { "renamed while open", false }, { "renamed while away", true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        recording = std::make_shared<Recording>();
        router = makeRouter();
        const int slot = plugAndAcquire ("hw:1", "Synth");

        if (row.unplugFirst)
        {
            recording->unplug ("hw:1");
            router->handleDeviceListChanged();
            ASSERT_FALSE (router->getSlotInfo (slot).isOpen);
        }

        recording->unplug ("hw:1");
        recording->plug ("hw:2", "Synth");
        // Counting starts after the optional unplug was handled, so both rows expect one call. For
        // the open slot this means that moving to the new identifier is reported as one change,
        // not as a close and an open.
        int slotChanges = 0;
        router->onSlotsChanged = [&] { ++slotChanges; };
        router->handleDeviceListChanged();

        EXPECT_EQ (router->getSlotInfo (slot), (MidiSlotInfo { "hw:2", "Synth", true, 1 }));
        EXPECT_EQ (slotChanges, 1);
        // The slot has taken over the new identifier, so asking for it finds this slot and does
        // not bind a second one to the same device.
        EXPECT_EQ (router->acquireSlot ("hw:2", "Synth"), slot);
    }
}

TEST_F (MidiOutputRouterTest, PollingRunsTheHandlerOnlyWhenTheListChanged)
{
    int slotChanges = 0;
    router->onSlotsChanged = [&] { ++slotChanges; };
    const int slot = plugAndAcquire ("a", "A");

    router->pollDeviceList(); // first look: the device is there and open
    router->pollDeviceList();
    EXPECT_EQ (slotChanges, 0);

    recording->unplug ("a");
    router->pollDeviceList();
    router->pollDeviceList();
    // Two polls but one change: the second saw the same list as the first and did not report
    // again.
    EXPECT_EQ (slotChanges, 1);
    EXPECT_FALSE (router->getSlotInfo (slot).isOpen);

    recording->plug ("a", "A");
    router->pollDeviceList();
    EXPECT_EQ (slotChanges, 2);
    EXPECT_TRUE (router->getSlotInfo (slot).isOpen);
}

TEST_F (MidiOutputRouterTest, ItsTimerWatchesTheDeviceListAndClosesIdleSlots)
{
    // The router's juce::Timer needs a running message manager, so this must be created before the
    // router and outlive it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    recording->plug ("a", "A");
    recording->plug ("b", "B");
    router = makeRouter (true);

    std::atomic<int> slotChanges { 0 };
    router->onSlotsChanged = [&] { ++slotChanges; };
    const int a = router->acquireSlot ("a", "A");
    const int b = router->acquireSlot ("b", "B");
    // The clock moves a full grace period past this release before the message loop runs, so the
    // first tick may already close b.
    router->releaseSlot (b);
    *now = startTime + 1000.0;
    recording->unplug ("a");

    // Two ticks of the 500 ms timer at most; the limit only guards a hang.
    const auto limit = juce::Time::getMillisecondCounter() + 20000;
    // Waits for both effects: the callback for a, and the empty identifier that shows b was
    // closed. The limit uses real time, because the router's clock stands still during the loop.
    while ((slotChanges.load() == 0 || router->getSlotInfo (b).refCount != 0 || ! router->getSlotInfo (b).identifier.isEmpty())
           && juce::Time::getMillisecondCounter() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // The single call belongs to the unplugged a; closing the idle b raises none.
    EXPECT_EQ (slotChanges.load(), 1);
    EXPECT_EQ (router->getSlotInfo (a), (MidiSlotInfo { "a", "A", false, 1 }));
    EXPECT_EQ (router->getSlotInfo (b), MidiSlotInfo {});
    router.reset(); // its timer goes before the message thread does
}

TEST_F (MidiOutputRouterTest, ItsTimerRunsOnlyWhileASlotIsBound)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    recording->plug ("a", "A");
    router = makeRouter (true);
    // The C-style cast also converts to a base class that is not publicly accessible, which a
    // static_cast would refuse.
    auto timerRuns = [this] { return ((juce::Timer&) *router).isTimerRunning(); };
    EXPECT_FALSE (timerRuns()) << "no slot to watch";

    const int a = router->acquireSlot ("a", "A");
    EXPECT_TRUE (timerRuns());
    router->releaseSlot (a);
    EXPECT_TRUE (timerRuns()) << "the slot waits for its idle close";

    *now = startTime + 1000.0;
    const auto limit = juce::Time::getMillisecondCounter() + 20000;
    while (timerRuns() && juce::Time::getMillisecondCounter() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Checked to show that the timer stopped because its last slot was closed, not while one was
    // still waiting.
    EXPECT_EQ (router->getSlotInfo (a), MidiSlotInfo {}) << "closed first";
    EXPECT_FALSE (timerRuns());
    router.reset(); // its timer goes before the message thread does
}

//==============================================================================
TEST_F (MidiOutputRouterTest, ShutdownReleasesSoundingNotesAsTracked)
{
    struct Row
    {
        const char* what;
        std::vector<Bytes> played;
        std::vector<Bytes> released;
    };
    // Controller 123 follows only on a channel that still had a sounding note, so notes already
    // ended give an empty list. The program change and channel pressure rows carry 60 as their
    // data byte, and the controller row looks like a note with velocity 0; none of them may be
    // taken for note 60 starting or ending.
    const Row rows[] {
        { "one note", { { 0x90, 60, 100 } }, { { 0x80, 60, 0 }, { 0xB0, 123, 0 } } },
        { "ended by note-off", { { 0x90, 60, 100 }, { 0x80, 60, 0 } }, {} },
        { "ended by velocity 0", { { 0x90, 60, 100 }, { 0x90, 60, 0 } }, {} },
        { "ascending order", { { 0x90, 64, 1 }, { 0x90, 60, 1 } }, { { 0x80, 60, 0 }, { 0x80, 64, 0 }, { 0xB0, 123, 0 } } },
        { "short messages change nothing", { { 0x91, 60, 100 }, { 0xC1, 60 }, { 0xD1, 60 } }, { { 0x81, 60, 0 }, { 0xB1, 123, 0 } } },
        { "controllers change nothing", { { 0xB3, 60, 0 } }, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        recording = std::make_shared<Recording>();
        router = makeRouter();
        plugAndAcquire ("a", "A");

        router->beginBlock (0);
        for (const auto& message : row.played)
            ASSERT_TRUE (schedule (message, 0));
        dispatchNow();
        recording->clearMessages();

        router->shutdown();
        EXPECT_EQ (recording->sentTo ("a"), row.released);
        EXPECT_EQ (recording->numOpenSinks(), 0);
    }
}

TEST_F (MidiOutputRouterTest, ShutdownSendsEverythingStillQueuedInTimeOrder)
{
    const int other = plugAndAcquire ("b", "B");
    const int slot = plugAndAcquire ("a", "A");

    // Not yet due, queued in reverse time order (on two devices), plus far
    // more immediate messages than the FIFO holds: none is dropped, all
    // leave in time order.
    router->beginBlock (44100); // one second of latency
    // Due at startTime + 1010, after the next line's message at startTime + 1000, although it is
    // queued first.
    ASSERT_TRUE (schedule ({ 0xB0, 1, 2 }, 441, slot));
    ASSERT_TRUE (schedule ({ 0xB0, 1, 1 }, 0, other));
    EXPECT_EQ (recording->sentTo ("b").size(), 0u);
    std::vector<Bytes> expected { { 0xB0, 1, 2 } };
    for (int i = 0; i < 5000; ++i)
    {
        const Bytes message { 0xB1, 7, (juce::uint8) (i % 128) };
        router->sendImmediate (slot, message.data(), 3); // due two seconds on
        expected.push_back (message);
    }

    router->shutdown();
    ASSERT_GT (recording->numMessages(), 0u);
    EXPECT_EQ (recording->messages.front().device, "b") << "the earliest message leaves first";
    EXPECT_EQ (recording->sentTo ("b"), std::vector<Bytes> { Bytes ({ 0xB0, 1, 1 }) });
    EXPECT_EQ (recording->sentTo ("a"), expected);
    EXPECT_EQ (recording->numOpenSinks(), 0);
    EXPECT_EQ (router->getSlotInfo (slot), MidiSlotInfo {});

    router->shutdown();
    router.reset();
    // The extra one is the message on b. A second shutdown and the destructor must send nothing
    // more.
    EXPECT_EQ (recording->numMessages(), expected.size() + 1);
}

TEST_F (MidiOutputRouterTest, ShutdownReleasesEveryNoteOfEveryChannel)
{
    const int slot = plugAndAcquire ("a", "A");

    std::vector<Bytes> expected;
    router->beginBlock (0);
    for (int channel = 0; channel < 16; ++channel)
    {
        // Played from the highest note down, while the release is expected from the lowest up, so
        // the order cannot simply follow the order of playing. Each channel ends with 128
        // note-offs and one controller 123, in channel order.
        for (int note = 127; note >= 0; --note)
            ASSERT_TRUE (schedule ({ (juce::uint8) (0x90 | channel), (juce::uint8) note, 100 }, 0, slot));
        dispatchNow();

        for (int note = 0; note < 128; ++note)
            expected.push_back ({ (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 });
        expected.push_back ({ (juce::uint8) (0xB0 | channel), 123, 0 });
    }
    recording->clearMessages();

    router->shutdown();
    EXPECT_EQ (recording->sentTo ("a"), expected);
    EXPECT_EQ (recording->numOpenSinks(), 0);
}

//==============================================================================
TEST_F (MidiOutputRouterTest, HostRestrictionWithholdsHardwareRouting)
{
    struct Row
    {
        bool logic, live;
        int wrapperType;
        const char* label;
        bool available;
    };
    // Routing is withheld in two ways: by a restriction with a label to show, or by wrapper type 4
    // alone, which has no label. An empty label therefore does not mean that routing is available.
    const Row rows[] {
        { true, false, 2, "Logic Pro", false },       { true, true, 3, "Logic Pro", false },
        { false, true, 3, "Ableton Live (AU)", false }, { false, true, 2, "", true },
        { false, false, 4, "", false },               { false, false, 1, "", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.label) + " / wrapper " + juce::String (row.wrapperType));
        router = makeRouter();
        router->setWrapperType (row.wrapperType);
        router->setHostRestriction (describeHostMidiRestriction (row.logic, row.live, row.wrapperType));
        EXPECT_EQ (router->getHostRestriction(), juce::String (row.label));
        EXPECT_EQ (router->isHardwareRoutingAvailable(), row.available);
    }
}

//==============================================================================
TEST_F (MidiOutputRouterTest, SchedulingNeitherAllocatesNorLocks)
{
    if (! quaro::test::ScopedRealtimeThread::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // Without the sending thread, and with it asleep for want of work, so
    // that the first message wakes it.
    for (const bool sendingThread : { false, true })
    {
        SCOPED_TRACE (sendingThread ? "sending thread" : "no sending thread");
        router = makeRouter (sendingThread);
        // Done before the counting scope opens, since binding a slot and opening a device are not
        // held to the realtime rules.
        const int slot = plugAndAcquire ("a", "A");
        // Time for the thread to fall asleep; where it has not, the first message only finds it awake.
        std::this_thread::sleep_for (std::chrono::milliseconds (sendingThread ? 20 : 0));
        // Summed here and checked after the scope, so that no assertion runs inside the measured
        // loop. The 100 * 30 = 3000 events fit the FIFO even if nothing drains it, so none may be
        // refused.
        int accepted = 0;
        {
            const quaro::test::ScopedRealtimeThread realtime;
            for (int block = 0; block < 100; ++block)
            {
                router->beginBlock (256);
                for (int i = 0; i < 30; ++i)
                    accepted += router->scheduleMessage (slot, noteOn60.data(), 3, i * 8) ? 1 : 0;
            }
            EXPECT_EQ (realtime.counts(), quaro::test::RealtimeCounts {});
        }
        EXPECT_EQ (accepted, 3000);
    }
}

TEST_F (MidiOutputRouterTest, TheSendingThreadSleepsUntilAMessageIsQueued)
{
    // Each pass of the sending loop reads the clock once.
    auto reads = std::make_shared<std::atomic<int>> (0);
    router = std::make_unique<MidiOutputRouter> (std::make_unique<RecordingMidiBackend> (recording),
                                                 [c = now, reads] { reads->fetch_add (1); return c->load(); }, true);
    const int slot = plugAndAcquire ("a", "A");

    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    // A loop that polled every 100 ms would have read the clock about three times by now, so this
    // tells sleeping from polling.
    EXPECT_LE (reads->load(), 2) << "nothing queued, nothing to look at";

    std::thread audio ([&]
    {
        router->beginBlock (441);
        EXPECT_TRUE (schedule (noteOn60, 0, slot));
    });
    // Joined before the clock moves, so that the block is stamped at startTime and the note is due
    // at 1010. At 1100 it is 90 ms late, still inside the 100 ms limit for note-ons.
    audio.join();
    *now = startTime + 100.0; // past the note's time
    EXPECT_TRUE (recording->waitForMessages (1, std::chrono::seconds (5))) << "the audio thread woke it";
}

TEST_F (MidiOutputRouterTest, SendingThreadDeliversWhatTheAudioThreadQueues)
{
    router = makeRouter (true);
    ASSERT_TRUE (router->isThreadRunning());
    const int slot = plugAndAcquire ("a", "A");

    // An audio thread, and a message thread sending immediate messages,
    // against the sending thread, all at once. Note-offs are never dropped
    // as late, so every one must arrive however the threads interleave.
    constexpr int blocks = 200, perBlock = 10, immediates = 500;
    // Only this thread writes the clock while it runs. The step below is a separate load and
    // store, not an atomic addition, so a second writer could lose time.
    std::thread audio ([&]
    {
        std::mt19937 random (1234);
        for (int block = 0; block < blocks; ++block)
        {
            router->beginBlock (64);
            // A refused event would leave the final count short, so each one is tried again until
            // the FIFO takes it. The fixed seed gives the same offsets on every run.
            for (int i = 0; i < perBlock; ++i)
                while (! router->scheduleMessage (slot, noteOff60.data(), 3, (int) (random() % 64)))
                    std::this_thread::yield();
            *now = *now + 64000.0 / 44100.0;
        }
    });
    std::thread other ([&]
    {
        // Velocity 0 makes this a note-off, so it too is exempt from being dropped as late.
        const Bytes velocityZero { 0x90, 61, 0 };
        for (int i = 0; i < immediates; ++i)
            router->sendImmediate (slot, velocityZero.data(), 3);
    });
    audio.join();
    other.join();

    // Everything is due once the clock has passed the last stamp.
    *now = *now + 1000.0;
    // Moving the test clock does not wake a thread that is waiting in real time, so it is told to
    // look again.
    router->notify();
    EXPECT_TRUE (recording->waitForMessages ((size_t) (blocks * perBlock + immediates)));

    router->shutdown();
    EXPECT_FALSE (router->isThreadRunning());
    // Counted again once the thread has stopped, to catch messages sent twice. Only note-offs were
    // played, so shutdown has no sounding notes to release and adds nothing to the 2500.
    EXPECT_EQ (recording->numMessages(), (size_t) (blocks * perBlock + immediates));
}
} // namespace
