#pragma once

#include "BridgeReply.h"

/** The page's two configuration queries: the voice catalogue it offers in
    its voice browser, and a per-processor stub (the real parameter
    descriptions travel in the state snapshot's track objects).

    Both replies are built from constants on each call and written with the
    strict JSON writer, so a reason text with quotes or backslashes stays
    valid JSON. Message thread, called by the dispatcher; stateless.
*/
namespace ParameterConfigurationActions
{
/** The catalogue: "parameters" [], "processors" {} and one "processorsMeta"
    member per voice type in the factory's order. A voice whose key the map
    holds (case-insensitively) carries the map's text as "unavailableReason". */
void handleGetParameterConfigurationJson (const juce::var& payload, const BridgeReply& reply,
                                          const juce::StringPairArray& unavailableVoices);

/** {"processorName": name, "parameters": []}; an empty or missing name is refused. */
void handleGetProcessorParameterConfiguration (const juce::var& payload, const BridgeReply& reply);
} // namespace ParameterConfigurationActions
