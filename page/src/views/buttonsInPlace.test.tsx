// Buttons that give way to others where they stood, and buttons that ask
// before they run by changing their own label: the key or click that pressed
// one must not press the next.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Code } from "../bridge/codes";
import { presetsOf } from "../store/presets";
import { MenuList } from "./MenuList";
import { page, settle } from "./testPage";

afterEach(cleanup);

const bar = () => screen.getByTestId("modulation-bar");
/** Focuses and clicks `button`, as a press of Enter on it does. */
const press = async (button: HTMLElement) => {
  button.focus();
  fireEvent.click(button);
  await settle();
};
/** The button that holds the focus now, if one does. */
const focusedButton = () => (document.activeElement instanceof HTMLButtonElement ? document.activeElement.textContent : null);

describe("a button that gives way to another", () => {
  it.each([
    {
      what: "Done after picking steps",
      setUp: async (store: Awaited<ReturnType<typeof page>>["store"]) => {
        store.toggleStepPicked(1, 2);
        await act(() => store.setStepValues(1, [2], [{ paramId: "kick_decay", value: 400 }]));
      },
      done: () => within(bar()).getByRole("button", { name: "Done" }),
    },
    {
      what: "Done after mapping",
      setUp: async () => {
        fireEvent.change(within(bar()).getByRole("combobox", { name: "Map source" }), { target: { value: within(bar()).getAllByRole("option")[1].getAttribute("value") } });
      },
      done: () => within(bar()).getByRole("button", { name: "Done" }),
    },
  ])("$what leaves the focus on the bar, not on the button that takes its place", async ({ setUp, done }) => {
    const { store } = await page();
    await act(() => setUp(store));
    await settle();
    await press(done());
    expect(focusedButton()).toBeNull();
    expect(document.activeElement).toBe(bar());
  });

  it("Bounce and Cancel of the bounce dialog leave the focus on the dialog", async () => {
    const { fake } = await page((f) => f.handle(Code.START_AUDIO_BOUNCE, { success: true }).handle(Code.CANCEL_AUDIO_BOUNCE, { success: true }));
    fireEvent.click(screen.getByRole("tab", { name: "Export" }));
    fireEvent.click(screen.getByTestId("open-bounce"));
    const dialog = screen.getByTestId("bounce-dialog");
    await press(within(dialog).getByTestId("start-bounce"));
    expect([focusedButton(), document.activeElement]).toEqual([null, dialog]);
    await press(within(dialog).getByRole("button", { name: "Cancel" }));
    act(() => fake.emit("audioBounceFinished", { success: false, cancelled: true, error: "Cancelled", durationSeconds: 0, outputDir: "", files: [], warnings: [] }));
    await settle();
    expect(within(dialog).getByRole("button", { name: "Close" })).toBeDefined();
    expect([focusedButton(), document.activeElement]).toEqual([null, dialog]);
  });
});

describe("a button that asks before it runs", () => {
  it("takes neither the second click of a double-click nor a held Enter as the answer", () => {
    const run = vi.fn();
    render(<MenuList items={[{ label: "Reset", confirm: "Click again to reset", run }]} onDone={() => {}} />);
    const item = screen.getByRole("menuitem");
    fireEvent.click(item, { detail: 1 });
    expect(item.textContent).toBe("Click again to reset");
    fireEvent.click(item, { detail: 2 });
    expect(run).not.toHaveBeenCalled();
    // Chromium presses a button on each Enter the key repeats; a held key presses once.
    expect(fireEvent.keyDown(item, { key: "Enter", repeat: true })).toBe(false);
    expect(fireEvent.keyDown(item, { key: "Enter" })).toBe(true);
    fireEvent.click(item, { detail: 0 });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("deletes a preset on a click of its own after the question, not on a double-click", async () => {
    const { fake, store } = await page((f) =>
      f.handle(Code.LIST_PRESETS, [{ name: "Mine", fullPath: "/home/u/Quaro/Presets/Mine.quaro", directory: "Presets" }]).handle(Code.DELETE_PRESET, { success: true }),
    );
    fireEvent.click(screen.getByRole("tab", { name: "Presets" }));
    await act(() => presetsOf(store).refresh());
    const del = await screen.findByTestId("preset-delete");
    fireEvent.click(del, { detail: 1 });
    fireEvent.click(del, { detail: 2 });
    await settle();
    expect(fake.callsOf(Code.DELETE_PRESET)).toEqual([]);
    expect(fireEvent.keyDown(del, { key: "Enter", repeat: true })).toBe(false);
    fireEvent.click(del, { detail: 1 });
    await settle();
    expect(fake.callsOf(Code.DELETE_PRESET)).toHaveLength(1);
  });
});
