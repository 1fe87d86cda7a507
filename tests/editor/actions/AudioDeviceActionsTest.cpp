/*
 * Checks how the audio configuration action answers queries and applies changes, both beside a
 * plug-in host and in the standalone application. The side is chosen by the Devices value that
 * pluginHost() or standalone() builds: a device manager or null, a flag and the two MIDI lists.
 * Payloads go straight to handleUpdateAudioConfig through answer(), and the effects are read from
 * the reply, the fake device and the settings file. That file is shared state on disk, so it is
 * deleted around each test and between rows that write it. The last test takes the route through
 * the dispatcher instead.
 */
#include "ProcessorActionFamilyFixture.h"

#include "editor/actions/AudioDeviceActions.h"
#include "shell/DataFolder.h"

namespace
{
using quaro::test::ProcessorActionFamilyTest;

/** An output-only device type with two devices whose rates and buffer sizes
    the test knows; an open fails while refuseOpen is set. */
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    // The type name must match the one each Device reports and the one given to
    // setCurrentAudioDeviceType, because the device manager finds types by name.
    FakeDeviceType() : juce::AudioIODeviceType ("Fake") {}

    class Device : public juce::AudioIODevice
    {
    public:
        // Keeps a reference to its type, so a change of refuseOpen also reaches devices that
        // already exist. The type must outlive them.
        Device (const juce::String& deviceName, const FakeDeviceType& t) : juce::AudioIODevice (deviceName, "Fake"), type (t) {}

        juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
        int getDefaultBufferSize() override { return 256; }

        // A returned text is the error and an empty string means success. The refusal comes before
        // any member changes, and an accepted call takes over rate and size without comparing them
        // with the lists above.
        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int bufferSize) override
        {
            if (type.refuseOpen)
                return "The card is busy";
            opened = true;
            sampleRate = rate;
            bufferSamples = bufferSize;
            activeOutputs = outputs;
            return {};
        }

        void close() override { opened = false; }
        bool isOpen() override { return opened; }
        // Only notes the state and leaves the callback alone, so no audio block is ever requested
        // and the tests need no sound card.
        void start (juce::AudioIODeviceCallback*) override { playing = true; }
        void stop() override { playing = false; }
        bool isPlaying() override { return playing; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return bufferSamples; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        const FakeDeviceType& type;
        bool opened = false, playing = false;
        double sampleRate = 0.0;
        int bufferSamples = 0;
        juce::BigInteger activeOutputs;
    };

    void scanForDevices() override {}
    // With no input names the type counts as output-only; the two output names are also what
    // createDevice and getIndexOfDevice go by.
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray { "Fake Out A", "Fake Out B" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Returns -1 for no device and for the input side; otherwise the position in the name list,
    // for example 1 for "Fake Out B".
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : getDeviceNames (false).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller takes ownership of the new device. A name outside the list gives null, as the
    // framework expects for a device that cannot be made.
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return getDeviceNames (false).contains (outputName) ? new Device (outputName, *this) : nullptr;
    }

    // Read at each open, so a test can let the first open succeed and make a later one fail.
    bool refuseOpen = false;
};

/** The audio device action over a real processor (a plug-in host's: no
    application object), and over a real device manager of fake devices for
    the standalone application. Each case starts with nothing stored. */
class AudioDeviceActionsTest : public ProcessorActionFamilyTest
{
protected:
    void SetUp() override
    {
        // Deleted before the base class sets up, so the processor cannot find settings left by an
        // earlier run.
        storedFile().deleteFile();
        ProcessorActionFamilyTest::SetUp();
        // 44100 and 256 differ on purpose from the defaults for stored settings, 48000 and 512, so
        // a reply shows which source a value came from.
        processor->setRateAndBufferSizeDetails (44100.0, 256);
    }

    void TearDown() override
    {
        // Destroys the manager together with the fake type it owns; fakeType must not be used
        // after this.
        deviceManager.reset();
        storedFile().deleteFile();
    }

    static juce::File storedFile() { return getAppDataFolder().getChildFile ("audio_device_settings.xml"); }

