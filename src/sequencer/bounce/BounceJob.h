#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

class Sequencer;

namespace vurn::bounce
{
/** What to bounce: one pattern, as one mix or one file per track. */
struct Request
{
    int patternIndex = 0;          // 0 to 7
    bool stems = false;            // one file per track instead of one mix
    std::vector<int> trackIndices; // in the caller's order
    int numBars = 16;              // bars of 4 beats, 1 to 64
    juce::File outputDir;
    juce::String exportName;       // may be empty
    juce::String takeStamp;        // time text in every file name of this bounce
    int renderSeed = 0;            // seed of the offline-render random numbers
    int blockSize = 32;            // used clamped to 1 .. 2048
};

/** One written file, which got its take's name only once it was complete.
    Seam values are -200 when not measured. */
struct BounceFile
{
    int trackIndex = -1; // -1 = the mix
    juce::String trackName;
    juce::String filePath;
    float seamPeakDb = -200.0f;
    float seamDriftDb = -200.0f;
};

struct Result
{
    bool success = false;
    bool cancelled = false;
    juce::String error;
    std::vector<BounceFile> files; // empty unless success
    juce::StringArray warnings;    // loop-seam warnings
    juce::int64 numSamples = 0;    // loop length
    double sampleRate = 0.0;
    double tempo = 0.0;
};

/** How a loop sounds where the file plays round from its end to its start. */
enum class SeamKind
{
    seamless, // neither of the faults below
    cutTail,  // a sound still ringing at the loop end, which continuous playback holds on, is cut off:
              // the loop's end holds more than the end of the pass before, whose ring its start carries
    jump,     // the step from the last sample to the first is over twice any step the loop makes around it
    extraHead // the loop's start holds a ring from the pass before that its own end does not leave
};

/** The loop-seam figures of one file, from its first and last windows, the
    last window of the pass before it and the window that continuous
    playback plays after its end. */
struct SeamMeasure
{
    static constexpr double windowSeconds = 0.01;
    static constexpr int maxWindowLength = 2048; // 10 ms up to 192 kHz

    /** The samples of a window at this rate. */
    static int windowLengthAt (double sampleRate) noexcept;

    float peakDb = -200.0f;  // the step from the loop's last sample to its first
    float bodyDb = -200.0f;  // the largest sample-to-sample step of the loop's last and first windows
    float tailDb = -200.0f;  // the level by which the loop's end and the end before it differ
    float driftDb = -200.0f; // the largest |start - continuation|
    SeamKind kind = SeamKind::seamless;
};

/** The windows measureSeam reads, each 2 channels of length samples. */
struct SeamWindows
{
    const float* const* start = nullptr;  // the loop's first samples
    const float* const* end = nullptr;    // its last
    const float* const* before = nullptr; // the last of the pass before it, which rings into its start
    const float* const* after = nullptr;  // what continuous playback plays after its end
    int length = 0;
};

/** Any thread. With fewer than length samples captured in any window,
    nothing is measured (-200). Steps and levels at or below -60 dBFS are
    not faults. */
SeamMeasure measureSeam (const SeamWindows& windows, int captured) noexcept;

/** The song steps after which the track plays its steps in the same order
    again: its length, or the walk of its playback order, times its clock
    divider. A random order stands as its length. */
int trackCycleSteps (int length, int clockDivider, int playbackMode) noexcept;

/** The whole bars after which tracks of these cycles start together again,
    or 0 past 64 bars. */
int repeatBars (const std::vector<int>& cycleSteps) noexcept;

/** The warning for a seam, or an empty text when it is seamless. The label
    names the file; repeatBars is repeatBars() of its tracks, together is
    true for the mix of several. */
juce::String seamWarning (const juce::String& label, const SeamMeasure& seam, int numBars, int repeatBars, bool together);

/** Renders the request on the calling thread: a second of the engine
    stopped, then the loop twice, writing the second pass, then a seam
    window more for the seam check. The engine is left as it was found (pattern,
    stopped, online). Polls cancelRequested once per block. The caller makes
    sure nothing else drives the engine meanwhile. */
Result renderBounce (Sequencer& engine, const Request& request,
                     std::atomic<float>& progress, const std::atomic<bool>& cancelRequested);

//==============================================================================
/** The thread "Quaro Bounce" that runs one render and is never restarted.

    The processor creates it, starts it, reads progress and sets
    cancelRequested from the message thread, and reads result only after the
    thread has ended. onComplete runs on the job's thread as the last step of
    run(), after a failure too; it should only post a message. Destroying
    the job cancels it and waits for the thread.
*/
class BounceJob : public juce::Thread
{
public:
    BounceJob (Sequencer& engine, Request request, std::function<void()> onComplete);
    ~BounceJob() override;

    void run() override;

    /** Any thread. */
    float getProgress() const noexcept { return progress.load(); }
    /** Any thread. The render stops within one block. */
    void requestCancel() noexcept { cancelRequested.store (true); }
    /** Only after the thread has ended. */
    const Result& getResult() const noexcept { return result; }

private:
    Sequencer& engine;
    Request request;
    std::function<void()> onComplete;
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancelRequested { false };
    Result result;

    JUCE_DECLARE_NON_COPYABLE (BounceJob)
};
} // namespace vurn::bounce
