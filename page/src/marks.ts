// The page's first moments on the performance timeline, each marked once, so
// a test of the real editor can tell where the time to the first paint goes.

const marked = new Set<string>();

export type StartMark = 
  | "quaro:script"
  | "quaro:module"
  | "quaro:state-asked"
  | "quaro:state-received"
  | "quaro:state-applied"
  | "quaro:committed"
  | "quaro:painted"
  | "quaro:panels";

export function markOnce(name: StartMark): void {
  if (marked.has(name)) return;
  marked.add(name);
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

/** Runs `then` once the frame being built now has been painted (a task
    after the next animation frame); returns a function that cancels it. */
export function afterNextPaint(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(then)));
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

// The bundle's first module: the script began to run.
markOnce("quaro:script");
