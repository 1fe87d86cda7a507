// What synced values play at, for the knobs of one track: the song's tempo
// and which of the track's sync switches are on.
import { createContext, useMemo, useRef } from "react";
import { useStore } from "../store";
import { syncSwitchesOn, type DisplayedParameter, type SyncState } from "./parameterDisplay";

export const SyncContext = createContext<SyncState | null>(null);

/** The sync state of a track's parameters, the same object while neither the
    tempo nor a switch changes, so that knobs re-render only then. */
export function useSyncState(parameters: readonly DisplayedParameter[] | undefined): SyncState {
  const tempo = useStore((s) => s.transport.tempo);
  const on = useMemo(() => syncSwitchesOn(parameters ?? []), [parameters]);
  const key = `${tempo}|${on.join(",")}`;
  const kept = useRef<{ key: string; state: SyncState } | null>(null);
  if (kept.current === null || kept.current.key !== key) kept.current = { key, state: { tempo, switchesOn: on } };
  return kept.current.state;
}
