#pragma once

#include <functional>

/** Process-wide registry that stops shared worker pools once no processor
    is left to use them.

    Processors register when they are built with a message thread and
    unregister when destroyed; pools register a named callback when first
    made. The unregistration that brings the count to zero runs every
    callback once, on the destroying thread. Any thread.
*/
struct ThreadPoolShutdown
{
    static void registerProcessor();
    static void unregisterProcessor();

    /** name must have static lifetime. */
    static void registerShutdownCallback (std::function<void()> callback, const char* name);

    static void executeShutdown();

    /** Live processors, for diagnostics and tests. */
    static int getProcessorCount() noexcept;
};
