import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeTimeoutError, createJuceBridge, DEFAULT_TIME_LIMIT_MS, findJuce, parseJsonReply, replyErrorText, timeLimitFor, type JuceBackend } from "./bridge";
import { Code } from "./codes";
import { parseSequencerUpdate } from "./events";
import { FakeBridge, NO_REPLY } from "./fakeBridge";

/** The event hub the native side's script installs, reduced to what the bridge uses. */
function makeBackend() {
  const listeners = new Map<string, Map<number, (p: unknown) => void>>();
  let nextId = 0;
  const emitted: { eventId: string; payload: unknown }[] = [];
  const backend: JuceBackend = {
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextId++;
      listeners.get(eventId)!.set(id, fn);
      return [eventId, id];
    },
    removeEventListener(handle) {
      const [eventId, id] = handle as [string, number];
      listeners.get(eventId)?.delete(id);
    },
    emitEvent(eventId, payload) {
      emitted.push({ eventId, payload: JSON.parse(JSON.stringify(payload)) });
    },
  };
  /** What the native side does: parse JSON text and call every listener. */
  const fromNative = (eventId: string, payload: unknown) => {
    for (const fn of listeners.get(eventId)?.values() ?? []) fn(JSON.parse(JSON.stringify(payload)));
  };
  return { backend, emitted, fromNative };
}

describe("bridge over window.__JUCE__", () => {
  it("finds the backend only when it has the three operations", () => {
    const { backend } = makeBackend();
    expect(findJuce({ __JUCE__: { backend } })).not.toBeNull();
    expect(findJuce({})).toBeNull();
    expect(findJuce({ __JUCE__: { backend: { emitEvent() {} } } })).toBeNull();
  });

  it("invokes D with the code and payload and resolves each call by its result id", async () => {
    const { backend, emitted, fromNative } = makeBackend();
    const bridge = createJuceBridge({ backend });
    const a = bridge.call(Code.SET_STEP, { trackIndex: 1, stepIndex: 3, value: true });
    const b = bridge.call(Code.GET_SEQUENCER_STATE);
    expect(emitted).toEqual([
      { eventId: "__juce__invoke", payload: { name: "D", params: [12, { trackIndex: 1, stepIndex: 3, value: true }], resultId: 0 } },
      { eventId: "__juce__invoke", payload: { name: "D", params: [60], resultId: 1 } },
    ]);
    // Answers in the other order, plus one for a call that does not exist.
    fromNative("__juce__complete", { promiseId: 7, result: "stray" });
    fromNative("__juce__complete", { promiseId: 1, result: { tracks: [] } });
    fromNative("__juce__complete", { promiseId: 0, result: "Step 4 on track 2 set to true" });
    await expect(a).resolves.toBe("Step 4 on track 2 set to true");
    await expect(b).resolves.toEqual({ tracks: [] });
    expect(bridge.callCount()).toBe(2);
  });

  it("delivers parsed events, drops malformed ones, and stops after unsubscribing", () => {
    const { backend, fromNative } = makeBackend();
    const bridge = createJuceBridge({ backend });
    const seen: number[] = [];
    const off = bridge.on("trackTriggered", (e) => seen.push(e.trackIndex));
    fromNative("trackTriggered", { trackIndex: 3 });
    fromNative("trackTriggered", "not an object");
    fromNative("trackTriggered", { trackIndex: 5 });
    off();
    fromNative("trackTriggered", { trackIndex: 9 });
    expect(seen).toEqual([3, 5]);
  });
});

describe("time limits", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [Code.SET_STEP, DEFAULT_TIME_LIMIT_MS],
    [Code.GET_SEQUENCER_STATE, 5000],
    [Code.SAVE_STATE, null],
    [Code.LOAD_STATE, null],
    [Code.LOAD_SAMPLE_FOR_TRACK, null],
    [Code.BROWSE_SAMPLE_TO_PREVIEW, null],
    [Code.START_AUDIO_BOUNCE, 15 * 60_000],
    [Code.LOAD_SAMPLE_FROM_DATA, 30_000],
    [Code.CHECK_FOR_UPDATES, 15_000],
  ])("code %i waits %s ms", (code, limit) => {
    expect(timeLimitFor(code)).toBe(limit);
  });

  it("gives up on an unanswered call exactly at its limit and ignores the late answer", async () => {
    const { backend, fromNative } = makeBackend();
    const bridge = createJuceBridge({ backend });
    let outcome: unknown = "pending";
    bridge.call(Code.SET_STEP, {}).then(
      (v) => (outcome = v),
      (e: unknown) => (outcome = e),
    );
    await vi.advanceTimersByTimeAsync(DEFAULT_TIME_LIMIT_MS - 1);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBeInstanceOf(BridgeTimeoutError);
    expect((outcome as BridgeTimeoutError).code).toBe(Code.SET_STEP);

    fromNative("__juce__complete", { promiseId: 0, result: "too late" });
    const next = bridge.call(Code.SET_STEP, {});
    fromNative("__juce__complete", { promiseId: 1, result: "ok" });
    await expect(next).resolves.toBe("ok");
    expect(outcome).toBeInstanceOf(BridgeTimeoutError);
  });

  it("lets a file dialog wait for the user and a long code past the default", async () => {
    const { backend, fromNative } = makeBackend();
    const bridge = createJuceBridge({ backend });
    const results: string[] = [];
    const note = (name: string) => (p: Promise<unknown>) => p.then(() => results.push(`${name} ok`), () => results.push(`${name} gave up`));
    note("dialog")(bridge.call(Code.LOAD_STATE));
    note("sample")(bridge.call(Code.LOAD_SAMPLE_FROM_DATA, { data: "" }));
    note("step")(bridge.call(Code.SET_STEP, {}));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(results).toEqual(["step gave up"]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(results).toEqual(["step gave up", "sample gave up"]);
    await vi.advanceTimersByTimeAsync(3_600_000);
    fromNative("__juce__complete", { promiseId: 0, result: "State loaded" });
    await vi.advanceTimersByTimeAsync(0);
    expect(results).toEqual(["step gave up", "sample gave up", "dialog ok"]);
  });

  it("applies the same limits to the fake bridge", async () => {
    const fake = new FakeBridge().handle(Code.SET_STEP, () => NO_REPLY);
    const p = fake.call(Code.SET_STEP, { trackIndex: 1 });
    const check = expect(p).rejects.toBeInstanceOf(BridgeTimeoutError);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIME_LIMIT_MS);
    await check;
    expect(fake.callsOf(Code.SET_STEP)).toEqual([{ trackIndex: 1 }]);
  });
});

