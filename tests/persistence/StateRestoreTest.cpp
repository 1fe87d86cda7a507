/*
 * Saves songs, restores them and checks that the restored sequencer holds, plays and saves the
 * same thing. Most tests build a song with makeSong, write it with StateWriter, pass the tree or
 * its XML text to StateRestore, and compare saved text or what voices and effects hold. Others
 * feed handwritten XML, to pin down how values out of range, too many tracks or a song without its
 * bank are read. A restore into a sequencer of the same shape keeps its tracks and one into
 * another shape rebuilds them, so several tests go through both. RoutedSequencer and onAudioThread
 * supply the MIDI router and the audio thread where a test needs them.
 */
#include "../sequencer/SequencerTestHelpers.h"
#include "effects/DelayProcessor.h"
#include "effects/DistortionProcessor.h"
#include "effects/FilterProcessorStereo.h"
#include "effects/ReverbProcessor.h"
#include "output/MidiOutputRouter.h"
#include "output/RecordingMidiBackend.h"
#include "persistence/SequencerStateRestore.h"
#include "persistence/SequencerStateWriter.h"
#include "persistence/StateTreeFormat.h"
#include "support/RealtimeGuard.h"
#include "voices/SampleVoice.h"
#include "voices/tonal/BusVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <thread>

using StateWriter::IncludeSamples;

namespace
{
/** Builds a song through the engine's API. */
std::unique_ptr<Sequencer> makeSong (const juce::StringArray& voices, std::uint32_t seed)
{
    ensureBuiltInParameterDefinitions();
    auto seq = std::make_unique<Sequencer>();
    seq->prepareToPlay (32, 48000.0);
    seq->setTempo (97.5);

    // The standard fixes the sequence of this generator, so a seed gives the same song on each
    // platform. The values are taken with a remainder because the library's distributions may
    // differ between implementations.
    std::minstd_rand random (seed);
    for (const auto& v : voices)
    {
        const int k = seq->addTrack (v);
        // Index 0 is the master, so a track that was really added has an index above it. An EXPECT
        // is used since an ASSERT cannot return from a function with a result.
        EXPECT_GT (k, 0) << v;
    }

    // Starts at 1 to leave the master as built. The remainders give lengths from 1 to 64 and swing
    // from 50 to 74.
    for (int k = 1; k < seq->getNumTracks(); ++k)
    {
        seq->setTrackLength (k, 1 + (int) (random() % 64), false);
        seq->setTrackSwing (k, 50.0f + (float) (random() % 25), false);
        seq->setTrackCustomName (k, "T" + juce::String (k));
        seq->setTrackParameter (k, "filter_frequency", 200.0f + (float) (random() % 5000));
        seq->setTrackParameter (k, "mixer_volume", 0.3f);
        // The step switched on and the step given a parameter are drawn separately, so a pattern
        // can hold a parameter on a step that is off. The values run from 0.707 in pattern 0 to
        // about 5.656 in pattern 7, fractions that would show rounding on the way through text.
        for (int p = 0; p < 8; ++p)
        {
            seq->setPatternStep (k, (int) (random() % 64), p, true);
            seq->setPatternStepParameter (k, (int) (random() % 64), p, "filter_frequency", 0.707f * (float) (p + 1));
        }
        if (auto* sampler = dynamic_cast<SampleVoice*> (seq->getTrack (k)->voice.get()))
        {
            // A tenth of a second of stereo at 44.1 kHz. The second channel has twice the
            // frequency of the first, so swapped or merged channels would not compare equal.
            auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, 4410);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 4410; ++i)
                    buffer->setSample (c, i, (float) std::sin (0.01 * i * (c + 1)) * 0.5f);
            EXPECT_TRUE (sampler->loadFromBuffer (buffer, "tone.wav", 44100.0));
        }
        // The send goes to the last track. In a song of master, bus and kick that is the kick, at
        // 42.
        if (auto* bus = dynamic_cast<BusVoice*> (seq->getTrack (k)->voice.get()))
            bus->setTrackVolume (seq->getTrack (seq->getNumTracks() - 1)->trackId, 42.0f);
    }
    // A song made without voices has only the master, and then there is no track 1 to map.
    if (seq->getNumTracks() > 1)
        seq->addMacroMapping (2, seq->getTrack (1)->trackId, "filter_frequency", 0.5f);
    seq->setMacroColor (2, "#ff0000");
    // Leaves the song on a pattern other than 0, so a restore that loses the selection is noticed.
    seq->setCurrentPattern (3);
    return seq;
}

// Takes the route of a real save: the writer's tree, then its XML text.
juce::String asXml (Sequencer& seq, IncludeSamples samples)
{
    return StateWriter::writeSequencerStateTree (seq, samples).toXmlString();
}

/** The first line where two saved songs differ, for a readable failure. */
juce::String firstDifference (const juce::String& a, const juce::String& b)
{
    const auto la = juce::StringArray::fromLines (a), lb = juce::StringArray::fromLines (b);
    // Going to the longer of the two is fine because StringArray gives an empty string past its
    // end, so extra lines in one text are reported against nothing. Lines are cut at 300
    // characters since sample data can be very long. Empty text means no difference.
    for (int i = 0; i < juce::jmax (la.size(), lb.size()); ++i)
        if (la[i] != lb[i])
            return "line " + juce::String (i) + ":\n  " + la[i].substring (0, 300) + "\n  " + lb[i].substring (0, 300);
    return {};
}

