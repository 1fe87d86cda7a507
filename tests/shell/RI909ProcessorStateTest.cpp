/*
 * Saves whole processor states, reads them back, and checks what survives, down to single samples
 * and rendered audio. The usual path fills a processor's sequencer, turns it into a blob with
 * save, and hands that blob to another processor through setStateInformation. Tests of damaged,
 * edited or partial states take the blob apart with readStateChunk, change the document or the
 * samples, and repack it with writeStateChunk. Songs are then compared as XML text, while values
 * the host owns, such as track volumes, are read separately through hostValue. Order matters in
 * places: inRestoredForm clears the macro values, and a host pattern change reaches the sequencer
 * with the next rendered block.
 */
#include "ProcessorFixture.h"
#include "../../tools/demo-song/HostStateFile.h"
#include "support/RealtimeGuard.h"
#include "support/ScopedWatchdog.h"
#include "support/TestEnvironment.h"
#include "support/WrappedText.h"

#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"
#include "persistence/StateChunk.h"
#include "persistence/WrappedXml.h"
#include "state/SequencerStateManager.h"
#include "parameters/ParameterRegistry.h"
#include "voices/SampleVoice.h"
#include "voices/tonal/WavetableSynthVoice.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>

namespace
{
// Recipe for one fixture song. Track 0 is the master, which a new processor already has, so
// voices[0] becomes track 1, voices[1] track 2, and so on.
struct Song
{
    const char* name;
    juce::StringArray voices;
    // Counted from zero. buildSong puts steps into patterns 0 to 7, so 7 is the highest useful
    // value here.
    int currentPattern;
    // Goes to the macro with index 1, which the host lists as "macro2", since host ids count
    // macros from one.
    float macroValue;
};

/** Fills the processor's sequencer through the engine's API. */
void buildSong (RI909Processor& processor, const Song& song, std::uint32_t seed)
{
    auto& seq = processor.getSequencer();
    // The standard fixes the sequence of minstd_rand for a given seed, so the same seed builds the
    // same song on each platform. Adding, removing or reordering a draw changes everything drawn
    // after it.
    std::minstd_rand random (seed);
    // FixtureSongsRestoreIntoANewProcessor expects exactly this tempo after the restore, so the
    // two numbers belong together.
    seq.setTempo (101.0);

    // A failed ASSERT leaves buildSong but not the test that called it, which then goes on with a
    // song that is short of tracks.
    for (const auto& v : song.voices)
        ASSERT_GT (seq.addTrack (v), 0) << v;

    // Starts at 1 because track 0 is the master.
    for (int k = 1; k < seq.getNumTracks(); ++k)
    {
        // Lengths run from 1 to 64: a draw of 0 gives 1, a draw of 63 gives 64. The steps set
        // further down are drawn from 0 to 63 regardless, so a song may hold step 50 on a track of
        // length 10, and the round trip has to keep it.
        seq.setTrackLength (k, 1 + (int) (random() % 64), false);
        // Swing runs from 50 to 74 in whole numbers.
        seq.setTrackSwing (k, 50.0f + (float) (random() % 25), false);
        // A different volume per track, so that swapped tracks show: 0.35 for track 1, 0.65 for
        // track 4. The restore test works out the same formula for the host's trackVolume
        // parameters, so change both together.
        seq.setTrackVolume (k, 0.25f + 0.1f * (float) k);
        seq.setTrackParameter (k, "filter_frequency", 300.0f + (float) (random() % 4000));
        // One random step in each of the eight patterns, which makes a pattern lost or stored
        // under another index visible in the saved text.
        for (int p = 0; p < 8; ++p)
            seq.setPatternStep (k, (int) (random() % 64), p, true);

        // The cast gives null for voices without a sample. It matches more than "UserSampler": a
        // "DubSiren" is a SampleVoice too and gets a sample here.
        if (auto* sampler = dynamic_cast<SampleVoice*> (seq.getTrack (k)->voice.get()))
        {
            auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 3001);
            // The noise lies on the 16-bit grid: a draw of 0 to 65534 becomes -32767 to 32767, and
            // the division brings it to -1.0 to 1.0.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    buffer->setSample (c, i, (float) ((int) (random() % 65535) - 32767) / 32767.0f);
            // The track number in the name tells the samplers of one song apart, as in
            // "noise1.wav" and "noise3.wav".
            ASSERT_TRUE (sampler->loadFromBuffer (buffer, "noise" + juce::String (k) + ".wav", 44100.0));
        }
    }

    // The empty song has the master alone, and there is no track 1 to map to.
    if (seq.getNumTracks() > 1)
    {
        // Both mappings name their track by its id rather than its index, so they survive a
        // restore only if the track ids do.
        seq.addMacroMapping (1, seq.getTrack (1)->trackId, "filter_frequency", 0.4f);
        seq.addLfoMapping (2, seq.getTrack (1)->trackId, "filter_frequency", 0.3f, true);
    }
    // Set through the processor rather than the sequencer, because the macro is a host parameter
    // as well and the tests read it from both sides.
    processor.setMacroValue (1, false, song.macroValue);
    seq.setLfoFreeRate (2, 3.5f);
    seq.setLfoWaveform (2, 2);
    seq.setCurrentPattern (song.currentPattern);
}

// The song with its samples inside, as text. Track ids are part of it, so equal texts mean that
// the ids came back too.
juce::String songXml (RI909Processor& processor)
{
    return StateWriter::writeSequencerStateTree (processor.getSequencer(), StateWriter::IncludeSamples::yes).toXmlString();
}

/** The first line where two saved songs differ, for a readable failure. */
juce::String firstDifference (const juce::String& a, const juce::String& b)
{
    const auto la = juce::StringArray::fromLines (a), lb = juce::StringArray::fromLines (b);
    // Runs to the end of the longer text. A StringArray gives an empty string for an index past
    // its end, so a missing line is compared as an empty one. The reported line number counts from
    // zero, and lines are cut to 300 characters because a sample's text can be huge.
    for (int i = 0; i < juce::jmax (la.size(), lb.size()); ++i)
        if (la[i] != lb[i])
            return "line " + juce::String (i) + ":\n  " + la[i].substring (0, 300) + "\n  " + lb[i].substring (0, 300);
    // An empty result means that no line differed, which is why callers compare it with "".
    return {};
}

// For a state that was cut off inside its samples: everything but the sample data can still be
// compared with the source.
juce::String songWithoutSamples (RI909Processor& processor)
{
    return StateWriter::writeSequencerStateTree (processor.getSequencer(), StateWriter::IncludeSamples::no).toXmlString();
}

/** A restore rebuilds every parameter map (the master's lists the mixer too)
    and connects each bus to every track. Sources are compared in that form,
    so what differs is what the host's blob lost. It clears the macro values. */
void inRestoredForm (RI909Processor& processor)
{
    // The sequencer is both source and target. That works because the tree is an argument and so
    // is written in full before the restore starts to change anything.
    auto& seq = processor.getSequencer();
    StateRestore::restoreFromValueTree (seq, StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes));
    seq.resetAllTracksForLoad();
}

juce::MemoryBlock save (RI909Processor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// Parameters store a value normalised to 0 to 1, so it is converted back to its own range. An
// unknown id gives -1, which stands out only where the parameter's range does not reach -1.
float hostValue (RI909Processor& processor, const juce::String& id)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    return parameter == nullptr ? -1.0f : parameter->convertFrom0to1 (parameter->getValue());
}

// Gives the processor one audio callback, in which it takes up host parameters such as the current
// pattern. The callers prepare the processor for 512 frames first, and the block here has that
// size.
void renderOneBlock (RI909Processor& processor)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

class ProcessorStateTest : public ProcessorTest
{
};
} // namespace

