#pragma once

#include <juce_core/juce_core.h>

namespace quaro::test
{
/** XML text of any shape (nested deeper than a writer would go, with a
    document type) in the framework's binary wrapping: "VC2!", the text's
    length, the text, a zero byte. */
inline juce::MemoryBlock wrappedText (const juce::String& text)
{
    juce::MemoryBlock data;
    const auto utf8 = text.toUTF8();
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) utf8.sizeInBytes() - 1);
    data.append ("VC2!", 4);
    data.append (&length, 4);
    data.append (utf8.getAddress(), utf8.sizeInBytes());
    return data;
}
} // namespace quaro::test