/** A prepared sequencer whose host has a MIDI output router over one
    recorded device, "dev-a". The router's clock is the test's and its
    thread does not run. */
struct RoutedSequencer
{
    struct Host : quaro::test::FakeSequencerHost
    {
        MidiOutputRouter* getMidiRouter() noexcept override { return router; }
        MidiOutputRouter* router = nullptr;
    };

    // The members already exist when this body runs, so it only connects them. The host is handed
    // over last, once it has its router and the sequencer is prepared.
    RoutedSequencer()
    {
        juce::MessageManager::getInstance(); // the binding runs on the message thread
        ensureBuiltInParameterDefinitions();
        recording->plug ("dev-a", "Synth A");
        host.router = &router;
        sequencer->prepareToPlay (32, 48000.0);
        sequencer->host.store (&host);
    }

    // This runs before any member is destroyed, so the sequencer is torn down with no host set.
    ~RoutedSequencer() { sequencer->host.store (nullptr); }

    /** What the processor does with a host's state: restore, then bind. */
    void restore (const juce::String& xml)
    {
        StateRestore::restoreFromValueTree (*sequencer, juce::ValueTree::fromXml (xml));
        sequencer->syncMidiOutSlots();
    }

    // There is just one device in the rig, so its references are those of slot 0.
    int references() const { return router.getSlotInfo (0).refCount; }

    /** Lets the router's idle delay pass; true when no device is open then. */
    bool deviceClosedAfterIdleTime()
    {
        // Moves the test's clock one millisecond past the delay and then does by hand what the
        // router's thread would do.
        nowMs += MidiOutputRouter::idleCloseDelayMs + 1.0;
        router.closeIdleSlots();
        return recording->numOpenSinks() == 0;
    }

    // The order of these members matters. The router's backend shares the recording and its clock
    // reads nowMs, so both come first; destruction goes the other way, so the sequencer goes
    // before the host and router it was pointed at. The clock captures this, so the struct must
    // stay where it was built.
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    double nowMs = 1000.0;
    MidiOutputRouter router { std::make_unique<RecordingMidiBackend> (recording), [this] { return nowMs; }, false };
    Host host;
    std::unique_ptr<Sequencer> sequencer = std::make_unique<Sequencer>();
};

/** Runs f on a thread marked as the audio thread; what it allocated or waited for. */
quaro::test::RealtimeCounts onAudioThread (const std::function<void()>& f)
{
    quaro::test::RealtimeCounts counts;
    // The counts are written on the new thread and read after join, which is what makes the plain
    // variable usable from both. Creating the thread happens on the caller's side and is not
    // counted.
    std::thread audio ([&]
    {
        // Marked before the guard starts, so only the work of f is between the guard and the
        // reading of its counts.
        Sequencer::markRenderThread();
        const quaro::test::ScopedRealtimeThread guard;
        f();
        counts = guard.counts();
    });
    audio.join();
    return counts;
}
} // namespace

TEST (StateRestore, FixtureSongsSurviveASaveAndARestoreIntoAFreshSequencer)
{
    // The empty list is a song with only the master; the others add plain voices, a sampler with
    // audio and a bus with sends.
    const juce::StringArray songs[] = {
        {},
        { "ZibKick1Voice", "DaisySPSnare", "HiHat" },
        { "UserSampler", "ZibKick1Voice" },
        { "BusVoice", "ZibKick1Voice", "ClapVoice" },
    };

    std::uint32_t seed = 1;
    for (const auto& voices : songs)
    {
        SCOPED_TRACE (voices.joinIntoString (","));
        // Another seed for each song, so they also differ in steps, lengths and parameter values.
        auto song = makeSong (voices, seed++);
        const auto saved = asXml (*song, IncludeSamples::yes);

        auto fresh = std::make_unique<Sequencer>();
        fresh->prepareToPlay (32, 48000.0);
        StateRestore::restoreFromValueTree (*fresh, juce::ValueTree::fromXml (saved));

        EXPECT_EQ (fresh->getNumTracks(), song->getNumTracks());
        // Pattern 3 and tempo 97.5 are what makeSong sets. They are checked by themselves because
        // the text comparison alone would not say what they should be.
        EXPECT_EQ (fresh->getCurrentPattern(), 3);
        EXPECT_DOUBLE_EQ (fresh->getTempo(), 97.5);
        EXPECT_EQ (firstDifference (asXml (*fresh, IncludeSamples::yes), saved), "") << "every field, pattern and sample compares equal";

        // Restoring the same tree again keeps the same voices and processors.
        const auto* voiceBefore = fresh->getNumTracks() > 1 ? fresh->getTrack (1)->voice.get() : nullptr;
        StateRestore::restoreFromValueTree (*fresh, juce::ValueTree::fromXml (saved));
        if (voiceBefore != nullptr)
        {
            // The same address means the voice was kept and not rebuilt, which is the path taken
            // when the shape of the song matches.
            EXPECT_EQ (fresh->getTrack (1)->voice.get(), voiceBefore);
        }
        EXPECT_EQ (firstDifference (asXml (*fresh, IncludeSamples::yes), saved), "");
    }
}

