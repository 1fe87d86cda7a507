/*
  Parameter locks and clearing a parameter's step values, beside the main store.

  clearParameterSteps(store, track, paramId)*         every step's own value of one parameter, on all steps; the
                                                      engine clears later, reports each cleared step and then
                                                      the whole state, and keeps the undo step itself
  setParameterLocks(store, track, paramIds, locked)*  several locks set to one state in one call; the engine
                                                      reports only a light state, so the page's edit is what shows
  (* shown at once, taken back with a toast when the engine refuses)
*/
import { Code } from "../bridge/codes";
import { withTrack } from "./state";
import type { SendResult, Store } from "./store";

const paramKey = (track: number, paramId: string) => `param:${track}:${paramId}`;

/** What the engine's reply to a lock change tells: how many ids it took, the new state, the track (counted from 0). */
export interface LocksReply {
  count: number;
  locked: boolean;
  track: number;
}

export function parseLocksReply(reply: unknown): LocksReply | null {
  if (typeof reply !== "string") return null;
  const m = /^(\d+) parameters (locked|unlocked) for track (\d+)$/.exec(reply.trim());
  if (m === null) return null;
  return { count: Number(m[1]), locked: m[2] === "locked", track: Number(m[3]) - 1 };
}

export function clearParameterSteps(store: Store, track: number, paramId: string): Promise<SendResult> {
  const t = store.getState().tracks[track];
  const p = t?.parameters.find((x) => x.id === paramId);
  // The engine leaves a locked parameter's step values alone.
  if (p === undefined || p.locked || !p.automation.some(Boolean)) return Promise.resolve({ ok: false, reply: undefined });
  return store.edit(
    [paramKey(track, paramId)],
    (s) =>
      withTrack(s, track, (tr) => ({
        ...tr,
        parameters: tr.parameters.map((q) => (q.id === paramId ? { ...q, automation: q.automation.map(() => false), automationValues: q.automationValues.map(() => null) } : q)),
      })),
    Code.CLEAR_TRACK_PARAMETER_AUTOMATION,
    { trackIndex: track, paramId },
  );
}

export function setParameterLocks(store: Store, track: number, paramIds: readonly string[], locked: boolean): Promise<SendResult> {
  const ids = [...new Set(paramIds.filter((id) => id !== ""))];
  if (store.getState().tracks[track] === undefined || ids.length === 0) return Promise.resolve({ ok: false, reply: undefined });
  const wanted = new Set(ids);
  return store.edit(
    ids.map((id) => paramKey(track, id)),
    (s) => withTrack(s, track, (t) => ({ ...t, parameters: t.parameters.map((p) => (wanted.has(p.id) ? { ...p, locked } : p)) })),
    Code.SET_PARAMETER_LOCKS,
    { trackIndex: track, paramIds: ids, locked },
    {
      // A reply that does not say it took every id in the asked state leaves the locks as the engine reports them.
      accept: (r) => {
        const parsed = parseLocksReply(r);
        return parsed !== null && parsed.count === ids.length && parsed.locked === locked && parsed.track === track;
      },
    },
  );
}
