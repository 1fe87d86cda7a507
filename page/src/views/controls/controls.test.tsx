import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Knob } from "./Knob";
import { Slider } from "./Slider";
import { COARSE_TRAVEL_PX, FINE_TRAVEL_PX, formatValue, fromNormal, quantise, toNormal } from "./valueMath";

afterEach(cleanup);

describe("value arithmetic", () => {
  it.each([
    [0.3333, { min: 0, max: 1, step: 0.01 }, 0.33],
    [0.1 + 0.2, { min: 0, max: 1, step: 0.1 }, 0.3],
    [7.6, { min: 1, max: 8, step: 1 }, 8],
    [-3, { min: -1, max: 1, step: 0.01 }, -1],
    [42.42, { min: 0, max: 100 }, 42.42],
  ])("quantises %f in %j to %f", (v, r, expected) => {
    expect(quantise(v, r)).toBe(expected);
  });

  it("maps values to the travel and back, with a skew that widens the low end", () => {
    const linear = { min: -1, max: 1 };
    expect(toNormal(0, linear)).toBe(0.5);
    expect(fromNormal(0.75, linear)).toBe(0.5);
    const freq = { min: 20, max: 16000, step: 1, skew: 0.3 };
    expect(fromNormal(0.5, freq)).toBeLessThan(2000);
    expect(fromNormal(toNormal(440, freq), freq)).toBe(440);
  });

  it.each([
    [2, { choiceLabels: ["Lowpass", "Highpass", "Bandpass"], min: 0 }, "Bandpass"],
    [1, { unit: "x", format: "%.2f" }, "1.00 x"],
    [16000, { unit: "Hz", format: "%.2f" }, "16.0 kHz"],
    [440, { unit: "Hz", format: "%.2f" }, "440.0 Hz"],
    [0.5, { unit: "%", format: "%.2f", min: 0, max: 1 }, "50%"],
    [75, { unit: "%", format: "%.2f", min: 0, max: 100 }, "75.00%"],
    [0.25, { step: 0.01 }, "0.25"],
    [0, { min: 0, minValueLabel: "Off", unit: "ms" }, "Off"],
  ])("formats %f with %j as %s", (v, o, expected) => {
    expect(formatValue(v, o)).toBe(expected);
  });
});

function knob(props: Partial<Parameters<typeof Knob>[0]> = {}) {
  const onChange = vi.fn();
  const onCommit = vi.fn();
  render(<Knob label="Gain" value={0} min={0} max={2} step={0.01} defaultValue={1} onChange={onChange} onCommit={onCommit} {...props} />);
  return { el: screen.getByRole("slider"), onChange, onCommit };
}

describe("knob", () => {
  it("moves over the whole range in a coarse drag and a tenth as far with shift", () => {
    const { el, onChange, onCommit } = knob();
    fireEvent.pointerDown(el, { button: 0, clientY: 500, pointerId: 1 });
    fireEvent.pointerMove(el, { clientY: 500 - COARSE_TRAVEL_PX / 2, pointerId: 1 });
    expect(onChange).toHaveBeenLastCalledWith(1);
    fireEvent.pointerUp(el, { pointerId: 1 });
    expect(onCommit).toHaveBeenCalledWith(1);

    onChange.mockClear();
    fireEvent.pointerDown(el, { button: 0, clientY: 500, pointerId: 1, shiftKey: true });
    fireEvent.pointerMove(el, { clientY: 500 - FINE_TRAVEL_PX / 20, pointerId: 1, shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith(0.1);
  });

  it("resets on double-click and steps with the arrow keys", () => {
    const { el, onChange } = knob({ value: 0.5 });
    fireEvent.doubleClick(el);
    expect(onChange).toHaveBeenLastCalledWith(1);
    fireEvent.keyDown(el, { key: "ArrowUp" });
    expect(onChange).toHaveBeenLastCalledWith(0.52);
    fireEvent.keyDown(el, { key: "ArrowDown", shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith(0.49);
  });

  it("shows the value as text and the modulated value beside it", () => {
    knob({ value: 0.5, modulatedValue: 1.2, unit: "x", format: "%.2f" });
    expect(screen.getByText("0.50 x")).toBeTruthy();
    expect(document.querySelector("[data-modulated]")).not.toBeNull();
    cleanup();
    knob({ value: 0.5, modulatedValue: 0.5 });
    expect(document.querySelector("[data-modulated]")).toBeNull();
  });

  it("sends only the newest value while an earlier one is still on its way", async () => {
    let release!: () => void;
    const onChange = vi.fn(() => new Promise<void>((r) => (release = r)));
    render(<Knob label="Gain" value={0} min={0} max={2} step={0.01} onChange={onChange} />);
    const el = screen.getByRole("slider");
    fireEvent.pointerDown(el, { button: 0, clientY: 500, pointerId: 1 });
    for (const y of [490, 480, 470, 460]) fireEvent.pointerMove(el, { clientY: y, pointerId: 1 });
    expect(onChange.mock.calls).toEqual([[0.1]]);
    await act(async () => release());
    expect(onChange.mock.calls).toEqual([[0.1], [0.4]]);
  });
});

describe("slider", () => {
  it("drags along its axis", () => {
    const onChange = vi.fn();
    render(<Slider label="Pan" value={0} min={-1} max={1} step={0.01} onChange={onChange} />);
    const el = screen.getByRole("slider");
    fireEvent.pointerDown(el, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: 100 + COARSE_TRAVEL_PX / 4, clientY: 0, pointerId: 1 });
    expect(onChange).toHaveBeenLastCalledWith(0.5);
  });
});
