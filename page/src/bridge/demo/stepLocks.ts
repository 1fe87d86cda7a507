// The demo engine's clearing of step values and its parameter locks. A clear
// is filed and answered at once; the work runs a moment later and is
// reported step by step, then as a full state. Lock changes are reported as
// a light state only, as the engine does.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";

type Raw = Record<string, unknown>;

export interface StepLocksHost {
  tracks: () => { parameters: Raw[] }[];
  emitFull: () => void;
  emitLight: () => void;
}

const field = (p: unknown, k: string): unknown => (p as Raw | undefined)?.[k];
const trackIndexOf = (p: unknown) => {
  const v = field(p, "trackIndex");
  return typeof v === "number" ? Math.trunc(v) : 0;
};

export function installStepLocks(fake: FakeBridge, host: StepLocksHost): void {
  const { tracks, emitFull, emitLight } = host;
  const badTrack = (t: number) => (tracks()[t] === undefined ? `ERROR: Invalid track index ${t}` : null);
  const clear = (param: Raw) => {
    param.automation = (param.automation as boolean[]).map(() => false);
    param.automationValues = (param.automationValues as unknown[]).map(() => null);
  };

  fake
    .handle(Code.CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK, (p) => {
      const t = trackIndexOf(p);
      const bad = badTrack(t);
      if (bad) return bad;
      for (const param of tracks()[t].parameters) clear(param);
      setTimeout(emitFull, 0);
      return `All step automations cleared for track ${t + 1}`;
    })
    .handle(Code.CLEAR_TRACK_PARAMETER_AUTOMATION, (p) => {
      const t = trackIndexOf(p);
      const id = field(p, "paramId");
      if (typeof id !== "string" || id === "") return "ERROR: Empty parameter ID";
      const bad = badTrack(t);
      if (bad) return bad;
      setTimeout(() => {
        const param = tracks()[t]?.parameters.find((x) => x.id === id);
        if (param !== undefined && param.locked !== true) {
          const steps = (param.automation as boolean[]).flatMap((on, s) => (on ? [s] : []));
          clear(param);
          for (const s of steps) fake.emit("stepParameterChanged", { trackIndex: t, stepIndex: s, paramId: id, value: 0, hasAutomation: false });
        }
        emitFull();
      }, 0);
      return `Cleared all step automations for parameter ${id} on track ${t + 1}`;
    })
    .handle(Code.SET_PARAMETER_LOCKS, (p) => {
      const t = trackIndexOf(p);
      const locked = typeof field(p, "locked") === "boolean" ? (field(p, "locked") as boolean) : true;
      const bad = badTrack(t);
      if (bad) return bad;
      const raw = field(p, "paramIds");
      const ids = Array.isArray(raw) ? raw.filter((e): e is string => typeof e === "string" && e !== "") : [];
      if (ids.length === 0) return "ERROR: No parameter ids given";
      for (const id of ids) {
        const param = tracks()[t].parameters.find((x) => x.id === id);
        if (param !== undefined) param.locked = locked;
      }
      emitLight();
      return `${ids.length} parameters ${locked ? "locked" : "unlocked"} for track ${t + 1}`;
    });
}
