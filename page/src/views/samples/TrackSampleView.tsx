import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";
import type { Track } from "../../bridge/events";
import { trackColour, useLive, useStore, useStoreInstance } from "../../store";
import { useSampleLibrary, useSamples, type Wavetable } from "../../store/samples";
import { Waveform } from "./Waveform";
import { clientRect } from "../zoom";

const WAVE_W = 300;
const WAVE_H = 72;
const START = "voice_sample_start";
const LENGTH = "voice_sample_length";
const LOOP = "voice_sample_loop";
const WT_POSITION = "voice_wtsynth_wt_position";

const paramValue = (t: Track, id: string, fallback: number) => t.parameters.find((p) => p.id === id)?.value ?? fallback;
const clamp01 = (v: number) => Math.max(0, Math.min(1, v));

/** Where the played region ends: the length is a share of what follows the start. */
export function regionEnd(start: number, length: number): number {
  return clamp01(start + length * (1 - start));
}

/** The length that makes the region end at `end` from `start`, within the parameter's range. */
export function lengthFor(start: number, end: number): number {
  if (start >= 1) return 1;
  return Math.max(0.01, Math.min(1, (end - start) / (1 - start)));
}

/** The selected track's sample (waveform, region, loop) or wavetable, with loading by dialog. */
export function TrackSampleView({ className = "" }: { className?: string }) {
  const store = useStoreInstance();
  const lib = useSampleLibrary();
  const index = useStore((s) => s.selectedTrack);
  const track = useStore((s) => s.tracks[s.selectedTrack]);
  const voice = track?.processorName ?? "";
  const loading = useSamples((s) => s.loading[index]);
  useEffect(() => {
    if (track && !track.isMaster && (voice === "UserSampler" || voice === "WavetableSynth")) void lib.refreshTrack(index, voice);
  }, [lib, index, voice, track?.isMaster, track]);

  if (!track) return null;
  const colour = trackColour(index);
  const canHoldSample = voice === "UserSampler" || voice === "WavetableSynth";
  return (
    <div className={`flex w-[330px] shrink-0 flex-col gap-1.5 rounded border border-panel-700 bg-panel-850 p-2 text-xs ${className}`} data-testid="track-sample-view">
      <div className="flex h-5 items-center gap-2">
        <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: colour }} />
        <span className="min-w-0 flex-1 truncate font-semibold text-ink-100" title={track.name}>{track.name}</span>
        {canHoldSample && (
          <button type="button" data-testid="load-sample-dialog" onClick={() => void lib.loadFromDialog(index)} className="rounded border border-panel-600 px-2 text-ink-200 hover:bg-panel-700">
            Load sample…
          </button>
        )}
      </div>
      {loading !== undefined && <div className="text-accent" data-testid="track-sample-loading">Loading {loading}…</div>}
      {track.isMaster ? (
        <p className="text-ink-500">The master track plays no samples.</p>
      ) : voice === "UserSampler" ? (
        <SamplerView track={track} index={index} colour={colour} onRegion={(id, v) => void store.setTrackParameter(index, id, v)} />
      ) : voice === "WavetableSynth" ? (
        <WavetableView track={track} index={index} colour={colour} />
      ) : (
        <p className="text-ink-500">This voice plays no samples: switch the track to the Sampler or Wavetable voice to load one.</p>
      )}
    </div>
  );
}

