// Builds the demo song through the engine's API and writes the plug-in's
// state to the file named on the command line, in the form a VST3 host of
// this framework stores it (and quaro-host's --state-in reads): the
// processor's blob as the component's state.
//
//   quaro-make-demo-song <out.state>

#include "HostStateFile.h"
#include "shell/RI909Processor.h"
#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct Part
{
    const char* voice;
    float filterFrequency;
    float volume;
    float swing;
    // One row of 16 steps per pattern; 'x' plays.
    std::array<const char*, 3> patterns;
};

const Part parts[] = {
    { "FMKick",       9000.0f, 0.9f,  50.0f, { "x...x...x...x...", "x...x...x..x.x..", "x..x..x...x..x.." } },
    { "DaisySPSnare", 8000.0f, 0.7f,  50.0f, { "....x.......x...", "....x.......x..x", "....x..x....x..." } },
    { "ClapVoice",    7000.0f, 0.55f, 50.0f, { "............x...", "....x.......x...", "....x...x...x..." } },
    { "HiHatVoice",   12000.0f, 0.4f, 58.0f, { "..x...x...x...x.", "x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx" } },
    { "ModalHiHat1",  10000.0f, 0.35f, 58.0f, { "..............x.", "......x.......x.", "..x...x...x...x." } },
    { "DubSiren",     5000.0f, 0.3f,  50.0f, { "................", "x...............", "x.......x......." } },
};

/** Track ids are fresh random ones; the shipped file gets fixed ones so
    that every run writes the same bytes. */
juce::ValueTree withFixedTrackIds (const juce::ValueTree& song)
{
    auto xml = song.toXmlString();
    int n = 0;
    for (const auto& track : song)
        if (track.hasType ("Track"))
        {
            const auto id = track.getProperty ("trackId").toString();
            if (id.isNotEmpty())
                xml = xml.replace (id, juce::String::toHexString (++n).paddedLeft ('0', 32));
        }
    return juce::ValueTree::fromXml (xml);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quaro-make-demo-song <out.state>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInit;
    int result = 1;
    {
        RI909Processor processor;
        auto& seq = processor.getSequencer();
        seq.setTempo (124.0);

        for (const auto& part : parts)
        {
            const int track = seq.addTrack (part.voice);
            if (track <= 0)
            {
                std::cerr << "cannot add a " << part.voice << " track\n";
                return 1;
            }

            seq.setTrackVolume (track, part.volume);
            seq.setTrackSwing (track, part.swing, false);
            seq.setTrackParameter (track, "filter_frequency", part.filterFrequency);

            for (int p = 0; p < (int) part.patterns.size(); ++p)
                for (int step = 0; step < 16; ++step)
                    if (part.patterns[(size_t) p][step] == 'x')
                        seq.setPatternStep (track, step, p, true);
        }

        // Macro 1 opens the hi-hats' filters together.
        seq.addMacroMapping (0, seq.getTrack (4)->trackId, "filter_frequency", 0.5f);
        seq.addMacroMapping (0, seq.getTrack (5)->trackId, "filter_frequency", 0.5f);
        seq.macroManager.setMacroName (0, "Hats");
        seq.setMacroValue (0, 0.5f);
        seq.setCurrentPattern (0);

        StateRestore::restoreFromValueTree (seq, withFixedTrackIds (StateWriter::writeSequencerStateTree (seq, StateWriter::IncludeSamples::yes)));

        const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
        if (writeHostStateFile (processor, out))
        {
            std::cout << "wrote " << out.getFullPathName() << " (" << out.getSize() << " bytes)\n";
            result = 0;
        }
        else
        {
            std::cerr << "cannot write " << out.getFullPathName() << "\n";
        }
    }
    return result;
}
