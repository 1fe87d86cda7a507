import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Code } from "../../bridge/codes";
import { installDemoEngine } from "../../bridge/demoEngine";
import { FakeBridge } from "../../bridge/fakeBridge";
import { Store, StoreContext } from "../../store";
import { SamplesPanel } from "./SamplesPanel";
import { lengthFor, regionEnd } from "./TrackSampleView";

afterEach(cleanup);

/** The Samples tab over the demo engine with track 1 a sampler holding a sample, selected. */
async function panel() {
  const fake = new FakeBridge();
  installDemoEngine(fake);
  const store = new Store(fake);
  await store.start();
  await store.switchVoice(1, "UserSampler");
  store.selectTrack(1);
  render(
    <StoreContext.Provider value={store}>
      <SamplesPanel />
    </StoreContext.Provider>,
  );
  await screen.findAllByTestId("sample-folder");
  return { fake, store };
}

describe("region of a sample", () => {
  it.each([
    [0, 1, 1],
    [0.5, 1, 1],
    [0.5, 0.5, 0.75],
    [0.2, 0.25, 0.4],
  ])("start %f with length %f ends at %f, and that end gives the length back", (start, length, end) => {
    expect(regionEnd(start, length)).toBeCloseTo(end, 9);
    expect(lengthFor(start, end)).toBeCloseTo(length, 9);
  });

  it("keeps the length within its range", () => {
    expect(lengthFor(0.5, 0.5)).toBe(0.01);
    expect(lengthFor(0.5, 2)).toBe(1);
  });
});

describe("samples tab", () => {
  it("opens a folder, stars a file and shows it among the favourites", async () => {
    const { fake } = await panel();
    fireEvent.click(screen.getByText("Quaro Factory"));
    fireEvent.click(await screen.findByText("Kicks"));
    const row = await screen.findByText("Kick Punch.wav");
    const star = within(row.closest("li")!).getByTestId("sample-favourite");
    expect(star.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(star);
    await waitFor(() => expect(star.getAttribute("aria-pressed")).toBe("true"));
    expect(fake.callsOf(Code.TOGGLE_SAMPLE_FAVOURITE)).toEqual([{ path: expect.stringMatching(/\/Kicks\/Kick Punch\.wav$/), kind: "file" }]);
    // Starring is not previewing.
    expect(fake.callsOf(Code.LOAD_SAMPLE_TO_PREVIEW)).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: /Favourites/ }));
    expect(screen.getAllByTestId("sample-file").map((r) => r.dataset.path?.split("/").pop())).toEqual(["Kick Punch.wav"]);
  });

  it("previews a file, decodes its neighbours, and plays it again from the preview's button", async () => {
    const { fake } = await panel();
    fireEvent.click(screen.getByText("Quaro Factory"));
    fireEvent.click(await screen.findByText("Kicks"));
    const again = screen.getByRole("button", { name: "Play the preview again" }) as HTMLButtonElement;
    expect(again.disabled).toBe(true);
    fireEvent.click(await screen.findByText("Kick Punch.wav"));
    await waitFor(() => expect(fake.callsOf(Code.PRELOAD_SAMPLES_BATCH)).toHaveLength(1));
    expect((fake.callsOf(Code.PRELOAD_SAMPLES_BATCH)[0] as string[]).map((p) => p.split("/").pop())).toEqual(["Kick Sub 808.wav", "Kick Deep.wav", "Kick Tight.flac"]);
    await waitFor(() => expect(again.disabled).toBe(false));
    fireEvent.click(again);
    await waitFor(() => expect(fake.callsOf(Code.PREVIEW_AUDIO_SAMPLE)).toHaveLength(1));
  });

  it("loads by the sampler's dialog button, then switches the loop on", async () => {
    const { fake, store } = await panel();
    fireEvent.click(screen.getByTestId("load-sample-dialog"));
    await waitFor(() => expect(screen.getByTestId("track-sample-name").textContent).toBe("Kick Deep.wav"));
    expect(fake.callsOf(Code.LOAD_SAMPLE_FOR_TRACK)).toEqual([{ trackIndex: 1 }]);
    expect(Number(screen.getByTestId("track-waveform").getAttribute("data-bars"))).toBeGreaterThan(0);

    const loop = screen.getByTestId("sample-loop");
    expect(loop.getAttribute("aria-pressed")).toBe("false");
    await act(async () => fireEvent.click(loop));
    await waitFor(() => expect(loop.getAttribute("aria-pressed")).toBe("true"));
    expect(fake.callsOf(Code.SET_TRACK_PARAMETER)).toContainEqual(expect.objectContaining({ trackIndex: 1, paramId: "voice_sample_loop", value: 1 }));
    expect(store.getState().tracks[1].parameters.find((p) => p.id === "voice_sample_loop")?.value).toBe(1);
  });

  it("shows one line while the engine's sample index was rebuilt or is unavailable, and none once it is back", async () => {
    const { fake } = await panel();
    expect(screen.queryByTestId("sample-index-notice")).toBeNull();
    const root = (index?: string) => act(() => fake.emit("sampleFolderContents", { path: "__root__", subfolders: [{ path: "/s", name: "Quaro Factory" }], files: [], index }));
    for (const [index, line] of [
      ["rebuilt", "The sample index was unreadable and is being rebuilt."],
      ["unavailable", "Sample index unavailable: folders are read from disk."],
    ]) {
      root(index);
      expect(screen.getAllByTestId("sample-index-notice").map((e) => e.textContent)).toEqual([line]);
    }
    root();
    expect(screen.queryByTestId("sample-index-notice")).toBeNull();
  });
});
