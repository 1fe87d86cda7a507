/*
 * Serves one action in two roles: a payload that names a setting applies and stores it, and an
 * empty one asks for the current configuration. Both answer with JSON text. The payload is first
 * read into a request, and a snapshot of the device manager, the plugin mode and the MIDI devices
 * decides what can be done. In the standalone application the device manager is changed first and
 * the settings are stored afterwards, because what is stored is read back from the running device.
 * In plugin mode nothing is changed and the answer says that the host is in control.
 */
#include "AudioDeviceActions.h"

#include "../../persistence/StrictJson.h"
#include "../../shell/RI909Processor.h"
#include "../PageObject.h"
#include "ActionServices.h"
#include "PayloadFields.h"

namespace AudioDeviceActions
{
namespace
{
using PageObject::make;

// The largest buffer accepted, in samples. The refusal text in applyAudioConfig spells out the
// same number and has to be changed with it.
constexpr int maxBufferSize = 4096;
// The entry that stands for no device. It heads the input list sent to the page and is compared
// with the names that come back, so both sides must use the same text.
constexpr const char* noMidiDevice = "None";
constexpr const char* hostControlsAudio = "Audio settings are controlled by host in plugin mode";

/** The payload's settings; 0 and empty mean "leave as it is". */
struct Request
{
    juce::String deviceName;
    int sampleRate = 0;
    int bufferSize = 0;
    juce::String midiInput, midiOutput;

    bool asksForChange() const
    {
        // Zeros and empty names make the call a query. A negative number counts as a change, so it
        // reaches the range checks and is refused there.
        return deviceName.isNotEmpty() || sampleRate != 0 || bufferSize != 0 || midiInput.isNotEmpty() || midiOutput.isNotEmpty();
    }

