/*
 * Feeds CommandReceiver through real pipes and checks which frames it passes on. A test writes
 * bytes to the pipe, calls tryNextRead, and then looks at the messages and error count that
 * RecordingResponder has kept. The frame helper builds the wire form by hand, so the reader is
 * checked apart from the writers; other tests use sendCommand and CommandSender to cover the
 * writing side. Writing and reading take turns on one thread, so what a test writes must fit in
 * the pipe before it reads.
 */
#include "editor/webview/CommandReceiver.h"
#include "editor/webview/CommandSender.h"
#include "persistence/StrictJson.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using vurn::CommandReceiver;
using namespace std::string_literals;

namespace
{
// Owns a copy of the payload, because the handler is given just a view of bytes that need not
// outlast the call.
struct Message
{
    juce::String name;
    juce::var params;
    std::vector<std::byte> payload;
};

struct RecordingResponder : CommandReceiver::Responder
{
    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) override
    {
        messages.push_back ({ name, params, { payload.begin(), payload.end() } });
    }

    void receiverHadError() override { ++errors; }

    std::vector<Message> messages;
    int errors = 0;
};

/** A pipe whose read end a CommandReceiver reads. */
struct Pipe
{
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    Pipe() { EXPECT_EQ (::pipe2 (fds, O_CLOEXEC), 0); }
    ~Pipe() { closeWriteEnd(); ::close (fds[0]); }

    void write (const std::string& bytes) const { ASSERT_EQ (::write (fds[1], bytes.data(), bytes.size()), (ssize_t) bytes.size()); }
    // Sets the descriptor to -1 so that the destructor's second call does nothing and cannot close
    // a descriptor number reused in between.
    void closeWriteEnd() { if (fds[1] >= 0) ::close (fds[1]); fds[1] = -1; }

    int fds[2] {};
};

// A header of two 8-byte lengths in the machine's byte order, then the JSON, then the raw payload.
// For the JSON {} and the payload raw the lengths are 2 and 3, and the frame has 16 + 2 + 3 = 21
// bytes.
std::string frame (const std::string& json, const std::string& payload = {})
{
    std::string bytes (16, '\0');
    const std::uint64_t jsonLength = json.size(), payloadLength = payload.size();
    std::memcpy (bytes.data(), &jsonLength, 8);
    std::memcpy (bytes.data() + 8, &payloadLength, 8);
    return bytes + json + payload;
}

std::string bytesOf (const std::vector<std::byte>& bytes)
{
    return { reinterpret_cast<const char*> (bytes.data()), bytes.size() };
}
} // namespace

TEST (CommandReceiver, ReassemblesAFrameFedOneByteAtATime)
{
    Pipe pipe;
    RecordingResponder responder;
    CommandReceiver receiver (&responder, pipe.fds[0]);

    const auto bytes = frame (R"({"cmd":"goToURL","params":{"url":"juce://juce.backend/"}})", "raw");

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        pipe.write (bytes.substr (i, 1));
        receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);
        // The JSON is complete three bytes before the end, but nothing may be passed on until the
        // last byte of the payload raw has come.
        ASSERT_EQ (responder.messages.size(), i + 1 == bytes.size() ? 1u : 0u) << "after byte " << i;
    }

    EXPECT_EQ (responder.messages[0].name, "goToURL");
    EXPECT_EQ (responder.messages[0].params["url"].toString(), "juce://juce.backend/");
    EXPECT_EQ (bytesOf (responder.messages[0].payload), "raw");
    EXPECT_EQ (responder.errors, 0);
}

TEST (CommandReceiver, DispatchesTwoFramesFromOneReadInOrder)
{
    Pipe pipe;
    RecordingResponder responder;
    CommandReceiver receiver (&responder, pipe.fds[0]);

    pipe.write (frame (R"({"cmd":"first","params":1})") + frame (R"({"cmd":"second"})", "xy"));
    receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

    ASSERT_EQ (responder.messages.size(), 2u);
    EXPECT_EQ (responder.messages[0].name, "first");
    EXPECT_EQ ((int) responder.messages[0].params, 1);
    EXPECT_EQ (responder.messages[1].name, "second");
    EXPECT_TRUE (responder.messages[1].params.isVoid()) << "a frame without params has none";
    EXPECT_EQ (bytesOf (responder.messages[1].payload), "xy");
}

