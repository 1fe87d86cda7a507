import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { clientToStyle } from "./zoom";

export interface PopoverProps {
  /** The element the popover opens beside, in pointer units (clientRect). */
  anchor: DOMRect;
  onClose: () => void;
  children: ReactNode;
  label: string;
  width?: number;
}

/** A floating panel in fixed position, kept inside the window; closes on Escape or a click outside. */
export function Popover({ anchor, onClose, children, label, width = 240 }: PopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: clientToStyle(anchor.left), top: clientToStyle(anchor.bottom + 4) });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Placed in the window's units, then set in style pixels: they differ under the window scale.
    const h = el.offsetHeight / clientToStyle(1);
    const w = width / clientToStyle(1);
    const left = Math.max(4, Math.min(anchor.left, window.innerWidth - w - 4));
    const below = anchor.bottom + 4;
    const top = below + h > window.innerHeight - 4 ? Math.max(4, anchor.top - h - 4) : below;
    setPos({ left: clientToStyle(left), top: clientToStyle(top) });
  }, [anchor, width]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("pointerdown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose]);

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={label}
      className="fixed z-50 max-h-[70vh] overflow-auto rounded-md border border-panel-600 bg-panel-850 p-1 shadow-2xl shadow-black/60"
      style={{ left: pos.left, top: pos.top, width }}
    >
      {children}
    </div>
  );
}
