// What a user reads on every parameter the engine defines, at its minimum,
// default, middle and maximum. parameterCatalogue.json is the registry's own
// catalogue (a native test keeps it current).
import { describe, expect, it } from "vitest";
import type { RegistryDef } from "../bridge/events";
import catalogue from "./parameterCatalogue.json";
import {
  atTempo,
  controlSpec,
  fullValueText,
  isHidden,
  isSwitch,
  playedNote,
  secondsText,
  shownUnit,
  stepDecimals,
  syncSwitchesOn,
  valueFromText,
  valueText,
  type ControlSpec,
  type DisplayedParameter,
} from "./parameterDisplay";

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

/** The decimals three figures take, at most two: 0.05, 1.50, 12.5, 420. */
const figureDecimals = (n: number) => (Math.abs(n) < 10 ? 2 : Math.abs(n) < 100 ? 1 : 0);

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
  const close = (shown: number) => Math.abs(parts.number - shown) <= 0.5 * Math.pow(10, -parts.decimals) + 1e-9;
  // An amount (0..1 in "%", or a plain continuous number within -2..2) reads in percent.
  const plainAmount = unit === "" && spec.type === 0 && spec.min >= -2 && spec.max <= 2 && spec.step < 1;
  if ((unit === "%" && spec.max - spec.min <= 4) || plainAmount) {
    if (parts.rest !== " %") return `an amount reads "${parts.rest}", not " %"`;
    return close(value * 100) && parts.decimals <= 1 ? null : `${text} is not ${value * 100} %`;
  }
  if (unit === "%") return parts.rest === " %" && close(value) && parts.decimals <= 1 ? null : `${text} is not ${value} %`;
  // Times in ms below a second and in s above, frequencies in Hz below 1000
  // and kHz above, factors and ratios: all with three figures.
  const scaled: Record<string, [rest: string, factor: number][]> = {
    ms: [[" ms", 1], [" s", 1000]],
    s: [[" ms", 0.001], [" s", 1]],
    Hz: [[" Hz", 1], [" kHz", 1000]],
    x: [["x", 1]],
    ":1": [[":1", 1]],
  };
  const ways = scaled[unit];
  if (ways !== undefined) {
    const way = ways.find(([rest]) => rest === parts.rest);
    if (way === undefined) return `the unit reads "${parts.rest}"`;
    const shown = value / way[1];
    if (!close(shown)) return `${parts.number} is not ${shown}`;
    if (parts.decimals !== figureDecimals(parts.number)) return `${text} is not three figures`;
    if (ways.length === 2 && way === ways[0] && Math.abs(parts.number) >= 1000) return `${text} wants the larger unit`;
    if (ways.length === 2 && way === ways[1] && Math.abs(parts.number) < 1) return `${text} wants the smaller unit`;
    return null;
  }
  if (unit === "dB") return parts.rest === " dB" && parts.decimals === 1 && close(value) ? null : `${text} is not ${value} dB with one decimal`;
  const expectedRest = unit === "" ? "" : ` ${unit}`;
  if (parts.rest !== expectedRest) return `the unit reads "${parts.rest}", not "${expectedRest}"`;
  if (!close(value)) return `${parts.number} is not ${value}`;
  // No more decimals than the step gives.
  if (spec.step > 0 && parts.decimals > stepDecimals(spec.step)) return `${parts.decimals} decimals for a step of ${spec.step}`;
  if (Math.abs(value) >= 100 && parts.decimals > 1) return "decimals on a large number";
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
    ["compressor_sidechain_hpf", 20, "20.0 Hz"],
    ["delay_filter_frequency", 20, "20.0 Hz"],
    ["compressor_attack", 1, "1.00 ms"],
    ["compressor_release", 100, "100 ms"],
    ["voice_daisysp_snare_amp_decay", 0.22, "220 ms"],
    ["amplifier_decay_time", 420, "420 ms"],
    ["envelope_decay_time", 1500, "1.50 s"],
    ["reverb_decay", 12, "12.0 s"],
    ["amplifier_gain", 1, "0.0 dB"],
    ["amplifier_gain", 2, "+6.0 dB"],
    ["voice_simpleshapes_pitch_env_depth", 0.6, "60 %"],
    ["distortion_wavefold_offset", 0, "0 %"],
    ["filter_resonance", 0.3, "30 %"],
    ["distortion_soft_clip_drive", 2.5, "2.50x"],
    ["compressor_threshold", -18, "-18.0 dB"],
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