TEST (CommandReceiver, OneMessageModeStopsAfterTheFirstFrame)
{
    Pipe pipe;
    RecordingResponder responder;
    CommandReceiver receiver (&responder, pipe.fds[0]);

    // Both frames are in the pipe before the first read, so a receiver that took in more than one
    // message must keep the rest for the next call.
    pipe.write (frame (R"({"cmd":"init"})") + frame (R"({"cmd":"later"})"));
    receiver.tryNextRead (CommandReceiver::ReadMode::oneMessage);
    ASSERT_EQ (responder.messages.size(), 1u);

    receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);
    ASSERT_EQ (responder.messages.size(), 2u);
    EXPECT_EQ (responder.messages[1].name, "later");
}

TEST (CommandReceiver, DropsFramesThatAreNotJsonAndKeepsReading)
{
    Pipe pipe;
    RecordingResponder responder;
    CommandReceiver receiver (&responder, pipe.fds[0]);

    // The second frame is a bare header with both lengths 0. The lengths still tell where the next
    // frame begins, so unreadable JSON does not count as a stream error.
    pipe.write (frame ("{not json") + frame ("") + frame (R"({"cmd":"after"})"));
    receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

    ASSERT_EQ (responder.messages.size(), 1u);
    EXPECT_EQ (responder.messages[0].name, "after");
    EXPECT_EQ (responder.errors, 0);
}

