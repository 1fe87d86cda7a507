/*
 * Keeps a finished JSON text of the release, tags and contexts ready in memory, so that a fatal
 * signal needs little more than plain byte writes. init checks the options, stores the folder path
 * and first report, then installs the handlers; while the client runs, a changed tag or context
 * rebuilds the report. Files left by the handler wait in the folder until uploadQueue, called from
 * init's thread or from flush, posts them and deletes those the server accepted. Options,
 * endpoint, tags and contexts are changed under scopeMutex, which the handler does not take.
 */
#include "SentryClient.h"

#include "DetachedThread.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace vurn::sentry
{
namespace
{
constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr size_t scopeCapacity = 16384;

std::mutex scopeMutex;
Options activeOptions;
std::optional<Endpoint> endpoint;
std::map<juce::String, juce::String> tags;
std::map<juce::String, juce::var> contexts;
std::atomic<bool> running { false };

// The signal handler may not allocate or lock: it reads the newest of two
// prepared buffers, swapped by index.
struct PreparedReport
{
    std::array<char, scopeCapacity> json {};
    size_t length = 0;
};
std::array<PreparedReport, 2> prepared;
std::atomic<int> preparedIndex { 0 };
// Plain bytes that the handler can read without touching a juce::File. init refuses a path of 1024
// bytes or more, so the terminating zero fits.
std::array<char, 1024> queueFolder {};
// Slot i holds the action that fatalSignals[i] had before ours, so both arrays must keep the same
// order.
std::array<struct sigaction, std::size (fatalSignals)> previousActions {};

// Reads the options, tags and contexts, so the caller must hold scopeMutex.
juce::var scopeAsVar (int signalNumber)
{
    auto* tagObject = new juce::DynamicObject();
    for (const auto& [k, v] : tags)
        tagObject->setProperty (k, v);
    auto* contextObject = new juce::DynamicObject();
    for (const auto& [k, v] : contexts)
        contextObject->setProperty (k, v);

    auto* report = new juce::DynamicObject();
    report->setProperty ("release", activeOptions.release);
    report->setProperty ("platform", "native");
    report->setProperty ("level", "fatal");
    report->setProperty ("signal", signalNumber);
    report->setProperty ("tags", juce::var (tagObject));
    report->setProperty ("contexts", juce::var (contextObject));
    return juce::var (report);
}

// Caller holds scopeMutex.
void prepareReport()
{
    // The signal is not known yet, so the scope carries -1; the handler writes the real number in
    // front of this text.
    const auto text = juce::JSON::toString (scopeAsVar (-1), true).toStdString();
    // Fills the slot the index does not point at and publishes it last: with index 0 current, slot
    // 1 is written and then the index becomes 1. Storing the index first would expose a
    // half-copied report.
    const int next = 1 - preparedIndex.load();
    auto& slot = prepared[(size_t) next];
    slot.length = std::min (text.size(), scopeCapacity);
    std::memcpy (slot.json.data(), text.data(), slot.length);
    preparedIndex.store (next);
}

// Formats on the stack because printf-style functions are not async-signal-safe. Digits come out
// lowest first, so 120 is collected as 0, 2, 1 and reversed before the write.
void writeDecimal (int fd, long value)
{
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? (unsigned long) -value : (unsigned long) value;
    do { digits[n++] = (char) ('0' + v % 10); v /= 10; } while (v != 0 && n < 20);
    if (negative)
        digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    [[maybe_unused]] auto r = write (fd, out, (size_t) n);
}

// Process id 4321 and signal 11 give the file name 4321-11-crash.report, which matches the pattern
// uploadQueue looks for. The file holds one object with the signal number and the prepared scope.
void handleFatalSignal (int signalNumber)
{
    // Name: "<pid>-<signal>.report" in the queue folder.
    char path[1200];
    // A folder of 1023 bytes, a slash, two numbers of up to 20 digits with a dash each and 13
    // suffix bytes make 1079, within the 1200 of path.
    size_t len = strnlen (queueFolder.data(), queueFolder.size());
    std::memcpy (path, queueFolder.data(), len);
    path[len++] = '/';
    long values[] = { (long) getpid(), (long) signalNumber };
    for (long v : values)
    {
        char digits[24];
        int n = 0;
        do { digits[n++] = (char) ('0' + v % 10); v /= 10; } while (v != 0 && n < 20);
        while (n > 0)
            path[len++] = digits[--n];
        path[len++] = '-';
    }
    static constexpr char suffix[] = "crash.report";
    // sizeof counts the terminating zero, which open needs.
    std::memcpy (path + len, suffix, sizeof (suffix));

    // O_EXCL makes open fail if the name exists, so an earlier report is not overwritten. On
    // failure the signal is still handed on.
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        const auto& slot = prepared[(size_t) preparedIndex.load()];
        static constexpr char head[] = "{\"signalNumber\":";
        [[maybe_unused]] auto r1 = write (fd, head, sizeof (head) - 1);
        writeDecimal (fd, signalNumber);
        static constexpr char mid[] = ",\"scope\":";
        [[maybe_unused]] auto r2 = write (fd, mid, sizeof (mid) - 1);
        [[maybe_unused]] auto r3 = write (fd, slot.json.data(), slot.length);
        [[maybe_unused]] auto r4 = write (fd, "}\n", 2);
        ::close (fd);
    }

    // Hand the signal on, so the host's own handler (or the default) runs.
    for (size_t i = 0; i < std::size (fatalSignals); ++i)
        if (fatalSignals[i] == signalNumber)
            sigaction (signalNumber, &previousActions[i], nullptr);
    // Must follow the loop above: SA_RESETHAND has already set the default action, so without the
    // restore the host's handler would be passed over.
    raise (signalNumber);
}

// Must not run twice without restoreHandlers between: the second run would save our own handler as
// the previous action. The running flag in init and close keeps them paired.
void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    sigemptyset (&action.sa_mask);
    // The action falls back to the default on entry, so the same fault inside the handler does not
    // enter it again.
    action.sa_flags = static_cast<int> (SA_RESETHAND);
    for (size_t i = 0; i < std::size (fatalSignals); ++i)
        sigaction (fatalSignals[i], &action, &previousActions[i]);
}

