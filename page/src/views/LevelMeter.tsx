import { memo } from "react";
import { useLive } from "../store";

/** Meter positions: about half a decibel each, finer than any meter's pixels. */
const METER_STEPS = 128;

/** Meter position of a linear level: -60 dB at the bottom, 0 dB (and above) at the top. */
export function meterFraction(level: number): number {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(level);
  return Math.max(0, Math.min(1, (db + 60) / 60));
}

export interface LevelMeterProps {
  track: number;
  orientation?: "vertical" | "horizontal";
  /** Both channels side by side (vertical meters only). */
  stereo?: boolean;
  className?: string;
}

// Scaled, not sized, and square: a level that moves repaints the bar alone,
// with no clip, and lays out nothing; and drawn again only when it moves by
// a whole step.
const BarAt = memo(function BarAt({ step, vertical }: { step: number; vertical: boolean }) {
  const fraction = step / METER_STEPS;
  const hot = fraction > 0.95;
  return (
    <div className={`relative bg-panel-950 ${vertical ? "h-full w-1" : "h-1 w-full"}`}>
      <div
        className={`absolute inset-0 ${hot ? "bg-red-400" : "bg-emerald-400"}`}
        style={{ transform: vertical ? `scaleY(${fraction})` : `scaleX(${fraction})`, transformOrigin: vertical ? "bottom" : "left" }}
        data-testid="meter-bar"
      />
    </div>
  );
});

function Bar({ fraction, vertical }: { fraction: number; vertical: boolean }) {
  return <BarAt step={Math.round(fraction * METER_STEPS)} vertical={vertical} />;
}

/** The track's output level from the live meter values. */
export function LevelMeter({ track, orientation = "vertical", stereo = false, className = "" }: LevelMeterProps) {
  const level = useLive("meters", (s) => s.live.rms[track]);
  const vertical = orientation === "vertical";
  const label = `Level ${level ? Math.round(20 * Math.log10(Math.max(level.mono, 1e-5))) : -100} dB`;
  return (
    <div className={`flex gap-px ${vertical ? "flex-row" : "flex-col"} ${className}`} role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={meterFraction(level?.mono ?? 0)}>
      {stereo && vertical ? (
        <>
          <Bar fraction={meterFraction(level?.left ?? 0)} vertical />
          <Bar fraction={meterFraction(level?.right ?? 0)} vertical />
        </>
      ) : (
        <Bar fraction={meterFraction(level?.mono ?? 0)} vertical={vertical} />
      )}
    </div>
  );
}
