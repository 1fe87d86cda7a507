/*
  Effects, the randomiser, bounce and MIDI export: what the page keeps beside the main store.

  const fx = fxOf(store)              one slice per store, created on first use
  useFx((s) => s.orders[track])       in a component (re-renders when the selected value changes)

  FxState
    orders[track]      the track's effect order as the engine reported it (loaded with loadOrder)
    bounce             {phase: "idle" | "starting" | "running" | "cancelling" | "done", progress, result}
    midiFiles          the files of the last MIDI export, midiFolder the folder they are kept in
  Effects   loadOrder(t) moveEffect(t, from, to)* setEffectEnabled(t, effect, on)* setSwitch(t, id, on)* (the EQ's) (* optimistic, taken back on refusal)
  Random    randomiseSong(kind) randomisePatternForTrack(t, density) randomiseWithRanges(t, mode, ranges)
            randomiseStepsOfParameter(t, paramId)
  Bounce    checkBounce() startBounce(request) cancelBounce() clearBounce()
  MIDI      exportMidi({patternIndices, numLoops, fileName})
  Files     showFolder(path): the folder in the system's file manager
            polymeterBars(tracks): the bars after which every track's pattern starts together again
*/
import { useSyncExternalStore } from "react";
import { parseJsonReply } from "../bridge/bridge";
import type { BounceFinished } from "../bridge/bounceEvents";
import { Code } from "../bridge/codes";
import { bool, isObject, num, int, str, list } from "../bridge/parse";
import type { Track } from "../bridge/events";
import { useStoreInstance } from "./hooks";
import type { SendResult, Store } from "./store";

export interface EffectInfo {
  name: string;
  label: string;
  /** The parameter that switches it on (on at 0.5 and above). */
  switchId: string;
  prefix: string;
}

export const EFFECTS: EffectInfo[] = [
  { name: "Filter", label: "Filter", switchId: "filter_enabled", prefix: "filter_" },
  { name: "Amplifier", label: "Amp", switchId: "amplifier_enabled", prefix: "amplifier_" },
  { name: "Delay", label: "Delay", switchId: "delay_enabled", prefix: "delay_" },
  { name: "Reverb", label: "Reverb", switchId: "reverb_enabled", prefix: "reverb_" },
  { name: "Distortion", label: "Drive", switchId: "distortion_enabled", prefix: "distortion_" },
  { name: "Compressor", label: "Comp", switchId: "compressor_enabled", prefix: "compressor_" },
];

export const effectInfo = (name: string): EffectInfo | undefined => EFFECTS.find((e) => e.name === name);

/** The EQ runs right after the filter, inside the filter's slot, with a switch of its own. */
export const EQ_SWITCH = "eq_enabled";

/** Whether a switch parameter is on; null when the track has no such switch. */
export function switchOn(track: Track | undefined, switchId: string): boolean | null {
  const p = track?.parameters.find((x) => x.id === switchId);
  return p ? p.value >= 0.5 : null;
}

/** Whether a track's effect is switched on; null when the track has no such switch. */
export function effectEnabled(track: Track | undefined, effect: string): boolean | null {
  const info = effectInfo(effect);
  return info ? switchOn(track, info.switchId) : null;
}

/** The effect order reply: the text of a JSON array of names. */
export function parseEffectOrder(reply: unknown): string[] | null {
  const v = parseJsonReply(reply);
  return Array.isArray(v) ? v.map((e) => (typeof e === "string" ? e : String(e))) : null;
}