void restoreHandlers()
{
    for (size_t i = 0; i < std::size (fatalSignals); ++i)
        sigaction (fatalSignals[i], &previousActions[i], nullptr);
}

// Cuts the port off first. A bracketed IPv6 host contains colons itself, so it is cut after the
// bracket: "[::1]:9000" becomes "[::1]", "localhost:9000" becomes "localhost".
bool isLoopbackHost (const juce::String& hostAndPort)
{
    const auto host = hostAndPort.startsWithChar ('[')
                          ? hostAndPort.upToFirstOccurrenceOf ("]", true, false)
                          : hostAndPort.upToFirstOccurrenceOf (":", false, false);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Without a write function libcurl prints the answer to stdout. Returning less than the full size
// would abort the transfer.
size_t discardBody (char*, size_t size, size_t count, void*) { return size * count; }

bool upload (const Endpoint& target, const juce::String& body)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return false;

    const auto url = target.url.toStdString();
    const auto auth = ("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=quaro/" QUARO_VERSION_STRING ", sentry_key="
                       + target.publicKey).toStdString();
    // libcurl does not copy the data given as CURLOPT_POSTFIELDS, so payload must live until
    // curl_easy_perform returns.
    const auto payload = body.toStdString();

    curl_slist* headers = nullptr;
    headers = curl_slist_append (headers, auth.c_str());
    headers = curl_slist_append (headers, "Content-Type: application/json");
    curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) payload.size());
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed; its 3xx status counts as a failure below and the report stays
    // queued.
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, discardBody);

    long status = 0;
    const auto rc = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return rc == CURLE_OK && status >= 200 && status < 300;
}

// The deadline is tested before each file, while a transfer already begun is bounded by its own
// 10000 ms timeout. Files that fail stay for a later run.
void uploadQueue (juce::uint32 deadlineMs)
{
    std::optional<Endpoint> target;
    juce::File folder;
    {
        // Copies what it needs and lets go of the lock, so setTag and setContext do not wait for
        // the network.
        const std::lock_guard lock (scopeMutex);
        target = endpoint;
        folder = activeOptions.databasePath;
    }
    if (! target.has_value())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.report"))
    {
        if (juce::Time::getMillisecondCounter() > deadlineMs)
            break;
        const auto file = entry.getFile();
        if (file.getSize() > 1024 * 1024)
        {
            file.deleteFile();
            continue;
        }
        if (upload (*target, file.loadFileAsString()))
            file.deleteFile();
    }
}
} // namespace

