import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Code } from "../bridge/codes";
import { page, settle, stepShown } from "./testPage";
import { gainToNormal, normalToGain } from "./controls";
import { FLASH_OPACITY, METER_INTERVAL_MS, READOUT_INTERVAL_MS, trackColour } from "../store";
import { STEP_GAP_MS, TRIGGER_GATHER_MS } from "../store/livePacer";
import { TRACK_ROW_HEIGHT } from "./layout";
import { METER_HEIGHT, METER_WIDTH, PAD_WIDTH, type Light } from "./TrackLights";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Records what the page's canvases draw: the rectangles of each one's last drawing, by its test id. */
function recordCanvases(): (testId: string) => Light[] {
  const drawn = new Map<HTMLCanvasElement, Light[]>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    const context = {
      fillStyle: "",
      globalAlpha: 1,
      setTransform() {},
      clearRect() {
        drawn.set(canvas, []);
      },
      fillRect(x: number, y: number, width: number, height: number) {
        drawn.get(canvas)?.push({ x, y, width, height, colour: context.fillStyle, alpha: context.globalAlpha });
      },
    };
    return context as never;
  });
  return (testId) => drawn.get(screen.getByTestId(testId) as HTMLCanvasElement) ?? [];
}

const rows = () => screen.getAllByTestId("track-row");