// Each song is saved, read into a fresh processor and compared three ways: as text, through the
// host's parameters, and byte for byte when saved again.
TEST_F (ProcessorStateTest, FixtureSongsRestoreIntoANewProcessor)
{
    // The songs cover a master alone, voices without samples, two samplers with a drum between
    // them, and a bus beside a siren that carries a sample. Patterns and macro values differ from
    // row to row, so a value left at its default shows up in at least one of them.
    const Song songs[] = {
        { "empty", {}, 0, 0.0f },
        { "drums", { "FMKick", "DaisySPSnare", "ClapVoice", "HiHatVoice" }, 5, 0.75f },
        { "sampler", { "UserSampler", "FMKick", "UserSampler" }, 2, 0.2f },
        { "bus", { "BusVoice", "ModalHiHat1", "DubSiren" }, 7, 1.0f },
    };

    // Counts up by one for each song, so the four songs are drawn from seeds 11 to 14.
    std::uint32_t seed = 11;
    for (const auto& song : songs)
    {
        SCOPED_TRACE (song.name);
        RI909Processor source;
        buildSong (source, song, seed++);
        inRestoredForm (source);
        // inRestoredForm has just cleared the macro values, so this one must be set again before
        // saving. Otherwise the blob would hold a cleared macro and the comparisons with
        // song.macroValue below would fail.
        source.setMacroValue (1, false, song.macroValue);
        const auto blob = save (source);
        ASSERT_TRUE (stateChunkHasMagic (blob.getData(), (int) blob.getSize()));

        RI909Processor restored;
        restored.prepareToPlay (48000.0, 512);
        restored.setStateInformation (blob.getData(), (int) blob.getSize());

        auto& seq = restored.getSequencer();
        // One comparison for the whole song. It has to run before the block rendered further down,
        // so that it shows what the restore alone did.
        EXPECT_EQ (firstDifference (songXml (restored), songXml (source)), "") << "tracks, voices, parameters, steps, patterns, macros, LFOs and samples";
        EXPECT_EQ (seq.getNumTracks(), source.getSequencer().getNumTracks());
        EXPECT_DOUBLE_EQ (seq.getTempo(), 101.0);

        for (int k = 1; k < seq.getNumTracks(); ++k)
        {
            SCOPED_TRACE (k);
            EXPECT_EQ (seq.getTrackProcessorName (k), source.getSequencer().getTrackProcessorName (k));
            // The formula of buildSong, read here from the host's side: the restore has to carry
            // the volume into the host parameter as well as into the sequencer.
            EXPECT_FLOAT_EQ (hostValue (restored, "trackVolume_" + juce::String (k)), 0.25f + 0.1f * (float) k);
            EXPECT_FLOAT_EQ (hostValue (restored, "t" + juce::String (k) + "_opt_length"), (float) seq.getTrackLength (k));

            auto* before = dynamic_cast<SampleVoice*> (source.getSequencer().getTrack (k)->voice.get());
            auto* after = dynamic_cast<SampleVoice*> (seq.getTrack (k)->voice.get());
            // Either both voices hold samples or neither does. After this check it is enough to
            // test `before` for null, and `after` may be used with it.
            ASSERT_EQ (before != nullptr, after != nullptr);
            if (before != nullptr)
            {
                EXPECT_EQ (after->getEncodedData(), before->getEncodedData()) << "the 16-bit sample, bit for bit";
                EXPECT_EQ (after->getSampleName(), before->getSampleName());
            }
        }

        // Index 1 in the sequencer and "macro2" at the host are the same macro, and both sides
        // have to agree before and after a block.
        EXPECT_FLOAT_EQ (hostValue (restored, "macro2"), song.macroValue);
        EXPECT_FLOAT_EQ (seq.getMacroValue (1), song.macroValue);

        // The host's pattern parameter agrees, so the next block keeps the pattern.
        EXPECT_EQ ((int) hostValue (restored, "currentPattern"), song.currentPattern);
        // A block copies host values into the sequencer. A restore that set the pattern in the
        // sequencer but left the host parameter behind would be undone here.
        renderOneBlock (restored);
        EXPECT_EQ (seq.getCurrentPattern(), song.currentPattern);
        EXPECT_FLOAT_EQ (seq.getMacroValue (1), song.macroValue);

        // Saving the restored song stores the same bytes again.
        EXPECT_TRUE (save (restored) == blob);
    }
}

// Pins the order of the document's children, then checks that editor bounds, preset path and
// modified mark return from a blob.
TEST_F (ProcessorStateTest, TheDocumentHoldsBoundsPresetAndSongInOrder)
{
    // Saves the processor afresh at each call and lists the types of the document's children in
    // their order.
    const auto childTypes = [this]
    {
        const auto blob = save (*processor);
        const auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
        // An EXPECT rather than an ASSERT, because the lambda returns a value and a fatal check
        // needs a function that returns nothing.
        EXPECT_TRUE (contents.document.hasType ("Parameters"));
        juce::StringArray types;
        for (const auto& child : contents.document)
            types.add (child.getType().toString());
        return types.joinIntoString (",");
    };

    // No EditorBounds entry exists until bounds have been set. The eight PARAM entries are fewer
    // than the host parameters used in these tests, so a document does not list them all.
    EXPECT_EQ (childTypes(), "Preset,Sequencer,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM");

    processor->setSavedEditorBounds ({ 10, 20, 800, 600 });
    processor->setCurrentPresetPath ("/songs/a.quaro");
    processor->setPresetModified (true);
    EXPECT_EQ (childTypes(), "EditorBounds,Preset,Sequencer,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM,PARAM");

    const auto blob = save (*processor);
    RI909Processor restored;
    // Other bounds are set first, so the check below passes only if the restore really replaces
    // them.
    restored.setSavedEditorBounds ({ 1, 2, 3, 4 });
    restored.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::Rectangle<int> bounds;
    ASSERT_TRUE (restored.getSavedEditorBounds (bounds));
    EXPECT_EQ (bounds, juce::Rectangle<int> (10, 20, 800, 600));
    EXPECT_EQ (restored.getCurrentPresetPath(), "/songs/a.quaro");
    EXPECT_TRUE (restored.isPresetModified());

    // Bounds of no width keep the ones saved before.
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    // A ValueTree is a handle to a shared node, so the property set on the returned child changes
    // contents.document itself.
    contents.document.getChildWithName ("EditorBounds").setProperty ("w", 0, nullptr);
    juce::MemoryBlock zeroWidth;
    writeStateChunk (contents, zeroWidth);
    // A third set of bounds, different from those in the blob, shows whether the old ones were
    // kept or the blob's were taken in part.
    restored.setSavedEditorBounds ({ 5, 6, 70, 80 });
    restored.setStateInformation (zeroWidth.getData(), (int) zeroWidth.getSize());
    ASSERT_TRUE (restored.getSavedEditorBounds (bounds));
    EXPECT_EQ (bounds, juce::Rectangle<int> (5, 6, 70, 80));
}