export function moved<T>(items: readonly T[], from: number, to: number): T[] {
  const out = items.slice();
  if (from < 0 || from >= out.length || to < 0 || to >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export type RandomMode = "trackParameters" | "stepParameters" | "pattern" | "all";

export interface ParameterRange {
  paramId: string;
  minValue: number;
  maxValue: number;
  /** Empty: every step. */
  stepIndices?: number[];
  allowedValues?: number[];
}

export type BouncePhase = "idle" | "starting" | "running" | "cancelling" | "done";

export interface BounceState {
  phase: BouncePhase;
  progress: number;
  result: BounceFinished | null;
}

export interface BounceRequest {
  patternIndex: number;
  numBars: number;
  mode: "mix" | "stems";
  trackIndices: number[];
  exportName?: string;
}

export interface MidiFile {
  patternIndex: number;
  filePath: string;
}

export interface FxState {
  orders: Record<number, string[]>;
  bounce: BounceState;
  midiFiles: MidiFile[];
  midiFolder: string;
}

/** The most bars one bounce holds. */
export const MAX_BOUNCE_BARS = 64;
const STEPS_PER_BAR = 16;

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));
const lcm = (a: number, b: number) => (a / gcd(a, b)) * b;

/** The song steps after which a track plays its steps in the same order
    again: its length (or the shorter walk of the Even, Odd and Pendulum
    orders) times its clock divider. A Random walk never repeats; its
    length stands for it. */
export function trackCycleSteps(t: Pick<Track, "length" | "clockDivider" | "playbackMode">): number {
  const length = Math.max(1, Math.trunc(t.length));
  const walk = t.playbackMode === 2 ? Math.ceil(length / 2) : t.playbackMode === 3 ? Math.max(1, Math.floor(length / 2)) : t.playbackMode === 5 && length > 2 ? 2 * length - 2 : length;
  return walk * Math.max(1, Math.trunc(t.clockDivider));
}

/** The whole bars after which every drum track starts its cycle together again
    (the least common multiple of their cycles), or null past `limit` bars. */
export function polymeterBars(tracks: readonly Track[], limit = MAX_BOUNCE_BARS): number | null {
  let steps = STEPS_PER_BAR;
  for (const t of tracks) {
    if (t.isMaster) continue;
    steps = lcm(steps, trackCycleSteps(t));
    if (steps > limit * STEPS_PER_BAR) return null;
  }
  return steps / STEPS_PER_BAR;
}

const idleBounce: BounceState = { phase: "idle", progress: 0, result: null };

