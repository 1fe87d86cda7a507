import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_TIME_LIMIT_MS } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { demoKit, installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge, NO_REPLY } from "../bridge/fakeBridge";
import { makeProbe } from "../probe";
import { FLASH_OUT } from "./flashes";
import { STEP_GAP_MS, TRIGGER_GATHER_MS } from "./livePacer";
import { METER_INTERVAL_MS, READOUT_INTERVAL_MS, Store, type LiveTopic } from "./store";

type Raw = Record<string, unknown>;

/** A native-shaped full object for the given tracks. */
function full(tracks: Raw[], extra: Raw = {}): Raw {
  return { tracks, currentStep: 0, isPlaying: false, isRecording: false, tempo: 120, isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false, hostName: "", currentPatternIndex: 0, masterVolume: 0.8, ...extra };
}

function track(name: string, steps: number[] = [], extra: Raw = {}): Raw {
  const s = new Array(64).fill(false);
  for (const i of steps) s[i] = true;
  return { trackId: name.toLowerCase(), name, type: 0, processorName: "ZibKick1Voice", locked: false, isMaster: false, mixer: { volume: 1, pan: 0.25, mute: false, solo: false }, steps: s, parameters: [{ id: "filter_frequency", name: "Frequency", minValue: 20, maxValue: 16000, step: 1, value: 1000, modulatedValue: 1000 }], ...extra };
}

const master = () => track("Main FX", [], { isMaster: true, trackId: "master", processorName: "MasterFX" });

/** A store over a fake whose state reply is the given object; started and settled. */
async function started(state: Raw, setup: (f: FakeBridge) => void = () => {}) {
  const fake = new FakeBridge().handle(Code.GET_SEQUENCER_STATE, state).handle(Code.GET_PARAMETER_CONFIGURATION_JSON, JSON.stringify({ processorsMeta: {} }));
  setup(fake);
  const store = new Store(fake);
  await store.start();
  return { fake, store };
}

/** A reply the test releases by hand. */
function deferred() {
  let release!: (v: unknown) => void;
  const promise = new Promise<unknown>((r) => (release = r));
  return { promise, release };
}

