/*
 * Runs the embedded web view child program as a real process and checks how it starts, answers its
 * parent and ends. FakeParent starts the child in its constructor, writes commands to it as frames
 * and reads its replies through a CommandReceiver, which calls back into the same object and fills
 * a message list that waitFor searches. Tests first check that the child started, then send init,
 * and, where they expect it to run on, wait for the window id before anything else. Exit codes and
 * text on standard error show outcomes that get no reply.
 */
#include "editor/webview/CommandReceiver.h"
#include "editor/webview/WebViewChildBinary.h"
#include "editor/webview/WebViewChildEnvironment.h"
#include "editor/webview/WebViewChildProcess.h"
#include "editor/webview/WebViewLauncherFile.h"
#include "editor/webview/WebViewRecords.h"
#include "persistence/StrictJson.h"

#include "../WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using vurn::CommandReceiver;

namespace
{
/** Plays the plug-in's side of the pipes against the real child program,
    with the child's standard error collected in a file. */
class FakeParent : private CommandReceiver::Responder
{
public:
    FakeParent()
    {
        launcher = vurn::WebViewLauncherFile::create (webview_child_binary::quaro_webview_child,
                                                      (size_t) webview_child_binary::quaro_webview_childSize);
        EXPECT_NE (launcher, nullptr);

        const auto environment = vurn::WebViewChildEnvironment::build (vurn::WebViewChildEnvironment::currentProcessEnvironment(),
                                                                       vurn::WebViewChildEnvironment::buildOverrides (1, {}, nullptr),
                                                                       vurn::WebViewChildEnvironment::defaults());

        // The child inherits standard error at the moment it starts.
        const auto saved = ::dup (STDERR_FILENO);
        // The file's descriptor closes on exec, but dup2 leaves that flag off its copy, so the
        // child keeps the log as its standard error without also holding the extra descriptor.
        const auto log = ::open (stderrFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2 (log, STDERR_FILENO);
        started = child.start ({ launcher->getFile().getFullPathName().toStdString(), "--juce-gtkwebkitfork-child", "3", "4" }, environment);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        ::close (log);

        // Responder is a private base, so the conversion has to be written here, inside the class;
        // make_unique could not do it.
        receiver = std::make_unique<CommandReceiver> (static_cast<CommandReceiver::Responder*> (this), child.getInChannel());
    }

    bool started = false;
    // Declared before receiver, and so destroyed after it, since the receiver reads from this
    // child's descriptor.
    vurn::WebViewChildProcess child;

    void send (const juce::String& command, const juce::var& params, const std::string& payload = {})
    {
        vurn::sendCommand (child.getOutChannel(), command, params, std::as_bytes (std::span (payload.data(), payload.size())));
    }

    void sendInit (bool nativeIntegrations = true)
    {
        vurn::InitialisationData data;
        data.nativeIntegrationsEnabled = nativeIntegrations;
        // Has to travel as a float: the refusal test sends the same field as the integer 1, and
        // the child exits instead of starting.
        data.pinchTranslationSensitivity = 1.0f;
        send ("init", data.toVar());
    }

    /** Reads frames until one named `command` arrives for which `matches`
        holds; it is taken off the list of messages and returned. */
    std::optional<juce::var> waitFor (const juce::String& command,
                                      const std::function<bool (const juce::var&)>& matches = [] (const juce::var&) { return true; },
                                      int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            // Messages that came in during an earlier wait are searched first, and those that do
            // not match stay in the list for later calls.
            for (auto it = messages.begin(); it != messages.end(); ++it)
            {
                if (it->first == command && matches (it->second))
                {
                    const auto params = it->second;
                    messages.erase (it);
                    return params;
                }
            }

            // Checked after the search, so a message that came just before the pipe broke or the
            // time ran out is still found.
            if (broken || juce::Time::getMillisecondCounter() >= deadline)
                return std::nullopt;

            // Each poll waits 50 ms at most, so a silent child cannot hold the loop far past its
            // deadline.
            pollfd p { child.getInChannel(), POLLIN, 0 };
            ::poll (&p, 1, 50);
            receiver->tryNextRead (CommandReceiver::ReadMode::allAvailable);
        }
    }

