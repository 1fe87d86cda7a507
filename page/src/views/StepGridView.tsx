import { memo, useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { NUM_STEPS } from "../bridge/events";
import { STEPS_PER_PAGE } from "../store/state";
import { GRID_HEADER_HEIGHT, TRACK_ROW_HEIGHT } from "./layout";
import { StepCell } from "./StepCell";
import type { StepMarks } from "./stepValues";

const stepsPerPage = STEPS_PER_PAGE;

/** The first step shown and how many, for a page (of 16 steps) and a grid of
    16 or 32 columns: 32 columns show the page with its neighbour, from an
    even page. */
export function shownSteps(page: number, span: number): { first: number; span: number } {
  const pages = Math.max(1, Math.round(span / stepsPerPage));
  return { first: Math.floor(page / pages) * pages * stepsPerPage, span: pages * stepsPerPage };
}

export interface GridTrack {
  /** The track's index in the snapshot (0 is the master track). */
  index: number;
  name: string;
  color: string;
  steps: readonly boolean[];
  length: number;
  locked: boolean;
  /** The master track: a row without steps, to stay level with the track list. */
  master: boolean;
  marks: readonly StepMarks[];
  /** Tooltip text per step: its own values. */
  titles: readonly string[];
}

export interface StepChange {
  trackIndex: number;
  step: number;
  value: boolean;
}

export interface StepSelection {
  trackIndex: number;
  step: number;
}

export interface StepGridViewProps {
  className?: string;
  tracks: readonly GridTrack[];
  /** The step page shown, 0 to 3. */
  page: number;
  /** The steps shown at once: 16, or 32 (the page and its neighbour) where the grid is wide enough. */
  span?: number;
  /** Each track's playing step, by track index. */
  positions: readonly number[];
  playing: boolean;
  selectedTrack: number;
  selection: StepSelection | null;
  /** The song's first state has not arrived yet: its tracks are still to come. */
  loading?: boolean;
  /** One finished gesture: a click or a paint stroke, in the order painted. */
  onSteps: (changes: StepChange[]) => void;
  onSelect: (selection: StepSelection) => void;
  onPage: (page: number) => void;
  /** A press on a cell holds that step until the release. */
  onHold?: (trackIndex: number, step: number) => void;
  /** The hold ends; true when the held step took values meanwhile, so the press toggles nothing. */
  onRelease?: () => boolean;
  /** A click on the ruler's step number: the selected track's playhead goes there. */
  onPosition?: (step: number) => void;
  /** The steps picked for their own values, of one track. */
  picked?: { track: number; steps: readonly number[] } | null;
  /** A plain press picks steps instead of turning them on or off. */
  picking?: boolean;
  /** A Shift press (or any press while picking) picks or lets go of a step; a drag on adds the steps it crosses. */
  onPick?: (trackIndex: number, step: number, kind: "toggle" | "add") => void;
  onClearPicked?: () => void;
  /** An Alt press plays the step once with its values, and changes nothing. */
  onPreview?: (trackIndex: number, step: number) => void;
  /** The grid's width in pixels, whenever it changes: room for 16 or 32 steps. */
  onWidth?: (pixels: number) => void;
}

interface Gesture {
  pointerId: number;
  /** Painting sets steps on or off; picking chooses steps of one track for their values. */
  kind: "paint" | "pick";
  value: boolean;
  changes: Map<string, StepChange>;
  track: number;
}

const key = (trackIndex: number, step: number) => `${trackIndex}:${step}`;

function cellOf(target: EventTarget | null): { trackIndex: number; step: number; on: boolean } | null {
  if (!(target instanceof Element)) return null;
  const cell = target.closest<HTMLElement>("[data-step-cell]");
  if (cell === null || (cell as HTMLButtonElement).disabled) return null;
  const trackIndex = Number(cell.dataset.trackIndex);
  const step = Number(cell.dataset.stepIndex);
  if (!Number.isInteger(trackIndex) || !Number.isInteger(step)) return null;
  return { trackIndex, step, on: cell.dataset.on === "true" };
}

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

const noPending: ReadonlyMap<number, boolean> = new Map();
const noPicked: readonly number[] = [];

/** The step grid: every track's steps of the shown page (16, or 32 where it is wide enough). Click toggles a
    step, a drag paints the first step's new state over the steps it crosses,
    the arrow keys move the selected step and Enter toggles it. */
export function StepGridView(props: StepGridViewProps) {
  const { className = "", tracks, page, span: wanted = stepsPerPage, positions, playing, selectedTrack, selection, loading = false, onSteps, onSelect, onPage, onHold, onRelease, onPosition, picked = null, picking = false, onPick, onClearPicked, onPreview, onWidth } = props;
  const root = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  // A click that ends a pointer gesture was already applied by the gesture.
  const clickHandled = useRef(false);
  const [pending, setPending] = useState<ReadonlyMap<string, StepChange>>(new Map());

  useEffect(() => {
    const element = root.current;
    if (element === null || onWidth === undefined || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => onWidth(element.clientWidth));
    observer.observe(element);
    onWidth(element.clientWidth);
    return () => observer.disconnect();
  }, [onWidth]);

  const finish = useCallback(() => {
    const g = gesture.current;
    gesture.current = null;
    if (g === null) return;
    setPending(new Map());
    if (g.kind === "pick") return;
    const used = onRelease?.() ?? false;
    if (!used && g.changes.size > 0) onSteps([...g.changes.values()]);
  }, [onSteps, onRelease]);

  useEffect(() => {
    const up = (e: PointerEvent) => {
      if (gesture.current === null || e.pointerId !== gesture.current.pointerId) return;
      finish();
      // The click that may follow this release comes in the same task; a
      // stroke released outside the grid has none, and must not eat the next.
      setTimeout(() => (clickHandled.current = false), 0);
    };
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
    return () => {
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
  }, [finish]);

  const paint = (g: Gesture, trackIndex: number, step: number) => {
    const k = key(trackIndex, step);
    if (g.changes.has(k)) return;
    g.changes.set(k, { trackIndex, step, value: g.value });
    setPending(new Map(g.changes));
  };

  const pointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const cell = cellOf(e.target);
    if (cell === null) return;
    e.preventDefault();
    // The press keeps focus from the cell; a control focused elsewhere lets go, so the keys come to the grid.
    if (document.activeElement instanceof HTMLElement && document.activeElement !== document.body) document.activeElement.blur();
    clickHandled.current = true;
    // Touch pointers capture their target; release it so the stroke reaches the other cells.
    const target = e.target as Element;
    if (typeof target.hasPointerCapture === "function" && target.hasPointerCapture(e.pointerId)) target.releasePointerCapture(e.pointerId);
    if (e.altKey && onPreview !== undefined) {
      onSelect({ trackIndex: cell.trackIndex, step: cell.step });
      onPreview(cell.trackIndex, cell.step);
      return;
    }
    if ((e.shiftKey || picking) && onPick !== undefined) {
      // Picking never turns a step on or off, nor holds it.
      gesture.current = { pointerId: e.pointerId, kind: "pick", value: false, changes: new Map([[key(cell.trackIndex, cell.step), { ...cell, value: false }]]), track: cell.trackIndex };
      onSelect({ trackIndex: cell.trackIndex, step: cell.step });
      onPick(cell.trackIndex, cell.step, "toggle");
      return;
    }
    const g: Gesture = { pointerId: e.pointerId, kind: "paint", value: !cell.on, changes: new Map(), track: cell.trackIndex };
    gesture.current = g;
    onSelect({ trackIndex: cell.trackIndex, step: cell.step });
    onHold?.(cell.trackIndex, cell.step);
    paint(g, cell.trackIndex, cell.step);
  };

  const pointerOver = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (g === null || e.pointerId !== g.pointerId) return;
    const cell = cellOf(e.target);
    if (cell === null) return;
    if (g.kind === "paint") paint(g, cell.trackIndex, cell.step);
    else if (cell.trackIndex === g.track && !g.changes.has(key(cell.trackIndex, cell.step))) {
      g.changes.set(key(cell.trackIndex, cell.step), { ...cell, value: false });
      onPick?.(cell.trackIndex, cell.step, "add");
    }
  };

  const click = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (clickHandled.current) {
      clickHandled.current = false;
      return;
    }
    // A click without a pointer press before it (a script's click, assistive tools).
    const cell = cellOf(e.target);
    if (cell === null) return;
    onSelect({ trackIndex: cell.trackIndex, step: cell.step });
    if (e.altKey && onPreview !== undefined) onPreview(cell.trackIndex, cell.step);
    else if ((e.shiftKey || picking) && onPick !== undefined) onPick(cell.trackIndex, cell.step, "toggle");
    else onSteps([{ trackIndex: cell.trackIndex, step: cell.step, value: !cell.on }]);
  };

  // Arrow keys move the selection anywhere outside text fields; crossing a
  // page edge turns the page.
  const latest = useRef({ tracks, page, span: wanted, selection, selectedTrack, onSelect, onPage, onSteps, picked, picking, onPick, onClearPicked });
  latest.current = { tracks, page, span: wanted, selection, selectedTrack, onSelect, onPage, onSteps, picked, picking, onPick, onClearPicked };
  useEffect(() => {
    const keyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || isTextTarget(e.target)) return;
      const { tracks: list, page: shown, span: shownSpan, selection: sel, selectedTrack: selTrack, onSelect: select, onPage: turn, onSteps: apply, picked: pickedNow, onPick: pick, onClearPicked: clearPicked } = latest.current;
      if (e.key === "Escape" && (pickedNow !== null || latest.current.picking) && clearPicked !== undefined) {
        e.preventDefault();
        clearPicked();
        return;
      }
      const rows = list.filter((t) => !t.master);
      if (rows.length === 0) return;
      const row = Math.max(0, rows.findIndex((t) => t.index === (sel?.trackIndex ?? selTrack)));
      const step = sel?.step ?? shown * stepsPerPage;
      let nextRow = row;
      let nextStep = step;
      switch (e.key) {
        case "ArrowLeft":
          nextStep = (step + NUM_STEPS - 1) % NUM_STEPS;
          break;
        case "ArrowRight":
          nextStep = (step + 1) % NUM_STEPS;
          break;
        case "ArrowUp":
          nextRow = Math.max(0, row - 1);
          break;
        case "ArrowDown":
          nextRow = Math.min(rows.length - 1, row + 1);
          break;
        case "Enter": {
          // Enter on a focused control outside the grid is that control's.
          const target = e.target instanceof Node ? e.target : null;
          if (sel === null || (target !== null && target !== document.body && !root.current?.contains(target))) return;
          const track = rows.find((t) => t.index === sel.trackIndex);
          if (track === undefined) return;
          if (e.shiftKey && pick !== undefined) {
            e.preventDefault();
            pick(sel.trackIndex, sel.step, "toggle");
            return;
          }
          if (track.locked) return;
          e.preventDefault();
          apply([{ trackIndex: sel.trackIndex, step: sel.step, value: track.steps[sel.step] !== true }]);
          return;
        }
        default:
          return;
      }
      e.preventDefault();
      select({ trackIndex: rows[nextRow].index, step: nextStep });
      // Crossing the edge of what is shown turns the page.
      const nextPage = Math.floor(nextStep / stepsPerPage);
      const seen = shownSteps(shown, shownSpan);
      if (nextStep < seen.first || nextStep >= seen.first + seen.span) turn(nextPage);
    };
    window.addEventListener("keydown", keyDown);
    return () => window.removeEventListener("keydown", keyDown);
  }, []);

  const { first, span } = shownSteps(page, wanted);
  return (
    <div
      ref={root}
      className={"relative flex select-none flex-col touch-none " + className}
      onPointerDown={pointerDown}
      onPointerOver={pointerOver}
      onClick={click}
      data-testid="step-grid"
      data-first-step={first}
      data-span={span}
    >
      <StepRuler first={first} span={span} track={tracks.find((t) => t.index === selectedTrack && !t.master)} onPosition={onPosition} playing={playing ? (positions[selectedTrack] ?? -1) : -1} />
      {tracks.map((track) => {
        let overrides: ReadonlyMap<number, boolean> = noPending;
        if (pending.size > 0) {
          const m = new Map<number, boolean>();
          for (const c of pending.values()) if (c.trackIndex === track.index) m.set(c.step, c.value);
          if (m.size > 0) overrides = m;
        }
        return (
          <StepRow
            key={track.index}
            track={track}
            first={first}
            span={span}
            overrides={overrides}
            selectedTrack={track.index === selectedTrack}
            selectedStep={selection?.trackIndex === track.index ? selection.step : -1}
            picked={picked !== null && picked.track === track.index ? picked.steps : noPicked}
          />
        );
      })}
      <Playheads tracks={tracks} positions={positions} first={first} span={span} playing={playing} />
      {!tracks.some((t) => !t.master) && (
        <div className="px-3 py-2 text-xs text-white/70" style={{ height: TRACK_ROW_HEIGHT }}>
          {loading ? "Loading the song…" : "No drum tracks yet: add one from the track list."}
        </div>
      )}
    </div>
  );
}

