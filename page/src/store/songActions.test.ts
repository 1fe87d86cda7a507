import { describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { demoKit, installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { sampleLibraryOf } from "./samples";
import { Store } from "./store";

/** A store over the demo engine, started, with the calls of starting forgotten. */
async function started() {
  const fake = new FakeBridge();
  const engine = installDemoEngine(fake, { tracks: demoKit() });
  const store = new Store(fake);
  await store.start();
  fake.calls.length = 0;
  return { fake, store, engine };
}

const calls = (fake: FakeBridge) => fake.calls.map((c) => [c.code, c.payload]);
const step = (name: string, code: number, payload?: unknown) => [[Code.BEGIN_PARAMETER_CHANGE, { name }], [code, payload], [Code.COMMIT_PARAMETER_CHANGE, undefined]];
const settle = () => new Promise((r) => setTimeout(r, 5));

describe("song actions", () => {
  const rows: { what: string; act: (s: Store) => Promise<unknown>; sent: unknown[][] }[] = [
    { what: "locks a track, as one undo step", act: (s) => s.toggleTrackLock(2), sent: step("Lock Snare", Code.TOGGLE_TRACK_LOCK, { trackIndex: 2 }) },
    { what: "plays a track once", act: (s) => s.auditionTrack(3), sent: [[Code.TRIGGER_TRACK, { trackIndex: 3, velocity: 100 }]] },
    { what: "plays a step once with its values", act: (s) => s.previewStep(1, 4), sent: [[Code.PREVIEW_STEP, { trackIndex: 1, stepIndex: 4, velocity: 100 }]] },
    { what: "clears the current pattern, as one undo step", act: (s) => s.clearPattern(), sent: step("Clear Pattern", Code.CLEAR_PATTERN_DATA, { patternIndex: 0 }) },
    // The engine records the clearing of every step itself.
    { what: "clears every step", act: (s) => s.clearAllTriggers(), sent: [[Code.CLEAR_ALL_TRIGGERS, undefined]] },
    { what: "clears everything, as one undo step", act: (s) => s.clearAll(), sent: step("Clear All", Code.CLEAR_ALL) },
    { what: "clears one step's value with the engine's own clearing", act: (s) => s.clearStepValue(1, 2, "kick_decay"), sent: [[Code.CLEAR_STEP_PARAMETER, { trackIndex: 1, stepIndex: 2, paramId: "kick_decay" }]] },
    { what: "arms recording", act: (s) => s.setRecording(true), sent: [[Code.SET_RECORDING, { recording: true }]] },
    // The reset reports only a light state, so the page reads the whole one.
    { what: "resets the master and reads the state", act: (s) => s.resetMaster(), sent: [...step("Reset Master", Code.RESET_MASTER_TRACK_TO_DEFAULTS), [Code.GET_SEQUENCER_STATE, undefined]] },
  ];
  for (const { what, act, sent } of rows)
    it(what, async () => {
      const { fake, store } = await started();
      await act(store);
      expect(calls(fake)).toEqual(sent);
    });

  it("shows what each did, as the engine reports it", async () => {
    const { store, engine } = await started();
    await store.toggleTrackLock(2);
    expect(store.getState().tracks[2].locked).toBe(true);
    await store.setRecording(true);
    expect(store.getState().transport.isRecording).toBe(true);
    await store.clearAllTriggers();
    await settle();
    expect(store.getState().tracks.map((t) => t.steps.some(Boolean))).toEqual([false, false, true, false, false]);
    (engine.state.tracks[0] as { parameters: { value: number }[] }).parameters[0].value = 123;
    await store.resetMaster();
    expect(store.getState().tracks[0].parameters[0].value).not.toBe(123);
  });

  it("shows a step's value gone at once and keeps it so", async () => {
    const { store } = await started();
    await store.setStepParameter(1, 2, "kick_decay", 900);
    await store.clearStepValue(1, 2, "kick_decay");
    expect(store.getState().tracks[1].parameters.find((p) => p.id === "kick_decay")?.automation[2]).toBe(false);
  });
});

describe("samples", () => {
  it("makes a sampler track of a file: through the preview player, which the new track takes it from", async () => {
    const { fake, store } = await started();
    const lib = sampleLibraryOf(store);
    const path = "/home/demo/Quaro/Samples/Kicks/Kick Deep.wav";
    expect(await lib.createSampler(path)).toBe(true);
    // Then the page reads what the new track holds.
    expect(calls(fake).slice(0, 2)).toEqual([
      [Code.LOAD_SAMPLE_TO_PREVIEW, { filePath: path, autoPlay: false }],
      [Code.CREATE_SAMPLER_WITH_PREVIEW, undefined],
    ]);
    expect(store.getState().tracks.at(-1)).toMatchObject({ name: "Kick Deep", processorName: "UserSampler" });
  });

  it("refuses a sampler track when every track is in use, before asking the engine", async () => {
    const { fake, store } = await started();
    while (store.getState().tracks.length < 17) await store.addTrack("ZibKick1Voice");
    fake.calls.length = 0;
    expect(await sampleLibraryOf(store).createSampler("/x.wav")).toBe(false);
    expect(fake.calls).toEqual([]);
    expect(store.getState().toasts.at(-1)?.message).toBe("All tracks are in use");
  });

  it("decodes the neighbours of a previewed file in its listing, so they play at once", async () => {
    const { fake, store } = await started();
    const lib = sampleLibraryOf(store);
    await lib.openFolder("/home/demo/Quaro/Samples/Kicks", "Kicks");
    await settle();
    const files = lib.getState().folder.files.map((f) => f.path);
    expect(files.length).toBeGreaterThan(3);
    fake.calls.length = 0;
    await lib.preview(files[1]);
    expect(fake.callsOf(Code.PRELOAD_SAMPLES_BATCH)).toEqual([[files[2], files[0], files[3]]]);
  });
});
