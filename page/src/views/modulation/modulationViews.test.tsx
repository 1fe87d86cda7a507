import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Code } from "../../bridge/codes";
import { modulationOf } from "../../store/modulation";
import { page, settle } from "../testPage";

afterEach(cleanup);

const knob = (id: string) => screen.getByTestId(`param-${id}`);
const ranges = (id: string) => [...knob(id).querySelectorAll('[data-testid="modulation-range"]')].map((r) => [(r as SVGElement).dataset.from, (r as SVGElement).dataset.to]);
const dot = (id: string) => (knob(id).querySelector("[data-modulated]") as SVGElement | null)?.dataset.position;

describe("modulation where it acts", () => {
  it("draws a mapped knob's reach, and the value it plays now as it moves", async () => {
    const { fake } = await page();
    expect(ranges("kick_decay")).toEqual([]);
    await act(() => fake.call(Code.ADD_MACRO_MAPPING, { macroIndex: 0, trackId: "track1", paramId: "kick_decay", range: 0.5 }));
    await act(() => fake.call(Code.ADD_LFO_MAPPING, { lfoIndex: 1, trackId: "track1", paramId: "kick_pitch", depth: 0.25, bipolar: true }));
    await settle();
    // Decay is 380 of 10..2000 ms: its travel starts at 0.186.
    expect(ranges("kick_decay")).toEqual([["0.186", "0.686"]]);
    expect(dot("kick_decay")).toBe("0.186");
    await act(() => fake.call(Code.SET_MACRO_VALUE, { macroIndex: 0, value: 0.5 }));
    expect(dot("kick_decay")).toBe("0.436");
    expect(screen.getByTestId("param-kick_decay-live").textContent).toBe("878 ms");

    // The LFO's output comes with the live values. Pitch is 48 of 20..200 Hz
    // (0.156 of its travel); the swing down stops at the travel's start.
    expect(ranges("kick_pitch")).toEqual([["0.000", "0.406"]]);
    act(() => fake.emit("lfoPositionUpdate", { phases: [0, 0.25], values: [0, 1] }));
    expect(dot("kick_pitch")).toBe("0.406");
    act(() => fake.emit("lfoPositionUpdate", { phases: [0, 0.5], values: [0, 0] }));
    expect(dot("kick_pitch")).toBe("0.156");
    act(() => fake.emit("lfoPositionUpdate", { phases: [0, 0.75], values: [0, -1] }));
    expect(dot("kick_pitch")).toBe("0.000");
  });

  it("names its sources in their colours, unlike the parameter's lock", async () => {
    const { fake } = await page();
    await act(() => fake.call(Code.ADD_MACRO_MAPPING, { macroIndex: 0, trackId: "track1", paramId: "kick_decay", range: 0.5 }));
    await act(() => fake.call(Code.ADD_LFO_MAPPING, { lfoIndex: 2, trackId: "track1", paramId: "kick_decay", depth: 0.5, bipolar: false }));
    await settle();
    const marks = within(knob("kick_decay").parentElement!).getByTestId("modulation-marks");
    expect([...marks.children].map((m) => m.textContent)).toEqual(["M1", "∿3"]);
    expect((marks.children[0] as HTMLElement).style.color).not.toBe("");
    const lock = within(knob("kick_decay").parentElement!).getByRole("button", { name: "Lock Decay" });
    expect(lock.textContent).toBe("L");
    expect([...marks.children].some((m) => m.textContent === lock.textContent)).toBe(false);
    expect(marks.parentElement!.title).toContain("Macro 1: +50 %");
  });

  it("writes a mapping's amount beside its bar, never over it", async () => {
    const { fake } = await page();
    await act(() => fake.call(Code.ADD_MACRO_MAPPING, { macroIndex: 0, trackId: "track1", paramId: "kick_decay", range: -0.4 }));
    fireEvent.click(screen.getByRole("tab", { name: "Modulation" }));
    await settle();
    const row = screen.getByTestId("mapping-row");
    const bar = within(row).getByTestId("mapping-amount");
    const text = within(row).getByTestId("mapping-amount-text");
    expect(text.textContent).toBe("-40 %");
    expect(bar.contains(text)).toBe(false);
    expect(bar.textContent).toBe("");
  });
});

