// A host that lists the plug-in's parameters by name (Ardour reads them once,
// when it makes the plug-in) must be able to tell every one apart: the
// parameters of the voices a track slot may hold share labels ("Decay",
// "Volume") from voice to voice, and two tracks of a song may share a name.
#include "ProcessorFixture.h"

#include "../../tools/demo-song/HostStateFile.h"
#include "support/TestEnvironment.h"

#include <map>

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

    // Two tracks of one name, and a track named as another slot is numbered.
    auto& seq = processor->getSequencer();
    seq.setTrackCustomName (2, seq.getTrackName (1));
    seq.setTrackCustomName (3, "Track 5");
    processor->refreshTrackParameterNames();
    EXPECT_TRUE (repeatedNames (*processor).empty()) << "tracks of one name: " << listed (repeatedNames (*processor));
}
