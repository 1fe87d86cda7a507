import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Track } from "../bridge/events";
import { STEPS_PER_PAGE, trackColour, useLive, useStore, useStoreInstance, type PageState } from "../store";
import { modulationOf } from "../store/modulation";
import { StepGridView, type GridTrack, type StepChange, type StepSelection } from "./StepGridView";
import { StepInspector, type InspectedTrack } from "./StepInspector";
import { stepSummary, trackStepMarks } from "./stepValues";

// Built once per track object: the store replaces a track's object only when
// the track changes, so unchanged rows keep their props and skip rendering.
const gridTracks = new WeakMap<Track, Map<string, GridTrack>>();

function gridTrack(track: Track, index: number): GridTrack {
  const colour = trackColour(index);
  let byPlace = gridTracks.get(track);
  if (byPlace === undefined) gridTracks.set(track, (byPlace = new Map()));
  const place = `${index}:${colour}`;
  let made = byPlace.get(place);
  if (made === undefined) {
    made = {
      index,
      name: track.name,
      color: colour,
      steps: track.steps,
      length: track.length,
      locked: track.locked,
      master: track.isMaster,
      marks: trackStepMarks(track.parameters),
      titles: track.steps.map((_, s) => {
        const summary = stepSummary(track.parameters, s);
        if (s < track.length) return summary;
        const outside = `Past the track's ${track.length} steps: does not play`;
        return summary === "" ? outside : `${outside}. ${summary}`;
      }),
    };
    byPlace.set(place, made);
  }
  return made;
}

/** The page of 16 steps the selected track plays (the song's step for the
    master), or -1 while stopped. */
export function playingPageOf(s: PageState): number {
  if (!s.transport.isPlaying) return -1;
  const track = s.tracks[s.selectedTrack];
  const position = track === undefined || track.isMaster ? s.playhead.step : (s.playhead.trackStepPositions[s.selectedTrack] ?? -1);
  return position < 0 ? -1 : Math.floor(position / STEPS_PER_PAGE);
}

/** The grid's width from which it shows 32 steps: cells of 34 pixels at least. */
export const WIDE_GRID_PIXELS = 32 * 34 + 31 * 3 + 16;

export interface StepGridProps {
  className?: string;
}

/** The step grid, wired to the store: a header, then one row per track in
    the track list's order and heights (the master's row has no steps). */
export function StepGrid({ className = "" }: StepGridProps) {
  const store = useStoreInstance();
  const tracks = useStore((s) => s.tracks);
  const page = useStore((s) => s.stepPage);
  const positions = useLive("playhead", (s) => s.playhead.trackStepPositions);
  const playing = useStore((s) => s.transport.isPlaying);
  const selectedTrack = useStore((s) => s.selectedTrack);
  const cursorTrack = useStore((s) => s.cursor.track);
  const cursorStep = useStore((s) => s.cursor.step);
  const picked = useStore((s) => s.stepSelection);
  const picking = useStore((s) => s.pickingSteps);
  const ready = useStore((s) => s.ready);

  const grid = useMemo(() => tracks.map(gridTrack), [tracks]);
  const selection = useMemo<StepSelection>(() => ({ trackIndex: cursorTrack, step: cursorStep }), [cursorTrack, cursorStep]);

  const onSteps = useCallback(
    (changes: StepChange[]) => {
      // One batch per track, the first opening the undo step, so one undo
      // takes back the whole stroke.
      const byTrack = new Map<number, StepChange[]>();
      for (const c of changes) {
        const t = store.getState().tracks[c.trackIndex];
        if (t === undefined || t.isMaster || t.locked) continue;
        byTrack.set(c.trackIndex, [...(byTrack.get(c.trackIndex) ?? []), c]);
      }
      let first = true;
      for (const [trackIndex, list] of byTrack) {
        void store.setSteps(
          trackIndex,
          list.map((c) => ({ stepIndex: c.step, value: c.value })),
          { joinUndo: !first, description: changes.length === 1 ? "Toggle Step" : "Paint Steps" },
        );
        first = false;
      }
    },
    [store],
  );

  const onSelect = useCallback(
    (sel: StepSelection) => {
      store.selectTrack(sel.trackIndex);
      store.setCursor(sel.trackIndex, sel.step);
    },
    [store],
  );
  const onPage = useCallback((p: number) => store.setStepPage(p), [store]);
  const onHold = useCallback((trackIndex: number, step: number) => modulationOf(store).holdStep(trackIndex, step), [store]);
  const onRelease = useCallback(() => modulationOf(store).releaseStep(), [store]);
  const onPosition = useCallback((step: number) => void store.setTrackPosition(store.getState().selectedTrack, step), [store]);
  const onPick = useCallback(
    (trackIndex: number, step: number, kind: "toggle" | "add") => (kind === "toggle" ? store.toggleStepPicked(trackIndex, step) : store.pickSteps(trackIndex, [step])),
    [store],
  );
  const onClearPicked = useCallback(() => store.clearStepSelection(), [store]);
  const onPreview = useCallback((trackIndex: number, step: number) => void store.previewStep(trackIndex, step), [store]);
  const span = useStore((s) => s.stepsShown);
  const onWidth = useCallback((pixels: number) => store.setStepsShown(pixels >= WIDE_GRID_PIXELS ? 2 * STEPS_PER_PAGE : STEPS_PER_PAGE), [store]);

  // While playing, the grid turns to the page the selected track plays as
  // the track enters it; between turns the user may look at another page.
  const playingPage = useLive("playhead", (s) => (s.followPlayhead ? playingPageOf(s) : -1));
  useEffect(() => {
    if (playingPage >= 0) store.setStepPage(playingPage);
  }, [store, playingPage]);

  return (
    <StepGridView
      className={className}
      tracks={grid}
      page={page}
      span={span}
      onWidth={onWidth}
      positions={positions}
      playing={playing}
      selectedTrack={selectedTrack}
      selection={selection}
      loading={!ready}
      onSteps={onSteps}
      onSelect={onSelect}
      onPage={onPage}
      onHold={onHold}
      onRelease={onRelease}
      onPosition={onPosition}
      picked={picked}
      picking={picking}
      onPick={onPick}
      onClearPicked={onClearPicked}
      onPreview={onPreview}
    />
  );
}

