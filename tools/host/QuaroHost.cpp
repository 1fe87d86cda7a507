// quaro-host: a headless VST3 host for the plug-in's integration tests and
// the main job. It loads a bundle the way a DAW does and prints JSON.
// Its commands and their options are in the usages below, which
// `quaro-host --help` and `quaro-host <command> --help` print.

#include "HostState.h"
#include "ScreenCapture.h"
#include "ScriptedPlayHead.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>
#include <dlfcn.h>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <unistd.h>

namespace
{
using Args = juce::StringArray;

// The command string is the key that findUsage compares with the first argument. The text is
// printed exactly as stored, so it carries its own line breaks and ends with one.
struct Usage
{
    const char* command;
    const char* text;
};

// Help output and the check for known commands in main both read this table. A new command needs a
// row here as well as a branch in main, or it is turned away as unknown before the dispatch. The
// defaults quoted in the texts (10 s, 48000 Hz, 512, render.wav, 3 s) are repeated as literals in
// runRender and runEditor, so change them together.
const Usage usages[] {
    { "info", "quaro-host info <bundle>\n"
              "  prints the factory and class info, buses, latency and parameter count\n" },
    { "render", "quaro-host render <bundle> [--out F.wav] [--seconds S] [--rate R] [--block N]\n"
                "                  [--script F.json] [--track-buses] [--state-in F] [--state-out F] [--midi-log]\n"
                "  renders S seconds (10) at R Hz (48000) in blocks of N (512) into F.wav (render.wav),\n"
                "  writing it as it renders, and prints its peak and RMS; --midi-log lists the plug-in's\n"
                "  MIDI output with its sample positions\n" },
    { "state", "quaro-host state <bundle> --save F | --restore F\n"
               "  saves a new instance's state to F, or restores it from F\n" },
    { "params", "quaro-host params <bundle> [--state-in F]\n"
                "  lists every host parameter's id, name and normalised value\n" },
    { "editor", "quaro-host editor <bundle> [--state-in F] [--seconds S] [--reopen N] [--screenshot F.png] [--script F.json]\n"
                "                  [--resize]\n"
                "  opens the editor in a top-level window for S seconds (3) while audio renders, closes and\n"
                "  reopens it N times, saves a picture of the window before the last close, once it shows\n"
                "  more than one colour or 30 s later; --resize keeps changing the window's size while open.\n"
                "  Each open reports how long opening took, the longest wait between the message thread's\n"
                "  timer calls while open, and how long closing the editor took\n" },
};

// Exact, case-sensitive match. The result points into the static table, so it stays valid for the
// whole run. An unknown command gives null, and so does the empty string that args[0] yields when
// there are no arguments.
const Usage* findUsage (const juce::String& command)
{
    for (const auto& usage : usages)
        if (command == usage.command)
            return &usage;
    return nullptr;
}

// Looks through the whole argument list, so the flag counts before or after the bundle path.
bool asksForHelp (const Args& args)
{
    return args.contains ("--help") || args.contains ("-h");
}

// The value is the argument that follows the first occurrence of the name, so a repeated option
// keeps its first value. An absent option, or one that ends the command line with nothing after
// it, gives the fallback.
juce::String option (const Args& args, const juce::String& name, const juce::String& fallback = {})
{
    const int i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// The second argument of toString puts the object on a single line, so a run that gets this far
// prints one line of JSON on stdout. Errors go to stderr through fail, which keeps stdout
// parseable.
void printJson (const juce::var& v)
{
    std::cout << juce::JSON::toString (v, true).toStdString() << std::endl;
}

// Returns the exit code so that callers can write "return fail (...)" in one step. Code 1 stands
// for a run that could not be done; runRender uses 2 for a finished render with bad samples.
int fail (const juce::String& message)
{
    std::cerr << "quaro-host: " << message << std::endl;
    return 1;
}

// Gives 32 upper-case digits, two for each of the 16 bytes in memory order. The cast keeps a byte
// of 0x80 or more from being taken as a negative char, and the padding keeps small bytes two
// digits wide: 0x0A becomes "0a", then "0A".
juce::String tuidToHex (const Steinberg::TUID id)
{
    juce::String hex;
    for (int i = 0; i < 16; ++i)
        hex << juce::String::toHexString ((juce::uint8) id[i]).paddedLeft ('0', 2);
    return hex.toUpperCase();
}

// Reads the factory directly, as a DAW's scanner does: JUCE's hosting hides
// the SDK version and the class ids.
juce::var readFactory (const juce::File& bundle)
{
    // The binary is expected to carry the bundle's own base name: for Foo.vst3 this is
    // Contents/x86_64-linux/Foo.so.
    const auto module = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call into the module.
    // On failure the function returns an empty var, and runInfo goes on to loadPlugin, which has
    // its own error message.
    void* handle = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return {};

    // A reference-counted object with no owner until the var made at the return takes it, so there
    // must be no early return between here and there.
    auto* result = new juce::DynamicObject();
    using EntryFn = bool (*) (void*);
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    result->setProperty ("exportsModuleEntry", dlsym (handle, "ModuleEntry") != nullptr);
    result->setProperty ("exportsModuleExit", dlsym (handle, "ModuleExit") != nullptr);
    auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));

