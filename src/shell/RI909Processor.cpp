/*
 * Builds the plug-in's processor, takes it apart again, and carries macro, track and name changes
 * between the host's parameters, the sequencer and the editor's state. The constructor makes the
 * sequencer first, since the parameter layout is built from it, then caches pointers to the tree's
 * raw values and binds the parameter bridges to both. Without a message manager it stops halfway,
 * so several members may stay null. The destructor silences audio and MIDI first, then cuts the
 * sequencer's pointers back to this object before the members go.
 */
#include "RI909Processor.h"

#include "../editor/WebEditorNew.h"
#include "../host/DynamicMacroParameter.h"
#include "../host/DynamicTrackParameter.h"
#include "../host/DynamicTrackVolumeParameter.h"
#include "../host/HostParameterLayout.h"
#include "../parameters/catalogue/BuiltInParameterDefinitions.h"
#include "../state/SequencerStateManager.h"
#include "../output/JuceMidiBackend.h"
#include "../voices/SampleVoice.h"
#include "CrashReporting.h"
#include "DataFolder.h"
#include "DebugLog.h"
#include "PluginMessageThreadWaiter.h"
#include "ThreadPoolShutdown.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

// The constructor copies the first three into the new instance. The fourth goes the other way: an
// instance that loads a settings file overwrites it for the whole process.
std::atomic<bool> RI909Processor::oversamplingSwitch { true };
std::atomic<int> RI909Processor::oversamplingFactorSetting { 2 };
std::atomic<int> RI909Processor::internalBlockSizeSetting { 32 };
std::atomic<bool> RI909Processor::drumTrackMidiOutput { false };