const columns = (span: number) => ({ gridTemplateColumns: `repeat(${span}, minmax(0, 1fr))` });

/** The step numbers; with a drum track selected, each moves that track's
    playhead to its step, and those past the track's length read as outside it. */
function StepRuler({ first, span, track, onPosition, playing }: { first: number; span: number; track: GridTrack | undefined; onPosition?: (step: number) => void; playing: number }) {
  return (
    <div className="sticky top-0 z-[5] grid shrink-0 items-center gap-[3px] bg-panel-950 px-2 text-[11px] leading-none tabular-nums" style={{ ...columns(span), height: GRID_HEADER_HEIGHT }} data-testid="step-ruler">
      {Array.from({ length: span }, (_, i) => {
        const step = first + i;
        const outside = track !== undefined && step >= track.length;
        // The playing step stands out by its colours alone: a bolder number
        // would lay the ruler out again, and repaint it whole, at every step.
        const colour = step === playing ? "bg-ink-100 text-panel-950" : outside ? "text-ink-500 line-through" : i % 4 === 0 ? "text-ink-100" : "text-ink-400";
        return track === undefined || onPosition === undefined ? (
          <span key={i} className={`rounded-sm text-center ${colour}`}>
            {step + 1}
          </span>
        ) : (
          <button
            key={i}
            type="button"
            tabIndex={-1}
            disabled={outside}
            data-ruler-step={step}
            onClick={() => onPosition(step)}
            title={outside ? `Step ${step + 1} is past ${track.name}'s ${track.length} steps` : `Move ${track.name}'s playhead to step ${step + 1}`}
            className={`h-5 rounded-sm text-center hover:bg-white/10 disabled:hover:bg-transparent ${colour}`}
          >
            {step + 1}
          </button>
        );
      })}
    </div>
  );
}

