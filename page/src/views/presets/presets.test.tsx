import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../../App";
import { Code } from "../../bridge/codes";
import { installDemoEngine } from "../../bridge/demoEngine";
import { FakeBridge } from "../../bridge/fakeBridge";
import { Store, StoreContext } from "../../store";
import { DEFAULT_ACCENT, PAGE_ACCENT, settingsOf } from "../../store/settings";
import { nextPaint } from "../testPage";

afterEach(cleanup);

async function page(standalone: boolean) {
  const fake = new FakeBridge();
  const engine = installDemoEngine(fake);
  engine.state.isStandaloneMode = standalone;
  const store = new Store(fake);
  render(
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>,
  );
  await act(() => store.start());
  await act(nextPaint);
  return { fake, store };
}

const settle = () => act(async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
});

describe("settings tab", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("with standalone %s shows the audio devices %i times and asks for them only then", async (standalone, shown) => {
    const { fake } = await page(standalone);
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    await settle();
    expect(screen.queryAllByTestId("audio-device")).toHaveLength(shown);
    expect(fake.callsOf(Code.UPDATE_AUDIO_CONFIG)).toHaveLength(shown);
    // In a plug-in host the host routes MIDI: no per-track choice is offered.
    expect(screen.queryAllByTestId("track-midi-out").length > 0).toBe(standalone);
  });

  it("shows both theme colours and labels each preference row, the window scale its own", async () => {
    const { fake, store } = await page(false);
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    await settle();
    const theme = settingsOf(store).getState().theme!;
    expect(theme.accentColor).toBe(DEFAULT_ACCENT);
    const rowOf = (label: string) => screen.getByText(label, { selector: "label > span" }).closest("label")!;
    for (const [label, testId, colour] of [
      ["Primary colour", "primary-colour", theme.primaryColor],
      // The engine's default accent stands for none chosen: the well shows the page's own.
      ["Accent colour", "accent-colour", PAGE_ACCENT],
    ] as const) {
      const row = rowOf(label);
      const swatch = row.querySelector(`[data-testid="${testId}"]`) as HTMLElement;
      const probe = document.createElement("span");
      probe.style.background = colour;
      expect(swatch.style.background).toBe(probe.style.background);
      expect((row.querySelector(`[data-testid="${testId}-code"]`) as HTMLInputElement).value.toLowerCase()).toBe(colour.toLowerCase());
    }
    expect(theme.primaryColor).not.toBe("");
    expect(rowOf("Window scale").querySelector('[data-testid="ui-scale"]')).not.toBeNull();
    expect(rowOf("Primary colour").querySelector('[data-testid="ui-scale"]')).toBeNull();

    const code = screen.getByTestId("accent-colour-code");
    fireEvent.focus(code);
    fireEvent.change(code, { target: { value: "12ab34" } });
    fireEvent.keyDown(code, { key: "Enter" });
    await settle();
    expect(fake.callsOf(Code.SET_THEME_PREFERENCES).at(-1)).toMatchObject({ accentColor: "#12ab34" });
  });

  it("shows no update notice when the check answers nothing", async () => {
    const { fake } = await page(false);
    await settle();
    expect(fake.callsOf(Code.CHECK_FOR_UPDATES)).toHaveLength(1);
    expect(screen.queryByTestId("update-notice")).toBeNull();
  });
});

describe("presets tab", () => {
  it("offers no delete on the built-in presets, and asks before a new song replaces unsaved changes", async () => {
    const { fake, store } = await page(true);
    fireEvent.click(screen.getByRole("tab", { name: "Presets" }));
    await screen.findAllByTestId("preset-row");
    const rows = screen.getAllByTestId("preset-row");
    expect(rows.map((r) => [r.textContent?.includes("Built-in"), r.querySelector('[data-testid="preset-delete"]') !== null])).toEqual([
      [true, false],
      [true, false],
    ]);

    await act(() => store.setTempo(150));
    fireEvent.click(screen.getByTestId("preset-new"));
    const prompt = await screen.findByTestId("discard-prompt");
    expect(prompt.textContent).toContain("To start a new song");
    expect(fake.callsOf(Code.NEW_STATE)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Discard changes" }));
    await settle();
    expect(screen.queryByTestId("discard-prompt")).toBeNull();
    expect(fake.callsOf(Code.NEW_STATE)).toHaveLength(1);
  });
});
