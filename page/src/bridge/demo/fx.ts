// The demo engine's effect chains, randomisers, bounce and MIDI export:
// the plug-in's reply texts and events, with a bounce that takes a few
// timer ticks instead of a render.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";

type Raw = Record<string, unknown>;
type DemoTrack = Raw & { steps: boolean[]; parameters: Raw[]; name: string; isMaster?: unknown };

export interface FxDemoHost {
  tracks: () => DemoTrack[];
  /** Marks the state before an edit, for the undo record the page sends after it. */
  touch: () => void;
  emitFull: () => void;
  clock?: boolean;
}

/** A few parameters of each effect besides its switch: id, name, range, default, step, unit, format, group. */
export const effectParameterRows: [string, string, number, number, number, number, string, string, string][] = [
  ["delay_mix", "Mix", 0, 1, 0.3, 0.01, "%", "%.2f", "Delay"],
  ["delay_time", "Time", 10, 2000, 321.4, 0.01, "ms", "%.2f", "Delay"],
  ["delay_feedback", "Feedback", 0, 1.2, 0.3, 0.01, "%", "%.2f", "Delay"],
  ["reverb_mix", "Mix", 0, 1, 0.33, 0.01, "%", "%.2f", "Reverb"],
  ["reverb_room_size", "Size", 0, 1, 0.5, 0.01, "%", "%.2f", "Reverb"],
  ["reverb_decay", "Decay", 0.1, 10, 2, 0.1, "s", "%.2f", "Reverb"],
  ["distortion_mix", "Mix", 0, 1, 0.25, 0.01, "%", "%.2f", "Distortion"],
  ["distortion_soft_clip_drive", "S. Clip", 1, 10, 1, 0.01, "x", "%.2f", "Distortion"],
  ["compressor_threshold", "Threshold", -60, 0, -18, 0.01, "dB", "%.2f", "Compressor"],
  ["compressor_ratio", "Ratio", 1, 101, 4, 0.01, ":1", "%.2f", "Compressor"],
  ["compressor_attack", "Attack", 0.01, 100, 1, 0.01, "ms", "%.2f", "Compressor"],
  ["compressor_release", "Release", 5, 1000, 100, 0.01, "ms", "%.2f", "Compressor"],
  ["compressor_makeup_gain", "Makeup", 0, 30, 0, 0.01, "dB", "%.2f", "Compressor"],
];

const DRUM_ORDER = ["Filter", "Delay", "Reverb", "Distortion", "Amplifier", "Compressor"];
// The order lives on the track so that the demo's undo snapshots carry it.
const ORDER_KEY = "demoEffectOrder";
const BOUNCE_TICK_MS = 120;
// Where the engine keeps bounces and exported MIDI files: side by side in its data folder.
const BOUNCE_FOLDER = "/home/user/.config/Vurn Synthesizer/quaro/Bounces";
const MIDI_FOLDER = "/home/user/.config/Vurn Synthesizer/quaro/MIDI";
const BOUNCE_TICKS = 8;

const number = (p: unknown, k: string, d: number) => {
  const v = (p as Raw | undefined)?.[k];
  return typeof v === "number" && Number.isFinite(v) ? v : d;
};