    // A VST3 module on Linux is to be initialised with its library handle before its factory is
    // requested, and shut down before dlclose. A module without these exports is still read, and
    // the two exports properties show what was absent.
    if (entry != nullptr)
        entry (handle);

    if (auto* factory = getFactory != nullptr ? getFactory() : nullptr)
    {
        Steinberg::PFactoryInfo info;
        factory->getFactoryInfo (&info);
        result->setProperty ("vendor", juce::String (info.vendor));

        Steinberg::IPluginFactory2* f2 = nullptr;
        // The wider class info (vendor, version, SDK version, sub-categories) comes with the
        // second factory interface. When the factory lacks it, f2 stays null and the classes below
        // are listed as empty objects.
        factory->queryInterface (Steinberg::IPluginFactory2_iid, (void**) &f2);

        juce::Array<juce::var> classes;
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            auto* c = new juce::DynamicObject();
            Steinberg::PClassInfo2 ci2;
            if (f2 != nullptr && f2->getClassInfo2 (i, &ci2) == Steinberg::kResultOk)
            {
                c->setProperty ("cid", tuidToHex (ci2.cid));
                // Bytes 8 to 15 of the class id read as text, next to the full id in hex, for ids
                // whose second half holds characters.
                c->setProperty ("cidTail", juce::String::fromUTF8 ((const char*) ci2.cid + 8, 8));
                c->setProperty ("category", juce::String (ci2.category));
                c->setProperty ("name", juce::String (ci2.name));
                c->setProperty ("subCategories", juce::String (ci2.subCategories));
                c->setProperty ("vendor", juce::String (ci2.vendor));
                c->setProperty ("version", juce::String (ci2.version));
                c->setProperty ("sdkVersion", juce::String (ci2.sdkVersion));
            }
            // Added even when no info was read, so an entry's place in the list equals the
            // factory's class index.
            classes.add (juce::var (c));
        }
        result->setProperty ("classes", classes);
        if (f2 != nullptr)
            f2->release();
        // Both factory references are given up before the module's exit function and dlclose,
        // because the code behind them lives in the module. The strings in the result are JUCE's
        // own copies by then and outlast it.
        factory->release();
    }

    if (exitFn != nullptr)
        exitFn();
    dlclose (handle);
    return juce::var (result);
}

// Scans the bundle and creates the first plug-in type found in it, ignoring further ones. A null
// result comes with a message in error, from here for an empty bundle or from JUCE when creation
// fails. It needs the JUCE initialiser that main sets up before any command runs.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double rate, int block, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription (*types[0], rate, block, error);
}

juce::var describeBuses (juce::AudioPluginInstance& plugin, bool isInput)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < plugin.getBusCount (isInput); ++i)
    {
        auto* bus = plugin.getBus (isInput, i);
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", bus->getName());
        // The size comes from the bus's default layout, not its current one, so a bus that is
        // switched off still shows how many channels it would have.
        o->setProperty ("channels", bus->getDefaultLayout().size());
        o->setProperty ("enabled", bus->isEnabled());
        list.add (juce::var (o));
    }
    return list;
}

// Leaves output bus 0, the main one, as it is and asks for stereo on the rest. The layout is
// requested as a whole: with three output buses and a stereo main, that is 6 channels or a
// refusal. It is called before prepareToPlay, while the layout may still change.
bool enableTrackBuses (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    return plugin.setBusesLayout (layout);
}

int runInfo (const juce::File& bundle)
{
    auto* result = new juce::DynamicObject();
    // Done before loadPlugin, so this direct use of the module, from dlopen to dlclose, is over
    // before JUCE's hosting opens the same bundle.
    result->setProperty ("factory", readFactory (bundle));

    juce::String error;
    auto plugin = loadPlugin (bundle, 44100.0, 512, error);
    if (plugin == nullptr)
        return fail (error);

    const auto& desc = plugin->getPluginDescription();
    result->setProperty ("name", desc.name);
    result->setProperty ("manufacturer", desc.manufacturerName);
    result->setProperty ("version", desc.version);
    result->setProperty ("category", desc.category);
    result->setProperty ("isInstrument", desc.isInstrument);
    result->setProperty ("acceptsMidi", plugin->acceptsMidi());
    result->setProperty ("producesMidi", plugin->producesMidi());
    result->setProperty ("inputs", describeBuses (*plugin, true));
    result->setProperty ("outputs", describeBuses (*plugin, false));

    plugin->prepareToPlay (44100.0, 512);
    // The plug-in announces its latency through the host's run loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    result->setProperty ("latency", plugin->getLatencySamples());
    plugin->releaseResources();
    result->setProperty ("parameterCount", plugin->getParameters().size());

    printJson (juce::var (result));
    return 0;
}

