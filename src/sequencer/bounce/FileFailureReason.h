#pragma once

#include <juce_core/juce_core.h>

namespace vurn::bounce
{
/** Any thread. Why a file could not be written, as the user reads it after
    "…: ": "disk full", "read-only", "no such folder", "permission denied",
    else the system's own text for the error number (0: "unknown error"). The
    one wording of the presets, the settings, the MIDI export and the bounce. */
juce::String fileFailureReason (int errorNumber);

/** Any thread. The error number a write of numBytes beside target meets now,
    found by staging such a file and discarding it; 0 when it would succeed.
    For a framework save that fails without saying why. */
int probeWriteError (const juce::File& target, size_t numBytes);
/** Any thread. The folder exists or was made (with its parents); else a
    failure whose message is the reason. */
juce::Result createFolder (const juce::File& folder);
} // namespace vurn::bounce
