#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <memory>
#include <optional>

/** Element-level helpers of the "Sequencer" state tree shared by its
    readers, writers and migration.

    Stateless; any thread except the audio thread (they allocate).
*/
namespace StateTreeCodec
{
    /** Returns a "Steps" element with the attributes step0 to step63 in index
        order, each a bool. */
    juce::ValueTree writeStepsElement (const std::array<bool, 64>& steps);

    /** Reads an int attribute the way the framework's var conversion does
        (leading white space, an optional sign, digits up to the first
        non-digit, none giving 0), except that text beyond the int range
        saturates instead of wrapping. A missing attribute gives the default. */
    int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int defaultValue);

    /** The same rule on text. */
    int parseLeadingInt (const juce::String& text) noexcept;

    /** The text the framework gives a double var under the "C" locale
        (140.0, 0.7070000171661377, 1.0e-5), whatever the process's global
        locale is: hosts set LC_NUMERIC, and the framework's own conversion
        follows it. */
    juce::String doubleToText (double value);

    /** ValueTree::createXml with every double property written by
        doubleToText, so saved text never depends on the locale. Null for an
        invalid tree. */
    std::unique_ptr<juce::XmlElement> createXml (const juce::ValueTree& tree);

    /** The framework's base-64 text of a memory block ("count.chars") as a
        block, or nothing when the count is no plain number or is more than
        the text can hold, checked before anything is allocated. */
    std::optional<juce::MemoryBlock> decodeBoundedBase64 (const juce::String& text);

    /** ValueTree::fromXml for XML from outside. The framework's version sizes
        a "base64:" attribute's block by the number the text declares, so a
        forged attribute can ask for gigabytes; here a declared size the text
        cannot fill keeps the attribute as plain text, under its full name. */
    juce::ValueTree fromXml (const juce::XmlElement& xml);

    /** A document in the framework's binary XML wrapping ("VC2!", length,
        text), read under WrappedXml's checks and then by fromXml(): the
        older layout of the host's state. Invalid when it is refused. */
    juce::ValueTree readWrappedDocument (const void* data, size_t size);

    /** ValueTree::fromXml for XML text from outside (the page's undo
        records): read under WrappedXml's checks, as readWrappedDocument()
        reads its text. Invalid when it is refused or does not parse. */
    juce::ValueTree readXmlText (const juce::String& text);
}
