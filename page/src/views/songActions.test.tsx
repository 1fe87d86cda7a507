import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { presetsOf } from "../store/presets";
import { SAMPLE_DRAG_TYPE } from "./samples/SampleBrowser";
import { page, settle } from "./testPage";

afterEach(cleanup);

const row = (i: number) => screen.getAllByTestId("track-row")[i];
const cell = (t: number, s: number) => document.querySelector<HTMLElement>(`[data-step-cell][data-track-index="${t}"][data-step-index="${s}"]`)!;
const codes = (fake: { calls: { code: number }[] }) => fake.calls.map((c) => c.code);

describe("the tracks' own actions", () => {
  it("locks a track from its menu, shows a padlock, and unlocks it from the padlock", async () => {
    const { fake, store } = await page();
    expect(within(row(2)).queryByTestId("track-lock")).toBeNull();
    fireEvent.click(within(row(2)).getByTestId("track-menu"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Lock" }));
    await settle();
    expect(store.getState().tracks[2].locked).toBe(true);
    const padlock = within(row(2)).getByTestId("track-lock");
    // The parameters' lock marks are letters; the track's is a padlock drawing.
    expect(padlock.querySelector("svg")).not.toBeNull();
    expect(cell(2, 0).hasAttribute("disabled")).toBe(true);
    fireEvent.click(padlock);
    await settle();
    expect(store.getState().tracks[2].locked).toBe(false);
    expect(fake.callsOf(Code.TOGGLE_TRACK_LOCK)).toEqual([{ trackIndex: 2 }, { trackIndex: 2 }]);
  });

  it("plays a track from its pad and a step with Alt or the step card's button, turning nothing on", async () => {
    const { fake, store } = await page();
    fireEvent.click(within(row(3)).getByTestId("track-audition"));
    const before = store.getState().tracks[1].steps.slice();
    fireEvent.pointerDown(cell(1, 5), { button: 0, pointerId: 1, altKey: true });
    fireEvent.pointerUp(window, { pointerId: 1 });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Play step 6 once" }));
    await settle();
    expect(fake.calls.filter((c) => c.code === Code.TRIGGER_TRACK || c.code === Code.PREVIEW_STEP).map((c) => [c.code, c.payload])).toEqual([
      [Code.TRIGGER_TRACK, { trackIndex: 3, velocity: 100 }],
      [Code.PREVIEW_STEP, { trackIndex: 1, stepIndex: 5, velocity: 100 }],
      [Code.PREVIEW_STEP, { trackIndex: 1, stepIndex: 5, velocity: 100 }],
    ]);
    expect(store.getState().tracks[1].steps).toEqual(before);
    expect(codes(fake)).not.toContain(Code.APPLY_BATCH_STEP_CHANGES);
  });

  it("resets the master's effects from its menu after a second click", async () => {
    const { fake } = await page();
    fireEvent.click(within(row(0)).getByTestId("track-menu"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Reset master effects…" }));
    expect(codes(fake)).not.toContain(Code.RESET_MASTER_TRACK_TO_DEFAULTS);
    fireEvent.click(screen.getByRole("menuitem", { name: "Click again to reset" }));
    await settle();
    expect(codes(fake)).toContain(Code.RESET_MASTER_TRACK_TO_DEFAULTS);
  });

  it("clears one step's value from the step card through the engine's clearing", async () => {
    const { fake, store } = await page();
    await act(() => store.setStepParameter(1, 0, "trigger_probability", 50));
    fake.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Clear the step's Probability" }));
    await settle();
    expect(fake.callsOf(Code.CLEAR_STEP_PARAMETER)).toEqual([{ trackIndex: 1, stepIndex: 0, paramId: "trigger_probability" }]);
    expect(screen.getByTestId("step-trigger_probability-text").textContent).toBe("100 %");
  });
});

describe("the song's actions", () => {
  it("clears the pattern and every step from the Clear menu, and everything after a second click", async () => {
    const { fake } = await page();
    const open = () => fireEvent.click(screen.getByTestId("clear-menu"));
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Clear pattern 1" }));
    await settle();
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Clear all steps" }));
    await settle();
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Clear everything…" }));
    expect(codes(fake)).not.toContain(Code.CLEAR_ALL);
    fireEvent.click(screen.getByRole("menuitem", { name: "Click again: steps, values, sounds and macros" }));
    await settle();
    expect(codes(fake).filter((c) => c === Code.CLEAR_PATTERN_DATA || c === Code.CLEAR_ALL_TRIGGERS || c === Code.CLEAR_ALL)).toEqual([
      Code.CLEAR_PATTERN_DATA, Code.CLEAR_ALL_TRIGGERS, Code.CLEAR_ALL,
    ]);
  });

  it("arms and disarms recording from the record button", async () => {
    const { fake } = await page();
    const record = screen.getByTestId("record");
    fireEvent.click(record);
    await settle();
    expect(record.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(record);
    await settle();
    expect(record.getAttribute("aria-pressed")).toBe("false");
    expect(fake.callsOf(Code.SET_RECORDING)).toEqual([{ recording: true }, { recording: false }]);
  });

  it("makes a new sampler track of a sample dropped below the tracks, and loads one dropped on a row into that track", async () => {
    const { fake, store } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Samples" }));
    await settle();
    const path = "/home/demo/Quaro/Samples/Kicks/Kick Deep.wav";
    const transfer = { types: [SAMPLE_DRAG_TYPE, "text/plain"], getData: (t: string) => (t === SAMPLE_DRAG_TYPE ? path : ""), dropEffect: "none" };
    const space = screen.getByTestId("new-track-drop");
    fireEvent.dragOver(space, { dataTransfer: transfer });
    expect(screen.getByTestId("track-space").dataset.newTrackDrop).toBe("true");
    fireEvent.drop(space, { dataTransfer: transfer });
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByTestId("track-space").dataset.newTrackDrop).toBeUndefined();
    expect(fake.callsOf(Code.CREATE_SAMPLER_WITH_PREVIEW)).toHaveLength(1);
    expect(store.getState().tracks.at(-1)?.processorName).toBe("UserSampler");

    fireEvent.drop(within(row(2)).getByTestId("track-name"), { dataTransfer: transfer });
    await settle();
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([{ trackIndex: 2, filePath: path }]);
    expect(fake.callsOf(Code.CREATE_SAMPLER_WITH_PREVIEW)).toHaveLength(1);
  });

  it("replaces a song with track 1 selected by a new one, every panel following it before it asks for anything, with no error", async () => {
    const { fake, store } = await page();
    act(() => store.selectTrack(1));
    for (const tab of ["Presets", "Samples", "Effects"]) fireEvent.click(screen.getByRole("tab", { name: tab }));
    await settle();
    fake.calls.length = 0;
    const answer = presetsOf(store).subscribe(() => presetsOf(store).getState().discarding !== null && presetsOf(store).resolveDiscard("discard"));
    await act(() => presetsOf(store).newSong());
    answer();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(store.getState().selectedTrack).toBe(0);
    expect(store.getState().toasts.map((t) => `${t.kind}: ${t.message}`)).toEqual(["info: New song"]);
    const afterNew = fake.calls.slice(fake.calls.findIndex((c) => c.code === Code.NEW_STATE) + 1);
    expect(afterNew.filter((c) => ((c.payload as { trackIndex?: number } | undefined)?.trackIndex ?? 0) > 0)).toEqual([]);
  });

  it("shows no refusal of a request about a track that another song replaced on its way, and shows one about a track that never was", async () => {
    const { fake, store, engine } = await page();
    // The engine replaces the song while the request waits, then refuses it.
    fake.handle(Code.GET_SAMPLE_DURATION, () => {
      engine.state.tracks = engine.state.tracks.slice(0, 1);
      fake.emit("sequencerUpdate", { ...(JSON.parse(JSON.stringify(engine.state)) as object), tracks: engine.state.tracks });
      return "ERROR: Invalid track index 1";
    });
    await act(async () => void (await store.send(Code.GET_SAMPLE_DURATION, { trackIndex: 1 })));
    expect(store.getState().tracks).toHaveLength(1);
    expect(store.getState().toasts).toEqual([]);
    fake.handle(Code.GET_SAMPLE_DURATION, "ERROR: Invalid track index 5");
    await act(async () => void (await store.send(Code.GET_SAMPLE_DURATION, { trackIndex: 5 })));
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Invalid track index 5"]);
  });
});
