#pragma once

#include "BaseProcessorStereo.h"
#include "FeedbackDelayLine.h"
#include "parameters/catalogue/DelayParameterDefinitionsClass.h"

#include <atomic>

/** The stereo feedback delay of every track and of the master track: free
    time in ms or tempo-synced to the nearest musical division, a band-passed
    and soft-clipped feedback path per channel, and a "stereoize" offset that
    moves the two channels' times apart.

    Both delay lines live inline, their stores (up to 3 MB each, 750 kB of
    it used at 48 kHz and below) taking memory only where they have run or
    once made resident (as much as the rate uses); the owner makes them
    resident on the message thread when the delay is on or has run (see
    makeStoreResident()). The owner passes the song tempo through
    setTempo() whenever it changes, after a restore and after each
    preparation; the lines keep the last tempo across preparations.
    process() runs on the rendering thread.
*/
class DelayProcessor : public BaseProcessorStereo<DelayParameterDefinitionsClass>
{
public:
    DelayProcessor();

    //==============================================================================
    void everyNSamplesCallback() noexcept override {}
    void reset() noexcept override;
    void parameterChanged (const juce::String& id, float value) noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override   { process (buffer, TimeStep::take); }
    /** process() of a block that is part of an engine sub-block: the delay
        time glides a step a sub-block, so only the part that starts one takes
        it, wherever the host's blocks cut them. */
    enum class TimeStep { take, hold };
    void process (juce::AudioBuffer<float>& buffer, TimeStep timeStep) noexcept;
    void setSampleRate (double rate) override;
    StereoSample processSample (float left, float right) noexcept override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override;

    /** Audio thread, after each process(): notes how loud the block's writes
        to the lines were, so that the lines are known silent once every
        sample they hold is below restLevel, without a scan of the lines. The
        writes of a block whose chain had sound coming in are taken as loud
        without a look. */
    enum class Input { silent, sounding };
    void noteProcessedBlock (int numSamples, Input input) noexcept;

    void prepare (float rate);
    /** Audio thread or message thread between blocks. */
    void setTempo (float beatsPerMinute) noexcept;
    void clearDelayLines() noexcept;

    /** Message thread, also while the delay renders: backs both lines' stores,
        as much as the prepared rate uses, with memory, so that the rendering
        thread takes no page fault in them; a later preparation for a higher
        rate leaves them to be made resident again.
        Until then a block that runs touches their pages first. */
    void makeStoreResident() noexcept;
    /** Message thread: whether a block ran on stores not yet resident since
        the last call. */
    bool takeStoreRequest() noexcept   { return storeRequested.exchange (false, std::memory_order_relaxed); }
    bool isStoreResident() const noexcept   { return storeResident.load (std::memory_order_relaxed); }

    const FeedbackDelayLine& getLeftLine() const noexcept    { return leftLine; }
    const FeedbackDelayLine& getRightLine() const noexcept   { return rightLine; }

private:
    void updateStereo() noexcept;
    void applySyncState() noexcept;

    FeedbackDelayLine leftLine, rightLine;
    float timeMs = 321.4f;
    float stereoize = 0.0f;
    bool syncEnabled = false;
    ParameterRamp timeRamp, feedbackRamp, mixRamp, stereoizeRamp, filterFrequencyRamp, filterWidthRamp;
    float appliedTimeMs = std::numeric_limits<float>::quiet_NaN();
    float appliedStereoize = std::numeric_limits<float>::quiet_NaN();
    bool appliedSync = false;
    bool syncApplied = false;
    std::array<std::size_t, 6> parameterPositions { 0, 1, 2, 3, 4, 5 };
    // Writes since the last one at or above restLevel (capped at the store's size), and whether they were all zeros.
    int quietWrites = FeedbackDelayLine::storeSize;   // at least any line's reach: silent from the start
    bool linesSilent = true;
    std::uint64_t notedWriteIndex = 0;   // where the lines stood at the last note: other moves were not seen
    std::atomic<bool> storeResident { false }, storeRequested { false };
    // Of each line's store: the samples its ring runs over, and those resident.
    std::atomic<int> ringSamples { FeedbackDelayLine::bufferSize }, residentSamples { 0 };
};
