import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import type { FakeBridge } from "../bridge/fakeBridge";
import { page, settle } from "./testPage";

// jsdom lays nothing out: each track row answers for the band y = 100 * index .. 100 * index + 99,
// and a point below the rows hits nothing.
const rowAt = (_x: number, y: number): Element | null =>
  document.querySelector(`[data-testid="track-row"][data-track-index="${Math.floor(y / 100)}"]`);

const original = document.elementFromPoint;
beforeEach(() => {
  document.elementFromPoint = rowAt;
});
afterEach(() => {
  cleanup();
  document.elementFromPoint = original;
});

const drag = (fake: FakeBridge, phase: string, y: number, files: string[] | undefined = undefined) =>
  act(() => fake.emit("nativeFileDrag", { phase, x: 10, y, files: files ?? ["/tmp/hit.wav"] }));

const lit = () => screen.getAllByTestId("track-row").filter((r) => r.dataset.dropTarget === "true").map((r) => Number(r.dataset.trackIndex));

describe("a file dragged in from another application", () => {
  it("lights the drum track row under the pointer, follows it, and goes dark on leave", async () => {
    const { fake } = await page();
    const rows: { phase: string; y: number; expected: number[]; files?: string[] }[] = [
      { phase: "enter", y: 250, expected: [2] },
      { phase: "move", y: 120, expected: [1] },
      { phase: "move", y: 50, expected: [] }, // the master takes no sample
      { phase: "move", y: 99_999, expected: [] }, // below every row
      { phase: "move", y: 310, expected: [3] },
      { phase: "move", y: 420, expected: [4], files: [] }, // files not known until the drop
      { phase: "move", y: 420, expected: [], files: ["/tmp/notes.txt"] },
      { phase: "leave", y: 0, expected: [] },
    ];
    for (const row of rows) {
      await drag(fake, row.phase, row.y, row.files);
      expect(lit(), `${row.phase} at ${row.y}`).toEqual(row.expected);
    }
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([]);
  });

  it("loads the dropped audio file into the track under the pointer and lights nothing after", async () => {
    const { fake, store } = await page();
    await drag(fake, "enter", 210, ["/tmp/notes.txt", "/home/me/Hit One.WAV"]);
    await drag(fake, "drop", 210, ["/tmp/notes.txt", "/home/me/Hit One.WAV"]);
    await settle();
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([{ trackIndex: 2, filePath: "/home/me/Hit One.WAV" }]);
    expect(lit()).toEqual([]);
    expect(store.getState().toasts).toEqual([]);
  });

  it("tells the user why a drop loads nothing", async () => {
    const cases: { y: number; files: string[]; message: RegExp }[] = [
      { y: 150, files: ["/tmp/song.quaro"], message: /only audio files/i },
      { y: 50, files: ["/tmp/hit.wav"], message: /onto a track/i },
      { y: 99_999, files: ["/tmp/hit.wav"], message: /onto a track/i },
    ];
    for (const c of cases) {
      const { fake, store } = await page();
      await drag(fake, "drop", c.y, c.files);
      await settle();
      expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH), `drop at ${c.y}`).toEqual([]);
      expect(store.getState().toasts.map((t) => t.message).join("\n")).toMatch(c.message);
      cleanup();
    }
  });

  it("shows the engine's refusal of a dropped file", async () => {
    const { fake, store } = await page();
    fake.handle(Code.LOAD_SAMPLE_FROM_PATH, "Error: Sample file not found");
    await drag(fake, "drop", 150);
    await settle();
    expect(store.getState().toasts.map((t) => t.message).join("\n")).toContain("Sample file not found");
  });

  it("ignores a payload that is not a drag phase, and paths that are not text", async () => {
    const { fake, store } = await page();
    const raws = [null, "drop", { phase: "hover", x: 10, y: 150, files: ["/tmp/hit.wav"] }, { phase: 3, x: 10, y: 150, files: ["/tmp/hit.wav"] }];
    for (const raw of raws) {
      act(() => fake.emit("nativeFileDrag", raw));
      await settle();
      expect(lit(), JSON.stringify(raw)).toEqual([]);
    }
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([]);
    expect(store.getState().toasts).toEqual([]);

    await drag(fake, "drop", 150, [3, "", "/tmp/hit.wav"] as unknown as string[]);
    await settle();
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([{ trackIndex: 1, filePath: "/tmp/hit.wav" }]);
  });
});