TEST (CommandReceiver, ReportsTheEndOfTheStreamAndBrokenHeaders)
{
    struct Row
    {
        const char* name;
        std::string bytesBeforeClose;
        size_t expectedMessages;
    };

    // Both lengths read as 2^64 - 1, where adding the header size would wrap round to a small
    // number.
    std::string absurd (16, '\xff');

    // The whole frame is 16 + 11 = 27 bytes. A cut at 7 leaves part of the header, and one at 20
    // leaves the header and 4 bytes of JSON.
    const Row rows[] = {
        { "clean end after a frame", frame (R"({"cmd":"a"})"), 1 },
        { "end inside a header", frame (R"({"cmd":"a"})").substr (0, 7), 0 },
        { "end inside a body", frame (R"({"cmd":"a"})").substr (0, 20), 0 },
        { "length beyond the bound", absurd, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Pipe pipe;
        RecordingResponder responder;
        CommandReceiver receiver (&responder, pipe.fds[0]);

        pipe.write (row.bytesBeforeClose);
        // Closed before the read, so that one call meets both the bytes and the end of the stream.
        pipe.closeWriteEnd();
        receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

        EXPECT_EQ (responder.messages.size(), row.expectedMessages);
        EXPECT_EQ (responder.errors, 1);
    }
}

TEST (CommandReceiver, ReadsWhatSendCommandWrites)
{
    Pipe pipe;
    RecordingResponder responder;
    CommandReceiver receiver (&responder, pipe.fds[0]);

    // The s suffix keeps the bytes after the zero; a plain literal would be cut there when made
    // into a string.
    const std::string payload = "page bytes\0with a zero"s;
    auto* params = new juce::DynamicObject();
    // Holds a reference to the object, so the plain pointer stays usable for the comparison at the
    // end.
    const juce::var paramsValue (params);
    params->setProperty ("requestId", 42);
    params->setProperty ("sensitivity", 1.0);
    params->setProperty ("text", juce::String (juce::CharPointer_UTF8 ("quote \" backslash \\ line\nseparator \xe2\x80\xa8 drum \xf0\x9f\xa5\x81 bell \x07")));

    vurn::sendCommand (pipe.fds[1], "resourceRequestResponse", paramsValue,
                       std::as_bytes (std::span (payload.data(), payload.size())));
    vurn::sendCommand (pipe.fds[1], "quit", {});
    receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

    ASSERT_EQ (responder.messages.size(), 2u);
    const auto& first = responder.messages[0];
    EXPECT_EQ (first.name, "resourceRequestResponse");
    EXPECT_TRUE (first.params["requestId"].isInt());
    EXPECT_TRUE (first.params["sensitivity"].isDouble()) << "a float keeps its fraction on the wire";
    EXPECT_EQ (first.params["text"].toString(), params->getProperty ("text").toString());
    EXPECT_EQ (bytesOf (first.payload), payload);
    EXPECT_EQ (responder.messages[1].name, "quit");
    EXPECT_TRUE (responder.messages[1].params.isVoid());
}

TEST (CommandReceiver, WritingToAPipeWithoutReaderNeitherRaisesSigpipeNorBlocks)
{
    int fds[2];
    ASSERT_EQ (::pipe2 (fds, O_CLOEXEC), 0);
    ::close (fds[0]);

    // With the default action, a SIGPIPE that escaped would end this test
    // process; counting it instead makes the check explicit.
    static volatile sig_atomic_t raised = 0;
    struct sigaction counting {}, previous {};
    // The handler captures nothing, as sigaction takes a plain function pointer, and so the
    // counter is static.
    counting.sa_handler = [] (int) { raised = raised + 1; };
    sigaction (SIGPIPE, &counting, &previous);

    vurn::sendCommand (fds[1], "init", juce::var ("params"));

    // The queueing sender too, which also reports the reader gone.
    vurn::CommandSender sender (fds[1]);
    EXPECT_FALSE (sender.send ("quit", {}));
    EXPECT_FALSE (sender.flush());
    EXPECT_EQ (sender.getPendingBytes(), 0u);

    // The checks made since the handler was set do not end the test when they fail, so the earlier
    // handler is put back either way.
    sigaction (SIGPIPE, &previous, nullptr);
    ::close (fds[1]);
    EXPECT_EQ (raised, 0);
}

TEST (CommandReceiver, ReadsFramesStrictlyAndDropsTheOnesItRefuses)
{
    // Each row's frame is followed by a good one: a refused frame is dropped
    // alone, and the receiver reads on.
    struct Row
    {
        std::string params;
        bool read;
        juce::var expected;
    };

    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };
    // Brackets inside a string must not count towards the depth, and the escaped quote must not
    // end the string.
    const std::string quotedBrackets = "\"" + std::string (5000, '[') + "\\\"[{\"";
    const Row rows[] = {
        { nested (vurn::StrictJson::maxDepth), false, {} },      // one level too deep inside the frame's object
        { nested (vurn::StrictJson::maxDepth - 1), true, {} },
        { quotedBrackets, true, juce::String (std::string (5000, '[') + "\"[{") },
        // Integers past 64 bits read as the double a script makes of them,
        // not wrapped round (2^64 + 3 read as 3 before).
        { "18446744073709551619", true, 18446744073709551619.0 },
        { "-9223372036854775809", true, -9223372036854775809.0 },
        { "-9223372036854775808", true, std::numeric_limits<juce::int64>::min() },
        { "1e2147483648", false, {} },                           // beyond a double: the exponent overflowed before
        { "1e-2147483649", false, {} },
        { "0.5e3", true, 500.0 },
        { "- 1", false, {} },
        { "01", false, {} },
        { "'text'", false, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.params.substr (0, 40));
        Pipe pipe;
        RecordingResponder responder;
        CommandReceiver receiver (&responder, pipe.fds[0]);

        pipe.write (frame ("{\"cmd\":\"x\",\"params\":" + row.params + "}") + frame (R"({"cmd":"next"})"));
        receiver.tryNextRead (CommandReceiver::ReadMode::allAvailable);

        EXPECT_EQ (responder.messages.size(), row.read ? 2u : 1u);
        EXPECT_EQ (responder.errors, 0);
        if (responder.messages.empty())
            continue;
        EXPECT_EQ (responder.messages.back().name, "next");

        // Rows with a void expected value check just that the frame is read.
        if (row.read && ! row.expected.isVoid() && responder.messages.size() == 2)
        {
            const auto& params = responder.messages.front().params;
            // The type is compared on its own because a var compares numbers by value: -2^63 as an
            // integer and -9223372036854775809.0 as a double are the same number.
            EXPECT_TRUE (params.hasSameTypeAs (row.expected)) << params.toString();
            EXPECT_EQ (params, row.expected);
        }
    }
}
