import { describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { FakeBridge } from "../bridge/fakeBridge";
import { clearParameterSteps, parseLocksReply, setParameterLocks } from "./locks";
import { Store } from "./store";

type Raw = Record<string, unknown>;

const falses = () => new Array<boolean>(64).fill(false);
const nulls = () => new Array<number | null>(64).fill(null);

function param(id: string, extra: Raw = {}): Raw {
  return { id, name: id, category: "Filter", minValue: 0, maxValue: 1, step: 0.01, value: 0.5, modulatedValue: 0.5, locked: false, automation: falses(), automationValues: nulls(), ...extra };
}

/** A kick whose resonance has its own value on steps 3 and 9, and whose locked switch has one on step 0. */
function kickParameters(): Raw[] {
  const automation = falses();
  const automationValues = nulls();
  automation[3] = automation[9] = true;
  automationValues[3] = 0.2;
  automationValues[9] = 0.8;
  return [param("filter_frequency"), param("filter_resonance", { automation, automationValues }), param("filter_enabled", { locked: true, automation: [true, ...falses().slice(1)], automationValues: [1, ...nulls().slice(1)] })];
}

const track = (name: string, parameters: Raw[], extra: Raw = {}): Raw => ({
  trackId: name.toLowerCase(), name, type: 0, processorName: "ZibKick1Voice", locked: false, isMaster: false,
  mixer: { volume: 1, pan: 0, mute: false, solo: false }, steps: falses(), parameters, ...extra,
});

const fullState = (kick: Raw[] = kickParameters()): Raw => ({
  tracks: [track("Main FX", [], { isMaster: true, trackId: "master" }), track("Kick", kick)],
  currentStep: 0, isPlaying: false, isRecording: false, tempo: 120, isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false,
  hostName: "", currentPatternIndex: 0, masterVolume: 0.8,
});

const light = (): Raw => ({
  currentStep: 0, isPlaying: false, isRecording: false, isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false, currentPatternIndex: 0,
  mixers: [{ volume: 0.8, mute: false, solo: false }, { volume: 1, mute: false, solo: false }],
});

async function started(setup: (f: FakeBridge) => void) {
  const fake = new FakeBridge().handle(Code.GET_SEQUENCER_STATE, fullState()).handle(Code.GET_PARAMETER_CONFIGURATION_JSON, JSON.stringify({ processorsMeta: {} }));
  setup(fake);
  const store = new Store(fake);
  await store.start();
  return { fake, store };
}

const flush = async () => {
  for (let i = 0; i < 60; i++) await Promise.resolve();
};
const kick = (store: Store) => store.getState().tracks[1];
const locks = (store: Store) => Object.fromEntries(kick(store).parameters.map((p) => [p.id, p.locked]));
const stepsWithValues = (store: Store, id: string) => kick(store).parameters.find((p) => p.id === id)!.automation.flatMap((on, s) => (on ? [s] : []));
const toasts = (store: Store) => store.getState().toasts.map((t) => t.message);

describe("the lock reply", () => {
  it.each([
    ["3 parameters locked for track 2", { count: 3, locked: true, track: 1 }],
    ["1 parameters unlocked for track 1", { count: 1, locked: false, track: 0 }],
    ["Parameter x lock toggled for track 2", null],
    ["ERROR: No parameter ids given", null],
    [3, null],
  ])("reads %j", (reply, expected) => {
    expect(parseLocksReply(reply)).toEqual(expected);
  });
});

describe("setting several locks", () => {
  // The engine reports a lock change only as a light state: what shows afterwards is the page's own edit.
  const engineReply = (p: unknown) => {
    const { paramIds, locked, trackIndex } = p as { paramIds: string[]; locked: boolean; trackIndex: number };
    return `${paramIds.length} parameters ${locked ? "locked" : "unlocked"} for track ${trackIndex + 1}`;
  };

  it.each([
    {
      name: "locks two and keeps them after the light state",
      reply: engineReply,
      ids: ["filter_frequency", "filter_resonance", "filter_frequency", ""],
      locked: true,
      sentIds: ["filter_frequency", "filter_resonance"],
      after: { filter_frequency: true, filter_resonance: true, filter_enabled: true },
      toast: [],
    },
    {
      name: "unlocks",
      reply: engineReply,
      ids: ["filter_enabled", "filter_resonance"],
      locked: false,
      sentIds: ["filter_enabled", "filter_resonance"],
      after: { filter_frequency: false, filter_resonance: false, filter_enabled: false },
      toast: [],
    },
    {
      name: "takes the locks back when the engine refuses",
      reply: "ERROR: Invalid track index 1",
      ids: ["filter_frequency"],
      locked: true,
      sentIds: ["filter_frequency"],
      after: { filter_frequency: false, filter_resonance: false, filter_enabled: true },
      toast: ["Invalid track index 1"],
    },
    {
      name: "takes the locks back when the reply counts fewer ids than sent",
      reply: "1 parameters locked for track 2",
      ids: ["filter_frequency", "filter_resonance"],
      locked: true,
      sentIds: ["filter_frequency", "filter_resonance"],
      after: { filter_frequency: false, filter_resonance: false, filter_enabled: true },
      toast: ["1 parameters locked for track 2"],
    },
  ])("$name", async ({ reply, ids, locked, sentIds, after, toast }) => {
    const { fake, store } = await started((f) =>
      f.handle(Code.SET_PARAMETER_LOCKS, (p, fb) => {
        fb.emit("sequencerUpdate", light());
        return typeof reply === "function" ? reply(p) : reply;
      }),
    );
    const sent = setParameterLocks(store, 1, ids, locked);
    // Shown at once, before the engine answers.
    expect(locks(store).filter_frequency).toBe(ids.includes("filter_frequency") ? locked : false);
    await sent;
    await flush();
    expect(fake.callsOf(Code.SET_PARAMETER_LOCKS)).toEqual([{ trackIndex: 1, paramIds: sentIds, locked }]);
    expect(locks(store)).toEqual(after);
    expect(toasts(store)).toEqual(toast);
  });

  it("sends nothing without ids or for a track that is not there", async () => {
    const { fake, store } = await started((f) => f.handle(Code.SET_PARAMETER_LOCKS, engineReply));
    expect((await setParameterLocks(store, 1, [""], true)).ok).toBe(false);
    expect((await setParameterLocks(store, 7, ["filter_frequency"], true)).ok).toBe(false);
    expect(fake.callsOf(Code.SET_PARAMETER_LOCKS)).toEqual([]);
  });
});

describe("clearing a parameter on all steps", () => {
  it("clears at once and follows the engine's events", async () => {
    let later: (() => void) | null = null;
    const { fake, store } = await started((f) =>
      f.handle(Code.CLEAR_TRACK_PARAMETER_AUTOMATION, (p, fb) => {
        const { trackIndex, paramId } = p as { trackIndex: number; paramId: string };
        // The engine answers first and does the work on its next update.
        later = () => {
          for (const s of [3, 9]) fb.emit("stepParameterChanged", { trackIndex, stepIndex: s, paramId, value: 0, hasAutomation: false });
          const state = fullState();
          const row = ((state.tracks as Raw[])[1].parameters as Raw[])[1];
          row.automation = falses();
          row.automationValues = nulls();
          fb.emit("sequencerUpdate", state);
        };
        return `Cleared all step automations for parameter ${paramId} on track ${trackIndex + 1}`;
      }),
    );
    expect(stepsWithValues(store, "filter_resonance")).toEqual([3, 9]);
    const sent = clearParameterSteps(store, 1, "filter_resonance");
    expect(stepsWithValues(store, "filter_resonance")).toEqual([]);
    expect((await sent).ok).toBe(true);
    await flush();
    expect(fake.callsOf(Code.CLEAR_TRACK_PARAMETER_AUTOMATION)).toEqual([{ trackIndex: 1, paramId: "filter_resonance" }]);
    expect(stepsWithValues(store, "filter_resonance")).toEqual([]);
    later!();
    expect(stepsWithValues(store, "filter_resonance")).toEqual([]);
    expect(kick(store).parameters[1].automationValues.every((v) => v === null)).toBe(true);
    expect(toasts(store)).toEqual([]);
  });

  it("gives the values back with a toast when the engine refuses", async () => {
    const { store } = await started((f) => f.handle(Code.CLEAR_TRACK_PARAMETER_AUTOMATION, "ERROR: Empty parameter ID"));
    await clearParameterSteps(store, 1, "filter_resonance");
    await flush();
    expect(stepsWithValues(store, "filter_resonance")).toEqual([3, 9]);
    expect(kick(store).parameters[1].automationValues[9]).toBe(0.8);
    expect(toasts(store)).toEqual(["Empty parameter ID"]);
  });

  it("keeps the values when the engine's later state still has them", async () => {
    // The engine leaves a parameter that was locked meanwhile alone, and says so only through the state it sends.
    const { store } = await started((f) =>
      f.handle(Code.CLEAR_TRACK_PARAMETER_AUTOMATION, (_p, fb) => {
        fb.emit("sequencerUpdate", fullState());
        return "Cleared all step automations for parameter filter_resonance on track 2";
      }),
    );
    await clearParameterSteps(store, 1, "filter_resonance");
    await flush();
    expect(stepsWithValues(store, "filter_resonance")).toEqual([3, 9]);
  });

  it.each([
    ["a locked parameter", "filter_enabled"],
    ["a parameter without step values", "filter_frequency"],
    ["a parameter the track does not have", "kick_pitch"],
  ])("sends nothing for %s", async (_what, id) => {
    const { fake, store } = await started((f) => f.handle(Code.CLEAR_TRACK_PARAMETER_AUTOMATION, "ok"));
    expect((await clearParameterSteps(store, 1, id)).ok).toBe(false);
    expect(fake.callsOf(Code.CLEAR_TRACK_PARAMETER_AUTOMATION)).toEqual([]);
  });
});
