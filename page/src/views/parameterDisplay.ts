// How a track parameter reads and moves on screen: its text, its knob
// position along the definition's curve, snapping to its step, and the
// grouping of a track's parameters into panels. The generic controls'
// arithmetic (controls/valueMath.ts) has a fixed travel and its own number
// style; a parameter follows its definition's curve, sensitivities and format.

import type { RegistryDef, TempoDivision, TempoSync, TrackParameter } from "../bridge/events";
import { clamp, gainToNormal, normalToGain } from "./controls/valueMath";

/** The parts of the registry's definition that the views read. */
export type ParameterDefinition = Pick<RegistryDef, "name" | "description" | "type" | "category" | "subcategory" | "flags" | "ui" | "defaultValue"> & {
  constraints: Pick<RegistryDef["constraints"], "minValue" | "maxValue" | "step">;
};

/** The fields of a snapshot parameter object that the views read. */
export type DisplayedParameter = Omit<TrackParameter, "registryDef" | "automation" | "automationValues"> & { registryDef?: ParameterDefinition };

export const ParameterType = { float: 0, integer: 1, boolean: 2, bool: 3, choice: 4, frequencyPitch: 5 } as const;
export const ScalingCurve = { linear: 0, logarithmic: 1, parabolic: 2, exponential: 3 } as const;
const hiddenFromUi = 4;

/** Everything a control needs, with the snapshot's own fields as the fallback
    for a parameter the registry does not describe. */
export interface ControlSpec {
  min: number;
  max: number;
  step: number;
  defaultValue: number;
  curve: number;
  coarse: number;
  fine: number;
  unit: string;
  format: string;
  labels: string[];
  minValueLabel: string;
  type: number;
  /** The value is a MIDI note number, shown by its name. */
  midiNote: boolean;
  /** A track's gain (shown in dB, as the mixer does) or its pan (C, L30, R30). */
  reads?: "gain" | "pan";
  /** The note lengths the engine plays the value as at the tempo, when its switch is on. */
  sync?: TempoSync;
  /** The tempo the value plays at as a note length: set (by atTempo) only while it does. */
  tempo?: number;
}

export function controlSpec(p: DisplayedParameter): ControlSpec {
  const d = p.registryDef;
  const min = p.minValue;
  const max = p.maxValue > p.minValue ? p.maxValue : p.minValue + 1;
  return {
    min,
    max,
    step: p.step > 0 ? p.step : 0,
    defaultValue: clamp(d?.defaultValue ?? min, min, max),
    curve: d?.ui.scalingCurve ?? ScalingCurve.linear,
    coarse: positiveOr(d?.ui.coarseSensitivity, 0.01),
    fine: positiveOr(d?.ui.fineSensitivity, 0.002),
    unit: d?.ui.unit ?? p.unit ?? "",
    format: d?.ui.format ?? "",
    labels: d?.ui.choiceLabels ?? namedValues[p.id]?.(min, max) ?? [],
    minValueLabel: d?.ui.minValueLabel ?? "",
    type: d?.type ?? ParameterType.float,
    midiNote: ((d?.flags ?? 0) & midiNoteFlag) !== 0,
    reads: mixerReadings[p.id],
    sync: d?.ui.tempoSync,
  };
}

/** What synced values play at: the tempo, and the ids of the track's switches that are on. */
export interface SyncState {
  tempo: number;
  switchesOn: readonly string[];
}

/** The control's description with the tempo set when the value plays as a note length now. */
export function atTempo(spec: ControlSpec, state: SyncState | null): ControlSpec {
  if (spec.sync === undefined || state === null || !(state.tempo > 0)) return spec;
  if (spec.sync.switchId !== "" && !state.switchesOn.includes(spec.sync.switchId)) return spec;
  return spec.tempo === state.tempo ? spec : { ...spec, tempo: state.tempo };
}