namespace
{
// Flushed line by line, so the last one printed shows how far a teardown came if the process dies
// in it.
void diagnostic (const char* text)
{
    std::fprintf (stderr, "[RI909Processor] %s\n", text);
    std::fflush (stderr);
}

void sleepMs (long ms)
{
    timespec remaining { ms / 1000, (ms % 1000) * 1000000L };
    // nanosleep() leaves the unslept rest in remaining when a signal interrupts it, so the loop
    // goes on with that rest instead of starting over. 50 ms is passed as 0 s and 50,000,000 ns;
    // the split keeps the nanoseconds below one second, as the call demands.
    while (nanosleep (&remaining, &remaining) != 0 && errno == EINTR) {}
}

bool isStandaloneApp()
{
    return juce::JUCEApplicationBase::getInstance() != nullptr;
}
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties RI909Processor::makeBuses()
{
    // Runs while the base class is being initialised, so no member may be read here. The track
    // buses start disabled: until the host enables one, only Main is active.
    auto buses = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (int i = 1; i <= maxTrackBuses; ++i)
        buses = buses.withOutput ("Track " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return buses;
}

RI909Processor::RI909Processor()
    : juce::AudioProcessor (makeBuses())
{
    // The engine's worker pools stop with the last processor.
    SampleVoice::setPoolShutdownRegistrar (&ThreadPoolShutdown::registerShutdownCallback);

    sequencer = std::make_unique<Sequencer>();
    // A restore rebuilds every track's parameter map (the master's then lists
    // the mixer); a new instance starts in that form, so it saves what a
    // restored copy of it saves.
    sequencer->resetAllTracksForLoad();
    midiOutputRouter = std::make_unique<MidiOutputRouter> (std::make_unique<JuceMidiBackend>(),
                                                           MidiOutputRouter::Clock {}, true);
    midiOutputRouter->setWrapperType ((int) wrapperType);

    ensureBuiltInParameterDefinitions();

    parameters = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, "Parameters", createStaticParameterLayout (sequencer->macroManager, *sequencer));
    // Its timer copies the values of all seven thousand parameters into its
    // tree, twice a second at rest, for listeners of the tree. There are none,
    // and copyState() copies them itself.
    ((juce::Timer&) *parameters).stopTimer();
    parameterStateReplacer = std::make_unique<ParameterStateReplacer> (*parameters);

    // What follows is skipped here, the state manager, the notice timer and the settings included,
    // which is why later code tests them for null. The instance is not registered either, so the
    // destructor must not unregister it.
    if (isMessageManagerMissing())
        return;

    ThreadPoolShutdown::registerProcessor();
    registeredForShutdown = true;
    DebugLog::getInstance().open();

    pluginMode = ! isStandaloneApp();
    copiedWrapperType = wrapperType;
    if (wrapperType == wrapperType_VST3)
        messageThreadWaiter = std::make_unique<juce::SharedResourcePointer<PluginMessageThreadWaiter>>();
    if (pluginMode)
    {
        const juce::PluginHostType host;
        midiOutputRouter->setHostRestriction (
            describeHostMidiRestriction (host.isLogic(), host.isAbletonLive(), (int) wrapperType));
        if (host.isAbletonLive())
            forcedHostMidiChannel = 1;
    }

    // The state manager is made further down, so a slot change before then only updates the
    // sequencer.
    midiOutputRouter->onSlotsChanged = [this]
    {
        sequencer->syncMidiOutSlots();
        if (stateManager != nullptr)
            stateManager->refreshAndBroadcast();
    };

    // The tree owns these atomics and gives null for an unknown ID. Track IDs count from 0 while
    // macro IDs count from 1: index 0 is "trackVolume_0" here but "macro1" below.
    for (int t = 0; t < (int) trackVolumeValues.size(); ++t)
        trackVolumeValues[(size_t) t] = parameters->getRawParameterValue ("trackVolume_" + juce::String (t));

    currentPatternValue = parameters->getRawParameterValue ("currentPattern");
    lastHostPattern = currentPatternValue != nullptr ? (int) currentPatternValue->load() : 0;

    for (int m = 0; m < 8; ++m)
    {
        const auto id = "macro" + juce::String (m + 1);
        macroValues[(size_t) m] = parameters->getRawParameterValue (id);
        macroParameters[(size_t) m] = parameters->getParameter (id);
        macroLastValue[(size_t) m] = 0.0f;
        macroSetFromEditor[(size_t) m] = false;
    }

    // The sequencer keeps a bare pointer to this object, and the callback below captures it too;
    // the destructor must clear both.
    sequencer->host.store (this);
    sequencer->lfoChangedCallback = [this] (int lfo, int setting, float value)
    { lfoHostParameters.pushToHost (lfo, setting, value); };

    stateManager = std::make_unique<SequencerStateManager> (static_cast<StateManagerHost&> (*this));
    engineNoticeTimer = std::make_unique<EngineNoticeTimer> (*sequencer);
    engineNoticeTimer->startTimer (engineNoticeIntervalMs);

    routeTable.build (*parameters, *sequencer);
    lfoHostParameters.bind (*parameters, *sequencer);
    trackOptionParameters.bind (*parameters, *sequencer);

    refreshAllParameterNames();

    oversamplingOn = oversamplingSwitch.load();
    // With the switch off the factor is 1 and no oversampler is built. The initial settings, on
    // and 2, build one.
    oversamplingFactor = oversamplingOn ? oversamplingFactorSetting.load() : 1;
    internalBlockSize.store (internalBlockSizeSetting.load());
    if (oversamplingOn && oversamplingFactor > 1)
        buildOversampler();

    getAppDataFolder().createDirectory();

    loadSettingsFile();
    // 36 stands in twice: for a missing settings file and for a file without this key.
    midiBaseNote.store (settings != nullptr ? settings->getIntValue ("midi_base_note", 36) : 36);
    if (settings != nullptr)
    {
        analyticsEnabled.store (settings->getBoolValue ("analytics_enabled", true));
        drumTrackMidiOutput.store (settings->getBoolValue ("drum_track_midi_output", false));
    }

    // createPluginFilter() starts Sentry before it makes the processor, and not in a headless
    // environment, where this block is then passed over.
    if (isSentryInitialised())
    {
        recordSessionStart();
        setCrashReportSystemContext();
    }
}

RI909Processor::~RI909Processor()
{
    diagnostic ("Destructor starting");

    aliveFlag->store (false);
    cancelBounceAndWait (false);
    suspendProcessing (true);
    diagnostic ("Audio processing suspended");

    // The flag is raised before anything it guards is taken apart, and the pause gives a thread
    // that has just read the old value time to finish.
    destroying.store (true);
    std::atomic_thread_fence (std::memory_order_seq_cst);
    sleepMs (10);

    if (standaloneDeviceManager != nullptr)
    {
        // Must go before the members do: a later change message would otherwise call into a
        // destroyed processor.
        standaloneDeviceManager->removeChangeListener (this);
        standaloneDeviceManager = nullptr;
    }

    // The held notes are released while the router still runs; after shutdown() their note-offs
    // would have nowhere to go.
    sequencer->releaseAllHeldNotes();
    midiOutputRouter->shutdown();

    // What the last blocks cleared is reported still.
    if (engineNoticeTimer != nullptr)
    {
        // Stopped first, then called once by hand, so the last report is made here with no tick to
        // follow it.
        engineNoticeTimer->stopTimer();
        engineNoticeTimer->timerCallback();
    }

    diagnostic ("Destruction flag set, checking editor state");
    diagnostic (getActiveEditor() != nullptr ? "WARNING: Active editor still exists at destruction!"
                                             : "No active editor (good)");

    if (stateManager != nullptr)
    {
        diagnostic ("Clearing sequencer's stateManager reference");
        // The members are destroyed after this body, one by one, so the sequencer must not be left
        // pointing at a state manager or a processor that is already going.
        sequencer->listener.store (nullptr);
    }
    sequencer->lfoChangedCallback = nullptr;
    sequencer->host.store (nullptr);

    diagnostic ("Destructor body complete, members will destruct now");
    juce::Logger::setCurrentLogger (nullptr);

    // Only an instance that registered may count itself out, or the shared
    // pools would stop under another live instance.
    if (registeredForShutdown)
        ThreadPoolShutdown::unregisterProcessor();
}

void RI909Processor::EngineNoticeTimer::timerCallback()
{
    // The destructor calls this directly too. An exception leaving it there would end the process,
    // and from a timer's tick it would run into the message loop, so all are swallowed.
    try
    {
        sequencer.reportNonFiniteResets();
    }
    catch (...)
    {
    }
}

// Runs as the processor's members are destroyed, in reverse order of declaration, so its message
// holds only while it is declared before the others. The owner's base class is still whole at this
// point, which is why getActiveEditor() may be called.
RI909Processor::DestructionSentinel::~DestructionSentinel()
{
    diagnostic ("Sentinel: ALL PROCESSOR MEMBERS DESTROYED");
    diagnostic (owner->getActiveEditor() != nullptr
                    ? "WARNING: Active editor still exists! This will cause assertion failure."
                    : "No active editor (good)");
    sleepMs (50);
    diagnostic ("Sentinel: Base class destructor will run next");
}

//==============================================================================
juce::AudioProcessorEditor* RI909Processor::createEditor()
{
    connectStandaloneDevices();
    return new WebEditorNew (*this);
}

// Main must be an enabled stereo output, no first input may be active, and a track bus is either
// stereo or disabled. Main with a stereo Track 1 and the rest disabled passes; a mono Track 2
// fails the whole layout.
bool RI909Processor::isLayoutSupported (const BusesLayout& layout)
{
    if (! layout.inputBuses.isEmpty() && ! layout.inputBuses[0].isDisabled())
        return false;

    if (layout.outputBuses.isEmpty() || layout.outputBuses[0] != juce::AudioChannelSet::stereo())
        return false;

    for (int i = 1; i < layout.outputBuses.size(); ++i)
    {
        const auto& bus = layout.outputBuses.getReference (i);
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

bool RI909Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return isLayoutSupported (layout);
}

void RI909Processor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != nullptr && source == standaloneDeviceManager)
        updateDefaultMidiMirror();
}

