// Macros, LFOs and their mappings, and the holding of a step to give it its
// own parameter values. The engine records no undo for modulation, so this
// slice records each step after the engine accepted the change.

import { useMemo, useSyncExternalStore } from "react";
import { Code } from "../bridge/codes";
import type { LfoChanged, LfoMapping, MacroChanged, MacroMapping } from "../bridge/events";
import { useStore } from "./hooks";
import { withStepValue, type PageState } from "./state";
import type { SendOptions, SendResult, Store } from "./store";
import { Slice } from "./slice";

export const MAX_MAPPINGS = 128;
const LIMIT_TITLE = "Modulation Limit Reached";
/** Moves smaller than this make no undo step. */
const EPSILON = 0.001;

export type SourceKind = "macro" | "lfo";
export interface Source {
  kind: SourceKind;
  index: number;
}

/** One mapping onto a parameter, as the panel shows it: macros have a range, LFOs a depth and a polarity. */
export interface TargetMapping {
  source: Source;
  amount: number;
  bipolar: boolean;
}

/** The part of the state that the modulation reads. */
export type ModulationState = Pick<PageState, "macros" | "lfos">;

export const sourceName = (s: ModulationState, src: Source): string => (src.kind === "macro" ? s.macros.names[src.index] ?? `Macro ${src.index + 1}` : `LFO ${src.index + 1}`);
export const sameSource = (a: Source | null, b: Source | null): boolean => a !== null && b !== null && a.kind === b.kind && a.index === b.index;

export function macroMappings(s: ModulationState, index: number): MacroMapping[] {
  return s.macros.mappings[String(index)] ?? [];
}

/** Every mapping of every macro and LFO together: the engine's limit counts them all. */
export function mappingCount(s: ModulationState): number {
  let n = 0;
  for (const list of Object.values(s.macros.mappings)) n += list.length;
  for (const l of s.lfos) n += l.mappings.length;
  return n;
}

/** The mappings that modulate one parameter of one track. */
export function mappingsOn(s: ModulationState, trackId: string, paramId: string): TargetMapping[] {
  const out: TargetMapping[] = [];
  s.macros.values.forEach((_, i) => {
    const m = macroMappings(s, i).find((x) => x.trackId === trackId && x.paramId === paramId);
    if (m) out.push({ source: { kind: "macro", index: i }, amount: m.range, bipolar: false });
  });
  s.lfos.forEach((l, i) => {
    const m = l.mappings.find((x) => x.trackId === trackId && x.paramId === paramId);
    if (m) out.push({ source: { kind: "lfo", index: i }, amount: m.depth, bipolar: m.bipolar });
  });
  return out;
}

const mapKey = (src: Source, trackId: string, paramId: string) => `mod:${src.kind}:${src.index}:${trackId}:${paramId}`;
const macroKey = (i: number, field: string) => `macro:${i}:${field}`;
const lfoKey = (i: number, field: string) => `lfo:${i}:${field}`;
const clampUnit = (v: number) => Math.max(-1, Math.min(1, v));

function withMacroMappings(s: PageState, index: number, change: (list: MacroMapping[]) => MacroMapping[]): PageState {
  return { ...s, macros: { ...s.macros, mappings: { ...s.macros.mappings, [String(index)]: change(macroMappings(s, index)) } } };
}

function withLfo(s: PageState, index: number, change: (l: PageState["lfos"][number]) => PageState["lfos"][number]): PageState {
  const lfo = s.lfos[index];
  if (!lfo) return s;
  const lfos = s.lfos.slice();
  lfos[index] = change(lfo);
  return { ...s, lfos };
}

function setMacroMapping(list: MacroMapping[], m: MacroMapping): MacroMapping[] {
  const at = list.findIndex((x) => x.trackId === m.trackId && x.paramId === m.paramId);
  if (at < 0) return [...list, m];
  const next = list.slice();
  next[at] = m;
  return next;
}

const other = (trackId: string, paramId: string) => (x: { trackId: string; paramId: string }) => x.trackId !== trackId || x.paramId !== paramId;

