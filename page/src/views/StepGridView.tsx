import { memo, useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { NUM_STEPS } from "../bridge/events";
import { STEPS_PER_PAGE } from "../store/state";
import { GRID_HEADER_HEIGHT, TRACK_ROW_HEIGHT } from "./layout";
import { StepCell } from "./StepCell";
import type { StepMarks } from "./stepValues";

const stepsPerPage = STEPS_PER_PAGE;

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
}

interface Gesture {
  pointerId: number;
  value: boolean;
  changes: Map<string, StepChange>;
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

/** The step grid: every track's 16 steps of the shown page. Click toggles a
    step, a drag paints the first step's new state over the steps it crosses,
    the arrow keys move the selected step and Enter toggles it. */
export function StepGridView(props: StepGridViewProps) {
  const { className = "", tracks, page, positions, playing, selectedTrack, selection, loading = false, onSteps, onSelect, onPage, onHold, onRelease } = props;
  const root = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  // A click that ends a pointer gesture was already applied by the gesture.
  const clickHandled = useRef(false);
  const [pending, setPending] = useState<ReadonlyMap<string, StepChange>>(new Map());

  const finish = useCallback(() => {
    const g = gesture.current;
    gesture.current = null;
    if (g === null) return;
    setPending(new Map());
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
    const g: Gesture = { pointerId: e.pointerId, value: !cell.on, changes: new Map() };
    gesture.current = g;
    onSelect({ trackIndex: cell.trackIndex, step: cell.step });
    onHold?.(cell.trackIndex, cell.step);
    paint(g, cell.trackIndex, cell.step);
  };

  const pointerOver = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (g === null || e.pointerId !== g.pointerId) return;
    const cell = cellOf(e.target);
    if (cell !== null) paint(g, cell.trackIndex, cell.step);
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
    onSteps([{ trackIndex: cell.trackIndex, step: cell.step, value: !cell.on }]);
  };

  // Arrow keys move the selection anywhere outside text fields; crossing a
  // page edge turns the page.
  const latest = useRef({ tracks, page, selection, selectedTrack, onSelect, onPage, onSteps });
  latest.current = { tracks, page, selection, selectedTrack, onSelect, onPage, onSteps };
  useEffect(() => {
    const keyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || isTextTarget(e.target)) return;
      const { tracks: list, page: shown, selection: sel, selectedTrack: selTrack, onSelect: select, onPage: turn, onSteps: apply } = latest.current;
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
          if (track === undefined || track.locked) return;
          e.preventDefault();
          apply([{ trackIndex: sel.trackIndex, step: sel.step, value: track.steps[sel.step] !== true }]);
          return;
        }
        default:
          return;
      }
      e.preventDefault();
      select({ trackIndex: rows[nextRow].index, step: nextStep });
      const nextPage = Math.floor(nextStep / stepsPerPage);
      if (nextPage !== shown) turn(nextPage);
    };
    window.addEventListener("keydown", keyDown);
    return () => window.removeEventListener("keydown", keyDown);
  }, []);

  const first = page * stepsPerPage;
  return (
    <div
      ref={root}
      className={"flex select-none flex-col touch-none " + className}
      onPointerDown={pointerDown}
      onPointerOver={pointerOver}
      onClick={click}
      data-testid="step-grid"
    >
      <StepRuler first={first} />
      {tracks.map((track) => {
        let overrides: ReadonlyMap<number, boolean> = noPending;
        if (pending.size > 0) {
          const m = new Map<number, boolean>();
          for (const c of pending.values()) if (c.trackIndex === track.index) m.set(c.step, c.value);
          if (m.size > 0) overrides = m;
        }
        const position = positions[track.index] ?? -1;
        const column = position >= first && position < first + stepsPerPage ? position - first : -1;
        return (
          <StepRow
            key={track.index}
            track={track}
            first={first}
            overrides={overrides}
            playColumn={column}
            playing={playing}
            selectedTrack={track.index === selectedTrack}
            selectedStep={selection?.trackIndex === track.index ? selection.step : -1}
          />
        );
      })}
      {!tracks.some((t) => !t.master) && (
        <div className="px-3 py-2 text-xs text-white/40" style={{ height: TRACK_ROW_HEIGHT }}>
          {loading ? "Loading the song…" : "No drum tracks yet: add one from the track list."}
        </div>
      )}
    </div>
  );
}

const columns = { gridTemplateColumns: `repeat(${stepsPerPage}, minmax(0, 1fr))` };

function StepRuler({ first }: { first: number }) {
  return (
    <div className="grid shrink-0 items-center gap-[3px] px-2 text-[10px] leading-none text-white/35 tabular-nums" style={{ ...columns, height: GRID_HEADER_HEIGHT }}>
      {Array.from({ length: stepsPerPage }, (_, i) => (
        <span key={i} className={"text-center " + (i % 4 === 0 ? "text-white/65" : "")}>
          {first + i + 1}
        </span>
      ))}
    </div>
  );
}

interface StepRowProps {
  track: GridTrack;
  first: number;
  overrides: ReadonlyMap<number, boolean>;
  /** The shown column of the track's playing step, else -1. */
  playColumn: number;
  playing: boolean;
  selectedTrack: boolean;
  selectedStep: number;
}

const StepRow = memo(function StepRow(props: StepRowProps) {
  const { track, first, overrides, playColumn, playing, selectedTrack, selectedStep } = props;
  return (
    <div
      className={"relative grid shrink-0 items-center gap-[3px] px-2 " + (selectedTrack ? "bg-white/[0.05]" : "")}
      style={{ ...columns, height: TRACK_ROW_HEIGHT }}
      data-testid={track.master ? "step-row-master" : "step-row"}
      data-track-index={track.index}
    >
      {!track.master &&
        Array.from({ length: stepsPerPage }, (_, i) => {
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
              disabled={track.locked}
              title={track.titles[step] ?? ""}
            />
          );
        })}
      {!track.master && <Playhead column={playColumn} step={first + playColumn} playing={playing} />}
    </div>
  );
});

// One marker per row, over the cells, moved by a transform: the playhead
// passing changes no cell, so a step costs no layout and no repaint.
function Playhead({ column, step, playing }: { column: number; step: number; playing: boolean }) {
  return (
    <span
      data-playhead={column < 0 ? undefined : playing ? "playing" : "idle"}
      data-playhead-step={column < 0 ? undefined : step}
      className={
        "pointer-events-none absolute rounded-[3px] " +
        (playing ? "top-1 bottom-1 border border-white/70 bg-white/20" : "bottom-1 h-[2px] bg-white/50")
      }
      style={{
        left: 8,
        width: `calc((100% - 16px - ${(stepsPerPage - 1) * 3}px) / ${stepsPerPage})`,
        transform: `translateX(calc(${Math.max(0, column)} * (100% + 3px)))`,
        visibility: column < 0 ? "hidden" : "visible",
      }}
    />
  );
}