// The framework's hosting reads the file with a recursive parser and sizes
// its blocks by what their text declares, so the file passes a host's checks
// first, and a file that fails them is refused.
bool readState (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock data;
    // setStateInformation takes its size as an int, so a file of more than 2147483647 bytes is
    // turned away here instead of being narrowed in the cast below.
    if (! file.loadFileAsData (data) || data.getSize() > (size_t) std::numeric_limits<int>::max())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    // Only the verdict of the check is used. The plug-in receives the file's original bytes, not a
    // re-encoded copy of what was parsed.
    if (juce::String why; ! HostState::read (data, why).has_value())
    {
        error = "refused the state in " + file.getFullPathName() + ": " + why;
        return false;
    }
    plugin.setStateInformation (data.getData(), (int) data.getSize());
    return true;
}

// A linear search by the parameter's string id, since host indexes say nothing about ids. The
// pointer belongs to the plug-in and is valid only while that instance lives; an unknown id gives
// null.
juce::AudioPluginInstance::HostedParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (int i = 0; i < plugin.getParameters().size(); ++i)
        if (auto* p = plugin.getHostedParameter (i); p != nullptr && p->getParameterID() == id)
            return p;
    return nullptr;
}

// Leaving out --state-in counts as success, so false always means that error has been filled. The
// path is resolved against the working directory, and an absolute one is used as it stands.
bool readStateOption (juce::AudioPluginInstance& plugin, const Args& args, juce::String& error)
{
    const auto stateIn = option (args, "--state-in");
    return stateIn.isEmpty() || readState (plugin, juce::File::getCurrentWorkingDirectory().getChildFile (stateIn), error);
}

int runParams (const juce::File& bundle, const Args& args)
{
    juce::String error;
    auto plugin = loadPlugin (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail (error);
    if (! readStateOption (*plugin, args, error))
        return fail (error);
    // The plug-in renames its parameters after a restore through the host's run loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    juce::Array<juce::var> list;
    // An entry that is not a hosted parameter is skipped, while "index" keeps the position in the
    // plug-in's own list, so the printed indexes may have gaps.
    for (int i = 0; i < plugin->getParameters().size(); ++i)
        if (auto* p = plugin->getHostedParameter (i))
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("index", i);
            o->setProperty ("id", p->getParameterID());
            o->setProperty ("name", p->getName (1024));
            o->setProperty ("value", p->getValue());
            list.add (juce::var (o));
        }

    auto* result = new juce::DynamicObject();
    result->setProperty ("parameters", list);
    printJson (juce::var (result));
    return 0;
}

