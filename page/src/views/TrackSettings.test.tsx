import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { page, settle } from "./testPage";

afterEach(cleanup);

const card = () => screen.getByTestId("track-settings");
const knob = (setting: string) => within(within(card()).getByTestId(`track-${setting}`)).getByRole("slider");
const text = (setting: string) => within(card()).getByTestId(`track-${setting}-text`).textContent;
const waitForEvents = () => act(() => new Promise((r) => setTimeout(r, 5)));

describe("track settings card", () => {
  it("shows the selected track's settings in words and sets each from its knob", async () => {
    const { fake } = await page();
    expect([text("length"), text("clockDivider"), text("playbackMode"), text("swing"), text("humanize"), text("chokeGroup")]).toEqual([
      "16 steps", "1/1", "Forward", "Off", "Off", "Off",
    ]);
    // Speed starts at its fastest, at the top: down slows it.
    for (const setting of ["length", "clockDivider", "playbackMode", "swing", "humanize", "chokeGroup"]) fireEvent.keyDown(knob(setting), { key: setting === "clockDivider" ? "ArrowDown" : "ArrowUp" });
    await settle();
    await waitForEvents();
    expect(fake.calls.filter((c) => c.code !== Code.BEGIN_PARAMETER_CHANGE && c.code !== Code.COMMIT_PARAMETER_CHANGE && c.code !== Code.RECORD_MINIMAL_UNDO).map((c) => [c.code, c.payload])).toEqual([
      [Code.SET_TRACK_LENGTH, { trackIndex: 1, length: 17 }],
      [Code.SET_TRACK_CLOCK_DIVIDER, { trackIndex: 1, divider: 2 }],
      [Code.SET_TRACK_PLAYBACK_MODE, { trackIndex: 1, playbackMode: 1 }],
      [Code.SET_TRACK_SWING, { trackIndex: 1, swing: 52.5 }],
      [Code.SET_TRACK_HUMANIZE, { trackIndex: 1, humanize: 5 }],
      [Code.SET_TRACK_CHOKE_GROUP, { trackIndex: 1, chokeGroup: 0 }],
    ]);
    expect([text("length"), text("clockDivider"), text("playbackMode"), text("swing"), text("humanize"), text("chokeGroup")]).toEqual([
      "17 steps", "1/2", "Reverse", "52.5 %", "5.00 ms", "Group 1",
    ]);
  });

  it("makes the track faster as its speed knob goes up, and slower as it goes down", async () => {
    const { fake, store } = await page();
    await act(() => store.setTrackSetting(1, "clockDivider", 4));
    await waitForEvents();
    expect(text("clockDivider")).toBe("1/4");
    const speeds: [key: string, divider: number][] = [["ArrowUp", 3], ["ArrowUp", 2], ["ArrowUp", 1], ["ArrowUp", 1], ["ArrowDown", 2], ["ArrowDown", 3]];
    for (const [key, divider] of speeds) {
      fireEvent.keyDown(knob("clockDivider"), { key });
      await settle();
      await waitForEvents();
      expect(store.getState().tracks[1].clockDivider, key).toBe(divider);
      expect(text("clockDivider")).toBe(`1/${divider}`);
    }
    expect(fake.callsOf(Code.SET_TRACK_CLOCK_DIVIDER).at(-1)).toEqual({ trackIndex: 1, divider: 3 });
  });

  it("strikes out the steps past the length and follows the track selected", async () => {
    const { store } = await page();
    await act(() => store.setTrackSetting(1, "length", 20));
    await waitForEvents();
    act(() => store.setStepPage(1));
    const cells = () => screen.getAllByTestId("step-row")[0].querySelectorAll("[data-step-cell]");
    expect([...cells()].map((c) => c.getAttribute("data-outside") === "true")).toEqual([...Array(4).fill(false), ...Array(12).fill(true)]);
    expect(cells()[5].getAttribute("title")).toBe("Past the track's 20 steps: does not play");
    const outsidePages = () => [1, 2, 3, 4].filter((p) => screen.getByTestId(`step-page-${p}`).getAttribute("data-outside") === "true");
    expect(outsidePages()).toEqual([3, 4]);
    act(() => store.selectTrack(2));
    expect(card().getAttribute("data-track-index")).toBe("2");
    expect(text("length")).toBe("16 steps");
    expect(outsidePages()).toEqual([2, 3, 4]);
    expect(screen.getAllByTestId("step-row")[1].querySelector("[data-step-cell]")?.getAttribute("data-outside")).toBe("true");
  });

  it("moves the selected track's playhead from the ruler and gives every track its length", async () => {
    const { fake, store } = await page();
    fireEvent.click(within(screen.getByTestId("step-ruler")).getByText("5"));
    await settle();
    expect(fake.callsOf(Code.SET_TRACK_STEP_POSITION)).toEqual([{ trackIndex: 1, stepPosition: 4 }]);
    expect(store.getState().playhead.trackStepPositions[1]).toBe(4);

    await act(() => store.setTrackSetting(1, "length", 24));
    await waitForEvents();
    fireEvent.click(within(card()).getByRole("button", { name: "Length to all" }));
    await settle();
    await waitForEvents();
    expect(store.getState().tracks.map((t) => t.length)).toEqual([16, 24, 24, 24, 24]);
    expect((within(card()).getByRole("button", { name: "Length to all" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("is not shown for the master, which has no steps", async () => {
    const { store } = await page();
    act(() => store.selectTrack(0));
    expect(screen.queryByTestId("track-settings")).toBeNull();
  });
});