export type LfoSetting = "waveform" | "syncMode" | "freeRate" | "division" | "phase";
const lfoSettingAction: Record<LfoSetting, { code: number; key: string }> = {
  waveform: { code: Code.SET_LFO_WAVEFORM, key: "waveform" },
  syncMode: { code: Code.SET_LFO_SYNC_MODE, key: "syncMode" },
  freeRate: { code: Code.SET_LFO_FREE_RATE, key: "rate" },
  division: { code: Code.SET_LFO_DIVISION, key: "division" },
  phase: { code: Code.SET_LFO_PHASE, key: "phase" },
};

/** One mapping: which source modulates which parameter of which track. */
export interface MappingRef {
  source: Source;
  trackId: string;
  paramId: string;
}

/** The undo step of a move within one kind of source, as the engine's recorder takes it. */
function moveRecord(from: MappingRef, to: MappingRef, amount: number, bipolar: boolean): Record<string, unknown> {
  const description = "Move Mapping";
  const movedSource = !sameSource(from.source, to.source);
  if (from.source.kind === "macro") {
    return movedSource
      ? { type: "macro_mapping_move_source", description, oldMacroIndex: from.source.index, newMacroIndex: to.source.index, trackId: from.trackId, paramId: from.paramId, range: amount }
      : { type: "macro_mapping_move_destination", description, macroIndex: from.source.index, oldTrackId: from.trackId, oldParamId: from.paramId, newTrackId: to.trackId, newParamId: to.paramId, range: amount };
  }
  return movedSource
    ? { type: "lfo_mapping_move_source", description, oldLfoIndex: from.source.index, newLfoIndex: to.source.index, trackId: from.trackId, paramId: from.paramId, depth: amount, bipolar }
    : { type: "lfo_mapping_move_destination", description, lfoIndex: from.source.index, oldTrackId: from.trackId, oldParamId: from.paramId, newTrackId: to.trackId, newParamId: to.paramId, depth: amount, bipolar };
}

export interface ModulationView {
  /** The source a click on a parameter maps, or null outside the mapping mode. */
  armed: Source | null;
  /** The step held down in the grid: moving a knob then gives that step its own value. */
  held: { track: number; step: number } | null;
}

export class Modulation extends Slice<ModulationView> {
  private readonly unsubscribers: (() => void)[];
  /** Whether a knob moved during the current hold; the grid then leaves the step's trigger alone. */
  private holdUsed = false;
  private holdJoins = false;
  private readonly drags = new Map<string, number>();

  constructor(store: Store) {
    super(store, { armed: null, held: null });
    this.unsubscribers = [
      store.bridge.on("macroChanged", (e) => this.onMacro(e)),
      store.bridge.on("lfoChanged", (e) => this.onLfo(e)),
    ];
  }

  dispose(): void {
    for (const u of this.unsubscribers.splice(0)) u();
  }

  // -- engine events -------------------------------------------------------

  private onMacro(e: MacroChanged): void {
    const i = e.macroIndex;
    if (i < 0 || i >= this.store.getState().macros.values.length) return;
    const { trackId, paramId } = e;
    if (e.changeType === "addMapping" && trackId !== undefined && paramId !== undefined) {
      const range = clampUnit(e.range ?? 1);
      this.store.applyEngineChange([mapKey({ kind: "macro", index: i }, trackId, paramId)], (s) =>
        withMacroMappings(s, i, (list) => setMacroMapping(list, { trackId, paramId, range })),
      );
    } else if (e.changeType === "removeMapping" && trackId !== undefined && paramId !== undefined) {
      this.store.applyEngineChange([mapKey({ kind: "macro", index: i }, trackId, paramId)], (s) => withMacroMappings(s, i, (list) => list.filter(other(trackId, paramId))));
    } else if (e.changeType === "clearMappings") {
      this.store.applyEngineChange([], (s) => withMacroMappings(s, i, () => []));
    }
  }

