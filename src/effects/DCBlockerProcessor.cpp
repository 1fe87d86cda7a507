#include "DCBlockerProcessor.h"

#include "StereoLanes.h"

#include <complex>

void DCBlockerProcessor::setSampleRate (double rate)
{
    const auto r = (float) rate;

    if (std::abs (r - preparedSampleRate) > 0.1f && r > 0.1f)
    {
        sampleRate = r;
        prepare (r);
    }
}

void DCBlockerProcessor::prepare (float rate) noexcept
{
    preparedSampleRate = rate;
    const auto n = std::tan (juce::MathConstants<double>::pi * cutoffHz / (double) rate);
    const auto c = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);

    for (auto* section : { &leftFilter, &rightFilter })
    {
        section->b0 = c;
        section->b1 = -2.0 * c;
        section->b2 = c;
        section->a1 = 2.0 * c * (n * n - 1.0);
        section->a2 = c * (1.0 - std::sqrt (2.0) * n + n * n);
        section->active = true;
    }
}

void DCBlockerProcessor::resetFilters() noexcept
{
    leftFilter.reset();
    rightFilter.reset();
}

bool DCBlockerProcessor::isAtRest (int) const noexcept
{
    // An inactive section passes its input, zeros included.
    const auto quiet = [] (const Section& s) { return ! s.active || (isBelowRestLevel (s.s1) && isBelowRestLevel (s.s2)); };
    return quiet (leftFilter) && quiet (rightFilter);
}

bool DCBlockerProcessor::holdsOnlyZeros() const noexcept
{
    // Either sign: with zeros coming in, each output sample is 0 + 0, a
    // positive zero, and the flush at the block's end leaves positive zeros.
    const auto zero = [] (const Section& s) { return ! s.active || (s.s1 == 0.0 && s.s2 == 0.0); };
    return zero (leftFilter) && zero (rightFilter);
}

void DCBlockerProcessor::passZeros (int numSamples) noexcept
{
    jassert (holdsOnlyZeros());
    if (numSamples < 1)
        return;

    // An active section's block ends in the flush, which leaves positive
    // zeros; an inactive one keeps what it holds.
    for (auto* section : { &leftFilter, &rightFilter })
        if (section->active)
            section->reset();
    advanceSamples (numSamples);
}

void DCBlockerProcessor::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto k = buffer.getNumChannels();

    if (n < 1 || k < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = k != 1 ? buffer.getWritePointer (1) : nullptr;

    if (left != nullptr && right != nullptr)
    {
        Section::processPair (leftFilter, rightFilter, left, right, n);
    }
    else
    {
        if (left != nullptr)
            leftFilter.process (left, n);

        if (right != nullptr)
            rightFilter.process (right, n);
    }

    advanceSamples (n);
}

void DCBlockerProcessor::processTogether (const Job* jobs, int numJobs, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // Each pair's recursion waits on its own last result, so one pair leaves
    // the arithmetic units idle most of the time; a few side by side fill them.
    constexpr int maxPairs = 4;
    DCBlockerProcessor* blockers[maxPairs] {};
    Section* lefts[maxPairs] {};
    Section* rights[maxPairs] {};
    float* leftSamples[maxPairs] {};
    float* rightSamples[maxPairs] {};
    int pairs = 0;

    const auto runGathered = [&]
    {
        switch (pairs)
        {
            case 1:  Section::processPair (*lefts[0], *rights[0], leftSamples[0], rightSamples[0], numSamples); break;
            case 2:  Section::processPairs<2> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            case 3:  Section::processPairs<3> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            case 4:  Section::processPairs<4> (lefts, rights, leftSamples, rightSamples, numSamples); break;
            default: break;
        }

        for (int p = 0; p < pairs; ++p)
            blockers[p]->advanceSamples (numSamples);

        pairs = 0;
    };

    for (int j = 0; j < numJobs; ++j)
    {
        const auto& job = jobs[j];
        auto& blocker = *job.blocker;

        if (job.left != nullptr && job.right != nullptr && blocker.leftFilter.active && blocker.rightFilter.active)
        {
            blockers[pairs] = &blocker;
            lefts[pairs] = &blocker.leftFilter;
            rights[pairs] = &blocker.rightFilter;
            leftSamples[pairs] = job.left;
            rightSamples[pairs] = job.right;

            if (++pairs == maxPairs)
                runGathered();

            continue;
        }

        if (job.left != nullptr && job.right != nullptr)
        {
            Section::processPair (blocker.leftFilter, blocker.rightFilter, job.left, job.right, numSamples);
        }
        else if (job.left != nullptr)
        {
            blocker.leftFilter.process (job.left, numSamples);
        }

        blocker.advanceSamples (numSamples);
    }

    runGathered();
}

