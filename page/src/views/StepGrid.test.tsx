import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, within } from "@testing-library/react";
import { Code } from "../bridge/codes";
import { demoKit, installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { Store, StoreContext } from "../store";
import { ParameterPanel } from "./ParameterPanel";
import { StepGrid } from "./StepGrid";

afterEach(cleanup);

/** The demo kit (master, kick, snare, hat, clap) behind a started store, with the grid and the panel. */
async function mount() {
  const fake = new FakeBridge();
  installDemoEngine(fake, { tracks: demoKit() });
  const store = new Store(fake);
  await store.start();
  const view = render(
    <StoreContext.Provider value={store}>
      <StepGrid />
      <ParameterPanel />
    </StoreContext.Provider>,
  );
  const cell = (t: number, s: number) => view.container.querySelector<HTMLElement>(`[data-step-cell][data-track-index="${t}"][data-step-index="${s}"]`)!;
  const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
  return { fake, store, view, cell, settle };
}

describe("StepGrid with the store", () => {
  it("says the song is loading until its first state arrives, and that there are no drum tracks only for a song without them", async () => {
    for (const [kit, after] of [
      [demoKit(), null],
      [demoKit().slice(0, 1), "No drum tracks yet: add one from the track list."],
    ] as const) {
      const fake = new FakeBridge();
      installDemoEngine(fake, { tracks: kit });
      const store = new Store(fake);
      const view = render(
        <StoreContext.Provider value={store}>
          <StepGrid />
        </StoreContext.Provider>,
      );
      expect(view.container.textContent).toContain("Loading the song…");
      expect(view.container.textContent).not.toContain("No drum tracks yet");
      await act(() => store.start());
      expect(view.container.textContent).not.toContain("Loading the song…");
      if (after === null) expect(view.container.textContent).not.toContain("No drum tracks yet");
      else expect(view.container.textContent).toContain(after);
      view.unmount();
    }
  });

  it("sends a stroke over two tracks as one batch per track, the first opening the undo step", async () => {
    const { fake, store, cell, settle } = await mount();
    const from = fake.calls.length;
    fireEvent.pointerDown(cell(1, 1), { button: 0, pointerId: 1 });
    fireEvent.pointerOver(cell(1, 2), { pointerId: 1 });
    fireEvent.pointerOver(cell(2, 2), { pointerId: 1 });
    fireEvent.pointerOver(cell(2, 3), { pointerId: 1 });
    act(() => void window.dispatchEvent(new PointerEvent("pointerup", { pointerId: 1 })));
    // Shown before any reply.
    expect(store.getState().tracks[2].steps.slice(0, 4)).toEqual([false, false, true, true]);
    await settle();
    const batches = fake.calls.slice(from).filter((c) => c.code === Code.APPLY_BATCH_STEP_CHANGES).map((c) => c.payload);
    expect(batches).toEqual([
      { trackIndex: 1, undoDescription: "Paint Steps", stepToggles: [{ stepIndex: 1, value: true }, { stepIndex: 2, value: true }] },
      { trackIndex: 2, undoDescription: "Paint Steps", beginUndoTransaction: false, stepToggles: [{ stepIndex: 2, value: true }, { stepIndex: 3, value: true }] },
    ]);
    expect(cell(2, 3).dataset.on).toBe("true");
    // One undo takes the whole stroke back.
    await act(() => store.undo());
    await settle();
    expect([cell(1, 1), cell(1, 2), cell(2, 2), cell(2, 3)].map((c) => c.dataset.on)).toEqual(["false", "false", "false", "false"]);
  });

  it("takes a step back when the engine refuses the batch, and says why", async () => {
    const { fake, store, cell, settle } = await mount();
    fake.handle(Code.APPLY_BATCH_STEP_CHANGES, "ERROR: Invalid track index 1");
    fireEvent.click(cell(1, 1));
    expect(cell(1, 1).dataset.on).toBe("true");
    await settle();
    expect(cell(1, 1).dataset.on).toBe("false");
    expect(store.getState().toasts.map((t) => t.message)).toContain("Invalid track index 1");
  });

  it("selects the clicked step's track for the panel and shows that step's values", async () => {
    const { store, view, cell, settle } = await mount();
    fireEvent.click(cell(3, 6));
    await settle();
    expect(store.getState().selectedTrack).toBe(3);
    expect(view.getByTestId("parameter-panel").dataset.trackIndex).toBe("3");
    const inspector = view.getByTestId("step-inspector");
    expect([inspector.dataset.trackIndex, inspector.dataset.stepIndex]).toEqual(["3", "6"]);
  });
});

describe("the selected step's values with the store", () => {
  it("shows a drag's value as it moves and sends it once, on release, as one batch", async () => {
    const { fake, view, cell, settle } = await mount();
    fireEvent.click(cell(1, 4));
    await settle();
    const from = fake.calls.length;
    const knob = within(view.getByTestId("step-trigger_probability")).getByRole("slider");
    fireEvent.pointerDown(knob, { button: 0, pointerId: 5, clientY: 100 });
    fireEvent.pointerMove(knob, { pointerId: 5, clientY: 110 });
    fireEvent.pointerMove(knob, { pointerId: 5, clientY: 125 });
    expect(view.getByTestId("step-trigger_probability-text").textContent).toBe("75.00 %");
    expect(fake.calls.length).toBe(from);
    fireEvent.pointerUp(knob, { pointerId: 5, clientY: 125 });
    await settle();
    expect(fake.calls.slice(from).map((c) => [c.code, c.payload])).toEqual([
      [Code.APPLY_BATCH_STEP_CHANGES, { trackIndex: 1, stepParameters: [{ paramId: "trigger_probability", changes: [{ stepIndex: 4, value: 75 }] }], undoDescription: "Step Value" }],
    ]);
    expect(cell(1, 4).querySelector("[data-step-values]")).not.toBeNull();
    expect(view.getByTestId("step-trigger_probability-text").textContent).toBe("75.00 %");
  });
});

describe("ParameterPanel with the store", () => {
  it("sends a knob gesture as begin, the values at most once a frame, and commit, in that order", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    try {
      const { fake, view, settle } = await mount();
      const from = fake.calls.length;
      const knob = within(view.getByTestId("param-kick_decay")).getByRole("slider");
      fireEvent.pointerDown(knob, { button: 0, pointerId: 2, clientY: 100 });
      fireEvent.pointerMove(knob, { pointerId: 2, clientY: 95 });
      fireEvent.pointerMove(knob, { pointerId: 2, clientY: 90 });
      act(() => frames.splice(0).forEach((f) => f(0)));
      fireEvent.pointerMove(knob, { pointerId: 2, clientY: 85 });
      fireEvent.pointerUp(knob, { pointerId: 2, clientY: 85 });
      await settle();
      const sent = fake.calls.slice(from).map((c) => (c.code === Code.SET_TRACK_PARAMETER ? [c.code, (c.payload as { value: number }).value] : [c.code]));
      // Decay runs 10 to 2000 ms from 380: 1 % of the range is 19.9 ms per pixel.
      expect(sent).toEqual([[Code.BEGIN_PARAMETER_CHANGE], [Code.SET_TRACK_PARAMETER, 579], [Code.SET_TRACK_PARAMETER, 679], [Code.COMMIT_PARAMETER_CHANGE]]);
      expect(view.getByTestId("param-kick_decay-text").textContent).toBe("679 ms");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("locks a parameter at once and keeps its knob still", async () => {
    const { fake, view, settle } = await mount();
    const cell = view.getByTestId("param-kick_grit").parentElement!;
    fireEvent.click(within(cell).getByRole("button", { name: "Lock Grit" }));
    await settle();
    expect(fake.callsOf(Code.TOGGLE_PARAMETER_LOCK)).toEqual([{ trackIndex: 1, paramId: "kick_grit" }]);
    expect(within(cell).getByRole("button", { name: "Lock Grit" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(cell).getByRole("slider").parentElement!.className).toContain("opacity-40");
  });
});
