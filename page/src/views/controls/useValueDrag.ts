import { useCallback, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";
import { clamp, dragValue, fromNormal, quantise, toNormal, type Range } from "./valueMath";

export interface ValueDragOptions {
  value: number;
  range: Range;
  defaultValue?: number;
  /** Called while the value moves. A returned promise holds back the next
      call until it settles; only the newest value is sent then. */
  onChange: (value: number) => unknown;
  /** Called once when a gesture (drag, reset, key) ends, with the final value. */
  onCommit?: (value: number) => void;
  onBegin?: () => void;
  /** Drag direction: up for knobs and vertical faders, right for horizontal sliders. */
  axis: "vertical" | "horizontal";
  disabled?: boolean;
}

/** Pointer, double-click and keyboard handling of a continuous control.
    Shift while dragging or with the arrow keys moves in fine steps. */
export function useValueDrag(o: ValueDragOptions) {
  const [dragging, setDragging] = useState<number | null>(null);
  const drag = useRef<{ pos: number; normal: number; fine: boolean; value: number; began: boolean } | null>(null);
  const inFlight = useRef(false);
  const queued = useRef<number | null>(null);
  const latest = useRef(o);
  latest.current = o;

  // The end of a gesture waits for the values still on their way, so that it
  // closes after the last of them.
  const pendingCommit = useRef<number | null>(null);

  const send = useCallback((v: number) => {
    if (inFlight.current) {
      queued.current = v;
      return;
    }
    const result = latest.current.onChange(v);
    if (result instanceof Promise) {
      inFlight.current = true;
      void result.finally(() => {
        inFlight.current = false;
        const next = queued.current;
        queued.current = null;
        if (next !== null) send(next);
        else if (pendingCommit.current !== null) {
          const value = pendingCommit.current;
          pendingCommit.current = null;
          latest.current.onCommit?.(value);
        }
      });
    }
  }, []);

  const commit = (v: number) => {
    if (inFlight.current) pendingCommit.current = v;
    else o.onCommit?.(v);
  };

  const position = (e: PointerEvent) => (o.axis === "vertical" ? -e.clientY : e.clientX);

  const onPointerDown = (e: PointerEvent<HTMLElement>) => {
    if (o.disabled || e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { pos: position(e), normal: toNormal(o.value, o.range), fine: e.shiftKey, value: o.value, began: false };
    setDragging(o.value);
  };

  const onPointerMove = (e: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const pos = position(e);
    if (e.shiftKey !== d.fine) {
      // Switching speed mid-drag starts again from where the value is, without a jump.
      d.normal = toNormal(d.value, o.range);
      d.pos = pos;
      d.fine = e.shiftKey;
    }
    const { value } = dragValue(d.normal, pos - d.pos, d.fine, o.range);
    if (value === d.value) return;
    // The gesture begins with the first change, so a click alone records nothing.
    if (!d.began) {
      d.began = true;
      o.onBegin?.();
    }
    d.value = value;
    setDragging(value);
    send(value);
  };

  const endDrag = (e: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    setDragging(null);
    if (d.began) commit(d.value);
  };

  const set = (v: number) => {
    const q = quantise(v, o.range);
    if (q === o.value) return;
    o.onBegin?.();
    send(q);
    commit(q);
  };

  // A plain double-click is too easy a slip for a reset: it takes a modifier.
  const onDoubleClick = (e: MouseEvent) => {
    if (o.disabled || o.defaultValue === undefined || !isResetClick(e)) return;
    set(o.defaultValue);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (o.disabled) return;
    if (o.range.taper !== undefined) {
      // A tapered travel moves along its places: a hundredth (with Shift, about a tenth of a dB near unity), a tenth, the ends.
      const by = { ArrowUp: 0.01, ArrowRight: 0.01, ArrowDown: -0.01, ArrowLeft: -0.01, PageUp: 0.1, PageDown: -0.1 }[e.key];
      const end = e.key === "Home" ? 0 : e.key === "End" ? 1 : null;
      if (by === undefined && end === null) return;
      e.preventDefault();
      e.stopPropagation();
      const normal = end ?? toNormal(o.value, o.range) + (by ?? 0) * (e.shiftKey ? 0.4 : 1);
      set(fromNormal(clamp(normal, 0, 1), o.range));
      return;
    }
    const span = o.range.max - o.range.min;
    const unit = o.range.step && o.range.step > 0 ? Math.max(o.range.step, e.shiftKey ? o.range.step : span / 100) : span / (e.shiftKey ? 1000 : 100);
    let next: number | null = null;
    if (e.key === "ArrowUp" || e.key === "ArrowRight") next = o.value + unit;
    else if (e.key === "ArrowDown" || e.key === "ArrowLeft") next = o.value - unit;
    else if (e.key === "PageUp") next = o.value + span / 10;
    else if (e.key === "PageDown") next = o.value - span / 10;
    else if (e.key === "Home") next = o.range.min;
    else if (e.key === "End") next = o.range.max;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    set(clamp(next, o.range.min, o.range.max));
  };

  const shown = dragging ?? o.value;
  return {
    value: shown,
    normal: toNormal(shown, o.range),
    dragging: dragging !== null,
    handlers: { onPointerDown, onPointerMove, onPointerUp: endDrag, onPointerCancel: endDrag, onDoubleClick, onKeyDown },
    fromNormal: (n: number) => fromNormal(n, o.range),
  };
}

/** A double-click that resets a control to its default: with Ctrl, Cmd or Alt held. */
export function isResetClick(e: { ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return e.ctrlKey || e.metaKey || e.altKey;
}