  private onLfo(e: LfoChanged): void {
    const i = e.lfoIndex;
    const { trackId, paramId } = e;
    if (e.changeType === "clearMappings") {
      this.store.applyEngineChange([], (s) => withLfo(s, i, (l) => ({ ...l, mappings: [] })));
      return;
    }
    if (trackId === undefined || paramId === undefined) return;
    const keys = [mapKey({ kind: "lfo", index: i }, trackId, paramId)];
    const update = (change: (m: LfoMapping) => LfoMapping) =>
      this.store.applyEngineChange(keys, (s) => withLfo(s, i, (l) => ({ ...l, mappings: l.mappings.map((m) => (other(trackId, paramId)(m) ? m : change(m))) })));
    if (e.changeType === "addMapping") {
      // The engine keeps an existing mapping's depth and polarity.
      this.store.applyEngineChange(keys, (s) =>
        withLfo(s, i, (l) =>
          l.mappings.some((m) => !other(trackId, paramId)(m))
            ? l
            : { ...l, mappings: [...l.mappings, { trackId, paramId, depth: clampUnit(e.depth ?? 1), bipolar: e.bipolar ?? false }] },
        ),
      );
    } else if (e.changeType === "removeMapping") {
      this.store.applyEngineChange(keys, (s) => withLfo(s, i, (l) => ({ ...l, mappings: l.mappings.filter(other(trackId, paramId)) })));
    } else if (e.changeType === "setMappingDepth" && e.depth !== undefined) {
      const depth = clampUnit(e.depth);
      update((m) => ({ ...m, depth }));
    } else if (e.changeType === "setMappingBipolar" && e.bipolar !== undefined) {
      const bipolar = e.bipolar;
      update((m) => ({ ...m, bipolar }));
    }
  }

  private recordUndo(change: Record<string, unknown>): void {
    void this.store.send(Code.RECORD_MINIMAL_UNDO, change);
  }

  // -- mapping mode ----------------------------------------------------------

  arm(source: Source | null): void {
    this.set({ armed: source });
  }

  // -- macros ----------------------------------------------------------------

  /** A macro knob move; `inGesture` false ends the drag and records its undo step. */
  async setMacroValue(index: number, value: number, inGesture: boolean): Promise<SendResult> {
    const v = Math.max(0, Math.min(1, value));
    const dragKey = `macro:${index}`;
    if (!this.drags.has(dragKey)) this.drags.set(dragKey, this.store.getState().macros.values[index] ?? 0);
    const r = await this.store.edit(
      [macroKey(index, "value")],
      (s) => {
        const values = s.macros.values.slice();
        values[index] = v;
        return { ...s, macros: { ...s.macros, values } };
      },
      Code.SET_MACRO_VALUE,
      { macroIndex: index, value: v, inGesture },
    );
    if (!inGesture) {
      const old = this.drags.get(dragKey) ?? v;
      this.drags.delete(dragKey);
      if (r.ok && Math.abs(old - v) > EPSILON) this.recordUndo({ type: "macro_value_change", description: "Macro Value", macroIndex: index, oldValue: old, newValue: v });
    }
    return r;
  }

  /** Touches the macro's host parameter so that a host learning a control picks it up. */
  selectMacroParameter(index: number): Promise<SendResult> {
    return this.store.send(Code.SELECT_MACRO_PARAMETER, { macroIndex: index });
  }

  async renameMacro(index: number, name: string): Promise<SendResult> {
    const trimmed = name.trim();
    const old = this.store.getState().macros.names[index];
    if (trimmed === "" || trimmed === old) return { ok: false, reply: undefined };
    const r = await this.store.edit(
      [macroKey(index, "name")],
      (s) => {
        const names = s.macros.names.slice();
        names[index] = trimmed;
        return { ...s, macros: { ...s.macros, names } };
      },
      Code.SET_MACRO_NAME,
      { macroIndex: index, name: trimmed },
    );
    if (r.ok) this.recordUndo({ type: "macro_name_change", description: "Rename Macro", macroIndex: index, oldName: old, newName: trimmed });
    return r;
  }

  setMacroColor(index: number, color: string): Promise<SendResult> {
    return this.store.edit(
      [macroKey(index, "color")],
      (s) => {
        const colors = s.macros.colors.slice();
        colors[index] = color;
        return { ...s, macros: { ...s.macros, colors } };
      },
      Code.SET_MACRO_COLOR,
      { macroIndex: index, color },
    );
  }

