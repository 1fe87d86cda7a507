import { describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { FakeBridge, NO_REPLY } from "../bridge/fakeBridge";
import { effectEnabled, fxOf, moved, parseEffectOrder, polymeterBars } from "./fx";
import type { Track } from "../bridge/events";
import { Store } from "./store";

type Raw = Record<string, unknown>;

const param = (id: string, value: number) => ({ id, name: id, category: "Filter", minValue: 0, maxValue: 1, step: 1, value, modulatedValue: value });

function track(name: string, extra: Raw = {}): Raw {
  return {
    trackId: name.toLowerCase(), name, type: 0, processorName: "ZibKick1Voice", locked: false, isMaster: false,
    mixer: { volume: 1, pan: 0, mute: false, solo: false }, steps: new Array(64).fill(false),
    parameters: [param("filter_enabled", 1), param("compressor_enabled", 0)], ...extra,
  };
}

const fullState = (): Raw => ({
  tracks: [track("Main FX", { isMaster: true, trackId: "master" }), track("Kick")],
  currentStep: 0, isPlaying: false, isRecording: false, tempo: 120, isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false,
  hostName: "", currentPatternIndex: 0, masterVolume: 0.8,
});

async function started(setup: (f: FakeBridge) => void = () => {}) {
  const fake = new FakeBridge()
    .handle(Code.GET_SEQUENCER_STATE, fullState())
    .handle(Code.GET_PARAMETER_CONFIGURATION_JSON, JSON.stringify({ processorsMeta: {} }))
    .handle(Code.GET_TRACK_EFFECT_ORDER, '["Filter","Delay","Reverb","Distortion","Amplifier","Compressor"]')
    .handle(Code.RECORD_MINIMAL_UNDO, "Effect reorder undo recorded")
    .handle(Code.BEGIN_PARAMETER_CHANGE, "Parameter change group started")
    .handle(Code.COMMIT_PARAMETER_CHANGE, "Parameter change group committed");
  setup(fake);
  const store = new Store(fake);
  const fx = fxOf(store);
  await store.start();
  return { fake, store, fx };
}

const flush = async () => {
  for (let i = 0; i < 60; i++) await Promise.resolve();
};

describe("effect chains", () => {
  it.each([
    ['["Filter","Delay"]', ["Filter", "Delay"]],
    ["[]", []],
    [["Reverb"], ["Reverb"]],
    ["not json", null],
    ['{"order":[]}', null],
  ])("reads the order reply %j", (reply, expected) => {
    expect(parseEffectOrder(reply)).toEqual(expected);
  });

  it.each([
    [0, 2, ["b", "c", "a", "d"]],
    [3, 0, ["d", "a", "b", "c"]],
    [1, 1, ["a", "b", "c", "d"]],
    [0, 9, ["a", "b", "c", "d"]],
  ])("moves entry %i to %i", (from, to, expected) => {
    expect(moved(["a", "b", "c", "d"], from, to)).toEqual(expected);
  });

  it("sends the new order and records the old one for undo", async () => {
    const { fake, fx } = await started((f) => f.handle(Code.SET_TRACK_EFFECT_ORDER, "Track 2 effect order updated"));
    await fx.loadOrder(1);
    const r = await fx.moveEffect(1, 5, 0);
    await flush();
    expect(r.ok).toBe(true);
    const newOrder = ["Compressor", "Filter", "Delay", "Reverb", "Distortion", "Amplifier"];
    expect(fake.callsOf(Code.SET_TRACK_EFFECT_ORDER)).toEqual([{ trackIndex: 1, order: newOrder }]);
    expect(fake.callsOf(Code.RECORD_MINIMAL_UNDO)).toEqual([
      { type: "effect_reorder", description: "Reorder Effects", trackIndex: 1, oldOrder: ["Filter", "Delay", "Reverb", "Distortion", "Amplifier", "Compressor"], newOrder },
    ]);
    expect(fx.getState().orders[1]).toEqual(newOrder);
  });

  it("shows the new order at once and takes it back when the engine refuses", async () => {
    let release!: (v: unknown) => void;
    const { fake, fx, store } = await started((f) => f.handle(Code.SET_TRACK_EFFECT_ORDER, () => new Promise((r) => (release = r))));
    await fx.loadOrder(1);
    const pending = fx.moveEffect(1, 0, 1);
    expect(fx.getState().orders[1]?.slice(0, 2)).toEqual(["Delay", "Filter"]);
    await flush();
    release("ERROR: Invalid track index 1");
    const r = await pending;
    expect(r.ok).toBe(false);
    expect(fx.getState().orders[1]?.slice(0, 2)).toEqual(["Filter", "Delay"]);
    expect(store.getState().toasts.map((t) => t.message)).toContain("Invalid track index 1");
    expect(fake.callsOf(Code.RECORD_MINIMAL_UNDO)).toEqual([]);
  });

  it("reads the shown chains again after a full update (an undo)", async () => {
    let reply = '["Filter","Delay"]';
    const { fake, fx } = await started((f) => f.handle(Code.GET_TRACK_EFFECT_ORDER, () => reply));
    await fx.loadOrder(1);
    reply = '["Delay","Filter"]';
    fake.emit("sequencerUpdate", fullState());
    await flush();
    expect(fx.getState().orders[1]).toEqual(["Delay", "Filter"]);
  });

  it.each([
    ["Filter", 1, true],
    ["Filter", 0.5, true],
    ["Filter", 0.49, false],
    ["Compressor", 0, false],
    ["Delay", 1, null],
    ["Chorus", 1, null],
  ] as const)("tells whether %s is on from its switch at %f", (effect, value, expected) => {
    const t = { parameters: [param("filter_enabled", value), param("compressor_enabled", value)] } as unknown as Track;
    expect(effectEnabled(t, effect)).toBe(expected);
  });

  it("switches an effect through its switch parameter", async () => {
    const { fake, fx, store } = await started((f) => f.handle(Code.SET_TRACK_PARAMETER, "Parameter compressor_enabled on track 2 set to 1"));
    await fx.setEffectEnabled(1, "Compressor", true);
    expect(fake.callsOf(Code.SET_TRACK_PARAMETER)).toEqual([{ trackIndex: 1, paramId: "compressor_enabled", value: 1 }]);
    expect(store.getState().tracks[1].parameters.find((p) => p.id === "compressor_enabled")?.value).toBe(1);
    await fx.setSwitch(1, "eq_enabled", false);
    expect(fake.callsOf(Code.SET_TRACK_PARAMETER)[1]).toEqual({ trackIndex: 1, paramId: "eq_enabled", value: 0 });
  });
});

describe("randomiser", () => {
  it("sends ranges in order with the bounds sorted and the step list only when given", async () => {
    const { fake, fx } = await started((f) => f.handle(Code.RANDOMIZE_PARAMETERS_WITH_RANGES, "Randomized successfully"));
    const r = await fx.randomiseWithRanges(1, "all", [
      { paramId: "filter_frequency", minValue: 900, maxValue: 200, stepIndices: [0, 1] },
      { paramId: "kick_decay", minValue: 10, maxValue: 20 },
    ]);
    expect(r.ok).toBe(true);
    expect(fake.callsOf(Code.RANDOMIZE_PARAMETERS_WITH_RANGES)).toEqual([
      {
        trackIndex: 1,
        mode: "all",
        ranges: [
          { paramId: "filter_frequency", minValue: 200, maxValue: 900, stepIndices: [0, 1] },
          { paramId: "kick_decay", minValue: 10, maxValue: 20 },
        ],
      },
    ]);
  });

  it("shows a refusal and sends nothing for an empty choice", async () => {
    const { fake, fx, store } = await started((f) => f.handle(Code.RANDOMIZE_PARAMETERS_WITH_RANGES, "Error: No parameter ranges provided"));
    expect((await fx.randomiseWithRanges(1, "trackParameters", [])).ok).toBe(false);
    expect(fake.callsOf(Code.RANDOMIZE_PARAMETERS_WITH_RANGES)).toEqual([]);
    const r = await fx.randomiseWithRanges(1, "trackParameters", [{ paramId: "x", minValue: 0, maxValue: 1 }]);
    expect(r.ok).toBe(false);
    expect(store.getState().toasts.map((t) => t.message)).toContain("No parameter ranges provided");
  });

  it.each([
    ["pattern", Code.RANDOMIZE_PATTERN],
    ["stepParameters", Code.RANDOMIZE_STEP_PARAMETERS],
    ["trackParameters", Code.RANDOMIZE_TRACK_PARAMETERS],
  ] as const)("randomises the whole song's %s inside one undo step", async (kind, code) => {
    const { fake, fx } = await started((f) => f.handle(code, "ok"));
    const before = fake.calls.length;
    await fx.randomiseSong(kind);
    await flush();
    expect(fake.calls.slice(before).map((c) => c.code)).toEqual([Code.BEGIN_PARAMETER_CHANGE, code, Code.COMMIT_PARAMETER_CHANGE]);
  });

  it("clamps a track pattern's density", async () => {
    const { fake, fx } = await started((f) => f.handle(Code.RANDOMIZE_PATTERN_FOR_TRACK, "Pattern randomized for track 2"));
    await fx.randomisePatternForTrack(1, 1.7);
    expect(fake.callsOf(Code.RANDOMIZE_PATTERN_FOR_TRACK)).toEqual([{ trackIndex: 1, density: 1 }]);
  });
});

const finished = (extra: Raw = {}): Raw => ({
  success: true, cancelled: false, error: "", durationSeconds: 8, outputDir: "/b",
  files: [{ trackIndex: -1, trackName: "Mix", filePath: "/b/Mix.wav", seamPeakDb: -30, seamDriftDb: 0 }, { trackIndex: 1, filePath: 7 }],
  warnings: ["Mix: the loop point has a -30.0 dB step", 3], ...extra,
});

describe("bounce", () => {
  it("runs from the start reply through progress events to the files and the seam warning", async () => {
    const { fake, fx } = await started((f) => f.handle(Code.START_AUDIO_BOUNCE, { success: true, error: "" }));
    const r = await fx.startBounce({ patternIndex: 2, numBars: 99, mode: "stems", trackIndices: [1], exportName: "Take" });
    expect(r.ok).toBe(true);
    expect(fake.callsOf(Code.START_AUDIO_BOUNCE)).toEqual([{ patternIndex: 2, numBars: 64, mode: "stems", trackIndices: [1], exportName: "Take" }]);
    expect(fx.getState().bounce.phase).toBe("running");
    fake.emit("audioBounceProgress", { progress: 0.4 });
    expect(fx.getState().bounce).toMatchObject({ phase: "running", progress: 0.4 });
    fake.emit("audioBounceFinished", finished());
    const b = fx.getState().bounce;
    expect(b.phase).toBe("done");
    expect(b.progress).toBe(1);
    // A file without a path and a warning that is not text are dropped; the file name comes from the path.
    expect(b.result?.files.map((f) => f.fileName)).toEqual(["Mix.wav"]);
    expect(b.result?.warnings).toEqual(["Mix: the loop point has a -30.0 dB step"]);
  });

  it("goes back to idle with the refusal shown", async () => {
    const { fx, store } = await started((f) => f.handle(Code.START_AUDIO_BOUNCE, { success: false, error: "Select at least one track" }));
    const r = await fx.startBounce({ patternIndex: 0, numBars: 4, mode: "mix", trackIndices: [5] });
    expect(r.ok).toBe(false);
    expect(fx.getState().bounce.phase).toBe("idle");
    expect(store.getState().toasts.map((t) => t.message)).toContain("Select at least one track");
  });

  it("cancels: the finished event reports the cancel and no failure toast appears", async () => {
    const { fake, fx, store } = await started((f) => f.handle(Code.START_AUDIO_BOUNCE, { success: true }).handle(Code.CANCEL_AUDIO_BOUNCE, { success: true }));
    await fx.startBounce({ patternIndex: 0, numBars: 4, mode: "mix", trackIndices: [1] });
    const pending = fx.cancelBounce();
    expect(fx.getState().bounce.phase).toBe("cancelling");
    await pending;
    fake.emit("audioBounceProgress", { progress: 0.6 });
    expect(fx.getState().bounce.phase).toBe("cancelling");
    fake.emit("audioBounceFinished", finished({ success: false, cancelled: true, error: "Cancelled", files: [], warnings: [] }));
    expect(fx.getState().bounce).toMatchObject({ phase: "done", progress: 0.6, result: { cancelled: true } });
    expect(store.getState().toasts).toEqual([]);
  });

  it("a failed render is shown", async () => {
    const { fake, fx, store } = await started((f) => f.handle(Code.START_AUDIO_BOUNCE, { success: true }));
    await fx.startBounce({ patternIndex: 0, numBars: 4, mode: "mix", trackIndices: [1] });
    fake.emit("audioBounceFinished", finished({ success: false, error: "Could not create the bounces folder", files: [] }));
    expect(store.getState().toasts.map((t) => t.message)).toContain("Bounce failed: Could not create the bounces folder");
  });

  it("picks up a running bounce from the status", async () => {
    const { fx } = await started((f) => f.handle(Code.GET_AUDIO_BOUNCE_STATUS, { active: true, progress: 0.25 }));
    await fx.checkBounce();
    expect(fx.getState().bounce).toMatchObject({ phase: "running", progress: 0.25 });
  });

  it("does not start a second bounce while one waits for its reply", async () => {
    const { fake, fx } = await started((f) => f.handle(Code.START_AUDIO_BOUNCE, () => NO_REPLY));
    void fx.startBounce({ patternIndex: 0, numBars: 4, mode: "mix", trackIndices: [1] });
    await fx.startBounce({ patternIndex: 0, numBars: 4, mode: "mix", trackIndices: [1] });
    await flush();
    expect(fake.callsOf(Code.START_AUDIO_BOUNCE)).toHaveLength(1);
  });
});

describe("bounce length", () => {
  it("covers the song's whole polymeter cycle in bars, up to the most a bounce holds", () => {
    const t = (length: number, clockDivider = 1, playbackMode = 0, isMaster = false) => ({ length, clockDivider, playbackMode, isMaster }) as Track;
    const rows: [what: string, tracks: Track[], bars: number | null][] = [
      ["no drum track", [t(16, 1, 0, true)], 1],
      ["sixteen steps", [t(16, 1, 0, true), t(16), t(16)], 1],
      ["the master's settings do not count", [t(7, 3, 0, true), t(16)], 1],
      ["a 64-step track", [t(16), t(64)], 4],
      ["12 against 16", [t(16), t(12)], 3],
      ["12 steps at half speed", [t(12, 2)], 3],
      ["5 against 16", [t(5), t(16)], 5],
      ["7 at speed 1/3 against 16", [t(7, 3), t(16)], 21],
      ["a pendulum walks 2 × 9 − 2 steps", [t(9, 1, 5)], 1],
      ["the even steps of 6", [t(6, 1, 2)], 3],
      ["the odd steps of 10", [t(10, 1, 3)], 5],
      ["7 and 9 meet after 63 bars", [t(7, 16), t(9, 16)], 63],
      ["7, 9 and 5 would need 315 bars", [t(7), t(9), t(5)], null],
    ];
    for (const [what, tracks, bars] of rows) expect(polymeterBars(tracks), what).toBe(bars);
  });
});

describe("MIDI export", () => {
  it("sends the choice and keeps the written files and their folder, which it opens on request", async () => {
    const { fake, fx } = await started((f) =>
      f
        .handle(Code.EXPORT_MIDI, { success: true, folder: "/data/MIDI", patterns: [{ patternIndex: 2, filePath: "/data/MIDI/beat-3.mid" }, { patternIndex: 1 }] })
        .handle(Code.REVEAL_SAMPLES_FOLDER, "ok"),
    );
    await fx.exportMidi({ patternIndices: [2], numLoops: 0, fileName: " beat " });
    expect(fake.callsOf(Code.EXPORT_MIDI)).toEqual([{ patternIndices: [2], numLoops: 1, fileName: "beat" }]);
    expect(fx.getState().midiFiles).toEqual([{ patternIndex: 2, filePath: "/data/MIDI/beat-3.mid" }]);
    expect(fx.getState().midiFolder).toBe("/data/MIDI");
    await fx.showFolder(fx.getState().midiFolder);
    expect(fake.callsOf(Code.REVEAL_SAMPLES_FOLDER)).toEqual([{ path: "/data/MIDI" }]);
  });

  it("shows the refusal and keeps the previous files", async () => {
    let reply: unknown = { success: true, patterns: [{ patternIndex: 0, filePath: "/tmp/a-1.mid" }] };
    const { fx, store } = await started((f) => f.handle(Code.EXPORT_MIDI, () => reply));
    await fx.exportMidi({ patternIndices: [0], numLoops: 1, fileName: "a" });
    reply = { success: false, error: "No tracks to export" };
    const r = await fx.exportMidi({ patternIndices: [0], numLoops: 1, fileName: "a" });
    expect(r.ok).toBe(false);
    expect(store.getState().toasts.map((t) => t.message)).toContain("No tracks to export");
    expect(fx.getState().midiFiles).toEqual([{ patternIndex: 0, filePath: "/tmp/a-1.mid" }]);
  });
});