    /** A device manager of the fake type, playing "Fake Out A" at 48 kHz and 256 samples. */
    void openStandaloneDevices()
    {
        // Replaces the manager of an earlier call, so each table row can begin again from the same
        // running device.
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        auto type = std::make_unique<FakeDeviceType>();
        // The plain pointer is taken before ownership moves to the manager, and stays valid only
        // as long as that manager.
        fakeType = type.get();
        deviceManager->addAudioDeviceType (std::move (type));
        deviceManager->setCurrentAudioDeviceType ("Fake", false);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = "Fake Out A";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        // An empty string means the setup was accepted. A failing ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ (deviceManager->setAudioDeviceSetup (setup, true), "");
        ASSERT_NE (deviceManager->getCurrentAudioDevice(), nullptr);
    }

    // The false says that no plug-in host owns the audio side; pluginHost() passes true and no
    // manager.
    AudioDeviceActions::Devices standalone()
    {
        return { deviceManager.get(), false, midiInputs, midiOutputs };
    }

    AudioDeviceActions::Devices pluginHost() { return { nullptr, true, midiInputs, midiOutputs }; }

    // Parses the payload, calls the handler directly and returns its one reply as text. The
    // callback fills locals by reference, so the reply has to come before the handler returns,
    // which the count confirms.
    juce::String answer (const char* payload, const AudioDeviceActions::Devices& devices)
    {
        juce::var reply;
        int replies = 0;
        AudioDeviceActions::handleUpdateAudioConfig (juce::JSON::parse (payload), *processor, devices,
                                                     [&] (const juce::var& v) { reply = v; ++replies; });
        EXPECT_EQ (replies, 1);
        return reply.toString();
    }

    // Reads back through the processor, so the comparison covers loading as well as saving.
    RI909Processor::AudioDeviceSettings stored() { return processor->loadAudioDeviceSettings(); }

    // Fixed lists keep the replies independent of the MIDI hardware on the machine. Each entry is
    // a name and an identifier; payloads and replies use the name.
    const juce::Array<juce::MidiDeviceInfo> midiInputs { juce::MidiDeviceInfo ("Keys", "in-keys"), juce::MidiDeviceInfo ("Pads", "in-pads") };
    const juce::Array<juce::MidiDeviceInfo> midiOutputs { juce::MidiDeviceInfo ("Synth", "out-synth") };
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    FakeDeviceType* fakeType = nullptr;
};

using Settings = RI909Processor::AudioDeviceSettings;
} // namespace

TEST_F (AudioDeviceActionsTest, InAPluginHostTheQueryComesFromTheStoredSettingsAndTheProcessor)
{
    // Nothing is stored yet: the saved values are the defaults 48000 and 512, while the current
    // ones, 44100 and 256, are the processor's from SetUp. A host gets no rates or buffer sizes to
    // choose from.
    EXPECT_EQ (answer ("{}", pluginHost()),
               R"({"currentDeviceName":"Built-in Output","currentSampleRate":44100,"currentBufferSize":256,)"
               R"("currentMidiInput":"None","currentMidiOutput":"None","savedSampleRate":48000,"savedBufferSize":512,)"
               R"("availableSampleRates":[],"availableBufferSizes":[],"availableMidiInputs":["None","Keys","Pads"],)"
               R"("availableAudioDevices":["System Audio Output"],"isStandaloneMode":false})");

    // The quotes in the name have to survive both the settings file and the JSON reply.
    ASSERT_TRUE (processor->saveAudioDeviceSettings ({ "Card \"7\"", 96000, 128, "Pads", "Synth" }));
    // A sampleRate of 0 asks for no change, so this is still answered as a query, unlike -1, which
    // is refused in a later test.
    const auto query = juce::JSON::parse (answer (R"({"sampleRate":0,"deviceName":""})", pluginHost()));
    EXPECT_EQ (query["currentDeviceName"].toString(), "Card \"7\"");
    EXPECT_EQ ((int) query["savedSampleRate"], 96000);
    EXPECT_EQ ((int) query["savedBufferSize"], 128);
    EXPECT_EQ (query["currentMidiInput"].toString(), "Pads");
    EXPECT_EQ (query["currentMidiOutput"].toString(), "Synth");
    EXPECT_EQ ((int) query["currentSampleRate"], 44100) << "the processor's, not the stored rate";
}