  // -- LFOs ------------------------------------------------------------------

  setLfoSetting(index: number, setting: LfoSetting, value: number): Promise<SendResult> {
    const { code, key } = lfoSettingAction[setting];
    const v = setting === "phase" ? Math.max(0, Math.min(1, value)) : setting === "freeRate" ? value : Math.trunc(value);
    return this.store.edit(
      [lfoKey(index, setting)],
      (s) => withLfo(s, index, (l) => ({ ...l, settings: { ...l.settings, [setting]: v } })),
      code,
      { lfoIndex: index, [key]: v },
    );
  }

  setLfoColor(index: number, color: string): Promise<SendResult> {
    return this.store.edit(
      [lfoKey(index, "color")],
      (s) => withLfo(s, index, (l) => ({ ...l, settings: { ...l.settings, color } })),
      Code.SET_LFO_COLOR,
      { lfoIndex: index, color },
    );
  }

  // -- mappings --------------------------------------------------------------

  /** Maps a source onto a parameter. A refusal (the limit) takes the mapping back and opens the alert. */
  async addMapping(source: Source, trackId: string, paramId: string, amount: number, bipolar = false): Promise<SendResult> {
    const existing = mappingsOn(this.store.getState(), trackId, paramId).find((m) => sameSource(m.source, source));
    const a = clampUnit(amount);
    const r = await this.sendAdd({ source, trackId, paramId }, a, bipolar);
    if (!r.ok) return r;
    if (source.kind === "macro") {
      if (existing === undefined) this.recordUndo({ type: "macro_mapping_add", description: "Map Macro", macroIndex: source.index, trackId, paramId, range: a });
    } else {
      const extra = existing === undefined ? {} : { oldDepth: existing.amount, oldBipolar: existing.bipolar };
      this.recordUndo({ type: "lfo_mapping_add", description: "Map LFO", lfoIndex: source.index, trackId, paramId, depth: a, bipolar, ...extra });
    }
    return r;
  }

  /** The add itself, shown at once; a macro has no polarity. */
  private sendAdd({ source, trackId, paramId }: MappingRef, amount: number, bipolar: boolean, options: SendOptions = { asAlert: LIMIT_TITLE }): Promise<SendResult> {
    const keys = [mapKey(source, trackId, paramId)];
    if (source.kind === "macro") {
      return this.store.edit(
        keys,
        (st) => withMacroMappings(st, source.index, (list) => setMacroMapping(list, { trackId, paramId, range: amount })),
        Code.ADD_MACRO_MAPPING,
        { macroIndex: source.index, trackId, paramId, range: amount },
        options,
      );
    }
    return this.store.edit(
      keys,
      (st) =>
        withLfo(st, source.index, (l) =>
          l.mappings.some((m) => !other(trackId, paramId)(m)) ? l : { ...l, mappings: [...l.mappings, { trackId, paramId, depth: amount, bipolar }] },
        ),
      Code.ADD_LFO_MAPPING,
      { lfoIndex: source.index, trackId, paramId, depth: amount, bipolar },
      options,
    );
  }

  private sendRemove({ source, trackId, paramId }: MappingRef): Promise<SendResult> {
    const isMacro = source.kind === "macro";
    return this.store.edit(
      [mapKey(source, trackId, paramId)],
      (s) =>
        isMacro
          ? withMacroMappings(s, source.index, (list) => list.filter(other(trackId, paramId)))
          : withLfo(s, source.index, (l) => ({ ...l, mappings: l.mappings.filter(other(trackId, paramId)) })),
      isMacro ? Code.REMOVE_MACRO_MAPPING : Code.REMOVE_LFO_MAPPING,
      isMacro ? { macroIndex: source.index, trackId, paramId } : { lfoIndex: source.index, trackId, paramId },
    );
  }