TEST (StateRestore, BusSendsSurviveASaveAndARestore)
{
    // [master, bus, kick]: the bus holds a level for "gone", which no track has, and its
    // send of slot 2 (the kick) is edited through the track after the last refresh.
    auto song = makeSong ({ "BusVoice", "ZibKick1Voice" }, 11);
    auto* bus = dynamic_cast<BusVoice*> (song->getTrack (1)->voice.get());
    ASSERT_NE (bus, nullptr);
    const auto kick = song->getTrack (2)->trackId;
    // This level goes straight into the voice, while the next one goes through the track's
    // parameter; a save has to bring both along.
    bus->setTrackVolume ("gone", 25.0f);
    // makeSong left this send at 42, so 35 after the restore shows that the later edit was saved
    // and not the older level.
    song->setTrackParameter (1, BusVoice::getSendParameterId (2), 35.0f);

    auto fresh = std::make_unique<Sequencer>();
    fresh->prepareToPlay (32, 48000.0);
    StateRestore::restoreFromValueTree (*fresh, juce::ValueTree::fromXml (asXml (*song, IncludeSamples::no)));

    auto* restored = dynamic_cast<BusVoice*> (fresh->getTrack (1)->voice.get());
    ASSERT_NE (restored, nullptr);
    // A level for an id without a track is kept by the voice, not dropped, so it is still there if
    // that id comes back.
    EXPECT_FLOAT_EQ (restored->getTrackVolume ("gone"), 25.0f);
    EXPECT_FLOAT_EQ (restored->getTrackVolume (kick), 35.0f);
    // The send is held by the voice under a track id and by the bus track under a slot parameter;
    // both must agree after a restore.
    EXPECT_FLOAT_EQ (fresh->getTrack (1)->getParameterValue (BusVoice::getSendParameterId (2)), 35.0f);
}

TEST (StateRestore, AFreshRestoreHandsEveryValueToTheVoiceOrEffectThatPlaysIt)
{
    // [master, bus, kick, clap]: each value sits away from its default, so a
    // receiver left with what it was built with shows.
    auto song = makeSong ({ "BusVoice", "ZibKick1Voice", "ClapVoice" }, 23);
    auto& kickVoice = *song->getTrack (2)->voice;
    const auto kickOwn = kickVoice.getCachedParameterInfos().front();
    // Picks a value a quarter of the way up the range, put on the parameter's step grid. A range
    // of 0 to 10 in steps of 1 gives 2.5, which rounds to 3; with no step it would stay 2.5.
    const auto quarter = 0.25f * (kickOwn.maxValue - kickOwn.minValue);
    const auto kickValue = kickOwn.minValue + (kickOwn.step > 0.0f ? kickOwn.step * std::round (quarter / kickOwn.step) : quarter);
    // If this value were the default, the kick's row could pass without anything being handed
    // over.
    ASSERT_NE (kickValue, kickOwn.defaultValue);

    struct Row
    {
        int track;
        juce::String id;
        float value;
    };
    // Together the rows reach a voice's own parameter, the four effects, a bus send and the
    // master, which may have no voice.
    const Row rows[] = {
        { 2, kickOwn.id, kickValue },
        { 2, "filter_frequency", 1500.0f },
        { 2, "delay_feedback", 0.4f },
        { 3, "reverb_mix", 0.25f },
        { 3, "distortion_mix", 0.6f },
        { 1, BusVoice::getSendParameterId (2), 35.0f },
        { 0, "filter_frequency", 900.0f },
    };
    for (const auto& row : rows)
        song->setTrackParameter (row.track, row.id, row.value);

    auto fresh = std::make_unique<Sequencer>();
    fresh->prepareToPlay (32, 48000.0);
    StateRestore::restoreFromValueTree (*fresh, juce::ValueTree::fromXml (asXml (*song, IncludeSamples::no)));
    ASSERT_EQ (fresh->getNumTracks(), 4);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id + " of track " + juce::String (row.track));
        auto& t = *fresh->getTrack (row.track);
        // Compared with what the source song reports rather than with the row, so a value the
        // track adjusted on setting is still the right one to expect. The check after it asks
        // whether the receiver got it too.
        ASSERT_FLOAT_EQ (t.getParameterValue (row.id), song->getTrack (row.track)->getParameterValue (row.id));

        // Finds who actually uses the value: the voice if it knows the id, else the first of the
        // four effects that does. A negative position means that the voice does not know it, and
        // an empty result that nobody does, which fails the test.
        const auto heard = [&]() -> std::optional<float>
        {
            if (t.voice != nullptr)
                if (const auto position = t.voice->findParameterPosition (row.id); position >= 0)
                    return t.voice->getParameterValueAt (position, -1.0f);
            for (auto* entry : { t.filterProcessor->getParameter (row.id), t.delayProcessor->getParameter (row.id),
                                 t.reverbProcessor->getParameter (row.id), t.distortionProcessor->getParameter (row.id) })
                if (entry != nullptr)
                    return entry->getBaseValue();
            return std::nullopt;
        }();
        ASSERT_TRUE (heard.has_value());
        EXPECT_FLOAT_EQ (*heard, t.getParameterValue (row.id));
    }
}

