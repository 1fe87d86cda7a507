// What a user reads on every parameter the engine defines, at its minimum,
// default, middle and maximum. parameterCatalogue.json is the registry's own
// catalogue (a native test keeps it current).
import { describe, expect, it } from "vitest";
import type { RegistryDef } from "../bridge/events";
import catalogue from "./parameterCatalogue.json";
import { controlSpec, isHidden, isSwitch, shownUnit, stepDecimals, valueText, type ControlSpec, type DisplayedParameter } from "./parameterDisplay";

const definitions = catalogue as unknown as RegistryDef[];

/** A track parameter as the snapshot describes it, made from its definition. */
function parameterOf(d: RegistryDef): DisplayedParameter {
  const { minValue, maxValue, step } = d.constraints;
  return { id: d.id, name: d.name, category: d.category, minValue, maxValue, step, value: d.defaultValue, modulatedValue: d.defaultValue, unit: d.ui.unit, locked: false, registryDef: d };
}

/** The number a text starts with, and what follows it. */
function split(text: string): { number: number; rest: string; decimals: number } | null {
  const m = /^(-?\d+(?:\.(\d+))?)(.*)$/.exec(text);
  return m === null ? null : { number: Number(m[1]), rest: m[3], decimals: m[2]?.length ?? 0 };
}

/** Why the text is not what a musician should read for the value, or null. */
function problem(spec: ControlSpec, value: number, text: string): string | null {
  if (text === "" || /NaN|undefined|Infinity|null/.test(text)) return "no value";
  if (spec.minValueLabel !== "" && text === spec.minValueLabel) return value <= spec.min + spec.step ? null : "the minimum's label above the minimum";
  // A label too long for the knob shows whole on hover.
  if (spec.labels.length > 0) return spec.labels.includes(text) ? null : "not one of the labels";
  // A number's line is 64 px wide.
  if (text.length > 9) return "too long to fit under a knob";
  if (spec.midiNote) return /^[A-G]#?-?\d+$/.test(text) ? null : "not a note name";
  if (spec.reads === "gain") return value <= 0 ? (text === "-inf dB" ? null : "silence is not -inf dB") : Math.abs(parseFloat(text) - 20 * Math.log10(value)) <= 0.05 && text.endsWith(" dB") ? null : "not the gain in dB";
  if (spec.reads === "pan") return text === (Math.round(value * 100) === 0 ? "C" : `${value < 0 ? "L" : "R"}${Math.abs(Math.round(value * 100))}`) ? null : "not a pan";
  const parts = split(text);
  if (parts === null) return "no number";
  const unit = shownUnit(spec.unit);
  // An amount in "%" (its range spans a few units, not a hundred) reads times 100.
  const fraction = spec.unit === "%" && spec.max - spec.min <= 4;
  const kilo = parts.rest === " kHz";
  const shown = fraction ? value * 100 : kilo ? value / 1000 : value;
  const expectedRest = fraction ? " %" : kilo ? " kHz" : unit === "" ? "" : unit === ":1" || unit === "x" ? unit : ` ${unit}`;
  if (parts.rest !== expectedRest) return `the unit reads "${parts.rest}", not "${expectedRest}"`;
  if (kilo && unit !== "Hz") return "kHz on a unit that is not Hz";
  if (Math.abs(parts.number - shown) > 0.5 * Math.pow(10, -parts.decimals) + 1e-9) return `${parts.number} is not ${shown}`;
  // No more decimals than the step gives (in percent for an amount).
  const stepShown = fraction ? spec.step * 100 : kilo ? spec.step / 1000 : spec.step;
  if (spec.step > 0 && parts.decimals > stepDecimals(stepShown)) return `${parts.decimals} decimals for a step of ${stepShown}`;
  if (Math.abs(shown) >= 100 && parts.decimals > 1) return "decimals on a large number";
  return null;
}

describe("every parameter of the catalogue reads as a musician expects", () => {
  it("has the whole catalogue", () => {
    expect(definitions.length).toBeGreaterThan(250);
  });

  const shownDefinitions = definitions.filter((d) => !isHidden(parameterOf(d)));
  for (const d of shownDefinitions) {
    it(`${d.id} (${d.constraints.minValue} to ${d.constraints.maxValue} ${d.ui.unit})`, () => {
      const spec = controlSpec(parameterOf(d));
      const { minValue: min, maxValue: max } = d.constraints;
      const twoStates = d.type === 2 || d.type === 3 || d.ui.choiceLabels?.length === 2 || (max - min === 1 && d.constraints.step === 1);
      expect(isSwitch(spec), "a two-state parameter is a switch, and only one").toBe(twoStates);
      if (twoStates) return;
      const mid = spec.step > 0 ? min + Math.round((max - min) / 2 / spec.step) * spec.step : (min + max) / 2;
      for (const value of [min, d.defaultValue, mid, max]) {
        const text = valueText(spec, value);
        expect(problem(spec, value, text), `${d.id} at ${value} reads "${text}"`).toBeNull();
      }
    });
  }
});

describe("values in a musician's units", () => {
  const byId = (id: string) => controlSpec(parameterOf(definitions.find((d) => d.id === id)!));
  const rows: [id: string, value: number, text: string][] = [
    ["reverb_mix", 0.33, "33 %"],
    ["filter_envelope_amount", -0.5, "-50 %"],
    ["delay_feedback", 1.2, "120 %"],
    ["trigger_probability", 75, "75 %"],
    ["filter_frequency", 16000, "16.0 kHz"],
    ["compressor_ratio", 4, "4.00:1"],
    ["compressor_sidechain_source", -1, "Self"],
    ["compressor_sidechain_source", 0, "Master"],
    ["compressor_sidechain_source", 3, "Track 3"],
    ["voice_midi_machine_note", 60, "C3"],
    ["voice_midi_machine_note", 61, "C#3"],
    ["voice_zibnoisemachine_am_freq", 117, "117 Hz"],
    ["voice_daisyfm_unison_detune", 12.5, "12.5 ct"],
    ["trigger_condition", 0, "---"],
    ["mixer_volume", 1, "0.0 dB"],
    ["mixer_volume", 0.5, "-6.0 dB"],
    ["mixer_pan", -0.3, "L30"],
    ["amplifier_pan", 0, "C"],
    ["amplifier_pan", 0.5, "R50"],
  ];
  for (const [id, value, text] of rows)
    it(`${id} ${value} reads ${text}`, () => {
      expect(valueText(byId(id), value)).toBe(text);
    });
});
