#pragma once

#include "../parameters/RetiredSnapshots.h"
#include "StepAutomationData.h"

#include <cstdint>
#include <memory>
#include <mutex>

/** The current step-automation snapshot of one track, behind a spin lock that
    is held only to copy or swap one shared pointer.

    Owned by its SequencerTrack, never shared between tracks. Readers on any
    thread copy the pointer (read()) and then read the snapshot without a lock;
    they see the old or the new snapshot whole, never a half-edited one.

    Writers publish full copies. On the message thread publish() and edit()
    keep the replaced snapshot among the retired ones until its last reader has
    let go, so the audio thread never frees a snapshot. A writer on the audio
    thread (the host's pattern switch) uses exchange() and disposes of the old
    snapshot away from the audio thread itself. Two writers at once are not
    serialised against each other: the later publish wins.

    The data pointer is never null.
*/
class StepAutomationHolder
{
public:
    using Data = vurn::StepAutomationData;
    using Snapshot = std::shared_ptr<const Data>;

    StepAutomationHolder();
    ~StepAutomationHolder();

    //==============================================================================
    /** Any thread. One spin-lock acquisition and one reference increment; no allocation. */
    Snapshot read() const noexcept;

    /** Any thread, as read(); also answers the snapshot's version, a number no
        other snapshot of any holder ever has, so a reader can tell it from
        one it saw before even at a reused address. */
    Snapshot read (std::uint64_t& version) const noexcept;

    /** Any thread, no allocation. Swaps in a snapshot (null is ignored and
        answers null) and hands back the replaced one, whose release is then the
        caller's business. */
    Snapshot exchange (Snapshot next) noexcept;

    //==============================================================================
    /** Message thread. Swaps in a snapshot (null publishes the empty one) and
        retires the replaced one. */
    void publish (Snapshot next);

    /** Message thread. Copy-on-write: copies the current snapshot, lets the
        function change the copy, publishes it. */
    template <typename Change>
    void edit (Change&& change)
    {
        auto next = std::make_shared<Data> (*read());
        change (*next);
        publish (std::move (next));
    }

    /** Message thread. Frees retired snapshots nobody reads any more. */
    void collectRetired();

    /** Message thread. How many replaced snapshots are still held for readers. */
    size_t getNumRetired() const;

private:
    mutable juce::SpinLock lock;
    Snapshot data;
    std::uint64_t dataVersion = 0; // under the lock

    // Guards the retired list only; taken on the message thread.
    mutable std::mutex retiredLock;
    vurn::RetiredSnapshots<Data> retired;

    JUCE_DECLARE_NON_COPYABLE (StepAutomationHolder)
};
