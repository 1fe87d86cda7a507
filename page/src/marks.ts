// The page's first moments on the performance timeline, each marked once, so
// a test of the real editor can tell where the time to the first paint goes.

const marked = new Set<string>();

export type StartMark = 
  | "quaro:script"
  | "quaro:module"
  | "quaro:state-asked"
  | "quaro:state-received"
  | "quaro:state-applied"
  | "quaro:committed";

export function markOnce(name: StartMark): void {
  if (marked.has(name)) return;
  marked.add(name);
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

// The bundle's first module: the script began to run.
markOnce("quaro:script");
