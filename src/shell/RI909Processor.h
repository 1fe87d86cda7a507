#pragma once

#include "../output/MidiOutputRouter.h"
#include "HostMidiDelay.h"
#include "../persistence/presets/PresetHost.h"
#include "../host/LfoHostParameters.h"
#include "../host/ParameterRouteTable.h"
#include "../host/ParameterStateReplacer.h"
#include "../host/TrackOptionParameters.h"
#include "../samples/SamplePreviewManager.h"
#include "../sequencer/Sequencer.h"
#include "../sequencer/SequencerHost.h"
#include "../sequencer/bounce/BounceJob.h"
#include "../state/StateManagerHost.h"
#include "OutputLowPassFilter.h"
#include "OutputOversampler.h"
#include "PreviewSampleDecoding.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DynamicTrackParameter;
class DynamicTrackVolumeParameter;
class PluginMessageThreadWaiter;
class SequencerStateManager;
struct StateChunkContents;
struct StateSampleBudget;

/** The texts a voice shows when it has no name or description of its own. */
namespace VoiceTexts
{
inline constexpr const char* unnamedVoice = "[UNNAMED DRUM VOICE]";
inline constexpr const char* emptyDescription = "[EMPTY VOICE DESCRIPTION]";
} // namespace VoiceTexts

/** Structural-edit fade of the whole output. */
enum class OutputFadeState
{
    Idle = 0,
    FadingOut = 1,
    Silent = 2,
    FadingIn = 3
};