juce::String RI909Processor::getPluginFormatName() const
{
    // Comes before the table, so a standalone app gets this name whatever wrapper type was copied.
    if (! pluginMode)
        return "Standalone";

    static constexpr std::pair<WrapperType, const char*> names[] = {
        { wrapperType_VST, "VST" },           { wrapperType_VST3, "VST3" },
        { wrapperType_AudioUnit, "AU" },      { wrapperType_AudioUnitv3, "AUv3" },
        { wrapperType_AAX, "AAX" },           { wrapperType_Standalone, "Standalone" },
        { wrapperType_LV2, "LV2" } };
    for (const auto& [type, name] : names)
        if (type == copiedWrapperType)
            return name;
    return "Unknown";
}

//==============================================================================
bool RI909Processor::isMacroChangedByHost (int index) const noexcept
{
    // An index outside 0 to 7 reads as not changed instead of reaching past the array.
    return juce::isPositiveAndBelow (index, 8) && macroChangedByHost[(size_t) index].load();
}

void RI909Processor::clearMacroChangedByHost (int index) noexcept
{
    if (juce::isPositiveAndBelow (index, 8))
        macroChangedByHost[(size_t) index].store (false);
}

// Takes one move of a macro to the host, the sequencer, the queue and the state manager. A drag
// sent as (true, 0.2), (true, 0.5), (false, 0.5) opens one gesture, sets the value three times and
// closes it; a lone call with false sets the value without a gesture. Non-finite values are
// refused, since clamping would not remove a NaN.
void RI909Processor::setMacroValue (int macroIndex, bool inGesture, float value)
{
    if (! juce::isPositiveAndBelow (macroIndex, 8) || ! std::isfinite (value))
        return;

    const auto m = (size_t) macroIndex;
    const float v = juce::jlimit (-1.0f, 1.0f, value);
    // The exchange yields the previous state, and the two together tell a gesture's start and end
    // from its middle.
    const bool wasInGesture = macroInGesture[m].exchange (inGesture);

    if (auto* parameter = macroParameters[m])
    {
        const float normalised = parameter->convertTo0to1 (v);
        if (! wasInGesture && inGesture)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
        }
        else
        {
            parameter->setValueNotifyingHost (normalised);
            if (wasInGesture && ! inGesture)
                parameter->endChangeGesture();
        }
    }
    else if (auto* raw = macroValues[m])
    {
        // Without a parameter object the atomic takes the macro's own value, not the normalised
        // one a host would get.
        raw->store (v);
    }

    sequencer->setMacroValue (macroIndex, v);

    // A full queue gives a block size of 0 and the move is left out of it; the sequencer has the
    // value already. The entry becomes visible to the reader when scope is destroyed, at the end
    // of the method.
    const auto scope = macroFifo.write (1);
    if (scope.blockSize1 > 0)
        macroQueue[(size_t) scope.startIndex1] = { macroIndex, v, inGesture };

    macroChangedByHost[m].store (false);

    if (stateManager != nullptr)
    {
        SequencerStateManager::MacroChangedEvent event;
        event.macroIndex = macroIndex;
        event.changeType = "value";
        event.value = v;
        stateManager->notifyMacroChanged (event);
    }
}

