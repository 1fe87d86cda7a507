// The per-step values a track's trigger parameters give its steps: which of
// them a track has, what each step holds, and the compact marks a step cell
// shows for them.

import { NUM_STEPS, type TrackParameter } from "../bridge/events";
import { controlSpec, valueText, type ControlSpec, type DisplayedParameter } from "./parameterDisplay";

/** A parameter with its step automation, as in the snapshot's parameter objects. */
export type SteppedParameter = DisplayedParameter & Readonly<Pick<TrackParameter, "automation" | "automationValues">>;

/** The step values the grid shows, in the order the step inspector lists them. */
export const stepValueIds = {
  probability: "trigger_probability",
  condition: "trigger_condition",
  ratchets: "trigger_ratchets",
  ratchetLength: "trigger_ratchet_length",
  offset: "trigger_step_offset",
  velocity: "velocity",
} as const;

export type StepValueKind = keyof typeof stepValueIds;
export const stepValueKinds = Object.keys(stepValueIds) as StepValueKind[];

export interface StepValueSource {
  kind: StepValueKind;
  parameter: SteppedParameter;
  spec: ControlSpec;
}

/** The step-value parameters a track has, in inspector order. */
export function stepValueSources(parameters: readonly SteppedParameter[]): StepValueSource[] {
  const out: StepValueSource[] = [];
  for (const kind of stepValueKinds) {
    const parameter = parameters.find((p) => p.id === stepValueIds[kind]);
    if (parameter !== undefined) out.push({ kind, parameter, spec: controlSpec(parameter) });
  }
  return out;
}

/** The value a step carries for a parameter, or null when it plays the knob's. */
export function stepValue(p: SteppedParameter, step: number): number | null {
  if (p.automation[step] !== true) return null;
  const v = p.automationValues[step];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** What a knob shows for several picked steps: the first own value among
    them (else the track's), whether any has its own, and whether they differ. */
export interface PickedValue {
  value: number;
  own: boolean;
  mixed: boolean;
}

export function pickedValue(p: SteppedParameter, steps: readonly number[]): PickedValue {
  const own = steps.map((s) => stepValue(p, s));
  const first = own.find((v) => v !== null) ?? null;
  return { value: first ?? p.value, own: first !== null, mixed: own.some((v) => v !== first) };
}

/** "Step 3", "Steps 3, 5, 9", or "8 steps" when the list would not fit. */
export function stepsLabel(steps: readonly number[]): string {
  if (steps.length === 1) return `Step ${steps[0] + 1}`;
  if (steps.length <= 4) return `Steps ${steps.map((s) => s + 1).join(", ")}`;
  return `${steps.length} steps`;
}

/** What one step cell shows besides on/off. Plain values so a memoised cell
    compares them cheaply. */
export interface StepMarks {
  /** The step carries a value for at least one parameter. */
  hasValues: boolean;
  /** 0..1 when the step has its own probability below 100 %, else 1. */
  probability: number;
  /** The condition's label ("1:2") when the step has one other than none. */
  condition: string;
  /** The step's repeat count when above 1, else 1. */
  ratchets: number;
  /** -1..1: the step's timing offset as a share of a step, else 0. */
  offset: number;
  /** 0..1 when the step has its own velocity, else -1. */
  velocity: number;
}

export const plainMarks: StepMarks = { hasValues: false, probability: 1, condition: "", ratchets: 1, offset: 0, velocity: -1 };

/** The marks of every step of a track. */
export function trackStepMarks(parameters: readonly SteppedParameter[], stepCount = NUM_STEPS): StepMarks[] {
  const sources = stepValueSources(parameters);
  const marks: StepMarks[] = [];
  for (let s = 0; s < stepCount; ++s) {
    let hasValues = false;
    for (const p of parameters)
      if (stepValue(p, s) !== null) {
        hasValues = true;
        break;
      }
    if (!hasValues) {
      marks.push(plainMarks);
      continue;
    }
    const m: StepMarks = { ...plainMarks, hasValues };
    for (const { kind, parameter, spec } of sources) {
      const v = stepValue(parameter, s);
      if (v === null) continue;
      const span = spec.max - spec.min;
      switch (kind) {
        case "probability":
          m.probability = span > 0 ? Math.max(0, Math.min(1, (v - spec.min) / span)) : 1;
          break;
        case "condition":
          if (Math.round(v) > spec.min) m.condition = valueText(spec, v);
          break;
        case "ratchets":
          m.ratchets = Math.max(1, Math.round(v));
          break;
        case "offset":
          m.offset = Math.max(-1, Math.min(1, v / Math.max(Math.abs(spec.min), Math.abs(spec.max), 1)));
          break;
        case "velocity":
          m.velocity = span > 0 ? Math.max(0, Math.min(1, (v - spec.min) / span)) : 1;
          break;
      }
    }
    marks.push(m);
  }
  return marks;
}

/** A short summary of a step's own values for its tooltip. */
export function stepSummary(parameters: readonly SteppedParameter[], step: number): string {
  const parts: string[] = [];
  for (const p of parameters) {
    const v = stepValue(p, step);
    if (v !== null) parts.push(`${p.name} ${valueText(controlSpec(p), v)}`);
  }
  return parts.join(", ");
}
