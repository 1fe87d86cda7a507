// A host that lists the plug-in's parameters by name (Ardour reads them once,
// when it makes the plug-in) must be able to tell every one apart: the
// parameters of the voices a track slot may hold share labels ("Decay",
// "Volume") from voice to voice, and two tracks of a song may share a name.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "state/SequencerStateManager.h"
#include "support/TestEnvironment.h"

#include <functional>
#include <map>
#include <utility>

namespace
{
/** Every name the host reads that more than one parameter has, with how many have it. */
std::map<juce::String, int> repeatedNames (juce::AudioProcessor& p)
{
    std::map<juce::String, int> count;
    for (auto* parameter : p.getParameters())
        ++count[parameter->getName (128)];
    std::erase_if (count, [] (const auto& entry) { return entry.second < 2; });
    return count;
}

std::string listed (const std::map<juce::String, int>& names)
{
    juce::String text;
    int shown = 0;
    for (const auto& [name, n] : names)
        if (shown++ < 12)
            text << "\"" << name << "\" x" << n << "; ";
    return (text + juce::String (names.size()) + " repeated names").toStdString();
}

class HostParameterNamesTest : public ProcessorTest
{
};
} // namespace

TEST_F (HostParameterNamesTest, EveryHostParameterHasANameOfItsOwn)
{
    ASSERT_GT (processor->getParameters().size(), 4000);
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "the default song: " << listed (repeatedNames (*processor));

    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    ASSERT_FALSE (blob.isEmpty());
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_GT (processor->getSequencer().getNumTracks(), 8);
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "the demo song: " << listed (repeatedNames (*processor));

    // Two tracks of one name, a track named as another slot is numbered, one
    // named as the first of the two is told apart from the others, and one
    // whose volume would read as a parameter of another ("Bass - 303" beside
    // "Bass" and its "303 Volume").
    auto& seq = processor->getSequencer();
    juce::String volumeOfTrack7;
    for (auto* parameter : processor->getParameters())
        if (const auto name = parameter->getName (128); name.endsWith (" Volume") && name.startsWith (seq.getTrackName (7) + " - "))
            volumeOfTrack7 = name.dropLastCharacters (juce::String (" Volume").length());
    ASSERT_TRUE (volumeOfTrack7.isNotEmpty());
    seq.setTrackCustomName (2, seq.getTrackName (1));
    seq.setTrackCustomName (3, "Track 5");
    seq.setTrackCustomName (4, seq.getTrackName (1) + " (Track 1)");
    seq.setTrackCustomName (8, volumeOfTrack7);
    processor->refreshTrackParameterNames();
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "tracks of one name: " << listed (repeatedNames (*processor));

    // Two macros of one name, one named as another is numbered, and macros
    // named as a track's volume, an LFO's setting and the pattern are.
    auto& macros = seq.macroManager;
    macros.setMacroName (0, "Filter");
    macros.setMacroName (1, "Filter");
    macros.setMacroName (2, "Macro 4");
    macros.setMacroName (3, seq.getTrackName (7) + " Volume");
    macros.setMacroName (4, "LFO 1 Rate");
    macros.setMacroName (5, "Pattern");
    processor->refreshMacroParameterNames();
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "macros of one name: " << listed (repeatedNames (*processor));

    // A track renamed as a macro's name reads: the macro gives way.
    macros.setMacroName (6, "Cowbell Volume");
    processor->refreshMacroParameterNames();
    seq.setTrackCustomName (5, "Cowbell");
    processor->refreshTrackParameterNames();
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "a track named after a macro: " << listed (repeatedNames (*processor));
}

/*  Kick, snare and hi-hat in slots 1 to 3; a structural edit recorded as the
    page records it (one gesture), then undone and redone: after each step
    every slot's volume and parameters show the host the name of the track
    that sits there now, and a slot left without a track its number.
*/
TEST_F (HostParameterNamesTest, NamesFollowTheTracksThroughUndoAndRedoOfStructuralEdits)
{
    // Each edit leaves other tracks at the indexes, a slot without its track, or another voice's name.
    using Edit = std::pair<const char*, std::function<void (SequencerStateManager&)>>;
    const Edit edits[] = {
        { "Move Track", [] (SequencerStateManager& m) { m.moveTrack (0, 2); } },
        { "Remove Track", [] (SequencerStateManager& m) { m.removeTrack (1); } },
        { "Add Track", [] (SequencerStateManager& m) { m.addTrack ("ClapVoice"); } },
        { "Switch Voice", [] (SequencerStateManager& m) { m.switchTrackVoice (2, "ClapVoice"); } },
    };

    const auto expectNamesOfTheTracks = [] (RI909Processor& p)
    {
        auto& seq = p.getSequencer();
        for (int slot = 1; slot < 17; ++slot)
        {
            const auto track = slot < seq.getNumTracks() ? seq.getTrackName (slot) : "Track " + juce::String (slot);
            EXPECT_EQ (p.getParameterState().getParameter ("trackVolume_" + juce::String (slot))->getName (128), track + " Volume")
                << "slot " << slot;
            EXPECT_TRUE (p.getParameterState().getParameter ("t" + juce::String (slot) + "_delay_mix")->getName (128).startsWith (track + " - "))
                << "slot " << slot;
        }
    };

    for (const auto& [name, edit] : edits)
    {
        SCOPED_TRACE (name);
        processor = std::make_unique<RI909Processor>();
        processor->prepareToPlay (48000.0, 512);
        auto& manager = *processor->getStateManager();
        for (const auto* voice : { "FMKick", "SnareVoice", "HiHatVoice" })
            ASSERT_GT (manager.addTrack (voice), 0);
        manager.forgetHistory();

        manager.beginUndoTransaction (name);
        edit (manager);
        manager.endUndoTransaction();
        expectNamesOfTheTracks (*processor);
        for (int pass = 0; pass < 2; ++pass)
            for (const bool back : { true, false })
            {
                SCOPED_TRACE (back ? "undo" : "redo");
                ASSERT_TRUE (back ? manager.undo() : manager.redo());
                expectNamesOfTheTracks (*processor);
            }
    }
}
