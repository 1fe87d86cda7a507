/*
 * Stores the input as layout.json and traps if the version read is below 1.
 */
#include "shell/DataFolder.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Static, so the folder is made once per process.
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quaro-fuzz-layout");
        f.createDirectory();
        return f;
    }();

    folder.getChildFile ("layout.json").replaceWithData (data, size);
    if (readLayoutVersion (folder) < 1)
        __builtin_trap();
    return 0;
}
