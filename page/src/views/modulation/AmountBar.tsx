import { useRef, type PointerEvent as ReactPointerEvent } from "react";
import { percentText } from "../parameterDisplay";

export interface AmountBarProps {
  /** -1 to 1. */
  value: number;
  color: string;
  label: string;
  testId?: string;
  onChange: (value: number, commit: boolean) => void;
}

const width = 56;

/** A modulation amount from -1 to 1 around a centre line: drag sideways
    (finer with Shift), double-click to reset to full. The amount's text
    stands beside the bar, never over it. */
export function AmountBar({ value, color, label, testId, onChange }: AmountBarProps) {
  const drag = useRef<{ id: number; x: number; value: number; moved: boolean } | null>(null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { id: e.pointerId, x: e.clientX, value, moved: false };
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null || d.id !== e.pointerId) return;
    const next = Math.max(-1, Math.min(1, d.value + ((e.clientX - d.x) / width) * (e.shiftKey ? 0.25 : 2)));
    d.x = e.clientX;
    if (Math.abs(next - d.value) < 1e-4) return;
    d.value = Math.round(next * 1000) / 1000;
    d.moved = true;
    onChange(d.value, false);
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null || d.id !== e.pointerId) return;
    drag.current = null;
    if (d.moved) onChange(d.value, true);
  };
  const half = width / 2;
  const extent = Math.abs(value) * half;
  return (
    <span className="flex shrink-0 items-center gap-1">
    <div
      role="slider"
      aria-label={label}
      aria-valuemin={-1}
      aria-valuemax={1}
      aria-valuenow={value}
      tabIndex={0}
      data-testid={testId}
      data-value={value}
      aria-valuetext={percentText(value, { signed: true })}
      className="relative h-5 shrink-0 cursor-ew-resize touch-none rounded-sm bg-black/40"
      style={{ width }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onDoubleClick={() => onChange(1, true)}
      onKeyDown={(e) => {
        const dir = e.key === "ArrowRight" || e.key === "ArrowUp" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowDown" ? -1 : 0;
        if (dir === 0) return;
        e.preventDefault();
        onChange(Math.max(-1, Math.min(1, Math.round((value + dir * 0.05) * 100) / 100)), true);
      }}
    >
      <span className="absolute inset-y-0 w-px bg-white/30" style={{ left: half }} />
      <span className="absolute inset-y-[5px] rounded-[1px]" style={{ left: value >= 0 ? half : half - extent, width: extent, backgroundColor: color }} />
    </div>
      <span className="w-[38px] shrink-0 text-right text-[11px] font-semibold tabular-nums text-white/90" data-testid={testId === undefined ? undefined : `${testId}-text`}>
        {percentText(value, { signed: true })}
      </span>
    </span>
  );
}
