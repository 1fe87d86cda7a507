#include "host/ParameterStateReplacer.h"

#include "shell/ProcessorFixture.h"
#include "../../tools/demo-song/HostStateFile.h"
#include "persistence/StateChunk.h"
#include "support/ParameterOwnerProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace
{
/** A processor with a few parameters of each kind a tree holds. */
struct SmallProcessor : ParameterOwnerProcessor
{
    SmallProcessor() : tree (*this, nullptr, "Parameters", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // Ids out of alphabetical order, so the map's order is not the processor's.
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "zeta", 1 }, "Zeta",
                                                            juce::NormalisableRange<float> (0.0f, 10.0f, 0.5f), 2.25f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "t1_cutoff", 1 }, "Cutoff",
                                                            juce::NormalisableRange<float> (20.0f, 20000.0f, 0.01f, 0.3f), 1000.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "t10_cutoff", 1 }, "Cutoff 10",
                                                            juce::NormalisableRange<float> (20.0f, 20000.0f, 0.01f, 0.3f), 440.0f));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "a", "b", "c", "d" }, 1));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "alpha", 1 }, "Alpha", true));
        l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "t1_steps", 1 }, "Steps", 1, 64, 16));
        return l;
    }

    juce::AudioProcessorValueTreeState tree;
};

/** Writes down, in order, what the host and the tree's listeners hear. */
struct Heard : juce::AudioProcessorListener, juce::AudioProcessorValueTreeState::Listener
{
    Heard (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& t) : processor (p), tree (t)
    {
        processor.addListener (this);
        for (auto* parameter : processor.getParameters())
            tree.addParameterListener (dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID, this);
    }

    ~Heard() override
    {
        processor.removeListener (this);
        for (auto* parameter : processor.getParameters())
            tree.removeParameterListener (dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID, this);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("host " + juce::String (index) + " " + juce::String (value, 9));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void parameterChanged (const juce::String& id, float value) override
    {
        events.add ("tree " + id + " " + juce::String (value, 9));
    }

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& tree;
    juce::StringArray events;
};

/** One tree given its states by replaceState(), the other by the replacer. */
struct Pair
{
    juce::AudioProcessor& byTree;
    juce::AudioProcessorValueTreeState& treeA;
    juce::AudioProcessor& byReplacer;
    juce::AudioProcessorValueTreeState& treeB;

    /** True when the replacer kept a child its parameters were bound to. */
    bool replace (const juce::ValueTree& state)
    {
        std::vector<juce::ValueTree> before (treeB.state.begin(), treeB.state.end());
        treeA.replaceState (state.createCopy());
        replacer.replace (state.createCopy());
        return std::any_of (before.begin(), before.end(), [this] (const auto& c) { return c.getParent() == treeB.state; });
    }

    /** Both trees move the same parameters to the same values, as a host would. */
    void move (const std::function<float (int index)>& normalised)
    {
        for (auto* tree : { &treeA, &treeB })
        {
            const auto& all = tree->processor.getParameters();
            for (int i = 0; i < all.size(); ++i)
                if (const auto v = normalised (i); v >= 0.0f)
                    all[i]->setValueNotifyingHost (v);
        }
    }

    void expectSame (const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_TRUE (treeA.state.isEquivalentTo (treeB.state));
        EXPECT_EQ (treeA.state.toXmlString(), treeB.state.toXmlString());
        EXPECT_EQ (heardA.events, heardB.events);
        const auto& a = byTree.getParameters();
        const auto& b = byReplacer.getParameters();
        ASSERT_EQ (a.size(), b.size());
        for (int i = 0; i < a.size(); ++i)
        {
            const auto& id = dynamic_cast<juce::RangedAudioParameter&> (*a[i]).paramID;
            ASSERT_EQ (a[i]->getValue(), b[i]->getValue()) << id;
            ASSERT_EQ (treeA.getRawParameterValue (id)->load(), treeB.getRawParameterValue (id)->load()) << id;
        }
        heardA.events.clear();
        heardB.events.clear();
    }

    /** Each parameter writes a new value into the child it is bound to: a
        child left unbound, or bound twice, shows in the saved copy. */
    void expectBoundAlike (const char* when)
    {
        move ([] (int i) { return (float) ((i * 37) % 101) / 100.0f; });
        EXPECT_EQ (treeA.copyState().toXmlString(), treeB.copyState().toXmlString()) << when;
        expectSame (when);
    }

