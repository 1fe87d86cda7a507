/*
 * Exercises the update check from its pure functions up to its threads. The first tests feed
 * version texts and JSON bodies straight to the parsers, where a void result or -1 stands for a
 * refusal. The next ones run the whole check over a real socket against a small local server
 * thread, which either sends a canned reply or holds the connection in silence. The last two
 * launch checks in the background and look at which thread the answer arrives on, and whether it
 * arrives at all once the owner's flag is cleared.
 */
#include "shell/UpdateCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
/** A one-connection-at-a-time HTTP server on 127.0.0.1 that answers every
    request with a fixed status and body, or accepts and never answers. */
class LocalHttpServer : private juce::Thread
{
public:
    // The socket is listening before the thread starts, so address() can be used as soon as the
    // constructor returns, and a client that connects early waits in the listen queue.
    LocalHttpServer (int status, juce::String body, bool silent = false)
        : juce::Thread ("test http"), statusCode (status), responseBody (std::move (body)), neverAnswer (silent)
    {
        // Takes the first port from 47100 to 47199 that can be bound. A port still held by another
        // server is passed over, which lets one test keep two servers at once.
        for (int port = 47100; port < 47200 && ! listening; ++port)
            if (socket.createListener (port, "127.0.0.1"))
                listening = true, boundPort = port;
        startThread();
    }

    ~LocalHttpServer() override
    {
        // The order matters: the flag is set first so that the loop ends, then closing the socket
        // wakes a thread blocked in waitForNextConnection. The 4000 ms limit is longer than the
        // 2000 ms that one wait for request bytes may take.
        signalThreadShouldExit();
        socket.close();
        stopThread (4000);
    }

    juce::String address() const { return "http://127.0.0.1:" + juce::String (boundPort); }
    juce::String lastRequestLine() const { const juce::ScopedLock sl (lock); return requestLine; }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // Blocks until a client connects, and gives null once the destructor has closed the
            // socket. The client is owned by this pass of the loop, so its connection closes when
            // the pass ends, as the "Connection: close" header announces.
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                return;

            // Read the whole request head before answering.
            juce::String head;
            // The head ends at the first blank line. A client that sends nothing for 2000 ms, or
            // hangs up, ends the loop too, so a broken request cannot hold the thread for good.
            while (! head.contains ("\r\n\r\n") && client->waitUntilReady (true, 2000) == 1)
            {
                char buffer[4096] = {};
                // The last argument asks for whatever bytes are there. A blocking read would wait
                // for 4095 bytes, which a short GET request never fills.
                const int n = client->read (buffer, sizeof (buffer) - 1, false);
                if (n <= 0)
                    break;
                head += juce::String (buffer, (size_t) n);
            }
            {
                // Stored before the reply is written, so a test that has received its answer also
                // finds the request line. The lock is needed because the test reads it from
                // another thread.
                const juce::ScopedLock sl (lock);
                requestLine = head.upToFirstOccurrenceOf ("\r\n", false, false);
            }

            if (neverAnswer)
            {
                // Keeps the client object alive without answering. Returning here at once would
                // close the connection, and the caller would see an end of stream instead of
                // having to time out.
                while (! threadShouldExit())
                    wait (20);
                return;
            }

            // The length is counted in UTF-8 bytes, not characters, because that is what goes over
            // the wire.
            const auto reply = "HTTP/1.1 " + juce::String (statusCode) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                               + juce::String ((int) responseBody.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + responseBody;
            client->write (reply.toRawUTF8(), (int) reply.getNumBytesAsUTF8());
        }
    }

    juce::StreamingSocket socket;
    bool listening = false;
    int boundPort = 0;
    const int statusCode;
    const juce::String responseBody;
    const bool neverAnswer;
    juce::CriticalSection lock;
    juce::String requestLine;
};

// Builds a well-formed answer around the version. The extra text goes inside the data object after
// the last field, so it must bring its own leading comma, as in ",\"size\":1e400". Nothing is
// escaped.
juce::String answer (const juce::String& version, const juce::String& extra = {})
{
    return "{\"data\":{\"version\":\"" + version + "\",\"descriptionTitle\":\"New\",\"macDownloadUrl\":\"https://dl.example/mac\""
           + extra + "},\"other\":1}";
}
} // namespace