int runRender (const juce::File& bundle, const Args& args)
{
    const double rate = option (args, "--rate", "48000").getDoubleValue();
    const int block = option (args, "--block", "512").getIntValue();
    const double seconds = option (args, "--seconds", "10").getDoubleValue();
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (option (args, "--out", "render.wav")));
    // A word such as "abc" reads as 0 in the conversions above and so falls below each lower
    // limit. The upper limits keep the total at 3600 x 384000 = 1382400000 frames or fewer.
    if (rate < 8000.0 || rate > 384000.0 || block < 1 || block > 65536 || seconds <= 0.0 || seconds > 3600.0)
        return fail ("rate, block or seconds out of range");

    // Declared before the plug-in so that it is destroyed after it, on early returns too: the
    // instance keeps the pointer given to setPlayHead. Loading the script first also reports a bad
    // one before the slower work of loading a bundle.
    ScriptedPlayHead playHead;
    if (const auto script = option (args, "--script"); script.isNotEmpty())
        if (auto r = playHead.loadScript (juce::File::getCurrentWorkingDirectory().getChildFile (script).loadFileAsString()); r.failed())
            return fail (r.getErrorMessage());

    juce::String error;
    auto plugin = loadPlugin (bundle, rate, block, error);
    if (plugin == nullptr)
        return fail (error);

    // Has to come before the output channels are counted below, or the buffer would have no room
    // for the track buses.
    if (args.contains ("--track-buses") && ! enableTrackBuses (*plugin))
        return fail ("the plug-in refused stereo track buses");

    if (! readStateOption (*plugin, args, error))
        return fail (error);

    // Runs parallel to getParameterChanges(): the render loop takes position and parameter from
    // here and the value from there under the same index, so each change must add exactly one
    // entry. Resolving ids now also means that an unknown one ends the run before an existing
    // output file is deleted.
    std::vector<std::pair<juce::int64, juce::AudioPluginInstance::HostedParameter*>> automation;
    for (const auto& change : playHead.getParameterChanges())
    {
        auto* parameter = findParameter (*plugin, change.id);
        if (parameter == nullptr)
            return fail ("no host parameter with id " + change.id);
        automation.emplace_back ((juce::int64) std::llround (change.at * rate), parameter);
    }
    // Index of the first change not yet sent. A change goes out with the first block that starts
    // at or after its position: 1.5 s at 48000 Hz is sample 72000, which with blocks of 512 waits
    // for the block at 72192. The loop stops at the first change not yet due, so one listed behind
    // a later change waits for it.
    size_t nextChange = 0;

    plugin->setPlayHead (&playHead);
    // Set before prepareToPlay because a VST3 host passes the processing mode, offline or real
    // time, with the setup made there.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, block);
    playHead.prepare (rate);

    // The WAV is written as it renders, so a long render takes the memory of
    // one block; the header's sizes follow every tenth of a second of it, so
    // a render that ends early (a signal, a failure) leaves a valid file.
    out.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        // JUCE's file streams open at the end of an existing file, so without the deletion above
        // the new render would be appended to the old one.
        std::unique_ptr<juce::OutputStream> stream (out.createOutputStream());
        if (stream == nullptr)
            return fail ("cannot write " + out.getFullPathName());
        // The writer takes over the stream only when it is created. Until the release below the
        // unique_ptr still owns it, so a failed creation deletes the stream and a successful one
        // does not delete it twice.
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return fail ("cannot encode WAV");
        stream.release();
    }

    const int channels = plugin->getTotalNumOutputChannels();
    const auto total = (juce::int64) std::llround (seconds * rate);
    // At least two channels, even for a mono plug-in, because the level and the file read channels
    // 0 and 1 unconditionally.
    juce::AudioBuffer<float> buffer (juce::jmax (2, channels), block);
    float peak = 0.0f;
    double sumSquares = 0.0;
    juce::MidiBuffer midi;
    juce::int64 midiOutEvents = 0;
    const bool logMidi = args.contains ("--midi-log");
    juce::Array<juce::var> midiLog;
    bool finite = true;
    juce::int64 unflushed = 0;

    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        // The last block is cut to what is left. One second at 48000 Hz in blocks of 512 is 93
        // full blocks, 47616 samples, and then one of 384.
        const int n = (int) juce::jmin ((juce::int64) block, total - pos);
        // The final argument avoids reallocation, so the shorter last block reuses the same
        // memory. Old samples are not kept on purpose, and the clear that follows gives the
        // plug-in silent input.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        midi.clear();
        playHead.beginBlock (n, midi);
        // A DAW's automation: set from the render thread, it reaches the
        // plug-in as a parameter change of the next process call.
        for (; nextChange < automation.size() && automation[nextChange].first <= pos; ++nextChange)
            automation[nextChange].second->setValue (playHead.getParameterChanges()[nextChange].value);
        plugin->processBlock (buffer, midi);
        playHead.endBlock (n);
        // The same buffer carries MIDI into processBlock and the plug-in's MIDI out of it, so the
        // count and the log must come after the call and before the next clear.
        midiOutEvents += midi.getNumEvents();
        if (logMidi)
            for (const auto m : midi)
            {
                auto* event = new juce::DynamicObject();
                // Event positions are relative to the block; adding pos makes them positions in
                // the whole render. Offset 100 in the block at 1024 is logged as 1124.
                event->setProperty ("sample", pos + m.samplePosition);
                event->setProperty ("bytes", juce::String::toHexString (m.data, m.numBytes));
                midiLog.add (juce::var (event));
            }

        // Every channel is checked, track buses included, although only the first two reach the
        // file. Once false, the flag stays false to the end.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));

        // The file and its level take the main stereo output.
        for (int ch = 0; ch < 2; ++ch)
        {
            // The peak and the sum run over both main channels together. The sum is a double
            // because adding millions of small squares in a float would lose the later ones.
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, n));
            for (const auto sample : std::span (buffer.getReadPointer (ch), (size_t) n))
                sumSquares += (double) sample * sample;
        }
        const float* const mainOut[] { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        if (! writer->writeFromFloatArrays (mainOut, 2, n))
            return fail ("cannot write " + out.getFullPathName());
        unflushed += n;
        // At 48000 Hz the limit is 4800 frames. Blocks of 512 pass it at the tenth block, with
        // 5120, and the count then starts again from 0.
        if (unflushed >= rate / 10.0)
        {
            if (! writer->flush())
                return fail ("cannot write " + out.getFullPathName());
            unflushed = 0;
        }
    }

    // Covers the frames since the last periodic flush and still lets a write error fail the run,
    // which the writer's destructor could not report.
    if (! writer->flush())
        return fail ("cannot write " + out.getFullPathName());
    // Closes the file before its path is printed, so whoever reads the JSON finds it complete.
    writer.reset();

    // Taken after the last block and before releaseResources, so the saved state is the one the
    // plug-in reached through the render and its automation, not the one it started from.
    if (const auto stateOut = option (args, "--state-out"); stateOut.isNotEmpty())
    {
        juce::MemoryBlock data;
        plugin->getStateInformation (data);
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (stateOut).replaceWithData (data.getData(), data.getSize()))
            return fail ("cannot write " + stateOut);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = plugin->getLatencySamples();
    plugin->releaseResources();
    plugin.reset();

    auto* result = new juce::DynamicObject();
    result->setProperty ("output", out.getFullPathName());
    result->setProperty ("sampleRate", rate);
    result->setProperty ("blockSize", block);
    result->setProperty ("samples", total);
    result->setProperty ("peak", peak);
    // Divides by two channels times the frames. A constant 0.5 on both channels sums to 0.25 x 2 x
    // total, which gives an RMS of 0.5.
    result->setProperty ("rms", total > 0 ? std::sqrt (sumSquares / (2.0 * (double) total)) : 0.0);
    result->setProperty ("finite", finite);
    result->setProperty ("latency", latency);
    result->setProperty ("midiOutEvents", midiOutEvents);
    if (logMidi)
        result->setProperty ("midiOut", midiLog);
    printJson (juce::var (result));
    // The JSON is printed either way. Code 2 separates a render that ran to its end but held a NaN
    // or an infinity from the failures that return 1.
    return finite ? 0 : 2;
}

