import { memo, useContext, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { ValueEntry } from "./controls/ValueEntry";
import { isResetClick } from "./controls/useValueDrag";
import type { KnobModulation } from "./modulation/knobModulation";
import { atTempo, dragPosition, fromPosition, fullValueText, isDiscrete, isSwitch, playedNote, secondsText, snap, toPosition, valueFromText, valueText, type ControlSpec } from "./parameterDisplay";
import { SyncContext } from "./tempoSync";
import { inkOn, readableColour } from "./trackText";

export interface ParameterKnobProps {
  label: string;
  spec: ControlSpec;
  value: number;
  /** The value the engine plays, with modulation; shown beside the base when it differs. */
  modulated?: number;
  color: string;
  disabled?: boolean;
  /** The value is the track's own, not the step's: drawn dimmer. */
  inherited?: boolean;
  /** A short word under the value (the picked steps' values differ). */
  note?: string;
  /** The macros and LFOs that move it: their reach, the value played now, their names. */
  modulation?: KnobModulation | null;
  description?: string;
  testId?: string;
  onBegin: () => void;
  onChange: (value: number) => void;
  onEnd: () => void;
}

const size = 42;
const radius = 13;
/** The rings of the macros and LFOs that move the parameter, outside its own arc. */
const ringRadius = 16.5;
const ringGap = 2.5;
const sweep = 270;

function arc(from: number, to: number, r = radius): string {
  const start = ((135 + from * sweep) * Math.PI) / 180;
  const end = ((135 + to * sweep) * Math.PI) / 180;
  const c = size / 2;
  const large = (to - from) * sweep > 180 ? 1 : 0;
  const p = (a: number) => `${(c + r * Math.cos(a)).toFixed(2)} ${(c + r * Math.sin(a)).toFixed(2)}`;
  return `M ${p(start)} A ${r} ${r} 0 ${large} 1 ${p(end)}`;
}

// Any of the usual modifiers asks for the fine drag.
const isFine = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean }) => e.shiftKey || e.ctrlKey || e.metaKey || e.altKey;

/** A knob for one parameter definition: vertical drag along the definition's
    curve (finer with Shift, Ctrl, Alt or Cmd), double-click to the default,
    the arrow keys, and a typed value (double-click the value, or Enter on the
    knob). Its label (up to two lines) and value stand below in a fixed
    width; a value played as a note length at the tempo shows the note and
    its time. A two-state switch shows as a button instead. */