TEST (StateRestore, BadTreesAreRefusedOrReadAsFarAsValid)
{
    auto seq = makeSong ({ "ZibKick1Voice", "ZibKick1Voice" }, 9);
    const auto before = asXml (*seq, IncludeSamples::no);

    // An invalid tree and one with another root type are refused as a whole: the song already
    // loaded must save to the same text as before.
    for (const auto& bad : { juce::ValueTree(), juce::ValueTree ("Other") })
    {
        StateRestore::restoreFromValueTree (*seq, bad);
        EXPECT_EQ (asXml (*seq, IncludeSamples::no), before);
    }

    struct Row { const char* xml; int tracks; int length; int divider; int mode; double tempo; int pattern; };
    // The rows are restored one after another into the same sequencer. No tempo gives the default
    // 140, while 0, text or infinity leaves the 97.5 that was set. Numbers out of range go to the
    // nearest limit: length 100 to 64 and -5 to 1, divider 0 to 1 and 99 to 8, mode 9 to 5 and -1
    // to 0. Pattern indices 9 and -3 both give pattern 0, and the wild indices in the last row
    // must not stop the restore.
    const Row rows[] = {
        { "<Sequencer/>", 1, 16, 1, 0, 140.0, 0 },
        { "<Sequencer tempo='0' currentPatternIndex='9'><Track isMaster='1'/><Track processorName='Nope' length='100' clockDivider='0' playbackMode='9'/></Sequencer>",
          2, 64, 1, 5, 97.5, 0 },
        { "<Sequencer tempo='abc' currentPatternIndex='-3'><Track length='-5' clockDivider='99' playbackMode='-1'/></Sequencer>",
          2, 1, 8, 0, 97.5, 0 },
        { "<Sequencer tempo='inf'><Track isMaster='1'/><Track processorName='ZibKick1Voice' swing='nan' mixerVolume='-inf'/></Sequencer>",
          2, 16, 1, 0, 97.5, 0 },
        { "<Sequencer tempo='120'><Track isMaster='1'/><Track type='99'/><Patterns><Pattern index='1000'/><Pattern><TrackPattern trackIndex='-7'/><TrackPattern trackIndex='99999999'/></Pattern></Patterns></Sequencer>",
          2, 16, 1, 0, 120.0, 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.xml);
        StateRestore::restoreFromValueTree (*seq, juce::ValueTree::fromXml (r.xml));
        ASSERT_EQ (seq->getNumTracks(), r.tracks);
        // The third row has a single track that is not marked as master, and two tracks come out:
        // the master is supplied and stays at index 0.
        EXPECT_TRUE (seq->getTrack (0)->isMaster);
        EXPECT_EQ (seq->getTrack (0)->customName, "Main FX");
        EXPECT_DOUBLE_EQ (seq->getTempo(), r.tempo);
        EXPECT_EQ (seq->getCurrentPattern(), r.pattern);
        if (r.tracks > 1)
        {
            EXPECT_EQ (seq->getTrack (1)->length.load(), r.length);
            EXPECT_EQ (seq->getTrack (1)->clockDivider.load(), r.divider);
            EXPECT_EQ (seq->getTrack (1)->playbackMode.load(), r.mode);
            // Even the unknown name 'Nope' and the unknown type 99 end with a voice, so code that
            // uses the track finds one.
            EXPECT_NE (seq->getTrack (1)->voice, nullptr);
        }
        // Puts the tempo back, since a row with an unusable tempo expects to find 97.5 left in
        // place.
        seq->setTempo (97.5);
    }

    // More tracks than the sequencer holds: the first 16 are kept.
    juce::String many = "<Sequencer>";
    for (int i = 0; i < 40; ++i)
        many << "<Track processorName='ZibKick1Voice'/>";
    // The forty tracks are all regular ones, and the count of tracks stops exactly at the limit.
    StateRestore::restoreFromValueTree (*seq, juce::ValueTree::fromXml (many + "</Sequencer>"));
    EXPECT_EQ (seq->getNumTracks(), Sequencer::maxTracks);
}

/*  A saved volume out of its range is read as the nearest in it: a track's
    from 0 to 2, the master's from 0 to 1, the range of the host's Master
    Volume, so that what plays, what the host shows and what is saved again
    are one value.
*/
TEST (StateRestore, VolumesAreReadIntoTheirTracksRanges)
{
    struct Row { const char* master; const char* track; float masterVolume, trackVolume; };
    // The same 2.0 becomes 1 on the master and stays 2 on the track, so one shared range would
    // fail the first row. The others go past the track's top and below both bottoms.
    const Row rows[] = {
        { "2.0", "2.0", 1.0f, 2.0f },
        { "0.5", "3.5", 0.5f, 2.0f },
        { "-1", "-0.5", 0.0f, 0.0f },
    };

    auto seq = makeSong ({ "ZibKick1Voice" }, 3);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String ("master ") + r.master + ", track " + r.track);
        const auto xml = juce::String ("<Sequencer><Track isMaster='1' mixerVolume='") + r.master
                       + "'/><Track processorName='ZibKick1Voice' mixerVolume='" + r.track + "'/></Sequencer>";
        StateRestore::restoreFromValueTree (*seq, juce::ValueTree::fromXml (xml));
        ASSERT_EQ (seq->getNumTracks(), 2);

        const auto saved = StateWriter::writeSequencerStateTree (*seq, IncludeSamples::no);
        // In the saved tree the tracks are the first children, in their own order, so one number
        // serves as track index and child index.
        for (const auto& [track, expected] : { std::pair { 0, r.masterVolume }, std::pair { 1, r.trackVolume } })
        {
            SCOPED_TRACE (track == 0 ? "the master" : "the track");
            EXPECT_FLOAT_EQ (seq->getTrackVolume (track), expected) << "what plays";
            // The volume that plays and the base value of the parameter are read separately, so a
            // limit applied to only one of them would show.
            EXPECT_FLOAT_EQ (seq->getTrack (track)->findParameter ("mixer_volume")->getBaseValue(), expected);
            EXPECT_FLOAT_EQ ((float) (double) saved.getChild (track)["mixerVolume"], expected) << "what is saved again";
        }
    }
}