// Works on an instance that is never prepared for playback. If both options are given, --save is
// done and --restore is ignored.
int runState (const juce::File& bundle, const Args& args)
{
    juce::String error;
    auto plugin = loadPlugin (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail (error);

    auto* result = new juce::DynamicObject();
    if (const auto save = option (args, "--save"); save.isNotEmpty())
    {
        juce::MemoryBlock data;
        plugin->getStateInformation (data);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (save);
        if (! file.replaceWithData (data.getData(), data.getSize()))
            return fail ("cannot write " + file.getFullPathName());
        result->setProperty ("saved", file.getFullPathName());
        result->setProperty ("bytes", (juce::int64) data.getSize());
    }
    else if (const auto restore = option (args, "--restore"); restore.isNotEmpty())
    {
        if (! readState (*plugin, juce::File::getCurrentWorkingDirectory().getChildFile (restore), error))
            return fail (error);
        // The state is asked for again after the restore so that the caller can compare its size
        // with that of the file.
        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        result->setProperty ("restored", restore);
        result->setProperty ("bytesAfterRestore", (juce::int64) again.getSize());
    }
    else
    {
        return fail ("state needs --save F or --restore F");
    }
    printJson (juce::var (result));
    return 0;
}
//==============================================================================
/** Renders blocks on its own thread at the pace of real time, as a host's
    audio thread does while the user looks at the editor. */
class RealtimeRender
{
public:
    // The thread starts rendering within the constructor, so the plug-in must already be prepared
    // and the play head set and prepared. Both are held by reference and must outlive this object.
    RealtimeRender (juce::AudioPluginInstance& p, ScriptedPlayHead& head, double sampleRate, int blockSize)
        : plugin (p), playHead (head), rate (sampleRate), block (blockSize), thread ([this] { run(); })
    {
    }

    // Waits for the block in progress and its sleep, roughly one block's duration. After the join
    // no more processBlock calls come from here, so the plug-in may be released.
    ~RealtimeRender()
    {
        stop = true;
        thread.join();
    }

    // These getters are called from the message thread while blocks are being rendered. Each value
    // is atomic by itself, but two of them read in a row may belong to different blocks.
    juce::int64 blocksRendered() const noexcept { return blocks.load(); }
    float peak() const noexcept { return peakLevel.load(); }
    bool allFinite() const noexcept { return finite.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        // For 512 samples at 48000 Hz this is about 10.67 ms.
        const auto blockDuration = std::chrono::duration<double> ((double) block / rate);
        auto next = std::chrono::steady_clock::now();

        while (! stop)
        {
            buffer.clear();
            midi.clear();
            playHead.beginBlock (block, midi);
            plugin.processBlock (buffer, midi);
            playHead.endBlock (block);

            float blockPeak = 0.0f;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto sample = buffer.getSample (ch, i);
                    // A bad sample is noted in the flag and kept out of the peak, where an
                    // infinity would hide every real level after it.
                    if (! std::isfinite (sample))
                        finite = false;
                    else
                        blockPeak = juce::jmax (blockPeak, std::abs (sample));
                }
            // The load and the store are two separate steps, which is enough because this thread
            // alone writes the value.
            peakLevel = juce::jmax (peakLevel.load(), blockPeak);
            ++blocks;

            // The deadline moves on by a fixed step rather than from the current time, so delays
            // don't add up. After a late block the next ones follow with little or no sleep until
            // the schedule is met again.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    ScriptedPlayHead& playHead;
    const double rate;
    const int block;
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<juce::int64> blocks { 0 };
    std::atomic<float> peakLevel { 0.0f };
    // Kept as the last member: members are initialised in order of declaration, and run() reads
    // the others as soon as the thread exists.
    std::thread thread;
};

/** The host's top-level window around the plug-in's editor. The host owns the
    editor: it is deleted before the window, as a DAW closes a plug-in window. */
class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (const juce::String& name)
        : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
    }

    // Pressing the button does nothing, because runEditor alone decides when the window goes and
    // times its closing.
    void closeButtonPressed() override {}
};

