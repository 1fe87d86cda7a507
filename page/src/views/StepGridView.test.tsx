import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { shownSteps, StepGridView, type GridTrack, type StepGridViewProps } from "./StepGridView";
import { plainMarks } from "./stepValues";

afterEach(cleanup);

function track(index: number, on: number[], over: Partial<GridTrack> = {}): GridTrack {
  return {
    index,
    name: `T${index}`,
    color: "#f06",
    steps: Array.from({ length: 64 }, (_, s) => on.includes(s)),
    length: 16,
    locked: false,
    master: false,
    marks: Array.from({ length: 64 }, () => plainMarks),
    titles: [],
    ...over,
  };
}

function setup(over: Partial<StepGridViewProps> = {}) {
  const props: StepGridViewProps = {
    tracks: [track(1, [0, 4]), track(2, [2])],
    page: 0,
    positions: [0, 0, 0],
    playing: false,
    selectedTrack: 1,
    selection: null,
    onSteps: vi.fn(),
    onSelect: vi.fn(),
    onPage: vi.fn(),
    ...over,
  };
  const view = render(<StepGridView {...props} />);
  const cell = (t: number, s: number) => view.container.querySelector<HTMLElement>(`[data-step-cell][data-track-index="${t}"][data-step-index="${s}"]`)!;
  return { props, view, cell };
}

