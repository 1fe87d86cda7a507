import { useMemo, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { useStore } from "../../store";
import { controlSpec, valueText } from "../parameterDisplay";
import { mappingsOn, sameSource, sourceName, useModulationState, useModulationView, type Modulation } from "../../store/modulation";

export interface ParameterTargetProps {
  mod: Modulation;
  trackIndex: number;
  trackId: string;
  paramId: string;
  paramName: string;
}

/** New mappings start at half the parameter's span. */
const FIRST_AMOUNT = 0.5;
const DRAG_PIXELS = 80;

/** Over one parameter's knob: the selected step's own value, and in the
    mapping mode a target that maps the armed source on a click and sets its
    amount by dragging up or down. */
export function ParameterTarget({ mod, trackIndex, trackId, paramId, paramName }: ParameterTargetProps) {
  const parameter = useStore((s) => s.tracks[trackIndex]?.parameters.find((p) => p.id === paramId));
  const step = useStore((s) => (s.cursor.track === trackIndex ? s.cursor.step : -1));
  const stepValue = step < 0 ? null : (parameter?.automationValues[step] ?? null);
  const stepText = useMemo(() => (parameter === undefined || stepValue === null ? "" : valueText(controlSpec(parameter), stepValue)), [parameter, stepValue]);
  const armed = useModulationView(mod, (v) => v.armed);
  const ms = useModulationState();
  const mappings = useMemo(() => mappingsOn(ms, trackId, paramId), [ms, trackId, paramId]);
  const armedName = armed === null ? "" : sourceName(ms, armed);
  const drag = useRef<{ id: number; y: number; amount: number; moved: boolean } | null>(null);
  const current = armed === null ? undefined : mappings.find((m) => sameSource(m.source, armed));

  const down = async (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (armed === null || e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const start = { id: e.pointerId, y: e.clientY, amount: current?.amount ?? FIRST_AMOUNT, moved: false };
    drag.current = start;
    if (current === undefined) {
      const r = await mod.addMapping(armed, trackId, paramId, FIRST_AMOUNT);
      // A refused map ends the gesture: there is nothing to drag.
      if (!r.ok && drag.current === start) drag.current = null;
    }
  };
  const move = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (d === null || d.id !== e.pointerId || armed === null) return;
    const next = Math.max(-1, Math.min(1, Math.round((d.amount + (d.y - e.clientY) / DRAG_PIXELS) * 1000) / 1000));
    d.y = e.clientY;
    if (next === d.amount) return;
    d.amount = next;
    d.moved = true;
    void mod.setAmount(armed, trackId, paramId, next, false);
  };
  const up = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const d = drag.current;
    if (d === null || d.id !== e.pointerId) return;
    drag.current = null;
    if (d.moved && armed !== null) void mod.setAmount(armed, trackId, paramId, d.amount, true);
  };

  return (
    <>
      {/* Over the dial, where it hides none of the knob's words; in the mapping mode the amount stands there instead. */}
      {stepText !== "" && armed === null && (
        <span
          className="pointer-events-none absolute inset-x-0 top-5 flex flex-wrap justify-center gap-x-1 rounded-[2px] bg-white/90 px-0.5 text-center text-[11px] font-semibold leading-3 text-black tabular-nums"
          data-testid="step-value"
          data-param-id={paramId}
          title={`Step ${step + 1} plays ${stepText}`}
        >
          <span>{`S${step + 1}`}</span> <span className="whitespace-nowrap">{stepText}</span>
        </span>
      )}
      {armed !== null && (
        <button
          type="button"
          data-testid="map-target"
          data-param-id={paramId}
          data-mapped={current !== undefined ? "true" : "false"}
          aria-label={`Map ${armedName} to ${paramName}`}
          title={current === undefined ? `Click to map ${armedName}; drag to set the amount` : `${armedName}: ${Math.round(current.amount * 100)}%. Drag to change`}
          onPointerDown={(e) => void down(e)}
          onClick={(e) => {
            // Enter or Space on the focused target maps it, as a press does.
            if (e.detail === 0 && armed !== null && current === undefined) void mod.addMapping(armed, trackId, paramId, FIRST_AMOUNT);
          }}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={up}
          className={
            "absolute inset-0 touch-none cursor-ns-resize rounded-md border border-dashed " +
            (current !== undefined ? "border-amber-300 bg-amber-300/15" : "border-white/40 bg-black/35 hover:bg-white/10")
          }
        >
          {current !== undefined && (
            <span className="absolute top-5 left-1/2 -translate-x-1/2 rounded-[2px] bg-black/75 px-0.5 text-center text-[11px] leading-3 font-bold tabular-nums text-amber-200 light:bg-white/85 light:text-amber-800" data-testid="map-amount">{`${current.amount > 0 ? "+" : ""}${Math.round(current.amount * 100)} %`}</span>
          )}
        </button>
      )}
    </>
  );
}