/** The ids of the parameters that some parameter's sync waits on and that are on. */
export function syncSwitchesOn(parameters: readonly DisplayedParameter[]): string[] {
  const ids = new Set(parameters.map((p) => p.registryDef?.ui.tempoSync?.switchId ?? "").filter((id) => id !== ""));
  return parameters.filter((p) => ids.has(p.id) && p.value > (p.minValue + p.maxValue) / 2).map((p) => p.id);
}

/** The note a value plays at the control's tempo, and how long it lasts; null
    when it plays none. A choice plays its own length; a time the nearest
    length, the first of equally near ones, as the engine snaps it. */
export function playedNote(spec: ControlSpec, value: number): { division: TempoDivision; seconds: number } | null {
  const sync = spec.sync;
  if (sync === undefined || spec.tempo === undefined || !(spec.tempo > 0) || !Number.isFinite(value)) return null;
  const beat = 60 / spec.tempo;
  if (spec.labels.length > 0) {
    const division = sync.divisions[choiceIndex(spec, value)];
    return division === undefined ? null : { division, seconds: division.beats * beat };
  }
  const seconds = clamp(value, spec.min, spec.max) * (spec.unit === "ms" ? 0.001 : 1);
  let best: TempoDivision | null = null;
  let bestDistance = Infinity;
  for (const d of sync.divisions) {
    const distance = Math.abs(seconds - d.beats * beat);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = d;
    }
  }
  return best === null ? null : { division: best, seconds: best.beats * beat };
}

/** The mixer's own parameters read as its strips read them, and so do the amplifier's gain and pan. */
const mixerReadings: Record<string, ControlSpec["reads"]> = { mixer_volume: "gain", amplifier_gain: "gain", mixer_pan: "pan", amplifier_pan: "pan" };

/** A linear gain in decibels, as the mixer writes it: "+1.5", "-6.0", "-inf". */
export function gainText(gain: number): string {
  if (gain <= 0.0001) return "-inf";
  const db = 20 * Math.log10(gain);
  return `${db > 0.05 ? "+" : ""}${fixed(db, 1)}`;
}

/** A pan of -1 to 1 as C, L30 or R30. */
export function panText(pan: number): string {
  const p = Math.round(pan * 100);
  return p === 0 ? "C" : p < 0 ? `L${-p}` : `R${p}`;
}

const midiNoteFlag = 8;

/** Names for the numbers of parameters whose definitions give none. */
const namedValues: Record<string, (min: number, max: number) => string[]> = {
  // -1 is the track itself, 0 the master, then the drum tracks.
  compressor_sidechain_source: (min, max) => Array.from({ length: max - min + 1 }, (_, i) => (i + min < 0 ? "Self" : i + min === 0 ? "Master" : `Track ${i + min}`)),
};

/** A control's description where no registry definition gives one. */
export function makeSpec(part: Partial<ControlSpec> & Pick<ControlSpec, "min" | "max">): ControlSpec {
  return {
    step: 0, defaultValue: part.min, curve: ScalingCurve.linear, coarse: 0.01, fine: 0.002, unit: "", format: "", labels: [], minValueLabel: "", type: ParameterType.float, midiNote: false,
    ...part,
  };
}

/** Two states: an on/off switch, or a choice of two. */
export function isSwitch(spec: ControlSpec): boolean {
  if (spec.labels.length > 2) return false;
  return spec.type === ParameterType.boolean || spec.type === ParameterType.bool || spec.labels.length === 2 || (spec.max - spec.min === 1 && spec.step === 1);
}

/** Whole steps only: a choice, or a count such as a number of repeats. */
export function isDiscrete(spec: ControlSpec): boolean {
  return spec.labels.length > 0 || spec.type === ParameterType.integer;
}

export function isChoice(spec: ControlSpec): boolean {
  return spec.labels.length > 0 && !isSwitch(spec);
}

export function isHidden(p: DisplayedParameter): boolean {
  return ((p.registryDef?.flags ?? 0) & hiddenFromUi) !== 0;
}

function positiveOr(value: number | undefined, fallback: number): number {
  return value !== undefined && Number.isFinite(value) && value > 0 ? value : fallback;
}