describe("StepGridView", () => {
  it("shows the page's 16 steps of every track with their state", () => {
    const { view, cell } = setup({ page: 1, tracks: [track(1, [16, 31, 32])] });
    const cells = view.container.querySelectorAll("[data-step-cell]");
    expect(cells.length).toBe(16);
    expect(cell(1, 16).dataset.on).toBe("true");
    expect(cell(1, 31).dataset.on).toBe("true");
    expect(cell(1, 17).dataset.on).toBe("false");
    expect(cell(1, 15)).toBeNull();
  });

  it("toggles one step on a plain click", () => {
    const { props, cell } = setup();
    fireEvent.click(cell(1, 4));
    fireEvent.click(cell(2, 5));
    expect(props.onSteps).toHaveBeenNthCalledWith(1, [{ trackIndex: 1, step: 4, value: false }]);
    expect(props.onSteps).toHaveBeenNthCalledWith(2, [{ trackIndex: 2, step: 5, value: true }]);
  });

  it("paints the first step's new state over every step a drag crosses, once, as one gesture", () => {
    const { props, cell } = setup();
    fireEvent.pointerDown(cell(1, 1), { button: 0, pointerId: 1 });
    fireEvent.pointerOver(cell(1, 2), { pointerId: 1 });
    fireEvent.pointerOver(cell(1, 4), { pointerId: 1 });
    fireEvent.pointerOver(cell(2, 4), { pointerId: 1 });
    fireEvent.pointerOver(cell(1, 2), { pointerId: 1 });
    // Painted at once, before the gesture is sent.
    expect(cell(1, 2).dataset.on).toBe("true");
    expect(cell(2, 4).dataset.on).toBe("true");
    expect(props.onSteps).not.toHaveBeenCalled();
    act(() => void window.dispatchEvent(new PointerEvent("pointerup", { pointerId: 1 })));
    fireEvent.click(cell(1, 2));
    expect(props.onSteps).toHaveBeenCalledTimes(1);
    expect(props.onSteps).toHaveBeenCalledWith([
      { trackIndex: 1, step: 1, value: true },
      { trackIndex: 1, step: 2, value: true },
      { trackIndex: 1, step: 4, value: true },
      { trackIndex: 2, step: 4, value: true },
    ]);
    // Once sent, the cells show their props again: the store's copy.
    expect(cell(1, 2).dataset.on).toBe("false");
  });

  it("takes no edits on a locked track", () => {
    const { props, cell } = setup({ tracks: [track(1, [0], { locked: true })] });
    fireEvent.pointerDown(cell(1, 0), { button: 0, pointerId: 1 });
    fireEvent.click(cell(1, 0));
    expect(props.onSteps).not.toHaveBeenCalled();
  });

  it("marks each track's own playing step on the shown page", () => {
    const { view } = setup({ page: 0, positions: [0, 5, 21], playing: true });
    const marks = [...view.container.querySelectorAll<HTMLElement>("[data-playhead]")];
    expect(marks.map((m) => [m.closest<HTMLElement>("[data-track-index]")!.dataset.trackIndex, m.dataset.playhead, m.dataset.playheadStep])).toEqual([["1", "playing", "5"]]);
  });

  it("moves one column of playheads for the rows that play the same step, and changes nothing in the rows", () => {
    const tracks = [track(0, [], { master: true }), track(1, [3]), track(2, [4]), track(3, [9])];
    const { props, view } = setup({ tracks, positions: [7, 3, 3, 9], playing: true });
    const columns = () => [...view.container.querySelectorAll<HTMLElement>("[data-testid=playhead-column]")];
    const marks = () => [...view.container.querySelectorAll<HTMLElement>("[data-playhead]")].map((m) => [m.dataset.trackIndex, m.dataset.playhead, m.dataset.playheadStep]);
    expect(columns()).toHaveLength(2);
    const moving = columns()[0];
    const changes = new MutationObserver(() => {});
    for (const row of view.container.querySelectorAll("[data-testid=step-row], [data-testid=step-row-master]")) changes.observe(row, { subtree: true, attributes: true, childList: true, characterData: true });

    view.rerender(<StepGridView {...props} positions={[8, 4, 4, 10]} />);
    expect(changes.takeRecords()).toEqual([]);
    expect(columns()[0]).toBe(moving);
    expect(moving.style.transform).toContain("4 *");
    expect(marks()).toEqual([
      ["1", "playing", "4"],
      ["2", "playing", "4"],
      ["3", "playing", "10"],
    ]);

    // Stopped, each shows where it stands.
    view.rerender(<StepGridView {...props} positions={[8, 4, 4, 10]} playing={false} />);
    expect(changes.takeRecords()).toEqual([]);
    expect(marks().map((m) => m[1])).toEqual(["idle", "idle", "idle"]);
  });

  it("shows 32 steps where it is wide enough: the page with its neighbour, from an even page", () => {
    expect([0, 1, 2, 3].map((page) => shownSteps(page, 32))).toEqual([
      { first: 0, span: 32 },
      { first: 0, span: 32 },
      { first: 32, span: 32 },
      { first: 32, span: 32 },
    ]);
    expect(shownSteps(3, 16)).toEqual({ first: 48, span: 16 });
    const { view, cell } = setup({ page: 3, span: 32, tracks: [track(1, [32, 63])], positions: [0, 40], playing: true });
    expect(view.container.querySelectorAll("[data-step-cell]").length).toBe(32);
    expect(view.container.querySelectorAll("[data-testid=step-ruler] > *").length).toBe(32);
    expect([cell(1, 32).dataset.on, cell(1, 63).dataset.on, cell(1, 31)]).toEqual(["true", "true", null]);
    expect(view.container.querySelector<HTMLElement>("[data-playhead]")!.dataset.playheadStep).toBe("40");
  });

  it("turns the page only when the selection leaves the 32 steps shown", () => {
    const { props } = setup({ span: 32, selection: { trackIndex: 1, step: 15 } });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(props.onSelect).toHaveBeenLastCalledWith({ trackIndex: 1, step: 16 });
    expect(props.onPage).not.toHaveBeenCalled();
    cleanup();
    const { props: after } = setup({ span: 32, page: 1, selection: { trackIndex: 1, step: 31 } });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(after.onPage).toHaveBeenLastCalledWith(2);
  });

  it("moves the selection with the arrow keys, turning the page at its edge, and toggles it with Enter", () => {
    const { props } = setup({ selection: { trackIndex: 1, step: 15 } });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(props.onSelect).toHaveBeenLastCalledWith({ trackIndex: 1, step: 16 });
    expect(props.onPage).toHaveBeenLastCalledWith(1);
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(props.onSelect).toHaveBeenLastCalledWith({ trackIndex: 2, step: 15 });
    fireEvent.keyDown(window, { key: "ArrowUp" });
    expect(props.onSelect).toHaveBeenLastCalledWith({ trackIndex: 1, step: 15 });
    fireEvent.keyDown(window, { key: "Enter" });
    expect(props.onSteps).toHaveBeenLastCalledWith([{ trackIndex: 1, step: 15, value: true }]);
  });

  // Keys that belong to the focused control, not to the grid.
  const theirs = [
    { what: "Enter on a button outside the grid", tag: "button", key: "Enter" },
    { what: "an arrow in a text field", tag: "input", key: "ArrowLeft" },
    { what: "an arrow in a list box", tag: "select", key: "ArrowDown" },
  ];
  for (const row of theirs)
    it(`leaves ${row.what} to that control`, () => {
      const { props } = setup({ selection: { trackIndex: 1, step: 3 } });
      const control = document.createElement(row.tag);
      document.body.appendChild(control);
      fireEvent.keyDown(control, { key: row.key });
      expect(props.onSelect).not.toHaveBeenCalled();
      expect(props.onSteps).not.toHaveBeenCalled();
      // The same key with nothing focused is the grid's.
      fireEvent.keyDown(document.body, { key: row.key });
      expect(vi.mocked(props.onSelect).mock.calls.length + vi.mocked(props.onSteps).mock.calls.length).toBe(1);
      control.remove();
    });
});
