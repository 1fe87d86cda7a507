import { useMemo } from "react";
import { ParameterKnob } from "./ParameterKnob";
import type { KnobGesture } from "./ParameterPanelView";
import { pickedValue, stepsLabel, stepValueSources, type SteppedParameter } from "./stepValues";

export interface InspectedTrack {
  index: number;
  name: string;
  color: string;
  locked: boolean;
  steps: readonly boolean[];
  parameters: readonly SteppedParameter[];
}

export interface StepValueEdits extends KnobGesture {
  onClear: (paramId: string) => void;
  /** Plays the (first) step once with its values. */
  onPlay?: () => void;
}

export interface StepInspectorProps extends StepValueEdits {
  track: InspectedTrack | null;
  /** The steps shown and set: the picked ones, or the grid's selected one. */
  steps: readonly number[];
}

/** The steps' own trigger values, as a card among the parameter groups: each
    knob shows the steps' value, or the track's dimmed when they have none; a
    drag gives the steps their own value and the cross removes it. */
export function StepInspector({ track, steps, onBegin, onChange, onEnd, onClear, onPlay }: StepInspectorProps) {
  const sources = useMemo(() => stepValueSources(track?.parameters ?? []), [track?.parameters]);
  if (track === null || steps.length === 0) return null;
  const step = steps[0];
  return (
    <div
      className="rounded-md border border-white/15 bg-white/[0.05] px-1.5 pb-1.5 pt-1"
      data-testid="step-inspector"
      data-track-index={track.index}
      data-step-index={step}
      data-steps={steps.join(",")}
    >
      <div className="flex h-5 items-center gap-1.5 px-0.5">
        <span className="h-2.5 w-2.5 rounded-[2px] border border-white/30" style={track.steps[step] ? { backgroundColor: track.color } : undefined} />
        <h3 className="truncate text-[11px] font-semibold uppercase tracking-wider text-white/75 tabular-nums" title={`Steps ${steps.map((s) => s + 1).join(", ")}`}>
          {stepsLabel(steps)}
        </h3>
        {onPlay !== undefined && (
          <button
            type="button"
            onClick={onPlay}
            aria-label={`Play step ${step + 1} once`}
            title={`Play step ${step + 1} once with its values (Alt-click a step does the same)`}
            className="ml-auto flex h-5 w-6 items-center justify-center rounded text-white/75 hover:bg-white/10"
          >
            <svg width="8" height="10" viewBox="0 0 8 10" aria-hidden>
              <path d="M1 1 L7 5 L1 9 Z" fill="currentColor" />
            </svg>
          </button>
        )}
      </div>
      <div className="flex gap-x-0.5">
        {sources.length === 0 && <span className="px-1 py-3 text-[11px] text-white/70">This voice has no step values.</span>}
        {sources.map(({ kind, parameter, spec }) => {
          const shown = pickedValue(parameter, steps);
          const own = shown.own ? shown.value : null;
          const disabled = track.locked || parameter.locked;
          return (
            <div key={kind} className="relative">
              <ParameterKnob
                label={parameter.name}
                spec={spec}
                value={own ?? parameter.value}
                inherited={own === null}
                note={shown.mixed ? "varies" : undefined}
                color={track.color}
                disabled={disabled}
                description={parameter.registryDef?.description}
                testId={`step-${parameter.id}`}
                onBegin={() => onBegin(parameter.id)}
                onChange={(v) => onChange(parameter.id, v)}
                onEnd={() => onEnd(parameter.id)}
              />
              {own !== null && !disabled && (
                <button
                  type="button"
                  aria-label={steps.length === 1 ? `Clear the step's ${parameter.name}` : `Clear the steps' ${parameter.name}`}
                  title="Back to the track's value"
                  onClick={() => onClear(parameter.id)}
                  className="absolute right-0 top-0 h-5 w-5 rounded-sm text-[11px] leading-none text-white/70 hover:bg-white/10 hover:text-white"
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