describe("a knob in the mapping mode", () => {
  it("writes the mapping's amount where the selected step's value stood, not over it", async () => {
    const { fake, store } = await page();
    await act(() => fake.call(Code.APPLY_BATCH_STEP_CHANGES, { trackIndex: 1, stepParameters: [{ paramId: "kick_decay", changes: [{ stepIndex: 4, value: 900 }] }] }));
    await act(() => store.refresh(true));
    act(() => store.setCursor(1, 4));
    await settle();
    const label = () => knob("kick_decay").parentElement!.querySelector('[data-testid="step-value"]');
    expect(label()?.textContent).toBe("S5 900 ms");

    act(() => modulationOf(store).arm({ kind: "macro", index: 0 }));
    await act(() => modulationOf(store).addMapping({ kind: "macro", index: 0 }, "track1", "kick_decay", 0.5));
    await settle();
    const target = knob("kick_decay").parentElement!.querySelector('[data-testid="map-target"]')!;
    expect(target.textContent).toBe("+50 %");
    expect(label()).toBeNull();

    act(() => modulationOf(store).arm(null));
    await settle();
    expect(label()?.textContent).toBe("S5 900 ms");
  });
});

describe("an LFO's free rate", () => {
  it("covers the whole range the engine runs, from 0.01 to 100 Hz, and moves on from a rate past 20 Hz", async () => {
    const { fake, store } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Modulation" }));
    fireEvent.pointerDown(screen.getAllByTestId("lfo-card")[0]);
    await settle();
    // A rate the host set, above what a knob to 20 Hz could hold.
    await act(() => modulationOf(store).setLfoSetting(0, "freeRate", 50));
    const rate = within(screen.getAllByTestId("lfo-0-rate")[0]).getByRole("slider");
    expect([rate.getAttribute("aria-valuemin"), rate.getAttribute("aria-valuemax")]).toEqual(["0.01", "100"]);
    fake.calls.length = 0;
    fireEvent.keyDown(rate, { key: "ArrowUp" });
    await settle();
    const sent = fake.callsOf(Code.SET_LFO_FREE_RATE) as { rate: number }[];
    expect(sent).toHaveLength(1);
    expect(sent[0].rate).toBeGreaterThan(50);
    expect(sent[0].rate).toBeLessThanOrEqual(100);
    // The low rates keep fine steps: an arrow from 0.1 Hz moves by a fraction
    // of a hertz, where a straight taper over the range would jump by 10 Hz.
    await act(() => modulationOf(store).setLfoSetting(0, "freeRate", 0.1));
    fake.calls.length = 0;
    fireEvent.keyDown(rate, { key: "ArrowUp" });
    await settle();
    const low = (fake.callsOf(Code.SET_LFO_FREE_RATE) as { rate: number }[])[0].rate;
    expect(low).toBeGreaterThan(0.1);
    expect(low).toBeLessThan(0.5);
  });
});

describe("percent", () => {
  it("reads one way wherever it shows: a mapping's amount, a macro and an amount knob", async () => {
    const { fake, store } = await page();
    await act(() => fake.call(Code.ADD_MACRO_MAPPING, { macroIndex: 0, trackId: "track1", paramId: "kick_decay", range: 0.88 }));
    await act(() => modulationOf(store).setMacroValue(0, 0.36, false));
    await act(() => modulationOf(store).setLfoSetting(0, "phase", 0.3));
    fireEvent.click(screen.getByRole("tab", { name: "Modulation" }));
    await settle();
    const mapping = within(screen.getByTestId("mapping-row")).getByTestId("mapping-amount-text").textContent;
    const macro = screen.getByTestId("macro-0-text").textContent;
    fireEvent.pointerDown(screen.getAllByTestId("lfo-card")[0]);
    await settle();
    const phase = screen.getByTestId("lfo-0-phase-text").textContent;
    expect([mapping, macro, phase]).toEqual(["+88 %", "36 %", "30 %"]);
  });
});