describe("top bar", () => {
  it("plays and stops with the play button", async () => {
    const { fake, store } = await page();
    const play = screen.getByTestId("play");
    fireEvent.click(play);
    expect(play.getAttribute("aria-pressed")).toBe("true");
    await settle();
    fireEvent.click(play);
    await settle();
    expect(fake.calls.map((c) => c.code)).toEqual([Code.PLAY, Code.STOP]);
    expect(store.getState().transport.isPlaying).toBe(false);
  });

  it("follows a host's transport with the play button and the playhead, and leaves the starting to the host", async () => {
    const { fake, engine } = await page((_, e) => {
      e.state.isHostMode = true;
      e.state.isStandaloneMode = false;
    });
    const play = screen.getByTestId("play") as HTMLButtonElement;
    expect([play.disabled, play.getAttribute("aria-pressed")]).toEqual([true, "false"]);
    engine.state.isPlaying = true;
    act(() => engine.emitLight());
    act(() => fake.emit("currentStepChanged", { step: 5, trackStepPositions: [5, 5, 5, 5, 5] }));
    await stepShown();
    expect(play.getAttribute("aria-pressed")).toBe("true");
    expect(play.getAttribute("aria-label")).toBe("The host is playing");
    const playheads = document.querySelectorAll('[data-testid="step-grid"] [data-playhead="playing"]');
    expect([...playheads].map((p) => (p as HTMLElement).dataset.playheadStep)).toEqual(["5", "5", "5", "5"]);
    const ruler = within(screen.getByTestId("step-ruler"));
    expect(ruler.getByText("6").className).toContain("bg-ink-100");
    // Marked by its colours alone: a bolder number would lay the ruler out, and repaint it whole, at every step.
    const weight = (text: string) => ruler.getByText(text).className.split(" ").filter((c) => c.startsWith("font-"));
    expect(weight("6")).toEqual(weight("7"));
    engine.state.isPlaying = false;
    act(() => engine.emitLight());
    expect(play.getAttribute("aria-pressed")).toBe("false");
    expect(document.querySelectorAll('[data-playhead="playing"]')).toHaveLength(0);
    fireEvent.click(play);
    await settle();
    expect(fake.callsOf(Code.PLAY)).toEqual([]);
  });

  it("takes a typed tempo on Enter and refuses one out of range", async () => {
    const { fake, store } = await page();
    const tempo = screen.getByTestId("tempo") as HTMLInputElement;
    expect(tempo.value).toBe("120.0");
    fireEvent.pointerDown(tempo, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(tempo, { clientY: 100, pointerId: 1 });
    expect(tempo.readOnly).toBe(false);
    fireEvent.change(tempo, { target: { value: "133.5" } });
    fireEvent.keyDown(tempo, { key: "Enter" });
    await settle();
    expect(fake.callsOf(Code.SET_TEMPO)).toEqual([{ tempo: 133.5 }]);
    expect(tempo.value).toBe("133.5");

    fireEvent.pointerDown(tempo, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(tempo, { clientY: 100, pointerId: 1 });
    fireEvent.change(tempo, { target: { value: "400" } });
    fireEvent.keyDown(tempo, { key: "Enter" });
    await settle();
    expect(fake.callsOf(Code.SET_TEMPO)).toHaveLength(1);
    expect(store.getState().toasts.at(-1)?.message).toBe("Tempo must be between 20 and 200 BPM");
  });

  it("shows a host's tempo read-only while the host sets it, and follows it without a full update", async () => {
    const { fake, engine } = await page((_, e) => {
      e.state.isHostMode = true;
      e.state.isStandaloneMode = false;
      e.state.isTempoFromHost = true;
    });
    const tempo = screen.getByTestId("tempo") as HTMLInputElement;
    expect(tempo.value).toBe("120.0");
    expect(tempo.closest("label")?.title).toBe("The host sets the tempo: 120.0 BPM. Change it in the host.");
    // A click types nothing, a drag and the arrow keys move nothing.
    fireEvent.pointerDown(tempo, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(tempo, { clientY: 60, pointerId: 1 });
    fireEvent.pointerUp(tempo, { clientY: 60, pointerId: 1 });
    fireEvent.keyDown(tempo, { key: "ArrowUp" });
    await settle();
    expect(tempo.readOnly).toBe(true);
    expect(fake.callsOf(Code.SET_TEMPO)).toEqual([]);
    expect(tempo.value).toBe("120.0");

    engine.state.tempo = 96;
    act(() => engine.emitLight());
    expect(tempo.value).toBe("96.0");

    // Once the host gives no tempo, the song's own can be typed again.
    engine.state.isTempoFromHost = false;
    act(() => engine.emitLight());
    fireEvent.pointerDown(tempo, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(tempo, { clientY: 100, pointerId: 1 });
    expect(tempo.readOnly).toBe(false);
  });

  it("drags the tempo: half a BPM a pixel, a tenth with shift", async () => {
    const { fake } = await page();
    const tempo = screen.getByTestId("tempo") as HTMLInputElement;
    fireEvent.pointerDown(tempo, { button: 0, clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(tempo, { clientY: 280, pointerId: 1 });
    expect(tempo.value).toBe("130.0");
    fireEvent.pointerUp(tempo, { clientY: 280, pointerId: 1 });
    await settle();
    expect(fake.callsOf(Code.SET_TEMPO).at(-1)).toEqual({ tempo: 130 });
    expect(fake.calls.map((c) => c.code)).toEqual([Code.BEGIN_PARAMETER_CHANGE, Code.SET_TEMPO, Code.COMMIT_PARAMETER_CHANGE]);
    expect(tempo.readOnly).toBe(true);

    fireEvent.pointerDown(tempo, { button: 0, clientY: 300, pointerId: 1, shiftKey: true });
    fireEvent.pointerMove(tempo, { clientY: 290, pointerId: 1, shiftKey: true });
    fireEvent.pointerUp(tempo, { clientY: 290, pointerId: 1 });
    await settle();
    expect(fake.callsOf(Code.SET_TEMPO).at(-1)).toEqual({ tempo: 131 });
  });

  it("switches patterns and copies the current one to the pattern picked next", async () => {
    const { fake } = await page();
    fireEvent.click(screen.getByTestId("pattern-3"));
    await settle();
    expect(screen.getByTestId("pattern-3").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByTestId("pattern-copy"));
    fireEvent.click(screen.getByTestId("pattern-6"));
    await settle();
    expect(fake.calls.map((c) => [c.code, c.payload])).toEqual([
      [Code.SET_CURRENT_PATTERN, { patternIndex: 2 }],
      [Code.COPY_PATTERN, { sourceIndex: 2, destIndex: 5 }],
    ]);
    expect(screen.getByTestId("pattern-3").getAttribute("aria-pressed")).toBe("true");
  });

  it("offers undo and redo only when the history has something for them, named after the edit", async () => {
    const { store } = await page();
    const undo = () => screen.getByTestId("undo") as HTMLButtonElement;
    const redo = () => screen.getByTestId("redo") as HTMLButtonElement;
    const look = () => [undo().disabled, undo().title, redo().disabled, redo().title];
    expect(look()).toEqual([true, "Nothing to undo", true, "Nothing to redo"]);
    await act(() => store.setStep(1, 5, true));
    await act(() => settle());
    expect(look()).toEqual([false, "Undo: Step 6 on Kick (Ctrl+Z)", true, "Nothing to redo"]);
    expect(undo().getAttribute("aria-label")).toBe("Undo: Step 6 on Kick");
    fireEvent.click(undo());
    await act(() => settle());
    expect(look()).toEqual([true, "Nothing to undo", false, "Redo: Step 6 on Kick (Ctrl+Shift+Z)"]);
    expect(store.getState().tracks[1].steps[5]).toBe(false);
    fireEvent.click(redo());
    await act(() => settle());
    expect(look()).toEqual([false, "Undo: Step 6 on Kick (Ctrl+Z)", true, "Nothing to redo"]);
    expect(store.getState().tracks[1].steps[5]).toBe(true);
  });

  it("selects the step page", async () => {
    const { store } = await page();
    fireEvent.click(screen.getByTestId("step-page-4"));
    expect(store.getState().stepPage).toBe(3);
  });
});

describe("the splitter", () => {
  it("shares the window between the tracks and the sound panel, by keys and by a drag, and resets on a double-click", async () => {
    await page();
    const splitter = screen.getByRole("separator", { name: "Height of the sound panel" });
    const panel = screen.getByTestId("lower-panel");
    const share = () => Number(splitter.getAttribute("aria-valuenow"));
    expect([share(), panel.style.height]).toEqual([45, "45%"]);
    fireEvent.keyDown(splitter, { key: "ArrowUp" });
    expect([share(), panel.style.height]).toEqual([48, "48%"]);
    // A tenth of the window up: ten points more for the panel; a drag far up stops at its largest.
    fireEvent.pointerDown(splitter, { button: 0, pointerId: 1, clientY: 400 });
    fireEvent.pointerMove(splitter, { pointerId: 1, clientY: 400 - 0.1 * window.innerHeight });
    fireEvent.pointerUp(splitter, { pointerId: 1 });
    expect(share()).toBe(58);
    fireEvent.pointerDown(splitter, { button: 0, pointerId: 2, clientY: 400 });
    fireEvent.pointerMove(splitter, { pointerId: 2, clientY: 0 });
    fireEvent.pointerUp(splitter, { pointerId: 2 });
    expect(share()).toBe(78);
    fireEvent.doubleClick(splitter);
    expect(share()).toBe(45);
  });
});

describe("track list", () => {
  it("adds a track from the voice catalogue", async () => {
    const { fake } = await page();
    fireEvent.click(screen.getByTestId("add-track"));
    const picker = screen.getByRole("dialog", { name: "Add a track" });
    fireEvent.click(within(picker).getByText("303"));
    await settle();
    expect(fake.callsOf(Code.ADD_MACHINE)).toEqual([{ machineType: "TB303" }]);
    expect(rows()).toHaveLength(6);
    expect(within(rows()[5]).getByTestId("track-voice").textContent).toBe("303");
    // The new track is the one selected, to be worked on at once.
    expect(rows().map((r) => r.getAttribute("aria-selected"))).toEqual(["false", "false", "false", "false", "false", "true"]);
    expect(fake.callsOf(Code.SET_SELECTED_TRACK_INDEX)).toEqual([{ trackIndex: 5 }]);
    expect(fake.callsOf(Code.BEGIN_PARAMETER_CHANGE)).toEqual([{ name: "Add 303" }]);
  });

  it("dims the tracks another track's solo silences, and only while it is soloed", async () => {
    const { store } = await page();
    const silenced = () => rows().map((r) => r.getAttribute("data-silenced") === "true");
    expect(silenced()).toEqual([false, false, false, false, false]);
    await act(() => store.setSolo(2, true));
    expect(silenced()).toEqual([false, true, false, true, true]);
    expect(rows()[1].title).toBe("Silent: another track is soloed");
    expect(rows()[1].className).toContain("text-ink-400");
    await act(() => store.setSolo(4, true));
    expect(silenced()).toEqual([false, true, false, true, false]);
    await act(() => store.setSolo(2, false));
    await act(() => store.setSolo(4, false));
    expect(silenced()).toEqual([false, false, false, false, false]);
  });

  it("says what the track's lock keeps", async () => {
    const { store } = await page();
    fireEvent.click(within(rows()[2]).getByTestId("track-menu"));
    expect(screen.getByText("Lock").closest("button")?.title).toBe("A locked track keeps its steps, its step values and its whole sound: no edit, clear or randomise changes them.");
    fireEvent.click(screen.getByText("Lock"));
    await act(() => settle());
    expect(store.getState().tracks[2].locked).toBe(true);
    expect(within(rows()[2]).getByTestId("track-lock").title).toBe("Snare locked. A locked track keeps its steps, its step values and its whole sound: no edit, clear or randomise changes them. Click to unlock.");
  });

  it("renames, mutes, duplicates and removes through the row", async () => {
    const { fake } = await page();
    fireEvent.doubleClick(within(rows()[2]).getByTestId("track-name"));
    const field = screen.getByRole("textbox", { name: "Track name" });
    fireEvent.change(field, { target: { value: "Rim" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(within(rows()[2]).getByTestId("track-name").textContent).toBe("Rim");

    fireEvent.click(within(rows()[1]).getByTestId("mute"));
    await settle();
    expect(within(rows()[1]).getByTestId("mute").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(within(rows()[3]).getByTestId("track-menu"));
    fireEvent.click(screen.getByText("Duplicate"));
    await settle();
    expect(rows().map((r) => within(r).getByTestId("track-name").textContent)).toEqual(["Main FX", "Kick", "Rim", "Hat", "Hat", "Clap"]);

    fireEvent.click(within(rows()[1]).getByTestId("track-menu"));
    fireEvent.click(screen.getByText("Remove"));
    await settle();
    expect(rows().map((r) => within(r).getByTestId("track-name").textContent)).toEqual(["Main FX", "Rim", "Hat", "Hat", "Clap"]);
    expect(fake.calls.filter((c) => c.code !== Code.SET_TEXT_INPUT_FOCUSED).map((c) => [c.code, c.payload])).toEqual([
      [Code.SET_TRACK_NAME, { trackIndex: 2, name: "Rim" }],
      [Code.RECORD_MINIMAL_UNDO, { type: "track_metadata", description: "Rename Snare", trackIndex: 2, property: "name", oldValue: "Snare", newValue: "Rim" }],
      [Code.SET_TRACK_MUTE, { trackIndex: 1, muted: true }],
      [Code.RECORD_MINIMAL_UNDO, { type: "track_mixer", description: "Mute on Kick", trackIndex: 1, property: "mute", oldValue: false, newValue: true }],
      [Code.BEGIN_PARAMETER_CHANGE, { name: "Duplicate Hat" }],
      [Code.DUPLICATE_TRACK, { trackIndex: 3 }],
      [Code.COMMIT_PARAMETER_CHANGE, undefined],
      [Code.BEGIN_PARAMETER_CHANGE, { name: "Remove Kick" }],
      [Code.REMOVE_TRACK, { trackIndex: 1 }],
      [Code.COMMIT_PARAMETER_CHANGE, undefined],
    ]);
  });

  it("switches a track's voice", async () => {
    const { fake } = await page();
    fireEvent.click(within(rows()[1]).getByTestId("track-menu"));
    fireEvent.click(screen.getByText("Switch voice…"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Switch voice" })).getByText("FM Kick"));
    await settle();
    expect(fake.callsOf(Code.SWITCH_TRACK_VOICE)).toEqual([{ trackIndex: 1, processorName: "FMKick" }]);
    expect(within(rows()[1]).getByTestId("track-voice").textContent).toBe("FM Kick");
  });

  it("moves a track by dragging its handle, counting drum tracks only", async () => {
    const { fake } = await page();
    const handle = within(rows()[1]).getByTestId("track-handle");
    fireEvent.pointerDown(handle, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientY: 100 + 2 * 32, pointerId: 1 });
    fireEvent.pointerUp(handle, { clientY: 100 + 2 * 32, pointerId: 1 });
    await settle();
    expect(fake.callsOf(Code.REORDER_TRACKS)).toEqual([{ fromDisplayIndex: 0, toDisplayIndex: 2 }]);
    expect(rows().map((r) => within(r).getByTestId("track-name").textContent)).toEqual(["Main FX", "Snare", "Hat", "Kick", "Clap"]);
  });

  it("meters each track's level in the list's one canvas of meters, -60 dB at the bottom and 0 dB at the top", async () => {
    const drawn = recordCanvases();
    const { fake } = await page();
    const levels = (db: number) => [0, 0, 10 ** (db / 20)].map((v) => ({ left: v, right: v, mono: v }));
    const before = rows()[2].innerHTML;
    const label = () => within(rows()[2]).getByRole("meter").getAttribute("aria-label");
    vi.useFakeTimers();
    try {
      // Row 2's slot starts two rows down; a bar grows from its bottom, red near the top.
      const bottom = 2 * TRACK_ROW_HEIGHT + METER_HEIGHT;
      const shown: string[] = [];
      for (const [db, height, colour] of [[-30, 10, "level"], [-60, 0, ""], [3, 20, "hot"], [-15, 15, "level"]] as const) {
        act(() => fake.emit("rmsMeterUpdate", { levels: levels(db) }));
        const bars = drawn("track-meters");
        expect(bars.map((b) => [b.y, b.height, b.width])).toEqual(height === 0 ? [] : [[bottom - height, height, METER_WIDTH]]);
        if (height > 0) expect(bars[0].colour).toBe(colour === "hot" ? "#ff6467" : "#00d492");
        shown.push(rows()[2].innerHTML);
        // The next level shows an interval later.
        act(() => vi.advanceTimersByTime(METER_INTERVAL_MS));
      }
      // The label for assistive tools takes the first level and keeps still
      // while the bars move: a showing of the meters changes nothing in the row.
      expect(label()).toBe("Level -30 dB");
      expect(new Set(shown).size).toBe(1);
      // Once its interval has passed, it reads the last level.
      act(() => vi.advanceTimersByTime(READOUT_INTERVAL_MS));
      expect(label()).toBe("Level -15 dB");
    } finally {
      vi.useRealTimers();
    }
    // The row itself draws no level: only its label for assistive tools moved.
    expect(rows()[2].innerHTML.replace(/aria-label="[^"]*"|aria-valuenow="[^"]*"/g, "")).toBe(before.replace(/aria-label="[^"]*"|aria-valuenow="[^"]*"/g, ""));
  });

  it("flashes a row's pad in the list's one canvas of flashes when its track fires, fading in a few steps at the meters' pace", async () => {
    const drawn = recordCanvases();
    const { fake } = await page();
    const before = rows().map((r) => r.innerHTML);
    const levels = () => new Map(drawn("trigger-flashes").map((l) => [l.y / TRACK_ROW_HEIGHT, l.alpha]));
    vi.useFakeTimers();
    try {
      act(() => fake.emit("trackTriggered", { trackIndex: 2 }));
      // The burst of a step's triggers shows as one.
      act(() => vi.advanceTimersByTime(TRIGGER_GATHER_MS - 1));
      act(() => fake.emit("trackTriggered", { trackIndex: 3 }));
      expect(levels()).toEqual(new Map());
      act(() => vi.advanceTimersByTime(1));
      expect(levels()).toEqual(new Map([[2, FLASH_OPACITY[0]], [3, FLASH_OPACITY[0]]]));
      const pad = drawn("trigger-flashes")[0];
      expect([pad.x, pad.width, pad.height, pad.colour]).toEqual([0, PAD_WIDTH, TRACK_ROW_HEIGHT - 1, trackColour(2)]);

      // With nothing else to show, a fade steps on at the meters' pace.
      act(() => vi.advanceTimersByTime(METER_INTERVAL_MS));
      expect(levels()).toEqual(new Map([[2, FLASH_OPACITY[1]], [3, FLASH_OPACITY[1]]]));
      // Track 2 fires again within the fade: it lights again, a gap after the
      // last showing, too soon for track 3's fade to step on.
      act(() => fake.emit("trackTriggered", { trackIndex: 2 }));
      act(() => vi.advanceTimersByTime(STEP_GAP_MS));
      expect(levels()).toEqual(new Map([[2, FLASH_OPACITY[0]], [3, FLASH_OPACITY[1]]]));
      act(() => vi.advanceTimersByTime(METER_INTERVAL_MS));
      expect(levels()).toEqual(new Map([[2, FLASH_OPACITY[1]], [3, FLASH_OPACITY[2]]]));

      act(() => vi.advanceTimersByTime(FLASH_OPACITY.length * METER_INTERVAL_MS));
      expect(levels()).toEqual(new Map());
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
    // The rows drew none of it.
    expect(rows().map((r) => r.innerHTML)).toEqual(before);
  });
});

describe("mixer", () => {
  it("shows a strip per track with the master last and sends pan and volume", async () => {
    const { fake } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Mixer" }));
    const strips = screen.getAllByTestId("mixer-strip");
    expect(strips.map((s) => s.getAttribute("data-track-index"))).toEqual(["1", "2", "3", "4", "0"]);
    const [pan, volume] = within(strips[1]).getAllByRole("slider");
    fireEvent.keyDown(pan, { key: "ArrowRight" });
    await settle();
    fireEvent.keyDown(volume, { key: "ArrowUp" });
    await settle();
    // A reset takes a modifier: a plain double-click is a slip.
    fireEvent.doubleClick(volume);
    await settle();
    fireEvent.doubleClick(volume, { ctrlKey: true });
    await settle();
    fireEvent.doubleClick(volume, { ctrlKey: true });
    await settle();
    fireEvent.keyDown(within(strips[4]).getAllByRole("slider")[1], { key: "ArrowDown" });
    await settle();
    // Each change is one undo step around its action; a reset to the value it has sends nothing.
    const step = (name: string, code: number, payload: unknown) => [[Code.BEGIN_PARAMETER_CHANGE, { name }], [code, payload], [Code.COMMIT_PARAMETER_CHANGE, undefined]];
    expect(fake.calls.map((c) => [c.code, c.payload])).toEqual([
      ...step("Pan", Code.SET_TRACK_PARAMETER, { trackIndex: 2, paramId: "mixer_pan", value: 0.02 }),
      // The faders move along their decibel travel: a key is a hundredth of it.
      ...step("Track Volume", Code.SET_TRACK_VOLUME, { trackIndex: 2, volume: normalToGain(0.76, 2) }),
      ...step("Track Volume", Code.SET_TRACK_VOLUME, { trackIndex: 2, volume: 1 }),
      ...step("Master Volume", Code.SET_MASTER_VOLUME, { volume: normalToGain(gainToNormal(0.8, 1) - 0.01, 1) }),
    ]);
    expect(within(strips[1]).getByText("R2")).toBeTruthy();
    expect(within(strips[4]).getByTestId("mixer-volume").textContent).toBe("-2.2 dB");
  });

  it("takes a volume typed in dB: a double-click or Enter on the readout opens it, Enter applies, Escape cancels", async () => {
    const { fake, store } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Mixer" }));
    const strip = () => screen.getAllByTestId("mixer-strip")[0];
    const type = async (open: "double-click" | "Enter", text: string, key = "Enter") => {
      const readout = within(strip()).getByTestId("mixer-volume");
      if (open === "double-click") fireEvent.doubleClick(readout);
      else fireEvent.keyDown(readout, { key: "Enter" });
      const field = within(strip()).getByTestId("mixer-volume-entry");
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
      await settle();
    };
    await type("double-click", "-6");
    expect(store.getState().tracks[1].mixer.volume).toBeCloseTo(0.5012, 4);
    expect(within(strip()).getByTestId("mixer-volume").textContent).toBe("-6.0 dB");
    await type("Enter", "+6 dB");
    expect(store.getState().tracks[1].mixer.volume).toBeCloseTo(1.9953, 4);
    await type("double-click", "-inf");
    expect(store.getState().tracks[1].mixer.volume).toBe(0);
    expect(within(strip()).getByTestId("mixer-volume").textContent).toBe("-inf dB");
    const sent = fake.calls.filter((c) => c.code === Code.SET_TRACK_VOLUME).length;
    await type("double-click", "-12", "Escape");
    expect(within(strip()).queryByTestId("mixer-volume-entry")).toBeNull();
    expect(store.getState().tracks[1].mixer.volume).toBe(0);
    expect(fake.calls.filter((c) => c.code === Code.SET_TRACK_VOLUME).length).toBe(sent);
  });
});

describe("keyboard", () => {
  it("forwards space once per press, plays outside a host, and leaves text fields alone", async () => {
    const { fake, store } = await page();
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    fireEvent.keyDown(window, { key: " ", code: "Space", repeat: true });
    fireEvent.keyUp(window, { key: " ", code: "Space" });
    await settle();
    expect(fake.calls.map((c) => [c.code, c.payload])).toEqual([
      [Code.FORWARD_SPACE_KEY_TO_HOST, { down: true }],
      [Code.PLAY, undefined],
      [Code.FORWARD_SPACE_KEY_TO_HOST, { down: false }],
    ]);
    expect(store.getState().transport.isPlaying).toBe(true);

    fake.calls.length = 0;
    fireEvent.doubleClick(within(rows()[1]).getByTestId("track-name"));
    const field = screen.getByRole("textbox", { name: "Track name" });
    fireEvent.keyDown(field, { key: " ", code: "Space" });
    await settle();
    expect(fake.callsOf(Code.FORWARD_SPACE_KEY_TO_HOST)).toEqual([]);
    expect(fake.callsOf(Code.SET_TEXT_INPUT_FOCUSED)).toEqual([{ focused: true }]);
    fireEvent.keyDown(field, { key: "Escape" });
    await settle();
    expect(fake.callsOf(Code.SET_TEXT_INPUT_FOCUSED)).toEqual([{ focused: true }, { focused: false }]);
  });

  it("leaves play to the host in plug-in mode", async () => {
    const { fake } = await page((_f, engine) => {
      engine.state.isHostMode = true;
      engine.state.isStandaloneMode = false;
    });
    fireEvent.keyDown(window, { key: " ", code: "Space" });
    await settle();
    expect(fake.calls.map((c) => c.code)).toEqual([Code.FORWARD_SPACE_KEY_TO_HOST]);
  });

  it("undoes with Ctrl+Z and redoes with Ctrl+Shift+Z", async () => {
    const { fake } = await page();
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Z", ctrlKey: true, shiftKey: true });
    await settle();
    expect(fake.calls.map((c) => c.code)).toEqual([Code.UNDO, Code.REDO]);
    expect(screen.getAllByTestId("toast").map((t) => t.textContent)).toEqual(["Nothing to undo", "Nothing to redo"]);
  });
});

describe("messages", () => {
  it("shows an error reply as a toast and the modulation limit as an alert", async () => {
    const { store, engine } = await page();
    engine.setMappingCount(128);
    expect(screen.queryAllByTestId("toast")).toEqual([]);
    await act(async () => {
      await store.send(Code.SET_TRACK_VOLUME, { trackIndex: 9, volume: 1 });
      await store.addMacroMapping(0, "track1", "filter_frequency", 0.5);
    });
    expect(screen.getAllByTestId("toast").map((t) => t.textContent)).toEqual(["Invalid track index 9"]);
    const alert = screen.getByRole("alertdialog", { name: "Modulation Limit Reached" });
    expect(alert.textContent).toContain("Maximum modulation slots reached (128). Remove existing mappings to add more.");
    fireEvent.click(within(alert).getByText("OK"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