// Feeds damaged, foreign and hostile states to one processor in turn. Each must leave the current
// song alone and say why, or bring in the source song's whole document.
TEST_F (ProcessorStateTest, BadBlobsNeverCrashNorHalfRestore)
{
    RI909Processor source;
    buildSong (source, { "source", { "UserSampler", "FMKick" }, 4, 0.5f }, 3);
    inRestoredForm (source);
    const auto good = save (source);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    // Differs from the source in voices, number of tracks, pattern, macro and seed, so the text
    // alone tells which of the two songs the processor holds.
    buildSong (*processor, { "current", { "ClapVoice", "HiHatVoice", "FMKick" }, 1, 0.1f }, 5);
    // buildSong sets the volumes through the engine. The host's volume parameters are brought in
    // line before they are read as the reference.
    processor->getStateManager()->syncTrackVolumeParameters();
    processor->prepareToPlay (48000.0, 512);
    // Rendered before the reference is taken, as a block also follows each bad state below. What a
    // first block changes is then already part of `before`.
    renderOneBlock (*processor);
    const auto before = songXml (*processor);
    // Puts the current song back after a row that did bring in the source song.
    const auto currentBlob = save (*processor);

    // The volumes the mix plays: the host's, which the song's tree does not hold.
    const auto volumes = [] (RI909Processor& p)
    {
        // Host volumes of the master and the tracks as one line of text, so two processors with
        // different numbers of tracks can still be compared.
        juce::String text;
        for (int t = 0; t < p.getSequencer().getNumTracks(); ++t)
            text << hostValue (p, "trackVolume_" + juce::String (t)) << " ";
        return text;
    };
    const auto volumesBefore = volumes (*processor);
    ASSERT_NE (volumesBefore, volumes (source)) << "the fixture's volumes tell the songs apart";

    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock hugeCount (good);
    // The magic and the version fill bytes 0 to 7, as `container` below writes them, so byte 8
    // begins the length of the document. With its bytes at 0xff that length is 4294967295, or -1
    // as a signed number, far from what the block holds. The bound of jmin keeps the loop inside a
    // shorter block.
    for (size_t i = 8; i < juce::jmin<size_t> (hugeCount.getSize(), 24); ++i)
        static_cast<char*> (hugeCount.getData())[i] = (char) 0xff;
    juce::MemoryBlock garbageXml;
    garbageXml.append ("QUAR\x03\0\0\0VC2!\x10\0\0\0<Parameters <<>>", 28);
    StateChunkContents withoutSong;
    // A well-formed chunk whose document has the right root but no "Sequencer" child.
    withoutSong.document = juce::ValueTree ("Parameters");
    juce::MemoryBlock noSong;
    writeStateChunk (withoutSong, noSong);
    // An empty song, alone or before the real one: read, it would leave no track.
    const auto withEmptySong = [&good] (bool beforeTheSong)
    {
        auto contents = readStateChunk (good.getData(), (int) good.getSize());
        // Leaves the root with nothing but the empty song added next, so the presets and host
        // values of the good state go too.
        if (! beforeTheSong)
            contents.document.removeAllChildren (nullptr);
        // Inserted at index 0, ahead of a real song where there is one. A lookup by name returns
        // the first child of that type, so it would find the empty song and miss the real one.
        contents.document.addChild (juce::ValueTree ("Sequencer"), 0, nullptr);
        juce::MemoryBlock block;
        writeStateChunk (contents, block);
        return block;
    };

    // The older layout: the document alone in the framework's wrapping.
    const auto legacy = [] (const juce::String& text) { return quaro::test::wrappedText (text); };
    // The '&' sends the framework's parser on to the ';' and into the
    // comment, where it loops for ever.
    const juce::String looping = "<Parameters><Sequencer><Track trackId=\"&\" e=\"\"/>;<!--\"n F<?" "?>--></Sequencer></Parameters>";
    // Builds the container by hand: magic, version 3, the section's length, the section, and a
    // closing zero. This allows sections that writeStateChunk would not produce, such as a wrapped
    // text.
    const auto container = [] (const juce::MemoryBlock& section)
    {
        juce::MemoryOutputStream out;
        out.write ("QUAR", 4);
        out.writeInt (3);
        out.writeInt ((int) section.getSize());
        out << section;
        out.writeInt (0);
        return out.getMemoryBlock();
    };
    // Puts `depth` elements inside the root: a depth of 2 gives
    // <Parameters><a><a></a></a></Parameters>, three levels in all. A depth of
    // WrappedXml::maxDepth is therefore one level more than that number.
    const auto nested = [] (int depth)
    {
        juce::String open, close;
        for (int i = 0; i < depth; ++i)
            open << "<a>", close << "</a>";
        return "<Parameters>" + open + close + "</Parameters>";
    };
    // The fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
    std::mt19937 random (17);
    juce::MemoryBlock noise;
    for (int i = 0; i < 4096; ++i)
        noise.append (std::array<char, 1> { (char) random() }.data(), 1);

    // The name labels both the trace and the watchdog, so a call that hangs can be told apart as
    // well as one that fails.
    struct Bad
    {
        const char* name;
        juce::MemoryBlock data;
    };
    // The cuts fall at different depths of the good blob: inside the magic at 3 bytes, after it at
    // 4, after the version at 8, inside the document at 40, and one byte before the end.
    const Bad bads[] = {
        { "empty", {} },
        { "three bytes", juce::MemoryBlock (goodBytes, 3) },
        { "magic only", juce::MemoryBlock (goodBytes, 4) },
        { "header only", juce::MemoryBlock (goodBytes, 8) },
        { "cut in the document", juce::MemoryBlock (goodBytes, 40) },
        { "cut before the end", juce::MemoryBlock (goodBytes, good.getSize() - 1) },
        { "cut in half", juce::MemoryBlock (goodBytes, good.getSize() / 2) },
        { "wrong magic", wrongMagic },
        { "huge counts", hugeCount },
        { "garbage XML", garbageXml },
        { "a document without a song", noSong },
        { "an older document without a song", legacy ("<Parameters/>") },
        { "an older document with host values but no song", legacy ("<Parameters><PARAM id=\"trackVolume_1\" value=\"0.0\"/></Parameters>") },
        { "an empty song", withEmptySong (false) },
        { "an empty song before the real one", withEmptySong (true) },
        { "an older document with an empty song", legacy ("<Parameters><Sequencer/></Parameters>") },
        { "an older document with an empty song before a real one",
          legacy ("<Parameters><Sequencer/><Sequencer><Track isMaster=\"1\"/></Sequencer></Parameters>") },
        { "noise", noise },
        { "older layout nested 30000 deep", legacy (nested (30000)) },
        { "older layout nested one past the bound", legacy (nested (WrappedXml::maxDepth)) },
        { "older layout with a document type",
          legacy ("<!DOCTYPE Parameters [<!ENTITY a \"aaaa\">]><Parameters><PARAM id=\"macro1\" value=\"&a;\"/></Parameters>") },
        { "older layout the framework's parser loops on", legacy (looping) },
        { "a container the framework's parser loops on", container (legacy (looping)) },
    };

    // The rows share one processor, so each has to hand on the song it found. The last branch
    // reloads currentBlob for that reason.
    for (const auto& bad : bads)
    {
        SCOPED_TRACE (bad.name);
        // Taking the notice also clears it. The one from the row before was taken there, and a
        // leftover would show up here and be counted for the wrong state.
        EXPECT_EQ (processor->takeStateReadNotice(), "");
        {
            // A parser caught in a loop would not return, and no check after it could report that.
            // The watchdog covers just this call and ends with the scope.
            const quaro::test::ScopedWatchdog watchdog (bad.name);
            processor->setStateInformation (bad.data.getData(), (int) bad.data.getSize());
        }
        // The processor has to keep playing after a refused state. The block also carries host
        // values into the sequencer, so a host value changed by a refused document would take
        // effect here.
        renderOneBlock (*processor);

        // Either nothing changed, and the editor hears why, or a whole song
        // was read before the damage.
        const auto notice = processor->takeStateReadNotice();
        // The outcome is read from the song itself and not listed per row, because a cut may fall
        // in the document or in the samples behind it.
        if (songXml (*processor) == before)
        {
            // An empty block is the one refusal that stays silent; other states that change
            // nothing must leave a notice.
            EXPECT_EQ (notice.isNotEmpty(), ! bad.data.isEmpty());
            // Needed beside the song's text, which has no host volumes. The older document without
            // a song sets trackVolume_1 to 0.0, while the current song has 0.35 there.
            EXPECT_EQ (volumes (*processor), volumesBefore) << "the song keeps its volumes";
        }
        else
        {
            // A state cut off in its samples names what it lost; a whole one says nothing.
            const bool cutShort = bad.data.getSize() < good.getSize() && std::memcmp (bad.data.getData(), goodBytes, bad.data.getSize()) == 0;
            // Cut short means shorter than the good blob and equal to it so far. The sizes are
            // compared first, so memcmp does not read past the good bytes. The source has one
            // sampler, on track 1, hence the single missing sample in the text.
            if (cutShort)
                EXPECT_TRUE (notice.startsWith ("The state ends before 1 of its samples, the first of them that of track 1")) << notice;
            else
                EXPECT_EQ (notice, "");
            // Samples are left out of the comparison because a cut may have taken them; the
            // document must match the source in full.
            EXPECT_EQ (firstDifference (songWithoutSamples (*processor), songWithoutSamples (source)), "");
            processor->setStateInformation (currentBlob.getData(), (int) currentBlob.getSize());
            EXPECT_EQ (songXml (*processor), before);
        }
    }
}

