#pragma once

#include <juce_core/juce_core.h>

/** Our crash reporter: keeps a report of every fatal signal in a queue
    folder and, only when a DSN is configured, uploads queued reports with
    libcurl from its own thread.

    One client per process. Message thread, except the signal handler, which
    only writes a prepared report with async-signal-safe calls.
*/
namespace vurn::sentry
{
struct Options
{
    juce::String dsn;
    juce::File databasePath;
    juce::String release;
};

/** Where reports are sent, parsed from a DSN "https://KEY@HOST/PROJECT". */
struct Endpoint
{
    juce::String url, publicKey;
};

/** An empty DSN, or one that is not https (plain http only to this machine), has no endpoint. */
std::optional<Endpoint> parseDsn (const juce::String& dsn);

/** Starts the client; 0 on success. A second call fails. */
int init (const Options& options);

void setTag (const juce::String& key, const juce::String& value);
void setContext (const juce::String& name, const juce::var& values);

/** Uploads what is queued, waiting at most timeoutMs. */
void flush (int timeoutMs);
void close();

/** The report the signal handler would write now, as JSON text. */
juce::String describeCurrentScope (int signalNumber);
} // namespace vurn::sentry