/** Notes the longest time between its calls on the message thread: how long
    the plug-in held the thread at most. */
class MessageThreadWatch : private juce::Timer
{
public:
    // With a call every 10 ms, even an idle message thread shows a longest gap of about 10 ms, not
    // 0.
    MessageThreadWatch() { startTimer (10); }
    ~MessageThreadWatch() override { stopTimer(); }

    double longestGapMilliseconds() const noexcept { return longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The first gap counts from construction. A hold is recorded only by the call that comes
        // after it, so the message loop has to run again before the result is read.
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    double last = juce::Time::getMillisecondCounterHiRes(), longest = 0.0;
};

/** Moves a window's size between two sizes every 50 ms, as a user dragging its corner does. */
class ResizeWiggle : private juce::Timer
{
public:
    // Holds the window by reference, so it must be destroyed before the window is.
    explicit ResizeWiggle (juce::Component& w) : window (w) { startTimer (50); }
    ~ResizeWiggle() override { stopTimer(); }

private:
    void timerCallback() override
    {
        wide = ! wide;
        // The first call sets 1100 x 900 and the next 990 x 810. Both have the ratio 11:9, so only
        // the scale changes.
        window.setSize (wide ? 1100 : 990, wide ? 900 : 810);
    }

    juce::Component& window;
    bool wide = false;
};

// Waits while still dispatching messages, unlike a sleep, so timers, window events and the
// editor's callbacks keep running. It works in slices of 10 ms and may overrun by a slice or by a
// callback that takes long.
void runLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** The plug-in's web view runs in child processes of the host: how many run now. */
int countWebViewChildren()
{
    int count = 0;
    const auto self = juce::String ((int) ::getpid());
    for (const auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! process.getFileName().containsOnly ("0123456789"))
            continue;

        // "pid (name) state ppid ...": the name may hold spaces, so the fields after the last ')' are read.
        const auto fields = juce::StringArray::fromTokens (process.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(), true);
        // For "42 (a b) S 17 ..." the text after the bracket splits into "S", "17" and so on, so
        // index 1 is the parent's id. Only direct children count. A process that ends during the
        // scan leaves empty text, which matches nothing. Linux cuts comm to 15 characters, and the
        // prefix of 13 fits within that.
        if (fields[1] == self && process.getChildFile ("comm").loadFileAsString().startsWith ("quaro_webview"))
            ++count;
    }
    return count;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The stream would otherwise open at the end of an earlier picture and leave its bytes in
    // front of the new one.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

int runEditor (const juce::File& bundle, const Args& args)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int screenshotWaitMs = 30000;
    const double seconds = option (args, "--seconds", "3").getDoubleValue();
    const int reopen = option (args, "--reopen", "0").getIntValue();
    const auto screenshot = option (args, "--screenshot");
    const bool resize = args.contains ("--resize");
    if (seconds <= 0.0 || seconds > 3600.0 || reopen < 0 || reopen > 100)
        return fail ("seconds or reopen out of range");

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return fail ("the editor needs an X display (DISPLAY)");