export class FxSlice {
  private state: FxState = { orders: {}, bounce: idleBounce, midiFiles: [], midiFolder: "" };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly store: Store) {
    const b = store.bridge;
    b.on("audioBounceProgress", (e) =>
      this.setBounce((s) => (s.phase === "done" || s.phase === "idle" ? s : { ...s, phase: s.phase === "cancelling" ? "cancelling" : "running", progress: e.progress })),
    );
    b.on("audioBounceFinished", (e) => {
      this.setBounce(() => ({ phase: "done", progress: e.success ? 1 : this.state.bounce.progress, result: e }));
      if (!e.success && !e.cancelled) store.toast(`Bounce failed: ${e.error || "unknown error"}`);
    });
    // Undo, redo and loading a song may change any chain: read the shown ones again.
    // A song with fewer tracks drops the orders of the tracks it lacks first.
    b.on("sequencerUpdate", (u) => {
      if (u.kind !== "full") return;
      const count = u.tracks.length;
      this.set((s) => {
        const kept = Object.entries(s.orders).filter(([t]) => Number(t) < count);
        return kept.length === Object.keys(s.orders).length ? s : { ...s, orders: Object.fromEntries(kept) };
      });
      for (const t of Object.keys(this.state.orders)) void this.loadOrder(Number(t));
    });
  }

  getState = (): FxState => this.state;

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  private set(change: (s: FxState) => FxState): void {
    const next = change(this.state);
    if (next === this.state) return;
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  private setBounce(change: (b: BounceState) => BounceState): void {
    this.set((s) => {
      const bounce = change(s.bounce);
      return bounce === s.bounce ? s : { ...s, bounce };
    });
  }

  private setOrder(track: number, order: string[]): void {
    this.set((s) => ({ ...s, orders: { ...s.orders, [track]: order } }));
  }

  // -- effects ---------------------------------------------------------------

  async loadOrder(track: number): Promise<string[] | null> {
    const r = await this.store.send(Code.GET_TRACK_EFFECT_ORDER, { trackIndex: track });
    if (!r.ok) return null;
    const order = parseEffectOrder(r.reply);
    if (order === null) {
      this.store.toast("The effect order could not be read");
      return null;
    }
    this.setOrder(track, order);
    return order;
  }

  /** Moves one effect of the chain; the engine keeps no undo step for it, so the page records one. */
  async moveEffect(track: number, from: number, to: number): Promise<SendResult> {
    const old = this.state.orders[track];
    if (!old || from === to) return { ok: false, reply: undefined };
    const order = moved(old, from, to);
    this.setOrder(track, order);
    const r = await this.store.send(Code.SET_TRACK_EFFECT_ORDER, { trackIndex: track, order });
    if (!r.ok) {
      if (this.state.orders[track] === order) this.setOrder(track, old);
      return r;
    }
    void this.store.send(Code.RECORD_MINIMAL_UNDO, { type: "effect_reorder", description: "Reorder Effects", trackIndex: track, oldOrder: old, newOrder: order });
    return r;
  }

  setEffectEnabled(track: number, effect: string, on: boolean): Promise<SendResult> {
    const info = effectInfo(effect);
    if (!info) return Promise.resolve({ ok: false, reply: undefined });
    return this.setSwitch(track, info.switchId, on);
  }

  setSwitch(track: number, switchId: string, on: boolean): Promise<SendResult> {
    return this.store.setTrackParameter(track, switchId, on ? 1 : 0);
  }

  // -- randomiser --------------------------------------------------------------

  /** The whole-song randomisers keep no undo step themselves: one gesture makes it. */
  randomiseSong(kind: "pattern" | "stepParameters" | "trackParameters"): Promise<SendResult> {
    const code = { pattern: Code.RANDOMIZE_PATTERN, stepParameters: Code.RANDOMIZE_STEP_PARAMETERS, trackParameters: Code.RANDOMIZE_TRACK_PARAMETERS }[kind];
    return this.inOneStep("Randomize", () => this.store.send(code));
  }

  randomisePatternForTrack(track: number, density: number): Promise<SendResult> {
    return this.store.send(Code.RANDOMIZE_PATTERN_FOR_TRACK, { trackIndex: track, density: Math.max(0, Math.min(1, density)) });
  }

  randomiseWithRanges(track: number, mode: RandomMode, ranges: ParameterRange[]): Promise<SendResult> {
    if (ranges.length === 0) {
      this.store.toast("Choose at least one parameter to randomise");
      return Promise.resolve({ ok: false, reply: undefined, error: "No parameters" });
    }
    const payload = ranges.map((r) => {
      const out: Record<string, unknown> = { paramId: r.paramId, minValue: Math.min(r.minValue, r.maxValue), maxValue: Math.max(r.minValue, r.maxValue) };
      if (r.stepIndices && r.stepIndices.length > 0) out.stepIndices = r.stepIndices;
      if (r.allowedValues && r.allowedValues.length > 0) out.allowedValues = r.allowedValues;
      return out;
    });
    return this.store.send(Code.RANDOMIZE_PARAMETERS_WITH_RANGES, { trackIndex: track, mode, ranges: payload });
  }

  randomiseStepsOfParameter(track: number, paramId: string): Promise<SendResult> {
    return this.inOneStep("Randomize Steps", () => this.store.send(Code.RANDOMIZE_STEP_PARAMETERS_FOR_TRACK_PARAMETER, { trackIndex: track, paramId }));
  }

  private async inOneStep(name: string, run: () => Promise<SendResult>): Promise<SendResult> {
    this.store.beginGesture(name);
    try {
      return await run();
    } finally {
      this.store.endGesture();
    }
  }

  // -- bounce ----------------------------------------------------------------

  /** Picks up a bounce that is already running (the dialog opened meanwhile). */
  async checkBounce(): Promise<void> {
    const r = await this.store.send(Code.GET_AUDIO_BOUNCE_STATUS, undefined, { quiet: true });
    const v = parseJsonReply(r.reply);
    if (!r.ok || !isObject(v)) return;
    const active = bool(v.active);
    const progress = Math.max(0, Math.min(1, num(v.progress)));
    this.setBounce((s) => {
      if (!active) return s;
      return s.phase === "cancelling" ? { ...s, progress } : { phase: "running", progress, result: null };
    });
  }

  async startBounce(request: BounceRequest): Promise<SendResult> {
    const phase = this.state.bounce.phase;
    if (phase === "starting" || phase === "running" || phase === "cancelling") return { ok: false, reply: undefined };
    if (request.trackIndices.length === 0) {
      this.store.toast("Select at least one track");
      return { ok: false, reply: undefined, error: "Select at least one track" };
    }
    this.setBounce(() => ({ phase: "starting", progress: 0, result: null }));
    const payload: Record<string, unknown> = {
      patternIndex: request.patternIndex,
      numBars: Math.max(1, Math.min(64, Math.trunc(request.numBars))),
      mode: request.mode,
      trackIndices: request.trackIndices,
    };
    if (request.exportName) payload.exportName = request.exportName;
    const r = await this.store.send(Code.START_AUDIO_BOUNCE, payload);
    if (!r.ok) this.setBounce((s) => (s.phase === "done" ? s : idleBounce));
    else this.setBounce((s) => (s.phase === "starting" ? { ...s, phase: "running" } : s));
    return r;
  }

  async cancelBounce(): Promise<SendResult> {
    const phase = this.state.bounce.phase;
    if (phase !== "running" && phase !== "starting") return { ok: false, reply: undefined };
    this.setBounce((s) => ({ ...s, phase: "cancelling" }));
    const r = await this.store.send(Code.CANCEL_AUDIO_BOUNCE);
    if (!r.ok) this.setBounce((s) => (s.phase === "cancelling" ? { ...s, phase: "running" } : s));
    return r;
  }

  clearBounce(): void {
    this.setBounce((s) => (s.phase === "done" ? idleBounce : s));
  }

  // -- MIDI export -------------------------------------------------------------

  async exportMidi(options: { patternIndices: number[]; numLoops: number; fileName: string }): Promise<SendResult> {
    const payload: Record<string, unknown> = {
      patternIndices: options.patternIndices,
      numLoops: Math.max(1, Math.min(64, Math.trunc(options.numLoops))),
    };
    if (options.fileName.trim() !== "") payload.fileName = options.fileName.trim();
    const r = await this.store.send(Code.EXPORT_MIDI, payload);
    if (!r.ok) return r;
    const v = parseJsonReply(r.reply);
    const files = isObject(v)
      ? list(v.patterns, (e) => (isObject(e) && typeof e.filePath === "string" ? { patternIndex: int(e.patternIndex, -1), filePath: str(e.filePath) } : null))
      : [];
    const folder = isObject(v) && typeof v.folder === "string" ? v.folder : (files[0]?.filePath.replace(/\/[^/]*$/, "") ?? "");
    this.set((s) => ({ ...s, midiFiles: files, midiFolder: folder }));
    return r;
  }

  /** Opens a folder the engine wrote into in the system's file manager. */
  showFolder(path: string): Promise<SendResult> {
    return this.store.send(Code.REVEAL_SAMPLES_FOLDER, { path });
  }
}

const slices = new WeakMap<Store, FxSlice>();

export function fxOf(store: Store): FxSlice {
  let s = slices.get(store);
  if (!s) slices.set(store, (s = new FxSlice(store)));
  return s;
}

export function useFxSlice(): FxSlice {
  return fxOf(useStoreInstance());
}

export function useFx<T>(select: (s: FxState) => T): T {
  const fx = useFxSlice();
  return useSyncExternalStore(fx.subscribe, () => select(fx.getState()));
}
