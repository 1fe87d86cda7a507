#pragma once

#include "BridgeReply.h"

class RI909Processor;
class SequencerStateManager;

/** The page's preferences and settings actions: theme and interface scale,
    the ignored update version, the internal block size, the MIDI base note,
    the analytics and drum-track MIDI output switches, two start-up queries
    (a transport summary, the MIDI output devices) and opening a link.

    The values live in the processor and its settings file; each setter
    there publishes the value and saves the file at once. Replies carrying
    data are written with the strict JSON writer. Every handler replies
    once, at once.

    Message thread, called by the dispatcher; stateless.
*/
namespace PreferenceActions
{
/** Starts the system browser with a link; false when it refused or could not. */
using LinkOpener = std::function<bool (const juce::String& url)>;

void handleGetMinimalState (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
/** The refusal of a link that is not http, https or mailto. */
inline constexpr const char* refusedLinkMessage = "Only http, https and mailto links can be opened";

/** Refuses all links but http, https and mailto, and hands the others to the
    opener; the reply does not depend on whether a browser started. */
void handleOpenUrl (const juce::var& payload, const BridgeReply&, const LinkOpener& open);
void handleSetThemePreferences (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetUpdatePreferences (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetIgnoredVersion (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetInternalBlockSize (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetMidiBaseNote (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetMidiBaseNote (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetPrivacySettings (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetPrivacySettings (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetMidiOutputDevices (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleGetDrumTrackMidiOutput (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
void handleSetDrumTrackMidiOutput (const juce::var& payload, SequencerStateManager&, RI909Processor&, const BridgeReply&);
} // namespace PreferenceActions