    // A top-level window of this framework on a display without a window
    // manager ends the process with an X error, so wait for one to announce
    // itself: on a loaded machine one started just before may take seconds.
    const auto waitUntil = juce::Time::getMillisecondCounter() + 20000;
    while (! ScreenCapture::hasWindowManager())
    {
        if (juce::Time::getMillisecondCounter() > waitUntil)
            return fail ("no window manager runs on the display");
        juce::Thread::sleep (20);
    }

    ScriptedPlayHead playHead;
    const auto script = option (args, "--script");
    // Without a script the transport simply plays, so the editor is shown over running playback. A
    // script given by the user replaces this default entirely.
    const auto scriptText = script.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (script).loadFileAsString()
                                                : juce::String (R"({ "playing": true })");
    if (auto r = playHead.loadScript (scriptText); r.failed())
        return fail (r.getErrorMessage());

    juce::String error;
    auto plugin = loadPlugin (bundle, rate, block, error);
    if (plugin == nullptr)
        return fail (error);
    if (! readStateOption (*plugin, args, error))
        return fail (error);

    // These three calls must be finished before RealtimeRender is created, since its thread uses
    // the plug-in and the play head at once.
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (rate, block);
    playHead.prepare (rate);

    juce::Array<juce::var> opens;
    bool failed = false;
    juce::String screenshotPath;
    double screenshotDeviation = 0.0;
    juce::int64 blocksRendered = 0;
    float peak = 0.0f;
    bool finite = true;

    {
        // The enclosing block sets the lifetime: the audio thread is joined at its end, before the
        // plug-in is released and deleted. One thread runs through all the rounds, so editors open
        // and close while audio is being processed, as in a DAW.
        RealtimeRender render (*plugin, playHead, rate, block);

        // Opens the editor reopen + 1 times: --reopen 2 gives three rounds. A failed round still
        // closes its editor, and then no further one starts.
        for (int round = 0; round <= reopen && ! failed; ++round)
        {
            const auto openingAt = juce::Time::getMillisecondCounterHiRes();
            auto window = std::make_unique<EditorWindow> (plugin->getName());
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            if (editor == nullptr)
            {
                std::cerr << "quaro-host: the plug-in gave no editor" << std::endl;
                failed = true;
                break;
            }

            // Non-owned, so the window never deletes the editor, which the unique_ptr above does.
            // The true makes the window take its size from the editor.
            window->setContentNonOwned (editor.get(), true);
            window->setTopLeftPosition (0, 0);
            window->setVisible (true);

            // Read once the editor is visible, so blocks rendered during opening don't hide a
            // stall that comes afterwards.
            const auto blocksBefore = render.blocksRendered();
            const auto openedAt = juce::Time::getMillisecondCounterHiRes();
            const auto openMilliseconds = openedAt - openingAt;
            const MessageThreadWatch watch;
            {
                // The inner scope stops the resizing before the wait below, which could not drain
                // the callbacks while new size changes kept coming.
                std::optional<ResizeWiggle> wiggle;
                if (resize)
                    wiggle.emplace (*window);
                runLoopFor ((int) (seconds * 1000.0));
            }
            // The framework's embedding of the plug-in's window answers each
            // size change of it with a callback posted with a raw pointer to
            // itself: those of the last changes run before the editor goes.
            if (resize)
                runLoopFor (200);

            auto* open = new juce::DynamicObject();
            open->setProperty ("width", editor->getWidth());
            open->setProperty ("height", editor->getHeight());
            open->setProperty ("showing", editor->isShowing());
            open->setProperty ("webViewProcesses", countWebViewChildren());
            open->setProperty ("blocksWhileOpen", render.blocksRendered() - blocksBefore);
            open->setProperty ("milliseconds", juce::Time::getMillisecondCounterHiRes() - openedAt);
            open->setProperty ("openMilliseconds", openMilliseconds);
            open->setProperty ("longestMessageThreadGapMilliseconds", watch.longestGapMilliseconds());
            // The var in the list shares this object, which is why closeMilliseconds, set through
            // the raw pointer after the close, still appears in the output.
            opens.add (juce::var (open));
            // Audio that stalls while the editor is open fails the run; an open
            // shorter than a few blocks may rightly see none.
            const auto openFor = juce::Time::getMillisecondCounterHiRes() - openedAt;
            // 100 ms is about nine blocks of 10.67 ms, so a count that has not moved in that time
            // means the audio thread is stuck. A hidden editor fails the round however long it was
            // open.
            failed = ! editor->isShowing() || (render.blocksRendered() == blocksBefore && openFor >= 100.0);

            // Taken in the last planned round, even if the checks above have just failed it. An
            // earlier round that fails ends the loop, and then no picture is made.
            if (round == reopen && screenshot.isNotEmpty())
            {
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (screenshot);
                auto image = ScreenCapture::grab (editor->getScreenBounds());
                // The page may still be loading on a busy machine: give it a while to show more than one colour.
                const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) screenshotWaitMs;
                // Ends when a picture cannot be taken, when its deviation reaches 1, or when the
                // time is up. After a timeout the plain picture is still saved, and its deviation
                // in the JSON shows it.
                while (image.has_value() && ScreenCapture::luminanceDeviation (*image) < 1.0 && juce::Time::getMillisecondCounter() < giveUpAt)
                {
                    // Running the message loop between two grabs, rather than sleeping, lets the
                    // editor go on working while its page loads.
                    runLoopFor (100);
                    image = ScreenCapture::grab (editor->getScreenBounds());
                }
                // A missing picture marks the run as failed without leaving the function, so the
                // editor is still closed in order and the JSON still printed.
                if (! image.has_value() || ! writePng (*image, file))
                {
                    std::cerr << "quaro-host: cannot save a picture of the window to " << file.getFullPathName() << std::endl;
                    failed = true;
                }
                else
                {
                    screenshotPath = file.getFullPathName();
                    screenshotDeviation = ScreenCapture::luminanceDeviation (*image);
                }
            }

            const auto closingAt = juce::Time::getMillisecondCounterHiRes();
            // The order matters: the window first lets go of the editor, then the editor is
            // deleted, then the window. Deleting the window first would take the editor's parent
            // from under it.
            window->clearContentComponent();
            editor.reset();
            window.reset();
            open->setProperty ("closeMilliseconds", juce::Time::getMillisecondCounterHiRes() - closingAt);
            // Gives messages posted during the close a chance to run before the next round opens a
            // new editor or the plug-in is released.
            runLoopFor (100);
        }

