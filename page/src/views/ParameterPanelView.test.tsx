import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, within } from "@testing-library/react";
import { ParameterPanelView, type PanelTrack } from "./ParameterPanelView";
import type { DisplayedParameter, ParameterDefinition } from "./parameterDisplay";

afterEach(cleanup);

function param(id: string, over: Partial<DisplayedParameter>, def: Partial<Omit<ParameterDefinition, "ui">> & { ui?: Partial<ParameterDefinition["ui"]> }): DisplayedParameter {
  const { ui, ...rest } = def;
  const min = over.minValue ?? 0;
  const max = over.maxValue ?? 1;
  return {
    id,
    name: id,
    category: "",
    minValue: min,
    maxValue: max,
    step: 0.01,
    value: min,
    modulatedValue: over.value ?? min,
    locked: false,
    ...over,
    registryDef: {
      name: id,
      description: `${id} help`,
      type: 0,
      category: "Voice",
      subcategory: "Voice",
      flags: 0,
      constraints: { minValue: min, maxValue: max, step: over.step ?? 0.01 },
      defaultValue: min,
      ...rest,
      ui: { scalingCurve: 0, coarseSensitivity: 0.01, fineSensitivity: 0.002, unit: "", format: "%.2f", ...ui },
    },
  };
}

const track: PanelTrack = {
  index: 2,
  name: "Kick",
  color: "#f80",
  voice: "FM Kick",
  locked: false,
  parameters: [
    param("kick_tune", { minValue: 0, maxValue: 100, step: 1, value: 40, modulatedValue: 55 }, { defaultValue: 50, ui: { format: "%.0f", unit: "%" } }),
    param("delay_enabled", { value: 0, step: 1 }, { type: 2, category: "Delay", subcategory: "Delay" }),
    param("delay_mix", { value: 0.3 }, { category: "Delay", subcategory: "Delay", ui: { unit: "%" } }),
    param("filter_type", { maxValue: 4, step: 1, value: 1 }, { type: 4, category: "Filter", subcategory: "Filter", ui: { choiceLabels: ["LP", "HP", "BP", "Notch", "Comb"] } }),
  ],
};

function setup(t: PanelTrack = track) {
  const edits = { onBegin: vi.fn(), onChange: vi.fn(), onEnd: vi.fn(), onToggleLock: vi.fn() };
  const view = render(<ParameterPanelView track={t} {...edits} />);
  return { edits, view };
}