  /** Moves a mapping to another source or another parameter, keeping its
      amount and polarity. The engine has no move: it is a remove and an add,
      recorded as one undo step. When the add is refused the mapping is put
      back where it was. */
  async moveMapping(from: MappingRef, to: MappingRef): Promise<SendResult> {
    const s = this.store.getState();
    const current = mappingsOn(s, from.trackId, from.paramId).find((m) => sameSource(m.source, from.source));
    if (current === undefined) return { ok: false, reply: undefined };
    const sameTarget = from.trackId === to.trackId && from.paramId === to.paramId;
    if (sameTarget && sameSource(from.source, to.source)) return { ok: true, reply: undefined };
    if (mappingsOn(s, to.trackId, to.paramId).some((m) => sameSource(m.source, to.source))) {
      const error = `${sourceName(s, to.source)} already modulates that parameter`;
      this.store.toast(error);
      return { ok: false, reply: undefined, error };
    }
    // A macro has no polarity; a mapping moved onto an LFO starts unipolar.
    const bipolar = from.source.kind === "lfo" && to.source.kind === "lfo" && current.bipolar;
    // The engine's move records change the source or the target within one
    // kind of source; any other move is one step of the engine's change group.
    const recorded = from.source.kind === to.source.kind && (sameSource(from.source, to.source) || sameTarget);
    if (!recorded) this.store.beginGesture("Move Mapping");
    try {
      const removed = await this.sendRemove(from);
      if (!removed.ok) return removed;
      const added = await this.sendAdd(to, current.amount, bipolar);
      if (!added.ok) {
        const back = await this.sendAdd(from, current.amount, current.bipolar, { quiet: true });
        this.store.toast(back.ok ? `The mapping stays on ${sourceName(s, from.source)}` : `The mapping could not be put back: ${back.error ?? "no answer"}`, back.ok ? "info" : "error");
        return added;
      }
      if (recorded) this.recordUndo(moveRecord(from, to, current.amount, current.bipolar));
      return added;
    } finally {
      if (!recorded) this.store.endGesture();
    }
  }

  /** One value of an amount drag (a macro's range, an LFO's depth); `commit` ends the drag with its undo step. */
  async setAmount(source: Source, trackId: string, paramId: string, amount: number, commit: boolean): Promise<SendResult> {
    const a = clampUnit(amount);
    const dragKey = mapKey(source, trackId, paramId);
    const current = mappingsOn(this.store.getState(), trackId, paramId).find((m) => sameSource(m.source, source));
    if (current === undefined) return { ok: false, reply: undefined };
    if (!this.drags.has(dragKey)) this.drags.set(dragKey, current.amount);
    const keys = [dragKey];
    const r =
      source.kind === "macro"
        ? await this.store.edit(
            keys,
            (s) => withMacroMappings(s, source.index, (list) => setMacroMapping(list, { trackId, paramId, range: a })),
            Code.ADD_MACRO_MAPPING,
            { macroIndex: source.index, trackId, paramId, range: a },
            { asAlert: LIMIT_TITLE },
          )
        : await this.store.edit(
            keys,
            (s) => withLfo(s, source.index, (l) => ({ ...l, mappings: l.mappings.map((m) => (other(trackId, paramId)(m) ? m : { ...m, depth: a })) })),
            Code.SET_LFO_MAPPING_DEPTH,
            { lfoIndex: source.index, trackId, paramId, depth: a },
          );
    if (commit) {
      const old = this.drags.get(dragKey) ?? a;
      this.drags.delete(dragKey);
      if (r.ok && Math.abs(old - a) > EPSILON) {
        this.recordUndo(
          source.kind === "macro"
            ? { type: "macro_mapping_add", description: "Macro Range", macroIndex: source.index, trackId, paramId, range: a, oldRange: old }
            : { type: "lfo_mapping_depth", description: "LFO Depth", lfoIndex: source.index, trackId, paramId, oldDepth: old, newDepth: a },
        );
      }
    }
    return r;
  }

  setBipolar(lfoIndex: number, trackId: string, paramId: string, bipolar: boolean): Promise<SendResult> {
    return this.store.edit(
      [mapKey({ kind: "lfo", index: lfoIndex }, trackId, paramId)],
      (s) => withLfo(s, lfoIndex, (l) => ({ ...l, mappings: l.mappings.map((m) => (other(trackId, paramId)(m) ? m : { ...m, bipolar })) })),
      Code.SET_LFO_MAPPING_BIPOLAR,
      { lfoIndex, trackId, paramId, bipolar },
    );
  }

