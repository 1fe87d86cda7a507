import { useMemo } from "react";
import { ParameterKnob } from "./ParameterKnob";
import type { KnobGesture } from "./ParameterPanelView";
import { stepValue, stepValueSources, type SteppedParameter } from "./stepValues";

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
}

export interface StepInspectorProps extends StepValueEdits {
  track: InspectedTrack | null;
  step: number;
}

/** The selected step's own trigger values, as a card among the parameter
    groups: each knob shows the step's value, or the track's dimmed when the
    step has none; a drag gives the step its own value and the cross removes it. */
export function StepInspector({ track, step, onBegin, onChange, onEnd, onClear }: StepInspectorProps) {
  const sources = useMemo(() => stepValueSources(track?.parameters ?? []), [track?.parameters]);
  if (track === null || step < 0) return null;
  return (
    <div
      className="rounded-md border border-white/15 bg-white/[0.05] px-1.5 pb-1.5 pt-1"
      data-testid="step-inspector"
      data-track-index={track.index}
      data-step-index={step}
    >
      <div className="flex h-5 items-center gap-1.5 px-0.5">
        <span className="h-2.5 w-2.5 rounded-[2px] border border-white/30" style={track.steps[step] ? { backgroundColor: track.color } : undefined} />
        <h3 className="text-[10px] font-semibold uppercase tracking-wider text-white/75 tabular-nums">Step {step + 1}</h3>
      </div>
      <div className="flex gap-x-0.5">
        {sources.length === 0 && <span className="px-1 py-3 text-[11px] text-white/35">This voice has no step values.</span>}
        {sources.map(({ kind, parameter, spec }) => {
          const own = stepValue(parameter, step);
          const disabled = track.locked || parameter.locked;
          return (
            <div key={kind} className="relative">
              <ParameterKnob
                label={parameter.name}
                spec={spec}
                value={own ?? parameter.value}
                inherited={own === null}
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
                  aria-label={`Clear the step's ${parameter.name}`}
                  title="Back to the track's value"
                  onClick={() => onClear(parameter.id)}
                  className="absolute right-0.5 top-0 h-3.5 w-3.5 rounded-sm text-[10px] leading-none text-white/55 hover:bg-white/10 hover:text-white"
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
