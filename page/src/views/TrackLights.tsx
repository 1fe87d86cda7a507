import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flashOpacity, trackColour, useLive, type PageState } from "../store";
import { TRACK_ROW_HEIGHT } from "./layout";
import { meterFraction } from "./LevelMeter";

// The track list's flashes and meters each draw in one canvas over its rows.
// The web engine repaints the bounds of everything that changed in a frame
// once more than a few parts changed, so sixteen pads or bars moving in the
// frame that moves the playhead had it repaint the whole track list and grid;
// one canvas is one part, and the frame repaints two thin columns and the
// playhead's.

/** A drum track's pad is this wide, the master's strip narrower. */
export const PAD_WIDTH = 20;
export const MASTER_STRIP_WIDTH = 4;
/** The size of the slot each row keeps for its meter, which the meters' canvas fills. */
export const METER_WIDTH = 4;
export const METER_HEIGHT = 20;

/** A filled rectangle, in the rows' pixels. */
export interface Light {
  x: number;
  y: number;
  width: number;
  height: number;
  colour: string;
  alpha: number;
}

/** The lit pads: each lit track's colour over its pad, as bright as its fade step. */
export function flashLights(steps: readonly number[], count: number): Light[] {
  const lights: Light[] = [];
  for (let track = 0; track < count; track++) {
    const alpha = flashOpacity(steps[track]);
    if (alpha === null) continue;
    const width = track === 0 ? MASTER_STRIP_WIDTH : PAD_WIDTH;
    lights.push({ x: 0, y: track * TRACK_ROW_HEIGHT, width, height: TRACK_ROW_HEIGHT - 1, colour: trackColour(track), alpha });
  }
  return lights;
}

/** The meters' bars, each from the bottom of its slot, in whole pixels; red near the top. */
export function meterLights(rms: PageState["live"]["rms"], count: number, slotTop: number, colours: { level: string; hot: string }): Light[] {
  const lights: Light[] = [];
  for (let track = 0; track < count; track++) {
    const fraction = meterFraction(rms[track]?.mono ?? 0);
    const height = Math.round(fraction * METER_HEIGHT);
    if (height === 0) continue;
    const bottom = track * TRACK_ROW_HEIGHT + slotTop + METER_HEIGHT;
    lights.push({ x: 0, y: bottom - height, width: METER_WIDTH, height, colour: fraction > 0.95 ? colours.hot : colours.level, alpha: 1 });
  }
  return lights;
}

function draw(canvas: HTMLCanvasElement | null, lights: readonly Light[]): void {
  const context = canvas?.getContext("2d");
  if (!canvas || !context) return;
  const scale = window.devicePixelRatio || 1;
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, canvas.width / scale, canvas.height / scale);
  for (const l of lights) {
    context.globalAlpha = l.alpha;
    context.fillStyle = l.colour;
    context.fillRect(l.x, l.y, l.width, l.height);
  }
  context.globalAlpha = 1;
}

function Column({ canvas, width, count, left, label }: { canvas: RefObject<HTMLCanvasElement | null>; width: number; count: number; left: number; label: string }) {
  const scale = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const height = count * TRACK_ROW_HEIGHT;
  return (
    <canvas
      ref={canvas}
      data-testid={label}
      aria-hidden
      width={Math.round(width * scale)}
      height={Math.round(height * scale)}
      className="pointer-events-none absolute top-0"
      style={{ left, width, height }}
    />
  );
}

/** The flashes of the pads, over the rows' left edge. */
function FlashColumn({ count }: { count: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const steps = useLive("triggers", (s) => s.flashes.steps);
  useLayoutEffect(() => draw(canvas.current, flashLights(steps, count)), [steps, count]);
  return <Column canvas={canvas} width={PAD_WIDTH} count={count} left={0} label="trigger-flashes" />;
}

/** Where the rows keep the slots of their meters, measured from the first row's. */
function useMeterSlot(rows: RefObject<HTMLDivElement | null>, count: number): { left: number; top: number } | null {
  const [slot, setSlot] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const container = rows.current;
    if (!container) return;
    const measure = () => {
      const first = container.querySelector<HTMLElement>("[data-meter-slot]");
      const row = first?.closest<HTMLElement>("[data-track-index]");
      if (!first || !row) return setSlot(null);
      const next = { left: row.offsetLeft + first.offsetLeft, top: first.offsetTop };
      setSlot((s) => (s !== null && s.left === next.left && s.top === next.top ? s : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    return () => observer.disconnect();
  }, [rows, count]);
  return slot;
}

function cssColour(name: string, fallback: string): string {
  if (typeof document === "undefined") return fallback;
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

/** The meters, over the slots the rows keep for them. */
function MeterColumn({ count, rows }: { count: number; rows: RefObject<HTMLDivElement | null> }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const rms = useLive("meters", (s) => s.live.rms);
  const slot = useMeterSlot(rows, count);
  const [colours] = useState(() => ({ level: cssColour("--color-emerald-400", "#00d492"), hot: cssColour("--color-red-400", "#ff6467") }));
  useLayoutEffect(() => {
    if (slot !== null) draw(canvas.current, meterLights(rms, count, slot.top, colours));
  }, [rms, count, slot, colours]);
  if (slot === null) return null;
  return <Column canvas={canvas} width={METER_WIDTH} count={count} left={slot.left} label="track-meters" />;
}

/** The flashes and the meters of the track list's rows, drawn over the rows in `rows`. */
export function TrackLights({ count, rows }: { count: number; rows: RefObject<HTMLDivElement | null> }) {
  return (
    <>
      <FlashColumn count={count} />
      <MeterColumn count={count} rows={rows} />
    </>
  );
}
