#include "DelayLineStore.h"

#include <cstdlib>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
std::size_t pageBytes() noexcept
{
    static const auto bytes = (std::size_t) sysconf (_SC_PAGESIZE);
    return bytes;
}
} // namespace

DelayLineStore::DelayLineStore (int count)
    : numSamples (juce::jmax (1, count))
{
    const auto page = pageBytes();
    mappedBytes = ((std::size_t) numSamples * sizeof (float) + page - 1) / page * page;

    // An anonymous private mapping reads as zeros until written.
    if (auto* mapped = mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mapped != MAP_FAILED)
    {
        samples = static_cast<float*> (mapped);
        return;
    }

    // No mapping to be had (the process's map count or address space used
    // up): the heap's cleared memory reads the same zeros, only without
    // saving the clearing.
    samples = static_cast<float*> (std::calloc ((std::size_t) numSamples, sizeof (float)));

    if (samples == nullptr)
        throw std::bad_alloc();

    mappedBytes = 0;
}

DelayLineStore::~DelayLineStore()
{
    if (isMapped())
        munmap (samples, mappedBytes);
    else
        std::free (samples);
}

// Who makes a store resident: a restore and a duplicate for the delays they
// switch on, the state manager's notice timer (while the editor listens) for
// delays that are on or have run. A delay switched on from the rendering
// thread with none of those running (host automation, a macro or a step with
// no editor open, an offline bounce) faults in only what its heads reach: one
// page per head per 1024 samples, never the whole store at once, since a
// clear writes only what the line wrote.
void DelayLineStore::makeResident (int count) noexcept
{
    if (! isMapped())
        return;

    const auto bytes = juce::jmin (mappedBytes, (std::size_t) pagesOf (juce::jmax (0, count)) * pageBytes());

#ifdef MADV_POPULATE_WRITE
    // Faults every page in writable without writing to it.
    if (madvise (samples, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif

    // Kernels before 5.14: locking a private writable mapping faults its pages
    // in writable, and they stay once unlocked. Without either, pages come on
    // first touch, as any memory's do.
    if (mlock (samples, bytes) == 0)
        munlock (samples, bytes);
}

int DelayLineStore::pagesOf (int count) noexcept
{
    const auto page = pageBytes();
    return (int) (((std::size_t) count * sizeof (float) + page - 1) / page);
}

int DelayLineStore::countResidentPages() const
{
    // The heap's block need not start on a page: it counts as backed.
    if (! isMapped())
        return getNumPages();

    std::vector<unsigned char> residency ((std::size_t) getNumPages());

    if (mincore (samples, mappedBytes, residency.data()) != 0)
        return 0;

    int count = 0;

    for (const auto page : residency)
        count += (page & 1) != 0 ? 1 : 0;

    return count;
}