export function installFxDemo(fake: FakeBridge, host: FxDemoHost) {
  const tracks = host.tracks;
  const orderOf = (t: DemoTrack): string[] => {
    const o = t[ORDER_KEY];
    return Array.isArray(o) ? (o as string[]) : DRUM_ORDER.slice();
  };
  const badTrack = (t: number) => (t >= 0 && t < tracks().length ? null : `ERROR: Invalid track index ${t}`);

  // A seeded generator keeps demo randomising repeatable from a fresh page.
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const randomiseSteps = (t: DemoTrack, density: number) => {
    if (t.isMaster === true || t.locked === true) return;
    for (let s = 0; s < t.steps.length; s++) t.steps[s] = random() < density;
  };
  const randomiseValue = (p: Raw, low = p.minValue as number, high = p.maxValue as number) => {
    const step = (p.step as number) || 0;
    let v = low + random() * (high - low);
    if (step > 0) v = Math.round(v / step) * step;
    return Math.max(Math.min(low, high), Math.min(Math.max(low, high), v));
  };
  const skipped = (id: string) => id.endsWith("_enabled") || id === "enabled";

  let bounceTimer: ReturnType<typeof setInterval> | null = null;
  let bounceProgress = 0;
  let cancelled = false;

  fake
    .handle(Code.GET_TRACK_EFFECT_ORDER, (p) => {
      const t = Math.trunc(number(p, "trackIndex", 0));
      const bad = badTrack(t);
      if (bad) return bad;
      const order = orderOf(tracks()[t]);
      return `[${(t === 0 ? order.filter((n) => n !== "Amplifier") : order).map((n) => `"${n}"`).join(",")}]`;
    })
    .handle(Code.SET_TRACK_EFFECT_ORDER, (p) => {
      const t = Math.trunc(number(p, "trackIndex", 0));
      const bad = badTrack(t);
      if (bad) return bad;
      const order = (p as Raw | undefined)?.order;
      host.touch();
      tracks()[t][ORDER_KEY] = Array.isArray(order) ? order.map((e) => String(e)) : [];
      return `Track ${t + 1} effect order updated`;
    })
    .handle(Code.RANDOMIZE_PATTERN, () => {
      for (const t of tracks()) randomiseSteps(t, 0.3);
      host.emitFull();
      return "Pattern randomized";
    })
    .handle(Code.RANDOMIZE_TRACK_PARAMETERS, () => {
      for (const t of tracks()) for (const p of t.parameters) if (!skipped(p.id as string) && p.locked !== true) p.value = p.modulatedValue = randomiseValue(p);
      host.emitFull();
      return "Track parameters randomized";
    })
    .handle(Code.RANDOMIZE_STEP_PARAMETERS, () => {
      host.emitFull();
      return "Step parameters randomized";
    })
    .handle(Code.RANDOMIZE_PATTERN_FOR_TRACK, (p) => {
      const t = Math.trunc(number(p, "trackIndex", 0));
      const bad = badTrack(t);
      if (bad) return bad;
      host.touch();
      randomiseSteps(tracks()[t], Math.max(0, Math.min(1, number(p, "density", 0.3))));
      setTimeout(host.emitFull, 0);
      return `Pattern randomized for track ${t + 1}`;
    })
    .handle(Code.RANDOMIZE_STEP_PARAMETERS_FOR_TRACK_PARAMETER, (p) => {
      const t = Math.trunc(number(p, "trackIndex", 0));
      const bad = badTrack(t);
      if (bad) return bad;
      const id = (p as Raw | undefined)?.paramId;
      if (typeof id !== "string" || id === "") return "ERROR: Empty parameter ID";
      const param = tracks()[t].parameters.find((x) => x.id === id);
      if (param && !skipped(id)) {
        const automation = param.automation as boolean[];
        const values = param.automationValues as (number | null)[];
        for (let s = 0; s < automation.length; s++) {
          automation[s] = random() < 0.5;
          values[s] = automation[s] ? randomiseValue(param) : null;
        }
      }
      host.emitFull();
      return `Step parameters randomized for ${id} on track ${t + 1}`;
    })
    .handle(Code.RANDOMIZE_PARAMETERS_WITH_RANGES, (p) => {
      const t = (p as Raw | undefined)?.trackIndex;
      if (typeof t !== "number" || t < 0 || t >= tracks().length) return "Error: Invalid track index";
      const ranges = (p as Raw).ranges;
      if (!Array.isArray(ranges) || ranges.length === 0) return "Error: No parameter ranges provided";
      const mode = (p as Raw).mode;
      const track = tracks()[Math.trunc(t)];
      host.touch();
      setTimeout(() => {
        for (const r of ranges as Raw[]) {
          const param = track.parameters.find((x) => x.id === r.paramId);
          if (!param || skipped(param.id as string)) continue;
          const v = randomiseValue(param, number(r, "minValue", 0), number(r, "maxValue", 1));
          if (mode !== "stepParameters" && mode !== "pattern") param.value = param.modulatedValue = v;
        }
        if (mode === "pattern" || mode === "all") randomiseSteps(track, 0.3);
        host.emitFull();
      }, 0);
      return "Randomized successfully";
    })
    .handle(Code.START_AUDIO_BOUNCE, (p) => {
      if (bounceTimer !== null) return { success: false, error: "A bounce is already running" };
      const pattern = Math.trunc(number(p, "patternIndex", 0));
      if (pattern < 0 || pattern > 7) return { success: false, error: "Invalid pattern" };
      const indices = ((p as Raw | undefined)?.trackIndices as unknown[] | undefined)?.filter((e): e is number => typeof e === "number") ?? [];
      if (indices.length === 0) return { success: false, error: "Select at least one track" };
      const stems = (p as Raw).mode === "stems";
      const bars = Math.max(1, Math.min(64, Math.trunc(number(p, "numBars", 16))));
      const base = typeof (p as Raw).exportName === "string" && (p as Raw).exportName !== "" ? String((p as Raw).exportName) : "Quaro";
      const dir = BOUNCE_FOLDER;
      bounceProgress = 0;
      cancelled = false;
      let ticks = 0;
      bounceTimer = setInterval(() => {
        ticks++;
        bounceProgress = Math.min(1, ticks / BOUNCE_TICKS);
        if (!cancelled) fake.emit("audioBounceProgress", { progress: bounceProgress });
        if (!cancelled && ticks < BOUNCE_TICKS) return;
        if (bounceTimer !== null) clearInterval(bounceTimer);
        bounceTimer = null;
        const names = stems ? indices.map((i) => ({ i, name: String(tracks()[i]?.name ?? `Track ${i + 1}`) })) : [{ i: -1, name: "Mix" }];
        // The first file's loop point clicks, so the page has a seam warning to show.
        const files = cancelled
          ? []
          : names.map(({ i, name }, k) => ({
              trackIndex: i, trackName: name, filePath: `${dir}/${base}-${name}-${bars}bars.wav`, fileName: `${base}-${name}-${bars}bars.wav`,
              seamPeakDb: k === 0 ? -32.5 : -90, seamDriftDb: 0.1,
            }));
        fake.emit("audioBounceFinished", {
          success: !cancelled, cancelled, error: cancelled ? "Cancelled" : "", numSamples: bars * 88200, sampleRate: 44100, tempo: 120,
          durationSeconds: bars * 2, outputDir: dir, files,
          warnings: cancelled ? [] : [`${files[0].trackName}: a sound still ringing at the loop end (-32.5 dBFS) is cut off at the loop point (a sound longer than the loop, or a trig condition or probability that differs between passes?)`],
        });
      }, BOUNCE_TICK_MS);
      return { success: true, error: "" };
    })
    .handle(Code.CANCEL_AUDIO_BOUNCE, () => {
      if (bounceTimer !== null) cancelled = true;
      return { success: true };
    })
    .handle(Code.GET_AUDIO_BOUNCE_STATUS, () => ({ active: bounceTimer !== null, progress: bounceTimer !== null ? bounceProgress : 0 }))
    .handle(Code.EXPORT_MIDI, (p) => {
      if (tracks().length <= 1) return { success: false, error: "No tracks to export" };
      let name = typeof (p as Raw | undefined)?.fileName === "string" ? String((p as Raw).fileName) : "quaro_export.mid";
      if (!name.endsWith(".mid")) name += ".mid";
      const base = name.slice(0, name.lastIndexOf(".mid"));
      const raw = (p as Raw | undefined)?.patternIndices;
      let indices = Array.isArray(raw) ? raw.filter((e): e is number => typeof e === "number" && e >= 0 && e <= 7).map(Math.trunc) : [];
      if (indices.length === 0) indices = [0, 1, 2, 3, 4, 5, 6, 7];
      return { success: true, folder: MIDI_FOLDER, patterns: indices.map((i) => ({ patternIndex: i, filePath: `${MIDI_FOLDER}/${base}-${i + 1}.mid` })) };
    });

  // The compressors' gain reduction while the transport runs.
  if (host.clock) {
    setInterval(() => {
      const levels = tracks().map((t) => {
        const on = (t.parameters.find((x) => x.id === "compressor_enabled")?.value as number | undefined) ?? 0;
        const hit = t.steps.some(Boolean);
        const gr = on >= 0.5 && hit ? -(3 + 6 * random()) : 0;
        return { gr, in: -12 + 4 * random(), out: -12 + gr, on: on >= 0.5 };
      });
      fake.emit("compressorMeterUpdate", { levels });
    }, 100);
  }
}
