import { describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { mappingCount, mappingsOn, modulationOf, type Source } from "./modulation";
import { Store } from "./store";

const macro = (index: number): Source => ({ kind: "macro", index });
const lfo = (index: number): Source => ({ kind: "lfo", index });

/** A store over the demo engine, with undo recording answered. */
async function started() {
  const fake = new FakeBridge();
  const engine = installDemoEngine(fake);
  fake.handle(Code.RECORD_MINIMAL_UNDO, "Undo recorded");
  const store = new Store(fake);
  const mod = modulationOf(store);
  await store.start();
  const from = fake.calls.length;
  const sent = () => fake.calls.slice(from).map((c) => [c.code, c.payload]);
  return { fake, engine, store, mod, sent };
}

describe("mappings", () => {
  it.each([
    [macro(2), Code.ADD_MACRO_MAPPING, { macroIndex: 2, trackId: "track1", paramId: "kick_decay", range: 0.5 }, { type: "macro_mapping_add", macroIndex: 2, range: 0.5 }],
    [lfo(5), Code.ADD_LFO_MAPPING, { lfoIndex: 5, trackId: "track1", paramId: "kick_decay", depth: 0.5, bipolar: false }, { type: "lfo_mapping_add", lfoIndex: 5, depth: 0.5, bipolar: false }],
  ])("maps %o onto a parameter, shows it and records the undo step", async (source, code, payload, undo) => {
    const { store, mod, sent } = await started();
    await mod.addMapping(source, "track1", "kick_decay", 0.5);
    expect(sent()[0]).toEqual([code, payload]);
    expect(sent()[1]).toEqual([Code.RECORD_MINIMAL_UNDO, expect.objectContaining({ ...undo, trackId: "track1", paramId: "kick_decay" })]);
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual([{ source, amount: 0.5, bipolar: false }]);
    expect(mappingCount(store.getState())).toBe(1);
    // A full state from the engine holds the same mapping.
    await store.refresh();
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual([{ source, amount: 0.5, bipolar: false }]);
  });

  it("takes back a refused add and shows the limit's words in the alert", async () => {
    const { store, mod, engine } = await started();
    engine.setMappingCount(128);
    const r = await mod.addMapping(lfo(0), "track1", "kick_decay", 1);
    expect(r.ok).toBe(false);
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual([]);
    expect(store.getState().alert).toEqual({ title: "Modulation Limit Reached", message: "Maximum modulation slots reached (128). Remove existing mappings to add more." });
  });

  it("shows the mapping at once, before the engine answers", async () => {
    const { store, mod } = await started();
    const pending = mod.addMapping(macro(0), "track2", "snare_tone", -0.25);
    expect(mappingsOn(store.getState(), "track2", "snare_tone")).toEqual([{ source: macro(0), amount: -0.25, bipolar: false }]);
    await pending;
  });

  it("makes one undo step of a depth drag, with the depth it started from", async () => {
    const { store, mod, sent } = await started();
    await mod.addMapping(lfo(1), "track1", "kick_pitch", 0.2);
    const before = sent().length;
    await mod.setAmount(lfo(1), "track1", "kick_pitch", 0.4, false);
    await mod.setAmount(lfo(1), "track1", "kick_pitch", 0.7, true);
    expect(sent().slice(before)).toEqual([
      [Code.SET_LFO_MAPPING_DEPTH, { lfoIndex: 1, trackId: "track1", paramId: "kick_pitch", depth: 0.4 }],
      [Code.SET_LFO_MAPPING_DEPTH, { lfoIndex: 1, trackId: "track1", paramId: "kick_pitch", depth: 0.7 }],
      [Code.RECORD_MINIMAL_UNDO, { type: "lfo_mapping_depth", description: "LFO Depth", lfoIndex: 1, trackId: "track1", paramId: "kick_pitch", oldDepth: 0.2, newDepth: 0.7 }],
    ]);
    expect(mappingsOn(store.getState(), "track1", "kick_pitch")[0].amount).toBeCloseTo(0.7);
  });

  it("sends a macro's range drag as adds and records the old range", async () => {
    const { mod, sent } = await started();
    await mod.addMapping(macro(3), "track1", "kick_grit", 1);
    const before = sent().length;
    await mod.setAmount(macro(3), "track1", "kick_grit", 0.3, true);
    expect(sent().slice(before)).toEqual([
      [Code.ADD_MACRO_MAPPING, { macroIndex: 3, trackId: "track1", paramId: "kick_grit", range: 0.3 }],
      [Code.RECORD_MINIMAL_UNDO, expect.objectContaining({ type: "macro_mapping_add", range: 0.3, oldRange: 1 })],
    ]);
  });

  it("switches an LFO mapping to bipolar and removes it", async () => {
    const { store, mod, sent } = await started();
    await mod.addMapping(lfo(2), "track1", "kick_decay", 0.6);
    await mod.setBipolar(2, "track1", "kick_decay", true);
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual([{ source: lfo(2), amount: 0.6, bipolar: true }]);
    await mod.removeMapping(lfo(2), "track1", "kick_decay");
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual([]);
    expect(sent().at(-1)).toEqual([
      Code.RECORD_MINIMAL_UNDO,
      { type: "lfo_mapping_remove", description: "Unmap LFO", lfoIndex: 2, trackId: "track1", paramId: "kick_decay", oldDepth: 0.6, oldBipolar: true },
    ]);
  });

  it("applies the engine's mapping events made elsewhere (undo, the host)", async () => {
    const { fake, store } = await started();
    fake.emit("macroChanged", { macroIndex: 4, changeType: "addMapping", trackId: "track2", paramId: "snare_tone", range: 3 });
    fake.emit("lfoChanged", { lfoIndex: 7, changeType: "addMapping", trackId: "track2", paramId: "snare_tone", depth: 0.5, bipolar: true });
    expect(mappingsOn(store.getState(), "track2", "snare_tone")).toEqual([
      { source: macro(4), amount: 1, bipolar: false },
      { source: lfo(7), amount: 0.5, bipolar: true },
    ]);
    // An add onto a mapping the LFO has keeps its depth, as the engine does.
    fake.emit("lfoChanged", { lfoIndex: 7, changeType: "addMapping", trackId: "track2", paramId: "snare_tone", depth: 0.1, bipolar: false });
    fake.emit("lfoChanged", { lfoIndex: 7, changeType: "setMappingDepth", trackId: "track2", paramId: "snare_tone", depth: -0.3 });
    expect(mappingsOn(store.getState(), "track2", "snare_tone")[1]).toEqual({ source: lfo(7), amount: -0.3, bipolar: true });
    fake.emit("macroChanged", { macroIndex: 4, changeType: "clearMappings" });
    fake.emit("lfoChanged", { lfoIndex: 7, changeType: "removeMapping", trackId: "track2", paramId: "snare_tone" });
    expect(mappingCount(store.getState())).toBe(0);
  });

  it("records a clear with the mappings it removed", async () => {
    const { mod, sent } = await started();
    await mod.addMapping(macro(1), "track1", "kick_decay", 0.5);
    await mod.addMapping(macro(1), "track2", "snare_tone", -1);
    await mod.clearMappings(macro(1));
    expect(sent().at(-1)).toEqual([
      Code.RECORD_MINIMAL_UNDO,
      { type: "macro_mappings_clear", description: "Clear Macro Mappings", macroIndex: 1, oldMappings: [{ trackId: "track1", paramId: "kick_decay", range: 0.5 }, { trackId: "track2", paramId: "snare_tone", range: -1 }] },
    ]);
  });
});

describe("moving a mapping", () => {
  const at = (source: Source, trackId: string, paramId: string) => ({ source, trackId, paramId });
  const LIMIT = "Maximum modulation slots reached (128). Remove existing mappings to add more.";

  it.each([
    {
      name: "to another macro",
      from: at(macro(1), "track1", "kick_decay"), to: at(macro(4), "track1", "kick_decay"), amount: 0.3, bipolar: false,
      sent: [
        [Code.REMOVE_MACRO_MAPPING, { macroIndex: 1, trackId: "track1", paramId: "kick_decay" }],
        [Code.ADD_MACRO_MAPPING, { macroIndex: 4, trackId: "track1", paramId: "kick_decay", range: 0.3 }],
        [Code.RECORD_MINIMAL_UNDO, { type: "macro_mapping_move_source", description: "Move Mapping", oldMacroIndex: 1, newMacroIndex: 4, trackId: "track1", paramId: "kick_decay", range: 0.3 }],
      ],
    },
    {
      name: "to another parameter of a macro",
      from: at(macro(2), "track1", "kick_decay"), to: at(macro(2), "track2", "snare_tone"), amount: -0.7, bipolar: false,
      sent: [
        [Code.REMOVE_MACRO_MAPPING, { macroIndex: 2, trackId: "track1", paramId: "kick_decay" }],
        [Code.ADD_MACRO_MAPPING, { macroIndex: 2, trackId: "track2", paramId: "snare_tone", range: -0.7 }],
        [Code.RECORD_MINIMAL_UNDO, { type: "macro_mapping_move_destination", description: "Move Mapping", macroIndex: 2, oldTrackId: "track1", oldParamId: "kick_decay", newTrackId: "track2", newParamId: "snare_tone", range: -0.7 }],
      ],
    },
    {
      name: "to another LFO",
      from: at(lfo(0), "track1", "kick_pitch"), to: at(lfo(6), "track1", "kick_pitch"), amount: -0.4, bipolar: true,
      sent: [
        [Code.REMOVE_LFO_MAPPING, { lfoIndex: 0, trackId: "track1", paramId: "kick_pitch" }],
        [Code.ADD_LFO_MAPPING, { lfoIndex: 6, trackId: "track1", paramId: "kick_pitch", depth: -0.4, bipolar: true }],
        [Code.RECORD_MINIMAL_UNDO, { type: "lfo_mapping_move_source", description: "Move Mapping", oldLfoIndex: 0, newLfoIndex: 6, trackId: "track1", paramId: "kick_pitch", depth: -0.4, bipolar: true }],
      ],
    },
    {
      name: "to another parameter of an LFO",
      from: at(lfo(3), "track1", "kick_pitch"), to: at(lfo(3), "track2", "snare_tone"), amount: 0.9, bipolar: true,
      sent: [
        [Code.REMOVE_LFO_MAPPING, { lfoIndex: 3, trackId: "track1", paramId: "kick_pitch" }],
        [Code.ADD_LFO_MAPPING, { lfoIndex: 3, trackId: "track2", paramId: "snare_tone", depth: 0.9, bipolar: true }],
        [Code.RECORD_MINIMAL_UNDO, { type: "lfo_mapping_move_destination", description: "Move Mapping", lfoIndex: 3, oldTrackId: "track1", oldParamId: "kick_pitch", newTrackId: "track2", newParamId: "snare_tone", depth: 0.9, bipolar: true }],
      ],
    },
    {
      // No move record spans two kinds of source: the engine's change group makes the one step.
      name: "from an LFO to a macro",
      from: at(lfo(2), "track1", "kick_decay"), to: at(macro(5), "track1", "kick_decay"), amount: 0.25, bipolar: true,
      sent: [
        [Code.BEGIN_PARAMETER_CHANGE, { name: "Move Mapping" }],
        [Code.REMOVE_LFO_MAPPING, { lfoIndex: 2, trackId: "track1", paramId: "kick_decay" }],
        [Code.ADD_MACRO_MAPPING, { macroIndex: 5, trackId: "track1", paramId: "kick_decay", range: 0.25 }],
        [Code.COMMIT_PARAMETER_CHANGE, undefined],
      ],
    },
  ])("$name keeps its amount and polarity in one undo step", async ({ from, to, amount, bipolar, sent: expected }) => {
    const { store, mod, sent } = await started();
    await mod.addMapping(from.source, from.trackId, from.paramId, amount);
    if (bipolar) await mod.setBipolar(from.source.index, from.trackId, from.paramId, true);
    const before = sent().length;
    const r = await mod.moveMapping(from, to);
    expect(r.ok).toBe(true);
    expect(sent().slice(before)).toEqual(expected);
    const moved = [{ source: to.source, amount, bipolar: bipolar && to.source.kind === "lfo" }];
    const check = () => {
      expect(mappingsOn(store.getState(), to.trackId, to.paramId)).toEqual(moved);
      if (from.trackId !== to.trackId) expect(mappingsOn(store.getState(), from.trackId, from.paramId)).toEqual([]);
      expect(mappingCount(store.getState())).toBe(1);
    };
    check();
    // The engine holds the moved mapping too.
    await store.refresh();
    check();
    expect(store.getState().toasts).toEqual([]);
  });

  it("puts the mapping back when the engine refuses the add, and says so", async () => {
    const { fake, store, mod, sent } = await started();
    await mod.addMapping(lfo(0), "track1", "kick_decay", 0.6);
    await mod.setBipolar(0, "track1", "kick_decay", true);
    // The engine refuses the one add onto LFO 7 (another client filled the slots meanwhile).
    const call = fake.call.bind(fake);
    fake.call = (code, payload) => {
      if (code !== Code.ADD_LFO_MAPPING || (payload as { lfoIndex: number }).lfoIndex !== 6) return call(code, payload);
      fake.calls.push({ code, payload });
      return Promise.resolve(`ERROR: ${LIMIT}`);
    };
    const before = sent().length;
    const r = await mod.moveMapping(at(lfo(0), "track1", "kick_decay"), at(lfo(6), "track1", "kick_decay"));
    expect(r).toMatchObject({ ok: false, error: LIMIT });
    expect(sent().slice(before)).toEqual([
      [Code.REMOVE_LFO_MAPPING, { lfoIndex: 0, trackId: "track1", paramId: "kick_decay" }],
      [Code.ADD_LFO_MAPPING, { lfoIndex: 6, trackId: "track1", paramId: "kick_decay", depth: 0.6, bipolar: true }],
      [Code.ADD_LFO_MAPPING, { lfoIndex: 0, trackId: "track1", paramId: "kick_decay", depth: 0.6, bipolar: true }],
    ]);
    const original = [{ source: lfo(0), amount: 0.6, bipolar: true }];
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual(original);
    expect(store.getState().alert).toEqual({ title: "Modulation Limit Reached", message: LIMIT });
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["The mapping stays on LFO 1"]);
    await store.refresh();
    expect(mappingsOn(store.getState(), "track1", "kick_decay")).toEqual(original);
  });

  it("sends nothing when the new place already has a mapping of that source", async () => {
    const { store, mod, sent } = await started();
    await mod.addMapping(macro(0), "track1", "kick_decay", 0.5);
    await mod.addMapping(macro(0), "track2", "snare_tone", 0.8);
    const before = sent().length;
    const r = await mod.moveMapping(at(macro(0), "track1", "kick_decay"), at(macro(0), "track2", "snare_tone"));
    expect(r.ok).toBe(false);
    expect(sent().slice(before)).toEqual([]);
    expect(mappingsOn(store.getState(), "track2", "snare_tone")).toEqual([{ source: macro(0), amount: 0.8, bipolar: false }]);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Macro 1 already modulates that parameter"]);
  });
});

