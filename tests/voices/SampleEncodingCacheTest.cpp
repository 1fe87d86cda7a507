/*
 * Replays short scripts of calls on a sample encoding cache and checks the state they leave. Each
 * step carries the version of the install it belongs to, which is how a late result can be told
 * from a current one. The steps run one after another on the test's thread, so a job here is just
 * a begin and a later finish or drop, and their order is fixed by the table.
 */
#include "voices/SampleEncodingCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** One step of a scenario on the cache. */
struct Step
{
    enum class Kind { invalidate, setReady, begin, finish, drop, store } kind;
    int version;
    // Stays empty for the kinds that pass no text on.
    const char* text = "";
};

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
    const char* expectedText; // nullptr: not ready
    bool expectedInProgress;
};

// finish and drop both end a job through finishJob: finish passes a pointer to the text, drop a
// nullptr for a job without a result. The pointer is to a local, valid only until this returns.
void apply (SampleEncodingCache& cache, const Step& step)
{
    const juce::String text (step.text);

    switch (step.kind)
    {
        case Step::Kind::invalidate: cache.invalidate (step.version); break;
        case Step::Kind::setReady:   cache.setReady (step.version, text); break;
        case Step::Kind::begin:      cache.beginJob (step.version); break;
        case Step::Kind::finish:     cache.finishJob (step.version, &text); break;
        case Step::Kind::drop:       cache.finishJob (step.version, nullptr); break;
        case Step::Kind::store:      cache.storeIfCurrent (step.version, text); break;
    }
}
} // namespace

// Jobs of successive installs may finish in any order; the cache must end
// describing the installed sample, and only the newest job clears "in progress".
TEST (SampleEncodingCache, EndsDescribingTheInstalledSampleWhateverOrderJobsFinishIn)
{
    using K = Step::Kind;

    // In the first row version 2 finishes with "B", then version 1 brings "A" too late and must
    // change nothing. In the second only version 1 has finished, so there is no text and version 2
    // still counts as in progress.
    const Scenario scenarios[] = {
        { "install A, install B, B's job first", { { K::invalidate, 1 }, { K::begin, 1 }, { K::invalidate, 2 }, { K::begin, 2 },
                                                    { K::finish, 2, "B" }, { K::finish, 1, "A" } }, "B", false },
        { "install A, install B, A's job first",  { { K::invalidate, 1 }, { K::begin, 1 }, { K::invalidate, 2 }, { K::begin, 2 },
                                                    { K::finish, 1, "A" } }, nullptr, true },
        { "then B's job",                          { { K::invalidate, 1 }, { K::begin, 1 }, { K::invalidate, 2 }, { K::begin, 2 },
                                                    { K::finish, 1, "A" }, { K::finish, 2, "B" } }, "B", false },
        { "A queued, B restored with its text",    { { K::invalidate, 1 }, { K::begin, 1 }, { K::setReady, 2, "B" },
                                                    { K::finish, 1, "A" } }, "B", false },
        { "job dropped (voice gone)",              { { K::invalidate, 1 }, { K::begin, 1 }, { K::drop, 1 } }, nullptr, false },
        { "late synchronous encode of A",          { { K::invalidate, 1 }, { K::invalidate, 2 }, { K::store, 1, "A" } }, nullptr, false },
        { "synchronous encode of the current one", { { K::invalidate, 1 }, { K::invalidate, 2 }, { K::store, 2, "B" } }, "B", false },
        { "empty text is never ready",             { { K::setReady, 1, "" } }, nullptr, false },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        // A new cache for each scenario, since their versions start again at 1.
        SampleEncodingCache cache;

        for (const auto& step : scenario.steps)
            apply (cache, step);

        const auto ready = cache.getIfReady();
        EXPECT_EQ (ready.has_value(), scenario.expectedText != nullptr);

        // The check above doesn't stop the test when it fails, so an empty result must not be
        // dereferenced here.
        if (ready.has_value() && scenario.expectedText != nullptr)
        {
            EXPECT_EQ (*ready, juce::String (scenario.expectedText));
        }

        EXPECT_EQ (cache.isEncodingInProgress(), scenario.expectedInProgress);
        // With a wait of 0 the answer is false just where a job is still open, as in the second
        // row.
        EXPECT_EQ (cache.waitWhileEncoding (0), ! scenario.expectedInProgress);
    }
}
