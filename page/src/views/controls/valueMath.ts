// The arithmetic shared by the knobs and sliders: where a value sits on the
// control's travel, how a drag moves it, and how it reads as text.

export interface Range {
  min: number;
  max: number;
  /** Quantisation step; 0 or less for none. */
  step?: number;
  /** Travel skew: below 1 gives the low end more travel (frequencies), 1 is linear. */
  skew?: number;
}

export function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

/** The value's place on the travel, 0 to 1. */
export function toNormal(value: number, r: Range): number {
  if (r.max <= r.min) return 0;
  const linear = clamp((value - r.min) / (r.max - r.min), 0, 1);
  const skew = r.skew && r.skew > 0 ? r.skew : 1;
  return skew === 1 ? linear : Math.pow(linear, skew);
}

/** The value at a place on the travel, on the range's step. */
export function fromNormal(normal: number, r: Range): number {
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

export interface FormatOptions {
  unit?: string;
  /** A printf-like pattern such as "%.2f"; empty uses the step's decimals. */
  format?: string;
  step?: number;
  choiceLabels?: string[];
  min?: number;
  max?: number;
  minValueLabel?: string;
}

/** The value as the user reads it: a choice label, or the number with its unit. */
export function formatValue(value: number, o: FormatOptions = {}): string {
  if (o.choiceLabels && o.choiceLabels.length > 0) {
    const i = clamp(Math.round(value - (o.min ?? 0)), 0, o.choiceLabels.length - 1);
    return o.choiceLabels[i];
  }
  if (o.minValueLabel && o.min !== undefined && value <= o.min) return o.minValueLabel;
  const m = /%\.(\d+)f/.exec(o.format ?? "");
  let decimals = m ? Number(m[1]) : stepDecimals(o.step ?? 0.01);
  const abs = Math.abs(value);
  // Large values need no decimals to be read; the field keeps its width.
  if (abs >= 1000) decimals = 0;
  else if (abs >= 100) decimals = Math.min(decimals, 1);
  const unit = o.unit ?? "";
  if (unit === "Hz" && abs >= 1000) return `${(value / 1000).toFixed(abs >= 10000 ? 1 : 2)} kHz`;
  // A fraction shown as a percentage (ranges of at most 0..1 with the unit "%").
  if (unit === "%" && o.max !== undefined && o.max <= 1) return `${Math.round(value * 100)}%`;
  const text = value.toFixed(decimals);
  return unit ? (unit === "%" ? `${text}%` : `${text} ${unit}`) : text;
}
