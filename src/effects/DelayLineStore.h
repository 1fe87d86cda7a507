#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** The sample store of one delay line: memory that the system hands over
    reading as zeros and backs with pages only where it is touched. Making a
    line thus neither clears its store nor takes its pages, and a line that
    never runs costs neither time nor memory; a line that runs reads the
    zeros that a cleared store would hold, so it sounds the same.

    The first touch of a page faults, wherever it happens. makeResident()
    backs every page ahead of the rendering thread; it changes no sample, so
    it may run while that thread reads and writes the store.

    Where the system grants no mapping, the store is the heap's cleared
    memory instead: the same zeros.

    Owned by its FeedbackDelayLine. Made, backed and freed on the message
    thread (made and freed never where the audio thread renders it); data()
    on any thread.
*/
class DelayLineStore
{
public:
    /** Throws std::bad_alloc when neither a mapping nor heap memory is to be had. */
    explicit DelayLineStore (int numSamples);
    ~DelayLineStore();

    float* data() noexcept               { return samples; }
    const float* data() const noexcept   { return samples; }
    int size() const noexcept            { return numSamples; }

    /** Message thread: backs every page now, so that no later touch faults. */
    void makeResident() noexcept   { makeResident (numSamples); }
    /** makeResident() of the pages that hold the first count samples. */
    void makeResident (int count) noexcept;

    /** The pages that the system backs now, of getNumPages(). */
    int countResidentPages() const;
    int getNumPages() const noexcept   { return pagesOf (numSamples); }
    /** The pages that hold the first count samples. */
    static int pagesOf (int count) noexcept;
    /** Whether the store is the system's mapping rather than heap memory. */
    bool isMapped() const noexcept   { return mappedBytes > 0; }

private:
    int numSamples = 0;
    std::size_t mappedBytes = 0;   // 0 when the store is heap memory
    float* samples = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DelayLineStore)
};