interface StepRowProps {
  track: GridTrack;
  first: number;
  span: number;
  overrides: ReadonlyMap<number, boolean>;
  selectedTrack: boolean;
  selectedStep: number;
  picked: readonly number[];
}

const StepRow = memo(function StepRow(props: StepRowProps) {
  const { track, first, span, overrides, selectedTrack, selectedStep, picked } = props;
  return (
    <div
      className={"relative grid shrink-0 items-center gap-[3px] px-2 " + (selectedTrack ? "bg-white/[0.05]" : "")}
      style={{ ...columns(span), height: TRACK_ROW_HEIGHT }}
      data-testid={track.master ? "step-row-master" : "step-row"}
      data-track-index={track.index}
    >
      {!track.master &&
        Array.from({ length: span }, (_, i) => {
          const step = first + i;
          const on = overrides.get(step) ?? track.steps[step] === true;
          return (
            <StepCell
              key={i}
              trackIndex={track.index}
              step={step}
              on={on}
              color={track.color}
              marks={track.marks[step]}
              beyondLength={step >= track.length}
              selected={step === selectedStep}
              picked={picked.includes(step)}
              disabled={track.locked}
              title={track.titles[step] ?? ""}
            />
          );
        })}
    </div>
  );
});

// The playheads lie over the rows, one column of markers for the rows that
// play the same step, moved by a transform: a step changes no cell and no
// row, and the web engine repaints the column where it was and where it goes
// instead of a mark in every row (so many parts that it repainted their
// bounds, from the track list to the playhead).
function Playheads({ tracks, positions, first, span, playing }: { tracks: readonly GridTrack[]; positions: readonly number[]; first: number; span: number; playing: boolean }) {
  const columns = new Map<number, { row: number; track: number }[]>();
  tracks.forEach((track, row) => {
    if (track.master) return;
    const position = positions[track.index] ?? -1;
    if (position < first || position >= first + span) return;
    const column = position - first;
    const rows = columns.get(column);
    if (rows === undefined) columns.set(column, [{ row, track: track.index }]);
    else rows.push({ row, track: track.index });
  });
  return (
    <>
      {[...columns].map(([column, rows]) => (
        // Keyed by its rows, so the column that moves keeps its node.
        <PlayheadColumn key={rows.map((r) => r.track).join(" ")} column={column} step={first + column} span={span} rows={rows} playing={playing} />
      ))}
    </>
  );
}