describe("ParameterPanelView", () => {
  it("shows each group with its values' texts, and the modulated value beside the base", () => {
    const { view } = setup();
    const groups = view.getAllByTestId("parameter-group");
    expect(groups.map((g) => g.dataset.group)).toEqual(["Voice", "Delay", "Filter"]);
    expect(view.getByTestId("param-kick_tune-text").textContent).toBe("40 %");
    expect(view.getByTestId("param-kick_tune").textContent).toContain("→ 55 %");
    expect(view.getByTestId("param-filter_type-text").textContent).toBe("HP");
    expect(view.queryByTestId("param-delay_mix")!.textContent).not.toContain("→");
  });

  it("heads an effect with its switch, which turns it on as one edit", () => {
    const { view, edits } = setup();
    const delay = view.getAllByTestId("parameter-group")[1];
    expect(delay.dataset.effect).toBe("off");
    expect(within(delay).queryByTestId("param-delay_enabled")).toBeNull();
    fireEvent.click(within(delay).getByRole("button", { name: "Delay on" }));
    expect(edits.onBegin).toHaveBeenCalledWith("delay_enabled");
    expect(edits.onChange).toHaveBeenCalledWith("delay_enabled", 1);
    expect(edits.onEnd).toHaveBeenCalledWith("delay_enabled");
  });

  it("drags a knob on the step grid, finer with Shift, as one gesture", () => {
    const { view, edits } = setup();
    const knob = within(view.getByTestId("param-kick_tune")).getByRole("slider");
    fireEvent.pointerDown(knob, { button: 0, pointerId: 3, clientY: 100 });
    fireEvent.pointerMove(knob, { pointerId: 3, clientY: 90 });
    fireEvent.pointerMove(knob, { pointerId: 3, clientY: 80, shiftKey: true });
    fireEvent.pointerUp(knob, { pointerId: 3, clientY: 80 });
    expect(edits.onBegin).toHaveBeenCalledTimes(1);
    expect(edits.onChange.mock.calls).toEqual([
      ["kick_tune", 50],
      ["kick_tune", 52],
    ]);
    expect(edits.onEnd).toHaveBeenCalledTimes(1);
  });

  it("makes no edit for a press without movement nor a plain double-click, and resets to the default on a double-click with Ctrl or Alt", () => {
    const { view, edits } = setup();
    const knob = within(view.getByTestId("param-kick_tune")).getByRole("slider");
    fireEvent.pointerDown(knob, { button: 0, pointerId: 1, clientY: 50 });
    fireEvent.pointerUp(knob, { pointerId: 1, clientY: 50 });
    expect(edits.onBegin).not.toHaveBeenCalled();
    // A plain double-click on the dial is a slip too easily made.
    fireEvent.doubleClick(knob);
    expect(edits.onChange).not.toHaveBeenCalled();
    fireEvent.doubleClick(knob, { ctrlKey: true });
    expect(edits.onChange).toHaveBeenCalledExactlyOnceWith("kick_tune", 50);
    expect(edits.onEnd).toHaveBeenCalledTimes(1);
  });

  it("takes a typed value: a double-click on the value or Enter on the knob opens it, Enter applies, Escape cancels", () => {
    const { view, edits } = setup();
    const cell = within(view.getByTestId("param-kick_tune"));
    fireEvent.doubleClick(cell.getByTestId("param-kick_tune-text"));
    const entry = cell.getByTestId("param-kick_tune-entry") as HTMLInputElement;
    expect(entry.value).toBe("40 %");
    expect(edits.onChange).not.toHaveBeenCalled();
    fireEvent.change(entry, { target: { value: "72" } });
    fireEvent.keyDown(entry, { key: "Enter" });
    expect(edits.onBegin).toHaveBeenCalledExactlyOnceWith("kick_tune");
    expect(edits.onChange).toHaveBeenCalledExactlyOnceWith("kick_tune", 72);
    expect(edits.onEnd).toHaveBeenCalledTimes(1);
    expect(cell.queryByTestId("param-kick_tune-entry")).toBeNull();

    // Escape leaves the value as it was; text that names no value keeps the field open.
    fireEvent.keyDown(cell.getByRole("slider"), { key: "Enter" });
    fireEvent.change(cell.getByTestId("param-kick_tune-entry"), { target: { value: "loud" } });
    fireEvent.keyDown(cell.getByTestId("param-kick_tune-entry"), { key: "Enter" });
    expect(cell.getByTestId("param-kick_tune-entry").getAttribute("aria-invalid")).toBe("true");
    fireEvent.keyDown(cell.getByTestId("param-kick_tune-entry"), { key: "Escape" });
    expect(cell.queryByTestId("param-kick_tune-entry")).toBeNull();
    expect(edits.onChange).toHaveBeenCalledTimes(1);

    // A choice takes its label; the knob itself still resets on a double-click with Ctrl.
    const mode = within(view.getByTestId("param-filter_type"));
    fireEvent.doubleClick(mode.getByTestId("param-filter_type-text"));
    fireEvent.change(mode.getByTestId("param-filter_type-entry"), { target: { value: "notch" } });
    fireEvent.keyDown(mode.getByTestId("param-filter_type-entry"), { key: "Enter" });
    expect(edits.onChange).toHaveBeenLastCalledWith("filter_type", 3);
    fireEvent.doubleClick(cell.getByRole("slider"), { ctrlKey: true });
    expect(edits.onChange).toHaveBeenLastCalledWith("kick_tune", 50);
  });

  it("does not move a locked parameter, and offers to unlock it", () => {
    const locked = { ...track, parameters: track.parameters.map((p) => (p.id === "kick_tune" ? { ...p, locked: true } : p)) };
    const { view, edits } = setup(locked);
    const cell = view.getByTestId("param-kick_tune").parentElement!;
    const knob = within(cell).getByRole("slider");
    fireEvent.pointerDown(knob, { button: 0, pointerId: 1, clientY: 50 });
    fireEvent.pointerMove(knob, { pointerId: 1, clientY: 10 });
    fireEvent.doubleClick(knob);
    expect(edits.onChange).not.toHaveBeenCalled();
    fireEvent.click(within(cell).getByRole("button", { name: "Lock kick_tune" }));
    expect(edits.onToggleLock).toHaveBeenCalledWith("kick_tune");
  });
});

describe("the keyboard", () => {
  it("moves a focused knob by ten pixels' worth per arrow, finer with Shift, at least one step, and keeps the grid's keys from it", () => {
    const { view, edits } = setup();
    const seenByGrid: boolean[] = [];
    const grid = (e: KeyboardEvent) => seenByGrid.push(e.defaultPrevented);
    window.addEventListener("keydown", grid);
    const tune = within(view.getByTestId("param-kick_tune")).getByRole("slider");
    fireEvent.keyDown(tune, { key: "ArrowUp" });
    fireEvent.keyDown(tune, { key: "ArrowDown", shiftKey: true });
    // Ten pixels move a five-choice knob less than one choice: it still takes one.
    fireEvent.keyDown(within(view.getByTestId("param-filter_type")).getByRole("slider"), { key: "ArrowRight" });
    window.removeEventListener("keydown", grid);
    expect(edits.onChange.mock.calls).toEqual([
      ["kick_tune", 50],
      ["kick_tune", 38],
      ["filter_type", 2],
    ]);
    expect([edits.onBegin.mock.calls.length, edits.onEnd.mock.calls.length]).toEqual([3, 3]);
    expect(seenByGrid).toEqual([true, true, true]);
  });
});

