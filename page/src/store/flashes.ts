// The flash of a track's row each time the track fires: lit at the showing
// of its step, then a step dimmer at each later showing, at least
// FLASH_STEP_MS apart, until it goes out. Stepping with the showings the
// playhead and the meters make anyway, a fade costs the web engine no frame
// of its own while the song plays.

/** The flash's opacity at each step of its fade, brightest first. */
export const FLASH_OPACITY = [0.9, 0.55, 0.25] as const;
/** The least time a step of the fade shows. */
export const FLASH_STEP_MS = 50;

/** A dark row's fade step. */
export const FLASH_OUT = -1;

/** Each track's fade step (FLASH_OUT when dark) and when it last changed. */
export interface Flashes {
  steps: readonly number[];
  changedAt: readonly number[];
}

export const noFlashes: Flashes = { steps: [], changedAt: [] };

/** The opacity of a fade step, or null for a dark row. */
export function flashOpacity(step: number | undefined): number | null {
  return step === undefined || step < 0 ? null : (FLASH_OPACITY[step] ?? null);
}

/** The flashes at a showing at `now`: the tracks `fired` light, the lit ones
    step on once their step has shown long enough. The same object when
    nothing changed. */
export function showFlashes(flashes: Flashes, fired: ReadonlySet<number>, now: number): Flashes {
  const next: number[] = [];
  let changed = false;
  const count = Math.max(flashes.steps.length, ...[...fired].map((t) => t + 1));
  for (let track = 0; track < count; track++) {
    const step = flashes.steps[track] ?? FLASH_OUT;
    let to = step;
    if (fired.has(track)) to = 0;
    else if (step >= 0 && now - flashes.changedAt[track] >= FLASH_STEP_MS) to = step + 1 < FLASH_OPACITY.length ? step + 1 : FLASH_OUT;
    next.push(to);
    changed ||= to !== step || fired.has(track);
  }
  if (!changed) return flashes;
  return { steps: next, changedAt: next.map((to, track) => (fired.has(track) || to !== (flashes.steps[track] ?? FLASH_OUT) ? now : flashes.changedAt[track])) };
}

/** Some row is still lit, and its fade wants a later showing. */
export function anyLit(flashes: Flashes): boolean {
  return flashes.steps.some((step) => step >= 0);
}
