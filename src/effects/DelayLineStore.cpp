#include "DelayLineStore.h"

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
    auto* mapped = mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (mapped == MAP_FAILED)
        throw std::bad_alloc();

    samples = static_cast<float*> (mapped);
}

DelayLineStore::~DelayLineStore()
{
    munmap (samples, mappedBytes);
}

void DelayLineStore::makeResident() noexcept
{
#ifdef MADV_POPULATE_WRITE
    // Faults every page in writable without writing to it.
    if (madvise (samples, mappedBytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif

    // Kernels before 5.14: locking a private writable mapping faults its pages
    // in writable, and they stay once unlocked. Without either, pages come on
    // first touch, as any memory's do.
    if (mlock (samples, mappedBytes) == 0)
        munlock (samples, mappedBytes);
}

int DelayLineStore::getNumPages() const noexcept
{
    return (int) (mappedBytes / pageBytes());
}

int DelayLineStore::countResidentPages() const
{
    std::vector<unsigned char> residency ((std::size_t) getNumPages());

    if (mincore (samples, mappedBytes, residency.data()) != 0)
        return 0;

    int count = 0;

    for (const auto page : residency)
        count += (page & 1) != 0 ? 1 : 0;

    return count;
}
