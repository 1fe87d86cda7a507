#include "editor/webview/CommandReceiver.h"
#include "editor/webview/CommandSender.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using vurn::CommandReceiver;
using vurn::CommandSender;

namespace
{
struct Counting : CommandReceiver::Responder
{
    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) override
    {
        names.add (name);
        sizes.push_back (payload.size());
        indexes.push_back ((int) params.getProperty ("index", -1));
    }

    void receiverHadError() override { ++errors; }

    juce::StringArray names;
    std::vector<size_t> sizes;
    std::vector<int> indexes;
    int errors = 0;
};
} // namespace

// A reader that has stopped (a child under SIGSTOP) must never hold the
// writer: what the pipe cannot take waits, and arrives whole and in order
// once the reader reads again.
TEST (CommandSender, NeverWaitsForAStoppedReaderAndDeliversEveryFrameInOrderWhenItReads)
{
    int fds[2];
    ASSERT_EQ (::pipe2 (fds, O_CLOEXEC), 0);
    CommandSender sender (fds[1]);
    Counting responder;
    CommandReceiver receiver (&responder, fds[0]);

    // Four times what a pipe holds by default, in frames of 100 kB.
    const std::vector<std::byte> payload (100000, std::byte { 7 });
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 26; ++i)
        ASSERT_TRUE (sender.send ("evaluateJavascript", juce::var (new juce::DynamicObject()), payload));

    auto* last = new juce::DynamicObject();
    last->setProperty ("index", 26);
    ASSERT_TRUE (sender.send ("quit", juce::var (last)));

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << "the writes waited for the reader";
    EXPECT_GT (sender.getPendingBytes(), (size_t) 2000000);
    // Nothing taken since the last write that made progress: the wait grows.
    const auto stalledBefore = sender.getStalledMilliseconds();
    juce::Thread::sleep (30);
    ASSERT_TRUE (sender.flush());
    EXPECT_GE (sender.getStalledMilliseconds() - stalledBefore, 29.0);

    // The reader reads again: each flush passes on what the pipe takes.
    for (int round = 0; round < 1000 && sender.getPendingBytes() > 0; ++round)
    {
        receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);
        ASSERT_TRUE (sender.flush());
    }
    receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

    EXPECT_EQ (sender.getPendingBytes(), 0u);
    EXPECT_EQ (sender.getStalledMilliseconds(), 0.0);
    ASSERT_EQ (responder.names.size(), 27);
    EXPECT_EQ (responder.names[26], "quit");
    EXPECT_EQ (responder.indexes[26], 26);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ (responder.sizes[(size_t) i], payload.size()) << i;
    EXPECT_EQ (responder.errors, 0);

    ::close (fds[0]);
    ::close (fds[1]);
}
