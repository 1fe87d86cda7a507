import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { Code } from "../bridge/codes";
import { trackColour, useStore, useStoreInstance, withTrack } from "../store";
import { ParameterPanelView, type PanelTrack, type ParameterEdits } from "./ParameterPanelView";
import { clearParameterSteps, setParameterLocks } from "../store/locks";
import { SelectedStep } from "./StepGrid";
import { TrackSettings } from "./TrackSettings";
import { modulationOf } from "../store/modulation";
import { ModulationBar } from "./modulation/ModulationBar";
import { ParameterTarget } from "./modulation/ParameterTarget";
import { KnobModulationContext, useTrackModulation } from "./modulation/knobModulation";
import { pickedValue } from "./stepValues";
import { SyncContext, useSyncState } from "./tempoSync";

/** What the knobs of one track's parameters do, wired to the store. A knob
    gesture is one undo step: the store's gesture around the values, sent at
    most once a frame. Any view that shows a track's parameter groups uses it. */
export function useParameterEdits(trackIndex: number): ParameterEdits {
  const store = useStoreInstance();
  const trackId = useStore((s) => s.tracks[trackIndex]?.trackId);

  // The value waiting for the next frame, and the last call sent: the
  // gesture ends once that call is answered, so no value lands after it.
  const pending = useRef<{ trackIndex: number; paramId: string; value: number; held: boolean; steps: readonly number[] | null } | null>(null);
  const lastSent = useRef<Promise<unknown>>(Promise.resolve());
  const frame = useRef(0);
  const gestureTrack = useRef(trackIndex);
  // A gesture made while a step of this track is held gives that step its value
  // instead; one made while steps are picked gives them all the value.
  const gestureHeld = useRef(false);
  const gestureSteps = useRef<readonly number[] | null>(null);
  // The picked steps' values of one gesture make one undo step.
  const joinSteps = useRef(false);
  const mod = modulationOf(store);

  const flush = useCallback(() => {
    frame.current = 0;
    const p = pending.current;
    pending.current = null;
    if (p === null) return;
    const locked = p.held ? mod.lockHeldStep(p.paramId, p.value) : null;
    if (locked !== null) lastSent.current = locked;
    else if (p.steps !== null) {
      lastSent.current = store.setStepValues(p.trackIndex, p.steps, [{ paramId: p.paramId, value: p.value }], { joinUndo: joinSteps.current, description: "Step Values" });
      joinSteps.current = true;
    } else lastSent.current = store.setTrackParameter(p.trackIndex, p.paramId, p.value);
  }, [store, mod]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const onBegin = useCallback(
    (paramId: string) => {
      gestureTrack.current = trackIndex;
      gestureHeld.current = mod.getState().held?.track === trackIndex;
      const picked = store.getState().stepSelection;
      gestureSteps.current = !gestureHeld.current && picked?.track === trackIndex ? picked.steps : null;
      joinSteps.current = false;
      if (gestureHeld.current || gestureSteps.current !== null) return;
      const name = store.getState().tracks[trackIndex]?.parameters.find((p) => p.id === paramId)?.name ?? paramId;
      store.beginGesture(`${name} on ${store.trackLabel(trackIndex)}`);
    },
    [store, mod, trackIndex],
  );
  const onChange = useCallback(
    (paramId: string, value: number) => {
      const p = pending.current;
      if (p !== null && p.paramId !== paramId) flush();
      pending.current = { trackIndex: gestureTrack.current, paramId, value, held: gestureHeld.current, steps: gestureSteps.current };
      if (frame.current === 0) frame.current = requestAnimationFrame(flush);
    },
    [flush],
  );
  const onEnd = useCallback(() => {
    cancelAnimationFrame(frame.current);
    flush();
    if (gestureHeld.current || gestureSteps.current !== null) return;
    void lastSent.current.finally(() => store.endGesture());
  }, [flush, store]);
  const onToggleLock = useCallback(
    (paramId: string) => {
      void store.edit(
        [`param:${trackIndex}:${paramId}`],
        (s) =>
          withTrack(s, trackIndex, (t) => ({
            ...t,
            parameters: t.parameters.map((p) => (p.id === paramId ? { ...p, locked: !p.locked } : p)),
          })),
        Code.TOGGLE_PARAMETER_LOCK,
        { trackIndex, paramId },
      );
    },
    [store, trackIndex],
  );
  const onSetLocks = useCallback((paramIds: string[], locked: boolean) => void setParameterLocks(store, trackIndex, paramIds, locked), [store, trackIndex]);
  const onClearSteps = useCallback((paramId: string) => void clearParameterSteps(store, trackIndex, paramId), [store, trackIndex]);

  const overlay = useCallback(
    (paramId: string): ReactNode =>
      trackId === undefined ? null : (
        <ParameterTarget mod={mod} trackIndex={trackIndex} trackId={trackId} paramId={paramId} paramName={store.getState().tracks[trackIndex]?.parameters.find((p) => p.id === paramId)?.name ?? paramId} />
      ),
    [mod, store, trackId, trackIndex],
  );
  return useMemo(
    () => ({ onBegin, onChange, onEnd, onToggleLock, onSetLocks, onClearSteps, overlay }),
    [onBegin, onChange, onEnd, onToggleLock, onSetLocks, onClearSteps, overlay],
  );
}

/** The selected track's parameter panel, wired to the store. */
export interface ParameterPanelProps {
  className?: string;
}

export function ParameterPanel({ className = "" }: ParameterPanelProps) {
  const store = useStoreInstance();
  const trackIndex = useStore((s) => s.selectedTrack);
  const track = useStore((s) => s.tracks[s.selectedTrack]);
  const catalogue = useStore((s) => s.catalogue);
  const mod = modulationOf(store);
  const edits = useParameterEdits(trackIndex);

  const picked = useStore((s) => (s.stepSelection?.track === s.selectedTrack ? s.stepSelection.steps : null));
  const panelTrack = useMemo<PanelTrack | null>(() => {
    if (track === undefined) return null;
    const voice = catalogue.find((v) => v.key === track.processorName)?.displayName ?? (track.isMaster ? "Master effects" : track.processorName);
    // With steps picked, each knob shows those steps' value.
    const parameters =
      picked === null
        ? track.parameters
        : track.parameters.map((p) => {
            const shown = pickedValue(p, picked);
            return { ...p, value: shown.value, modulatedValue: shown.value, picked: { own: shown.own, mixed: shown.mixed } };
          });
    return { index: trackIndex, name: track.name, color: trackColour(trackIndex), voice, locked: track.locked, parameters, picked: picked ?? undefined };
  }, [track, trackIndex, catalogue, picked]);

  const hasStepValues = track?.parameters.some((p) => p.automation.some(Boolean)) ?? false;

  const modulation = useTrackModulation(track?.trackId);
  const sync = useSyncState(track?.parameters);

  return (
    <div className={"flex flex-col " + className}>
      {track !== undefined && <ModulationBar mod={mod} trackIndex={trackIndex} hasStepValues={hasStepValues} />}
      <div className="min-h-0 flex-1">
      <KnobModulationContext.Provider value={modulation}>
      <SyncContext.Provider value={sync}>
      <ParameterPanelView
        track={panelTrack}
        lead={
          track !== undefined && !track.isMaster ? (
            <>
              <TrackSettings />
              <SelectedStep />
            </>
          ) : undefined
        }
        {...edits}
      />
      </SyncContext.Provider>
      </KnobModulationContext.Provider>
      </div>
    </div>
  );
}
