import { useEffect, useState } from "react";

/** The steps a flash fades through, brightest first, and how long each shows. */
export const FLASH_OPACITY = [0.9, 0.55, 0.25] as const;
export const FLASH_STEP_MS = 60;

// One clock for every flash on the page, running only while one is lit: each
// step of every fade lands in the same frame, instead of each flash animating
// on its own at the display's rate.
const lit = new Set<() => void>();
let clock: ReturnType<typeof setInterval> | null = null;

function join(step: () => void): () => void {
  lit.add(step);
  clock ??= setInterval(() => {
    for (const s of [...lit]) s();
    if (lit.size === 0 && clock !== null) {
      clearInterval(clock);
      clock = null;
    }
  }, FLASH_STEP_MS);
  return () => lit.delete(step);
}

/** The opacity of a flash that starts each time `count` changes (0 before
    the first), or null once it has faded. */
export function useFlash(count: number): number | null {
  const [step, setStep] = useState<number | null>(null);
  useEffect(() => {
    if (count === 0) return;
    setStep(0);
    let at = 0;
    const leave = join(() => {
      at++;
      setStep(at < FLASH_OPACITY.length ? at : null);
      if (at >= FLASH_OPACITY.length) leave();
    });
    return leave;
  }, [count]);
  return step === null ? null : FLASH_OPACITY[step];
}