// Writes the parameters as framework-wrapped XML without the container, then checks that host
// values and preset path return and that the delay's two cut frequencies become one centre and
// width.
TEST_F (ProcessorStateTest, OlderWrappedXmlRestoresHostValuesAndConvertsTheDelayFilter)
{
    struct Row
    {
        const char* name;
        // The high-pass and low-pass cuts in Hz. A missing value leaves that entry out of the
        // document.
        std::optional<float> hp, lp;
        // The values expected after the conversion; missing ones mean that no conversion may
        // happen.
        std::optional<float> frequency, width;
    };
    // The centre is the geometric mean of the two cuts: the root of 20 * 16000 is 565.685, that of
    // 20 * 20000 is 632.456. Crossed cuts of 1000 and 500 still give 707.107, with the width held
    // at 0 instead of going negative. The widest pair gives 100.
    const Row rows[] = {
        { "default cuts", 20.0f, 16000.0f, 565.685f, 89.709f },
        { "widest", 20.0f, 20000.0f, 632.456f, 100.0f },
        { "crossed cuts clamp", 1000.0f, 500.0f, 707.107f, 0.0f },
        { "high cut alone stays", 20.0f, std::nullopt, std::nullopt, std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // copyState returns a separate copy, so what is appended below does not reach the
        // fixture's processor.
        auto state = processor->getParameterState().copyState();
        state.appendChild (juce::ValueTree ("Preset", { { "path", "/old.quaro" }, { "modified", false } }), nullptr);
        // A document is read only with its song.
        state.appendChild (StateWriter::writeSequencerStateTree (processor->getSequencer(), StateWriter::IncludeSamples::yes), nullptr);
        for (auto& [id, value] : { std::pair { "delay_high_pass", row.hp }, std::pair { "delay_low_pass", row.lp } })
            if (value)
                state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", *value } }), nullptr);
        // Edits the entry already in the copied state, through the handle the lookup returns. A
        // second entry with the same id would leave two values for one parameter.
        state.getChildWithProperty ("id", "macro3").setProperty ("value", 0.6f, nullptr);

        juce::MemoryBlock blob;
        // The framework's own wrapping has no "QUAR" magic, which sends the state down the path
        // for older documents.
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), blob);

        RI909Processor restored;
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto after = restored.getParameterState().copyState();

        EXPECT_NEAR (hostValue (restored, "macro3"), 0.6f, 1.0e-6f);
        EXPECT_EQ (restored.getCurrentPresetPath(), "/old.quaro");

        const auto param = [&] (const char* id) { return after.getChildWithProperty ("id", id); };
        // With both cuts present the new entries appear and the old high-pass entry goes. With one
        // cut there is no pair to convert, so the old entry has to stay as it was.
        EXPECT_EQ (param ("delay_filter_frequency").isValid(), row.frequency.has_value());
        if (row.frequency)
        {
            // The expected numbers are rounded to three decimals, and the tolerance matches that.
            EXPECT_NEAR ((float) param ("delay_filter_frequency")["value"], *row.frequency, 1.0e-3f);
            EXPECT_NEAR ((float) param ("delay_filter_width")["value"], *row.width, 1.0e-3f);
            EXPECT_FALSE (param ("delay_high_pass").isValid());
        }
        else
        {
            EXPECT_TRUE (param ("delay_high_pass").isValid());
        }
    }
}

// Puts one sample into the chunk under various ids and checks which track receives it. An id may
// be a trackId or the older "__legacy_index_" form with a track number.
TEST_F (ProcessorStateTest, EmbeddedSamplesFindTheirTrackByIdOrOlderIndex)
{
    // Gives track 1 to a drum and tracks 2 and 3 to samplers, which the rows below rely on.
    buildSong (*processor, { "samples", { "FMKick", "UserSampler", "UserSampler" }, 0, 0.0f }, 8);
    auto blob = save (*processor);
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (contents.samples.size(), 2u);

    struct Row
    {
        const char* name;
        juce::String id;
        int loadedTrack; // -1: dropped
    };
    // The older index counts the master as 0, so 3 means the second sampler. The sample is dropped
    // when the id is unknown, the index is the master's or past the four tracks, or the voice
    // there takes no sample.
    const Row rows[] = {
        { "older index", "__legacy_index_3", 3 },
        { "trackId", processor->getSequencer().getTrack (2)->trackId, 2 },
        { "unknown id", "0123456789abcdef0123456789abcdef", -1 },
        { "master index", "__legacy_index_0", -1 },
        { "index past the tracks", "__legacy_index_9", -1 },
        { "index of a drum voice", "__legacy_index_1", -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        StateChunkContents edited;
        // A deep copy. Plain assignment would share the node among the rows.
        edited.document = contents.document.createCopy();
        StateSampleSnapshot sample;
        sample.id = row.id;
        // None of the fixture's samples has this name, so it marks the voice that received the
        // edited one.
        sample.fileName = "moved.wav";
        sample.numChannels = contents.samples[0].numChannels;
        sample.numSamples = contents.samples[0].numSamples;
        sample.pcm16 = contents.samples[0].pcm16;
        edited.samples.push_back (std::move (sample));
        juce::MemoryBlock data;
        writeStateChunk (edited, data);

        RI909Processor restored;
        restored.setStateInformation (data.getData(), (int) data.getSize());
        for (int k = 1; k < restored.getSequencer().getNumTracks(); ++k)
        {
            if (auto* voice = dynamic_cast<SampleVoice*> (restored.getSequencer().getTrack (k)->voice.get()))
            {
                // Checks both directions: the expected track has the sample and the other samplers
                // do not. With loadedTrack at -1 no track number matches, so no voice may have it.
                EXPECT_EQ (voice->getSampleName() == "moved.wav", k == row.loadedTrack) << k;
            }
        }
    }
}

TEST_F (ProcessorStateTest, SavedSamplesGoIntoTheVoicesAndBackAsTheirOwnBitsWithoutText)
{
    // A sampler and a siren: the host's blob holds both samples' 16-bit data,
    // which a restore hands to the voices as they are and a save takes from
    // them as they are, neither making the samples' saved text on the way.
    buildSong (*processor, { "samples", { "UserSampler", "DubSiren" }, 0, 0.0f }, 12);
    const auto blob = save (*processor);
    const auto saved = readStateChunk (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (saved.samples.size(), 2u);

    RI909Processor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    auto& seq = restored.getSequencer();
    // The master and the two sampled voices.
    ASSERT_EQ (seq.getNumTracks(), 3);

    for (const auto& sample : saved.samples)
    {
        SCOPED_TRACE (sample.id);
        // Turns the saved id into a track index by way of the saved document. An id the song does
        // not know makes at() throw, which fails the test.
        const auto index = buildTrackIdIndexMap (saved.document.getChildWithName ("Sequencer")).at (sample.id);
        auto* voice = dynamic_cast<SampleVoice*> (seq.getTrack (index)->voice.get());
        ASSERT_NE (voice, nullptr);
        ASSERT_NE (voice->getSharedSample(), nullptr);
        EXPECT_EQ (voice->getSharedSample()->data, sample.pcm16);
        // No value means that the sample's text has not been made. The check runs before the
        // second save, so it speaks for the restore alone.
        EXPECT_FALSE (voice->getReadyEncodedData().has_value());
    }

    const auto again = save (restored);
    const auto resaved = readStateChunk (again.getData(), (int) again.getSize());
    ASSERT_EQ (resaved.samples.size(), 2u);
    // Compared by position, so the second save must also keep the order of the samples.
    for (size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ (resaved.samples[k].id, saved.samples[k].id);
        EXPECT_EQ (resaved.samples[k].fileName, saved.samples[k].fileName);
        EXPECT_EQ (resaved.samples[k].sampleRate, saved.samples[k].sampleRate);
        EXPECT_EQ (resaved.samples[k].pcm16, saved.samples[k].pcm16);
    }
    // The same check after saving, which shows that the save did not make the text either. The
    // cast needs no null check, since both tracks were found to hold a SampleVoice above.
    for (int k = 1; k < seq.getNumTracks(); ++k)
        EXPECT_FALSE (dynamic_cast<SampleVoice*> (seq.getTrack (k)->voice.get())->getReadyEncodedData().has_value()) << k;
}

// Checks the document used for presets, where the samples sit inside the song's tree and not in a
// separate part as in the host's chunk.
TEST_F (ProcessorStateTest, ThePresetDocumentHoldsOneSongWithItsSamples)
{
    buildSong (*processor, { "preset", { "UserSampler" }, 0, 0.0f }, 21);

    // The first round starts from a plain parameter state. The second starts from one that already
    // contains a song, because the loop ends by putting the whole document into the parameter
    // state.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        juce::MemoryBlock text;
        processor->getStateAsXmlText (text);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (text.getData(), (int) text.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("Parameters"));

        // Counts both tag names, so a song left behind under the other name would raise the count
        // to 2.
        int songs = 0;
        for (const auto* child : xml->getChildIterator())
            songs += child->hasTagName ("Sequencer") || child->hasTagName ("SequencerStateManager") ? 1 : 0;
        EXPECT_EQ (songs, 1);
        ASSERT_NE (xml->getChildByName ("Sequencer"), nullptr);
        EXPECT_NE (xml->getChildByName ("Sequencer")->toString().indexOf ("SampleData"), -1) << "samples inside the tree";

        // A state that already holds a song gets it replaced, not doubled.
        processor->getParameterState().replaceState (juce::ValueTree::fromXml (*xml));
    }
}

// Removes the pattern bank from a saved song, then edits patterns the host switches to. The edits
// must reach the bank, be saved from there and come back in another processor.
TEST_F (ProcessorStateTest, ASongSavedWithoutItsBankKeepsEditsOfThePatternsTheHostSwitchesTo)
{
    buildSong (*processor, { "drums", { "FMKick", "ClapVoice" }, 0, 0.0f }, 4);
    const auto blob = save (*processor);
    auto contents = readStateChunk (blob.getData(), (int) blob.getSize());
    auto song = contents.document.getChildWithName ("Sequencer");
    // Both `song` and the document refer to the same nodes, so removing the child here removes it
    // from what is written next.
    song.removeChild (song.getChildWithName ("Patterns"), nullptr);
    juce::MemoryBlock withoutBank;
    writeStateChunk (contents, withoutBank);

    RI909Processor restored;
    // Needed because each pattern switch below renders a block.
    restored.prepareToPlay (48000.0, 512);
    restored.setStateInformation (withoutBank.getData(), (int) withoutBank.getSize());
    auto& seq = restored.getSequencer();
    ASSERT_EQ (seq.getNumTracks(), 3);

    // Acts as the host does: it sets the parameter, then lets a block take it up. The sequencer
    // has not switched until that block has run.
    const auto hostSwitch = [&] (int pattern)
    {
        auto* parameter = restored.getParameterState().getParameter ("currentPattern");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) pattern));
        renderOneBlock (restored);
        ASSERT_EQ (seq.getCurrentPattern(), pattern);
    };

    // Patterns 1 to 3 start empty; each gets one step on the kick, then the host goes on.
    for (int p = 1; p <= 3; ++p)
    {
        hostSwitch (p);
        // Patterns 1, 2 and 3 get steps 41, 42 and 43, so an edit that lands in the wrong pattern
        // is recognised by its step.
        seq.setStep (1, 40 + p, true);
    }
    // Leaves pattern 3 before saving, so that its edit too has to survive a switch away from it.
    hostSwitch (0);

    const auto saved = save (restored);
    RI909Processor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto kick = reloaded.getSequencer().getTrack (1)->trackId;
    for (int p = 1; p <= 3; ++p)
    {
        // The whole row of 64 steps is compared, so a stray step from another pattern fails as
        // surely as a missing one.
        std::array<bool, 64> expected {};
        expected[(size_t) (40 + p)] = true;
        EXPECT_TRUE (reloaded.getSequencer().getPatternTrackEntry (p, kick).steps == expected) << "pattern " << p;
    }
}