/** The trigger values of the picked steps, or else of the grid's selected
    step, wired to the store. A knob gesture shows its value as it moves and
    sends it once, on release: one batch call, which is one undo step. */
export function SelectedStep() {
  const cursorTrack = useStore((s) => s.cursor.track);
  const cursorStep = useStore((s) => s.cursor.step);
  const picked = useStore((s) => s.stepSelection);
  const trackIndex = picked?.track ?? cursorTrack;
  const cursorSteps = useMemo(() => [cursorStep], [cursorStep]);
  const steps = picked?.steps ?? cursorSteps;
  const store = useStoreInstance();
  const track = useStore((s) => s.tracks[trackIndex]);
  const [preview, setPreview] = useState<{ paramId: string; value: number } | null>(null);
  // A gesture's steps and track stay fixed even if the cursor moves meanwhile.
  const gesture = useRef<{ trackIndex: number; steps: readonly number[]; paramId: string; value: number | null } | null>(null);

  const inspected = useMemo<InspectedTrack | null>(() => {
    if (track === undefined || track.isMaster) return null;
    const parameters =
      preview === null
        ? track.parameters
        : track.parameters.map((p) => {
            if (p.id !== preview.paramId) return p;
            const automation = p.automation.slice();
            const automationValues = p.automationValues.slice();
            for (const step of steps) {
              automation[step] = true;
              automationValues[step] = preview.value;
            }
            return { ...p, automation, automationValues };
          });
    return { index: trackIndex, name: track.name, color: trackColour(trackIndex), locked: track.locked, steps: track.steps, parameters };
  }, [track, trackIndex, steps, preview]);

  const onBegin = useCallback((paramId: string) => (gesture.current = { trackIndex, steps, paramId, value: null }), [trackIndex, steps]);
  const onChange = useCallback((paramId: string, value: number) => {
    const g = gesture.current;
    if (g === null || g.paramId !== paramId) return;
    g.value = value;
    setPreview({ paramId, value });
  }, []);
  const onEnd = useCallback(() => {
    const g = gesture.current;
    gesture.current = null;
    if (g !== null && g.value !== null) void store.setStepValues(g.trackIndex, g.steps, [{ paramId: g.paramId, value: g.value }]);
    setPreview(null);
  }, [store]);
  // One step's value goes with the engine's own clearing; several in one batch.
  const onClear = useCallback(
    (paramId: string) => void (steps.length === 1 ? store.clearStepValue(trackIndex, steps[0], paramId) : store.setStepValues(trackIndex, steps, [{ paramId, value: null }])),
    [store, trackIndex, steps],
  );
  const onPlay = useCallback(() => void store.previewStep(trackIndex, steps[0]), [store, trackIndex, steps]);

  return <StepInspector track={inspected} steps={steps} onBegin={onBegin} onChange={onChange} onEnd={onEnd} onClear={onClear} onPlay={onPlay} />;
}