describe("macros and LFOs", () => {
  it("records one undo step for a macro drag that ends away from where it began", async () => {
    const { store, mod, sent } = await started();
    await mod.setMacroValue(0, 0.3, true);
    await mod.setMacroValue(0, 0.8, false);
    expect(sent()).toEqual([
      [Code.SET_MACRO_VALUE, { macroIndex: 0, value: 0.3, inGesture: true }],
      [Code.SET_MACRO_VALUE, { macroIndex: 0, value: 0.8, inGesture: false }],
      [Code.RECORD_MINIMAL_UNDO, { type: "macro_value_change", description: "Macro Value", macroIndex: 0, oldValue: 0, newValue: 0.8 }],
    ]);
    expect(store.getState().macros.values[0]).toBe(0.8);
  });

  it("touches a macro's host parameter, and shows a refusal", async () => {
    const { store, mod, sent } = await started();
    expect((await mod.selectMacroParameter(6)).reply).toBe("Selected macro 7 parameter");
    expect((await mod.selectMacroParameter(9)).ok).toBe(false);
    expect(sent()).toEqual([
      [Code.SELECT_MACRO_PARAMETER, { macroIndex: 6 }],
      [Code.SELECT_MACRO_PARAMETER, { macroIndex: 9 }],
    ]);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Invalid macro index 9"]);
  });

  it("renames a macro, and a refused name is taken back with a toast", async () => {
    const { fake, store, mod } = await started();
    await mod.renameMacro(2, "  Wobble ");
    expect(store.getState().macros.names[2]).toBe("Wobble");
    fake.handle(Code.SET_MACRO_NAME, "ERROR: Empty macro name");
    await mod.renameMacro(2, "Other");
    expect(store.getState().macros.names[2]).toBe("Wobble");
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Empty macro name"]);
  });

  it.each([
    ["waveform", 3, Code.SET_LFO_WAVEFORM, { lfoIndex: 4, waveform: 3 }],
    ["syncMode", 1, Code.SET_LFO_SYNC_MODE, { lfoIndex: 4, syncMode: 1 }],
    ["freeRate", 2.5, Code.SET_LFO_FREE_RATE, { lfoIndex: 4, rate: 2.5 }],
    ["division", 7, Code.SET_LFO_DIVISION, { lfoIndex: 4, division: 7 }],
    ["phase", 0.25, Code.SET_LFO_PHASE, { lfoIndex: 4, phase: 0.25 }],
  ] as const)("sets an LFO's %s", async (setting, value, code, payload) => {
    const { store, mod, sent } = await started();
    await mod.setLfoSetting(4, setting, value);
    expect(sent()).toEqual([[code, payload]]);
    expect(store.getState().lfos[4].settings[setting]).toBe(value);
  });
});

