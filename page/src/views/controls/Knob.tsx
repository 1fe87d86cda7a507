import { useId } from "react";
import { useValueDrag } from "./useValueDrag";
import { makeSpec, valueText } from "../parameterDisplay";
import { toNormal, type Range } from "./valueMath";

/** How a control without a formatter writes its value: the parameters' own rules. */
export interface ControlText {
  unit?: string;
  /** A printf-like pattern such as "%.2f", for a unit without a rule of its own. */
  format?: string;
  choiceLabels?: string[];
  minValueLabel?: string;
}

/** A control's value as the parameters' rules write it. */
export function controlText(value: number, p: Range & ControlText): string {
  return valueText(makeSpec({ min: p.min, max: p.max, step: p.step ?? 0, unit: p.unit ?? "", format: p.format ?? "", labels: p.choiceLabels ?? [], minValueLabel: p.minValueLabel ?? "" }), value);
}

export interface ControlProps extends Range, ControlText {
  label: string;
  value: number;
  /** The value with modulation applied, shown beside the base when it differs. */
  modulatedValue?: number;
  /** Double-click sets this value. */
  defaultValue?: number;
  onChange: (value: number) => unknown;
  onCommit?: (value: number) => void;
  onBegin?: () => void;
  /** Accent colour of the value arc or fill. */
  colour?: string;
  disabled?: boolean;
  /** Shown as the tooltip. */
  description?: string;
  /** Replaces the value text, e.g. for a custom format. */
  formatter?: (value: number) => string;
  className?: string;
}

const START = 135;
const SWEEP = 270;

function arc(cx: number, cy: number, r: number, from: number, to: number): string {
  const rad = (d: number) => (d * Math.PI) / 180;
  const p = (d: number) => `${cx + r * Math.cos(rad(d))} ${cy + r * Math.sin(rad(d))}`;
  const large = Math.abs(to - from) > 180 ? 1 : 0;
  return `M ${p(from)} A ${r} ${r} 0 ${large} ${to > from ? 1 : 0} ${p(to)}`;
}

/** A rotary control: drag up or down (shift for fine), Ctrl+double-click to reset, arrow keys. */
export function Knob(p: ControlProps & { size?: number; hideLabel?: boolean }) {
  const size = p.size ?? 40;
  const range: Range = { min: p.min, max: p.max, step: p.step, skew: p.skew, taper: p.taper };
  const d = useValueDrag({ ...p, range, axis: "vertical" });
  const id = useId();
  const text = p.formatter ? p.formatter(d.value) : controlText(d.value, p);
  const bipolar = p.min < 0 && p.max > 0;
  const zero = START + SWEEP * (bipolar ? toNormal(0, range) : 0);
  const angle = START + SWEEP * d.normal;
  const modulated = p.modulatedValue !== undefined && Math.abs(p.modulatedValue - d.value) > 1e-6 ? START + SWEEP * toNormal(p.modulatedValue, range) : null;
  const c = size / 2;
  const r = c - 4;
  const colour = p.colour ?? "var(--color-accent)";
  return (
    <div className={`flex w-[64px] flex-col items-center gap-0.5 ${p.disabled ? "opacity-40" : ""} ${p.className ?? ""}`} title={p.description}>
      <div
        role="slider"
        tabIndex={p.disabled ? -1 : 0}
        aria-labelledby={id}
        aria-valuemin={p.min}
        aria-valuemax={p.max}
        aria-valuenow={d.value}
        aria-valuetext={text}
        aria-disabled={p.disabled || undefined}
        className="cursor-ns-resize touch-none rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ink-400"
        {...d.handlers}
      >
        <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden>
          <circle cx={c} cy={c} r={r - 5} fill="var(--color-panel-800)" stroke="var(--color-panel-600)" strokeWidth={1} />
          <path d={arc(c, c, r, START, START + SWEEP)} stroke="var(--color-panel-700)" strokeWidth={3} fill="none" strokeLinecap="round" />
          {Math.abs(angle - zero) > 0.5 && (
            <path d={arc(c, c, r, Math.min(zero, angle), Math.max(zero, angle))} stroke={colour} strokeWidth={3} fill="none" strokeLinecap="round" />
          )}
          {modulated !== null && (
            <circle cx={c + r * Math.cos((modulated * Math.PI) / 180)} cy={c + r * Math.sin((modulated * Math.PI) / 180)} r={2.5} fill="var(--color-ink-100)" data-modulated />
          )}
          <line
            x1={c + (r - 13) * Math.cos((angle * Math.PI) / 180)}
            y1={c + (r - 13) * Math.sin((angle * Math.PI) / 180)}
            x2={c + (r - 6) * Math.cos((angle * Math.PI) / 180)}
            y2={c + (r - 6) * Math.sin((angle * Math.PI) / 180)}
            stroke="var(--color-ink-100)"
            strokeWidth={2}
            strokeLinecap="round"
          />
        </svg>
      </div>
      <div className="tabular h-3.5 w-full truncate text-center text-[11px] leading-3.5 text-ink-200">{text}</div>
      <div id={id} className={p.hideLabel ? "sr-only" : "h-3.5 w-full truncate text-center text-[11px] leading-3.5 text-ink-400 uppercase"}>
        {p.label}
      </div>
    </div>
  );
}