    Heard heardA { byTree, treeA }, heardB { byReplacer, treeB };
    ParameterStateReplacer replacer { treeB };
};

juce::ValueTree param (const juce::String& id, const juce::var& value = {})
{
    juce::ValueTree p ("PARAM", { { "id", id } });
    if (! value.isVoid())
        p.setProperty ("value", value, nullptr);
    return p;
}

juce::ValueTree document (std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree d ("Parameters");
    for (const auto& c : children)
        d.appendChild (c, nullptr);
    return d;
}
} // namespace

/*  Hand-made states one after another, with host moves between them: the
    replacer's tree ends each time as replaceState() leaves its own, with the
    same values, the same notices in the same order, and every parameter still
    writing into its own child. */
TEST (ParameterStateReplacer, LeavesWhatReplaceStateLeavesWhateverTheStateHolds)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    SmallProcessor a, b;
    Pair pair { a, a.tree, b, b.tree };

    struct Row
    {
        const char* what;
        juce::ValueTree state;
        bool hostMovesFirst;
        bool keepsChildren; // those of the parameters it does not name, when it does not leave them to replaceState()
    };
    const Row rows[] = {
        { "a new tree, some named, the rest missing",
          document ({ juce::ValueTree ("Preset", { { "path", "x" } }), param ("mode", 3.0), param ("t1_cutoff", 123.456),
                      param ("t1_steps", 5.0).setProperty ("label", "five", nullptr), param ("t10_cutoff", 300.0) }),
          false, true },
        { "what it named missing now, the host idle", document ({ param ("zeta", 5.0) }), false, true },
        { "after host moves: out of range, text numbers, no value, unknown ids",
          document ({ param ("zeta", 99.0), param ("t10_cutoff", -5.0), param ("t1_steps", "7"), param ("alpha"),
                      param ("nobody", 1.0), juce::ValueTree ("Sequencer", { { "tempo", 120 } }) }),
          true, true },
        { "the same state again", {}, false, true },
        { "an empty state after host moves", document ({}), true, true },
        { "every parameter named, with children of its own",
          document ({ param ("alpha", 0.0), param ("mode", 0.0), param ("t10_cutoff", 20000.0),
                      param ("t1_cutoff", 20.0), param ("t1_steps", 64.0), param ("zeta", 0.5) }),
          true, false },
        { "two children of one id", document ({ param ("zeta", 1.0), param ("zeta", 3.0) }), true, false },
        { "an id on a child that is no parameter's", document ({ juce::ValueTree ("Other", { { "id", "mode" } }) }), false, false },
        { "infinities, left to replaceState while a child of another type is bound",
          document ({ param ("zeta", -std::numeric_limits<double>::infinity()),
                      param ("t1_cutoff", std::numeric_limits<double>::infinity()) }),
          true, false },
        { "back to named values after the odd ones", document ({ param ("mode", 2.0), param ("zeta", 4.0) }), true, true },
    };
    rows[0].state.getChild (4).appendChild (juce::ValueTree ("Note", { { "text", "kept" } }), nullptr);
    rows[5].state.getChild (2).appendChild (juce::ValueTree ("Note", { { "text", "kept" } }), nullptr);

    juce::ValueTree last;
    int moves = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (row.hostMovesFirst)
        {
            ++moves;
            pair.move ([moves] (int i) { return (i + moves) % 3 == 0 ? -1.0f : (float) ((i * 13 + moves * 7) % 17) / 16.0f; });
            pair.expectSame ("host moves");
        }
        const auto state = row.state.isValid() ? row.state : last;
        EXPECT_EQ (pair.replace (state), row.keepsChildren);
        pair.expectSame ("replaced");
        last = state;
    }
    pair.expectBoundAlike ("after every state");
}

/*  The demo song's document into two new processors, then the host moves
    what a session moves and the song comes again: the same trees, values and
    notices, and every parameter writing into its own child. */
TEST (ParameterStateReplacer, LeavesWhatReplaceStateLeavesForTheDemoSong)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto blob = readHostStateFile (quaro::test::sourceDirectory().getChildFile ("tools/demo-song/demo-song.state"));
    const auto song = readStateChunk (blob.getData(), (int) blob.getSize()).document;
    ASSERT_TRUE (song.isValid());

    RI909Processor a, b;
    Pair pair { a, a.getParameterState(), b, b.getParameterState() };

    EXPECT_TRUE (pair.replace (song));
    pair.expectSame ("a new instance");

    pair.move ([] (int i) { return i % 29 == 0 ? (float) (i % 7) / 6.0f : -1.0f; });
    pair.expectSame ("host moves");
    EXPECT_TRUE (pair.replace (song));
    pair.expectSame ("the song again");
    pair.expectBoundAlike ("after the song");
}
