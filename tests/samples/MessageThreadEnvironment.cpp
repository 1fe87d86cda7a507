#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
/** The browser's tests run a message loop on the main thread; this stops JUCE's
    timer thread and message manager before static destruction, which would
    otherwise race with a timer thread still running at exit. */
struct MessageThreadEnvironment : ::testing::Environment
{
    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment());
} // namespace
