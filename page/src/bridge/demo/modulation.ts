// The demo engine's macros and LFOs: the engine's reply texts and events for
// the modulation actions, and the mapping table the full state reports.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";
import lfoDivisions from "../../views/lfoDivisions.json";

type Raw = Record<string, unknown>;

interface MacroMap { trackId: string; paramId: string; range: number }
interface LfoMap { trackId: string; paramId: string; depth: number; bipolar: boolean }

const LIMIT_TEXT = "ERROR: Maximum modulation slots reached (128). Remove existing mappings to add more.";
const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export const modulationUndoTypes = [
  "macro_value_change", "macro_name_change", "macro_mapping_add", "macro_mapping_remove", "macro_mappings_clear",
  "lfo_mapping_add", "lfo_mapping_remove", "lfo_mapping_depth", "lfo_mapping_bipolar", "lfo_mappings_clear",
  "macro_mapping_move_source", "macro_mapping_move_destination", "lfo_mapping_move_source", "lfo_mapping_move_destination",
];

export function installModulation(fake: FakeBridge, emitLight: () => void) {
  const values = new Array<number>(8).fill(0);
  const names = Array.from({ length: 8 }, (_, i) => `Macro ${i + 1}`);
  const colors = new Array<string>(8).fill("");
  const macroMaps: MacroMap[][] = Array.from({ length: 8 }, () => []);
  const lfos = Array.from({ length: 8 }, () => ({
    settings: { waveform: 0, syncMode: 0, freeRate: 1, division: 4, phase: 0 } as Raw,
    mappings: [] as LfoMap[],
  }));
  const running = new Array<number>(8).fill(0);
  // Mappings the demo counts without holding them, to reach the limit in tests.
  let padding = 0;

  const get = (p: unknown, k: string) => (p as Raw | undefined)?.[k];
  const int = (p: unknown, k: string, d: number) => (typeof get(p, k) === "number" ? Math.trunc(get(p, k) as number) : d);
  const real = (p: unknown, k: string, d: number) => (typeof get(p, k) === "number" ? (get(p, k) as number) : d);
  const text = (p: unknown, k: string) => (typeof get(p, k) === "string" ? (get(p, k) as string) : "");
  const bool = (p: unknown, k: string) => get(p, k) === true;
  const count = () => padding + macroMaps.reduce((n, m) => n + m.length, 0) + lfos.reduce((n, l) => n + l.mappings.length, 0);

  const macro = (p: unknown) => {
    const i = int(p, "macroIndex", 0);
    return i >= 0 && i < 8 ? { i, bad: null } : { i, bad: `ERROR: Invalid macro index ${i}` };
  };
  const lfo = (p: unknown) => {
    const i = int(p, "lfoIndex", 0);
    return i >= 0 && i < 8 ? { i, bad: null } : { i, bad: `ERROR: Invalid LFO index ${i}` };
  };
  const target = (p: unknown) => {
    const trackId = text(p, "trackId"), paramId = text(p, "paramId");
    return { trackId, paramId, bad: !paramId ? "ERROR: Empty parameter ID" : !trackId ? "ERROR: Empty track ID" : null };
  };
  const same = (t: { trackId: string; paramId: string }) => (m: { trackId: string; paramId: string }) => m.trackId === t.trackId && m.paramId === t.paramId;
  const macroEvent = (i: number, changeType: string, extra: Raw = {}) => fake.emit("macroChanged", { macroIndex: i, changeType, ...extra });
  const lfoEvent = (i: number, changeType: string, extra: Raw = {}) => fake.emit("lfoChanged", { lfoIndex: i, changeType, ...extra });

  fake
    .handle(Code.SET_MACRO_VALUE, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      const v = real(p, "value", 0);
      values[i] = clamp(v, 0, 1);
      macroEvent(i, "value", { value: clamp(v, -1, 1) });
      return `Macro ${i + 1} set to ${v}`;
    })
    .handle(Code.ADD_MACRO_MAPPING, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      if (count() >= 128) return LIMIT_TEXT;
      const range = real(p, "range", 1);
      const list = macroMaps[i];
      const at = list.findIndex(same(t));
      const entry = { trackId: t.trackId, paramId: t.paramId, range: clamp(range, -1, 1) };
      if (at >= 0) list[at] = entry;
      else list.push(entry);
      macroEvent(i, "addMapping", { trackId: t.trackId, paramId: t.paramId, range });
      return `Macro ${i + 1} mapped to ${t.paramId}`;
    })
    .handle(Code.REMOVE_MACRO_MAPPING, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      macroMaps[i] = macroMaps[i].filter((m) => !same(t)(m));
      macroEvent(i, "removeMapping", { trackId: t.trackId, paramId: t.paramId });
      return `Macro ${i + 1} unmapped from ${t.paramId}`;
    })
    .handle(Code.CLEAR_MACRO_MAPPINGS, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      macroMaps[i] = [];
      macroEvent(i, "clearMappings");
      return `All mappings cleared for Macro ${i + 1}`;
    })
    .handle(Code.SET_MACRO_NAME, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      const name = text(p, "name");
      if (!name) return "ERROR: Empty macro name";
      names[i] = name;
      emitLight();
      return `Macro ${i + 1} renamed to ${name}`;
    })
    .handle(Code.SELECT_MACRO_PARAMETER, (p) => {
      const { i, bad } = macro(p);
      return bad ?? `Selected macro ${i + 1} parameter`;
    })
    .handle(Code.SET_MACRO_COLOR, (p) => {
      const { i, bad } = macro(p);
      if (bad) return bad;
      const color = text(p, "color");
      if (!color) return "ERROR: Empty color value";
      colors[i] = color;
      macroEvent(i, "color", { color });
      return `Macro ${i + 1} color set to ${color}`;
    });

  const setting = (code: number, key: string, field: string, d: number, reply: (n: number, v: number) => string, keep: (v: number) => number = (v) => v) =>
    fake.handle(code, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const v = real(p, key, d);
      lfos[i].settings[field] = keep(v);
      lfoEvent(i, field, { [field]: keep(v) });
      return reply(i + 1, v);
    });
  setting(Code.SET_LFO_WAVEFORM, "waveform", "waveform", 0, (n) => `LFO ${n} waveform set`, Math.trunc);
  setting(Code.SET_LFO_SYNC_MODE, "syncMode", "syncMode", 0, (n) => `LFO ${n} sync mode set`, Math.trunc);
  setting(Code.SET_LFO_FREE_RATE, "rate", "freeRate", 1, (n, v) => `LFO ${n} rate set to ${v} Hz`);
  setting(Code.SET_LFO_DIVISION, "division", "division", 4, (n) => `LFO ${n} division set`, Math.trunc);
  setting(Code.SET_LFO_PHASE, "phase", "phase", 0, (n, v) => `LFO ${n} phase set to ${v}`, (v) => clamp(v, 0, 1));

  fake
    .handle(Code.SET_LFO_COLOR, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const color = text(p, "color");
      if (!color) return "ERROR: Empty color value";
      lfos[i].settings.color = color;
      lfoEvent(i, "color", { color });
      return `LFO ${i + 1} color set to ${color}`;
    })
    .handle(Code.ADD_LFO_MAPPING, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      if (count() >= 128) return LIMIT_TEXT;
      const depth = real(p, "depth", 1), bipolar = bool(p, "bipolar");
      // An existing mapping keeps its depth and polarity.
      if (!lfos[i].mappings.some(same(t))) lfos[i].mappings.push({ trackId: t.trackId, paramId: t.paramId, depth: clamp(depth, -1, 1), bipolar });
      lfoEvent(i, "addMapping", { trackId: t.trackId, paramId: t.paramId, depth, bipolar });
      return `LFO ${i + 1} mapped to ${t.paramId}`;
    })
    .handle(Code.REMOVE_LFO_MAPPING, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      lfos[i].mappings = lfos[i].mappings.filter((m) => !same(t)(m));
      lfoEvent(i, "removeMapping", { trackId: t.trackId, paramId: t.paramId });
      return `LFO ${i + 1} unmapped from ${t.paramId}`;
    })
    .handle(Code.SET_LFO_MAPPING_DEPTH, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      const depth = real(p, "depth", 1);
      const m = lfos[i].mappings.find(same(t));
      if (m) m.depth = clamp(depth, -1, 1);
      lfoEvent(i, "setMappingDepth", { trackId: t.trackId, paramId: t.paramId, depth: clamp(depth, -1, 1) });
      return `LFO ${i + 1} depth set to ${depth}`;
    })
    .handle(Code.SET_LFO_MAPPING_BIPOLAR, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      const t = target(p);
      if (t.bad) return t.bad;
      const bipolar = bool(p, "bipolar");
      const m = lfos[i].mappings.find(same(t));
      if (m) m.bipolar = bipolar;
      lfoEvent(i, "setMappingBipolar", { trackId: t.trackId, paramId: t.paramId, bipolar });
      return `LFO ${i + 1} mapping bipolar set to ${bipolar}`;
    })
    .handle(Code.CLEAR_LFO_MAPPINGS, (p) => {
      const { i, bad } = lfo(p);
      if (bad) return bad;
      lfos[i].mappings = [];
      lfoEvent(i, "clearMappings");
      return `All mappings cleared for LFO ${i + 1}`;
    });

  return {
    /** The "macros" and "lfos" of a full state. */
    macros: (): Raw => ({
      values: values.slice(),
      names: names.slice(),
      isAutomated: new Array(8).fill(false),
      mappings: Object.fromEntries(macroMaps.map((list, i) => [String(i), list.map((m) => ({ ...m }))])),
      colors: colors.slice(),
    }),
    lfos: (): Raw[] => lfos.map((l) => ({ settings: { ...l.settings }, mappings: l.mappings.map((m) => ({ ...m })) })),
    setPadding: (n: number) => (padding = n),
    /** Takes the macros and LFOs of a full state, as the engine reports them. */
    load: (macros: Raw, lfoStates: Raw[]) => {
      const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
      list<number>(macros.values).forEach((v, i) => i < 8 && (values[i] = v));
      list<string>(macros.names).forEach((v, i) => i < 8 && (names[i] = v));
      list<string>(macros.colors).forEach((v, i) => i < 8 && (colors[i] = v));
      const maps = (macros.mappings ?? {}) as Record<string, MacroMap[]>;
      macroMaps.forEach((_, i) => (macroMaps[i] = list<MacroMap>(maps[String(i)]).map((m) => ({ ...m }))));
      lfoStates.slice(0, 8).forEach((l, i) => {
        lfos[i].settings = { ...(l.settings as Raw) };
        lfos[i].mappings = list<LfoMap>(l.mappings).map((m) => ({ ...m }));
      });
    },
    /** Moves the LFOs on by `seconds` and reports where they are (the demo draws every output as a sine). */
    tick: (seconds: number, tempo: number) => {
      lfos.forEach((l, i) => {
        const st = l.settings as { waveform: number; syncMode: number; freeRate: number; division: number; phase: number };
        const beats = lfoDivisions[st.division]?.beats ?? 1;
        const hz = st.syncMode === 1 ? tempo / 60 / beats : st.freeRate;
        running[i] = (running[i] + seconds * hz) % 1;
      });
      const phases = running.map((p, i) => ((p + ((lfos[i].settings.phase as number) ?? 0)) % 1));
      fake.emit("lfoPositionUpdate", { phases, values: phases.map((x) => Math.sin(2 * Math.PI * x)) });
    },
  };
}