  async removeMapping(source: Source, trackId: string, paramId: string): Promise<SendResult> {
    const existing = mappingsOn(this.store.getState(), trackId, paramId).find((m) => sameSource(m.source, source));
    const r = await this.sendRemove({ source, trackId, paramId });
    if (r.ok && existing !== undefined) {
      this.recordUndo(
        source.kind === "macro"
          ? { type: "macro_mapping_remove", description: "Unmap Macro", macroIndex: source.index, trackId, paramId, oldRange: existing.amount }
          : { type: "lfo_mapping_remove", description: "Unmap LFO", lfoIndex: source.index, trackId, paramId, oldDepth: existing.amount, oldBipolar: existing.bipolar },
      );
    }
    return r;
  }

  async clearMappings(source: Source): Promise<SendResult> {
    const s = this.store.getState();
    const isMacro = source.kind === "macro";
    const old = isMacro ? macroMappings(s, source.index).map((m) => ({ ...m })) : (s.lfos[source.index]?.mappings ?? []).map((m) => ({ ...m }));
    const r = await this.store.edit(
      [],
      (st) => (isMacro ? withMacroMappings(st, source.index, () => []) : withLfo(st, source.index, (l) => ({ ...l, mappings: [] }))),
      isMacro ? Code.CLEAR_MACRO_MAPPINGS : Code.CLEAR_LFO_MAPPINGS,
      isMacro ? { macroIndex: source.index } : { lfoIndex: source.index },
    );
    if (r.ok && (isMacro || old.length > 0)) {
      this.recordUndo(
        isMacro
          ? { type: "macro_mappings_clear", description: "Clear Macro Mappings", macroIndex: source.index, oldMappings: old }
          : { type: "lfo_mappings_clear", description: "Clear LFO Mappings", lfoIndex: source.index, oldMappings: old },
      );
    }
    return r;
  }

  // -- held steps --------------------------------------------------------------

  holdStep(track: number, step: number): void {
    this.holdUsed = false;
    this.holdJoins = false;
    this.set({ held: { track, step } });
  }

  /** Ends the hold; true when a knob gave the step a value, so the press must not toggle it. */
  releaseStep(): boolean {
    const used = this.holdUsed;
    this.holdUsed = false;
    if (this.state.held !== null) this.set({ held: null });
    return used;
  }

  /** Gives the held step its own value of a parameter. The values of one hold make one undo step. */
  lockHeldStep(paramId: string, value: number): Promise<SendResult> | null {
    const held = this.state.held;
    if (held === null) return null;
    this.holdUsed = true;
    const join = this.holdJoins;
    this.holdJoins = true;
    const { track, step } = held;
    return this.store.edit(
      [`param:${track}:${paramId}`],
      (s) => withStepValue(s, track, step, paramId, value),
      Code.APPLY_BATCH_STEP_CHANGES,
      {
        trackIndex: track,
        stepParameters: [{ paramId, changes: [{ stepIndex: step, value }] }],
        undoDescription: "Step Lock",
        ...(join ? { beginUndoTransaction: false } : {}),
      },
    );
  }

  /** Removes every step value of a track; the engine reports the result as a full state. */
  clearStepValues(track: number): Promise<SendResult> {
    return this.store.send(Code.CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK, { trackIndex: track });
  }
}

const slices = new WeakMap<Store, Modulation>();

/** The modulation slice of a store, made on first use. */
export function modulationOf(store: Store): Modulation {
  let m = slices.get(store);
  if (m === undefined) {
    m = new Modulation(store);
    slices.set(store, m);
  }
  return m;
}

/** The macros and LFOs, as one object that changes only when they do. */
export function useModulationState(): ModulationState {
  const macros = useStore((s) => s.macros);
  const lfos = useStore((s) => s.lfos);
  return useMemo(() => ({ macros, lfos }), [macros, lfos]);
}

export function useModulationView<T>(m: Modulation, select: (v: ModulationView) => T): T {
  return useSyncExternalStore(m.subscribe, () => select(m.getState()), () => select(m.getState()));
}