function SamplerView({ track, index, colour, onRegion }: { track: Track; index: number; colour: string; onRegion: (id: string, v: number) => void }) {
  const store = useStoreInstance();
  const sample = useSamples((s) => s.trackSamples[index]);
  const start = paramValue(track, START, 0);
  const length = paramValue(track, LENGTH, 1);
  const loop = paramValue(track, LOOP, 0) > 0.5;
  const end = regionEnd(start, length);
  const handle = useRef<"start" | "end" | null>(null);
  const hasSample = sample !== undefined && sample.filename !== "";

  const at = (e: ReactPointerEvent<HTMLDivElement>) => {
    const box = clientRect(e.currentTarget);
    return clamp01((e.clientX - box.left) / box.width);
  };
  const move = (x: number) => {
    if (handle.current === "start") onRegion(START, Math.min(x, end - 0.001));
    else if (handle.current === "end") onRegion(LENGTH, lengthFor(start, Math.max(x, start + 0.001)));
  };

  return (
    <>
      <div className="flex h-4 items-center gap-2 text-ink-400">
        <span className="min-w-0 flex-1 truncate text-ink-200" data-testid="track-sample-name" title={hasSample ? sample.filename : undefined}>
          {hasSample ? sample.filename : "No sample loaded"}
        </span>
        <span className="w-16 text-right tabular-nums">{hasSample ? `${sample.duration.toFixed(3)} s` : ""}</span>
      </div>
      <div
        className="relative cursor-ew-resize overflow-hidden rounded bg-panel-950"
        style={{ width: WAVE_W, height: WAVE_H }}
        data-testid="sample-region"
        data-start={start.toFixed(3)}
        data-end={end.toFixed(3)}
        onPointerDown={(e) => {
          if (!hasSample) return;
          const x = at(e);
          handle.current = Math.abs(x - start) <= Math.abs(x - end) ? "start" : "end";
          e.currentTarget.setPointerCapture?.(e.pointerId);
          store.beginGesture(handle.current === "start" ? "Sample start" : "Sample length");
          move(x);
        }}
        onPointerMove={(e) => handle.current && move(at(e))}
        onPointerUp={() => {
          if (handle.current) store.endGesture();
          handle.current = null;
        }}
      >
        <Waveform values={sample?.waveform ?? []} width={WAVE_W} height={WAVE_H} colour={colour} testId="track-waveform" />
        {/* What is not played is shaded; the region's edges are the handles. */}
        <div className="pointer-events-none absolute inset-y-0 left-0 bg-panel-950/75" style={{ width: `${start * 100}%` }} />
        <div className="pointer-events-none absolute inset-y-0 right-0 bg-panel-950/75" style={{ width: `${(1 - end) * 100}%` }} />
        <div className="pointer-events-none absolute inset-y-0 border-x-2 border-ink-100" style={{ left: `${start * 100}%`, width: `${(end - start) * 100}%` }} />
        {!hasSample && <span className="absolute inset-0 flex items-center justify-center text-ink-500">Drop a sample from the browser</span>}
      </div>
      <div className="flex h-5 items-center gap-3 text-ink-400 tabular-nums">
        <span>Start {(start * 100).toFixed(1)}%</span>
        <span>End {(end * 100).toFixed(1)}%</span>
        <button
          type="button"
          data-testid="sample-loop"
          aria-pressed={loop}
          onClick={() => {
            store.beginGesture("Loop");
            void store.setTrackParameter(index, LOOP, loop ? 0 : 1).finally(() => store.endGesture());
          }}
          className={`ml-auto rounded px-2 font-semibold ${loop ? "bg-accent text-panel-950" : "border border-panel-600 text-ink-300"}`}
        >
          ⟲ Loop {loop ? "on" : "off"}
        </button>
      </div>
    </>
  );
}

const FRAME_W = 300;
const FRAME_H = 96;

function WavetableView({ track, index, colour }: { track: Track; index: number; colour: string }) {
  const table = useSamples((s) => s.wavetables[index]);
  const live = useLive("wavetable", (s) => s.live.wavetable[index]);
  const position = clamp01(live ?? paramValue(track, WT_POSITION, 0));
  if (!table) return <p className="text-ink-500" data-testid="wavetable-empty">No wavetable imported: load a sample to build one.</p>;
  const current = Math.round(position * (table.numFrames - 1));
  return (
    <>
      <div className="flex h-4 items-center gap-2 text-ink-400 tabular-nums">
        <span className="min-w-0 flex-1 truncate text-ink-200" title={table.filename}>{table.filename}</span>
        <span data-testid="wavetable-frame">
          Frame {current + 1} / {table.numFrames}
        </span>
      </div>
      <WavetableFrames table={table} current={current} colour={colour} />
      <span className="text-ink-400 tabular-nums">Position {(position * 100).toFixed(0)}%</span>
    </>
  );
}

function WavetableFrames({ table, current, colour }: { table: Wavetable; current: number; colour: string }) {
  // The frames stacked back to front, each shifted up and right: the played one bright.
  const n = table.numFrames;
  const depth = Math.min(28, 4 * n);
  const w = FRAME_W - depth;
  const h = FRAME_H - depth;
  const path = (frame: number[], f: number) => {
    const dx = n > 1 ? (depth * f) / (n - 1) : 0;
    return frame
      .map((v, k) => `${k === 0 ? "M" : "L"}${(dx + (k / (frame.length - 1)) * w).toFixed(1)} ${(depth - dx + h / 2 - (v * h) / 2).toFixed(1)}`)
      .join(" ");
  };
  return (
    <svg width={FRAME_W} height={FRAME_H} className="rounded bg-panel-950" data-testid="wavetable-view" data-frames={n}>
      {[...table.frames.keys()].filter((f) => f !== current).concat(current).map((f) => ({ frame: table.frames[f], f })).map(({ frame, f }) => (
        <path key={f} d={path(frame, f)} fill="none" stroke={f === current ? colour : "var(--color-panel-600)"} strokeWidth={f === current ? 2 : 1} data-current={f === current || undefined} />
      ))}
    </svg>
  );
}