    /** The child's exit status, or -1 when it is still running at the deadline. */
    int waitForExit (int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            int status = 0;

            // WNOHANG makes waitpid return 0 while the child runs, so the loop tries again. A
            // normal end gives the exit code itself, and a signal gives 128 plus its number, so
            // SIGKILL (9) reads as 137. Success also reaps the child, so a second call could not
            // collect the status again.
            if (::waitpid (child.getProcessId(), &status, WNOHANG) == child.getProcessId())
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return -1;
    }

    juce::String errors() const { return stderrFile.getFile().loadFileAsString(); }

    // Searches everything the child has written since it started, not just new text, so a message
    // already seen would match again at once. A test has to wait for a different text at each
    // step.
    bool waitForError (const juce::String& text, int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! errors().contains (text))
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

private:
    // Keeps the name and params but not the raw payload. It runs inside tryNextRead, on the thread
    // that called waitFor, so the list needs no lock.
    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte>) override
    {
        messages.emplace_back (name, params);
    }

    void receiverHadError() override { broken = true; }

    std::unique_ptr<vurn::WebViewLauncherFile> launcher;
    juce::TemporaryFile stderrFile;
    std::unique_ptr<CommandReceiver> receiver;
    std::vector<std::pair<juce::String, juce::var>> messages;
    bool broken = false;
};

// Keeps the number types of the text, so 1 becomes an integer and 1.0 a double, which the child
// tells apart.
juce::var object (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
} // namespace

TEST (GtkChildProcess, RefusesToStartWithoutAReadableInit)
{
    struct Row
    {
        const char* name;
        const char* command;
        const char* params;
    };

    const Row rows[] = {
        { "an integer where a float belongs", "init",
          R"({"nativeIntegrationsEnabled":true,"nativeZoomGestureEnabled":false,"userAgent":"","userScript":"","allowedOrigin":"","pinchTranslationSensitivity":1})" },
        { "another message first", "goToURL", R"({"url":"juce://juce.backend/"})" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        FakeParent parent;
        ASSERT_TRUE (parent.started);

        parent.send (row.command, object (row.params));

        // The exit is awaited first, so the standard error file is complete when it is read below
        // and needs no waiting of its own.
        EXPECT_EQ (parent.waitForExit(), 1);
        EXPECT_EQ (parent.child.readWindowId (1000), std::nullopt);
        EXPECT_TRUE (parent.errors().contains ("The first message received by GtkChildProcess should have been the initialisationData, but it wasn't.\n"))
            << parent.errors();
    }
}

TEST (GtkChildProcess, EndsAtOnceWhenTheParentsPipeCloses)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    FakeParent parent;
    ASSERT_TRUE (parent.started);
    parent.sendInit();
    ASSERT_TRUE (parent.child.readWindowId (10000).has_value());

    ::close (parent.child.getOutChannel());
    EXPECT_EQ (parent.waitForExit(), 255);
}