    static Request read (const juce::var& payload)
    {
        using namespace PayloadFields;
        // Filled by position, in the order of the members above. Swapping the two MIDI names or
        // the two numbers would still compile.
        return { readStringField (payload, "deviceName", {}), readIntField (payload, "sampleRate", 0),
                 readIntField (payload, "bufferSize", 0), readStringField (payload, "midiInput", {}),
                 readStringField (payload, "midiOutput", {}) };
    }
};

juce::String json (const juce::var& value) { return vurn::StrictJson::toString (value); }

juce::var refusal (const char* message) { return make ({ { "success", false }, { "error", juce::String (message) } }); }

juce::var textArray (const juce::StringArray& texts)
{
    juce::Array<juce::var> items;
    for (const auto& text : texts)
        items.add (text);
    return items;
}

// Serves both the sample rates, which JUCE gives as doubles, and the buffer sizes, which are ints.
// 44100.0 goes out as 44100; a fraction would be cut off.
template <typename Number>
juce::var integerArray (const juce::Array<Number>& numbers)
{
    juce::Array<juce::var> items;
    for (auto n : numbers)
        items.add ((int) n);
    return items;
}

juce::StringArray outputDeviceNames (juce::AudioDeviceManager* manager)
{
    juce::StringArray names;
    // Passing false asks each driver type for its outputs. The same device can appear under
    // several types, so repeated names are dropped.
    if (manager != nullptr)
        for (auto* type : manager->getAvailableDeviceTypes())
            for (const auto& name : type->getDeviceNames (false))
                names.addIfNotAlreadyThere (name);
    // Covers a missing manager as well as a system without outputs, so the page's list has at
    // least one entry.
    if (names.isEmpty())
        names.add ("System Audio Output");
    return names;
}

// Returns the first device with exactly this name, or null. The pointer leads into the given array
// and is valid only while that array lives unchanged.
const juce::MidiDeviceInfo* findByName (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
{
    for (const auto& device : devices)
        if (device.name == name)
            return &device;
    return nullptr;
}

/** Steps 1 to 3 of an apply in the standalone application: the audio setup, then the MIDI devices. */
void applyToDeviceManager (const Request& request, const Devices& devices, juce::StringArray& failures, juce::StringArray& applied)
{
    // Needs a manager; applyAudioConfig checks for null before calling.
    auto& manager = *devices.manager;
    // A copy: edits to it have no effect until it is handed back below.
    auto setup = manager.getAudioDeviceSetup();
    bool changed = false;

    if (request.deviceName.isNotEmpty() && request.deviceName != setup.outputDeviceName)
        setup.outputDeviceName = request.deviceName, changed = true;
    // The manager holds the rate as a double, so it is cut to an int for the comparison. With
    // 48000 and 512 in use, a request for 48000 and 256 changes the buffer size alone.
    if (request.sampleRate != 0 && request.sampleRate != (int) setup.sampleRate)
        setup.sampleRate = request.sampleRate, changed = true;
    if (request.bufferSize != 0 && request.bufferSize != setup.bufferSize)
        setup.bufferSize = request.bufferSize, changed = true;

    // All differences go over in one call, and a request that matches the current setup does not
    // touch the running device.
    if (changed)
    {
        // The second argument marks the setup as the user's own choice. The call returns an empty
        // text on success, else the reason.
        const auto error = manager.setAudioDeviceSetup (setup, true);
        if (error.isNotEmpty())
            failures.add ("Failed to apply audio settings: " + error);
        else
            applied.add ("Audio settings applied successfully");
    }

    if (request.midiInput.isNotEmpty())
    {
        // Enabling is per device and adds to what is already on, so every listed input is switched
        // off first to leave just the chosen one. For "None" the work ends here.
        for (const auto& input : devices.midiInputs)
            manager.setMidiInputDeviceEnabled (input.identifier, false);
        if (request.midiInput != noMidiDevice)
            if (const auto* input = findByName (devices.midiInputs, request.midiInput))
            {
                // The page knows devices by name, but the manager wants the identifier.
                manager.setMidiInputDeviceEnabled (input->identifier, true);
                applied.add ("MIDI input set to: " + request.midiInput);
            }
    }

    if (request.midiOutput.isNotEmpty() && request.midiOutput != noMidiDevice)
        if (const auto* output = findByName (devices.midiOutputs, request.midiOutput))
        {
            manager.setDefaultMidiOutputDevice (output->identifier);
            applied.add ("MIDI output set to: " + request.midiOutput);
        }
}

// Must run after the setup was applied. An open device is asked for its actual values: if it stays
// at 48000 when 96000 was requested, 48000 is stored. The requested values are used only when no
// device is open.
RI909Processor::AudioDeviceSettings settingsToStore (const Request& request, juce::AudioDeviceManager& manager)
{
    RI909Processor::AudioDeviceSettings settings;
    if (auto* device = manager.getCurrentAudioDevice())
    {
        settings.deviceName = device->getName();
        settings.sampleRate = (int) device->getCurrentSampleRate();
        settings.bufferSize = device->getCurrentBufferSizeSamples();
    }
    else
    {
        if (request.deviceName.isNotEmpty())
            settings.deviceName = request.deviceName;
        if (request.sampleRate != 0)
            settings.sampleRate = request.sampleRate;
        if (request.bufferSize != 0)
            settings.bufferSize = request.bufferSize;
    }
    // The MIDI choices are taken from the request, as the audio device knows nothing of them.
    if (request.midiInput.isNotEmpty())
        settings.midiInput = request.midiInput;
    if (request.midiOutput.isNotEmpty())
        settings.midiOutput = request.midiOutput;
    return settings;
}

juce::String applyAudioConfig (const Request& request, RI909Processor& processor, const Devices& devices)
{
    if (request.sampleRate < 0)
        return json (refusal ("Invalid sample rate"));
    // 0 passes because it means no change; 4096 is accepted, while 4097 and -1 are refused before
    // anything is touched.
    if (request.bufferSize < 0 || request.bufferSize > maxBufferSize)
        return json (refusal ("Invalid buffer size (must be 1-4096)"));

    juce::StringArray failures, applied;
    if (devices.manager != nullptr && ! devices.pluginMode)
    {
        applyToDeviceManager (request, devices, failures, applied);
        processor.saveAudioDeviceSettings (settingsToStore (request, *devices.manager));
        applied.add ("Audio configuration saved");
    }
    else if (devices.pluginMode)
    {
        applied.add (hostControlsAudio);
    }

    auto* answer = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, so it is freed on every way out.
    juce::var result (answer);
    answer->setProperty ("success", true);
    answer->setProperty ("isStandaloneMode", ! devices.pluginMode);
    // A refused audio setup is reported through this flag and the list below, while "success"
    // stays true.
    answer->setProperty ("requiresRestart", ! failures.isEmpty());
    if (! failures.isEmpty())
        answer->setProperty ("restartRequired", textArray (failures));
    if (! applied.isEmpty())
        answer->setProperty ("applied", textArray (applied));

    // The first case that fits wins: plugin mode, then the first failure, then success. The last
    // text is left for a standalone run without a device manager, since the path with one adds at
    // least the "saved" entry.
    answer->setProperty ("message", devices.pluginMode      ? juce::String (hostControlsAudio) + "."
                                    : ! failures.isEmpty() ? "Some audio settings could not be applied. " + failures[0]
                                    : ! applied.isEmpty()  ? juce::String ("Audio configuration applied and saved successfully.")
                                                           : juce::String ("No changes were made."));
    return json (result);
}
} // namespace

// Lists the MIDI devices anew for each call, so one plugged in since the last call is included.
Devices Devices::of (RI909Processor& processor)
{
    return { processor.getStandaloneDeviceManager(), processor.isPluginMode(), juce::MidiInput::getAvailableDevices(),
             juce::MidiOutput::getAvailableDevices() };
}

juce::String queryAudioConfig (RI909Processor& processor, const Devices& devices)
{
    const auto stored = processor.loadAudioDeviceSettings();
    // Null without a manager and also when the manager has no device open; the answer below treats
    // both alike.
    auto* device = devices.manager != nullptr ? devices.manager->getCurrentAudioDevice() : nullptr;

    juce::StringArray midiInputs { noMidiDevice };
    for (const auto& input : devices.midiInputs)
        midiInputs.add (input.name);

    // Without an open device the name comes from the stored settings, the rate and block size come
    // from the processor, and the lists of rates and sizes are empty arrays. The MIDI names are
    // the stored ones in either case.
    return json (make ({
        { "currentDeviceName", device != nullptr ? device->getName() : stored.deviceName },
        { "currentSampleRate", device != nullptr ? (int) device->getCurrentSampleRate() : (int) processor.getSampleRate() },
        { "currentBufferSize", device != nullptr ? device->getCurrentBufferSizeSamples() : processor.getBlockSize() },
        { "currentMidiInput", stored.midiInput },
        { "currentMidiOutput", stored.midiOutput },
        { "savedSampleRate", stored.sampleRate },
        { "savedBufferSize", stored.bufferSize },
        { "availableSampleRates", device != nullptr ? integerArray (device->getAvailableSampleRates()) : juce::var (juce::Array<juce::var>()) },
        { "availableBufferSizes", device != nullptr ? integerArray (device->getAvailableBufferSizes()) : juce::var (juce::Array<juce::var>()) },
        { "availableMidiInputs", textArray (midiInputs) },
        { "availableAudioDevices", textArray (outputDeviceNames (devices.manager)) },
        { "isStandaloneMode", ! devices.pluginMode },
    }));
}

void handleUpdateAudioConfig (const juce::var& payload, RI909Processor& processor, const Devices& devices, const BridgeReply& reply)
{
    const auto request = Request::read (payload);
    reply (request.asksForChange() ? applyAudioConfig (request, processor, devices) : queryAudioConfig (processor, devices));
}
} // namespace AudioDeviceActions

//==============================================================================
void ActionFamilies::registerAudioDeviceActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    // The state manager is not used here, but setServiceHandler requires it, so a context without
    // one gets the "not available" reply. The number must match the row in ActionCodes.
    setServiceHandler (d, 150, c, [] (const juce::var& payload, SequencerStateManager&, RI909Processor& processor, const BridgeReply& reply)
    {
        AudioDeviceActions::handleUpdateAudioConfig (payload, processor, AudioDeviceActions::Devices::of (processor), reply); // UPDATE_AUDIO_CONFIG
    });
}
