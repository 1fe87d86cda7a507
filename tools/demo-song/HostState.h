#pragma once

#include "../../src/persistence/StateTreeCodec.h"
#include "../../src/persistence/WrappedXml.h"

#include <optional>

/** What a VST3 host of this framework stores for a plug-in (the form
    writeHostStateFile() writes), read under the checks a host must
    make before the framework's own reader sees the data: that reader parses
    the XML recursively without a depth limit and sizes each block by the
    number its base-64 text declares. */
struct HostState
{
    /** The component's blob: the processor's own state. */
    juce::MemoryBlock component;
    /** The controller's blob, when the host stored one. */
    std::optional<juce::MemoryBlock> controller;

    /** The state in data, or why it is refused: wrapping, XML (nested too
        deep, a document type, malformed), or a block whose declared size
        is no plain number or more than its text holds. */
    static std::optional<HostState> read (const juce::MemoryBlock& data, juce::String& error)
    {
        const auto xml = WrappedXml::read (static_cast<const juce::uint8*> (data.getData()), data.getSize());
        if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        {
            error = "no host state of this framework (its wrapping or XML is refused)";
            return std::nullopt;
        }

        HostState state;
        for (const auto* name : { "IComponent", "IEditController" })
        {
            const auto* element = xml->getChildByName (name);
            if (element == nullptr)
                continue;

            auto block = StateTreeCodec::decodeBoundedBase64 (element->getAllSubText().trim());
            if (! block.has_value())
            {
                error = juce::String ("the ") + name + " block's base-64 size is not what its text holds";
                return std::nullopt;
            }

            if (juce::String (name) == "IComponent")
                state.component = std::move (*block);
            else
                state.controller = std::move (*block);
        }

        if (state.component.isEmpty())
        {
            error = "the host state holds no component state";
            return std::nullopt;
        }
        return state;
    }
};
