import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { controlText, Knob } from "./Knob";
import { Slider } from "./Slider";
import { COARSE_TRAVEL_PX, FINE_TRAVEL_PX, fromNormal, gainToNormal, normalToGain, quantise, toNormal } from "./valueMath";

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

  // The generic controls write a value by the parameters' rules, one per unit.
  it.each([
    [2, { choiceLabels: ["Lowpass", "Highpass", "Bandpass"], min: 0, max: 2 }, "Bandpass"],
    [1, { unit: "x", format: "%.2f", min: 0, max: 2 }, "1.00x"],
    [16000, { unit: "Hz", format: "%.2f", min: 20, max: 20000 }, "16.0 kHz"],
    [440, { unit: "Hz", format: "%.2f", min: 20, max: 20000 }, "440 Hz"],
    [0.5, { unit: "%", format: "%.2f", min: 0, max: 1, step: 0.01 }, "50 %"],
    [75, { unit: "%", format: "%.2f", min: 0, max: 100, step: 1 }, "75 %"],
    [0, { min: 0, max: 100, minValueLabel: "Off", unit: "ms" }, "Off"],
  ])("writes %f with %j as %s", (v, o, expected) => {
    expect(controlText(v, o)).toBe(expected);
  });
});

describe("the decibel taper of levels", () => {
  it("puts -inf at the bottom, unity at three quarters and the top gain at the top", () => {
    expect(gainToNormal(0, 2)).toBe(0);
    expect(gainToNormal(1, 2)).toBeCloseTo(0.75, 9);
    expect(gainToNormal(2, 2)).toBeCloseTo(1, 9);
    expect(normalToGain(0, 2)).toBe(0);
    expect(normalToGain(0.75, 2)).toBe(1);
    expect(normalToGain(1, 2)).toBe(2);
    // A master that ends at unity has its top there.
    expect(normalToGain(1, 1)).toBe(1);
  });

  it("gives -6 dB and -20 dB a good share of the travel, not a quarter and a twentieth", () => {
    expect(gainToNormal(0.5, 2)).toBeGreaterThan(0.5);
    expect(gainToNormal(0.1, 2)).toBeGreaterThan(0.25);
  });

  it("rises with the travel and comes back to the same place, in tenths of a decibel below the top", () => {
    let last = -1;
    for (let n = 0; n <= 1.0001; n += 0.01) {
      const gain = normalToGain(n, 2);
      expect(gain).toBeGreaterThanOrEqual(last);
      last = gain;
      if (gain > 0 && gain < 2) {
        const db = 20 * Math.log10(gain);
        expect(Math.abs(db * 10 - Math.round(db * 10))).toBeLessThan(1e-6);
        expect(normalToGain(gainToNormal(gain, 2), 2)).toBeCloseTo(gain, 9);
      }
    }
  });

  it("moves a tapered slider along its travel with the keys, and to the ends", () => {
    const onChange = vi.fn();
    render(<Slider label="Volume" value={1} min={0} max={2} taper="gain" onChange={onChange} />);
    const el = screen.getByRole("slider");
    fireEvent.keyDown(el, { key: "ArrowUp" });
    expect(onChange.mock.calls[0][0]).toBeCloseTo(normalToGain(0.76, 2), 9);
    fireEvent.keyDown(el, { key: "Home" });
    expect(onChange).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(el, { key: "End" });
    expect(onChange).toHaveBeenLastCalledWith(2);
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

  it("resets on a double-click with a modifier only and steps with the arrow keys", () => {
    const { el, onChange } = knob({ value: 0.5 });
    fireEvent.doubleClick(el);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.doubleClick(el, { altKey: true });
    expect(onChange).toHaveBeenLastCalledWith(1);
    fireEvent.keyDown(el, { key: "ArrowUp" });
    expect(onChange).toHaveBeenLastCalledWith(0.52);
    fireEvent.keyDown(el, { key: "ArrowDown", shiftKey: true });
    expect(onChange).toHaveBeenLastCalledWith(0.49);
  });

  it("shows the value as text and the modulated value beside it", () => {
    knob({ value: 0.5, modulatedValue: 1.2, unit: "x", format: "%.2f" });
    expect(screen.getByText("0.50x")).toBeTruthy();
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