describe("loading and merging updates", () => {
  it("asks for the whole state, the voice catalogue and the undo history on start", async () => {
    const { fake, store } = await started(full([master(), track("Kick", [0, 4])]), (f) =>
      f.handle(Code.GET_PARAMETER_CONFIGURATION_JSON, JSON.stringify({ processorsMeta: { ZibKick1Voice: { displayName: "Zib's Kick", voiceCategories: ["Bass Drums"] }, MidiMachine: { displayName: "MIDI Machine", unavailableReason: "Host X" } } })),
    );
    expect(fake.calls.map((c) => c.code).sort((a, b) => a - b)).toEqual([Code.GET_SEQUENCER_STATE, Code.GET_PARAMETER_CONFIGURATION_JSON, Code.GET_UNDO_HISTORY]);
    const s = store.getState();
    expect(s.ready).toBe(true);
    expect(s.tracks.map((t) => t.name)).toEqual(["Main FX", "Kick"]);
    expect(s.tracks[1].steps[4]).toBe(true);
    expect(s.catalogue).toEqual([
      { key: "ZibKick1Voice", displayName: "Zib's Kick", description: "", categories: ["Bass Drums"] },
      { key: "MidiMachine", displayName: "MIDI Machine", description: "", categories: [], unavailableReason: "Host X" },
    ]);
  });

  it("merges a light update into the transport and mixers and keeps the rest", async () => {
    const { fake, store } = await started(full([master(), track("Kick", [1]), track("Snare")], { tempo: 133 }));
    fake.emit("sequencerUpdate", { currentStep: 5, isPlaying: true, currentPatternIndex: 3, mixers: [{ volume: 0.8, mute: false, solo: false }, { volume: 0.4, mute: true, solo: true }, { volume: 1, mute: false, solo: false }] });
    const s = store.getState();
    expect(s.transport).toMatchObject({ isPlaying: true, currentPatternIndex: 3, tempo: 133 });
    expect(s.tracks[1].mixer).toEqual({ volume: 0.4, pan: 0.25, mute: true, solo: true });
    expect(s.tracks[1].steps[1]).toBe(true);
    expect(s.tracks.map((t) => t.name)).toEqual(["Main FX", "Kick", "Snare"]);
  });

  it("replaces the whole model with a full update and keeps the selection in range", async () => {
    const { fake, store } = await started(full([master(), track("Kick"), track("Snare"), track("Hat")]));
    store.selectTrack(3);
    fake.emit("sequencerUpdate", full([master(), track("Clap", [7])], { tempo: 90 }));
    const s = store.getState();
    expect(s.tracks.map((t) => t.name)).toEqual(["Main FX", "Clap"]);
    expect(s.tracks[1].steps[7]).toBe(true);
    expect(s.transport.tempo).toBe(90);
    expect(s.selectedTrack).toBe(1);
  });

  it("follows parameter, playhead, trigger and meter events", async () => {
    vi.useFakeTimers();
    const { fake, store } = await started(full([master(), track("Kick")]));
    fake.emit("parameterChanged", { trackIndex: 1, paramId: "filter_frequency", value: 440, modulatedValue: 520, category: "filter" });
    fake.emit("parameterChanged", { trackIndex: 1, paramId: "mixer_pan", value: -0.5, modulatedValue: -0.5, category: "mixer" });
    fake.emit("parameterChanged", { trackIndex: -1, paramId: "masterVolume", value: 0.6, modulatedValue: 0.6, category: "Core" });
    fake.emit("currentStepChanged", { step: 9, trackStepPositions: [0, 9] });
    fake.emit("trackTriggered", { trackIndex: 1 });
    fake.emit("trackTriggered", { trackIndex: 1 });
    fake.emit("rmsMeterUpdate", { levels: [{ left: 0.1, right: 0.2, mono: 0.15 }, { left: 0.5, right: 0.5, mono: 0.5 }] });
    // The step shows with the burst of its triggers.
    vi.advanceTimersByTime(TRIGGER_GATHER_MS);
    vi.useRealTimers();
    const s = store.getState();
    expect(s.tracks[1].parameters[0]).toMatchObject({ value: 440, modulatedValue: 520 });
    expect(s.tracks[1].mixer.pan).toBe(-0.5);
    expect(s.masterVolume).toBe(0.6);
    expect(s.tracks[0].mixer.volume).toBe(0.6);
    expect(s.playhead).toEqual({ step: 9, trackStepPositions: [0, 9] });
    expect(s.flashes.steps).toEqual([FLASH_OUT, 0]);
    expect(s.live.rms[1].mono).toBe(0.5);
  });

  it("moves the playhead, the flashes of its step and the meters together, in one showing a step", async () => {
    vi.useFakeTimers();
    try {
      const { fake, store } = await started(full([master(), track("Kick"), track("Hat")]));
      // What each showing showed, by the time it came.
      const showings = new Map<number, { step?: number; flashes?: number[]; meters?: number }>();
      const seen = () => {
        const at = Date.now();
        if (!showings.has(at)) showings.set(at, {});
        return showings.get(at)!;
      };
      store.subscribeLive("playhead")(() => (seen().step = store.getState().playhead.step));
      store.subscribeLive("triggers")(() => (seen().flashes = store.getState().flashes.steps.slice()));
      store.subscribeLive("meters")(() => (seen().meters = store.getState().live.rms[1]?.mono));
      const readouts: number[] = [];
      store.subscribeLive("readouts")(() => readouts.push(Date.now()));

      // The engine as it plays at 124 BPM: a step every 121 ms, its triggers
      // 30 ms after it (the kick on every other step, the hat on each), and
      // the meters on each of its ticks, every 33 ms.
      const start = Date.now();
      const events: [number, () => void][] = [];
      for (let step = 0; step < 16; step++) {
        events.push([step * 121, () => fake.emit("currentStepChanged", { step, trackStepPositions: [step, step, step] })]);
        events.push([step * 121 + 30, () => [...(step % 2 === 0 ? [1] : []), 2].forEach((trackIndex) => fake.emit("trackTriggered", { trackIndex }))]);
      }
      for (let tick = 0; tick * 33 < 16 * 121; tick++)
        events.push([tick * 33 + 10, () => fake.emit("rmsMeterUpdate", { levels: [0, 0.1 + (tick % 7) / 10, 0.5].map((v) => ({ left: v, right: v, mono: v })) })]);
      events.sort((a, b) => a[0] - b[0]);
      for (const [at, emit] of events) {
        vi.advanceTimersByTime(start + at - Date.now());
        emit();
      }
      vi.advanceTimersByTime(1000);

      const times = [...showings.keys()];
      // One showing a step, and each move of the playhead in the showing that lights its step's flashes.
      expect(times.length).toBeLessThanOrEqual(16 + 3);
      const moves = [...showings.entries()].filter(([, s]) => s.step !== undefined);
      expect(moves.map(([, s]) => s.step)).toEqual([...Array(16).keys()]);
      for (const [at, s] of moves) {
        expect(s.flashes?.[2]).toBe(0);
        // The kick, fired every other step, lights on its steps and fades on the others.
        if (s.step! % 2 === 0) expect(s.flashes?.[1]).toBe(0);
        else expect(s.flashes?.[1]).toBeGreaterThan(0);
        // It moved with its triggers, 30 ms after the engine's step.
        expect(at - start - s.step! * 121).toBe(30 + TRIGGER_GATHER_MS);
      }
      // No two showings closer than the gap, and the meters kept up with the engine.
      expect(Math.min(...times.slice(1).map((t, i) => t - times[i]))).toBeGreaterThanOrEqual(STEP_GAP_MS);
      expect([...showings.values()].filter((s) => s.meters !== undefined).length).toBeGreaterThanOrEqual(16 * 121 / METER_INTERVAL_MS - 2);
      // The meters' readouts for assistive tools go with a showing of the
      // meters, once a second, and once more when the meters have rested.
      expect(readouts.length).toBe(3);
      expect(showings.get(readouts[0])?.meters).toBeDefined();
      expect(showings.get(readouts[1])?.meters).toBeDefined();
      expect(readouts[1] - readouts[0]).toBeGreaterThanOrEqual(READOUT_INTERVAL_MS);
      expect(readouts[1] - readouts[0]).toBeLessThan(READOUT_INTERVAL_MS + METER_INTERVAL_MS);
      expect(readouts[2]).toBeGreaterThan(start + 16 * 121);
      expect(showings.has(readouts[2])).toBe(false);
      // The fades ran out after the last step, and left no clock running.
      expect(store.getState().flashes.steps).toEqual([FLASH_OUT, FLASH_OUT, FLASH_OUT]);
      store.dispose();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps what live values did not change, and tells only a changed value's views of it", async () => {
    vi.useFakeTimers();
    try {
      const { fake, store } = await started(full([master(), track("Kick"), track("Snare")]));
      const levels = (kick: number) => [{ left: 0, right: 0, mono: 0 }, { left: kick, right: kick, mono: kick }, { left: 0.2, right: 0.2, mono: 0.2 }];
      fake.emit("rmsMeterUpdate", { levels: levels(0.5) });
      fake.emit("lfoPositionUpdate", { phases: [0.25], values: [0.5] });
      const before = store.getState();
      const told = { model: 0, meters: 0, lfo: 0 };
      const unsubscribe = [
        store.subscribe(() => told.model++),
        store.subscribeLive("meters")(() => told.meters++),
        store.subscribeLive("lfo")(() => told.lfo++),
      ];

      fake.emit("rmsMeterUpdate", { levels: levels(0.5) });
      fake.emit("lfoPositionUpdate", { phases: [0.25], values: [0.5] });
      // The held levels show at the interval's end; the next ones an interval later at once.
      vi.advanceTimersByTime(2 * METER_INTERVAL_MS);
      expect(told).toEqual({ model: 0, meters: 0, lfo: 0 });
      expect(store.getState()).toBe(before);

      fake.emit("rmsMeterUpdate", { levels: levels(0.25) });
      const after = store.getState().live;
      expect(told).toEqual({ model: 0, meters: 1, lfo: 0 });
      expect(after.rms[1].mono).toBe(0.25);
      expect(after.rms[2]).toBe(before.live.rms[2]);
      expect(after.rms[0]).toBe(before.live.rms[0]);
      expect(after.lfo).toBe(before.live.lfo);

      // A change of the model reaches every view, the live ones too.
      store.selectTrack(2);
      expect(told).toEqual({ model: 1, meters: 2, lfo: 1 });
      for (const u of unsubscribe) u();
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells the engine which of its live values a view shows, once the views of a turn have come and gone", async () => {
    const { fake, store } = await started(full([master(), track("Kick")]));
    const told = () => fake.callsOf(Code.SET_LIVE_VALUES_SHOWN);
    const settle = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    const listen = (topic: LiveTopic) => store.subscribeLive(topic)(() => {});

    // No view yet: the engine goes on sending everything.
    await settle();
    expect(told()).toEqual([]);
    const meters = [listen("meters"), listen("meters")];
    const lfo = listen("lfo");
    // The page's own clocks are no engine values.
    const playhead = listen("playhead");
    await settle();
    expect(told()).toEqual([{ topics: ["meters", "lfo"] }]);

    // A view that goes while another of its topic stays, or one that goes and
    // comes back in the same turn, as a re-render does, tells nothing.
    meters[0]();
    lfo();
    const lfoAgain = listen("lfo");
    playhead();
    await settle();
    expect(told()).toHaveLength(1);

    meters[1]();
    const compressor = listen("compressor");
    await settle();
    expect(told()).toEqual([{ topics: ["meters", "lfo"] }, { topics: ["compressor", "lfo"] }]);
    lfoAgain();
    compressor();
    await settle();
    expect(told().at(-1)).toEqual({ topics: [] });
    store.dispose();
  });

  it("shows the track meters at most once an interval, with the newest levels at its end", async () => {
    vi.useFakeTimers();
    try {
      const { fake, store } = await started(full([master(), track("Kick")]));
      const emit = (kick: number) => fake.emit("rmsMeterUpdate", { levels: [{ left: 0, right: 0, mono: 0 }, { left: kick, right: kick, mono: kick }] });
      let told = 0;
      const stop = store.subscribeLive("meters")(() => told++);
      const shown = () => [told, store.getState().live.rms[1]?.mono];

      emit(0.5);
      expect(shown()).toEqual([1, 0.5]);
      // Two more of the engine's ticks within the interval are held, and the newest shows at its end.
      vi.advanceTimersByTime(METER_INTERVAL_MS / 2);
      emit(0.4);
      emit(0.3);
      expect(shown()).toEqual([1, 0.5]);
      vi.advanceTimersByTime(METER_INTERVAL_MS / 2);
      expect(shown()).toEqual([2, 0.3]);
      // The last level of a run is shown too, and after a quiet interval a new one shows at once.
      emit(0.1);
      vi.advanceTimersByTime(METER_INTERVAL_MS);
      expect(shown()).toEqual([3, 0.1]);
      vi.advanceTimersByTime(METER_INTERVAL_MS);
      emit(0.2);
      expect(shown()).toEqual([4, 0.2]);
      stop();
      store.dispose();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("loading", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("tells the user when the engine could not read the host's saved state", async () => {
    const { fake, store } = await started(full([master(), track("Kick")]));
    expect(store.getState().toasts).toEqual([]);
    fake.emit("stateReadFailed", { error: "The host's saved state of 12 bytes could not be read; the song stays as it was." });
    fake.emit("stateReadFailed", {});
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", "The host's saved state of 12 bytes could not be read; the song stays as it was."],
      ["error", "The saved state could not be read"],
    ]);
    store.dispose();
  });

  it("asks again for the state until it arrives and shows the first failure only", async () => {
    let answers = 0;
    const fake = new FakeBridge()
      .handle(Code.GET_SEQUENCER_STATE, () => (++answers < 3 ? NO_REPLY : full([master(), track("Kick")])))
      .handle(Code.GET_PARAMETER_CONFIGURATION_JSON, "{}");
    const store = new Store(fake);
    const started = store.start();
    await vi.advanceTimersByTimeAsync(DEFAULT_TIME_LIMIT_MS);
    expect(store.getState().ready).toBe(false);
    expect(store.getState().toasts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000 + DEFAULT_TIME_LIMIT_MS + 2000);
    await started;
    expect(store.getState().ready).toBe(true);
    expect(store.getState().tracks.map((t) => t.name)).toEqual(["Main FX", "Kick"]);
    expect(fake.callsOf(Code.GET_SEQUENCER_STATE)).toHaveLength(3);
    // The first message has expired; the quiet retries added none.
    expect(store.getState().toasts).toEqual([]);
    store.dispose();
  });

  it("asks again for the voice catalogue while no answer comes, and not after a refusal", async () => {
    let answers = 0;
    const fake = new FakeBridge()
      .handle(Code.GET_SEQUENCER_STATE, full([master(), track("Kick")]))
      .handle(Code.GET_PARAMETER_CONFIGURATION_JSON, () =>
        ++answers < 3 ? NO_REPLY : JSON.stringify({ processorsMeta: { ZibKick1Voice: { displayName: "Zib's Kick" } } }),
      );
    const store = new Store(fake);
    const probe = makeProbe(store, fake);
    const started = store.start();
    await vi.advanceTimersByTimeAsync(DEFAULT_TIME_LIMIT_MS);
    store.showPanels();
    expect(store.getState().ready).toBe(true);
    expect(store.getState().catalogueLoaded).toBe(false);
    expect(probe.ready).toBe(false); // no voice could be added yet
    expect(store.getState().toasts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2 * (2000 + DEFAULT_TIME_LIMIT_MS));
    await started;
    expect(fake.callsOf(Code.GET_PARAMETER_CONFIGURATION_JSON)).toHaveLength(3);
    expect(store.getState().catalogue.map((v) => v.key)).toEqual(["ZibKick1Voice"]);
    expect(probe.ready).toBe(true);
    store.dispose();

    const refusing = new FakeBridge().handle(Code.GET_SEQUENCER_STATE, full([master()])).handle(Code.GET_PARAMETER_CONFIGURATION_JSON, "ERROR: no catalogue");
    const other = new Store(refusing);
    await other.start();
    expect(other.getState().toasts.map((t) => t.message)).toEqual(["no catalogue"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(refusing.callsOf(Code.GET_PARAMETER_CONFIGURATION_JSON)).toHaveLength(1);
    expect(other.getState().catalogueLoaded).toBe(false);
    other.dispose();
  });
});

describe("optimistic edits", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows a step at once and keeps it when the engine accepts without an event", async () => {
    const d = deferred();
    const { fake, store } = await started(full([master(), track("Kick")]), (f) => f.handle(Code.SET_STEP, () => d.promise));
    const done = store.setStep(1, 5, true);
    expect(store.getState().tracks[1].steps[5]).toBe(true);
    d.release("Step 6 on track 2 set to true");
    expect((await done).ok).toBe(true);
    expect(store.getState().tracks[1].steps[5]).toBe(true);
    expect(fake.callsOf(Code.SET_STEP)).toEqual([{ trackIndex: 1, stepIndex: 5, value: true }]);
  });

  it("takes an edit back and tells the user when the engine refuses", async () => {
    const d = deferred();
    const { store } = await started(full([master(), track("Kick")]), (f) => f.handle(Code.SET_TRACK_VOLUME, () => d.promise));
    const done = store.setVolume(1, 1.5);
    expect(store.getState().tracks[1].mixer.volume).toBe(1.5);
    d.release("ERROR: Invalid track index 1");
    const r = await done;
    expect(r).toMatchObject({ ok: false, error: "Invalid track index 1" });
    expect(store.getState().tracks[1].mixer.volume).toBe(1);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Invalid track index 1"]);
  });

  it("takes an edit back when the engine does not answer in time", async () => {
    const { store } = await started(full([master(), track("Kick")]), (f) => f.handle(Code.SET_TRACK_MUTE, () => NO_REPLY));
    const done = store.setMute(1, true);
    expect(store.getState().tracks[1].mixer.mute).toBe(true);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIME_LIMIT_MS);
    expect((await done).ok).toBe(false);
    expect(store.getState().tracks[1].mixer.mute).toBe(false);
    expect(store.getState().toasts[0].message).toMatch(/No answer/);
  });

  it("yields to the value the engine reports while handling the edit", async () => {
    // The engine clamps and reports the held value before it replies.
    const { store } = await started(full([master(), track("Kick")]), (f) =>
      f.handle(Code.SET_TRACK_PARAMETER, (_p, fake) => {
        fake.emit("parameterChanged", { trackIndex: 1, paramId: "filter_frequency", value: 16000, modulatedValue: 16000, category: "filter" });
        return "Parameter filter_frequency on track 2 set to 99999";
      }),
    );
    await store.setTrackParameter(1, "filter_frequency", 99999);
    expect(store.getState().tracks[1].parameters[0].value).toBe(16000);
  });

  it("keeps an edit whose reply follows another call's full update", async () => {
    // Two calls in flight: the first one's update arrives before either reply
    // and does not know the second edit yet.
    const first = deferred();
    const second = deferred();
    const { fake, store } = await started(full([master(), track("Kick")]), (f) =>
      f.handle(Code.SET_TRACK_NAME, () => first.promise).handle(Code.SET_STEP, () => second.promise),
    );
    const a = store.renameTrack(1, "Boom");
    const b = store.setStep(1, 2, true);
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("sequencerUpdate", full([master(), track("Boom")]));
    expect(store.getState().tracks[1].steps[2]).toBe(true);
    first.release("Track 2 renamed to \"Boom\"");
    await a;
    second.release("Step 3 on track 2 set to true");
    await b;
    expect(store.getState().tracks[1]).toMatchObject({ name: "Boom" });
    expect(store.getState().tracks[1].steps[2]).toBe(true);
  });

  it("drops an edit that a full update made while handling it", async () => {
    const { store } = await started(full([master(), track("Kick"), track("Snare")]), (f) =>
      f.handle(Code.REORDER_TRACKS, (_p, fake) => {
        // The engine moved something else than asked: its report wins.
        fake.emit("sequencerUpdate", full([master(), track("Kick"), track("Snare")]));
        return "Tracks reordered successfully";
      }),
    );
    const done = store.moveTrack(0, 1);
    expect(store.getState().tracks.map((t) => t.name)).toEqual(["Main FX", "Snare", "Kick"]);
    await done;
    expect(store.getState().tracks.map((t) => t.name)).toEqual(["Main FX", "Kick", "Snare"]);
  });

  it("takes back play when the host owns the transport", async () => {
    const { store } = await started(full([master()], { isHostMode: true }), (f) => f.handle(Code.PLAY, "Transport controlled by host DAW - use DAW transport controls"));
    const done = store.play();
    expect(store.getState().transport.isPlaying).toBe(true);
    expect((await done).ok).toBe(false);
    expect(store.getState().transport.isPlaying).toBe(false);
    expect(store.getState().toasts[0].message).toBe("Transport controlled by host DAW - use DAW transport controls");
  });

  it("does not send steps of the master or of a locked track", async () => {
    const { fake, store } = await started(full([master(), track("Kick", [], { locked: true })]));
    await store.setStep(0, 1, true);
    await store.setStep(1, 1, true);
    expect(fake.callsOf(Code.SET_STEP)).toEqual([]);
    expect(store.getState().tracks[1].steps[1]).toBe(false);
  });
});

describe("undo steps", () => {
  it("records accepted edits only, and none inside a gesture, which is one step", async () => {
    const { fake, store } = await started(full([master(), track("Kick")]), (f) =>
      f
        .handle(Code.SET_STEP, (p) => ((p as { stepIndex: number }).stepIndex === 9 ? "ERROR: Invalid step index 9" : "ok"))
        .handle(Code.SET_TRACK_PARAMETER, "ok")
        .handle(Code.RECORD_MINIMAL_UNDO, "Undo recorded")
        .handle(Code.BEGIN_PARAMETER_CHANGE, "Parameter change group started")
        .handle(Code.COMMIT_PARAMETER_CHANGE, "Parameter change group committed"),
    );
    fake.calls.length = 0;
    await store.setStep(1, 2, true);
    await store.setStep(1, 9, true);
    store.beginGesture("Frequency");
    await store.setTrackParameter(1, "filter_frequency", 500);
    await store.setTrackParameter(1, "filter_frequency", 600);
    store.endGesture();
    store.endGesture();
    await store.setTrackParameter(1, "filter_frequency", 700);
    await vi.waitFor(() => expect(fake.calls.at(-1)?.code).toBe(Code.RECORD_MINIMAL_UNDO));
    expect(fake.calls.map((c) => c.code)).toEqual([
      Code.SET_STEP, Code.RECORD_MINIMAL_UNDO, Code.SET_STEP,
      Code.BEGIN_PARAMETER_CHANGE, Code.SET_TRACK_PARAMETER, Code.SET_TRACK_PARAMETER, Code.COMMIT_PARAMETER_CHANGE,
      Code.SET_TRACK_PARAMETER, Code.RECORD_MINIMAL_UNDO,
    ]);
    expect(fake.calls.at(-1)?.payload).toEqual({ type: "parameter_change", description: "Frequency on Kick", trackIndex: 1, paramId: "filter_frequency", oldValue: 600, newValue: 700 });
  });

  it("paints steps and sets step values in batches the engine records itself", async () => {
    const { fake, store } = await started(full([master(), track("Kick", [1])]), (f) => f.handle(Code.APPLY_BATCH_STEP_CHANGES, "Batch step changes applied"));
    await store.setSteps(1, [{ stepIndex: 1, value: false }, { stepIndex: 2, value: true }, { stepIndex: 99, value: true }]);
    await store.setStepParameter(1, 4, "filter_frequency", 300);
    await store.setStepParameter(1, 5, "filter_frequency", null);
    expect(fake.callsOf(Code.APPLY_BATCH_STEP_CHANGES)).toEqual([
      { trackIndex: 1, stepToggles: [{ stepIndex: 1, value: false }, { stepIndex: 2, value: true }], undoDescription: "Paint Steps" },
      { trackIndex: 1, stepParameters: [{ paramId: "filter_frequency", changes: [{ stepIndex: 4, value: 300 }] }], undoDescription: "Step Value" },
      { trackIndex: 1, stepParameters: [{ paramId: "filter_frequency", changes: [{ stepIndex: 5, value: null }] }], undoDescription: "Step Value" },
    ]);
    const t = store.getState().tracks[1];
    expect(t.steps.slice(0, 3)).toEqual([false, false, true]);
    expect(t.parameters[0].automationValues.slice(4, 6)).toEqual([300, null]);
    expect(fake.callsOf(Code.RECORD_MINIMAL_UNDO)).toEqual([]);
  });
});

describe("messages to the user", () => {
  it("shows a refused modulation mapping in the limit alert, word for word", async () => {
    const text = "Maximum modulation slots reached (128). Remove existing mappings to add more.";
    const { store } = await started(full([master(), track("Kick")]), (f) => f.handle(Code.ADD_LFO_MAPPING, `ERROR: ${text}`));
    await store.addLfoMapping(0, "kick", "filter_frequency", 0.5, false);
    expect(store.getState().alert).toEqual({ title: "Modulation Limit Reached", message: text });
    expect(store.getState().toasts).toEqual([]);
    store.dismissAlert();
    expect(store.getState().alert).toBeNull();
  });

  it("shows the dispatcher's refusals and failure objects as toasts", async () => {
    const { store } = await started(full([master()]), (f) =>
      f.handle(Code.COPY_PATTERN, "Error: Audio bounce in progress").handle(Code.EXPORT_MIDI, { success: false, error: "No tracks to export" }),
    );
    await store.copyPattern(0, 1);
    await store.send(Code.EXPORT_MIDI, {});
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", "Audio bounce in progress"],
      ["error", "No tracks to export"],
    ]);
  });
});