// Sends the present value inside an otherwise empty gesture, so a host that follows the last
// touched parameter picks this macro without its value moving. Skipped during a drag, because
// gestures on one parameter must not nest.
void RI909Processor::selectMacroParameter (int macroIndex)
{
    if (! juce::isPositiveAndBelow (macroIndex, 8))
        return;

    const auto m = (size_t) macroIndex;
    auto* parameter = macroParameters[m];
    if (parameter == nullptr || macroInGesture[m].load())
        return;

    const auto* raw = macroValues[m];
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (raw != nullptr ? parameter->convertTo0to1 (raw->load()) : 0.0f);
    parameter->endChangeGesture();
}

// Makes the parameters' present values count as already seen. The caller must not hold the turn
// itself, or the loop below would never end.
void RI909Processor::forgetHostMacroMoves()
{
    // The audio thread writes the last values under the turn it takes each
    // block, and holds it only briefly.
    while (takingHostChanges.exchange (true, std::memory_order_acquire))
        std::this_thread::yield();

    for (size_t m = 0; m < 8; ++m)
    {
        macroChangedByHost[m].store (false);
        macroInGesture[m].store (false);
        if (auto* raw = macroValues[m])
            macroLastValue[m] = raw->load();
    }

    // The release pairs with the acquire of whoever takes the turn next, so that thread sees the
    // flags and last values written above.
    takingHostChanges.store (false, std::memory_order_release);
}