// Loads two written files into wavetable tracks and restores them twice, from the host's blob and
// from the song's tree. Names, encoded data, previews and the values read from the table must
// agree.
TEST_F (ProcessorStateTest, WavetableTracksKeepTheirFramesThroughTheHostAndTheSongState)
{
    // A stereo and a four-channel file, written here, each channel its own
    // sine, on two wavetable tracks.
    const auto folder = juce::File::createTempFile ("wavetables");
    ASSERT_TRUE (folder.createDirectory());
    auto& seq = processor->getSequencer();
    const struct { int channels, frames; } files[] { { 2, 6000 }, { 4, 9000 } };

    for (const auto& file : files)
    {
        const auto path = folder.getChildFile (juce::String (file.channels) + "ch.wav");
        juce::AudioBuffer<float> audio (file.channels, file.frames);

        // Channel c runs at c + 1 times the base rate and starts c radians later, so mixed-up
        // channels cannot look alike. The peak of 0.6 leaves room below full scale.
        for (int c = 0; c < file.channels; ++c)
            for (int i = 0; i < file.frames; ++i)
                audio.setSample (c, i, 0.6f * std::sin (0.004f * (float) ((c + 1) * i) + (float) c));

        {
            // The scope matters: the writer finishes the file when it is destroyed, and that has
            // to happen before the track loads it.
            std::unique_ptr<juce::OutputStream> stream (path.createOutputStream());
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                stream.get(), 44100.0, (unsigned int) file.channels, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            // A writer that was created owns the stream and deletes it. Releasing it here, after
            // the null check, avoids a second deletion, while a failed creation still leaves the
            // stream to its unique_ptr.
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, file.frames));
        }

        const auto track = seq.addTrack ("WavetableSynth");
        ASSERT_GT (track, 0);
        juce::String error;
        ASSERT_TRUE (seq.loadSampleFromFile (track, path, &error)) << error;
    }

    auto wavetableOf = [] (RI909Processor& p, int track)
    {
        return dynamic_cast<WavetableSynthVoice*> (p.getSequencer().getTrack (track)->voice.get());
    };

    // The two ways a song is stored: the chunk keeps samples beside the document, the tree keeps
    // them inside it.
    const auto blob = save (*processor);
    const auto songTree = StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes);
    RI909Processor fromHost, fromSong;
    fromHost.setStateInformation (blob.getData(), (int) blob.getSize());
    StateRestore::restoreFromValueTree (fromSong.getSequencer(), songTree);

    for (int track = 1; track <= 2; ++track)
    {
        SCOPED_TRACE (track);
        auto* original = wavetableOf (*processor, track);
        ASSERT_NE (original, nullptr);
        ASSERT_TRUE (original->getSampleInfo().has_value());
        // The stereo file keeps its two channels, while the file with four is held as one.
        EXPECT_EQ (original->getSampleInfo()->numChannels, track == 1 ? 2 : 1);
        EXPECT_EQ (seq.getWavetableFrameData (track), original->getFramePreviewJson());

        for (auto* restoredProcessor : { &fromHost, &fromSong })
        {
            auto* restored = wavetableOf (*restoredProcessor, track);
            ASSERT_NE (restored, nullptr);
            ASSERT_TRUE (restored->getSampleInfo().has_value());
            EXPECT_EQ (restored->getSampleInfo()->name, original->getSampleInfo()->name);
            EXPECT_EQ (restored->getSampleDataBase64(), original->getSampleDataBase64());
            EXPECT_EQ (restored->getFramePreviewJson(), original->getFramePreviewJson());

            // The frames played: the carrier over phases and positions.
            original->prepare (44100.0);
            // Both voices are prepared at the same rate before their tables are read, so a
            // difference can only come from the data.
            restored->prepare (44100.0);

            // Phase and position move at different paces: k = 10 reads position 1.0, and k = 11
            // returns to position 0.0 at phase 0.341. The values must be equal to the bit.
            for (int k = 0; k < 200; ++k)
                ASSERT_EQ (restored->readWavetable (0.031f * (float) k, (float) (k % 11) / 10.0f, 0.0f, 0.0f),
                           original->readWavetable (0.031f * (float) k, (float) (k % 11) / 10.0f, 0.0f, 0.0f)) << k;
        }
    }

    folder.deleteRecursively();
}

