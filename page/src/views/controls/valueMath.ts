// The arithmetic shared by the knobs and sliders: where a value sits on the
// control's travel, how a drag moves it, and how it reads as text.

export interface Range {
  min: number;
  max: number;
  /** Quantisation step; 0 or less for none. */
  step?: number;
  /** Travel skew: below 1 gives the low end more travel (frequencies), 1 is linear. */
  skew?: number;
  /** A level's travel in decibels (see gainToNormal); the range's min must be 0. */
  taper?: "gain";
}

/** Where a console's fader puts unity gain along its travel. */
export const UNITY_GAIN_POSITION = 0.75;
// gain = top × position^k, with k such that three quarters give half the top:
// a fader to 2 (+6 dB) reads 0 dB at three quarters and -inf at the bottom.
const gainTaperExponent = Math.log(0.5) / Math.log(UNITY_GAIN_POSITION);

/** The travel of a linear gain from 0 to `top`, in decibels as consoles have it. */
export function gainToNormal(gain: number, top: number): number {
  if (!(top > 0) || !(gain > 0)) return 0;
  return clamp(Math.pow(gain / top, 1 / gainTaperExponent), 0, 1);
}

/** The linear gain at a place on that travel, rounded to a tenth of a decibel. */
export function normalToGain(normal: number, top: number): number {
  const n = clamp(normal, 0, 1);
  if (n <= 0 || !(top > 0)) return 0;
  if (n >= 1) return top;
  const gain = top * Math.pow(n, gainTaperExponent);
  const db = Math.round(200 * Math.log10(gain)) / 10;
  return clamp(Math.pow(10, db / 20), 0, top);
}

export function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

/** The value's place on the travel, 0 to 1. */
export function toNormal(value: number, r: Range): number {
  if (r.max <= r.min) return 0;
  if (r.taper === "gain") return gainToNormal(value, r.max);
  const linear = clamp((value - r.min) / (r.max - r.min), 0, 1);
  const skew = r.skew && r.skew > 0 ? r.skew : 1;
  return skew === 1 ? linear : Math.pow(linear, skew);
}

/** The value at a place on the travel, on the range's step. */
export function fromNormal(normal: number, r: Range): number {
  if (r.taper === "gain") return normalToGain(normal, r.max);
  const skew = r.skew && r.skew > 0 ? r.skew : 1;
  const n = clamp(normal, 0, 1);
  const linear = skew === 1 ? n : Math.pow(n, 1 / skew);
  return quantise(r.min + linear * (r.max - r.min), r);
}

export function quantise(value: number, r: Range): number {
  const v = clamp(value, r.min, r.max);
  if (!r.step || r.step <= 0) return v;
  const q = r.min + Math.round((v - r.min) / r.step) * r.step;
  // Keep the decimals the step has, so 0.1 steps do not read 0.30000000000000004.
  const decimals = stepDecimals(r.step);
  return clamp(Number(q.toFixed(decimals)), r.min, r.max);
}

export function stepDecimals(step: number): number {
  if (!step || step >= 1) return 0;
  const text = String(step);
  if (text.includes("e-")) return Number(text.split("e-")[1]);
  return Math.min(6, (text.split(".")[1] ?? "").length);
}

/** Pixels of drag for the whole travel: a coarse drag and one with the fine modifier. */
export const COARSE_TRAVEL_PX = 200;
export const FINE_TRAVEL_PX = 2000;

/** The value after dragging `deltaPx` (up or right positive) from `startNormal`. */
export function dragValue(startNormal: number, deltaPx: number, fine: boolean, r: Range): { normal: number; value: number } {
  const normal = clamp(startNormal + deltaPx / (fine ? FINE_TRAVEL_PX : COARSE_TRAVEL_PX), 0, 1);
  return { normal, value: fromNormal(normal, r) };
}