TEST_F (AudioDeviceActionsTest, AppliesInTheStandaloneApplicationAndStoresWhatTheDeviceRuns)
{
    // Shared by the three rows in which neither the audio setup nor a known MIDI device changes,
    // so that saving is the only step reported.
    const char* savedOnly = R"({"success":true,"isStandaloneMode":true,"requiresRestart":false,"applied":["Audio configuration saved"],)"
                            R"("message":"Audio configuration applied and saved successfully."})";
    // Each row gives the reply, the settings expected on disk, and the device state afterwards.
    // What a payload omits is stored from the running device: the row that names only "Fake Out B"
    // and a MIDI output still stores 48000 and 256. A MIDI name outside the lists, such as
    // "Nowhere" or "Drums", is stored but not reported as set.
    const struct
    {
        const char* payload;
        const char* reply;
        Settings stored;
        const char* device;
        int rate, bufferSize;
    } rows[] {
        { R"({"sampleRate":96000,"bufferSize":128})",
          R"({"success":true,"isStandaloneMode":true,"requiresRestart":false,)"
          R"("applied":["Audio settings applied successfully","Audio configuration saved"],)"
          R"("message":"Audio configuration applied and saved successfully."})",
          { "Fake Out A", 96000, 128, "None", "None" }, "Fake Out A", 96000, 128 },
        { R"({"deviceName":"Fake Out B","midiOutput":"Synth"})",
          R"({"success":true,"isStandaloneMode":true,"requiresRestart":false,)"
          R"("applied":["Audio settings applied successfully","MIDI output set to: Synth","Audio configuration saved"],)"
          R"("message":"Audio configuration applied and saved successfully."})",
          { "Fake Out B", 48000, 256, "None", "Synth" }, "Fake Out B", 48000, 256 },
        // Nothing to change in the setup and no MIDI device named: still stored.
        { R"({"sampleRate":48000})",
          savedOnly,
          { "Fake Out A", 48000, 256, "None", "None" }, "Fake Out A", 48000, 256 },
        { R"({"midiInput":"None"})",
          savedOnly,
          { "Fake Out A", 48000, 256, "None", "None" }, "Fake Out A", 48000, 256 },
        { R"({"midiInput":"Pads","midiOutput":"Nowhere"})",
          R"({"success":true,"isStandaloneMode":true,"requiresRestart":false,)"
          R"("applied":["MIDI input set to: Pads","Audio configuration saved"],)"
          R"("message":"Audio configuration applied and saved successfully."})",
          { "Fake Out A", 48000, 256, "Pads", "Nowhere" }, "Fake Out A", 48000, 256 },
        { R"({"midiInput":"Drums"})",
          savedOnly,
          { "Fake Out A", 48000, 256, "Drums", "None" }, "Fake Out A", 48000, 256 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        // Each row starts without a file and with a new manager, otherwise the 96000 of the first
        // row would carry over into the next.
        storedFile().deleteFile();
        openStandaloneDevices();
        EXPECT_EQ (answer (row.payload, standalone()), juce::String (row.reply));
        EXPECT_EQ (stored(), row.stored);
        // Fetched after the call, because switching to another output makes the manager create a
        // new device object.
        auto* device = deviceManager->getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), row.device);
        EXPECT_EQ ((int) device->getCurrentSampleRate(), row.rate);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), row.bufferSize);
    }
}

TEST_F (AudioDeviceActionsTest, AStandaloneQueryDescribesTheRunningDevice)
{
    openStandaloneDevices();
    // The current values now come from the device: 48000, where the processor still says 44100.
    // The saved 512 beside a running 256 shows that opening a device stores nothing.
    EXPECT_EQ (answer ("{}", standalone()),
               R"({"currentDeviceName":"Fake Out A","currentSampleRate":48000,"currentBufferSize":256,)"
               R"("currentMidiInput":"None","currentMidiOutput":"None","savedSampleRate":48000,"savedBufferSize":512,)"
               R"("availableSampleRates":[44100,48000,96000],"availableBufferSizes":[128,256,512],)"
               R"("availableMidiInputs":["None","Keys","Pads"],"availableAudioDevices":["Fake Out A","Fake Out B"],)"
               R"("isStandaloneMode":true})");
}

TEST_F (AudioDeviceActionsTest, ARejectedSetupIsReportedAndTheRestStillRuns)
{
    openStandaloneDevices();
    // Set only after the first open has succeeded. The change from 48000 to 44100 makes the
    // manager open the device again, and that attempt fails.
    fakeType->refuseOpen = true;
    // The failure does not end the action: success stays true, the driver's text appears under
    // restartRequired, and the MIDI output and the saving still follow.
    EXPECT_EQ (answer (R"({"sampleRate":44100,"midiOutput":"Synth"})", standalone()),
               R"({"success":true,"isStandaloneMode":true,"requiresRestart":true,)"
               R"("restartRequired":["Failed to apply audio settings: The card is busy"],)"
               R"("applied":["MIDI output set to: Synth","Audio configuration saved"],)"
               R"("message":"Some audio settings could not be applied. Failed to apply audio settings: The card is busy"})");
    // No device runs any more: the payload's values are stored, defaults standing in.
    EXPECT_EQ (deviceManager->getCurrentAudioDevice(), nullptr);
    // 44100 and "Synth" come from the payload; the name and 512 are defaults, not the "Fake Out A"
    // and 256 that ran before.
    EXPECT_EQ (stored(), (Settings { "Built-in Output", 44100, 512, "None", "Synth" }));
}