function PlayheadColumn({ column, step, span, rows, playing }: { column: number; step: number; span: number; rows: readonly { row: number; track: number }[]; playing: boolean }) {
  return (
    <div
      className="pointer-events-none absolute left-2"
      style={{
        top: GRID_HEADER_HEIGHT,
        width: `calc((100% - 16px - ${(span - 1) * 3}px) / ${span})`,
        transform: `translateX(calc(${column} * (100% + 3px)))`,
      }}
      data-testid="playhead-column"
    >
      {rows.map(({ row, track }) => (
        <span
          key={track}
          data-playhead={playing ? "playing" : "idle"}
          data-playhead-step={step}
          data-track-index={track}
          className={
            "absolute inset-x-0 rounded-[3px] " +
            // Bright with a dark rim, so it reads over lit and dark cells alike.
            (playing ? "border-2 border-white bg-white/30 shadow-[0_0_0_1px_rgb(0_0_0_/_0.7),0_0_8px_rgb(255_255_255_/_0.45)]" : "bg-white/60")
          }
          style={playing ? { top: row * TRACK_ROW_HEIGHT + 2, height: TRACK_ROW_HEIGHT - 4 } : { top: (row + 1) * TRACK_ROW_HEIGHT - 6, height: 2 }}
        />
      ))}
    </div>
  );
}
