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
    [-7.46, "-7.5"],
    [0, "0.0"],
    [-40, "-40.0"],
  ])("shows the compressor's gain reduction %f dB as %s", async (gr, text) => {
    const { fake } = await page();
    fireEvent.click(screen.getByRole("tab", { name: "Effects" }));
    await settle();
    act(() => fake.emit("compressorMeterUpdate", { levels: [{ gr: 0, in: -100, out: -100 }, { gr, in: -10, out: -18 }] }));
    const comp = within(chain(1)).getAllByTestId("effect-slot").find((e) => e.dataset.effect === "Compressor")!;
    expect(within(comp).getByTestId("gain-reduction").textContent).toBe(text);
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
});