describe("slow drags", () => {
  it("add up the pixels of moves too small to reach a step alone", () => {
    const { view, edits } = setup();
    const knob = within(view.getByTestId("param-kick_tune")).getByRole("slider");
    // Each 1-pixel fine move is 0.2 of the 1 % step; five of them make one.
    fireEvent.pointerDown(knob, { button: 0, pointerId: 4, clientY: 100 });
    for (let y = 99; y >= 90; --y) fireEvent.pointerMove(knob, { pointerId: 4, clientY: y, shiftKey: true });
    fireEvent.pointerUp(knob, { pointerId: 4, clientY: 90 });
    expect(edits.onChange.mock.calls.map((c) => c[1])).toEqual([41, 42]);
  });
});

describe("ParameterPanelView's locks and step values", () => {
  const withLocks = (locked: string[], automation: Record<string, number[]> = {}): PanelTrack => ({
    ...track,
    parameters: track.parameters.map((p) => ({
      ...p,
      locked: locked.includes(p.id),
      automation: Array.from({ length: 64 }, (_, s) => (automation[p.id] ?? []).includes(s)),
    })),
  });
  const mount = (t: PanelTrack) => {
    const edits = { onBegin: vi.fn(), onChange: vi.fn(), onEnd: vi.fn(), onToggleLock: vi.fn(), onSetLocks: vi.fn(), onClearSteps: vi.fn() };
    return { edits, view: render(<ParameterPanelView track={t} {...edits} />) };
  };

  it.each([
    { what: "none of the group locked: locks all", locked: [], button: "Lock all Delay parameters", sends: true },
    { what: "some of the group locked: locks all", locked: ["delay_mix"], button: "Lock all Delay parameters", sends: true },
    { what: "all of the group locked: unlocks all", locked: ["delay_enabled", "delay_mix"], button: "Unlock all Delay parameters", sends: false },
  ])("$what", ({ locked, button, sends }) => {
    const { edits, view } = mount(withLocks(locked));
    const group = view.getAllByTestId("parameter-group").find((g) => g.dataset.group === "Delay")!;
    fireEvent.click(within(group).getByRole("button", { name: button }));
    expect(edits.onSetLocks).toHaveBeenCalledWith(["delay_enabled", "delay_mix"], sends);
  });

  it.each([
    { what: "locks every parameter of the track", locked: ["kick_tune"], button: "Lock all parameters of Kick", sends: true },
    { what: "unlocks them when all are locked", locked: ["kick_tune", "delay_enabled", "delay_mix", "filter_type"], button: "Unlock all parameters of Kick", sends: false },
  ])("the header $what", ({ locked, button, sends }) => {
    const { edits, view } = mount(withLocks(locked));
    fireEvent.click(view.getByRole("button", { name: button }));
    expect(edits.onSetLocks).toHaveBeenCalledWith(["kick_tune", "delay_enabled", "delay_mix", "filter_type"], sends);
  });

  it("says in each lock's tooltip what a locked parameter keeps", () => {
    const { view } = mount(withLocks(["delay_mix"]));
    const keeps = "A locked parameter keeps its value and its step values: no edit, clear or randomise changes them.";
    const group = view.getAllByTestId("parameter-group").find((g) => g.dataset.group === "Delay")!;
    expect(within(group).getByRole("button", { name: "Lock all Delay parameters" }).title).toBe(`Some locked: click to lock all Delay parameters. ${keeps}`);
    expect(view.getByRole("button", { name: "Lock all parameters of Kick" }).title).toBe(`Some locked: click to lock all parameters of Kick. ${keeps}`);
    const own = view.getAllByRole("button", { name: /^Lock / }).filter((b) => b.getAttribute("aria-pressed") !== null && !b.getAttribute("aria-label")!.startsWith("Lock all"));
    expect(own.length).toBeGreaterThan(0);
    for (const b of own) expect(b.title).toContain(keeps);
  });

  it("offers clearing on all steps only on a knob with step values, counted, and not while it is locked", () => {
    const { edits, view } = mount(withLocks(["filter_type"], { delay_mix: [0, 5, 9], filter_type: [2] }));
    const clear = view.getByRole("button", { name: "Clear delay_mix on all steps" });
    expect(clear.textContent).toContain("3");
    expect(view.queryByRole("button", { name: "Clear kick_tune on all steps" })).toBeNull();
    expect((view.getByRole("button", { name: "Clear filter_type on all steps" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(clear);
    expect(edits.onClearSteps).toHaveBeenCalledWith("delay_mix");
  });
});
