import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LivePacer, METER_INTERVAL_MS, STEP_GAP_MS, STEP_GATHER_MS, TRIGGER_GATHER_MS, type Showing } from "./livePacer";

type Told = "step" | "trigger" | "meters";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

/** The showings (time and what) of a pacer told of each change at its time. */
function showingsOf(changes: readonly [number, Told][]): [number, string][] {
  const shown: [number, string][] = [];
  const pacer = new LivePacer((what: Showing[]) => shown.push([Date.now(), what.join("+")]));
  for (const [at, told] of changes) {
    vi.advanceTimersByTime(at - Date.now());
    pacer[told]();
  }
  vi.advanceTimersByTime(1000);
  pacer.dispose();
  expect(vi.getTimerCount()).toBe(0);
  return shown;
}

describe("the pacing of the live values", () => {
  it.each<[string, [number, Told][], [number, string][]]>([
    ["a step waits for its triggers", [[100, "step"], [130, "trigger"], [130, "trigger"]], [[130 + TRIGGER_GATHER_MS, "step"]]],
    ["a step with no triggers shows after its gathering time", [[100, "step"]], [[100 + STEP_GATHER_MS, "step"]]],
    ["a burst of triggers shows once", [[100, "trigger"], [102, "trigger"]], [[100 + TRIGGER_GATHER_MS, "step"]]],
    ["meters after a quiet interval show at once", [[100, "meters"]], [[100, "meters"]]],
    ["meters within an interval wait for its end", [[100, "meters"], [120, "meters"], [150, "meters"]], [[100, "meters"], [100 + METER_INTERVAL_MS, "meters"]]],
    ["meters ride along with a step", [[100, "meters"], [120, "step"], [140, "meters"], [150, "trigger"]], [[100, "meters"], [150 + TRIGGER_GATHER_MS, "step+meters"]]],
    ["meters wait for a step that gathers", [[100, "meters"], [150, "step"], [170, "meters"]], [[100, "meters"], [150 + STEP_GATHER_MS, "step+meters"]]],
    ["a trigger right after a showing waits for the gap", [[100, "trigger"], [110, "trigger"]], [[100 + TRIGGER_GATHER_MS, "step"], [100 + TRIGGER_GATHER_MS + STEP_GAP_MS, "step"]]],
    [
      "at 124 BPM, one showing a step: the step with its triggers and the meters",
      [[0, "step"], [10, "meters"], [30, "trigger"], [43, "meters"], [76, "meters"], [109, "meters"], [121, "step"], [142, "meters"], [151, "trigger"]],
      [[30 + TRIGGER_GATHER_MS, "step+meters"], [151 + TRIGGER_GATHER_MS, "step+meters"]],
    ],
  ])("%s", (_, changes, expected) => {
    expect(showingsOf(changes)).toEqual(expected);
  });
});