TEST (UpdateCheck, ParsesOnlyFourTwoAndNDigitVersions)
{
    struct Row { const char* text; juce::int64 value; };
    // The value is year and month followed by six digits for the last part: 2026.11.020 gives
    // 202611 * 1000000 + 20 = 202611000020. Leading zeros in the last part therefore do not count,
    // and "020" equals "20". A last part too long for the integer is refused, not wrapped.
    const Row rows[] = {
        { "2026.11.020", 202611000020LL }, { "2026.11.20", 202611000020LL }, { "2026.12.001", 202612000001LL },
        { "26.12.001", -1 }, { "2026.1.001", -1 }, { "2026.11", -1 }, { "2026.11.0a1", -1 }, { "2026.11.", -1 },
        { "2026.11.1.1", -1 }, { "", -1 }, { "2026.11.99999999999999999999", -1 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (parseVersionNumber (row.text), row.value) << row.text;
}

TEST (UpdateCheck, ReportsOnlyNewerVersions)
{
    struct Row { const char* version; bool reported; };
    // The installed version itself is not reported, and 2026.10.999 stays older than 2026.11.020
    // because the month outweighs any last part: 202610000999 is below 202611000020.
    for (const auto& row : { Row { "2026.12.001", true }, Row { "2026.11.020", false }, Row { "2026.10.999", false },
                             Row { "26.12.001", false } })
        EXPECT_EQ (parseUpdateResponse ("2026.11.020", answer (row.version)).isArray(), row.reported) << row.version;

    const auto result = parseUpdateResponse ("2026.11.020", answer ("2026.12.001", ",\"windowsDownloadUrl\":\"http://plain.example/x\""));
    ASSERT_EQ (result.size(), 1);
    const auto record = result[0];
    EXPECT_EQ (record["version"].toString(), "2026.12.001");
    EXPECT_EQ (record["descriptionTitle"].toString(), "New");
    // The answer holds neither of the next two fields. A missing body still has to come out as
    // text, while a missing video link comes out void.
    EXPECT_TRUE (record["descriptionBody"].isString());
    EXPECT_TRUE (record["descriptionVideoLink"].isVoid());
    EXPECT_EQ (record["macDownloadUrl"].toString(), "https://dl.example/mac");
    EXPECT_EQ (record["windowsDownloadUrl"].toString(), ""); // not https: not passed on

    // The property set keeps the order of insertion, so this pins down the order of the fields as
    // well as their names.
    const auto keys = record.getDynamicObject()->getProperties();
    const char* order[] = { "version", "descriptionTitle", "descriptionBody", "descriptionVideoLink", "macDownloadUrl", "windowsDownloadUrl" };
    ASSERT_EQ (keys.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (keys.getName (i).toString(), juce::String (order[i]));
}

TEST (UpdateCheck, ReadsTheAnswerAsStrictJson)
{
    struct Row { const char* what; juce::String body; bool reported; };
    // The first two rows differ in what a double can hold: 18446744073709551619 loses precision
    // but stays finite, while 1e400 does not fit and spoils the whole answer, although the field
    // is not one the record carries. The other refused rows hold a newer version too, so they fail
    // for their form alone.
    const Row rows[] = {
        { "an integer past 64 bits", answer ("2026.12.001", ",\"size\":18446744073709551619"), true },
        { "a number past a double", answer ("2026.12.001", ",\"size\":1e400"), false },
        { "a single-quoted text", "{\"data\":{\"version\":'2026.12.001'}}", false },
        { "text after the object", answer ("2026.12.001") + "x", false },
        { "data an array", "{\"data\":[\"2026.12.001\"]}", false },
        { "an array", "[" + answer ("2026.12.001") + "]", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (parseUpdateResponse ("2026.11.020", row.body).isArray(), row.reported) << row.what;
}

TEST (UpdateCheck, AsksTheServiceAndIgnoresBadAnswers)
{
    {
        LocalHttpServer server (200, answer ("2026.12.001"));
        // The two trailing slashes must not show up in the request path, which the request line
        // below checks.
        const auto result = checkForUpdate ("2026.11.020", server.address() + "//", "quaro");
        EXPECT_EQ (result.size(), 1);
        EXPECT_EQ (server.lastRequestLine(), "GET /api/versions/quaro/latest HTTP/1.1");
    }

    struct Row { const char* what; int status; juce::String body; };
    // The 404 and the oversized rows carry a valid newer version, so they would be reported if the
    // status or the size were ignored. The padding alone is 70000 bytes.
    const Row rows[] = {
        { "bad JSON", 200, "{\"data\": {" },
        { "not found", 404, answer ("2026.12.001") },
        { "no data object", 200, "{\"version\":\"2026.12.001\"}" },
        { "oversized", 200, answer ("2026.12.001", ",\"pad\":\"" + juce::String::repeatedString ("x", 70000) + "\"") },
    };
    for (const auto& row : rows)
    {
        LocalHttpServer server (row.status, row.body);
        EXPECT_TRUE (checkForUpdate ("2026.11.020", server.address(), "quaro").isVoid()) << row.what;
    }
}

TEST (UpdateCheck, GivesUpOnAServerThatNeverAnswers)
{
    LocalHttpServer server (200, {}, true);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (checkForUpdate ("2026.11.020", server.address(), "quaro", 1000).isVoid());
    // The unsigned difference stays right even if the millisecond counter wraps. The bound is far
    // above the 1000 ms timeout to leave room for a slow machine.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 6000u);
}

TEST (UpdateCheck, SendsNothingWithoutAnAddressOrOverPlainHttpToOtherHosts)
{
    // Three inputs that end the check with a void answer: no address, no product name for the
    // path, and an installed version that does not parse.
    EXPECT_TRUE (checkForUpdate ("2026.11.020", "", "quaro").isVoid());
    EXPECT_TRUE (checkForUpdate ("2026.11.020", "https://x.example", "").isVoid());
    EXPECT_TRUE (checkForUpdate ("bad", "https://x.example", "quaro").isVoid());
    EXPECT_FALSE (isAllowedUpdateAddress (juce::URL ("http://updates.example/api")));
    EXPECT_TRUE (isAllowedUpdateAddress (juce::URL ("https://updates.example/api")));
    EXPECT_TRUE (isAllowedUpdateAddress (juce::URL ("http://127.0.0.1:8000/api")));
}

TEST (UpdateCheck, AcceptsOnlyWellFormedUtf8Answers)
{
    struct Row { std::vector<unsigned char> bytes; bool ok; };
    // The refused rows include sequences that a lenient decoder would turn into characters: e0 80
    // af decodes to 2f, a slash written in three bytes instead of one.
    const Row rows[] = {
        { { 'o', 'k' }, true },
        { { 0xc3, 0xa9 }, true },                  // é
        { { 0xf0, 0x9f, 0x8e, 0xb5 }, true },      // U+1F3B5
        { { 0xc0, 0x80 }, false },                 // overlong NUL
        { { 0xe0, 0x80, 0xaf }, false },           // overlong '/'
        { { 0xed, 0xa0, 0x80 }, false },           // surrogate
        { { 0xf4, 0x90, 0x80, 0x80 }, false },     // past U+10FFFF
        { { 0xe2, 0x82 }, false },                 // truncated
        { { 0x80 }, false },
    };
    // The first byte is printed as a number, since an unsigned char would go to the stream as a
    // raw character.
    for (const auto& row : rows)
        EXPECT_EQ (isStrictUtf8 (row.bytes.data(), row.bytes.size()), row.ok) << (int) row.bytes[0];
}

TEST (UpdateCheck, LaunchedChecksAnswerOnTheMessageThreadOnlyWhileTheOwnerLives)
{
    // Makes this thread the message thread. It is declared first so that it outlives the server
    // and the variables the callbacks refer to.
    const juce::ScopedJuceInitialiser_GUI juce;
    LocalHttpServer server (200, answer ("2026.12.001"));

    auto alive = std::make_shared<std::atomic<bool>> (true);
    juce::var received;
    // Plain bools are enough, because the callback is expected on this same thread, inside the
    // dispatch loop below.
    bool onMessageThread = false, called = false;
    launchUpdateCheck (server.address(), [&] (const juce::var& result)
    {
        received = result;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        called = true;
    }, alive, 1000);

    // The answer can be delivered only while the loop runs. It turns in slices of 50 ms, for about
    // 5 seconds at most.
    for (int i = 0; i < 100 && ! called; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (called);
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (received.size(), 1);

    // An owner that went away before the answer hears nothing.
    called = false;
    LocalHttpServer silent (200, {}, true);
    launchUpdateCheck (silent.address(), [&] (const juce::var&) { called = true; }, alive, 1000);
    // Cleared while the request is still waiting on the silent server. The loop then runs for 3000
    // ms, well past the 1000 ms timeout, so a late void answer would have had time to arrive.
    alive->store (false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);
    EXPECT_FALSE (called);
}

TEST (UpdateCheck, ChecksThatEndAtOnceEachAnswerOnceFromAThreadOfTheirOwn)
{
    // With no address a check ends as soon as its thread starts, often
    // before the launch has returned: the thread must not take away what
    // the launching thread still holds.
    constexpr int checks = 64;
    // Atomic because up to 64 worker threads may call back at the same time.
    std::atomic<int> answered { 0 }, voidAnswers { 0 }, onLaunchingThread { 0 };
    const auto launcher = std::this_thread::get_id();
    for (int i = 0; i < checks; ++i)
        launchUpdateCheckOnWorker ({}, [&] (const juce::var& result)
        {
            voidAnswers += result.isVoid() ? 1 : 0;
            onLaunchingThread += std::this_thread::get_id() == launcher ? 1 : 0;
            // Raised last, so that once the waiting loop sees 64 answers the other two counters
            // are complete as well.
            ++answered;
        });

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Waits without a message loop, since these answers come straight from the worker threads.
    while (answered.load() < checks && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    EXPECT_EQ (answered.load(), checks);
    EXPECT_EQ (voidAnswers.load(), checks);
    EXPECT_EQ (onLaunchingThread.load(), 0);
}
