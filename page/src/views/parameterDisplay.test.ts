import { describe, expect, it } from "vitest";
import {
  controlSpec,
  dragPosition,
  formatNumber,
  fromPosition,
  groupParameters,
  keepUnchangedGroups,
  snap,
  toPosition,
  valueText,
  type DisplayedParameter,
  type ParameterDefinition,
} from "./parameterDisplay";

function definition(over: Partial<Omit<ParameterDefinition, "ui">> & { ui?: Partial<ParameterDefinition["ui"]> } = {}): ParameterDefinition {
  const { ui, ...rest } = over;
  return {
    name: "P",
    description: "",
    type: 0,
    category: "Voice",
    subcategory: "Voice",
    flags: 0,
    constraints: { minValue: 0, maxValue: 1, step: 0.01 },
    defaultValue: 0,
    ...rest,
    ui: { scalingCurve: 0, coarseSensitivity: 0.01, fineSensitivity: 0.002, unit: "", format: "%.2f", ...ui },
  };
}

function parameter(id: string, min: number, max: number, step: number, def?: ParameterDefinition): DisplayedParameter {
  return { id, name: id, category: id.split("_")[0], minValue: min, maxValue: max, step, value: min, modulatedValue: min, locked: false, registryDef: def };
}

describe("value text", () => {
  const rows: { what: string; p: DisplayedParameter; value: number; text: string }[] = [
    { what: "a time in three figures", p: parameter("delay_time", 10, 2000, 0.01, definition({ ui: { unit: "ms" } })), value: 32.14, text: "32.1 ms" },
    { what: "no decimals from 100 on", p: parameter("delay_time", 10, 2000, 0.01, definition({ ui: { unit: "ms" } })), value: 321.4, text: "321 ms" },
    { what: "a time that rounds up to a second in seconds", p: parameter("delay_time", 10, 2000, 0.01, definition({ ui: { unit: "ms" } })), value: 999.7, text: "1.00 s" },
    { what: "a time in seconds below a second in ms", p: parameter("x_decay", 0.01, 2, 0.01, definition({ ui: { unit: "s" } })), value: 0.22, text: "220 ms" },
    { what: "a frequency that rounds up to 1000 Hz in kHz", p: parameter("x_freq", 20, 20000, 1, definition({ ui: { unit: "Hz" } })), value: 999.8, text: "1.00 kHz" },
    { what: "three figures carried into the next decade", p: parameter("x_freq", 1, 20000, 0.001, definition({ ui: { unit: "Hz" } })), value: 9.996, text: "10.0 Hz" },
    { what: "no more decimals than the step", p: parameter("x_level", 0, 100, 1, definition({ ui: { unit: "%" } })), value: 75, text: "75 %" },
    { what: "no decimals", p: parameter("trigger_ratchets", 1, 8, 1, definition({ ui: { format: "%.0f" } })), value: 3, text: "3" },
    { what: "a choice label, rounded", p: parameter("filter_type", 0, 4, 1, definition({ type: 4, ui: { choiceLabels: ["LP", "HP", "BP", "Notch", "Comb"] } })), value: 1.6, text: "BP" },
    { what: "a choice index past the end", p: parameter("filter_type", 0, 4, 1, definition({ type: 4, ui: { choiceLabels: ["LP", "HP"] } })), value: 7, text: "HP" },
    { what: "the minimum's label", p: parameter("x_cut", 0, 100, 1, definition({ ui: { minValueLabel: "OFF", unit: "%" } })), value: 0, text: "OFF" },
    { what: "above the minimum's label", p: parameter("x_cut", 0, 100, 1, definition({ ui: { minValueLabel: "OFF", unit: "%" } })), value: 12, text: "12 %" },
    { what: "a parameter the registry does not know", p: { ...parameter("ghost_level", 0, 2, 0.01), unit: "x" }, value: 0.30000001192092896, text: "0.30x" },
  ];
  for (const row of rows)
    it(row.what, () => {
      expect(valueText(controlSpec(row.p), row.value)).toBe(row.text);
    });

  it("formats printf conversions with text around them", () => {
    expect(formatNumber("%.1f dB", -3.24)).toBe("-3.2 dB");
    expect(formatNumber("%d%%", 42.9)).toBe("42%");
    expect(formatNumber("%.3f", 0.5)).toBe("0.500");
    expect(formatNumber("", 1 / 3)).toBe("0.333333");
  });
});