describe("with the demo engine", () => {
  it("builds a kit, toggles, undoes, and the probe reports it", async () => {
    const fake = new FakeBridge();
    installDemoEngine(fake, { tracks: demoKit().slice(0, 1) });
    const store = new Store(fake);
    const probe = makeProbe(store, fake);
    expect(probe.ready).toBe(false);
    await store.start();
    await store.addTrack("ZibKick1Voice");
    await store.addTrack("DaisySPSnare");
    await store.setStep(2, 3, true);
    await store.setMute(1, true);
    expect(probe.ready).toBe(false); // the state is in; the panels that follow its first paint are not
    store.showPanels();
    expect(probe.ready).toBe(true);
    expect(probe.tracks()).toEqual([
      { name: "Main FX", type: "MasterFX", muted: false },
      { name: "Zib's Kick", type: "ZibKick1Voice", muted: true },
      { name: "Analog Snare", type: "DaisySPSnare", muted: false },
    ]);
    expect(probe.steps(2).filter(Boolean)).toHaveLength(1);
    expect(probe.steps(2)[3]).toBe(true);
    // The last change goes back first.
    await store.undo();
    expect(probe.tracks()[1].muted).toBe(false);
    expect(probe.steps(2)[3]).toBe(true);
    await store.undo();
    expect(probe.steps(2)[3]).toBe(false);
    await store.redo();
    expect(probe.steps(2)[3]).toBe(true);
    expect(probe.calls()).toBe(fake.calls.length);
    expect(fake.callsOf(Code.RECORD_MINIMAL_UNDO)).toEqual([
      { type: "step_toggle", description: "Step 4 on Analog Snare", trackIndex: 2, stepIndex: 3, patternIndex: 0, oldValue: false, newValue: true },
      { type: "track_mixer", description: "Mute on Zib's Kick", trackIndex: 1, property: "mute", oldValue: false, newValue: true },
    ]);
  });

  it("knows what undo and redo would do from the engine's history: after edits, undo, redo, a gesture, the engine's own records and a new song", async () => {
    const fake = new FakeBridge();
    installDemoEngine(fake);
    const store = new Store(fake);
    await store.start();
    const history = () => store.getState().history;
    expect(history()).toEqual({ canUndo: false, canRedo: false, undoDescription: "", redoDescription: "" });

    const rows: [what: string, run: () => Promise<unknown> | void, expected: ReturnType<typeof history>][] = [
      ["a step", () => store.setStep(1, 5, true), { canUndo: true, canRedo: false, undoDescription: "Step 6 on Kick", redoDescription: "" }],
      ["undo", () => store.undo(), { canUndo: false, canRedo: true, undoDescription: "", redoDescription: "Step 6 on Kick" }],
      ["redo", () => store.redo(), { canUndo: true, canRedo: false, undoDescription: "Step 6 on Kick", redoDescription: "" }],
      ["a knob's gesture", async () => {
        store.beginGesture("Cutoff on Snare");
        await store.setTrackParameter(2, "filter_frequency", 900);
        store.endGesture();
      }, { canUndo: true, canRedo: false, undoDescription: "Cutoff on Snare", redoDescription: "" }],
      ["a mute", () => store.setMute(3, true), { canUndo: true, canRedo: false, undoDescription: "Mute on Hat", redoDescription: "" }],
      ["the engine's own record", () => store.clearAllTriggers(), { canUndo: true, canRedo: false, undoDescription: "Clear All Triggers", redoDescription: "" }],
      ["a new song", () => store.send(Code.NEW_STATE), { canUndo: false, canRedo: false, undoDescription: "", redoDescription: "" }],
    ];
    for (const [what, run, expected] of rows) {
      await run();
      await vi.waitFor(() => expect(history(), what).toEqual(expected));
    }
  });

  it("takes the history the engine has when the page starts", async () => {
    const fake = new FakeBridge();
    installDemoEngine(fake);
    fake.handle(Code.GET_UNDO_HISTORY, JSON.stringify({ canUndo: true, canRedo: true, undoDescription: "Add Kick", redoDescription: "Tempo" }));
    const store = new Store(fake);
    await store.start();
    expect(store.getState().history).toEqual({ canUndo: true, canRedo: true, undoDescription: "Add Kick", redoDescription: "Tempo" });
  });
});
