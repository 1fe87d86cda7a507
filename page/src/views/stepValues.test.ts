import { describe, expect, it } from "vitest";
import type { ParameterDefinition } from "./parameterDisplay";
import { stepSummary, stepValueSources, trackStepMarks, type SteppedParameter } from "./stepValues";

function stepped(id: string, min: number, max: number, values: Record<number, number | null>, def?: Partial<ParameterDefinition>): SteppedParameter {
  const automation = Array.from({ length: 64 }, (_, s) => s in values);
  const automationValues = Array.from({ length: 64 }, (_, s) => (s in values ? values[s] : null));
  const registryDef: ParameterDefinition | undefined = def && {
    name: id,
    description: "",
    type: 0,
    category: "Voice",
    subcategory: "Trigger",
    flags: 0,
    constraints: { minValue: min, maxValue: max, step: 1 },
    defaultValue: min,
    ...def,
    ui: { scalingCurve: 0, coarseSensitivity: 0.01, fineSensitivity: 0.002, unit: "", format: "%.0f", ...def.ui },
  };
  return { id, name: id, category: "trigger", minValue: min, maxValue: max, step: 1, value: min, modulatedValue: min, locked: false, registryDef, automation, automationValues };
}

const conditionLabels = ["---", "1:2", "2:2", "1:3", "2:3", "3:3"];

describe("step marks", () => {
  const parameters = [
    stepped("trigger_probability", 0, 100, { 1: 25, 6: 100 }),
    stepped("trigger_condition", 0, 5, { 2: 3, 3: 0 }, { type: 4, ui: { choiceLabels: conditionLabels } as ParameterDefinition["ui"] }),
    stepped("trigger_ratchets", 1, 8, { 4: 3 }),
    stepped("trigger_step_offset", -100, 100, { 5: -50 }),
    stepped("velocity", 0, 1, { 6: 0.5 }),
    stepped("filter_frequency", 20, 20000, { 7: 440 }),
  ];
  const marks = trackStepMarks(parameters);

  it("reads each trigger value of its own step only", () => {
    expect(marks[0]).toEqual({ hasValues: false, probability: 1, condition: "", ratchets: 1, offset: 0, velocity: -1 });
    expect(marks[1].probability).toBeCloseTo(0.25);
    expect(marks[2].condition).toBe("1:3");
    expect(marks[4].ratchets).toBe(3);
    expect(marks[5].offset).toBeCloseTo(-0.5);
    expect(marks[6]).toMatchObject({ probability: 1, velocity: 0.5 });
  });

  it("marks every step that carries a value, also one that the cell shows no figure for", () => {
    expect(marks.map((m, s) => (m.hasValues ? s : -1)).filter((s) => s >= 0)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(marks[3].condition).toBe("");
  });

  it("ignores a value whose flag is off and a flag without a value", () => {
    const flagged = stepped("trigger_probability", 0, 100, { 9: null });
    const p = { ...flagged, automationValues: flagged.automationValues.map((v, s) => (s === 10 ? 5 : v)) };
    const m = trackStepMarks([p]);
    expect(m[9].hasValues).toBe(false);
    expect(m[10].hasValues).toBe(false);
  });

  it("lists only the trigger values a track has, in inspector order", () => {
    expect(stepValueSources([parameters[4], parameters[0], parameters[5]]).map((s) => s.kind)).toEqual(["probability", "velocity"]);
    const length = stepped("trigger_ratchet_length", 0, 23, {});
    expect(stepValueSources([length, ...parameters]).map((s) => s.kind)).toEqual(["probability", "condition", "ratchets", "ratchetLength", "offset", "velocity"]);
  });

  it("summarises a step's values with their texts", () => {
    expect(stepSummary(parameters, 2)).toBe("trigger_condition 1:3");
    expect(stepSummary(parameters, 0)).toBe("");
  });
});