describe("positions along the curve", () => {
  const curves = [0, 1, 2, 3];
  for (const curve of curves)
    it(`curve ${curve} maps the ends to the range and round-trips`, () => {
      const spec = controlSpec(parameter("x", 20, 20000, 1, definition({ ui: { scalingCurve: curve } })));
      expect(fromPosition(spec, 0)).toBeCloseTo(20, 6);
      expect(fromPosition(spec, 1)).toBeCloseTo(20000, 3);
      for (const v of [20, 100, 1000, 5000, 19999]) expect(fromPosition(spec, toPosition(spec, v))).toBeCloseTo(v, 3);
    });

  it("puts the geometric middle of a logarithmic range at the centre", () => {
    const spec = controlSpec(parameter("filter_frequency", 20, 20000, 1, definition({ ui: { scalingCurve: 1 } })));
    expect(toPosition(spec, Math.sqrt(20 * 20000))).toBeCloseTo(0.5, 6);
  });

  it("reads a logarithmic curve over a range from zero as linear", () => {
    const spec = controlSpec(parameter("x", 0, 10, 0.1, definition({ ui: { scalingCurve: 1 } })));
    expect(toPosition(spec, 5)).toBeCloseTo(0.5, 9);
    expect(Number.isFinite(fromPosition(spec, 0))).toBe(true);
  });
});

describe("dragging and snapping", () => {
  const spec = controlSpec(parameter("trigger_probability", 0, 100, 1, definition({ constraints: { minValue: 0, maxValue: 100, step: 1 } })));

  it("moves by the coarse sensitivity, less with the fine one, within the ends", () => {
    expect(dragPosition(spec, 0.5, 10, false)).toBeCloseTo(0.6, 9);
    expect(dragPosition(spec, 0.5, 10, true)).toBeCloseTo(0.52, 9);
    expect(dragPosition(spec, 0.5, -100, false)).toBe(0);
    expect(dragPosition(spec, 0.99, 30, false)).toBe(1);
  });

  it("snaps to steps counted from the minimum without float noise", () => {
    const tenths = controlSpec(parameter("x", -1, 1, 0.1));
    expect(snap(tenths, 0.26)).toBe(0.3);
    expect(snap(tenths, -0.94)).toBe(-0.9);
    expect(snap(tenths, 4)).toBe(1);
  });
});

describe("grouping", () => {
  it("groups by category then subcategory in order of appearance, and hides what the registry hides", () => {
    const groups = groupParameters([
      parameter("trigger_probability", 0, 100, 1, definition({ category: "Voice", subcategory: "Trigger" })),
      parameter("kick_tune", 0, 1, 0.01, definition({ category: "Voice", subcategory: "Voice" })),
      parameter("delay_mix", 0, 1, 0.01, definition({ category: "Delay", subcategory: "Delay" })),
      parameter("delay_stereoize", -100, 100, 1, definition({ category: "Delay", subcategory: "Filter + Stereo" })),
      parameter("trigger_ratchets", 1, 8, 1, definition({ category: "Voice", subcategory: "Trigger" })),
      parameter("kick_secret", 0, 1, 0.01, definition({ flags: 4 })),
      parameter("ghost_level", 0, 2, 0.01),
    ]);
    expect(groups.map((g) => [g.name, g.sections.map((s) => [s.name, s.parameters.map((p) => p.id)])])).toEqual([
      ["Voice", [["Trigger", ["trigger_probability", "trigger_ratchets"]], ["Voice", ["kick_tune"]]]],
      ["Delay", [["Delay", ["delay_mix"]], ["Filter + Stereo", ["delay_stereoize"]]]],
      ["ghost", [["ghost", ["ghost_level"]]]],
    ]);
  });
});

describe("keeping unchanged groups", () => {
  it("reuses a group whose parameters are the same objects, and not one where a parameter changed", () => {
    const tune = parameter("kick_tune", 0, 1, 0.01, definition({ category: "Voice" }));
    const mix = parameter("delay_mix", 0, 1, 0.01, definition({ category: "Delay", subcategory: "Delay" }));
    const before = groupParameters([tune, mix]);
    const moved = { ...mix, value: 0.5 };
    const after = keepUnchangedGroups(before, groupParameters([tune, moved]));
    expect(after[0]).toBe(before[0]);
    expect(after[1]).not.toBe(before[1]);
    expect(after[1].sections[0].parameters[0]).toBe(moved);
    // A parameter added to a group makes it new as well.
    const grown = keepUnchangedGroups(before, groupParameters([tune, parameter("kick_grit", 0, 1, 0.01, definition({})), mix]));
    expect(grown[0]).not.toBe(before[0]);
    expect(grown[1]).toBe(before[1]);
  });
});