void DCBlockerProcessor::Section::process (float* samples, int numSamples) noexcept
{
    if (! active)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = (double) samples[i];
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        samples[i] = (float) y;
    }

    flushMemories();
}

void DCBlockerProcessor::Section::flushMemories() noexcept
{
    // Keep denormals out of the feedback memories during silence.
    if (std::abs (s1) < 1.0e-30) s1 = 0.0;
    if (std::abs (s2) < 1.0e-30) s2 = 0.0;
}

void DCBlockerProcessor::Section::processPair (Section& left, Section& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    if (! (left.active && right.active))
    {
        left.process (leftSamples, numSamples);
        right.process (rightSamples, numSamples);
        return;
    }

    const auto b0 = StereoLanes::of (left.b0, right.b0), b1 = StereoLanes::of (left.b1, right.b1),
               b2 = StereoLanes::of (left.b2, right.b2), a1 = StereoLanes::of (left.a1, right.a1),
               a2 = StereoLanes::of (left.a2, right.a2);
    auto s1 = StereoLanes::of (left.s1, right.s1), s2 = StereoLanes::of (left.s2, right.s2);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = StereoLanes::of ((double) leftSamples[i], (double) rightSamples[i]);
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        leftSamples[i] = (float) StereoLanes::left (y);
        rightSamples[i] = (float) StereoLanes::right (y);
    }

    left.s1 = StereoLanes::left (s1);
    left.s2 = StereoLanes::left (s2);
    right.s1 = StereoLanes::right (s1);
    right.s2 = StereoLanes::right (s2);

    left.flushMemories();
    right.flushMemories();
}

template <int numPairs>
void DCBlockerProcessor::Section::processPairs (Section* const* lefts, Section* const* rights, float* const* leftSamples,
                                                float* const* rightSamples, int numSamples) noexcept
{
    using Lanes = decltype (StereoLanes::of (0.0, 0.0));
    constexpr auto size = (size_t) numPairs;
    Lanes b0[size], b1[size], b2[size], a1[size], a2[size], s1[size], s2[size];
    float* l[size];
    float* r[size];

    for (int p = 0; p < numPairs; ++p)
    {
        const auto& left = *lefts[p];
        const auto& right = *rights[p];
        b0[p] = StereoLanes::of (left.b0, right.b0);
        b1[p] = StereoLanes::of (left.b1, right.b1);
        b2[p] = StereoLanes::of (left.b2, right.b2);
        a1[p] = StereoLanes::of (left.a1, right.a1);
        a2[p] = StereoLanes::of (left.a2, right.a2);
        s1[p] = StereoLanes::of (left.s1, right.s1);
        s2[p] = StereoLanes::of (left.s2, right.s2);
        l[p] = leftSamples[p];
        r[p] = rightSamples[p];
    }

    // Operation for operation the loop of processPair().
    for (int i = 0; i < numSamples; ++i)
    {
        for (int p = 0; p < numPairs; ++p)
        {
            const auto x = StereoLanes::of ((double) l[p][i], (double) r[p][i]);
            const auto y = b0[p] * x + s1[p];
            s1[p] = b1[p] * x - a1[p] * y + s2[p];
            s2[p] = b2[p] * x - a2[p] * y;
            l[p][i] = (float) StereoLanes::left (y);
            r[p][i] = (float) StereoLanes::right (y);
        }
    }

    for (int p = 0; p < numPairs; ++p)
    {
        auto& left = *lefts[p];
        auto& right = *rights[p];
        left.s1 = StereoLanes::left (s1[p]);
        left.s2 = StereoLanes::left (s2[p]);
        right.s1 = StereoLanes::right (s1[p]);
        right.s2 = StereoLanes::right (s2[p]);
        left.flushMemories();
        right.flushMemories();
    }
}

double DCBlockerProcessor::Section::magnitudeAt (double sampleRate, double frequency) const noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
