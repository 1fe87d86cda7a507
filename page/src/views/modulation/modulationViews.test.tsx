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
    expect(marks.parentElement!.title).toContain("Macro 1: +50%");
  });

  it("writes a mapping's amount beside its bar, never over it", async () => {
    const { fake } = await page();
    await act(() => fake.call(Code.ADD_MACRO_MAPPING, { macroIndex: 0, trackId: "track1", paramId: "kick_decay", range: -0.4 }));
    fireEvent.click(screen.getByRole("tab", { name: "Modulation" }));
    await settle();
    const row = screen.getByTestId("mapping-row");
    const bar = within(row).getByTestId("mapping-amount");
    const text = within(row).getByTestId("mapping-amount-text");
    expect(text.textContent).toBe("-40%");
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
