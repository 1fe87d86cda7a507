/*
 * Runs the state manager's operations as rows of tables and checks that engine, cached snapshot,
 * host values and listeners agree after each one. A row goes through runRows, which builds a fresh
 * manager, runs the arrangement, wipes the record, then acts and checks, so the counts show what
 * the act alone caused. Lambdas placed before a table hold expectations that several rows share.
 * Locals placed there carry a result from one step of a row to a later one, which is why those
 * rows capture by reference.
 */
#include "StateManagerFixture.h"

#include "persistence/PatternXml.h"

using namespace quaro::test;

//==============================================================================
TEST_F (StateManagerOperationsTest, TransportOperationsCacheWhatPlaysAndNotifyQuickly)
{
    runRows ({
        { "startPlayback", nullptr, [this] { manager->startPlayback(); }, [this]
          {
              EXPECT_TRUE (sequencer().isPlaying());
              EXPECT_TRUE (snapshot().isPlaying);
              // Counts lists quick copies, full copies, parameter events and step parameter
              // events, in that order. It has to be an ASSERT because the next line reads element
              // 0. A failed ASSERT leaves this lambda only, so runRows still goes on to the next
              // row.
              ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              EXPECT_TRUE (heard.quick[0].isPlaying);
          } },
        { "stopPlayback sends two quick copies: playing off first, then recording off",
          [this] { manager->startPlayback(); manager->setRecording (true); },
          [this] { manager->stopPlayback(); }, [this]
          {
              EXPECT_FALSE (sequencer().isPlaying());
              EXPECT_FALSE (sequencer().isRecording());
              ASSERT_EQ (counts(), (Counts { 2, 0, 0, 0 }));
              EXPECT_FALSE (heard.quick[0].isPlaying);
              // The first copy goes out between the two changes, so a listener briefly sees a
              // stopped transport that still records. Listeners must not take the two flags as
              // changing together.
              EXPECT_TRUE (heard.quick[0].isRecording);
              EXPECT_FALSE (heard.quick[1].isPlaying);
              EXPECT_FALSE (heard.quick[1].isRecording);
          } },
        { "setRecording", nullptr, [this] { manager->setRecording (true); }, [this]
          {
              EXPECT_TRUE (sequencer().isRecording());
              EXPECT_TRUE (snapshot().isRecording);
              ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              EXPECT_TRUE (heard.quick[0].isRecording);
          } },
        { "setTempo", nullptr, [this] { manager->setTempo (128.5f); }, [this]
          {
              // 128.5 has an exact float form, so the engine's double and the cached float can
              // both be compared without a tolerance for rounding.
              EXPECT_DOUBLE_EQ (sequencer().getTempo(), 128.5);
              EXPECT_FLOAT_EQ (snapshot().tempo, 128.5f);
              ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              EXPECT_FLOAT_EQ (heard.quick[0].tempo, 128.5f);
          } },
        { "setTempo 0 keeps the tempo that plays, in the cache too", [this] { manager->setTempo (97.0f); },
          [this] { manager->setTempo (0.0f); }, [this]
          {
              // The zero is dropped, but the call still sends its quick copy, and that copy
              // carries the 97 that was kept.
              EXPECT_DOUBLE_EQ (sequencer().getTempo(), 97.0);
              EXPECT_FLOAT_EQ (snapshot().tempo, 97.0f);
              ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              EXPECT_FLOAT_EQ (heard.quick[0].tempo, 97.0f);
          } },
        { "setTempo with a value that is not a number keeps the tempo", [this] { manager->setTempo (97.0f); }, [this]
          {
              // NaN and the two infinities need their own row, since a plain test for values at or
              // below zero would let NaN and plus infinity pass.
              for (const auto bpm : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity() })
                  manager->setTempo (bpm);
          },
          [this]
          {
              EXPECT_DOUBLE_EQ (sequencer().getTempo(), 97.0);
              EXPECT_FLOAT_EQ (snapshot().tempo, 97.0f);
              // A refused value still notifies: three calls, three quick copies.
              EXPECT_EQ (counts(), (Counts { 3, 0, 0, 0 }));
          } },
        { "setSelectedTrackIndex tells nobody; the next copies of both kinds carry it", nullptr,
          [this] { manager->setSelectedTrackIndex (2); }, [this]
          {
              // Silence has to be checked first, because the two notifications below raise the
              // counts to { 1, 1, 0, 0 } themselves.
              expectSilence();
              EXPECT_EQ (snapshot().selectedTrackIndex, 2);
              manager->notifyQuickStateListeners();
              manager->notifyFullStateListeners();
              ASSERT_EQ (counts(), (Counts { 1, 1, 0, 0 }));
              EXPECT_EQ (heard.quick[0].selectedTrackIndex, 2);
              EXPECT_EQ (heard.full[0].selectedTrackIndex, 2);
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, TrackListOperationsRebuildSyncVolumesAndRenameHostParameters)
{
    // Engine volumes the host parameters do not show yet: the structural
    // edits must bring them in line.
    const auto detuneVolumes = [this]
    {
        // Tracks 1, 2 and 3 get 0.25, 0.5 and 0.75. The values differ so that a check can tell
        // which track ended up at which index. The master at index 0 is left as it was.
        for (int t = 1; t < sequencer().getNumTracks(); ++t)
            sequencer().setTrackVolume (t, 0.25f * (float) t);
    };
    // The engine tells the page itself after a voice switch or a
    // duplicate, so those two send the operation's copy second.
    const auto expectStructural = [this] (bool volumesSynced, int names, int fullCopies = 1)
    {
        EXPECT_EQ (counts(), (Counts { 0, fullCopies, 0, 0 }));
        // Comparing the ids in order, and not just the number of tracks, also catches a cache that
        // holds the right tracks in the wrong places.
        EXPECT_EQ (cachedTrackIds(), engineTrackIds());
        EXPECT_EQ (host->trackNameRefreshes, names);
        // Rows that make no claim about the host's volumes pass false and end here.
        if (! volumesSynced)
            return;
        EXPECT_EQ (host->songValuePushes, 1) << "the host's parameters follow the tracks to their indexes";
        for (int t = 0; t < sequencer().getNumTracks(); ++t)
        {
            // The host holds a normalised value that hostVolume converts back, so the comparison
            // leaves room for the rounding of that round trip.
            EXPECT_NEAR (hostVolume (t), sequencer().getTrackVolume (t), 0.001f) << "trackVolume_" << t;
        }
    };

    // Written by a row's act and read by its check. Neither variable is reset between rows, so a
    // row that checks one must also set it, or it would see the value of an earlier row.
    int result = 0;
    bool switched = false;

    runRows ({
        { "addTrack appends a real voice", detuneVolumes, [&] { result = manager->addTrack ("FMKick"); }, [&]
          {
              // The master and three tracks take indexes 0 to 3, so the new track lands at 4 and
              // the count becomes 5.
              EXPECT_EQ (result, 4);
              ASSERT_EQ (sequencer().getNumTracks(), 5);
              EXPECT_EQ (cachedTrack (4).processorName, sequencer().getTrackProcessorName (4));
              EXPECT_FALSE (cachedTrack (4).parameters.empty());
              expectStructural (true, 1);
          } },
        { "addTrack on a full sequencer: -1, nothing changed, nobody told", [&] { rebuild (16); },
          [&] { result = manager->addTrack ("FMKick"); }, [&]
          {
              // The arrangement replaces the manager that runRows built with one over the master
              // and 16 tracks. That makes 17, the engine's maximum, so there is no index left to
              // return.
              EXPECT_EQ (result, -1);
              EXPECT_EQ (sequencer().getNumTracks(), Sequencer::maxTracks);
              EXPECT_EQ (snapshot().tracks.size(), (size_t) Sequencer::maxTracks);
              expectSilence();
          } },
        { "removeTrack", detuneVolumes, [&] { manager->removeTrack (2); }, [&]
          {
              EXPECT_EQ (engineTrackIds().size(), 3u);
              // With index 2 gone, track3 moves down from 3 to 2, and its volume must move to
              // trackVolume_2 with it.
              EXPECT_EQ (sequencer().getTrack (2)->trackId, "track3");
              expectStructural (true, 1);
          } },
        { "removeTrack of the master: the engine refuses, the page is told all the same", nullptr,
          [&] { manager->removeTrack (0); }, [&]
          {
              // The count stays at 4, yet one full copy and one name refresh still go out, so
              // neither of them proves that a track was removed.
              EXPECT_EQ (sequencer().getNumTracks(), 4);
              expectStructural (false, 1);
          } },
        { "switchTrackVoice gives the track a real voice", nullptr,
          [&] { switched = manager->switchTrackVoice (1, "FMKick"); }, [&]
          {
              EXPECT_TRUE (switched);
              EXPECT_EQ (cachedTrack (1).processorName, sequencer().getTrackProcessorName (1));
              // cachedParameter reports a failure when the id is absent, so this line also shows
              // that the cached parameter list now belongs to the new voice.
              EXPECT_NEAR (cachedValue (1, "voice_fmkick_pitch_a"),
                           sequencer().getTrackParameterValue (1, "voice_fmkick_pitch_a"), 1.0e-6f);
              expectStructural (false, 1, 2);
          } },
        { "switchTrackVoice with -1 or the track count: false, nobody told", nullptr, [&]
          {
              // With four tracks, -1 and 4 lie just outside the valid indexes 0 to 3. If the first
              // call returned true, the second would be skipped, but switched would then be true
              // and the check would fail anyway.
              switched = manager->switchTrackVoice (-1, "FMKick") || manager->switchTrackVoice (4, "FMKick");
          },
          [&]
          {
              EXPECT_FALSE (switched);
              EXPECT_EQ (sequencer().getNumTracks(), 4);
              expectSilence();
          } },
        { "duplicateTrack of a real voice",
          [&]
          {
              // The new track takes index 4, which is the one the act duplicates. The volumes are
              // changed afterwards so that the loop reaches this track too and gives it 0.25 * 4 =
              // 1.
              manager->addTrack ("FMKick");
              detuneVolumes();
          },
          [&] { result = manager->duplicateTrack (4); }, [&]
          {
              // The duplicate lands behind the five tracks present before the act, at index 5.
              EXPECT_EQ (result, 5);
              EXPECT_EQ (sequencer().getNumTracks(), 6);
              EXPECT_EQ (sequencer().getTrackProcessorName (5), "FMKick");
              EXPECT_EQ (cachedTrack (5).processorName, "FMKick");
              expectStructural (true, 1, 2);
          } },
        { "duplicateTrack with -1 or the track count: -1, nobody told", nullptr,
          [&] { result = juce::jmax (manager->duplicateTrack (-1), manager->duplicateTrack (4)); }, [&]
          {
              // jmax keeps the larger of the two results, so -1 here means that neither call
              // returned an index.
              EXPECT_EQ (result, -1);
              EXPECT_EQ (sequencer().getNumTracks(), 4);
              expectSilence();
          } },
        { "duplicateTrack with 17 tracks: -1, nobody told", [&] { rebuild (16); },
          [&] { result = manager->duplicateTrack (3); }, [&]
          {
              // Index 3 is valid, so it is the full track list that causes the refusal.
              EXPECT_EQ (result, -1);
              EXPECT_EQ (sequencer().getNumTracks(), Sequencer::maxTracks);
              expectSilence();
          } },
        { "moveTrack (2, 0) with four tracks moves track 3 to position 1", detuneVolumes,
          [&] { manager->moveTrack (2, 0); }, [&]
          {
              // moveTrack counts drum tracks from 0 and leaves the master out, so 2 means engine
              // track 3 and 0 means engine track 1. Taking track3 out and putting it first gives
              // master, track3, track1, track2.
              const auto master = sequencer().getTrack (0)->trackId;
              EXPECT_EQ (engineTrackIds(), (std::vector<juce::String> { master, "track3", "track1", "track2" }));
              // track3 was given 0.25 * 3 = 0.75 before the move, and the volume has to travel
              // with the track.
              EXPECT_FLOAT_EQ (sequencer().getTrackVolume (1), 0.75f);
              expectStructural (true, 1);
          } },
        { "moveTrack refuses indexes below 0 and past the last drum track", nullptr, [&]
          {
              // Three drum tracks make 0 to 2 the valid range. Each call steps over one limit by
              // one, with the other argument valid, so a limit missing from the guard shows up by
              // itself.
              manager->moveTrack (-1, 0);
              manager->moveTrack (0, -1);
              manager->moveTrack (3, 0);
              manager->moveTrack (0, 3);
          },
          [&]
          {
              EXPECT_EQ (sequencer().getTrack (1)->trackId, "track1");
              EXPECT_EQ (sequencer().getTrack (3)->trackId, "track3");
              expectSilence();
          } },
        { "moveTrack (0, 0) passes the guard; the engine refuses, the page is told", nullptr,
          [&] { manager->moveTrack (0, 0); }, [&]
          {
              // Both indexes are in range but name the same place, so the order stays. The call
              // still costs one full copy, one name refresh and one push of the volumes.
              EXPECT_EQ (sequencer().getTrack (1)->trackId, "track1");
              expectStructural (true, 1);
          } },
        { "setTrackName", nullptr, [&] { manager->setTrackName (1, "Kick A"); }, [&]
          {
              EXPECT_EQ (sequencer().getTrackName (1), "Kick A");
              EXPECT_EQ (cachedTrack (1).name, "Kick A");
              expectStructural (false, 1);
          } },
        { "setTrackName with an empty name shows the voice's name again", [&] { manager->setTrackName (1, "Kick A"); },
          [&] { manager->setTrackName (1, {}); }, [&]
          {
              // The expected name is read from the engine, so the row does not depend on how the
              // voice is called. The next line is needed because this one would also pass if both
              // sides still held the old name.
              EXPECT_EQ (cachedTrack (1).name, sequencer().getTrackName (1));
              EXPECT_NE (cachedTrack (1).name, "Kick A");
              expectStructural (false, 1);
          } },
        { "toggleTrackLock", nullptr, [&] { manager->toggleTrackLock (2); }, [&]
          {
              // Unlike a rename, a lock asks the host for no name refresh, hence the 0 below, but
              // it does send a full copy.
              EXPECT_TRUE (sequencer().isTrackLocked (2));
              EXPECT_TRUE (cachedTrack (2).locked);
              expectStructural (false, 0);
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, PatternAndResetOperationsShowTheEngineAfterwards)
{
    // Filled by the arrangement of the XML row and read by its act, so it has to live outside both
    // lambdas.
    juce::String xml;
    runRows ({
        { "copyPattern", [this] { manager->setStep (1, 5, true); }, [this] { manager->copyPattern (0, 1); }, [this]
          {
              // The counts are read before this check switches the engine's pattern, so that
              // whatever the switch may send cannot get into them.
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              // getStep takes no pattern index, so the target has to become the current pattern
              // before its steps can be read.
              sequencer().setCurrentPattern (1);
              EXPECT_TRUE (sequencer().getStep (1, 5));
          } },
        { "setPatternFromXml replaces a stored pattern",
          [&]
          {
              manager->setStep (1, 5, true);
              manager->copyPattern (0, 2);
              // The text comes from pattern 2 and is written into pattern 3, which the arrangement
              // never touches, so a step found there must have come through the XML.
              xml = PatternXml::getPatternXml (sequencer(), 2);
          },
          [&] { manager->setPatternFromXml (3, xml); }, [&]
          {
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              sequencer().setCurrentPattern (3);
              EXPECT_TRUE (sequencer().getStep (1, 5));
          } },
        { "clearAllTriggers: unlocked tracks lose their steps",
          [this]
          {
              manager->setStep (1, 0, true);
              manager->setStep (2, 0, true);
              // The lock is set last, so both tracks start with step 0 on and differ only in being
              // locked.
              manager->toggleTrackLock (2);
          },
          [this] { manager->clearAllTriggers(); }, [this]
          {
              EXPECT_FALSE (sequencer().getStep (1, 0));
              EXPECT_TRUE (sequencer().getStep (2, 0));
              // The cache is checked as well as the engine, because a page draws from the copies
              // and would go on showing steps that no longer play.
              EXPECT_FALSE (cachedTrack (1).steps[0]);
              EXPECT_TRUE (cachedTrack (2).steps[0]);
              EXPECT_EQ (counts(), (Counts { 0, 1, 0, 0 }));
          } },
        { "clearAll: steps, step values, macros and parameters, except what is locked",
          [this]
          {
              // Both tracks get the same step, the same resonance and the same step value, so the
              // lock set on track 2 below accounts for what survives there.
              for (int t : { 1, 2 })
              {
                  manager->setStep (t, 0, true);
                  manager->setTrackParameter (t, resonance, 0.7f);
                  manager->setStepParameter (t, 2, delayMix, 0.5f);
              }
              manager->setMacroName (3, "Bass");
              // With a name, a value and a mapping, macro 3 has one of each thing that the reset
              // must take away.
              sequencer().setMacroValue (3, 0.6f);
              manager->addMacroMapping (3, "track1", resonance, 0.5f);
              manager->toggleTrackLock (2);
          },
          [this] { manager->clearAll(); }, [this]
          {
              EXPECT_FALSE (sequencer().getStep (1, 0));
              EXPECT_FALSE (sequencer().hasStepParameter (1, 2, delayMix));
              EXPECT_NEAR (sequencer().getTrackParameterValue (1, resonance), defaultResonance, 1.0e-6f);
              EXPECT_NEAR (cachedValue (1, resonance), defaultResonance, 1.0e-6f);
              EXPECT_FALSE (cachedTrack (1).steps[0]);
              // The cache keeps a flag for each step beside its value, and it is the flag that
              // says whether the step has a value of its own.
              EXPECT_FALSE (cachedParameter (1, delayMix).stepHasValue[2]);

              // The locked track keeps everything: steps, values and step values.
              EXPECT_TRUE (sequencer().getStep (2, 0));
              EXPECT_NEAR (sequencer().getTrackParameterValue (2, resonance), 0.7f, 1.0e-6f);
              EXPECT_NEAR (cachedValue (2, resonance), 0.7f, 1.0e-6f);
              EXPECT_TRUE (cachedTrack (2).steps[0]);
              EXPECT_NEAR (sequencer().getStepParameter (2, 2, delayMix), 0.5f, 1.0e-6f);
              EXPECT_TRUE (cachedParameter (2, delayMix).stepHasValue[2]);
              EXPECT_NEAR (cachedParameter (2, delayMix).stepValues[2], 0.5f, 1.0e-6f);

              const auto s = snapshot();
              // The loop covers the macros that were never changed too, so a reset that damaged
              // them would show. Default names count from 1, so macro 3 must read "Macro 4" again.
              for (int m = 0; m < Manager::numMacros; ++m)
              {
                  const auto name = "Macro " + juce::String (m + 1);
                  EXPECT_EQ (sequencer().macroManager.getMacroName (m), name);
                  EXPECT_EQ (s.macroNames[(size_t) m], name);
                  EXPECT_EQ (sequencer().getMacroValue (m), 0.0f);
                  EXPECT_EQ (s.macroValues[(size_t) m], 0.0f);
                  EXPECT_TRUE (sequencer().macroManager.getMappings (m).empty());
              }
              EXPECT_TRUE (s.macroMappings.empty());
              // The whole reset ends in one full copy, however many steps, values and macros it
              // changed.
              EXPECT_EQ (counts(), (Counts { 0, 1, 0, 0 }));
              EXPECT_TRUE (host->macroNameRefreshes.empty()) << "host macro names stay as they were";
          } },
        { "clearAll while recording and playing leaves no step values behind",
          [this]
          {
              // Set before playback and recording start, so that the arrangement itself changes no
              // parameter while recording. A step value found afterwards would come from clearAll
              // putting parameters back while recording is on.
              manager->setTrackParameter (1, resonance, 0.7f);
              manager->startPlayback();
              manager->setRecording (true);
          },
          [this] { manager->clearAll(); }, [this]
          {
              for (int t = 0; t < sequencer().getNumTracks(); ++t)
                  for (const auto& p : cachedTrack (t).parameters)
                      for (int s = 0; s < Sequencer::numSteps; ++s)
                      {
                          // ASSERT ends the check at the first hit, which avoids a failure for
                          // each track, parameter and step. The streamed text names the
                          // combination that failed.
                          ASSERT_FALSE (sequencer().hasStepParameter (t, s, p.id)) << t << " " << p.id << " " << s;
                          ASSERT_FALSE (p.stepHasValue[(size_t) s]) << t << " " << p.id << " " << s;
                      }
              EXPECT_NEAR (sequencer().getTrackParameterValue (1, resonance), defaultResonance, 1.0e-6f);
          } },
        { "resetMasterTrackParameters",
          [this]
          {
              // Moves each master parameter to the top of its range, so that one whose default
              // lies lower has a real distance to go back.
              for (const auto& info : sequencer().getTrackParameterInfos (0))
                  sequencer().setTrackParameter (0, info.id, info.maxValue);
              // The loop above wrote to the engine directly. Without this refresh the cache could
              // still hold the defaults, and the cache check would pass even if the reset never
              // updated it.
              manager->refreshStateFromSequencer();
          },
          [this] { manager->resetMasterTrackParameters(); }, [this]
          {
              const auto infos = sequencer().getTrackParameterInfos (0);
              // An empty list would let the loop below pass without checking anything.
              ASSERT_FALSE (infos.empty());
              for (const auto& info : infos)
              {
                  // The tolerance grows with the default, because float rounding does: a default
                  // of 0.5 allows 0.00001, a default of 2000 allows 0.02.
                  const auto tolerance = 1.0e-5f * juce::jmax (1.0f, std::abs (info.defaultValue));
                  EXPECT_NEAR (sequencer().getTrackParameterValue (0, info.id), info.defaultValue, tolerance) << info.id;
                  EXPECT_NEAR (cachedValue (0, info.id), info.defaultValue, tolerance) << info.id;
              }
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, MixerOperationsAgreeEverywhere)
{
    const auto expectVolume = [this] (int track, float volume)
    {
        // The same number has to turn up in the engine, the cache, the host's raw value, the
        // host's converted value and the copy that was sent. The converted value alone needs the
        // wider tolerance.
        EXPECT_FLOAT_EQ (sequencer().getTrackVolume (track), volume);
        EXPECT_FLOAT_EQ (cachedTrack (track).volume, volume);
        EXPECT_FLOAT_EQ (rawVolume (track), volume);
        EXPECT_NEAR (hostVolume (track), volume, 0.001f);
        ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
        EXPECT_FLOAT_EQ (heard.quick[0].tracks[(size_t) track]->volume, volume);
    };

    runRows ({
        { "setTrackVolume", nullptr, [this] { manager->setTrackVolume (2, 0.5f); }, [&] { expectVolume (2, 0.5f); } },
        { "setTrackVolume 3 on track 2 gives 2 everywhere", nullptr, [this] { manager->setTrackVolume (2, 3.0f); },
          [&] { expectVolume (2, 2.0f); } },
        { "setTrackVolume on the master stops at 1", nullptr, [this] { manager->setTrackVolume (0, 1.5f); },
          [&] { expectVolume (0, 1.0f); } },
        { "setTrackVolume on track 16 with ten tracks still sets its host value", [this] { rebuild (9); },
          [this] { manager->setTrackVolume (16, 0.5f); }, [this]
          {
              // Nine tracks and the master use indexes 0 to 9, so 16 has a host parameter but no
              // track behind it. The check asks for host values only, since cachedTrack would
              // report a failure for an index without a track.
              EXPECT_FLOAT_EQ (rawVolume (16), 0.5f);
              EXPECT_NEAR (hostVolume (16), 0.5f, 0.001f);
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "setMasterVolume 1.5 sends 1 and no state", nullptr, [this] { manager->setMasterVolume (1.5f); }, [this]
          {
              // The master stops at 1, where the other tracks may go up to 2. The limit applies
              // before the value is passed on, so the event below carries 1 and not 1.5.
              EXPECT_FLOAT_EQ (sequencer().getTrackVolume (0), 1.0f);
              EXPECT_FLOAT_EQ (rawVolume (0), 1.0f);
              ASSERT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
              const auto& e = heard.parameters[0];
              // The event marks the master with -1, although the engine keeps its volume at track
              // 0. A listener that uses trackIndex to look up a track has to treat this case
              // apart.
              EXPECT_EQ (e.trackIndex, -1);
              EXPECT_EQ (e.paramId, "masterVolume");
              EXPECT_EQ (e.category, "Core");
              EXPECT_FLOAT_EQ (e.value, 1.0f);
              EXPECT_FLOAT_EQ (e.modulatedValue, 1.0f);
          } },
        { "setMasterVolume: the host and the next copy show the volume that plays", nullptr,
          [this] { manager->setMasterVolume (0.5f); }, [this]
          {
              EXPECT_NEAR (hostVolume (0), 0.5f, 0.001f);
              // No copy is sent, yet the cache already holds 0.5, so a later copy sent for another
              // reason will show it.
              EXPECT_FLOAT_EQ (cachedTrack (0).volume, 0.5f);
              EXPECT_EQ (counts(), (Counts { 0, 0, 1, 0 }));
          } },
        { "setTrackVolume on a track that does not exist still sends a quick copy", nullptr,
          [this] { manager->setTrackVolume (-1, 0.5f); }, [this]
          {
              // All 17 raw values must still be what this host starts with, 0.8 for the master and
              // 1 for the rest, which shows that -1 did not end up at some other index.
              for (int t = 0; t < 17; ++t)
                  EXPECT_FLOAT_EQ (rawVolume (t), t == 0 ? 0.8f : 1.0f) << t;
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "setTrackMute", nullptr, [this] { manager->setTrackMute (3, true); }, [this]
          {
              EXPECT_TRUE (sequencer().isTrackMuted (3));
              EXPECT_TRUE (cachedTrack (3).mute);
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "setTrackSolo without exclusive adds to the solos", [this] { manager->setTrackSolo (1, true, false); },
          [this] { manager->setTrackSolo (2, true, false); }, [this]
          {
              EXPECT_TRUE (sequencer().isTrackSoloed (1));
              // Track 1 was soloed by the arrangement and has to stay so, since the act passed
              // false for exclusive.
              EXPECT_TRUE (cachedTrack (1).solo);
              EXPECT_TRUE (cachedTrack (2).solo);
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "setTrackSolo exclusive clears the other solos", [this] { manager->setTrackSolo (1, true, false); },
          [this] { manager->setTrackSolo (2, true, true); }, [this]
          {
              // Only the last argument differs from the row above, and now the solo on track 2
              // switches track 1 off. Both changes travel in a single quick copy.
              EXPECT_FALSE (sequencer().isTrackSoloed (1));
              EXPECT_TRUE (sequencer().isTrackSoloed (2));
              EXPECT_FALSE (cachedTrack (1).solo);
              EXPECT_TRUE (cachedTrack (2).solo);
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "syncTrackVolumeParameters with five tracks touches only trackVolume_0 to 4",
          [this]
          {
              // The engine is set directly, so the host's values lag behind until the act. 0.5
              // differs from the starting values 0.8 and 1, so a parameter that was not synced
              // stands out.
              rebuild (4);
              for (int t = 0; t < 5; ++t)
                  sequencer().setTrackVolume (t, 0.5f);
          },
          [this] { manager->syncTrackVolumeParameters(); }, [this]
          {
              // Indexes 5 to 16 have no track here and must still read 1.
              for (int t = 0; t < 17; ++t)
                  EXPECT_NEAR (hostVolume (t), t < 5 ? 0.5f : 1.0f, 0.001f) << "trackVolume_" << t;
              expectSilence();
          } },
    });
}

//==============================================================================
TEST_F (StateManagerOperationsTest, MacroAndLfoOperationsChangeTheEngineAndNotifyFully)
{
    // Returns a copy of the list as it stands at the time of the call, so a check sees the state
    // after the act. The LFO rows all work on index 1.
    const auto lfoMappings = [this] { return sequencer().lfoManager.getMappings (1); };
    const auto expectFull = [this] { EXPECT_EQ (counts(), (Counts { 0, 1, 0, 0 })); };

    runRows ({
        { "setMacroName refreshes the macro's host name", nullptr, [this] { manager->setMacroName (2, "Bass"); }, [this]
          {
              EXPECT_EQ (sequencer().macroManager.getMacroName (2), "Bass");
              EXPECT_EQ (snapshot().macroNames[2], "Bass");
              // Comparing the whole list shows that macro 2 was refreshed once and no other macro
              // was touched. A rename sends a quick copy, where the mapping operations below send
              // a full one.
              EXPECT_EQ (host->macroNameRefreshes, (std::vector<int> { 2 }));
              ASSERT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
              EXPECT_EQ (heard.quick[0].macroNames[2], "Bass");
          } },
        { "setMacroName past the last macro renames no host parameter", nullptr,
          [this] { manager->setMacroName (8, "Nine"); }, [this]
          {
              // Index 8 comes right after the last macro. The host is left alone, but the quick
              // copy still goes out.
              EXPECT_TRUE (host->macroNameRefreshes.empty());
              EXPECT_EQ (counts(), (Counts { 1, 0, 0, 0 }));
          } },
        { "addMacroMapping", nullptr, [this] { manager->addMacroMapping (4, "track2", resonance, 0.5f); }, [&]
          {
              // A mapping names its target by track id, not by index. The whole list is compared,
              // so a second entry or a changed amount would fail too.
              EXPECT_EQ (sequencer().macroManager.getMappings (4),
                         (std::vector<vurn::MacroManager::MacroMapping> { { "track2", resonance, 0.5f } }));
              expectFull();
          } },
        { "removeMacroMapping", [this] { manager->addMacroMapping (4, "track2", resonance, 0.5f); },
          [this] { manager->removeMacroMapping (4, "track2", resonance); }, [&]
          {
              // The arrangement's own full copy was wiped before the act, so the one counted here
              // comes from the removal.
              EXPECT_TRUE (sequencer().macroManager.getMappings (4).empty());
              expectFull();
          } },
        { "clearMacroMappings",
          [this]
          {
              // Two entries with different tracks, parameters and signs, so that an operation
              // which drops only one of them leaves something behind.
              manager->addMacroMapping (4, "track2", resonance, 0.5f);
              manager->addMacroMapping (4, "track3", delayMix, -0.5f);
          },
          [this] { manager->clearMacroMappings (4); }, [&]
          {
              EXPECT_TRUE (sequencer().macroManager.getMappings (4).empty());
              expectFull();
          } },
        { "addLfoMapping", nullptr, [this] { manager->addLfoMapping (1, "track2", resonance, false, 0.4f); }, [&]
          {
              // The order differs between the two: addLfoMapping takes the bipolar flag before the
              // depth, while LfoMapping holds the depth first. So false, 0.4 in the call becomes
              // 0.4, false here.
              EXPECT_EQ (lfoMappings(), (std::vector<vurn::LfoMapping> { { "track2", resonance, 0.4f, false } }));
              expectFull();
          } },
        { "setLfoMappingDepth", [this] { manager->addLfoMapping (1, "track2", resonance, false, 0.4f); },
          [this] { manager->setLfoMappingDepth (1, "track2", resonance, 0.9f); }, [&]
          {
              // The depth goes from 0.4 to 0.9 in the existing entry. The flag stays as it was and
              // no second entry appears.
              EXPECT_EQ (lfoMappings(), (std::vector<vurn::LfoMapping> { { "track2", resonance, 0.9f, false } }));
              expectFull();
          } },
        { "setLfoMappingBipolar", [this] { manager->addLfoMapping (1, "track2", resonance, false, 0.4f); },
          [this] { manager->setLfoMappingBipolar (1, "track2", resonance, true); }, [&]
          {
              // The reverse of the row above: the flag changes and the depth must remain 0.4.
              EXPECT_EQ (lfoMappings(), (std::vector<vurn::LfoMapping> { { "track2", resonance, 0.4f, true } }));
              expectFull();
          } },
        { "removeLfoMapping", [this] { manager->addLfoMapping (1, "track2", resonance, false, 0.4f); },
          [this] { manager->removeLfoMapping (1, "track2", resonance); }, [&]
          {
              // Track and parameter are enough to find the entry; the removal is given neither
              // depth nor flag.
              EXPECT_TRUE (lfoMappings().empty());
              expectFull();
          } },
        { "clearLfoMappings",
          [this]
          {
              manager->addLfoMapping (1, "track2", resonance, false, 0.4f);
              manager->addLfoMapping (1, "track3", delayMix, true, 0.2f);
          },
          [this] { manager->clearLfoMappings (1); }, [&]
          {
              // One entry was unipolar and the other bipolar, and both have to go with a single
              // full copy.
              EXPECT_TRUE (lfoMappings().empty());
              expectFull();
          } },
    });
}