/** The plug-in: the one object the host drives. It owns the engine and every
    per-instance service, cuts host blocks into internal sub-blocks, maps MIDI
    input, runs the output stage and keeps the global settings.

    Created by createPluginFilter on the host's thread. processBlock runs on
    the audio thread and takes no lock; the fade operations, settings and
    structural edits run on the message thread. Without a message manager
    (a headless scanner) it stays a bare shell: it renders but has no state
    manager, settings or oversampling.
*/
class RI909Processor : public juce::AudioProcessor,
                       public juce::ChangeListener,
                       private SequencerHost,
                       private StateManagerHost,
                       private PresetHost
{
public:
    RI909Processor();
    ~RI909Processor() override;

    //==============================================================================
    const juce::String getName() const override { return "RI-909 Drum Machine"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    static bool isLayoutSupported (const BusesLayout& layout);

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** Audio thread, right before the host's call that renders the block:
        the host's own sample position of that block, which the framework's
        VST3 wrapper reports as 0 while it is negative (a pre-roll); the play
        head's musical position, rounded to the host's ticks, would place the
        pre-roll's steps a few samples off. Holds for that one block. */
    void setHostSamplePositionOfNextBlock (juce::int64 position) noexcept { hostSamplePositionOfBlock = position; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // Items of state that travel with the host's save: RI909ProcessorState.cpp.

    /** Any thread. True, with the rectangle, when bounds were saved and both
        sizes are positive; false when a writer keeps the read inconsistent. */
    bool getSavedEditorBounds (juce::Rectangle<int>& bounds) const noexcept;
    /** Any thread; writers take turns, readers never block them. */
    void setSavedEditorBounds (juce::Rectangle<int> bounds) noexcept;

    /** Message thread. The preset document: the parameter state with the
        song (samples inside) as one wrapped XML; empty when no XML is made. */
    void getStateAsXmlText (juce::MemoryBlock& destData) override;

    juce::String getCurrentPresetPath() override;
    void setCurrentPresetPath (const juce::String& path) override;
    bool isPresetModified() const noexcept override { return presetModified.load(); }
    void setPresetModified (bool modified) noexcept override { presetModified.store (modified); }
    void markPresetModified() noexcept override { presetModified.store (true); }
    bool isTempoFromHost() const noexcept override { return tempoFromHost.load(); }

    /** Message thread. Why the last state the host handed over could not be
        read, or what of it was left out, once: empty when it was read whole
        or the editor was told already. */
    juce::String takeStateReadNotice();
    /** Any thread: tells stderr now and the editor when its page next asks for
        the song (also for a state the VST3 entry refused before it got here). */
    void noteUnreadableState (const juce::String& why);

    /** What the editor's preset files use of the processor. */
    PresetHost& getPresetHost() noexcept { return *this; }

    //==============================================================================
    juce::String getPluginFormatName() const;
    bool isPluginMode() const noexcept override { return pluginMode; }
    /** The MIDI channel a host forces on every output (Ableton Live: 1), or 0. */
    int forcedMidiChannel() const noexcept { return forcedHostMidiChannel; }
    juce::String getHostName() const override { return hostName; }
    bool isBareShell() const noexcept { return stateManager == nullptr; }
    /** Any thread. The tempo the audio callback gives the sequencer when no host
        sets one; a tempo set from the page must be stored here too, or the next
        block puts the old one back. */
    void exchangeSharedTempo (float bpm) noexcept { tempo.exchange (bpm); }
    float getSharedTempo() const noexcept { return tempo.load(); }

    Sequencer& getSequencer() noexcept override { return *sequencer; }
    MidiOutputRouter& getMidiOutputRouter() noexcept { return *midiOutputRouter; }
    juce::AudioProcessorValueTreeState& getParameterState() noexcept override { return *parameters; }
    SequencerStateManager* getStateManager() noexcept { return stateManager.get(); }
    SamplePreviewManager& getSamplePreviewManager() noexcept { return samplePreview; }

    //==============================================================================
    /** Message thread. Starts a 512-sample fade to silence around a structural edit. */
    void beginOutputFadeOut() noexcept override;
    /** Message thread. Fades back in from silence, or turns a fade-out that has
        not reached silence around where it stands, so the output is never
        left muted. */
    void beginOutputFadeIn() noexcept override;
    /** Message thread. As beginOutputFadeIn(), but from silence the fade
        begins with the first sample that is not silent: a restored song fades
        in when it sounds, also where its first step comes a while after the
        hand-over, rather than starting at full level after a fade of nothing. */
    void beginOutputFadeInOnSound() noexcept;
    /** Any thread. */
    OutputFadeState getOutputFadeState() const noexcept { return (OutputFadeState) fadeState.load(); }

    /** Audio thread (MIDI input). The stack of held pattern-select keys 0..7. */
    void addHeldPatternKey (int key) noexcept;
    void removeHeldPatternKey (int key) noexcept;
    int getMostRecentHeldPatternKey() const noexcept;
    void clearHeldPatternKeys() noexcept;

    /** Message thread. Valid sizes: 32, 64, 128, 256, 512, 1024, 2048. */
    void setInternalBlockSize (int size);
    int getInternalBlockSize() const noexcept { return internalBlockSize.load(); }
    bool isOversamplingOn() const noexcept { return oversamplingOn; }
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    const OutputLowPassFilter& getPreFilter() const noexcept { return preFilter; }
    const OutputLowPassFilter& getPostFilter() const noexcept { return postFilter; }
    OutputOversampler* getOversampler() noexcept { return oversampler.get(); }

    /** Any thread. True while the audio thread has set the current pattern. */
    bool isPatternChangedFlagSet() const noexcept override { return patternChanged.load(); }
    void clearPatternChangedFlag() noexcept { patternChanged.store (false); }
    bool isMacroChangedByHost (int index) const noexcept override;
    void clearMacroChangedByHost (int index) noexcept;

    /** Message thread. A macro value from the page or undo: moves the host
        parameter (one gesture from the first move of a drag to its release),
        the sequencer and, through the queue, the audio thread's bookkeeping. */
    void setMacroValue (int macroIndex, bool inGesture, float value);
    /** Message thread. Touches the macro's host parameter inside one gesture,
        so a host's learn function sees it. */
    void selectMacroParameter (int macroIndex);

    /** Message thread. Renames host parameters after the model and tells the host. */
    void refreshMacroParameterName (int macroIndex) override;
    void refreshMacroParameterNames();
    void refreshTrackParameterNames() override;
    /** Message thread. Both, after a song came in whole, with one notice. */
    void refreshSongParameterNames();

    /** Message thread. After a state load: takes the host's macro values as the
        sequencer's, without reading them as host automation. */
    void resyncMacrosFromHost();
    /** Message thread. The host's macro values as they are now are no host moves. */
    void forgetHostMacroMoves();

    ParameterRouteTable& getParameterRouteTable() noexcept { return routeTable; }
    LfoHostParameters& getLfoHostParameters() noexcept { return lfoHostParameters; }
    TrackOptionParameters& getTrackOptionParameters() noexcept { return trackOptionParameters; }

    //==============================================================================
    // Settings ("Quaro.settings"); message thread.
    void loadSettingsFile();
    bool migrateSettingsSchema();
    juce::PropertiesFile* getSettingsFile() noexcept { return settings.get(); }

    juce::String getThemePreferencesJson() const;
    /** The object getThemePreferencesJson writes, for writers of other JSON. */
    juce::var getThemePreferences() const;
    double getUiScale() const;
    float getSamplePreviewVolume() const;
    int getMidiBaseNote() const;
    juce::String getIgnoredUpdateVersion() const;
    bool isAnalyticsEnabled() const noexcept { return analyticsEnabled.load(); }

    bool setThemeColours (const juce::String& primary, const juce::String& accent);
    bool setUiScale (double scale);
    void setSamplePreviewVolume (float volume);
    bool setMidiBaseNote (int note);
    void setDrumTrackMidiOutputEnabled (bool enabled);
    bool setAnalyticsEnabled (bool enabled);
    void setIgnoredUpdateVersion (const juce::String& version);
    /** Why the last save of the settings failed ("disk full", "read-only",
        ...); empty once a save succeeded. */
    const juce::String& getSettingsSaveFailure() const noexcept { return settingsSaveFailure; }

    /** What is kept when nothing was stored. */
    struct AudioDeviceSettings
    {
        juce::String deviceName { "Built-in Output" };
        int sampleRate = 48000;
        int bufferSize = 512;
        juce::String midiInput { "None" }, midiOutput { "None" };

        bool operator== (const AudioDeviceSettings&) const = default;
    };

    bool saveAudioDeviceSettings (const AudioDeviceSettings& newSettings);
    AudioDeviceSettings loadAudioDeviceSettings();

    //==============================================================================
    // Process-wide values shared by every instance.
    static std::atomic<bool> oversamplingSwitch;
    static std::atomic<int> oversamplingFactorSetting;
    static std::atomic<int> internalBlockSizeSetting;
    static std::atomic<bool> drumTrackMidiOutput;

    static constexpr int outputDelaySamples = 128;
    static constexpr int fadeLengthSamples = 512;
    static constexpr int maxTrackBuses = 16;
    /** How often the message thread looks for what the engine cleared. */
    static constexpr int engineNoticeIntervalMs = 500;
    static constexpr std::array<int, 7> validBlockSizes { 32, 64, 128, 256, 512, 1024, 2048 };

    //==============================================================================
    // MIDI output hooks.

    /** Message thread. In the standalone application only: connects once to
        its audio device manager and mirrors to its default MIDI output. */
    void connectStandaloneDevices();
    /** Message thread. The standalone application's device manager; null
        inside a plug-in host or without the application's window. */
    juce::AudioDeviceManager* getStandaloneDeviceManager()
    {
        connectStandaloneDevices();
        return standaloneDeviceManager;
    }
    /** Message thread. Follows the connected device manager's default MIDI output. */
    void updateDefaultMidiMirror();
    /** Message thread. Moves the default mirror to the device (empty = none):
        the notes held on the old one end before the switch, and the old slot
        is released after it. */
    void setDefaultMidiMirrorDevice (const juce::String& identifier);
    /** Any thread (the sequencer reads it on the audio thread). The router
        slot of the default mirror, -1 for none. */
    int getDefaultMidiOutputSlot() const noexcept override { return defaultMirrorSlot.load(); }

    /** Audio thread. Writes a drum track's trigger into a block of blockLength
        samples: a note-on (channel 1, base note + track - 1, velocity rounded
        to 1..127) at position and its note-off one sample later. When that
        falls past the block's end the note-off is not written; the note is
        returned so it can open the next block. Else returns -1, as it does
        for track 0, which writes nothing. */
    static int writeDrumTrackMidiNote (juce::MidiBuffer& buffer, int baseNote, int trackIndex,
                                       int position, int blockLength, float velocity) noexcept;

    //==============================================================================
    // Offline bounce: RI909ProcessorBounce.cpp. One job at a time renders on
    // its own thread while the audio callback outputs silence.

    using BounceProgressCallback = std::function<void (float)>;
    using BounceCompletionCallback = std::function<void (const vurn::bounce::Result&)>;

    /** Message thread. Starts rendering the request; false, with the reason
        in errorOut when given, when a bounce runs, the engine is not
        prepared or the thread cannot start. onProgress gets 0..1 every 50 ms;
        onComplete gets the result once, on the message thread. */
    bool startBounce (vurn::bounce::Request request, BounceProgressCallback onProgress,
                      BounceCompletionCallback onComplete, juce::String* errorOut);
    /** Message thread. The running job stops within one block and reports as cancelled. */
    void requestBounceCancel();
    /** Message thread. The running job's progress 0..1, 0 without one. */
    float getBounceProgress();
    /** Any thread but the bounce's own. Cancels a running bounce and waits
        for its thread, which stops within one render block. With notify,
        processing resumes and the completion callback gets the result (on
        the message thread); without (the destructor), nobody is told. */
    void cancelBounceAndWait (bool notify);
    /** Any thread, lock-free. */
    bool isBounceRunning() const noexcept { return bounceRunning.load(); }

private:
    //==============================================================================
    // SequencerHost, audio thread.
    juce::MidiBuffer* getHostMidiBuffer() noexcept override { return hostMidiBuffer; }
    int getSubBlockStart() const noexcept override { return subBlockStart; }
    int getForcedHostMidiChannel() const noexcept override { return forcedHostMidiChannel; }
    void emitDrumTrackMidiNote (int trackIndex, int sampleOffset, float velocity) noexcept override;
    bool followsHostTransport() const noexcept override { return pluginMode; }
    bool getHostTrackVolume (int trackIndex, float& volume) const noexcept override;
    bool isOutputSilent() const noexcept override { return getOutputFadeState() == OutputFadeState::Silent; }

    MidiOutputRouter* getMidiRouter() noexcept override { return midiOutputRouter.get(); }

    // PresetHost, message thread.
    juce::File getDataFolder() override;
    void songStateRestored() override;

    // StateManagerHost, message thread.
    std::atomic<float>* getRawTrackVolume (int trackIndex) noexcept override;
    void pushTrackParameterToHost (int trackIndex, const juce::String& paramId, float value) override;
    void pushTrackOptionToHost (int trackIndex, int option, float value) override;
    void setMacroValueOutsideGesture (int macroIndex, float value) override { setMacroValue (macroIndex, false, value); }
    void pushSongValuesToHost() override;
    void noteRestoreNotice (const juce::String& notice) override { noteUnreadableState (notice); }

    void handleMidiInput (const juce::MidiBuffer& localMidi) noexcept;
    /** Audio thread. The drum-track note-offs carried over from the last
        block that sent MIDI, at the first sample. */
    void sendPendingNoteOffs (juce::MidiBuffer& buffer) noexcept;
    /** Audio thread: clears the output stage's filters and delay lines. */
    void resetOutputStage() noexcept;
    /** hostsOwnPosition: the host's sample position of the block, where the VST3 entry gave it. */
    void followHostTransport (std::optional<juce::int64> hostsOwnPosition) noexcept;
    void followPatternParameter() noexcept;
    /** Switches to the pattern the host's parameter moved to since it was
        last followed; false when it did not move. */
    bool takeHostPatternMove (int hostPattern) noexcept;
    /** Takes the host values that moved since the last take into the song:
        the macros (after the editor's queued ones), the track volumes the
        engine could not take yet, and the track, LFO and track option
        parameters. One thread at a time takes them: the audio thread once a
        block, or the message thread before it writes a state. False, with
        nothing taken, while the other one is at it; the audio thread then
        leaves them for its next block instead of waiting. */
    bool takeHostChanges() noexcept;
    /** Message thread (or the host's thread that saves). Takes every host
        value not yet taken into the song, waiting for the audio thread's take
        to end, so that a state written next holds what the host's parameters
        say without a block processed first. */
    void takePendingHostValues();
    void drainMacroQueue() noexcept;
    void applyMacroAutomation() noexcept;
    void refreshAllParameterNames();
    void renameMacroParameters();
    void renameTrackParameters();
    void setBridgesSuppressed (bool shouldBeSuppressed) noexcept;
    void renderSubBlocks (juce::AudioBuffer<float>& buffer) noexcept;
    void renderPreRoll() noexcept;
    void applyOversampling (juce::AudioBuffer<float>& mainView, OutputOversampler::SnapGrid grid) noexcept;
    int getMainOutputChannels (const juce::AudioBuffer<float>& buffer) const noexcept;
    float nextOutputFadeGain() noexcept;
    void applyOutputFade (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputDelay (juce::AudioBuffer<float>& buffer) noexcept;
    void delayTrackOutputs (juce::AudioBuffer<float>& buffer) noexcept;
    void switchPattern (int pattern) noexcept;
    void buildOversampler();
    static BusesProperties makeBuses();
    void createSettingsObjectIfNeeded();
    /** Saves the settings when they changed, keeping why a save failed. */
    bool saveSettings();

    /** False when the data holds no document the processor can read. */
    bool restoreFromStateChunk (const void* data, int sizeInBytes);
    bool restoreFromLegacyXml (const void* data, int sizeInBytes);
    juce::ValueTree createPresetStateTree();
    void restorePresetState (const juce::ValueTree& tree);
    /** Reads the state's samples, those the filter takes; called once the
        restored song's tracks are in place, so only samples a track can hold
        are read and counted against the budget. */
    using EmbeddedSampleReader = std::function<StateChunkContents (const std::function<bool (const juce::String& id)>& takesSample,
                                                                   const StateSampleBudget& budget)>;
    /** The samples are installed, their audio moved into the voices; the
        host values the song does not hold are set once the song is in. */
    void restoreCommon (const juce::ValueTree& tree, const EmbeddedSampleReader& readSamples,
                        const juce::ValueTree& unheldHostValues = {});
    /** Holding the tracks' read side. Marks, by parameter index, the host
        parameters whose values the song holds: the macros (the state carries
        them beside it), the pattern, the LFOs, and each of its tracks'
        volume, options and parameters. */
    std::vector<bool> findHostParametersTheSongHolds() const;
    /** Message thread. Fades the output out and waits for the silence while
        an audio thread renders the fade (at most 100 ms). */
    void fadeOutputOutForHandOver();
    /** Installs the samples, and notes every one left out, with why. */
    void placeEmbeddedSamples (const juce::ValueTree& sequencerState, const EmbeddedSampleReader& readSamples);

    struct DestructionSentinel
    {
        explicit DestructionSentinel (RI909Processor* p) : owner (p) {}
        ~DestructionSentinel();
        RI909Processor* owner;
    };

    struct MacroQueueEntry
    {
        int index = 0;
        float value = 0.0f;
        bool gesture = false;
    };

    //==============================================================================
    DestructionSentinel sentinel { this };
    std::unique_ptr<Sequencer> sequencer;
    std::unique_ptr<MidiOutputRouter> midiOutputRouter;

    std::atomic<int> defaultMirrorSlot { -1 }; // read by the audio thread
    juce::String defaultMirrorIdentifier;
    int forcedHostMidiChannel = 0;
    juce::AudioDeviceManager* standaloneDeviceManager = nullptr;

    bool pluginMode = true;
    bool startedByHost = false;
    std::atomic<float> tempo { 140.0f };
    std::atomic<bool> tempoFromHost { false };
    juce::int64 expectedHostSample = -1; // where the next host block should start while playing
    std::optional<juce::int64> hostSamplePositionOfBlock; // the host's own, for one block

    std::atomic<float>* currentPatternValue = nullptr;
    std::array<std::atomic<float>*, 17> trackVolumeValues {};
    std::array<std::atomic<float>*, 8> macroValues {};
    std::array<juce::RangedAudioParameter*, 8> macroParameters {};
    // The parameters named after tracks, found once: a song load renames them all.
    std::vector<DynamicTrackVolumeParameter*> trackVolumeNameParameters;
    std::vector<DynamicTrackParameter*> trackNameParameters;

    std::array<float, 8> macroLastValue {};
    std::array<bool, 8> macroSetFromEditor {};
    std::array<std::atomic<bool>, 8> macroChangedByHost {};
    std::array<std::atomic<bool>, 8> macroInGesture {};
    std::atomic<bool> patternChanged { false };
    std::atomic<int> lastHostPattern { 0 }; // followed on the audio thread and before a save
    std::atomic<bool> takingHostChanges { false }; // see takeHostChanges()

    juce::AbstractFifo macroFifo { 32 };
    std::array<MacroQueueEntry, 32> macroQueue {};

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameters;
    std::unique_ptr<ParameterStateReplacer> parameterStateReplacer; // a restore's replaceState, keeping the bindings
    std::unique_ptr<SequencerStateManager> stateManager;
    std::unique_ptr<juce::SharedResourcePointer<PluginMessageThreadWaiter>> messageThreadWaiter; // the VST3 plug-in's

    /** Polls the running job's progress for the progress callback. */
    struct BounceProgressTimer : juce::Timer
    {
        explicit BounceProgressTimer (RI909Processor& p) : owner (p) {}
        void timerCallback() override { owner.pollBounceProgress(); }
        RI909Processor& owner;
    };

    /** Names on stderr what the engine cleared of values that are no finite
        number, which its audio thread may not log itself. */
    struct EngineNoticeTimer : juce::Timer
    {
        explicit EngineNoticeTimer (Sequencer& s) : sequencer (s) {}
        void timerCallback() override;
        Sequencer& sequencer;
    };
    std::unique_ptr<EngineNoticeTimer> engineNoticeTimer;

    void pollBounceProgress();
    void onBounceJobFinished (int generation);
    /** The common end of a bounce; the caller holds bounceMutex. */
    void finishBounceLocked (bool resumeProcessing, vurn::bounce::Result& result,
                             BounceCompletionCallback& completion);

    std::atomic<bool> bounceRunning { false }; // read by the audio callback
    std::mutex bounceMutex;                    // guards the job and both callbacks
    std::unique_ptr<vurn::bounce::BounceJob> bounceJob;
    BounceProgressCallback bounceProgressCallback;
    BounceCompletionCallback bounceCompletionCallback;
    int bounceGeneration = 0;
    BounceProgressTimer bounceProgressTimer { *this };
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);

    juce::String hostName { "Standalone" };

    ParameterRouteTable routeTable;
    LfoHostParameters lfoHostParameters;
    TrackOptionParameters trackOptionParameters;

    std::unique_ptr<OutputOversampler> oversampler;
    bool oversamplingOn = false;
    int oversamplingFactor = 1;
    std::atomic<int> internalBlockSize { 32 };
    OutputLowPassFilter preFilter, postFilter;

    AudioDeviceSettings audioDeviceSettings;

    std::atomic<int> fadeState { (int) OutputFadeState::Idle };
    std::atomic<bool> fadeActive { false };
    float fadeGain = 1.0f;
    std::atomic<int> fadeCounter { 0 };
    std::atomic<bool> fadeInOnSound { false };
    // Four prepared blocks and 5 ms: an audio thread that renders nothing of
    // a fade for that long is not rendering (set in prepareToPlay).
    std::atomic<double> fadeStallMs { 50.0 };
    // The fade's gains as the track outputs get them, one output delay late.
    std::array<float, outputDelaySamples> trackFadeGains {};
    int trackFadeGainPos = 0;
    int unityTrackFadeGains = 0; // trailing gains of 1 written; all are 1 from outputDelaySamples on

    juce::MidiBuffer* hostMidiBuffer = nullptr;
    // What the engine writes for the host in a block, then held back as long
    // as the audio before it goes out.
    juce::MidiBuffer engineMidi;
    HostMidiDelay hostMidiDelay;
    int subBlockStart = 0;
    // A host start that would find the song's first steps behind the clock
    // (which runs the latency ahead) renders that latency of the song first,
    // into the output delay, as a host's own pre-roll would: the steps sound
    // on their own samples at once. Sized in prepareToPlay.
    juce::AudioBuffer<float> preRollBuffer;
    juce::MidiBuffer preRollMidi;
    int preRollDue = 0;
    // The host's position of the start block, the latency ahead, which the
    // clock takes once the pre-roll has rendered up to it.
    struct HostSync
    {
        juce::int64 sample = 0;
        std::optional<double> musical;
        bool tempoIsOurs = false;
    } afterPreRoll;
    // Drum-track note-offs owed to the host, counted per note; they wait for
    // the next block that sends MIDI, through bounces and transport stops.
    std::array<juce::uint8, 128> pendingNoteOffs {};
    bool hasPendingNoteOffs = false;
    std::atomic<int> midiBaseNote { 36 };

    std::array<int, 8> heldPatternKeys {};
    int numHeldPatternKeys = 0;

    std::atomic<bool> analyticsEnabled { true };

    SamplePreviewManager samplePreview { &decodePreviewSample };

    juce::AudioBuffer<float> delayLine;
    int delayWritePos = 0, delayReadPos = 0;
    int silentInDelayLine = 0; // positive zeros last written into the line, up to its length
    bool delayActive = false;

    std::mutex presetMutex;                    // guards the preset path and the state notice
    juce::String currentPresetPath;
    juce::String stateReadNotice;
    std::atomic<bool> presetModified { false };

    // Saved editor bounds under a sequence counter: odd while a write runs.
    std::atomic<juce::uint32> editorBoundsSequence { 0 };
    std::array<std::atomic<int>, 4> editorBounds {};
    std::atomic<bool> hasEditorBounds { false };

    std::unique_ptr<juce::PropertiesFile> settings;
    juce::String settingsSaveFailure;

    //==============================================================================
    // Scratch storage for the audio thread, sized in prepareToPlay.
    juce::MidiBuffer localMidiInput;
    int currentHostBlockSize = 0;

    // The per-track buses are delayed by the main output's whole latency,
    // so what the host compensates lines up on every bus.
    juce::AudioBuffer<float> trackDelayLine;
    int trackDelayLength = 0, trackDelayPos = 0;
    std::atomic<bool> destroying { false };
    bool registeredForShutdown = false;
    WrapperType copiedWrapperType = wrapperType_Undefined;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RI909Processor)
};