describe("held steps", () => {
  it("gives the held step its own values in one undo step and tells the grid to leave the trigger", async () => {
    const { store, mod, sent } = await started();
    expect(mod.lockHeldStep("kick_decay", 100)).toBeNull();
    mod.holdStep(1, 6);
    await mod.lockHeldStep("kick_decay", 200);
    await mod.lockHeldStep("kick_decay", 250);
    expect(mod.releaseStep()).toBe(true);
    expect(sent()).toEqual([
      [Code.APPLY_BATCH_STEP_CHANGES, { trackIndex: 1, stepParameters: [{ paramId: "kick_decay", changes: [{ stepIndex: 6, value: 200 }] }], undoDescription: "Step Lock" }],
      [Code.APPLY_BATCH_STEP_CHANGES, { trackIndex: 1, stepParameters: [{ paramId: "kick_decay", changes: [{ stepIndex: 6, value: 250 }] }], undoDescription: "Step Lock", beginUndoTransaction: false }],
    ]);
    const p = store.getState().tracks[1].parameters.find((q) => q.id === "kick_decay");
    expect(p?.automationValues[6]).toBe(250);
    // A press without a knob move is an ordinary click.
    mod.holdStep(1, 7);
    expect(mod.releaseStep()).toBe(false);
  });

  it("clears a track's step values", async () => {
    const { store, mod } = await started();
    mod.holdStep(1, 2);
    await mod.lockHeldStep("kick_decay", 300);
    mod.releaseStep();
    const r = await mod.clearStepValues(1);
    expect(r.reply).toBe("All step automations cleared for track 2");
    await new Promise((res) => setTimeout(res, 5));
    expect(store.getState().tracks[1].parameters.some((q) => q.automation.some(Boolean))).toBe(false);
  });
});
