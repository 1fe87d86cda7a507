import type { TempoDivision } from "../../bridge/events";
import type { ModulationState, Source } from "../../store/modulation";
import lfoDivisions from "../lfoDivisions.json";

export const WAVEFORMS = ["Sine", "Triangle", "Square", "Saw Up", "Saw Down", "S&H", "Ramp Up", "Ramp Down", "Exp"];
/** The LFOs' divisions by index, as the engine names and times them. */
export const LFO_DIVISIONS: readonly TempoDivision[] = lfoDivisions;
export const DIVISIONS = LFO_DIVISIONS.map((d) => d.name);

const macroHues = [8, 40, 62, 130, 180, 215, 265, 310];

/** A source's colour: the one chosen for it, else a hue of its own. LFOs are drawn a little paler. */
export function sourceColour(s: ModulationState, src: Source): string {
  const chosen = src.kind === "macro" ? s.macros.colors[src.index] : s.lfos[src.index]?.settings.color;
  if (chosen) return chosen;
  return src.kind === "macro" ? `hsl(${macroHues[src.index % 8]} 75% 60%)` : `hsl(${macroHues[(src.index + 4) % 8]} 55% 70%)`;
}

export const sourceLabel = (src: Source): string => (src.kind === "macro" ? `M${src.index + 1}` : `L${src.index + 1}`);

/** A colour as the colour field takes it (#rrggbb); other texts fall back to white. */
export function hexColour(c: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(c) ? c : "#ffffff";
}

/** The eight macros, then the eight LFOs. */
export const ALL_SOURCES: Source[] = [
  ...Array.from({ length: 8 }, (_, index) => ({ kind: "macro" as const, index })),
  ...Array.from({ length: 8 }, (_, index) => ({ kind: "lfo" as const, index })),
];
export const sourceValue = (s: Source): string => `${s.kind}:${s.index}`;