export const ParameterKnob = memo(function ParameterKnob(props: ParameterKnobProps) {
  const { label, value, color, disabled, inherited, note, modulation, description, testId, onBegin, onChange, onEnd } = props;
  const spec = atTempo(props.spec, useContext(SyncContext));
  // Mapped sources show the value they play now, live; else what the engine last reported.
  const modulated = modulation?.live ?? props.modulated;
  const drag = useRef<{ pointerId: number; y: number; position: number; value: number; begun: boolean } | null>(null);
  const dial = useRef<HTMLDivElement>(null);
  const [typing, setTyping] = useState(false);
  const text = valueText(spec, value);
  const played = playedNote(spec, value);
  const modulatedText = modulated !== undefined && Math.abs(modulated - value) > 1e-6 * (spec.max - spec.min) ? valueText(spec, modulated) : "";

  const set = (next: number) => {
    onBegin();
    onChange(next);
    onEnd();
  };

  if (isSwitch(spec)) {
    const on = value > (spec.min + spec.max) / 2;
    return (
      <div className="flex w-[64px] shrink-0 flex-col items-center gap-1" title={description} data-testid={testId} data-value={value}>
        <button
          type="button"
          disabled={disabled}
          aria-pressed={on}
          aria-label={label}
          onClick={() => set(on ? spec.min : spec.max)}
          className={
            "mt-1 h-[22px] w-11 rounded-[3px] border text-[11px] font-semibold tracking-wide " +
            (on ? "border-transparent" : "border-white/15 bg-black/30 text-white/70") +
            (disabled ? " opacity-40" : "")
          }
          style={on ? { backgroundColor: color, color: inkOn(color) } : undefined}
        >
          {spec.labels.length === 2 ? spec.labels[on ? 1 : 0] : on ? "ON" : "OFF"}
        </button>
        <KnobLabel label={label} />
        <span className="h-3" />
      </div>
    );
  }

  const position = toPosition(spec, value);
  const modulatedPosition = modulation ? toPosition(spec, modulation.live) : modulatedText !== "" && modulated !== undefined ? toPosition(spec, modulated) : -1;

  const pointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (disabled || e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { pointerId: e.pointerId, y: e.clientY, position: toPosition(spec, value), value, begun: false };
  };
  const pointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null || d.pointerId !== e.pointerId) return;
    // Measured from the last move, so pressing or releasing the modifier mid-drag does not jump.
    d.position = dragPosition(spec, d.position, d.y - e.clientY, isFine(e));
    d.y = e.clientY;
    const next = snap(spec, fromPosition(spec, d.position));
    if (next !== d.value) {
      // The gesture opens with its first change, so a click or a double-click makes no empty undo step.
      if (!d.begun) onBegin();
      d.begun = true;
      d.value = next;
      onChange(next);
    }
  };
  const pointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (d.begun) onEnd();
  };

  const apply = (typed: string) => {
    const next = valueFromText(spec, typed, text);
    if (next === null) return false;
    if (next !== value) set(next);
    return true;
  };
  const closeEntry = () => {
    setTyping(false);
    // The knob takes the keys again, as before the field opened.
    requestAnimationFrame(() => dial.current?.focus({ preventScroll: true }));
  };

  // The arrow keys move a focused knob as a drag of one pixel would, times ten; Enter types a value.
  const keyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter" && !disabled) {
      e.preventDefault();
      e.stopPropagation();
      setTyping(true);
      return;
    }
    const direction = e.key === "ArrowUp" || e.key === "ArrowRight" ? 1 : e.key === "ArrowDown" || e.key === "ArrowLeft" ? -1 : 0;
    if (disabled || direction === 0) return;
    e.preventDefault();
    const raw = fromPosition(spec, dragPosition(spec, toPosition(spec, value), 10 * direction, e.shiftKey));
    // A choice or a count moves by one; a step too small for ten pixels still moves by one step.
    const oneStep = value + direction * (spec.step > 0 ? spec.step : 0);
    const next = snap(spec, isDiscrete(spec) || raw === value || snap(spec, raw) === value ? oneStep : raw);
    if (next !== value) set(next);
  };

  return (
    <div
      className={"flex w-[64px] shrink-0 flex-col items-center " + (disabled ? "opacity-40" : "")}
      title={description}
      data-testid={testId}
      data-value={value}
    >
      <div
        ref={dial}
        role="slider"
        aria-label={label}
        aria-valuemin={spec.min}
        aria-valuemax={spec.max}
        aria-valuenow={value}
        aria-valuetext={fullValueText(spec, value)}
        tabIndex={disabled ? -1 : 0}
        onKeyDown={keyDown}
        className={"touch-none rounded-full outline-none focus-visible:ring-2 focus-visible:ring-white/60 " + (disabled ? "cursor-not-allowed" : "cursor-ns-resize")}
        onPointerDown={pointerDown}
        onPointerMove={pointerMove}
        onPointerUp={pointerUp}
        onPointerCancel={pointerUp}
        onDoubleClick={(e) => !disabled && isResetClick(e) && set(spec.defaultValue)}
      >
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} className="block">
          <path d={arc(0, 1)} fill="none" style={{ stroke: "var(--color-white)" }} strokeOpacity={0.12} strokeWidth={3} strokeLinecap="round" />
          {position > 0.002 && (
            <path d={arc(0, position)} fill="none" stroke={color} strokeOpacity={inherited ? 0.45 : 1} strokeWidth={3} strokeLinecap="round" />
          )}
          {modulation?.ranges.slice(0, 2).map((r, i) => (
            <path
              key={i}
              d={arc(r.from, Math.max(r.to, r.from + 0.004), ringRadius + i * ringGap)}
              fill="none"
              stroke={r.colour}
              strokeWidth={2}
              strokeLinecap="round"
              data-testid="modulation-range"
              data-from={r.from.toFixed(3)}
              data-to={r.to.toFixed(3)}
            />
          ))}
          {modulatedPosition >= 0 && (
            <circle
              data-modulated=""
              data-position={modulatedPosition.toFixed(3)}
              cx={size / 2 + (modulation ? ringRadius : radius + 0.5) * Math.cos(((135 + modulatedPosition * sweep) * Math.PI) / 180)}
              cy={size / 2 + (modulation ? ringRadius : radius + 0.5) * Math.sin(((135 + modulatedPosition * sweep) * Math.PI) / 180)}
              r={modulation ? 3 : 2.4}
              style={{ fill: "var(--color-white)", stroke: "var(--color-black)" }}
              strokeWidth={modulation ? 1 : 0}
            />
          )}
          <line
            x1={size / 2}
            y1={size / 2}
            x2={size / 2 + 8 * Math.cos(((135 + position * sweep) * Math.PI) / 180)}
            y2={size / 2 + 8 * Math.sin(((135 + position * sweep) * Math.PI) / 180)}
            style={{ stroke: "var(--color-white)" }}
            strokeOpacity={inherited ? 0.45 : 1}
            strokeWidth={2}
            strokeLinecap="round"
          />
        </svg>
      </div>
      <KnobLabel label={label} />
      {typing ? (
        <ValueEntry initial={text} label={`${label} value`} onApply={apply} onClose={closeEntry} className="w-full" testId={testId === undefined ? undefined : `${testId}-entry`} />
      ) : (
        <span
          className={"line-clamp-2 w-full text-center text-[11px] leading-4 break-words tabular-nums " + (inherited ? "text-white/70" : "text-white/90") + (disabled ? "" : " cursor-text")}
          data-testid={testId === undefined ? undefined : `${testId}-text`}
          title={`${fullValueText(spec, value)}${disabled ? "" : " (double-click to type a value)"}`}
          onDoubleClick={() => !disabled && setTyping(true)}
        >
          {text}
        </span>
      )}
      {note !== undefined ? (
        <span className="w-full text-center text-[11px] leading-3 text-white/70" data-testid={testId === undefined ? undefined : `${testId}-note`}>
          {note}
        </span>
      ) : modulation ? (
        <span className="flex w-full flex-wrap items-center justify-center gap-x-1 text-[11px] leading-3 tabular-nums" title={`${modulation.marks.map((m) => m.title).join("; ")}; plays ${fullValueText(spec, modulation.live)} now`}>
          <span className="flex shrink-0 gap-0.5 font-semibold" data-testid="modulation-marks" data-param-id={modulation.paramId}>
            {modulation.marks.map((m) => (
              <span key={m.label} style={{ color: readableColour(m.colour) }}>
                {m.label}
              </span>
            ))}
          </span>
          <span className="whitespace-nowrap text-white/90" data-testid={testId === undefined ? undefined : `${testId}-live`}>
            {valueText(spec, modulation.live)}
          </span>
        </span>
      ) : modulatedText !== "" ? (
        <span className="w-full text-center text-[11px] leading-3 tabular-nums" style={{ color: readableColour(color) }} title={`Modulated: plays ${fullValueText(spec, modulated ?? value)}`} data-testid={testId === undefined ? undefined : `${testId}-modulated`}>
          {`→ ${modulatedText}`}
        </span>
      ) : played !== null ? (
        <span className="w-full text-center text-[11px] leading-3 text-white/70 tabular-nums" data-testid={testId === undefined ? undefined : `${testId}-time`} title={`Plays ${played.division.name} at ${spec.tempo} BPM`}>
          {secondsText(played.seconds)}
        </span>
      ) : (
        <span className="h-3" />
      )}
    </div>
  );
});

/** A knob's name, on up to two lines, so that no word of it is cut. */
function KnobLabel({ label }: { label: string }) {
  return (
    <span className="mt-0.5 flex h-6 w-full items-end justify-center" title={label}>
      <span className="line-clamp-2 w-full text-center text-[11px] leading-3 break-words text-white/70">{label}</span>
    </span>
  );
}