/** A level from silence, which moves along a console fader's decibel travel. */
function hasGainTaper(spec: ControlSpec): boolean {
  return spec.reads === "gain" && spec.min === 0 && spec.max > 0;
}

// A logarithmic curve needs a positive range; anything else reads as linear,
// as the engine does for an unknown curve number.
function effectiveCurve(spec: ControlSpec): number {
  if (spec.curve === ScalingCurve.logarithmic && !(spec.min > 0)) return ScalingCurve.linear;
  return spec.curve;
}

/** The 0..1 position of a value along the definition's curve. */
export function toPosition(spec: ControlSpec, value: number): number {
  const v = clamp(value, spec.min, spec.max);
  if (hasGainTaper(spec)) return gainToNormal(v, spec.max);
  const t = (v - spec.min) / (spec.max - spec.min);
  switch (effectiveCurve(spec)) {
    case ScalingCurve.logarithmic:
      return (Math.log(v) - Math.log(spec.min)) / (Math.log(spec.max) - Math.log(spec.min));
    case ScalingCurve.parabolic:
      return t * t;
    case ScalingCurve.exponential:
      return (Math.pow(10, t) - 1) / 9;
    default:
      return t;
  }
}

/** The value at a 0..1 position, the inverse of toPosition. */
export function fromPosition(spec: ControlSpec, position: number): number {
  const n = clamp(position, 0, 1);
  if (hasGainTaper(spec)) return normalToGain(n, spec.max);
  const span = spec.max - spec.min;
  switch (effectiveCurve(spec)) {
    case ScalingCurve.logarithmic:
      return Math.exp(Math.log(spec.min) + n * (Math.log(spec.max) - Math.log(spec.min)));
    case ScalingCurve.parabolic:
      return spec.min + span * Math.sqrt(n);
    case ScalingCurve.exponential:
      return spec.min + (span * Math.log(9 * n + 1)) / Math.LN10;
    default:
      return spec.min + span * n;
  }
}

/** The value moved to the nearest step counted from the minimum, kept in range. */
export function snap(spec: ControlSpec, value: number): number {
  const v = clamp(value, spec.min, spec.max);
  // A level moves in tenths of a decibel, down to silence.
  if (hasGainTaper(spec)) return v <= 0 ? 0 : normalToGain(gainToNormal(v, spec.max), spec.max);
  if (!(spec.step > 0)) return v;
  const steps = Math.round((v - spec.min) / spec.step);
  // Rounding the product keeps 0.1-sized steps from printing as 0.30000000000000004.
  return clamp(Number((spec.min + steps * spec.step).toPrecision(12)), spec.min, spec.max);
}

/** The knob position after a drag of `pixels` (up positive) from `position`;
    the fine sensitivity moves it less per pixel. The caller keeps the
    unsnapped position across moves, so slow drags still add up. */
export function dragPosition(spec: ControlSpec, position: number, pixels: number, fine: boolean): number {
  return clamp(position + pixels * (fine ? spec.fine : spec.coarse), 0, 1);
}

/** A printf-style format with one number ("%.2f", "%.0f", "%d"); text
    around the conversion is kept, "%%" prints "%". */