std::optional<Endpoint> parseDsn (const juce::String& dsn)
{
    // A DSN is plain ASCII; anything else is refused before any text handling.
    for (auto* p = dsn.toRawUTF8(); *p != 0; ++p)
        if ((unsigned char) *p >= 0x80 || (unsigned char) *p < 0x20)
            return std::nullopt;

    const auto trimmed = dsn.trim();
    const auto scheme = trimmed.upToFirstOccurrenceOf ("://", false, false);
    if (scheme != "https" && scheme != "http")
        return std::nullopt;

    const auto rest = trimmed.fromFirstOccurrenceOf ("://", false, false);
    const auto key = rest.upToFirstOccurrenceOf ("@", false, false);
    const auto hostAndPath = rest.fromFirstOccurrenceOf ("@", false, false);
    const auto host = hostAndPath.upToFirstOccurrenceOf ("/", false, false);
    // Only the last path segment is the project: a path of /x/42 gives /api/42/store/. With no
    // slash the whole text comes back and fails the digit test.
    const auto project = hostAndPath.fromLastOccurrenceOf ("/", false, false);

    if (! rest.contains ("@") || key.isEmpty() || host.isEmpty() || project.isEmpty()
        || ! project.containsOnly ("0123456789") || ! key.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    // Reports carry system facts: in the clear they may only go to this machine.
    if (scheme == "http" && ! isLoopbackHost (host))
        return std::nullopt;

    return Endpoint { scheme + "://" + host + "/api/" + project + "/store/", key };
}

// Returns 1 when already running, 2 for a non-empty DSN that does not parse, 3 when the folder
// cannot be created and 4 when its path is too long. An empty DSN is accepted: reports are kept
// but not sent.
int init (const Options& options)
{
    if (running.load())
        return 1;
    if (options.dsn.isNotEmpty() && ! parseDsn (options.dsn).has_value())
        return 2;
    if (! options.databasePath.createDirectory().wasOk())
        return 3;

    {
        const std::lock_guard lock (scopeMutex);
        activeOptions = options;
        endpoint = parseDsn (options.dsn);
        const auto path = options.databasePath.getFullPathName().toStdString();
        if (path.size() >= queueFolder.size())
            return 4;
        std::memcpy (queueFolder.data(), path.c_str(), path.size() + 1);
        prepareReport();
    }

    // Comes after the path and report are filled, since a signal may arrive as soon as the
    // handlers are in.
    installHandlers();
    running.store (true);

    // Reports from earlier crashes leave from a thread of their own.
    if (endpoint.has_value())
        launchDetachedThread ([]
        {
            try
            {
                uploadQueue (juce::Time::getMillisecondCounter() + 30000);
            }
            catch (...)
            {
            }
        });
    return 0;
}

// May be called before init: the tag is stored, and init's prepareReport picks it up.
void setTag (const juce::String& key, const juce::String& value)
{
    const std::lock_guard lock (scopeMutex);
    tags[key] = value;
    if (running.load())
        prepareReport();
}

void setContext (const juce::String& name, const juce::var& values)
{
    const std::lock_guard lock (scopeMutex);
    contexts[name] = values;
    if (running.load())
        prepareReport();
}

// Uploads on the calling thread. A negative timeout counts as 0.
void flush (int timeoutMs)
{
    if (running.load())
        uploadQueue (juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs));
}

// The exchange lets just one caller restore the handlers, and a call without a successful init
// does nothing.
void close()
{
    if (! running.exchange (false))
        return;
    restoreHandlers();
}

// Builds the text afresh instead of reading the prepared slot, so "signal" holds the given number
// and the length is not capped.
juce::String describeCurrentScope (int signalNumber)
{
    const std::lock_guard lock (scopeMutex);
    return juce::JSON::toString (scopeAsVar (signalNumber), true);
}
} // namespace vurn::sentry
