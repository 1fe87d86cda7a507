import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, within } from "@testing-library/react";
import { Code } from "../bridge/codes";
import { demoKit, installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { Store, StoreContext } from "../store";
import { ParameterPanel } from "./ParameterPanel";
import { StepGrid } from "./StepGrid";
import { TopBar } from "./TopBar";
import { stepShown } from "./testPage";

afterEach(cleanup);

/** The demo kit (master, kick, snare, hat, clap) behind a started store, with the grid and the panel. */
async function mount() {
  const fake = new FakeBridge();
  installDemoEngine(fake, { tracks: demoKit() });
  const store = new Store(fake);
  await store.start();
  const view = render(
    <StoreContext.Provider value={store}>
      <TopBar />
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
    expect(view.getByTestId("step-trigger_probability-text").textContent).toBe("75 %");
    expect(fake.calls.length).toBe(from);
    fireEvent.pointerUp(knob, { pointerId: 5, clientY: 125 });
    await settle();
    expect(fake.calls.slice(from).map((c) => [c.code, c.payload])).toEqual([
      [Code.APPLY_BATCH_STEP_CHANGES, { trackIndex: 1, stepParameters: [{ paramId: "trigger_probability", changes: [{ stepIndex: 4, value: 75 }] }], undoDescription: "Step Value" }],
    ]);
    expect(cell(1, 4).querySelector("[data-step-values]")).not.toBeNull();
    expect(view.getByTestId("step-trigger_probability-text").textContent).toBe("75 %");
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

describe("picked steps with the store", () => {
  /** Drags a knob of the panel by `pixels` up, with every frame run at once. */
  function dragKnob(view: ReturnType<typeof render>, testId: string, pixels: number) {
    const knob = within(view.getByTestId(testId)).getByRole("slider");
    fireEvent.pointerDown(knob, { button: 0, pointerId: 7, clientY: 200 });
    for (let y = 1; y <= pixels; ++y) fireEvent.pointerMove(knob, { pointerId: 7, clientY: 200 - y });
    fireEvent.pointerUp(knob, { pointerId: 7, clientY: 200 - pixels });
  }

  it("picks steps with Shift, a drag and the keyboard without turning any on or off", async () => {
    const { fake, store, view, cell, settle } = await mount();
    const before = store.getState().tracks[1].steps.slice();
    fireEvent.pointerDown(cell(1, 2), { button: 0, pointerId: 1, shiftKey: true });
    fireEvent.pointerOver(cell(1, 3), { pointerId: 1 });
    fireEvent.pointerOver(cell(2, 3), { pointerId: 1 }); // another track's row is not picked from
    fireEvent.pointerOver(cell(1, 4), { pointerId: 1 });
    fireEvent.pointerUp(window, { pointerId: 1 });
    await settle();
    // A later Shift-click lets a picked step go.
    fireEvent.click(cell(1, 4), { shiftKey: true });
    await settle();
    expect(store.getState().stepSelection).toEqual({ track: 1, steps: [2, 3] });
    expect(fake.callsOf(Code.APPLY_BATCH_STEP_CHANGES)).toEqual([]);
    expect(store.getState().tracks[1].steps).toEqual(before);
    expect([...view.container.querySelectorAll("[data-picked]")].map((c) => (c as HTMLElement).dataset.stepIndex)).toEqual(["2", "3"]);
    expect(view.getByTestId("picked-hint").textContent).toBe("Steps 3, 4: the knobs set their own values");

    // Shift+Enter picks the keyboard's step (the click left it on step 5); Escape lets them all go.
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "Enter", shiftKey: true });
    expect(store.getState().stepSelection).toEqual({ track: 1, steps: [2, 3, 6] });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(store.getState().stepSelection).toBeNull();
    expect(fake.callsOf(Code.APPLY_BATCH_STEP_CHANGES)).toEqual([]);
  });

  it("gives every picked step a knob's value in one undo step, shows it, and says when they differ", async () => {
    const { fake, store, view, settle } = await mount();
    act(() => store.pickSteps(1, [1, 5]));
    const from = fake.calls.length;
    dragKnob(view, "param-kick_decay", 10);
    await settle();
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    const batches = fake.calls.slice(from).filter((c) => c.code !== Code.SET_TEXT_INPUT_FOCUSED);
    expect(batches.every((c) => c.code === Code.APPLY_BATCH_STEP_CHANGES)).toBe(true);
    expect(batches.length).toBeGreaterThan(0);
    // The first opens the undo step, the rest of the drag joins it; each sets both steps.
    expect(batches.map((c) => (c.payload as { beginUndoTransaction?: boolean }).beginUndoTransaction)).toEqual([undefined, ...Array(batches.length - 1).fill(false)]);
    const last = batches.at(-1)!.payload as { stepParameters: { paramId: string; changes: { stepIndex: number; value: number }[] }[] };
    expect(last.stepParameters[0].paramId).toBe("kick_decay");
    expect(last.stepParameters[0].changes.map((c) => c.stepIndex)).toEqual([1, 5]);
    const value = last.stepParameters[0].changes[0].value;
    expect(value).toBeGreaterThan(380);
    const decay = store.getState().tracks[1].parameters.find((p) => p.id === "kick_decay")!;
    expect([decay.value, decay.automationValues[1], decay.automationValues[5]]).toEqual([380, value, value]);
    expect(view.getByTestId("param-kick_decay-text").textContent).toBe(`${value} ms`);
    expect(fake.callsOf(Code.SET_TRACK_PARAMETER)).toEqual([]);

    // A third step without its own value: the knob shows the first's and says they differ.
    act(() => store.toggleStepPicked(1, 9));
    expect(view.getByTestId("param-kick_decay-note").textContent).toBe("varies");
    // Done: the knob is the track's again.
    fireEvent.click(within(view.getByTestId("modulation-bar")).getByRole("button", { name: "Done" }));
    expect(view.getByTestId("param-kick_decay-text").textContent).toBe("380 ms");
    expect(view.queryByTestId("param-kick_decay-note")).toBeNull();
  });

  it("clears the picked steps' own values, and picks with plain clicks in the picking mode", async () => {
    const { fake, store, view, cell, settle } = await mount();
    await act(() => store.setStepValues(1, [2, 3], [{ paramId: "kick_grit", value: 0.9 }, { paramId: "kick_decay", value: 900 }]));
    act(() => store.pickSteps(1, [3, 7]));
    const from = fake.calls.length;
    fireEvent.click(within(view.getByTestId("modulation-bar")).getByRole("button", { name: "Clear their values" }));
    await settle();
    expect(fake.calls.slice(from).map((c) => c.payload)).toEqual([
      {
        trackIndex: 1,
        stepParameters: [
          { paramId: "kick_decay", changes: [{ stepIndex: 3, value: null }, { stepIndex: 7, value: null }] },
          { paramId: "kick_grit", changes: [{ stepIndex: 3, value: null }, { stepIndex: 7, value: null }] },
        ],
        undoDescription: "Clear Step Values",
      },
    ]);
    const grit = store.getState().tracks[1].parameters.find((p) => p.id === "kick_grit")!;
    expect([grit.automationValues[2], grit.automationValues[3]]).toEqual([0.9, null]);

    act(() => store.clearStepSelection());
    fireEvent.click(within(view.getByTestId("modulation-bar")).getByRole("button", { name: "Pick steps" }));
    const on = store.getState().tracks[2].steps[4];
    fireEvent.pointerDown(cell(2, 4), { button: 0, pointerId: 3 });
    fireEvent.pointerUp(window, { pointerId: 3 });
    fireEvent.click(cell(2, 4));
    await settle();
    expect(store.getState().stepSelection).toEqual({ track: 2, steps: [4] });
    expect(store.getState().selectedTrack).toBe(2);
    expect(store.getState().tracks[2].steps[4]).toBe(on);
  });

  it("lets the picked steps go when another track is selected or their track leaves", async () => {
    const { fake, store } = await mount();
    act(() => store.pickSteps(2, [1]));
    act(() => store.selectTrack(2));
    expect(store.getState().stepSelection).toEqual({ track: 2, steps: [1] });
    act(() => store.selectTrack(3));
    expect(store.getState().stepSelection).toBeNull();
    act(() => store.pickSteps(3, [0]));
    await act(() => fake.call(Code.REMOVE_TRACK, { trackIndex: 3 }));
    expect(store.getState().stepSelection).toBeNull();
    act(() => store.pickSteps(0, [0]));
    expect(store.getState().stepSelection).toBeNull();
  });

  it("turns to the page the selected track plays as it enters it, unless told to stay", async () => {
    const { fake, store, view } = await mount();
    const play = async (selectedStep: number, songStep = selectedStep) => {
      act(() => fake.emit("currentStepChanged", { step: songStep, trackStepPositions: [songStep, selectedStep, 0, 0, 0] }));
      await stepShown();
    };
    const pressed = () => [1, 2, 3, 4].filter((p) => within(view.container).getByTestId(`step-page-${p}`).getAttribute("aria-pressed") === "true");
    // Stopped, the grid stays where it is.
    await play(20);
    expect(store.getState().stepPage).toBe(0);
    act(() => fake.emit("sequencerUpdate", { isPlaying: true }));
    expect(store.getState().stepPage).toBe(1);
    expect(pressed()).toEqual([2]);
    // The selected track's own step leads, not the song's.
    await play(5, 40);
    expect(store.getState().stepPage).toBe(0);
    // A page picked by hand holds until the track enters another page.
    fireEvent.click(within(view.container).getByTestId("step-page-4"));
    await play(6, 41);
    expect(store.getState().stepPage).toBe(3);
    await play(17);
    expect(store.getState().stepPage).toBe(1);
    // Switched off, the grid stays on its page.
    const follow = within(view.container).getByTestId("follow-playhead");
    expect(follow.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(follow);
    expect(follow.getAttribute("aria-pressed")).toBe("false");
    await play(33);
    expect(store.getState().stepPage).toBe(1);
    fireEvent.click(follow);
    expect(store.getState().stepPage).toBe(2);
  });
});
