import { act, renderHook } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { Code } from "../../bridge/codes";
import { installDemoEngine } from "../../bridge/demoEngine";
import { FakeBridge } from "../../bridge/fakeBridge";
import { Store, StoreContext } from "../../store";
import { modulationOf } from "../../store/modulation";
import { initialState } from "../../store/state";
import { makeSpec, ScalingCurve } from "../parameterDisplay";
import { knobModulation, modulationKey, useTrackModulation } from "./knobModulation";

/** A state with the mappings given onto track "t1" parameter "p", and the sources' values now. */
function state(o: { macros?: [index: number, range: number, value: number][]; lfos?: [index: number, depth: number, bipolar: boolean, output: number][] }) {
  const s = initialState();
  for (const [index, range, value] of o.macros ?? []) {
    s.macros.mappings[String(index)] = [{ trackId: "t1", paramId: "p", range }];
    s.macros.values[index] = value;
  }
  const values = new Array<number>(8).fill(0);
  for (const [index, depth, bipolar, output] of o.lfos ?? []) {
    s.lfos[index] = { ...s.lfos[index], mappings: [{ trackId: "t1", paramId: "p", depth, bipolar }] };
    values[index] = output;
  }
  return { ...s, live: { ...s.live, lfo: { phases: [], values } } };
}

const linear = makeSpec({ min: 0, max: 100, step: 0 });

describe("what a knob shows of its modulation", () => {
  const rows: { what: string; s: ReturnType<typeof state>; base: number; ranges: [number, number][]; live: number; marks: string[] }[] = [
    { what: "a macro reaches its range from the value and plays its share of it", s: state({ macros: [[0, 0.5, 0.4]] }), base: 20, ranges: [[0.2, 0.7]], live: 40, marks: ["M1"] },
    { what: "a negative range reaches down", s: state({ macros: [[2, -0.3, 1]] }), base: 50, ranges: [[0.2, 0.5]], live: 20, marks: ["M3"] },
    { what: "a bipolar LFO swings both ways", s: state({ lfos: [[1, 0.25, true, -1]] }), base: 50, ranges: [[0.25, 0.75]], live: 25, marks: ["∿2"] },
    { what: "a one-way LFO rises from the value", s: state({ lfos: [[0, 0.4, false, 0]] }), base: 10, ranges: [[0.1, 0.5]], live: 30, marks: ["∿1"] },
    { what: "the reach and the value stay inside the travel", s: state({ macros: [[0, 1, 1]] }), base: 80, ranges: [[0.8, 1]], live: 100, marks: ["M1"] },
    { what: "sources add up", s: state({ macros: [[0, 0.2, 1]], lfos: [[0, 0.1, true, 1]] }), base: 30, ranges: [[0.3, 0.5], [0.2, 0.4]], live: 60, marks: ["M1", "∿1"] },
  ];
  for (const { what, s, base, ranges, live, marks } of rows)
    it(what, () => {
      const m = knobModulation(modulationKey(s, "t1", "p"), "p", linear, base)!;
      expect(m.ranges.map((r) => [Number(r.from.toFixed(6)), Number(r.to.toFixed(6))])).toEqual(ranges);
      expect(m.live).toBeCloseTo(live, 6);
      expect(m.marks.map((x) => x.label)).toEqual(marks);
    });

  it("follows the knob's curve: offsets add along its travel, not its numbers", () => {
    const log = makeSpec({ min: 20, max: 20000, curve: ScalingCurve.logarithmic });
    const m = knobModulation(modulationKey(state({ macros: [[0, 0.5, 1]] }), "t1", "p"), "p", log, 20)!;
    expect(m.live).toBeCloseTo(Math.sqrt(20 * 20000), 3);
  });

  it("shows nothing on an unmapped parameter, or one of another track", () => {
    const s = state({ macros: [[0, 0.5, 1]] });
    expect(modulationKey(s, "t1", "other")).toBe("");
    expect(modulationKey(s, "t2", "p")).toBe("");
    expect(knobModulation("", "p", linear, 0)).toBeNull();
  });

  it("changes its key only when what it shows changes, so a knob redraws only then", () => {
    const a = state({ lfos: [[0, 0.5, true, 0.3]] });
    const b = state({ lfos: [[0, 0.5, true, 0.3]] });
    b.live.lfo.values[5] = 0.9; // an LFO that maps nothing here
    expect(modulationKey(a, "t1", "p")).toBe(modulationKey(b, "t1", "p"));
    b.live.lfo.values[0] = 0.31;
    expect(modulationKey(a, "t1", "p")).not.toBe(modulationKey(b, "t1", "p"));
  });
});

describe("a knob on the page", () => {
  it("follows the LFOs only while one moves it, so the engine sends their values only then", async () => {
    const fake = new FakeBridge();
    installDemoEngine(fake);
    fake.handle(Code.RECORD_MINIMAL_UNDO, "Undo recorded");
    const store = new Store(fake);
    const mod = modulationOf(store);
    await store.start();
    const told = () => fake.callsOf(Code.SET_LIVE_VALUES_SHOWN);
    const lfoAt = (value: number) => act(() => fake.emit("lfoPositionUpdate", { phases: [0], values: [value] }));
    let renders = 0;
    const wrapper = ({ children }: { children: ReactNode }) => createElement(StoreContext.Provider, { value: store }, children);
    const { result } = renderHook(
      () => {
        renders++;
        return useTrackModulation("track1")("kick_decay", linear, 50);
      },
      { wrapper },
    );
    await act(async () => {});

    expect(result.current).toBeNull();
    const before = renders;
    lfoAt(0.5);
    expect(renders).toBe(before);
    expect(told()).toEqual([]);

    await act(async () => void (await mod.addMapping({ kind: "lfo", index: 0 }, "track1", "kick_decay", 0.5)));
    expect(told()).toEqual([{ topics: ["lfo"] }]);
    // A one-way LFO half up at 0.
    lfoAt(0);
    expect(result.current?.live).toBeCloseTo(75, 6);
    lfoAt(1);
    expect(result.current?.live).toBeCloseTo(100, 6);

    await act(async () => void (await mod.removeMapping({ kind: "lfo", index: 0 }, "track1", "kick_decay")));
    expect(result.current).toBeNull();
    expect(told().at(-1)).toEqual({ topics: [] });
    store.dispose();
  });
});