describe("values played as note lengths at the tempo", () => {
  const parameter = (id: string, value: number) => ({ ...parameterOf(definitions.find((d) => d.id === id)!), value });
  const spec = (id: string) => controlSpec(parameterOf(definitions.find((d) => d.id === id)!));
  const synced = (id: string, tempo: number) => atTempo(spec(id), { tempo, switchesOn: ["delay_sync"] });

  // The rows of the engine's own snapping test, and the time the issue measured in a bounce.
  const delayRows: [tempo: number, ms: number, note: string, seconds: number][] = [
    [120, 300, "1/4T", 1 / 3],
    [120, 437.5, "1/4", 0.5], // a tie: the earlier candidate wins
    [140, 321.4, "1/8.", (0.75 * 60) / 140],
    [120, 2000, "1", 2],
    [120, 10, "1/64T", 0.5 / 24],
    [124, 397.3, "1/8.", (0.75 * 60) / 124],
  ];
  for (const [tempo, ms, note, seconds] of delayRows)
    it(`a delay of ${ms} ms at ${tempo} BPM with Sync on plays ${note}`, () => {
      const s = synced("delay_time", tempo);
      expect(valueText(s, ms)).toBe(note);
      expect(playedNote(s, ms)?.seconds).toBeCloseTo(seconds, 9);
      expect(fullValueText(s, ms)).toBe(`${note} (${secondsText(seconds)})`);
    });

  it("reads the delay's time in ms while Sync is off, and follows the switch of the track", () => {
    const off = atTempo(spec("delay_time"), { tempo: 124, switchesOn: [] });
    expect(valueText(off, 397.3)).toBe("397 ms");
    expect(syncSwitchesOn([parameter("delay_sync", 1), parameter("delay_time", 397.3)])).toEqual(["delay_sync"]);
    expect(syncSwitchesOn([parameter("delay_sync", 0), parameter("delay_time", 397.3)])).toEqual([]);
    expect(fullValueText(synced("delay_time", 124), 397.3)).toBe("1/8. (363 ms)");
  });

  it("shows the time a repeat plays, as the sequencer spaces it (a quarter of a step for 1/16)", () => {
    const repeat = atTempo(spec("trigger_ratchet_length"), { tempo: 120, switchesOn: [] });
    const sixteenth = spec("trigger_ratchet_length").labels.indexOf("1/16");
    expect(fullValueText(repeat, sixteenth)).toBe("1/16 (31.3 ms)");
    expect(fullValueText(repeat, spec("trigger_ratchet_length").labels.indexOf("1/8T"))).toBe(`1/8T (${secondsText(60 / 120 / 12)})`);
    const length = atTempo(spec("voice_midi_machine_length"), { tempo: 60, switchesOn: [] });
    expect(fullValueText(length, spec("voice_midi_machine_length").labels.indexOf("1"))).toBe("1 (1.00 s)");
  });
});

describe("typed values, in the units shown", () => {
  const spec = (id: string) => controlSpec(parameterOf(definitions.find((d) => d.id === id)!));
  const rows: [id: string, typed: string, shown: string, value: number | null][] = [
    ["delay_time", "250", "420 ms", 250],
    ["delay_time", "0.5 s", "420 ms", 500],
    ["delay_time", "1.2", "1.50 s", 1200],
    ["delay_time", "5 s", "420 ms", 2000],
    ["filter_frequency", "2.5k", "440 Hz", 2500],
    ["filter_frequency", "1.2", "16.0 kHz", 1200],
    ["filter_frequency", "300 hz", "16.0 kHz", 300],
    ["reverb_mix", "45", "33 %", 0.45],
    ["reverb_mix", "45 %", "33 %", 0.45],
    ["filter_resonance", "20", "30 %", 0.2],
    ["mixer_volume", "-6", "0.0 dB", Math.pow(10, -6 / 20)],
    ["mixer_volume", "-inf", "0.0 dB", 0],
    ["mixer_volume", "+12 dB", "0.0 dB", 2],
    ["mixer_pan", "L30", "C", -0.3],
    ["mixer_pan", "c", "R20", 0],
    ["filter_type", "notch", "Lowpass", 3],
    ["voice_midi_machine_note", "C#3", "C3", 61],
    ["compressor_ratio", "4:1", "2.00:1", 4],
    ["compressor_threshold", "-18.5", "-12.0 dB", -18.5],
    ["trigger_probability", "50", "100 %", 50],
    ["filter_type", "Bandpass filter", "Lowpass", null],
    ["delay_time", "fast", "420 ms", null],
    ["delay_time", "3 Hz", "420 ms", null],
  ];
  for (const [id, typed, shown, value] of rows)
    it(`${id}: "${typed}" under "${shown}" is ${value}`, () => {
      const v = valueFromText(spec(id), typed, shown);
      if (value === null) expect(v).toBeNull();
      else expect(v).toBeCloseTo(value, 6);
    });

  it("types a note length into a synced delay", () => {
    const s = atTempo(spec("delay_time"), { tempo: 120, switchesOn: ["delay_sync"] });
    expect(valueFromText(s, "1/8.", "1/4")).toBeCloseTo(375, 6);
  });
});