// Host parameter names follow the restored tracks: the custom name where there is one, else the
// voice's name, and a plain number where the song has no such track.
TEST_F (ProcessorStateTest, ARestoreNamesTheHostParametersAfterTheRestoredTracks)
{
    RI909Processor named, empty;
    auto& seq = named.getSequencer();
    ASSERT_GT (seq.addTrack ("FMKick"), 0);
    ASSERT_GT (seq.addTrack ("DaisySPSnare"), 0);
    seq.setTrackCustomName (1, "Thunder");
    // Track 2 gets no custom name, so its name comes from its voice. It is read here and not
    // written out in the rows.
    const auto voiceName = seq.getTrackName (2);
    const auto namedBlob = save (named), emptyBlob = save (empty);

    auto nameOf = [this] (const char* id) { return processor->getParameterState().getParameter (id)->getName (100); };
    struct Row
    {
        const char* id;
        juce::String afterNamedSong;
    };
    // The song has two tracks, so trackVolume_3 belongs to none of them and has to keep its
    // numbered name.
    const Row rows[] = {
        { "trackVolume_1", "Thunder Volume" },
        { "t1_filter_frequency", "Thunder - Filter Frequency" },
        { "trackVolume_2", voiceName + " Volume" },
        { "t2_filter_frequency", voiceName + " - Filter Frequency" },
        { "trackVolume_3", "Track 3 Volume" },
    };

    processor->setStateInformation (namedBlob.getData(), (int) namedBlob.getSize());
    for (const auto& row : rows)
        EXPECT_EQ (nameOf (row.id), row.afterNamedSong) << row.id;

    // And back: a song without those tracks takes their names away again.
    processor->setStateInformation (emptyBlob.getData(), (int) emptyBlob.getSize());
    EXPECT_EQ (nameOf ("trackVolume_1"), "Track 1 Volume");
    EXPECT_EQ (nameOf ("t1_filter_frequency"), "Track 1 - Filter Frequency");
}

TEST_F (ProcessorStateTest, AVeryLongTrackNameIsCutWhereItComesIn)
{
    // A state written with a 1 MB track name (by a build that kept names
    // whole); the page then renames a track to as long a name.
    RI909Processor source;
    ASSERT_GT (source.getSequencer().addTrack ("FMKick"), 0);
    juce::String longName;
    {
        juce::MemoryOutputStream text;
        // The text is plain ASCII, so its size in bytes equals its length in characters.
        for (int k = 0; text.getDataSize() < ((size_t) 1 << 20); ++k)
            text << "Kick " << k << " ";
        longName = text.toString();
    }
    ASSERT_GT (longName.length(), 1 << 20);
    // Written straight into the field, so the name goes into the blob at full length and the cut
    // is left to the reading side.
    source.getSequencer().getTrack (1)->customName = longName;
    const auto blob = save (source);
    const auto cut = longName.substring (0, SequencerTrack::maxNameLength);

    std::int64_t peak = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    {
        // Encloses just the restore. The peak has to be read before the scope ends and takes the
        // measurement with it.
        const quaro::test::ScopedHeapPeak measuring;
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        peak = measuring.peakBytes();
    }
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    std::cout << "[ memory ] a state with a 1 MB track name: " << peak / 1000000 << " MB at the peak, "
              << juce::String (elapsedMs, 0) << " ms" << std::endl;

    // Names are compared by length and text, without printing a megabyte.
    const auto expectName = [] (const juce::String& name, const juce::String& expected)
    {
        EXPECT_EQ (name.length(), expected.length());
        EXPECT_TRUE (name == expected) << name.substring (0, 40) << "...";
    };
    auto& seq = processor->getSequencer();
    ASSERT_EQ (seq.getNumTracks(), 2);
    expectName (seq.getTrackName (1), cut);
    auto* volume = processor->getParameterState().getParameter ("trackVolume_1");
    auto* filter = processor->getParameterState().getParameter ("t1_filter_frequency");
    expectName (volume->getName (0), cut + " Volume");
    // A length of 0 asks for the whole name, while 128 cuts it. The first 128 characters come from
    // the track's name alone as long as maxNameLength is at least 128.
    expectName (filter->getName (128), longName.substring (0, 128));
    expectName (filter->getName (0), cut + " - Filter Frequency");

    // The tree is read whole, the name is kept once: a few times the state's size.
    if (quaro::test::ScopedHeapPeak::isActive())
    {
        EXPECT_LT (peak, (std::int64_t) 16 * (std::int64_t) blob.getSize());
    }

    // The added "!" lies past the cut, so the result must be the same name as after the restore.
    processor->getStateManager()->setTrackName (1, longName + "!");
    expectName (seq.getTrackName (1), cut);
    expectName (volume->getName (0), cut + " Volume");
}

//==============================================================================
namespace
{
/** The demo song's blob, as the host tool hands it over, read into its parts. */
StateChunkContents demoSongContents()
{
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    return readStateChunk (blob.getData(), (int) blob.getSize());
}

/** The song's "Track" elements: the master first, then the tracks in order. */
std::vector<juce::ValueTree> songTracks (const juce::ValueTree& document)
{
    // Slot 0 is reserved for the master, wherever it stands in the song. The trees returned are
    // handles, so changing one changes the document, and the corruptions below depend on that.
    std::vector<juce::ValueTree> tracks (1);
    for (const auto& child : document.getChildWithName ("Sequencer"))
    {
        // The song has other children besides its tracks, such as "Patterns".
        if (! child.hasType ("Track"))
            continue;
        if ((bool) child.getProperty ("isMaster", false))
            tracks[0] = child;
        else
            tracks.push_back (child);
    }
    return tracks;
}

void setEveryBaseParameter (juce::ValueTree track, double value)
{
    // A track without this child gives an invalid tree with no properties, and the loop does
    // nothing. Replacing a value does not move the properties, so walking them by index is sound.
    auto base = track.getChildWithName ("BaseParameters");
    for (int i = 0; i < base.getNumProperties(); ++i)
        base.setProperty (base.getPropertyName (i), value, nullptr);
}

/** Every "values" list of step automation in the tree, each value replaced. */
void setEveryStepValue (juce::ValueTree tree, const juce::String& value)
{
    if (tree.hasProperty ("values"))
    {
        juce::StringArray values;
        values.addTokens (tree["values"].toString(), ",", {});
        for (auto& v : values)
            v = value;
        tree.setProperty ("values", values.joinIntoString (","), nullptr);
    }
    for (auto child : tree)
        setEveryStepValue (child, value);
}

/** Sets the host value of that id, adding it as older documents hold every host value. */
void setHostValue (juce::ValueTree document, const juce::String& id, double value)
{
    // Leaves at the first match, so a value the document already holds is replaced and an entry is
    // added only when none was found.
    for (auto child : document)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return (void) child.setProperty ("value", value, nullptr);
    document.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
}

// What one run sounded like. `finite` turns false at the first NaN or infinity and stays so; such
// samples count as zero in `rms`, which therefore remains a usable number.
struct Heard
{
    bool finite = true;
    float rms = 0.0f;
};
} // namespace

/*  Copies of the demo song with bad numbers where the song is read, handed
    over as a host would: each bad value is refused (the field keeps its
    default) or clamped into its range, the rest of the song stays as it was
    saved, and the song plays, finite and about as loud as the clean copy. */
