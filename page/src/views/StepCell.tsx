import { memo } from "react";
import type { StepMarks } from "./stepValues";

export interface StepCellProps {
  trackIndex: number;
  step: number;
  on: boolean;
  color: string;
  marks: StepMarks;
  /** The step lies past the track's pattern length and does not play. */
  beyondLength: boolean;
  selected: boolean;
  /** Picked for its own values: the knobs show and set this step's values. */
  picked: boolean;
  disabled: boolean;
  title: string;
}

// Steps past the track's length are struck through, so they read as not played.
const OUTSIDE_HATCH = "repeating-linear-gradient(135deg, transparent 0 4px, rgb(255 255 255 / 0.14) 4px 6px)";

/** One step of one track. Pointer and click handling is delegated to the
    grid, which finds the cell from its data attributes. */
export const StepCell = memo(function StepCell(props: StepCellProps) {
  const { trackIndex, step, on, color, marks, beyondLength, selected, picked, disabled, title } = props;
  const beat = step % 4 === 0;
  const fill = on ? 0.4 + 0.6 * marks.probability : 0;
  return (
    <button
      type="button"
      tabIndex={-1}
      data-step-cell=""
      data-track-index={trackIndex}
      data-step-index={step}
      data-on={on ? "true" : "false"}
      data-selected={selected ? "true" : undefined}
      data-picked={picked ? "true" : undefined}
      aria-pressed={on}
      aria-label={`Track ${trackIndex} step ${step + 1}`}
      title={title}
      disabled={disabled}
      className={
        "relative h-6 min-w-0 rounded-[3px] border outline-none " +
        (disabled ? "cursor-not-allowed opacity-60 " : "cursor-pointer ") +
        (selected ? "border-white/90 " : "border-black/40 ") +
        (beyondLength ? "opacity-40 " : "")
      }
      data-outside={beyondLength ? "true" : undefined}
      style={{ backgroundColor: beat ? "var(--step-beat)" : "var(--step-off)", backgroundImage: beyondLength ? OUTSIDE_HATCH : undefined }}
    >
      {/* Translucent colours, not opacity, and no clipping to the rounded
          corners: the grid repaints under the playhead at every step, and
          each layer or clip made that repaint dearer. */}
      {on && <span className="pointer-events-none absolute inset-0 rounded-[2px]" style={{ backgroundColor: `color-mix(in srgb, ${color} ${Math.round(fill * 100)}%, transparent)` }} data-testid="step-fill" />}
      {on && marks.velocity >= 0 && (
        <span
          className="pointer-events-none absolute inset-x-0 top-0 rounded-t-[2px] bg-black/45"
          style={{ height: `${Math.round((1 - marks.velocity) * 100)}%` }}
        />
      )}
      {marks.offset !== 0 && (
        <span
          className="pointer-events-none absolute bottom-0 top-0 w-[2px] bg-white/70"
          style={{ left: `calc(${50 + marks.offset * 45}% - 1px)` }}
        />
      )}
      {picked && <span className="pointer-events-none absolute inset-0 rounded-[2px] shadow-[inset_0_0_0_2px_var(--color-sky-300)]" data-testid="picked-mark" />}
      {marks.hasValues && (
        <span
          data-step-values=""
          className="pointer-events-none absolute right-0 top-0 h-0 w-0 border-l-[6px] border-t-[6px] border-l-transparent border-t-white/85"
        />
      )}
      {marks.condition !== "" && (
        <span className="pointer-events-none absolute left-[2px] top-0 text-[11px] leading-[12px] font-semibold text-white/90 tabular-nums">
          {marks.condition}
        </span>
      )}
      {marks.ratchets > 1 && (
        <span className="pointer-events-none absolute bottom-0 right-[2px] text-[11px] leading-[12px] font-semibold text-white/90 tabular-nums">
          ×{marks.ratchets}
        </span>
      )}
    </button>
  );
});
