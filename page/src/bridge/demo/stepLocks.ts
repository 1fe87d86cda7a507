// The demo engine's clearing of a track's step values: the engine files the
// request, answers at once, and reports the result as a full state.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";

type Raw = Record<string, unknown>;

export function installStepLocks(fake: FakeBridge, tracks: () => { parameters: Raw[] }[], emitFull: () => void): void {
  fake.handle(Code.CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK, (p) => {
    const v = (p as Raw | undefined)?.trackIndex;
    const t = typeof v === "number" ? Math.trunc(v) : 0;
    const track = tracks()[t];
    if (track === undefined) return `ERROR: Invalid track index ${t}`;
    for (const param of track.parameters) {
      param.automation = (param.automation as boolean[]).map(() => false);
      param.automationValues = (param.automationValues as unknown[]).map(() => null);
    }
    setTimeout(emitFull, 0);
    return `All step automations cleared for track ${t + 1}`;
  });
}