TEST (StateRestore, SavedNumbersIgnoreACommaLocale)
{
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };

    auto seq = makeSong ({ "ZibKick1Voice" }, 3);
    // Written under the usual locale, to compare the other text with.
    const auto reference = asXml (*seq, IncludeSamples::no);

    // The locale takes ownership of the facet, so it needs no delete. Streams made from now on use
    // the global locale and would write 97.5 as 97,5.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    const auto underComma = asXml (*seq, IncludeSamples::no);
    // Set back before the checks, so that neither their messages nor later tests run with the
    // comma.
    std::locale::global (previous);

    EXPECT_EQ (underComma, reference);
    // Equal texts alone would not prove much if both had a comma, so the point itself is checked
    // once.
    EXPECT_TRUE (reference.contains ("tempo=\"97.5\""));
}

TEST (StateRestore, RestoresKeepOneRouterReferencePerBoundTrack)
{
    // Songs with tracks bound to "dev-a"; going between the two shapes rebuilds the tracks.
    const juce::String oneBound = "<Sequencer><Track isMaster='1'/>"
                                  "<Track processorName='ZibKick1Voice' trackId='kick' midiOutIdentifier='dev-a' midiOutName='Synth A'/>"
                                  "</Sequencer>";
    const juce::String twoBound = "<Sequencer><Track isMaster='1'/>"
                                  "<Track processorName='ZibKick1Voice' trackId='kick' midiOutIdentifier='dev-a' midiOutName='Synth A'/>"
                                  "<Track processorName='ClapVoice' trackId='clap' midiOutIdentifier='dev-a' midiOutName='Synth A'/>"
                                  "</Sequencer>";
    const juce::String unbound = "<Sequencer><Track isMaster='1'/><Track processorName='ZibKick1Voice' trackId='kick'/></Sequencer>";

    struct Row { const char* what; std::vector<juce::String> songs; int references; };
    // Each row ends with the number of references its last song needs. If a restore took a new one
    // without giving back the old, the first row would end at 3 and not 1.
    const Row rows[] = {
        { "the same song three times", { oneBound, oneBound, oneBound }, 1 },
        { "two bound tracks three times", { twoBound, twoBound, twoBound }, 2 },
        { "between shapes", { oneBound, twoBound, twoBound, oneBound }, 1 },
        { "then a song without the binding", { oneBound, oneBound, unbound }, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A new rig for each row, so the counts start from nothing.
        RoutedSequencer rig;
        for (const auto& song : row.songs)
            rig.restore (song);

        EXPECT_EQ (rig.references(), row.references);
        // One check for both directions: the device must close when no track is bound and must
        // stay open, even after the idle time, when one is.
        EXPECT_EQ (rig.deviceClosedAfterIdleTime(), row.references == 0) << "open exactly while a track is bound";

        // Unbinding gives back one reference per bound track. A count above 0 afterwards would be
        // a reference that no track owns, and it would hold the device open.
        for (int k = 1; k < rig.sequencer->getNumTracks(); ++k)
            rig.sequencer->setTrackMidiOutput (k, "", "", false);
        EXPECT_EQ (rig.references(), 0) << "unbound";
        EXPECT_TRUE (rig.deviceClosedAfterIdleTime());
    }
}

TEST (StateRestore, EditsOfEveryPatternSurviveSwitchesInASongWithoutItsBank)
{
    // Songs of the current version (older ones get a full bank from the
    // migration) with the tracks' steps (step 0 of the kick) and no bank, or
    // a bank that names only pattern 0, restored into a new sequencer or
    // into one of the same shape whose tracks had other ids. Each pattern
    // gets a step of its own, then every pattern is visited again.
    const juce::String tracks = "<Track isMaster='1'/>"
                                "<Track processorName='ZibKick1Voice' trackId='kick'><Steps step0='1'/></Track>"
                                "<Track processorName='ClapVoice' trackId='clap'><Steps/></Track>";
    const juce::String onlyPatternZero = "<Patterns><Pattern index='0'><TrackPattern trackId='kick'><Steps step0='1'/></TrackPattern>"
                                         "</Pattern></Patterns>";

    enum class Before { nothing, sameShape };
    enum class Switcher { messageThread, audioThread };
    struct Row { const char* what; Before before; juce::String song; Switcher switcher; };
    const Row rows[] = {
        { "no bank", Before::nothing, "<Sequencer stateVersion='8'>" + tracks + "</Sequencer>", Switcher::messageThread },
        { "no bank, audio thread", Before::nothing, "<Sequencer stateVersion='8'>" + tracks + "</Sequencer>", Switcher::audioThread },
        { "pattern 0 only", Before::nothing, "<Sequencer stateVersion='8' currentPatternIndex='0'>" + tracks + onlyPatternZero + "</Sequencer>",
          Switcher::messageThread },
        { "same shape, new ids, audio thread", Before::sameShape, "<Sequencer stateVersion='8'>" + tracks + "</Sequencer>", Switcher::audioThread },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // An empty voice list leaves only the master, so the restore builds the kick and clap
        // anew. With the same voices the tracks are kept and only their ids change.
        auto seq = makeSong (row.before == Before::sameShape ? juce::StringArray { "ZibKick1Voice", "ClapVoice" }
                                                             : juce::StringArray {}, 5);
        StateRestore::restoreFromValueTree (*seq, juce::ValueTree::fromXml (row.song));
        ASSERT_EQ (seq->getNumTracks(), 3);
        ASSERT_EQ (seq->getTrack (1)->trackId, "kick");
        // makeSong left the sequencer on pattern 3 and three of the songs name no pattern, so 0
        // shows that the old selection does not linger.
        ASSERT_EQ (seq->getCurrentPattern(), 0);

        bool audioThreadStayedRealtime = true;
        // Switches pattern on the thread the row asks for. An ASSERT that fails in here leaves
        // only this lambda, not the test.
        const auto switchTo = [&] (int pattern)
        {
            if (row.switcher == Switcher::messageThread)
            {
                seq->setCurrentPattern (pattern);
            }
            else
            {
                const auto counts = onAudioThread ([&] { seq->setCurrentPattern (pattern); });
                // Collects the result over all switches of the row, to be judged once at the end.
                // Any count that is not zero clears it for good.
                audioThreadStayedRealtime = audioThreadStayedRealtime && counts == quaro::test::RealtimeCounts {};
                // Called back on the test's thread after the switch, so its work is not part of
                // the audio thread's counts.
                seq->collectRetiredPatternData();
            }
            ASSERT_EQ (seq->getCurrentPattern(), pattern);
        };

        // Pattern 3, for example, gets step 13 on the kick and 23 on the clap. The ranges do not
        // meet each other or the song's own step 0, so a step seen in the wrong pattern tells
        // where it came from.
        for (int p = 0; p < PatternBank::numPatterns; ++p)
        {
            switchTo (p);
            seq->setStep (1, 10 + p, true);
            seq->setStep (2, 20 + p, true);
        }

        // Visited in another order than they were written in, so a pattern that merely kept what
        // the previous switch left would be caught.
        for (int p : { 3, 0, 7, 1, 6, 2, 5, 4 })
        {
            SCOPED_TRACE (testing::Message() << "pattern " << p);
            switchTo (p);
            EXPECT_EQ (seq->getStep (1, 0), p == 0) << "the song's own step is pattern 0's";
            for (int q = 0; q < PatternBank::numPatterns; ++q)
            {
                // Looks for the marks of all patterns, not just of this one: its own must be there
                // and the others must not have leaked in.
                EXPECT_EQ (seq->getStep (1, 10 + q), q == p) << "kick, step of pattern " << q;
                EXPECT_EQ (seq->getStep (2, 20 + q), q == p) << "clap, step of pattern " << q;
            }
        }

        // Where the guard is not active the counts say nothing, so they are not judged.
        if (row.switcher == Switcher::audioThread && quaro::test::ScopedRealtimeThread::isActive())
        {
            EXPECT_TRUE (audioThreadStayedRealtime) << "no allocation, free or lock wait in a switch";
        }
    }
}

TEST (StateRestore, BusTracksStayBusesThroughARestoreAndVoiceSwitches)
{
    // [master, bus, clap]: the clap plays step 0 and the bus sends it at full level.
    // After each edit every track must be rendered by what its voice is now.
    auto song = makeSong ({ "BusVoice", "ClapVoice" }, 5);
    song->setStep (2, 0, true);
    auto fresh = std::make_unique<Sequencer>();
    fresh->prepareToPlay (32, 48000.0);
    StateRestore::restoreFromValueTree (*fresh, juce::ValueTree::fromXml (asXml (*song, IncludeSamples::no)));
    ASSERT_EQ (fresh->getNumTracks(), 3);
    fresh->setTempo (120.0);

    // Stopping and starting again puts playback back at the beginning, so the single block of 32
    // samples covers the start of step 0. The result is the peak of the first channel of the
    // track's own buffer.
    const auto peakOfFirstStep = [&fresh] (int track)
    {
        fresh->stop();
        fresh->start();
        juce::AudioBuffer<float> out (2, 32);
        fresh->processBlock (out);
        return fresh->getTrackBuffer (track)->getMagnitude (0, 0, 32);
    };
    const auto sendFullyToTheClap = [&fresh] (int busIndex)
    {
        // Slots are matched to tracks first, because the loop below asks each slot which track it
        // feeds instead of assuming a number.
        fresh->connectBusVoices();
        auto* bus = dynamic_cast<BusVoice*> (fresh->getTrack (busIndex)->voice.get());
        ASSERT_NE (bus, nullptr);
        // Slots count from 1. Only the one that feeds track 2 is opened, to 100, and the rest are
        // shut, so the bus should sound like the clap alone.
        for (int slot = 1; slot <= BusVoice::numSends; ++slot)
            fresh->setTrackParameter (busIndex, BusVoice::getSendParameterId (slot), bus->getSlotTrackIndex (slot) == 2 ? 100.0f : 0.0f);
    };

    struct Row
    {
        const char* edit;
        const char* trackOneVoice; // nullptr: as restored
        bool trackOneIsBus;
    };
    // The edits add up on one sequencer: the last row turns the track that became a clap back into
    // a bus.
    const Row rows[] = {
        { "as restored", nullptr, true },
        { "the bus becomes a clap", "ClapVoice", false },
        { "and a bus again", "BusVoice", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.edit);
        if (row.trackOneVoice != nullptr)
        {
            ASSERT_TRUE (fresh->switchTrackVoice (1, row.trackOneVoice));
        }
        // The flag must follow the voice on all tracks after a switch, not just on the one that
        // was edited.
        for (int k = 0; k < fresh->getNumTracks(); ++k)
            EXPECT_EQ (fresh->getTrack (k)->isBusTrack(), fresh->getTrack (k)->processorName == "BusVoice") << "track " << k;
        ASSERT_EQ (fresh->getTrack (1)->isBusTrack(), row.trackOneIsBus);

        if (row.trackOneIsBus)
        {
            sendFullyToTheClap (1);
            const auto clap = peakOfFirstStep (2);
            // With a silent clap the tolerance below would shrink to nothing and the comparison
            // would say little about mixing.
            ASSERT_GT (clap, 0.01f);
            // The bus's own chain shapes the sum a little; a track not mixed as a bus stays far off.
            EXPECT_NEAR (fresh->getTrackBuffer (1)->getMagnitude (0, 0, 32), clap, 0.05f * clap);
        }
        else
        {
            // As a clap the track must sound from its own step. The step is switched off again so
            // that the next row starts as this one did.
            fresh->setStep (1, 0, true);
            EXPECT_GT (peakOfFirstStep (1), 0.01f);
            fresh->setStep (1, 0, false);
        }
    }
}

TEST (StateRestore, OnlyTheDelaysASongSwitchesOnTakeMemoryForTheirStores)
{
    // The first song switches track 1's delay on, the second track 2's. The
    // first is restored into a fresh sequencer (new tracks), the second then
    // into the same one, whose shape it has (the tracks are kept); either
    // way the stores are resident before the song reaches the audio thread.
    auto song = makeSong ({ "ClapVoice", "ClapVoice" }, 5);
    song->setTrackParameter (1, "delay_enabled", 1.0f);
    // Both trees come from one song, so shape and ids agree and only the delay switches differ.
    // That is what lets the second restore keep the tracks.
    const auto first = StateWriter::writeSequencerStateTree (*song, IncludeSamples::no);
    song->setTrackParameter (1, "delay_enabled", 0.0f);
    song->setTrackParameter (2, "delay_enabled", 1.0f);
    const auto second = StateWriter::writeSequencerStateTree (*song, IncludeSamples::no);

    Sequencer sequencer;
    sequencer.prepareToPlay (32, 48000.0);
    StateRestore::restoreFromValueTree (sequencer, first);
    ASSERT_EQ (sequencer.getNumTracks(), 3);
    // All pages of the enabled delay's store are resident, and none for the other track or the
    // master.
    EXPECT_EQ (quaro::test::residentDelayPages (*sequencer.getTrack (1)), quaro::test::delayPages (*sequencer.getTrack (1)));
    EXPECT_EQ (quaro::test::residentDelayPages (*sequencer.getTrack (2)), 0);
    EXPECT_EQ (quaro::test::residentDelayPages (*sequencer.getTrack (0)), 0);

    const auto* kept = sequencer.getTrack (2);
    StateRestore::restoreFromValueTree (sequencer, second);
    // The same address proves that the track was kept. It also has to hold before the old pointer
    // is used in the next check.
    ASSERT_EQ (sequencer.getTrack (2), kept);
    EXPECT_EQ (quaro::test::residentDelayPages (*kept), quaro::test::delayPages (*kept));
}

TEST (StateRestore, TracksTakeTheirSamplesWhileTheyFitTheBudgetAndTheRestComeBackEmpty)
{
    // Three samplers of b bytes each, saved with their audio and restored
    // with room for two: built anew into a song of another shape, and over a
    // song of the same voices, whose third sampler would otherwise keep the
    // sample it plays. The third comes back empty and is named; with room for
    // three, nothing is left out.
    const auto source = makeSong ({ "UserSampler", "UserSampler", "UserSampler" }, 5);
    const auto b = Sequencer::getHeldSampleBytes (*source->getTrack (1));
    // With b at 0 all budgets below would be 0 and the rows would mean nothing.
    ASSERT_GT (b, 0);
    const auto tree = StateWriter::writeSequencerStateTree (*source, IncludeSamples::yes);

    const struct
    {
        const char* name;
        juce::StringArray voices;
        juce::int64 budget;
        std::vector<int> leftOut;
    } rows[] = {
        { "built anew", { "FMKick" }, 2 * b, { 3 } },
        { "over the same voices", { "UserSampler", "UserSampler", "UserSampler" }, 2 * b, { 3 } },
        { "with room for all", { "UserSampler", "UserSampler", "UserSampler" }, 3 * b, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto target = makeSong (row.voices, 9);
        target->setSampleBudgetBytes (row.budget);
        const auto outcome = StateRestore::restoreFromValueTree (*target, tree);
        EXPECT_EQ (outcome.samplesOverBudget, row.leftOut);
        ASSERT_EQ (target->getNumTracks(), 4);
        for (int k = 1; k <= 3; ++k)
        {
            const auto* voice = dynamic_cast<SampleVoice*> (target->getTrack (k)->voice.get());
            ASSERT_NE (voice, nullptr);
            // Holds in both directions: a sampler is empty exactly when the restore reported its
            // number.
            EXPECT_EQ (voice->hasSample(), std::find (row.leftOut.begin(), row.leftOut.end(), k) == row.leftOut.end()) << k;
        }
        // Nothing is excepted, so this is the total for all tracks, which must not exceed the
        // budget.
        EXPECT_LE (target->getSampleBytesHeldExcept ({}), row.budget);
        // The text gives the track's number and its name, T3 as makeSong named it, followed by the
        // reason passed in. With nothing left out it is empty.
        EXPECT_EQ (StateRestore::describeSamplesLeftOut (*target, outcome.samplesOverBudget, "why"),
                   row.leftOut.empty() ? "" : "The samples of track 3 (T3) were left out: why.");
    }
}

TEST (StateRestore, ADubSirensOwnRecordingCountsInTheBudgetSoASaveHoldsNoMoreThanARestoreKeeps)
{
    // A dub siren (track 1, its own recording of s bytes) and a sampler
    // (track 2, b bytes), saved without the siren's copy and restored with
    // room for s + b / 2. The new siren brings its recording anyway, and a
    // save stores it: it takes its room, and the sampler is left out. The
    // restored song then saves what a restore of it keeps, all of it.
    auto source = makeSong ({}, 3);
    ASSERT_EQ (source->addTrack ("DubSiren"), 1);
    ASSERT_EQ (source->addTrack ("UserSampler"), 2);
    auto tone = std::make_unique<juce::AudioBuffer<float>> (2, 4410);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4410; ++i)
            tone->setSample (c, i, (float) std::sin (0.01 * i * (c + 1)) * 0.5f);
    // The cast to a reference throws if the voice is not a sampler, so the test cannot go on
    // without one.
    ASSERT_TRUE (dynamic_cast<SampleVoice&> (*source->getTrack (2)->voice).loadFromBuffer (tone, "tone.wav", 44100.0));
    const auto s = Sequencer::getHeldSampleBytes (*source->getTrack (1));
    const auto b = Sequencer::getHeldSampleBytes (*source->getTrack (2));
    ASSERT_GT (s, b) << "the siren holds its recording";
    ASSERT_GT (b, 0);

    auto tree = StateWriter::writeSequencerStateTree (*source, IncludeSamples::yes);
    // Found by id, not by position. The result refers to the node inside tree, so removing its
    // child changes the tree that is restored.
    auto siren = tree.getChildWithProperty (StateTree::ids::trackId, source->getTrack (1)->trackId);
    ASSERT_TRUE (siren.getChildWithName (StateTree::ids::sampleData).isValid());
    siren.removeChild (siren.getChildWithName (StateTree::ids::sampleData), nullptr);

    // With s = 10 and b = 4 the budget is 12. The siren takes 10 and the 2 left are too few for
    // the sampler. If the siren were not counted, the sampler would seem to fit and the song would
    // hold 14.
    const auto budget = s + b / 2;
    // Each call starts from a new song of another shape, so nothing held by the target is reused.
    // The song is returned with the report because later checks and the second save need it.
    const auto restoreInto = [budget] (const juce::ValueTree& state)
    {
        auto target = makeSong ({ "FMKick" }, 9);
        target->setSampleBudgetBytes (budget);
        const auto outcome = StateRestore::restoreFromValueTree (*target, state);
        return std::pair { std::move (target), outcome.samplesOverBudget };
    };

    const auto [restored, leftOut] = restoreInto (tree);
    ASSERT_EQ (restored->getNumTracks(), 3);
    EXPECT_EQ (leftOut, std::vector<int> { 2 });
    // The siren has its recording although the tree held none for it, so the bytes come from the
    // voice itself.
    EXPECT_EQ (Sequencer::getHeldSampleBytes (*restored->getTrack (1)), s);
    EXPECT_LE (restored->getSampleBytesHeldExcept ({}), budget);

    // The second round saves the song that was cut to the budget and restores it under the same
    // budget. It must fit whole, and each track must hold as many bytes as before.
    const auto [again, leftOutAgain] = restoreInto (StateWriter::writeSequencerStateTree (*restored, IncludeSamples::yes));
    EXPECT_TRUE (leftOutAgain.empty());
    for (int k = 1; k <= 2; ++k)
        EXPECT_EQ (Sequencer::getHeldSampleBytes (*again->getTrack (k)), Sequencer::getHeldSampleBytes (*restored->getTrack (k))) << k;
}