TEST (GtkChildProcess, AnswersTheParentAsTheProtocolSays)
{
    if (! quaro::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (DISPLAY is unset)";

    FakeParent parent;
    ASSERT_TRUE (parent.started);
    parent.sendInit();
    const auto windowId = parent.child.readWindowId (10000);
    ASSERT_TRUE (windowId.has_value() && *windowId != 0);

    // Unreadable or unmatched requests are reported and left unanswered.
    parent.send ("evaluateJavascript", object (R"({"script":5,"requireCallback":true,"evaluationId":1})"));
    EXPECT_TRUE (parent.waitForError ("Wrong params received by evaluateJavascript()\n"));
    parent.send ("resourceRequestResponse", object (R"({"requestId":"0"})"));
    EXPECT_TRUE (parent.waitForError ("Bad request response received\n"));
    parent.send ("resourceRequestResponse", object (R"({"requestId":99,"resource":{"engaged":false}})"));
    EXPECT_TRUE (parent.waitForError ("Outstanding request not found for id 99\n"));
    // No text is awaited for these two ids, which match no open decision. The answer to the next
    // evaluation shows that the child read on past them.
    parent.send ("decision", object (R"({"decision_id":0,"allow":true})"));
    parent.send ("decision", object (R"({"decision_id":12345,"allow":true})"));

    // An evaluation is answered with its id even when no callback waits.
    parent.send ("evaluateJavascript", object (R"({"script":"6 * 7","requireCallback":false,"evaluationId":9})"));
    // Takes the first answer, whatever its id. Had the refused request with id 1 been answered,
    // that would be found here and the comparison below would fail.
    const auto answer = parent.waitFor ("evaluateJavascriptCallbackParams");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (vurn::StrictJson::toString (*answer), R"({"success":true,"hasPayload":true,"payload":42,"error":"","evaluationId":9})");

    // A script in the raw payload is the one evaluated, with none in the record or another one there.
    parent.send ("evaluateJavascript", object (R"({"script":"","requireCallback":true,"evaluationId":11})"), "'it' + \"'s\".length");
    // Member access binds before the plus, so the script adds the length of the two-character
    // string 's to the text it, which gives it2.
    const auto fromPayload = parent.waitFor ("evaluateJavascriptCallbackParams");
    ASSERT_TRUE (fromPayload.has_value());
    EXPECT_EQ (vurn::StrictJson::toString (*fromPayload), R"({"success":true,"hasPayload":true,"payload":"it2","error":"","evaluationId":11})");
    parent.send ("evaluateJavascript", object (R"({"script":"1","requireCallback":true,"evaluationId":12})"), "2 + 3");
    const auto payloadWins = parent.waitFor ("evaluateJavascriptCallbackParams");
    ASSERT_TRUE (payloadWins.has_value());
    EXPECT_EQ ((*payloadWins)["payload"].toString(), "5");

    // A navigation waits for its decision, then the engine asks for the page.
    parent.send ("goToURL", object (R"({"url":"juce://juce.backend/"})"));
    const auto asked = parent.waitFor ("pageAboutToLoad", [] (const juce::var& p) { return p["url"].toString() == "juce://juce.backend/"; });
    ASSERT_TRUE (asked.has_value());
    EXPECT_NE ((juce::int64) (*asked)["decision_id"], 0);

    auto* decision = new juce::DynamicObject();
    decision->setProperty ("decision_id", (*asked)["decision_id"]);
    decision->setProperty ("allow", true);
    parent.send ("decision", juce::var (decision));

    const auto request = parent.waitFor ("resourceRequest");
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (vurn::StrictJson::toString (*request), R"({"requestId":0,"path":"/"})");

    // Bytes in the record instead of the payload still load, with a warning.
    vurn::ResourceRequestResponse response;
    response.requestId = 0;
    const std::string page = "<title>inline</title>";
    response.resource = vurn::ResourceRequestResponse::Resource { { reinterpret_cast<const std::byte*> (page.data()),
                                                                    reinterpret_cast<const std::byte*> (page.data()) + page.size() },
                                                                  "text/html" };
    // No raw payload is passed here, so the bytes reach the child only inside the record made by
    // toVar.
    parent.send ("resourceRequestResponse", response.toVar());
    EXPECT_TRUE (parent.waitForError ("The payload of a ResourceRequestResponse should be sent as raw bytes\n"));

    // The title is asked for only after this, as an evaluation sent earlier could run before the
    // new page is in place.
    const auto finished = parent.waitFor ("pageFinishedLoading", [] (const juce::var& p) { return p["url"].toString() == "juce://juce.backend/"; });
    ASSERT_TRUE (finished.has_value());

    parent.send ("evaluateJavascript", object (R"({"script":"document.title","requireCallback":true,"evaluationId":10})"));
    const auto title = parent.waitFor ("evaluateJavascriptCallbackParams");
    ASSERT_TRUE (title.has_value());
    EXPECT_EQ ((*title)["payload"].toString(), "inline");

    parent.send ("quit", {});
    EXPECT_EQ (parent.waitForExit(), 0);
}
