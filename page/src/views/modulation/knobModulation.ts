// What a knob shows of the macros and LFOs that move its parameter: each
// mapping's reach as an arc beside the knob's own, the value the engine plays
// now as a dot on it, and the sources by name. The engine adds each source's
// offset along the knob's travel: a macro its value times the mapping's
// range, an LFO its output times the depth (shifted to 0..1 first when the
// mapping is not bipolar).

import { createContext, useMemo } from "react";
import { useLive, useStore } from "../../store";
import { mappingsOn, sourceName, type ModulationState } from "../../store/modulation";
import type { LiveValues } from "../../store/state";
import { fromPosition, percentText, toPosition, type ControlSpec } from "../parameterDisplay";
import { sourceColour, sourceLabel } from "./sources";

export interface KnobModulation {
  paramId: string;
  /** Each mapping's reach along the knob's travel, 0..1, from the value set. */
  ranges: { from: number; to: number; colour: string }[];
  /** The value played now, with every source's offset. */
  live: number;
  marks: { label: string; colour: string; title: string }[];
}

export type KnobModulationHook = (paramId: string, spec: ControlSpec, base: number) => KnobModulation | null;

/** Views without modulation (and without a store) show none. */
export const noModulation: KnobModulationHook = () => null;
export const KnobModulationContext = createContext<KnobModulationHook>(noModulation);

interface Source {
  label: string;
  title: string;
  colour: string;
  /** The mapping's range or depth, -1..1. */
  amount: number;
  bipolar: boolean;
  lfo: boolean;
  /** The source's value now: a macro's 0..1, an LFO's output -1..1. */
  now: number;
}

const clampUnit = (v: number) => Math.max(0, Math.min(1, v));
const percent = (v: number) => percentText(v, { signed: true });

/** The sources that move one parameter, as text: equal text, equal picture,
    so a knob redraws only when what it shows changes. Empty when none does. */
export function modulationKey(s: ModulationState & { live: Pick<LiveValues, "lfo"> }, trackId: string, paramId: string): string {
  const mappings = mappingsOn(s, trackId, paramId);
  if (mappings.length === 0) return "";
  const sources: Source[] = mappings.map((m) => {
    const lfo = m.source.kind === "lfo";
    const now = lfo ? (s.live.lfo.values[m.source.index] ?? 0) : (s.macros.values[m.source.index] ?? 0);
    const name = sourceName(s, m.source);
    return {
      label: lfo ? `∿${m.source.index + 1}` : sourceLabel(m.source),
      title: `${name}: ${percent(m.amount)}${lfo ? (m.bipolar ? ", both ways" : ", one way") : ""}`,
      colour: sourceColour(s, m.source),
      amount: m.amount,
      bipolar: m.bipolar,
      lfo,
      now: Math.round(now * 1000) / 1000,
    };
  });
  return JSON.stringify(sources);
}

/** The picture of a modulationKey on a knob so described, set at `base`. */
export function knobModulation(key: string, paramId: string, spec: ControlSpec, base: number): KnobModulation | null {
  if (key === "") return null;
  const sources = JSON.parse(key) as Source[];
  const at = toPosition(spec, base);
  let position = at;
  const ranges = sources.map((src) => {
    position += src.lfo ? (src.bipolar ? src.now : (1 + src.now) / 2) * src.amount : src.now * src.amount;
    const from = src.lfo && src.bipolar ? at - Math.abs(src.amount) : at;
    const to = src.lfo && src.bipolar ? at + Math.abs(src.amount) : at + src.amount;
    return { from: clampUnit(Math.min(from, to)), to: clampUnit(Math.max(from, to)), colour: src.colour };
  });
  return {
    paramId,
    ranges,
    live: fromPosition(spec, clampUnit(position)),
    marks: sources.map((src) => ({ label: src.label, colour: src.colour, title: src.title })),
  };
}

/** The modulation hook of one track's knobs. */
export function useTrackModulation(trackId: string | undefined): KnobModulationHook {
  return useMemo<KnobModulationHook>(
    () =>
      function useKnobModulation(paramId, spec, base) {
        // Only a knob an LFO moves follows the LFOs, so the engine sends their
        // values only while such a knob, or an LFO's own view, is shown.
        const byLfo = useStore((s) => trackId !== undefined && mappingsOn(s, trackId, paramId).some((m) => m.source.kind === "lfo"));
        const key = useLive(byLfo ? "lfo" : null, (s) => (trackId === undefined ? "" : modulationKey(s, trackId, paramId)));
        return useMemo(() => knobModulation(key, paramId, spec, base), [key, paramId, spec, base]);
      },
    [trackId],
  );
}
