import { useId } from "react";
import { controlText, type ControlProps } from "./Knob";
import { useValueDrag } from "./useValueDrag";
import { toNormal, type Range } from "./valueMath";

/** A fader: drag along it (shift for fine), Ctrl+double-click to reset, arrow keys.
    Vertical faders are for the mixer; horizontal ones fit rows. */
export function Slider(p: ControlProps & { orientation?: "vertical" | "horizontal"; length?: number | string; showLabel?: boolean; hideValue?: boolean }) {
  const vertical = p.orientation === "vertical";
  const length = p.length ?? (vertical ? 96 : 80);
  const range: Range = { min: p.min, max: p.max, step: p.step, skew: p.skew, taper: p.taper };
  const d = useValueDrag({ ...p, range, axis: vertical ? "vertical" : "horizontal" });
  const id = useId();
  const text = p.formatter ? p.formatter(d.value) : controlText(d.value, p);
  const from = p.min < 0 && p.max > 0 ? toNormal(0, range) : 0;
  const lo = Math.min(from, d.normal);
  const hi = Math.max(from, d.normal);
  const colour = p.colour ?? "var(--color-accent)";
  const fill = vertical
    ? { bottom: `${lo * 100}%`, height: `${(hi - lo) * 100}%`, left: 0, right: 0 }
    : { left: `${lo * 100}%`, width: `${(hi - lo) * 100}%`, top: 0, bottom: 0 };
  const thumb = vertical ? { bottom: `calc(${d.normal * 100}% - 3px)`, left: -3, right: -3, height: 6 } : { left: `calc(${d.normal * 100}% - 3px)`, top: -3, bottom: -3, width: 6 };
  return (
    <div className={`flex ${vertical ? "flex-col" : "flex-row"} items-center gap-1 ${p.disabled ? "opacity-40" : ""} ${p.className ?? ""}`} title={p.description}>
      {p.showLabel !== false && (
        <span id={id} className="truncate text-[11px] text-ink-400 uppercase" title={p.label}>
          {p.label}
        </span>
      )}
      <div
        role="slider"
        tabIndex={p.disabled ? -1 : 0}
        aria-label={p.showLabel === false ? p.label : undefined}
        aria-labelledby={p.showLabel === false ? undefined : id}
        aria-orientation={vertical ? "vertical" : "horizontal"}
        aria-valuemin={p.min}
        aria-valuemax={p.max}
        aria-valuenow={d.value}
        aria-valuetext={text}
        className={`flex shrink-0 touch-none items-center justify-center rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-ink-400 ${vertical ? "w-5 cursor-ns-resize" : "h-5 cursor-ew-resize"}`}
        style={vertical ? { height: length } : { width: length }}
        {...d.handlers}
      >
        {/* The thin track sits in the middle of a hit area a finger or a mouse finds easily. */}
        <div className={`relative rounded-sm bg-panel-700 ${vertical ? "h-full w-1.5" : "h-1.5 w-full"}`}>
          <div className="absolute rounded-sm" style={{ ...fill, background: colour }} />
          <div className="absolute rounded-sm border border-panel-950 bg-ink-100" style={thumb} />
        </div>
      </div>
      {!p.hideValue && <span className="tabular w-[44px] shrink-0 truncate text-center text-[11px] text-ink-200" title={text}>{text}</span>}
    </div>
  );
}