export function formatNumber(format: string, value: number): string {
  if (format === "") return trimmedNumber(value);
  let out = "";
  let consumed = false;
  for (let i = 0; i < format.length; ++i) {
    const ch = format[i];
    if (ch !== "%") {
      out += ch;
      continue;
    }
    const match = /^%([-+ 0#]*)(\d*)(?:\.(\d+))?([fFeEgGdiu])/.exec(format.slice(i));
    if (format[i + 1] === "%") {
      out += "%";
      ++i;
    } else if (match !== null && !consumed) {
      const [whole, , , precision, kind] = match;
      out += convert(kind, precision === undefined ? 6 : Number(precision), value);
      consumed = true;
      i += whole.length - 1;
    } else {
      out += ch;
    }
  }
  return out;
}

function convert(kind: string, precision: number, value: number): string {
  if (!Number.isFinite(value)) return String(value);
  switch (kind) {
    case "d":
    case "i":
    case "u":
      return String(Math.trunc(value));
    case "e":
    case "E":
      return value.toExponential(precision);
    case "g":
    case "G":
      return trimmedNumber(Number(value.toPrecision(Math.max(1, precision))));
    default:
      return value.toFixed(precision);
  }
}

// Up to six significant digits without trailing zeros, like the engine's own texts.
function trimmedNumber(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  return String(Number(value.toPrecision(6)));
}

/** The text a control shows for a value: the minimum's label, a choice label,
    a note name, or the number as a musician reads it, one rule per unit:
    times in ms below a second and in s above, frequencies in Hz below
    1000 and in kHz above, factors and ratios, all with three figures; dB
    with one decimal; an amount (0..1 in "%", or a plain number within
    -2..2) in percent. A value played as a note length at the tempo reads as
    that note. */
export function valueText(spec: ControlSpec, value: number): string {
  if (spec.minValueLabel !== "") {
    const tested = spec.type === ParameterType.integer ? Math.round(value) : value;
    if (tested <= spec.min) return spec.minValueLabel;
  }
  const note = playedNote(spec, value);
  if (note !== null) return note.division.name;
  if (spec.labels.length > 0) return spec.labels[choiceIndex(spec, value)];
  if (!Number.isFinite(value)) return "–";
  if (spec.midiNote) return noteName(value);
  if (spec.reads === "gain") return `${gainText(value)} dB`;
  if (spec.reads === "pan") return panText(value);
  return numberText(spec, value);
}

/** The value as valueText() writes it, with the time of the note it plays
    at the tempo when it plays one: "1/8. (363 ms)". */
export function fullValueText(spec: ControlSpec, value: number): string {
  const note = playedNote(spec, value);
  return note === null ? valueText(spec, value) : `${note.division.name} (${secondsText(note.seconds)})`;
}

function choiceIndex(spec: ControlSpec, value: number): number {
  return Number.isFinite(value) ? clamp(Math.round(value - spec.min), 0, spec.labels.length - 1) : 0;
}

/** What a number reads as in its unit (see valueText). */
function numberText(spec: ControlSpec, value: number): string {
  const unit = shownUnit(spec.unit);
  if (isAmount(spec)) return percentText(value);
  switch (unit) {
    case "%":
      return percentText(value / 100, { decimals: percentDecimals(spec.step) });
    case "ms":
      return secondsText(value / 1000);
    case "s":
      return secondsText(value);
    case "Hz":
      return hertzText(value);
    case "dB":
      return `${fixed(value, 1)} dB`;
    case "x":
    case ":1":
      return `${figures(value)}${unit}`;
  }
  const formatted = spec.format === "" && !(spec.step > 0) ? trimmedNumber(value) : fixed(value, decimalsFor(spec.format, spec.step, value));
  return unit === "" ? formatted : `${formatted} ${unit}`;
}

/** A time: "0.50 ms", "12.5 ms", "420 ms", "1.50 s", "12.0 s". */
export function secondsText(seconds: number): string {
  const ms = figures(seconds * 1000);
  return Math.abs(Number(ms)) < 1000 ? `${ms} ms` : `${figures(seconds)} s`;
}

/** A frequency: "20.0 Hz", "440 Hz", "1.25 kHz", "16.0 kHz". */
export function hertzText(hz: number): string {
  const text = figures(hz);
  return Math.abs(Number(text)) < 1000 ? `${text} Hz` : `${figures(hz / 1000)} kHz`;
}

/** Three figures, and at most two decimals: "0.05", "1.50", "12.5", "420", "1500". */
function figures(value: number): string {
  const decimals = (v: number) => (Math.abs(v) < 10 ? 2 : Math.abs(v) < 100 ? 1 : 0);
  const first = fixed(value, decimals(value));
  // Rounding may carry into the next decade (9.996 reads 10.0, not 10.00).
  return fixed(value, decimals(Number(first)));
}

/** A 0..1 amount in percent, as every control and list writes one: whole
    percent (or the decimals given), a space and the sign, with a "+" on a
    positive amount when it is signed (a mapping's): "36 %", "+88 %", "-5 %". */
export function percentText(fraction: number, { signed = false, decimals = 0 }: { signed?: boolean; decimals?: number } = {}): string {
  const text = fixed(fraction * 100, decimals);
  return `${signed && Number(text) > 0 ? "+" : ""}${text} %`;
}

/** Whole percent, or one decimal when the steps are finer than one percent. */
function percentDecimals(stepInPercent: number): number {
  return stepInPercent > 1e-9 && stepInPercent < 0.999 ? 1 : 0;
}

/** The unit as the value line writes it: short enough for a knob. */
export function shownUnit(unit: string): string {
  return unit === "hz" ? "Hz" : unit === "cents" ? "ct" : unit;
}

/** A "%" parameter whose range is an amount (0 to 1, -1 to 1, a feedback up
    to 1.2): the user reads it times 100. */
export function isFraction(spec: ControlSpec): boolean {
  return spec.unit === "%" && spec.min >= -2 && spec.max <= 2;
}

/** An amount the user reads in percent: a fraction in "%", or a plain
    continuous number within -2..2 (a depth, a curve, an offset). */
export function isAmount(spec: ControlSpec): boolean {
  if (isFraction(spec)) return true;
  return spec.unit === "" && spec.type === ParameterType.float && spec.labels.length === 0 && !spec.midiNote && spec.reads === undefined
    && spec.min >= -2 && spec.max <= 2 && spec.max - spec.min <= 4 && !(spec.step >= 1);
}

/** The decimals to show: the format's, no more than the step has, and fewer for large values. */
function decimalsFor(format: string, step: number, value = 0): number {
  const m = /%[-+ 0#]*\d*\.(\d+)[fFeEgG]/.exec(format);
  let decimals = m !== null ? Number(m[1]) : /%[-+ 0#]*\d*[diu]/.test(format) ? 0 : 6;
  if (step > 0) decimals = Math.min(decimals, stepDecimals(step));
  const size = Math.abs(value);
  if (size >= 1000) decimals = 0;
  else if (size >= 100) decimals = Math.min(decimals, 1);
  return decimals;
}

/** The decimals a step has: 1 for 0.5, 2 for 0.25 or 0.01 (also as a float widened to double). */
export function stepDecimals(step: number): number {
  for (let d = 0; d < 6; ++d) {
    const scaled = step * Math.pow(10, d);
    if (Math.abs(scaled - Math.round(scaled)) < 1e-4 * Math.max(1, scaled)) return d;
  }
  return 6;
}

function fixed(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  // No "-0" for a value that rounds to zero.
  return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

/** The value a typed text names, read in the units the control shows: a
    label, a note, a note length when the value plays one, or a number with
    or without its unit (a bare number in the unit `shown` reads in, so
    "250" is 250 ms under "420 ms" and 2.5 s under "1.50 s"). Kept in range
    and on a step; null for text that names no value. */
export function valueFromText(spec: ControlSpec, text: string, shown = ""): number | null {
  const typed = text.trim();
  if (typed === "") return null;
  const lower = typed.toLowerCase();
  const kept = (v: number) => (Number.isFinite(v) ? snap(spec, v) : null);
  if (spec.minValueLabel !== "" && lower === spec.minValueLabel.toLowerCase()) return spec.min;
  if (spec.labels.length > 0) {
    const index = spec.labels.findIndex((l) => l.toLowerCase() === lower);
    return index < 0 ? null : kept(spec.min + index);
  }
  if (spec.sync !== undefined && spec.tempo !== undefined) {
    const division = spec.sync.divisions.find((d) => d.name.toLowerCase() === lower);
    if (division !== undefined) return kept((division.beats * 60) / spec.tempo / (spec.unit === "ms" ? 0.001 : 1));
  }
  if (spec.midiNote) {
    const note = /^([a-g])(#|b)?(-?\d+)$/.exec(lower);
    if (note !== null) return kept(12 * (Number(note[3]) + 2) + noteNames.indexOf(note[1].toUpperCase()) + (note[2] === "#" ? 1 : note[2] === "b" ? -1 : 0));
  }
  if (spec.reads === "pan") {
    if (lower === "c") return 0;
    const side = /^([lr])\s*(\d+(?:\.\d+)?)$/.exec(lower);
    if (side !== null) return kept(((side[1] === "l" ? -1 : 1) * Number(side[2])) / 100);
  }
  if (spec.reads === "gain" && /^-\s*(inf|∞)(\s*db)?$/.test(lower)) return 0;
  const m = /^([-+]?(?:\d+(?:[.,]\d*)?|[.,]\d+))\s*(.*)$/.exec(lower);
  if (m === null) return null;
  const number = Number(m[1].replace(",", "."));
  const unit = m[2] === "" ? (/[^\d\s.,+-]+$/.exec(shown.toLowerCase())?.[0] ?? "") : m[2];
  if (spec.reads === "gain") return unit === "" || unit === "db" ? kept(Math.pow(10, number / 20)) : null;
  if (spec.reads === "pan") return unit === "" ? kept(number / 100) : null;
  if (isAmount(spec)) return unit === "" || unit === "%" ? kept(number / 100) : null;
  const scale = unitScale(shownUnit(spec.unit), unit);
  return scale === null ? null : kept(number * scale);
}

/** How many of the control's unit one typed unit is; null for a unit that does not fit. */
function unitScale(unit: string, typed: string): number | null {
  const times: Record<string, number> = { ms: 0.001, s: 1, sec: 1 };
  const rates: Record<string, number> = { hz: 1, khz: 1000, k: 1000 };
  if (unit === "ms" || unit === "s") return typed === "" ? 1 : typed in times ? times[typed] / times[unit] : null;
  if (unit === "Hz") return typed === "" ? 1 : typed in rates ? rates[typed] : null;
  return typed === "" || typed === unit.toLowerCase() ? 1 : null;
}

const noteNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

/** A MIDI note number as a name, with middle C (60) as C3. */
export function noteName(note: number): string {
  const n = Math.round(note);
  return `${noteNames[((n % 12) + 12) % 12]}${Math.floor(n / 12) - 2}`;
}

export interface ParameterSection {
  name: string;
  parameters: DisplayedParameter[];
}

export interface ParameterGroup {
  name: string;
  sections: ParameterSection[];
}

/** A track's visible parameters grouped by their definition's category and,
    inside it, by subcategory, both in order of first appearance. A parameter
    the registry does not describe falls into its own category's group. */
export function groupParameters(parameters: readonly DisplayedParameter[]): ParameterGroup[] {
  const groups: ParameterGroup[] = [];
  for (const p of parameters) {
    if (isHidden(p)) continue;
    const groupName = p.registryDef?.category || p.category || "Other";
    const sectionName = p.registryDef?.subcategory || groupName;
    let group = groups.find((g) => g.name === groupName);
    if (group === undefined) {
      group = { name: groupName, sections: [] };
      groups.push(group);
    }
    let section = group.sections.find((s) => s.name === sectionName);
    if (section === undefined) {
      section = { name: sectionName, parameters: [] };
      group.sections.push(section);
    }
    section.parameters.push(p);
  }
  return groups;
}

/** `next` with every group whose parameters are the same objects as in
    `previous` replaced by the previous group, so memoised group views skip
    rendering while another group's knob moves. */
export function keepUnchangedGroups(previous: readonly ParameterGroup[], next: ParameterGroup[]): ParameterGroup[] {
  return next.map((group) => {
    const old = previous.find((g) => g.name === group.name);
    const same =
      old !== undefined &&
      old.sections.length === group.sections.length &&
      old.sections.every(
        (section, i) =>
          section.name === group.sections[i].name &&
          section.parameters.length === group.sections[i].parameters.length &&
          section.parameters.every((p, k) => p === group.sections[i].parameters[k]),
      );
    return same ? old : group;
  });
}