TEST_F (AudioDeviceActionsTest, RefusesBadValuesAndLeavesAudioToTheHost)
{
    // One reply for all valid changes beside a host, whether they name a rate, a buffer size, a
    // device or a MIDI input.
    const char* hostReply = R"({"success":true,"isStandaloneMode":false,"requiresRestart":false,)"
                            R"("applied":["Audio settings are controlled by host in plugin mode"],)"
                            R"("message":"Audio settings are controlled by host in plugin mode."})";
    // The range check comes before the question of who controls the audio, so a rate of -1 is
    // refused on both sides. 4096 is the last valid buffer size. The x delimiter is needed because
    // the error text contains a closing parenthesis followed by a quote, which would end a plain
    // raw string.
    const struct
    {
        const char* payload;
        const char* reply;
        bool standaloneApplication;
    } rows[] {
        { R"({"bufferSize":5000})", R"x({"success":false,"error":"Invalid buffer size (must be 1-4096)"})x", true },
        { R"({"bufferSize":-1})", R"x({"success":false,"error":"Invalid buffer size (must be 1-4096)"})x", true },
        { R"({"sampleRate":-1})", R"({"success":false,"error":"Invalid sample rate"})", true },
        { R"({"sampleRate":-1})", R"({"success":false,"error":"Invalid sample rate"})", false },
        { R"({"sampleRate":44100})", hostReply, false },
        { R"({"deviceName":"Fake Out B","midiInput":"Keys"})", hostReply, false },
        { R"({"bufferSize":4096})", hostReply, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.payload);
        openStandaloneDevices();
        // A device manager beside a processor that a host made is not the processor's to change.
        const AudioDeviceActions::Devices devices { deviceManager.get(), ! row.standaloneApplication, midiInputs, midiOutputs };
        EXPECT_EQ (answer (row.payload, devices), juce::String (row.reply));
        // Refused values and host-controlled ones leave the same traces, namely none: no file, and
        // the device still runs at its first rate.
        EXPECT_FALSE (storedFile().exists());
        EXPECT_EQ (deviceManager->getCurrentAudioDevice()->getName(), "Fake Out A");
        EXPECT_EQ ((int) deviceManager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000);
    }

    // A standalone application without a device manager changes and stores nothing.
    EXPECT_EQ (answer (R"({"sampleRate":44100})", { nullptr, false, midiInputs, midiOutputs }),
               R"({"success":true,"isStandaloneMode":true,"requiresRestart":false,"message":"No changes were made."})");
    // Stored settings come from a change that was carried out, and without a manager there was
    // none.
    EXPECT_FALSE (storedFile().exists());
}

TEST_F (AudioDeviceActionsTest, TheDispatcherAnswersFromThePluginHostsSide)
{
    // Sent as action 150 through the registered families, so the Devices value is built by the
    // program and not by this test.
    const auto query = juce::JSON::parse (callText (150));
    EXPECT_FALSE ((bool) query["isStandaloneMode"]);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ (query["availableAudioDevices"].size(), 1);
    EXPECT_EQ (query["availableAudioDevices"][0].toString(), "System Audio Output");
    EXPECT_EQ (query["availableMidiInputs"][0].toString(), "None");
    // This list comes from the real machine, so only its length can be checked: the devices
    // present plus the leading "None".
    EXPECT_EQ (query["availableMidiInputs"].size(), juce::MidiInput::getAvailableDevices().size() + 1);
    EXPECT_EQ ((int) query["currentBufferSize"], 256);

    EXPECT_EQ (callText (150, R"({"sampleRate":44100})"),
               R"({"success":true,"isStandaloneMode":false,"requiresRestart":false,)"
               R"("applied":["Audio settings are controlled by host in plugin mode"],)"
               R"("message":"Audio settings are controlled by host in plugin mode."})");
    EXPECT_FALSE (storedFile().exists());
}
