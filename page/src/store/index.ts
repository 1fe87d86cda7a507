/*
  The page's one store. Every view reads it and every action goes through it.

  Reading (in a component under <StoreContext.Provider value={store}>):
    const tracks = useStore((s) => s.tracks);           // re-renders when the selected value changes (Object.is)
    const store = useStoreInstance();                   // for actions
  Outside React: store.getState(), store.subscribe(fn).

  PageState (state.ts):
    ready                 first full state arrived
    tracks: Track[]       index 0 is the master; each has steps[64], parameters[], mixer {volume, pan, mute, solo}, locked, ...
    transport             currentStep, isPlaying, isRecording, isStandaloneMode, isHostMode, isHostSyncEnabled,
                          currentPatternIndex, tempo, hostName
    masterVolume, macros, lfos[8], patterns[8]
    playhead              {step, trackStepPositions[]} from "currentStepChanged"
    live                  rms[{left,right,mono}], compressor[{gr,in,out}], wavetable[], lfo {phases, values}; per track index
    flashes               {steps[track]}: the fade step of the flash a track's firing lights (FLASH_OUT when dark),
                          flashOpacity(step) its opacity; the playhead, flashes and meters show together (livePacer.ts)
    selectedTrack, stepPage (0..3), followPlayhead, cursor {track, step}, catalogue: VoiceInfo[], toasts[], alert
  Helpers: STEPS_PER_PAGE, NUM_STEP_PAGES, MAX_TRACKS, trackColour(index), withTrack(state, index, fn).

  Actions (Store methods; each returns Promise<SendResult {ok, reply, error?}> unless noted). Edits marked * show at
  once and are kept, replaced by the engine's report, or taken back (with a toast) when the engine refuses:
    play* stop* togglePlay* setTempo(bpm)* selectPattern(i)* copyPattern(src, dst) undo() redo()
    setStep(track, step, on)*              (ignored for the master and locked tracks)
    setSteps(track, [{stepIndex, value}], {joinUndo?, description?})*  (many steps in one call and one undo step: painting;
                                           joinUndo adds the call to the step the previous call opened)
    setTrackParameter(track, paramId, v)*  setStepParameter(track, step, paramId, v | null)*  (null clears the value)
    setVolume(track, v)* setPan(track, v)* setMute(track, m)* setSolo(track, s, exclusive?)* setMasterVolume(v)*
    addTrack(voiceKey) removeTrack(t) duplicateTrack(t) switchVoice(t, voiceKey) renameTrack(t, name)* moveTrack(from, to)*
      (moveTrack counts drum tracks only: display index 0 is track 1)
    addMacroMapping(...) addLfoMapping(...)  (a refusal opens the "Modulation Limit Reached" alert)
    Macros, LFOs, mappings and held steps: modulationOf(store) in ./modulation.ts (its own view state: the armed
    source of the mapping mode, the held step; the engine's mapping events applied through applyEngineChange)
    setTrackSetting(t, "length" | "clockDivider" | "playbackMode" | "swing" | "humanize" | "chokeGroup", v)*
    setAllLengths(n) setTrackPosition(t, step)
    selectTrack(t) setStepPage(p) setFollowPlayhead(on) setCursor(track, step)  (page state; void)
    toggleStepPicked(t, step) pickSteps(t, steps) clearStepSelection() setPickingSteps(on)
                                                                (stepSelection: the steps whose values the knobs set)
    reportTextFocus(focused) forwardSpaceKey(down)              (void)
    toast(message, kind?) dismissToast(id) showAlert(title, message) dismissAlert()
    send(code, payload?, {accept?, asAlert?, quiet?})           any other action; failures are shown unless quiet
    edit(keys, apply, code, payload?)                           a custom optimistic edit: keys name what the edit
                                                                writes, e.g. `param:${track}:${id}`

  Undo: the engine records nothing for single edits, so the store does. Every action above records its own undo
  step. A continuous gesture (a knob drag) must be one step: wrap it in beginGesture(name) ... endGesture(); the
  controls call onBegin at the first change and onCommit after the last value has been sent, so pass
    onBegin={() => store.beginGesture("Cutoff")} onCommit={() => store.endGesture()}
  to Knob / Slider (src/views/controls).
*/
export { Store, METER_INTERVAL_MS, READOUT_INTERVAL_MS, parseCatalogue, type SendResult, type SendOptions, type LiveTopic } from "./store";
export { FLASH_OPACITY, FLASH_OUT, FLASH_STEP_MS, flashOpacity } from "./flashes";
export { StoreContext, useLive, useStore, useStoreInstance } from "./hooks";
export { initialState, trackColour, withTrack, STEPS_PER_PAGE, NUM_STEP_PAGES, MAX_TRACKS, type PageState, type VoiceInfo, type Toast, type Alert } from "./state";
