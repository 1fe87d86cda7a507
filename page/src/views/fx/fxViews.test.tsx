import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { renderPage } from "../testPage";
import { Code } from "../../bridge/codes";

afterEach(cleanup);

const page = () => renderPage();

const settle = () =>
  act(async () => {
    for (let i = 0; i < 40; i++) await Promise.resolve();
  });

const chain = (track: number) => screen.getAllByTestId("effect-chain").find((e) => e.dataset.trackIndex === String(track))!;

describe("effects view", () => {
  it.each([
    [-7.46, "-7.5 dB"],
    [0, "0.0 dB"],
    [-40, "-40.0 dB"],
  ])("shows the compressor's gain reduction %f dB as %s", async (gr, text) => {
    const { fake, store } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await act(() => store.setTrackParameter(1, "compressor_enabled", 1));
    await settle();
    act(() => fake.emit("compressorMeterUpdate", { levels: [{ gr: 0, in: -100, out: -100 }, { gr, in: -10, out: -18 }] }));
    const comp = within(chain(1)).getAllByTestId("effect-slot").find((e) => e.dataset.effect === "Compressor")!;
    expect(within(comp).getByTestId("gain-reduction").textContent).toBe(text);
  });

  it("shows no reduction of a compressor switched off, whatever its last meter held", async () => {
    const { fake, store } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    const reading = () => within(within(chain(1)).getAllByTestId("effect-slot").find((e) => e.dataset.effect === "Compressor")!).getByTestId("gain-reduction").textContent;
    const levels = (on: boolean) => ({ levels: [{ gr: 0, in: -100, out: -100 }, { gr: -10.8, in: -10, out: -21, on }] });
    await act(() => store.setTrackParameter(1, "compressor_enabled", 1));
    act(() => fake.emit("compressorMeterUpdate", levels(true)));
    expect(reading()).toBe("-10.8 dB");
    // Switched off on the page: the last meter stays in the store until the engine's next one.
    await act(() => store.setTrackParameter(1, "compressor_enabled", 0));
    expect(reading()).toBe("off");
    await act(() => store.setTrackParameter(1, "compressor_enabled", 1));
    act(() => fake.emit("compressorMeterUpdate", levels(false)));
    expect(reading()).toBe("off");
  });

  it("names the effect in the undo step of its switch, which every effect's switch shares a name with", async () => {
    await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    const comp = within(chain(1)).getAllByTestId("effect-slot").find((e) => e.dataset.effect === "Compressor")!;
    fireEvent.click(within(comp).getByRole("button", { name: /on$/ }));
    await settle();
    expect(screen.getByTestId("undo").getAttribute("aria-label")).toMatch(/^Undo: Compressor \S+ on Kick$/);
  });

  it("drops one effect onto another to reorder the chain", async () => {
    const { fake } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    const slots = () => within(chain(1)).getAllByTestId("effect-slot");
    const data = { effectAllowed: "", setData: () => {}, getData: () => "" };
    fireEvent.dragStart(slots()[0], { dataTransfer: data });
    fireEvent.dragOver(slots()[2], { dataTransfer: data });
    fireEvent.drop(slots()[2], { dataTransfer: data });
    await settle();
    expect(fake.callsOf(Code.SET_TRACK_EFFECT_ORDER)).toEqual([{ trackIndex: 1, order: ["Delay", "Reverb", "Filter", "Distortion", "Amplifier", "Compressor"] }]);
    expect(slots().map((e) => e.dataset.effect)).toEqual(["Delay", "Reverb", "Filter", "Distortion", "Amplifier", "Compressor"]);
  });

  it.each([
    { track: 1, effect: "Delay", button: "Delay parameters", shows: ["delay_mix", "delay_time", "delay_feedback"] },
    { track: 1, effect: "Filter", button: "Filter parameters", shows: ["filter_type", "filter_frequency", "filter_resonance"] },
    { track: 0, effect: "Compressor", button: "Comp parameters", shows: ["compressor_threshold", "compressor_ratio", "compressor_makeup_gain"] },
  ])("opens track $track's $effect with its own knobs only", async ({ track, effect, button, shows }) => {
    await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    // The selected track's first effect is open at first.
    expect(screen.getByTestId("effect-parameters").dataset.effectName).toBe("Filter");
    fireEvent.click(within(chain(track)).getByRole("button", { name: button }));
    const editor = screen.getByTestId("effect-parameters");
    expect([editor.dataset.trackIndex, editor.dataset.effectName]).toEqual([String(track), effect]);
    const ids = [...editor.querySelectorAll<HTMLElement>("[data-testid^='param-'][data-value]")].map((e) => e.dataset.testid!.slice("param-".length));
    expect(ids).toEqual(expect.arrayContaining(shows));
    const prefix = effect.toLowerCase() + "_";
    expect(ids.filter((id) => !id.startsWith(prefix) && !id.startsWith("eq_"))).toEqual([]);
  });

  it("turns an open effect's knob on the track it belongs to", async () => {
    const { fake } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    fireEvent.click(within(chain(0)).getByRole("button", { name: "Reverb parameters" }));
    const mix = within(screen.getByTestId("effect-parameters")).getByRole("slider", { name: "Mix" });
    fireEvent.keyDown(mix, { key: "ArrowUp" });
    await settle();
    expect(fake.callsOf(Code.SET_TRACK_PARAMETER)).toEqual([{ trackIndex: 0, paramId: "reverb_mix", value: expect.closeTo(0.43, 6) }]);
  });
});

describe("bounce dialog", () => {
  it("starts at the bars after which every track's pattern starts together again", async () => {
    const { store } = await page();
    await act(() => store.setTrackSetting(2, "length", 12));
    await act(() => store.setTrackSetting(3, "clockDivider", 2));
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Export" }));
    fireEvent.click(screen.getByTestId("open-bounce"));
    const bars = within(screen.getByTestId("bounce-dialog")).getByRole("spinbutton", { name: "Bars" }) as HTMLInputElement;
    expect(bars.value).toBe("6");
    expect(bars.title).toBe("The tracks' patterns start together again every 6 bars");
  });
});