// Takes the host's parameter values as the truth and copies them into the sequencer. Unlike
// setMacroValue() it sends nothing to the host, the queue or the state manager.
void RI909Processor::resyncMacrosFromHost()
{
    forgetHostMacroMoves();
    for (size_t m = 0; m < 8; ++m)
        if (auto* raw = macroValues[m])
            sequencer->setMacroValue ((int) m, raw->load());
}

//==============================================================================
void RI909Processor::refreshMacroParameterName (int macroIndex)
{
    if (! juce::isPositiveAndBelow (macroIndex, 8) || macroParameters[(size_t) macroIndex] == nullptr)
        return;

    if (auto* p = dynamic_cast<DynamicMacroParameter*> (macroParameters[(size_t) macroIndex]))
        p->refreshName();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

std::atomic<float>* RI909Processor::getRawTrackVolume (int trackIndex) noexcept
{
    // Null for an index out of range, and also for a track whose ID the tree did not know, so
    // callers must check.
    return juce::isPositiveAndBelow (trackIndex, (int) trackVolumeValues.size()) ? trackVolumeValues[(size_t) trackIndex] : nullptr;
}

void RI909Processor::pushTrackParameterToHost (int trackIndex, const juce::String& paramId, float value)
{
    routeTable.pushToHost (trackIndex, paramId, value);
}

void RI909Processor::pushTrackOptionToHost (int trackIndex, int option, float value)
{
    trackOptionParameters.pushToHost (trackIndex, option, value);
}

// All macro names change before the single notification, so the host is told once and not once per
// macro.
void RI909Processor::refreshMacroParameterNames()
{
    renameMacroParameters();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

void RI909Processor::refreshTrackParameterNames()
{
    // A macro's name gives way to the tracks': it follows theirs.
    renameTrackParameters();
    renameMacroParameters();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

void RI909Processor::refreshSongParameterNames()
{
    renameTrackParameters();
    renameMacroParameters();
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

void RI909Processor::renameMacroParameters()
{
    // A cast from a null entry gives null, so macros without a parameter are passed over.
    for (auto* parameter : macroParameters)
        if (auto* p = dynamic_cast<DynamicMacroParameter*> (parameter))
            p->refreshName();
}

// Walks the lists that refreshAllParameterNames() gathered, which spares a cast of every parameter
// on each rename. The parameters belong to the processor, so the pointers stay good as long as it
// lives.
void RI909Processor::renameTrackParameters()
{
    for (auto* volume : trackVolumeNameParameters)
        volume->refreshName();
    for (auto* track : trackNameParameters)
        track->refreshName();
}

// Sorts the parameters by type into the two lists. They are emptied first, so a second call would
// not list a parameter twice.
void RI909Processor::refreshAllParameterNames()
{
    // Once at construction, before any host can listen: no notification.
    trackVolumeNameParameters.clear();
    trackNameParameters.clear();

    for (auto* parameter : getParameters())
    {
        if (auto* volume = dynamic_cast<DynamicTrackVolumeParameter*> (parameter))
            trackVolumeNameParameters.push_back (volume);
        else if (auto* track = dynamic_cast<DynamicTrackParameter*> (parameter))
            trackNameParameters.push_back (track);
        else if (auto* macro = dynamic_cast<DynamicMacroParameter*> (parameter))
            macro->refreshName();
    }

    for (auto* volume : trackVolumeNameParameters)
        volume->refreshName();
    for (auto* track : trackNameParameters)
        track->refreshName();
}

// The three bridges the constructor bound are switched together, so none is left in a different
// state from the others.
void RI909Processor::setBridgesSuppressed (bool shouldBeSuppressed) noexcept
{
    routeTable.setSuppressed (shouldBeSuppressed);
    lfoHostParameters.setSuppressed (shouldBeSuppressed);
    trackOptionParameters.setSuppressed (shouldBeSuppressed);
}
