#include "shell/UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The callers only ever pass text that was checked as UTF-8.
    if (! isStrictUtf8 (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto result = parseUpdateResponse ("2026.11.020", text);
    if (result.isArray() && result.size() != 1)
        __builtin_trap();
    const auto value = parseVersionNumber (text);
    if (value < -1)
        __builtin_trap();
    return 0;
}