describe("reply forms", () => {
  it.each([
    ["Step 1 on track 2 set to true", null],
    ["ERROR: Invalid track index 9", "Invalid track index 9"],
    ["Error: Audio bounce in progress", "Audio bounce in progress"],
    [{ success: false, error: "No tracks to export" }, "No tracks to export"],
    [{ success: false }, "The action failed"],
    [{ success: true }, null],
    [{ patternIndex: 3 }, null],
    ["true", null],
  ])("%j is an error: %j", (reply, expected) => {
    expect(replyErrorText(reply)).toBe(expected);
  });

  it("parses JSON text replies and leaves other text alone", () => {
    expect(parseJsonReply('{"processorsMeta":{}}')).toEqual({ processorsMeta: {} });
    expect(parseJsonReply("Undo performed")).toBe("Undo performed");
    expect(parseJsonReply({ a: 1 })).toEqual({ a: 1 });
  });
});

describe("state objects", () => {
  const parameter = {
    id: "filter_type", name: "Mode", category: "Filter", minValue: 0, maxValue: 4, step: 1, value: 2, modulatedValue: 3, locked: false,
    registryDef: {
      id: "filter_type", name: "Mode", description: "", type: 4, category: "Filter", subcategory: "Filter", automationCategory: 0, flags: 0,
      constraints: { minValue: 0, maxValue: 4, step: 1, skewFactor: 1, isDiscrete: false },
      ui: { scalingCurve: 0, coarseSensitivity: 0.01, fineSensitivity: 0.002, unit: "", format: "", choiceLabels: ["Lowpass", "Highpass", "Bandpass", "Notch", "Comb"] },
      defaultValue: 0,
    },
    automation: [false, false, true],
    automationValues: [null, null, 0.30000001192092896],
  };

  it("reads a full object: tracks, fixed-length steps and automation, registry labels", () => {
    const u = parseSequencerUpdate({
      tracks: [{ trackId: "t1", name: "Kick", type: 0, processorName: "ZibKick1Voice", mixer: { volume: 0.5, pan: -0.25, mute: true, solo: false }, steps: [true, false, true], parameters: [parameter, { name: "no id" }] }],
      currentStep: 3, isPlaying: true, tempo: 140, currentPatternIndex: 12, masterVolume: 0.8,
      lfos: [], patterns: [],
    });
    expect(u?.kind).toBe("full");
    if (u?.kind !== "full") return;
    const t = u.tracks[0];
    expect(t.steps).toHaveLength(64);
    expect(t.steps.slice(0, 4)).toEqual([true, false, true, false]);
    expect(t.mixer).toEqual({ volume: 0.5, pan: -0.25, mute: true, solo: false });
    expect(t.parameters.map((p) => p.id)).toEqual(["filter_type"]);
    expect(t.parameters[0].unit).toBeUndefined();
    expect(t.parameters[0].registryDef?.ui.choiceLabels?.[2]).toBe("Bandpass");
    expect(t.parameters[0].automationValues.slice(0, 4)).toEqual([null, null, 0.30000001192092896, null]);
    expect(u.tempo).toBe(140);
    expect(u.currentPatternIndex).toBe(7);
    expect(u.lfos).toHaveLength(8);
    expect(u.patterns).toHaveLength(8);
  });

  it("tells the light object by the absence of tracks", () => {
    const u = parseSequencerUpdate({ currentStep: 1, isPlaying: true, currentPatternIndex: 2, mixers: [{ volume: 0.7, mute: false, solo: true }] });
    expect(u).toEqual({
      kind: "light", currentStep: 1, isPlaying: true, isRecording: false, isStandaloneMode: false, isHostMode: false, isHostSyncEnabled: false,
      isTempoFromHost: false, tempo: null, currentPatternIndex: 2, mixers: [{ volume: 0.7, mute: false, solo: true }],
    });
    // The host's tempo comes with the light object, and who sets it.
    expect(parseSequencerUpdate({ tempo: 96.5, isTempoFromHost: true, mixers: [] })).toMatchObject({ kind: "light", tempo: 96.5, isTempoFromHost: true });
    expect(parseSequencerUpdate({ tracks: "none" })?.kind).toBe("full");
    expect(parseSequencerUpdate(null)).toBeNull();
  });
});
