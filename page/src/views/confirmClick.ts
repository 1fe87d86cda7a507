import type { KeyboardEvent, MouseEvent } from "react";

/** The guard of a button that asks before it runs by changing its own label:
    the confirming press must be a press of its own. The second click of a
    double-click and the clicks a held Enter repeats are slips, not answers. */
export const confirmGuard = {
  /** A held key activates a button once. */
  onKeyDown(e: KeyboardEvent<HTMLElement>) {
    if (e.repeat && (e.key === "Enter" || e.key === " ")) e.preventDefault();
  },
  /** Whether a click that would answer the question is a slip (part of a double-click). */
  isSlip(e: MouseEvent<HTMLElement>): boolean {
    return e.detail > 1;
  },
};