TEST_F (ProcessorStateTest, BadNumbersInASavedSongAreRefusedOrClampedAndTheRestPlays)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto clean = demoSongContents();
    ASSERT_TRUE (clean.document.isValid());
    ASSERT_GE (songTracks (clean.document).size(), 3u);

    // Plays a state in the given processor the way a host would: play head, preparation, state,
    // then blocks with the clock moving on.
    const auto play = [] (RI909Processor& p, const StateChunkContents& contents)
    {
        juce::MemoryBlock blob;
        writeStateChunk (contents, blob);
        FixedPlayHead head;
        head.info.setBpm (124.0);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 512);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        Heard heard;
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        double sum = 0.0;
        // 160 blocks of 512 make 81920 frames, about 1.7 seconds at 48 kHz.
        constexpr int blocks = 160; // about two bars at 124 BPM
        for (int i = 0; i < blocks; ++i)
        {
            midi.clear();
            p.processBlock (buffer, midi);
            // The host's clock has to advance by one block each time, or the song would stay at
            // its first position.
            head.info.setTimeInSamples (*head.info.getTimeInSamples() + 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 512; ++k)
                {
                    const auto x = buffer.getSample (ch, k);
                    heard.finite = heard.finite && std::isfinite (x);
                    sum += std::isfinite (x) ? (double) x * x : 0.0;
                }
        }
        // The play head lives in this function while the processor lives on in the caller, so the
        // pointer must be taken back before returning.
        p.setPlayHead (nullptr);
        heard.rms = (float) std::sqrt (sum / (blocks * 512 * 2));
        return heard;
    };

    RI909Processor reference;
    const auto cleanHeard = play (reference, clean);
    ASSERT_TRUE (cleanHeard.finite);
    // Each corrupted copy is measured against this level. Were the clean song silent, the
    // comparison would say nothing.
    ASSERT_GT (cleanHeard.rms, 0.01f);
    const auto& cleanSeq = reference.getSequencer();

    // A refused value is as if the song held none: the song without any
    // base parameters shows what each parameter then has.
    StateChunkContents withoutBase;
    // Only the document is copied, without samples: this processor is asked for its parameter
    // values, not for its sound.
    withoutBase.document = clean.document.createCopy();
    for (auto& t : songTracks (withoutBase.document))
        t.removeChild (t.getChildWithName ("BaseParameters"), nullptr);
    RI909Processor unset;
    ASSERT_TRUE (play (unset, withoutBase).finite);
    // Compares the base value of each parameter on the master and tracks 1 and 5 with a song that
    // stored none. It refers to `unset`, which has to live as long as the rows do.
    const auto refusedParameters = [&unset] (RI909Processor& p)
    {
        for (int track : { 0, 1, 5 })
            for (const auto& [id, parameter] : p.getSequencer().getTrack (track)->parameters)
            {
                if (const auto* expected = unset.getSequencer().getTrack (track)->findParameter (id))
                {
                    EXPECT_FLOAT_EQ (parameter.getInputValue (vurn::ModulatedParameter::baseSlot),
                                     expected->getInputValue (vurn::ModulatedParameter::baseSlot)) << track << " " << id;
                }
            }
    };

    // `corrupt` changes a copy of the document before it is packed; `check` looks at the processor
    // after it has read and played the result.
    struct Row
    {
        const char* name;
        std::function<void (juce::ValueTree&)> corrupt;
        std::function<void (RI909Processor&)> check;
    };
    // A number that is no number falls back to the default: volume 1, swing 50, humanize 0, pan 0.
    // A volume of 1.0e30 is clamped to 2 instead. For base parameters, minus infinity and -1.0e30
    // count as refused, while a value a little beyond the range is clamped.
    const Row rows[] = {
        { "NaN master volume", [&] (auto& d) { songTracks (d)[0].setProperty ("mixerVolume", nan, nullptr); },
          [] (RI909Processor& p) { EXPECT_FLOAT_EQ (p.getSequencer().getTrackVolume (0), 1.0f); } },
        { "NaN track mixer volume", [&] (auto& d) { songTracks (d)[1].setProperty ("mixerVolume", nan, nullptr); },
          [&] (RI909Processor& p)
          {
              EXPECT_FLOAT_EQ (p.getSequencer().getTrackVolume (1), 1.0f);
              EXPECT_FLOAT_EQ (p.getSequencer().getTrackVolume (2), cleanSeq.getTrackVolume (2)) << "the other tracks keep theirs";
          } },
        { "huge track mixer volume", [&] (auto& d) { songTracks (d)[2].setProperty ("mixerVolume", 1.0e30, nullptr); },
          [] (RI909Processor& p) { EXPECT_FLOAT_EQ (p.getSequencer().getTrackVolume (2), 2.0f); } },
        { "NaN track fields", [&] (auto& d)
          {
              for (const char* field : { "swing", "humanize", "mixerPan" })
                  songTracks (d)[1].setProperty (field, nan, nullptr);
          },
          [] (RI909Processor& p)
          {
              const auto& seq = p.getSequencer();
              EXPECT_FLOAT_EQ (seq.getTrackSwing (1), 50.0f);
              EXPECT_FLOAT_EQ (seq.getTrackHumanize (1), 0.0f);
              EXPECT_FLOAT_EQ (seq.getTrackPan (1), 0.0f);
          } },
        { "NaN base parameters of every track", [&] (auto& d) { for (auto& t : songTracks (d)) setEveryBaseParameter (t, nan); },
          refusedParameters },
        { "minus infinite base parameters of every track", [&] (auto& d) { for (auto& t : songTracks (d)) setEveryBaseParameter (t, -inf); },
          refusedParameters },
        { "huge negative base parameters of every track", [&] (auto& d) { for (auto& t : songTracks (d)) setEveryBaseParameter (t, -1.0e30); },
          refusedParameters },
        { "a base parameter just past its range", [&] (auto& d)
          {
              // The bad value lies half a range above the maximum: a range of 0 to 10 would give
              // 15. That is near enough to be clamped and not refused.
              const auto* definition = ParameterRegistry::Registry::getInstance().findDefinition ("filter_frequency");
              songTracks (d)[1].getChildWithName ("BaseParameters")
                  .setProperty ("filter_frequency", definition->maxValue + 0.5 * (definition->maxValue - definition->minValue), nullptr);
          },
          [] (RI909Processor& p)
          {
              const auto* parameter = p.getSequencer().getTrack (1)->findParameter ("filter_frequency");
              ASSERT_NE (parameter, nullptr);
              EXPECT_FLOAT_EQ (parameter->getInputValue (vurn::ModulatedParameter::baseSlot), parameter->getMaxValue()) << "clamped";
          } },
        { "NaN host macro values", [&] (auto& d) { for (int m = 1; m <= 8; ++m) setHostValue (d, "macro" + juce::String (m), nan); },
          [] (RI909Processor& p) { EXPECT_TRUE (std::isfinite (hostValue (p, "macro1"))); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        StateChunkContents bad;
        // A deep copy, so that one row's damage does not reach the clean document or the next row.
        bad.document = clean.document.createCopy();
        // The samples go along, so that the sampled tracks sound and the loudness can be compared
        // with the clean run.
        for (const auto& sample : clean.samples)
        {
            StateSampleSnapshot copy;
            copy.id = sample.id;
            copy.fileName = sample.fileName;
            copy.sampleRate = sample.sampleRate;
            copy.numChannels = sample.numChannels;
            copy.numSamples = sample.numSamples;
            copy.pcm16 = sample.pcm16;
            bad.samples.push_back (std::move (copy));
        }
        row.corrupt (bad.document);

        RI909Processor p;
        const auto heard = play (p, bad);
        // A notice would mean that the state was refused as a whole, and the checks below would
        // then look at the wrong song.
        EXPECT_EQ (p.takeStateReadNotice(), "") << "the song was read";
        EXPECT_EQ (p.getSequencer().getNumTracks(), cleanSeq.getNumTracks());
        EXPECT_TRUE (heard.finite);
        // A wide margin, because a defaulted volume or parameter changes the level: with a clean
        // level of 0.1, more than 0.03 is enough.
        EXPECT_GT (heard.rms, 0.3f * cleanHeard.rms) << "the song plays on";
        row.check (p);
    }
}

//==============================================================================
namespace
{
/** Every voice type that draws noise, the modal hats among them, hit on
    every other step; the string plays its noise burst and its dispersion's
    jitter. */
void buildNoisySong (RI909Processor& processor)
{
    // The order fixes the track numbers, from KarplusString on track 1 to RytmKick on track 13.
    // The tests below switch, duplicate and remove tracks by these numbers.
    const char* noisy[] = { "KarplusString", "SnareVoice", "DaisySPSnare", "DaisySPSynthSnare", "DaisySPSynthKick",
                            "HiHatVoice", "ModalHiHat1", "ModalHiHat2", "ClapVoice", "BurstClapVoice",
                            "ResonantClap2Voice", "ZibNoiseMachine", "RytmKick" };
    auto& seq = processor.getSequencer();
    seq.setTempo (132.0);

    for (const auto* voice : noisy)
    {
        const int t = seq.addTrack (voice);
        ASSERT_GT (t, 0) << voice;
        // Even tracks play steps 0, 2, 4 and so on, odd tracks 1, 3, 5, so some voice is struck on
        // each of the 16 steps.
        for (int step = t % 2; step < 16; step += 2)
            seq.setStep (t, step, true);
    }

    // Track 1 has to be the KarplusString, as both parameters belong to that voice.
    seq.setTrackParameter (1, "voice_karplusstring_excitation_type", 0.0f);
    seq.setTrackParameter (1, "voice_karplusstring_nonlinearity", 1.0f);
}

/** The first sample where two renders differ, or "" where they agree to the bit. */
std::string firstDifferentSample (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Checked first, since the loops below take their bounds from `a` and would read outside a
    // smaller `b`.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return "the renders differ in size";

    float largest = 0.0f;
    std::string first;

    // Channels are scanned one after the other, so the position reported is the first within the
    // lowest channel that differs, not the earliest in time. The scan goes on to the end to find
    // the largest difference.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
            {
                if (first.empty())
                    first = "channel " + std::to_string (c) + ", sample " + std::to_string (i);
                largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
            }

    return first.empty() ? first : first + " first, by up to " + std::to_string (largest);
}
} // namespace

TEST_F (ProcessorStateTest, OneStateRendersTheSameInEveryInstanceWhateverElseItMadeBefore)
{
    // The instance that built the song loads its own state back; a second
    // one made other tracks first and loads it too. Both play it to the bit,
    // and again after the same voice switch, made while the voices ring.
    RI909Processor first, second;
    buildNoisySong (first);
    // Gives this instance a past the other lacks, so noise that depended on how many voices or
    // tracks were made before would now differ.
    for (const auto* voice : { "ModalHiHat2", "KarplusString", "SnareVoice" })
        ASSERT_GT (second.getSequencer().addTrack (voice), 0);

    FixedPlayHead head;
    head.info.setBpm (132.0);
    head.info.setIsPlaying (true);
    // Saved before anything has played, and loaded by both instances, including the one that built
    // the song. Both therefore start from restored voices.
    const auto blob = save (first);
    std::vector<juce::AudioBuffer<float>> renders;

    for (auto* p : { &first, &second })
    {
        // One play head serves both instances, so it goes back to the start for the second.
        head.info.setTimeInSamples (0);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        p->setPlayHead (&head);
        p->prepareToPlay (48000.0, 512);
        renders.push_back (playFromHead (*p, head.info, 200));
        // Comes straight after the first render, with notes still sounding, and the second part
        // plays on from there.
        ASSERT_TRUE (p->getSequencer().switchTrackVoice (3, "ZibNoiseMachine"));
        renders.push_back (playFromHead (*p, head.info, 100));
        p->setPlayHead (nullptr);
    }

    // The list holds two parts of the first instance, then two of the second: part 0 compares
    // entries 0 and 2, part 1 entries 1 and 3.
    for (size_t part = 0; part < 2; ++part)
    {
        SCOPED_TRACE (part == 0 ? "as loaded" : "after the voice switch");
        // Two silent renders would agree as well, so the song has to be heard before the
        // comparison counts.
        ASSERT_GT (renders[part].getMagnitude (0, 0, renders[part].getNumSamples()), 0.01f) << "the song plays";
        EXPECT_EQ (firstDifferentSample (renders[part], renders[part + 2]), "");
    }
}

TEST_F (ProcessorStateTest, AVoiceAnEditMakesPlaysTheNoiseItsSavedSongPlaysElsewhere)
{
    // Each edit gives tracks fresh voices. What the edited instance plays
    // next is what its saved state plays in another instance, which made
    // other voices before loading it: a fresh voice's noise follows from the
    // song alone.
    struct Row
    {
        const char* name;
        std::function<void (RI909Processor&)> edit;
    };
    // Wraps an edit in snapshots from before and after it and records the pair, which gives undo
    // and redo something to act on.
    const auto recorded = [] (const juce::String& what, RI909Processor& p, const std::function<void()>& edit)
    {
        auto& manager = *p.getStateManager();
        const auto before = manager.createUndoSnapshot();
        edit();
        manager.recordStateAction (what, before, manager.createUndoSnapshot());
    };
    // The first row makes no further edit, since building the song has already made fresh voices.
    // Undoing the removal brings track 1 back with a new voice, and redoing the switch makes track
    // 8's voice once more.
    const Row rows[] {
        { "new tracks", [] (RI909Processor&) {} },
        { "a voice switch", [] (RI909Processor& p) { ASSERT_TRUE (p.getSequencer().switchTrackVoice (2, "ModalHiHat1")); } },
        { "a duplicate", [] (RI909Processor& p) { ASSERT_GT (p.getSequencer().duplicateTrack (7), 0); } },
        { "undo of a removal", [&] (RI909Processor& p)
          {
              recorded ("Remove", p, [&] { p.getSequencer().removeTrack (1); });
              ASSERT_TRUE (p.getStateManager()->undo());
          } },
        { "redo of a voice switch", [&] (RI909Processor& p)
          {
              recorded ("Switch", p, [&] { ASSERT_TRUE (p.getSequencer().switchTrackVoice (8, "KarplusString")); });
              ASSERT_TRUE (p.getStateManager()->undo());
              ASSERT_TRUE (p.getStateManager()->redo());
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        FixedPlayHead head;
        head.info.setBpm (132.0);
        head.info.setIsPlaying (true);
        head.info.setTimeInSamples (0);

        RI909Processor edited;
        // Prepared before the song is built, so its voices are made inside an instance that is
        // ready to play.
        edited.prepareToPlay (48000.0, 512);
        buildNoisySong (edited);
        row.edit (edited);
        // Taken after the edit and before playing, so that both instances start from the same
        // point of the song.
        const auto blob = save (edited);
        // A loaded song starts at its values; the edits made before the
        // edited instance played would glide there from its voices' defaults.
        edited.getSequencer().jumpToTrackValues();
        edited.setPlayHead (&head);
        const auto heard = playFromHead (edited, head.info, 100);
        edited.setPlayHead (nullptr);

        RI909Processor elsewhere;
        // Voices made before the load, which must leave no trace in the noise of the loaded song.
        for (const auto* voice : { "ModalHiHat2", "KarplusString", "SnareVoice", "HiHatVoice" })
            ASSERT_GT (elsewhere.getSequencer().addTrack (voice), 0);
        elsewhere.prepareToPlay (48000.0, 512);
        elsewhere.setStateInformation (blob.getData(), (int) blob.getSize());
        // The edited instance has moved the head on by 100 blocks, and the second render has to
        // start at zero too.
        head.info.setTimeInSamples (0);
        elsewhere.setPlayHead (&head);
        const auto loaded = playFromHead (elsewhere, head.info, 100);
        elsewhere.setPlayHead (nullptr);

        ASSERT_GT (heard.getMagnitude (0, 0, heard.getNumSamples()), 0.01f) << "the song plays";
        EXPECT_EQ (firstDifferentSample (heard, loaded), "");
    }
}