        blocksRendered = render.blocksRendered();
        peak = render.peak();
        finite = render.allFinite();
    }

    plugin->releaseResources();
    plugin.reset();

    auto* result = new juce::DynamicObject();
    result->setProperty ("opens", opens);
    result->setProperty ("blocksRendered", blocksRendered);
    result->setProperty ("peak", peak);
    result->setProperty ("finite", finite);
    if (screenshotPath.isNotEmpty())
    {
        result->setProperty ("screenshot", screenshotPath);
        result->setProperty ("screenshotLuminanceDeviation", screenshotDeviation);
    }
    printJson (juce::var (result));
    // A failed round and a non-finite sample both give 1 here, and the JSON printed above tells
    // them apart.
    return failed || ! finite ? 1 : 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // The program's name is left out, so args[0] is the command and args[1] the bundle.
    Args args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Help is answered before anything is loaded, wherever it is asked for.
    if (const auto* usage = findUsage (args[0]); usage != nullptr && asksForHelp (args))
    {
        std::cout << usage->text;
        return 0;
    }

    // Help without a command prints all the usages. With no arguments at all, args[0] is an empty
    // string, which matches neither flag and falls through to the usage error.
    if (args[0] == "--help" || args[0] == "-h")
    {
        for (const auto& each : usages)
            std::cout << each.text;
        return 0;
    }

    if (args.size() < 2)
        return fail ("usage: quaro-host info|render|state|params|editor <bundle.vst3> [options]; --help for each");

    // Checked before the environment is changed and JUCE is started, so a mistyped command costs
    // nothing and loads nothing.
    if (findUsage (args[0]) == nullptr)
        return fail ("unknown command " + args[0] + "; --help lists the commands");

    // Only the editor needs a display. Any other command connected to one
    // would be ended by Xlib if that server went away while it worked, so
    // the plug-in it loads is given a display name that names no server (the
    // framework would take ":0.0" for an empty one).
    if (args[0] != "editor")
        ::setenv ("DISPLAY", "none", 1);

    // Comes after the DISPLAY change, because the framework looks for its display once it is
    // running. It lives to the end of main, so the plug-ins, windows and timers made by the
    // commands are gone before JUCE shuts down.
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    // A VST3 plug-in on Linux is a directory, so a path straight to the .so inside it is refused.
    if (! bundle.isDirectory())
        return fail ("not a VST3 bundle: " + bundle.getFullPathName());

    if (args[0] == "info")
        return runInfo (bundle);
    if (args[0] == "render")
        return runRender (bundle, args);
    if (args[0] == "state")
        return runState (bundle, args);
    if (args[0] == "params")
        return runParams (bundle, args);
    if (args[0] == "editor")
        return runEditor (bundle, args);
    // Reached only when a command has a row in usages but no branch above.
    return fail ("unknown command " + args[0]);
}
